// The engine runtime against the stand-in's real runtime: start-up on the
// calling thread, the external pump's counts and re-entry, the hand-over to
// the UI thread from a worker (also when the engine refuses it), thread
// checks, exceptions in posted work, the bounded shutdown, the switch table,
// and the sub-processes (exit codes, their command lines as Linux's ps shows
// them, the watchdog ending with its browser process).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapClient.h"
#include "common/OSUtil.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/support/TestLog.h"
#include "tests/support/UnixShell.h"

namespace {

using ceftest::StandInFolder;

// This test program is the executable the stand-in starts as its watchdog
// sub-process: that run ends here, before any test, with the engine's code.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

// Initialised after SubProcessHook, because dynamic initialisation within one source file follows
// the order of declaration; a sub-process run has therefore ended before this environment is
// registered. googletest owns the object and deletes it, so the tests use the pointer just to
// reach Module for GetProcAs.
auto* const Bound = static_cast<ceftest::TBoundStandIn*>(
    ::testing::AddGlobalTestEnvironment(new ceftest::TBoundStandIn));

// Records what the engine tells the browser process; asks for pump work.
class THandler : public TCefBrowserProcessHandlerOwn {
 public:
  void GetCookieableSchemes(TCefStringListWrap*, bool&) override {}
  void OnContextInitialized() override {
    ++ContextInitialized;
    // The thread id is kept so that a test can compare it with its own and prove which thread the
    // engine called back on.
    ContextThread = GetCurrentThreadId();
  }
  void OnBeforeChildProcessLaunch(const TCefPtr<ICefCommandLine>&) override { ++ChildLaunches; }
  TCefPtr<ICefBase> GetPrintHandler() override { return nullptr; }
  // Can arrive on a thread that is neither the test's nor the worker's, as
  // RunAndWaitFromAWorkerRunsOnTheUIThread checks. It therefore touches atomics and passes the
  // request on; it must not pump here. The delay argument is ignored.
  void OnScheduleMessagePumpWork(int64) override {
    PumpThread = GetCurrentThreadId();
    // With Schedule off, the engine's own requests no longer raise the pending counter, so a test
    // that counts pump calls sees just the requests it makes itself.
    if (Schedule) ScheduleCefMessageLoopWork();
  }
  TCefPtr<ICefClient> GetDefaultClient() override { return nullptr; }

  // Atomic because the callbacks may write from an engine thread while the test thread reads.
  std::atomic<int> ContextInitialized{0}, ChildLaunches{0};
  std::atomic<DWORD> ContextThread{0}, PumpThread{0};
  std::atomic<bool> Schedule{true};
};

// Counts the engine's pump calls (the binding's pointer, wrapped).
std::atomic<int> PumpCalls{0};
// Null until a SetUp has got past InitializeCef, which is what TearDown tests before it writes the
// pointer back.
cef_do_message_loop_work_fn RealPump = nullptr;
// The count goes up before the real call, so a task that runs inside the pump already finds its
// own outer call counted. PumpReEntryAnswersFalseAndCallsNothing takes its difference from there.
void CountingPump() {
  ++PumpCalls;
  RealPump();
}

// Starts the engine for each test on the test's own thread, which thereby becomes the UI thread.
// UI tasks then run only while the test pumps, so a test that waits for such a task from another
// thread has to keep pumping here.
class CefRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    // The raw pointer lets the tests read the counters; the counted pointer put into Params on the
    // next line keeps the object alive for as long as the fixture.
    Handler = new THandler;
    Params.BrowserProcessHandler = TCefPtr<ICefBrowserProcessHandler>(Handler);
    // A fatal failure here skips the test body, but googletest still calls TearDown, which must
    // therefore cope with a runtime that did not start.
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    // Taken after InitializeCef so that the saved pointer is the one the runtime works with.
    // Swapped earlier, the counting wrapper would also have to survive the loading of the library.
    RealPump = cef_do_message_loop_work;
    cef_do_message_loop_work = &CountingPump;
  }
  // Puts the engine's pump function back before the shutdown, so the wrapper does not outlast the
  // test. Tests that shut the engine down themselves come through here too, so ShutdownCef is also
  // called when the container is already gone.
  void TearDown() override {
    if (RealPump) cef_do_message_loop_work = RealPump;
    ShutdownCef();
    FreeCefContainer(false);
  }
  // Pumps on this (the UI) thread until done() or 10 s.
  template <class F>
  void PumpUntil(F done) {
    // 1000 rounds of 10 ms give the 10 s, plus the time spent in the pump. done() is asked before
    // each round, so a condition that already holds pumps nothing. Running out of rounds is no
    // failure here: callers check their results afterwards.
    for (int i = 0; i < 1000 && !done(); ++i) {
      DoCefMessageLoopWork();
      Sleep(10);
    }
  }
  // Lets the pump worker settle and empties the pending counter.
  void Settle() {
    // Needs Schedule switched off first, or the engine could raise the counter again after it was
    // emptied. The pause lets late requests arrive, one pump call works them off, and PumpCalls is
    // cleared last so that this call is not counted.
    Sleep(100);
    DoCefMessageLoopWork();
    PumpCalls = 0;
  }

  TAppParams Params;
  THandler* Handler = nullptr;
};

