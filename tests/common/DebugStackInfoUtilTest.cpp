/*
 * Checks the stack walker from the bottom up: recognising call and jump instructions, walking
 * known call chains, capturing another thread, keeping one list per thread, listing exception
 * frames, and the log reports built on all this. Helpers that are never inlined form chains with
 * known names. Captured entries hold addresses, which GetLocationInfo turns into procedure names
 * for comparison. The two report tests need the exception hooks on before the throw, because the
 * stack is recorded there and only read in the catch block.
 */
#include "common/DebugStackInfoUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/DebugHookExceptUtil.h"
#include "common/DebugSysUtil.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::wstring ProcAt(uintptr_t address) {
  return GetLocationInfo(reinterpret_cast<const void*>(address)).ProcedureName;
}

// The procedure names of a list's entries, innermost first.
std::vector<std::wstring> Procs(const TStackInfoList& list) {
  std::vector<std::wstring> names;
  for (const TStackInfo& item : list.Items) names.push_back(ProcAt(item.CallerAddr));
  return names;
}

// Index of the run first, second, third in names; -1 when not there.
int FindRun(const std::vector<std::wstring>& names, const std::vector<std::wstring>& run) {
  // Adding run.size() to i, rather than subtracting it from names.size(), avoids unsigned
  // wrap-around when the run is longer than the list. With five names and a run of three, i goes
  // from 0 to 2.
  for (size_t i = 0; i + run.size() <= names.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < run.size() && all; ++k) all = names[i + k] == run[k];
    if (all) return static_cast<int>(i);
  }
  return -1;
}

std::string Joined(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& n : names) text += Narrow(n) + " | ";
  return text;
}

// ---- a known chain of calls: Outer -> Middle -> Inner, which walks.
struct TWalks {
  std::unique_ptr<TStackInfoList> All, DropTwo, Raw;
  // The address Inner returns to, just behind the call in Middle. It is the fixed point that both
  // the frame walk and the raw scan are checked against.
  uintptr_t ReturnIntoMiddle = 0;
};

__attribute__((noinline)) void Inner(TWalks& walks) {
  // Starting at Inner's own frame keeps the list constructors out of the walk, so the first entry
  // is the call in Middle.
  const void* frame = GetFramePointer();
  // An ignore level of -1 drops nothing, which makes this list the reference for the shortened one
  // below.
  walks.All = std::make_unique<TStackInfoList>(false, -1, nullptr, frame, nullptr);
  walks.DropTwo = std::make_unique<TStackInfoList>(false, 1, nullptr, frame, nullptr);
  // No start frame is given here, so the test looks for the return address anywhere in this list
  // instead of at a fixed index.
  walks.Raw = std::make_unique<TStackInfoList>(true, -1, nullptr, nullptr, nullptr);
  walks.ReturnIntoMiddle = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

__attribute__((noinline)) void Middle(TWalks& walks) {
  Inner(walks);
  __asm__ volatile("" ::: "memory");  // keeps the call a call, not a jump
}

__attribute__((noinline)) void Outer(TWalks& walks) {
  Middle(walks);
  __asm__ volatile("" ::: "memory");
}

// ---- a thread parked in a known function
HANDLE ParkEvent = nullptr;
// ParkedEvent tells the test that the thread has arrived; ParkEvent lets the thread go on.
HANDLE ParkedEvent = nullptr;

__attribute__((noinline)) void ParkedHere() {
  SetEvent(ParkedEvent);
  // The time limit lets the thread end by itself if the test stops before it sets the event.
  WaitForSingleObject(ParkEvent, 20000);
  // Without code after the wait, the compiler could turn that call into a jump, and ParkedHere
  // would be missing from the captured stack.
  __asm__ volatile("" ::: "memory");
}

DWORD WINAPI ParkedThread(void*) {
  ParkedHere();
  return 0;
}

// ---- exception frames
struct TCleanup {
  // The asm gives the destructor a body that is not optimised away, so FramesInner really has a
  // clean-up to run, which the listing shows as Finally.
  ~TCleanup() { __asm__ volatile("" ::: "memory"); }
};

}  // namespace

