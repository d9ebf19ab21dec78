#include "common/PrivateHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Exceptions.h"

namespace {

// Far more than the process's address space can hold in one block.
constexpr intptr_t Huge = sizeof(void*) == 4 ? static_cast<intptr_t>(0x7FFF0000)
                                             : static_cast<intptr_t>(1) << (sizeof(void*) * 8 - 14);

template <class E>
std::wstring ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return L"<not raised>";
}

// Every test starts with fresh slots and real heaps.
class PrivateHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
  static void ResetAll() {
    PrivateHeapSetCreateFailureForTest(false);
    for (int slot = 0; slot < PrivateHeapSlotCount; ++slot)
      PrivateHeapResetForTest(slot);
  }
};

TEST_F(PrivateHeapTest, AllocateResizeAndFreeOnEverySlot) {
  for (int slot = 0; slot < PrivateHeapSlotCount; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(PrivateHeapAlloc(slot, 0), nullptr);
    EXPECT_EQ(PrivateHeapAlloc(slot, -5), nullptr);
    void* block = nullptr;
    PrivateHeapRealloc(slot, block, 100);  // none: allocates
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 100);
    PrivateHeapRealloc(slot, block, 100000);  // contents kept
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[99], 0x5A);
    // A large block that has to move keeps every byte, its last included;
    // shrinking keeps the front.
    std::memset(block, 0x3C, 100000);
    PrivateHeapRealloc(slot, block, 3 << 20);
    bytes = static_cast<unsigned char*>(block);
    EXPECT_EQ(bytes[0], 0x3C);
    EXPECT_EQ(bytes[99999], 0x3C);
    bytes[(3 << 20) - 1] = 0x77;
    PrivateHeapRealloc(slot, block, 7 << 20);
    bytes = static_cast<unsigned char*>(block);
    EXPECT_EQ(bytes[99999], 0x3C);
    EXPECT_EQ(bytes[(3 << 20) - 1], 0x77);
    PrivateHeapRealloc(slot, block, 1000);
    EXPECT_EQ(static_cast<unsigned char*>(block)[999], 0x3C);
    PrivateHeapRealloc(slot, block, 0);  // frees and clears
    EXPECT_EQ(block, nullptr);
    PrivateHeapFree(slot, nullptr);  // nothing
    PrivateHeapFree(slot, PrivateHeapAlloc(slot, 16));
  }
}

// A download in ranges frees each response block and asks for the next, of
// the same size, right after: the streams' slot serves it with the block it
// just freed instead of mapping a new one.
TEST_F(PrivateHeapTest, AFreedLargeStreamBlockServesTheNextOfAboutItsSize) {
  constexpr intptr_t Range = 1 << 20;
  void* first = PrivateHeapAlloc(PrivateHeapStreams, Range);
  std::memset(first, 1, Range);
  PrivateHeapFree(PrivateHeapStreams, first);
  void* block = PrivateHeapAlloc(PrivateHeapStreams, Range);
  EXPECT_EQ(block, first);
  PrivateHeapFree(PrivateHeapStreams, block);
  block = PrivateHeapAlloc(PrivateHeapStreams, Range * 3 / 4);  // a last, shorter range
  EXPECT_EQ(block, first);
  std::memset(block, 9, Range * 3 / 4);
  PrivateHeapRealloc(PrivateHeapStreams, block, 3 * Range);  // grows past it, contents kept
  EXPECT_EQ(static_cast<unsigned char*>(block)[Range * 3 / 4 - 1], 9);
  static_cast<unsigned char*>(block)[3 * Range - 1] = 9;
  PrivateHeapFree(PrivateHeapStreams, block);  // too large to keep

  // Nothing kept serves a request it would waste more than half of, or a
  // larger one; the kept block waits for one that fits.
  void* kept = PrivateHeapAlloc(PrivateHeapStreams, Range);
  PrivateHeapFree(PrivateHeapStreams, kept);
  void* small = PrivateHeapAlloc(PrivateHeapStreams, Range / 3);
  void* larger = PrivateHeapAlloc(PrivateHeapStreams, Range + 1);
  EXPECT_NE(small, kept);
  EXPECT_NE(larger, kept);
  block = PrivateHeapAlloc(PrivateHeapStreams, Range);
  EXPECT_EQ(block, kept);
  for (void* b : {small, larger, block}) PrivateHeapFree(PrivateHeapStreams, b);

  // The kept block goes with its heap: a fresh heap maps a new one.
  PrivateHeapResetForTest(PrivateHeapStreams);
  block = PrivateHeapAlloc(PrivateHeapStreams, Range);
  std::memset(block, 2, Range);
  PrivateHeapFree(PrivateHeapStreams, block);
}

