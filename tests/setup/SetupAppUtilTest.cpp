#include "setup/SetupAppUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/ui/SetupTexts.h"
#include "tests/setup/SetupProgramRun.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

const wchar_t* const NineFiles[] = {L"7zxa.dll",    L"bass.dll",     L"libcurl.dll",
                                    L"QuillPatch.dll", L"xvid.ax",    L"xvidcore.dll",
                                    L"xvidvfw.dll", L"zlib1.dll"};

struct TMessageBoxCall {
  std::wstring Text;
  std::wstring Caption;
  UINT Style;
};
// The hook functions receive no context argument, so what they record and answer is kept at
// namespace scope. Calls add up over several RunSetup calls in one test, because the list is
// cleared in SetUp alone.
std::vector<TMessageBoxCall> MessageBoxCalls;
TRealWindowsVersion FakeVersion{10, 0, 19045};
bool FakeFaked = false;

// Answers IDOK at once, so an error path runs to its end without a dialog that waits for a user.
int RecordMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT style) {
  MessageBoxCalls.push_back({text, caption, style});
  return IDOK;
}

// The result tells whether the version counts as faked, not whether the call worked: with true,
// the old-Windows test expects a "FAKED: " entry in the log.
bool FakeRealVersion(TRealWindowsVersion& version) {
  version = FakeVersion;
  return FakeFaked;
}

