/*
 * Checks lookups that go through the symbol engine instead of a map file: the search path, binding
 * the engine DLL, the program's own code, a module without debug information, and a whole
 * exception report. The binding is shared by the process, and a failed attempt sticks until
 * CleanupSymbols, so the test that breaks it also restores it. Expected line numbers are noted at
 * run time by the helper functions and compared afterwards.
 */
#include "common/DebugSymbolsUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/DebugHookExceptUtil.h"
#include "common/DebugStackInfoUtil.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "tests/support/TestSupport.h"

// This program has no map file beside it: the locations of its code come
// from the symbol engine, which reads the DWARF 4 debug information of the
// build.

namespace {

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

int KnownLine = 0;

// Kept out of line so that the address returned lies in the calling function.
__attribute__((noinline)) const void* ReturnAddress() { return __builtin_return_address(0); }

__attribute__((noinline)) const void* SymbolsKnownFunction() {
  // The call must stay on the next line, or the noted number no longer matches it.
  KnownLine = __LINE__ + 1;
  const void* back = ReturnAddress();
  return static_cast<const uint8_t*>(back) - 1;  // inside the call
}

int ThrowLine = 0;

__attribute__((noinline)) void SymbolsThrower() {
  // Names the line of the throw, which therefore has to follow directly.
  ThrowLine = __LINE__ + 1;
  throw Exception(L"symbols report");
}

}  // namespace

TEST(DebugSymbolsUtil, SymbolSearchPathOrder) {
  struct TCase {
    const char* name;
    std::vector<std::wstring> environment;
    const wchar_t* expected;
  } cases[] = {
      {"no symbol paths", {L"PATH=C:\\x", L"TEMP=C:\\t"}, L"C:\\cur"},
      {"both, in the order of the block",
       {L"_NT_ALTERNATE_SYMBOL_PATH=C:\\alt", L"X=1", L"_NT_SYMBOL_PATH=srv*C:\\sym"},
       L"C:\\cur;C:\\alt;srv*C:\\sym"},
      {"prefixes compared exactly", {L"_nt_symbol_path=C:\\low", L"_NT_SYMBOL_PATHX=C:\\x"},
       L"C:\\cur"},
  };
  for (const TCase& c : cases) {
    TUnicodeStringList environment;
    for (const std::wstring& entry : c.environment) environment.Add(entry);
    // The given folder comes first, then the matching values joined by semicolons. The whole name
    // up to the equals sign must match, so _NT_SYMBOL_PATHX is passed over.
    EXPECT_EQ(BuildSymbolSearchPath(L"C:\\cur", environment), c.expected) << c.name;
  }
}

TEST(DebugSymbolsUtil, MissingEngineFailsOnce) {
  // An earlier test may have bound the engine already; without this cleanup the wrong DLL name
  // would have no effect.
  CleanupSymbols();
  const std::wstring previous = SetSymbolEngineDllName(L"no-such-imagehlp.dll");
  EXPECT_FALSE(InitSymbols());
  // The right name is back before the next attempt, so its failure can only come from the
  // remembered one.
  SetSymbolEngineDllName(previous);
  EXPECT_FALSE(InitSymbols()) << "a failed binding is not tried again";
  EXPECT_TRUE(CleanupSymbols());
  EXPECT_TRUE(InitSymbols()) << "after a cleanup the engine is bound afresh";
}

// Function names and source lines of the program's own code.
TEST(DebugSymbolsUtil, OwnCodeThroughTheEngine) {
  TDebugInfoSymbols source(GetModuleHandleW(nullptr));
  ASSERT_TRUE(source.InitializeSource());
  const void* at = SymbolsKnownFunction();
  TLocationInfo info;
  ASSERT_TRUE(source.GetLocationInfo(at, info));
  // A substring is enough, since the engine may add more to the name than the bare identifier.
  EXPECT_NE(info.ProcedureName.find(L"SymbolsKnownFunction"), std::wstring::npos)
      << Narrow(info.ProcedureName);
  EXPECT_GT(info.OffsetFromProcName, 0);
  EXPECT_EQ(info.LineNumber, KnownLine);
  EXPECT_NE(info.SourceName.find(L"DebugSymbolsUtilTest.cpp"), std::wstring::npos)
      << Narrow(info.SourceName);
  // The engine supplies no unit name, while a map file does.
  EXPECT_TRUE(info.UnitName.empty());

  TLocationInfo found;
  ASSERT_TRUE(GetLocationInfo(at, found));
  // The type of the source that answered tells the engine apart from the other sources
  // GetLocationInfo can use.
  EXPECT_NE(dynamic_cast<TDebugInfoSymbols*>(found.DebugInfo), nullptr)
      << "without a map file the engine answers";
  EXPECT_EQ(found.LineNumber, KnownLine);
}

TEST(DebugSymbolsUtil, ExportsOnlyModuleHasNoSource) {
  HMODULE zlib = LoadLibraryW(testsupport::ProgramZLibPath().c_str());
  ASSERT_NE(zlib, nullptr);
  TDebugInfoSymbols source(zlib);
  EXPECT_FALSE(source.InitializeSource()) << "a stripped DLL has only its exports";
  FreeLibrary(zlib);
}

// The log writer's exception report lists the stack of the throw with the
// engine's function names and source lines.
TEST(DebugSymbolsUtil, ExceptionReportOfTheLogWriter) {
  ASSERT_TRUE(EnableExceptionHooks());
  InstallStackReportProviders();
  testsupport::TTempFolder folder;
  {
    // The logger has to be destroyed before its file is read.
    TBaseDebug logger(folder.File(L"report.log"), false, false);
    try {
      SymbolsThrower();
    } catch (const Exception& e) {
      logger.Exception(&e, L"Test");
    }
  }
  const std::string log = testsupport::ReadFileBytes(folder.File(L"report.log"));
  const size_t at = log.find("SymbolsThrower");
  ASSERT_NE(at, std::string::npos) << log;
  // Searching on from the function name, and below from the line number, ties the three parts
  // together.
  const size_t line = log.find(" (Line " + std::to_string(ThrowLine) + ", \"", at);
  ASSERT_NE(line, std::string::npos) << log;
  // The file name must come before the end of that log line. If it is missing, find gives npos,
  // which is not less than the line's end.
  EXPECT_LT(log.find("DebugSymbolsUtilTest.cpp\"", line), log.find('\n', line)) << log;
  EXPECT_NE(log.find("{DebugSymbolsUtilTest.exe}"), std::string::npos) << log;
  // Setting this environment variable prints the whole report for reading by eye.
  if (getenv("VEL_SHOW_REPORT")) printf("%s\n", log.c_str());
}
