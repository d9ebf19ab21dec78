// The application object: loop steps with WM_NULL forcing and WM_QUIT,
// timer gaps and power events on an injected clock, the main-thread check
// from a worker, URLs opened through the shell (queued ones on the next
// tick, also from another thread and after a busy shell), the modal stack
// with its disabled windows, closed forms on the tick, the cursor's display
// count, screen fitting and the lifetime of forms.
#include "setup/ui/sapplication.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"
#include "setup/ui/sforms.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/WindowFormDouble.h"
#include "tests/support/TestLog.h"

namespace {

using testsupport::TWindowFormDouble;

// One TimeGap call as TTestApp received it. The defaulted equality lets a test compare whole
// vectors, so a missing, extra or reordered report fails as well as a wrong value.
struct TGap {
  bool Suspend;
  uint8_t Kind;
  uint64_t Duration;
  bool operator==(const TGap&) const = default;
};

// One call of the shell opener. Folder is the process's current folder at the moment of the call,
// not the folder argument that was passed.
struct TShellCall {
  std::wstring File, Parameters, Folder;
};

// Application with a hand-moved clock and a recording shell. Its overrides write what the base
// class reports into public fields, which the tests clear and compare. Time stands still unless a
// test changes Now, so due ticks and measured durations come out exact.
class TTestApp : public TApplication {
 public:
  // Both callbacks capture this, so they read Now, ShellResult and ShellBusy at call time, and a
  // test can change these between two steps without installing anything again.
  TTestApp() {
    SetTickSource([this] { return Now; });
    // The folder argument is left unnamed; the current folder is recorded instead, because
    // OpeningUrlsAndFiles checks that it is switched during the call. The answer follows the
    // ShellExecute convention: 42 is above 32 and means success, while 2, 5 and 31 are error
    // codes.
    SetShellOpener({[this](const std::wstring& verb, const std::wstring& file, const std::wstring& parameters,
                           const std::wstring&, int show) -> intptr_t {
                      EXPECT_EQ(verb, L"open");
                      EXPECT_EQ(show, SW_SHOWNORMAL);
                      Calls.push_back({file, parameters, GetCurrentFolder()});
                      return ShellResult;
                    },
                    [this] { return ShellBusy; }});
  }
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return L"TTestApp"; }
  TSkinLibraryClass SkinLibraryClass() override { return MakesSkinLibrary ? TApplication::SkinLibraryClass() : nullptr; }
  // Ticks counts the ticks that reach this hook, which is how the loop tests tell a working step
  // from an idle one. Terminating from here ends a loop from inside its own tick.
  void TickHook() override {
    ++Ticks;
    if (TerminateOnTick) Terminate();
  }
  void TimeGap(bool suspend, uint8_t kind, uint64_t duration) override { Gaps.push_back({suspend, kind, duration}); }
  void PowerStatusChanged() override { ++PowerChanges; }
  // The prefix tells which of the two failure handlers was called, so one list covers both.
  void OpenUrlFailed(intptr_t code) override { Failures.push_back(L"url " + std::to_wstring(code)); }
  void OpenMediaFailed(intptr_t code) override { Failures.push_back(L"media " + std::to_wstring(code)); }
  void LogMessage(const std::wstring& text) override { Logged.push_back(text); }

  // Writes the base class's taskbar state directly. The valid flag has to be set too, because the
  // work area ignores auto-hide bars while the information is invalid.
  void SetAutoHideBar(int edge, HWND bar) {
    FAutoHideBars[edge] = bar;
    FTaskbarInfoValid = true;
  }
  uint64_t ResumeTime() const { return FResumeTime; }

  static inline bool MakesSkinLibrary = false;
  // Milliseconds returned by the tick source. Unsigned, so a test that steps back must not go
  // below zero.
  uint64_t Now = 1000000;
  int Ticks = 0;
  bool TerminateOnTick = false;
  std::vector<TGap> Gaps;
  int PowerChanges = 0;
  std::vector<std::wstring> Failures, Logged;
  std::vector<TShellCall> Calls;
  intptr_t ShellResult = 42;
  bool ShellBusy = false;
};

