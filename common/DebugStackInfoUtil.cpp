/*
 * Records the calls on a thread's stack and the exception handlers above a given point, and turns
 * them into report text. A TStackInfoList does its walk in the constructor, either by testing
 * stack slots for return addresses or by following frames, and holds a module list only during the
 * walk. Captures of the current thread go into the global list, which owns them and holds one per
 * thread and type, so a new capture frees the one before. Captures of another thread belong to the
 * caller. InstallStackReportProviders registers the report functions, which print stored captures
 * or make a temporary walk.
 */
#include "common/DebugStackInfoUtil.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "common/DebugEHTableUtil.h"
#include "common/DebugSymbolsUtil.h"
#include "common/DebugSysUtil.h"
#include "common/DebugUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"

namespace {

constexpr uintptr_t PointerSize = sizeof(void*);

TDateTime LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  TDateTime result = 0;
  TryMakeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                  result);
  return result;
}

// Pads with zeros to the full pointer width, 8 digits in a 32-bit build and 16 in a 64-bit one.
std::wstring PointerText(uintptr_t value) {
  wchar_t buffer[24];
  swprintf(buffer, 24, L"%0*llX", static_cast<int>(PointerSize * 2),
           static_cast<unsigned long long>(value));
  return buffer;
}

// Copies the bytes because operands inside machine code need not be aligned.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// ---- the global stack list: made on first use, gone after finalisation

std::atomic<bool> GlobalListFinalised{false};

// Owns the global list until static destruction. The flag outside it stays readable afterwards,
// which lets GlobalStackList answer null instead of touching a destroyed holder.
struct TGlobalListHolder {
  std::atomic<TGlobalStackList*> List{nullptr};
  ~TGlobalListHolder() {
    // The flag is set before the list is deleted, so that later calls of GlobalStackList stop at
    // their first test.
    GlobalListFinalised = true;
    delete List.exchange(nullptr);
  }
};

TGlobalListHolder& Holder() {
  static TGlobalListHolder holder;
  return holder;
}

// Unit initialisation: the holders exist before anything can be captured.
// The module-list holder is made first, so that it outlives the stack list
// at exit (captures stop once the stack list is gone).
const bool UnitInitialised = (GetModuleList(), GlobalStackList(), true);

}  // namespace

// ================================================================ code bytes

uint32_t CallSizeBefore(const uint8_t* r) {
  // The tests match call encodings that end exactly at r, and the first match wins. They read up
  // to 7 bytes before r, which must be readable. A match is only a likely call, since other bytes
  // can look the same.
  if (r[-5] == 0xE8) return 5;  // call rel32
  const uint8_t m2 = r[-1];     // the ModRM byte of a 2-byte call
  if (r[-2] == 0xFF) {
    // With rm 4 a SIB byte follows and with rm 5 a 4-byte displacement, so those forms are longer
    // than 2 bytes and are tested further down.
    const uint8_t rm = m2 & 7;
    if ((m2 & 0xF8) == 0x10 && rm != 4 && rm != 5) return 2;  // call [reg]
    // Example: FF D3 gives D3 & F8 = D0, a call through a register with size 2.
    if ((m2 & 0xF8) == 0xD0) return 2;                        // call reg
  }
  if (r[-3] == 0xFF && r[-2] == 0x14) return 3;  // call [SIB]
  // Example: FF 55 08 has 55 & F8 = 50 and 55 & 7 = 5, so it counts as a 3-byte call. The value 4
  // would mean a SIB byte, which makes the call one byte longer.
  if (r[-3] == 0xFF && (r[-2] & 0xF8) == 0x50 && (r[-2] & 7) != 4) return 3;  // [reg+disp8]
  if (r[-4] == 0xFF && r[-3] == 0x54) return 4;  // call [SIB+disp8]
  if (r[-6] == 0xFF && r[-5] == 0x15) return 6;  // call [disp32]
  if (r[-6] == 0xFF && (r[-5] & 0xF8) == 0x90 && (r[-5] & 7) != 4) return 6;  // [reg+disp32]
  if (r[-7] == 0xFF && r[-6] == 0x94) return 7;  // call [SIB+disp32]
  if (r[-7] == 0x9A) return 7;                   // far call
  return 0;
}

