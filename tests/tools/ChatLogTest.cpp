/*
 * Checks the chat log's block format, its cipher and checksum, and the rules by which a log is
 * loaded, appended to, rewritten, imported and cleared. Records go into a TChatData, which is
 * saved as a chain of entries, each a 4-byte length followed by an encoded block; the tests then
 * read the file back through the loader or walk the chain themselves. TChatLog ties one path to
 * one TChatData and takes a clock function, so tests fix or advance the time instead of waiting.
 * The index of the first unsaved record links the two: appends write from there on, and a rewrite
 * puts the records into a single block.
 */
#include "client/tools/ChatLog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

// Writes the high half of each byte first and uses lowercase digits, so the text can be compared
// directly with the expected strings in the cipher table.
std::string Hex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Reads two digits per byte. The bound is written as i + 1 < size, which does not wrap for empty
// text and leaves out an unpaired last digit.
std::vector<uint8_t> Unhex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Returns a raw pointer that the tests hand to TChatData::Add and never delete themselves. The
// defaults give a clan message from Ann to nobody, so two records with equal time and text are
// equal unless a test changes another field.
TChatRecord* NewRecord(int64_t when, const std::wstring& msg, const std::wstring& from = L"Ann",
                       const std::wstring& to = L"", TChatSendChannel channel =
                                                          TChatSendChannel::csClan) {
  auto* record = new TChatRecord;
  // The leading 0 is what Kind() is expected to return after the round trip in
  // WholeFileRoundTripKeepsEveryField.
  record->Assign(0, when, msg, from, to, channel);
  return record;
}

// Unix seconds of a local date and time.
int64_t LocalUnix(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  // EXPECT_TRUE does not stop the function: an impossible date marks the test as failed, and the
  // conversion goes on with whatever date holds.
  TDateTime date = 0;
  EXPECT_TRUE(TryMakeDateTime(year, month, day, hour, minute, second, 0, date));
  return DateTimeToUnix(date);
}

// Keeps the record order, so comparing two of these lists checks sequence as well as content.
std::vector<std::wstring> Messages(const TChatData& data) {
  std::vector<std::wstring> messages;
  for (int i = 0; i < data.GetCount(); ++i) messages.push_back(data.GetChatRecord(i)->Msg());
  return messages;
}

// The record counts of the file's blocks, read by hand along the chain.
std::vector<int32_t> BlockCounts(const std::string& file) {
  // Walks the chain without LoadChatLogFile, so a test can tell one block of four records from
  // several smaller ones, which the loader's merged result does not show. It stops at the first
  // entry it cannot decode and returns the counts found so far, whereas the loader goes on past a
  // damaged block.
  std::vector<int32_t> counts;
  size_t position = 0;
  while (position + 4 <= file.size()) {
    int32_t length = 0;
    std::memcpy(&length, file.data() + position, 4);
    // A block needs at least its 8-byte header. Testing for less than 8 first also rejects
    // negative lengths before the cast to size_t would turn them into huge values.
    if (length < 8 || position + 4 + static_cast<size_t>(length) > file.size()) break;
    TMemoryStream block;
    block.WriteBuffer(file.data() + position + 4, length);
    if (!TChatData::DecodeBlock(block)) break;
    // The header is two 32-bit integers, the format version and then the record count. It is read
    // straight after DecodeBlock, so this relies on the decoded stream standing at its start.
    int32_t header[2] = {0, 0};
    block.ReadBuffer(header, 8);
    counts.push_back(header[1]);
    position += 4 + static_cast<size_t>(length);
  }
  return counts;
}

// A whole file entry (length + encoded block) of these records.
std::string EncodedBlock(const std::vector<TChatRecord*>& records) {
  // The records are added to a temporary TChatData, so callers pass fresh ones and do not use the
  // pointers afterwards.
  TChatData data(true);
  for (TChatRecord* record : records) data.Add(record);
  TMemoryStream block;
  data.SaveAll(block);
  TChatData::EncodeBlock(block);
  // Taken after EncodeBlock, because the prefix must give the size of the encoded bytes. It does
  // not count its own 4 bytes, which is why a reader moves on by 4 + length.
  const int32_t length = block.Size();
  return std::string(reinterpret_cast<const char*>(&length), 4) +
         std::string(static_cast<const char*>(block.Memory()), static_cast<size_t>(length));
}

}  // namespace

