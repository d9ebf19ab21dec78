/*
 * Checks how a code address is turned into a unit, procedure, source line and offset, and how that
 * becomes the text of a stack line. One test formats hand-filled locations; the others look up
 * real addresses in the test program, on the stack and in a copied DLL. The program's lookup
 * depends on the map file written by the build, while the DLL test writes its own map halfway
 * through. Sources opened by lookups stay open until ClearLocationInfoSources, which must come
 * before the DLL is unloaded.
 */
#include "common/DebugLocationInfoUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/DebugMapUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// Cuts each character to one byte, which is enough for the plain paths shown in failure messages.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::wstring Hex8(uint32_t value) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"%08X", value);
  return buffer;
}

// An address as the stack lines write it: as wide as a pointer.
std::wstring HexPtr(const void* p) {
  // Room for the 16 digits of a 64-bit pointer and the terminator; the width argument is 8 or 16
  // depending on the build.
  wchar_t buffer[24];
  swprintf(buffer, 24, L"%0*llX", static_cast<int>(2 * sizeof(void*)),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buffer;
}

// Stays 0 until LocatedFunction has run, so a test must call that first.
int KnownLine = 0;
// Must name the line on which LocatedFunction begins, four below this one. Adding or removing a
// line between the two breaks the expected stack line. ReturnAddress must not be inlined, or it
// would no longer report an address inside LocatedFunction.
constexpr int KnownFirstLine = __LINE__ + 4;

__attribute__((noinline)) const void* ReturnAddress() { return __builtin_return_address(0); }

__attribute__((noinline)) const void* LocatedFunction() {
  KnownLine = __LINE__ + 1;
  const void* back = ReturnAddress();
  // A return address points behind the call and may already belong to the next source line. One
  // byte back is still within the call, so the lookup gives KnownLine.
  return static_cast<const uint8_t*>(back) - 1;  // inside the call
}

}  // namespace

TEST(DebugLocationInfoUtil, FormatLocationText) {
  struct TCase {
    const char* name;
    const wchar_t* unit;
    const wchar_t* proc;
    int32_t line;
    int32_t lineOffset;
    bool addLineOffset;
    const wchar_t* expected;
  } cases[] = {
      {"unit prefix once, no line", L"U", L"U.Run", 0, 0, true, L"U.Run"},
      {"line and offset", L"U", L"Run", 42, 0x1C, true, L"U.Run (Line 42, \"u.cpp\") + 0x1C"},
      {"negative offset", L"U", L"Run", 42, -0x10, true, L"U.Run (Line 42, \"u.cpp\") - 0x10"},
      {"no offset asked", L"U", L"Run", 42, 0x1C, false, L"U.Run (Line 42, \"u.cpp\")"},
      {"dotted unit's tail", L"Ns.UnitC", L"unitc.Third", 0, 0, false, L"Ns.UnitC.Third"},
      {"no unit (symbol engine)", L"", L"Run", 7, 0, true, L"Run (Line 7, \"u.cpp\") + 0x0"},
  };
  for (const TCase& c : cases) {
    TLocationInfo info;
    info.UnitName = c.unit;
    info.ProcedureName = c.proc;
    info.LineNumber = c.line;
    info.OffsetFromLineNumber = c.lineOffset;
    info.SourceName = L"u.cpp";
    EXPECT_EQ(FormatLocationText(info, c.addLineOffset, true), c.expected) << c.name;
  }
}

// The program's own map file (written by the build) answers for its code.
TEST(DebugLocationInfoUtil, OwnCodeThroughTheMapFile) {
  HMODULE program = GetModuleHandleW(nullptr);
  const void* at = LocatedFunction();
  TLocationInfo info;
  ASSERT_TRUE(GetLocationInfo(at, info));
  EXPECT_NE(dynamic_cast<TDebugInfoMap*>(info.DebugInfo), nullptr) << "the map comes first";
  EXPECT_EQ(info.Address, at);
  EXPECT_EQ(info.BinaryFileName, GetModulePath(program));
  EXPECT_EQ(info.UnitName, L"DebugLocationInfoUtilTest");
  EXPECT_EQ(info.ProcedureName, L"{anonymous}::LocatedFunction");
  EXPECT_EQ(info.LineNumber, KnownLine);
  const std::wstring source = info.SourceName;
  EXPECT_NE(source.find(L"DebugLocationInfoUtilTest.cpp"), std::wstring::npos) << Narrow(source);

  const uintptr_t address = reinterpret_cast<uintptr_t>(at);
  // The closing parenthesis is left off because the longer form puts the distance from the
  // function's first line before it.
  const std::wstring location = L"DebugLocationInfoUtilTest.{anonymous}::LocatedFunction (Line " +
                                std::to_wstring(KnownLine) + L", \"" + source + L"\"";
  wchar_t offset[16];
  swprintf(offset, 16, L"%X", static_cast<unsigned>(info.OffsetFromLineNumber));
  // The number in parentheses is the address less the module base and 0x1000: base 0x400000 and
  // address 0x401234 give 00000234. Options 31 show it together with the line distance, 7 omits
  // both, and 0 leaves just the address.
  EXPECT_EQ(FormatStackLine(at, 31),
            L"(" + Hex8(static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(program) - 0x1000)) + L") [" +
                HexPtr(at) + L"]{DebugLocationInfoUtilTest.exe} " + location + L" + " +
                std::to_wstring(KnownLine - KnownFirstLine) + L") + 0x" + offset);
  EXPECT_EQ(FormatStackLine(at, 7), L"[" + HexPtr(at) + L"]{DebugLocationInfoUtilTest.exe} " +
                                        location + L") + 0x" + offset);
  EXPECT_EQ(FormatStackLine(at, 0), L"[" + HexPtr(at) + L"]");
}