// Converts unit by unit without a code page, so this and Narrow are right for ASCII text alone.
std::wstring Ascii(const std::string& bytes) { return std::wstring(bytes.begin(), bytes.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A started client stand-in with its process handle.
struct TClient {
  // Zeroed so that the destructor can tell a client that was never started, and then touches no
  // handle.
  PROCESS_INFORMATION Info{};
  // Runs on a failed assertion too, so a client cannot outlive the scope that started it.
  // Termination is asynchronous, hence the wait before the handles go: a process still ending
  // would keep its exe file in use. For a client that has already ended, the terminate call just
  // fails and the wait returns at once.
  ~TClient() {
    if (!Info.hProcess) return;
    TerminateProcess(Info.hProcess, 0);
    WaitForSingleObject(Info.hProcess, 5000);
    CloseHandle(Info.hProcess);
    CloseHandle(Info.hThread);
  }
  // Serves this thread's messages while it waits: an activated client may
  // send to the windows of the process that activated it.
  bool Ended(DWORD ms = 0) const {
    for (DWORD start = GetTickCount();;) {
      // The elapsed time is capped at ms so the unsigned subtraction cannot wrap. With ms 10000,
      // 300 ms elapsed leave 9700; 10400 elapsed leave 0, not a huge number. With ms 0 the call is
      // a plain poll.
      DWORD left = ms - std::min<DWORD>(ms, GetTickCount() - start);
      // The process handle has index 0, and pending messages answer as index 1. A plain wait on
      // the handle would block a client that is sending to a window of this thread.
      DWORD r = MsgWaitForMultipleObjects(1, &Info.hProcess, FALSE, left, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) return true;
      // A timeout and a failed wait both count as "not ended".
      if (r != WAIT_OBJECT_0 + 1) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
  }
};

class SetupAppUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSetupTexts();
    // The setup looks for its ini and log beside this path, so both land in Root, where the tests
    // read them back.
    SetExePath(Root.File(L"VelSetup.exe"));
    // The environment belongs to the whole test process, so the old values are kept for TearDown.
    SavedTmp = GetEnvVar(L"TMP");
    SavedTemp = GetEnvVar(L"TEMP");
    // Sends the setup's working folder, "~TVelSetupApp", into Temp, where a test can check that it
    // is gone again.
    SetEnvironmentVariableW(L"TMP", Temp.Path().c_str());
    SetEnvironmentVariableW(L"TEMP", Temp.Path().c_str());
    MessageBoxCalls.clear();
    FakeVersion = {10, 0, 19045};
    FakeFaked = false;
    SetupStartupHooks().MessageBox = RecordMessageBox;
    SetupStartupHooks().RealWindowsVersion = FakeRealVersion;
    Install = Root.File(L"Game\\");
  }
  void TearDown() override {
    // No client window may survive a test.
    while (HWND window = FindWindowW(L"TVelClientForm", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      // Without this exit, FindWindowW would return the same window again and the loop would not
      // end.
      if (!process) break;
      TerminateProcess(process, 0);
      // The window vanishes with its process, so the next search must not come before the process
      // has ended.
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
    // The debug object outlives RunSetup (a test reads it afterwards), so it is released here and
    // cannot reach the next test.
    FreeClientDebug();
    SetupStartupHooks() = TSetupStartupHooks();
    SetExePath(L"");
    SetEnvironmentVariableW(L"TMP", SavedTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", SavedTemp.c_str());
  }

  // The nine application files, VelClient.exe a copy of a stand-in.
  void MakeInstallation(const wchar_t* standIn, const wchar_t* leaveOut = nullptr) {
    // A failed ASSERT in a helper leaves the helper alone, not the test that called it; the test
    // goes on and fails at its own checks.
    ASSERT_TRUE(ForceFolder(Install));
    ASSERT_TRUE(CopyFileW((ExtractFolderPart(GetModulePath()) + standIn).c_str(), ClientPath().c_str(), FALSE));
    // The DLLs of the build where it has them (wine's own user32 loads a
    // zlib1.dll from the program's folder), placeholders for the others.
    const std::wstring build = ExtractFolderPart(GetModulePath());
    for (const wchar_t* name : NineFiles) {
      // Leaves one file out to make an incomplete installation, as with "xvid.ax". The comparison
      // is case-sensitive, so the name has to be spelled as in the list.
      if (leaveOut && std::wstring(name) == leaveOut) continue;
      if (!CopyFileW((build + name).c_str(), (Install + name).c_str(), FALSE))
        WriteFileBytes(Install + name, "placeholder");
    }
    // The setup ini points at the installation (no trailing backslash: a
    // hand-edited value).
    TSetupSession session(&CreateVelSetupSettings);
    // Cuts the last character, so "...\Game\" is stored as "...\Game" and the settings have to add
    // the backslash themselves. The session ends with this function, which puts the value in the
    // file before RunSetup reads it.
    SetupIni()->WriteString(L"Main", L"InstallPath", Install.substr(0, Install.size() - 1));
  }
  std::wstring ClientPath() const { return Install + L"VelClient.exe"; }
  std::wstring Events() const { return Ascii(ReadFileBytes(ClientPath() + L".events")); }

  // Returns once the client has reported itself ready and its window exists, so the setup can find
  // a running client right away.
  void StartClient(TClient& client, const std::wstring& mode) {
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed, not a literal.
    std::wstring line = L"\"" + ClientPath() + L"\" " + mode;
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &info, &client.Info));
    DWORD pid = client.Info.dwProcessId;
    // An empty mode still leaves the space: "started \r\nready\r\n". The whole file is searched,
    // so a second start with the same mode would match the earlier lines; the loops use a
    // different mode for each start.
    std::wstring ready = L"started " + mode + L"\r\nready\r\n";
    ASSERT_TRUE(WaitFor([&] { return Events().find(ready) != std::wstring::npos; }));
    ASSERT_NE(WindowOf(pid), nullptr);
  }
  // The client window of the process, or null.
  static HWND WindowOf(DWORD pid) {
    // Passing the last window found continues the search behind it; null starts at the top. The
    // class name alone is not enough, since another process may own a window of the same class.
    for (HWND w = FindWindowExW(nullptr, nullptr, L"TVelClientForm", nullptr); w;
         w = FindWindowExW(nullptr, w, L"TVelClientForm", nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == pid) return w;
    }
    return nullptr;
  }
  static bool WaitFor(const std::function<bool()>& done, DWORD ms = 15000) {
    // Subtracting the start tick keeps the limit right even when the tick counter wraps. The
    // condition is tested once more after the loop, so a change during the last sleep still
    // counts.
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(20))
      if (done()) return true;
    return done();
  }
  std::string LogText() const { return ReadFileBytes(Root.File(L"VelSetup.log")); }
  bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  std::wstring SavedTmp;
  std::wstring SavedTemp;
  // Members are destroyed after TearDown, when the leftover clients have been stopped and no
  // longer hold files in these folders.
  TTempFolder Root;
  TTempFolder Temp;
  std::wstring Install;
};

// Reads the defaults from a setup without an ini, changes some values, and then looks at the raw
// file to see which keys were stored.
TEST_F(SetupAppUtil, SettingsDefaultsAndIniKeys) {
  {
    TSetupSession session(&CreateVelSetupSettings);
    TSetupSettings& settings = *SetupSettings();
    EXPECT_EQ(settings.GetInstallPath(),
              GetKnownPath(kpkLocalAppData) + L"\\Kestrel\\Amber Dominion (ver.5)\\");
    EXPECT_EQ(settings.GetProductName(), L"Amber Dominion v.5");
    EXPECT_TRUE(settings.ReadDownloadContent());
    EXPECT_TRUE(settings.ReadDeleteContentArc());
    EXPECT_EQ(settings.GetReportPath(), GetKnownPath(kpkDesktop));
    EXPECT_EQ(settings.GetAppFiles().size(), 9u);
    EXPECT_EQ(settings.GetAppFiles()[0], L"VelClient.exe");
    EXPECT_EQ(static_cast<TGameSetupSettings&>(settings).GetContentListUrl().rfind(L"https://", 0), 0u);
    EXPECT_FALSE(static_cast<TGameSetupSettings&>(settings).BigGetOption());
    // Ticked boxes leave no keys; cleared ones are written.
    settings.WriteDownloadContent(false);
    settings.WriteDeleteContentArc(true);
    // A path equal to its default is treated like a ticked box: no ReportPath key may appear in
    // the file below.
    settings.SetReportPath(GetKnownPath(kpkDesktop));
    settings.SetDownloadPath(L"D:\\Content");
    // Written past the settings object and without a closing backslash, to show that the client
    // paths follow the ini and insert the separator.
    SetupIni()->WriteString(L"Main", L"InstallPath", L"C:\\Games\\Vel");
    EXPECT_EQ(settings.GetClientExePath(), L"C:\\Games\\Vel\\VelClient.exe");
    EXPECT_EQ(settings.GetClientIniPath(), L"C:\\Games\\Vel\\VelClient.ini");
    EXPECT_EQ(settings.GetChromeLogPath(), L"C:\\Games\\Vel\\Chrome.log");
    settings.SetInstallPath(L"E:\\Chosen\\");
    EXPECT_EQ(settings.GetClientLogPath(), L"E:\\Chosen\\VelClient.log");
  }
  // Read after the session's scope has closed, since that is when the changes are certain to be in
  // the file.
  std::string ini = ReadFileBytes(Root.File(L"VelSetup.ini"));
  // Guards the arithmetic below: with fewer than two bytes, size() - 2 would wrap to a huge
  // length.
  ASSERT_GE(ini.size(), 2u);
  EXPECT_EQ(ini.substr(0, 2), "\xFF\xFE");
  // Skips the two-byte mark and halves the byte count, since wchar_t has two bytes on Windows: a
  // file of 42 bytes gives 20 characters.
  std::wstring text(reinterpret_cast<const wchar_t*>(ini.data() + 2), (ini.size() - 2) / 2);
  EXPECT_NE(text.find(L"DownloadContent=0"), std::wstring::npos) << testing::PrintToString(text);
  EXPECT_EQ(text.find(L"DeleteContentArc"), std::wstring::npos);
  EXPECT_EQ(text.find(L"ReportPath"), std::wstring::npos);
  EXPECT_NE(text.find(L"InstallPath=E:\\Chosen\\"), std::wstring::npos);
  EXPECT_NE(text.find(L"DownloadPath=D:\\Content"), std::wstring::npos);
}

TEST_F(SetupAppUtil, ReleaseChannelFromFileName) {
  struct TCase {
    const wchar_t* Name;
    uint8_t Channel;
  } cases[] = {{L"setup_beta.exe", 1},    {L"Setup_ALPHA.exe", 2}, {L"my_live_beta.exe", 0},
               {L"setup.exe", 0},         {L"BetaAlpha.exe", 1},   {L"x-alpha-live.exe", 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(SetupChannelFromFileName(c.Name), c.Channel) << testing::PrintToString(std::wstring(c.Name));
}

TEST_F(SetupAppUtil, OldWindowsIsRefusedAndCompatLayerRemoved) {
  SetEnvironmentVariableW(L"__COMPAT_LAYER", L"WinXPSp3");
  FakeVersion = {5, 1, 2600};
  FakeFaked = true;
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  ASSERT_EQ(MessageBoxCalls.size(), 1u);
  EXPECT_EQ(MessageBoxCalls[0].Caption, L"Установка - Amber Dominion v.5");
  EXPECT_EQ(MessageBoxCalls[0].Text.rfind(L"Приложение не поддерживает данную версию Windows (", 0), 0u);
  EXPECT_EQ(MessageBoxCalls[0].Style, static_cast<UINT>(MB_ICONERROR));
  // A process started later would inherit the variable, so it has to be gone from the environment
  // and not merely ignored.
  EXPECT_EQ(GetEnvVar(L"__COMPAT_LAYER"), L"");
  EXPECT_TRUE(LogHas("Removed __COMPAT_LAYER: WinXPSp3"));
  EXPECT_TRUE(LogHas("FAKED: ")) << LogText();
  EXPECT_TRUE(LogHas(" RealOS=(5.1.2600)"));
  EXPECT_FALSE(LogHas("Installer files path"));  // no mode ran
  // The session is closed on the refusal path as well: neither settings nor ini may stay behind.
  EXPECT_EQ(SetupSettings(), nullptr);
  EXPECT_EQ(SetupIni(), nullptr);
}

TEST_F(SetupAppUtil, LauncherStartsTheClientWhenNotRunning) {
  MakeInstallation(L"ClientStandInCurrent.exe");
  // The client runs on as its own process after this returns, so its events are waited for, and
  // TearDown stops it.
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  // Started once, without arguments.
  ASSERT_TRUE(WaitFor([&] { return Events() == L"started \r\nready\r\n"; })) << Events();
  EXPECT_TRUE(MessageBoxCalls.empty());
  EXPECT_FALSE(LogHas("Installer files path"));
  EXPECT_FALSE(FolderExistsTimed(Temp.File(L"~TVelSetupApp")));
}

// A product whose client cannot be started.
class TUnstartableSettings : public TVelSetupSettings {
 public:
  // Fails the launch while the installation stays complete, so the setup still chooses launcher
  // mode.
  bool LaunchClient() override { return false; }
};

TEST_F(SetupAppUtil, FailedLaunchIsShownAndDebugModeRead) {
  MakeInstallation(L"ClientStandInCurrent.exe");
  {
    TSetupSession session(&CreateVelSetupSettings);
    SetupIni()->WriteInteger(L"Main", L"DebugMode", 1);
  }
  RunSetup(VelSetupAppClass(),
           [] { return std::unique_ptr<TSetupSettings>(new TUnstartableSettings); });
  ASSERT_EQ(MessageBoxCalls.size(), 1u);
  EXPECT_EQ(MessageBoxCalls[0].Text, L"Не удалось запустить Amber Dominion v.5.");
  EXPECT_EQ(MessageBoxCalls[0].Caption, L"Установка - Amber Dominion v.5 - Ошибка");
  EXPECT_EQ(MessageBoxCalls[0].Style, static_cast<UINT>(MB_OK | MB_ICONERROR));
  // DebugMode=1 from the ini must have reached the debug object, which is still there after the
  // run.
  ASSERT_NE(ClientDebug(), nullptr);
  EXPECT_TRUE(ClientDebug()->Verbose);
  EXPECT_EQ(ClientDebug()->MaxFileSize(), 10000000);
  EXPECT_EQ(Events(), L"");
}

TEST_F(SetupAppUtil, LauncherActivatesARunningClient) {
  MakeInstallation(L"ClientStandInCurrent.exe");
  for (const wchar_t* mode : {L"-minimized", L"-hidden"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(mode)));
    // Declared inside the loop so that the first client is stopped before the second starts;
    // otherwise two client windows would compete.
    TClient client;
    StartClient(client, mode);
    HWND window = WindowOf(client.Info.dwProcessId);
    RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(client.Ended());
  }
  // One start each: the running clients were not started again.
  EXPECT_EQ(Events(), L"started -minimized\r\nready\r\nstarted -hidden\r\nready\r\n");
}

TEST_F(SetupAppUtil, OlderClientIsClosedThenInstallerModeRuns) {
  MakeInstallation(L"ClientStandInOlder.exe");
  TClient client;
  StartClient(client, L"");
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  EXPECT_TRUE(client.Ended());
  EXPECT_NE(Events().find(L"1044"), std::wstring::npos);
  // The client left on request: it logged message 1044 and was not forced to end.
  EXPECT_FALSE(LogHas("Trying to terminate"));
  // Installer mode: the installer files are extracted, then the drawing
  // library (a text file in this program) fails to bind; the temporary
  // folder goes again.
  EXPECT_TRUE(LogHas("Installer files path: "));
  EXPECT_TRUE(LogHas("Extract installer files: OK"));
  ASSERT_EQ(MessageBoxCalls.size(), 1u);
  EXPECT_NE(MessageBoxCalls[0].Text.find(L"\"Pixwell.dll\""), std::wstring::npos);
  EXPECT_EQ(MessageBoxCalls[0].Caption, L"Установка - Amber Dominion v.5");
  EXPECT_FALSE(FolderExistsTimed(Temp.File(L"~TVelSetupApp")));
  EXPECT_TRUE(LogHas("Finished"));
}

TEST_F(SetupAppUtil, ClientIgnoringTheMessageIsTerminated) {
  MakeInstallation(L"ClientStandInOlder.exe");
  for (const wchar_t* mode : {L"-ignore1044", L"-hang"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(mode)));
    TClient client;
    StartClient(client, mode);
    if (std::wstring(mode) == L"-hang") {
      // The request must meet a client that already hangs; sent earlier, it might still be
      // handled.
      ASSERT_TRUE(WaitFor([&] { return Events().find(L"hanging") != std::wstring::npos; }));
    }
    ULONGLONG start = GetTickCount64();
    // Called directly, without RunSetup, so that the measured time is that of the closing alone.
    EXPECT_TRUE(CloseRunningClient());
    ULONGLONG took = GetTickCount64() - start;
    EXPECT_TRUE(client.Ended());
    // Slightly under 5 s, because tick counts move in coarse steps and may come out a little
    // short.
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 12000u);  // 5 s, the terminate wait and slack for a loaded machine
  }
  EXPECT_NE(Events().find(L"1044"), std::wstring::npos);  // the ignoring one got it
}

