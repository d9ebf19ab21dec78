/*
 * Drives TThreadEventManager with events that record what is done to them, then compares the
 * record with the expected order. Post takes ownership of an event and calls its Posted;
 * ProcessAll asks CanFire, calls Fire and then frees, re-posts or lets go of the event according
 * to the disposition Fire leaves. The journal must outlive the manager, because events still
 * queued write their "free" line when the manager destroys them; tests therefore declare the
 * journal first. The last test replaces the journal by per-producer sequences and uses real
 * threads.
 */
#include "common/ThreadEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// What the test's events did, in order: "fire X", "post X", "free X".
struct TJournal {
  std::vector<std::string> Lines;
  void Add(const std::string& what, const std::string& name) { Lines.push_back(what + " " + name); }
  // Compares whole lines, so the count for "post B" covers that one action of that one event.
  int CountOf(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines) n += l == line;
    return n;
  }
};

// An event that writes its life into a journal. Fire leaves the
// disposition given; CanFire answers CanFireAnswer; Throw raises in Fire.
class TJournalEvent : public TThreadEvent {
 public:
  TJournalEvent(TJournal& journal, std::string name, uint8_t disposition = edFreeEvent)
      : FJournal(journal), FName(std::move(name)), FDisposition(disposition) {}
  // The "free" line is the only proof of deletion, since the tests hand over their owning pointer.
  ~TJournalEvent() override { FJournal.Add("free", FName); }

  bool CanFire() override { return CanFireAnswer; }
  // The disposition is written before any raise, so that the manager has a valid one to obey even
  // when Fire fails. The stored one is then reset: an event made with edPostAgain is re-posted
  // after its first firing and freed after its second.
  void Fire(uint8_t& disposition) override {
    FJournal.Add("fire", FName);
    disposition = FDisposition;
    FDisposition = edFreeEvent;  // re-posted once at most
    if (Throw == 1) throw std::runtime_error("fire failed");
    if (Throw == 2) throw 42;
  }
  void Posted() override { FJournal.Add("post", FName); }
  std::wstring ClassName() const override { return L"TJournalEvent"; }
  const std::string& Name() const { return FName; }

  // Public so that a test can change them after construction, CanFireAnswer even while the event
  // is queued. Throw 1 raises a std::exception, 2 an int.
  bool CanFireAnswer = true;
  int Throw = 0;

 private:
  TJournal& FJournal;
  std::string FName;
  uint8_t FDisposition;
};

std::unique_ptr<TJournalEvent> Event(TJournal& journal, const std::string& name,
                                     uint8_t disposition = edFreeEvent) {
  return std::make_unique<TJournalEvent>(journal, name, disposition);
}

// Reduces the journal to the names of the fired events in order. Searching backwards from position
// 0 can match only at the start, so rfind acts as a prefix test; substr(5) drops "fire ".
std::vector<std::string> Fired(const TJournal& journal) {
  std::vector<std::string> fired;
  for (const std::string& l : journal.Lines)
    if (l.rfind("fire ", 0) == 0) fired.push_back(l.substr(5));
  return fired;
}

using Names = std::vector<std::string>;

namespace inner {
// Does not override ClassName, and sits in a nested namespace so that the default has qualifiers
// to strip.
class TPlainEvent : public TThreadEvent {
 public:
  void Fire(uint8_t&) override {}
};
}  // namespace inner

TEST(ThreadEventTest, DefaultClassNameIsTheUnqualifiedClassName) {
  EXPECT_EQ(L"TPlainEvent", inner::TPlainEvent().ClassName());
}

TEST(ThreadEventManagerTest, FiresInOrderAndRepostsBehindTheQueue) {
  TJournal journal;
  TThreadEventManager manager;
  manager.ProcessAll();  // empty: returns at once
  manager.Post(Event(journal, "A"));
  manager.Post(Event(journal, "B", edPostAgain));
  manager.Post(Event(journal, "C"));
  // A null event is dropped: the count below is 3, not 4.
  manager.Post(nullptr);
  EXPECT_EQ(manager.Count(), 3);

  // B is re-posted during this call but does not fire again in it; otherwise an event that keeps
  // asking for edPostAgain would never let ProcessAll return.
  manager.ProcessAll();
  EXPECT_EQ(Fired(journal), (Names{"A", "B", "C"}));
  EXPECT_EQ(journal.CountOf("post B"), 2) << "Posted runs again at the re-post";
  EXPECT_EQ(journal.CountOf("free B"), 0);
  manager.Post(Event(journal, "D"));
  manager.ProcessAll();
  EXPECT_EQ(Fired(journal), (Names{"A", "B", "C", "B", "D"}))
      << "the re-posted event waits for the next call, before D";
  EXPECT_EQ(journal.CountOf("free B"), 1);
  EXPECT_EQ(manager.Count(), 0);
}

