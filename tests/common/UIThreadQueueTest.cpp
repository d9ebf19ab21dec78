/*
 * Checks how work posted from several threads reaches the one thread that owns a TUIThreadQueue.
 * Posts enter through the queue or through a shared link that outlives it, a wake message goes to
 * the queue's window, and a drain, started by that message or called by hand, fires the items in
 * order and frees them. The thread running a test is the owner, so nothing fires until it pumps or
 * drains. TakeWakes counts wakes, Pump lets them act, and journals record what fired and what was
 * freed.
 */
#include "common/UIThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ThreadCheck.h"
#include "tests/support/TestLog.h"

namespace {

// Dispatches the thread's messages until done() or ms ran out.
bool Pump(const std::function<bool()>& done, DWORD ms = 5000) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // Asked after dispatching and before the clock, so work done in the last round still counts. A
    // done() that stays false turns Pump into a wait of ms that keeps dispatching.
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(2);
  }
}

// Takes the wake messages waiting for the queue's window; answers how many.
int TakeWakes(TUIThreadQueue& queue) {
  int wakes = 0;
  MSG msg;
  // Removes the wakes without dispatching them, so the queue stays full and the caller has to call
  // Drain itself.
  while (PeekMessageW(&msg, queue.Window(), TUIThreadQueue::WakeMessage,
                      TUIThreadQueue::WakeMessage, PM_REMOVE))
    ++wakes;
  return wakes;
}

// A work item that notes its firing and its end in a journal.
class TNotedWork : public TThreadEvent {
 public:
  TNotedWork(std::vector<std::string>& journal, std::string name)
      : FJournal(journal), FName(std::move(name)) {}
  // Noting the end as well as the firing shows when an item is freed. The journal is held by
  // reference and must outlive every item.
  ~TNotedWork() override { FJournal.push_back("free " + FName); }
  void Fire(uint8_t&) override { FJournal.push_back("fire " + FName); }

 private:
  std::vector<std::string>& FJournal;
  std::string FName;
};

}  // namespace

TEST(UIThreadQueue, PostsFromSeveralThreadsArriveInOrderOnTheOwningThreadWithOneWake) {
  TUIThreadQueue queue(L"TestQueue");
  ASSERT_NE(queue.Window(), nullptr);
  constexpr int Producers = 4;
  constexpr int PerProducer = 250;
  struct TFired {
    int Producer;
    int Seq;
    DWORD Thread;
  };
  // Needs no lock because the pushes happen inside Drain on this thread; the producers hand over
  // lambdas and never touch the vector.
  std::vector<TFired> fired;  // owning thread only
  std::vector<std::thread> producers;
  std::shared_ptr<TUIThreadQueueLink> link = queue.Link();
  for (int p = 0; p < Producers; ++p)
    producers.emplace_back([&, p] {
      // The order is promised within one producer; items of different producers may interleave
      // freely.
      for (int i = 0; i < PerProducer; ++i)
        link->Post([&fired, p, i] { fired.push_back({p, i, GetCurrentThreadId()}); });
    });
  // All 4 * 250 = 1000 posts are in once the threads are joined, so the counts below are exact.
  for (std::thread& t : producers) t.join();
  EXPECT_TRUE(fired.empty()) << "nothing fires before the owning thread drains";
  EXPECT_EQ(queue.Count(), Producers * PerProducer);
  EXPECT_EQ(TakeWakes(queue), 1) << "one wake for the whole burst";
  queue.Drain();
  ASSERT_EQ(fired.size(), static_cast<size_t>(Producers * PerProducer));
  // next[p] is the sequence number due from producer p: after its items 0 and 1 it holds 2, and
  // any other number then means a lost or reordered item.
  std::vector<int> next(Producers, 0);
  for (const TFired& f : fired) {
    EXPECT_EQ(f.Thread, GetCurrentThreadId());
    EXPECT_EQ(f.Seq, next[f.Producer]++) << "producer " << f.Producer << " out of order";
  }
  // Each later transition from empty to non-empty wakes once more; a post
  // while a wake is pending rides on it.
  for (int round = 0; round < 3; ++round) {
    fired.clear();
    for (int i = 0; i < 5; ++i) queue.Post([&fired, i] { fired.push_back({0, i, 0}); });
    EXPECT_EQ(TakeWakes(queue), 1) << "round " << round;
    // The wake was taken but the queue was not drained, so it is still non-empty and this sixth
    // post must not send another message.
    queue.Post([&fired] { fired.push_back({0, 5, 0}); });
    EXPECT_EQ(TakeWakes(queue), 0) << "round " << round;
    queue.Drain();
    EXPECT_EQ(fired.size(), 6u) << "round " << round;
  }
  // The wake message itself drains.
  fired.clear();
  // The wake is left in place this time, so Pump dispatches it and the window drains the queue
  // without a call to Drain.
  queue.Post([&fired] { fired.push_back({0, 0, 0}); });
  EXPECT_TRUE(Pump([&] { return fired.size() == 1; }));
  EXPECT_EQ(queue.Count(), 0);
}

