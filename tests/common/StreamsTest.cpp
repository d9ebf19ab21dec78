/*
 * Checks the stream classes: how memory streams grow, fill gaps and refuse impossible sizes, how
 * the exact read, write and copy calls report a shortfall, and how file and resource streams
 * behave. Small derived classes reach what the public interface hides or force a condition:
 * TProbeStream exposes the growth rule and dirties new memory, TTextSource cannot seek, and
 * TRefusingDest declines a copy. File tests work on a name in the temporary folder that contains
 * the process id, and delete it at the end.
 */
#include "common/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/FileUtil.h"
#include "common/OSUtil.h"

namespace {

// Exposes the growth rule, and hands out blocks whose new bytes are dirty, so
// that bytes the stream does not write itself show up.
class TProbeStream : public TMemoryStream {
 public:
  // Borrows FCapacity for the calculation and puts it back, so the stream's real block is not
  // affected and any capacity can be tried without allocating it.
  int32_t Calc(int32_t capacity, int32_t needed) {
    int32_t saved = FCapacity;
    FCapacity = capacity;
    int32_t result = CalcCapacity(needed);
    FCapacity = saved;
    return result;
  }

 protected:
  void* Realloc(int32_t newCapacity) override {
    int32_t old = FCapacity;
    void* block = TMemoryStream::Realloc(newCapacity);
    // Only the part beyond the old capacity is new; a shrunk or freed block has nothing to fill.
    if (block && newCapacity > old)
      std::memset(static_cast<char*>(block) + old, 0xCD, newCapacity - old);
    return block;
  }
};

// A stream that reads a fixed text and cannot seek.
class TTextSource : public TStream {
 public:
  explicit TTextSource(std::string text) : FText(std::move(text)) {}
  const char* StreamClassName() const override { return "TTextSource"; }
  int32_t Read(void* buffer, int32_t count) override {
    // Clamps to what is left, so reading at the end returns 0 and a large request comes back
    // short.
    int32_t n = std::min<int32_t>(count, static_cast<int32_t>(FText.size() - FPos));
    std::memcpy(buffer, FText.data() + FPos, n);
    FPos += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }

 private:
  std::string FText;
  size_t FPos = 0;
};

// Answers no to the progress question, which makes CopyFrom stop without storing anything.
class TRefusingDest : public TMemoryStream {
 public:
  bool Progress(int64_t) override { return false; }
};

// Takes the whole content whatever the position is, and leaves the position alone.
std::string Bytes(const TCustomMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), s.Size());
}

std::wstring TempName(const wchar_t* name) {
  return GetTempFolder() + L"StreamsTest_" + std::to_wstring(GetOwnProcessId()) + name;
}

}  // namespace

