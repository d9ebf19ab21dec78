/*
 * Drives the setup's installation forms directly, without the wizard's window, and checks what
 * they leave in a temporary folder, the registry and the shortcut folders. The fixture unpacks the
 * two archives from the test program's resources; a test then opens a setup session, builds a form
 * on its settings, starts the installation and calls the form's tick until its state leaves
 * cisExtracting. The ticks matter because the steps after unpacking advance in them, one by one.
 * The uninstall entry and shortcuts belong to the current user and outlast a test, so tests that
 * expect them absent depend on their removal first.
 */
#include "setup/SetupMainForm.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/si18n.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupGamesMainForm.h"
#include "setup/ui/SetupTexts.h"
#include "tests/setup/InstallCheckSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

#ifndef VEL_REAL_CLIENT
// Without a definition from the build the value is 0, and the test that starts the installed
// client skips itself.
#define VEL_REAL_CLIENT 0
#endif

namespace {

// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the environment, so nothing here deletes it.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using setuptest::LinkTarget;
using setuptest::ReadUninstallValue;
using setuptest::TRegValue;

// Each name is used twice: as a file below the install folder and as a resource of this executable
// holding the bytes that file must have.
const wchar_t* const AppFiles[] = {L"VelClient.exe", L"7zxa.dll",     L"bass.dll",
                                   L"libcurl.dll",   L"QuillPatch.dll", L"xvid.ax",
                                   L"xvidcore.dll",  L"xvidvfw.dll",  L"zlib1.dll"};

// Reads from the running test program itself; type 10 is RT_RCDATA. An unknown name gives an empty
// string, so a caller comparing file and resource must also check that the bytes are not empty, or
// two empty results would pass as equal.
std::string ResourceBytes(const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(10));
  if (!found) return {};
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // The length is given explicitly because program files contain zero bytes, at which a plain C
  // string would end.
  return std::string(data, SizeofResource(module, found));
}

// The wizard with the archives in a folder of the test.
class TTestForm : public TSetupGamesMainForm {
 public:
  TTestForm(TGameSetupSettings& settings, uint8_t channel, THttpService& service,
            const std::wstring& archives)
      : TSetupGamesMainForm(settings, channel, service), FArchives(archives) {}
  std::wstring GetInstallerFilesFolder() override { return FArchives; }

 private:
  std::wstring FArchives;
};

// A thread that never runs; terminated, it stands for a stop request.
class TIdleThread : public TThreadEx {
 public:
  TIdleThread() : TThreadEx(true, 0) {}

 protected:
  void Execute() override {}
};

// The ini file as Python's configparser reads it (after decoding), as JSON.
std::string IniAsPythonSees(const std::wstring& path) {
  // The quoted 'PY' keeps the shell from expanding anything in the script, and the path goes in as
  // an argument. Setting optionxform to str keeps the case of keys, so Velclient does not become
  // velclient, and sort_keys makes the output independent of the order in the file. The parser is
  // strict by default: a section or key written twice raises an error instead of being merged.
  const std::string script = "python3 - " + testsupport::ShellQuote(testsupport::UnixPath(path)) +
                             R"( <<'PY'
import configparser, json, sys
raw = open(sys.argv[1], "rb").read()
text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8-sig")
ini = configparser.ConfigParser()
ini.optionxform = str
ini.read_string(text)
print(json.dumps({s: dict(ini[s]) for s in ini.sections()}, sort_keys=True))
PY)";
  testsupport::TUnixRunResult run = testsupport::RunUnixScript(script, 60000);
  // A failed run returns text that no expected JSON equals, so the comparison fails and shows
  // Python's own error. The output of a good run ends with the newline of print, which the
  // expected strings therefore include.
  return run.ExitCode == 0 ? run.Output : "(python failed) " + run.Output;
}

class ClientInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InstallSetupTexts();
    // The binding belongs to the process, not to the test, so later tests find it made and skip
    // this.
    if (!SevenZipApiBound()) {
      ASSERT_TRUE(BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0));
    }
    // This path and the library's above are taken from the test program's own folder, before
    // SetExePath moves the program's path into the temporary folder.
    LibcefPath = GetExeFolder() + L"platform\\libcef\\libcef.dll";
    SetExePath(Root.File(L"VelSetup.exe"));
    Archives = IncludeTrailingSlash(Root.File(L"Installer"));
    ASSERT_TRUE(ForceFolder(Archives));
    ASSERT_TRUE(ExtractResourceFile(L"bin.7z", Archives));
    ASSERT_TRUE(ExtractResourceFile(L"binFlash.7z", Archives));
    Install = Root.File(L"Fresh folder\\Game\\");
    // An entry left by an earlier test would break the checks that none exists yet. RegDeleteTreeW
    // takes a path relative to the root key, hence the skipped first character.
    RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKeyPath + 1);
  }
  void TearDown() override {
    FreeClientDebug();
    SetExePath(L"");
    CoUninitialize();
  }

  struct TRun {
    TClientInstallState State = cisIdle;
    std::wstring Error;
    std::vector<std::pair<int64_t, int64_t>> Progress;  // distinct (done, total)
  };
  // onTick: called before every tick of the installation.
  TRun Install_(uint8_t channel, const std::function<void(TTestForm&)>& onTick = nullptr) {
    TRun run;
    TSetupSession session(&CreateVelSetupSettings);
    auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
    settings.SetInstallPath(Install);
    TVelSetupHttpService service;
    TTestForm form(settings, channel, service, Archives);
    // With the content off, the run is over as soon as the client itself is installed or has
    // failed.
    form.SetContentOptions(false, L"", false);
    form.StartClientInstallation();
    // Progress is sampled and onTick called before the tick, so onTick sees the state the previous
    // tick left. A progress pair is kept when it differs from the one before it.
    EXPECT_TRUE(testsupport::StepUntil(
        [&] {
          int64_t done, total;
          form.GetExtractProgress(done, total);
          if (run.Progress.empty() || run.Progress.back() != std::make_pair(done, total))
            run.Progress.emplace_back(done, total);
          if (onTick) onTick(form);
          form.ExtractionTick();
        },
        [&] { return form.InstallState() != cisExtracting; }, 60000));
    // The tick that ends the installation also ends the loop, so without this extra call onTick
    // would never see the final step.
    if (onTick) onTick(form);
    run.State = form.InstallState();
    run.Error = form.SetupError();
    return run;
  }

  TTempFolder Root{true};
  std::wstring LibcefPath;
  std::wstring Archives;
  std::wstring Install;
};

