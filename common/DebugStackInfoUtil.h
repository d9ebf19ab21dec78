// DebugStackInfoUtil: call stacks of the running process as lists of
// entries, turned into text lines for the log.
//
// A capture made when an exception is raised (DebugHookExceptUtil.h) is kept
// per thread in the global stack list, so that the log writer can list the
// stack of the exception it reports long after the stack has unwound. Any
// thread's current stack can be captured on request, and the frames that
// will clean up or catch an exception can be listed.
//
// Two walks: "Frames" follows the frames (the EBP chain on i686; the
// function tables with RtlVirtualUnwind on x86_64, where frame pointers are
// not kept) and "Raw" scans every stack slot for values that are return
// addresses right behind a call instruction. Only return addresses in the
// program's own modules count (capture bit 8: any module), so frames of
// system DLLs are skipped.
//
// Exception frames: on i686 the chain of exception-registration records
// (FS:[0]) of the thread; on both targets the frames whose C++ exception
// tables have a landing pad (DebugEHTableUtil.h). Kinds: a cleanup only is
// "Finally"; only catch (...) is "AnyException"; typed catch clauses are
// "OnException" (the clauses with their type_info in ExcTab); a noexcept
// clause is "AutoException"; records of other handlers
// are "Unknown".
//
// Threads: a capture reads the capturing thread's own stack, or another
// thread's context and stack as GetThreadContext gives them (the thread is
// not suspended). The global stack list is shared and locked; a list it
// holds is replaced only by a later capture of the same thread, so a thread
// may read its own latest lists without a lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/DebugLocationInfoUtil.h"
#include "common/DebugModuleInfoUtil.h"
#include "common/StringLists.h"
#include "common/Sync.h"

// One captured call (pointer-sized fields; 28 bytes in a 32-bit program).
struct TStackInfo {
  uintptr_t CallerAddr = 0;   // the call instruction (return address - call size)
  intptr_t Level = 0;         // number of the entry in its walk, from 1
  uintptr_t CallerFrame = 0;  // the caller's frame (frame walks)
  intptr_t DumpSize = 0;      // bytes between this frame and the caller's frame
  intptr_t ParamSize = 0;     // pointer-sized words above the return address
  uintptr_t ParamPtr = 0;     // the first word above the return address
  uintptr_t StackFrame = 0;   // the frame (raw walks: the stack slot)
};
#if defined(__i386__)
static_assert(sizeof(TStackInfo) == 28);
#endif

// A walk keeps at most this many entries.
constexpr int32_t MaxStackEntries = 4096;

// Listing options of the reports.
constexpr TStackListOptions sloExceptionStack = 31;  // stack of a reported exception
constexpr TStackListOptions sloOverflowStack = 29;   // stack overflow: no symbol lookup
constexpr TStackListOptions sloCurrentStack = 7;     // LastError stacks
constexpr TStackListOptions sloFrameCode = 28;       // code location of an exception frame

class TStackBaseList : public TObject {
 public:
  TStackBaseList();  // the calling thread's id and the local time
  uint32_t ThreadID;
  TDateTime TimeStamp;
};

class TStackInfoList : public TStackBaseList {
 public:
  // raw: scan every slot (a frame-walked FramesList of the same stack is made
  // beside it); else walk frames. ignoreLevels: -1 keeps every entry; n drops
  // the levels up to n + 1. firstCaller: when not null, the first entry.
  // base: where the walk starts, a frame pointer (i686 frames) or a stack
  // address (raw scans; on x86_64 frames the entries whose caller frame lies
  // at or below it are skipped); null: the walk's own position. topOfStack:
  // null is the calling thread's stack top. context (x86_64 frames): the
  // registers to unwind from (another thread's or an exception's); null
  // unwinds from the walk itself.
  TStackInfoList(bool raw, int32_t ignoreLevels, const void* firstCaller, const void* base,
                 const void* topOfStack, const CONTEXT* context = nullptr);

  // "Raw:" or "Frames:", then one FormatStackLine line per entry; a raw list
  // then adds its FramesList the same way.
  void AddToStrings(TUnicodeStringList& list, TStackListOptions options) const;

  std::vector<TStackInfo> Items;
  int32_t IgnoreLevels;
  uintptr_t TopOfStack;
  uintptr_t BaseOfStack;
  uintptr_t StackFrameStart;
  bool Raw;
  int64_t StackOffset = 0;  // added to frame pointers read from the stack
  std::unique_ptr<TStackInfoList> FramesList;

 private:
  bool StoreEntry(const TStackInfo& entry);
  bool ValidStackAddr(uintptr_t address) const;
  bool ValidCallSite(uintptr_t returnAddress, uint32_t& callSize) const;
  void TraceStackFrames(const CONTEXT* context);
  void TraceStackRaw();
#if defined(__i386__)
  bool NextStackFrame(uintptr_t& frame, TStackInfo& entry);
#endif

  std::shared_ptr<TModuleInfoList> FModules;  // during the walk
};

// ---------------------------------------------------------------- exception frames

