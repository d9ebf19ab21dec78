/*
 * Turns messages into pipe packets and back, and drives one end of an overlapped pipe. Send splits
 * bodies into FQueue; WriteNext copies one packet at a time into the send buffer, and its
 * completion starts the next. A completed read goes to TICPacketReader, which joins payloads in
 * FPartial until a last-part packet yields a message for MessageArrived. Each direction has one
 * buffer and one OVERLAPPED, so at most one read and one write may be outstanding. Handle must be
 * set before StartReading or Send.
 */
#include "client/shell/InterComUtil.h"

#include <cstring>
#include <new>

#include "common/DebugUtil.h"
#include "common/NOMXML.h"
#include "common/PrivateHeap.h"
#include "common/Streams.h"

namespace {

const wchar_t LogTag[] = L"InterCom:";

}  // namespace

bool TICAddress::IsZero() const {
  for (int32_t word : Words)
    if (word != 0) return false;
  return true;
}

int32_t CompareICAddress(const TICAddress& a, const TICAddress& b) {
  for (int i = 0; i < 5; ++i)
    if (a.Words[i] != b.Words[i]) return a.Words[i] < b.Words[i] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------- bodies

TICMessageMemoryStreamData::TICMessageMemoryStreamData(std::unique_ptr<TNOMNode> node) {
  TMemoryStream stream;
  WriteNOMXml(stream, *node, nxwBom);
  FBytes.resize(static_cast<size_t>(stream.GetStreamSize()));
  stream.SetPosition(0);
  if (!FBytes.empty()) stream.ReadBuffer(FBytes.data(), static_cast<int32_t>(FBytes.size()));
}

const uint8_t* TICMessageMemoryStreamData::GetData() const {
  return FBytes.empty() ? nullptr : reinterpret_cast<const uint8_t*>(FBytes.data());
}

TICMessageAlignMemData::TICMessageAlignMemData(const void* data, uint32_t size) : FSize(size) {
  FBlock = PrivateHeapAlloc(2, static_cast<intptr_t>(size) + 15);
  if (!FBlock) throw std::bad_alloc();
  // Rounds up to a multiple of 16: a block at 0x1009 gives 0x1018, then 0x1010, leaving size + 8
  // bytes. FBlock is kept because the heap needs the original pointer.
  FData = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(FBlock) + 15) &
                                     ~static_cast<uintptr_t>(15));
  if (size) memcpy(FData, data, size);
}

// Send packets hold raw pointers into this block, so it must not be cleared while any are queued.
// A second call does nothing.
void TICMessageAlignMemData::Clear() {
  if (FBlock) PrivateHeapFree(2, FBlock);
  FBlock = nullptr;
  FData = nullptr;
  FSize = 0;
}

TICMessage::TICMessage(TICMessageKind kind, const TICData& data, const TICAddress& address,
                       uint32_t tag, uint32_t limit)
    : Address(address),
      Data(data ? data : std::make_shared<TICMessageZeroData>()),
      Kind(kind),
      Tag(tag),
      Limit(limit) {}

// ---------------------------------------------------------------- counters

void TICCounters::Increment(uint32_t tag) {
  if (tag >= 1 && tag <= 255) ++Counts[tag];
}

void TICCounters::Decrement(uint32_t tag) {
  if (tag >= 1 && tag <= 255) --Counts[tag];
}

// The test runs before Send counts the message, so the limit itself still passes: with Limit 2,
// pending counts 0 to 2 go through and 3 is refused.
bool TICCounters::Throttled(TICMessage& message) {
  const uint32_t tag = message.Tag;
  if (tag < 1 || tag > 255) return false;
  if (Counts[tag] <= static_cast<int32_t>(message.Limit)) return false;
  if (Overflow) Overflow(message, Counts[tag]);
  return true;
}

// ---------------------------------------------------------------- framing

namespace {

// Lengths are copied in the machine's little-endian order. A short length must fit 16 bits, which
// PacketiseBody's limit of 32764 ensures.
void FillHeader(TICSendPacket& packet, uint8_t format, uint8_t kind, uint32_t length) {
  packet.Header[0] = format;
  packet.Header[1] = kind;
  if (format == ICLongFormat) {
    memcpy(packet.Header + 2, &length, 4);
    packet.HeaderSize = ICLongHeader;
  } else {
    const uint16_t shortLength = static_cast<uint16_t>(length);
    memcpy(packet.Header + 2, &shortLength, 2);
    packet.HeaderSize = ICShortHeader;
  }
}

}  // namespace

