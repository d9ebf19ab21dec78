/*
 * Replaces global new and delete with malloc and free, counting calls to new atomically.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> Allocations{0};
}

void* operator new(size_t size) {
  ++Allocations;
  // malloc(0) may return null, which would throw here, so 0 becomes 1.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int testsupport::AllocationCount() { return Allocations.load(); }
