#include "common/PrivateHeap.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/Exceptions.h"

std::atomic<int32_t> HeapAllocErrorSize{0};

namespace {

// HeapCompatibilityInformation value that selects the low-fragmentation
// policy.
constexpr ULONG LowFragmentationHeap = 2;

// The heap maps and unmaps its large blocks (from about half a megabyte in a
// 32-bit process, a megabyte in a 64-bit one) one by one: each allocation
// pays a fresh mapping and a page fault for every page first written. The
// streams' slot keeps the last such block it freed for the next request of
// about its size (a download fetched in ranges frees one response block and
// asks for the next, of the same size, right after). Up to SpareMax is kept,
// so an idle process holds at most that much more.
constexpr SIZE_T SpareMin = 256 * 1024;
constexpr SIZE_T SpareMax = 2 * 1024 * 1024;

struct THeapSlot {
  std::atomic<HANDLE> Heap{nullptr};
  std::atomic<bool> Fallback{false};
  std::mutex SpareLock;
  void* Spare = nullptr;  // a free block of the slot's heap, or nullptr
  SIZE_T SpareSize = 0;
};

THeapSlot Slots[PrivateHeapSlotCount];
bool KeepsSpare(const THeapSlot& s) { return &s == &Slots[PrivateHeapStreams]; }
std::mutex SlotCreateLock;  // only around making a heap
std::atomic<bool> FailCreateForTest{false};

THeapSlot& SlotOf(int slot) {
  if (slot < 0 || slot >= PrivateHeapSlotCount) throw EInvalidPointer();
  return Slots[slot];
}

HANDLE CreatePrivateHeap() {
  if (FailCreateForTest.load()) return nullptr;
  HANDLE heap = ::HeapCreate(0, 0, 0);  // growable, serialised
  if (heap) {
    ULONG policy = LowFragmentationHeap;
    // Not fatal when refused (a debugger attached, an older system).
    ::HeapSetInformation(heap, HeapCompatibilityInformation, &policy,
                         sizeof(policy));
  }
  return heap;
}

// The slot's heap, made on first use; nullptr when the slot uses the general
// memory manager.
HANDLE UsableHeap(THeapSlot& s) {
  HANDLE heap = s.Heap.load(std::memory_order_acquire);
  if (heap || s.Fallback.load(std::memory_order_acquire)) return heap;
  std::lock_guard<std::mutex> lock(SlotCreateLock);
  heap = s.Heap.load(std::memory_order_acquire);
  if (heap || s.Fallback.load(std::memory_order_acquire)) return heap;
  heap = CreatePrivateHeap();
  if (heap)
    s.Heap.store(heap, std::memory_order_release);
  else
    s.Fallback.store(true, std::memory_order_release);
  return heap;
}

// The kept block when it fits size without wasting more than half of it.
void* TakeSpare(THeapSlot& s, SIZE_T size) {
  if (!KeepsSpare(s) || size < SpareMin || size > SpareMax) return nullptr;
  std::lock_guard<std::mutex> lock(s.SpareLock);
  if (!s.Spare || s.SpareSize < size || s.SpareSize / 2 > size) return nullptr;
  s.SpareSize = 0;
  return std::exchange(s.Spare, nullptr);
}

// Keeps a freed block of the right size in place of the one kept before,
// which is freed; true when the block was kept.
bool KeepSpare(THeapSlot& s, HANDLE heap, void* block) {
  if (!KeepsSpare(s)) return false;
  const SIZE_T size = ::HeapSize(heap, 0, block);
  if (size == static_cast<SIZE_T>(-1) || size < SpareMin || size > SpareMax) return false;
  void* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.SpareLock);
    // Freed twice: the heap still holds it as the kept block; keeping it
    // again would free it under the slot and hand it out later.
    if (s.Spare == block) return true;
    old = std::exchange(s.Spare, block);
    s.SpareSize = size;
  }
  if (old) ::HeapFree(heap, 0, old);
  return true;
}