TEST_F(CefRuntime, StartsOnTheCallingThreadWithItsWatchdog) {
  // The test has not pumped yet, so a count of 1 shows that the callback came from within
  // InitializeCef.
  EXPECT_EQ(1, Handler->ContextInitialized);
  EXPECT_EQ(GetCurrentThreadId(), Handler->ContextThread);
  EXPECT_EQ(1, Handler->ChildLaunches);
  EXPECT_TRUE(cef_currently_on(TID_UI));
  EXPECT_FALSE(cef_currently_on(TID_IO));
  bool workerOnUI = true;
  // A plain bool is enough, since join() orders the thread's write before the read below. It
  // starts as true so that a thread that wrote nothing would fail the check.
  std::thread([&] { workerOnUI = cef_currently_on(TID_UI) != 0; }).join();
  EXPECT_FALSE(workerOnUI);
  using TPidFn = unsigned long (*)();
  auto pid = GetProcAs<TPidFn>(Bound->Module, "velcef_watchdog_pid");
  ASSERT_NE(nullptr, pid);
  EXPECT_NE(0u, pid());
  // SetUp's container still exists, so a second one has to be refused.
  EXPECT_FALSE(CreateCefContainer(Params)) << "one container per process";
}

TEST(CefInitialize, FailsWithoutAContainerWhenTheLibraryIsMissing) {
  // The folder holds no library, so loading fails before there is an engine to start.
  testsupport::TTempFolder empty;
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = empty.Path();
  EXPECT_FALSE(InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0));
  // A container left behind would block each later start, as there can be one per process.
  EXPECT_FALSE(CefContainerExists());
}

TEST_F(CefRuntime, WaitForCefEventPumpsOnTheUIThread) {
  // The task's lambda holds its own share of the event, so the event outlives the test body if an
  // assertion leaves early with the task still queued.
  auto event = std::make_shared<TCEFEvent>();
  TCefPtr<ICefTask> task(new TCEFNotifyEventTask([event](int32_t) { event->SetEvent(); }, 0));
  ASSERT_EQ(1, cef_post_task(TID_UI, CefWrapArg<cef_task_t>(task)));
  // Time enough for a thread of the engine's own to run the task, if there were one for UI work.
  // The event must still be unset afterwards.
  Sleep(200);
  EXPECT_EQ(wrTimeout, event->WaitFor(0)) << "UI tasks run only inside the pump";
  // A plain WaitFor on this thread would block the very thread that has to pump; WaitForCefEvent
  // pumps while it waits, so the task gets to run and sets the event.
  EXPECT_TRUE(WaitForCefEvent(*event));
}

TEST_F(CefRuntime, PumpCallsOncePerPendingRequestAndAtLeastOnce) {
  // Must come before Settle, so that no engine request slips into the counts below.
  Handler->Schedule = false;
  Settle();
  // Nothing is pending: the engine is still called once, and the answer false says that there was
  // no request. With three requests pending, as below, there are three calls and the answer is
  // true.
  EXPECT_FALSE(DoCefMessageLoopWork());
  EXPECT_EQ(1, PumpCalls);
  PumpCalls = 0;
  for (int i = 0; i < 3; ++i) ScheduleCefMessageLoopWork();
  EXPECT_TRUE(DoCefMessageLoopWork());
  EXPECT_EQ(3, PumpCalls);
  // The calls used up the requests, so the next pump would be back to a single call.
  EXPECT_EQ(0, PendingCefPumpWork());
}

TEST_F(CefRuntime, PumpReEntryAnswersFalseAndCallsNothing) {
  Handler->Schedule = false;
  Settle();
  // The start value -1 stands for "the task did not run" and so cannot be mistaken for the
  // expected 0.
  int inner = -1, callsInside = -1;
  bool flagInside = false;
  TCefPtr<ICefTask> task(new TCEFNotifyEventTask(
      [&](int32_t) {
        // Runs within the outer DoCefMessageLoopWork below. That call has raised PumpCalls from 0
        // to 1, so before is 1; a refused inner call leaves it at 1, and callsInside becomes 0.
        // The locals are captured by reference, so the task has to run before the test returns.
        flagInside = IsInCefMessagePump();
        const int before = PumpCalls;
        inner = DoCefMessageLoopWork() ? 1 : 0;
        callsInside = PumpCalls - before;
      },
      0));
  ASSERT_EQ(1, cef_post_task(TID_UI, CefWrapArg<cef_task_t>(task)));
  DoCefMessageLoopWork();
  EXPECT_TRUE(flagInside);
  EXPECT_EQ(0, inner);
  EXPECT_EQ(0, callsInside);
  // The flag belongs to the outer call and must fall with it, or later pump calls would be taken
  // for re-entry.
  EXPECT_FALSE(IsInCefMessagePump());
}

