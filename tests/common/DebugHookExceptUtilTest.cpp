#include "common/DebugHookExceptUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/DebugLocationInfoUtil.h"
#include "common/DebugSysUtil.h"
#include "common/Exceptions.h"
#include "common/InjectUtil.h"
#include "common/OSUtil.h"

// Silent aborts are recognised by the class name.
class EAbort : public Exception {
 public:
  EAbort() : Exception(L"Operation aborted") {}
};
class EQuietAbort : public EAbort {};

extern "C" char VelFaultSite[];  // the faulting instruction below

namespace {


std::wstring ProcAt(uintptr_t address) {
  return GetLocationInfo(reinterpret_cast<const void*>(address)).ProcedureName;
}

// The frame walk of the thread's recorded stack (a raw capture, as the
// programs make it, carries one beside its scan, which may also meet stale
// return addresses).
const TStackInfoList* Walked() {
  const TStackInfoList* stack = GetCurrentThreadStack();
  return stack && stack->FramesList ? stack->FramesList.get() : stack;
}

// The recorded stack's first entries as procedure names.
std::wstring FirstProc(size_t index = 0) {
  const TStackInfoList* stack = Walked();
  if (!stack || stack->Items.size() <= index) return L"(none)";
  return ProcAt(stack->Items[index].CallerAddr);
}

int ThrowLine = 0;

__attribute__((noinline)) void ThrowFirst() {
  ThrowLine = __LINE__ + 1;
  throw Exception(L"first");
}

__attribute__((noinline)) void ThrowSecond() { throw std::runtime_error("second"); }

__attribute__((noinline)) void ThrowAbort() { throw EQuietAbort(); }

// Reads through a null pointer once; the handler below steps over the
// two-byte load (mov eax, [eax]) and the function returns 0xDEAD.
__attribute__((noinline)) int FaultingRead() {
  int result;
#if defined(__i386__)
  __asm__ volatile(
      ".globl _VelFaultSite\n"
      "_VelFaultSite:\n"
      "movl (%%eax), %%eax\n"
      : "=a"(result)
      : "a"(0)
      : "memory");
#else
  __asm__ volatile(
      ".globl VelFaultSite\n"
      "VelFaultSite:\n"
      "movl (%%rax), %%eax\n"
      : "=a"(result)
      : "a"(0ULL)
      : "memory");
#endif
  return result;
}

__attribute__((noinline)) int CallsFaultingRead() {
  const int result = FaultingRead();
  __asm__ volatile("" ::: "memory");
  return result;
}

constexpr DWORD SoftwareCode = 0xE0071234;

__attribute__((noinline)) void RaiseSoftware() {
  RaiseException(SoftwareCode, 0, 0, nullptr);
  __asm__ volatile("" ::: "memory");
}

// Added last: runs after the recorder, and resumes the two exceptions that
// the tests cause on purpose.
LONG CALLBACK ResumeTestExceptions(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.ExceptionAddress == static_cast<void*>(VelFaultSite)) {
#if defined(__i386__)
    pointers->ContextRecord->Eip += 2;
    pointers->ContextRecord->Eax = 0xDEAD;
#else
    pointers->ContextRecord->Rip += 2;
    pointers->ContextRecord->Rax = 0xDEAD;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record.ExceptionCode == SoftwareCode) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

class DebugHookExceptUtil : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Resumer = AddVectoredExceptionHandler(0, ResumeTestExceptions); }
  static void TearDownTestSuite() { RemoveVectoredExceptionHandler(Resumer); }
  static void* Resumer;
};
void* DebugHookExceptUtil::Resumer = nullptr;

HMODULE Program() { return GetModuleHandleW(nullptr); }

bool FailEveryWrite(const void*) { return true; }

}  // namespace

// Runs first: the installer of the RaiseException hook that cannot write
// its slot says so and leaves the slot as it was.
TEST_F(DebugHookExceptUtil, InstallerReportsAnUnwritableSlot) {
  const std::vector<uintptr_t*> slots =
      FindModuleImportSlots(Program(), "kernel32.dll", "RaiseException", false, 0);
  ASSERT_FALSE(slots.empty()) << "the program raises through its import";
  const uintptr_t before = *slots[0];
  SetWriteProtectedMemoryFault(FailEveryWrite);
  const bool installed = InstallRaiseExceptionHook();
  SetWriteProtectedMemoryFault(nullptr);
  EXPECT_FALSE(installed);
  EXPECT_EQ(*slots[0], before);
  EXPECT_FALSE(ExceptionHooksInstalled());
}

