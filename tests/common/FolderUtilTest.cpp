/*
 * Covers the look-up of well-known folders, the cleaning and checking of folder paths, file size
 * limits by file system, and the helper that creates an install folder and removes it again unless
 * it was confirmed. Expected folders are asked from the shell or the environment at run time, so
 * the tests do not depend on one machine's layout. Two replacement operation classes force look-up
 * failures or pose as another volume. Tests that install them use the fixture, which puts the
 * defaults back afterwards.
 */
#include "common/FolderUtil.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <set>
#include <string>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

// Known folders fail; the CSIDLs listed in FailingCsidls fail too.
class TNoKnownFolders : public TKnownFolderOps {
 public:
  std::set<int32_t> FailingCsidls;
  bool AllFail = false;
  bool KnownFolder(const GUID&, std::wstring&) override { return false; }
  bool ShellFolder(int32_t csidl, std::wstring& path) override {
    // AllFail overrides the set; a CSIDL that is not listed gets the real shell answer.
    if (AllFail || FailingCsidls.count(csidl)) return false;
    return TKnownFolderOps::ShellFolder(csidl, path);
  }
};

// Both answers ignore the path asked about, so one real temporary folder can pose as any kind of
// volume. The defaults describe a writable NTFS drive.
class TScriptedInstallOps : public TInstallFolderOps {
 public:
  bool Writable = true;
  std::wstring FileSystem = L"NTFS";
  bool IsWritable(const std::wstring&, uint32_t) override { return Writable; }
  std::wstring FileSystemName(const std::wstring&) override { return FileSystem; }
};

class FolderUtil : public ::testing::Test {
 protected:
  // The installed objects are locals of the test bodies, so the global pointers must not outlive
  // the test.
  void TearDown() override {
    SetKnownFolderOps(nullptr);
    SetInstallFolderOps(nullptr);
  }
};

// Asks the shell directly, past the replaceable operations, so it still gives real paths while
// TNoKnownFolders is installed. A failure gives an empty string.
std::wstring CsidlPath(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)))
    return std::wstring();
  return buffer;
}

}  // namespace

