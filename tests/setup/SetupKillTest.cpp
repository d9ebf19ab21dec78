// The real VelSetup.exe ended by TerminateProcess at moments spread over
// the installation of the client (the content download off), each moment
// found from the setup's log and the files it has made, polled (the setup's
// test pause, VEL_SETUP_STEP_PAUSE_MS, holds it at each step long enough to
// be seen); then in the content phase that follows it. After each kill in the client's own
// installation one of two things holds:
// - the folder counts as installed (the launcher's condition: every program
//   file present and the client's version current), and it is exactly the
//   folder, uninstall entry and shortcuts of a clean installation;
// - or it does not, no client program stands in it (so neither the
//   launcher nor a shortcut can start one), and the next run takes installer
//   mode and, driven to its end, gives the clean installation again.
// The wizard is driven by input alone through the InstallerWizard fixture;
// pictures of its pages go to the build folder as InstallerWizard-Kill-*.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FolderRemoval.h"
#include "common/FolderUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "setup/SetupMainForm.h"
#include "tests/setup/ContentServer.h"
#include "tests/setup/InstallCheckSupport.h"
#include "tests/setup/InstallerWizardSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"

namespace {

const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using setuptest::ClickAt;
using setuptest::LinkTarget;
using setuptest::Narrow;
using setuptest::ReadFileBytes;
using setuptest::ReadUninstallValue;
using setuptest::TRegValue;

const wchar_t* const UninstallValues[] = {
    L"DisplayIcon",  L"DisplayName",     L"DisplayVersion", L"MajorVersion", L"MinorVersion",
    L"VersionMajor", L"VersionMinor",    L"InstallLocation", L"Publisher",   L"Language",
    L"UninstallString", L"URLInfoAbout", L"NoModify",       L"NoRepair",     L"EstimatedSize"};

// What an installation left: every file below the install folder (path
// relative to it, and its bytes), the uninstall entry's values and the two
// shortcuts' targets.
struct TInstallation {
  std::map<std::wstring, std::string> Files;
  std::vector<std::wstring> Values;
  std::wstring DesktopTarget, StartMenuTarget;
  bool operator==(const TInstallation&) const = default;
};

void ReadTree(const std::wstring& folder, const std::wstring& relative,
              std::map<std::wstring, std::string>& files) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + relative + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ReadTree(folder, relative + name + L"\\", files);
    else
      files[relative + name] = ReadFileBytes(folder + relative + name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

std::wstring LinkPath(int kind) {
  return IncludeTrailingSlash(GetSpecialFolder(false, kind, false)) + L"Amber Dominion v.5.lnk";
}

std::wstring ShortcutTarget(int kind) {
  return FileExistsTimed(LinkPath(kind)) ? LinkTarget(LinkPath(kind)) : L"(none)";
}

TInstallation ReadInstallation(const std::wstring& folder) {
  TInstallation found;
  ReadTree(folder, L"", found.Files);
  for (const wchar_t* name : UninstallValues) {
    TRegValue value;
    if (!ReadUninstallValue(name, value)) continue;
    found.Values.push_back(std::wstring(name) + L"=" +
                           (value.Type == REG_SZ ? value.Text : std::to_wstring(value.Number)));
  }
  found.DesktopTarget = ShortcutTarget(0);
  found.StartMenuTarget = ShortcutTarget(2);
  return found;
}

// The differences, for the failure message.
std::string Differences(const TInstallation& a, const TInstallation& b) {
  std::string text;
  for (const auto& [name, bytes] : a.Files) {
    auto other = b.Files.find(name);
    if (other == b.Files.end())
      text += " missing " + Narrow(name) + ";";
    else if (other->second != bytes)
      text += " differs " + Narrow(name) + ";";
  }
  for (const auto& [name, bytes] : b.Files)
    if (!a.Files.count(name)) text += " extra " + Narrow(name) + ";";
  if (a.Values != b.Values) text += " uninstall entry " + testing::PrintToString(b.Values) + ";";
  if (a.DesktopTarget != b.DesktopTarget || a.StartMenuTarget != b.StartMenuTarget)
    text += " shortcuts " + Narrow(b.DesktopTarget) + ", " + Narrow(b.StartMenuTarget) + ";";
  return text;
}

bool ClientProcessRuns() {
  bool found = false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    found = _wcsicmp(entry.szExeFile, L"VelClient.exe") == 0;
  CloseHandle(snapshot);
  return found || FindWindowW(L"TVelClientForm", nullptr) != nullptr;
}

class SetupKill : public setuptest::InstallerWizard {
 protected:
  void SetUp() override {
    InstallerWizard::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The setups started pause at each step, so that every moment is seen
    // while the installation still runs.
    SetEnvironmentVariableW(L"VEL_SETUP_STEP_PAUSE_MS", L"40");
    Game = Root.File(L"Game\\");
    Program = Root.File(L"VelSetup.exe");
    ClearInstallation();
  }
  void TearDown() override {
    EndProcess();
    ClearInstallation();
    SetEnvironmentVariableW(L"VEL_SETUP_STEP_PAUSE_MS", nullptr);
    CoUninitialize();
    InstallerWizard::TearDown();
  }

  void ClearInstallation() {
    if (FolderExistsTimed(Game)) DeleteFolderTree(ExcludeTrailingSlash(Game), {}, false);
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKeyPath + 1);
    DeleteFileW(LinkPath(0).c_str());
    DeleteFileW(LinkPath(2).c_str());
  }
  void EndProcess() {
    if (!Process.hProcess) return;
    if (WaitForSingleObject(Process.hProcess, 0) != WAIT_OBJECT_0)
      TerminateProcess(Process.hProcess, 1000);
    WaitForSingleObject(Process.hProcess, 5000);
    CloseHandle(Process.hProcess);
    CloseHandle(Process.hThread);
    Process = {};
  }
  // The program placed afresh (its setup ini as a first start finds it,
  // with moreIni's keys) with no log, started, and taken to the Progress
  // page with the content download unticked, or ticked for a content list
  // of moreIni.
  void StartToProgress(const std::wstring& prefix, const std::wstring& moreIni = L"") {
    Place(L"VelSetup.exe", L"", moreIni);
    DeleteFileW(ReplaceExtension(Program, L".log").c_str());
    HWND wizard = Start(Program);
    ASSERT_NE(wizard, nullptr) << "no wizard window: installer mode was not taken";
    Wizard = wizard;
    ToProgress(wizard, prefix, !moreIni.empty());
  }
  // From the Progress page to the Last page, then End with Launch unticked.
  void FinishInstallation(const std::wstring& prefix) {
    TVelSetupSettings settings;
    ASSERT_TRUE(testsupport::PumpMessagesUntil(
        [&] {
          for (const std::wstring& name : settings.GetAppFiles())
            if (!FileExistsTimed(Game + name)) return false;
          return true;
        },
        120000))
        << "the client's files did not arrive";
    testsupport::PumpFor(2000);  // the Last page follows on the next tick
    setuptest::ShootScreenOf(Wizard, prefix + L"5-last");
    ASSERT_TRUE(ClickAt(Wizard, Places.LaunchBox));
    ASSERT_TRUE(ClickAt(Wizard, Places.Next));
    ASSERT_TRUE(Ended(30000)) << "End did not end the setup";
    EXPECT_EQ(ExitCode(), 0u);
    EndProcess();
  }
  // An installation without the content, run to its end, as read back.
  TInstallation InstallCleanly() {
    StartToProgress(L"Kill-clean-");
    if (HasFatalFailure()) return {};
    FinishInstallation(L"Kill-clean-");
    return HasFatalFailure() ? TInstallation{} : ReadInstallation(Game);
  }
  // Polls until the moment came, then ends the setup; false when it never
  // came.
  bool KillWhen(const std::function<bool(SetupKill&)>& reached) {
    bool came = false;
    for (DWORD start = GetTickCount(); !came && GetTickCount() - start < 120000;) {
      came = reached(*this);
      if (!came && WaitForSingleObject(Process.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(Process.hProcess, 1000);
    WaitForSingleObject(Process.hProcess, 10000);
    EndProcess();
    return came;
  }
  // The last installation step of the setup's log, for the test's output.
  std::string LastStepLogged() {
    const std::string log = SetupLog();
    const size_t last = log.rfind("Installation step: ");
    return last == std::string::npos ? std::string("none")
                                     : log.substr(last, log.find('\n', last) - last);
  }

  // The launcher's condition on the folder of the program's setup ini.
  bool CountsAsInstalled() {
    SetExePath(Program);
    bool installed = false;
    {
      TSetupSession session(&CreateVelSetupSettings);
      installed = SetupSettings()->IsClientInstalled() && InstalledClientVersionIsCurrent();
    }
    FreeClientDebug();
    SetExePath(L"");
    return installed;
  }

 public:
  // Read by the kill moments.
  std::string SetupLog() { return Log(Program); }
  std::wstring Game;

 protected:
  std::wstring Program;
  HWND Wizard = nullptr;
};

// A moment of the installation: its name and the sign, polled, after which
// the setup is ended.
struct TKillMoment {
  const char* Name;
  std::function<bool(SetupKill&)> Reached;
};

TEST_F(SetupKill, AKilledInstallationIsCompleteOrTheNextRunInstallsItAgain) {
  // The clean installation everything is compared with.
  const TInstallation clean = InstallCleanly();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(CountsAsInstalled());
  {
    // The clean installation itself: the nine program files as built, the
    // engine and Flash folders, the shortcuts, the entry and the ini keys.
    const std::wstring build = ExtractFolderPart(GetModulePath());
    EXPECT_EQ(clean.Files.at(L"VelClient.exe"), ReadFileBytes(build + L"VelClient.exe"));
    TVelSetupSettings settings;
    for (const std::wstring& name : settings.GetAppFiles()) {
      ASSERT_TRUE(clean.Files.count(name)) << Narrow(name);
      const std::string own = ReadFileBytes(build + name);
      if (!own.empty()) {
        EXPECT_TRUE(clean.Files.at(name) == own) << Narrow(name);
      }
    }
    EXPECT_TRUE(clean.Files.count(L"Chrome\\87.4280.2292\\libcef.dll"));
    EXPECT_TRUE(clean.Files.count(L"Chrome\\87.4280.2292\\Flash\\FlashPlugin.txt"));
    EXPECT_EQ(CompareFileNames(clean.DesktopTarget, Game + L"VelClient.exe"), 0);
    EXPECT_EQ(CompareFileNames(clean.StartMenuTarget, Game + L"VelClient.exe"), 0);
    EXPECT_EQ(clean.Values.size(), std::size(UninstallValues));
    EXPECT_NE(std::find(clean.Values.begin(), clean.Values.end(),
                        L"DisplayVersion=5.0.13.69291"),
              clean.Values.end())
        << testing::PrintToString(clean.Values);
    const std::string ini = testsupport::ReadTextFileUtf8(Game + L"VelClient.ini");
    EXPECT_NE(ini.find("[QryUpdateService]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Velclient=13"), std::string::npos) << ini;
    EXPECT_EQ(clean.Files.count(L"VelClient.exe.part"), 0u);
  }

  auto logHas = [](const char* line) {
    return [line](SetupKill& t) { return t.SetupLog().find(line) != std::string::npos; };
  };
  auto exists = [](const wchar_t* name) {
    return [name](SetupKill& t) { return FileExistsTimed(t.Game + name); };
  };
  const TKillMoment moments[] = {
      {"unpacking bin.7z", exists(L"Chrome\\87.4280.2292\\libcef.dll")},
      {"unpacking binFlash.7z", [](SetupKill& t) {
         return FolderExistsTimed(t.Game + L"Chrome\\87.4280.2292\\Flash");
       }},
      {"writing VelClient.exe", [](SetupKill& t) {
         return FileExistsTimed(t.Game + L"VelClient.exe.part") ||
                FileExistsTimed(t.Game + L"VelClient.exe");
       }},
      {"writing the libraries", exists(L"libcurl.dll")},
      {"program files written", logHas("Extract app files: OK")},
      {"shortcuts made", [](SetupKill&) { return FileExistsTimed(LinkPath(0)); }},
      {"uninstall entry written", [](SetupKill&) {
         TRegValue value;
         return ReadUninstallValue(L"EstimatedSize", value);
       }},
      {"client settings written", exists(L"VelClient.ini")},
  };
  for (const TKillMoment& moment : moments) {
    SCOPED_TRACE(moment.Name);
    ClearInstallation();
    const std::wstring prefix = L"Kill-" + std::wstring(moment.Name, moment.Name + strlen(moment.Name)) + L"-";
    StartToProgress(prefix);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(KillWhen(moment.Reached)) << "the moment never came";

    const bool installed = CountsAsInstalled();
    std::cout << "[ killed   ] " << moment.Name << ": "
              << (installed ? "installed" : "not installed")
              << "; last step logged: " << LastStepLogged() << std::endl;
    EXPECT_FALSE(ClientProcessRuns()) << "a client was started";
    if (installed) {
      const TInstallation found = ReadInstallation(Game);
      EXPECT_TRUE(found == clean) << "counts as installed but is not complete:"
                                  << Differences(clean, found);
      continue;
    }
    // Nothing can start a client from the incomplete folder.
    EXPECT_FALSE(FileExistsTimed(Game + L"VelClient.exe"));
    // The next start installs again, and ends as a clean installation.
    StartToProgress(prefix + L"again-");
    ASSERT_FALSE(HasFatalFailure());
    FinishInstallation(prefix + L"again-");
    ASSERT_FALSE(HasFatalFailure());
    const TInstallation found = ReadInstallation(Game);
    EXPECT_TRUE(found == clean) << "the next run differs from a clean installation:"
                                << Differences(clean, found);
    EXPECT_FALSE(ClientProcessRuns());
  }
}

// The content phase follows the client's own installation. Ended while an
// archive downloads (nginx serves them slowly) and once the first one
// unpacks, the folder counts as installed and holds the clean installation
// with at most some content beside it; an archive cut short is a prefix of
// the served one, shorter than listed, so no later run takes it as whole.
TEST_F(SetupKill, AKillInTheContentPhaseLeavesTheClientInstalled) {
  setuptest::TContentServer content;
  if (content.NoNginx()) GTEST_SKIP() << "Debian's nginx is not installed";
  ASSERT_TRUE(content.Started()) << content.StartOutput();
  const TInstallation clean = InstallCleanly();
  ASSERT_FALSE(HasFatalFailure());

  const std::wstring download = Root.File(L"Download\\");
  const std::wstring ini = L"DebugMode=1\r\nDebugContentListUrl=" +
                           content.Url(L"/slow_content.json") + L"\r\nDownloadPath=" +
                           download + L"\r\n";
  const wchar_t* const archives[] = {L"maps.tar.gz", L"sounds.tar.gz", L"ui.tar.gz"};
  const TKillMoment moments[] = {
      {"downloading content", [&](SetupKill&) {
         return FileSizeOrDefault(download + archives[0], false, -1) > 0;
       }},
      {"unpacking content", [](SetupKill& t) { return FolderExistsTimed(t.Game + L"maps"); }},
  };
  for (const TKillMoment& moment : moments) {
    SCOPED_TRACE(moment.Name);
    ClearInstallation();
    if (FolderExistsTimed(download)) DeleteFolderTree(ExcludeTrailingSlash(download), {}, false);
    const std::wstring prefix =
        L"Kill-" + std::wstring(moment.Name, moment.Name + strlen(moment.Name)) + L"-";
    StartToProgress(prefix, ini);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(KillWhen(moment.Reached)) << "the moment never came";
    std::cout << "[ killed   ] " << moment.Name << "; last step logged: " << LastStepLogged()
              << std::endl;

    EXPECT_TRUE(CountsAsInstalled());
    EXPECT_FALSE(ClientProcessRuns()) << "a client was started";
    TInstallation found = ReadInstallation(Game);
    std::erase_if(found.Files, [](const auto& file) {
      for (const wchar_t* folder : {L"maps\\", L"sounds\\", L"ui\\"})
        if (file.first.starts_with(folder)) return true;
      return false;
    });
    EXPECT_TRUE(found == clean) << "counts as installed but is not complete:"
                                << Differences(clean, found);
    for (const wchar_t* name : archives) {
      if (!FileExistsTimed(download + name)) continue;
      const std::string kept = ReadFileBytes(download + name);
      const std::string served = ReadFileBytes(content.Work().File(L"www\\content\\") + name);
      EXPECT_TRUE(kept.size() < served.size() ? served.compare(0, kept.size(), kept) == 0
                                              : kept == served)
          << Narrow(name) << ": " << kept.size() << " of " << served.size() << " bytes";
    }
  }
}

}  // namespace