TEST(ThreadEventManagerTest, BlockedEventIsPostedAgainAndNeverFired) {
  TJournal journal;
  TThreadEventManager manager;
  auto blocked = Event(journal, "X");
  // The raw pointer stays valid as long as the event is blocked, because it is re-posted and not
  // freed. After the call in which it fires it must not be used.
  TJournalEvent* x = blocked.get();
  x->CanFireAnswer = false;
  manager.Post(std::move(blocked));
  manager.ProcessAll();
  manager.ProcessAll();
  EXPECT_TRUE(Fired(journal).empty());
  EXPECT_EQ(journal.CountOf("post X"), 3) << "posted once, re-posted at each call";
  x->CanFireAnswer = true;
  journal.Lines.clear();
  manager.ProcessAll();
  EXPECT_EQ(journal.CountOf("post X"), 0) << "CanFire answered true: fired and freed";
  EXPECT_EQ(Fired(journal), Names{"X"});
}

TEST(ThreadEventManagerTest, HandedOverEventIsLeftAlone) {
  TJournal journal;
  TThreadEventManager manager;
  // edHandedOver means that the manager gives up ownership: the entry leaves the queue, but the
  // event is not deleted.
  auto kept = Event(journal, "K", edHandedOver);
  manager.Post(std::move(kept));
  manager.ProcessAll();
  EXPECT_EQ(journal.CountOf("free K"), 0);
  EXPECT_EQ(manager.Count(), 0);
}

// Posts another event into its manager while it fires.
class TPosterEvent : public TThreadEvent {
 public:
  TPosterEvent(TThreadEventManager& manager, TJournal& journal)
      : FManager(manager), FJournal(journal) {}
  // Calls Post on the manager from inside its own ProcessAll, so Fire has to run while the manager
  // is able to accept a new event. The disposition is left as it came in.
  void Fire(uint8_t&) override {
    FJournal.Add("fire", "Poster");
    FManager.Post(Event(FJournal, "P"));
  }

 private:
  TThreadEventManager& FManager;
  TJournal& FJournal;
};

TEST(ThreadEventManagerTest, FilteredEventsAreFreedAndTheRestKeepTheirOrder) {
  TJournal journal;
  TThreadEventManager manager;
  manager.Post(std::make_unique<TPosterEvent>(manager, journal));
  for (const char* name : {"B", "C", "D"}) manager.Post(Event(journal, name));
  std::vector<std::wstring> visited;
  // The callback answers through its two reference arguments. The cast gives null for the
  // TPosterEvent, which is thus kept. At C the walk stops, but only after C itself was visited.
  manager.FilterEvents([&](TThreadEvent* event, bool& continueWalk, bool& remove) {
    visited.push_back(event->ClassName());
    auto* journalEvent = dynamic_cast<TJournalEvent*>(event);
    remove = journalEvent && journalEvent->Name() == "B";
    if (journalEvent && journalEvent->Name() == "C") continueWalk = false;
  });
  EXPECT_EQ(visited, (std::vector<std::wstring>{L"TPosterEvent", L"TJournalEvent",
                                                L"TJournalEvent"}))
      << "D is not visited after the walk was stopped";
  EXPECT_EQ(journal.CountOf("free B"), 1) << "freed at once";
  EXPECT_EQ(manager.Count(), 4) << "the emptied entry stays queued";

  // The emptied entry counts: P, posted while the call runs, fires in it.
  manager.ProcessAll();
  // The queue began with four entries but only three events, Poster, C and D; the turn left over
  // goes to P.
  EXPECT_EQ(Fired(journal), (Names{"Poster", "C", "D", "P"}));
  EXPECT_EQ(manager.Count(), 0);
}

TEST(ThreadEventManagerTest, ClearAndDestructionFreeWithoutFiring) {
  TJournal journal;
  {
    TThreadEventManager manager;
    manager.Post(Event(journal, "A"));
    manager.Clear();
    EXPECT_EQ(manager.Count(), 0);
    manager.Post(Event(journal, "B"));
  }
  EXPECT_TRUE(Fired(journal).empty());
  EXPECT_EQ(journal.CountOf("free A"), 1);
  EXPECT_EQ(journal.CountOf("free B"), 1);
}

