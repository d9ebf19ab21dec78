#include "common/TimerUtil.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "common/DebugUtil.h"

namespace {

const wchar_t TimerTag[] = L"STimer:";

// The five program-wide pools, in the order 45, 100, 500, 2000, 10000 ms.
constexpr uint32_t PoolIntervals[5] = {45, 100, 500, 2000, 10000};
std::unique_ptr<TTimerPool> Pools[5];

// The armed timers of a thread, in the order they were armed. Made on the
// thread's first arming and freed when its last timer is disarmed (never
// by the thread's or the program's end, when timers may still be freed).
using TArmedTimers = std::vector<TTimer*>;
thread_local TArmedTimers* ThreadArmedTimers = nullptr;

// A tick being dispatched on this thread (innermost last); its timer is
// cleared when the timer is freed meanwhile.
struct TTickFrame {
  TTimer* Timer;
  TTickFrame* Outer;
};
thread_local TTickFrame* TickFrames = nullptr;

}  // namespace

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(uint32_t intervalMs) : FInterval(intervalMs) {}

TTimer::~TTimer() {
  try {
    ChangeEnabled(false);
    Disarm();
  } catch (...) {
  }
  for (TTickFrame* frame = TickFrames; frame; frame = frame->Outer)
    if (frame->Timer == this) frame->Timer = nullptr;
  DeallocateUtilWindow(FWindow);
}

void TTimer::ChangeEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent onTimer) {
  FOnTimer = std::move(onTimer);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  Disarm();
  if (!FEnabled || !FOnTimer) return;
  if (FInterval == 0) throw Exception(ClassName() + L" wrong timer interval");
  if (!FWindow) {
    FWindow = AllocateUtilWindow(TWindowMethod::Of<&TTimer::WndProc>(this));
    if (!FWindow) throw EOutOfResources(L"No timers");
  }
  if (FTimerId == 0) FTimerId = 1;
  Arm();
}

void TTimer::Arm() {
  if (!ThreadArmedTimers) ThreadArmedTimers = new TArmedTimers;
  TArmedTimers& ArmedTimers = *ThreadArmedTimers;
  TTimer* driver = nullptr;
  for (TTimer* timer : ArmedTimers)
    if (timer->FRunning && FInterval % timer->FInterval == 0 &&
        (!driver || timer->FInterval < driver->FInterval))
      driver = timer;
  ArmedTimers.push_back(this);
  FArmedTimers = &ArmedTimers;
  if (driver) {
    FDriver = driver;
    FTicksLeft = FInterval / driver->FInterval;
    return;
  }
  StartSystemTimer();
  // The longer timers of a multiple interval (with those they drive) tick
  // with this one from now on.
  for (TTimer* timer : ArmedTimers) {
    TTimer* driving = timer->FDriver ? timer->FDriver : timer;
    if (driving == this || driving->FInterval <= FInterval || driving->FInterval % FInterval != 0)
      continue;
    if (timer->FRunning) {
      KillTimer(timer->FWindow, timer->FTimerId);
      ++timer->FTimerId;  // a tick of its own still queued is ignored
      timer->FRunning = false;
    }
    timer->FDriver = this;
    timer->FTicksLeft = timer->FInterval / FInterval;
  }
}

void TTimer::StartSystemTimer() {
  if (SetTimer(FWindow, FTimerId, FInterval, nullptr) == 0)
    throw EOutOfResources(L"No timers");
  FRunning = true;
}

void TTimer::Disarm() {
  if (FWindow) {
    KillTimer(FWindow, FTimerId);
    ++FTimerId;
  }
  FRunning = false;
  FDriver = nullptr;
  if (!FArmedTimers) return;
  TArmedTimers& ArmedTimers = *FArmedTimers;
  FArmedTimers = nullptr;
  std::erase(ArmedTimers, this);
  // The timers this one drove arm again, the shortest first, so that the
  // others tick with it.
  std::vector<TTimer*> driven;
  for (TTimer* timer : ArmedTimers)
    if (timer->FDriver == this) driven.push_back(timer);
  std::stable_sort(driven.begin(), driven.end(),
                   [](const TTimer* a, const TTimer* b) { return a->FInterval < b->FInterval; });
  for (TTimer* timer : driven) {
    timer->FDriver = nullptr;
    timer->FArmedTimers = nullptr;
    std::erase(ArmedTimers, timer);
  }
  if (ArmedTimers.empty() && &ArmedTimers == ThreadArmedTimers) {
    delete ThreadArmedTimers;
    ThreadArmedTimers = nullptr;
  }
  for (TTimer* timer : driven) {
    try {
      timer->Arm();
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, TimerTag);
    }
  }
}

