// Installer mode of the real VelSetup.exe: the program is copied into a
// folder of the test (beside its own ini and log) under the name a case
// needs and started with the temporary folder pointed at a folder of the
// test. It extracts its payload, binds the libraries, runs the framework
// and cleans up; a startup error is a real system message box, read and
// closed here. The application object itself is also checked in this
// process, on the built-in skin. The wizard of the real program is driven
// by input alone (clicks at its elements' places, measured on the same
// wizard laid out in this process; Esc and Enter typed into its dialogs),
// with a picture of each page in the build folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "tests/setup/InstallCheckSupport.h"
#include "tests/setup/InstallerWizardSupport.h"
#include "tests/setup/SetupProgramRun.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"

namespace {

// The wizard measured in this process has the product's HTTP service; the
// pictures need zlib, bound before a test moves the program's path.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

using setuptest::ClickAt;
using setuptest::EndExplorersStartedBy;
using setuptest::FindProcessWindow;
using setuptest::InstallerMode;
using setuptest::InstallerWizard;
using setuptest::Narrow;
using setuptest::ShootScreenOf;
using setuptest::TInProcessFramework;
using setuptest::TypeKey;
using setuptest::UninstallEntryExists;
using setuptest::WaitForProcessWindow;

// The program carries the six installer files and the client's nine
// program files as RCDATA named by file name (the libraries and the client
// are this build's own), the built-in skin with its fonts and icon, and
// the framework's cursors.
TEST_F(InstallerMode, ProgramCarriesItsPayload) {
  const std::wstring build = ExtractFolderPart(GetModulePath());
  HMODULE program = LoadLibraryExW((build + L"VelSetup.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  auto resource = [&](const std::wstring& name, LPCWSTR type) {
    HRSRC found = FindResourceW(program, name.c_str(), type);
    if (!found) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(program, found)));
    return std::string(data, SizeofResource(program, found));
  };
  EXPECT_TRUE(resource(L"VelClient.exe", RT_RCDATA) == ReadFileBytes(build + L"VelClient.exe"));
  TVelSetupSettings settings;
  std::vector<std::wstring> names = {L"bin.7z", L"binFlash.7z", L"Pixwell.dll"};
  for (const std::wstring& name : settings.GetAppFiles()) names.push_back(name);
  for (const std::wstring& name : names) {
    SCOPED_TRACE(Narrow(name));
    const std::string bytes = resource(name, RT_RCDATA);
    ASSERT_FALSE(bytes.empty());
    if (name.ends_with(L".7z")) {
      EXPECT_EQ(bytes.substr(0, 2), "7z");
      continue;
    }
    // The build's own files, where it made them (beside the programs).
    const std::string own = ReadFileBytes(build + name);
    if (!own.empty()) {
      EXPECT_TRUE(own == bytes);
    }
  }
  EXPECT_FALSE(resource(L"fonts.xml1", RT_RCDATA).empty());
  EXPECT_NE(FindResourceW(program, L"MAINICON", RT_GROUP_ICON), nullptr);
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(32760), RT_GROUP_CURSOR), nullptr);
  FreeLibrary(program);
}

