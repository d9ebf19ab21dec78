/*
 * Checks the helpers for starting programs, writing shortcuts and finding shell folders against
 * the running system. Programs are started for real through cmd.exe, and because a start returns
 * before the program has done its work, the tests look for a marker file it writes or wait on its
 * process handle. Elevation is simulated by installing a query with SetProcessElevationQuery,
 * which the ShellUtil fixture removes after each test. Failures are provoked with files that are
 * missing or have no associated program.
 */
#include "common/ShellUtil.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>
#include <thread>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FolderUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "tests/support/TestSupport.h"

using Microsoft::WRL::ComPtr;
using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

namespace {

std::string Narrow(const std::wstring& s) { return TextToUtf8(s); }

std::wstring CmdExe() { return GetSystemFolder() + L"\\cmd.exe"; }

// Waits up to 20 s for a file written by a started program.
bool WaitForFile(const std::wstring& path) {
  // 200 rounds of 100 ms. The file counts as soon as it exists, so its content may not be complete
  // yet.
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

class ShellUtil : public ::testing::Test {
 protected:
  // The query is global and a test may install one that refers to its own local data, so it must
  // not outlive the test.
  void TearDown() override { SetProcessElevationQuery(nullptr); }
};

}  // namespace

// The record holds the callers' own pointers, not copies, as the comparisons with c_str() show.
// The strings must therefore live as long as the record, which is why they are named variables
// here and not temporaries.
TEST_F(ShellUtil, RecordFieldsOnlyWhenGiven) {
  const std::wstring verb = L"open", file = L"a.exe", parameters = L"-x", folder = L"C:\\";
  const std::wstring empty;
  SHELLEXECUTEINFOW full =
      MakeShellExecuteInfo(ShellExecuteProcessMask, verb, file, parameters, folder, SW_HIDE);
  EXPECT_EQ(full.cbSize, sizeof(SHELLEXECUTEINFOW));
  // 0x540 is SEE_MASK_FLAG_NO_UI, SEE_MASK_NOASYNC and SEE_MASK_NOCLOSEPROCESS; the plain mask
  // below lacks only the last, 0x40, which asks for a process handle.
  EXPECT_EQ(full.fMask, 0x540u);
  EXPECT_EQ(full.lpVerb, verb.c_str());
  EXPECT_EQ(full.lpFile, file.c_str());
  EXPECT_EQ(full.lpParameters, parameters.c_str());
  EXPECT_EQ(full.lpDirectory, folder.c_str());
  EXPECT_EQ(full.nShow, SW_HIDE);
  EXPECT_EQ(full.hwnd, nullptr);
  SHELLEXECUTEINFOW bare = MakeShellExecuteInfo(ShellExecuteMask, verb, file, empty, empty, 1);
  EXPECT_EQ(bare.fMask, 0x500u);
  // Empty strings become null pointers, so the shell sees the field as not given.
  EXPECT_EQ(bare.lpParameters, nullptr);
  EXPECT_EQ(bare.lpDirectory, nullptr);
}

TEST_F(ShellUtil, OpenStartsProgramInFolder) {
  TTempFolder temp;
  uint32_t processId = 0;
  // The marker has a relative name, so it turns up in the temporary folder only if that folder was
  // passed on as the working directory.
  ASSERT_TRUE(ShellExecuteOpen(CmdExe(), L"/C echo ran>marker.txt", temp.Path(), &processId));
  EXPECT_NE(processId, 0u);
  EXPECT_TRUE(WaitForFile(temp.File(L"marker.txt")));
  EXPECT_FALSE(IsShellExecuteBusy());
  // processId still holds the first program's id here, and a failed start has to overwrite it with
  // 0.
  EXPECT_FALSE(ShellExecuteOpen(temp.File(L"missing.exe"), L"", L"", &processId));
  EXPECT_EQ(processId, 0u);
}

TEST_F(ShellUtil, GetProcessHandsOutHandleOrError) {
  HANDLE process = nullptr;
  // The exit code 3 proves that the handle belongs to the started program. The caller owns the
  // handle and closes it below.
  ASSERT_EQ(ShellExecuteGetProcess(L"open", CmdExe(), L"/C exit 3", L"", SW_HIDE, process), 0u);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &exitCode));
  EXPECT_EQ(exitCode, 3u);
  CloseHandle(process);

  TTempFolder temp;
  const std::wstring unknown = temp.File(L"data.velnoassoc");
  WriteFileBytes(unknown, "x");
  // Two different failures: a file that does not exist, and one that exists but whose extension
  // has no program.
  for (const std::wstring& file : {temp.File(L"missing.exe"), unknown}) {
    // A non-null start value shows that a failure really clears the handle and does not just leave
    // it alone.
    process = reinterpret_cast<HANDLE>(1);
    EXPECT_NE(ShellExecuteGetProcess(L"open", file, L"", L"", SW_HIDE, process), 0u)
        << Narrow(file);
    EXPECT_EQ(process, nullptr) << Narrow(file);
  }
}

