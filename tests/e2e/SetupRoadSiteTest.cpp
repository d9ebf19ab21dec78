// The setup's whole road as a player takes it: the real VelSetup.exe,
// copied into a fresh folder, installs the client from its own payload and
// the game content from Debian's nginx (its setup ini points the content
// list there in debug mode), driven by input alone; the installed client
// then plays on the local game site (tests/e2e/game_site.py); a second
// start of the setup finds the installation current and starts the client
// (launcher mode); the uninstall entry's command removes everything again.
//
// The uninstall entry and the shortcuts are per user: the test clears them
// first and takes the setup-installation lock with the client's and the
// display's.
#include "tests/e2e/SiteFixture.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/FileUtil.h"
#include "setup/Main.h"
#include "tests/setup/ContentServer.h"
#include "tests/setup/InstallCheckSupport.h"
#include "tests/setup/WizardDriver.h"
#include "tests/support/TestCurl.h"

using namespace e2etest;
using setuptest::LinkTarget;
using setuptest::Narrow;
using setuptest::UninstallEntryExists;
using setuptest::UninstallText;

namespace {

// The wizard measured in this process has the product's HTTP service.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vel";
const wchar_t ShortcutName[] = L"Amber Dominion v.5.lnk";
const wchar_t PicturePrefix[] = L"SetupRoad-";

std::wstring ShortcutPath(int kind) {
  return IncludeTrailingSlash(GetSpecialFolder(false, kind, false)) + ShortcutName;
}

// The bytes of an RCDATA resource of the program, by file name.
std::string PayloadBytes(const std::wstring& program, const std::wstring& name) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return std::string();
  std::string bytes;
  if (HRSRC found = FindResourceW(module, name.c_str(), RT_RCDATA)) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    bytes.assign(data, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return bytes;
}

class SetupRoadSiteTest : public VelClientSiteTest {
 protected:
  void SetUp() override {
    SavedTmp = GetEnvVar(L"TMP");
    SavedTemp = GetEnvVar(L"TEMP");
    SetEnvironmentVariableW(L"TMP", Temp.Path().c_str());
    SetEnvironmentVariableW(L"TEMP", Temp.Path().c_str());
    CoInitialize(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
    for (int kind : {0, 2}) DeleteFileW(ShortcutPath(kind).c_str());
    Build = ExtractFolderPart(GetModulePath());
    Places = setuptest::MeasureWizard(Folder.File(L"measure.exe"));
    SetExePath(GetModulePath());  // the measuring moved the program's path
    Install = Folder.File(L"Game");
    Download = Folder.File(L"Download");
  }
  void TearDown() override {
    EndSetup();
    for (DWORD id : ProcessesIn(Install))
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
        TerminateProcess(process, 1000);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
    for (int kind : {0, 2}) DeleteFileW(ShortcutPath(kind).c_str());
    CoUninitialize();
    SetEnvironmentVariableW(L"TMP", SavedTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", SavedTemp.c_str());
  }

  // VelSetup.exe of the build in a fresh folder, with a setup ini that
  // chooses the install and download folders and, in debug mode, the
  // content list of the content server.
  std::wstring PlaceSetup(const setuptest::TContentServer& content) {
    const std::wstring folder = Folder.File(L"setup");
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring program = folder + L"\\VelSetup.exe";
    EXPECT_TRUE(CopyFileW((Build + L"VelSetup.exe").c_str(), program.c_str(), FALSE));
    const std::wstring ini = L"[Main]\r\nDebugMode=1\r\nDebugContentListUrl=" +
                             content.Url(L"/game_content.json") + L"\r\nInstallPath=" + Install +
                             L"\\\r\nDownloadPath=" + Download + L"\r\n";
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(ini.data()), ini.size() * sizeof(wchar_t));
    testsupport::WriteFileBytes(ReplaceExtension(program, L".ini"), bytes);
    return program;
  }

  // Starts the setup; answers its first visible window (null: none within
  // a minute).
  HWND StartSetup(const std::wstring& program) {
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        ExtractFolderPart(program).c_str(), &info, &Setup))
      return nullptr;
    HWND window = setuptest::WaitForProcessWindow(Setup.dwProcessId, nullptr, 60000);
    testsupport::PumpFor(1500);  // shown and painted
    return window;
  }
  bool SetupEnded(DWORD limitMs) {
    return testsupport::PumpMessagesUntil(
        [&] { return WaitForSingleObject(Setup.hProcess, 0) == WAIT_OBJECT_0; }, limitMs);
  }
  DWORD SetupExitCode() {
    DWORD code = 1000;
    GetExitCodeProcess(Setup.hProcess, &code);
    return code;
  }
  void EndSetup() {
    if (!Setup.hProcess) return;
    if (WaitForSingleObject(Setup.hProcess, 0) != WAIT_OBJECT_0)
      TerminateProcess(Setup.hProcess, 1000);
    WaitForSingleObject(Setup.hProcess, 5000);
    CloseHandle(Setup.hProcess);
    CloseHandle(Setup.hThread);
    Setup = {};
  }
  testsupport::TWindowShot Shoot(HWND window, const std::wstring& name) {
    return setuptest::ShootScreenOf(window, name, PicturePrefix);
  }