TEST_F(CefRuntime, RunAndWaitFromAWorkerRunsOnTheUIThread) {
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> done{false}, result{false};
  DWORD workerId = 0;
  // RunOnCefUIThread blocks this worker until the posted work has set the event. The work needs
  // the test thread's pump, so the test has to pump first and join afterwards; the other way round
  // both threads would wait for each other.
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    auto event = std::make_shared<TCEFEvent>();
    result = RunOnCefUIThread(event, [&](TCEFEvent& e) {
      ranOn = GetCurrentThreadId();
      e.SetEvent();
    });
    // Set last, so the test thread keeps pumping until result is stored.
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(GetCurrentThreadId(), ranOn);
  // The pump request came from the stand-in's own worker thread.
  EXPECT_NE(0u, Handler->PumpThread);
  EXPECT_NE(GetCurrentThreadId(), Handler->PumpThread);
  EXPECT_NE(workerId, Handler->PumpThread);
  // On the UI thread the work runs at once.
  auto event = std::make_shared<TCEFEvent>();
  // No pump call follows, so the signalled event below shows that the work ran inside this call
  // and was not queued.
  EXPECT_TRUE(RunOnCefUIThread(event, [](TCEFEvent& e) { e.SetEvent(); }));
  EXPECT_EQ(wrSignaled, event->WaitFor(0));
}

TEST_F(CefRuntime, ExceptionsInPostedWorkAreLoggedAndSwallowed) {
  testsupport::TCapturingDebug log;
  std::atomic<bool> done{false}, result{false};
  std::thread worker([&] {
    auto event = std::make_shared<TCEFEvent>();
    // Throws without setting the event. The result is true all the same, so the wait is ended by
    // the code around the work and not by the work itself.
    result = RunOnCefUIThread(event, [](TCEFEvent&) { throw Exception(L"ui boom"); });
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(result) << "the failing work still ends the wait";
  std::atomic<bool> ioDone{false};
  TCefPtr<ICefTask> task(new TCEFNotifyEventTask(
      [&](int32_t) {
        // Set before the throw, since nothing after it would run. The log entry is therefore
        // written after the flag, which is why the test sleeps another 50 ms once it has seen
        // ioDone.
        ioDone = true;
        throw Exception(L"io boom");
      },
      0));
  ASSERT_EQ(1, cef_post_task(TID_IO, CefWrapArg<cef_task_t>(task)));
  // The IO thread runs its tasks without the test's pump, so polling is enough: 500 rounds of 10
  // ms, 5 s at most.
  for (int i = 0; i < 500 && !ioDone; ++i) Sleep(10);
  Sleep(50);
  EXPECT_TRUE(log.Has(L"ui boom"));
  EXPECT_TRUE(log.Has(L"io boom"));
}

TEST_F(CefRuntime, ThreadChecksInTheFirstLine) {
  testsupport::TCapturingDebug log;
  TCefPtr<ICefBase> client(new TCefClientExOwn);
  // The cast gives access to the implementation class; the counted pointer above keeps the object
  // alive.
  auto* c = dynamic_cast<TCefClientExOwn*>(client.get());
  c->GetLoadHandler();
  EXPECT_FALSE(log.Has(L"called on the wrong thread")) << "UI thread";
  // Same object, same method, other thread: the thread is all that differs from the silent call
  // above. The wrong thread leads to a log line, not to an exception.
  std::thread([&] { c->GetLoadHandler(); }).join();
  EXPECT_TRUE(log.Has(L"CEF: TCefClientExOwn.GetLoadHandler called on the wrong thread"));

  // The stream handler belongs to the IO thread; the cookie code must not run there.
  log.Lines.clear();
  // The raw pointer is for calling Read directly; keep holds the reference until the test ends,
  // which covers the use on the IO thread as well.
  auto* stream = new TCefStreamResourceHandler(std::make_unique<TMemoryStream>(), 200, L"OK",
                                               L"text/plain", {});
  TCefPtr<ICefBase> keep(stream);
  std::atomic<bool> done{false}, cookieRaised{false};
  TCefPtr<ICefTask> task(new TCEFNotifyEventTask(
      [&](int32_t) {
        char b[4];
        int n = 0;
        stream->Read(b, 4, &n, nullptr);
        // Caught inside the task, because an exception that leaves posted work is logged and
        // swallowed and the test could not look at its message.
        try {
          CheckCookieThread();
        } catch (const Exception& e) {
          cookieRaised = e.Message() == L"Wrong cookie thread usage";
        }
        done = true;
      },
      0));
  ASSERT_EQ(1, cef_post_task(TID_IO, CefWrapArg<cef_task_t>(task)));
  for (int i = 0; i < 500 && !done; ++i) Sleep(10);
  EXPECT_TRUE(cookieRaised);
  EXPECT_FALSE(log.Has(L"called on the wrong thread")) << "IO thread";
  char b[4];
  int n = 0;
  // The same call that was silent on the IO thread, now from the UI thread, so this time the line
  // must appear.
  stream->Read(b, 4, &n, nullptr);
  EXPECT_TRUE(log.Has(L"CEF: TCefStreamResourceHandler.Read called on the wrong thread"));
  EXPECT_NO_THROW(CheckCookieThread());
}

TEST_F(CefRuntime, ARefusedPostNeverLeavesItsCallerWaiting) {
  // The engine is ended directly and not through ShutdownCef, because the container has to
  // survive: the worker must get as far as posting and be refused there.
  cef_do_message_loop_work = RealPump;
  cef_shutdown();  // the engine goes; the container stays
  testsupport::TCapturingDebug log;
  // result starts as the opposite of what is expected, so a worker that did not store its answer
  // fails the test.
  std::atomic<bool> result{true}, refused{false}, ran{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] {
    auto event = std::make_shared<TCEFEvent>();
    result = RunOnCefUIThread(event, [&](TCEFEvent& e) {
      ran = true;
      e.SetEvent();
    });
    refused = event->Refused.load();
  }).join();
  // A caller that waited for work that cannot come would run past this limit; a refusal has to end
  // the wait itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(result);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(ran);
  // Runs the queue by hand. Had the refused item stayed in it, it would fire now and use the
  // worker's locals, which are gone by this time.
  GlobalCefContainer()->ProcessUIQueue();
  EXPECT_FALSE(ran) << "the item left the queue unfired";
  EXPECT_TRUE(log.Has(L"cef_post_task refused"));
}

TEST_F(CefRuntime, ShutdownWaitsBoundedForClientsThatNeverClose) {
  // Both references last until the end of the test, so the client count cannot reach zero and
  // ShutdownCef has to use up its rounds.
  TCefPtr<ICefBase> a(new TCefClientExOwn), b(new TCefClientExOwn);
  ASSERT_GE(CefClientExCount(), 2);
  using TPidFn = unsigned long (*)();
  const unsigned long watchdog =
      GetProcAs<TPidFn>(Bound->Module, "velcef_watchdog_pid")();
  // Opened before the shutdown: a handle keeps the process object and its exit code available
  // after the process has ended, while its id may be given to another process.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, watchdog);
  const auto start = std::chrono::steady_clock::now();
  ShutdownCef();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 250 x 20 ms are 5000 ms; the limit of 4500 ms leaves room for timer tolerance.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4500)) << "250 rounds of 20 ms";
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_FALSE(CefContainerExists());
  EXPECT_FALSE(cef_currently_on(TID_UI)) << "cef_shutdown ran";
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000)) << "the watchdog ended with it";
  // Preset to a value that is not expected, so a failed query cannot pass for exit code 0.
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(process);
}

