// The entry point of every test program: runs the tests, then ends the
// process at once with their result as exit code.
//
// Under wine a program whose tests started console programs through the
// shell, or ended a busy worker thread by force, can stay inside its exit
// after every module has been detached; the test run would then wait for it
// until its time limit although every test has passed. Nothing the tests
// check happens after this point, so the process is ended there.
//
// An OS fault that no test handles is reported with a backtrace and ends
// the program at once (FaultReport.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/main/FaultReport.h"

int main(int argc, char** argv) {
  InstallTestFaultReport();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
