// One HTTP/1.0 request with "Connection: close" to a server on 127.0.0.1,
// for the tests and benchmarks that speak to a local site without the
// client's HTTP stack. Winsock must be started by the caller.
// Any thread.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

namespace testsupport {

// url is "http://127.0.0.1:<port>/path?query"; the answer's status, or -1
// when there is no answer or it is not HTTP. body gets what follows the
// headers.
inline int32_t LoopbackRequest(const char* method, const std::string& url, const std::string& post,
                               std::string& body) {
  const size_t hostStart = url.find("://") + 3;
  const size_t pathStart = url.find('/', hostStart);
  const std::string host = url.substr(hostStart, pathStart - hostStart);
  const size_t colon = host.find(':');
  if (colon == std::string::npos) return -1;
  const int port = std::atoi(host.c_str() + colon + 1);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return -1;
  }
  std::string request = std::string(method) + " " + url.substr(pathStart) + " HTTP/1.0\r\nHost: " + host +
                        "\r\nConnection: close\r\n";
  if (!post.empty()) request += "Content-Length: " + std::to_string(post.size()) + "\r\n";
  request += "\r\n" + post;
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char buffer[8192];
  for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  closesocket(s);
  const size_t split = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || split == std::string::npos) return -1;
  body = answer.substr(split + 4);
  return std::atoi(answer.c_str() + answer.find(' ') + 1);
}

}  // namespace testsupport
