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
// - Software exceptions that the program's own code raises with
//   RaiseException: the program's import of RaiseException from
//   kernel32.dll is redirected (InjectUtil.h) to a recorder that passes
//   every call on to the previous target (thread-naming and debugger-output
//   notifications, and the raises of GCC's own unwinder on x86_64, are not
//   recorded).
// The throw site of each thread's latest C++ throw is kept as well; the log
// writer takes it as the address of an unhandled exception
// (SetRaiseAddressProvider, set once the hooks are installed).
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
// Installs the vectored handler and the RaiseException hook once the throw
// wrapper is found to be linked in (a probe throw must pass through it);
// later calls answer the first result. False when the program was linked
// without the wrapper or the RaiseException slot could not be written (no
// stacks are recorded then).
bool InstallExceptionHooks();
// Redirects the import slots of RaiseException (kernel32.dll) of the module
// holding this unit to the recorder. True when they hold the recorder now,
// or when the module does not import RaiseException; false when a slot
// could not be written (the slots are left as they were then).
bool InstallRaiseExceptionHook();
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
