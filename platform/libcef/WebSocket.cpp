/*
 * Speaks the client side of WebSocket over blocking IPv4 sockets, plus a one-shot HTTP GET that
 * shares its dialling and head reading. Connect sends the upgrade request and keeps bytes that
 * arrive behind the response head in FBuffer, which Receive drains before it reads the socket
 * again. Receive joins fragments and answers pings and closes itself, through the same SendFrame
 * that SendText uses. FSendLock keeps outgoing frames whole and guards Shutdown's taking of the
 * socket, so it must not be held when calling SendFrame or Shutdown.
 */
#include "platform/libcef/WebSocket.h"
#include "platform/libcef/StandInLog.h"

#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("websocket: " + text); }

struct TWinsock {
  TWinsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

SOCKET Dial(const std::string& host, int port, int timeoutMs) {
  // Winsock starts once, on the first dial, and the object is never deleted, so it stays up until
  // the process ends.
  static TWinsock* const winsock = new TWinsock;
  (void)winsock;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  DWORD timeout = static_cast<DWORD>(timeoutMs);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// send may take only part of the data, so the loop advances until nothing is left. After false,
// part of the data may already be out.
bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    const int n = send(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads an HTTP head (up to the blank line) into head; the rest into rest.
bool ReadHead(SOCKET s, std::string& head, std::string& rest, int timeoutMs) {
  // The timeout limits each recv, not the whole head. On failure it stays set, which is harmless
  // since both callers then close the socket.
  DWORD timeout = static_cast<DWORD>(timeoutMs);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  std::string all;
  char chunk[4096];
  for (;;) {
    const size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = all.substr(0, end + 4);
      rest = all.substr(end + 4);
      break;
    }
    // Checked after the search and before the next recv, so a head without a blank line is given
    // up once more than 64 KiB have gathered.
    if (all.size() > 65536) return false;
    const int n = recv(s, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    all.append(chunk, static_cast<size_t>(n));
  }
  // Zero means no limit: Receive has to be able to wait indefinitely for the next message.
  timeout = 0;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  return true;
}

// Turns three bytes into four characters and pads a short last group with '='. The single byte
// 0x4D gives v = 0x4D0000, indexes 19 and 16, hence "TQ==". The 16-byte key becomes 24 characters.
std::string Base64(const unsigned char* data, size_t size) {
  static const char* const table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < size ? table[(v >> 6) & 63] : '=';
    out += i + 2 < size ? table[v & 63] : '=';
  }
  return out;
}

std::mt19937& Random() {
  static std::mt19937* const generator = new std::mt19937(GetTickCount() ^ GetCurrentProcessId());
  return *generator;
}

}  // namespace

TWebSocket::TWebSocket() = default;

TWebSocket::~TWebSocket() {
  Shutdown();
}

bool TWebSocket::Connect(const std::string& host, int port, const std::string& path,
                         int timeoutMs) {
  FSocket = Dial(host, port, timeoutMs);
  if (FSocket == INVALID_SOCKET) {
    Log("cannot connect to " + host + ":" + std::to_string(port));
    return false;
  }
  unsigned char key[16];
  {
    std::lock_guard<std::mutex> guard(FSendLock);
    for (unsigned char& b : key) b = static_cast<unsigned char>(Random()());
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" +
                              std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " + Base64(key, sizeof(key)) +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string head;
  // The order matters: head is compared only after ReadHead has filled it. When sending or reading
  // fails, head is still empty and the logged reason is blank.
  if (!SendAll(FSocket, request.data(), request.size()) ||
      !ReadHead(FSocket, head, FBuffer, timeoutMs) || head.compare(0, 12, "HTTP/1.1 101") != 0) {
    Log("upgrade refused: " + head.substr(0, head.find('\r')));
    closesocket(FSocket);
    FSocket = INVALID_SOCKET;
    return false;
  }
  return true;
}

bool TWebSocket::SendFrame(int opcode, const std::string& payload) {
  std::lock_guard<std::mutex> guard(FSendLock);
  if (FSocket == INVALID_SOCKET) return false;
  std::string frame;
  // 0x80 marks the frame as final, since messages are never split on sending; text (1) gives 0x81.
  frame += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  // The shortest length form is chosen, with 0x80 as the mask flag. A payload of 5 gives 0x85; one
  // of 300 gives 0xFE, 0x01, 0x2C.
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    const unsigned long long big = n;
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((big >> (8 * i)) & 0xFF);
  }
  unsigned char mask[4];
  for (unsigned char& b : mask) b = static_cast<unsigned char>(Random()());
  frame.append(reinterpret_cast<const char*>(mask), 4);
  const size_t start = frame.size();
  frame += payload;
  // Masked four bytes at a time (answers of tens of megabytes go this way).
  uint32_t word;
  // Mask and payload both pass through memcpy, so byte order cancels out and alignment does not
  // matter.
  std::memcpy(&word, mask, 4);
  char* p = frame.data() + start;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t v;
    std::memcpy(&v, p + i, 4);
    v ^= word;
    std::memcpy(p + i, &v, 4);
  }
  // i is a multiple of 4 here, so the mask continues in step. With n = 10, two words are done and
  // bytes 8 and 9 take mask[0] and mask[1].
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ mask[i & 3]);
  return SendAll(FSocket, frame.data(), frame.size());
}