// Follows the ShellExecute convention: a result above 32 means started, and 1 to 32 is an error
// code.
TEST_F(ShellUtil, ShellExecuteSafeAnswersInstanceValue) {
  TTempFolder temp;
  EXPECT_GT(ShellExecuteSafe(L"open", CmdExe(), L"/C echo x>safe.txt", temp.Path(), SW_HIDE), 32);
  EXPECT_TRUE(WaitForFile(temp.File(L"safe.txt")));
  const intptr_t missing = ShellExecuteSafe(L"open", temp.File(L"missing.exe"), L"", L"", SW_HIDE);
  EXPECT_GT(missing, 0);
  EXPECT_LE(missing, 32);
  EXPECT_FALSE(IsShellExecuteBusy());
}

// Only a full and elevated token takes the detour through the Task Scheduler; whichever way is
// taken, and even if the detour fails, the program must run.
TEST_F(ShellUtil, StandardUserStartNeverSkipsTheProgram) {
  TTempFolder temp;
  const std::wstring logFile = temp.File(L"shell.log");
  TBaseDebug logger(logFile, true, false);
  const struct {
    const char* Name;
    TProcessElevation Elevation;
    bool TaskPath;
  } cases[] = {
      {"full and elevated", {TElevationType::Full, TElevation::Elevated}, true},
      {"limited token", {TElevationType::Limited, TElevation::Elevated}, false},
      {"default, not elevated", {TElevationType::Default, TElevation::NotElevated}, false},
      {"full, not elevated", {TElevationType::Full, TElevation::NotElevated}, false},
      {"unknown", {}, false},
  };
  // Numbers the marker files, so a file left by an earlier case cannot satisfy the wait of a later
  // one.
  int run = 0;
  for (const auto& c : cases) {
    // The lambda refers to the loop's current case, which is valid until the next pass or the call
    // after the loop replaces the query.
    SetProcessElevationQuery([&c] { return c.Elevation; });
    const std::wstring marker = L"run" + std::to_wstring(++run) + L".txt";
    // The log grows over all cases; remembering its size lets each case look only at the lines it
    // added.
    const size_t logBefore = ReadFileBytes(logFile).size();
    EXPECT_TRUE(ShellExecuteAsStandardUser(CmdExe(), L"/C echo x>" + marker, temp.Path(), L"Test"))
        << c.Name;
    EXPECT_TRUE(WaitForFile(temp.File(marker))) << c.Name;
    // Under wine the Task Scheduler cannot list its tasks, so the task path
    // fails, is logged, and the program is opened directly.
    const std::string newLines = ReadFileBytes(logFile).substr(logBefore);
    // Compares two truth values, so the line must appear for the task case under wine and must be
    // absent in every other case.
    EXPECT_EQ(newLines.find("ShellUtil: No scheduled task for " + Narrow(CmdExe())) !=
                  std::string::npos,
              c.TaskPath && GetHypervisorKind() == hkWine)
        << c.Name << "\n" << newLines;
  }
  SetProcessElevationQuery(
      [] { return TProcessElevation{TElevationType::Limited, TElevation::NotElevated}; });
  EXPECT_FALSE(ShellExecuteAsStandardUser(temp.File(L"missing.exe"), L"", L"", L"Test"));
}

TEST_F(ShellUtil, ProcessElevation) {
  const TProcessElevation elevation = GetProcessElevation();
  EXPECT_NE(elevation.ElevationType, TElevationType::Unknown);
  EXPECT_LE(static_cast<int>(elevation.ElevationType), 3);
  EXPECT_NE(elevation.Elevated, TElevation::Unknown);
  EXPECT_LE(static_cast<int>(elevation.Elevated), 2);
  if (GetHypervisorKind() == hkWine) {
    // Wine's token is always full and elevated.
    EXPECT_EQ(elevation.ElevationType, TElevationType::Full);
    EXPECT_EQ(elevation.Elevated, TElevation::Elevated);
  }
}