TEST_F(DebugHookExceptUtil, EnableAndDisableCount) {
  ASSERT_EQ(HooksEnabledCount.load(), 0);
  EXPECT_TRUE(EnableExceptionHooks());
  EXPECT_TRUE(ExceptionHooksInstalled());
  EXPECT_FALSE(EnableExceptionHooks()) << "only counts up";
  EXPECT_EQ(HooksEnabledCount.load(), 2);
  EXPECT_FALSE(DisableExceptionHooks());
  EXPECT_TRUE(DisableExceptionHooks());
  EXPECT_FALSE(DisableExceptionHooks()) << "0 stays 0";
  EXPECT_EQ(HooksEnabledCount.load(), 0);

  // Disabled: a throw passes the installed hooks unrecorded.
  TStackInfoList* before = GetCurrentThreadStack();
  try {
    ThrowFirst();
  } catch (const Exception&) {
  }
  EXPECT_EQ(GetCurrentThreadStack(), before);
  EXPECT_TRUE(EnableExceptionHooks());
}

// Every C++ throw replaces the thread's recorded stack, which starts at the
// throw; a silent abort records nothing.
TEST_F(DebugHookExceptUtil, ThrowsAreRecorded) {
  ASSERT_GE(HooksEnabledCount.load(), 1);
  try {
    ThrowFirst();
  } catch (const Exception&) {
  }
  TStackInfoList* first = GetCurrentThreadStack();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FirstProc(0), L"{anonymous}::ThrowFirst");
  EXPECT_EQ(FirstProc(1), L"DebugHookExceptUtil_ThrowsAreRecorded_Test::TestBody");
  EXPECT_EQ(GetLocationInfo(reinterpret_cast<const void*>(Walked()->Items[0].CallerAddr)).LineNumber,
            ThrowLine);
  EXPECT_NE(GetCurrentThreadExceptFrames(), nullptr) << "the frames are recorded with it";

  try {
    ThrowAbort();
  } catch (const EAbort&) {
  }
  EXPECT_EQ(GetCurrentThreadStack(), first) << "an abort records nothing";
  EXPECT_EQ(FirstProc(0), L"{anonymous}::ThrowFirst");

  try {
    ThrowSecond();
  } catch (const std::exception&) {
  }
  EXPECT_NE(GetCurrentThreadStack(), first);
  EXPECT_EQ(FirstProc(0), L"{anonymous}::ThrowSecond");
}

// An access violation is recorded with the faulting address first, then
// the calls that led there.
TEST_F(DebugHookExceptUtil, AccessViolationIsRecorded) {
  ASSERT_GE(HooksEnabledCount.load(), 1);
  EXPECT_EQ(CallsFaultingRead(), 0xDEAD);
  const TStackInfoList* stack = Walked();
  ASSERT_NE(stack, nullptr);
  ASSERT_GE(stack->Items.size(), 2u);
  EXPECT_EQ(stack->Items[0].CallerAddr, reinterpret_cast<uintptr_t>(VelFaultSite));
  EXPECT_EQ(FirstProc(1), L"{anonymous}::CallsFaultingRead");
}

// RaiseException of the program's own code is recorded at the raising
// call; the thread-naming notification is not.
TEST_F(DebugHookExceptUtil, SoftwareExceptionsAndThreadNames) {
  ASSERT_GE(HooksEnabledCount.load(), 1);
  RaiseSoftware();
  TStackInfoList* stack = GetCurrentThreadStack();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(FirstProc(0), L"{anonymous}::RaiseSoftware");

  SetCurrentThreadName(L"hooked thread");
  EXPECT_EQ(GetCurrentThreadStack(), stack) << "naming a thread records nothing";
}

TEST_F(DebugHookExceptUtil, SilentAbortByName) {
  TRaisedException raised;
  raised.Type = &typeid(EQuietAbort);
  TStackInfoList* before = GetCurrentThreadStack();
  RecordRaiseStack(raised, nullptr, false, GetFramePointer(), nullptr);
  EXPECT_EQ(GetCurrentThreadStack(), before) << "derived from EAbort";
  raised.Type = &typeid(std::runtime_error);
  RecordRaiseStack(raised, nullptr, false, GetFramePointer(), nullptr);
  EXPECT_NE(GetCurrentThreadStack(), before);
  TRaisedException nothing;
  before = GetCurrentThreadStack();
  RecordRaiseStack(nothing, nullptr, false, GetFramePointer(), nullptr);
  EXPECT_EQ(GetCurrentThreadStack(), before);
}
