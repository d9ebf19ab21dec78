// The pipe framing without pipes: splitting bodies into packets at the
// format limits, and rebuilding messages from received packets (malformed
// packets ignored, a second init, the body cap).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "client/shell/InterComUtil.h"

namespace {

// The byte pattern i * 7 repeats only every 256 bytes. A full short part is 32764 bytes, 252 past
// a multiple of 256, so its successor starts at another phase, and swapped or repeated parts fail
// the memcmp.
TICData Body(uint32_t size) {
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  return std::make_shared<TICMessageAlignMemData>(bytes.data(), size);
}

// Reads the length field after the format and kind bytes. Starting from zero matters: the short
// format fills only the two low bytes on this little-endian platform.
uint32_t LengthOf(const TICSendPacket& packet) {
  uint32_t length = 0;
  memcpy(&length, packet.Header + 2, packet.HeaderSize == ICShortHeader ? 2 : 4);
  return length;
}

std::string Wire(const TICSendPacket& packet) {
  std::string bytes(reinterpret_cast<const char*>(packet.Header), packet.HeaderSize);
  // An empty body still makes a packet, header only, so its payload pointer is left alone.
  if (packet.PayloadSize)
    bytes.append(reinterpret_cast<const char*>(packet.Payload), packet.PayloadSize);
  return bytes;
}

// lengthDelta changes only the announced length, not the bytes that follow: "<a/>" with -1
// announces 3 and still carries 4.
std::string Packet(uint8_t format, uint8_t kind, const std::string& payload, int32_t lengthDelta = 0) {
  std::string bytes{static_cast<char>(format), static_cast<char>(kind)};
  const uint32_t length = static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + lengthDelta);
  bytes.append(reinterpret_cast<const char*>(&length), format == ICLongFormat ? 4 : 2);
  return bytes + payload;
}

// Parts gather inside the reader, so all packets of one body must go through the same reader, in
// order. The message is filled in when a call returns prMessage.
TICPacketReader::TResult Feed(TICPacketReader& reader, const std::string& bytes,
                              std::unique_ptr<TICMessage>& message) {
  return reader.Handle(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()), message);
}

}  // namespace

TEST(ICFraming, BodiesSplitAtTheFormatLimits) {
  struct TRow {
    const char* Name;
    uint8_t Format;
    uint32_t Size;
    std::vector<uint32_t> Lengths;  // the last one is the last-part kind
  };
  // A full packet with its header is a round size: 32764 + 4 = 32768 and 1048570 + 6 = 1048576. An
  // empty body still needs one last-part packet, while a body of exactly two full parts gets no
  // empty third one.
  const TRow rows[] = {
      {"empty", ICShortFormat, 0, {0}},
      {"one short packet", ICShortFormat, 32764, {32764}},
      {"one byte over", ICShortFormat, 32765, {32764, 1}},
      {"two full parts", ICShortFormat, 65528, {32764, 32764}},
      {"one long packet", ICLongFormat, 1048570, {1048570}},
      {"long plus one", ICLongFormat, 1048571, {1048570, 1}},
  };
  for (const TRow& row : rows) {
    std::deque<TICSendPacket> queue;
    TICData body = Body(row.Size);
    PacketiseBody(row.Format, true, body, 9, queue);
    ASSERT_EQ(queue.size(), row.Lengths.size()) << row.Name;
    // No init is fed here: the reader also rebuilds bodies from a peer that has not given its
    // address.
    TICPacketReader reader;
    std::unique_ptr<TICMessage> message;
    for (size_t i = 0; i < queue.size(); ++i) {
      const bool last = i + 1 == queue.size();
      EXPECT_EQ(queue[i].Header[0], row.Format) << row.Name;
      EXPECT_EQ(queue[i].Header[1], last ? ickXmlLast : ickXmlPart) << row.Name;
      EXPECT_EQ(LengthOf(queue[i]), row.Lengths[i]) << row.Name;
      EXPECT_EQ(queue[i].Tag, last ? 9u : 0u) << row.Name << ": the tag rides on the last packet";
      // Each packet goes straight back into the reader, so the splitting and the rebuilding are
      // checked against each other as well as against the table.
      EXPECT_EQ(Feed(reader, Wire(queue[i]), message),
                last ? TICPacketReader::prMessage : TICPacketReader::prPart) << row.Name;
    }
    ASSERT_TRUE(message) << row.Name;
    EXPECT_EQ(message->Kind, icmXml);
    ASSERT_EQ(message->Data->GetSize(), row.Size) << row.Name;
    if (row.Size) {
      EXPECT_EQ(memcmp(message->Data->GetData(), body->GetData(), row.Size), 0) << row.Name;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(message->Data->GetData()) % 16, 0u) << "aligned copy";
    }
  }
}