// The catch clause names this base while the listed object is of the derived class, so the handler
// is found only by following the inheritance.
class EStackBase : public Exception {
 public:
  using Exception::Exception;
};
class EStackDerived : public EStackBase {
 public:
  using EStackBase::EStackBase;
};

namespace {

__attribute__((noinline)) void FramesInner(std::wstring& listing) {
  TCleanup cleanup;
  // Has to run here, while the frames of both FramesInner and FramesOuter are on the stack.
  CaptureExceptFrames(0);
  TUnicodeStringList list;
  // The object is never thrown. It only supplies the type against which the catch clauses of the
  // frames are matched.
  EStackDerived e(L"x");
  AddCurrentExceptFrames(&e, list);
  listing = list.GetText();
}

// Supplies the frame with the matching catch clause. Its handler would add "caught" to the
// listing, so the absence of that word shows that listing the frames does not unwind them.
__attribute__((noinline)) void FramesOuter(std::wstring& listing) {
  try {
    FramesInner(listing);
  } catch (const EStackBase&) {
    listing += L"caught";
  }
}

int ThrowLine = 0;

// Add no line inside this function, not even a comment: ThrowLine relies on the throw being the
// next line, and the report test expects the throw to appear as "+ 2".
__attribute__((noinline)) void ReportedThrower() {
  ThrowLine = __LINE__ + 1;
  throw Exception(L"reported failure");
}

}  // namespace

TEST(DebugStackInfoUtil, CallSizes) {
  // A size of 0 means that no call ends at the address. FF 15 needs a 32-bit displacement: the two
  // bytes alone give 0, with four more they give 6.
  struct TCase {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t size;
  } cases[] = {
      {"call rel32", {0xE8, 1, 2, 3, 4}, 5},
      {"call [reg]", {0xFF, 0x10}, 2},
      {"call [ebp] is no 2-byte form", {0xFF, 0x15}, 0},
      {"call reg", {0xFF, 0xD6}, 2},
      {"call [SIB]", {0xFF, 0x14, 0x24}, 3},
      {"call [reg+disp8]", {0xFF, 0x55, 0x08}, 3},
      {"call [SIB+disp8]", {0xFF, 0x54, 0x24, 0x08}, 4},
      {"call [disp32]", {0xFF, 0x15, 0x11, 0x11, 0x11, 0x11}, 6},
      {"call [reg+disp32]", {0xFF, 0x93, 0x11, 0x11, 0x11, 0x11}, 6},
      {"call [SIB+disp32]", {0xFF, 0x94, 0x24, 0x11, 0x11, 0x11, 0x11}, 7},
      {"far call", {0x9A, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22}, 7},
      {"no call", {0x90, 0x90}, 0},
  };
  for (const TCase& c : cases) {
    // The NOPs fill each case up to 16 bytes, so looking back from the end stays inside the buffer
    // and meets no other call. A 5-byte call gets 11 of them.
    std::vector<uint8_t> bytes(16 - c.code.size(), 0x90);
    bytes.insert(bytes.end(), c.code.begin(), c.code.end());
    // The pointer passed is one past the last code byte, the place a return address would point
    // to.
    EXPECT_EQ(CallSizeBefore(bytes.data() + bytes.size()), c.size) << c.name;
  }
}

TEST(DebugStackInfoUtil, JumpDestinations) {
  alignas(4) static uint8_t code[32] = {};
  code[0] = 0xE9;  // jmp rel32 to code + 16
  // A relative jump counts from the next instruction. This one is 5 bytes long, so 11 leads from
  // offset 5 to 16.
  const int32_t rel = 16 - 5;
  std::memcpy(code + 1, &rel, 4);
  code[8] = 0xEB;  // jmp rel8 to code + 12
  // The short jump at 8 takes two bytes, so its target is 10 + 2 = 12.
  code[9] = 2;
  code[12] = 0x90;
  code[16] = 0xFF;  // jmp [cell]
  code[17] = 0x25;
#if defined(__i386__)
  // In 32-bit code the field of the indirect jump is the absolute address of the cell.
  static uint32_t cell = 0x12345678;
  const uint32_t cellField = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cell));