bool TWebSocket::SendText(const std::string& text) { return SendFrame(1, text); }

bool TWebSocket::FillBuffer() {
  char chunk[65536];
  const SOCKET s = FSocket;
  if (s == INVALID_SOCKET) return false;
  const int n = recv(s, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  FBuffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// Takes bytes out of FBuffer only once all of them are there; any surplus stays for the next read.
bool TWebSocket::ReadExact(char* data, size_t size) {
  while (FBuffer.size() < size)
    if (!FillBuffer()) return false;
  std::memcpy(data, FBuffer.data(), size);
  FBuffer.erase(0, size);
  return true;
}

bool TWebSocket::Receive(std::string& message) {
  message.clear();
  for (;;) {
    unsigned char head[2];
    if (!ReadExact(reinterpret_cast<char*>(head), 2)) return false;
    const bool fin = head[0] & 0x80;
    const int opcode = head[0] & 0x0F;
    unsigned long long length = head[1] & 0x7F;
    if (length >= 126) {
      unsigned char ext[8];
      const size_t bytes = length == 126 ? 2 : 8;
      if (!ReadExact(reinterpret_cast<char*>(ext), bytes)) return false;
      length = 0;
      // The extended length is big-endian: 0x01, 0x2C gives 1 * 256 + 44 = 300.
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | ext[i];
    }
    unsigned char mask[4] = {};
    const bool masked = head[1] & 0x80;
    if (masked && !ReadExact(reinterpret_cast<char*>(mask), 4)) return false;
    // Limits a single frame to 1 GiB, which also keeps the size_t cast below lossless in a 32-bit
    // build.
    if (length > (1u << 30)) return false;
    // The payload grows as its bytes arrive: a frame head alone must not
    // make the reader take the size it announces.
    std::string payload;
    while (payload.size() < length) {
      if (FBuffer.empty() && !FillBuffer()) return false;
      const size_t take =
          std::min<size_t>(FBuffer.size(), static_cast<size_t>(length) - payload.size());
      payload.append(FBuffer, 0, take);
      FBuffer.erase(0, take);
    }
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    // Echoes at most the two-byte status code, then ends reading. The socket itself stays open
    // until Shutdown.
    if (opcode == 8) {
      SendFrame(8, payload.substr(0, 2));
      return false;
    }
    // Control frames may come between fragments, so they leave message untouched: "ab" without
    // fin, a ping, then "cd" with fin yields "abcd".
    if (opcode == 9) {
      SendFrame(10, payload);
      continue;
    }
    if (opcode == 10) continue;
    message += payload;
    if (fin) return true;
  }
}

void TWebSocket::Shutdown() {
  SOCKET s;
  {
    // Waiting for the lock lets a frame in progress finish, so the close frame cannot land inside
    // it. Swapping the handle out means one caller closes it; later calls, the destructor's
    // included, return early.
    std::lock_guard<std::mutex> guard(FSendLock);
    s = FSocket;
    FSocket = INVALID_SOCKET;
  }
  if (s == INVALID_SOCKET) return;
  const char close[6] = {'\x88', '\x80', 0, 0, 0, 0};
  send(s, close, sizeof(close), 0);
  // Ends a recv blocked in another thread, so that its Receive returns false.
  shutdown(s, SD_BOTH);
  closesocket(s);
}

std::string HttpGet(const std::string& host, int port, const std::string& path, int timeoutMs) {
  const SOCKET s = Dial(host, port, timeoutMs);
  if (s == INVALID_SOCKET) return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string head, body;
  if (!SendAll(s, request.data(), request.size()) || !ReadHead(s, head, body, timeoutMs) ||
      head.compare(0, 12, "HTTP/1.1 200") != 0) {
    closesocket(s);
    return {};
  }
  // Without a recognised length the body runs until the server closes, which the request's
  // "Connection: close" asks for. The leading line break in the patterns matches only at the start
  // of a header line.
  size_t want = std::string::npos;
  for (std::string line : {std::string("\r\nContent-Length:"), std::string("\r\ncontent-length:")}) {
    const size_t at = head.find(line);
    if (at != std::string::npos) want = std::strtoul(head.c_str() + at + line.size(), nullptr, 10);
  }
  char chunk[4096];
  int n;
  while (body.size() < want && (n = recv(s, chunk, sizeof(chunk), 0)) > 0)
    body.append(chunk, static_cast<size_t>(n));
  closesocket(s);
  return body;
}

}  // namespace standin
