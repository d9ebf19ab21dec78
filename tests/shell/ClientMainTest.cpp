// ClientMain in this process, with a program folder of its own (the copied
// run-time DLLs and VelClient.exe) and recording seams in place of the
// units built elsewhere: the order of the start-up and shutdown steps, the
// exit codes of "-updateonly", the HTTP service while the main window runs,
// and the restart after an update, which under wine always falls back from
// the task route to a plain start.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/shell/ClientMain.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/VelMainFrm.h"
#include "common/OSUtil.h"
#include "net/ClientTransportUtil.h"
#include "net/TransportUtil.h"
#include "platform/vcl/Forms.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives each test a program folder of its own and runs ClientMain inside the test process. The
// seams append their names to Calls, so a test reads the start and shutdown order from that
// vector, and the log from the folder. ClientMain works on process-wide state, which is why the
// globals are reset before and after each test.
class ClientMainTest : public ::testing::Test {
 protected:
  // The original path is saved first, since TearDown runs even when a copy fails and needs it. The
  // copies come from GetExeFolder() before SetExePath moves the process to the temporary folder.
  void SetUp() override {
    shelltest::ResetShellGlobals();
    FOriginalExe = GetExePath();
    // What the setup installs; a restarted client finds its update library.
    for (const wchar_t* name : {L"VelClient.exe", L"zlib1.dll", L"libcurl.dll", L"QuillPatch.dll", L"bass.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + name).c_str(), Folder.File(name).c_str(), FALSE));
    SetExePath(Folder.File(L"VelClient.exe"));
    ResetDataFolderForTests(Folder.Path());
    // Debug level 1: a client of another test may hold the instance mutex.
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), "[Main]\r\nOperate=1\r\n");
  }
  // Puts the real path back; otherwise the next SetUp would save this test's temporary path as the
  // original.
  void TearDown() override {
    shelltest::ResetShellGlobals();
    SetExePath(FOriginalExe);
  }

  // Sets the command line before the call, because ClientMain gets only a factory for the
  // settings. Returns the exit code.
  int32_t Run(const std::wstring& commandLine) {
    TAppSettings::SetCommandLineForTests(commandLine);
    return ClientMain([] { return std::unique_ptr<TAppSettings>(CreateAppSettings<TVelAppSettings>()); });
  }
  // Every seam of the engine, the hook and the update phase records its call.
  void RecordSeams() {
    // Slots not assigned here, such as RunMainForm, stay empty; a test that watches the main
    // window sets that one itself.
    TClientSeams& s = ClientSeams();
    auto note = [this](const char* name) { return [this, name] { Calls.push_back(name); }; };
    s.CreateAppHandlers = note("CreateAppHandlers");
    s.FreeAppHandlers = note("FreeAppHandlers");
    s.ShutdownBrowserEngine = note("ShutdownBrowserEngine");
    s.KillOrphanRenderers = note("KillOrphanRenderers");
    s.FreeProbeBrowser = note("FreeProbeBrowser");
    s.ShowSplash = note("ShowSplash");
    s.FreeSplash = note("FreeSplash");
    s.DownloadSettings = note("DownloadSettings");
    s.RunContentUpdate = note("RunContentUpdate");
    s.FreeUpdateProcessor = note("FreeUpdateProcessor");
    s.RunUpdatePhaseCheck = note("RunUpdatePhaseCheck");
    // Reads EngineStarts when called, so a test may change it after RecordSeams.
    s.StartCef = [this] {
      Calls.push_back("StartCef");
      return EngineStarts;
    };
    // Puts both flags into the recorded name: checkOnly false with easy true gives
    // "UpdateContentPackages run easy". The 7 is there to be recognised as the exit code.
    s.UpdateContentPackages = [this](bool checkOnly, bool easy) {
      Calls.push_back(std::string("UpdateContentPackages ") + (checkOnly ? "check" : "run") +
                      (easy ? " easy" : ""));
      return 7;
    };
    s.BindUpdateLibrary = [this] {
      Calls.push_back("BindUpdateLibrary");
      return true;
    };
  }
  std::string Log() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.log")); }

  testsupport::TTempFolder Folder{true};
  std::vector<std::string> Calls;
  bool EngineStarts = true;

 private:
  std::wstring FOriginalExe;
};

using TCalls = std::vector<std::string>;

// Ends every VelClient.exe process (a restarted client that did not end).
void EndClientProcesses() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  // Must be set before Process32FirstW, which fails on a wrong size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"VelClient.exe") != 0) continue;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(process, 99);
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
}