TEST(ChatLog, RC4MatchesTheStandardTestVectors) {
  // Key stream bytes at offsets 0, 256, 1536 and 4096 for the keys of
  // RFC 6229 (40 to 256 bits, and two of its second key set).
  const struct {
    const char* key;
    const char* at0;
    const char* at256;
    const char* at1536;
    const char* at4096;
  } rows[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "1cfcf62b03eddb641d77dfcf7f8d8c93",
       "d8729db41882259bee4f825325f5a130", "ff25b58995996707e51fbdf08b34d875"},
      {"01020304050607", "293f02d47f37c9b633f2af5285feb46b", "d0fdb583073ce85ab83917740ec011d5",
       "78b272c96e42eab4c60bd914e39d06e3", "e74b0b9731227fd37c0ec08a47ddd8b8"},
      {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a8", "d0a990ff2c05fef5b90373c9ff4b870a",
       "8369e1a965610be887fbd0c79162aafb", "3fb46e2c8f0f068edce8cdcd7dfc5862"},
      {"0102030405060708090a", "ede3b04643e586cc907dc21851709902",
       "48532b21fb6079c9114c0ffd9c04a1ad", "8a0feddbac865a09bcd127fb562ed60a",
       "08b6be45124a43e2eb77953f84dc8553"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
       "d39d566bc6bce3010768151549f3873f", "ffa0b514647ec04f6306b892ae661181",
       "a36a4c301ae8ac13610ccbc12256cacc"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718", "0595e57fe5f0bb3c706edac8a4b2db11",
       "6bd2378ec341c9a42f37ba79f88a32ff", "0e317b3d1c73b9e9a4688f296d133a19",
       "3cb0f3b5020a98b82af9fe154484a168"},
      {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
       "eaa6bd25880bf93d3f5d1e4ca2611d91", "02e1e7056b0f623900496422943e97b6",
       "3e34135c79db010200767651cf263073", "f3e4c0a2e02d1d01f7f0a74618af2b48"},
      {"833222772a", "80ad97bdc973df8a2e879e92a497efda", "f0daf5bab3d596839857846f73fbfe5a",
       "6251d87fd4aaae9a7e4ad5c217d3f300", "bf42c3018c2f7c66bfde524975768115"},
      {"ebb46227c6cc8b37641910833222772a", "720c94b63edf44e131d950ca211a5a30",
       "4847d81da4942dbc249defc48c922b9f", "1175da6ee756de46a53e2b075660b770",
       "5bbeb4787d59e5373fdbea6c6f75c29b"},
  };
  for (const auto& row : rows) {
    const std::vector<uint8_t> key = Unhex(row.key);
    // Encrypting zeros yields the bare key stream, as RC4 XORs it with the data. 4112 is 4096 +
    // 16, just enough for the last 16-byte window.
    std::vector<uint8_t> stream(4112, 0);
    TRC4 whole(key.data(), key.size());
    whole.Crypt(stream.data(), stream.size());
    EXPECT_EQ(row.at0, Hex(&stream[0], 16)) << row.key;
    EXPECT_EQ(row.at256, Hex(&stream[256], 16)) << row.key;
    EXPECT_EQ(row.at1536, Hex(&stream[1536], 16)) << row.key;
    EXPECT_EQ(row.at4096, Hex(&stream[4096], 16)) << row.key;
    // The state carries over between calls: odd-sized pieces give the same.
    std::vector<uint8_t> pieces(4112, 0);
    TRC4 split(key.data(), key.size());
    // 4112 is 587 * 7 + 3, so the last call gets only 3 bytes. Steps of 7 also put the piece
    // borders at changing offsets within the 256-byte state cycle. A cipher that restarted its
    // indexes on each call would differ from the second piece on.
    for (size_t at = 0; at < pieces.size(); at += 7)
      split.Crypt(&pieces[at], std::min<size_t>(7, pieces.size() - at));
    EXPECT_EQ(stream, pieces) << row.key;
  }
}