[[noreturn]] void RaiseOutOfMemory(intptr_t size) {
  HeapAllocErrorSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  throw EOutOfMemory();
}

// A block that cannot change size where it lies is moved here rather than
// by HeapReAlloc: wine's heap copies with its own memcpy, a word at a time,
// which made a stream grown to hundreds of megabytes spend most of its time
// in that copy.
void* ReallocInHeap(HANDLE heap, void* block, SIZE_T size) {
  if (void* same = ::HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, size)) return same;
  SIZE_T oldSize = ::HeapSize(heap, 0, block);
  if (oldSize == static_cast<SIZE_T>(-1)) return ::HeapReAlloc(heap, 0, block, size);
  void* moved = ::HeapAlloc(heap, 0, size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(oldSize, size));
  ::HeapFree(heap, 0, block);
  return moved;
}

}  // namespace

void* PrivateHeapAlloc(int slot, intptr_t size) {
  THeapSlot& s = SlotOf(slot);
  if (size <= 0) return nullptr;
  HANDLE heap = UsableHeap(s);
  void* block = heap ? TakeSpare(s, static_cast<SIZE_T>(size)) : nullptr;
  if (!block)
    block = heap ? ::HeapAlloc(heap, 0, static_cast<SIZE_T>(size))
                 : std::malloc(static_cast<size_t>(size));
  if (!block) RaiseOutOfMemory(size);
  return block;
}

void PrivateHeapRealloc(int slot, void*& block, intptr_t size) {
  THeapSlot& s = SlotOf(slot);
  if (!block) {
    block = PrivateHeapAlloc(slot, size);
    return;
  }
  if (size <= 0) {
    PrivateHeapFree(slot, block);
    block = nullptr;
    return;
  }
  HANDLE heap = s.Heap.load(std::memory_order_acquire);
  void* resized = nullptr;
  if (heap)
    resized = ReallocInHeap(heap, block, static_cast<SIZE_T>(size));
  else if (s.Fallback.load(std::memory_order_acquire))
    resized = std::realloc(block, static_cast<size_t>(size));
  else
    throw EInvalidPointer();
  if (!resized) RaiseOutOfMemory(size);
  block = resized;
}

void PrivateHeapFree(int slot, void* block) {
  THeapSlot& s = SlotOf(slot);
  if (!block) return;
  HANDLE heap = s.Heap.load(std::memory_order_acquire);
  if (heap) {
    if (!KeepSpare(s, heap, block)) ::HeapFree(heap, 0, block);
  } else if (s.Fallback.load(std::memory_order_acquire)) {
    std::free(block);
  } else {
    throw EInvalidPointer();
  }
}

bool PrivateHeapStats(int slot, TPrivateHeapStats& stats) {
  stats = TPrivateHeapStats{};
  if (slot < 0 || slot >= PrivateHeapSlotCount) return false;
  HANDLE heap = Slots[slot].Heap.load(std::memory_order_acquire);
  if (!heap || !::HeapLock(heap)) return false;
  PROCESS_HEAP_ENTRY entry{};
  entry.lpData = nullptr;
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
      stats.BusySize += entry.cbData;
      ++stats.BlockCount;
    } else if (entry.wFlags & PROCESS_HEAP_REGION) {
      stats.CommittedSize += entry.Region.dwCommittedSize;
      stats.UnCommittedSize += entry.Region.dwUnCommittedSize;
    }
  }
  ::HeapUnlock(heap);
  return true;
}

void PrivateHeapSetCreateFailureForTest(bool fail) {
  FailCreateForTest.store(fail);
}

void PrivateHeapResetForTest(int slot) {
  THeapSlot& s = SlotOf(slot);
  std::lock_guard<std::mutex> lock(SlotCreateLock);
  HANDLE heap = s.Heap.exchange(nullptr);
  {
    std::lock_guard<std::mutex> spareLock(s.SpareLock);
    s.Spare = nullptr;  // goes with the heap
    s.SpareSize = 0;
  }
  if (heap) ::HeapDestroy(heap);
  s.Fallback.store(false);
}