// What InitializeCef hands to cef_initialize (the binding's pointer is
// replaced once the library passed its checks).
struct TSettingsSeen {
  // The order of the members is the order of the braced list in RecordingInitialize; a member
  // moved here must be moved there too, as neighbours of the same type would swap unnoticed. The
  // strings are copies, so they can be read after the engine call has returned. -1 marks a number
  // that was not recorded.
  size_t Size = 0;
  int NoSandbox = -1, Windowless = -1, External = -1, MultiThreaded = -1, Port = -1;
  int Severity = -1;
  std::wstring Cache, RootCache, UserData, Agent, Product, Locale, Log, Resources, Locales;
  bool AppGiven = false;
} SettingsSeen;
cef_initialize_fn RealInitialize = nullptr;
bool FailInitialize = false;

// Stands in the place of cef_initialize: it copies the record, then passes the call on or, with
// FailInitialize set, refuses it. The callee owns the reference that comes with app, so the
// refusing branch must release it, or the application object would leak.
int RecordingInitialize(const cef_main_args_t* args, const cef_settings_t* s, cef_app_t* app,
                        void* sandbox) {
  SettingsSeen = {s->size, s->no_sandbox, s->windowless_rendering_enabled,
                  s->external_message_pump, s->multi_threaded_message_loop,
                  s->remote_debugging_port, static_cast<int>(s->log_severity),
                  CefString(&s->cache_path), CefString(&s->root_cache_path),
                  CefString(&s->user_data_path), CefString(&s->user_agent),
                  CefString(&s->product_version), CefString(&s->locale),
                  CefString(&s->log_file), CefString(&s->resources_dir_path),
                  CefString(&s->locales_dir_path), app != nullptr};
  if (!FailInitialize) return RealInitialize(args, s, app, sandbox);
  if (app) app->base.release(&app->base);
  return 0;
}
// Called through AfterLibraryLoaded, between the loading of the library and the call of
// cef_initialize. Each test that uses it has to put RealInitialize back, since later tests call
// through the same pointer.
void SwapInitialize(HMODULE) {
  RealInitialize = cef_initialize;
  cef_initialize = &RecordingInitialize;
}

