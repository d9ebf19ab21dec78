#include "common/Sync.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

// ---------------------------------------------------------------- TEvent

TEvent::TEvent() : TEvent(nullptr, true, false, std::wstring()) {}

TEvent::TEvent(LPSECURITY_ATTRIBUTES attributes, bool manualReset,
               bool initialState, const std::wstring& name) {
  FHandle.reset(::CreateEventW(attributes, manualReset ? TRUE : FALSE,
                               initialState ? TRUE : FALSE,
                               name.empty() ? nullptr : name.c_str()));
}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  switch (::WaitForSingleObject(FHandle.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      return wrSignaled;
    case WAIT_TIMEOUT:
      return wrTimeout;
    case WAIT_ABANDONED:
      return wrAbandoned;
    default:
      FLastError = ::GetLastError();
      return wrError;
  }
}

void TEvent::SetEvent() { ::SetEvent(FHandle.get()); }

void TEvent::ResetEvent() { ::ResetEvent(FHandle.get()); }

// ---------------------------------------------------------------- TCriticalSection

TCriticalSection::TCriticalSection() { ::InitializeCriticalSection(&FSection); }

TCriticalSection::~TCriticalSection() { ::DeleteCriticalSection(&FSection); }

void TCriticalSection::Enter() { ::EnterCriticalSection(&FSection); }

void TCriticalSection::Leave() { ::LeaveCriticalSection(&FSection); }

bool TCriticalSection::TryEnter() {
  return ::TryEnterCriticalSection(&FSection) != FALSE;
}

// ---------------------------------------------------------------- MREW lock

namespace {

// State of one thread that holds (or waits for) the lock.
struct TThreadState {
  int32_t ReadDepth = 0;   // nested BeginRead calls
  bool ReadParked = false;  // read lock given up while waiting to upgrade
};

// All state sits behind one mutex; waiters sleep on one condition variable
// that is signalled whenever a lock is released.
class TMREWSync final : public IReadWriteSync {
 public:
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;

 private:
  // Threads other than `self` that hold the read lock (parked ones do not
  // count).
  int32_t OtherReaders(DWORD self) const;
  bool WriteFree(DWORD self) const;

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::unordered_map<DWORD, TThreadState> FThreads;
  int32_t FActiveReaders = 0;  // threads with ReadDepth > 0, not parked
  DWORD FWriter = 0;           // thread holding the write lock, 0 none
  int32_t FWriteDepth = 0;
  int32_t FWaitingWriters = 0;
  DWORD FUpgrader = 0;         // reader waiting for the write lock, keeping
                               // its read lock; 0 none
  uint32_t FWriteCount = 0;    // write locks granted so far
};

int32_t TMREWSync::OtherReaders(DWORD self) const {
  auto it = FThreads.find(self);
  bool selfActive = it != FThreads.end() && it->second.ReadDepth > 0 &&
                    !it->second.ReadParked;
  return FActiveReaders - (selfActive ? 1 : 0);
}

bool TMREWSync::WriteFree(DWORD self) const {
  return FWriter == 0 && OtherReaders(self) == 0;
}

void TMREWSync::BeginRead() {
  DWORD self = ::GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(FMutex);
  TThreadState& state = FThreads[self];
  if (state.ReadDepth > 0 || FWriter == self) {
    // Re-entry, or read within write: never waits.
    if (state.ReadDepth++ == 0) ++FActiveReaders;
    return;
  }
  FChanged.wait(lock, [this] { return FWriter == 0 && FWaitingWriters == 0; });
  TThreadState& fresh = FThreads[self];  // the map may have rehashed
  fresh.ReadDepth = 1;
  ++FActiveReaders;
}

void TMREWSync::EndRead() {
  DWORD self = ::GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FThreads.find(self);
  if (it == FThreads.end() || it->second.ReadDepth == 0) return;
  if (--it->second.ReadDepth > 0) return;
  --FActiveReaders;
  if (FWriter != self) FThreads.erase(it);
  FChanged.notify_all();
}

bool TMREWSync::BeginWrite() {
  DWORD self = ::GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(FMutex);
  if (FWriter == self) {
    ++FWriteDepth;
    return true;
  }
  uint32_t startCount = FWriteCount;
  bool parked = false;
  auto it = FThreads.find(self);
  if (it != FThreads.end() && it->second.ReadDepth > 0) {
    if (FUpgrader == 0) {
      // First upgrader: keeps its read lock, so no other writer can get in
      // before it.
      FUpgrader = self;
    } else {
      // Another reader is already upgrading and waits for this thread's
      // read lock to go: give it up until this thread gets to write.
      it->second.ReadParked = true;
      --FActiveReaders;
      parked = true;
      FChanged.notify_all();
    }
  }
  ++FWaitingWriters;
  FChanged.wait(lock, [this, self] {
    return WriteFree(self) && (FUpgrader == 0 || FUpgrader == self);
  });
  --FWaitingWriters;
  if (FUpgrader == self) FUpgrader = 0;
  if (parked) {
    TThreadState& state = FThreads[self];
    state.ReadParked = false;
    ++FActiveReaders;
  }
  FWriter = self;
  FWriteDepth = 1;
  ++FWriteCount;
  return FWriteCount == startCount + 1;
}

void TMREWSync::EndWrite() {
  DWORD self = ::GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(FMutex);
  if (FWriter != self) return;
  if (--FWriteDepth > 0) return;
  FWriter = 0;
  auto it = FThreads.find(self);
  if (it != FThreads.end() && it->second.ReadDepth == 0) FThreads.erase(it);
  FChanged.notify_all();
}

}  // namespace

std::shared_ptr<IReadWriteSync> CreateMREWSync() {
  return std::make_shared<TMREWSync>();
}
