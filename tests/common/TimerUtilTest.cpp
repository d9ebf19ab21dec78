#include "common/TimerUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// Pumps the thread's messages until done() or the time limit.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// One tick of a timer, delivered at once.
void Tick(TTimer& timer) { SendMessageW(timer.Window(), WM_TIMER, timer.TimerId(), 0); }

TEST(TimerTest, ArmsOnlyWithAMethodAndRenewsItsIdAtEveryChange) {
  TTimer timer(20);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Window(), nullptr) << "no window before an OnTimer method";
  EXPECT_EQ(timer.TimerId(), 0u);

  int ticks = 0;
  timer.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  });
  ASSERT_NE(timer.Window(), nullptr);
  EXPECT_EQ(timer.TimerId(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; })) << "the system timer fires";

  timer.ChangeEnabled(false);
  EXPECT_EQ(timer.TimerId(), 2u);
  timer.ChangeEnabled(false);  // no change, no new id
  EXPECT_EQ(timer.TimerId(), 2u);
  timer.ChangeEnabled(true);
  EXPECT_EQ(timer.TimerId(), 3u);

  int before = ticks;
  SendMessageW(timer.Window(), WM_TIMER, 2, 0);  // a tick of an earlier arming
  EXPECT_EQ(ticks, before);
  Tick(timer);
  EXPECT_EQ(ticks, before + 1);
  timer.ChangeEnabled(false);
  SendMessageW(timer.Window(), WM_TIMER, timer.TimerId(), 0);
  EXPECT_EQ(ticks, before + 1) << "a disabled timer does not tick";
}

TEST(TimerTest, BadIntervalAndFailingHandlers) {
  TTimer zero(0);
  try {
    zero.SetOnTimer([](TObject*) {});
    ADD_FAILURE() << "interval 0 armed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"TTimer wrong timer interval");
  }
  try {
    TTimerPool pool(0);
    ADD_FAILURE() << "pool with interval 0 made";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"TTimerPool wrong timer interval");
  }

  testsupport::TTempFolder folder;
  auto logger = std::make_unique<TBaseDebug>(folder.File(L"timer.log"), true, false);
  TTimer timer(50);
  int ticks = 0;
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  Tick(timer);
  Tick(timer);
  EXPECT_EQ(ticks, 2) << "the timer goes on after a failing tick";
  std::string log = testsupport::ReadFileBytes(folder.File(L"timer.log"));
  EXPECT_NE(log.find("STimer: tick failed"), std::string::npos) << log;
}

// Registrations of a pool with journalled callbacks.
class TPoolFixture : public ::testing::Test {
 protected:
  TTimerPool FPool{10000};  // ticks are sent by hand
  std::vector<std::string> FCalls;
  int FKeys[4] = {};

  TNotifyEvent Recorder(const std::string& name) {
    return [this, name](TObject* sender) {
      EXPECT_EQ(sender, &FPool);
      FCalls.push_back(name);
    };
  }
  void TickPool() {
    FCalls.clear();
    Tick(FPool);
  }
};

TEST_F(TPoolFixture, AddReplacesTheMethodOfALiveRegistration) {
  FPool.Add(&FKeys[0], Recorder("first"));
  FPool.Add(&FKeys[0], Recorder("second"));
  EXPECT_EQ(FPool.RegistrationCount(&FKeys[0]), 1);
  TickPool();
  EXPECT_EQ(FCalls, std::vector<std::string>{"second"});
  FPool.Remove(&FKeys[0]);
  FPool.Remove(&FKeys[0]);
  EXPECT_EQ(FPool.RegistrationCount(&FKeys[0]), 0);
  TickPool();
  EXPECT_TRUE(FCalls.empty());
}

