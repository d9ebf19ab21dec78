// The engine housekeeping of the client: the cleaning routines and the daily
// cleaning, the restart mutex, the Flash plug-in's process guard (a test DLL
// that imports CreateProcessA), leftover engine children, the start
// parameters from the settings file, an engine start that fails cleanly, and
// synchronous requests through the engine with the shell's own wait.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/ClientSeams.h"
#include "client/shell/ClientResourceHandler.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/EngineStart.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/UpdatePhase.h"
#include "client/shell/VelMainFrm.h"
#include "common/OSUtil.h"
#include "common/Streams.h"
#include "common/SysInfoUtil.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/SettingsFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

using ceftest::StandInFolder;

// The stand-in engine starts this program as its watchdog sub-process: that
// run ends here, before any test, with the engine's code.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(GetProcessTypeSwitch() == L"watchdog", ceftest::StandInFolder());

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Touch(const std::wstring& path) { testsupport::WriteFileBytes(path, "x"); }

void MakeFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

// Who saw the hook test's message, in order.
std::vector<std::string>* HookOrder = nullptr;

LRESULT CALLBACK HookProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 7 && HookOrder) HookOrder->push_back("window");
  return DefWindowProcW(window, message, wParam, lParam);
}

class EngineStartTest : public shelltest::TSettingsTest {};

}  // namespace

