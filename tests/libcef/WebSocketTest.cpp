// The stand-in's WebSocket client against a real server (python3, RFC 6455):
// the upgrade request, masked frames, echo of short and long messages,
// fragments joined, ping answered with pong, the server's close, sends from
// another thread while one receives, and a refused upgrade. Also the plain
// HTTP GET used for the browser's /json/version.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/libcef/WebSocket.h"
#include "tests/support/TestSupport.h"

namespace {

using standin::TWebSocket;

// Every test starts with an upgraded connection. Server is declared before Socket, so the socket
// is destroyed first, while its server still exists.
class WebSocket : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Socket.Connect("127.0.0.1", Server.Port(), "/devtools/x", 5000)); }
  // Sends one message and takes the next one received as its answer, so it fits only when no
  // earlier answer is still waiting.
  std::string Ask(const std::string& text) {
    std::string answer;
    EXPECT_TRUE(Socket.SendText(text));
    EXPECT_TRUE(Socket.Receive(answer)) << text;
    return answer;
  }
  testsupport::TPythonServer Server{L"websocket_server.py"};
  TWebSocket Socket;
};

TEST_F(WebSocket, UpgradeRequestNamesThePathAndAKey) {
  // A full round trip before the log is read, so the server has certainly handled the upgrade by
  // then.
  Ask("hello");
  const std::string log = testsupport::ReadFileBytes(Server.Folder().Path() + L"\\requests.log");
  EXPECT_NE(std::string::npos, log.find("GET /devtools/x HTTP/1.1")) << log;
  EXPECT_NE(std::string::npos, log.find("Sec-WebSocket-Version: 13")) << log;
  EXPECT_NE(std::string::npos, log.find("Sec-WebSocket-Key: ")) << log;
}

// WebSocket frames hold lengths up to 125 directly, up to 65535 in 16 bits and larger ones in 64
// bits; 300 and 70000 bytes reach the second and third form.
TEST_F(WebSocket, MessagesOfEverySizeComeBackWhole) {
  const struct {
    const char* Name;
    std::string Sent, Want;
  } cases[] = {
      {"short", "hello", "hello"},
      {"empty", "", ""},
      {"16-bit length", std::string(300, 'a'), std::string(300, 'a')},
      {"64-bit length", std::string(70000, 'b'), std::string(70000, 'b')},
      {"fragments joined", "fragmented", "one-two-three"},
      {"big answer", "big", std::string(200000, 'x')},
      {"ping answered with pong", "ping", "pong:p1"},
      {"utf-8", "\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Want, Ask(c.Sent)) << c.Name;
}

TEST_F(WebSocket, ServerCloseEndsReceiving) {
  ASSERT_TRUE(Socket.SendText("close"));
  std::string answer;
  EXPECT_FALSE(Socket.Receive(answer));
}

TEST_F(WebSocket, ShutdownFromAnotherThreadEndsABlockedReceive) {
  // Starts as true, so the false checked below can only come from Receive.
  bool received = true;
  std::thread reader([&] {
    std::string answer;
    received = Socket.Receive(answer);
  });
  // Gives the reader time to block inside Receive before the shutdown.
  Sleep(200);
  Socket.Shutdown();
  reader.join();
  EXPECT_FALSE(received);
  EXPECT_FALSE(Socket.SendText("late")) << "nothing is sent after the shutdown";
}

// Each writer sends its own letter in its own length, from 1000 'a' to 1003 'd'. The 4 times 50
// messages give the 200 answers read below, in no fixed order.
TEST_F(WebSocket, SendsFromManyThreadsKeepFramesWhole) {
  std::thread writers[4];
  for (int t = 0; t < 4; ++t)
    writers[t] = std::thread([&, t] {
      for (int i = 0; i < 50; ++i) Socket.SendText(std::string(1000 + t, static_cast<char>('a' + t)));
    });
  for (auto& w : writers) w.join();
  for (int i = 0; i < 200; ++i) {
    std::string answer;
    ASSERT_TRUE(Socket.Receive(answer));
    ASSERT_GE(answer.size(), 1000u);
    EXPECT_EQ(std::string(answer.size(), answer[0]), answer) << "a frame mixed with another";
  }
}

TEST(WebSocketConnect, RefusedUpgradeAndClosedPortFail) {
  testsupport::TPythonServer http(L"page_server.py");
  TWebSocket socket;
  EXPECT_FALSE(socket.Connect("127.0.0.1", http.Port(), "/plain", 5000)) << "a plain HTTP answer";
  EXPECT_FALSE(socket.Connected());
  // The same socket object is used again after its failed upgrade.
  EXPECT_FALSE(socket.Connect("127.0.0.1", 1, "/", 2000)) << "nothing listens";
  EXPECT_NE(std::string::npos, standin::HttpGet("127.0.0.1", http.Port(), "/plain", 5000).find("plain"));
  EXPECT_EQ("", standin::HttpGet("127.0.0.1", http.Port(), "/missing", 5000)) << "only 200 answers";
}

}  // namespace