// Follows one near or short jump and then, if it lands on an indirect jump (FF 25), the pointer in
// that jump's cell. The result is null when the code is unreadable or starts with neither jump.
const void* GetJmpDest(const void* code) {
  const auto* p = static_cast<const uint8_t*>(code);
  uint8_t bytes[5];
  // Two bytes are enough for a short jump, so the five bytes of a near jump are requested only
  // after its opcode is seen.
  if (!ReadMemory(p, bytes, 2)) return nullptr;
  const uint8_t* target = nullptr;
  // Displacements are signed and count from the end of the jump: EB 05 at 0x1000 leads to 0x1007.
  if (bytes[0] == 0xE9 && ReadMemory(p, bytes, 5))
    target = p + 5 + static_cast<int32_t>(ReadU32(bytes + 1));
  else if (bytes[0] == 0xEB)
    target = p + 2 + static_cast<int8_t>(bytes[1]);
  if (!target) return nullptr;
  uint8_t jump[6];
  // When six bytes cannot be read at the target, it is returned as a plain destination.
  if (!ReadMemory(target, jump, 6) || jump[0] != 0xFF || jump[1] != 0x25) return target;
#if defined(__i386__)
  const auto* cell = reinterpret_cast<const uint8_t*>(uintptr_t{ReadU32(jump + 2)});
#else
  const uint8_t* cell = target + 6 + static_cast<int32_t>(ReadU32(jump + 2));  // RIP-relative
#endif
  const void* content = nullptr;
  return ReadMemory(cell, &content, sizeof(content)) ? content : target;
}

// ================================================================ TStackInfoList

TStackBaseList::TStackBaseList() : ThreadID(GetCurrentThreadId()), TimeStamp(LocalNow()) {}

// A null topOfStack selects the top of the calling thread's stack, so a walk of another thread
// must pass its own. A null base is replaced by the current position in the raw walk and in the
// 32-bit frame walk.
TStackInfoList::TStackInfoList(bool raw, int32_t ignoreLevels, const void* firstCaller,
                               const void* base, const void* topOfStack,
                               const CONTEXT* context)
    : IgnoreLevels(ignoreLevels),
      TopOfStack(reinterpret_cast<uintptr_t>(topOfStack ? topOfStack : GetStackTop())),
      BaseOfStack(reinterpret_cast<uintptr_t>(base)),
      StackFrameStart(reinterpret_cast<uintptr_t>(base)),
      Raw(raw) {
  Items.reserve(32);
  if (firstCaller) {
    TStackInfo first;
    // The first caller is pushed directly, without StoreEntry, so ignoreLevels cannot drop it.
    first.CallerAddr = reinterpret_cast<uintptr_t>(firstCaller);
    Items.push_back(first);
  }
  // ValidCallSite and the walks use FModules, so it must be set before them and can be released
  // only when they are done.
  FModules = GetModuleList();
  if (raw) {
    TraceStackRaw();
    // The nested list is made with raw off, so it makes no further list. It gets the original
    // base, because the raw walk may have changed BaseOfStack.
    FramesList = std::make_unique<TStackInfoList>(false, ignoreLevels, firstCaller, base,
                                                  topOfStack, context);
  } else {
    TraceStackFrames(context);
  }
  FModules.reset();
}

// Returns false only when the list is full, which ends the walk; an ignored level still returns
// true. IgnoreLevels -1 keeps level 1 onwards, 0 starts at level 2, and 2 starts at level 4.
bool TStackInfoList::StoreEntry(const TStackInfo& entry) {
  if (static_cast<int32_t>(Items.size()) >= MaxStackEntries) return false;
  const bool keep = IgnoreLevels == -1 ? entry.Level > 0 : entry.Level > IgnoreLevels + 1;
  if (keep) Items.push_back(entry);
  return true;
}