TEST_F(ShellUtil, ShortcutReadsBackAsWritten) {
  TTempFolder temp;
  // The test does not create Menu\Sub itself, so CreateShortcut has to make the missing folders.
  const std::wstring link = temp.File(L"Menu\\Sub\\Vel Client.lnk");
  const std::wstring target = CmdExe();
  // A leftover text shows that the function really sets its result to the path it saved to.
  std::wstring saved = L"stale";
  // The hot key carries the key code in its low byte and the modifier flags in its high byte.
  CreateShortcut(link, L"Starts the client", target, L"-lang=en", temp.Path(), target, 0,
                 SW_SHOWMAXIMIZED, MAKEWORD('V', HOTKEYF_CONTROL | HOTKEYF_ALT), saved);
  ASSERT_EQ(CompareFileNames(saved, link), 0) << Narrow(saved);
  ASSERT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    // The block releases both COM pointers before CoUninitialize, after which using them would be
    // invalid.
    ComPtr<IShellLinkW> shellLink;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW,
                                           reinterpret_cast<void**>(shellLink.GetAddressOf()))));
    ComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(shellLink.As(&file)));
    ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t text[MAX_PATH] = {};
    shellLink->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_EQ(CompareFileNames(text, target), 0) << Narrow(text);
    shellLink->GetArguments(text, MAX_PATH);
    EXPECT_STREQ(text, L"-lang=en");
    shellLink->GetWorkingDirectory(text, MAX_PATH);
    EXPECT_EQ(CompareFileNames(text, temp.Path()), 0) << Narrow(text);
    shellLink->GetDescription(text, MAX_PATH);
    EXPECT_STREQ(text, L"Starts the client");
    WORD hotKey = 0;
    shellLink->GetHotkey(&hotKey);
    EXPECT_EQ(hotKey, MAKEWORD('V', HOTKEYF_CONTROL | HOTKEYF_ALT));
  }
  CoUninitialize();
  // The show command as stored in the link header (wine's reader does not
  // load it back).
  const std::string bytes = ReadFileBytes(link);
  ASSERT_GE(bytes.size(), 68u);
  // Offset 60 of the link header is the low byte of the 32-bit show command.
  EXPECT_EQ(static_cast<uint8_t>(bytes[60]), SW_SHOWMAXIMIZED);
}

// Pairs the function's own folder numbers with the same folders found another way, and checks that
// the numbers -1 and 12 give an empty path.
TEST_F(ShellUtil, ShellFoldersAgreeWithKnownFolders) {
  const struct {
    int Kind;
    uint8_t KnownKind;
  } cases[] = {
      {0, kpkDesktop},         {2, kpkPrograms}, {3, kpkStartup},
      {6, kpkRoamingAppData},  {7, kpkDocuments}, {10, kpkLocalAppData},
  };
  for (const auto& c : cases) {
    const std::wstring path = GetSpecialFolder(false, c.Kind, true);
    EXPECT_NE(path, L"") << c.Kind;
    EXPECT_EQ(CompareFileNames(path, GetKnownPath(c.KnownKind)), 0)
        << c.Kind << ": " << Narrow(path);
  }
  EXPECT_EQ(CompareFileNames(GetSpecialFolder(true, 11, true),
                             GetKnownFolderPath(CSIDL_COMMON_APPDATA, GUID{})),
            0);
  // Send-to and local application data have no all-users folder of their own.
  EXPECT_EQ(GetSpecialFolder(true, 10, true), GetSpecialFolder(false, 10, true));
  EXPECT_EQ(GetRoamingAppDataFolder(), GetKnownPath(kpkRoamingAppData));
  EXPECT_EQ(GetSpecialFolder(false, 12, true), L"");
  EXPECT_EQ(GetSpecialFolder(false, -1, true), L"");
}

TEST_F(ShellUtil, ComInitialisationOnlyOnMainThread) {
  TTempFolder temp;
  const std::wstring logFile = temp.File(L"com.log");
  {
    TBaseDebug logger(logFile, true, false);
    logger.Verbose = true;
    // A thread other than the main one makes the call, which must be reported in the log. It is
    // joined before the logger goes out of scope, so the line is written by the time the file is
    // read.
    std::thread worker([] { InitComOnMainThread(); });
    worker.join();
  }
  EXPECT_NE(ReadFileBytes(logFile).find("ShellUtil: Non mainthread call"), std::string::npos);
}