TEST_F(ClientInstall, AFreshInstallationHasItsFilesShortcutsUninstallEntryAndIni) {
  TRun run = Install_(0);
  ASSERT_EQ(run.State, cisInstalled) << std::string(run.Error.begin(), run.Error.end());

  // The engine and the Flash plug-in, and the nine program files as built.
  const std::wstring engine = Install + L"Chrome\\87.4280.2292\\";
  EXPECT_EQ(ReadFileBytes(engine + L"libcef.dll"), ReadFileBytes(LibcefPath));
  EXPECT_EQ(ReadFileBytes(engine + L"Flash\\FlashPlugin.txt"),
            ReadFileBytes(testsupport::SourcePath(L"tests\\setup\\fixtures\\FlashPlugin.txt")));
  for (const wchar_t* name : AppFiles) {
    const std::string bytes = ReadFileBytes(Install + name);
    // Checked apart from the comparison below, which would also hold if both the file and the
    // resource came back empty.
    EXPECT_FALSE(bytes.empty()) << std::string(name, name + wcslen(name));
    EXPECT_EQ(bytes, ResourceBytes(name)) << std::string(name, name + wcslen(name));
  }

  // Progress: the total of both archives from the start; done rises to it
  // through the engine and continues through the Flash archive.
  const int64_t engineSize = FileSizeOrDefault(engine + L"libcef.dll", false, 0);
  // Each archive's share of the total is the size of the file unpacked from it. With sizes E and F
  // the last sample must be (E+F, E+F), which shows that the second archive continues the count
  // instead of starting it again.
  const int64_t flashSize = FileSizeOrDefault(engine + L"Flash\\FlashPlugin.txt", false, 0);
  ASSERT_FALSE(run.Progress.empty());
  EXPECT_EQ(run.Progress.back(), std::make_pair(engineSize + flashSize, engineSize + flashSize));
  for (size_t i = 1; i < run.Progress.size(); ++i)
    EXPECT_GE(run.Progress[i].first, run.Progress[i - 1].first) << "done never goes back";

  // The two shortcuts, named by the Russian product name.
  const std::wstring exe = Install + L"VelClient.exe";
  // Kind 0 is the desktop folder and kind 2 the Start menu's programs folder.
  for (int kind : {0, 2}) {
    const std::wstring link =
        IncludeTrailingSlash(GetSpecialFolder(false, kind, false)) + L"Amber Dominion v.5.lnk";
    EXPECT_TRUE(FileExistsTimed(link)) << "kind " << kind;
    EXPECT_EQ(CompareFileNames(LinkTarget(link), exe), 0) << "kind " << kind;
  }

  // The uninstall entry, read back value by value.
  struct TExpected {
    // Type decides which of the two last fields counts: Text for REG_SZ, Number for REG_DWORD. The
    // version is spread over several values: 5.0.13.69291 gives MajorVersion 5, MinorVersion 0,
    // VersionMajor 13 and VersionMinor 69291.
    const wchar_t* Name;
    DWORD Type;
    std::wstring Text;
    DWORD Number;
  } values[] = {
      {L"DisplayIcon", REG_SZ, exe, 0},
      {L"DisplayName", REG_SZ, L"Amber Dominion v.5", 0},
      {L"DisplayVersion", REG_SZ, L"5.0.13.69291", 0},
      {L"MajorVersion", REG_DWORD, L"", 5},
      {L"MinorVersion", REG_DWORD, L"", 0},
      {L"VersionMajor", REG_DWORD, L"", 13},
      {L"VersionMinor", REG_DWORD, L"", 69291},
      {L"InstallLocation", REG_SZ, Install, 0},
      {L"Publisher", REG_SZ, L"Kestrel LLC", 0},
      {L"Language", REG_DWORD, L"", 1049},
      {L"UninstallString", REG_SZ, L"\"" + exe + L"\" -uninstall", 0},
      {L"URLInfoAbout", REG_SZ, PublisherPortalUrl, 0},
      {L"NoModify", REG_DWORD, L"", 1},
      {L"NoRepair", REG_DWORD, L"", 1},
      {L"EstimatedSize", REG_DWORD, L"", 0x21000},
  };
  for (const TExpected& v : values) {
    const std::string name(v.Name, v.Name + wcslen(v.Name));
    TRegValue value;
    // A missing value ends the test here, since its type and contents could not be compared.
    ASSERT_TRUE(ReadUninstallValue(v.Name, value)) << name;
    EXPECT_EQ(value.Type, v.Type) << name;
    if (v.Type == REG_SZ)
      EXPECT_EQ(value.Text, v.Text) << name;
    else
      EXPECT_EQ(value.Number, v.Number) << name;
  }

  // The client's ini values (live channel: no UMSLine).
  EXPECT_EQ(IniAsPythonSees(Install + L"VelClient.ini"),
            "{\"QryUpdateService\": {\"Velclient\": \"13\"}}\n");
}

// The launcher's condition: every program file present and the client's
// version current.
bool LauncherConditionHolds() {
  // Needs an open setup session, as both halves work on the current settings. Install_ keeps its
  // session open while it calls onTick, so the condition can be asked there.
  return SetupSettings()->IsClientInstalled() && InstalledClientVersionIsCurrent();
}

