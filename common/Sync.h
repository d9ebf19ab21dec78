// Sync: thin wrappers over the operating system's synchronisation objects
// (TEvent, TCriticalSection) and the multi-reader, exclusive-writer lock
// handed out by CreateMREWSync.
//
// Threads: every object here may be used from any thread; each is owned by
// one owner (no copies). The MREW lock is shared through its interface
// reference and freed with the last reference.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/HandleUtil.h"

// Result of TEvent::WaitFor.
enum TWaitResult : uint8_t {
  wrSignaled = 0,
  wrTimeout = 1,
  wrAbandoned = 2,
  wrError = 3,  // the wait failed; TEvent::LastError holds the system error
};

// An operating-system event. A failed creation leaves Handle() 0; waiting on
// it then answers wrError.
class TEvent : public TObject {
 public:
  // Unnamed, manual-reset, not signalled.
  TEvent();
  TEvent(LPSECURITY_ATTRIBUTES attributes, bool manualReset,
         bool initialState, const std::wstring& name);
  ~TEvent() override;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);
  void SetEvent();
  void ResetEvent();

  HANDLE Handle() const { return FHandle.get(); }
  // The system error of the last failed wait (0 before any).
  uint32_t LastError() const { return FLastError; }

 private:
  THandleOwner FHandle;
  uint32_t FLastError = 0;
};

// An operating-system critical section: re-entrant for its owning thread.
// lock()/unlock() let std::lock_guard / std::unique_lock hold it.
class TCriticalSection : public TObject {
 public:
  TCriticalSection();
  ~TCriticalSection() override;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter();
  void Leave();
  bool TryEnter();

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  CRITICAL_SECTION FSection;
};

// Multi-reader, exclusive-writer lock.
// - Any number of threads may read at once; a writer excludes every other
//   thread (readers and writers).
// - Re-entrant per thread: read within read, write within write and read
//   within write all succeed at once; every Begin needs its End.
// - A thread holding the read lock may call BeginWrite (upgrade): it gets the
//   write lock once the other readers have left, and after EndWrite it holds
//   its read lock again. When two readers upgrade at once, the later one lets
//   go of its read lock while it waits, so the first can finish writing; it
//   then gets the write lock after the first has ended writing and reading.
// - A thread waiting to write holds back threads that start reading afresh
//   (threads that already read may re-enter), so writers do not starve.
// - BeginWrite returns true when no other thread has held the write lock
//   between the call and the moment this thread got it (what this thread
//   read is still current); false when another writer got in between.
//   A re-entered BeginWrite returns true.
// - EndRead/EndWrite by a thread that does not hold the lock do nothing.
class IReadWriteSync {
 public:
  virtual ~IReadWriteSync() = default;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
};

std::shared_ptr<IReadWriteSync> CreateMREWSync();
