/*
 * Fills the delete-on-exit list with files and folders, runs the finalization and checks what is
 * gone from disk and what was handed to a delete script. The list and the script starter are
 * shared by the process, so the fixture empties the list before each test and puts a recorder in
 * place of the starter. The scripts are still written to disk, which lets the tests read them, and
 * TearDown deletes them.
 */
#include "common/DeleteOnExit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/FolderRemoval.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// True for files and folders alike, as both have attributes.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Records the scripts that would have been started (generated scripts are
// never run in tests).
class DeleteOnExit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taking the list also removes it, so entries left by earlier tests are not deleted here.
    TakeDeleteOnExitList();
    SetDeleteScriptStarter([this](const std::wstring& script) { FScripts.push_back(script); });
  }
  void TearDown() override {
    // The recorder captures this fixture, so it must be taken out before the fixture is destroyed.
    SetDeleteScriptStarter(nullptr);
    for (const std::wstring& script : FScripts) DeleteFileW(script.c_str());
  }
  std::vector<std::wstring> FScripts;
};

}  // namespace

TEST_F(DeleteOnExit, DeletesListedItemsAndHandsStayingFoldersToScript) {
  TTempFolder temp;
  const std::wstring empty = temp.File(L"empty");
  const std::wstring busy = temp.File(L"busy");
  const std::wstring file = temp.File(L"file.txt");
  const std::wstring readOnly = temp.File(L"readonly.txt");
  ForceFolder(empty);
  ForceFolder(busy);
  WriteFileBytes(busy + L"\\locked.dat", "x");
  WriteFileBytes(file, "f");
  WriteFileBytes(readOnly, "r");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  // Opened without FILE_SHARE_DELETE, so the file cannot be deleted while the handle is open, and
  // its folder has to stay.
  HANDLE locked = CreateFileW((busy + L"\\locked.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);

  AddToDeleteOnExit(empty, true);
  AddToDeleteOnExit(busy, true);
  AddToDeleteOnExit(file, false);
  AddToDeleteOnExit(readOnly, false);
  AddToDeleteOnExit(temp.File(L"never-existed"), true);
  DeleteOnExitFinalization();
  CloseHandle(locked);

  EXPECT_FALSE(Exists(empty));
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(Exists(readOnly));
  EXPECT_TRUE(Exists(busy));
  ASSERT_EQ(FScripts.size(), 1u);
  const std::string script = ReadFileBytes(FScripts[0]);
  EXPECT_NE(script.find(TextToUtf8(busy)), std::string::npos) << script;
  // The closing quote ties the search to the complete path, so a longer path with the same start
  // would not count.
  EXPECT_EQ(script.find(TextToUtf8(empty) + "\""), std::string::npos) << script;
  EXPECT_EQ(script.find("never-existed"), std::string::npos) << script;

  // The list is gone: a second run does nothing.
  EXPECT_EQ(TakeDeleteOnExitList(), nullptr);
  DeleteOnExitFinalization();
  EXPECT_EQ(FScripts.size(), 1u);
}

TEST_F(DeleteOnExit, NoScriptWhenEverythingWent) {
  TTempFolder temp;
  ForceFolder(temp.File(L"a"));
  AddToDeleteOnExit(temp.File(L"a"), true);
  DeleteOnExitFinalization();
  EXPECT_FALSE(Exists(temp.File(L"a")));
  EXPECT_TRUE(FScripts.empty());
  DeleteOnExitFinalization();  // no list at all
  EXPECT_TRUE(FScripts.empty());
}
