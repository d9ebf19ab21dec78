#include "common/PrivateHeap.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/Exceptions.h"

std::atomic<int32_t> HeapAllocErrorSize{0};

namespace {

// HeapCompatibilityInformation value that selects the low-fragmentation
// policy.
constexpr ULONG LowFragmentationHeap = 2;

struct THeapSlot {
  std::atomic<HANDLE> Heap{nullptr};
  std::atomic<bool> Fallback{false};
};

THeapSlot Slots[PrivateHeapSlotCount];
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
  void* block = heap ? ::HeapAlloc(heap, 0, static_cast<SIZE_T>(size))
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
    ::HeapFree(heap, 0, block);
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
  if (heap) ::HeapDestroy(heap);
  s.Fallback.store(false);
}