// Gives each test its own application. Log is a member, so it exists before SetUp starts the
// application and outlives TearDown, and it also catches what is written during start and finish.
class SApplication : public ::testing::Test {
 protected:
  // The message queue belongs to the thread and is shared by the tests, so leftovers such as a
  // WM_QUIT are removed before the new application can see them. The cast holds because a TTestApp
  // was handed over just before.
  void SetUp() override {
    DrainQueue();
    StartApplication(std::make_unique<TTestApp>());
    App = static_cast<TTestApp*>(Application());
  }
  void TearDown() override {
    FreeApplication();
    DrainQueue();
  }
  // Discards messages without dispatching them. Call it while no window of this thread is waiting
  // to be painted: PM_REMOVE does not take WM_PAINT off the queue, so the loop would not end.
  static void DrainQueue() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // A tick that sets the last tick to the (frozen) clock, so that only
  // forced ticks work until the clock moves.
  void SettleTick() {
    App->TimerTick(true);
    App->Ticks = 0;
  }

  testsupport::TCapturingDebug Log;
  TTestApp* App = nullptr;
};

// ---------------------------------------------------------------- the loop

TEST_F(SApplication, WmNullForcesAtMostFiveTicksInARow) {
  // At most five WM_NULL in a row force a tick, and any other message starts a new streak. In the
  // second row four are forced, WM_APP resets the count, and five of the next six are forced: 4 +
  // 5 = 9.
  struct {
    const char* Name;
    std::vector<UINT> Messages;
    int ForcedTicks;
  } const cases[] = {
      {"six WM_NULL", {WM_NULL, WM_NULL, WM_NULL, WM_NULL, WM_NULL, WM_NULL}, 5},
      {"another message restarts the count",
       {WM_NULL, WM_NULL, WM_NULL, WM_NULL, WM_APP, WM_NULL, WM_NULL, WM_NULL, WM_NULL, WM_NULL, WM_NULL},
       9},
      {"other messages force nothing", {WM_APP, WM_APP + 1, WM_APP}, 0},
  };
  for (const auto& c : cases) {
    SettleTick();
    // The streak of the previous row ends with a message of its own.
    PostMessageW(nullptr, WM_APP + 2, 0, 0);
    ASSERT_TRUE(App->ProcessMessage(true));
    for (UINT message : c.Messages) PostMessageW(nullptr, message, 0, 0);
    // One step takes one message, so there are as many steps as posted messages. The clock is
    // frozen after SettleTick, so every tick counted here was forced by a WM_NULL.
    for (size_t i = 0; i < c.Messages.size(); ++i) ASSERT_TRUE(App->ProcessMessage(true)) << c.Name;
    EXPECT_EQ(App->Ticks, c.ForcedTicks) << c.Name;
  }
  // With the clock moved by the tick interval a step works unforced.
  App->Ticks = 0;
  // 16 ms is the tick interval. The posted messages are used up by now, so this tick comes from
  // the clock alone.
  App->Now += 16;
  App->ProcessMessage(true);
  EXPECT_EQ(App->Ticks, 1);
}

TEST_F(SApplication, WmQuitEndsTheMainLoopButStaysQueuedForAModalLoop) {
  SettleTick();
  PostQuitMessage(0);
  // The argument false marks a step of a modal loop. It must stop at WM_QUIT without consuming it
  // or setting Terminated, otherwise the main loop further out would never learn that it has to
  // end.
  EXPECT_FALSE(App->ProcessMessage(false)) << "a modal step leaves WM_QUIT queued";
  EXPECT_FALSE(App->Terminated());
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, UINT(WM_QUIT));
  App->Run();  // the main loop takes it and ends
  EXPECT_TRUE(App->Terminated());
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

TEST_F(SApplication, AModalLoopEndsWithItsFlagOrWhenTheApplicationTerminates) {
  // Stays false throughout, so the loop can end here through Terminate alone.
  bool closePending = false;
  // Makes a tick due on the frozen clock; TickHook has to run for TerminateOnTick to take effect.
  App->Now += 16;
  App->TerminateOnTick = true;
  App->MessageLoop(false, closePending);  // ends after the tick that terminated
  EXPECT_TRUE(App->Terminated());
  EXPECT_GE(App->Ticks, 1);
}

