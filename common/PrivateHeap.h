// PrivateHeap: three private heaps of the process, so that large buffers do
// not fragment the general memory manager.
//   slot 0: memory streams, compression and XML-reader buffers, stream copy
//           buffers;
//   slot 1: image pixels;
//   slot 2: pipe packet buffers.
// A slot's heap is made on first use (a growable, serialised heap with the
// low-fragmentation policy). The streams' slot keeps the last large block
// it freed (256 KB to 2 MB) for the next allocation of about its size, so
// that blocks of one size freed and asked for in turn are not mapped anew
// each time; the stats count that block as busy. When the heap cannot be made
// the slot uses the general memory manager (malloc) for the rest of the run.
//
// Threads: every routine may be called from any thread.
// Errors: a failed allocation raises EOutOfMemory "Out of memory"; freeing on
// a slot that has no heap (and did not fall back) raises EInvalidPointer
// "Invalid pointer operation"; a slot outside 0..2 raises EInvalidPointer.
// Ownership: a block belongs to the caller until it is freed to the slot it
// came from.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int PrivateHeapStreams = 0;
constexpr int PrivateHeapImages = 1;
constexpr int PrivateHeapPackets = 2;
constexpr int PrivateHeapSlotCount = 3;

// Requested size of the last private-heap allocation that failed (clamped to
// the int32 range); set just before EOutOfMemory is raised, read by the log
// writer's memory report, which resets it.
extern std::atomic<int32_t> HeapAllocErrorSize;

// A new block of size bytes (contents undefined); nullptr for size <= 0.
void *PrivateHeapAlloc(int slot, intptr_t size);
// No block: allocates. size <= 0: frees the block and sets it to nullptr.
// Otherwise resizes it, keeping its contents (on failure the block is left
// as it was and EOutOfMemory is raised).
void PrivateHeapRealloc(int slot, void *&block, intptr_t size);
// Nothing for nullptr.
void PrivateHeapFree(int slot, void *block);

// Figures of one heap, for the memory report of the log.
struct TPrivateHeapStats {
  uint32_t BusySize;         // bytes in busy blocks
  uint32_t CommittedSize;    // committed bytes of the heap's regions
  uint32_t UnCommittedSize;  // uncommitted bytes of the heap's regions
  uint32_t BlockCount;       // busy blocks
};
static_assert(sizeof(TPrivateHeapStats) == 16);

// Walks the slot's heap under its lock. False (stats all zero) when the heap
// does not exist (not used yet, or fallen back) or cannot be locked.
bool PrivateHeapStats(int slot, TPrivateHeapStats &stats);

// Test mode of the heap wrapper: while set, making a heap fails as if the
// system refused it. PrivateHeapResetForTest destroys a slot's heap (every
// block of it becomes invalid) and clears its fallback, so the next use
// starts afresh. Tests only.
void PrivateHeapSetCreateFailureForTest(bool fail);
void PrivateHeapResetForTest(int slot);