// EnumWindows callback: TRUE goes on to the next window, FALSE ends the search with the handle
// stored through found. A match needs this process as owner and the class #32770, the system's
// dialog class. Class names too long for the buffer are cut to 15 characters and so cannot match.
BOOL CALLBACK FindOwnBox(HWND window, LPARAM found) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (owner != GetCurrentProcessId() || std::wstring(name) != L"#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Thread body for a test whose main thread is blocked in a message box. Looks every 100 ms, 300
// times, so about 30 seconds in all, and posts the command that a click on OK would produce.
// Returns 0 after pressing and 1 when no box came up.
DWORD WINAPI PressOkOnOwnBox(void*) {
  for (int i = 0; i < 300; ++i) {
    HWND box = nullptr;
    EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
    if (box) {
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

}  // namespace

TEST_F(ClientMainTest, UpdateOnlyRunsTheContentUpdateAndShutsDownInOrder) {
  RecordSeams();
  EXPECT_EQ(Run(L"VelClient.exe -updateonly -easyupdateonly"), 7) << "the update's result";
  // The whole vector is compared, so this also proves that the -updateonly run shows no splash and
  // does not bind the update library.
  EXPECT_EQ(Calls, (TCalls{"CreateAppHandlers", "StartCef", "UpdateContentPackages run easy",
                           "FreeProbeBrowser", "FreeAppHandlers", "ShutdownBrowserEngine",
                           "KillOrphanRenderers"}));
  EXPECT_EQ(GetHttpServiceSingleton(), nullptr);
  EXPECT_NE(Log().find("Finished"), std::string::npos);
  // The slots this run left empty are named at its start (the program's
  // own run names none: its end-to-end test checks that).
  EXPECT_NE(Log().find("Unset hook: RunMainForm"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Unset hook: ServeFromCache"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Unset hook: StartCef"), std::string::npos) << Log();
}

TEST_F(ClientMainTest, UpdateOnlyWithoutTheEngineEndsWithCodeOne) {
  RecordSeams();
  EngineStarts = false;
  // Without the engine no update runs and the code is 1, yet the shutdown steps are the same as
  // after a successful run.
  EXPECT_EQ(Run(L"VelClient.exe -updateonly"), 1);
  EXPECT_EQ(Calls, (TCalls{"CreateAppHandlers", "StartCef", "FreeProbeBrowser", "FreeAppHandlers",
                           "ShutdownBrowserEngine", "KillOrphanRenderers"}));
  EXPECT_NE(Log().find("No Chrome"), std::string::npos);
}

TEST_F(ClientMainTest, FullStartRunsTheUpdatePhaseThenTheMainWindowWithTheHttpService) {
  RecordSeams();
  bool serviceDuringLoop = false;
  bool hintsDuringLoop = false;
  std::wstring title;
  // The service and the hints are on only while the main window runs, so they are sampled here and
  // checked after Run returns.
  ClientSeams().RunMainForm = [&] {
    title = AppSettings()->ProductTitle;
    Calls.push_back("RunMainForm");
    serviceDuringLoop = GetHttpServiceSingleton() != nullptr;
    hintsDuringLoop = AppSettings()->HintsEnabled && vcl::Application->ShowHint();
  };
  EXPECT_EQ(Run(L"VelClient.exe"), 0);
  // The application object: the product's title and hint pauses; hints
  // only while the main window's loop runs.
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(vcl::Application->Title(), title);
  EXPECT_EQ(vcl::Application->HintPause(), 200);
  EXPECT_EQ(vcl::Application->HintHidePause(), 5000);
  EXPECT_TRUE(hintsDuringLoop);
  EXPECT_FALSE(vcl::Application->ShowHint());
  // The splash spans the update phase: it is shown before RunUpdatePhaseCheck and freed before
  // RunMainForm. The engine starts only after the settings are downloaded.
  EXPECT_EQ(Calls, (TCalls{"CreateAppHandlers", "BindUpdateLibrary", "ShowSplash",
                           "RunUpdatePhaseCheck", "DownloadSettings", "StartCef",
                           "RunContentUpdate", "FreeProbeBrowser", "FreeSplash", "RunMainForm",
                           "FreeUpdateProcessor", "FreeAppHandlers", "ShutdownBrowserEngine",
                           "KillOrphanRenderers"}));
  EXPECT_TRUE(serviceDuringLoop);
  EXPECT_EQ(GetHttpServiceSingleton(), nullptr) << "freed by the shutdown";
  const std::string log = Log();
  EXPECT_LT(log.find("----START UPDATE----"), log.find("----END UPDATE----"));
  EXPECT_NE(log.find("start: VelClient.exe"), std::string::npos) << "debug level 1 logs the command line";
}

TEST_F(ClientMainTest, EngineFailureInTheUpdatePhaseSkipsTheMainWindow) {
  RecordSeams();
  EngineStarts = false;
  // Records the call, since an empty hook would leave no trace in Calls and the missing window
  // would prove nothing.
  ClientSeams().RunMainForm = [&] { Calls.push_back("RunMainForm"); };
  EXPECT_EQ(Run(L"VelClient.exe"), 0);
  EXPECT_EQ(Calls, (TCalls{"CreateAppHandlers", "BindUpdateLibrary", "ShowSplash",
                           "RunUpdatePhaseCheck", "DownloadSettings", "StartCef",
                           "FreeProbeBrowser", "FreeSplash", "FreeUpdateProcessor",
                           "FreeAppHandlers", "ShutdownBrowserEngine", "KillOrphanRenderers"}));
}

TEST_F(ClientMainTest, UpdateLibraryThatCannotBeBoundEndsTheStart) {
  RecordSeams();
  // Replaces the recording hook, so BindUpdateLibrary does not appear in Calls although it is
  // called.
  ClientSeams().BindUpdateLibrary = [] { return false; };
  // The error box (of this process) is answered by a helper thread.
  HANDLE closer = CreateThread(nullptr, 0, PressOkOnOwnBox, nullptr, 0, nullptr);
  EXPECT_EQ(Run(L"VelClient.exe"), 0);
  WaitForSingleObject(closer, 30000);
  CloseHandle(closer);
  EXPECT_EQ(Calls, (TCalls{"CreateAppHandlers", "FreeAppHandlers", "ShutdownBrowserEngine",
                           "KillOrphanRenderers"}));
}

TEST_F(ClientMainTest, RestartAfterAnUpdateStartsTheNewProcessEvenWhenTheTaskRouteFails) {
  RecordSeams();
  bool restart = false;
  std::wstring parameters;
  // The seams hold only the addresses, so both locals have to outlive Run.
  ClientSeams().RestartRequested = &restart;
  ClientSeams().RestartParameters = &parameters;
  // Plays an update that asks for a restart: ClientMain must see the flag once this hook returns
  // and leave out the engine and the window.
  ClientSeams().RunUpdatePhaseCheck = [&] {
    restart = true;
    parameters = L"/updated";
  };
  ClientSeams().RunMainForm = [&] { Calls.push_back("RunMainForm"); };
  EXPECT_EQ(Run(L"VelClient.exe"), 0);
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "RunMainForm"), 0) << "no window before a restart";
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "StartCef"), 0);
  // The restarted client logs its command line (debug level 1) and ends
  // without an engine.
  std::string log;
  bool ended = false;
  // Waits up to 600 x 100 ms, one minute, for the new process. It writes to the same log, so the
  // end is reached when /updated appears and Finished stands there twice, once from this run and
  // once from the restarted client.
  for (int i = 0; i < 600 && !ended; ++i) {
    log = Log();
    size_t finished = 0;
    for (size_t at = log.find("Finished"); at != std::string::npos; at = log.find("Finished", at + 1))
      ++finished;
    ended = log.find("/updated") != std::string::npos && finished >= 2;
    if (!ended) Sleep(100);
  }
  EXPECT_TRUE(ended) << log;
  // A client still running would keep its files in the temporary folder locked.
  if (!ended) EndClientProcesses();
}