TEST_F(SApplication, IntervalsAndTimerStamps) {
  App->UpdateClock();
  const uint64_t now = App->Clock();
  // A zero stamp separates the two checks: IntervalElapsed takes it as long ago and answers true,
  // TimerDue takes it as a timer that is not set and answers false. A stamp in the future is false
  // for both, even with interval 0, where a plain unsigned subtraction would wrap to a huge
  // elapsed time.
  EXPECT_TRUE(App->IntervalElapsed(0, 16));
  EXPECT_FALSE(App->TimerDue(0, 16));
  EXPECT_FALSE(App->IntervalElapsed(now + 1, 0)) << "a stamp in the future";
  EXPECT_FALSE(App->TimerDue(now + 1, 0));
  // The limit is inclusive. With a clock of 1000000, a stamp of 999984 is 16 ms old and due, while
  // 999985 is 15 ms old and not yet due.
  EXPECT_TRUE(App->TimerDue(now - 16, 16));
  EXPECT_FALSE(App->TimerDue(now - 15, 16));
  // The arguments are the other way round here: the interval comes first and the stamp second.
  // Swapping them still compiles.
  EXPECT_TRUE(App->UnixIntervalElapsed(10, 0));
  EXPECT_FALSE(App->UnixIntervalElapsed(10, App->UnixClock() + 5));
  EXPECT_TRUE(App->UnixIntervalElapsed(10, App->UnixClock() - 10));
}

// ---------------------------------------------------------------- time gaps and power

TEST_F(SApplication, TimerEventsFarApartReportATimeGap) {
  // Step is signed so that a row can turn the clock back; adding it to the unsigned Now wraps to
  // the right smaller value. The threshold of 300000 ms is inclusive, and a backward step is not a
  // gap, although its unsigned difference would be enormous.
  struct {
    const char* Name;
    int64_t Step;
    std::vector<TGap> Expected;
  } const cases[] = {
      {"299999 ms", 299999, {}},
      {"300000 ms", 300000, {{false, 2, 300000}}},
      {"an hour", 3600000, {{false, 2, 3600000}}},
      {"clock going back", -400000, {}},
  };
  for (const auto& c : cases) {
    // The gap is measured between two consecutive calls. This one sets the starting point for the
    // row, and clearing Gaps afterwards leaves just the report of the second call.
    App->DetectTimeGap();  // the previous timer event: now
    App->Gaps.clear();
    App->Now += c.Step;
    App->DetectTimeGap();
    EXPECT_EQ(App->Gaps, c.Expected) << c.Name;
    if (!c.Expected.empty()) {
      EXPECT_EQ(App->ResumeTime(), App->Now) << c.Name;
    }
  }
}

TEST_F(SApplication, TheRunningTimerNoticesTheGap) {
  // The clock jumps once while the system timer that drives the check runs in real time. The
  // reported duration is therefore exactly TimeGapMs however long the wait takes, and the step
  // limit keeps a silent timer from looping forever.
  App->Now += TApplication::TimeGapMs;
  for (int step = 0; step < 600 && App->Gaps.empty(); ++step)
    if (!App->ProcessMessage(true)) App->WaitForMessages();
  ASSERT_EQ(App->Gaps.size(), 1u);
  EXPECT_EQ(App->Gaps[0], (TGap{false, 2, TApplication::TimeGapMs}));
}