TEST_F(FolderUtil, KnownPathOfEveryKind) {
  std::wstring real[15];
  for (uint8_t kind = 0; kind < 15; ++kind) {
    // Filled before the failing operations are installed below, because these values must come
    // from the normal look-up.
    real[kind] = GetKnownPath(kind);
    EXPECT_NE(real[kind], L"") << int(kind);
  }
  // The system drive ends in a backslash, while the temporary folder comes without one.
  EXPECT_EQ(real[kpkSystemDrive], IncludeTrailingSlash(GetEnvVar(L"SystemDrive")));
  EXPECT_EQ(real[kpkTemp], ExcludeTrailingSlash(GetTempFolder()));
  // The top bit is ignored. The kinds run from 0 to 14, so 15 is the first invalid one.
  EXPECT_EQ(GetKnownPath(0x80 | kpkUserProfile), real[kpkUserProfile]);
  EXPECT_EQ(GetKnownPath(15), L"");
  EXPECT_EQ(GetKnownPath(0x7F), L"");

  // Without known folders every kind falls back to its older look-up; the
  // two generations name the same folders.
  TNoKnownFolders ops;
  SetKnownFolderOps(&ops);
  const std::wstring profile = CsidlPath(CSIDL_PROFILE);
  // Indexed by kind, so the order must follow the numeric values of the kinds. Downloads and Saved
  // Games are built from the profile folder, and Quick Launch from the application data folder.
  const std::wstring expected[15] = {
      real[kpkSystemDrive],
      profile,
      profile + L"\\Downloads",
      CsidlPath(CSIDL_MYPICTURES),
      CsidlPath(CSIDL_PERSONAL),
      CsidlPath(CSIDL_DESKTOPDIRECTORY),
      CsidlPath(CSIDL_APPDATA),
      CsidlPath(CSIDL_LOCAL_APPDATA),
      CsidlPath(CSIDL_MYVIDEO),
      CsidlPath(CSIDL_PROGRAMS),
      CsidlPath(CSIDL_STARTUP),
      real[kpkTemp],
      CsidlPath(CSIDL_WINDOWS),
      profile + L"\\Saved Games",
      CsidlPath(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch",
  };
  for (uint8_t kind = 0; kind < 15; ++kind) {
    EXPECT_NE(expected[kind], L"") << int(kind);
    EXPECT_EQ(GetKnownPath(kind), expected[kind]) << int(kind);
    // Holds on an account whose Downloads and Saved Games folders have not been moved out of the
    // profile.
    EXPECT_EQ(CompareFileNames(real[kind], expected[kind]), 0)
        << int(kind) << " " << Narrow(real[kind]) << " / " << Narrow(expected[kind]);
  }
  // With known folders refused and -1 in place of a CSIDL, no look-up is left to try.
  EXPECT_EQ(GetKnownFolderPath(-1, GUID{}), L"");
}

TEST_F(FolderUtil, FallbackChainsWhenOlderLookUpsFailToo) {
  TNoKnownFolders ops;
  ops.FailingCsidls = {CSIDL_MYPICTURES};
  SetKnownFolderOps(&ops);
  // When its own CSIDL fails too, Pictures is derived from the profile folder.
  EXPECT_EQ(GetKnownPath(kpkPictures), CsidlPath(CSIDL_PROFILE) + L"\\Pictures");

  ops.AllFail = true;
  // Starts at 1 and skips kpkTemp because the system drive, kind 0, and the temporary folder do
  // not depend on the shell look-ups that fail here.
  for (uint8_t kind = 1; kind < 15; ++kind) {
    if (kind == kpkTemp) continue;
    EXPECT_EQ(GetKnownPath(kind), L"") << int(kind);
  }
  EXPECT_NE(GetKnownPath(kpkSystemDrive), L"");
}

TEST(FolderUtilPaths, NormalizeFolderPath) {
  const struct {
    const wchar_t* In;
    const wchar_t* Out;
  } cases[] = {
      {L"D:games\\\\new \\", L"D:\\games\\new\\"},
      {L"  C:\\Games  ", L"C:\\Games\\"},
      {L"C:", L"C:\\"},
      {L"C:\\a\\ \\b", L"C:\\a\\b\\"},
      {L"C:\\\\\\a", L"C:\\a\\"},
      {L"\\\\server\\share\\\\x", L"\\\\server\\share\\x\\"},
      {L"\\\\server", L""},
      {L"games\\new", L""},
      {L"\\games", L""},
      {L"1:\\games", L""},
      {L"", L""},
      {L"   ", L""},
  };
  for (const auto& c : cases) {
    std::wstring path = c.In;
    NormalizeFolderPath(path);
    EXPECT_EQ(path, c.Out) << Narrow(c.In);
  }
}

// Truncation keeps the parts before the first bad one: "C:\Games\a|b\c" becomes "C:\Games".
// Folders need not exist, but the drive must, which is why "Q:\Games" has valid syntax and still
// truncates to nothing. The table needs a machine with a C: drive and no Q: drive.
TEST(FolderUtilPaths, SyntaxChecksAndTruncation) {
  const struct {
    const wchar_t* In;
    bool Valid;
    const wchar_t* Truncated;
  } cases[] = {
      {L"C:\\Games\\a|b\\c", false, L"C:\\Games"},
      {L"C:\\Games\\new", true, L"C:\\Games\\new"},
      {L"C:\\Games?\\x", false, L"C:\\"},
      {L"C:\\Ga\x0001mes", false, L"C:\\"},
      {L"C:\\a\\b:c", false, L"C:\\a"},
      {L"C:\\a\\\x041F\x0430\x043F\x043A\x0430", true, L"C:\\a\\\x041F\x0430\x043F\x043A\x0430"},
      {L"C:", true, L"C:\\"},
      {L"Q:\\Games", true, L""},  // no such drive
      {L"relative\\path", false, L""},
      {L"", false, L""},
  };
  for (const auto& c : cases) {
    std::wstring path = c.In;
    EXPECT_EQ(IsValidPathSyntax(path), c.Valid) << Narrow(c.In);
    path = c.In;
    TruncateToValidPath(path);
    EXPECT_EQ(path, c.Truncated) << Narrow(c.In);
  }
  int forbidden = 0;
  // The counter is an int because a 16-bit wchar_t would wrap and never reach 0x10000.
  for (int c = 0; c < 0x10000; ++c)
    if (!IsValidPathComponent(std::wstring(1, static_cast<wchar_t>(c)))) ++forbidden;
  EXPECT_EQ(forbidden, 41);
  EXPECT_TRUE(IsValidPathComponent(L""));
}

// A size up to 2 GiB comes back unchanged. Above that the file system's limit is returned, so
// asking for 3 GiB gives 4 GiB on FAT32 but 2 GiB on FAT16. A file system without a known limit,
// or an empty name, gives the largest signed 64-bit value.
TEST(FolderUtilPaths, MaxFileSizeForFileSystem) {
  constexpr uint64_t GiB = 1ull << 30;
  const struct {
    const wchar_t* FileSystem;
    uint64_t Size;
    uint64_t Max;
  } cases[] = {
      {L"FAT32", 3 * GiB, 4 * GiB},     {L"FAT16", 3 * GiB, 2 * GiB},
      {L"fat16", 3 * GiB, 2 * GiB},     {L"HFS", 3 * GiB, 2 * GiB},
      {L"NTFS", 3 * GiB, 0x7FFFFFFFFFFFFFFFull}, {L"", 3 * GiB, 0x7FFFFFFFFFFFFFFFull},
      {L"FAT16", 1 * GiB, 1 * GiB},     {L"FAT32", 2 * GiB, 2 * GiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaxFileSizeForFileSystem(c.FileSystem, c.Size), c.Max)
        << Narrow(c.FileSystem) << " " << c.Size;
}

TEST_F(FolderUtil, HelperCreatesMissingChainAndRemovesItUnlessConfirmed) {
  TTempFolder temp;
  ForceFolder(temp.File(L"A"));
  const std::wstring c = temp.File(L"A\\B\\C\\");
  const std::wstring b = temp.File(L"A\\B");
  {
    // A exists already, so B and C are created and only they may be removed again.
    TInstallFolderHelper helper(temp.File(L"A\\B\\C"), fwtWriteFile);
    EXPECT_EQ(helper.Folder(), c);
    // The deepest folder comes first, the order in which removal has to go, since a folder must be
    // empty before it can be deleted.
    EXPECT_EQ(helper.CreatedFolders(), (std::vector<std::wstring>{c, b}));
    EXPECT_TRUE(helper.Created());
    EXPECT_TRUE(helper.Valid());
    EXPECT_TRUE(FolderExistsTimed(c));
    // The same folder spelled differently changes nothing.
    helper.AssignFolder(temp.File(L"A\\\\B\\C "));
    EXPECT_EQ(helper.CreatedFolders().size(), 2u);
  }
  EXPECT_FALSE(FolderExistsTimed(b));
  EXPECT_TRUE(FolderExistsTimed(temp.File(L"A")));

  {
    TInstallFolderHelper helper(c, fwtWriteFile | fwtCreateFolder);
    // The positive answer confirms the folder, so the destructor leaves it. The block above never
    // asked, and lost its folders.
    EXPECT_TRUE(helper.IsUsable());
    EXPECT_TRUE(helper.Confirmed());
  }
  EXPECT_TRUE(FolderExistsTimed(c));

  // Giving a folder up for another removes what was created for it.
  TInstallFolderHelper helper(temp.File(L"X\\Y"), 0);
  EXPECT_TRUE(FolderExistsTimed(temp.File(L"X\\Y")));
  // c still exists from the confirmed block, so nothing is created for it and Created turns false,
  // while X and Y are removed at once.
  helper.AssignFolder(c);
  EXPECT_FALSE(FolderExistsTimed(temp.File(L"X")));
  EXPECT_FALSE(helper.Created());
  EXPECT_TRUE(helper.Valid());
}

TEST_F(FolderUtil, RemovalStopsAtFirstFolderThatStays) {
  TTempFolder temp;
  const std::wstring logFile = temp.File(L"folders.log");
  // The helper is not given the logger, yet its destructor writes the message looked for below, so
  // the logger has to be alive before that block ends.
  TBaseDebug logger(logFile, true, false);
  {
    TInstallFolderHelper helper(temp.File(L"P\\Q"), 0);
    // With a file inside, Q cannot be removed, and its parent P must then be left alone.
    WriteFileBytes(temp.File(L"P\\Q\\file.txt"), "x");
  }
  EXPECT_TRUE(FolderExistsTimed(temp.File(L"P\\Q")));
  EXPECT_TRUE(FolderExistsTimed(temp.File(L"P")));
  const std::string log = ReadFileBytes(logFile);
  EXPECT_NE(log.find("InstallFolderHelper: Unable to remove directory " +
                     Narrow(temp.File(L"P\\Q\\"))),
            std::string::npos)
      << log;
}

// Writability and file system are scripted, but free space is that of the real drive: 1024 bytes
// are expected to be there, the largest signed 64-bit number cannot be. The file size rows rest on
// limits of 4 GiB for FAT32 and 2 GiB for FAT16.
TEST_F(FolderUtil, CheckAppliesRequirements) {
  TTempFolder temp;
  // Declared ahead of the helpers, so their destructors run while the installed object still
  // exists.
  TScriptedInstallOps ops;
  SetInstallFolderOps(&ops);
  constexpr uint64_t GiB = 1ull << 30;
  const struct {
    const char* Name;
    bool Writable;
    const wchar_t* FileSystem;
    uint64_t FreeSpace;
    uint64_t LargestFile;
    bool Ntfs;
    bool Expected;
  } cases[] = {
      {"no requirements", true, L"NTFS", 0, 0, false, true},
      {"not writable", false, L"NTFS", 0, 0, false, false},
      {"free space there", true, L"NTFS", 1024, 0, false, true},
      {"free space missing", true, L"NTFS", 0x7FFFFFFFFFFFFFFFull, 0, false, false},
      {"3 GiB file on FAT32", true, L"FAT32", 0, 3 * GiB, false, true},
      {"5 GiB file on FAT32", true, L"FAT32", 0, 5 * GiB, false, false},
      {"3 GiB file on FAT16", true, L"FAT16", 0, 3 * GiB, false, false},
      {"NTFS wanted, NTFS", true, L"NTFS", 0, 0, true, true},
      {"NTFS wanted, ReFS", true, L"ReFS", 0, 0, true, true},
      {"NTFS wanted, FAT32", true, L"FAT32", 0, 0, true, false},
      {"NTFS wanted, unreadable volume", true, L"", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    ops.Writable = c.Writable;
    ops.FileSystem = c.FileSystem;
    TInstallFolderHelper helper(temp.Path(), fwtWriteFile);
    helper.RequiredFreeSpace = c.FreeSpace;
    helper.RequiredLargestFile = c.LargestFile;
    helper.RequireNtfsOrReFS = c.Ntfs;
    EXPECT_EQ(helper.Check(), c.Expected) << c.Name;
    EXPECT_EQ(helper.IsUsable(), c.Expected) << c.Name;
  }
  // Without a folder the numeric queries answer 0 instead of failing.
  TInstallFolderHelper none(L"", 0);
  EXPECT_EQ(none.Folder(), L"");
  EXPECT_FALSE(none.IsUsable());
  EXPECT_EQ(none.GetFreeSpace(), 0u);
  EXPECT_EQ(none.MaxFileSizeOnDrive(5), 0u);
  TInstallFolderHelper real(temp.Path(), 0);
  EXPECT_GT(real.GetFreeSpace(), 0u);
  // The scripted operations still hold the last row's empty file system name; 1 GiB comes back as
  // asked.
  EXPECT_EQ(real.MaxFileSizeOnDrive(GiB), GiB);
}

TEST_F(FolderUtil, SystemFolders) {
  const std::wstring windows = GetKnownPath(kpkWindows);
  // The empty GUID names no known folder, so the answer comes from the CSIDL.
  const std::wstring programFilesX86 = GetKnownFolderPath(CSIDL_PROGRAM_FILESX86, GUID{});
  const std::wstring profile = GetKnownPath(kpkUserProfile);
  const std::wstring profiles = ExtractFolderPart(profile);
  const std::wstring programData = GetKnownFolderPath(CSIDL_COMMON_APPDATA, GUID{});
  ASSERT_NE(windows, L"");
  ASSERT_NE(programFilesX86, L"");
  ASSERT_NE(programData, L"");
  const std::wstring drive = ExtractDriveOrShare(windows);
  // A folder counts when it is a system folder or lies inside one, compared by whole components:
  // windows + "Games" is a neighbour. The folder that holds the user profiles counts itself, but
  // the profile below it does not.
  const struct {
    std::wstring Folder;
    bool System;
    std::wstring Found;
  } cases[] = {
      {programFilesX86 + L"\\Vel Game", true, programFilesX86},
      {windows, true, windows},
      {windows + L"\\Sub\\Deeper", true, windows},
      {windows + L"Games", false, L""},  // beside, not inside
      {programData + L"\\Vel", true, programData},
      {profiles, true, profiles},
      {profile + L"\\Games", false, L""},
      {profile, false, L""},
      {drive + L"\\System Volume Information\\x",
       true, drive + L"\\System Volume Information\\"},
      {drive + L"\\system volume information", true, drive + L"\\System Volume Information\\"},
      {drive + L"\\Games", false, L""},
  };
  for (const auto& c : cases) {
    TInstallFolderHelper helper(L"", 0);
    helper.AssignFolder(c.Folder);
    // Preset so that a negative answer has to clear it to pass the comparison below.
    std::wstring found = L"x";
    EXPECT_EQ(helper.IsSystemFolder(found), c.System) << Narrow(c.Folder);
    EXPECT_EQ(CompareFileNames(found, c.Found), 0)
        << Narrow(c.Folder) << ": " << Narrow(found);
  }
}