TEST_F(ClientMainTest, HttpServiceTakesTheSettingsAndTheAntiBlockDecision) {
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"),
                              "[Main]\r\nOperate=1\r\nAntiBlockMode=1\r\nLogHttpTraffic=2\r\nUMSLine=2\r\n"
                              "[Config]\r\nProxy=127.0.0.1:3128\r\n");
  RecordSeams();
  // An ASSERT inside the lambda leaves only the lambda, and the hook might not run at all; this
  // flag proves that the checks were reached to the end.
  bool checked = false;
  ClientSeams().RunMainForm = [&] {
    TClientHttpService* service = GetClientHttpService();
    ASSERT_NE(service, nullptr);
    // Values from the ini arrive here: LogHttpTraffic becomes TraceLevel, UMSLine becomes
    // ExtraValue and Proxy becomes UserProxy.
    const TClientHttpServiceSingleton& singleton = service->Singleton();
    EXPECT_TRUE(singleton.AntiBlock) << "mode 1: always through the proxy rules";
    EXPECT_EQ(singleton.UserProxy, "127.0.0.1:3128");
    EXPECT_EQ(singleton.TraceLevel, 2);
    EXPECT_EQ(singleton.AgentText, " extopen/1 Client/5.0.13");
    EXPECT_EQ(singleton.BuildId, 13);
    EXPECT_EQ(singleton.RevisionId, 69291);
    EXPECT_EQ(singleton.ExtraValue, 2) << "the update line";
    EXPECT_TRUE(singleton.StatUrl.empty());
    EXPECT_EQ(AppSettings()->GetVersionText(), L"5.0.13");
    EXPECT_EQ(AppSettings()->GetFullVersionText(), L"5.0.13.69291 (alpha)");
    checked = true;
  };
  EXPECT_EQ(Run(L"VelClient.exe"), 0);
  EXPECT_TRUE(checked);
}