TEST(CefInitialize, FillsTheSettingsRecord) {
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  params.AfterLibraryLoaded = &SwapInitialize;
  params.ExternalMessagePump = true;
  // A global shared with AFailingEngineLeavesNoContainer, so it is set here and not assumed from
  // the order of the tests.
  FailInitialize = false;
  ASSERT_TRUE(InitializeCef(params, L"C:\\cache", L"C:\\data",
                            L"Agent/%CEF_VERSION_INFO0% Chrome/%CHROME_VERSION_MAJOR%",
                            L"Vel/%CEF_COMMIT_NUMBER%", L"de", 2, L"C:\\cef.log", 9222));
  ShutdownCef();
  // Restored after the shutdown; SettingsSeen keeps the copies, so the checks below need neither
  // the engine nor the container.
  cef_initialize = RealInitialize;
  const TSettingsSeen& s = SettingsSeen;
  EXPECT_EQ(sizeof(cef_settings_t), s.Size) << "240 bytes in the 32-bit program";
  EXPECT_EQ(1, s.NoSandbox) << "no sandbox information";
  EXPECT_EQ(1, s.Windowless);
  EXPECT_EQ(1, s.External);
  EXPECT_EQ(0, s.MultiThreaded);
  EXPECT_EQ(9222, s.Port);
  EXPECT_EQ(2, s.Severity);
  EXPECT_EQ(L"C:\\cache", s.Cache);
  // The cache path is not carried over to the root cache path, which stays empty.
  EXPECT_EQ(L"", s.RootCache);
  EXPECT_EQ(L"C:\\data", s.UserData);
  // The placeholders in the agent and product strings are filled in before the engine sees them:
  // both version marks become 87 and the commit number 2292.
  EXPECT_EQ(L"Agent/87 Chrome/87", s.Agent);
  EXPECT_EQ(L"Vel/2292", s.Product);
  EXPECT_EQ(L"de", s.Locale);
  EXPECT_EQ(L"C:\\cef.log", s.Log);
  // The single EngineFolder has to arrive in two settings, the resources and the locales folder.
  EXPECT_EQ(StandInFolder(), s.Resources);
  EXPECT_EQ(StandInFolder(), s.Locales);
  EXPECT_TRUE(s.AppGiven);
}

TEST(CefInitialize, AFailingEngineLeavesNoContainer) {
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  params.AfterLibraryLoaded = &SwapInitialize;
  FailInitialize = true;
  EXPECT_FALSE(InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0));
  // Reset before the checks, so the refusal does not carry over into a later test that swaps the
  // function in.
  FailInitialize = false;
  cef_initialize = RealInitialize;
  EXPECT_FALSE(CefContainerExists());
  EXPECT_EQ(sizeof(cef_settings_t), SettingsSeen.Size);
}

TEST(CefInitialize, RefusesASettingsRecordOfAnotherSize) {
  // keep holds one reference and Wrap hands another to the engine. The count of 1 after the call
  // shows that the refusing engine gave its own back.
  auto* app = new TCefAppImp(TAppParams());
  TCefPtr<ICefBase> keep(app);
  cef_settings_t settings{};
  // Four bytes short of the real record, so the size is the one thing wrong with it.
  settings.size = sizeof(settings) - 4;
  cef_main_args_t args{GetModuleHandleW(nullptr)};
  EXPECT_EQ(0, cef_initialize(&args, &settings, static_cast<cef_app_t*>(app->Wrap()), nullptr));
  EXPECT_EQ(1, app->RefCount()) << "the engine let the application object go";
  EXPECT_FALSE(cef_currently_on(TID_UI));
}

TEST(CefInitialize, ShutdownReportsNoCommandLineLeft) {
  {
    // The inner block ends before ShutdownCef so that global lets its command line go first; held
    // any longer, it would appear in the report as leaked.
    TAppParams params;
    InitAppParams(params);
    params.EngineFolder = StandInFolder();
    ASSERT_TRUE(InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0));
    TCefPtr<ICefCommandLine> global = TCefCommandLineRef::UnWrap(cef_command_line_get_global());
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->HasSwitch(L"enable-media-stream")) << "the browser's own line was processed";
  }
  ShutdownCef();
  char report[2048];
  using TReportFn = size_t (*)(char*, size_t);
  GetProcAs<TReportFn>(Bound->Module, "velcef_ledger_report")(report, sizeof(report));
  const std::string text = report;
  // The second search starts at this entry, so the zeros of an earlier entry in the report cannot
  // satisfy it.
  const size_t line = text.find("command lines:");
  ASSERT_NE(std::string::npos, line) << text;
  EXPECT_NE(std::string::npos, text.find("leaked 0, over-released 0", line)) << text;
}

// ---------------------------------------------------------------- the switch table

std::wstring Switches(const TAppParams& params, const std::wstring& initial) {
  // Drives the application object's hook directly on a command line made by hand, so the table can
  // be tested without starting the engine. initial brings its own leading space, because it is
  // appended straight to the program name.
  TCefPtr<ICefCommandLine> line = TCefCommandLineRef::UnWrap(cef_command_line_create());
  line->InitFromString(L"prog.exe" + initial);
  TCefPtr<ICefApp> app(new TCefAppImp(params));
  app->OnBeforeCommandLineProcessing(L"", line);
  return line->GetCommandLineString();
}

