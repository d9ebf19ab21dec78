// Proves that tests can talk to a python3 server on 127.0.0.1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

// Sends one handwritten HTTP request over a plain Winsock socket to a local Python server, then
// checks both ends: the reply received and the request line the server logged.
TEST(LoopbackProbe, GetFromPythonServer) {
  testsupport::TPythonServer server(L"http_server.py");
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(server.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // "Connection: close" asks the server to hang up after replying, which ends the read loop below.
  std::string request = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  std::string answer;
  char buffer[4096];
  // One recv may return only part of the reply; 0 (closed by the peer) or a negative error ends
  // the loop.
  for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  closesocket(s);
  WSACleanup();
  // Searching back from position 0 can match only at the very start, so this tests the prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
  EXPECT_EQ(testsupport::ReadFileBytes(server.Folder().File(L"requests.log")),
            "GET /hello HTTP/1.1\n");
}

}  // namespace
