/*
 * Exercises the low-level helpers under the debug code: searching and sorting arrays, mapping a
 * file into a stream, asking about modules and memory, and comparing byte strings. Most checks sit
 * at the borders, such as empty input, keys outside the array, writes past the end and addresses
 * that cannot be read. The file tests work in a temporary folder of their own.
 */
#include "common/DebugSysUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// Widened to 64 bits before subtracting, since the difference of two ints can overflow an int.
int64_t CompareInt(const int& a, int b) { return int64_t{a} - b; }

// A 12-byte record sorted by its key.
struct TRecord {
  int32_t Key;
  int32_t Payload;
  // Holds Key * 3, so a record whose fields were not moved together can be recognised after the
  // sort.
  int32_t Check;
};

}  // namespace

TEST(DebugSysUtil, SearchSortedArray) {
  const std::vector<int> items{10, 20, 30};
  // With Nearest, a key that is not present gives the last item below it: 25 gives index 1, 99
  // gives 2, and 5 gives -1 because nothing lies below.
  struct TCase {
    const char* Name;
    int Key;
    bool Nearest;
    int32_t Expected;
  } cases[] = {
      {"equal", 20, false, 1},         {"equal nearest", 20, true, 1},
      {"between nearest", 25, true, 1}, {"between exact", 25, false, -1},
      {"below nearest", 5, true, -1},   {"below exact", 5, false, -1},
      {"above nearest", 99, true, 2},   {"last", 30, false, 2},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SearchSortedArray(items, CompareInt, c.Nearest, c.Key), c.Expected) << c.Name;
  EXPECT_EQ(SearchSortedArray(std::vector<int>(), CompareInt, true, 1), -1);
}

TEST(DebugSysUtil, SortArrayMatchesStdSort) {
  // The fixed seed makes each run sort the same data.
  std::minstd_rand random(7);
  for (size_t size : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    std::vector<TRecord> records;
    for (size_t i = 0; i < size; ++i) {
      const int32_t key = static_cast<int32_t>(random() % 50);  // many equal keys
      records.push_back({key, static_cast<int32_t>(i), key * 3});
    }
    SortArray(records, [](const TRecord& a, const TRecord& b) -> int64_t {
      return int64_t{a.Key} - b.Key;
    });
    // Only the order of the keys is checked, so records with equal keys may end up in any order.
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const TRecord& a, const TRecord& b) { return a.Key < b.Key; }))
        << size;
    for (const TRecord& r : records) ASSERT_EQ(r.Check, r.Key * 3) << "record torn apart";
  }
}

TEST(DebugSysUtil, MappedFileStream) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"data.bin");
  WriteFileBytes(path, "0123456789");
  {
    auto stream = OpenFileMappingStream(path, fomRead | fomShareRead);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Size(), 10);
    EXPECT_EQ(std::string(static_cast<const char*>(stream->Memory()), 10), "0123456789");
    stream->SetPosition(0);
    EXPECT_EQ(stream->Write("ab", 2), 0) << "a read-only view takes no writes";
  }
  {
    auto stream = OpenFileMappingStream(path, fomReadWrite | fomShareReadWrite);
    ASSERT_TRUE(stream);
    stream->SetPosition(8);
    // Three bytes at position 8 of 10 do not fit, and the write is refused as a whole. The
    // position stays at 8, as the next write shows.
    EXPECT_EQ(stream->Write("xyz", 3), 0) << "past the end: nothing written";
    EXPECT_EQ(stream->Write("XY", 2), 2);
    EXPECT_EQ(std::string(static_cast<const char*>(stream->Memory()), 10), "01234567XY");
  }
  EXPECT_EQ(ReadFileBytes(path), "0123456789") << "the view never reaches the file";
  EXPECT_FALSE(OpenFileMappingStream(folder.File(L"missing.bin"), fomRead));
  WriteFileBytes(folder.File(L"empty.bin"), "");
  // Windows cannot map a file of length zero, so an empty file gives no stream, just like a
  // missing one.
  EXPECT_FALSE(OpenFileMappingStream(folder.File(L"empty.bin"), fomRead));
}

TEST(DebugSysUtil, ModulesAndMemory) {
  HMODULE program = GetModuleHandleW(nullptr);
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&ModuleFromAddress)), program);
  EXPECT_TRUE(IsRegisteredModule(program));
  EXPECT_FALSE(IsRegisteredModule(GetModuleHandleW(L"kernel32.dll")));
  EXPECT_EQ(ModuleFromAddress(nullptr), nullptr);

  int local = 42;
  int copy = 0;
  EXPECT_TRUE(ReadMemory(&local, &copy, sizeof(copy)));
  EXPECT_EQ(copy, 42);
  // Nothing is mapped at such a low address; the read has to report failure instead of faulting.
  EXPECT_FALSE(ReadMemory(reinterpret_cast<const void*>(16), &copy, sizeof(copy)));
  void* reserved = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_TRUE(reserved);
  EXPECT_FALSE(IsReadableMemory(reserved, 4)) << "reserved, not committed";
  VirtualFree(reserved, 0, MEM_RELEASE);

  // The stack grows downwards, so the current pointer lies below the top and not above a local
  // variable of this function.
  char* stack = static_cast<char*>(GetStackPointer());
  EXPECT_LT(stack, static_cast<char*>(GetStackTop()));
  EXPECT_LE(stack, reinterpret_cast<char*>(&local));
}

TEST(DebugSysUtil, ByteStringComparisons) {
  EXPECT_TRUE(SameTextAnsi("Kernel32", "KERNEL32", 8, true));
  EXPECT_FALSE(SameTextAnsi("Kernel32", "KERNEL32", 8, false));
  // Only the first three bytes count, so the different fourth one does not matter.
  EXPECT_TRUE(SameTextAnsi("abcX", "abcY", 3, false));
  EXPECT_EQ(StrLCompAnsi("abc", "abc", 10), 0);
  EXPECT_LT(StrLCompAnsi("abc", "abd", 10), 0);
  // The limit of 2 ends the comparison before the differing third byte.
  EXPECT_EQ(StrLCompAnsi("abc", "abd", 2), 0);
  // 0xE9 is 233 and 'c' is 99, so the first string is greater. As signed chars, 0xE9 would be -23
  // and the order would turn around.
  EXPECT_GT(StrLCompAnsi("ab\xE9", "abc", 10), 0) << "bytes compare unsigned";
}