  // The setup's own folders under the test's temporary folder (the client
  // keeps its data folder there too).
  std::vector<std::wstring> TempFolders() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Temp.File(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name.starts_with(L"~TVelSetupApp") && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }
  std::string ClientLog() {
    return testsupport::ReadFileBytes(Install + L"\\VelClient.log");
  }
  // The game page in the main tab: its block, rgb(0, 160, 80), fills much
  // of a 160 x 160 square (the engine's frames are JPEG pictures: near that
  // colour), and the page reported its load end to the site after the
  // given length of the site's request log.
  void ExpectGamePage(HWND main, size_t requestsBefore, const std::wstring& picture) {
    testsupport::TWindowShot shot;
    int64_t green = 0;
    for (int i = 0; i < 300 && green < 160 * 160 / 2; ++i) {
      Sleep(200);
      shot = testsupport::ShootWindow(main);
      green = std::count_if(shot.Pixels.begin(), shot.Pixels.end(), IsBlockGreen);
    }
    testsupport::SavePng(shot, Build + PicturePrefix + picture + L".png");
    EXPECT_GE(green, 160 * 160 / 2) << "the game page's block shows in the window";
    for (int i = 0; i < 300 && Requests().find("/echo.php?loaded=1", requestsBefore) ==
                                   std::string::npos;
         ++i)
      Sleep(100);
    EXPECT_NE(Requests().find("/echo.php?loaded=1", requestsBefore), std::string::npos)
        << Requests();
  }
  std::string InstalledIni() {
    return testsupport::ReadTextFileUtf8(Install + L"\\VelClient.ini");
  }
  static bool EndsWithFinished(std::string log) {
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    return log.size() >= 8 && log.compare(log.size() - 8, 8, "Finished") == 0;
  }

  // The installed client's main window, once a process of the install
  // folder shows it (null after the limit).
  HWND WaitForMainWindow(DWORD limitMs) {
    HWND main = nullptr;
    const DWORD deadline = GetTickCount() + limitMs;
    while (!main && GetTickCount() < deadline) {
      const std::vector<DWORD> running = ProcessesIn(Install);
      Seen.insert(running.begin(), running.end());
      main = VisibleWindowOf(running, L"TVelClientForm");
      if (!main) Sleep(200);
    }
    return main;
  }
  // Message 1044 closes the main window; every process of the install
  // folder ends (and Chromium with them).
  void CloseClient(HWND main) {
    PostMessageW(main, 1044, 0, 0);
    for (int i = 0; i < 600 && !ProcessesIn(Install).empty(); ++i) Sleep(200);
    EXPECT_TRUE(ProcessesIn(Install).empty()) << "the client still runs after 120 s";
    Sleep(3000);
    EXPECT_TRUE(ProcessesIn(Install).empty());
    const std::string chromium = ChromiumOf(Seen);
    EXPECT_TRUE(chromium.empty()) << "Chromium processes left: " << chromium;
  }

  std::wstring SavedTmp;
  std::wstring SavedTemp;
  testsupport::TTempFolder Temp;
  std::wstring Build;
  std::wstring Install;
  std::wstring Download;
  setuptest::TWizardPlaces Places;
  PROCESS_INFORMATION Setup{};
};