#else
  // Static like the code buffer, so the distance between the two fits into a 32-bit displacement;
  // a buffer on the stack could be too far away.
  static uint64_t wideCell = 0x12345678;  // RIP-relative from the next instruction
  // The indirect jump at 16 is six bytes long, so the next instruction starts at 22.
  const int32_t cellField = static_cast<int32_t>(reinterpret_cast<intptr_t>(&wideCell) -
                                                 reinterpret_cast<intptr_t>(code + 22));
#endif
  std::memcpy(code + 18, &cellField, 4);
  // Jumps are followed in a chain: code leads to code + 16, which is a jump again, and the value
  // in its cell is the result.
  EXPECT_EQ(GetJmpDest(code), reinterpret_cast<const void*>(uintptr_t{0x12345678}))
      << "through the cell of an indirect jump";
  EXPECT_EQ(GetJmpDest(code + 8), code + 12);
  EXPECT_EQ(GetJmpDest(code + 12), nullptr) << "no jump";
  EXPECT_EQ(GetJmpDest(nullptr), nullptr);
}

// A frame walk lists the calls of the chain in order; ignore levels 1
// drops the first two levels; a raw scan lists "Raw:" entries (every
// return address 5 bytes behind its E8 call) and then the frame walk.
TEST(DebugStackInfoUtil, WalksOfAKnownChain) {
  TWalks walks;
  Outer(walks);
  const std::vector<std::wstring> names = Procs(*walks.All);
  const std::vector<std::wstring> chain = {L"{anonymous}::Middle", L"{anonymous}::Outer",
                                           L"DebugStackInfoUtil_WalksOfAKnownChain_Test::TestBody"};
  // Index 0, not just any match: nothing may come before the call in Middle.
  EXPECT_EQ(FindRun(names, chain), 0) << Joined(names);
  EXPECT_EQ(walks.All->Items[0].CallerAddr, walks.ReturnIntoMiddle - 5);
  EXPECT_EQ(walks.All->Items[0].Level, 1);
  EXPECT_GT(walks.All->Items[0].DumpSize, 0);
  // The saved frame pointer and the return address take the first two slots of a frame; the
  // parameters follow them.
  EXPECT_EQ(walks.All->Items[0].ParamPtr, walks.All->Items[0].StackFrame + 2 * sizeof(void*));

  // The 2 is added on the left because subtracting it from an unsigned size could wrap around.
  ASSERT_EQ(walks.DropTwo->Items.size() + 2, walks.All->Items.size());
  EXPECT_EQ(walks.DropTwo->Items[0].CallerAddr, walks.All->Items[2].CallerAddr);
  // Dropped levels are not renumbered: the first entry left is the third of the full walk and
  // keeps level 3.
  EXPECT_EQ(walks.DropTwo->Items[0].Level, 3);

  ASSERT_TRUE(walks.Raw->FramesList);
  bool found = false;
  for (const TStackInfo& item : walks.Raw->Items)
    found = found || item.CallerAddr == walks.ReturnIntoMiddle - 5;
  EXPECT_TRUE(found) << "the raw scan meets the return address into Middle";
  TUnicodeStringList lines;
  walks.Raw->AddToStrings(lines, sloCurrentStack);
  // The text is "Raw:", the raw entries, "Frames:", then one line per frame. An index above 1
  // proves at least one raw entry, and the count below that nothing follows the frames.
  const int framesAt = lines.IndexOf(L"Frames:");
  EXPECT_EQ(lines.Get(0), L"Raw:");
  ASSERT_GT(framesAt, 1);
  EXPECT_EQ(lines.Count(), framesAt + 1 + static_cast<int>(walks.Raw->FramesList->Items.size()));
  bool middleInFrames = false;
  for (int i = framesAt + 1; i < lines.Count(); ++i)
    middleInFrames = middleInFrames || lines.Get(i).find(L"::Middle (Line ") != std::wstring::npos;
  EXPECT_TRUE(middleInFrames) << Narrow(lines.GetText());
}

