// Runs host tools (gzip, tar, python3 ...) from a test under wine. Wine
// starts Unix programs but gives no usable process handle, so the script
// writes its exit status to a file that the test polls.
// Test-thread only.
#pragma once

#include <string>

namespace testsupport {

struct TUnixRunResult {
  int ExitCode = -1;   // -1: the script did not finish in time
  std::string Output;  // standard output and error together
};

// Runs script (a /bin/sh script text) in a folder of its own under the
// build tree; waits up to timeoutMs.
TUnixRunResult RunUnixScript(const std::string& script, int timeoutMs = 120000);

// A shell word in single quotes.
std::string ShellQuote(const std::string& s);

// The Linux processes (Chromium and its helpers) that the engine stand-in
// started for the program process with the given id: their command lines
// name its profile folder "VelCef.<id>" inside this test run's wine prefix.
// Another prefix's programs (another build's tests) reuse the same ids, so
// the prefix is part of the match. Their pids, one per line; empty if none.
std::string ChromiumProcessesOf(unsigned long programPid);
// Kills those processes, so that none outlives a failed test (and holds its
// output open).
void EndChromiumProcessesOf(unsigned long programPid);

}  // namespace testsupport