TEST(Streams, MemoryStreamGrowth) {
  TProbeStream probe;
  // The step grows with the capacity: 1000 gains 128, 2048 gains 256 and 100000000 gains a tenth.
  // A need beyond the step is met exactly (0 needing 1000 gives 1000), a smaller need keeps the
  // capacity, and near the 32-bit limit the result stops at 0x7FFFFFFF and does not overflow.
  struct Row {
    int32_t capacity, needed, expected;
  } rows[] = {
      {0, 1, 128},          {1000, 1001, 1128},          {2048, 2304, 2304},
      {2048, 2049, 2304},   {100000000, 100000001, 110000000},
      {0, 1000, 1000},      {500, 400, 500},
      {0x7FFFFF00, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.expected, probe.Calc(r.capacity, r.needed))
        << r.capacity << " needing " << r.needed;

  TMemoryStream stream;
  stream.WriteBuffer("x", 1);
  EXPECT_EQ(128, stream.Capacity());
  std::string big(5000, 'y');
  stream.WriteBuffer(big.data(), 5000);
  EXPECT_EQ(5001, stream.Capacity());  // larger than the grown capacity: exact
}

// A stream filled by many small writes moves its bytes a bounded number of
// times: the bytes moved stay within a few times the final size, whatever
// the capacity steps.
TEST(Streams, MemoryStreamAppendsMoveEachByteAFewTimes) {
  TMemoryStream stream;
  const std::string chunk(64 * 1024, 'q');
  const void* block = nullptr;
  int64_t moved = 0;
  for (int i = 0; i < 512; ++i) {  // 32 MB
    const int64_t before = stream.Size();
    stream.WriteBuffer(chunk.data(), static_cast<int32_t>(chunk.size()));
    // A new address means the old content was copied, so its size before the write is counted. The
    // first block counts as 0.
    if (stream.Memory() != block) {
      moved += before;
      block = stream.Memory();
    }
  }
  // The final size is 32 MB, so about 96 MB may be moved. Growing by one chunk each time could
  // move close to 8 GB.
  EXPECT_LE(moved, 3 * stream.Size()) << "bytes moved while appending " << stream.Size();
  EXPECT_EQ(std::string(4, 'q'), Bytes(stream).substr(stream.Size() - 4));
  stream.SetSize(100);  // far below the block: the rest is given back
  EXPECT_EQ(100, stream.Capacity());
  EXPECT_EQ(std::string(100, 'q'), Bytes(stream));
}

// TProbeStream fills new memory with 0xCD, so any gap byte the stream fails to clear shows up in
// the comparison.
TEST(Streams, MemoryStreamGapsReadAsZeros) {
  TProbeStream stream;
  stream.WriteBuffer("ab", 2);
  // The content ends at 2, so writing at 10 leaves eight bytes in between and makes the size 11.
  stream.Seek(10, soBeginning);
  stream.WriteBuffer("c", 1);
  EXPECT_EQ(std::string("ab\0\0\0\0\0\0\0\0c", 11), Bytes(stream));
  // The capacity is 128 here, so the write must both enlarge the block and clear bytes 11 to 299,
  // which are 289 bytes.
  stream.Seek(300, soBeginning);  // past the capacity as well
  stream.WriteBuffer("d", 1);
  ASSERT_EQ(301, stream.Size());
  EXPECT_EQ(std::string(289, '\0'), Bytes(stream).substr(11, 289));
  // Growing by SetSize must clear too: 400 less 301 leaves 99 new bytes.
  stream.SetSize(400);
  EXPECT_EQ(std::string(99, '\0'), Bytes(stream).substr(301));
}

// Room made ahead changes nothing a reader sees, and writes up to it keep
// the block where it is.
TEST(Streams, MemoryStreamReserve) {
  TProbeStream stream;
  stream.WriteBuffer("abc", 3);
  stream.Seek(1, soBeginning);
  stream.Reserve(1000);
  EXPECT_EQ(1000, stream.Capacity());
  EXPECT_EQ(3, stream.Size());
  EXPECT_EQ(1, stream.GetPosition());
  EXPECT_EQ("abc", Bytes(stream));
  const void* block = stream.Memory();
  // Written from position 1, 999 bytes end exactly at the reserved 1000, the last write that needs
  // no new block.
  std::string rest(999, 'z');
  stream.WriteBuffer(rest.data(), 999);
  EXPECT_EQ(block, stream.Memory());
  EXPECT_EQ(1000, stream.Size());
  EXPECT_EQ("a" + rest, Bytes(stream));
  stream.Reserve(10);  // smaller than the capacity: nothing
  EXPECT_EQ(1000, stream.Capacity());
  stream.WriteBuffer("!", 1);  // past it: the growth rule again
  EXPECT_EQ(1128, stream.Capacity());
  // One more than a 32-bit size can hold is refused, and the content stays as it was.
  EXPECT_THROW(stream.Reserve(int64_t{INT32_MAX} + 1), EStreamError);
  EXPECT_EQ(1001, stream.Size());

  TProbeStream gap;
  gap.Reserve(64);
  gap.Seek(4, soBeginning);
  gap.WriteBuffer("x", 1);
  EXPECT_EQ(std::string("\0\0\0\0x", 5), Bytes(gap)) << "a gap still reads as zeros";
}

TEST(Streams, MemoryStreamPositionsAndSizes) {
  TMemoryStream stream;
  std::string data(200, 'q');
  stream.WriteBuffer(data.data(), 200);
  EXPECT_EQ(0, stream.Write("z", 0));
  EXPECT_EQ(200, stream.Size());
  stream.SetSize(10);  // position 200 moves to the end
  EXPECT_EQ(10, stream.GetPosition());
  EXPECT_EQ(10, stream.Capacity());
  char buffer[4];
  // A position past the end is allowed; it just has nothing to read.
  EXPECT_EQ(50, stream.Seek(50, soBeginning));
  EXPECT_EQ(0, stream.Read(buffer, 4));
  // 50 less 55 gives a negative position. Seek accepts and returns it, and reads and writes there
  // transfer nothing.
  EXPECT_EQ(-5, stream.Seek(-55, soCurrent));
  EXPECT_EQ(0, stream.Read(buffer, 4));
  EXPECT_EQ(0, stream.Write("z", 1));
  // Counted from the end, 10 less 2, so the negative position before it does not matter. Two bytes
  // are left for the read of four.
  EXPECT_EQ(8, stream.Seek(-2, soEnd));
  EXPECT_EQ(2, stream.Read(buffer, 4));
  EXPECT_EQ(10, stream.GetStreamSize());

  // Sizes a 32-bit memory stream cannot hold: refused, state kept.
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"negative size", [&] { stream.SetSize(-1); }},
      {"size beyond 2 GB", [&] { stream.SetSize(int64_t{1} << 33); }},
      {"write beyond 2 GB", [&] {
         stream.Seek(int64_t{1} << 40, soBeginning);
         stream.Write("z", 1);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EStreamError& e) {
      EXPECT_EQ(L"Out of memory while expanding memory stream", e.Message()) << c.name;
    }
    EXPECT_EQ(10, stream.Size()) << c.name;
  }
  // This size is within the stream's limit, so it gets as far as the allocation and fails with a
  // different exception from the cases above.
  if (sizeof(void*) == 4) {  // a 32-bit process cannot have such a block
    EXPECT_THROW(stream.SetSize(0x7FFFFFF0), EOutOfMemory);
    EXPECT_EQ(10, stream.Size());
  }
  stream.Clear();
  EXPECT_EQ(0, stream.Size());
  EXPECT_EQ(nullptr, stream.Memory());
}