TEST(DebugStackInfoUtil, AnotherThreadsStack) {
  // Both events are manual-reset and start unset, so a signal given before the other side waits is
  // not lost.
  ParkEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ParkedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ParkedThread, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  // From here on the thread runs inside ParkedHere until it is released.
  ASSERT_EQ(WaitForSingleObject(ParkedEvent, 20000), WAIT_OBJECT_0);
  std::unique_ptr<TStackInfoList> frames = CaptureThreadStackById(false, id);
  std::unique_ptr<TStackInfoList> raw = CaptureThreadStackById(true, id);
  // Release the thread only after both captures, or its stack would no longer be the known one.
  SetEvent(ParkEvent);
  // The thread has to be finished before the events it uses are closed.
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);
  CloseHandle(ParkEvent);
  CloseHandle(ParkedEvent);

  ASSERT_TRUE(frames);
  ASSERT_FALSE(frames->Items.empty());
  // A walk of the calling thread starts at level 1 with a caller; another thread's walk has its
  // current instruction in front as level 0.
  EXPECT_EQ(frames->Items[0].Level, 0) << "the instruction pointer comes first";
  const std::vector<std::wstring> names = Procs(*frames);
  // The run may start at any index, since the wait functions of the system can lie above
  // ParkedHere.
  EXPECT_GE(FindRun(names, {L"{anonymous}::ParkedHere", L"{anonymous}::ParkedThread"}), 0)
      << Joined(names);
  ASSERT_TRUE(raw);
  TUnicodeStringList lines;
  raw->AddToStrings(lines, 0);
  EXPECT_EQ(lines.Get(0), L"Raw:");
  EXPECT_GT(lines.IndexOf(L"Frames:"), 0);

  EXPECT_FALSE(CaptureThreadStackById(false, 0xFFFFFFF0u)) << "no such thread";
}

TEST(DebugStackInfoUtil, GlobalListKeepsTheLatestPerThread) {
  TGlobalStackList* global = GlobalStackList();
  ASSERT_NE(global, nullptr);
  TStackInfoList* first = CaptureStack(false, -1, nullptr, nullptr);
  // Counted after the first capture, so this thread already has its entry and the second capture
  // must not add one.
  const int32_t count = global->Count();
  TStackInfoList* second = CaptureStack(true, -1, nullptr, nullptr);
  EXPECT_EQ(global->Count(), count) << "the earlier list of the thread was replaced";
  EXPECT_EQ(GetCurrentThreadStack(), second);
  // Only the pointers are compared. The global list owns what CaptureStack returns, and the first
  // list has been replaced by now.
  EXPECT_NE(first, second);
  const int32_t before = global->Count();
  // Hands the ownership to the test; from here on the global list has nothing for this thread.
  std::unique_ptr<TStackBaseList> taken = global->Remove(second);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(global->Count(), before - 1);
  EXPECT_EQ(GetCurrentThreadStack(), nullptr);
  TUnicodeStringList list;
  EXPECT_FALSE(AddCurrentExceptionStack(list, sloExceptionStack));
}