TEST(UIThreadQueue, AClosedGateHoldsTheWorkInOrderUntilItOpens) {
  bool open = false;
  int gateAsked = 0;
  TUIThreadQueue queue(L"GatedQueue", [&] {
    ++gateAsked;
    return open;
  });
  std::vector<std::string> journal;
  queue.Post(std::make_unique<TNotedWork>(journal, "a"));
  queue.Post(std::make_unique<TNotedWork>(journal, "b"));
  // Waits for three retry periods and a margin, enough for the first drain and at least one retry
  // to ask the gate.
  Pump([] { return false; }, 3 * TUIThreadQueue::RetryMs + 50);
  EXPECT_TRUE(journal.empty());
  EXPECT_GE(gateAsked, 2) << "a held-back drain tries again by itself";
  // No post follows the opening, so a retry has to pick up the waiting items.
  open = true;
  EXPECT_TRUE(Pump([&] { return journal.size() == 4; }));
  EXPECT_EQ(journal, (std::vector<std::string>{"fire a", "free a", "fire b", "free b"}));
}

TEST(UIThreadQueue, AWorkItemThatAsksToWaitIsTriedAgainWithoutANewPost) {
  TUIThreadQueue queue(L"RetryQueue");
  int tries = 0;
  class TWaitingWork : public TThreadEvent {
   public:
    explicit TWaitingWork(int& tries) : FTries(tries) {}
    // Answers false at tries 1 and 2 and true at try 3; Fire then sets 100, a value that counting
    // alone would not reach so soon.
    bool CanFire() override { return ++FTries >= 3; }
    void Fire(uint8_t&) override { FTries = 100; }

   private:
    int& FTries;
  };
  queue.Post(std::make_unique<TWaitingWork>(tries));
  EXPECT_TRUE(Pump([&] { return tries == 100; }));
  EXPECT_EQ(queue.Count(), 0);
}

TEST(UIThreadQueue, ANestedDrainKeepsTheOrder) {
  TUIThreadQueue queue(L"NestedQueue");
  std::vector<std::string> order;
  queue.Post([&] {
    order.push_back("begin a");
    // The inner drain runs while the first item is still firing and must leave b alone, or the
    // order would be "begin a", "b", "end a".
    queue.Drain();  // a work item that pumps messages
    order.push_back("end a");
  });
  queue.Post([&] { order.push_back("b"); });
  queue.Drain();
  EXPECT_EQ(order, (std::vector<std::string>{"begin a", "end a", "b"}));
}