// Accepts addresses from BaseOfStack up to but not including TopOfStack. With BaseOfStack 0 the
// subtraction wraps and nothing passes, so a walk must set the base first.
bool TStackInfoList::ValidStackAddr(uintptr_t address) const {
  return address > BaseOfStack - 1 && address < TopOfStack;
}

bool TStackInfoList::ValidCallSite(uintptr_t r, uint32_t& callSize) const {
  callSize = 0;
  // Small values are refused first, so that stepping back 8 bytes cannot wrap or reach address 0.
  if (r < 9) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(r);
  // Both ends of the 8 bytes before r must lie in program code and the bytes must be readable,
  // because CallSizeBefore reads them unchecked. The address r itself is not tested, as a call may
  // be the last instruction of its code.
  if (!FModules->IsValidCodeAddr(p - 8) || !FModules->IsValidCodeAddr(p - 1) ||
      !IsReadableMemory(p - 8, 8))
    return false;
  callSize = CallSizeBefore(p);
  return callSize != 0;
}

void TStackInfoList::AddToStrings(TUnicodeStringList& list, TStackListOptions options) const {
  list.Add(Raw ? L"Raw:" : L"Frames:");
  for (const TStackInfo& item : Items)
    list.Add(FormatStackLine(reinterpret_cast<const void*>(item.CallerAddr), options));
  // The frame list beside a raw walk prints under its own heading.
  if (FramesList) FramesList->AddToStrings(list, options);
}

void TStackInfoList::TraceStackRaw() {
  if (BaseOfStack == 0) BaseOfStack = reinterpret_cast<uintptr_t>(GetStackPointer());
  // Return addresses sit on pointer boundaries, so the start is rounded down to one; a 32-bit base
  // 0x1006 becomes 0x1004.
  BaseOfStack &= ~(PointerSize - 1);
  TStackInfo entry;
  uintptr_t lastValue = 0;
  for (uintptr_t slot = BaseOfStack; slot + PointerSize <= TopOfStack; slot += PointerSize) {
    const uintptr_t value = *reinterpret_cast<const uintptr_t*>(slot);
    uint32_t callSize = 0;
    // A value equal to the last accepted one is skipped, so direct recursion from one call site
    // gives a single entry. Values that are no call site leave lastValue unchanged.
    if (value == lastValue || !ValidCallSite(value, callSize)) continue;
    lastValue = value;
    // The entry names the call instruction and not the return address: 0x401005 after a 5-byte
    // call is stored as 0x401000.
    entry.CallerAddr = value - callSize;
    entry.StackFrame = slot;
    ++entry.Level;
    if (!StoreEntry(entry)) break;
  }
}

#if defined(__i386__)

// Follows the EBP chain: [F] = the caller's frame pointer, [F + 4] = the
// return address.
void TStackInfoList::TraceStackFrames(const CONTEXT*) {
  if (BaseOfStack == 0) BaseOfStack = reinterpret_cast<uintptr_t>(GetFramePointer());
  uintptr_t frame = BaseOfStack;
  // The same entry goes through the whole walk, since NextStackFrame reads the previous
  // CallerFrame from it and counts Level up in it.
  TStackInfo entry;
  while (NextStackFrame(frame, entry))
    if (!StoreEntry(entry)) break;
}