TEST(CefAppImp, AddsTheSwitchTableOnce) {
  TAppParams defaults;
  InitAppParams(defaults);
  // What the defaults add, in this order. The rows compare whole command lines, so a change in the
  // order of the table fails them too.
  const std::wstring always =
      L" --disable-threaded-scrolling=1 --disable-site-isolation-trials"
      L" --override-plugin-power-saver-for-testing=never --allow-outdated-plugins"
      L" --enable-features=TextureLayerSkipWaitForActivation"
      L" --disable-features=WebRtcHideLocalIpsWithMdns,MediaRouter,MediaFoundationVideoCapture,"
      L"TouchpadAndWheelScrollLatching,AsyncWheelEvents,SameSiteByDefaultCookies"
      L" --disable-blink-features=RootLayerScrolling --enable-media-stream";
  TAppParams all = defaults;
  all.UseFakeDeviceForMediaStream = all.UseFakeUiForMediaStream = true;
  // Just the low byte counts: 0x101 has 1 there and adds the switch, while the 0x100 of
  // lowByteZero has 0 there and adds nothing.
  all.IgnoreCertificateErrors = 0x100 | 1;
  all.DisableGpuProcessForDx12VulkanInfo = all.DisableGpu = all.DisableGpuCompositing = true;
  all.DisableSmoothScrolling = all.AutoplayWithoutGesture = all.DisablePluginsDiscovery = true;
  all.RenderProcessLimit = 3;
  all.ProxyPacUrl = L"http://127.0.0.1/p.pac";
  all.FlashPath = L"C:\\f.dll";
  all.FlashVersion = L"32.0";
  TAppParams lowByteZero = defaults;
  lowByteZero.IgnoreCertificateErrors = 0x100;
  TAppParams flashOnly = defaults;
  // Path and version go together: without a version neither flash switch is added.
  flashOnly.FlashPath = L"C:\\f.dll";
  TAppParams noLists = defaults;
  // An empty list must leave its switch out altogether, not add one without a value.
  noLists.EnableFeatures.clear();
  noLists.DisableFeatures.clear();
  noLists.DisableBlinkFeatures.clear();
  // In the row with switches already present, --disable-gpu keeps its place and is not repeated,
  // and the flash path given there also keeps out the table's version. --enable-features is the
  // exception: the table's own list is added after the given one.
  struct TRow {
    const char* Name;
    const TAppParams* Params;
    std::wstring Initial, Expected;
  } rows[] = {
      {"defaults", &defaults, L"", L"prog.exe" + always},
      {"everything", &all, L"",
       L"prog.exe --use-fake-device-for-media-stream --use-fake-ui-for-media-stream"
       L" --ignore-certificate-errors --disable-gpu-process-for-dx12-vulkan-info-collection"
       L" --disable-gpu --disable-gpu-compositing --disable-smooth-scrolling"
       L" --disable-threaded-scrolling=1 --disable-site-isolation-trials"
       L" --override-plugin-power-saver-for-testing=never"
       L" --autoplay-policy=no-user-gesture-required --allow-outdated-plugins"
       L" --enable-features=TextureLayerSkipWaitForActivation"
       L" --disable-features=WebRtcHideLocalIpsWithMdns,MediaRouter,MediaFoundationVideoCapture,"
       L"TouchpadAndWheelScrollLatching,AsyncWheelEvents,SameSiteByDefaultCookies"
       L" --disable-blink-features=RootLayerScrolling --enable-media-stream"
       L" --renderer-process-limit=3 --disable-plugins-discovery"
       L" --proxy-pac-url=http://127.0.0.1/p.pac --ppapi-flash-path=C:\\f.dll"
       L" --ppapi-flash-version=32.0"},
      {"present switches are not added again", &all,
       L" --disable-gpu --enable-features=Mine --ppapi-flash-path=D:\\g.dll",
       L"prog.exe --disable-gpu --enable-features=Mine --ppapi-flash-path=D:\\g.dll"
       L" --use-fake-device-for-media-stream --use-fake-ui-for-media-stream"
       L" --ignore-certificate-errors --disable-gpu-process-for-dx12-vulkan-info-collection"
       L" --disable-gpu-compositing --disable-smooth-scrolling"
       L" --disable-threaded-scrolling=1 --disable-site-isolation-trials"
       L" --override-plugin-power-saver-for-testing=never"
       L" --autoplay-policy=no-user-gesture-required --allow-outdated-plugins"
       L" --enable-features=TextureLayerSkipWaitForActivation"
       L" --disable-features=WebRtcHideLocalIpsWithMdns,MediaRouter,MediaFoundationVideoCapture,"
       L"TouchpadAndWheelScrollLatching,AsyncWheelEvents,SameSiteByDefaultCookies"
       L" --disable-blink-features=RootLayerScrolling --enable-media-stream"
       L" --renderer-process-limit=3 --disable-plugins-discovery"
       L" --proxy-pac-url=http://127.0.0.1/p.pac"},
      {"low byte of the certificate flag", &lowByteZero, L"", L"prog.exe" + always},
      {"flash path without version", &flashOnly, L"", L"prog.exe" + always},
      {"empty feature lists", &noLists, L"",
       L"prog.exe --disable-threaded-scrolling=1 --disable-site-isolation-trials"
       L" --override-plugin-power-saver-for-testing=never --allow-outdated-plugins"
       L" --enable-media-stream"},
  };
  for (const TRow& row : rows) EXPECT_EQ(row.Expected, Switches(*row.Params, row.Initial)) << row.Name;
}

