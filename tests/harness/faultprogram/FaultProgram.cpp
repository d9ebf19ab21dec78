// A test program whose test writes through a null pointer: the test run
// must report such a crash at once, with a backtrace, instead of waiting
// for the test's time limit (tests/harness/crash-fails-fast.sh runs it).
#include <gtest/gtest.h>

namespace {

__attribute__((noinline)) void WriteThroughNull(int* p) { *static_cast<volatile int*>(p) = 1; }

}  // namespace

TEST(FaultProgram, WritesThroughNull) { WriteThroughNull(nullptr); }