TEST_F(SetupRoadSiteTest, InstallPlayLaunchAgainAndUninstall) {
  setuptest::TContentServer content;
  if (content.NoNginx()) GTEST_SKIP() << "Debian's nginx is not installed";
  ASSERT_TRUE(content.Started()) << content.StartOutput();
  StartSite(false);
  const std::wstring program = PlaceSetup(content);

  // 1. Installer mode, driven by clicks: Welcome, Path (the new folder of
  // the ini), Tasks (the download ticked, the ini's download folder),
  // Install. The site's settings go into the new folder first.
  HWND wizard = StartSetup(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  ASSERT_TRUE(Places.DownloadTicked);
  Shoot(wizard, L"1-welcome");
  ASSERT_TRUE(setuptest::ClickAt(wizard, Places.Next));
  Shoot(wizard, L"2-path");
  ASSERT_TRUE(CreateDirectoryW(Install.c_str(), nullptr));
  testsupport::WriteFileBytes(Install + L"\\VelClient.ini",
                              "[Main]\r\nCurrentDomain=127.0.0.1:" + Port +
                                  "\r\n[Config]\r\nProxy=127.0.0.1:" + Port + "\r\n");
  ASSERT_TRUE(setuptest::ClickAt(wizard, Places.Next));
  Shoot(wizard, L"3-tasks");
  ASSERT_TRUE(setuptest::ClickAt(wizard, Places.Next));

  // 2. Progress: the pictures of the progress page change while the client
  // is installed and the content downloads and unpacks; then the Last page.
  std::vector<testsupport::TWindowShot> progress;
  const std::wstring lastArchive = Install + L"\\ui\\skin\\main.xml";
  const bool contentArrived = testsupport::PumpMessagesUntil(
      [&] {
        if (progress.size() < 12) {
          testsupport::TWindowShot shot =
              Shoot(wizard, L"4-progress-" + std::to_wstring(progress.size()));
          if (progress.empty() || shot.Pixels != progress.back().Pixels)
            progress.push_back(std::move(shot));
        }
        return FileExistsTimed(lastArchive) &&
               WaitForSingleObject(Setup.hProcess, 0) == WAIT_TIMEOUT &&
               testsupport::ReadFileBytes(Install + L"\\VelClient.ini").find("Velclient") !=
                   std::string::npos;
      },
      240000);
  ASSERT_TRUE(contentArrived) << "the content never arrived\n"
                              << testsupport::ReadFileBytes(ReplaceExtension(program, L".log"));
  EXPECT_GE(progress.size(), 3u) << "the gauges moved (SetupRoad-4-progress-*.png)";
  testsupport::PumpFor(2000);
  const testsupport::TWindowShot last = Shoot(wizard, L"5-last");
  EXPECT_NE(last.Pixels, progress.back().Pixels) << "the Last page follows the progress";

  // 3. The install folder.
  TVelSetupSettings names;
  for (const std::wstring& name : names.GetAppFiles()) {
    SCOPED_TRACE(Narrow(name));
    const std::string installed = testsupport::ReadFileBytes(Install + L"\\" + name);
    ASSERT_FALSE(installed.empty());
    EXPECT_TRUE(installed == PayloadBytes(Build + L"VelSetup.exe", name));
    const std::string own = testsupport::ReadFileBytes(Build + name);
    if (!own.empty()) {
      EXPECT_TRUE(installed == own) << "the build's own file";
    }
  }
  EXPECT_TRUE(testsupport::ReadFileBytes(Install + L"\\VelClient.exe") ==
              testsupport::ReadFileBytes(Build + L"VelClient.exe"));
  const std::wstring engine = Install + L"\\Chrome\\87.4280.2292\\";
  EXPECT_TRUE(testsupport::ReadFileBytes(engine + L"libcef.dll") ==
              testsupport::ReadFileBytes(Build + L"platform\\libcef\\libcef.dll"));
  EXPECT_NE(GetFileAttributesW((engine + L"Flash").c_str()), INVALID_FILE_ATTRIBUTES);
  const testsupport::TUnixRunResult diff = testsupport::RunUnixScript(
      "cd " + testsupport::ShellQuote(testsupport::UnixPath(Install)) +
      " && for d in maps sounds ui; do diff -r " + testsupport::ShellQuote(content.Dir() + "/ref") +
      "/$d $d || exit 1; done");
  EXPECT_EQ(diff.ExitCode, 0) << diff.Output;
  const std::wstring exe = Install + L"\\VelClient.exe";
  for (int kind : {0, 2})
    EXPECT_EQ(CompareFileNames(LinkTarget(ShortcutPath(kind)), exe), 0) << "kind " << kind;
  EXPECT_EQ(UninstallText(L"UninstallString"), L"\"" + exe + L"\" -uninstall");
  EXPECT_EQ(UninstallText(L"DisplayVersion"), L"5.0.13.69291");
  EXPECT_EQ(CompareFileNames(ExcludeTrailingSlash(UninstallText(L"InstallLocation")), Install), 0);
  std::string ini = InstalledIni();
  EXPECT_EQ(IniValue(ini, "Velclient"), "13") << ini;
  EXPECT_EQ(IniValue(ini, "Proxy"), "127.0.0.1:" + Port) << ini;
  EXPECT_EQ(IniValue(ini, "CurrentDomain"), "127.0.0.1:" + Port) << ini;

  // 4. End with Launch ticked: the setup starts the client and ends clean.
  ASSERT_TRUE(setuptest::ClickAt(wizard, Places.Next));
  ASSERT_TRUE(SetupEnded(60000)) << "End did not end the setup";
  EXPECT_EQ(SetupExitCode(), 0u);
  const std::string setupLog = testsupport::ReadFileBytes(ReplaceExtension(program, L".log"));
  EXPECT_TRUE(EndsWithFinished(setupLog)) << setupLog;
  EXPECT_TRUE(TempFolders().empty());
  EndSetup();

  // 5. The client the setup started: the update phase, then the main
  // window; a game link handed over by a second start opens the game page
  // in the main tab (its block's pixels), whose bridge gives the shell the
  // nick; message 1044 closes it and nothing is left running.
  HWND main = WaitForMainWindow(240000);
  ASSERT_NE(main, nullptr) << "the installed client shows no main window\n" << ClientLog();
  const size_t before = Requests().size();
  TClientProcess link(exe, Install, L"\"vel://https://127.0.0.1:" + Widen(Port) + L"/main.php\"");
  EXPECT_EQ(link.Wait(60000), 0u) << "the second start handed the link over and ended";
  ExpectGamePage(main, before, L"6-client-game");
  CloseClient(main);
  std::string clientLog = ClientLog();
  EXPECT_NE(clientLog.find("----END UPDATE----"), std::string::npos) << clientLog;
  EXPECT_NE(LastLine(clientLog).find("Finished"), std::string::npos) << LastLine(clientLog);
  EXPECT_EQ(clientLog.find("Exception"), std::string::npos) << clientLog;
  ini = InstalledIni();
  EXPECT_EQ(IniValue(ini, "LastMyNick"), "Tester") << "the page's nick reached the shell: " << ini;
  EXPECT_EQ(IniValue(ini, "Proxy"), "127.0.0.1:" + Port) << ini;

  // 6. A second start of the setup finds the installation current: it
  // starts the client (launcher mode: no payload, no wizard, and so no
  // installer-mode "Finished") and ends.
  const size_t setupLogBefore =
      testsupport::ReadFileBytes(ReplaceExtension(program, L".log")).size();
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             ExtractFolderPart(program).c_str(), &info, &Setup));
  ASSERT_TRUE(SetupEnded(60000)) << "launcher mode did not end";
  EXPECT_EQ(SetupExitCode(), 0u);
  EndSetup();
  const std::string launcherLog =
      testsupport::ReadFileBytes(ReplaceExtension(program, L".log")).substr(setupLogBefore);
  EXPECT_EQ(launcherLog.find("Installer files path"), std::string::npos)
      << "no installer mode: " << launcherLog;
  EXPECT_NE(launcherLog.find("Starting "), std::string::npos) << launcherLog;
  EXPECT_TRUE(TempFolders().empty());
  main = WaitForMainWindow(240000);
  ASSERT_NE(main, nullptr) << "launcher mode started no client\n" << ClientLog();
  testsupport::SavePng(testsupport::ShootWindow(main),
                       Build + PicturePrefix + L"7-launcher-client.png");
  CloseClient(main);

  // 7. The uninstall entry's command, answered Yes by the keyboard, removes
  // the folder, both shortcuts and the entry.
  const std::wstring command = UninstallText(L"UninstallString");
  ASSERT_EQ(command, L"\"" + exe + L"\" -uninstall");
  std::wstring uninstallLine = command;
  PROCESS_INFORMATION uninstall{};
  ASSERT_TRUE(CreateProcessW(nullptr, uninstallLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             Folder.Path().c_str(), &info, &uninstall));
  HWND question = setuptest::WaitForProcessWindow(uninstall.dwProcessId, nullptr, 120000);
  EXPECT_NE(question, nullptr) << "the uninstall asked nothing\n" << ClientLog();
  if (question) {
    testsupport::PumpFor(500);
    Shoot(question, L"8-uninstall-question");
    setuptest::TypeKey(question, VK_RETURN);
  }
  const bool ended = testsupport::PumpMessagesUntil(
      [&] { return WaitForSingleObject(uninstall.hProcess, 0) == WAIT_OBJECT_0; }, 120000);
  if (!ended) TerminateProcess(uninstall.hProcess, 1000);
  CloseHandle(uninstall.hProcess);
  CloseHandle(uninstall.hThread);
  ASSERT_TRUE(ended) << "the uninstall did not end";
  // The running uninstall cannot take its own folder at once: what it
  // cannot delete it moves aside or leaves to the next restart, which wine
  // reports done without doing (the folder then stays, empty).
  const testsupport::TUnixRunResult left = testsupport::RunUnixScript(
      "find " + testsupport::ShellQuote(testsupport::UnixPath(Install)) + " -mindepth 1");
  EXPECT_EQ(left.Output, "") << "the install folder's files are gone";
  for (int kind : {0, 2})
    EXPECT_EQ(GetFileAttributesW(ShortcutPath(kind).c_str()), INVALID_FILE_ATTRIBUTES)
        << "kind " << kind;
  EXPECT_FALSE(UninstallEntryExists());
}

}  // namespace