TEST(EngineStart, FlashVersionComesFromTheFileName) {
  struct Case {
    const wchar_t* name;
    const wchar_t* version;
  } cases[] = {
      {L"pepflashplayer32_32_0_0_223.dll", L"32.0.0.223"},
      {L"pepflashplayer32_11_2.dll", L""},  // four parts: no version
      {L"a_1_2_3_4_5.dll", L"1.2.3.4"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlashVersionFromFileName(c.name), c.version) << c.name;
  EXPECT_EQ(FlashPluginPath(),
            GetExeFolder() + L"Chrome\\87.4280.2292\\Flash\\pepflashplayer32_32_0_0_223.dll");
}

TEST_F(EngineStartTest, StartParametersComeFromTheChromeSection) {
  TAppParams params;
  InitCefParams(params);
  EXPECT_EQ(params.RenderProcessLimit, -1);  // key absent: no limit
  EXPECT_FALSE(params.DisableGpu);
  EXPECT_TRUE(params.ExternalMessagePump);
  EXPECT_EQ(params.FlashVersion, L"32.0.0.223");
  EXPECT_EQ(params.EngineFolder, GetExeFolder() + L"Chrome\\87.4280.2292");
  EXPECT_TRUE(params.AfterLibraryLoaded != nullptr);

  ClientIni().WriteInteger(L"Chrome", L"RenderProcessLimit", 3);
  ClientIni().WriteBool(L"Chrome", L"DisableGPU", true);
  ClientIni().WriteBool(L"Chrome", L"DisableGPUCompositing", true);
  ClientIni().WriteBool(L"Chrome", L"IgnoreCertificateErrors", true);
  InitCefParams(params);
  EXPECT_EQ(params.RenderProcessLimit, 3);
  EXPECT_TRUE(params.DisableGpu);
  EXPECT_TRUE(params.DisableGpuCompositing);
  EXPECT_EQ(params.IgnoreCertificateErrors & 0xFF, 1);
}

TEST_F(EngineStartTest, TempFoldersLoseTheirFilesAndGoWhenEmpty) {
  const std::wstring program = Folder.File(L"program");
  MakeFolder(program);
  MakeFolder(program + L"\\TmpA");
  Touch(program + L"\\TmpA\\one.bin");
  Touch(program + L"\\TmpA\\two.bin");
  MakeFolder(program + L"\\tmpB");
  Touch(program + L"\\tmpB\\file.bin");
  MakeFolder(program + L"\\tmpB\\sub");
  Touch(program + L"\\tmpB\\sub\\kept.bin");
  MakeFolder(program + L"\\keepTmp");
  Touch(program + L"\\keepTmp\\kept.bin");
  Touch(program + L"\\tmpfile.bin");

  DeleteTempFoldersIn(program);

  EXPECT_FALSE(Exists(program + L"\\TmpA"));
  EXPECT_FALSE(Exists(program + L"\\tmpB\\file.bin"));
  EXPECT_TRUE(Exists(program + L"\\tmpB\\sub\\kept.bin"));  // subfolders are not entered
  EXPECT_TRUE(Exists(program + L"\\keepTmp\\kept.bin"));
  EXPECT_TRUE(Exists(program + L"\\tmpfile.bin"));
}

TEST_F(EngineStartTest, DumpFilesAreTheCrashWritersNames) {
  const std::vector<std::wstring> gone = {L"dump0.dmp", L"dump17.dmp", L"dump123456.dmp",
                                          L"Dump2.DMP", L"dump.dmp"};
  const std::vector<std::wstring> kept = {L"mydump1.dmp", L"dump1.txt", L"dump1.dmp.bak"};
  for (const auto& name : gone) Touch(Folder.File(name));
  for (const auto& name : kept) Touch(Folder.File(name));
  DeleteDumpFilesIn(Folder.Path());
  for (const auto& name : gone) EXPECT_FALSE(Exists(Folder.File(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(Exists(Folder.File(name))) << name;
}

TEST_F(EngineStartTest, FlashSharedObjectsOfTheTrustPathOnly) {
  const std::wstring objects = Folder.File(L"Macromedia\\Flash Player\\#SharedObjects");
  MakeFolder(Folder.File(L"Macromedia"));
  MakeFolder(Folder.File(L"Macromedia\\Flash Player"));
  MakeFolder(objects);
  MakeFolder(objects + L"\\X1");
  MakeFolder(objects + L"\\X1\\game.example");
  Touch(objects + L"\\X1\\game.example\\save.sol");
  MakeFolder(objects + L"\\X1\\other.example");
  Touch(objects + L"\\X1\\other.example\\save.sol");

  DeleteFlashSharedObjectsIn(Folder.Path(), L"");  // no trust path: nothing
  EXPECT_TRUE(Exists(objects + L"\\X1\\game.example\\save.sol"));
  DeleteFlashSharedObjectsIn(Folder.Path(), L"game.example");
  EXPECT_FALSE(Exists(objects + L"\\X1\\game.example\\save.sol"));
  EXPECT_TRUE(Exists(objects + L"\\X1\\other.example\\save.sol"));
}

// The daily cleaning: the engine's disk cache files go on the first start of
// a day only; the other files of the data folder stay.
TEST_F(EngineStartTest, DailyCleaningLeavesOnlyTheOtherFiles) {
  const std::wstring data = GetDataFolder();
  ASSERT_TRUE(Exists(data));
  const std::vector<std::wstring> cache = {L"index", L"Index", L"f_000001", L"data_0", L"F_00a"};
  const std::vector<std::wstring> kept = {L"index.bak", L"xf_1", L"data", L"Cookies", L"the.ver"};
  auto create = [&] {
    for (const auto& name : cache) Touch(data + L"\\" + name);
    for (const auto& name : kept) Touch(data + L"\\" + name);
  };
  create();
  MakeFolder(data + L"\\f_folder");

  ClientIni().WriteInt64(L"Main", L"CheckCache", 12345);
  EXPECT_TRUE(RunDailyCleaning());
  for (const auto& name : cache) EXPECT_FALSE(Exists(data + L"\\" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(Exists(data + L"\\" + name)) << name;
  EXPECT_TRUE(Exists(data + L"\\f_folder"));
  const int64_t day = ClientIni().ReadInt64(L"Main", L"CheckCache", 0);
  EXPECT_EQ(day % 900, 0);  // a local midnight (whole quarter hours of the zone bias)
  EXPECT_LE(day, static_cast<int64_t>(time(nullptr)) + 14 * 3600);

  create();  // the second start of the same day cleans nothing
  EXPECT_FALSE(RunDailyCleaning());
  for (const auto& name : cache) EXPECT_TRUE(Exists(data + L"\\" + name)) << name;
}

TEST_F(EngineStartTest, RestartMutexWaitEndsWhenThePreviousProcessLetsGo) {
  Settings->ProgramId = L"VelEngineStartTest" + std::to_wstring(GetCurrentProcessId());
  // No previous process: the first try creates it fresh.
  const DWORD started = GetTickCount();
  WaitForRestartMutex(true);
  EXPECT_LT(GetTickCount() - started, 1000u);

  HANDLE held = CreateRestartMutex();
  ASSERT_TRUE(held != nullptr);
  std::thread release([held] {
    Sleep(300);
    CloseHandle(held);
  });
  const DWORD waitStart = GetTickCount();
  WaitForRestartMutex(true);
  release.join();
  EXPECT_GE(GetTickCount() - waitStart, 250u);
  EXPECT_LT(GetTickCount() - waitStart, 5000u);
  WaitForRestartMutex(false);  // no wait at all
}

// The guard over a plug-in's CreateProcessA import: "NOT SANDBOXED" after the
// first character fails with error 5, other command lines start.
TEST(EngineStart, ProcessGuardRefusesUnsandboxedPluginProcesses) {
  HMODULE probe = LoadLibraryW((GetExeFolder() + L"FlashProbe.dll").c_str());
  ASSERT_TRUE(probe != nullptr);
  using TStart = DWORD (*)(char*);
  auto start = GetProcAs<TStart>(probe, "ProbeStartProcess");
  ASSERT_TRUE(start != nullptr);
  std::string unsandboxed = "cmd.exe /c exit 0 --NOT SANDBOXED";
  std::string plain = "cmd.exe /c exit 0";
  std::string first = "NOT SANDBOXED";  // at the first character: not refused
  EXPECT_EQ(start(unsandboxed.data()), 0u);  // unguarded: it starts

  ASSERT_TRUE(InstallCreateProcessGuard(probe));
  EXPECT_EQ(start(unsandboxed.data()), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(start(plain.data()), 0u);
  EXPECT_NE(start(first.data()), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(InstallCreateProcessGuard(probe));  // a second patch keeps the system routine
  EXPECT_EQ(start(plain.data()), 0u);
  FreeLibrary(probe);
}

// Started by the next test as a leftover engine child of this program.
TEST(EngineStartChild, WaitsWhenStartedAsAnEngineChild) {
  std::wstring line = GetCommandLineW();
  for (wchar_t& c : line) c = static_cast<wchar_t>(towlower(c));
  if (line.find(L"--type=") == std::wstring::npos) GTEST_SKIP() << "only as a child";
  Sleep(60000);
}

TEST(EngineStart, LeftoverEngineChildrenAreTerminated) {
  testsupport::TCapturingDebug log;
  struct Case {
    const wchar_t* arguments;
    bool orphan;
  } cases[] = {
      {L" --type=renderer --gtest_filter=EngineStartChild.*", true},
      {L" --gtest_filter=EngineStartChild.* --TYPE=gpu-process", true},
      {L" --gtest_filter=EngineStartChild.* --x --type=utility", false},
  };
  for (const Case& c : cases) {
    std::wstring line = L"\"" + GetExePath() + L"\"" + c.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
    CloseHandle(info.hThread);
    Sleep(500);  // let the child set up its command line
    KillOrphanRenderers();
    const bool ended = WaitForSingleObject(info.hProcess, 5000) == WAIT_OBJECT_0;
    EXPECT_EQ(ended, c.orphan) << c.arguments;
    if (!ended) {
      // Not an orphan by its first parameters, but a frozen engine child.
      KillFrozenRenderers();
      EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0) << c.arguments;
      EXPECT_TRUE(log.Has(L"Chrome frozen process terminated. PID: " +
                          std::to_wstring(info.dwProcessId)));
    } else {
      EXPECT_TRUE(log.Has(L"Successfully terminated " + std::to_wstring(info.dwProcessId)));
    }
    CloseHandle(info.hProcess);
  }
}

// Without an engine library in the engine folder the start fails cleanly
// (the start-up logs "No Chrome"), after the daily cleaning ran.
TEST_F(EngineStartTest, StartWithoutEngineFailsCleanly) {
  ClientIni().WriteInt64(L"Main", L"CheckCache", 1);
  Touch(GetDataFolder() + L"\\index");
  EXPECT_FALSE(StartCef());
  EXPECT_FALSE(CefContainerExists());
  EXPECT_FALSE(Exists(GetDataFolder() + L"\\index"));
  ShutdownBrowserEngine();  // nothing to end: returns at once
}

// Before the engine exists the application processes messages itself; the
// pump timer waits for the engine start.
TEST(AppHandlers, IdleUntilTheEngineRuns) {
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  ASSERT_TRUE(AppHandlers() != nullptr);
  TAppHandlers& handlers = *AppHandlers();
  EXPECT_EQ(handlers.PumpTimer()->Interval(), 10u);
  EXPECT_FALSE(handlers.PumpTimer()->Enabled());
  bool seen = false;
  handlers.TabListHandleKey = [&](MSG&) { seen = true; };
  MSG msg{};
  msg.message = WM_KEYDOWN;
  bool handled = false;
  handlers.OnMessageHandler(msg, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_FALSE(seen);
  handlers.StartPump();
  EXPECT_TRUE(handlers.PumpTimer()->Enabled());

  // The program's handlers: restored without an update phase, no splash.
  handlers.OnRestoreHandler(nullptr);
  EXPECT_FALSE(UpdatePhaseRunning());
  ClientSeams() = TClientSeams();
  FreeAppHandlers();
  EXPECT_TRUE(AppHandlers() == nullptr);
}

// Restored from minimised during the update phase, the application shows
// the splash window again; without the phase, or once the main window
// exists, it does not.
TEST(AppHandlers, RestoreDuringTheUpdatePhaseShowsTheSplashAgain) {
  bool running = true;
  int splashes = 0;
  TAppHandlers handlers(nullptr, [&] { return running; }, [&] { ++splashes; });
  handlers.OnRestoreHandler(nullptr);
  EXPECT_EQ(splashes, 1);
  running = false;
  handlers.OnRestoreHandler(nullptr);
  EXPECT_EQ(splashes, 1);
}

TEST(WebUrlRequest, ResponseHeadersGiveTheResponseInfo) {
  TWebResponseInfo info;
  ParseWebResponseInfo({{L"Connection", L"Keep-Alive"},
                        {L"Content-Length", L"5000000000"},
                        {L"Last-Modified", L"Tue, 15 Nov 1994 08:12:31 GMT"},
                        {L"date", L"Tue, 15 Nov 1994 08:12:31 GMT"}},
                       info);
  EXPECT_EQ(info.KeepAlive, 1);
  EXPECT_EQ(info.ContentLength, 5000000000LL);
  EXPECT_NE(info.LastModified, 0);
  EXPECT_EQ(info.Date, 0);  // names are compared exactly
  TWebResponseInfo other;
  ParseWebResponseInfo({{L"Connection", L"close"}, {L"Content-Length", L"12x"}}, other);
  EXPECT_EQ(other.KeepAlive, 0);
  EXPECT_EQ(other.ContentLength, -1);
}

// A download that stalls for 95 s is reported three times; progress of the
// stream or the status restarts the count.
TEST(WebUrlRequest, StallIsReportedEvery30Seconds) {
  TWebUrlRequestProgress progress;
  progress.Note(1000, 0, 0);
  int reports = 0;
  for (int64_t now = 1000; now <= 1095; ++now) {
    progress.Note(now, 2, 10);
    if (progress.Stalled(now)) ++reports;
  }
  EXPECT_EQ(reports, 3);
  progress.Note(1100, 2, 11);  // the stream grew
  EXPECT_FALSE(progress.Stalled(1129));
  EXPECT_TRUE(progress.Stalled(1130));
}

// Synchronous requests through the stand-in engine: 200 with its body, 404
// with its body (a success of the request), -1 for a name nobody resolves;
// a message posted to a window during a slow request is handled before the
// request ends.
std::atomic<int> GResponsiveCalls{0};
std::atomic<int32_t>* GStatusSeen = nullptr;
int32_t GStatusWhenHandled = -1;
LRESULT CALLBACK ResponsiveProbeProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_APP + 9) {
    ++GResponsiveCalls;
    GStatusWhenHandled = GStatusSeen ? GStatusSeen->load() : -1;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wp, lp);
}

void ExpectEngineAnswersWhileMessagesFlow() {
  testsupport::TPythonServer server(L"http_canned_server.py");
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.Port());
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    DoCefMessageLoopWork();
    Sleep(1);
    return true;
  };
  const struct {
    std::wstring Url;
    int32_t Status, RequestStatus;
    std::string Body;
  } cases[] = {
      {base + L"/hello", 200, 1, "hello"},
      {base + L"/status?code=404", 404, 1, "server error"},
      {L"http://nowhere-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L".test/", -1, 4, ""},
  };
  for (const auto& c : cases) {
    TWebUrlRequestParams params;
    ResetWebUrlRequestParams(params);
    params.Url = c.Url;
    TMemoryStream body;
    params.ResponseStream = &body;
    params.KeepWaiting = pump;
    ExecuteWebUrlRequest(params);
    EXPECT_EQ(params.StatusCode, c.Status) << c.Url;
    EXPECT_EQ(params.RequestStatus, c.RequestStatus) << c.Url;
    EXPECT_EQ(StreamToRawByteString(&body), c.Body) << c.Url;
    if (c.Status == 200) {
      EXPECT_EQ(params.MimeType, L"text/plain") << c.Url;
      EXPECT_EQ(params.ResponseInfo.ContentLength, 5) << c.Url;
    }
  }

  WNDCLASSW wc{};
  wc.lpfnWndProc = ResponsiveProbeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EngineStartResponsiveProbe";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_TRUE(window != nullptr);
  TWebUrlRequestParams slow;
  ResetWebUrlRequestParams(slow);
  slow.Url = base + L"/hold?ms=1500";
  std::atomic<int32_t> status{0};
  GStatusSeen = &status;
  slow.KeepWaiting = [&] {
    status = slow.RequestStatus;
    return pump();
  };
  std::thread poster([&] {
    Sleep(300);
    PostMessageW(window, WM_APP + 9, 0, 0);
  });
  ExecuteWebUrlRequest(slow);
  poster.join();
  EXPECT_EQ(slow.StatusCode, 200);
  EXPECT_EQ(GResponsiveCalls.load(), 1);
  EXPECT_NE(GStatusWhenHandled, 1) << "handled while the request was still running";
  GStatusSeen = nullptr;
  DestroyWindow(window);
}

// The engine refuses the request (no engine; then a thread that has no
// engine task queue): the call ends at once with status 4 and code -1 and
// never waits. With the engine, answers come through the engine's URL
// request while the wait keeps the window's messages flowing. The engine
// then ends in order and leaves no child process.
TEST(WebUrlRequest, RefusedRequestFailsAtOnceAndTheEngineEndsInOrder) {
  testsupport::TCapturingDebug log;
  int waits = 0;
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = L"http://127.0.0.1:1/x";
  params.KeepWaiting = [&] { return ++waits < 1000000; };
  ExecuteWebUrlRequest(params);
  EXPECT_EQ(params.RequestStatus, 4);
  EXPECT_EQ(params.StatusCode, -1);

  testsupport::TTempFolder cache;
  TAppParams engine;
  InitAppParams(engine);
  engine.EngineFolder = StandInFolder();
  engine.ExternalMessagePump = true;
  ASSERT_TRUE(InitializeCef(engine, cache.Path(), L"", L"", L"", L"", 99,
                            cache.File(L"Chrome.log"), 0));
  ResetWebUrlRequestParams(params);
  params.Url = L"http://127.0.0.1:1/x";
  params.PostData = "body";
  params.KeepWaiting = [&] { return ++waits < 1000000; };
  const DWORD started = GetTickCount();
  std::thread([&] { ExecuteWebUrlRequest(params); }).join();
  EXPECT_EQ(params.RequestStatus, 4);
  EXPECT_EQ(params.StatusCode, -1);
  EXPECT_EQ(waits, 0);
  EXPECT_LT(GetTickCount() - started, 5000u);
  EXPECT_TRUE(log.Has(L"Http request refused by the engine: http://127.0.0.1:1/x"));

  ExpectEngineAnswersWhileMessagesFlow();

  // Once the engine exists every message is dispatched by the hook, the tab
  // list first, and hidden from the application's own processing.
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  std::vector<std::string> order;
  HookOrder = &order;
  WNDCLASSW wc{};
  wc.lpfnWndProc = HookProbeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EngineStartHookProbe";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"EngineStartHookProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_TRUE(window != nullptr);
  AppHandlers()->TabListHandleKey = [&](MSG&) { order.push_back("tabs"); };
  MSG msg{};
  msg.hwnd = window;
  msg.message = WM_APP + 7;
  bool handled = false;
  AppHandlers()->OnMessageHandler(msg, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  EXPECT_EQ(order, (std::vector<std::string>{"tabs", "window"}));
  DestroyWindow(window);
  HookOrder = nullptr;
  FreeAppHandlers();

  ShutdownBrowserEngine();
  EXPECT_FALSE(CefContainerExists());
  Sleep(300);
  for (const TDiagProcessInfo& process : GetDiagProcessList(false, true))
    EXPECT_NE(process.ParentProcessId, GetCurrentProcessId())
        << process.ImagePath << L" " << process.CommandLine << L" " << process.ProcessId;
}

// The wait for the probe page ends with the load, when the application
// terminates, or at its bound; messages keep flowing meanwhile.
TEST(ProbeBrowser, LoadWaitIsBounded) {
  testsupport::TCapturingDebug log;
  ResetApplicationTerminated();
  int32_t loads = 0;
  int timerTicks = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
  auto count = [&] {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) ++timerTicks;
    if (timerTicks > 3) loads = 1;
    return loads;
  };
  EXPECT_TRUE(WaitForProbeLoad(count, 0, 20000));
  KillTimer(nullptr, timer);

  const DWORD started = GetTickCount();
  EXPECT_FALSE(WaitForProbeLoad([] { return 5; }, 5, 300));  // never loads
  EXPECT_GE(GetTickCount() - started, 290u);
  EXPECT_LT(GetTickCount() - started, 10000u);
  EXPECT_TRUE(log.Has(L"Probe page not loaded"));

  PostQuitMessage(0);  // the application ends while it waits
  const DWORD quitStart = GetTickCount();
  EXPECT_FALSE(WaitForProbeLoad([] { return 5; }, 5, 20000));
  EXPECT_LT(GetTickCount() - quitStart, 10000u);
  EXPECT_TRUE(ApplicationTerminated());
  ResetApplicationTerminated();
}

// The fetching handler serves what arrives and keeps only a complete 200
// answer in the cache; without an engine the fetch fails at once.
TEST(FetchingResourceHandler, StoresOnlyACompleteOkAnswer) {
  testsupport::TCapturingDebug log;
  struct Case {
    int32_t requestStatus, status;
    const wchar_t* contentLength;  // null: none
    const char* body;
    bool stored;
  } cases[] = {
      {1, 200, L"5", "hello", true},
      {1, 200, nullptr, "hello", true},
      {1, 404, nullptr, "not found", false},
      {1, 500, L"5", "error", false},
      {1, 200, L"10", "hello", false},  // cut short
      {4, 200, nullptr, "hello", false},
      {3, 0, nullptr, "", false},
  };
  for (const Case& c : cases) {
    int stores = 0;
    std::string kept;
    auto store = [&](const std::string& host, const std::string& path, TStream& body, TDateTime) {
      ++stores;
      EXPECT_EQ(host, "game.vel.example");
      EXPECT_EQ(path, "/pkg/a.swf");
      kept.resize(static_cast<size_t>(body.GetStreamSize()));
      if (!kept.empty()) body.ReadBuffer(kept.data(), static_cast<int32_t>(kept.size()));
      return true;
    };
    auto* handler = new TCefClientResourceHandler(L"http://game.vel.example/pkg/a.swf",
                                                  "game.vel.example", "/pkg/a.swf", store);
    TCefPtr<ICefResourceHandler> ref(handler);
    EXPECT_EQ(stores, 0);  // the refused fetch stores nothing
    EXPECT_FALSE(handler->Pending());
    const std::string body = c.body;
    handler->FetchData(body.data(), body.size());
    TKeyValueRecordDynArray headers;
    if (c.contentLength) headers.push_back({L"Content-Length", c.contentLength});
    handler->FetchCompleted(c.requestStatus, c.status, headers);
    EXPECT_EQ(stores, c.stored ? 1 : 0) << c.status << " " << c.body;
    if (c.stored) {
      EXPECT_EQ(kept, body);
    }
    // The page gets what arrived, whatever the cache kept.
    char buffer[4] = {};
    int read = 0;
    std::string served;
    while (handler->Read(buffer, sizeof buffer, &read, nullptr)) served.append(buffer, read);
    EXPECT_EQ(served, body);
  }
  EXPECT_TRUE(log.Has(L"Http request refused by the engine: http://game.vel.example/pkg/a.swf"));
}

TEST(WebUrlRequest, ItemsAnswerNeedsTheRootItems) {
  testsupport::TCapturingDebug log;
  struct Case {
    const char* body;
    bool root;
  } cases[] = {
      {"<?xml version=\"1.0\"?><items><item id=\"1\"/></items>", true},
      {"<Items/>", false},  // the name test is exact
      {"<other/>", false},
      {"<items><item></items>", false},
  };
  for (const Case& c : cases) {
    TMemoryStream body;
    const std::string text = c.body;
    body.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(ParseItemsXml(body) != nullptr, c.root) << c.body;
  }
  EXPECT_TRUE(log.Has(L"Items answer: "));
  // A refused request gives no tree.
  EXPECT_EQ(RequestItemsXml(L"http://127.0.0.1:1/items", false), nullptr);
}

// The content cache's request function over the engine: a refused request
// answers -1 at once.
TEST(WebUrlRequest, CacheRequestFunctionAnswersMinusOneWhenRefused) {
  testsupport::TCapturingDebug log;
  TMemoryStream body;
  int waits = 0;
  const TCacheFetchResult result = EngineCacheRequest(
      L"http://127.0.0.1:1/pkg/a.swf", {{L"If-Modified-Since", L"Tue, 15 Nov 1994 08:12:31 GMT"}},
      body, [&] { return ++waits < 1000000; });
  EXPECT_EQ(result.StatusCode, -1);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(body.GetStreamSize(), 0);
}

// The shell's own wait with the engine as the client runs it: the default
// wait handles one application message at a time (the settings'
// HandleMessageOnce), so the application hook's 10 ms pump timer drives the
// engine and a window's timer keeps firing while a request is out: 200 with
// its body, 404 with its body, -1 for a name nobody resolves, and a slow
// answer through RequestWebUrl.
int GTimerTicks = 0;
LRESULT CALLBACK TickingProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_TIMER) {
    ++GTimerTicks;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wp, lp);
}

TEST_F(EngineStartTest, DefaultWaitPumpsTheEngineAndKeepsTimersFiring) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.Port());
  TAppParams engine;
  InitAppParams(engine);
  engine.EngineFolder = StandInFolder();
  engine.ExternalMessagePump = true;
  ASSERT_TRUE(InitializeCef(engine, Folder.Path(), L"", L"", L"", L"", 99,
                            Folder.File(L"Chrome.log"), 0));
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  AppHandlers()->StartPump();
  ResetApplicationTerminated();

  WNDCLASSW wc{};
  wc.lpfnWndProc = TickingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EngineStartTicking";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_TRUE(window != nullptr);
  SetTimer(window, 1, 20, nullptr);

  const struct {
    std::wstring Url;
    int32_t Status, RequestStatus;
    std::string Body;
  } cases[] = {
      {base + L"/hello", 200, 1, "hello"},
      {base + L"/status?code=404", 404, 1, "server error"},
      {L"http://nobody-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L".test/", -1, 4, ""},
  };
  for (const auto& c : cases) {
    TWebUrlRequestParams params;
    ResetWebUrlRequestParams(params);  // the default wait
    params.Url = c.Url;
    TMemoryStream body;
    params.ResponseStream = &body;
    ExecuteWebUrlRequest(params);
    EXPECT_EQ(params.StatusCode, c.Status) << std::string(c.Url.begin(), c.Url.end());
    EXPECT_EQ(params.RequestStatus, c.RequestStatus) << c.Status;
    EXPECT_EQ(StreamToRawByteString(&body), c.Body) << c.Status;
  }

  GTimerTicks = 0;
  const DWORD started = GetTickCount();
  RequestWebUrl(base + L"/hold?ms=1500");
  EXPECT_GE(GetTickCount() - started, 1400u) << "the call returns with the answer";
  EXPECT_GE(GTimerTicks, 10) << "the window's timer kept firing during the wait";

  KillTimer(window, 1);
  DestroyWindow(window);
  FreeAppHandlers();
  ShutdownBrowserEngine();
  EXPECT_FALSE(CefContainerExists());
  EXPECT_FALSE(Log.Has(L"Chrome frozen process"));
}

// The fetching handler with the engine's own request against a python3
// server: a complete 200 is stored and served; a 404 is served, not stored;
// a body cut short by the server is not stored.
TEST_F(EngineStartTest, FetchingHandlerThroughTheEngineStoresOnlyACompleteOkAnswer) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.Port());
  TAppParams engine;
  InitAppParams(engine);
  engine.EngineFolder = StandInFolder();
  engine.ExternalMessagePump = true;
  ASSERT_TRUE(InitializeCef(engine, Folder.Path(), L"", L"", L"", L"", 99,
                            Folder.File(L"Chrome.log"), 0));
  CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
  AppHandlers()->StartPump();
  ResetApplicationTerminated();

  const struct {
    const wchar_t* Path;
    int32_t Status;
    const char* Served;  // null: not compared
    bool Stored;
  } cases[] = {
      {L"/hello", 200, "hello", true},
      {L"/status?code=404", 404, "server error", false},
      {L"/close-early", 0, nullptr, false},
  };
  for (const auto& c : cases) {
    const std::string name(c.Path, c.Path + wcslen(c.Path));
    int stores = 0;
    std::string kept;
    auto store = [&](const std::string&, const std::string& path, TStream& body, TDateTime) {
      ++stores;
      EXPECT_EQ(path, "/pkg/a.swf");
      kept.resize(static_cast<size_t>(body.GetStreamSize()));
      if (!kept.empty()) body.ReadBuffer(kept.data(), static_cast<int32_t>(kept.size()));
      return true;
    };
    auto* handler = new TCefClientResourceHandler(base + c.Path, "127.0.0.1", "/pkg/a.swf", store);
    TCefPtr<ICefResourceHandler> ref(handler);
    for (const DWORD began = GetTickCount(); handler->Pending() && GetTickCount() - began < 30000;)
      AppSettings()->HandleMessageOnce();
    ASSERT_FALSE(handler->Pending()) << name;
    if (c.Status) {
      EXPECT_EQ(handler->StatusCode(), c.Status) << name;
    }
    EXPECT_EQ(stores, c.Stored ? 1 : 0) << name;
    EXPECT_EQ(handler->Stored(), c.Stored) << name;
    char buffer[4] = {};
    int read = 0;
    std::string served;
    while (handler->Read(buffer, sizeof buffer, &read, nullptr)) served.append(buffer, read);
    if (c.Served) {
      EXPECT_EQ(served, c.Served) << name;
    }
    if (c.Stored) {
      EXPECT_EQ(kept, served) << name;
    }
  }

  FreeAppHandlers();
  ShutdownBrowserEngine();
  EXPECT_FALSE(CefContainerExists());
}