// Fills entry for the next frame whose return address lies in program code and moves frame on to
// its caller. False ends the walk.
bool TStackInfoList::NextStackFrame(uintptr_t& frame, TStackInfo& entry) {
  uintptr_t caller = 0, returnAddress = 0;
  for (;;) {
    // The whole pair of saved pointers must lie inside the stack, hence the test of its last byte,
    // frame + 7.
    if (!ValidStackAddr(frame) || !ValidStackAddr(frame + 2 * PointerSize - 1)) return false;
    caller = reinterpret_cast<const uintptr_t*>(frame)[0];
    returnAddress = reinterpret_cast<const uintptr_t*>(frame)[1];
    if (caller <= entry.CallerFrame) return false;  // frames must rise
    if (FModules->IsValidCodeAddr(reinterpret_cast<const void*>(returnAddress)) &&
        ValidStackAddr(caller + StackOffset))
      break;
    frame = caller + StackOffset;  // a frame outside the program's code: skipped
  }
  ++entry.Level;
  entry.StackFrame = frame;
  entry.ParamPtr = frame + 2 * PointerSize;
  entry.CallerFrame = caller;
  uint32_t callSize = 0;
  // A return address in valid code with no recognised call before it is stored unchanged, so the
  // frame is not lost.
  entry.CallerAddr = ValidCallSite(returnAddress, callSize) ? returnAddress - callSize
                                                            : returnAddress;
  entry.DumpSize = static_cast<intptr_t>(caller + StackOffset - frame);
  if (entry.DumpSize < 0 || caller + StackOffset == frame) return false;
  // The shift divides by the 4-byte pointer size after the saved frame pointer and return address
  // are taken off: a DumpSize of 32 gives (32 - 8) >> 2 = 6.
  entry.ParamSize = (entry.DumpSize - static_cast<intptr_t>(2 * PointerSize)) >> 2;
  frame = caller + StackOffset;
  return true;
}

#else

// Unwinds with the function tables; a function without an entry is a leaf
// whose return address is on top of its stack.
void TStackInfoList::TraceStackFrames(const CONTEXT* start) {
  CONTEXT context;
  if (start)
    context = *start;
  else
    RtlCaptureContext(&context);
  // A stack pointer below the starting one cannot belong to a caller, so the loop stops there.
  const uintptr_t lowest = context.Rsp;
  TStackInfo entry;
  // Skipped frames store nothing and so never reach the limit in StoreEntry; this separate bound
  // ends such a walk.
  for (int guard = 0; guard < 4 * MaxStackEntries; ++guard) {
    const uintptr_t pc = context.Rip;
    const uintptr_t sp = context.Rsp;
    if (pc == 0 || sp < lowest || sp >= TopOfStack) return;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
    if (function) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      // The call rewrites context to the state in the caller, so Rip and Rsp afterwards are the
      // return address and the caller's stack pointer.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, pc, function, &context, &handlerData,
                       &establisher, nullptr);
    } else {
      if (!ReadMemory(reinterpret_cast<const void*>(sp), &context.Rip, sizeof(DWORD64))) return;
      context.Rsp += 8;
    }
    const uintptr_t returnAddress = context.Rip;
    const uintptr_t caller = context.Rsp;
    if (returnAddress == 0 || caller <= sp) return;  // frames must rise
    if (caller <= BaseOfStack) continue;             // below the start of the walk
    // Frames outside the program's code are passed over and the walk goes on, so callers beyond a
    // system module are still found.
    if (!FModules->IsValidCodeAddr(reinterpret_cast<const void*>(returnAddress))) continue;
    ++entry.Level;
    entry.StackFrame = sp;
    entry.ParamPtr = sp + 2 * PointerSize;
    entry.CallerFrame = caller;
    uint32_t callSize = 0;
    entry.CallerAddr = ValidCallSite(returnAddress, callSize) ? returnAddress - callSize
                                                              : returnAddress;
    entry.DumpSize = static_cast<intptr_t>(caller - sp);
    // Example: 64 bytes between the two stack pointers give (64 - 16) / 8 = 6 pointer-sized
    // values.
    entry.ParamSize = (entry.DumpSize - static_cast<intptr_t>(2 * PointerSize)) /
                      static_cast<intptr_t>(PointerSize);
    if (!StoreEntry(entry)) return;
  }
}

#endif

// ================================================================ exception frames