// The launcher's condition holds only once everything is in place: through
// the thread (once it has opened the archives, after the earlier client
// program went) and after each of the tick's steps it is false, with that
// step's work already done; after the last step it holds. The same on a
// fresh folder and on a reinstall over a complete installation.
TEST_F(ClientInstall, TheFolderCountsAsInstalledOnlyAfterTheLastStep) {
  const std::wstring desktopLink =
      IncludeTrailingSlash(GetSpecialFolder(false, 0, false)) + L"Amber Dominion v.5.lnk";
  const std::wstring startLink =
      IncludeTrailingSlash(GetSpecialFolder(false, 2, false)) + L"Amber Dominion v.5.lnk";
  // The fixture clears the uninstall entry but not the shortcuts, and the fresh pass expects none
  // at its start.
  DeleteFileW(desktopLink.c_str());
  DeleteFileW(startLink.c_str());
  // The second pass installs over what the first one left, so the order of the two names matters.
  for (const char* pass : {"fresh folder", "reinstall"}) {
    SCOPED_TRACE(pass);
    std::vector<TInstallStep> steps;
    TRun run = Install_(0, [&](TTestForm& form) {
      const TInstallStep step = form.InstallStep();
      // Many ticks pass within one step; recording just the changes gives the sequence compared
      // after the run.
      if (steps.empty() || steps.back() != step) steps.push_back(step);
      int64_t done, total;
      form.GetExtractProgress(done, total);
      const std::string at = testing::PrintToString(std::wstring(InstallStepName(step)));
      if (step == isDone) {
        EXPECT_TRUE(LauncherConditionHolds()) << at;
        return;
      }
      // A total of -1 means the worker has not opened the archives yet. On a reinstall the old
      // client may still stand then and the condition may rightly hold, so nothing is claimed
      // about that moment.
      if (step > isFiles || total != -1) {
        EXPECT_FALSE(LauncherConditionHolds()) << at;
      }
      // Until the last step the client program waits under its .part name. With VelClient.exe
      // absent the condition cannot hold, however much of the rest is done; isClientInPlace then
      // gives it its real name. These comparisons rely on the enumerators standing in the order in
      // which the steps run.
      if (step > isFiles) {
        EXPECT_TRUE(FileExistsTimed(Install + L"VelClient.exe.part")) << at;
      }
      // What the steps before this one made.
      if (step > isShortcuts) {
        EXPECT_TRUE(FileExistsTimed(desktopLink)) << at;
        EXPECT_TRUE(FileExistsTimed(startLink)) << at;
      }
      TRegValue value;
      if (step > isUninstallEntry) {
        EXPECT_TRUE(ReadUninstallValue(L"VersionMinor", value)) << at;
        EXPECT_EQ(value.Number, 69291u) << at;
      }
      if (step > isClientSettings) {
        EXPECT_EQ(IniAsPythonSees(Install + L"VelClient.ini"),
                  "{\"QryUpdateService\": {\"Velclient\": \"13\"}}\n")
            << at;
      }
      // Still in the first step of a fresh installation, so none of the later steps' results may
      // exist. On a reinstall they are there from the pass before.
      if (steps.size() == 1 && std::string(pass) == "fresh folder") {
        EXPECT_FALSE(ReadUninstallValue(L"DisplayName", value)) << at;
        EXPECT_FALSE(FileExistsTimed(desktopLink)) << at;
        EXPECT_FALSE(FileExistsTimed(Install + L"VelClient.ini")) << at;
      }
    });
    ASSERT_EQ(run.State, cisInstalled) << std::string(run.Error.begin(), run.Error.end());
    EXPECT_EQ(steps, (std::vector<TInstallStep>{isFiles, isShortcuts, isUninstallEntry,
                                                isClientSettings, isClientInPlace, isDone}));
    // The .part file must be gone and its contents stand under the real name, so the client was
    // not left in two places.
    EXPECT_FALSE(FileExistsTimed(Install + L"VelClient.exe.part"));
    EXPECT_EQ(ReadFileBytes(Install + L"VelClient.exe"), ResourceBytes(L"VelClient.exe"));
  }
}

TEST_F(ClientInstall, AReinstallReplacesTheChannelAndKeepsOtherIniKeys) {
  ASSERT_TRUE(ForceFolder(Install));
  // Both cases below work on this one file in turn. Channel 1 turns UMSLine=2 into 1, then channel
  // 0 removes the key that the first case wrote. Velclient goes from 9 to 13, and Language, which
  // the setup does not own, stays.
  testsupport::WriteFileBytes(Install + L"VelClient.ini",
                              "[Main]\r\nUMSLine=2\r\nLanguage=en\r\n[QryUpdateService]\r\n"
                              "Velclient=9\r\n");
  struct TCase {
    uint8_t Channel;
    const char* Ini;
  } cases[] = {
      {1, "{\"Main\": {\"Language\": \"en\", \"UMSLine\": \"1\"}, "
          "\"QryUpdateService\": {\"Velclient\": \"13\"}}\n"},
      {0, "{\"Main\": {\"Language\": \"en\"}, \"QryUpdateService\": {\"Velclient\": \"13\"}}\n"},
  };
  for (const TCase& c : cases) {
    TRun run = Install_(c.Channel);
    ASSERT_EQ(run.State, cisInstalled) << "channel " << int(c.Channel);
    EXPECT_EQ(IniAsPythonSees(Install + L"VelClient.ini"), c.Ini) << "channel " << int(c.Channel);
  }
}