TEST_F(SetupAppUtil, IncompleteInstallationLeavesTheClientAlone) {
  MakeInstallation(L"ClientStandInOlder.exe", L"xvid.ax");
  TClient client;
  StartClient(client, L"");
  // A leftover folder of an earlier run: the next free name is used.
  ASSERT_TRUE(ForceFolder(Temp.File(L"~TVelSetupApp")));
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  EXPECT_FALSE(client.Ended());
  EXPECT_EQ(Events().find(L"1044"), std::wstring::npos);
  // A client window still exists: installer mode ends at once, through its
  // clean-up.
  EXPECT_FALSE(LogHas("Installer files path"));
  EXPECT_TRUE(LogHas("Finished"));
  EXPECT_TRUE(MessageBoxCalls.empty());
  // The setup left this client running, so the test asks it to close in the same way the setup
  // would. With no client window left, the next run gets as far as extracting.
  PostMessageW(FindWindowW(L"TVelClientForm", nullptr), 1044, 0, 0);
  ASSERT_TRUE(client.Ended(10000));
  RunSetup(VelSetupAppClass(), &CreateVelSetupSettings);
  EXPECT_TRUE(LogHas("Installer files path: " + Narrow(Temp.File(L"~TVelSetupApp~2\\"))));
  // The leftover folder is not the setup's own and stays; the "~2" folder made by this run is
  // removed.
  EXPECT_TRUE(FolderExistsTimed(Temp.File(L"~TVelSetupApp")));
  EXPECT_FALSE(FolderExistsTimed(Temp.File(L"~TVelSetupApp~2")));
}

