#include "common/ThreadUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "common/OSUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A duplicate of a thread's handle, to read its exit code after the thread
// object (and its own handle) is gone.
class TThreadHandle {
 public:
  explicit TThreadHandle(HANDLE source) {
    DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &FHandle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  ~TThreadHandle() { CloseHandle(FHandle); }
  TThreadHandle(const TThreadHandle&) = delete;
  TThreadHandle& operator=(const TThreadHandle&) = delete;

  // Waits (bounded) for the thread to end; its exit code.
  DWORD ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(FHandle, 20000) == WAIT_OBJECT_0) GetExitCodeThread(FHandle, &code);
    return code;
  }

 private:
  HANDLE FHandle = nullptr;
};

// A worker whose body the test chooses.
class TTestWorker : public TThreadEx {
 public:
  enum TMode { mdReturn7, mdSleepLoop, mdRaise, mdIgnoreTermination };

  TTestWorker(bool suspended, TMode mode, uint32_t destroyWait = 5000,
              std::atomic<bool>* destroyed = nullptr)
      : TThreadEx(suspended, destroyWait), FMode(mode), FDestroyed(destroyed) {}
  ~TTestWorker() override {
    StopThread();  // before this class's fields go
    if (FDestroyed) *FDestroyed = true;
  }

  std::atomic<int> Runs{0};
  std::atomic<bool> InBody{false};
  std::atomic<bool> LoopEnded{false};
  std::wstring Name;

 protected:
  void Execute() override {
    SetCurrentThreadName(L"TestWorker");  // must not stop at a debugger
    Name = GetCurrentThreadName();
    ++Runs;
    InBody = true;
    switch (FMode) {
      case mdReturn7:
        SetReturnValue(7);
        break;
      case mdSleepLoop:
        while (WaitWake(60000)) {
        }
        LoopEnded = true;
        break;
      case mdRaise:
        SetReturnValue(5);
        throw std::runtime_error("body failed");
      case mdIgnoreTermination:
        for (;;) Sleep(5);
    }
  }

 private:
  TMode FMode;
  std::atomic<bool>* FDestroyed;
};

void WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2000 && !flag; ++i) Sleep(5);
}

TEST(ThreadTest, StartGateAndStartRules) {
  // Not suspended: runs at once, names itself, returns its value.
  auto running = NewThread<TTestWorker>(false, TTestWorker::mdReturn7);
  EXPECT_EQ(running->WaitFor(), 7);
  EXPECT_TRUE(running->Finished());
  EXPECT_TRUE(running->WaitFinished(0));
  EXPECT_EQ(running->Name, L"TestWorker");
  EXPECT_NE(running->ThreadID(), 0u);
  try {
    running->Start();
    ADD_FAILURE() << "Start on a finished thread";
  } catch (const EThread& e) {
    EXPECT_EQ(e.Message(), L"Cannot call Start on a running or suspended thread");
  }

  // Suspended: nothing runs until Start; a second Start raises.
  auto suspended = NewThread<TTestWorker>(true, TTestWorker::mdSleepLoop);
  Sleep(50);
  EXPECT_EQ(suspended->Runs, 0);
  EXPECT_TRUE(suspended->Suspended());
  suspended->Start();
  WaitUntil(suspended->InBody);
  EXPECT_EQ(suspended->Runs, 1);
  EXPECT_THROW(suspended->Start(), EThread);
  suspended->SetPriority(tpHigher);
  EXPECT_EQ(GetThreadPriority(suspended->Handle()), THREAD_PRIORITY_ABOVE_NORMAL);
}

TEST(ThreadTest, NeverStartedThreadSkipsItsBody) {
  auto thread = NewThread<TTestWorker>(true, TTestWorker::mdReturn7);
  TThreadHandle handle(thread->Handle());
  thread.reset();  // opens the gate with Terminated set
  EXPECT_EQ(handle.ExitCode(), 0u) << "the body (return value 7) did not run";
}

// A thread that is still starting when it is stopped (here: slow past its
// gate, as a thread is while the system loader runs its attach calls) is
// outside its body: it is waited for, never killed, even with no destroy
// wait. Killing it there once left the loader's lock taken for good.
class TSlowStartWorker : public TTestWorker {
 public:
  TSlowStartWorker() : TTestWorker(true, mdReturn7, 0) {}
  ~TSlowStartWorker() override { StopThread(); }