TEST_F(PrivateHeapTest, FailuresRaiseTheirTexts) {
  HeapAllocErrorSize = 0;
  EXPECT_EQ(ErrorText<EOutOfMemory>([] { PrivateHeapAlloc(0, Huge); }),
            L"Out of memory");
  EXPECT_EQ(HeapAllocErrorSize.load(), static_cast<int32_t>(std::min<intptr_t>(Huge, INT32_MAX)))
      << "the failed size is kept for the memory report";
  void* block = PrivateHeapAlloc(0, 32);
  std::memset(block, 7, 32);
  void* before = block;
  HeapAllocErrorSize = 0;
  EXPECT_EQ(ErrorText<EOutOfMemory>([&] { PrivateHeapRealloc(0, block, Huge - 4096); }),
            L"Out of memory");
  EXPECT_EQ(HeapAllocErrorSize.load(),
            static_cast<int32_t>(std::min<intptr_t>(Huge - 4096, INT32_MAX)));
  EXPECT_EQ(block, before);  // left as it was
  EXPECT_EQ(static_cast<unsigned char*>(block)[31], 7);
  PrivateHeapFree(0, block);

  int dummy = 0;
  // Slot 2 has not been used: it has neither a heap nor the fallback.
  EXPECT_EQ(ErrorText<EInvalidPointer>([&] { PrivateHeapFree(2, &dummy); }),
            L"Invalid pointer operation");
  EXPECT_EQ(ErrorText<EInvalidPointer>([&] { PrivateHeapFree(3, &dummy); }),
            L"Invalid pointer operation");
  EXPECT_EQ(ErrorText<EInvalidPointer>([] { PrivateHeapAlloc(-1, 8); }),
            L"Invalid pointer operation");
}

TEST_F(PrivateHeapTest, StatsCountBusyBlocks) {
  TPrivateHeapStats stats{1, 1, 1, 1};
  EXPECT_FALSE(PrivateHeapStats(1, stats));  // no heap yet
  EXPECT_EQ(stats.BusySize + stats.CommittedSize + stats.UnCommittedSize + stats.BlockCount, 0u);

  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(PrivateHeapAlloc(1, 1000));
  ASSERT_TRUE(PrivateHeapStats(1, stats));
  EXPECT_GE(stats.BlockCount, 10u);
  EXPECT_GE(stats.BusySize, 10000u);
  EXPECT_GE(stats.CommittedSize, stats.BusySize);
  TPrivateHeapStats after{};
  for (void* block : blocks) PrivateHeapFree(1, block);
  ASSERT_TRUE(PrivateHeapStats(1, after));
  EXPECT_LE(after.BlockCount + 10, stats.BlockCount);
  EXPECT_FALSE(PrivateHeapStats(5, stats));
}

TEST_F(PrivateHeapTest, SlotFallsBackForGoodWhenTheHeapCannotBeMade) {
  PrivateHeapSetCreateFailureForTest(true);
  void* block = PrivateHeapAlloc(2, 64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 64);
  PrivateHeapSetCreateFailureForTest(false);  // too late: fallback stays
  PrivateHeapRealloc(2, block, 4096);
  EXPECT_EQ(static_cast<unsigned char*>(block)[63], 1);
  TPrivateHeapStats stats{};
  EXPECT_FALSE(PrivateHeapStats(2, stats));
  PrivateHeapFree(2, block);
  EXPECT_EQ(ErrorText<EOutOfMemory>([] { PrivateHeapAlloc(2, Huge); }),
            L"Out of memory");
}

TEST_F(PrivateHeapTest, FirstUseFromManyThreadsMakesOneHeap) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        void* block = PrivateHeapAlloc(0, 24 + i);
        std::memset(block, i & 0xFF, 24 + i);
        PrivateHeapRealloc(0, block, 48 + i);
        PrivateHeapFree(0, block);
      }
    });
  for (std::thread& t : threads) t.join();
  TPrivateHeapStats stats{};
  ASSERT_TRUE(PrivateHeapStats(0, stats));
  EXPECT_EQ(stats.BlockCount, 0u);
}

}  // namespace