void TTimer::WndProc(TWindowMessage& message) {
  if (message.Msg == WM_TIMER) {
    message.Result = 0;
    if (message.WParam != FTimerId) return;
    // The driven timers first: this one's method may free this timer.
    TTickFrame frame{this, TickFrames};
    TickFrames = &frame;
    TickDependents(frame.Timer);
    TickFrames = frame.Outer;
    if (frame.Timer) DoTimer();
    return;
  }
  message.Result = DefWindowProcW(FWindow, message.Msg, message.WParam, message.LParam);
}

void TTimer::TickDependents(TTimer* const& self) {
  if (!FArmedTimers) return;
  std::vector<TTimer*> due;
  for (TTimer* timer : *FArmedTimers)
    if (timer->FDriver == this && --timer->FTicksLeft == 0) {
      timer->FTicksLeft = timer->FInterval / FInterval;
      due.push_back(timer);
    }
  for (TTimer* timer : due) {
    // A method before may have freed or stopped this timer, or stopped or
    // freed that one (whose address then names no timer driven by this).
    if (!self || !FArmedTimers) return;
    if (std::find(FArmedTimers->begin(), FArmedTimers->end(), timer) == FArmedTimers->end() ||
        timer->FDriver != this)
      continue;
    timer->DoTimer();
  }
}

void TTimer::DoTimer() {
  if (!FEnabled) return;
  try {
    Timer();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, TimerTag);
  }
}

void TTimer::Timer() {
  if (!FOnTimer) return;
  // A copy: the handler may replace the timer's method while it runs.
  TNotifyEvent handler = FOnTimer;
  handler(this);
}

// ---------------------------------------------------------------- TTimerPool

TTimerPool::TTimerPool(uint32_t intervalMs) : TTimer(intervalMs) {
  // The pool's own (empty) method arms it.
  SetOnTimer([](TObject*) {});
}

TTimerPool::~TTimerPool() {
  // Unlink iteratively: a long chain must not recurse in the destructors.
  while (FHead) FHead = std::move(FHead->Next);
}

void TTimerPool::Add(const void* object, TNotifyEvent method) {
  for (TTimerObj* r = FHead.get(); r; r = r->Next.get()) {
    if (r->Object == object && !r->Deleted) {
      r->Method = std::move(method);
      return;
    }
  }
  auto registration = std::make_unique<TTimerObj>();
  registration->Object = object;
  registration->Method = std::move(method);
  registration->Next = std::move(FHead);
  FHead = std::move(registration);
  if (FResting) {
    FResting = false;
    SetOnTimer([](TObject*) {});
  }
}

void TTimerPool::Remove(const void* object) {
  for (TTimerObj* r = FHead.get(); r; r = r->Next.get())
    if (r->Object == object) r->Deleted = true;
}

int32_t TTimerPool::RegistrationCount(const void* object) const {
  int32_t count = 0;
  for (const TTimerObj* r = FHead.get(); r; r = r->Next.get())
    if (r->Object == object && !r->Deleted) ++count;
  return count;
}

void TTimerPool::Timer() {
  bool purgeDue = false;
  ++FNesting;
  try {
    // Registrations added meanwhile are linked before this head and wait
    // for the next tick; none is unlinked while a dispatch runs.
    for (TTimerObj* r = FHead.get(); r; r = r->Next.get()) {
      if (r->Deleted) {
        purgeDue = true;
        continue;
      }
      if (!r->Method) continue;
      try {
        // A copy: the callback may replace its own method (Add).
        TNotifyEvent method = r->Method;
        method(this);
      } catch (const std::exception& e) {
        GlobalDebug().Exception(&e, TimerTag);
      }
    }
  } catch (...) {
    --FNesting;
    throw;
  }
  --FNesting;
  if (FNesting == 0) {
    if (purgeDue) Purge();
    if (!FHead) {
      FResting = true;
      SetOnTimer(nullptr);  // kills the system timer; Add arms it again
    }
  }
  TTimer::Timer();
}

void TTimerPool::Purge() {
  std::unique_ptr<TTimerObj>* link = &FHead;
  while (*link) {
    if ((*link)->Deleted)
      *link = std::move((*link)->Next);
    else
      link = &(*link)->Next;
  }
}

// ---------------------------------------------------------------- global pools

void CreateTimerPools() {
  for (size_t i = 0; i < 5; ++i)
    if (!Pools[i]) Pools[i] = std::make_unique<TTimerPool>(PoolIntervals[i]);
}

void FreeTimerPools() {
  for (std::unique_ptr<TTimerPool>& pool : Pools) {
    std::unique_ptr<TTimerPool> doomed = std::move(pool);  // cleared first
  }
}

TTimerPool* TimerPool45() { return Pools[0].get(); }

TTimerPool* TimerPool500() { return Pools[2].get(); }

TTimerPool* TimerPool2000() { return Pools[3].get(); }
