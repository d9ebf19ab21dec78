// The engine library binding: loading the stand-in from the engine folder,
// refusing a library of another version or with missing exports (and
// unloading it), and the version placeholders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/browser/CEFAPI.h"
#include "common/OSUtil.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

// Points CheckCefLibrary at folders the tests prepare and judges it by its return value, the
// captured log lines and whether Windows still has the DLL loaded under its path. The after-load
// callback is a plain function with no context argument, so it leaves the module in this
// file-level variable, and tests that read it reset it first. Where a load succeeds, UnloadLibrary
// follows the last use of the bound functions. The last test expands version text twice, first
// with no library registered and then with a loaded one.
HMODULE AfterLoadedModule = nullptr;
void RememberModule(HMODULE module) { AfterLoadedModule = module; }

bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

TEST(CEFAPI, LoadsTheStandInFromTheEngineFolder) {
  ceftest::TProgramFolder program;
  // The folder text joins major 87, Chromium build 4280 and commit number 2292.
  EXPECT_EQ(L"87.4280.2292", GetCefVersionText());
  EXPECT_NE(std::wstring::npos, program.EngineFolder.find(L"\\Chrome\\87.4280.2292"));
  testsupport::TCapturingDebug log;
  TCefLibrary library;
  AfterLoadedModule = nullptr;
  ASSERT_TRUE(library.CheckCefLibrary(program.EngineFolder, &RememberModule));
  // The streamed text is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(log.Lines.empty()) << log.Lines.front();
  EXPECT_NE(nullptr, library.LibraryHandle);
  EXPECT_EQ(library.LibraryHandle, AfterLoadedModule);
  // The indexes count through the dotted version: in 87.1.14.2292.87.0.4280.141, 2292 is at 3 and
  // 141 at 7.
  EXPECT_EQ(2292, library.VersionInfo[3]);
  EXPECT_EQ(141, library.VersionInfo[7]);
  EXPECT_EQ("7f349b7262bfe13bda037370004f56a6081e543b", library.ApiHashes[1]);
  // Every export and every alias is bound; the aliases map onto UTF-16.
  EXPECT_NE(nullptr, cef_execute_java_script_with_user_gesture_for_tests);
  EXPECT_EQ(cef_string_set, cef_string_utf16_set);
  EXPECT_EQ(cef_string_userfree_free, cef_string_userfree_utf16_free);
  EXPECT_EQ(cef_string_from_utf16, &cef_string_utf16_copy);
  EXPECT_EQ(cef_string_from_wide, cef_string_wide_to_utf16);
  cef_string_t s = {};
  ASSERT_EQ(1, cef_string_to_utf16(L"abc", 3, &s));
  EXPECT_EQ(L"abc", std::wstring(s.str, s.length));
  EXPECT_NE(nullptr, s.dtor);  // a copy
  // Must come before UnloadLibrary, because cef_string_clear is itself a function of the DLL.
  cef_string_clear(&s);
  library.UnloadLibrary();
  EXPECT_FALSE(IsLoaded(program.DllPath()));
}

TEST(CEFAPI, RefusesAnotherChromiumPatchAndUnloads) {
  ceftest::TProgramFolder program;
  // Only the last number differs, 142 against the accepted 141, so a match on the other seven is
  // not enough.
  ceftest::TEnvVar knob(L"VEL_LIBCEF_VERSION", L"87.1.14.2292.87.0.4280.142");
  testsupport::TCapturingDebug log;
  TCefLibrary library;
  AfterLoadedModule = nullptr;
  EXPECT_FALSE(library.CheckCefLibrary(program.EngineFolder, &RememberModule));
  EXPECT_EQ(nullptr, library.LibraryHandle);
  EXPECT_EQ(nullptr, AfterLoadedModule);
  EXPECT_FALSE(IsLoaded(program.DllPath()));
  // An ASSERT, because reading Lines[0] from an empty list would be out of range.
  ASSERT_EQ(1u, log.Lines.size());
  EXPECT_EQ(L"Error: CEF: CEF Version mismatch", log.Lines[0]);
}

