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

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/simage.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/sskins.h"
#include "tests/setup/SetupProgramRun.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"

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

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What a setup application made in this process needs of the framework:
// the setup's texts, the program's path (its setup ini goes beside it),
// the drawing library of the build folder, the image formats and the fonts
// library. All of it but the drawing library is freed again, with the log,
// when it goes.
class TInProcessFramework {
 public:
  explicit TInProcessFramework(const std::wstring& program) {
    InstallSetupTexts();
    SetExePath(program);
    Ready = PixwellBound() || BindPixwell(ExtractFolderPart(GetModulePath()), true);
    if (!Ready) return;
    InitImageFormats();
    CreateFontsLibrary();
  }
  ~TInProcessFramework() {
    FreeFontsLibrary();
    FreeImageFormats();
    FreeClientDebug();
    SetExePath(L"");
  }
  TInProcessFramework(const TInProcessFramework&) = delete;
  TInProcessFramework& operator=(const TInProcessFramework&) = delete;

  bool Ready = false;  // the drawing library is bound
};

class InstallerMode : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedTmp = GetEnvVar(L"TMP");
    SavedTemp = GetEnvVar(L"TEMP");
    SetEnvironmentVariableW(L"TMP", Temp.Path().c_str());
    SetEnvironmentVariableW(L"TEMP", Temp.Path().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", SavedTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", SavedTemp.c_str());
  }

  // Copies the program (of the build folder, or of a variant's folder
  // below it) into the test's folder under name, with a setup ini that
  // points the installation at a folder that does not exist.
  std::wstring Place(const std::wstring& name, const std::wstring& variant = L"",
                     const std::wstring& moreIni = L"") {
    std::wstring source = ExtractFolderPart(GetModulePath());
    if (!variant.empty()) source += variant + L"\\";
    const std::wstring program = Root.File(name);
    EXPECT_TRUE(CopyFileW((source + L"VelSetup.exe").c_str(), program.c_str(), FALSE));
    std::wstring ini = L"[Main]\r\nInstallPath=" + Root.File(L"Game\\") + L"\r\n" + moreIni;
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(ini.data()), ini.size() * sizeof(wchar_t));
    WriteFileBytes(ReplaceExtension(program, L".ini"), bytes);
    return program;
  }

  static std::string Log(const std::wstring& program) {
    return ReadFileBytes(ReplaceExtension(program, L".log"));
  }
  static bool EndsWithFinished(std::string log) {
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    return log.size() >= 8 && log.compare(log.size() - 8, 8, "Finished") == 0;
  }
  // Folders under the test's temporary folder.
  std::vector<std::wstring> TempFolders() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Temp.File(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  std::wstring SavedTmp;
  std::wstring SavedTemp;
  TTempFolder Root;
  TTempFolder Temp;
};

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


// ---- the wizard of the real program, driven by input alone

// Places in the wizard's window (from its top-left corner, pixels at the
// display's 96 DPI or at the forced DPI), measured on the wizard laid out in this process on the
// same built-in skin.
struct TWizardPlaces {
  POINT Next{}, Cancel{}, DownloadBox{}, LaunchBox{};
  bool DownloadTicked = false;
};

// A visible top-level window of the process other than except.
HWND FindProcessWindow(DWORD processId, HWND except) {
  struct TFind {
    DWORD ProcessId;
    HWND Except;
    HWND Found = nullptr;
  } find{processId, except};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& f = *reinterpret_cast<TFind*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != f.ProcessId || window == f.Except || !IsWindowVisible(window)) return TRUE;
        f.Found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

HWND WaitForProcessWindow(DWORD processId, HWND except, DWORD limitMs) {
  HWND found = nullptr;
  testsupport::PumpMessagesUntil(
      [&] { return (found = FindProcessWindow(processId, except)) != nullptr; }, limitMs);
  return found;
}

void PressLeftButton() {
  for (DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
  }
}

// A click at a place of the window; the window is brought to the front first.
bool ClickAt(HWND window, POINT place) {
  SetForegroundWindow(window);
  RECT r;
  GetWindowRect(window, &r);
  if (!testsupport::MoveCursorTo(r.left + place.x, r.top + place.y)) return false;
  PressLeftButton();
  testsupport::PumpFor(600);
  return true;
}

// A key typed into the window, which takes the foreground first.
void TypeKey(HWND window, WORD vk) {
  SetForegroundWindow(window);
  SetFocus(window);
  testsupport::PumpFor(200);
  testsupport::SendKey(vk);
  testsupport::PumpFor(600);
}

// What the screen shows of the window (a layered window is read from the
// screen, not from its own DC), saved as InstallerWizard-<name>.png in the
// build folder.
testsupport::TWindowShot ShootScreenOf(HWND window, const std::wstring& name) {
  RECT r;
  GetWindowRect(window, &r);
  const testsupport::TWindowShot shot = testsupport::ShootScreen(r);
  testsupport::SavePng(shot, ExtractFolderPart(GetModulePath()) + L"InstallerWizard-" + name +
                                 L".png");
  return shot;
}

