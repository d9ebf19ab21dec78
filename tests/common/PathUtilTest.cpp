/*
 * Checks the path helpers mostly as pure text functions, with tables covering drive, share,
 * relative, empty and malformed paths. Only the last test involves the system: it sets the current
 * folder so that relative paths have a known expansion, and compares names without regard to case.
 */
#include "common/PathUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "common/OSUtil.h"

TEST(PathUtil, SplitsPaths) {
  // In each row the folder and the name joined give back the path, so no character is lost. The
  // extension starts at the last dot of the name only: the dot in C:\a.b\c does not count, and
  // .hidden is all extension.
  struct Row {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* ext;
    const wchar_t* drive;
  } rows[] = {
      {L"C:\\a\\b.txt", L"C:\\a\\", L"b.txt", L".txt", L"C:"},
      {L"C:\\a.b\\c", L"C:\\a.b\\", L"c", L"", L"C:"},
      {L"c.tar.gz", L"", L"c.tar.gz", L".gz", L""},
      {L"C:x.y", L"C:", L"x.y", L".y", L"C:"},
      {L"\\\\srv\\share\\dir\\f", L"\\\\srv\\share\\dir\\", L"f", L"", L"\\\\srv\\share"},
      {L"\\\\srv\\share", L"\\\\srv\\", L"share", L"", L"\\\\srv\\share"},
      {L"\\\\srv", L"\\\\", L"srv", L"", L"\\\\srv"},
      {L"dir\\.hidden", L"dir\\", L".hidden", L".hidden", L""},
      {L"name.", L"", L"name.", L".", L""},
      {L"", L"", L"", L"", L""},
      {L"\\", L"\\", L"", L"", L""},
      {L"::", L"::", L"", L"", L"::"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.folder, ExtractFolderPart(r.path)) << r.path;
    EXPECT_EQ(r.name, ExtractFileNamePart(r.path)) << r.path;
    EXPECT_EQ(r.ext, ExtractExtensionPart(r.path)) << r.path;
    EXPECT_EQ(r.drive, ExtractDriveOrShare(r.path)) << r.path;
  }
  // A missing extension is appended, only the last of several is replaced, and an empty one
  // removes it.
  EXPECT_EQ(L"c.txt", ReplaceExtension(L"c", L".txt"));
  EXPECT_EQ(L"C:\\a.b\\c.txt", ReplaceExtension(L"C:\\a.b\\c", L".txt"));
  EXPECT_EQ(L"c.tar.zip", ReplaceExtension(L"c.tar.gz", L".zip"));
  EXPECT_EQ(L"c", ReplaceExtension(L"c.ini", L""));
  // Positions count from 1, so the backslash in C:\a is at 3 and 0 means none was found.
  EXPECT_EQ(3, LastDelimiterPos(L"\\:", L"C:\\a"));
  EXPECT_EQ(0, LastDelimiterPos(L"/", L"C:\\a"));
}

TEST(PathUtil, SlashesRootsAndQuotes) {
  EXPECT_EQ(L"a\\", IncludeTrailingSlash(L"a"));
  EXPECT_EQ(L"a\\", IncludeTrailingSlash(L"a\\"));
  EXPECT_EQ(L"\\", IncludeTrailingSlash(L""));
  // Only one slash is removed, even when two stand at the end.
  EXPECT_EQ(L"a\\", ExcludeTrailingSlash(L"a\\\\"));
  EXPECT_EQ(L"", ExcludeTrailingSlash(L""));
  // Positions count from 1 here too; 0, negative ones and those past the end are simply false.
  EXPECT_TRUE(IsPathDelimiterAt(L"a\\b", 2));
  EXPECT_FALSE(IsPathDelimiterAt(L"a\\b", 1));
  EXPECT_FALSE(IsPathDelimiterAt(L"a\\b", 0));
  EXPECT_FALSE(IsPathDelimiterAt(L"a\\b", 4));
  EXPECT_FALSE(IsPathDelimiterAt(L"a\\b", -1));

  // An empty path counts as a root, but a share does not, even with its trailing slash.
  struct Row {
    const wchar_t* path;
    bool root;
  } rows[] = {
      {L"C:\\", true}, {L"C:", true},           {L"", true},
      {L"C:\\x", false}, {L"\\\\srv\\share\\", false}, {L"x", false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.root, IsRootPath(r.path)) << r.path;
  EXPECT_EQ(L"\"a b\"", QuotePath(L"a b"));
}

TEST(PathUtil, ExpandsAndComparesWithTheSystem) {
  std::wstring current = ExcludeTrailingSlash(GetExeFolder());
  // Relative paths expand against the current folder, so it is fixed first. The change applies to
  // the whole process and is not undone.
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  EXPECT_EQ(IncludeTrailingSlash(current) + L"x\\y.txt", ExpandPath(L"x\\..\\x\\y.txt"));
  EXPECT_EQ(L"C:\\a\\b", ExpandPath(L"C:\\a\\.\\b"));
  EXPECT_EQ(L"", ExpandPath(L""));
  EXPECT_EQ(L"\\\\srv\\share\\a", ExpandPath(L"\\\\srv\\share\\x\\..\\a"));

  EXPECT_EQ(0, CompareFileNames(L"ABC.txt", L"abc.TXT"));
  // By character code B would sort before a, so -1 shows that case is ignored for order as well as
  // for equality.
  EXPECT_EQ(-1, CompareFileNames(L"a", L"B"));
  EXPECT_EQ(1, CompareFileNames(L"b", L"A"));
}
