// InterComUtil: the message layer of the client's named-pipe service: the
// message object, its body interface, the 20-byte peer address, the packet
// framing (short format 2 with a 16-bit length, long format 3 with a 32-bit
// length) and one end of a message-mode pipe (TICPipe) with its send queue
// and overlapped reads and writes.
//
// Wire format (little-endian): byte 0 the format, byte 1 the packet kind
// (TICPacketKind), then the payload length (2 or 4 bytes), then the
// payload. Kind 0 carries the sender's TICAddress; kinds 1-4 carry parts of
// an XML or blob body, the last-part kind closing the body.
//
// Threads: a TICPipe is used only by the thread that waits alertably for its
// completion routines (the server or client thread). The framing helpers
// are pure and usable anywhere.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/HandleUtil.h"
#include "common/NOM.h"

// The identity of a pipe peer: word 0 the starter's process id (self
// service), word 1 the client's number in its process, word 3 its role.
struct TICAddress {
  int32_t Words[5] = {0, 0, 0, 0, 0};
  bool IsZero() const;
};
static_assert(sizeof(TICAddress) == 20, "TICAddress is 20 bytes on the wire");
// Word-by-word signed comparison; the first difference decides.
int32_t CompareICAddress(const TICAddress& a, const TICAddress& b);
struct TICAddressLess {
  bool operator()(const TICAddress& a, const TICAddress& b) const {
    return CompareICAddress(a, b) < 0;
  }
};

enum TICPacketKind : uint8_t {
  ickInit = 0, ickXmlPart = 1, ickXmlLast = 2, ickBlobPart = 3, ickBlobLast = 4,
};
enum TICMessageKind : uint8_t { icmInit = 0, icmDisconnect = 1, icmBlob = 2, icmXml = 3 };

constexpr uint8_t ICShortFormat = 2;
constexpr uint8_t ICLongFormat = 3;
constexpr uint32_t ICShortHeader = 4;
constexpr uint32_t ICLongHeader = 6;
constexpr uint32_t ICShortMaxPacket = 32768;
constexpr uint32_t ICLongMaxPacket = 1048576;
constexpr uint32_t ICBufferSize = 1048576;
// A body that grows beyond this ends the peer's connection.
constexpr uint32_t ICMaxBodySize = 16 * 1024 * 1024;
// The largest payload a packet of the format carries: its largest packet
// less its header (32764 and 1048570 bytes). The service's own senders
// never announce more; a length prefix above it ends the connection.
constexpr uint32_t ICMaxPayload(uint8_t format) {
  return format == ICLongFormat ? ICLongMaxPacket - ICLongHeader : ICShortMaxPacket - ICShortHeader;
}

#pragma pack(push, 1)
struct TICShortHeader {
  uint8_t Format;
  uint8_t Kind;
  uint16_t Length;
};
struct TICLongHeader {
  uint8_t Format;
  uint8_t Kind;
  uint32_t Length;
};
#pragma pack(pop)
static_assert(sizeof(TICShortHeader) == 4 && sizeof(TICLongHeader) == 6);

// ---------------------------------------------------------------- bodies

class IICMessageData {
 public:
  virtual ~IICMessageData() = default;
  virtual const uint8_t* GetData() const = 0;
  virtual uint32_t GetSize() const = 0;
  virtual void Clear() = 0;
};
using TICData = std::shared_ptr<IICMessageData>;

class TICMessageZeroData : public IICMessageData {
 public:
  const uint8_t* GetData() const override { return nullptr; }
  uint32_t GetSize() const override { return 0; }
  void Clear() override {}
};

// A node written as UTF-8 XML with a byte-order mark.
class TICMessageMemoryStreamData : public IICMessageData {
 public:
  explicit TICMessageMemoryStreamData(std::unique_ptr<TNOMNode> node);
  const uint8_t* GetData() const override;
  uint32_t GetSize() const override { return static_cast<uint32_t>(FBytes.size()); }
  void Clear() override { FBytes.clear(); }

 private:
  std::string FBytes;
};

// A copy of bytes in a 16-byte aligned block of the private heap 2.
class TICMessageAlignMemData : public IICMessageData {
 public:
  TICMessageAlignMemData(const void* data, uint32_t size);
  ~TICMessageAlignMemData() override { Clear(); }
  TICMessageAlignMemData(const TICMessageAlignMemData&) = delete;
  TICMessageAlignMemData& operator=(const TICMessageAlignMemData&) = delete;
  const uint8_t* GetData() const override { return FData; }
  uint32_t GetSize() const override { return FSize; }
  void Clear() override;