void PacketiseBody(uint8_t format, bool xml, const TICData& data, uint32_t tag,
                   std::deque<TICSendPacket>& queue) {
  const bool longFormat = format == ICLongFormat;
  const uint32_t header = longFormat ? ICLongHeader : ICShortHeader;
  const uint32_t largest = longFormat ? ICLongMaxPacket : ICShortMaxPacket;
  const uint32_t size = data->GetSize();
  uint32_t sent = 0;
  // Runs at least once, so an empty body still sends a last packet that closes the message.
  for (;;) {
    TICSendPacket packet;
    // In the short format, 40000 bytes give a part of 32764; then 7236 + 4 no longer exceeds 32768
    // and the rest goes as the last packet.
    const bool part = largest < size + header - sent;
    const uint32_t payload = part ? largest - header : size - sent;
    const uint8_t kind = xml ? (part ? ickXmlPart : ickXmlLast) : (part ? ickBlobPart : ickBlobLast);
    FillHeader(packet, longFormat ? ICLongFormat : ICShortFormat, kind, payload);
    packet.Payload = data->GetData() ? data->GetData() + sent : nullptr;
    packet.PayloadSize = payload;
    packet.Data = data;
    sent += payload;
    if (!part) {
      // One tag per message, so WriteNext lowers the counter once however many packets there are.
      packet.Tag = tag;
      packet.Last = true;
      queue.push_back(std::move(packet));
      return;
    }
    queue.push_back(std::move(packet));
  }
}

std::string BuildInitPacket(const TICAddress& address) {
  TICShortHeader header{ICShortFormat, ickInit, sizeof(TICAddress)};
  std::string packet(reinterpret_cast<const char*>(&header), sizeof header);
  packet.append(reinterpret_cast<const char*>(&address), sizeof address);
  return packet;
}

// An ignored packet leaves a partial body untouched, so the next part continues it.
TICPacketReader::TResult TICPacketReader::Handle(const uint8_t* bytes, uint32_t count,
                                                 std::unique_ptr<TICMessage>& message) {
  if (count < ICShortHeader) return prIgnored;
  uint32_t header = 0, length = 0;
  if (bytes[0] == ICShortFormat) {
    uint16_t shortLength = 0;
    memcpy(&shortLength, bytes + 2, 2);
    length = shortLength;
    header = ICShortHeader;
  } else if (bytes[0] == ICLongFormat && count >= ICLongHeader) {
    memcpy(&length, bytes + 2, 4);
    header = ICLongHeader;
  } else {
    return prIgnored;
  }
  FAnnounced = length;
  // Checked before the length is compared with count, so an oversized claim is reported as
  // prTooLong even when the packet itself is short: format 2 announcing 40000 exceeds 32764.
  if (length > ICMaxPayload(bytes[0])) {
    Reset();
    return prTooLong;
  }
  if (length != count - header) return prIgnored;
  const uint8_t kind = bytes[1];
  const uint8_t* payload = bytes + header;
  if (kind == ickInit) {
    if (length != sizeof(TICAddress)) return prIgnored;
    memcpy(&FPeer, payload, sizeof FPeer);
    FPeerFormat = bytes[0];
    message = std::make_unique<TICMessage>(icmInit, nullptr, FPeer);
    return prMessage;
  }
  if (kind > ickBlobLast) return prIgnored;
  // Widened to 64 bits so the sum cannot wrap. A body of exactly 16777216 bytes is accepted.
  if (static_cast<uint64_t>(FPartial.size()) + length > ICMaxBodySize) {
    FPartial.clear();
    return prOverflow;
  }
  FPartial.append(reinterpret_cast<const char*>(payload), length);
  if (kind == ickXmlPart || kind == ickBlobPart) return prPart;
  TICData data;
  // An empty body leaves data null, which TICMessage turns into a zero-size body.
  if (!FPartial.empty())
    data = std::make_shared<TICMessageAlignMemData>(FPartial.data(),
                                                    static_cast<uint32_t>(FPartial.size()));
  FPartial.clear();
  FPartial.shrink_to_fit();
  message = std::make_unique<TICMessage>(kind == ickXmlLast ? icmXml : icmBlob, data, FPeer);
  return prMessage;
}

void TICPacketReader::Reset() {
  FPartial.clear();
  FPartial.shrink_to_fit();
}

std::wstring GetPipePath(const std::wstring& name) { return L"\\\\.\\pipe\\" + name; }

// ---------------------------------------------------------------- pipe end

TICPipe::TICPipe(TICCounters* counters)
    : FCounters(counters),
      FReceiveBuffer(std::make_unique<uint8_t[]>(ICBufferSize)),
      FSendBuffer(std::make_unique<uint8_t[]>(ICBufferSize)),
      FEmpty(std::make_shared<TICMessageZeroData>()) {
  // The completion routines are static and get only the OVERLAPPED; this pointer leads them back
  // to the pipe.
  FReadOverlapped.Pipe = this;
  FWriteOverlapped.Pipe = this;
}

TICPipe::~TICPipe() = default;