TEST(ICFraming, BlobKindsAndTheInitPacket) {
  std::deque<TICSendPacket> queue;
  PacketiseBody(ICShortFormat, false, Body(3), 0, queue);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Header[1], ickBlobLast);

  TICAddress address;
  address.Words[0] = 4242;
  address.Words[1] = 1;
  address.Words[3] = 7;
  const std::string init = BuildInitPacket(address);
  ASSERT_EQ(init.size(), 24u);
  // Format 2, kind 0, then the length 0x14 = 20 in little-endian order: five address words of four
  // bytes. With the 4-byte header that makes 24.
  EXPECT_EQ(init.substr(0, 4), std::string("\x02\x00\x14\x00", 4));
  TICPacketReader reader;
  std::unique_ptr<TICMessage> message;
  ASSERT_EQ(Feed(reader, init, message), TICPacketReader::prMessage);
  EXPECT_EQ(message->Kind, icmInit);
  EXPECT_EQ(CompareICAddress(message->Address, address), 0);
  EXPECT_EQ(reader.PeerFormat(), ICShortFormat);

  // A second init replaces the peer and its format.
  address.Words[1] = 2;
  // Drops the short header, keeps the 20 address bytes and wraps them in a long header of 6 bytes.
  std::string longInit = Packet(ICLongFormat, ickInit, init.substr(4));
  // Offset 6 + 4 skips the long header and word 0, so this overwrites word 1 with 2.
  longInit.replace(6 + 4, 4, std::string("\x02\x00\x00\x00", 4));
  ASSERT_EQ(Feed(reader, longInit, message), TICPacketReader::prMessage);
  EXPECT_EQ(message->Address.Words[1], 2);
  EXPECT_EQ(reader.PeerFormat(), ICLongFormat);
  // Blob parts then an empty blob end: one blob of the parts' bytes.
  EXPECT_EQ(Feed(reader, Packet(ICShortFormat, ickBlobPart, "ab"), message), TICPacketReader::prPart);
  // The empty end adds no bytes but completes the blob. Both packets are short although the peer's
  // init was long: each packet is read by its own format byte, not by PeerFormat().
  ASSERT_EQ(Feed(reader, Packet(ICShortFormat, ickBlobLast, ""), message), TICPacketReader::prMessage);
  EXPECT_EQ(message->Kind, icmBlob);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->Data->GetData()), 2), "ab");
  EXPECT_EQ(message->Address.Words[1], 2) << "the sender is the peer";
}

TEST(ICFraming, MalformedPacketsAreIgnoredAndTheNextOneCounts) {
  TICPacketReader reader;
  std::unique_ptr<TICMessage> message;
  // Each row breaks one rule: a full header (4 bytes short, 6 long), an announced length equal to
  // the payload, a known format, a known kind, an init of exactly 20 bytes. The wrong lengths here
  // stay within the format's limit, so they are ignored and not refused as too long.
  const std::pair<const char*, std::string> bad[] = {
      {"too short", std::string("\x02\x02\x00", 3)},
      {"length one more", Packet(ICShortFormat, ickXmlLast, "<a/>", 1)},
      {"length one less", Packet(ICShortFormat, ickXmlLast, "<a/>", -1)},
      {"long header cut", std::string("\x03\x02\x00\x00", 4)},
      {"unknown format", Packet(ICShortFormat, ickXmlLast, "<a/>").replace(0, 1, "\x05")},
      {"unknown kind", Packet(ICShortFormat, 9, "<a/>")},
      {"init of 19 bytes", Packet(ICShortFormat, ickInit, std::string(19, '\1'))},
  };
  // One reader takes all the rows, so anything a bad packet left behind would show in
  // PartialSize() or spoil the good packet below.
  for (const auto& [name, bytes] : bad) {
    EXPECT_EQ(Feed(reader, bytes, message), TICPacketReader::prIgnored) << name;
    EXPECT_FALSE(message) << name;
  }
  EXPECT_EQ(reader.PartialSize(), 0u);
  ASSERT_EQ(Feed(reader, Packet(ICShortFormat, ickXmlLast, "<a/>"), message),
            TICPacketReader::prMessage);
  EXPECT_EQ(message->Data->GetSize(), 4u);
  // The 19-byte init must not have set the peer, not even in part.
  EXPECT_TRUE(reader.PeerAddress().IsZero());
}