TEST_F(TPoolFixture, CallbacksMayRemoveAndAddDuringADispatch) {
  // Registered C, B, A: the list (and each tick) runs A, B, C.
  FPool.Add(&FKeys[2], Recorder("C"));
  FPool.Add(&FKeys[1], [this](TObject*) {
    FCalls.push_back("B");
    FPool.Remove(&FKeys[1]);                  // itself ...
    FPool.Add(&FKeys[1], Recorder("B2"));     // ... and back with a new method
    FPool.Remove(&FKeys[2]);                  // and C, further down
    FPool.Add(&FKeys[3], Recorder("new"));    // a newcomer
  });
  FPool.Add(&FKeys[0], Recorder("A"));
  TickPool();
  EXPECT_EQ(FCalls, (std::vector<std::string>{"A", "B"}))
      << "neither C nor the re-added B nor the newcomer run in this dispatch";
  TickPool();
  EXPECT_EQ(FCalls, (std::vector<std::string>{"new", "B2", "A"}));
  EXPECT_EQ(FPool.RegistrationCount(&FKeys[2]), 0);
}

TEST_F(TPoolFixture, FailingCallbackDoesNotStopTheOthers) {
  FPool.Add(&FKeys[1], Recorder("last"));
  FPool.Add(&FKeys[0], [this](TObject*) {
    FCalls.push_back("failing");
    throw std::runtime_error("pool callback failed");
  });
  TickPool();
  EXPECT_EQ(FCalls, (std::vector<std::string>{"failing", "last"}));
}

// Posts OK to the test's message box (a window of this thread).
BOOL CALLBACK CloseModalBox(HWND window, LPARAM) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (std::wstring(title) == L"TimerModalTest") PostMessageW(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

// A modal loop run from a tick (here a message box) keeps every timer of
// the thread going: a plain timer, other registrations of the same pool
// (nested dispatches) and the pool's own registration again.
TEST(TimerModalTest, TimersKeepFiringWhileAModalLoopRuns) {
  TTimerPool pool(30);
  TTimer plain(30);
  int plainTicks = 0;
  int counterTicks = 0;
  int modalCalls = 0;
  int counterTicksInModal = 0;
  int plainTicksInModal = 0;
  bool inModal = false;
  int keys[2] = {};
  plain.SetOnTimer([&](TObject*) {
    ++plainTicks;
    if (inModal) ++plainTicksInModal;
  });
  pool.Add(&keys[0], [&](TObject*) {
    ++counterTicks;
    if (!inModal) return;
    ++counterTicksInModal;
    if (counterTicksInModal == 5) {
      // Close the box: it belongs to this thread.
      EnumThreadWindows(GetCurrentThreadId(), CloseModalBox, 0);
    }
  });
  pool.Add(&keys[1], [&](TObject*) {
    ++modalCalls;
    if (inModal || modalCalls > 1) return;
    inModal = true;
    MessageBoxW(nullptr, L"modal loop", L"TimerModalTest", MB_OK);
    inModal = false;
  });
  ASSERT_TRUE(PumpUntil([&] { return modalCalls >= 1 && !inModal && counterTicksInModal >= 5; },
                        30000))
      << "the modal loop did not end: the pool stopped while it ran";
  EXPECT_GE(counterTicksInModal, 5);
  EXPECT_GE(plainTicksInModal, 2) << "the plain timer fired during the modal loop";
  EXPECT_GE(modalCalls, 3) << "nested dispatches call every live registration";
}

// Counts, over 30 ticks of the longer timer, how many of its ticks arrive in
// the same wake of the thread's loop as a tick of the shorter one.
int TicksSharingAWake(TTimer& shorter, TTimer& longer, bool shorterFirst) {
  int wakes = 0, shorterWake = -1, longerWake = -1, longerTicks = 0, shared = 0;
  // A loaded machine can deliver shorter, longer, shorter in one wake: the
  // longer tick shares that wake once, however many shorter ticks it meets.
  int countedWake = -1;
  const auto countShared = [&] {
    if (countedWake == wakes) return;
    countedWake = wakes;
    ++shared;
  };
  const TNotifyEvent onShorter = [&](TObject*) {
    if (longerWake == wakes) countShared();
    shorterWake = wakes;
  };
  const TNotifyEvent onLonger = [&](TObject*) {
    ++longerTicks;
    if (shorterWake == wakes) countShared();
    longerWake = wakes;
  };
  if (shorterFirst) shorter.SetOnTimer(onShorter);
  longer.SetOnTimer(onLonger);
  // Armed second, a shorter timer takes some time to start: the longer one
  // then runs on its own phase for a while.
  if (!shorterFirst) {
    Sleep(35);
    shorter.SetOnTimer(onShorter);
  }
  const ULONGLONG limit = GetTickCount64() + 10000;
  while (longerTicks < 30 && GetTickCount64() < limit) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
      ++wakes;
    }
  }
  shorter.SetOnTimer(nullptr);
  longer.SetOnTimer(nullptr);
  return longerTicks < 30 ? -1 : shared;
}

