// UIThreadQueue: the hand-off of work from any thread to the
// user-interface thread.
//
// A TUIThreadQueue is a cross-thread event queue (TThreadEventManager)
// bound to a hidden message-only window that the queue makes on the thread
// that creates it (its owning thread, the user-interface thread). Any
// thread posts work items; the post that finds no wake pending (the queue
// went from empty to non-empty) posts one message to the window, later
// posts ride on it. The window's message runs Drain on the owning thread,
// which fires the items queued at its start in posting order.
//
// Gate: an optional predicate given at creation (for example "not inside
// the engine's message pump"). A drain that finds it false fires nothing
// and tries again after RetryMs (a timer of the window); the work waits in
// order. Items still queued after a drain (re-posted by their own Fire, or
// posted while a nested drain returned at once) get the same retry.
//
// Link: TUIThreadQueueLink is the queue as the posting threads see it, a
// shared token. The queue clears it when it goes: a post through a
// cleared link frees its work unfired and answers false, and no message
// goes to a window that is gone. Work queued when the queue goes is freed
// unfired.
//
// Nested drains: a drain that starts while another one runs (fired work
// that pumps messages) returns at once; the outer one goes on, so the
// order holds.
//
// Threads: creation, Drain, Clear and destruction on the owning thread
// (Drain checks it); Post, Link and Count on any thread. Fire runs on the
// owning thread; standard exceptions of a work item are logged with its
// class name and swallowed (TThreadEventManager).
// Ownership: the owner owns the queue, the queue its queued items; links
// are shared by whoever posts.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/BaseObject.h"
#include "common/ThreadEvents.h"
#include "common/UtilWindow.h"

class TUIThreadQueue;

class TUIThreadQueueLink {
 public:
  TUIThreadQueueLink() = default;
  TUIThreadQueueLink(const TUIThreadQueueLink&) = delete;
  TUIThreadQueueLink& operator=(const TUIThreadQueueLink&) = delete;

  // Any thread: queues the item and wakes the owning thread when the queue
  // was idle. False (the item freed unfired) when the queue is gone; a null
  // item is ignored (true while the queue lives).
  bool Post(std::unique_ptr<TThreadEvent> event);
  // The same for a plain routine; name: its class name in log lines.
  bool Post(std::function<void()> work, const std::wstring& name = L"TUIThreadWork");
  // Whether the queue still lives (a snapshot).
  bool Alive();

 private:
  friend class TUIThreadQueue;
  std::mutex FLock;
  TUIThreadQueue* FQueue = nullptr;
};

class TUIThreadQueue : public TObject {
 public:
  using TGate = std::function<bool()>;

  // The window's message that asks for a drain.
  static constexpr UINT WakeMessage = WM_APP + 0x1E0;
  // The pause before a drain that was held back (gate closed, items left).
  static constexpr uint32_t RetryMs = 20;

  // Owning thread: makes the window (a queue whose window cannot be made
  // still queues; its owner drains by hand). name: for log lines.
  // mayDrain: the gate (empty: always open).
  explicit TUIThreadQueue(std::wstring name, TGate mayDrain = nullptr);
  // Clears the link, frees the queued items unfired, destroys the window.
  ~TUIThreadQueue() override;
  TUIThreadQueue(const TUIThreadQueue&) = delete;
  TUIThreadQueue& operator=(const TUIThreadQueue&) = delete;

  // Any thread: Link()->Post(...).
  bool Post(std::unique_ptr<TThreadEvent> event) { return FLink->Post(std::move(event)); }
  bool Post(std::function<void()> work, const std::wstring& name = L"TUIThreadWork") {
    return FLink->Post(std::move(work), name);
  }
  std::shared_ptr<TUIThreadQueueLink> Link() const { return FLink; }

  // Owning thread: fires the items queued at entry when the gate is open
  // (see above). Also run by the window.
  void Drain();
  // Owning thread: frees the queued items unfired.
  void Clear() { FEvents.Clear(); }
  // Any thread: queued items (a snapshot).
  int32_t Count() { return FEvents.Count(); }
  // The message-only window (null when it could not be made or is gone).
  HWND Window() const { return FWindow.load(); }
  const std::wstring& Name() const { return FName; }

 private:
  friend class TUIThreadQueueLink;
  // Under the link's lock: queues and wakes.
  void Enqueue(std::unique_ptr<TThreadEvent> event);
  void ArmRetry();
  void WndProc(TWindowMessage& message);

  const std::wstring FName;
  const TGate FMayDrain;
  const uint32_t FOwnerThread;
  TThreadEventManager FEvents;
  std::atomic<bool> FWakePending{false};  // a wake message is on its way
  bool FDraining = false;                 // owning thread only
  bool FRetryArmed = false;               // owning thread only
  std::atomic<HWND> FWindow{nullptr};  // null once destroyed
  HWND FHandle = nullptr;              // the window as made, for DefWindowProcW
  WNDPROC FThunk = nullptr;
  std::shared_ptr<TUIThreadQueueLink> FLink;
};
