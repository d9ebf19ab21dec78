// The test programs' last-chance fault report: an OS fault that no test
// handles (an access violation, a stack overflow...) prints the fault, the
// faulting module and offset and a frame-chain backtrace to stderr, and
// ends the program at once with a failing exit code. Without it a crash
// would wait for wine's debugger until the test's time limit.
#pragma once

// Installs the report as the process's unhandled-exception filter. A test
// that installs a filter of its own replaces it for its duration; wine then
// reports the fault by itself and ends the program.
void InstallTestFaultReport();

// Registers an action that the report runs before it ends the program, for
// what must not outlive a crashed test (the test servers, which would hold
// the test run's output open until their own time limit). The action runs
// on the faulting thread in a damaged process: it must not allocate or
// wait. Up to 8 actions; further ones are ignored.
void AtTestFault(void (*action)());
