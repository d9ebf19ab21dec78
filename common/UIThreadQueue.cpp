/*
 * Runs work items on the thread that created the queue. A post passes under the link's lock into
 * Enqueue, which stores the item and then posts a wake message; WndProc turns that message into
 * Drain. Work that is held back or left over goes through ArmRetry, whose timer leads back to
 * Drain. The destructor cuts the link before it frees the items and the window, so posts can no
 * longer reach the queue.
 */
#include "common/UIThreadQueue.h"

#include <exception>
#include <utility>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/ThreadCheck.h"

namespace {

constexpr UINT_PTR RetryTimerId = 1;

// A plain routine as a work item.
class TUIThreadWork : public TThreadEvent {
 public:
  TUIThreadWork(std::function<void()> work, std::wstring name)
      : FWork(std::move(work)), FName(std::move(name)) {}
  void Fire(uint8_t&) override {
    if (FWork) FWork();
  }
  std::wstring ClassName() const override { return FName; }

 private:
  std::function<void()> FWork;
  std::wstring FName;
};

}  // namespace

// ---------------------------------------------------------------- TUIThreadQueueLink

bool TUIThreadQueueLink::Post(std::unique_ptr<TThreadEvent> event) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FQueue) return false;  // event frees itself: the owner is gone
  if (event) FQueue->Enqueue(std::move(event));
  return true;
}

bool TUIThreadQueueLink::Post(std::function<void()> work, const std::wstring& name) {
  return Post(std::make_unique<TUIThreadWork>(std::move(work), name));
}

bool TUIThreadQueueLink::Alive() {
  std::lock_guard<std::mutex> lock(FLock);
  return FQueue != nullptr;
}

// ---------------------------------------------------------------- TUIThreadQueue

TUIThreadQueue::TUIThreadQueue(std::wstring name, TGate mayDrain)
    : FName(std::move(name)),
      FMayDrain(std::move(mayDrain)),
      FOwnerThread(CurrentThreadId()),
      FLink(std::make_shared<TUIThreadQueueLink>()) {
  HWND window = AllocateUtilWindow(TWindowMethod::Of<&TUIThreadQueue::WndProc>(this));
  // Kept because a window destroyed from outside can no longer be asked for its procedure.
  if (window) FThunk = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  else GlobalDebug().Error(FName + L": no window; the queue is drained by hand only");
  FWindow = window;
  FHandle = window;
  FLink->FQueue = this;
}

TUIThreadQueue::~TUIThreadQueue() {
  {
    std::lock_guard<std::mutex> lock(FLink->FLock);
    FLink->FQueue = nullptr;
  }
  // Done outside the link's lock: an item's destructor may post through the link, and the mutex is
  // not recursive.
  FEvents.Clear();
  if (HWND window = FWindow.exchange(nullptr)) {
    KillTimer(window, RetryTimerId);
    DeallocateUtilWindow(window);
  } else if (FThunk) {
    FreeWindowProcInstance(FThunk);  // the window was destroyed by someone else
  }
}

void TUIThreadQueue::Enqueue(std::unique_ptr<TThreadEvent> event) {
  FEvents.Post(std::move(event));
  // The item is stored before the flag is tested, and Drain clears the flag before it takes items,
  // so an item is either seen by that drain or wakes a new one.
  if (FWakePending.exchange(true)) return;
  HWND window = FWindow.load();
  // A failed wake resets the flag so that the next post tries again; the item stays queued.
  if (!window || !PostMessageW(window, WakeMessage, 0, 0)) FWakePending = false;
}

void TUIThreadQueue::Drain() {
  CheckOwnerThread(FOwnerThread, L"TUIThreadQueue.Drain");
  if (FDraining) return;  // the outer drain goes on
  if (FMayDrain && !FMayDrain()) {
    ArmRetry();
    return;
  }
  // Cleared before the snapshot: an item queued from now on wakes again.
  FWakePending = false;
  FDraining = true;
  try {
    FEvents.ProcessAll();
  } catch (...) {
    // Left set, the flag would make later drains return at once.
    FDraining = false;
    ArmRetry();
    throw;
  }
  FDraining = false;
  if (FEvents.Count() > 0) ArmRetry();
}

void TUIThreadQueue::ArmRetry() {
  HWND window = FWindow.load();
  if (FRetryArmed || !window) return;
  FRetryArmed = SetTimer(window, RetryTimerId, RetryMs, nullptr) != 0;
}

void TUIThreadQueue::WndProc(TWindowMessage& message) {
  try {
    switch (message.Msg) {
      case WakeMessage:
        Drain();
        return;
      case WM_TIMER:
        if (message.WParam != RetryTimerId) break;
        // SetTimer repeats until killed. The flag is cleared before Drain so that ArmRetry can
        // start the timer again.
        KillTimer(FHandle, RetryTimerId);
        FRetryArmed = false;
        Drain();
        return;
      case WM_NCDESTROY:
        FWindow = nullptr;  // destroyed from outside: posts wake nothing now
        break;
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, FName + L".Drain");
    return;
  } catch (...) {
    GlobalDebug().Error(FName + L".Drain: unknown exception");
    return;
  }
  // FHandle, because FWindow is already null when WM_NCDESTROY gets here.
  message.Result = DefWindowProcW(FHandle, message.Msg, message.WParam, message.LParam);
}
