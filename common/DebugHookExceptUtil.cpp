#include "common/DebugHookExceptUtil.h"

#include <cxxabi.h>

#include <cstring>
#include <vector>

#include "common/DebugModuleInfoUtil.h"
#include "common/DebugSysUtil.h"
#include "common/DebugUtil.h"
#include "common/InjectUtil.h"

std::atomic<int32_t> HooksEnabledCount{0};

// The run time's throw entry, reached through the linker's --wrap (weak, so
// that a program linked without the wrapper still links; nothing calls the
// wrapper there).
extern "C" [[noreturn]] void __real___cxa_throw(void* object, std::type_info* type,
                                                void (*destructor)(void*))
    __attribute__((weak));
extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                void (*destructor)(void*));

namespace {

thread_local bool InHook = false;
thread_local bool ProbeSeen = false;
// The throw site of the thread's latest C++ throw (kept also while the
// hooks are disabled: it costs one store).
thread_local const void* LastThrowSite = nullptr;

const void* LatestThrowSite() { return LastThrowSite; }
std::atomic<TStackInfoList*> OverflowStackList{nullptr};
std::atomic<bool> InstallRan{false};
std::atomic<bool> InstallResult{false};

// The exception thrown once to find out whether the wrapper is linked in.
struct TRaiseProbe {};

constexpr uint32_t ThreadNameCode = 0x406D1388;
constexpr uint32_t DebugPrintCode = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr uint32_t DebugPrintWideCode = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C
// The codes by which GCC's SEH-based unwinder (x86_64) raises a C++ throw,
// its unwinding and its forced unwinding ("GCC" in the low three bytes);
// the throw itself is recorded at its entry.
bool IsGccUnwindCode(uint32_t code) { return (code & 0xF0FFFFFF) == 0x20474343; }

using TRaiseException = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
std::atomic<TRaiseException> PreviousRaiseException{nullptr};
TIATPatchDatas RaisePatchData;  // written once, by the installing thread

// The exception's class or one of its ancestors is named EAbort.
bool IsSilentAbort(const std::type_info* type) {
  if (!type) return false;
  std::vector<const std::type_info*> pending{type};
  while (!pending.empty()) {
    const std::type_info* t = pending.back();
    pending.pop_back();
    if (std::strcmp(t->name(), "6EAbort") == 0) return true;
    if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(t))
      pending.push_back(single->__base_type);
    else if (auto* multi = dynamic_cast<const abi::__vmi_class_type_info*>(t))
      for (unsigned i = 0; i < multi->__base_count; ++i)
        pending.push_back(multi->__base_info[i].__base_type);
  }
  return false;
}

bool InProgramCode(const void* address) {
  return IsRegisteredModule(ModuleFromAddress(address));
}

// A system-defined error status raised in the program's code, or a stack
// overflow anywhere.
bool IsRecordedOSException(const EXCEPTION_RECORD& record) {
  if (record.ExceptionCode == StackOverflowCode) return true;
  if (record.ExceptionCode == ThreadNameCode) return false;
  return (record.ExceptionCode & 0xE0000000u) == 0xC0000000u &&
         InProgramCode(record.ExceptionAddress);
}

