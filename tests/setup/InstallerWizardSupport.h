// The installer-mode fixtures shared by the tests that run the real
// VelSetup.exe: InstallerMode places a copy of the program in a folder of
// the test (beside its own setup ini, the installation pointed at a folder
// that does not exist) with the temporary folder pointed at a folder of
// the test; InstallerWizard also starts it and drives its wizard by input
// alone: clicks at its elements' places, measured on the same wizard laid
// out in the test's process, and keys typed into its dialogs, with
// pictures saved in the build folder. Test-thread only; the tests take the
// display-focus lock.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <memory>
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
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowShot.h"

namespace setuptest {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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

// ---- the wizard of the real program, driven by input alone

// Places in the wizard's window (from its top-left corner, pixels at the
// display's 96 DPI or at the forced DPI), measured on the wizard laid out in this process on the
// same built-in skin.
struct TWizardPlaces {
  POINT Next{}, Cancel{}, DownloadBox{}, LaunchBox{};
  bool DownloadTicked = false;
};

// A visible top-level window of the process other than except.
inline HWND FindProcessWindow(DWORD processId, HWND except) {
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

inline HWND WaitForProcessWindow(DWORD processId, HWND except, DWORD limitMs) {
  HWND found = nullptr;
  testsupport::PumpMessagesUntil(
      [&] { return (found = FindProcessWindow(processId, except)) != nullptr; }, limitMs);
  return found;
}

inline void PressLeftButton() {
  for (DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
  }
}

// A click at a place of the window; the window is brought to the front first.
inline bool ClickAt(HWND window, POINT place) {
  SetForegroundWindow(window);
  RECT r;
  GetWindowRect(window, &r);
  if (!testsupport::MoveCursorTo(r.left + place.x, r.top + place.y)) return false;
  PressLeftButton();
  testsupport::PumpFor(600);
  return true;
}

// A key typed into the window, which takes the foreground first.
inline void TypeKey(HWND window, WORD vk) {
  SetForegroundWindow(window);
  SetFocus(window);
  testsupport::PumpFor(200);
  testsupport::SendKey(vk);
  testsupport::PumpFor(600);
}

// What the screen shows of the window (a layered window is read from the
// screen, not from its own DC), saved as InstallerWizard-<name>.png in the
// build folder.
inline testsupport::TWindowShot ShootScreenOf(HWND window, const std::wstring& name) {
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
inline int EndExplorersStartedBy(DWORD parent) {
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

}  // namespace setuptest