enum TExceptFrameKind : uint8_t {
  efkUnknown = 0,
  efkFinally = 1,
  efkAnyException = 2,
  efkOnException = 3,
  efkAutoException = 4,
};
// "Unknown", "Finally", "AnyException", "OnException", "AutoException".
std::wstring ExceptFrameKindName(TExceptFrameKind kind);

// A catch clause: its class (null: any exception) and its handler address.
struct TExcDescEntry {
  const std::type_info* ClassRef;
  uintptr_t HandlerAddr;
};

class TExceptFrame : public TObject {
 public:
  // Kinds 2 and 4 handle every exception (at CodeLocation), 0 and 1 none;
  // kind 3 the first clause whose class is the exception's class or one of
  // its ancestors (compared by name), or a clause for any exception.
  bool HandlerAt(const std::type_info* exceptionType, uintptr_t& handlerAddr) const;

  TExceptFrameKind FrameKind = efkUnknown;
  uintptr_t FrameRecord = 0;   // the registration record / the frame on the stack
  uintptr_t CodeLocation = 0;  // the handler's code (landing pad)
  std::vector<TExcDescEntry> ExcTab;
};

class TExceptFrameList : public TStackBaseList {
 public:
  // The frames of the calling thread above base (null: all), innermost
  // first, without the first ignoreLevels of them.
  TExceptFrameList(int32_t ignoreLevels, const void* base);

  // When there are frames: "Except frames:", then per frame until one
  // handles the exception "Frame at <record> (type: <kind>[, handles
  // exception])" followed by the stack line (options 28) of its handler.
  void AddToStrings(const std::type_info* exceptionType, TUnicodeStringList& list) const;

  std::vector<TExceptFrame> Items;
  int32_t IgnoreLevels;
};

// ---------------------------------------------------------------- the global list

// Every capture of the process: at most one list of each kind per thread
// (the latest). Owns its lists.
class TGlobalStackList : public TObject {
 public:
  // Replaces (and frees) an earlier list of the same kind and thread.
  void Add(std::unique_ptr<TStackBaseList> list);
  // The list of that kind (TStackInfoList or TExceptFrameList) and thread.
  TStackBaseList* FindByThread(uint32_t threadId, const std::type_info& kind) const;
  // Takes the list out; the caller owns it then.
  std::unique_ptr<TStackBaseList> Remove(TStackBaseList* list);
  int32_t Count() const;

 private:
  mutable TCriticalSection FLock;
  std::vector<std::unique_ptr<TStackBaseList>> FItems;
};

// The process's global stack list (made on first use); null once the unit
// has been finalised at process exit.
TGlobalStackList* GlobalStackList();

// ---------------------------------------------------------------- captures

// Makes a list of the calling thread's stack and adds it to the global list
// (which owns it). Null when the global list is gone.
TStackInfoList* CaptureStack(bool raw, int32_t ignoreLevels, const void* firstCaller,
                             const void* base, const CONTEXT* context = nullptr);
// Another thread's stack from its context (ignore levels -1, the context's
// instruction pointer first); not added to the global list. Null when the
// context cannot be read.
std::unique_ptr<TStackInfoList> CaptureThreadStack(bool raw, HANDLE thread);
// The same by thread id; null when the thread cannot be opened.
std::unique_ptr<TStackInfoList> CaptureThreadStackById(bool raw, uint32_t threadId);
// Makes the calling thread's exception-frame list and adds it to the global
// list.
TExceptFrameList* CaptureExceptFrames(int32_t ignoreLevels, const void* base = nullptr);
// The calling thread's latest lists (null when none).
TStackInfoList* GetCurrentThreadStack();
TExceptFrameList* GetCurrentThreadExceptFrames();
// AddToStrings of the calling thread's latest stack; false when none.
bool AddCurrentExceptionStack(TUnicodeStringList& list, TStackListOptions options);
// The exception-frame listing of the calling thread's latest frame list for
// the exception; false when there is no list.
bool AddCurrentExceptFrames(const std::exception* e, TUnicodeStringList& list);
bool AddCurrentExceptFrames(const std::type_info* exceptionType, TUnicodeStringList& list);

// ---------------------------------------------------------------- code bytes

// The size of the call instruction that ends right before returnAddress
// (which must have 8 readable bytes before it), 0 when none: E8 rel32 (5),
// FF /2 with the register, memory, SIB and displacement forms (2, 3, 4, 6,
// 7), 9A far call (7).
uint32_t CallSizeBefore(const uint8_t* returnAddress);
// The target of a jump at code (E9 rel32, EB rel8), or null for other code;
// when the target is an indirect jump through a cell (FF 25) whose content
// can be read, that content.
const void* GetJmpDest(const void* code);

// ---------------------------------------------------------------- reports

// Plugs the stack blocks into the log writer's exception reports
// (SetStackProviders of DebugUtil.h): the raise-time stack (options 31, 29
// for a stack overflow) and the exception-frame listing; LastError stacks
// of the calling thread (options 7); the stack of an unhandled
// operating-system exception, walked from its context. Call at start-up,
// before other threads.
void InstallStackReportProviders();