TEST(ChatLog, BlockChecksumOfHandComputedBodies) {
  // 33 little-endian words of value 2, one more than the 32 rotation steps, so the last word meets
  // the rotation count after it has wrapped to 0.
  std::vector<uint8_t> twos;
  for (int i = 0; i < 33; ++i) twos.insert(twos.end(), {2, 0, 0, 0});
  // Word i is rotated right by i bits and the results are combined with XOR; bytes after the last
  // whole word are ignored. In the second-word row, 1 rotated by 1 becomes 0x80000000, and with
  // word 0 gives 0x80000001. The last row tells XOR from addition: the first 32 words fill all
  // bits, 0xFFFFFFFF, and the 33rd clears bit 1, while adding 2 would wrap to 1. The empty row may
  // pass a null pointer with length 0.
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    uint32_t sum;
  } rows[] = {
      {"empty", {}, 0},
      {"three bytes take no part", {0xFF, 0xFF, 0xFF}, 0},
      {"one word, little-endian", {1, 2, 3, 4}, 0x04030201},
      {"second word rotated right by 1", {1, 0, 0, 0, 1, 0, 0, 0}, 0x80000001},
      {"the ninth byte takes no part", {1, 0, 0, 0, 1, 0, 0, 0, 0xAA}, 0x80000001},
      // Word 0 gives bit 1, word 1 bit 0, words 2..31 bits 31..2, word 32 is
      // not rotated (32 mod 32) and cancels word 0.
      {"rotation wraps at 32 words", twos, 0xFFFFFFFD},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.sum, ChatBlockChecksum(row.body.data(), row.body.size())) << row.name;
}

TEST(ChatLog, WholeFileRoundTripKeepsEveryField) {
  TTempFolder folder;
  // The test does not create the folder "sub", so the save has to make it.
  const std::wstring path = folder.File(L"sub\\" + ChatLogFileName(7));
  EXPECT_EQ(L"ChatLog.chatw7", ChatLogFileName(7));
  TChatData saved(true);
  // 300 characters do not fit a length of one byte, so this string needs the longer length form,
  // which BadRecordEndsOnlyItsBlock builds by hand as 255 followed by four bytes.
  const std::wstring longText(300, L'\u0416');
  // A time before 1970 is negative and must survive as a signed 64-bit value.
  saved.Add(NewRecord(-5, L"before 1970", L"Ann", L"Bob", TChatSendChannel::csPrivate));
  saved.Add(NewRecord(1700000000, longText, L"", L"", TChatSendChannel::csSystem));
  saved.Add(NewRecord(1700000001, L"", L"Cid", L"Ann,Bob", TChatSendChannel::csUnknown));
  for (int i = 0; i < ChatChannelCount; ++i)
    saved.Add(NewRecord(1700000100 + i, L"channel", L"Dee", L"", static_cast<TChatSendChannel>(i)));
  ASSERT_TRUE(SaveChatLogFile(path, saved));
  // The save must leave no data behind under its temporary name.
  EXPECT_TRUE(ReadFileBytes(path + L"~tmp").empty());

  const std::string file = ReadFileBytes(path);
  int32_t length = 0;
  // 12 is the length prefix plus the 8-byte header. ASSERT stops here on a shorter file, before
  // the memcpy below reads from it.
  ASSERT_GE(file.size(), 12u);
  std::memcpy(&length, file.data(), 4);
  // The first entry spans the rest of the file, so a full save writes one block and nothing after
  // it.
  EXPECT_EQ(file.size() - 4, static_cast<size_t>(length));
  EXPECT_EQ(std::vector<int32_t>({saved.GetCount()}), BlockCounts(file));

  TChatData loaded(true);
  TChatLogLoadInfo info;
  ASSERT_TRUE(LoadChatLogFile(path, loaded, false, &info));
  EXPECT_TRUE(info.Complete);
  ASSERT_EQ(saved.GetCount(), loaded.GetCount());
  // Records read from a file count as already saved: the unsaved index stands behind the last one,
  // and a later append would not write them again.
  EXPECT_EQ(loaded.GetCount(), loaded.UnsavedRecIndex());
  for (int i = 0; i < saved.GetCount(); ++i) {
    EXPECT_TRUE(saved.GetChatRecord(i)->Compare(*loaded.GetChatRecord(i))) << i;
    EXPECT_EQ(0, loaded.GetChatRecord(i)->Kind()) << i;
  }
}

