/*
 * Loads DLLs in two ways: through a loader that resolves one export at a time and remembers a
 * failure, and through a binding that fills a set of function pointers together or not at all. A
 * capturing logger collects the error lines, and comparing the full list proves both that the
 * expected ones came in order and that nothing else was logged. Whether a DLL is loaded is asked
 * from Windows with GetModuleHandleW, so the DLL used for binding must not be loaded beforehand.
 */
#include "common/DynLoadUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestLog.h"

using testsupport::TCapturingDebug;

namespace {

// winmm.dll is not loaded by the test program, so its unloading shows.
const wchar_t* const TestDll = L"winmm.dll";
typedef DWORD(WINAPI TTimeGetTime)();
typedef int(WINAPI TAnyProc)();

// The pointers start as null, so a pointer that is not null later can only come from a bind.
struct TWinmmApi {
  TTimeGetTime* timeGetTime = nullptr;
  TAnyProc* missingOne = nullptr;
  TAnyProc* missingTwo = nullptr;
};

}  // namespace

TEST(DynLoadUtil, LoaderPathByLocationAndFlag) {
  // With isFolder set, the file name is appended and a missing separator is added. Without it, a
  // location that is not empty is the DLL's full path and the file name is ignored, as 7zxa.dll in
  // the last row shows. An empty location leaves the bare name.
  struct Row {
    const wchar_t *location, *file;
    bool isFolder;
    const wchar_t* path;
  } rows[] = {
      {L"", L"zlib1.dll", true, L"zlib1.dll"},
      {L"C:\\App", L"zlib1.dll", true, L"C:\\App\\zlib1.dll"},
      {L"C:\\App\\", L"zlib1.dll", true, L"C:\\App\\zlib1.dll"},
      {L"D:\\x\\7zxa.dll", L"7za.dll", false, L"D:\\x\\7zxa.dll"},
  };
  for (const Row& row : rows) {
    TDynLoader loader(row.location, row.file, row.isFolder);
    EXPECT_EQ(loader.Path(), row.path) << TextToUtf8(row.location);
    EXPECT_FALSE(loader.Failed());
  }
}

TEST(DynLoadUtil, LoaderFailuresAreLogged) {
  TCapturingDebug log;
  {
    TDynLoader loader(L"C:\\nowhere", L"nothing.dll", true);
    EXPECT_FALSE(loader.Load(0, false));
    // A failed load alone does not set the failure flag. The request for an export without a
    // loaded DLL does, even for an optional one.
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(loader.GetProc("anything", true), nullptr);
    EXPECT_TRUE(loader.Failed());
  }
  {
    // The silent flag is set here, so this failure has no entry in the expected lines.
    TDynLoader silent(L"", L"nothing.dll", false);
    EXPECT_FALSE(silent.Load(0, true));
  }
  {
    TDynLoader kernel(L"", L"kernel32.dll", false);
    ASSERT_TRUE(kernel.Load(0, false));
    EXPECT_NE(kernel.GetProc("GetTickCount", false), nullptr);
    EXPECT_EQ(kernel.GetProc("NoSuchOptional", true), nullptr);
    EXPECT_FALSE(kernel.Failed()) << "a missing optional export is no failure";
    // The export name is given in UTF-8 and logged as wide text: the bytes C3 A9 become U+00E9 in
    // the expected line.
    EXPECT_EQ(kernel.GetProc("NoSuch\xC3\xA9", false), nullptr);
    EXPECT_TRUE(kernel.Failed());
  }
  const std::vector<std::wstring> expected = {
      L"Error: Unable to load C:\\nowhere\\nothing.dll",
      L"Error: Unloaded C:\\nowhere\\nothing.dll",
      L"Error: Unable to resolve NoSuch\x00E9 from kernel32.dll",
  };
  EXPECT_EQ(log.Lines, expected);
}

TEST(DynLoadUtil, BindingIsAllOrNothingAndUnbindClearsPointers) {
  ASSERT_EQ(GetModuleHandleW(TestDll), nullptr) << "the test DLL must not be loaded already";
  TCapturingDebug log;
  // The binding is given references to these pointers, so the structure is declared first and
  // outlives it.
  TWinmmApi api;
  TDllBinding binding(TestDll);
  binding.AddExport("timeGetTime", api.timeGetTime);
  binding.AddExport("NoSuchExportOne", api.missingOne);
  binding.AddExport("NoSuchExportTwo", api.missingTwo);

  EXPECT_FALSE(binding.Bind(L"", false));
  EXPECT_FALSE(binding.IsBound());
  EXPECT_EQ(api.timeGetTime, nullptr) << "a failed bind leaves no pointer into the DLL";
  EXPECT_EQ(GetModuleHandleW(TestDll), nullptr) << "a failed bind unloads the DLL";
  const std::vector<std::wstring> expected = {
      L"Error: Unable to resolve NoSuchExportOne from winmm.dll",
      L"Error: Unable to resolve NoSuchExportTwo from winmm.dll",
  };
  // Both missing names are logged, so the bind goes on after the first failure and reports the
  // full set before it unloads the DLL.
  EXPECT_EQ(log.Lines, expected);

  TWinmmApi good;
  TDllBinding goodBinding(TestDll);
  goodBinding.AddExport("timeGetTime", good.timeGetTime);
  // All exports resolve here, but the caller's check returns false, which must undo the bind just
  // like a missing export.
  EXPECT_FALSE(goodBinding.Bind(L"", false, [] { return false; })) << "refused by the check";
  EXPECT_EQ(good.timeGetTime, nullptr);
  EXPECT_EQ(GetModuleHandleW(TestDll), nullptr);

  ASSERT_TRUE(goodBinding.Bind(GetSystemFolder(), true, [&good] {
    return good.timeGetTime != nullptr;  // the check sees the bound pointers
  }));
  ASSERT_NE(good.timeGetTime, nullptr);
  EXPECT_NE(GetModuleHandleW(TestDll), nullptr);
  good.timeGetTime();  // callable
  // The size is kept so that the second bind can be shown to log nothing, besides leaving the
  // bound pointer as it was.
  const size_t linesBefore = log.Lines.size();
  EXPECT_FALSE(goodBinding.Bind(L"", false)) << "a second bind does nothing";
  EXPECT_EQ(log.Lines.size(), linesBefore);
  EXPECT_NE(good.timeGetTime, nullptr);

  goodBinding.Unbind();
  EXPECT_FALSE(goodBinding.IsBound());
  EXPECT_EQ(good.timeGetTime, nullptr) << "no pointer outlives the unbind";
  EXPECT_EQ(GetModuleHandleW(TestDll), nullptr);
  goodBinding.Unbind();  // nothing when not bound
  EXPECT_TRUE(goodBinding.Bind(L"", false)) << "bindable again after unbinding";
}