TEST_F(SApplication, PowerEventsReportSuspendAndResumeOnce) {
  TWindowFormDouble form(L"Power");
  const uint64_t start = App->Now;  // the resume time of the construction
  // A suspend reports the time awake since the last resume, a resume the time asleep since the
  // suspend: 5100 - 100 = 5000. The critical resume at 300 does not end the sleep. The resume at
  // 5200 reports nothing but still moves the resume time, so the standby at 5300 gives 100 and not
  // 200.
  struct {
    uint32_t Event;
    uint64_t At;  // after the start
    std::vector<TGap> Expected;
  } const steps[] = {
      {PBT_APMSUSPEND, 100, {{true, 1, 100}}},
      {PBT_APMSTANDBY, 200, {}},  // already suspended
      {PBT_APMRESUMECRITICAL, 300, {}},
      {PBT_APMRESUMEAUTOMATIC, 5100, {{false, 1, 5000}}},
      {PBT_APMRESUMESUSPEND, 5200, {}},  // nothing asleep any more
      {PBT_APMSTANDBY, 5300, {{true, 1, 100}}},
      {PBT_APMRESUMESUSPEND, 6300, {{false, 1, 1000}}},
  };
  for (const auto& s : steps) {
    App->Gaps.clear();
    App->Now = start + s.At;
    // SendMessageW returns after the window procedure has handled the event, so the result can be
    // compared at once without pumping messages.
    SendMessageW(form.Window, WM_POWERBROADCAST, s.Event, 0);
    EXPECT_EQ(App->Gaps, s.Expected) << "event " << s.Event << " at " << s.At;
  }
  SendMessageW(form.Window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
  // An event code without a name is logged by its number and changes nothing else, so PowerChanges
  // stays at 1.
  SendMessageW(form.Window, WM_POWERBROADCAST, 99, 0);
  EXPECT_EQ(App->PowerChanges, 1);
  wchar_t hex[16];
  // The handle is cut to 32 bits for eight hex digits; window handles carry no more significant
  // bits, even in a 64-bit process.
  swprintf(hex, 16, L"%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(form.Window)));
  // Seven table steps plus the two events after them. Events that reported no gap are logged as
  // well, so index 7 is the power status change and index 8 the unknown code.
  ASSERT_EQ(App->Logged.size(), 9u);
  EXPECT_EQ(App->Logged[0], std::wstring(L"APMSUSPEND hWnd=") + hex);
  EXPECT_EQ(App->Logged[2], std::wstring(L"APMRESUMECRITICAL hWnd=") + hex);
  EXPECT_EQ(App->Logged[7], std::wstring(L"APMPOWERSTATUSCHANGE hWnd=") + hex);
  EXPECT_EQ(App->Logged[8], std::wstring(L"APM state: 99 hWnd=") + hex);
  EXPECT_EQ(TApplication::PowerEventName(3), L"PBT_APMQUERYSTANDBYFAILED");
  EXPECT_EQ(TApplication::PowerEventName(32787), L"POWERSETTINGCHANGE");
}

// ---------------------------------------------------------------- threads

TEST_F(SApplication, CheckMainThreadReportsAWorkerSixTimes) {
  CheckMainThread();  // the main thread: nothing
  // Ten wrong-thread calls give six log lines, so a worker that keeps calling cannot flood the
  // log. The lines are read after join, when the worker no longer writes.
  std::thread worker([] {
    for (int i = 0; i < 10; ++i) CheckMainThread();
  });
  worker.join();
  int reports = 0;
  for (const std::wstring& line : Log.Lines)
    if (line == L"Exception: Not main thread") ++reports;
  EXPECT_EQ(reports, 6);
}

// ---------------------------------------------------------------- the shell

TEST_F(SApplication, AQueuedUrlOpensOnTheNextTick) {
  SettleTick();
  // True means the link was queued, not that it opened. SettleTick came first, so no tick is due
  // until the clock moves.
  EXPECT_TRUE(App->OpenUrl(L"https://example.test/news", true));
  EXPECT_TRUE(App->Calls.empty()) << "not before the tick";
  // From another thread, as the workers hand links over.
  std::thread worker([] { Application()->OpenUrl(L"https://example.test/from-worker", true); });
  // Joined before the tick, so both links are in the queue when it runs; they open in the order
  // they were queued.
  worker.join();
  App->Now += 16;
  App->ProcessMessage(true);
  ASSERT_EQ(App->Calls.size(), 2u);
  EXPECT_EQ(App->Calls[0].File, L"https://example.test/news");
  EXPECT_EQ(App->Calls[1].File, L"https://example.test/from-worker");
  App->Now += 16;
  App->ProcessMessage(true);
  EXPECT_EQ(App->Calls.size(), 2u) << "each opens once";
}

TEST_F(SApplication, AQueuedUrlWaitsWhileTheShellIsBusy) {
  SettleTick();
  // While the shell is busy a tick leaves the event in the queue instead of dropping it or calling
  // again. After three ticks the count is still 1, and the first tick with a free shell opens the
  // link.
  App->ShellBusy = true;
  App->OpenUrl(L"C:\\reports\\pack.tar.gz", true);
  for (int i = 0; i < 3; ++i) {
    App->Now += 16;
    App->ProcessMessage(true);
  }
  EXPECT_TRUE(App->Calls.empty());
  EXPECT_EQ(App->EventQueue()->Count(), 1);
  App->ShellBusy = false;
  App->Now += 16;
  App->ProcessMessage(true);
  ASSERT_EQ(App->Calls.size(), 1u);
  EXPECT_EQ(App->Calls[0].File, L"C:\\reports\\pack.tar.gz");
}

TEST_F(SApplication, OpeningUrlsAndFiles) {
  struct {
    const char* Name;
    std::wstring Url;
    intptr_t Result;
    bool Answer;
    std::wstring File, Parameters, Failure;
  } const cases[] = {
      {"web page", L"https://example.test/", 42, true, L"https://example.test/", L"", L""},
      {"file selected in Explorer", L"explorerfile://C:\\Games\\Vel\\VelClient.exe", 42, true, L"explorer.exe",
       L"/select,\"C:\\Games\\Vel\\VelClient.exe\"", L""},
      {"failed picture", L"C:\\shots\\A.JPG", 2, false, L"C:\\shots\\A.JPG", L"", L"media 2"},
      {"failed video", L"C:\\video\\clip.mp4", 31, false, L"C:\\video\\clip.mp4", L"", L"media 31"},
      {"failed picture behind a scheme", L"http://example.test/A.JPG", 2, false, L"http://example.test/A.JPG",
       L"", L"url 2"},
      {"failed document", L"C:\\docs\\readme.txt", 5, false, L"C:\\docs\\readme.txt", L"", L"url 5"},
  };
  // OpenUrl switches to the system folder for the shell call and must return to this folder
  // afterwards, on failure as well. The opener's record proves the first half and the comparison
  // after the call the second.
  const std::wstring folder = GetCurrentFolder();
  for (const auto& c : cases) {
    App->Calls.clear();
    App->Failures.clear();
    App->ShellResult = c.Result;
    EXPECT_EQ(App->OpenUrl(c.Url, false), c.Answer) << c.Name;
    ASSERT_EQ(App->Calls.size(), 1u) << c.Name;
    EXPECT_EQ(App->Calls[0].File, c.File) << c.Name;
    EXPECT_EQ(App->Calls[0].Parameters, c.Parameters) << c.Name;
    EXPECT_EQ(CompareFileNames(ExcludeTrailingSlash(App->Calls[0].Folder), ExcludeTrailingSlash(GetSystemFolder())), 0)
        << c.Name;
    EXPECT_EQ(GetCurrentFolder(), folder) << c.Name;
    EXPECT_EQ(App->Failures, c.Failure.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.Failure})
        << c.Name;
    // The log carries the URL as it was given, so the explorerfile row shows its prefix here
    // although the shell received explorer.exe.
    EXPECT_TRUE(Log.Has(L"Message: TTestApp OpenUnicodeUrl " + c.Url + L" Result=" + std::to_wstring(c.Result) +
                        L" InShellExecute=False"))
        << c.Name;
  }
  App->Calls.clear();
  EXPECT_FALSE(App->OpenUrl(L"", false));
  EXPECT_TRUE(App->Calls.empty());
}

// ---------------------------------------------------------------- forms and the modal stack

TEST_F(SApplication, TheModalStackDisablesAndRestoresWindows) {
  TWindowFormDouble owner(L"Owner"), first(L"First"), second(L"Second");
  // The first modal show remembers the active window, and the last check of this test expects the
  // activation to return to it.
  SetActiveWindow(owner.Window);
  App->SetModalForm(&first);
  EXPECT_EQ(App->TopModalForm(), &first);
  // Being modal counts as a use, and the tick does not free a closed form in use. Leaving the
  // stack has to give the use back.
  EXPECT_EQ(first.Uses, 1);
  EXPECT_TRUE(IsWindowEnabled(first.Window));
  EXPECT_FALSE(IsWindowEnabled(owner.Window));
  EXPECT_FALSE(IsWindowEnabled(second.Window));
  // The inner handler checks the message and throws again so that EXPECT_THROW still sees the
  // exception. The refusal must come before any change: a second use counted here would never be
  // released.
  EXPECT_THROW(
      {
        try {
          App->PushModal(&first);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), L"Form is already modal: TWindowFormDouble");
          throw;
        }
      },
      Exception);
  EXPECT_EQ(first.Uses, 1) << "the stack is unchanged";

  // The second push finds owner already disabled and disables first. The pop gives back what this
  // push took, so first is enabled again while owner waits for the outer show to end.
  App->PushModal(&second);  // a modal form shown from another modal form
  EXPECT_FALSE(IsWindowEnabled(first.Window));
  App->PopModal();
  EXPECT_TRUE(IsWindowEnabled(first.Window));
  EXPECT_FALSE(IsWindowEnabled(owner.Window)) << "the outer modal show still holds it";
  EXPECT_EQ(GetActiveWindow(), first.Window);
  EXPECT_EQ(second.Uses, 0);

  App->SetModalForm(nullptr);
  EXPECT_EQ(App->TopModalForm(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner.Window));
  EXPECT_TRUE(IsWindowEnabled(second.Window));
  EXPECT_EQ(GetActiveWindow(), owner.Window) << "the window active before the modal show";
  EXPECT_EQ(first.Uses, 0);
}

