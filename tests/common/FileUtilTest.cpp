/*
 * Runs the file helpers against real files in a folder of its own: creating folders, opening by
 * mode, moving, deleting, enumerating and probing for write access. The fixture makes the folder
 * before each test and removes its contents afterwards with the same enumeration and delete
 * helpers that are under test. Some settings reach beyond one test, namely the write budget, the
 * current folder and the timing maxima. The tests put the first two back and compare the last with
 * a snapshot taken earlier.
 */
#include "common/FileUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

namespace {

// Widens byte by byte, which is right for plain ASCII such as test names.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A fresh folder under the temporary folder, removed with its contents.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs running side by side out of each other's
    // folder.
    FRoot = GetTempFolder() + L"FileUtilTest_" + std::to_wstring(GetOwnProcessId()) +
            L"_" + Widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(ForceFolder(FRoot));
  }
  void TearDown() override { RemoveTree(FRoot); }

  static void RemoveTree(const std::wstring& folder) {
    TUnicodeStringList entries;
    // The enumeration gives a folder's contents before the folder itself, so each folder is
    // already empty when its turn to be removed comes.
    EnumerateFolder(folder, entries, efoFiles | efoFolders | efoRecursive, L"*");
    for (int32_t i = 0; i < entries.Count(); ++i) {
      if (EnumEntryKind(entries.GetObject(i)) == EnumEntryFolder)
        RemoveFolder(entries.Get(i));
      else
        DeleteFileForced(entries.Get(i));
    }
    RemoveFolder(folder);
  }

  std::wstring Path(const std::wstring& relative) const { return FRoot + L"\\" + relative; }

  void WriteFile(const std::wstring& relative, const std::string& bytes) const {
    // The stream closes when the helper returns, so the file is free for the open modes tried
    // next.
    std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(Path(relative), fomCreate);
    ASSERT_TRUE(file) << "create " << std::string(relative.begin(), relative.end());
    if (!bytes.empty()) file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  // Returns bare names without paths and marks folders with a slash, so the folder "dir.txt/" can
  // be told from a file of that name.
  std::vector<std::wstring> Listed(TEnumerateFolderOptions options,
                                   const std::wstring& mask = L"*") const {
    TUnicodeStringList list;
    EnumerateFolder(FRoot, list, options | efoNamesOnly, mask);
    std::vector<std::wstring> result;
    for (int32_t i = 0; i < list.Count(); ++i)
      result.push_back(list.Get(i) +
                       (EnumEntryKind(list.GetObject(i)) == EnumEntryFolder ? L"/" : L""));
    return result;
  }

  std::wstring FRoot;
};

}  // namespace

TEST_F(FileUtilTest, ForceFolderCreatesEveryLevel) {
  EXPECT_TRUE(ForceFolder(Path(L"a\\b\\c\\")));
  EXPECT_TRUE(FolderExistsTimed(Path(L"a\\b\\c")));
  EXPECT_TRUE(ForceFolder(Path(L"a\\b")));  // exists already
  EXPECT_FALSE(ForceFolder(L""));
  EXPECT_FALSE(ForceFolder(L"\\"));
  EXPECT_FALSE(CreateFolder(Path(L"a")));  // one level; fails when it exists
  WriteFile(L"file", "x");
  EXPECT_FALSE(ForceFolder(Path(L"file\\sub")));  // a file in the way
  EXPECT_FALSE(ForceFolder(Path(L"bad<name>\\x")));
  // Longer than the 32767 characters that Windows allows for a path, so the call must fail without
  // cutting the name or overrunning a buffer.
  EXPECT_FALSE(ForceFolder(L"Q:\\" + std::wstring(40000, L'x')));  // too long, no crash
  EXPECT_TRUE(ForceFolder(Path(L"d\\\\e")));  // a doubled separator
  EXPECT_TRUE(FolderExistsTimed(Path(L"d\\e")));
}