// The whole framework step runs: all six files extracted, every library
// bound (no startup error), and the clean-up frees them all before it
// deletes the folder, which is therefore gone. A folder of an earlier run
// is left alone and the next free name used.
TEST_F(InstallerMode, BindsEverythingAndDeletesItsFolder) {
  ASSERT_TRUE(ForceFolder(Temp.File(L"~TVelSetupApp")));
  const std::wstring program = Place(L"VelSetup.exe");
  setuptest::TProgramRun run = setuptest::RunSetupProgram(program);
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_TRUE(run.MessageBoxes.empty()) << Narrow(run.MessageBoxes.front());
  const std::string log = Log(program);
  EXPECT_NE(log.find("Installer files path: " + Narrow(Temp.File(L"~TVelSetupApp~2\\"))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Extract installer files: OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
  EXPECT_EQ(log.find("ExtractFile failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Setup channel: 0"), std::string::npos) << log;
  EXPECT_TRUE(EndsWithFinished(log)) << log;
  EXPECT_EQ(TempFolders(), std::vector<std::wstring>{L"~TVelSetupApp"});
}

// The release channel comes from the program's own file name.
TEST_F(InstallerMode, ChannelFollowsTheFileName) {
  struct TCase {
    const wchar_t* Name;
    int Channel;
  } cases[] = {{L"setup_beta.exe", 1}, {L"Setup_ALPHA.exe", 2}, {L"my_live_beta.exe", 0},
               {L"setup.exe", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Name));
    const std::wstring program = Place(c.Name);
    setuptest::TProgramRun run = setuptest::RunSetupProgram(program);
    EXPECT_EQ(run.ExitCode, 0u);
    const std::string log = Log(program);
    EXPECT_NE(log.find("Setup channel: " + std::to_string(c.Channel)), std::string::npos) << log;
    EXPECT_TRUE(EndsWithFinished(log)) << log;
  }
  EXPECT_TRUE(TempFolders().empty());
}

// Variants that fail before the framework: a drawing library or 7-Zip
// library that does not load (a text file in its place) is named in the
// message box, 7-Zip by the full path of the extracted file; a missing
// Flash archive ends installer mode without a message. The clean-up still
// unbinds what was bound and deletes the folder.
TEST_F(InstallerMode, StartupFailuresEndThroughTheCleanUp) {
  const std::wstring folder = Temp.File(L"~TVelSetupApp\\");
  struct TCase {
    std::wstring Variant;
    std::wstring Component;  // empty: no message box
    const char* LogLine;
  } cases[] = {
      {L"nopixwell", L"\"Pixwell.dll\"", "Extract installer files: OK"},
      {L"no7zxa", L"\"" + folder + L"7zxa.dll\"", "Extract installer files: OK"},
      {L"noflash", L"", "ExtractFile failed: binFlash.7z; resource opening error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Variant));
    const std::wstring program = Place(L"VelSetup.exe", L"setupvariants\\" + c.Variant);
    setuptest::TProgramRun run =
        setuptest::RunSetupProgram(program, L"InstallerMode-" + c.Variant + L".png");
    EXPECT_EQ(run.ExitCode, 0u);
    if (c.Component.empty()) {
      EXPECT_TRUE(run.MessageBoxes.empty());
    } else {
      ASSERT_EQ(run.MessageBoxes.size(), 1u);
      EXPECT_EQ(run.MessageBoxes[0].rfind(L"Установка - Amber Dominion v.5|", 0), 0u)
          << testing::PrintToString(run.MessageBoxes[0]);
      EXPECT_NE(run.MessageBoxes[0].find(c.Component), std::wstring::npos)
          << testing::PrintToString(run.MessageBoxes[0]);
    }
    const std::string log = Log(program);
    EXPECT_NE(log.find(c.LogLine), std::string::npos) << log;
    EXPECT_EQ(log.find("Setup channel:"), std::string::npos) << log;  // no application made
    EXPECT_TRUE(EndsWithFinished(log)) << log;
    EXPECT_TRUE(TempFolders().empty());
    DeleteFileW(ReplaceExtension(program, L".log").c_str());
  }
}

// The application object on the built-in skin, in this process: its names,
// resource suffix, icon, DPI awareness and the DPI that [Scale] ForceDPI
// forces (0 leaves the screen's).
TEST_F(InstallerMode, ApplicationObjectOfTheSetup) {
  TInProcessFramework framework(Root.File(L"setup_alpha.exe"));
  ASSERT_TRUE(framework.Ready);
  for (int forced : {0, 144}) {
    SCOPED_TRACE(forced);
    TSetupSession session(&CreateVelSetupSettings);
    SetupIni()->WriteInteger(L"Scale", L"ForceDPI", forced);
    StartApplication(VelSetupAppClass().Create());
    auto* app = static_cast<TSetupApp*>(Application());
    EXPECT_EQ(app->GetAppName(), L"TVelSetupApp");
    EXPECT_EQ(app->GetAppTitle(), L"TVelSetupApp");
    EXPECT_EQ(app->GetResourceSuffix(), L"1");
    EXPECT_TRUE(app->IsDpiAware());
    EXPECT_NE(app->Icon(), nullptr);
    ASSERT_NE(SkinLibrary(), nullptr);
    EXPECT_EQ(SkinLibrary()->LibraryClassName(), L"TBrowserApplicationSkinLibrary");
    // Its fonts.xml1 brought the skin's own PT Sans, plain and bold: the
    // fonts library answers them from its custom fonts, not the system's.
    for (bool bold : {false, true}) {
      bool made = true;
      EXPECT_NE(FontsLibrary()->FindTypeface(L"PT Sans", true, made, bold, false), 0u) << bold;
      EXPECT_FALSE(made) << bold;
    }
    // The channel of the name the program was started by (this test
    // program's), not of the path the ini file follows.
    EXPECT_EQ(app->Channel, 0);
    EXPECT_EQ(app->Dpi(), forced ? forced : 96);
    FreeApplication();
  }
}



// The real program through its five pages by clicks alone: Cancel answered
// No (Esc) on the Path page keeps the wizard; Install with the download
// unticked puts the client's files into the chosen folder and reaches the
// Last page; End with Launch unticked ends the setup, which removes its
// temporary folder and logs "Finished".
TEST_F(InstallerWizard, InstallsTheClientByInput) {
  const std::wstring program = Place(L"VelSetup.exe");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  Shots.push_back(ShootScreenOf(wizard, L"1-welcome"));
  ASSERT_TRUE(ClickAt(wizard, Places.Next));
  Shots.push_back(ShootScreenOf(wizard, L"2-path"));
  ASSERT_TRUE(ClickAt(wizard, Places.Cancel));
  HWND question = WaitForProcessWindow(Process.dwProcessId, wizard, 10000);
  ASSERT_NE(question, nullptr) << "Cancel asked nothing";
  testsupport::PumpFor(500);
  ShootScreenOf(question, L"cancel-question");
  TypeKey(question, VK_ESCAPE);
  EXPECT_FALSE(IsWindowVisible(question));
  EXPECT_TRUE(IsWindowVisible(wizard));
  EXPECT_EQ(WaitForSingleObject(Process.hProcess, 0), DWORD(WAIT_TIMEOUT));

  ASSERT_TRUE(ClickAt(wizard, Places.Next));
  Shots.push_back(ShootScreenOf(wizard, L"3-tasks"));
  ASSERT_TRUE(Places.DownloadTicked);
  ASSERT_TRUE(ClickAt(wizard, Places.DownloadBox));
  Shots.push_back(ShootScreenOf(wizard, L"3-tasks-unticked"));
  ASSERT_TRUE(ClickAt(wizard, Places.Next));
  ShootScreenOf(wizard, L"4-progress");

  // The installation ends with the client's program files in the folder.
  TVelSetupSettings settings;
  const std::wstring game = Root.File(L"Game\\");
  const bool installed = testsupport::PumpMessagesUntil(
      [&] {
        for (const std::wstring& name : settings.GetAppFiles())
          if (!FileExistsTimed(game + name)) return false;
        return true;
      },
      120000);
  ASSERT_TRUE(installed) << "the client's files did not arrive";
  testsupport::PumpFor(2000);  // the Last page follows on the next ticks
  Shots.push_back(ShootScreenOf(wizard, L"5-last"));
  ASSERT_TRUE(ClickAt(wizard, Places.LaunchBox));
  Shots.push_back(ShootScreenOf(wizard, L"5-last-unticked"));
  ExpectEachPictureChanged();
  ASSERT_TRUE(ClickAt(wizard, Places.Next));
  ASSERT_TRUE(Ended(30000)) << "End did not end the setup";
  EXPECT_EQ(ExitCode(), 0u);

  for (const std::wstring& name : settings.GetAppFiles()) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_GT(FileSizeOrDefault(game + name, false, -1), 0);
  }
  EXPECT_TRUE(ReadFileBytes(game + L"VelClient.exe") ==
              ReadFileBytes(ExtractFolderPart(GetModulePath()) + L"VelClient.exe"));
  EXPECT_TRUE(UninstallEntryExists());
  const std::string log = Log(program);
  EXPECT_NE(log.find("Chrome decompress finished"), std::string::npos) << log;
  EXPECT_TRUE(EndsWithFinished(log)) << log;
  EXPECT_TRUE(TempFolders().empty());
}

// At ForceDPI 144 the real program shows every page enlarged (pictures
// "InstallerWizard-144-*"), clicked at the places of the same scale, and
// installs and ends as at 96 DPI.
TEST_F(InstallerWizard, PagesAtForceDpi144) {
  Places = MeasureWizard(144);
  const std::wstring program =
      Place(L"VelSetup.exe", L"", L"[Scale]\r\nForceDPI=144\r\n");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  RECT r;
  GetWindowRect(wizard, &r);
  EXPECT_GT(r.right - r.left, 637 * 3 / 2 - 10) << "not enlarged";
  ToProgress(wizard, L"144-");
  TVelSetupSettings settings;
  const std::wstring game = Root.File(L"Game\\");
  ASSERT_TRUE(testsupport::PumpMessagesUntil(
      [&] {
        for (const std::wstring& name : settings.GetAppFiles())
          if (!FileExistsTimed(game + name)) return false;
        return true;
      },
      120000))
      << "the client's files did not arrive";
  testsupport::PumpFor(2000);
  Shots.push_back(ShootScreenOf(wizard, L"144-5-last"));
  ASSERT_TRUE(ClickAt(wizard, Places.LaunchBox));
  Shots.push_back(ShootScreenOf(wizard, L"144-5-last-unticked"));
  ExpectEachPictureChanged();
  ASSERT_TRUE(ClickAt(wizard, Places.Next));
  ASSERT_TRUE(Ended(30000)) << "End did not end the setup";
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_TRUE(EndsWithFinished(Log(program))) << Log(program);
  EXPECT_TRUE(TempFolders().empty());
}

// The libraries of the temporary folder in the order the running program
// loaded them (its module list keeps the load order): zlib, the drawing
// library, 7-Zip, then libcurl. All are still loaded while the wizard
// runs; the ordinary end then frees them and deletes the folder. Under
// wine the system's own zlib1.dll is loaded with the system libraries, and
// the loader answers the setup's load of the extracted one with it: zlib
// then counts from that module.
TEST_F(InstallerWizard, BindsItsLibrariesInOrder) {
  const std::wstring program = Place(L"VelSetup.exe");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  const std::wstring folder = Temp.File(L"~TVelSetupApp\\");
  std::vector<std::wstring> loaded;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, Process.dwProcessId);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
    if (_wcsnicmp(entry.szExePath, folder.c_str(), folder.size()) == 0 ||
        _wcsicmp(entry.szModule, L"zlib1.dll") == 0)
      loaded.push_back(entry.szModule);
  CloseHandle(snapshot);
  EXPECT_EQ(loaded, (std::vector<std::wstring>{L"zlib1.dll", L"Pixwell.dll", L"7zxa.dll",
                                               L"libcurl.dll"}))
      << testing::PrintToString(loaded);
  PostThreadMessageW(Process.dwThreadId, WM_QUIT, 0, 0);
  ASSERT_TRUE(Ended(30000)) << "the setup did not end";
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_TRUE(EndsWithFinished(Log(program))) << Log(program);
  EXPECT_TRUE(TempFolders().empty());
}

