#include "common/TimerUtil.h"

#include <exception>
#include <utility>

#include "common/DebugUtil.h"

namespace {

const wchar_t TimerTag[] = L"STimer:";

// The five program-wide pools, in the order 45, 100, 500, 2000, 10000 ms.
constexpr uint32_t PoolIntervals[5] = {45, 100, 500, 2000, 10000};
std::unique_ptr<TTimerPool> Pools[5];

}  // namespace

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(uint32_t intervalMs) : FInterval(intervalMs) {}

TTimer::~TTimer() {
  try {
    ChangeEnabled(false);
  } catch (...) {
  }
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
  if (FWindow) {
    KillTimer(FWindow, FTimerId);
    ++FTimerId;
  }
  if (!FEnabled || !FOnTimer) return;
  if (FInterval == 0) throw Exception(ClassName() + L" wrong timer interval");
  if (!FWindow) {
    FWindow = AllocateUtilWindow(TWindowMethod::Of<&TTimer::WndProc>(this));
    if (!FWindow) throw EOutOfResources(L"No timers");
  }
  if (FTimerId == 0) FTimerId = 1;
  if (SetTimer(FWindow, FTimerId, FInterval, nullptr) == 0)
    throw EOutOfResources(L"No timers");
}

void TTimer::WndProc(TWindowMessage& message) {
  if (message.Msg == WM_TIMER) {
    message.Result = 0;
    if (message.WParam == FTimerId) DoTimer();
    return;
  }
  message.Result = DefWindowProcW(FWindow, message.Msg, message.WParam, message.LParam);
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
