#include "common/ThreadUtil.h"

#include <process.h>

#include "common/FormatUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"

namespace {

constexpr uint32_t MaxDestroyWait = 0x7FFFFFFF;

constexpr int ThreadPriorities[] = {
    THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
    THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
    THREAD_PRIORITY_TIME_CRITICAL};
static_assert(THREAD_PRIORITY_IDLE == -15 && THREAD_PRIORITY_TIME_CRITICAL == 15);

}  // namespace

ERangeError::ERangeError() : Exception(L"Range check error") {}

// The system thread's entry: waits for the gate, runs the body unless the
// thread was terminated first, frees the thread's hashers, marks the object
// finished and frees it when it is self-freeing.
unsigned __stdcall BaseThreadProc(void* parameter) {
  auto* thread = static_cast<TBaseThread*>(parameter);
  // The constructors may still be running: wait on the gate itself before
  // the first virtual call.
  thread->FStartGate.WaitFor();
  int32_t returnValue = 0;
  bool freeOnTerminate = false;
  try {
    thread->WaitForStart();
    // Marked before Terminated is read (both sequentially consistent): a
    // stopper that sees the mark clear knows this thread will skip its body.
    thread->FBodyRunning.store(true);
    if (!thread->Terminated()) {
      try {
        thread->Execute();
      } catch (...) {
        thread->SetFatalException(std::current_exception());
      }
      FreeThreadHashers();
    }
    thread->FBodyRunning.store(false);
  } catch (...) {
    thread->FBodyRunning.store(false);
    // Only the gate wait or the hashers can get here; the steps below
    // still run.
  }
  try {
    thread->DoTerminate();
  } catch (...) {
  }
  thread->MarkFinished(returnValue, freeOnTerminate);
  if (freeOnTerminate) delete thread;
  return static_cast<unsigned>(returnValue);
}

// ---------------------------------------------------------------- TBaseThread

TBaseThread::TBaseThread(bool createSuspended) : FSuspended(createSuspended) {
  unsigned id = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, BaseThreadProc, this, 0, &id);
  if (handle == 0) {
    uint32_t code = GetLastError();
    throw EThread(FormatText(L"Thread creation error: %s", {SysErrorMessage(code)}));
  }
  FHandle.reset(reinterpret_cast<HANDLE>(handle));
  FThreadID = id;
}

TBaseThread::~TBaseThread() {
  // A body that frees its own object must not wait for itself. Otherwise
  // the system thread is waited for even when its body has finished: it is
  // then only returning, and a thread still ending when the program ends
  // can stall the program's exit.
  if (FThreadID != 0 && FThreadID != GetCurrentThreadId()) {
    if (!Finished()) TerminateAndOpenGate();
    WaitForSingleObject(FHandle.get(), INFINITE);
  }
}

void TBaseThread::AfterConstruction() {
  if (!Suspended()) StartThread(true);
}

void TBaseThread::Start() { StartThread(false); }

void TBaseThread::StartThread(bool fromConstruction) {
  if (Finished() || (!fromConstruction && !Suspended()))
    throw EThread(L"Cannot call Start on a running or suspended thread");
  FSuspended.store(false);
  FStartGate.SetEvent();
}

void TBaseThread::Terminate() { FTerminated.store(true); }

void TBaseThread::TerminateAndOpenGate() {
  FTerminated.store(true);
  FStartGate.SetEvent();
}

int32_t TBaseThread::WaitFor() {
  WaitForSingleObject(FHandle.get(), INFINITE);
  DWORD code = 0;
  CheckThreadError(GetExitCodeThread(FHandle.get(), &code) != FALSE);
  return static_cast<int32_t>(code);
}

void TBaseThread::SetPriority(TThreadPriority priority) {
  CheckThreadError(SetThreadPriority(FHandle.get(), ThreadPriorities[priority]) != FALSE);
}

void TBaseThread::CheckThreadError(bool success) {
  if (!success) RaiseThreadError(GetLastError());
}

void TBaseThread::RaiseThreadError(uint32_t code) {
  if (code == 0) return;
  throw EThread(FormatText(L"Thread Error: %s (%d)", {SysErrorMessage(code), code}));
}

void TBaseThread::DoTerminate() {}

void TBaseThread::WaitForStart() { FStartGate.WaitFor(); }

void TBaseThread::MarkFinished(int32_t& returnValue, bool& freeOnTerminate) {
  returnValue = ReturnValue();
  freeOnTerminate = FreeOnTerminate();
  FFinished.store(true);
}

// ---------------------------------------------------------------- TThreadEx

TThreadEx::TThreadEx(bool createSuspended, uint32_t destroyWaitMs)
    : TBaseThread((CheckDestroyWait(destroyWaitMs), createSuspended)),
      FDestroyWait(destroyWaitMs) {}

TThreadEx::~TThreadEx() { StopThread(); }

uint32_t TThreadEx::CheckDestroyWait(uint32_t ms) {
  if (ms > MaxDestroyWait) throw ERangeError();
  return ms;
}

void TThreadEx::SetDestroyWait(uint32_t ms) { FDestroyWait = CheckDestroyWait(ms); }

bool TThreadEx::WaitFinished(uint32_t ms) { return FFinishedEvent.WaitFor(ms) != wrTimeout; }

void TThreadEx::Wake() { FWakeEvent.SetEvent(); }

void TThreadEx::ResetWake() { FWakeEvent.ResetEvent(); }

bool TThreadEx::WaitWake(uint32_t ms) {
  if (Terminated()) return false;
  TWaitResult result = FWakeEvent.WaitFor(ms);
  if (Terminated()) return false;
  if (result == wrSignaled) FWakeEvent.ResetEvent();
  return true;
}

bool TThreadEx::TerminateAndWait(uint32_t ms) {
  Terminate();
  Wake();
  return ThreadID() == 0 || Finished() || WaitFinished(ms);
}

void TThreadEx::StopThread() {
  if (ThreadID() == GetCurrentThreadId()) {  // from the body itself
    Terminate();
    return;
  }
  if (Finished() || WaitForSingleObject(Handle(), 0) == WAIT_OBJECT_0) return;  // ended
  // A thread that was never started leaves at the open gate without
  // running its body, instead of being waited for and killed.
  TerminateAndOpenGate();
  if (TerminateAndWait(FDestroyWait)) return;
  // Outside its body the thread is starting or ending, possibly inside the
  // system loader's lock (thread attach and detach): killing it there would
  // leave that lock taken for good and hang every later thread start and
  // module lookup. It ends by itself, so it is waited for.
  if (!BodyRunning()) {
    WaitForSingleObject(Handle(), INFINITE);
    return;
  }
  // The body ignored the request: end it by force. Its stack objects are
  // lost; that is the price of a bounded shutdown.
  TerminateThread(Handle(), 1);
  WaitForSingleObject(Handle(), INFINITE);
}

void TThreadEx::DoTerminate() { FFinishedEvent.SetEvent(); }