TEST(CEFAPI, RefusesALibraryMissingExportsAfterTryingEveryName) {
  ceftest::TProgramFolder program(ceftest::LackingStandInPath());
  testsupport::TCapturingDebug log;
  TCefLibrary library;
  EXPECT_FALSE(library.CheckCefLibrary(program.EngineFolder, nullptr));
  EXPECT_FALSE(IsLoaded(program.DllPath()));
  // One line per missing export, in resolution order, with one blank after
  // the tag.
  const std::vector<std::wstring> expected = {
      L"Error: CEF: Unable to resolve cef_string_map_find",
      L"Error: CEF: Unable to resolve cef_xml_reader_create"};
  EXPECT_EQ(expected, log.Lines);
  // The names after the missing ones were still resolved.
  EXPECT_NE(nullptr, cef_zip_reader_create);
}

TEST(CEFAPI, MissingLibraryIsReportedAndMasksFpuExceptions) {
  testsupport::TTempFolder empty;
  // Unmask only the denormal-operand exception: nothing here raises it, and an
  // unmasked precision exception would fire in ordinary code.
  WriteFpuControlWord(static_cast<uint16_t>(ReadFpuControlWord() & ~0x02));
  testsupport::TCapturingDebug log;
  log.Verbose = true;
  TCefLibrary library;
  EXPECT_FALSE(library.CheckCefLibrary(empty.Path(), nullptr));
  const uint16_t cw = ReadFpuControlWord();
  // Masks all six exceptions again before the expectations, so a failure cannot leave the thread
  // with one unmasked.
  WriteFpuControlWord(static_cast<uint16_t>(cw | 0x3F));
  // Bit 0x02 was cleared above; had the failed load left the word alone, the low six bits could
  // not be 0x3F.
  EXPECT_EQ(0x3F, cw & 0x3F);
  ASSERT_EQ(1u, log.Lines.size());
  EXPECT_EQ(L"Debug: CEF: ChromePath " + empty.Path() + L"\\libcef.dll", log.Lines[0]);
}

TEST(CEFAPI, EmptyEngineFolderMeansTheProgramFolder) {
  const std::wstring beside = GetExeFolder() + L"libcef.dll";
  // FALSE lets the copy overwrite a file left by an interrupted run.
  ASSERT_TRUE(CopyFileW(ceftest::StandInPath().c_str(), beside.c_str(), FALSE));
  {
    TCefLibrary library;
    EXPECT_TRUE(library.CheckCefLibrary(L"", nullptr));
    EXPECT_TRUE(IsLoaded(beside));
    // Windows will not delete a DLL that is still loaded, so the DeleteFileW below depends on
    // this.
    library.UnloadLibrary();
  }
  EXPECT_TRUE(DeleteFileW(beside.c_str()));
}

TEST(CEFAPI, ExpandsVersionPlaceholders) {
  SetCefTemplateLibrary(nullptr);
  // With no library registered the named numbers still expand, but %CEF_VERSION_INFO3% stays as
  // written.
  EXPECT_EQ(L"Chrome/87.0.4280.141 VelClient/87.1.14.2292 (c) 2021 %CEF_VERSION_INFO3%",
            ExpandCefVersionTemplate(L"Chrome/%CHROME_VERSION_MAJOR%.%CHROME_VERSION_MINOR%."
                                     L"%CHROME_VERSION_BUILD%.%CHROME_VERSION_PATCH% "
                                     L"VelClient/%CEF_VERSION_MAJOR%.%CEF_VERSION_MINOR%."
                                     L"%CEF_VERSION_PATCH%.%CEF_COMMIT_NUMBER% (c) "
                                     L"%COPYRIGHT_YEAR% %CEF_VERSION_INFO3%"));
  ceftest::TProgramFolder program;
  TCefLibrary library;
  ASSERT_TRUE(library.CheckCefLibrary(program.EngineFolder, nullptr));
  SetCefTemplateLibrary(&library);
  // Indexed placeholders now read the library: index 3 gives 2292 and index 6 gives 4280. Names
  // are case-sensitive, so the lower-case one stays.
  EXPECT_EQ(L"2292 4280 7f349b7262bfe13bda037370004f56a6081e543b %cef_version_info3% 87",
            ExpandCefVersionTemplate(
                L"%CEF_VERSION_INFO3% %CEF_VERSION_INFO6% %CEF_API_HASH1% %cef_version_info3% "
                L"%CEF_VERSION_MAJOR%"));
  // The registered pointer refers to a local object, so it is cleared before that object goes
  // away.
  SetCefTemplateLibrary(nullptr);
  library.UnloadLibrary();
}

}  // namespace
