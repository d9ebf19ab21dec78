#include "setup/ReportForm.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/FolderUtil.h"
#include "common/PathUtil.h"
#include "common/si18n.h"
#include "setup/ui/SetupTexts.h"
#include "tests/support/TestSupport.h"

namespace {

class TScriptedInstallOps : public TInstallFolderOps {
 public:
  bool Writable = true;
  bool IsWritable(const std::wstring&, uint32_t) override { return Writable; }
  std::wstring FileSystemName(const std::wstring&) override { return L"NTFS"; }
};

bool FolderExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The text before the first placeholder, which every message of the id
// starts with.
std::wstring Head(TI18NTextId id) {
  std::wstring text = SI18NText(id);
  return text.substr(0, text.find(L'%'));
}

TEST(ReportFolder, EachProblemHasItsMessageAndAUsableFolderIsExpanded) {
  InstallSetupTexts();
  testsupport::TTempFolder base;
  TScriptedInstallOps ops;
  SetInstallFolderOps(&ops);
  std::wstring file = base.File(L"file.txt");
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryW(base.File(L"kept").c_str(), nullptr));
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);

  struct TCase {
    const char* Name;
    std::wstring Folder;
    bool Writable;
    TI18NTextId Message;  // 0: usable
    std::wstring Exists;  // a folder that exists afterwards, or "" for none
    std::wstring Gone;    // a folder that does not exist afterwards
  } cases[] = {
      {"empty", L"   ", true, 102, L"", L""},
      {"bad syntax", base.File(L"a<b"), true, 99, L"", L""},
      {"no drive", L"reports\\today", true, 99, L"", L""},
      {"system folder", std::wstring(windows) + L"\\reports", true, 101, L"",
       std::wstring(windows) + L"\\reports"},
      {"existing but not writable", base.File(L"kept"), false, 96, base.File(L"kept"), L""},
      {"cannot be made", file + L"\\sub", true, 97, L"", L""},
      {"made with its parents", L"  " + base.File(L"made\\deeper") + L"  ", true, 0,
       base.File(L"made\\deeper"), L""},
  };
  for (const TCase& c : cases) {
    ops.Writable = c.Writable;
    std::wstring folder = c.Folder;
    std::wstring message = CheckReportFolder(folder);
    if (c.Message == 0) {
      EXPECT_EQ(message, L"") << c.Name;
      EXPECT_EQ(CompareFileNames(folder, IncludeTrailingSlash(c.Exists)), 0) << c.Name;
    } else {
      EXPECT_EQ(message.substr(0, Head(c.Message).size()), Head(c.Message)) << c.Name;
      EXPECT_EQ(folder, c.Folder) << c.Name;
    }
    if (!c.Exists.empty()) {
      EXPECT_TRUE(FolderExists(c.Exists)) << c.Name;
    }
    if (!c.Gone.empty()) {
      EXPECT_FALSE(FolderExists(c.Gone)) << c.Name;
    }
  }
  SetInstallFolderOps(nullptr);
}

}  // namespace
