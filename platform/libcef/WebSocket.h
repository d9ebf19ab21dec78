// A small WebSocket client (RFC 6455) over Winsock, for the DevTools
// connection to the browser behind the stand-in: the HTTP/1.1 upgrade,
// masked text frames out, text/binary messages in (fragments joined), ping
// answered with pong, close. Also a plain HTTP/1.1 GET for /json/version.
//
// Threads: one thread receives (Receive blocks); any thread may send
// (SendText is serialised by a lock); Shutdown from any thread ends a
// blocked Receive.
#pragma once

#include <winsock2.h>

#include <mutex>
#include <string>

namespace standin {

class TWebSocket {
 public:
  TWebSocket();
  ~TWebSocket();
  TWebSocket(const TWebSocket&) = delete;
  TWebSocket& operator=(const TWebSocket&) = delete;

  // Connects to host:port (an IPv4 literal) and upgrades at path; false with
  // a logged reason when the server refuses.
  bool Connect(const std::string& host, int port, const std::string& path, int timeoutMs);
  bool SendText(const std::string& text);
  // Waits for the next whole message; false when the connection closed.
  bool Receive(std::string& message);
  // Ends the connection (sends close when still open); a blocked Receive
  // returns false.
  void Shutdown();
  bool Connected() const { return FSocket != INVALID_SOCKET; }

 private:
  bool SendFrame(int opcode, const std::string& payload);
  bool ReadExact(char* data, size_t size);
  bool FillBuffer();

  SOCKET FSocket = INVALID_SOCKET;
  std::mutex FSendLock;
  std::string FBuffer;  // bytes received but not yet taken (receiving thread)
};

// GET path from host:port with HTTP/1.1; the body of a 200 answer, or an
// empty string.
std::string HttpGet(const std::string& host, int port, const std::string& path, int timeoutMs);

}  // namespace standin