// Cancel on the Welcome page answered Yes (Enter) ends the setup the
// ordinary way: nothing installed, its temporary folder gone, the log
// ending with "Finished".
TEST_F(InstallerWizard, CancelAnsweredYesEndsTheSetup) {
  const std::wstring program = Place(L"VelSetup.exe");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  ASSERT_TRUE(ClickAt(wizard, Places.Cancel));
  HWND question = WaitForProcessWindow(Process.dwProcessId, wizard, 10000);
  ASSERT_NE(question, nullptr) << "Cancel asked nothing";
  TypeKey(question, VK_RETURN);
  ASSERT_TRUE(Ended(30000)) << "Yes did not end the setup";
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_FALSE(FileExistsTimed(Root.File(L"Game\\VelClient.exe")));
  EXPECT_TRUE(EndsWithFinished(Log(program))) << Log(program);
  EXPECT_TRUE(TempFolders().empty());
}

// A program whose engine archive is damaged: Install ends in the error
// dialog (the unpacking's failure, logged with the archive), No ends the
// setup, and nothing stands as installed: no client program, no uninstall
// entry, no temporary folder.
TEST_F(InstallerWizard, DamagedEngineArchiveEndsInAnError) {
  const std::wstring program = Place(L"VelSetup.exe", L"setupvariants\\badbin");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  ToProgress(wizard, L"badbin-");
  ExpectEachPictureChanged();
  HWND error = WaitForProcessWindow(Process.dwProcessId, wizard, 60000);
  ASSERT_NE(error, nullptr) << "no error dialog";
  testsupport::PumpFor(500);
  ShootScreenOf(error, L"badbin-error");
  TypeKey(error, VK_ESCAPE);
  ASSERT_TRUE(Ended(30000)) << "the setup did not end after the error";
  EXPECT_EQ(ExitCode(), 0u);

  const std::wstring game = Root.File(L"Game\\");
  EXPECT_FALSE(FileExistsTimed(game + L"VelClient.exe"));
  EXPECT_FALSE(UninstallEntryExists());
  const std::string log = Log(program);
  EXPECT_NE(log.find("decompress.Extract failed"), std::string::npos) << log;
  EXPECT_NE(log.find("bin.7z"), std::string::npos) << log;
  EXPECT_EQ(log.find("Chrome decompress finished"), std::string::npos) << log;
  EXPECT_TRUE(EndsWithFinished(log)) << log;
  EXPECT_TRUE(TempFolders().empty());
}


