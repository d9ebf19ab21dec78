/*
 * Runs folder tree deletion and the removal script writer against real folders on disk. For the
 * tree tests, a fixture installs operations that refuse to delete chosen names but otherwise pass
 * deletions and moves on to the real ones. A test sets the failure switches first, calls
 * DeleteFolderTree, then compares the disk, the recorded moves and restart requests, and the
 * delete-on-exit list. The recorded moves also tell the fixture what to clean up, since moved
 * items can land outside the test's own folder.
 */
#include "common/FolderRemoval.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

// True for files and folders alike, and false whenever the attributes cannot be read.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// root\a.txt, root\sub\b.txt, root\sub\deep\c.txt, root\keep\x\k.txt
void MakeTree(const std::wstring& root) {
  ForceFolder(root + L"\\sub\\deep");
  ForceFolder(root + L"\\keep\\x");
  WriteFileBytes(root + L"\\a.txt", "a");
  WriteFileBytes(root + L"\\sub\\b.txt", "b");
  WriteFileBytes(root + L"\\sub\\deep\\c.txt", "c");
  WriteFileBytes(root + L"\\keep\\x\\k.txt", "k");
}

// Items whose name (lower case) is in Locked cannot be deleted; moves and
// restart schedules are recorded (the moves really happen).
class TLockingOps : public TFolderRemovalOps {
 public:
  // Names must be entered in lower case: IsLocked lowers the path's name, not the entries here.
  std::set<std::wstring> Locked;
  // When false, a move fails before it is recorded, so Moves stays empty.
  bool RenameWorks = true;
  bool RestartWorks = true;
  std::vector<std::pair<std::wstring, std::wstring>> Moves;
  std::vector<std::wstring> AtRestart;

  bool RemoveFolder(const std::wstring& path) override {
    return !IsLocked(path) && TFolderRemovalOps::RemoveFolder(path);
  }
  bool DeleteOneFile(const std::wstring& path) override {
    return !IsLocked(path) && TFolderRemovalOps::DeleteOneFile(path);
  }
  bool MoveReplacing(const std::wstring& from, const std::wstring& to) override {
    if (!RenameWorks) return false;
    Moves.emplace_back(from, to);
    return TFolderRemovalOps::MoveReplacing(from, to);
  }
  bool DeleteAtRestart(const std::wstring& path) override {
    // Recorded even when RestartWorks refuses it. The base class is not called, so a test
    // schedules nothing with Windows.
    AtRestart.push_back(path);
    return RestartWorks;
  }

 private:
  bool IsLocked(const std::wstring& path) const {
    // Compares the last path component alone, so an entry locks that name in whatever folder it
    // occurs. An item moved aside under a new name no longer matches.
    return Locked.count(LowerCaseText(ExtractFileNamePart(path))) > 0;
  }
};

// Installs the fake operations for one test and removes what was moved.
class FolderRemoval : public testing::Test {
 protected:
  void SetUp() override {
    SetFolderRemovalOps(&FOps);
    // The result is dropped on purpose: taking the list empties it, so entries left from earlier
    // work cannot show up in this test's checks.
    TakeDeleteOnExitList();
  }
  void TearDown() override {
    // Must happen before the fixture is destroyed, because the installed pointer refers to its
    // member FOps.
    SetFolderRemovalOps(nullptr);
    for (const auto& move : FOps.Moves) {
      // A target may be a file or a folder; the call that does not fit its kind simply fails.
      DeleteFileW(move.second.c_str());
      RemoveDirectoryW(move.second.c_str());
    }
    TakeDeleteOnExitList();
  }
  TLockingOps FOps;
};

// Copies the entries out as name and kind. A null list, which TakeDeleteOnExitList returns when
// nothing was added, gives an empty vector.
std::vector<std::pair<std::wstring, int>> ListItems(const TUnicodeStringList* list) {
  std::vector<std::pair<std::wstring, int>> items;
  if (list)
    for (int32_t i = 0; i < list->Count(); ++i)
      items.emplace_back(list->Get(i), EnumEntryKind(list->GetObject(i)));
  return items;
}

}  // namespace