TEST_F(SApplication, DestroyingAFormLowerInTheModalStackIsLogged) {
  auto lower = std::make_unique<TWindowFormDouble>(L"Lower");
  TWindowFormDouble upper(L"Upper");
  App->PushModal(lower.get());
  App->PushModal(&upper);
  // The entry stays in the stack with an empty form, because removing it from the middle would
  // upset the pairing of pushes and pops. Two pops are therefore still needed below. The log lists
  // the stack from the top down and marks the destroyed form with a star.
  lower.reset();
  EXPECT_TRUE(Log.Has(L"Exception: TTestApp Wrong modal form destruction: TWindowFormDouble[Upper] TWindowFormDouble[Lower]*"));
  EXPECT_EQ(App->TopModalForm(), &upper);
  App->PopModal();
  EXPECT_EQ(App->TopModalForm(), nullptr) << "the stale entry lost its form";
  App->PopModal();
}

TEST_F(SApplication, TheTickFreesClosedFormsNotInUse) {
  // The forms write into this vector from their destructors, so it has to outlive them;
  // FreeApplication runs while it is still in scope.
  std::vector<std::wstring> journal;
  auto* open = new TWindowFormDouble(L"Open", true, false, &journal);
  auto* closed = new TWindowFormDouble(L"Closed", true, false, &journal);
  auto* inUse = new TWindowFormDouble(L"InUse", true, false, &journal);
  auto* locked = new TWindowFormDouble(L"Locked", true, false, &journal);
  auto* modal = new TWindowFormDouble(L"Modal", true, false, &journal);
  closed->ClosePending = inUse->ClosePending = locked->ClosePending = modal->ClosePending = true;
  inUse->Uses = 1;
  locked->Locked = true;
  App->PushModal(modal);
  App->TimerTick(true);
  // Modal goes first because it is taken off the stack before the sweep, which also drops its use.
  // InUse and Locked are closing too but stay, one for its use and one for its lock.
  EXPECT_EQ(journal, (std::vector<std::wstring>{L"destroyed Modal", L"release lock Modal", L"destroyed Closed",
                                                L"release lock Closed"}));
  EXPECT_EQ(App->TopModalForm(), nullptr) << "the closed modal form left the stack first";
  EXPECT_EQ(open->Ticks, 1);
  EXPECT_EQ(inUse->Ticks, 0);
  EXPECT_EQ(App->Forms(), (std::vector<IApplicationForm*>{open, inUse, locked}));
  // With the use gone the next tick frees the form. The lock is never released in this test, so
  // Locked is left for FreeApplication, which first releases automation on all the remaining forms
  // and then destroys them one by one.
  inUse->Uses = 0;
  App->TimerTick(true);
  EXPECT_EQ(journal.back(), L"release lock InUse");
  journal.clear();
  FreeApplication();  // the forms left go with the application, last first
  EXPECT_EQ(journal, (std::vector<std::wstring>{L"release automation Locked", L"release automation Open",
                                                L"destroyed Locked", L"release lock Locked", L"destroyed Open",
                                                L"release lock Open"}));
  // TearDown expects a running application to free. App still holds the address of the old one, so
  // it must not be used after this point.
  StartApplication(std::make_unique<TTestApp>());
}