TEST(ICFraming, ABodyBeyondTheCapOverflows) {
  TICPacketReader reader;
  std::unique_ptr<TICMessage> message;
  const std::string part = Packet(ICLongFormat, ickBlobPart, std::string(1048570, 'x'));
  uint32_t total = 0;
  // Fills the reader with full parts for as long as the next one still fits. The part after the
  // loop is therefore the first to cross the cap.
  while (total + 1048570 <= ICMaxBodySize) {
    ASSERT_EQ(Feed(reader, part, message), TICPacketReader::prPart);
    total += 1048570;
  }
  EXPECT_EQ(Feed(reader, part, message), TICPacketReader::prOverflow);
  EXPECT_EQ(reader.PartialSize(), 0u) << "the partial body is dropped";
}

// A length prefix beyond what its format carries ends the connection at
// once, whatever the packet really holds; the partial body is dropped.
TEST(ICFraming, LengthPrefixBeyondTheFormatsPacketIsRefused) {
  // Gives the reader three gathered bytes first, so that a PartialSize() of 0 afterwards proves
  // they were dropped.
  const std::string start = Packet(ICLongFormat, ickBlobPart, "abc");
  // The prefixes are little-endian: FB FF 0F 00 is 0x0FFFFB = 1048571, and FD 7F is 0x7FFD =
  // 32765. The packets really hold only a few bytes, so the limit has to be checked before the
  // length is compared with the payload. The explicit string sizes keep the zero bytes.
  const struct {
    const char* Name;
    std::string Bytes;
    uint32_t Announced;
  } rows[] = {
      {"long format, 2 GiB announced", std::string("\x03\x03\xFF\xFF\xFF\x7F", 6) + "abc", 0x7FFFFFFFu},
      {"long format, one byte over its packet",
       std::string("\x03\x04\xFB\xFF\x0F\x00", 6) + "x", ICMaxPayload(ICLongFormat) + 1},
      {"short format, one byte over its packet",
       std::string("\x02\x02\xFD\x7F", 4) + "<a/>", ICMaxPayload(ICShortFormat) + 1},
  };
  for (const auto& row : rows) {
    TICPacketReader reader;
    std::unique_ptr<TICMessage> message;
    ASSERT_EQ(Feed(reader, start, message), TICPacketReader::prPart) << row.Name;
    EXPECT_EQ(Feed(reader, row.Bytes, message), TICPacketReader::prTooLong) << row.Name;
    EXPECT_FALSE(message) << row.Name;
    EXPECT_EQ(reader.AnnouncedLength(), row.Announced) << row.Name;
    EXPECT_EQ(reader.PartialSize(), 0u) << row.Name;
  }
  // The largest packets of each format still pass.
  TICPacketReader reader;
  std::unique_ptr<TICMessage> message;
  // Exactly at the limit is accepted. The short part and the long end also join into one blob, so
  // formats may change within a body.
  EXPECT_EQ(Feed(reader, Packet(ICShortFormat, ickBlobPart, std::string(ICMaxPayload(ICShortFormat), 'a')),
                 message),
            TICPacketReader::prPart);
  EXPECT_EQ(Feed(reader, Packet(ICLongFormat, ickBlobLast, std::string(ICMaxPayload(ICLongFormat), 'b')),
                 message),
            TICPacketReader::prMessage);
}

// Compared as unsigned, -1 would be the largest value and the first check would fail. In the
// second, words 0 to 2 are equal and word 3 decides, 0 against 1.
TEST(ICAddress, OrderComparesSignedWordsInOrder) {
  TICAddress a, b;
  a.Words[0] = -1;
  b.Words[0] = 1;
  EXPECT_LT(CompareICAddress(a, b), 0);
  a.Words[0] = 1;
  a.Words[4] = 2;
  b.Words[3] = 1;
  EXPECT_LT(CompareICAddress(a, b), 0) << "word 3 decides before word 4";
  EXPECT_EQ(CompareICAddress(a, a), 0);
}

// The message has tag 5 and a last argument of 1: one pending passes, the second throttles it and
// calls Overflow with the count 2. Starting seen at -1 tells a missing call from a reported count.
TEST(ICCounters, OnlyTags1To255AreCountedAndThrottled) {
  TICCounters counters;
  int32_t seen = -1;
  counters.Overflow = [&](TICMessage&, int32_t pending) { seen = pending; };
  TICMessage message(icmXml, nullptr, TICAddress(), 5, 1);
  counters.Increment(5);
  EXPECT_FALSE(counters.Throttled(message));
  counters.Increment(5);
  EXPECT_TRUE(counters.Throttled(message));
  EXPECT_EQ(seen, 2);
  // Tags 0 and 256 lie just outside the counted range. Incrementing them must do no harm, and a
  // message with tag 0 stays unthrottled even after its tag was incremented.
  counters.Increment(0);
  counters.Increment(256);
  TICMessage untagged(icmXml, nullptr, TICAddress(), 0, 0);
  EXPECT_FALSE(counters.Throttled(untagged));
}