std::wstring ExceptFrameKindName(TExceptFrameKind kind) {
  // The names must stand in the order of the enum values, which index them; a value above
  // efkAutoException reads as "Unknown".
  static const wchar_t* const names[] = {L"Unknown", L"Finally", L"AnyException",
                                         L"OnException", L"AutoException"};
  return kind <= efkAutoException ? names[kind] : L"Unknown";
}

// Tells whether the frame would take an exception of the given type and where its handler starts.
// The address is 0 whenever the answer is false.
bool TExceptFrame::HandlerAt(const std::type_info* exceptionType,
                             uintptr_t& handlerAddr) const {
  handlerAddr = 0;
  switch (FrameKind) {
    case efkAnyException:
    case efkAutoException:
      handlerAddr = CodeLocation;
      return true;
    case efkOnException:
      for (const TExcDescEntry& entry : ExcTab) {
        // An entry without ClassRef catches everything, even when exceptionType is null; a typed
        // entry needs a known, matching type. The first match wins, so the order of ExcTab
        // matters.
        if (entry.ClassRef && !(exceptionType && TypeMatchesByName(*exceptionType,
                                                                   *entry.ClassRef)))
          continue;
        handlerAddr = entry.HandlerAddr;
        return true;
      }
      return false;
    default:
      return false;
  }
}

namespace {

TExceptFrame FrameOfHandler(uintptr_t record, uintptr_t handler) {
  TExceptFrame frame;
  frame.FrameRecord = record;
  // A handler address may be only a jump to the real code, so the destination is stored when there
  // is one. FrameKind keeps its default.
  const void* jump = GetJmpDest(reinterpret_cast<const void*>(handler));
  frame.CodeLocation = jump ? reinterpret_cast<uintptr_t>(jump) : handler;
  return frame;
}

TExceptFrame FrameOfCxxTables(uintptr_t record, const TEHFrameInfo& info) {
  TExceptFrame frame;
  frame.FrameRecord = record;
  frame.CodeLocation = info.LandingPad;
  if (!info.CatchTypes.empty()) {
    // A null type stands for catch-all. Alone it makes the frame efkAnyException; beside typed
    // entries the frame is efkOnException and the null entry stays in the table.
    const bool onlyCatchAll = info.CatchTypes.size() == 1 && !info.CatchTypes[0];
    frame.FrameKind = onlyCatchAll ? efkAnyException : efkOnException;
    if (!onlyCatchAll)
      for (const std::type_info* type : info.CatchTypes)
        frame.ExcTab.push_back({type, info.LandingPad});
  } else {
    frame.FrameKind = info.HasNoexcept ? efkAutoException : efkFinally;
  }
  return frame;
}

}  // namespace