TEST(UIThreadQueue, AClearedLinkDropsLaterPostsAndQueuedWorkIsFreedUnfired) {
  std::vector<std::string> journal;
  auto queue = std::make_unique<TUIThreadQueue>(L"GoneQueue");
  std::shared_ptr<TUIThreadQueueLink> link = queue->Link();
  EXPECT_TRUE(link->Alive());
  EXPECT_TRUE(link->Post(std::make_unique<TNotedWork>(journal, "queued")));
  queue.reset();
  EXPECT_FALSE(link->Alive());
  // A refused post still takes the item over and frees it, which is why "free late" appears in the
  // journal.
  EXPECT_FALSE(link->Post(std::make_unique<TNotedWork>(journal, "late")));
  bool ran = false;
  EXPECT_FALSE(link->Post([&] { ran = true; }));
  // A poster racing the owner's end: every item is either freed with the
  // queue or dropped by the link, never fired and never leaked.
  class TCountedWork : public TThreadEvent {
   public:
    // The counters are atomic because an item can be freed on the poster's thread or on the
    // owner's.
    TCountedWork(std::atomic<int>& fired, std::atomic<int>& freed) : FFired(fired), FFreed(freed) {}
    ~TCountedWork() override { ++FFreed; }
    void Fire(uint8_t&) override { ++FFired; }

   private:
    std::atomic<int>& FFired;
    std::atomic<int>& FFreed;
  };
  std::atomic<int> racedFired{0}, racedFreed{0};
  std::atomic<bool> go{false};
  auto racing = std::make_unique<TUIThreadQueue>(L"RacingQueue");
  std::shared_ptr<TUIThreadQueueLink> racingLink = racing->Link();
  std::thread poster([&] {
    while (!go) Sleep(0);
    for (int i = 0; i < 200; ++i)
      racingLink->Post(std::make_unique<TCountedWork>(racedFired, racedFreed));
  });
  go = true;
  // Gives the poster time to start, so the reset can fall among its 200 posts. The expected totals
  // hold wherever it falls.
  Sleep(1);
  racing.reset();
  poster.join();
  // Dispatches whatever is left in the message queue, so a stray wake would get its chance to fire
  // something before the checks.
  Pump([] { return false; }, 50);
  EXPECT_FALSE(ran);
  EXPECT_EQ(journal, (std::vector<std::string>{"free queued", "free late"}));
  EXPECT_EQ(racedFired.load(), 0);
  EXPECT_EQ(racedFreed.load(), 200);
}

TEST(UIThreadQueue, AQueueWhoseWindowIsGoneStillQueuesAndDrainsByHand) {
  testsupport::TCapturingDebug log;
  TUIThreadQueue queue(L"WindowlessQueue");
  ASSERT_NE(queue.Window(), nullptr);
  DestroyWindow(queue.Window());
  EXPECT_EQ(queue.Window(), nullptr);
  std::vector<std::string> journal;
  // True means the item was queued, not that a wake was sent.
  EXPECT_TRUE(queue.Post(std::make_unique<TNotedWork>(journal, "a")));
  Pump([] { return false; }, 50);
  EXPECT_TRUE(journal.empty()) << "no window, no wake";
  queue.Drain();
  EXPECT_EQ(journal, (std::vector<std::string>{"fire a", "free a"}));
}

TEST(UIThreadQueue, DrainingOffTheOwningThreadIsAProgrammingError) {
  testsupport::TCapturingDebug log;
  TUIThreadQueue queue(L"OwnedQueue");
  bool fired = false;
  queue.Post([&] { fired = true; });
  bool refused = false;
  std::thread other([&] {
    // The exception is caught here because one that leaves a thread's function ends the program.
    try {
      queue.Drain();
    } catch (const EWrongThread&) {
      refused = true;
    }
  });
  other.join();
#ifndef NDEBUG
  // The refusal is expected only without NDEBUG, while the log line below is expected in every
  // build.
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fired);
#endif
  EXPECT_TRUE(log.Has(L"TUIThreadQueue.Drain called on thread"));
  EXPECT_TRUE(IsUiThread());
  EXPECT_NO_THROW(CheckUiThread(L"test"));
  queue.Drain();
  EXPECT_TRUE(fired);
}