TEST(ChatLog, OldLogKeepsItsDatesOutsideRussianSettings) {
  const LCID previous = GetThreadLocale();
  // Reading a date text can depend on the thread's locale, so the load runs under US English. The
  // old locale is restored before the first ASSERT, which could otherwise leave the test early and
  // pass the changed locale on to later tests.
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
  TChatData data(true);
  TChatLogLoadInfo info;
  const bool read = LoadChatLogFile(L"toolsfixtures\\ChatLogV1.chat", data, false, &info);
  SetThreadLocale(previous);
  ASSERT_TRUE(read);
  EXPECT_TRUE(info.Complete);
  // A null msg stands for a text of 300 x characters, too long to spell out in the table. The
  // times are local and go through LocalUnix, so the expected values follow the time zone of the
  // machine.
  const struct {
    int year, month, day, hour, minute, second;
    TChatSendChannel channel;
    const wchar_t* msg;
    const wchar_t* from;
    const wchar_t* to;
  } rows[] = {
      {2019, 3, 5, 14, 5, 0, TChatSendChannel::csPrivate, L"hello", L"Ann", L"Bob"},
      {2023, 3, 15, 9, 30, 15, TChatSendChannel::csFraction, L"news", L"", L""},
      {2023, 3, 16, 7, 5, 0, TChatSendChannel::csForeign, L"abroad", L"Cid", L""},
      // A time text that is no time keeps the date at midnight.
      {2023, 3, 17, 0, 0, 0, TChatSendChannel::csLocation, L"no time", L"Dee", L""},
      {2024, 12, 31, 23, 59, 59, TChatSendChannel::csTrade, nullptr, L"Eve", L"Ann,Bob"},
  };
  // Has to be an ASSERT: the loop below uses each row's index on the loaded data.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(data.GetCount()));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    const TChatRecord& record = *data.GetChatRecord(static_cast<int>(i));
    EXPECT_EQ(LocalUnix(row.year, row.month, row.day, row.hour, row.minute, row.second),
              record.When())
        << i;
    EXPECT_EQ(row.channel, record.Channel()) << i;
    // Records from this older format carry their channel in Kind() too, unlike those of the
    // current format, which come back with 0.
    EXPECT_EQ(static_cast<uint8_t>(row.channel), record.Kind()) << i;
    EXPECT_EQ(row.msg ? std::wstring(row.msg) : std::wstring(300, L'x'), record.Msg()) << i;
    EXPECT_EQ(row.from, record.FromStr()) << i;
    EXPECT_EQ(row.to, record.ToStr()) << i;
  }
  // A rewrite keeps them: nothing is dated 1970 and dropped as old.
  TTempFolder folder;
  // With the clock at 10 January 2025, the oldest record of 5 March 2019 is 2138 days old and
  // inside the 3650 days kept. A date misread as 1970 would be some 20000 days old and would be
  // dropped by the rewrite.
  TChatLog log(folder.File(L"ChatLog.chat"), data,
               [] { return LocalUnix(2025, 1, 10); });
  // Loaded records are not new ones, and a flush without new records leaves the file alone, so the
  // count is set by hand to get the rewrite.
  data.SetTotalNewRecCount(1);
  ASSERT_TRUE(log.FlushChatLog(3650));
  TChatData again(true);
  ASSERT_TRUE(LoadChatLogFile(log.Path(), again, false));
  EXPECT_EQ(Messages(data), Messages(again));
}

TEST(ChatLog, BlockFramingFaultsTable) {
  const std::string a = EncodedBlock({NewRecord(100, L"a1"), NewRecord(101, L"a2")});
  const std::string b = EncodedBlock({NewRecord(200, L"b1")});
  std::string damaged = b;
  damaged[14] = static_cast<char>(damaged[14] ^ 0x40);  // inside the encrypted body
  auto lengthOf = [](int32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  // A correctly encoded block with a well-formed record but version 3 in its header. Its checksum
  // holds, so the version alone is the reason to refuse it.
  std::string newer;
  {
    TMemoryStream body;
    const int32_t head[2] = {3, 1};
    body.WriteBuffer(head, 8);
    TChatRecord record;
    record.Assign(0, 300, L"v3", L"Ann", L"", TChatSendChannel::csClan);
    record.SaveToStream(body);
    TChatData::EncodeBlock(body);
    newer = lengthOf(body.Size()) +
            std::string(static_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()));
  }
  // Two results are kept apart. readToEnd says the chain could be followed to the end of the file;
  // complete says that nothing was lost on the way. A bad block with a usable length costs only
  // itself: lengths 0 and 3 are too short for a block but still tell where the next one begins. A
  // negative length, or one beyond the end of the file, breaks the chain, so b1 is not reached.
  // 0x7FFFFFFF also overflows a signed 32-bit sum as soon as the 4 prefix bytes are added.
  const struct {
    const char* name;
    std::string file;
    std::vector<std::wstring> messages;
    bool readToEnd;
    bool complete;
  } rows[] = {
      {"two good blocks", a + b, {L"a1", L"a2", L"b1"}, true, true},
      {"empty file", "", {}, true, true},
      {"bad checksum in the middle", a + damaged + b, {L"a1", L"a2", L"b1"}, true, false},
      {"length 3 is skipped", a + lengthOf(3) + "xyz" + b, {L"a1", L"a2", L"b1"}, true, false},
      {"unknown version gives no records", a + newer + b, {L"a1", L"a2", L"b1"}, true, false},
      {"length 0 is skipped", lengthOf(0) + a, {L"a1", L"a2"}, true, false},
      {"truncated last block", a + b.substr(0, b.size() - 1), {L"a1", L"a2"}, false, false},
      {"negative length", a + lengthOf(-20) + b, {L"a1", L"a2"}, false, false},
      {"huge length", a + lengthOf(0x7FFFFFFF) + b, {L"a1", L"a2"}, false, false},
      {"two stray bytes at the end", a + "zz", {L"a1", L"a2"}, false, false},
  };
  TTempFolder folder;
  testsupport::TCapturingDebug debug;
  for (const auto& row : rows) {
    const std::wstring path = folder.File(L"framing.chat");
    WriteFileBytes(path, row.file);
    // Fresh objects for each row, as the path is reused and records of an earlier row must not
    // show up in the next.
    TChatData data(true);
    TChatLogLoadInfo info;
    EXPECT_EQ(row.readToEnd, LoadChatLogFile(path, data, false, &info)) << row.name;
    EXPECT_EQ(row.complete, info.Complete) << row.name;
    EXPECT_EQ(row.messages, Messages(data)) << row.name;
  }
  TChatData none(true);
  EXPECT_FALSE(LoadChatLogFile(folder.File(L"missing.chat"), none, false));
}