TExceptFrameList::TExceptFrameList(int32_t ignoreLevels, const void* base)
    : IgnoreLevels(ignoreLevels) {
  const auto lowest = reinterpret_cast<uintptr_t>(base);
  std::shared_ptr<TModuleInfoList> modules = GetModuleList();
  auto validCode = [&](uintptr_t a) {
    return modules->IsValidCodeAddr(reinterpret_cast<const void*>(a));
  };
  std::vector<TExceptFrame> frames;
#if defined(__i386__)
  // The thread's exception-registration records: (next, handler) pairs.
  const auto top = reinterpret_cast<uintptr_t>(GetStackTop());
  auto record = reinterpret_cast<uintptr_t>(GetExceptionChainHead());
  // 0xFFFFFFFF marks the end of the registration chain; the counter also bounds a chain that never
  // reaches it.
  for (int guard = 0; record != 0xFFFFFFFF && guard < MaxStackEntries; ++guard) {
    uintptr_t pair[2];
    if (record >= top || !ReadMemory(reinterpret_cast<const void*>(record), pair, sizeof(pair)))
      break;
    if (record > lowest && validCode(pair[1])) frames.push_back(FrameOfHandler(record, pair[1]));
    // Outer records lie at higher addresses, so a link that does not rise is damaged or circular.
    if (pair[0] <= record) break;  // the chain must rise
    record = pair[0];
  }
#endif
  EnumEHFrames([&](const TEHFrame& frame) {
    // Returning true continues the enumeration, so frames up to and including the base are skipped
    // without ending it.
    if (frame.FrameAddress <= lowest) return true;
    if (frame.CxxFrame) {
      TEHFrameInfo info;
      if (ReadEHFrameInfo(frame.Lsda, frame.RegionStart, frame.Ip, info) &&
          validCode(info.LandingPad))
        frames.push_back(FrameOfCxxTables(frame.FrameAddress, info));
    } else if (frame.Handler && validCode(frame.Handler)) {
      frames.push_back(FrameOfHandler(frame.FrameAddress, frame.Handler));
    }
    return static_cast<int32_t>(frames.size()) < MaxStackEntries;
  });
  // Sorting by address puts the innermost frame first and, in a 32-bit build, merges the
  // registration records with the enumerated frames. Equal addresses keep their order,
  // registration records first.
  std::stable_sort(frames.begin(), frames.end(),
                   [](const TExceptFrame& a, const TExceptFrame& b) {
                     return a.FrameRecord < b.FrameRecord;
                   });
  // Levels are dropped after sorting, so the innermost frames go. A negative count drops none, and
  // a count above the number of frames drops them all.
  const size_t skip = ignoreLevels > 0 ? std::min<size_t>(frames.size(), ignoreLevels) : 0;
  Items.assign(frames.begin() + static_cast<std::ptrdiff_t>(skip), frames.end());
}

void TExceptFrameList::AddToStrings(const std::type_info* exceptionType,
                                    TUnicodeStringList& list) const {
  if (Items.empty()) return;
  list.Add(L"Except frames:");
  for (const TExceptFrame& frame : Items) {
    uintptr_t handler = 0;
    const bool handles = frame.HandlerAt(exceptionType, handler);
    list.Add(L"Frame at " + PointerText(frame.FrameRecord) + L" (type: " +
             ExceptFrameKindName(frame.FrameKind) + (handles ? L", handles exception)" : L")"));
    // A typed handler is shown at the address of its matching entry, any other frame at its
    // CodeLocation.
    const uintptr_t code = handles && frame.FrameKind == efkOnException ? handler
                                                                         : frame.CodeLocation;
    list.Add(FormatStackLine(reinterpret_cast<const void*>(code), sloFrameCode));
    // Frames further out would not see the exception once this one handles it, so the listing ends
    // here.
    if (handles) break;
  }
}

// ================================================================ TGlobalStackList

void TGlobalStackList::Add(std::unique_ptr<TStackBaseList> list) {
  if (!list) return;
  std::unique_ptr<TStackBaseList> replaced;  // freed outside the lock
  // The lock is declared after replaced and therefore released first, which leaves the old capture
  // to be destroyed without holding it.
  std::lock_guard<TCriticalSection> lock(FLock);
  for (auto& item : FItems) {
    // typeid of the dereferenced pointers compares the real classes, so a stack and an
    // exception-frame capture of one thread stay side by side.
    if (item->ThreadID == list->ThreadID && typeid(*item) == typeid(*list)) {
      replaced = std::move(item);
      item = std::move(list);
      return;
    }
  }
  FItems.push_back(std::move(list));
}

// The lock covers only the search. The returned object still belongs to the list and dies when a
// capture of the same thread and type replaces it.
TStackBaseList* TGlobalStackList::FindByThread(uint32_t threadId,
                                               const std::type_info& kind) const {
  std::lock_guard<TCriticalSection> lock(FLock);
  for (const auto& item : FItems)
    if (item->ThreadID == threadId && typeid(*item) == kind) return item.get();
  return nullptr;
}

