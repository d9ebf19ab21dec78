// DebugHookExceptUtil: records the call stack at the moment an exception is
// raised, so that the log writer can report where an exception came from
// (DebugStackInfoUtil.h keeps the stacks and lists them).
//
// The raise points of this run time:
// - C++ throws. GCC's run time raises every C++ exception through
//   __cxa_throw (on i686 without passing through RaiseException at all), so
//   programs are linked with "-Wl,--wrap=__cxa_throw" (cmake/MapFiles.cmake:
//   vel_capture_raises) and the wrapper here records before passing the
//   throw on unchanged.
// - Operating-system exceptions (access violations, division by zero, stack
//   overflows ...): a vectored exception handler, first in the chain,
//   records every system-defined error status (0xC0000000 - 0xDFFFFFFF)
//   raised in the program's own code, and stack overflows anywhere, and then
//   lets the search go on. Exceptions raised through RaiseException with
//   other codes (thread names, debugger output, C++ throws of other run
//   times) are not recorded.
// Recording happens only while the hooks are enabled (a count); the hooks
// stay installed for the life of the process and merely pass everything on
// while the count is 0.
//
// Threads: the hooks run on the raising thread; a per-thread flag stops
// recursion (an exception raised while a stack is being recorded is not
// recorded itself). Enable and disable at start-up and shutdown only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "common/DebugStackInfoUtil.h"

// Recording happens only while this is at least 1.
extern std::atomic<int32_t> HooksEnabledCount;

// Count above 0: counts up and answers false. Otherwise installs the hooks;
// true (count 1) when that worked, else false.
bool EnableExceptionHooks();
// A count of 1 becomes 0 (true); a higher count is lowered (false); 0 stays
// (false).
bool DisableExceptionHooks();
// Installs the vectored handler once the throw wrapper is found to be linked
// in (a probe throw must pass through it); later calls answer the first
// result. False when the program was linked without the wrapper (no stacks
// are recorded then).
bool InstallExceptionHooks();
bool ExceptionHooksInstalled();

// What was raised: a C++ object with its type, or an OS exception code.
struct TRaisedException {
  const std::type_info* Type = nullptr;
  const void* Object = nullptr;
  uint32_t Code = 0;
};
constexpr uint32_t StackOverflowCode = 0xC00000FD;  // EXCEPTION_STACK_OVERFLOW
bool IsStackOverflow(const TRaisedException& raised);

// Records the raise-time stack of the calling thread (capture bit 1) and,
// for a C++ throw, its exception frames (capture bit 2); raw walk with bit
// 4. Nothing while the hooks are disabled, for nothing raised, for an
// exception class named EAbort (or derived from one), or for a second stack
// overflow of the thread before anything else was recorded there. A C++
// throw walks from framePointer (the frame of the raising routine's callee);
// an OS exception walks from its context, its address as the first entry.
void RecordRaiseStack(const TRaisedException& raised, const void* address, bool osException,
                      const void* framePointer, const CONTEXT* context);
// The stack recorded for the last stack overflow (null when none).
TStackInfoList* OverflowStack();