TEST_F(FolderRemoval, DeletesWholeTreeRootLastWithProgress) {
  TTempFolder temp;
  const std::wstring root = temp.File(L"Tree");
  MakeTree(root);
  std::vector<std::pair<int64_t, int64_t>> calls;
  // The empty list keeps nothing, and false forbids moving locked items aside.
  EXPECT_TRUE(DeleteFolderTree(root, {}, false,
                               [&](int64_t total, int64_t current) {
                                 calls.emplace_back(total, current);
                                 // The closing 0 of 0 call also has current equal to total, so
                                 // total > 0 keeps it out of this check.
                                 if (current == total && total > 0) {
                                   EXPECT_FALSE(Exists(root + L"\\sub")) << "root comes last";
                                 }
                               }));
  EXPECT_FALSE(Exists(root));
  // 4 files + 4 folders + root: 9 items; a progress call for each folder.
  ASSERT_EQ(calls.size(), 6u);
  // The total leaves the root out: 4 files and 4 folders make 8, reached at the fifth call.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].first, 8) << i;
  EXPECT_EQ(calls[4].second, 8);
  EXPECT_EQ(calls[5].first, 0);
  EXPECT_EQ(calls[5].second, 0);
  EXPECT_TRUE(DeleteFolderTree(root, {}, false)) << "a missing root is no failure";
}

TEST_F(FolderRemoval, KeptPathsSurviveWithTheFoldersAboveThem) {
  TTempFolder temp;
  const std::wstring root = temp.File(L"Tree");
  MakeTree(root);
  WriteFileBytes(root + L"\\keepsake.txt", "not kept");
  // root\keep must stay because it holds the kept x, while keepsake.txt merely shares its first
  // letters and goes. The call still reports success although the root remains.
  EXPECT_TRUE(DeleteFolderTree(root, {root + L"\\keep\\x"}, false));
  EXPECT_TRUE(Exists(root + L"\\keep\\x\\k.txt"));
  EXPECT_FALSE(Exists(root + L"\\keepsake.txt")) << "a kept path is no text prefix";
  EXPECT_FALSE(Exists(root + L"\\a.txt"));
  EXPECT_FALSE(Exists(root + L"\\sub"));
}

TEST_F(FolderRemoval, LockedItemsOnTheTempDriveMoveIntoTheTempFolder) {
  TTempFolder temp;  // on the temporary folder's drive
  const std::wstring root = temp.File(L"Tree");
  MakeTree(root);
  FOps.Locked = {L"a.txt", L"c.txt"};
  EXPECT_FALSE(DeleteFolderTree(root, {}, false)) << "without moving aside a lock fails";
  EXPECT_TRUE(FOps.Moves.empty());

  // Works on what the first call left behind; both locked files are still there to be moved.
  EXPECT_TRUE(DeleteFolderTree(root, {}, true));
  EXPECT_FALSE(Exists(root));
  ASSERT_EQ(FOps.Moves.size(), 2u);
  const std::wstring tempPrefix = IncludeTrailingSlash(GetTempFolder()) + L"a";
  for (size_t i = 0; i < 2; ++i) {
    const std::wstring& target = FOps.Moves[i].second;
    EXPECT_EQ(target.rfind(tempPrefix, 0), 0u) << TextToUtf8(target);
    // The counter, then the first free number: _11 for the first, _21 next.
    EXPECT_EQ(target.substr(target.size() - 3), L"_" + std::to_wstring(i + 1) + L"1")
        << TextToUtf8(target);
    EXPECT_TRUE(Exists(target));
  }
  // Both moved files are also scheduled for restart. As that succeeds, nothing falls through to
  // the exit list, which therefore comes back null.
  EXPECT_EQ(FOps.AtRestart.size(), 2u);
  EXPECT_EQ(FOps.AtRestart[1], FOps.Moves[1].second);
  EXPECT_EQ(TakeDeleteOnExitList(), nullptr);
}