TEST(DebugLocationInfoUtil, NoLocationKeepsTheModuleOffset) {
  // A local variable supplies an address that belongs to no loaded module.
  int local = 0;
  TLocationInfo info;
  EXPECT_FALSE(GetLocationInfo(&local, info)) << "stack memory is no module";
  EXPECT_TRUE(info.UnitName.empty());
  HMODULE program = GetModuleHandleW(nullptr);
  const auto address = reinterpret_cast<uintptr_t>(&local);
  // The cast keeps the low 32 bits of the difference, so the expected text is defined even if the
  // stack lies below the program.
  EXPECT_EQ(FormatStackLine(&local, 3),
            L"(" + Hex8(static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(program) - 0x1000)) + L") [" +
                HexPtr(&local) + L"]{DebugLocationInfoUtilTest.exe}")
      << "outside any module: the program's name and offset";
}

// A module without a map file nor symbols (a stripped DLL: exports only)
// gets no location; once its map file appears the next lookup finds it.
TEST(DebugLocationInfoUtil, MapFileAppearingLater) {
  testsupport::TTempFolder folder;
  const std::wstring dll = folder.File(L"zcopy.dll");
  // The copy gets a new name in an empty folder, so no map file is found beside it at first.
  ASSERT_TRUE(CopyFileW(testsupport::ProgramZLibPath().c_str(), dll.c_str(), FALSE));
  HMODULE module = LoadLibraryW(dll.c_str());
  ASSERT_NE(module, nullptr);
  const auto function =
      reinterpret_cast<const uint8_t*>(GetProcAddress(module, "zlibVersion"));
  ASSERT_NE(function, nullptr);

  TLocationInfo info;
  // One byte past the entry point, so that the later lookup has a nonzero offset to report.
  EXPECT_FALSE(GetLocationInfo(function + 1, info)) << "exports only: no source";
  EXPECT_EQ(FormatStackLine(function, 1),
            L"[" + HexPtr(function) + L"]{zcopy.dll           }")
      << "a short module name is padded";

  // Addresses in the map count from the start of the code segment, which is taken to lie 0x1000
  // above the module base.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(function) -
                           reinterpret_cast<uintptr_t>(module) - 0x1000;
  char text[512];
  // A minimal map: the detailed segment line supplies the unit name and the list by value supplies
  // the procedure. It holds no line numbers.
  snprintf(text, sizeof(text),
           " Start         Length     Name                   Class\r\n"
           " 0001:00401000 00100000H .text                   CODE\r\n"
           "\r\nDetailed map of segments\r\n\r\n"
           " 0001:00000000 00100000 C=CODE S=.text G=(none) M=zcopyunit ALIGN=4\r\n"
           "\r\n  Address             Publics by Name\r\n\r\n"
           "\r\n  Address             Publics by Value\r\n\r\n"
           " 0001:%08X       zlibVersion\r\n",
           static_cast<unsigned>(offset));
  testsupport::WriteFileBytes(folder.File(L"zcopy.map"), text);

  // The same address failed above, so a miss must not be remembered for good.
  ASSERT_TRUE(GetLocationInfo(function + 1, info));
  EXPECT_EQ(info.UnitName, L"zcopyunit");
  EXPECT_EQ(info.ProcedureName, L"zlibVersion");
  EXPECT_EQ(info.OffsetFromProcName, 1);
  EXPECT_EQ(info.BinaryFileName, dll);

  ClearLocationInfoSources();  // the map file is closed again
  // Unloaded before the folder object goes out of scope, because Windows does not delete a DLL
  // that is still loaded.
  FreeLibrary(module);
}