void TICPipe::Send(TICMessage& message) {
  // Only the head of a chain is tested; a refusal drops the whole chain.
  if (FCounters && FCounters->Throttled(message)) return;
  for (TICMessage* m = &message; m; m = m->Next.get()) {
    if (m->Kind != icmXml && m->Kind != icmBlob) continue;
    if (FCounters) FCounters->Increment(m->Tag);
    PacketiseBody(SendFormat(), m->Kind == icmXml, m->Data, m->Tag, FQueue);
  }
  if (!FWriting) WriteNext();
}

// The packet must start with a complete short header. It goes to the front, ahead of waiting
// bodies, and Last stays false so no counter changes.
void TICPipe::QueueRaw(const std::string& packet) {
  auto data = std::make_shared<TICMessageAlignMemData>(packet.data(),
                                                       static_cast<uint32_t>(packet.size()));
  TICSendPacket item;
  memcpy(item.Header, data->GetData(), ICShortHeader);
  item.HeaderSize = ICShortHeader;
  item.Payload = data->GetData() + ICShortHeader;
  item.PayloadSize = data->GetSize() - ICShortHeader;
  item.Data = data;
  FQueue.push_front(std::move(item));
  if (!FWriting) WriteNext();
}

// Call only with no write outstanding, as the buffer and OVERLAPPED are reused. True can also mean
// an empty queue. After a failure the packet is already off the queue.
bool TICPipe::WriteNext() {
  if (FQueue.empty()) return true;
  TICSendPacket packet = std::move(FQueue.front());
  FQueue.pop_front();
  if (FCounters && packet.Last) FCounters->Decrement(packet.Tag);
  memcpy(FSendBuffer.get(), packet.Header, packet.HeaderSize);
  if (packet.PayloadSize)
    memcpy(FSendBuffer.get() + packet.HeaderSize, packet.Payload, packet.PayloadSize);
  FWriteOverlapped.Overlapped = OVERLAPPED{};
  if (!WriteFileEx(Handle.get(), FSendBuffer.get(), packet.HeaderSize + packet.PayloadSize,
                   &FWriteOverlapped.Overlapped, WriteDone))
    return false;
  FWriting = true;
  return true;
}

void CALLBACK TICPipe::WriteDone(DWORD error, DWORD, LPOVERLAPPED overlapped) {
  // The cast works because Overlapped is the first member of TOverlapped.
  TICPipe* pipe = reinterpret_cast<TOverlapped*>(overlapped)->Pipe;
  // Cleared first, since WriteNext sets it again and an override of Disconnected may test
  // Writing().
  pipe->FWriting = false;
  if (error != 0 || !pipe->WriteNext()) pipe->Disconnected();
}

bool TICPipe::StartReading() { return IssueRead(); }

bool TICPipe::IssueRead() {
  FReadOverlapped.Overlapped = OVERLAPPED{};
  if (!ReadFileEx(Handle.get(), FReceiveBuffer.get(), ICBufferSize, &FReadOverlapped.Overlapped,
                  ReadDone))
    return false;
  FReading = true;
  return true;
}

void CALLBACK TICPipe::ReadDone(DWORD error, DWORD count, LPOVERLAPPED overlapped) {
  TICPipe* pipe = reinterpret_cast<TOverlapped*>(overlapped)->Pipe;
  pipe->FReading = false;
  if (error != 0) {
    if (error == ERROR_MORE_DATA)
      GlobalDebug().Error(L"a pipe message beyond " + std::to_wstring(ICBufferSize) +
                          L" bytes: connection ended", LogTag);
    pipe->Disconnected();
    return;
  }
  std::unique_ptr<TICMessage> message;
  // Copies the payload, which frees the receive buffer for the next read. Ignored and partial
  // packets leave message null.
  const TICPacketReader::TResult result = pipe->FReader.Handle(pipe->FReceiveBuffer.get(), count,
                                                               message);
  if (result == TICPacketReader::prOverflow || result == TICPacketReader::prTooLong) {
    GlobalDebug().Error(
        result == TICPacketReader::prOverflow
            ? L"a body beyond " + std::to_wstring(ICMaxBodySize) + L" bytes: connection ended"
            : L"a packet announcing " + std::to_wstring(pipe->FReader.AnnouncedLength()) +
                  L" bytes: connection ended",
        LogTag);
    pipe->Disconnected();
    return;
  }
  // The next read first: handling the message may end the pipe object's
  // connection, never the object itself (it frees itself only without
  // outstanding I/O).
  const bool reading = pipe->IssueRead();
  if (message) pipe->MessageArrived(std::move(message));
  // Last, so a message received before the failure is delivered ahead of the disconnect message.
  if (!reading) pipe->Disconnected();
}

// Only reports the loss; closing the handle is left to overrides. The address is zero if no init
// packet came.
void TICPipe::Disconnected() {
  MessageArrived(std::make_unique<TICMessage>(icmDisconnect, FEmpty, PeerAddress()));
}

void TICPipe::Reset() {
  // Peer address and format survive, and a write in progress continues from FSendBuffer.
  FReader.Reset();
  FQueue.clear();
  if (FCounters) FCounters->Zero();
}