// Timers of multiple intervals fall due together, whichever was armed
// first: the thread wakes once for both (a 10 and a 20 ms timer of their
// own phases would wake it up to 150 times a second, not 100).
TEST(TimerPhaseTest, AMultipleIntervalTicksWithTheShorterTimer) {
  for (bool shorterFirst : {true, false}) {
    SCOPED_TRACE(shorterFirst ? "the shorter armed first" : "the longer armed first");
    TTimer shorter(10), longer(20);
    EXPECT_EQ(TicksSharingAWake(shorter, longer, shorterFirst), 30);
  }
}

// The timers it drove tick on their own once the shorter timer is gone, also
// when a driven timer's method frees it in the middle of its tick.
TEST(TimerPhaseTest, DrivenTimersOutliveTheirDriver) {
  auto shorter = std::make_unique<TTimer>(10);
  TTimer longer(20), longest(40);
  int longerTicks = 0, longestTicks = 0;
  shorter->SetOnTimer([](TObject*) {});
  longer.SetOnTimer([&](TObject*) {
    if (++longerTicks == 3) shorter.reset();
  });
  longest.SetOnTimer([&](TObject*) { ++longestTicks; });
  EXPECT_TRUE(PumpUntil([&] { return longerTicks >= 8 && longestTicks >= 4; }));
  EXPECT_FALSE(shorter);
}

// A pool that finds nothing registered stops its system timer (an idle
// program is not woken for nothing); the next registration starts it again,
// and it rests again once its last registration is gone.
TEST(TimerPoolsTest, AnEmptyPoolRestsUntilSomethingRegisters) {
  TTimerPool pool(10);
  int keys[2] = {};
  pool.Add(&keys[0], [](TObject*) {});
  pool.Remove(&keys[0]);
  Tick(pool);  // unlinks the removed one and finds the pool empty
  Sleep(60);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, pool.Window(), WM_TIMER, WM_TIMER, PM_REMOVE))
      << "a resting pool still has a system timer";

  int ticks = 0;
  pool.Add(&keys[1], [&](TObject*) { ++ticks; });
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; })) << "a registration wakes the pool";
  pool.Remove(&keys[1]);
  const ULONGLONG until = GetTickCount64() + 60;
  PumpUntil([&] { return GetTickCount64() >= until; });  // the next tick rests it
  const int seen = ticks;
  Sleep(60);
  EXPECT_FALSE(PeekMessageW(&msg, pool.Window(), WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(ticks, seen);
}

TEST(TimerPoolsTest, FiveGlobalPools) {
  EXPECT_EQ(TimerPool45(), nullptr);
  CreateTimerPools();
  TTimerPool* pool45 = TimerPool45();
  ASSERT_NE(pool45, nullptr);
  ASSERT_NE(TimerPool500(), nullptr);
  ASSERT_NE(TimerPool2000(), nullptr);
  EXPECT_EQ(pool45->Interval(), 45u);
  EXPECT_EQ(TimerPool500()->Interval(), 500u);
  EXPECT_EQ(TimerPool2000()->Interval(), 2000u);
  CreateTimerPools();
  EXPECT_EQ(TimerPool45(), pool45) << "made once";

  int ticks = 0;
  pool45->Add(&ticks, [&](TObject*) { ++ticks; });
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; })) << "a pool ticks from construction";
  pool45->Remove(&ticks);
  FreeTimerPools();
  EXPECT_EQ(TimerPool45(), nullptr);
  EXPECT_EQ(TimerPool2000(), nullptr);
}

}  // namespace