LONG CALLBACK RaiseVectoredHandler(EXCEPTION_POINTERS* pointers) {
  if (!pointers || !pointers->ExceptionRecord || HooksEnabledCount.load() < 1)
    return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (IsRecordedOSException(record)) {
    TRaisedException raised;
    raised.Code = record.ExceptionCode;
    RecordRaiseStack(raised, record.ExceptionAddress, true, nullptr, pointers->ContextRecord);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void CaptureRaiseStack(const void* address, bool osException, const void* framePointer,
                       const CONTEXT* context) {
  const bool raw = (StackCaptureOptions.load() & scoRawWalk) != 0;
  if (!osException || !context) {
    CaptureStack(raw, -1, nullptr, framePointer);
    return;
  }
#if defined(__i386__)
  CaptureStack(raw, -1, address, reinterpret_cast<const void*>(context->Ebp));
#else
  CaptureStack(raw, -1, address, reinterpret_cast<const void*>(context->Rsp), context);
#endif
}

void RecordSteps(const TRaisedException& raised, const void* address, bool osException,
                 const void* framePointer, const CONTEXT* context) {
  if (HooksEnabledCount.load() < 1) return;
  if (!raised.Type && raised.Code == 0) return;
  if (IsSilentAbort(raised.Type)) return;
  const bool overflow = IsStackOverflow(raised);
  if (overflow && GetCurrentThreadStack() &&
      GetCurrentThreadStack() == OverflowStackList.load())
    return;  // this overflow was recorded already
  const uint8_t options = StackCaptureOptions.load();
  if (options & scoStackAtRaise) {
    CaptureRaiseStack(address, osException, framePointer, context);
    if (overflow) OverflowStackList = GetCurrentThreadStack();
  }
  // An OS exception never reaches a C++ catch clause in this run time: its
  // frames would tell nothing true.
  if (!overflow && !osException && (options & scoFramesAtRaise))
    CaptureExceptFrames(0, framePointer);
}

// The replacement of the program's RaiseException import: records, then
// passes the call on unchanged.
__attribute__((noinline)) void WINAPI RaiseExceptionHook(DWORD code, DWORD flags, DWORD count,
                                                         const ULONG_PTR* arguments) {
  if (HooksEnabledCount.load() >= 1 && code != ThreadNameCode && code != DebugPrintCode &&
      code != DebugPrintWideCode && !IsGccUnwindCode(code)) {
    TRaisedException raised;
    raised.Code = code;
    // The walk starts at this frame: its first entry is the raising call.
    RecordRaiseStack(raised, __builtin_return_address(0), true, GetFramePointer(), nullptr);
  }
  PreviousRaiseException.load()(code, flags, count, arguments);
}

}  // namespace

bool InstallRaiseExceptionHook() {
  HMODULE module = OwnModule();
  const auto hook = reinterpret_cast<uintptr_t>(&RaiseExceptionHook);
  const std::vector<uintptr_t*> slots =
      FindModuleImportSlots(module, "kernel32.dll", "RaiseException", false, 0);
  if (slots.empty()) return true;  // nothing of the program raises through it
  // The previous target is known before any slot can reach the hook.
  if (!PreviousRaiseException.load()) {
    for (uintptr_t* slot : slots)
      if (*slot != hook) PreviousRaiseException = reinterpret_cast<TRaiseException>(*slot);
  }
  if (!PreviousRaiseException.load()) return false;
  TIATPatchDatas patches;
  if (!PatchModuleImport(module, "kernel32.dll", "RaiseException", hook, patches, false, 0))
    return false;
  RaisePatchData = std::move(patches);
  return true;
}

bool IsStackOverflow(const TRaisedException& raised) {
  return raised.Code == StackOverflowCode;
}

TStackInfoList* OverflowStack() { return OverflowStackList.load(); }

void RecordRaiseStack(const TRaisedException& raised, const void* address, bool osException,
                      const void* framePointer, const CONTEXT* context) {
  if (InHook) return;
  InHook = true;
  try {
    RecordSteps(raised, address, osException, framePointer, context);
  } catch (...) {
    // A failure while recording loses this stack only.
  }
  InHook = false;
}

extern "C" void __wrap___cxa_throw(void* object, std::type_info* type,
                                   void (*destructor)(void*)) {
  LastThrowSite = __builtin_return_address(0);
  if (type && *type == typeid(TRaiseProbe)) {
    ProbeSeen = true;
  } else if (HooksEnabledCount.load() >= 1) {
    TRaisedException raised;
    raised.Type = type;
    raised.Object = object;
    RecordRaiseStack(raised, nullptr, false, GetFramePointer(), nullptr);
  }
  __real___cxa_throw(object, type, destructor);
}

bool InstallExceptionHooks() {
  if (InstallRan.exchange(true)) return InstallResult.load();
  InHook = false;
  ProbeSeen = false;
  try {
    throw TRaiseProbe();
  } catch (const TRaiseProbe&) {
  }
  bool installed = ProbeSeen && InstallRaiseExceptionHook() &&
                   AddVectoredExceptionHandler(1, RaiseVectoredHandler) != nullptr;
  InstallResult = installed;
  if (installed) SetRaiseAddressProvider(LatestThrowSite);
  return installed;
}

bool ExceptionHooksInstalled() { return InstallResult.load(); }

bool EnableExceptionHooks() {
  if (HooksEnabledCount.load() > 0) {
    ++HooksEnabledCount;
    return false;
  }
  if (!InstallExceptionHooks()) return false;
  HooksEnabledCount = 1;
  return true;
}

bool DisableExceptionHooks() {
  const int32_t count = HooksEnabledCount.load();
  if (count <= 0) return false;
  HooksEnabledCount = count - 1;
  return count == 1;
}