// A frame whose clean-up runs is "Finally" and handles nothing; the frame
// whose catch clause names a base class handles the derived exception.
TEST(DebugStackInfoUtil, ExceptFramesListing) {
  std::wstring listing;
  FramesOuter(listing);
  const size_t finallyAt = listing.find(L"(type: Finally)");
  const size_t handlesAt = listing.find(L"(type: OnException, handles exception)");
  EXPECT_EQ(listing.find(L"Except frames:"), 0u) << Narrow(listing);
  // These checks come before the order is compared: npos is the largest value, so a missing
  // handler entry would pass as the later one.
  ASSERT_NE(finallyAt, std::wstring::npos) << Narrow(listing);
  ASSERT_NE(handlesAt, std::wstring::npos) << Narrow(listing);
  EXPECT_LT(finallyAt, handlesAt) << "innermost first";
  EXPECT_EQ(listing.find(L"caught"), std::wstring::npos) << "nothing was thrown";
}

// The log writer's exception report carries the stack recorded at the
// throw, with function names and source lines from the program's map file.
TEST(DebugStackInfoUtil, ExceptionReportOfTheLogWriter) {
  // Accepts hooks that an earlier test in the same process has left on, when enabling them again
  // reports false.
  ASSERT_TRUE(EnableExceptionHooks() || HooksEnabledCount.load() > 0);
  InstallStackReportProviders();
  testsupport::TTempFolder folder;
  {
    // The inner block ends the logger's life before the file is read.
    TBaseDebug logger(folder.File(L"report.log"), false, false);
    try {
      ReportedThrower();
    } catch (const Exception& e) {
      logger.Exception(&e, L"Test");
    }
    logger.LastError(L"with stack", L"Test", true);
  }
  const std::string log = testsupport::ReadFileBytes(folder.File(L"report.log"));
  const std::string thrower = "DebugStackInfoUtilTest.{anonymous}::ReportedThrower (Line " +
                              std::to_string(ThrowLine) + ", \"";
  EXPECT_NE(log.find("Exception Stack"), std::string::npos) << log;
  const size_t at = log.find(thrower);
  ASSERT_NE(at, std::string::npos) << log;
  // The search starts at the thrower's entry, so an earlier line with the same file name does not
  // count.
  EXPECT_NE(log.find("DebugStackInfoUtilTest.cpp\" + 2) + 0x", at), std::string::npos) << log;
  EXPECT_NE(log.find("{DebugStackInfoUtilTest.exe}"), std::string::npos);
  EXPECT_NE(log.find("Except frames:"), std::string::npos) << log;
  EXPECT_NE(log.find("ExceptionReportOfTheLogWriter_Test::TestBody (Line"), std::string::npos)
      << "the LastError stack: " << log;
}

// The unhandled-exception line of an application exception names the throw
// site, not address 0.
TEST(DebugStackInfoUtil, UnhandledLineCarriesTheThrowSite) {
  ASSERT_TRUE(EnableExceptionHooks() || HooksEnabledCount.load() > 0);
  testsupport::TTempFolder folder;
  {
    TBaseDebug logger(folder.File(L"app.log"), false, false);
    // Stands in for a running application while AppException writes its line. The check is global,
    // so it is taken out again below.
    SetApplicationRunningCheck([] { return true; });
    try {
      ReportedThrower();
    } catch (const Exception& e) {
      logger.AppException(nullptr, &e);
    }
    SetApplicationRunningCheck(nullptr);
  }
  const std::string log = testsupport::ReadFileBytes(folder.File(L"app.log"));
  std::smatch m;
  // Eight to sixteen hexadecimal digits cover the addresses of 32-bit and 64-bit programs.
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Unhandled Exception: .* Exception Exception in "
                                                   "module DebugStackInfoUtilTest\\.exe at "
                                                   "([0-9A-F]{8,16})\\.")))
      << log;
  const auto site = reinterpret_cast<const void*>(std::stoull(m[1].str(), nullptr, 16));
  EXPECT_NE(site, nullptr) << log;
  // Being non-null is not enough: an address inside a system DLL would fail here, because the
  // throw is in the program's own code.
  EXPECT_EQ(ModuleFromAddress(site), GetModuleHandleW(nullptr)) << log;
}