// The same damaged program with the report asked for: Yes (Enter) opens the
// report form, and once the pack is made, Enter on its focused OK saves the
// pack into the report folder; the setup then ends.
TEST_F(InstallerWizard, DamagedEngineArchiveReportIsSaved) {
  const std::wstring reports = Root.File(L"Reports");
  ASSERT_TRUE(ForceFolder(reports));
  const std::wstring program =
      Place(L"VelSetup.exe", L"setupvariants\\badbin", L"ReportPath=" + reports + L"\r\n");
  HWND wizard = Start(program);
  ASSERT_NE(wizard, nullptr) << "no wizard window";
  ToProgress(wizard, L"badbin-report-");
  HWND error = WaitForProcessWindow(Process.dwProcessId, wizard, 60000);
  ASSERT_NE(error, nullptr) << "no error dialog";
  TypeKey(error, VK_RETURN);
  HWND report = nullptr;
  testsupport::PumpMessagesUntil(
      [&] {
        report = FindProcessWindow(Process.dwProcessId, wizard);
        return report && report != error && IsWindowVisible(report);
      },
      20000);
  ASSERT_TRUE(report && report != error) << "Yes opened no report form";
  // The progress panel gives way to the result panel (path edit and OK):
  // a large part of the form changes, more than the moving gauge does.
  const testsupport::TWindowShot first = ShootScreenOf(report, L"badbin-report-making");
  bool made = false;
  for (int i = 0; i < 30 && !made; ++i) {
    testsupport::PumpFor(1000);
    const testsupport::TWindowShot now = ShootScreenOf(report, L"badbin-report-made");
    if (now.Pixels.size() != first.Pixels.size()) continue;
    size_t changed = 0;
    for (size_t p = 0; p < now.Pixels.size(); ++p) changed += now.Pixels[p] != first.Pixels[p];
    made = changed * 20 > now.Pixels.size();
  }
  ASSERT_TRUE(made) << "the pack was not made";
  TypeKey(report, VK_RETURN);
  ASSERT_TRUE(Ended(30000)) << "the setup did not end after the report";
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_EQ(EndExplorersStartedBy(Process.dwProcessId), 1) << "the saved pack is shown in Explorer";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((reports + L"\\*logs_*.tar.gz").c_str(), &data);
  EXPECT_NE(find, INVALID_HANDLE_VALUE) << "no pack in the report folder";
  if (find != INVALID_HANDLE_VALUE) {
    EXPECT_GT(data.nFileSizeLow, 0u);
    FindClose(find);
  }
  EXPECT_FALSE(FileExistsTimed(Root.File(L"Game\\VelClient.exe")));
  EXPECT_TRUE(EndsWithFinished(Log(program))) << Log(program);
  EXPECT_TRUE(TempFolders().empty());
}

}  // namespace