TEST(Streams, ExactReadsAndWrites) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(0);
  char buffer[8];
  try {
    stream.ReadBuffer(buffer, 4);
    ADD_FAILURE() << "short read passed";
  } catch (const EReadError& e) {
    EXPECT_EQ(L"Stream read error", e.Message());
  }
  TCustomMemoryStream view;
  // A view over memory the test owns. It can be read but has no way to write, so WriteBuffer turns
  // the unwritten byte into an error.
  view.SetPointer(buffer, sizeof(buffer));
  try {
    view.WriteBuffer("x", 1);
    ADD_FAILURE() << "write to a view passed";
  } catch (const EWriteError& e) {
    EXPECT_EQ(L"Stream write error", e.Message());
  }
  TTextSource source("abc");
  try {
    // Asking for the position goes through Seek, which this class does not have, and the message
    // carries the name from StreamClassName.
    source.GetPosition();
    ADD_FAILURE() << "seek passed";
  } catch (const EStreamError& e) {
    EXPECT_EQ(L"TTextSource.Seek not implemented", e.Message());
  }
  EXPECT_EQ("", StreamToRawByteString(nullptr));
}

TEST(Streams, CopyFrom) {
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(7);
  TMemoryStream dest;
  // A count of 0 means everything: the source is rewound first, so its position 7 is ignored.
  EXPECT_EQ(10, dest.CopyFrom(source, 0));  // the whole source from its start
  EXPECT_EQ("0123456789", Bytes(dest));
  source.SetPosition(6);
  EXPECT_EQ(4, dest.CopyFrom(source, 100));  // only what is left
  EXPECT_EQ(10, source.GetPosition());
  EXPECT_EQ(0, dest.CopyFrom(source, 5));
  EXPECT_EQ(0, dest.CopyFrom(source, -1));

  // The source cannot seek, so a copy with a given count has to manage with reads alone.
  TTextSource text(std::string(150000, 't'));
  TMemoryStream big;
  EXPECT_EQ(150000, big.CopyFrom(text, 150000));  // several buffer rounds
  EXPECT_EQ(std::string(150000, 't'), Bytes(big));

  TTextSource shortSource("abc");
  TMemoryStream partial;
  // Unlike the memory source above, whose count is cut to what is left, a source that runs dry
  // here raises an error.
  EXPECT_THROW(partial.CopyFrom(shortSource, 10), EReadError);

  TTextSource refused("abc");
  TRefusingDest refusing;
  EXPECT_EQ(0, refusing.CopyFrom(refused, 3));
  EXPECT_EQ(0, refusing.Size());
}