TEST(ChatLog, BadRecordEndsOnlyItsBlock) {
  // A plain body announcing three records whose second has a string longer
  // than the block.
  TMemoryStream body;
  // Version 2 and three records. LoadBlock gets this body as it is, without EncodeBlock, so the
  // fault lies in the record and not in the checksum.
  const int32_t head[2] = {2, 3};
  body.WriteBuffer(head, 8);
  TChatRecord first;
  first.Assign(0, 5, L"first", L"Ann", L"", TChatSendChannel::csClan);
  first.SaveToStream(body);
  // A record starts with its 8-byte time, so the second record is sound up to its first string.
  const int64_t when = 6;
  body.WriteBuffer(&when, 8);
  // 255 announces a 4-byte little-endian length, here 00 10 00 00, which is 0x1000 or 4096. No
  // bytes follow, hence the SizeRead = 4096 and Size = 0 in the expected message.
  const uint8_t tooLong[5] = {255, 0x00, 0x10, 0x00, 0x00};
  body.WriteBuffer(tooLong, 5);
  // Writing left the position at the end, and LoadBlock reads from the current position.
  body.SetPosition(0);
  testsupport::TCapturingDebug debug;
  TChatData data(true);
  EXPECT_FALSE(data.LoadBlock(body, false));
  // The record read before the fault stays in the data even though the block as a whole is
  // reported as failed.
  EXPECT_EQ(std::vector<std::wstring>({L"first"}), Messages(data));
  EXPECT_TRUE(debug.Has(L"Wrong chat log datas: SizeRead = 4096 Size = 0"));
}

TEST(ChatLog, DamagedMiddleBlockIsKeptAsBackupBeforeTheRewrite) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  const std::string good1 = EncodedBlock({NewRecord(100, L"a1"), NewRecord(101, L"a2")});
  std::string bad = EncodedBlock({NewRecord(200, L"b1"), NewRecord(201, L"b2")});
  // Offset 20 lies 16 bytes into the encoded block, behind the length prefix, so the chain itself
  // stays intact and c1 can still be reached.
  bad[20] = static_cast<char>(bad[20] ^ 1);
  const std::string good2 = EncodedBlock({NewRecord(300, L"c1")});
  const std::string original = good1 + bad + good2;
  WriteFileBytes(path, original);

  testsupport::TCapturingDebug debug;
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1000}; });
  // True although a block was lost, because the chain was read to its end. LoadedIncomplete
  // carries the loss, and it is what makes the later rewrite keep a copy.
  EXPECT_TRUE(log.LoadOwnLog());
  EXPECT_TRUE(log.LoadedIncomplete());
  EXPECT_EQ(std::vector<std::wstring>({L"a1", L"a2", L"c1"}), Messages(data));
  // Loading alone makes no backup; it is written only when the file is about to be changed.
  EXPECT_TRUE(ReadFileBytes(log.BackupPath()).empty());

  data.Add(NewRecord(400, L"d1"));
  // The limit of 100000 days is far beyond the few minutes between these times and the clock, so
  // no record is dropped for its age.
  ASSERT_TRUE(log.FlushChatLog(100000));
  // The backup is the whole file byte for byte, so the damaged block with b1 and b2 is still there
  // after the rewrite has left it out.
  EXPECT_EQ(original, ReadFileBytes(log.BackupPath()));
  EXPECT_FALSE(log.LoadedIncomplete());
  TChatData reloaded(true);
  TChatLogLoadInfo info;
  ASSERT_TRUE(LoadChatLogFile(path, reloaded, false, &info));
  EXPECT_TRUE(info.Complete);
  EXPECT_EQ(std::vector<std::wstring>({L"a1", L"a2", L"c1", L"d1"}), Messages(reloaded));
  EXPECT_EQ(std::vector<int32_t>({4}), BlockCounts(ReadFileBytes(path)));
}