 private:
  void* FBlock = nullptr;
  uint8_t* FData = nullptr;
  uint32_t FSize = 0;
};

class TICMessage : public TObject {
 public:
  TICMessage(TICMessageKind kind, const TICData& data, const TICAddress& address,
             uint32_t tag = 0, uint32_t limit = 0);
  TICAddress Address;
  TICData Data;  // never null
  TICMessageKind Kind;
  uint32_t Tag;
  uint32_t Limit;
  std::unique_ptr<TICMessage> Next;
};

// ---------------------------------------------------------------- counters

// Pending counts per tag (1..255; other tags are ignored) and the overflow
// callback of the throttle.
struct TICCounters {
  std::array<int32_t, 256> Counts{};
  std::function<void(TICMessage&, int32_t pending)> Overflow;
  void Increment(uint32_t tag);
  void Decrement(uint32_t tag);
  // True when the message must not be sent (the callback has run).
  bool Throttled(TICMessage& message);
  void Zero() { Counts.fill(0); }
};

// ---------------------------------------------------------------- framing

// One packet waiting in the send queue.
struct TICSendPacket {
  uint8_t Header[6] = {};
  uint32_t HeaderSize = 0;
  uint32_t Tag = 0;
  const uint8_t* Payload = nullptr;
  uint32_t PayloadSize = 0;
  TICData Data;  // keeps the body alive; the tag only on the last packet
  bool Last = false;
};

// Splits a body into packets of the format (2 or 3) and appends them.
void PacketiseBody(uint8_t format, bool xml, const TICData& data, uint32_t tag,
                   std::deque<TICSendPacket>& queue);
// The init packet of an address (short format).
std::string BuildInitPacket(const TICAddress& address);

// Receives whole packets (one pipe message each) and rebuilds messages.
class TICPacketReader {
 public:
  enum TResult { prIgnored, prPart, prMessage, prOverflow, prTooLong };
  // prMessage: message holds the new message. prOverflow: the body passed
  // ICMaxBodySize; prTooLong: the packet's length prefix announced more
  // than ICMaxPayload of its format (AnnouncedLength). On both the partial
  // body is dropped and the caller ends the connection.
  TResult Handle(const uint8_t* bytes, uint32_t count, std::unique_ptr<TICMessage>& message);
  uint32_t AnnouncedLength() const { return FAnnounced; }
  void Reset();
  const TICAddress& PeerAddress() const { return FPeer; }
  uint8_t PeerFormat() const { return FPeerFormat; }
  uint32_t PartialSize() const { return static_cast<uint32_t>(FPartial.size()); }

 private:
  std::string FPartial;
  uint32_t FAnnounced = 0;
  TICAddress FPeer;
  uint8_t FPeerFormat = ICShortFormat;
};

// "\\.\pipe\" + name.
std::wstring GetPipePath(const std::wstring& name);

// ---------------------------------------------------------------- pipe end

class TICPipe : public TObject {
 public:
  explicit TICPipe(TICCounters* counters);
  ~TICPipe() override;

  // Queues the message (and those chained through Next) and starts writing.
  void Send(TICMessage& message);
  // Issues the first read; reads then renew themselves. False on failure.
  bool StartReading();
  // Empties the partial body, the send queue and the counters.
  void Reset();

  TFileHandleOwner Handle;
  bool Reading() const { return FReading; }
  bool Writing() const { return FWriting; }
  const TICAddress& PeerAddress() const { return FReader.PeerAddress(); }

  // Raises a disconnect message (kind 1) through MessageArrived.
  virtual void Disconnected();
  virtual void MessageArrived(std::unique_ptr<TICMessage> message) = 0;

 protected:
  // The format this end sends: the peer's once its init packet came.
  virtual uint8_t SendFormat() const { return FReader.PeerFormat(); }
  void QueueRaw(const std::string& packet);
  bool WriteNext();

 private:
  struct TOverlapped {
    OVERLAPPED Overlapped;
    TICPipe* Pipe;
  };
  static void CALLBACK ReadDone(DWORD error, DWORD count, LPOVERLAPPED overlapped);
  static void CALLBACK WriteDone(DWORD error, DWORD count, LPOVERLAPPED overlapped);
  bool IssueRead();

  TICCounters* FCounters;
  std::deque<TICSendPacket> FQueue;
  std::unique_ptr<uint8_t[]> FReceiveBuffer;
  std::unique_ptr<uint8_t[]> FSendBuffer;
  TICPacketReader FReader;
  TICData FEmpty;
  TOverlapped FReadOverlapped{};
  TOverlapped FWriteOverlapped{};
  bool FReading = false;
  bool FWriting = false;
};