TEST_F(ClientMainTest, EngineSubProcessRunsOnlyTheEngineEntry) {
  RecordSeams();
  // True tells ClientMain that the engine handled this process; it then returns the 42 from
  // EngineExitCode and calls none of the recorded start or shutdown seams.
  ClientSeams().RunEngineSubProcess = [this] {
    Calls.push_back("RunEngineSubProcess");
    return true;
  };
  ClientSeams().EngineExitCode = [] { return 42; };
  EXPECT_EQ(Run(L"VelClient.exe --type=renderer"), 42);
  EXPECT_EQ(Calls, (TCalls{"RunEngineSubProcess"}));
  EXPECT_EQ(Log().find("Starting"), std::string::npos) << "a sub-process writes nothing";
}

TEST_F(ClientMainTest, MaintenanceSwitchesAndTheProtocolHandOver) {
  struct TRow {
    const wchar_t* CommandLine;
    THandOverResult Handover;  // TryActivateRunningInstance's answer
    TCalls Calls;
  };
  // Acknowledged ends the start after the hand-over; Failed lets this client go on with the normal
  // start.
  const TRow rows[] = {
      {L"VelClient.exe -uninstall", THandOverResult::NoCommand,
       {"RunUninstall", "ShutdownBrowserEngine"}},
      {L"VelClient.exe /updated -updateonly", THandOverResult::NoCommand,
       {"WaitForRestartMutex", "CreateAppHandlers", "StartCef", "UpdateContentPackages run"}},
      {L"VelClient.exe -globalcleaning -updateonly", THandOverResult::NoCommand,
       {"CreateAppHandlers", "ClearEngineDiskCache", "DeleteFlashSharedObjects", "StartCef"}},
      {L"VelClient.exe vel://open/game", THandOverResult::Acknowledged,
       {"CreateAppHandlers", "TryActivateRunningInstance", "FreeAppHandlers"}},
      {L"VelClient.exe vel://open/game", THandOverResult::Failed,
       {"TryActivateRunningInstance", "BindUpdateLibrary", "ShowSplash"}},
      {L"VelClient.exe vel://", THandOverResult::NoCommand,
       {"CreateAppHandlers", "BindUpdateLibrary"}},
  };
  for (const TRow& row : rows) {
    Calls.clear();
    ClientSeams() = TClientSeams();
    RecordSeams();
    TClientSeams& s = ClientSeams();
    s.RunUninstall = [this] { Calls.push_back("RunUninstall"); };
    s.WaitForRestartMutex = [this] { Calls.push_back("WaitForRestartMutex"); };
    s.ClearEngineDiskCache = [this] { Calls.push_back("ClearEngineDiskCache"); };
    s.DeleteFlashSharedObjects = [this] { Calls.push_back("DeleteFlashSharedObjects"); };
    const THandOverResult handover = row.Handover;
    s.TryActivateRunningInstance = [this, handover] {
      Calls.push_back("TryActivateRunningInstance");
      return handover;
    };
    Run(row.CommandLine);
    // The expected calls appear in this order (others may come between).
    size_t at = 0;
    for (const std::string& call : row.Calls) {
      auto found = std::find(Calls.begin() + static_cast<std::ptrdiff_t>(at), Calls.end(), call);
      // Fatal, because a miss would put the next search start past the end of Calls.
      ASSERT_NE(found, Calls.end()) << testsupport::UnixPath(row.CommandLine) << ": " << call;
      // Searching on from behind the match enforces the order: if RunUninstall is found at index
      // 0, the search for ShutdownBrowserEngine starts at 1.
      at = static_cast<size_t>(found - Calls.begin()) + 1;
    }
    const bool endedEarly =
        row.Handover == THandOverResult::Acknowledged ||
        std::wstring(row.CommandLine).find(L"-uninstall") != std::wstring::npos;
    // The order check ignores extra calls and would not notice a start that went on too long, so a
    // step of the normal start must be absent.
    if (endedEarly) {
      EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "BindUpdateLibrary"), 0)
          << testsupport::UnixPath(row.CommandLine);
    }
    if (std::wstring(row.CommandLine) == L"VelClient.exe vel://") {
      EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "TryActivateRunningInstance"), 0)
          << "no command after the scheme";
    }
  }
}