TEST(Streams, FileStreams) {
  const std::wstring path = TempName(L"_file.bin");
  {
    // The block closes the file before it is opened again for reading.
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
    ASSERT_TRUE(file);
    file->WriteBuffer("hello world", 11);
    EXPECT_EQ(11, file->GetStreamSize());
    file->SetSize(5);
    EXPECT_EQ(5, file->GetStreamSize());
    // A file stream answers -1 to a negative position and does not take it over as a memory stream
    // does.
    EXPECT_EQ(-1, file->Seek(-1, soBeginning));
    TDateTime written = file->GetFileDate();
    TDateTime nowUtc = UnixToLocalDateTime(GetUnixTimeNow());  // TZ=UTC
    // Dates count in days, so the factor 86400 turns the difference into seconds; two minutes are
    // allowed.
    EXPECT_LT(std::abs(written - nowUtc) * 86400, 120) << "file date in UTC";
  }
  {
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead);
    ASSERT_TRUE(file);
    EXPECT_EQ("hello", StreamToRawByteString(file.get()));
    TMemoryStream dest;
    file->SetPosition(0);
    // The file holds five bytes, so asking for six must fail rather than copy a shorter piece.
    EXPECT_THROW(dest.CopyFrom(*file, 6), EReadError);
    EXPECT_EQ(0, file->Write("x", 1));  // opened for reading: nothing written
    // Write reports the refusal by returning 0, while SetSize raises the system error.
    EXPECT_THROW(file->SetSize(1), EOSError);
  }
  TMemoryStream memory;
  memory.WriteBuffer("saved", 5);
  memory.SaveToFile(path);
  EXPECT_EQ(5, FileSizeOrDefault(path, false, -1));
  // The parent folders do not exist, and SaveToFile is expected to report that with the full path,
  // not to create them.
  const std::wstring badPath = TempName(L"_missing\\sub\\x.bin");
  try {
    memory.SaveToFile(badPath);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(L"Unable to create file " + badPath, e.Message());
  }
  EXPECT_TRUE(DeleteFileForced(path));
}

TEST(Streams, ResourceStream) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Type 16 is RT_VERSION, and every kernel32.dll carries version data under number 1, so the test
  // needs no resource of its own.
  TResourceStream version(kernel, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  std::string bytes = StreamToRawByteString(&version);
  ASSERT_GT(bytes.size(), 40u);
  std::string key(reinterpret_cast<const char*>(L"VS_VERSION_INFO"), 30);
  // Three 16-bit fields come before the key, hence offset 6, and its 15 UTF-16 characters take 30
  // bytes.
  EXPECT_EQ(key, bytes.substr(6, 30));
  try {
    version.Write("x", 1);
    ADD_FAILURE() << "write passed";
  } catch (const EStreamError& e) {
    EXPECT_EQ(L"Can't write to a read-only resource stream", e.Message());
  }
  try {
    TResourceStream missing(kernel, L"NO_SUCH_RESOURCE", MAKEINTRESOURCEW(10));
    ADD_FAILURE() << "missing resource found";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(L"Resource NO_SUCH_RESOURCE not found", e.Message());
  }
}
