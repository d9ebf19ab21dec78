// ThreadUtil: the worker-thread base classes of both programs.
//   TBaseThread  an operating-system thread with a start gate, a termination
//                flag, a self-freeing option, a return value and the capture
//                of the exception that ended the body;
//   TThreadEx    adds a finished event, a wake event for interruptible
//                sleeps and a bounded wait on destruction, after which a
//                thread that will not stop is killed (exit code 1).
//
// Making a thread: a worker derives from TThreadEx (or TBaseThread) and
// overrides Execute. Objects are made with NewThread, which runs
// AfterConstruction once the most derived constructor has finished, so the
// body never runs on a half-built object:
//   std::unique_ptr<TMyWorker> worker = NewThread<TMyWorker>(args...);
// A thread made not suspended starts at once; a suspended one waits for
// Start. A self-freeing thread is made suspended, handed over and started:
//   TMyWorker* w = NewThread<TMyWorker>(true).release();
//   w->SetFreeOnTerminate(true);
//   w->Start();  // the owner must not touch w after this line
//
// Destruction: C++ destroys the derived part first. A worker whose Execute
// uses fields of its own class stops the thread at the start of its own
// destructor (TThreadEx::StopThread, or Terminate + WaitFor for a plain
// TBaseThread), so the body never sees destroyed fields.
//
// Threads: Terminate, Wake, TerminateAndWait, WaitFor, WaitFinished, Start
// and the destructor are called by the owner (any one thread); WaitWake,
// Terminated, SetReturnValue are for the body. The flags are atomic.
// Errors: EThread "Thread creation error: %s", "Cannot call Start on a
// running or suspended thread", "Thread Error: %s (%d)"; ERangeError "Range
// check error" for a destroy wait above 0x7FFFFFFF ms.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "common/BaseObject.h"
#include "common/Exceptions.h"
#include "common/HandleUtil.h"
#include "common/Sync.h"

class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A value outside the range a routine accepts.
class ERangeError : public Exception {
 public:
  ERangeError();
  using Exception::Exception;
};

// Mapped in this order to the system priorities -15, -2, -1, 0, 1, 2, 15.
enum TThreadPriority : uint8_t {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6,
};

class TBaseThread : public TObject {
 public:
  // Creates the start gate and the system thread at once (default stack
  // size); the thread waits on the gate until AfterConstruction (not
  // suspended) or Start (suspended) opens it.
  explicit TBaseThread(bool createSuspended);
  // When the thread exists and has not finished: sets Terminated and opens
  // the gate (a never-started thread skips Execute). Unless called by the
  // thread itself, waits without limit for the system thread to end (after
  // a finished body it is only returning). Then closes the handle and drops
  // FatalException.
  ~TBaseThread() override;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Opens the gate of a thread made not suspended (NewThread calls it).
  void AfterConstruction();
  // Only for a thread made suspended, not yet started and not finished.
  void Start();
  // Sets Terminated; nothing else.
  void Terminate();
  // Waits for the thread without limit; its exit code.
  int32_t WaitFor();
  void SetPriority(TThreadPriority priority);

  static void CheckThreadError(bool success);
  // Nothing for code 0; otherwise raises "Thread Error: %s (%d)".
  static void RaiseThreadError(uint32_t code);

  HANDLE Handle() const { return FHandle.get(); }
  uint32_t ThreadID() const { return FThreadID; }
  bool Suspended() const { return FSuspended.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  // True from just before the body is considered until it has returned.
  bool BodyRunning() const { return FBodyRunning.load(); }
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value); }
  int32_t ReturnValue() const { return FReturnValue.load(); }
  // The exception that escaped Execute (empty when none); read it after the
  // thread has finished.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  // The body, run on the thread.
  virtual void Execute() = 0;
  // Runs on the thread after the body (also when it raised); empty here.
  virtual void DoTerminate();
  // Waits on the start gate without limit.
  virtual void WaitForStart();

  void SetReturnValue(int32_t value) { FReturnValue.store(value); }
  // The shutdown step of the destructors: sets Terminated and opens the
  // gate, so a thread that was never started ends without running its body.
  void TerminateAndOpenGate();

 private:
  friend unsigned __stdcall BaseThreadProc(void* parameter);
  void StartThread(bool fromConstruction);
  void SetFatalException(std::exception_ptr e) { FFatalException = std::move(e); }
  // Reads ReturnValue and FreeOnTerminate, then sets Finished; the thread
  // procedure touches the object no more after this unless it frees it.
  void MarkFinished(int32_t& returnValue, bool& freeOnTerminate);

  THandleOwner FHandle;
  uint32_t FThreadID = 0;
  TEvent FStartGate;  // manual reset, not signalled
  std::atomic<bool> FSuspended;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int32_t> FReturnValue{0};
  std::exception_ptr FFatalException;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FBodyRunning{false};
};

class TThreadEx : public TBaseThread {
 public:
  // destroyWaitMs: how long the destructor waits for the thread to stop
  // (0 .. 0x7FFFFFFF, larger values raise ERangeError before any thread is
  // made).
  TThreadEx(bool createSuspended, uint32_t destroyWaitMs);
  // StopThread, then the base destructor.
  ~TThreadEx() override;

  // Waits on the finished event up to ms; true unless the time ran out.
  bool WaitFinished(uint32_t ms);
  void Wake();
  void ResetWake();
  // The interruptible sleep of a worker loop: false at once (or after the
  // wait) when Terminated; otherwise waits for the wake event up to ms,
  // resets it when it was set, and answers true.
  bool WaitWake(uint32_t ms);
  // Terminate and Wake; true when the thread never got an id, has finished,
  // or its finished event is set within ms.
  bool TerminateAndWait(uint32_t ms);
  // What destruction does first, callable early by a subclass destructor
  // (and harmless to repeat): when the thread has not ended, sets
  // Terminated, opens the start gate (a never-started thread then ends
  // without running its body), and when TerminateAndWait(DestroyWait)
  // fails, kills the thread with exit code 1.
  void StopThread();

  uint32_t DestroyWait() const { return FDestroyWait; }
  // Same range as the constructor's.
  void SetDestroyWait(uint32_t ms);

 protected:
  // Sets the finished event (on the thread).
  void DoTerminate() override;

 private:
  static uint32_t CheckDestroyWait(uint32_t ms);

  TEvent FFinishedEvent;  // manual reset, not signalled
  TEvent FWakeEvent;      // manual reset, not signalled
  uint32_t FDestroyWait;
};

// Makes a thread object and runs AfterConstruction on it (see the top of
// this header). The caller owns the object.
template <class T, class... A>
std::unique_ptr<T> NewThread(A&&... args) {
  std::unique_ptr<T> thread(new T(std::forward<A>(args)...));
  thread->AfterConstruction();
  return thread;
}
