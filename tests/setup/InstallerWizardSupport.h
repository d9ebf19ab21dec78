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
#include "tests/setup/WizardDriver.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowShot.h"

namespace setuptest {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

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
    return setuptest::MeasureWizard(Root.File(L"measure.exe"), forcedDpi);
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
  // Welcome -> Path -> Tasks (download unticked unless asked for) ->
  // Install, with pictures.
  void ToProgress(HWND wizard, const std::wstring& prefix, bool download = false) {
    Shots.push_back(ShootScreenOf(wizard, prefix + L"1-welcome"));
    ASSERT_TRUE(ClickAt(wizard, Places.Next));
    Shots.push_back(ShootScreenOf(wizard, prefix + L"2-path"));
    ASSERT_TRUE(ClickAt(wizard, Places.Next));
    Shots.push_back(ShootScreenOf(wizard, prefix + L"3-tasks"));
    ASSERT_TRUE(Places.DownloadTicked);
    if (!download) {
      ASSERT_TRUE(ClickAt(wizard, Places.DownloadBox));
      Shots.push_back(ShootScreenOf(wizard, prefix + L"3-tasks-unticked"));
    }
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