TEST(ThreadEventManagerTest, FailingEventsAreLoggedAndTheQueueGoesOn) {
  testsupport::TTempFolder folder;
  // The logger is not passed to the manager; that it exists is enough for the failure to reach
  // events.log, so it must stay alive through the calls. It is declared after the folder and so is
  // destroyed before it.
  auto logger = std::make_unique<TBaseDebug>(folder.File(L"events.log"), true, false);
  TJournal journal;
  TThreadEventManager manager;
  auto failing = Event(journal, "F", edPostAgain);
  failing->Throw = 1;  // raises after setting the disposition
  manager.Post(std::move(failing));
  manager.Post(Event(journal, "G"));
  manager.ProcessAll();
  EXPECT_EQ(Fired(journal), (Names{"F", "G"}));
  EXPECT_EQ(journal.CountOf("post F"), 2) << "the disposition set before the raise holds";
  std::string log = testsupport::ReadFileBytes(folder.File(L"events.log"));
  EXPECT_NE(log.find("TJournalEvent:Fire Event fire failed"), std::string::npos) << log;

  // Other exception kinds go to the caller; the event is still freed.
  journal.Lines.clear();
  manager.ProcessAll();  // F again, now freed
  auto foreign = Event(journal, "N");
  foreign->Throw = 2;
  // An int is not a std::exception, so the manager does not log and swallow it as it did for F.
  manager.Post(std::move(foreign));
  EXPECT_THROW(manager.ProcessAll(), int);
  EXPECT_EQ(journal.CountOf("free N"), 1);
}

// Several producers post while the owning thread drains: every event fires
// exactly once, each producer's events in its posting order, on the
// draining thread; Posted ran on the producer's thread.
struct TSequenceCheck {
  std::vector<std::vector<int>> Seen;
  // Initialized where the object is created, so a TSequenceCheck has to be made on the thread that
  // will drain.
  DWORD DrainThread = GetCurrentThreadId();
  int WrongThreads = 0;
};

class TSequenceEvent : public TThreadEvent {
 public:
  TSequenceEvent(int producer, int seq, TSequenceCheck& check)
      : FProducer(producer), FSeq(seq), FCheck(check) {}
  // Written on the producer's thread and read in Fire without a lock of its own; this holds only
  // if the manager calls Posted before the draining thread can get at the event.
  void Posted() override { FPostedOn = GetCurrentThreadId(); }
  void Fire(uint8_t&) override {
    FCheck.Seen[FProducer].push_back(FSeq);
    DWORD self = GetCurrentThreadId();
    // Counts an event that fires off the draining thread or whose Posted ran on the draining
    // thread.
    if (self != FCheck.DrainThread || FPostedOn == self) ++FCheck.WrongThreads;
  }

 private:
  int FProducer;
  int FSeq;
  TSequenceCheck& FCheck;
  DWORD FPostedOn = 0;
};

TEST(ThreadEventManagerTest, ManyProducersLoseAndReorderNothing) {
  constexpr int Producers = 4;
  constexpr int PerProducer = 20000;
  constexpr size_t Total = size_t{Producers} * PerProducer;
  TThreadEventManager manager;
  TSequenceCheck check;
  // Sized before the threads start, as Fire indexes it by producer number. Only the draining
  // thread appends, so no lock is needed.
  check.Seen.resize(Producers);
  std::vector<std::thread> producers;
  for (int p = 0; p < Producers; ++p) {
    // p is captured by value because the loop goes on changing it while the thread runs.
    producers.emplace_back([&, p] {
      for (int i = 0; i < PerProducer; ++i)
        manager.Post(std::make_unique<TSequenceEvent>(p, i, check));
    });
  }
  auto fired = [&] {
    size_t n = 0;
    for (const auto& s : check.Seen) n += s.size();
    return n;
  };
  // Drains while the producers are still posting, which is the contention under test. The spin
  // limit makes a lost event end in a failed check instead of an endless loop.
  for (int spins = 0; fired() < Total && spins < 5000000; ++spins) manager.ProcessAll();
  for (std::thread& t : producers) t.join();
  // After the joins nothing more can be posted, so this call picks up whatever came after the loop
  // gave up.
  manager.ProcessAll();
  EXPECT_EQ(check.WrongThreads, 0);
  for (int p = 0; p < Producers; ++p) {
    // Must stop the test on a wrong size, since the loop below indexes up to PerProducer. Equal
    // size plus value i at position i rules out loss, duplicates and reordering.
    ASSERT_EQ(check.Seen[p].size(), size_t{PerProducer}) << "producer " << p;
    for (int i = 0; i < PerProducer; ++i)
      ASSERT_EQ(check.Seen[p][i], i) << "producer " << p << " position " << i;
  }
  EXPECT_EQ(manager.Count(), 0);
}

}  // namespace