TEST_F(SApplication, AnApplicationThatKeepsClosedFormsHidesThem) {
  class TKeeping : public TTestApp {
    bool FreesClosedForms() override { return false; }
  };
  // The application is exchanged before the form is created, so the form registers with the new
  // one. App is stale from here on, hence the calls through Application(). The form lives on the
  // stack, so a tick that deleted it would break the test.
  FreeApplication();
  StartApplication(std::make_unique<TKeeping>());
  TWindowFormDouble form(L"Kept");
  form.ClosePending = true;
  Application()->TimerTick(true);
  EXPECT_EQ(form.Mode, wmHidden);
  EXPECT_FALSE(IsWindowVisible(form.Window));
  EXPECT_EQ(Application()->Forms().size(), 1u);
}

TEST_F(SApplication, FindFormByHandleAndTheMainForm) {
  TWindowFormDouble a(L"A"), b(L"B");
  EXPECT_EQ(App->FindFormByHandle(b.Window), &b);
  EXPECT_EQ(App->FindFormByHandle(nullptr), nullptr);
  {
    // The inner scope destroys the form while it is the main form; its destruction has to clear
    // the pointer, or MainForm would return a dead object.
    TWindowFormDouble main(L"Main");
    App->SetMainForm(&main);
    EXPECT_EQ(App->MainForm(), &main);
  }
  EXPECT_EQ(App->MainForm(), nullptr);
}

// ---------------------------------------------------------------- cursor