// Hands ownership to the caller. Only pointer values are compared, so a list that is no longer
// held gives null without being touched.
std::unique_ptr<TStackBaseList> TGlobalStackList::Remove(TStackBaseList* list) {
  std::lock_guard<TCriticalSection> lock(FLock);
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (it->get() != list) continue;
    std::unique_ptr<TStackBaseList> taken = std::move(*it);
    FItems.erase(it);
    return taken;
  }
  return nullptr;
}

int32_t TGlobalStackList::Count() const {
  std::lock_guard<TCriticalSection> lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

TGlobalStackList* GlobalStackList() {
  if (GlobalListFinalised.load()) return nullptr;
  TGlobalListHolder& holder = Holder();
  TGlobalStackList* list = holder.List.load();
  if (list) return list;
  auto* made = new TGlobalStackList();
  // Threads may race to create the list. The loser's exchange fails and loads the winner's pointer
  // into list, so its own object is deleted and the shared one returned.
  if (holder.List.compare_exchange_strong(list, made)) return made;
  delete made;  // another thread was first
  return list;
}

// ================================================================ captures

TStackInfoList* CaptureStack(bool raw, int32_t ignoreLevels, const void* firstCaller,
                             const void* base, const CONTEXT* context) {
  TGlobalStackList* global = GlobalStackList();
  if (!global) return nullptr;
  // The walk finishes before Add takes the lock of the global list. The null top means the current
  // thread's stack.
  auto list = std::make_unique<TStackInfoList>(raw, ignoreLevels, firstCaller, base, nullptr,
                                               context);
  // The plain pointer is taken before the move, which empties list; the global list owns the
  // object from then on.
  TStackInfoList* result = list.get();
  global->Add(std::move(list));
  return result;
}

namespace {

// The stack base of another thread, from its thread information block.
const void* ThreadStackTop(HANDLE thread) {
  struct TThreadBasicInformation {
    LONG ExitStatus;
    PVOID TebBaseAddress;
    PVOID UniqueProcess;
    PVOID UniqueThread;
    ULONG_PTR AffinityMask;
    LONG Priority;
    LONG BasePriority;
  };
#if defined(__i386__)
  static_assert(sizeof(TThreadBasicInformation) == 28);
#endif
  using TQuery = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  // The function is looked up once and kept; a null result makes each later call answer null as
  // well.
  static const auto query = GetProcAs<TQuery>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread");
  TThreadBasicInformation info{};
  if (!query || query(thread, 0, &info, sizeof(info), nullptr) < 0 || !info.TebBaseAddress)
    return nullptr;
  NT_TIB tib;
  // The NT_TIB is the first part of the thread information block, and its StackBase is the high
  // end of the stack.
  if (!ReadMemory(info.TebBaseAddress, &tib, sizeof(tib))) return nullptr;
  return tib.StackBase;
}

}  // namespace

// Nothing here suspends the thread, so the caller must keep it stopped while its context is taken
// and its stack is walked. The result is owned by the caller and does not enter the global list.
std::unique_ptr<TStackInfoList> CaptureThreadStack(bool raw, HANDLE thread) {
  // The x64 CONTEXT needs 16-byte alignment, which the wrapper guarantees on the stack.
  struct alignas(16) TAlignedContext {
    CONTEXT Context;
  } aligned{};
  CONTEXT& context = aligned.Context;
  context.ContextFlags = CONTEXT_FULL;
  if (!GetThreadContext(thread, &context)) return nullptr;
  const void* top = ThreadStackTop(thread);
  // A null top must not go on to the constructor, which would put in the top of the calling
  // thread's stack.
  if (!top) return nullptr;
#if defined(__i386__)
  return std::make_unique<TStackInfoList>(raw, -1, reinterpret_cast<const void*>(context.Eip),
                                          reinterpret_cast<const void*>(context.Ebp), top);
#else
  return std::make_unique<TStackInfoList>(raw, -1, reinterpret_cast<const void*>(context.Rip),
                                          reinterpret_cast<const void*>(context.Rsp), top,
                                          &context);
#endif
}

std::unique_ptr<TStackInfoList> CaptureThreadStackById(bool raw, uint32_t threadId) {
  THandleOwner thread(
      OpenThread(THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT, FALSE, threadId));
  if (!thread) return nullptr;
  return CaptureThreadStack(raw, thread.get());
}

TExceptFrameList* CaptureExceptFrames(int32_t ignoreLevels, const void* base) {
  TGlobalStackList* global = GlobalStackList();
  if (!global) return nullptr;
  auto list = std::make_unique<TExceptFrameList>(ignoreLevels, base);
  TExceptFrameList* result = list.get();
  global->Add(std::move(list));
  return result;
}

TStackInfoList* GetCurrentThreadStack() {
  TGlobalStackList* global = GlobalStackList();
  // FindByThread compares exact types, which makes the downcast correct.
  return global ? static_cast<TStackInfoList*>(
                      global->FindByThread(GetCurrentThreadId(), typeid(TStackInfoList)))
                : nullptr;
}

TExceptFrameList* GetCurrentThreadExceptFrames() {
  TGlobalStackList* global = GlobalStackList();
  return global ? static_cast<TExceptFrameList*>(
                      global->FindByThread(GetCurrentThreadId(), typeid(TExceptFrameList)))
                : nullptr;
}

bool AddCurrentExceptionStack(TUnicodeStringList& list, TStackListOptions options) {
  TStackInfoList* stack = GetCurrentThreadStack();
  if (!stack) return false;
  stack->AddToStrings(list, options);
  return true;
}

bool AddCurrentExceptFrames(const std::type_info* exceptionType, TUnicodeStringList& list) {
  TExceptFrameList* frames = GetCurrentThreadExceptFrames();
  if (!frames) return false;
  frames->AddToStrings(exceptionType, list);
  return true;
}

bool AddCurrentExceptFrames(const std::exception* e, TUnicodeStringList& list) {
  // typeid of the dereferenced pointer gives the thrown class and not std::exception, so typed
  // handlers can match. With a null pointer only catch-all entries can.
  return AddCurrentExceptFrames(e ? &typeid(*e) : nullptr, list);
}

// ================================================================ reports

namespace {

void ExceptionStackReport(TUnicodeStringList& list, const std::exception* e,
                          bool stackOverflow) {
  AddCurrentExceptionStack(list, stackOverflow ? sloOverflowStack : sloExceptionStack);
  if (!stackOverflow) AddCurrentExceptFrames(e, list);
}

// Inlining is prevented so that this function keeps a stack frame of its own.
__attribute__((noinline)) void CurrentStackReport(TUnicodeStringList& list) {
  // Not kept in the global list: the raise-time stack of the thread stays.
  TStackInfoList stack(false, -1, nullptr, GetFramePointer(), nullptr);
  stack.AddToStrings(list, sloCurrentStack);
}

// Walks from the registers saved at the fault, with the faulting address as first entry, so the
// report starts there and not in the code handling it. The list is temporary and leaves the
// thread's stored capture alone. Without both records nothing is added.
void FaultStackReport(TUnicodeStringList& list, const EXCEPTION_POINTERS& pointers,
                      const void* topOfStack, bool stackOverflow) {
  if (!pointers.ContextRecord || !pointers.ExceptionRecord) return;
  const CONTEXT& context = *pointers.ContextRecord;
  const void* address = pointers.ExceptionRecord->ExceptionAddress;
#if defined(__i386__)
  TStackInfoList stack(false, -1, address, reinterpret_cast<const void*>(context.Ebp),
                       topOfStack, nullptr);
#else
  TStackInfoList stack(false, -1, address, reinterpret_cast<const void*>(context.Rsp),
                       topOfStack, &context);
#endif
  stack.AddToStrings(list, stackOverflow ? sloOverflowStack : sloExceptionStack);
}

}  // namespace

void InstallStackReportProviders() {
  SetStackProviders(ExceptionStackReport, CurrentStackReport);
  SetFaultStackProvider(FaultStackReport);
}