TEST(ChatLog, AppendAfterABrokenChainCutsItAfterKeepingABackup) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  const std::string good = EncodedBlock({NewRecord(100, L"a1")});
  // Ten bytes are the length prefix and the first 6 bytes of the block, so the length points
  // beyond the end of the file.
  const std::string cut = EncodedBlock({NewRecord(200, L"b1")}).substr(0, 10);
  WriteFileBytes(path, good + cut);
  testsupport::TCapturingDebug debug;
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1000}; });
  EXPECT_FALSE(log.LoadOwnLog());
  data.Add(NewRecord(300, L"c1"));
  // The new block must replace the cut piece. Written behind it, it would lie past a broken chain,
  // and a later load would stop before reaching c1.
  EXPECT_EQ(1, log.AppendNewRecords());
  EXPECT_EQ(good + cut, ReadFileBytes(log.BackupPath()));
  TChatData reloaded(true);
  ASSERT_TRUE(LoadChatLogFile(path, reloaded, false));
  EXPECT_EQ(std::vector<std::wstring>({L"a1", L"c1"}), Messages(reloaded));
}

// A log another program holds open when the window loads it is not a
// broken chain: the next append goes to its end; the flush's rewrite waits
// until the file can be read or a copy of it kept, and keeps its records.
TEST(ChatLog, LogThatCouldNotBeReadIsNeverCutNorRewrittenWithoutACopy) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  const std::string old = EncodedBlock({NewRecord(100, L"a1"), NewRecord(110, L"a2")});
  WriteFileBytes(path, old);
  testsupport::TCapturingDebug debug;
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1000}; });
  {
    // Held open without read sharing: the load cannot read it, nor can the
    // backup copy it.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The checks below mean something only while the file is really held, so the test ends here if
    // it could not be opened.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(log.LoadOwnLog());
    data.Add(NewRecord(300, L"c1"));
    // The data now holds only c1, so a rewrite at this point would replace a1 and a2, which were
    // never read. The flush has to fail and leave c1 unsaved.
    EXPECT_FALSE(log.FlushChatLog(30));
    CloseHandle(holder);
  }
  // Read after CloseHandle, since the holder shares the file with nobody.
  EXPECT_EQ(old, ReadFileBytes(path)) << "nothing was written while it was held";
  // Released: the append goes to the end, the rewrite keeps a copy first.
  data.Add(NewRecord(310, L"c2"));
  // Two records: c1, left over from the failed flush, and c2. Taking the failed load for a chain
  // broken at offset 0 would have cut a1 and a2 away here.
  EXPECT_EQ(2, log.AppendNewRecords());
  TChatData reloaded(true);
  ASSERT_TRUE(LoadChatLogFile(path, reloaded, false));
  EXPECT_EQ(std::vector<std::wstring>({L"a1", L"a2", L"c1", L"c2"}), Messages(reloaded));
  // The flush's rewrite reads what it could not read before and keeps it.
  EXPECT_TRUE(log.FlushChatLog(30));
  TChatData rewritten(true);
  ASSERT_TRUE(LoadChatLogFile(path, rewritten, false));
  EXPECT_EQ(std::vector<std::wstring>({L"a1", L"a2", L"c1", L"c2"}), Messages(rewritten));
  EXPECT_EQ(std::vector<int32_t>({4}), BlockCounts(ReadFileBytes(path)));
}