// ---------------------------------------------------------------- sub-processes

std::wstring ProgramPath() { return std::wstring(VEL_BINARY_DIR) + L"\\CefProgram.exe"; }

// Runs CefProgram.exe for the length of a scope. The destructor ends a program that is still
// running, so a failed assertion leaves no process behind.
struct TProgram {
  PROCESS_INFORMATION Info{};
  explicit TProgram(const std::wstring& args) {
    // Set in this process, because the program is started without an environment block of its own
    // and inherits this one.
    SetEnvironmentVariableW(L"VEL_TEST_ENGINE_FOLDER", StandInFolder().c_str());
    // The path is quoted since it may contain spaces and is read as the first word of the line.
    // CreateProcessW may write to the buffer, hence a local string and data().
    std::wstring command = L"\"" + ProgramPath() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // An ASSERT would not compile here, as it returns from the function and a constructor cannot
    // return a value.
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &Info));
    CloseHandle(Info.hThread);
  }
  ~TProgram() {
    // A wait of 0 ms just asks whether the process still runs; one that has ended keeps its own
    // exit code.
    if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info.hProcess, 9);
    CloseHandle(Info.hProcess);
  }
  // The exit code; -1 when it did not end within 60 s.
  long ExitCode() {
    if (WaitForSingleObject(Info.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return static_cast<long>(code);
  }
};

TEST(CefSubProcess, ExitsWithTheEnginesCode) {
  // This test program's id, as a browser process's id that another process
  // took over once the browser process was gone.
  const std::wstring taken = L"--type=watchdog --parent-pid=" + std::to_wstring(GetCurrentProcessId()) +
                             L" --parent-start=1";
  // Code 100 comes from the rows where the program runs as a browser process, 2 from a watchdog
  // whose browser process is gone. The row with the id taken over names a process that does run,
  // this one, but with a start value that is not its own, so it must count as gone as well.
  struct TRow {
    const char* Name;
    const wchar_t* Args;
    const wchar_t* Version;  // VEL_LIBCEF_VERSION, or null
    long Code;
  } rows[] = {
      {"watchdog of a browser process that is gone", L"--type=watchdog --parent-pid=4000000000",
       nullptr, 2},
      {"watchdog without its browser process", L"x --type=watchdog", nullptr, 1},
      {"watchdog whose browser process's id went to another process", taken.c_str(), nullptr, 2},
      {"a process type the stand-in has no job for", L"--type=renderer", nullptr, 1},
      {"the switch in capitals is no sub-process", L"x --TYPE=watchdog --run-ms=0", nullptr, 100},
      {"a browser process that ends without the engine's shutdown", L"--no-shutdown", nullptr,
       100},
      {"a library of another version: 0 without the engine",
       L"--type=watchdog --parent-pid=4000000000", L"86.0.1.2292.87.0.4280.141", 0},
  };
  for (const TRow& row : rows) {
    // Built before the program so that the program inherits the variable, and destroyed after it,
    // so one row's version does not reach the next.
    ceftest::TEnvVar version(L"VEL_LIBCEF_VERSION", row.Version);
    TProgram program(row.Args);
    EXPECT_EQ(row.Code, program.ExitCode()) << row.Name;
  }
}

// The Linux command lines (ps -eo args) of the watchdogs of one browser
// process; waits up to 20 s for at least one.
std::vector<std::string> WatchdogLines(DWORD browserPid, bool waitForOne) {
  const std::string mark = "--parent-pid=" + std::to_string(browserPid);
  // 40 rounds with 500 ms between them are the 20 s; the time ps takes comes on top.
  for (int i = 0; i < 40; ++i) {
    const auto run = testsupport::RunUnixScript("ps -eo args", 30000);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < run.Output.size()) {
      size_t end = run.Output.find('\n', pos);
      // The last line may lack its newline; it then reaches to the end of the output.
      if (end == std::string::npos) end = run.Output.size();
      const std::string line = run.Output.substr(pos, end - pos);
      if (line.find("--type=watchdog") != std::string::npos && line.find(mark) != std::string::npos)
        lines.push_back(line);
      pos = end + 1;
    }
    // Works both ways: with waitForOne it returns once a line is found, without it once there is
    // none left.
    if (!lines.empty() == waitForOne) return lines;
    Sleep(500);
  }
  // When time runs out, the result is the opposite of what was waited for: an empty list, or a
  // made-up entry. Either way the caller's check fails.
  return waitForOne ? std::vector<std::string>() : std::vector<std::string>{"still running"};
}