TEST_F(FileUtilTest, OpenModes) {
  // For a missing file, opens tells whether the mode succeeds and existsAfter whether it created
  // the file. The modes that fail must leave nothing behind. The last row starts with an existing
  // file.
  struct Row {
    TFileOpenMode mode;
    bool existsBefore;
    bool opens;
    bool existsAfter;
  } rows[] = {
      {0x0105, false, false, false}, {0x0400, false, false, false},
      {0x0001, false, false, false}, {0x0002, false, false, false},
      {0x0003, false, false, false}, {0x0000, false, true, true},
      {0x0004, false, true, true},   {0x0201, true, true, true},
  };
  for (const Row& r : rows) {
    // Each mode gets a file of its own, named in decimal, so 0x0105 uses "mode261" and no row sees
    // what another one created.
    std::wstring path = Path(L"mode" + std::to_wstring(r.mode));
    if (r.existsBefore) WriteFile(L"mode" + std::to_wstring(r.mode), "data");
    HANDLE h = FileOpenByMode(path, r.mode);
    EXPECT_EQ(r.opens, h != INVALID_HANDLE_VALUE) << std::hex << r.mode;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(r.existsAfter, FileExistsTimed(path)) << std::hex << r.mode;
  }

  WriteFile(L"f", "hello");
  {
    // Mode 0x0201: read, others may read and write.
    std::unique_ptr<TUnicodeFileStream> reader = OpenFileStream(Path(L"f"), 0x0201);
    ASSERT_TRUE(reader);
    // Sharing has to fit both ways: the reader permits writing, and the writer must in turn permit
    // the reader that is already open.
    std::unique_ptr<TUnicodeFileStream> writer = OpenFileStream(Path(L"f"), 0x0203);
    EXPECT_TRUE(writer);
    EXPECT_EQ("hello", StreamToRawByteString(reader.get()));
  }
  {
    // Shares nothing, so even a second open for reading fails while this stream lives. The block
    // ends its life before the next case.
    std::unique_ptr<TUnicodeFileStream> exclusive = OpenFileStream(Path(L"f"), 0x0101);
    ASSERT_TRUE(exclusive);
    EXPECT_FALSE(OpenFileStream(Path(L"f"), 0x0201));
  }
  {
    std::unique_ptr<TUnicodeFileStream> shareRead = OpenFileStream(Path(L"f"), 0x0001);
    ASSERT_TRUE(shareRead);
    EXPECT_TRUE(OpenFileStream(Path(L"f"), 0x0001));   // others may read
    EXPECT_FALSE(OpenFileStream(Path(L"f"), 0x0003));  // but not write
  }
  HANDLE h = FileOpenByMode(Path(L"f"), fomCreate);  // truncates
  CloseHandle(h);
  // Creating over the five bytes of "hello" leaves an empty file. The default of -1 would show a
  // missing file instead.
  EXPECT_EQ(0, FileSizeOrDefault(Path(L"f"), false, -1));
}

// A reader that shares deletion does not stop a writer from moving the file
// away, putting a new one in its place and deleting the old one; the reader
// keeps reading what it opened.
TEST_F(FileUtilTest, ReadersWithDeleteSharingKeepTheFileTheyOpened) {
  WriteFile(L"served", "old content");
  WriteFile(L"new", "new content");
  std::unique_ptr<TUnicodeFileStream> reader =
      OpenFileStream(Path(L"served"), fomRead | fomShareReadDelete);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(OpenFileStream(Path(L"served"), fomReadWrite)) << "others may not write";
  ASSERT_TRUE(MovePath(Path(L"served"), Path(L"old"))) << GetLastError();
  ASSERT_TRUE(MovePath(Path(L"new"), Path(L"served"))) << GetLastError();
  EXPECT_TRUE(DeleteFileForced(Path(L"old")));
  EXPECT_EQ("old content", StreamToRawByteString(reader.get()));
  // Closes the old file before the path is opened again; the new stream then finds the file that
  // was moved into place.
  reader.reset();
  std::unique_ptr<TUnicodeFileStream> again = OpenFileStream(Path(L"served"), fomRead);
  ASSERT_TRUE(again);
  EXPECT_EQ("new content", StreamToRawByteString(again.get()));
}