 protected:
  void WaitForStart() override {
    TTestWorker::WaitForStart();
    Sleep(300);
  }
};

TEST(ThreadTest, AThreadStoppedWhileStartingIsWaitedForNotKilled) {
  auto thread = NewThread<TSlowStartWorker>();
  TThreadHandle handle(thread->Handle());
  thread.reset();
  EXPECT_EQ(handle.ExitCode(), 0u) << "ended by itself, skipping its body (1: killed)";
}

TEST(ThreadTest, TerminateAndWaitCutsAnInterruptibleSleepShort) {
  auto thread = NewThread<TTestWorker>(false, TTestWorker::mdSleepLoop);
  WaitUntil(thread->InBody);
  thread->Wake();  // a wake alone keeps the loop going
  Sleep(20);
  EXPECT_FALSE(thread->Finished());
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(thread->TerminateAndWait(10000));
  EXPECT_LT(MsSince(start), 5000) << "not the 60 s sleep";
  EXPECT_TRUE(thread->LoopEnded) << "WaitWake answered false once terminated";
  EXPECT_EQ(thread->WaitFor(), 0);
  EXPECT_TRUE(thread->Finished());
}

TEST(ThreadTest, EscapedExceptionIsKeptAndTheThreadStillFinishes) {
  auto thread = NewThread<TTestWorker>(false, TTestWorker::mdRaise);
  EXPECT_EQ(thread->WaitFor(), 5) << "the value set before the raise";
  EXPECT_TRUE(thread->WaitFinished(5000)) << "DoTerminate ran";
  ASSERT_TRUE(thread->FatalException());
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
}

// A body that never looks at Terminated is killed after the destroy wait.
TEST(ThreadTest, BusyThreadEndsWithinItsDestroyWait) {
  struct TCase {
    const char* Name;
    uint32_t DestroyWait;
  };
  for (const TCase& c : {TCase{"no wait", 0}, TCase{"200 ms", 200}}) {
    auto thread = NewThread<TTestWorker>(false, TTestWorker::mdIgnoreTermination, c.DestroyWait);
    WaitUntil(thread->InBody);
    TThreadHandle handle(thread->Handle());
    Clock::time_point start = Clock::now();
    thread.reset();
    int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, static_cast<int64_t>(c.DestroyWait) - 20) << c.Name;
    EXPECT_LT(elapsed, static_cast<int64_t>(c.DestroyWait) + 5000) << c.Name;
    EXPECT_EQ(handle.ExitCode(), 1u) << c.Name << ": killed with exit code 1";
  }
}

TEST(ThreadTest, SelfFreeingThreadFreesItsObject) {
  std::atomic<bool> destroyed{false};
  TTestWorker* thread =
      NewThread<TTestWorker>(true, TTestWorker::mdReturn7, 5000, &destroyed).release();
  thread->SetFreeOnTerminate(true);
  TThreadHandle handle(thread->Handle());
  thread->Start();
  EXPECT_EQ(handle.ExitCode(), 7u);
  WaitUntil(destroyed);
  EXPECT_TRUE(destroyed);
}

TEST(ThreadTest, DestroyWaitIsRangeChecked) {
  EXPECT_THROW(TTestWorker(true, TTestWorker::mdReturn7, 0x80000000u), ERangeError);
  auto thread = NewThread<TTestWorker>(true, TTestWorker::mdReturn7, 0x7FFFFFFFu);
  EXPECT_THROW(thread->SetDestroyWait(0xFFFFFFFFu), ERangeError);
  EXPECT_EQ(thread->DestroyWait(), 0x7FFFFFFFu);
}

TEST(ThreadTest, ThreadErrorsCarryTheSystemText) {
  EXPECT_NO_THROW(TBaseThread::RaiseThreadError(0));
  try {
    TBaseThread::RaiseThreadError(ERROR_INVALID_HANDLE);
    ADD_FAILURE() << "no error raised";
  } catch (const EThread& e) {
    EXPECT_EQ(e.Message(), L"Thread Error: " + SysErrorMessage(ERROR_INVALID_HANDLE) + L" (6)");
  }
}

}  // namespace