TEST(ChatLog, SaveTimerAppendsOneBlockPerMinute) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"new\\ChatLog.chat");
  int64_t now = 5000;
  TChatData data(true);
  // The clock reads now by reference, so changing the variable moves the time the log sees.
  TChatLog log(path, data, [&now] { return now; });
  // There is no file yet, nor its folder, so nothing is loaded; the first append has to create
  // both.
  EXPECT_FALSE(log.LoadOwnLog());
  for (int i = 0; i < 3; ++i) data.Add(NewRecord(now + i, L"first" + std::to_wstring(i)));
  // A tick writes once 60 seconds have passed since the last write, or at first since the log was
  // created at 5000. So 5030 writes nothing and 5060 writes three records. The two added at 5070
  // wait: 5119 is 59 seconds after the last write, 5120 is 60. At 5300 the time is up, but nothing
  // is unsaved.
  const struct {
    int64_t at;
    int added;       // records added before the tick
    int appended;    // the tick's result
    int unsavedIndex;
  } steps[] = {
      {5030, 0, 0, 0},  {5060, 0, 3, 3}, {5070, 2, 0, 3},
      {5119, 0, 0, 3},  {5120, 0, 2, 5}, {5300, 0, 0, 5},
  };
  for (const auto& step : steps) {
    now = step.at;
    for (int i = 0; i < step.added; ++i) data.Add(NewRecord(now + i, L"later"));
    EXPECT_EQ(step.appended, log.SaveTick()) << step.at;
    EXPECT_EQ(step.unsavedIndex, data.UnsavedRecIndex()) << step.at;
  }
  // The total counts all records added since the start and is not lowered by saving them.
  EXPECT_EQ(5, data.TotalNewRecCount());
  EXPECT_EQ(std::vector<int32_t>({3, 2}), BlockCounts(ReadFileBytes(path)));
}

TEST(ChatLog, FailedAppendLeavesTheFileAndKeepsTheRecordsUnsaved) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1000}; });
  data.Add(NewRecord(1, L"one"));
  ASSERT_EQ(1, log.AppendNewRecords());
  const std::string before = ReadFileBytes(path);
  // 500 characters need more than the 100 bytes allowed below, so the write breaks off partway.
  data.Add(NewRecord(2, std::wstring(500, L'x')));
  testsupport::TCapturingDebug debug;
  SetFileWriteBudget(100);
  // The result is kept in a variable so that the limit can be lifted before anything is checked;
  // the retry further down needs unlimited writes.
  const int failed = log.AppendNewRecords();
  SetFileWriteBudget(-1);
  EXPECT_EQ(-1, failed);
  // Whatever part was written has to be taken back, as a partial block would break the chain for
  // later appends.
  EXPECT_EQ(before, ReadFileBytes(path));
  // Index 1 still points at the second record, so the next append writes it again and succeeds.
  EXPECT_EQ(1, data.UnsavedRecIndex());
  EXPECT_EQ(1, log.AppendNewRecords());
  EXPECT_EQ(std::vector<int32_t>({1, 1}), BlockCounts(ReadFileBytes(path)));
}

TEST(ChatLog, RetentionDropsOldRecordsOnlyAtTheRewrite) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  const int64_t today = LocalUnix(2025, 6, 20, 10);
  // The limit counts calendar days, not spans of 24 hours. With 14 days from 20 June, the first
  // day kept is 6 June: a record of 6 June 00:00:00 is 14 days and 10 hours old and stays, while
  // one from a second earlier goes.
  const struct {
    const wchar_t* msg;
    int64_t when;
    bool kept;
  } rows[] = {
      {L"15 days, late evening", LocalUnix(2025, 6, 5, 23, 59, 59), false},
      {L"14 days, just after midnight", LocalUnix(2025, 6, 6, 0, 0, 0), true},
      {L"today", LocalUnix(2025, 6, 20, 9), true},
      {L"a year ago", LocalUnix(2024, 6, 20, 9), false},
  };
  TChatData data(true);
  TChatLog log(path, data, [today] { return today; });
  for (const auto& row : rows) data.Add(NewRecord(row.when, row.msg));
  // An append writes all four records, whatever their age; the load below confirms it.
  ASSERT_EQ(4, log.AppendNewRecords());
  TChatData before(true);
  ASSERT_TRUE(LoadChatLogFile(path, before, false));
  EXPECT_EQ(4, before.GetCount());

  ASSERT_TRUE(log.FlushChatLog(14));
  TChatData after(true);
  ASSERT_TRUE(LoadChatLogFile(path, after, false));
  for (const auto& row : rows) {
    bool found = false;
    for (int i = 0; i < after.GetCount(); ++i) found |= after.GetChatRecord(i)->Msg() == row.msg;
    EXPECT_EQ(row.kept, found) << row.msg;
  }
  // The rewrite drops the old records from memory too, so the data and the file hold the same
  // list.
  EXPECT_EQ(Messages(data), Messages(after));
}

