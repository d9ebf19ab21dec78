// TimerUtil: window-message timers.
//   TTimer      runs one method at a fixed interval through a hidden utility
//               window (UtilWindow.h);
//   TTimerPool  a TTimer that calls any number of registered methods on
//               every tick, so many small periodic jobs share one system
//               timer;
//   the five program-wide pools of 45, 100, 500, 2000 and 10000 ms.
//
// Threads: a timer and its callbacks belong to the thread that first armed
// it (the thread of its hidden window, in practice the main thread); the
// ticks arrive through that thread's message loop, also through modal loops
// it runs. Nothing here is locked. The global pools are made, used and
// freed on the main thread.
// Shared ticks: a timer whose interval is a multiple of another running
// timer's of the same thread keeps no system timer of its own; it ticks on
// every n-th tick of that shorter timer (n the ratio of the intervals), and
// a running timer becomes so when a shorter one of that kind starts. The
// thread thus wakes once for both, not once each: a program with a 10 ms
// and a 20 ms timer wakes 100 times a second, not up to 150. When the
// shorter timer stops, the others run on their own again (their next tick
// then comes one interval later).
// Ownership: the owner frees its timers; a pool owns its registrations.
// Every object registered on a pool removes itself (Remove) before it is
// freed.
// Callbacks get the timer (or pool) as sender. A standard exception of a
// callback is logged as an exception with the tag "STimer:" and swallowed.
// Errors: arming with interval 0 raises Exception "<class name> wrong timer
// interval"; a refused system timer (or hidden window) raises
// EOutOfResources "No timers" (for a timer that starts its own when its
// shorter one stops, the refusal is logged).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Exceptions.h"
#include "common/UtilWindow.h"

// A notification callback: called with the object that sends it. Unset
// (empty) means "not assigned".
using TNotifyEvent = std::function<void(TObject* sender)>;

class TTimer : public TObject {
 public:
  // Enabled, the interval stored; no window and no system timer until an
  // OnTimer method is set.
  explicit TTimer(uint32_t intervalMs);
  // Stops the timer and destroys its window.
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // When the flag differs from Enabled: stores it and re-arms (or stops).
  void ChangeEnabled(bool enabled);
  // Stores the method and re-arms (an empty one stops the timer).
  void SetOnTimer(TNotifyEvent onTimer);

  bool Enabled() const { return FEnabled; }
  uint32_t Interval() const { return FInterval; }
  // Id of the system timer: every re-arming or disarming uses a new one, so
  // a tick of an earlier arming still in the queue is ignored. 0 before the
  // first arming.
  uint32_t TimerId() const { return FTimerId; }
  // The hidden window, null before the first arming.
  HWND Window() const { return FWindow; }

  // The name in the interval error; subclasses give their own.
  virtual std::wstring ClassName() const { return L"TTimer"; }

 protected:
  // One tick: calls OnTimer with the timer as sender when it is assigned.
  virtual void Timer();
  // Kills the current system timer and, when enabled with an OnTimer
  // method, arms a new one.
  void UpdateTimer();

 private:
  void WndProc(TWindowMessage& message);
  void DoTimer();
  // Starts the system timer, or joins the shortest running timer of this
  // thread whose interval divides this one's.
  void Arm();
  void StartSystemTimer();
  // Stops the system timer (a new id) and leaves the thread's armed timers;
  // the timers ticking with this one run on their own again.
  void Disarm();
  // The ticks of the timers that tick with this one, on its tick; self is
  // cleared when this timer is freed meanwhile.
  void TickDependents(TTimer* const& self);

  uint32_t FTimerId = 0;
  // The shorter timer whose ticks drive this one (no system timer then).
  TTimer* FDriver = nullptr;
  // Ticks of the driver left until this one's next tick.
  uint32_t FTicksLeft = 0;
  // The armed timers of its thread, while it is one of them.
  std::vector<TTimer*>* FArmedTimers = nullptr;
  bool FRunning = false;  // its own system timer is started
  HWND FWindow = nullptr;
  TNotifyEvent FOnTimer;
  bool FEnabled = true;
  uint32_t FInterval;
};

class TTimerPool : public TTimer {
 public:
  // Ticks from construction. A tick that finds no live registration stops
  // the system timer until the next Add: a program whose pools are empty is
  // not woken for nothing.
  explicit TTimerPool(uint32_t intervalMs);
  // Frees every registration.
  ~TTimerPool() override;

  // Registers method for object (the key): a live registration of the same
  // object gets the new method; otherwise a new one is linked at the head
  // and is first called at the next tick.
  void Add(const void* object, TNotifyEvent method);
  // Marks every live registration of the object deleted: it is not called
  // again, also not later in a dispatch that is running. It is unlinked
  // when the outermost dispatch ends (or at the next tick).
  void Remove(const void* object);
  // Live (not deleted) registrations of the object; for diagnostics.
  int32_t RegistrationCount(const void* object) const;

  std::wstring ClassName() const override { return L"TTimerPool"; }

 protected:
  // One dispatch: calls every live registration with the pool as sender.
  // A callback that runs a message loop causes nested dispatches; they call
  // every live registration again and never purge.
  void Timer() override;

 private:
  struct TTimerObj {
    const void* Object;
    TNotifyEvent Method;
    std::unique_ptr<TTimerObj> Next;
    bool Deleted = false;
  };

  void Purge();

  std::unique_ptr<TTimerObj> FHead;
  int32_t FNesting = 0;
  bool FResting = false;  // stopped for want of registrations
};

// Creates each of the five pools that does not exist yet.
void CreateTimerPools();
// Frees the pools in the order 45, 100, 500, 2000, 10000 ms (each
// reference is cleared before its pool is freed).
void FreeTimerPools();
// The pool of that interval, or null outside CreateTimerPools ..
// FreeTimerPools. (The 100 and 10000 ms pools have no accessor.)
TTimerPool* TimerPool45();
TTimerPool* TimerPool500();
TTimerPool* TimerPool2000();
