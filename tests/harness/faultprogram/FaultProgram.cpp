// A test program whose tests write through a null pointer: the test run
// must report such a crash at once, with a backtrace, instead of waiting
// for the test's time limit (tests/harness/crash-fails-fast.sh runs it).
// The second one crashes while a test server of its own runs: the server,
// which shares the program's output, must not keep the run waiting.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

__attribute__((noinline)) void WriteThroughNull(int* p) { *static_cast<volatile int*>(p) = 1; }

}  // namespace

TEST(FaultProgram, WritesThroughNull) { WriteThroughNull(nullptr); }

TEST(FaultProgram, WritesThroughNullWhileItsServerRuns) {
  testsupport::TPythonServer server(L"http_server.py");
  ASSERT_GT(server.Port(), 0);
  WriteThroughNull(nullptr);
}