// The test mode of a full disk: writes stop at the budget with ERROR_DISK_FULL.
TEST_F(FileUtilTest, WriteBudgetFailsWritesLikeAFullDisk) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(Path(L"full"), fomCreate);
  ASSERT_TRUE(file);
  // The budget is not tied to a file, so it has to be lifted again before other code writes. Three
  // bytes of the first write fit, and the next write gets none.
  SetFileWriteBudget(3);
  EXPECT_EQ(3, file->Write("abcde", 5));
  // Clears the error first, so the code checked below must come from this write.
  SetLastError(0);
  EXPECT_EQ(0, file->Write("de", 2));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
  EXPECT_THROW(file->WriteBuffer("x", 1), EWriteError);
  // A negative budget lifts the limit. The file ends with 3 + 2 = 5 bytes, so the refused writes
  // left nothing in it.
  SetFileWriteBudget(-1);
  file->WriteBuffer("fg", 2);
  file.reset();
  EXPECT_EQ(5, FileSizeOrDefault(Path(L"full"), false, -1));
}

TEST_F(FileUtilTest, AttributesSizesAndTimes) {
  WriteFile(L"ro", std::string(1000, 'r'));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSize64(Path(L"ro"), false, size));
  EXPECT_EQ(1000, size);
  EXPECT_TRUE(GetFileSize64(Path(L"ro"), true, size));
  EXPECT_FALSE(GetFileSize64(Path(L"missing"), false, size));
  EXPECT_FALSE(GetFileSize64(Path(L"missing"), true, size));
  // A missing file gives the caller's default, here a value that no real size can have.
  EXPECT_EQ(-7, FileSizeOrDefault(Path(L"missing"), false, -7));

  ASSERT_TRUE(SetFileAttributesW(Path(L"ro").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(IsReadOnlyFile(Path(L"ro")));
  EXPECT_FALSE(IsReadOnlyFile(Path(L"missing")));
  // A missing file counts as success here, as there is no attribute left to clear, while deleting
  // a missing file reports failure.
  EXPECT_TRUE(ClearReadOnly(Path(L"missing")));
  EXPECT_TRUE(DeleteFileForced(Path(L"ro")));  // clears the attribute first
  EXPECT_FALSE(FileExistsTimed(Path(L"ro")));
  EXPECT_FALSE(DeleteFileForced(Path(L"ro")));

  WriteFile(L"from", "1");
  WriteFile(L"to", "2");
  EXPECT_FALSE(MovePath(Path(L"from"), Path(L"to")));  // never replaces
  EXPECT_TRUE(MovePath(Path(L"from"), Path(L"moved")));
  EXPECT_TRUE(FileExistsTimed(Path(L"moved")));
  EXPECT_FALSE(FolderExistsTimed(Path(L"moved")));
  EXPECT_TRUE(FolderExistsTimed(FRoot));
  EXPECT_FALSE(FileExistsTimed(FRoot));

  TDateTime stamp = 0;
  ASSERT_TRUE(TryMakeDateTime(2001, 2, 3, 4, 5, 6, 0, stamp));
  EXPECT_TRUE(SetFileDateTime(Path(L"moved"), stamp));
  EXPECT_TRUE(SetFileDateTime(FRoot, stamp));  // folders too
  EXPECT_FALSE(SetFileDateTime(Path(L"missing"), stamp));
  EXPECT_FALSE(SetFileDateTime(Path(L"moved"), -1e9));  // no such date
  TUnicodeSearchRec rec;
  // Reading the entry back through a search proves that the time set above reached the disk and
  // comes back as the same value.
  ASSERT_TRUE(FindFirstRec(Path(L"moved"), rec));
  EXPECT_EQ(L"moved", rec.Name);
  EXPECT_EQ(1, rec.Size);
  EXPECT_DOUBLE_EQ(stamp, rec.Time);
  FindCloseRec(rec);
  FindCloseRec(rec);  // twice is safe
  EXPECT_FALSE(FindFirstRec(Path(L"nothing*"), rec));
  // A failed search must leave the handle invalid, so that asking for the next entry or closing
  // the record does no harm.
  EXPECT_EQ(INVALID_HANDLE_VALUE, rec.FindHandle);
  EXPECT_FALSE(FindNextRec(rec));

  FILETIME ft;
  TDateTime back = 0;
  ASSERT_TRUE(TDateTimeToFileTime(ft, stamp));
  ASSERT_TRUE(FileTimeToDateTime(ft, back));
  EXPECT_DOUBLE_EQ(stamp, back);
}

TEST_F(FileUtilTest, FinalAndCurrentPaths) {
  WriteFile(L"f", "x");
  std::wstring final = GetFinalPath(Path(L"f"));
  // Just the last name is compared, as the path in front of it may come back in another form than
  // the one passed in.
  EXPECT_EQ(L"f", ExtractFileNamePart(final));
  EXPECT_FALSE(final.empty());
  EXPECT_EQ(L"", GetFinalPath(Path(L"missing")));
  EXPECT_EQ(L"", GetFinalPathByHandle(INVALID_HANDLE_VALUE));

  std::wstring before = GetCurrentFolder();
  EXPECT_TRUE(SetCurrentFolder(FRoot));
  EXPECT_EQ(0, CompareFileNames(FRoot, ExcludeTrailingSlash(GetCurrentFolder())));
  EXPECT_FALSE(SetCurrentFolder(Path(L"missing")));
  // Windows does not remove a folder that is a process's current folder, so going back is needed
  // for TearDown to delete the root.
  EXPECT_TRUE(SetCurrentFolder(before));
}

TEST_F(FileUtilTest, EnumeratesFolders) {
  ASSERT_TRUE(ForceFolder(Path(L"A\\Sub")));
  ASSERT_TRUE(ForceFolder(Path(L"dir.txt")));
  WriteFile(L"A\\in.txt", "12345");
  WriteFile(L"A\\Sub\\deep.txt", "1");
  WriteFile(L"dir.txt\\inner.txt", "");
  WriteFile(L"top.txt", "123");
  WriteFile(L"top.dat", "");
  WriteFile(L"hidden.txt", "");
  SetFileAttributesW(Path(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);

  // A folder's contents come before the folder itself.
  std::vector<std::wstring> all = Listed(efoFolders | efoFiles | efoRecursive);
  auto at = [&](const std::wstring& s) {
    return std::find(all.begin(), all.end(), s) - all.begin();
  };
  // Three folders (A, Sub and dir.txt) and six files, the hidden one among them.
  ASSERT_EQ(9u, all.size());
  EXPECT_LT(at(L"in.txt"), at(L"A/"));
  EXPECT_LT(at(L"deep.txt"), at(L"Sub/"));
  EXPECT_LT(at(L"Sub/"), at(L"A/"));

  using V = std::vector<std::wstring>;
  auto sorted = [](V v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ((V{L"A/", L"dir.txt/"}), sorted(Listed(efoFolders)));
  // hidden.txt is left out by the option, and the files in subfolders because the search is not
  // recursive.
  EXPECT_EQ((V{L"top.dat", L"top.txt"}), sorted(Listed(efoFiles | efoSkipHiddenSystem)));
  // Only subfolders whose names match the mask are entered.
  EXPECT_EQ((V{L"hidden.txt", L"inner.txt", L"top.txt"}),
            sorted(Listed(efoFiles | efoRecursive, L"*.txt")));
  EXPECT_EQ(1u, Listed(efoFiles | efoFirstOnly).size());
  EXPECT_EQ(1u, Listed(efoFolders | efoFiles | efoRecursive | efoFirstOnly).size());

  TUnicodeStringList full;
  int64_t total = 0;
  // 5 bytes in in.txt, 1 in deep.txt and 3 in top.txt make the total of 9; the other three files
  // are empty. Lower case applies to the whole path, so the lookup lowers the root folder's name
  // as well.
  EnumerateFolder(FRoot, full, efoFiles | efoRecursive | efoLowerCase, L"*", nullptr, &total);
  EXPECT_EQ(6, full.Count());
  EXPECT_EQ(9, total);
  EXPECT_GE(full.IndexOf(LowerCaseText(Path(L"A\\Sub\\deep.txt"))), 0);

  TUnicodeStringList stopped;
  int asked = 0;
  // Returns true at the fourth question. The count staying at 4 proves that the stop also ends the
  // outer folders and is not asked again on the way out.
  EnumerateFolder(FRoot, stopped, efoFiles | efoFolders | efoRecursive, L"*",
                  [&] { return ++asked > 3; });
  EXPECT_EQ(4, asked);  // every entry asks, then everything stops
  EXPECT_LE(stopped.Count(), 3);

  TUnicodeStringList none;
  EnumerateFolder(Path(L"missing"), none, efoFiles, L"*");
  EXPECT_EQ(0, none.Count());
}

TEST_F(FileUtilTest, WriteProbes) {
  EXPECT_TRUE(ProbeWriteAccess(Path(L"probe"), 0));
  // The probe file is named after the path, the process id and the thread id, and must be gone
  // once the probe returns.
  EXPECT_FALSE(FileExistsTimed(Path(L"probe") + L"_" + std::to_wstring(GetOwnProcessId()) +
                               L"_" + std::to_wstring(CurrentThreadId())));
  EXPECT_FALSE(ProbeWriteAccess(Path(L"missing\\probe"), 0));
  // Mode 1 walks up to the nearest existing folder.
  EXPECT_TRUE(ProbeWriteAccess(Path(L"not\\there\\yet"), 1));
  // Walking up to an existing folder must not create the missing ones on the way.
  EXPECT_FALSE(FolderExistsTimed(Path(L"not")));
  EXPECT_TRUE(IsFolderWritable(FRoot, fwtWriteFile | fwtCreateFolder));
  // With no test asked for, there is nothing that can fail, so even a missing folder passes.
  EXPECT_TRUE(IsFolderWritable(Path(L"missing"), 0));
  EXPECT_FALSE(IsFolderWritable(Path(L"missing"), fwtWriteFile));
  EXPECT_TRUE(IsProgramFolderWritable());
  TUnicodeStringList left;
  // The root is still empty, so the probes removed the files and folders they made.
  EnumerateFolder(FRoot, left, efoFiles | efoFolders, L"*");
  EXPECT_EQ(0, left.Count());
}

TEST(FileUtil, TimingMaximaOnlyGrow) {
  FileExistsTimed(L"C:\\");
  // Earlier tests have already raised the maxima of this process, so the values are checked
  // against this snapshot. Adding 50 sets a new maximum, and the 1 recorded after it must not
  // lower it.
  TFileTimingMaxima before = GetFileTimingMaxima();
  RecordFileTiming(TFileTimingKind::FileCreate, before.FileCreate + 50);
  RecordFileTiming(TFileTimingKind::FileCreate, 1);
  RecordFileTiming(TFileTimingKind::FileStreamDestroy, before.FileStreamDestroy + 7);
  TFileTimingMaxima after = GetFileTimingMaxima();
  EXPECT_EQ(before.FileCreate + 50, after.FileCreate);
  EXPECT_EQ(before.FileStreamDestroy + 7, after.FileStreamDestroy);
  // The kinds that got no record between the two snapshots must be unchanged.
  EXPECT_EQ(before.FileExist, after.FileExist);
  EXPECT_EQ(before.DirectoryExist, after.DirectoryExist);
}