// Counts whole switches: what follows the word must be a space, an equals sign or the end of the
// text. In "--disable-gpu --disable-gpu-compositing" the word --disable-gpu counts once, since a
// hyphen follows the second match.
size_t CountOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
    const char after = p + word.size() < text.size() ? text[p + word.size()] : ' ';
    if (after == ' ' || after == '=') ++n;
  }
  return n;
}

TEST(CefSubProcess, TheSwitchTableReachesTheChildrensCommandLines) {
  // --disable-gpu is given on the browser's own line and must reach the child exactly once. The 6
  // s of run time leave room to read the process list while the watchdog lives.
  TProgram program(L"--disable-gpu --run-ms=6000");
  const std::vector<std::string> lines = WatchdogLines(program.Info.dwProcessId, true);
  ASSERT_EQ(1u, lines.size());
  const std::string& line = lines[0];
  for (const char* s :
       {"--type", "--disable-gpu", "--disable-threaded-scrolling", "--disable-site-isolation-trials",
        "--override-plugin-power-saver-for-testing", "--allow-outdated-plugins",
        "--enable-features", "--disable-features", "--disable-blink-features",
        "--enable-media-stream", "--vel-launch-mark", "--parent-pid"})
    EXPECT_EQ(1u, CountOf(line, s)) << s << " in " << line;
  EXPECT_NE(std::string::npos, line.find("--enable-features=TextureLayerSkipWaitForActivation"))
      << line;
  EXPECT_NE(std::string::npos, line.find("--disable-threaded-scrolling=1")) << line;
  // Waits for the program's regular end, so the list read next must no longer show the watchdog.
  EXPECT_EQ(100, program.ExitCode());
  EXPECT_TRUE(WatchdogLines(program.Info.dwProcessId, false).empty())
      << "the watchdog ends with the engine's shutdown";
}

// The Windows processes a process started, as the system lists them now.
std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot looks like "no children yet"; the caller simply tries again in its next
  // round.
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
      children.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return children;
}

TEST(CefSubProcess, TheWatchdogEndsWhenItsBrowserProcessDies) {
  // The stand-in's log tells where a watchdog that stays got stuck.
  testsupport::TTempFolder folder;
  const std::wstring logPath = folder.File(L"stand-in.log");
  // Set before the program starts, so that the program and the watchdog it launches both inherit
  // the log path.
  ceftest::TEnvVar log(L"VEL_LIBCEF_LOG", logPath.c_str());
  TProgram program(L"--run-ms=60000");
  // Found as the program's child (no Linux process list: on a busy
  // machine reading one can stall for long).
  HANDLE watchdog = nullptr;
  for (int i = 0; i < 600 && !watchdog; ++i) {
    for (DWORD pid : ChildrenOf(program.Info.dwProcessId)) {
      // One right for each later use: waiting for the end, ending a watchdog that stays, and
      // reading its exit code.
      const DWORD rights = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
      // The first child that can be opened is kept and no further one is opened, so there is a
      // single handle to close. A child that is already gone gives null and the search goes on.
      if (!watchdog) watchdog = OpenProcess(rights, FALSE, pid);
    }
    if (!watchdog) Sleep(100);
  }
  ASSERT_NE(nullptr, watchdog) << "no watchdog within a minute";
  // The program is ended once its watchdog watches. Ended earlier, inside
  // the call that starts the watchdog, it would leave a child the system
  // never resumed: no program can help that.
  const std::string watching =
      "watchdog of " + std::to_string(program.Info.dwProcessId) + ": watching";
  // Up to a minute as well. Running out is not reported here; the test goes on and the checks at
  // the end decide.
  for (int i = 0; i < 600; ++i) {
    if (testsupport::ReadFileBytes(logPath).find(watching) != std::string::npos) break;
    Sleep(100);
  }
  // Ends the program without giving it a chance to shut the engine down, so the watchdog has to
  // notice the death by itself.
  TerminateProcess(program.Info.hProcess, 9);
  // 9 shows that the program was ended from here; its regular end would have given 100.
  EXPECT_EQ(9, program.ExitCode());
  const bool ended = WaitForSingleObject(watchdog, 60000) == WAIT_OBJECT_0;
  // Preset so that a failed query cannot be taken for the expected 2.
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(watchdog, &code);
  if (!ended) TerminateProcess(watchdog, 1);  // or it holds this run's output open
  CloseHandle(watchdog);
  EXPECT_TRUE(ended) << "the watchdog stays; the stand-in's log:\n"
                     << testsupport::ReadFileBytes(logPath);
  EXPECT_EQ(2u, code) << "the code of a watchdog whose browser process is gone";
}

}  // namespace