TEST_F(ClientInstall, AMissingArchiveFailsWithTheFileInTheMessage) {
  // The first archive stays in place, so the failure must come from the second one, and the
  // message has to name that file.
  ASSERT_TRUE(DeleteFileW((Archives + L"binFlash.7z").c_str()));
  TRun run = Install_(0);
  EXPECT_EQ(run.State, cisFailed);
  EXPECT_EQ(run.Error, SI18NText(17) + L"\r\n" + L"Ошибка открытия файла " + Archives +
                           L"binFlash.7z");
  // A failed files step must stop the installation before the uninstall entry is made.
  TRegValue value;
  EXPECT_FALSE(ReadUninstallValue(L"DisplayName", value)) << "no uninstall entry";
}

// A product whose content list cannot be fetched: nothing listens there.
class TUnreachableContentSettings : public TVelSetupSettings {
 public:
  std::wstring GetContentListUrl() override {
    return L"http://127.0.0.1:1/chrome3/game_content.json";
  }
};

// The client's ini values come with the client, before the content phase:
// a content phase that fails leaves them written.
TEST_F(ClientInstall, AFailedContentDownloadLeavesTheClientSettingsWritten) {
  TSetupSession session(
      [] { return std::unique_ptr<TSetupSettings>(new TUnreachableContentSettings); });
  auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
  settings.SetInstallPath(Install);
  TVelSetupHttpService service;
  TTestForm form(settings, 1, service, Archives);
  form.SetContentOptions(true, Root.File(L"Download"), false);
  ASSERT_TRUE(ForceFolder(Root.File(L"Download")));
  form.StartClientInstallation();
  // All three calls are needed: the first carries the client's installation, the second delivers
  // the HTTP results and the third moves the content phase on. The loop also ends when the
  // client's part fails, or the test would wait out its whole minute. The test for an ended
  // content phase relies on the final states following ccsRunning in the enumeration.
  EXPECT_TRUE(testsupport::StepUntil(
      [&] {
        form.ExtractionTick();
        service.PumpHttpService();
        form.ContentTick();
      },
      [&] { return form.InstallState() == cisFailed || form.ContentState() > ccsRunning; },
      60000));
  EXPECT_EQ(form.InstallState(), cisInstalled);
  EXPECT_EQ(form.ContentState(), ccsFailed);
  // No ini file existed before, so both keys come from this run; UMSLine is 1 because the form was
  // made for channel 1.
  EXPECT_EQ(IniAsPythonSees(Install + L"VelClient.ini"),
            "{\"Main\": {\"UMSLine\": \"1\"}, \"QryUpdateService\": {\"Velclient\": \"13\"}}\n");
}

// The base form's ini values: the channel, and flag 3 of DebugMode for the
// alpha channel (the wizard's own values are checked above).
TEST_F(ClientInstall, TheBaseFormAddsTheDebugFlagForTheAlphaChannel) {
  ASSERT_TRUE(ForceFolder(Install));
  // DebugMode is a list of numbers separated by semicolons. For channel 2 the flag 3 joins it and
  // the list comes out sorted: "5;1" becomes "1;3;5", and a missing key becomes "3". Channel 1
  // leaves "5" as it was.
  struct TCase {
    uint8_t Channel;
    const char* Before;
    const char* After;
  } cases[] = {
      {2, "[Main]\r\nDebugMode=5;1\r\n", "{\"Main\": {\"DebugMode\": \"1;3;5\", \"UMSLine\": \"2\"}}\n"},
      {2, "", "{\"Main\": {\"DebugMode\": \"3\", \"UMSLine\": \"2\"}}\n"},
      {1, "[Main]\r\nDebugMode=5\r\n", "{\"Main\": {\"DebugMode\": \"5\", \"UMSLine\": \"1\"}}\n"},
  };
  for (const TCase& c : cases) {
    // Written anew for each case, so no case sees the keys of the one before. The expected results
    // have no QryUpdateService section, as the base form does not write it.
    testsupport::WriteFileBytes(Install + L"VelClient.ini", c.Before);
    TSetupSession session(&CreateVelSetupSettings);
    SetupSettings()->SetInstallPath(Install);
    TSetupMainForm form(*SetupSettings(), c.Channel);
    form.CreateClientIniFile();
    EXPECT_EQ(IniAsPythonSees(Install + L"VelClient.ini"), c.After) << c.Before;
  }
}