TEST(ChatLog, FlushWithoutNewRecordsWritesNothing) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  // Two blocks of records far older than 14 days: a rewrite would both drop them and merge the
  // blocks, so unchanged bytes show that none took place.
  WriteFileBytes(path, EncodedBlock({NewRecord(1, L"ancient")}) +
                           EncodedBlock({NewRecord(2, L"ancient too")}));
  const std::string before = ReadFileBytes(path);
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1700000000}; });
  ASSERT_TRUE(log.LoadOwnLog());
  ASSERT_TRUE(log.FlushChatLog(14));
  EXPECT_EQ(before, ReadFileBytes(path));
}

TEST(ChatLog, ImportMergesWithoutDuplicatesAndSortsByTime) {
  TTempFolder folder;
  const std::wstring own = folder.File(L"ChatLog.chat");
  const std::wstring other = folder.File(L"other.chat");
  // The own log is out of order on purpose, since the import sorts existing records as well as new
  // ones.
  WriteFileBytes(own, EncodedBlock({NewRecord(300, L"A"), NewRecord(100, L"B")}));
  // Two blocks: a duplicate of B, C twice (the file holds it twice), D; and
  // in the second block only duplicates.
  WriteFileBytes(other, EncodedBlock({NewRecord(100, L"B"), NewRecord(200, L"C"),
                                      NewRecord(200, L"C"), NewRecord(50, L"D"),
                                      NewRecord(100, L"B", L"Other sender")}) +
                            EncodedBlock({NewRecord(50, L"D")}));
  TChatData data(true);
  TChatLog log(own, data, [] { return int64_t{1000}; });
  ASSERT_TRUE(log.LoadOwnLog());
  data.Add(NewRecord(150, L"E unsaved"));
  // The three are C once, D once, and the second B, whose sender differs. Equal time and text
  // alone do not make a duplicate, and records repeated within the imported file count once.
  EXPECT_EQ(3, log.ImportChatLogFile(other));
  const std::vector<std::wstring> merged = {L"D", L"B", L"B", L"E unsaved", L"C", L"A"};
  EXPECT_EQ(merged, Messages(data));
  // The import saves the merged list, so E, unsaved until then, is now on disk as well.
  EXPECT_EQ(data.GetCount(), data.UnsavedRecIndex());
  TChatData reloaded(true);
  ASSERT_TRUE(LoadChatLogFile(own, reloaded, false));
  EXPECT_EQ(merged, Messages(reloaded));

  const std::string afterFirst = ReadFileBytes(own);
  // Importing the same file again finds nothing new and leaves the file's bytes unchanged.
  EXPECT_EQ(0, log.ImportChatLogFile(other));
  EXPECT_EQ(merged, Messages(data));
  EXPECT_EQ(afterFirst, ReadFileBytes(own));
}

TEST(ChatLog, ClearWritesOneEmptyBlock) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  WriteFileBytes(path, EncodedBlock({NewRecord(1, L"x"), NewRecord(2, L"y")}));
  TChatData data(true);
  TChatLog log(path, data, [] { return int64_t{1000}; });
  ASSERT_TRUE(log.LoadOwnLog());
  ASSERT_TRUE(log.ClearLog());
  EXPECT_EQ(0, data.GetCount());
  EXPECT_EQ(0, data.UnsavedRecIndex());
  // The cleared log is one block with a count of 0 and not an empty file; it loads as complete.
  EXPECT_EQ(std::vector<int32_t>({0}), BlockCounts(ReadFileBytes(path)));
  TChatData reloaded(true);
  TChatLogLoadInfo info;
  EXPECT_TRUE(LoadChatLogFile(path, reloaded, false, &info));
  EXPECT_TRUE(info.Complete);
  EXPECT_EQ(0, reloaded.GetCount());
}

TEST(ChatLog, RewriteReplacesAReadOnlyLog) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"ChatLog.chat");
  WriteFileBytes(path, EncodedBlock({NewRecord(1, L"old")}));
  // Windows refuses to open a read-only file for writing, so the save must deal with the attribute
  // to put the new content in place.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  TChatData data(true);
  data.Add(NewRecord(2, L"new"));
  EXPECT_TRUE(SaveChatLogFile(path, data));
  TChatData reloaded(true);
  ASSERT_TRUE(LoadChatLogFile(path, reloaded, false));
  EXPECT_EQ(std::vector<std::wstring>({L"new"}), Messages(reloaded));
  // Windows also refuses to delete a read-only file, so the attribute is cleared to let the
  // temporary folder be removed.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}
