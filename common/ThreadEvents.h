// ThreadEvents: the cross-thread event queue.
//   TThreadEvent         an event object posted from any thread and fired
//                        later on the thread that drains the queue;
//   TThreadEventManager  the queue: any thread posts, the owning thread
//                        fires the events one by one in posting order.
//
// Ownership: an event belongs to its poster until Post, then to the queue,
// then (while it fires) to the manager, which frees it, posts it again or
// lets it go according to the disposition Fire leaves. Events still queued
// when the manager is cleared or destroyed are freed without firing.
// Threads: Post from any thread. ProcessAll and FilterEvents are meant for
// the owning thread (two drainers still fire each event exactly once). The
// lock guards only the queue: Posted runs on the poster's thread before the
// lock is taken; CanFire, Fire and the event's destruction run on the
// draining thread without the lock, so a firing event may post more events.
// FilterEvents holds the lock for its whole walk: its callback must not
// block on another thread that posts.
// The manager signals nothing: its users call ProcessAll from a posted task
// or their own periodic work. Queue nodes are recycled through a spare pool
// of 1000, so steady posting allocates no queue nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/Containers.h"
#include "common/Sync.h"

// Dispositions an event's Fire leaves for the manager.
constexpr uint8_t edFreeEvent = 0;  // free the event after Fire (preset)
constexpr uint8_t edPostAgain = 1;  // post it again at the tail
// Any other value: the event has handed itself over; the manager neither
// frees nor re-posts it.
constexpr uint8_t edHandedOver = 2;

class TThreadEvent : public TObject {
 public:
  TThreadEvent() = default;
  TThreadEvent(const TThreadEvent&) = delete;
  TThreadEvent& operator=(const TThreadEvent&) = delete;

  // Whether the event may fire now; false posts it again unfired. True here.
  virtual bool CanFire();
  // The work, on the draining thread. disposition is edFreeEvent on entry.
  virtual void Fire(uint8_t& disposition) = 0;
  // Called on the posting thread just before the event enters the queue
  // (at every post, re-posts included). Empty here.
  virtual void Posted();
  // The name written into log lines: the unqualified C++ class name unless
  // a subclass gives its own.
  virtual std::wstring ClassName() const;
};

class TThreadEventManager : public TObject {
 public:
  // Visitor of FilterEvents: set remove to free the event (it never fires);
  // clear continueWalk to stop the walk. continueWalk is shared by all
  // visits of one walk.
  using TEventFilter =
      std::function<void(TThreadEvent* event, bool& continueWalk, bool& remove)>;

  static constexpr int32_t SpareLimit = 1000;

  TThreadEventManager();
  // Clear, then the queue and the lock go.
  ~TThreadEventManager() override;
  TThreadEventManager(const TThreadEventManager&) = delete;
  TThreadEventManager& operator=(const TThreadEventManager&) = delete;

  // Any thread: Posted (outside the lock), then appends the event at the
  // tail. A null event is ignored. When Posted raises, the event is freed
  // and the exception goes to the caller.
  void Post(std::unique_ptr<TThreadEvent> event);
  // Frees every queued event without firing it.
  void Clear();
  // Fires at most N events on the calling thread, N being the number of
  // entries queued when the call began (emptied ones included); events
  // posted during the call wait for the next call unless emptied entries
  // left room. Standard exceptions of CanFire/Fire are logged with the
  // event's class name + ":Fire Event" and swallowed (the disposition
  // keeps the value it had); other exceptions propagate after the event
  // was freed (or left alone when it had handed itself over).
  void ProcessAll();
  // Walks the queue head to tail under the lock (see TEventFilter); a
  // removed event's entry stays queued, empty, and is skipped later.
  void FilterEvents(const TEventFilter& filter);

  // Queued entries (emptied ones included); a snapshot.
  int32_t Count();

 private:
  // Pops entries until one carries an event; nullptr when the queue ran dry.
  TThreadEvent* TakeNext();
  void FireEvent(TThreadEvent* event);

  TCriticalSection FLock;
  std::unique_ptr<TFIFOContainer> FQueue;
};
