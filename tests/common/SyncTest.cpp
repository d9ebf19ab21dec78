/*
 * Checks the event, the critical section and the lock for many readers or one writer, using real
 * threads. That a thread waits is shown by giving it the Settle time and finding that it has not
 * got in; that it does not block is mostly shown under RunOrDie, which ends the process on a
 * deadlock. The lock tests get a fresh lock from their fixture and watch it through atomic
 * counters and flags. Holds belong to threads, so a Begin is matched by an End on the same thread.
 */
#include "common/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is free to go to get there.
constexpr auto Settle = 150ms;

// Runs body on a new thread; a thread still blocked after the deadline means
// a deadlock: the test fails and the process ends instead of hanging.
void RunOrDie(const char* what, std::function<void()> body) {
  // The task stores an exception thrown by body in its future, and done.get() rethrows it on the
  // calling thread; thrown straight out of a thread it would end the process.
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << what << ": deadlocked";
    // _Exit runs no destructors and need not flush streams, so the failure text is flushed by
    // hand. Returning instead would destroy a thread that is still joinable, which calls
    // std::terminate.
    std::fflush(stdout);
    std::_Exit(3);
  }
  thread.join();
  done.get();
}

TEST(EventTest, WaitsSignalsAndResets) {
  TEvent manual;  // manual reset, not signalled
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays set
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), wrTimeout);

  // The two flags are manual reset and initial state: this event resets itself and starts
  // signalled.
  TEvent automatic(nullptr, false, true, L"");
  EXPECT_EQ(automatic.WaitFor(0), wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), wrTimeout);  // consumed by the wait

  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    manual.SetEvent();
  });
  // The long limit costs nothing when the setter works, since the wait ends with the signal, about
  // 20 ms in.
  EXPECT_EQ(manual.WaitFor(10000), wrSignaled);
  setter.join();
}

TEST(EventTest, NamedEventsShareOneObjectAndFailuresKeepTheError) {
  // The process id keeps test programs running side by side from sharing one event.
  std::wstring name = L"SyncTestEvent" + std::to_wstring(::GetCurrentProcessId());
  TEvent first(nullptr, true, false, name);
  TEvent second(nullptr, true, false, name);
  first.SetEvent();
  EXPECT_EQ(second.WaitFor(0), wrSignaled);

  // A mutex holding the name makes the event's creation fail.
  std::wstring taken = name + L"Mutex";
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, taken.c_str());
  ASSERT_NE(mutex, nullptr);
  TEvent failed(nullptr, true, false, taken);
  // The constructor reports the failure only through the object: a null handle, wrError from a
  // wait and the system's error code in LastError.
  EXPECT_EQ(failed.Handle(), nullptr);
  EXPECT_EQ(failed.WaitFor(0), wrError);
  EXPECT_NE(failed.LastError(), 0u);
  ::CloseHandle(mutex);
}