// The thread's cursor display count.
int DisplayCount() {
  // Windows returns the count only from a call that changes it, so it is raised and lowered again.
  // With a count of 2 the first call returns 3, and 3 - 1 gives 2.
  const int count = ShowCursor(TRUE);
  ShowCursor(FALSE);
  return count - 1;
}

void SetDisplayCount(int wanted) {
  int count = DisplayCount();
  while (count < wanted) count = ShowCursor(TRUE);
  while (count > wanted) count = ShowCursor(FALSE);
}

TEST_F(SApplication, ApplyingACursorKeepsTheDisplayCount) {
  // The cursor shows at a count of 0 or more. An arrow keeps such a count and lifts a negative one
  // just to 0, so -3 becomes 0. The hidden kind lowers a shown count to -1, so 2 becomes -1, and
  // leaves -3 alone.
  struct {
    const char* Name;
    int Start;
    TCursorKind Kind;
    int Expected;
  } const cases[] = {
      {"arrow while shown", 2, ckArrow, 2},      {"arrow while hidden", -3, ckArrow, 0},
      {"arrow at -1", -1, ckArrow, 0},           {"none while shown", 0, ckHidden, -1},
      {"none while shown twice", 2, ckHidden, -1}, {"none while hidden", -3, ckHidden, -3},
  };
  for (const auto& c : cases) {
    SetDisplayCount(c.Start);
    App->SetCursorKind(c.Kind);  // the hidden kind is only stored
    App->ApplyCursor();
    EXPECT_EQ(DisplayCount(), c.Expected) << c.Name;
  }
  SetDisplayCount(0);
  // The default kind is stored as the arrow and set at once, without ApplyCursor.
  App->SetCursorKind(ckDefault);
  EXPECT_EQ(App->CursorKind(), ckArrow);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  App->SetCursorKind(ckHidden);
  EXPECT_EQ(App->CursorKind(), ckHidden);
  EXPECT_EQ(DisplayCount(), 0) << "the system cursor is left alone";
  for (int kind = 0; kind < CursorKindCount; ++kind)
    EXPECT_EQ(App->Cursor(kind) == nullptr, kind == ckDefault || kind == ckHidden) << kind;
}

// ---------------------------------------------------------------- screen geometry

TEST_F(SApplication, FittingAWindowIntoAnArea) {
  const RECT area{0, 0, 1920, 1040};
  // The size is cut to the area first, then the origin is moved. Past the bottom right this gives
  // 1920 - 500 = 1420 and 1040 - 400 = 640; a window starting at 640 ends exactly on 1040 and
  // stays.
  struct {
    const char* Name;
    POINT Origin;
    SIZE Size;
    POINT Fitted;
    SIZE FittedSize;
  } const cases[] = {
      {"left of the area", {-100, 50}, {500, 400}, {0, 50}, {500, 400}},
      {"too wide", {300, 10}, {2500, 400}, {0, 10}, {1920, 400}},
      {"past the bottom right", {1800, 900}, {500, 400}, {1420, 640}, {500, 400}},
      {"touching the bottom", {10, 640}, {500, 400}, {10, 640}, {500, 400}},
      {"inside", {10, 20}, {500, 400}, {10, 20}, {500, 400}},
  };
  for (const auto& c : cases) {
    POINT origin = c.Origin;
    SIZE size = c.Size;
    TApplication::FitRectInArea(origin, size, area);
    EXPECT_EQ(origin.x, c.Fitted.x) << c.Name;
    EXPECT_EQ(origin.y, c.Fitted.y) << c.Name;
    EXPECT_EQ(size.cx, c.FittedSize.cx) << c.Name;
    EXPECT_EQ(size.cy, c.FittedSize.cy) << c.Name;
    // Both functions change their arguments in place, so the row's values are loaded again before
    // the second one runs.
    origin = c.Origin;
    size = c.Size;
    TApplication::FitRectToAreaClamped(origin, size, area);
    EXPECT_EQ(origin.x, c.Fitted.x) << c.Name << " (clamped)";
    EXPECT_EQ(origin.y, c.Fitted.y) << c.Name << " (clamped)";
    EXPECT_EQ(size.cx, c.FittedSize.cx) << c.Name << " (clamped)";
  }
  // With a reference form its transparent margins may lie off the area.
  TWindowFormDouble form(L"Shadowed");
  // The form keeps a pointer to area, which is declared earlier and so outlives it.
  form.MonitorOverride = &area;
  form.OuterMargins = RECT{10, 10, 10, 10};
  POINT origin{-100, 50};
  SIZE size{500, 400};
  App->FitWindowRect(origin, size, &form, mrWorkArea);
  // The left margin of 10 may hang over the edge, so the origin stops at -10 instead of 0. The
  // width limit grows by both margins: 1920 + 10 + 10 = 1940.
  EXPECT_EQ(origin.x, -10);
  size = SIZE{2500, 400};
  App->FitWindowRect(origin, size, &form, mrWorkArea);
  EXPECT_EQ(size.cx, 1940);
}