// The program itself: VelSetup.exe beside its ini, run the ordinary way,
// ends normally in both modes.
TEST_F(SetupAppUtil, TheProgramRunsAndExitsNormally) {
  const std::wstring program = Root.File(L"VelSetup.exe");
  ASSERT_TRUE(CopyFileW((ExtractFolderPart(GetModulePath()) + L"VelSetup.exe").c_str(),
                        program.c_str(), FALSE));
  // The hooks and the exe path set in SetUp act in the test process alone. The copied program
  // works out its own paths, and Root is where its log is then found.
  auto run = [&] { return setuptest::RunSetupProgram(program, L"", 60000).ExitCode; };
  // No installation: installer mode, from the program's own payload.
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(LogHas("Starting " + Narrow(program)));
  EXPECT_TRUE(LogHas("Extract installer files: OK"));
  EXPECT_TRUE(LogHas("Finished"));
  EXPECT_FALSE(FolderExistsTimed(Temp.File(L"~TVelSetupApp")));
  // A current installation: the client is started.
  MakeInstallation(L"ClientStandInCurrent.exe");
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(WaitFor([&] { return Events() == L"started \r\nready\r\n"; })) << Events();
}

// A program file cut short (here by a full disk, as a kill would cut it)
// never takes the file's own name: the earlier file, or none, stays.
TEST(SetupAppFiles, AFileCutShortNeverTakesItsNameAndAWholeOneReplacesTheOld) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, L"7ZXA.DLL", MAKEINTRESOURCEW(10));
  ASSERT_NE(found, nullptr);
  // Takes the length from SizeofResource, since a resource has no terminator and may contain zero
  // bytes.
  const std::string whole(static_cast<const char*>(LockResource(LoadResource(module, found))),
                          SizeofResource(module, found));
  // The file has to be larger than the write budget below, or the first extraction would succeed.
  ASSERT_GT(whole.size(), 100000u);
  for (const char* earlier : {"", "the earlier build's file"}) {
    SCOPED_TRACE(earlier);
    TTempFolder folder;
    const std::wstring target = folder.File(L"7ZXA.DLL");
    // One pass starts with an older file at the target, the other with none, so both outcomes of a
    // failed write are covered.
    if (*earlier) testsupport::WriteFileBytes(target, earlier);
    SetFileWriteBudget(100000);
    EXPECT_FALSE(ExtractResourceFile(L"7ZXA.DLL", IncludeTrailingSlash(folder.Path())));
    // Lifts the limit before the second extraction, which has to write the whole file.
    SetFileWriteBudget(-1);
    if (*earlier)
      EXPECT_EQ(ReadFileBytes(target), earlier);
    else
      EXPECT_FALSE(FileExistsTimed(target));
    // The partial file must go after a failure too, not just after a successful extraction.
    EXPECT_FALSE(FileExistsTimed(target + L".part"));
    EXPECT_TRUE(ExtractResourceFile(L"7ZXA.DLL", IncludeTrailingSlash(folder.Path())));
    EXPECT_EQ(ReadFileBytes(target), whole);
    EXPECT_FALSE(FileExistsTimed(target + L".part"));
  }
}

}  // namespace