TEST(CriticalSectionTest, ReentrantForItsOwnerExclusiveForOthers) {
  TCriticalSection section;
  section.Enter();
  section.Enter();  // re-entry does not block
  // Starts as true, so the checks for false hold only if TryEnter really gave that answer.
  bool otherGotIn = true;
  // The attempt needs another thread, since the owner would simply enter once more.
  std::thread([&] { otherGotIn = section.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIn);
  section.Leave();
  std::thread([&] { otherGotIn = section.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIn);  // still held once
  section.Leave();

  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // std::lock_guard calls lock and unlock, so the section must keep offering these beside
        // Enter and Leave.
        std::lock_guard<TCriticalSection> guard(section);
        // The counter is a plain int, so only the section keeps its read and write together; one
        // lost update would leave the sum below 4 times 10000.
        counter = counter + 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

// ---------------------------------------------------------------- MREW lock

class MREWSyncTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test inherits a hold from another.
  std::shared_ptr<IReadWriteSync> Sync = CreateMREWSync();
};

TEST_F(MREWSyncTest, ReadersShareTheLock) {
  RunOrDie("two readers", [&] {
    Sync->BeginRead();
    std::thread other([&] {
      Sync->BeginRead();  // must not wait for the first reader
      Sync->EndRead();
    });
    // Joined while the first read is still held: if the second reader had to wait for it, neither
    // could go on and RunOrDie would report that.
    other.join();
    Sync->EndRead();
  });
}

TEST_F(MREWSyncTest, WriterExcludesReadersAndWriters) {
  std::atomic<int> readersIn{0};
  std::atomic<int> writersIn{0};
  // Taken before the threads start, so neither of them can get in first.
  Sync->BeginWrite();
  std::thread reader([&] {
    Sync->BeginRead();
    ++readersIn;
    Sync->EndRead();
  });
  std::thread writer([&] {
    Sync->BeginWrite();
    ++writersIn;
    Sync->EndWrite();
  });
  // Gives both threads time to arrive and block. One that is late also leaves its counter at 0, so
  // a slow machine causes no false failure.
  std::this_thread::sleep_for(Settle);
  EXPECT_EQ(readersIn.load(), 0);
  EXPECT_EQ(writersIn.load(), 0);
  Sync->EndWrite();
  reader.join();
  writer.join();
  EXPECT_EQ(readersIn.load(), 1);
  EXPECT_EQ(writersIn.load(), 1);
}

TEST_F(MREWSyncTest, ReaderHoldsOffWriters) {
  std::atomic<bool> wrote{false};
  Sync->BeginRead();
  std::thread writer([&] {
    Sync->BeginWrite();
    wrote = true;
    Sync->EndWrite();
  });
  std::this_thread::sleep_for(Settle);
  EXPECT_FALSE(wrote.load());
  Sync->BeginRead();  // re-entry while a writer waits must not block
  Sync->EndRead();
  // The inner EndRead gives back only the inner hold; the writer has to wait for the outer one.
  EXPECT_FALSE(wrote.load());
  Sync->EndRead();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

TEST_F(MREWSyncTest, ReentryInEveryCombination) {
  RunOrDie("re-entry", [&] {
    Sync->BeginRead();
    Sync->BeginRead();     // read within read
    EXPECT_TRUE(Sync->BeginWrite());  // upgrade, nobody else around
    EXPECT_TRUE(Sync->BeginWrite());  // write within write
    Sync->BeginRead();     // read within write
    Sync->EndRead();
    // The Ends undo the Begins in reverse order, and the two reads taken before the upgrade must
    // still be held after both writes have ended.
    Sync->EndWrite();
    Sync->EndWrite();
    Sync->EndRead();
    Sync->EndRead();
  });
  // Fully released: another thread writes at once.
  RunOrDie("released", [&] {
    EXPECT_TRUE(Sync->BeginWrite());
    Sync->EndWrite();
  });
}

TEST_F(MREWSyncTest, ReadTakenInsideWriteOutlivesTheWrite) {
  std::atomic<bool> wrote{false};
  Sync->BeginWrite();
  Sync->BeginRead();
  Sync->EndWrite();  // still a reader now
  std::thread writer([&] {
    Sync->BeginWrite();
    wrote = true;
    Sync->EndWrite();
  });
  std::this_thread::sleep_for(Settle);
  EXPECT_FALSE(wrote.load());
  Sync->EndRead();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

TEST_F(MREWSyncTest, UpgradeWaitsForTheOtherReadersOnly) {
  std::promise<void> otherReading;
  std::promise<void> releaseOther;
  std::shared_future<void> release = releaseOther.get_future().share();
  std::thread other([&] {
    Sync->BeginRead();
    otherReading.set_value();
    release.wait();
    Sync->EndRead();
  });
  // Without this wait the upgrader might find no other reader and be through before the check.
  otherReading.get_future().wait();

  std::atomic<bool> upgraded{false};
  std::atomic<bool> result{false};
  std::thread upgrader([&] {
    Sync->BeginRead();
    result = Sync->BeginWrite();
    upgraded = true;
    Sync->EndWrite();
    Sync->EndRead();
  });
  std::this_thread::sleep_for(Settle);
  // The upgrader holds a read too, so it must be the other thread's read that keeps it out, not
  // its own.
  EXPECT_FALSE(upgraded.load());
  releaseOther.set_value();
  other.join();
  upgrader.join();
  EXPECT_TRUE(upgraded.load());
  EXPECT_TRUE(result.load());  // nobody wrote in between
}

TEST_F(MREWSyncTest, TwoUpgradersTakeTurnsWithoutDeadlock) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> writersIn{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> readersReady{0};
    // Each thread writes just its own element, so no lock is needed; -1 would show that an answer
    // was not stored.
    std::vector<int> results(2, -1);
    RunOrDie("two upgraders", [&] {
      auto body = [&](int me) {
        Sync->BeginRead();
        // Neither asks for the write before both hold a read. Each then stands in the other's way,
        // and if both insisted on waiting for the other's read to end, neither would get in.
        ++readersReady;
        while (readersReady.load() < 2) std::this_thread::yield();
        // True means that nobody wrote between this thread's read and its write. The upgrader that
        // gets in second comes after the other's write, so it gets false and would have to read
        // its data again.
        bool current = Sync->BeginWrite();
        if (++writersIn > 1) ++overlaps;
        // Staying inside for a moment gives a wrongly admitted second writer time to show up in
        // the overlap count.
        std::this_thread::sleep_for(2ms);
        --writersIn;
        results[me] = current ? 1 : 0;
        Sync->EndWrite();
        Sync->EndRead();
      };
      std::thread a(body, 0);
      std::thread b(body, 1);
      a.join();
      b.join();
    });
    EXPECT_EQ(overlaps.load(), 0) << "round " << round;
    // The first one's reads stayed current; the second saw a write.
    EXPECT_EQ(results[0] + results[1], 1) << "round " << round;
  }
}

TEST_F(MREWSyncTest, MixedLoadKeepsWritersExclusive) {
  std::atomic<int> readersIn{0};
  std::atomic<int> writersIn{0};
  std::atomic<int> violations{0};
  RunOrDie("mixed load", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        // Seeded with the thread's number, so each thread repeats its own series of operations and
        // only the interleaving varies between runs.
        std::mt19937 random(static_cast<unsigned>(t));
        for (int i = 0; i < 300; ++i) {
          int kind = static_cast<int>(random() % 4);
          if (kind == 0) {  // plain writer
            Sync->BeginWrite();
            if (++writersIn > 1 || readersIn.load() > 0) ++violations;
            --writersIn;
            Sync->EndWrite();
          } else if (kind == 1) {  // reader that upgrades
            Sync->BeginRead();
            // The answer is not checked, because under this load another writer may well have come
            // in between.
            Sync->BeginWrite();
            // The upgrader leaves its own read out of readersIn; counted there, it would report
            // itself as a violation.
            if (++writersIn > 1 || readersIn.load() > 0) ++violations;
            --writersIn;
            Sync->EndWrite();
            Sync->EndRead();
          } else {  // nested reader
            Sync->BeginRead();
            ++readersIn;
            if (writersIn.load() > 0) ++violations;
            Sync->BeginRead();
            Sync->EndRead();
            // Counted down while the read is still held. After the last EndRead a writer could
            // enter at once and still see this reader.
            --readersIn;
            Sync->EndRead();
          }
        }
      });
    for (std::thread& t : threads) t.join();
  });
  EXPECT_EQ(violations.load(), 0);
}

TEST_F(MREWSyncTest, UnmatchedEndsAreIgnored) {
  // No Begin came before these. They must leave the lock's counts alone, or the write taken from a
  // new thread below could block or fail.
  Sync->EndRead();
  Sync->EndWrite();
  RunOrDie("after unmatched ends", [&] {
    EXPECT_TRUE(Sync->BeginWrite());
    Sync->EndWrite();
  });
}

}  // namespace