TEST_F(SApplication, FittingUsesTheRealMonitor) {
  const RECT work = App->GetMonitorRectAt(POINT{10, 10}, mrWorkArea, mmNearest);
  POINT origin{-5000, -5000};
  SIZE size{100000, 50};
  App->FitWindowRect(origin, size, nullptr, mrWorkArea);
  EXPECT_EQ(origin.x, work.left);
  EXPECT_EQ(origin.y, work.top);
  EXPECT_EQ(size.cx, work.right - work.left);
  // For a point far from every monitor the last argument decides the answer: an empty rectangle
  // here, the bounds of the whole virtual screen in the next call.
  const RECT none = App->GetMonitorRectAt(POINT{-30000, -30000}, mrMonitor, mmNoneOffScreen);
  EXPECT_TRUE(IsRectEmpty(&none));
  const RECT virtualScreen = App->GetMonitorRectAt(POINT{-30000, -30000}, mrWorkArea, mmVirtualScreen);
  EXPECT_EQ(virtualScreen.right - virtualScreen.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
}

TEST_F(SApplication, AnAutoHideTaskbarTakesAPixelOffTheWorkArea) {
  TWindowFormDouble bar(L"Taskbar");
  HMONITOR monitor = MonitorFromWindow(bar.Window, MONITOR_DEFAULTTONEAREST);
  // Loads the real taskbar state first, so the plain rectangle and the shrunk one differ by the
  // added bar alone. Edge 3 is the bottom edge, hence one pixel off the bottom and none off the
  // top.
  App->RefreshTaskbarInfo();
  const RECT plain = App->GetMonitorRect(monitor, mrWorkArea);
  App->SetAutoHideBar(3, bar.Window);
  RECT shrunk = App->GetMonitorRect(monitor, mrWorkArea);
  EXPECT_EQ(shrunk.bottom, plain.bottom - 1);
  EXPECT_EQ(shrunk.top, plain.top);
  App->InvalidateTaskbarInfo();
  shrunk = App->GetMonitorRect(monitor, mrWorkArea);
  EXPECT_EQ(shrunk.bottom, plain.bottom) << "only while the taskbar information is valid";
}

TEST_F(SApplication, TaskbarRefreshReplacesTheForms) {
  TWindowFormDouble a(L"A"), closing(L"Closing");
  closing.ClosePending = true;
  // The tick notices the invalid information, reads it again and then places the open form once; a
  // form about to close is left where it is.
  App->InvalidateTaskbarInfo();
  App->TimerTick(false);
  EXPECT_TRUE(App->TaskbarInfoValid());
  EXPECT_EQ(a.Placements, 1);
  EXPECT_EQ(closing.Placements, 0);
}

// ---------------------------------------------------------------- lifetime

TEST(SApplicationLifetime, TheSkinLibraryLivesWithTheApplication) {
  // Keeps the base SkinLibraryClass, unlike TTestApp, so a skin library is really made. The test
  // stands outside the fixture because StartApplication throws while another application is
  // running.
  class TApp : public TApplication {
    std::wstring GetAppName() override { return L"VelTests"; }
  };
  testsupport::TCapturingDebug log;
  log.Verbose = true;
  StartApplication(std::make_unique<TApp>());
  EXPECT_NE(SkinLibrary(), nullptr);
  ASSERT_NE(ElementHost(), nullptr) << "the element tree asks the application";
  EXPECT_EQ(1, ElementHost()->NextElementSerial());
  EXPECT_EQ(2, ElementHost()->NextElementSerial());
  // The refused second start must leave the running application intact, since the checks after
  // FreeApplication are about that one.
  EXPECT_THROW(StartApplication(std::make_unique<TApp>()), Exception);
  FreeApplication();
  EXPECT_EQ(nullptr, ElementHost());
  EXPECT_EQ(SkinLibrary(), nullptr);
  EXPECT_EQ(Application(), nullptr);
  EXPECT_TRUE(log.Has(L"Debug: SForms: Application start"));
  EXPECT_TRUE(log.Has(L"Debug: SForms: Application Finish"));
}

}  // namespace