TEST_F(FolderRemoval, LockedItemsOnAnotherDriveMoveIntoASiblingFolder) {
  TTempFolder temp(true);  // under the build tree: another drive than the temp folder
  // The sibling folder is used when the tree and the temporary folder are on different drives, so
  // the test stops here if they are not.
  ASSERT_NE(CompareFileNames(ExtractDriveOrShare(temp.Path()),
                             ExtractDriveOrShare(GetTempFolder())), 0);
  const std::wstring root = temp.File(L"Tree");
  MakeTree(root);
  // Occupies the first sibling name, which pushes the choice on to Tree.DEL2.
  ForceFolder(root + L".DEL1");
  FOps.Locked = {L"b.txt"};
  FOps.RestartWorks = false;
  EXPECT_TRUE(DeleteFolderTree(root, {}, true));
  EXPECT_FALSE(Exists(root));
  ASSERT_EQ(FOps.Moves.size(), 1u);
  const std::wstring target = ExpandPath(root) + L".DEL2\\1del1";
  EXPECT_EQ(CompareFileNames(FOps.Moves[0].second, target), 0)
      << TextToUtf8(FOps.Moves[0].second);
  // The content shows that b.txt itself was moved there.
  EXPECT_EQ(ReadFileBytes(target), "b");
  std::unique_ptr<TUnicodeStringList> onExit = TakeDeleteOnExitList();
  const auto items = ListItems(onExit.get());
  ASSERT_EQ(items.size(), 2u);
  // The sibling folder is listed too, ahead of the file inside it.
  EXPECT_EQ(CompareFileNames(items[0].first, ExpandPath(root) + L".DEL2\\"), 0);
  EXPECT_EQ(items[0].second, EnumEntryFolder);
  EXPECT_EQ(items[1].first, FOps.Moves[0].second) << "restart scheduling failed: exit list";
  EXPECT_EQ(items[1].second, EnumEntryFile);
  // The sibling lies beside the root, so deleting the root did not reach it.
  DeleteFolderTree(root + L".DEL2", {}, false);
}

TEST_F(FolderRemoval, ItemThatCannotBeRenamedIsScheduledInPlace) {
  TTempFolder temp;
  const std::wstring root = temp.File(L"Tree");
  MakeTree(root);
  FOps.Locked = {L"k.txt"};
  FOps.RenameWorks = false;
  const struct {
    const char* name;
    bool restartWorks;
  } rows[] = {{"scheduling refused", false}, {"scheduled", true}};
  // Both rows run on the same tree: k.txt is locked and scheduling merely records it, so it is
  // still in place for the second row.
  for (const auto& row : rows) {
    FOps.RestartWorks = row.restartWorks;
    // Without this, entry 0 would still be the one from the row before.
    FOps.AtRestart.clear();
    EXPECT_EQ(DeleteFolderTree(root, {}, true), row.restartWorks) << row.name;
    ASSERT_FALSE(FOps.AtRestart.empty()) << row.name;
    EXPECT_EQ(LowerCaseText(FOps.AtRestart[0]), LowerCaseText(root + L"\\keep\\x\\k.txt"))
        << row.name;
  }
}

TEST(FolderRemovalScript, WritesRetryingScriptForExistingFolders) {
  TTempFolder temp;
  const std::wstring plain = temp.File(L"plain dir");
  // A batch file would expand %PATH%, so each percent sign has to be doubled in the script.
  const std::wstring percent = temp.File(L"100%PATH%done");
  ForceFolder(plain);
  ForceFolder(percent);
  EXPECT_EQ(WriteFolderRemovalScript({temp.File(L"missing"), temp.File(L"also missing")}), L"");

  // Of the four entries two may appear in the script: the missing folder and the name with a
  // quote, which Windows does not allow in file names, are left out. The trailing backslash of the
  // first folder is dropped.
  const std::wstring script = WriteFolderRemovalScript(
      {temp.File(L"missing"), plain + L"\\", temp.File(L"bad\"quote"), percent});
  ASSERT_FALSE(script.empty());
  const std::wstring name = ExtractFileNamePart(script);
  EXPECT_EQ(name.rfind(L"DelMe", 0), 0u);
  EXPECT_EQ(CompareFileNames(ExtractFolderPart(script), IncludeTrailingSlash(GetTempFolder())), 0);
  const std::string p = TextToUtf8(ExpandPath(plain));
  const std::string q = TextToUtf8(ReplaceAll(ExpandPath(percent), L"%", L"%%", false));
  EXPECT_NE(q.find("100%%PATH%%done"), std::string::npos);
  // The script is UTF-8, hence code page 65001. It waits, tries to remove both folders, and starts
  // over while either still exists. No line break follows the last line.
  const std::string expected = "chcp 65001\r\n:loop\r\ntimeout 2\r\n"
                               "rmdir /s /q \"" + p + "\"\r\n"
                               "rmdir /s /q \"" + q + "\"\r\n"
                               "if exist \"" + p + "\" goto loop\r\n"
                               "if exist \"" + q + "\" goto loop";
  EXPECT_EQ(ReadFileBytes(script), expected);

  // The first script is still on disk here, so a new name has to be found.
  const std::wstring second = WriteFolderRemovalScript({plain});
  EXPECT_NE(second, script) << "an existing script is never overwritten";
  EXPECT_FALSE(second.empty());
  DeleteFileW(script.c_str());
  DeleteFileW(second.c_str());
}