// The archives' folder raises: the worker ends by an exception.
class TRaisingForm : public TTestForm {
 public:
  using TTestForm::TTestForm;
  std::wstring GetInstallerFilesFolder() override { throw Exception(L"no installer files"); }
};

TEST_F(ClientInstall, AWorkerEndedByAnExceptionFailsTheInstallation) {
  TSetupSession session(&CreateVelSetupSettings);
  auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
  settings.SetInstallPath(Install);
  TVelSetupHttpService service;
  TRaisingForm form(settings, 0, service, Archives);
  form.StartClientInstallation();
  // The exception must not escape to the caller of the tick; it shows up there as the state
  // cisFailed.
  EXPECT_TRUE(testsupport::StepUntil([&] { form.ExtractionTick(); },
                                     [&] { return form.InstallState() != cisExtracting; }, 20000));
  EXPECT_EQ(form.InstallState(), cisFailed);
  // Just the general text, without the second line that a file which cannot be opened adds.
  EXPECT_EQ(form.SetupError(), SI18NText(17));
}

TEST_F(ClientInstall, AStopRequestCancelsTheUnpackingThroughItsProgress) {
  TSetupSession session(&CreateVelSetupSettings);
  auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
  settings.SetInstallPath(Install);
  TVelSetupHttpService service;
  TTestForm form(settings, 0, service, Archives);
  auto thread = NewThread<TIdleThread>();
  // Terminated before the unpacking begins, so the request is already there at the first progress
  // report.
  thread->Terminate();
  TChromeEngineDecompress engine(form, *thread);
  TSevenZipDecompressOpenParams params;
  InitSevenZipOpenParams(params);
  // Opening must still succeed with the stop requested; that way the false from Extract below can
  // be put down to the cancelled unpacking and not to an unreadable archive.
  ASSERT_TRUE(engine.OpenFile(Archives + L"bin.7z", params));
  for (int32_t i = 0; i < engine.Count(); ++i) engine.SetSelected(i, true);
  ASSERT_TRUE(ForceFolder(form.GetEngineFolder()));
  EXPECT_FALSE(engine.Extract(IncludeTrailingSlash(form.GetEngineFolder())));
  EXPECT_FALSE(FileExistsTimed(form.GetEngineFolder() + L"\\libcef.dll"))
      << "the unfinished file is removed";
}

TEST_F(ClientInstall, TheInstalledClientStartsInUpdateOnlyMode) {
  if (!VEL_REAL_CLIENT)
    GTEST_SKIP() << "this build has no VelClient target: the installation carries the client "
                    "stand-in, which has no -updateonly mode";
  TRun run = Install_(0);
  ASSERT_EQ(run.State, cisInstalled);
  // CreateProcessW may write into the command line it is given, so it gets a modifiable buffer of
  // its own. The quotes are needed because the install path contains a space.
  std::wstring line = L"\"" + Install + L"VelClient.exe\" -updateonly";
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             Install.c_str(), &info, &process));
  const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
  // A client that hangs is ended here so that it does not outlive the test. Its exit code could
  // still pass the check at the end, which is why the result of the wait is checked separately,
  // after the handles are closed.
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the client did not end";
  // The exit code is the content update's result (0: every package is
  // current); a crash would end it with an exception code.
  EXPECT_LT(code, 0x80000000u) << "exit code " << code;
}

}  // namespace