// Ends the Explorer windows a process started (the setup shows a saved
// report pack in one; left running, it would hold the test's output open)
// and tells how many there were.
int EndExplorersStartedBy(DWORD parent) {
  int ended = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent || _wcsicmp(entry.szExeFile, L"explorer.exe") != 0) continue;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
      ++ended;
    }
  }
  CloseHandle(snapshot);
  return ended;
}

class InstallerWizard : public InstallerMode {
 protected:
  void SetUp() override {
    InstallerMode::SetUp();
    Places = MeasureWizard();
    RegDeleteTreeW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vel");
  }
  void TearDown() override {
    if (Process.hProcess) {
      if (WaitForSingleObject(Process.hProcess, 0) != WAIT_OBJECT_0)
        TerminateProcess(Process.hProcess, 1000);
      WaitForSingleObject(Process.hProcess, 5000);
      EndExplorersStartedBy(Process.dwProcessId);
      CloseHandle(Process.hProcess);
      CloseHandle(Process.hThread);
    }
    InstallerMode::TearDown();
  }

  // forcedDpi: the ini's [Scale] ForceDPI (0: the display's).
  TWizardPlaces MeasureWizard(int forcedDpi = 0) {
    TWizardPlaces places;
    TInProcessFramework framework(Root.File(L"measure.exe"));
    EXPECT_TRUE(framework.Ready);
    if (framework.Ready) {
      TSetupSession session(&CreateVelSetupSettings);
      SetupIni()->WriteInteger(L"Scale", L"ForceDPI", forcedDpi);
      StartApplication(VelSetupAppClass().Create());
      std::unique_ptr<TMainForm> form(CreateForm<TMainForm>(
          testsupport::BuiltinSkinId("TDialogFormSkin_SetupForm"), nullptr));
      RECT window;
      GetWindowRect(form->WindowHandle(), &window);
      const LONG dx = form->Origin.x - window.left, dy = form->Origin.y - window.top;
      auto middle = [&](const TVisualElement* element) {
        const TRect r = element->BoundsRect;
        return POINT{dx + (r.left + r.right) / 2, dy + (r.top + r.bottom) / 2};
      };
      auto box = [&](const TVisualElement* element) {
        const TRect r = element->BoundsRect;
        return POINT{dx + r.left + (r.bottom - r.top) / 2, dy + (r.top + r.bottom) / 2};
      };
      places.Next = middle(form->NextBtn);
      places.Cancel = middle(form->CancelBtn);
      places.DownloadBox = box(form->TasksDownloadContentCheckBox);
      places.LaunchBox = box(form->LastLaunchClientCheckBox);
      places.DownloadTicked = form->TasksDownloadContentCheckBox->Checked;
      form.reset();
      FreeApplication();
    }
    return places;
  }

  // Starts the placed program and waits for its wizard.
  HWND Start(const std::wstring& program) {
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        ExtractFolderPart(program).c_str(), &info, &Process))
      return nullptr;
    HWND wizard = WaitForProcessWindow(Process.dwProcessId, nullptr, 60000);
    testsupport::PumpFor(1500);  // shown and painted
    return wizard;
  }
  // Welcome -> Path -> Tasks (download unticked) -> Install, with pictures.
  void ToProgress(HWND wizard, const std::wstring& prefix) {
    Shots.push_back(ShootScreenOf(wizard, prefix + L"1-welcome"));
    ASSERT_TRUE(ClickAt(wizard, Places.Next));
    Shots.push_back(ShootScreenOf(wizard, prefix + L"2-path"));
    ASSERT_TRUE(ClickAt(wizard, Places.Next));
    Shots.push_back(ShootScreenOf(wizard, prefix + L"3-tasks"));
    ASSERT_TRUE(Places.DownloadTicked);
    ASSERT_TRUE(ClickAt(wizard, Places.DownloadBox));
    Shots.push_back(ShootScreenOf(wizard, prefix + L"3-tasks-unticked"));
    ASSERT_TRUE(ClickAt(wizard, Places.Next));
    // Not compared: a quick installation may already show the Last page.
    ShootScreenOf(wizard, prefix + L"4-progress");
  }
  bool Ended(DWORD limitMs) {
    return testsupport::PumpMessagesUntil(
        [&] { return WaitForSingleObject(Process.hProcess, 0) == WAIT_OBJECT_0; }, limitMs);
  }
  DWORD ExitCode() {
    DWORD code = 1000;
    GetExitCodeProcess(Process.hProcess, &code);
    return code;
  }
  static bool UninstallEntryExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vel", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  // Successive pictures differ (each click changed the page or the box).
  void ExpectEachPictureChanged() {
    for (size_t i = 1; i < Shots.size(); ++i)
      EXPECT_NE(Shots[i - 1].Pixels, Shots[i].Pixels) << "picture " << i;
  }

  TWizardPlaces Places;
  PROCESS_INFORMATION Process{};
  std::vector<testsupport::TWindowShot> Shots;
};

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
