/*
 * Serves a named pipe from one thread and passes messages between its peers and other threads.
 * Accept turns the waiting instance into a child, starts its reads and opens the next instance.
 * Completion routines run inside the thread's alertable waits and lead through MessageArrived to
 * the received queue; outgoing messages sit in a list until the wake event lets the thread route
 * them by peer address. The server lock guards both queues, the child list and the address index.
 */
#include "client/shell/InterComServerUtil.h"

#include <sddl.h>

#include <algorithm>
#include <mutex>

#include "common/DebugUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"

namespace {

const wchar_t DefaultSecurityText[] =
    L"S:(ML;;NW;;;LW)D:(A;;0x12019b;;;WD)(A;;0x12019f;;;CO)(A;OICI;GRGW;;;WD)"
    L"(A;OICI;GRGW;;;AU)(A;OICI;GA;;;BA)";

std::wstring& SecurityTextForTests() {
  static std::wstring text;
  return text;
}

void LogError(const std::wstring& text) {
  GlobalDebug().Error(text + L" (" + std::to_wstring(GetLastError()) + L")");
}

}  // namespace

// Affects only servers constructed later, because the thread's constructor reads the text once.
void SetPipeSecurityTextForTests(const std::wstring& sddl) { SecurityTextForTests() = sddl; }

bool MakePipeSecurity(const std::wstring& sddl, SECURITY_ATTRIBUTES& attributes) {
  attributes = SECURITY_ATTRIBUTES{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = FALSE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    // The default security of the process, not an open pipe.
    attributes.lpSecurityDescriptor = nullptr;
    return false;
  }
  attributes.lpSecurityDescriptor = descriptor;
  return true;
}

// ---------------------------------------------------------------- child

class TICServerChild : public TICPipe {
 public:
  TICServerChild(TICServer& server, TICServerThread& thread, TFileHandleOwner handle);
  void Disconnected() override;
  void MessageArrived(std::unique_ptr<TICMessage> message) override;
  bool Connected = true;
  bool Gone = false;  // no I/O left: the thread frees it

 private:
  TICCounters FCounters;
  TICServer& FServer;
  TICServerThread& FThread;
};

// ---------------------------------------------------------------- thread

class TICServerThread : public TThreadEx {
 public:
  explicit TICServerThread(TICServer& server)
      : TThreadEx(true, 2000), FServer(server), FPath(GetPipePath(server.Name())) {
    const std::wstring text =
        SecurityTextForTests().empty() ? DefaultSecurityText : SecurityTextForTests();
    if (!MakePipeSecurity(text, FSecurity))
      GlobalDebug().Error(L"InterComServer: security descriptor refused, default security");
    FConnectOverlapped.hEvent = FConnect.Handle();
  }
  // StopThread comes first because CreateInstance passes FSecurity to each new pipe while the
  // thread runs.
  ~TICServerThread() override {
    StopThread();
    if (FSecurity.lpSecurityDescriptor) LocalFree(FSecurity.lpSecurityDescriptor);
  }
  void WakeServer() { FWake.SetEvent(); }
  void ChildGone(TICServerChild* child);
  void RebuildIndex();
  std::atomic<int32_t> ChildCount{0};

 protected:
  void Execute() override;

 private:
  void CreateInstance(bool first);
  void Accept();
  void SendOutgoing();
  void Sweep();

  TICServer& FServer;
  std::wstring FPath;
  SECURITY_ATTRIBUTES FSecurity{};
  TEvent FConnect;
  TEvent FWake;
  OVERLAPPED FConnectOverlapped{};
  TFileHandleOwner FPending;
  bool FConnectPending = false;
  uint64_t FQuietUntil = 0;
  std::vector<std::unique_ptr<TICServerChild>> FChildren;
  // Non-owning pointers into FChildren; ChildGone removes a child's entries before Sweep can free
  // it.
  std::map<TICAddress, TICServerChild*, TICAddressLess> FIndex;
};

TICServerChild::TICServerChild(TICServer& server, TICServerThread& thread,
                               TFileHandleOwner handle)
    : TICPipe(&FCounters), FServer(server), FThread(thread) {
  Handle = std::move(handle);
  FCounters.Overflow = [this](TICMessage& message, int32_t pending) {
    FServer.Overflow(message, pending);
  };
}

void TICServerChild::MessageArrived(std::unique_ptr<TICMessage> message) {
  std::lock_guard<TCriticalSection> lock(FServer.Lock());
  // The reader has stored the peer's address by now; indexing it before the message is queued lets
  // an immediate answer find its child.
  if (message->Kind == icmInit) FThread.RebuildIndex();
  FServer.QueueMessage(std::move(message));
}

// Can run more than once per child. The first call queues the disconnect message and closes the
// handle; the child is marked gone only when no I/O uses its buffers. For example, if a write
// fails while a read is outstanding, the first call leaves Gone false; the cancelled read then
// completes with an error, calls again and sets it.
void TICServerChild::Disconnected() {
  if (Gone) return;
  if (Connected) {
    TICPipe::Disconnected();
    Connected = false;
    FlushFileBuffers(Handle.get());
    if (!DisconnectNamedPipe(Handle.get()))
      LogError(L"InterComServer: Unable to DisconnectNamedPipe");
    Handle.reset();
  }
  if (!Reading() && !Writing()) FThread.ChildGone(this);
}

// Only marks the child, because the call comes from the child's own method, where deleting it
// would destroy the running object.
void TICServerThread::ChildGone(TICServerChild* child) {
  std::lock_guard<TCriticalSection> lock(FServer.Lock());
  child->Gone = true;
  for (auto it = FIndex.begin(); it != FIndex.end();)
    it = it->second == child ? FIndex.erase(it) : std::next(it);
}

// The caller holds the server lock. Children without an init packet have a zero address and stay
// unreachable. If two children share an address, emplace keeps the one accepted first.
void TICServerThread::RebuildIndex() {
  FIndex.clear();
  for (auto& child : FChildren)
    if (!child->Gone && !child->PeerAddress().IsZero())
      FIndex.emplace(child->PeerAddress(), child.get());
}

void TICServerThread::Sweep() {
  std::lock_guard<TCriticalSection> lock(FServer.Lock());
  FChildren.erase(std::remove_if(FChildren.begin(), FChildren.end(),
                                 [](const auto& child) { return child->Gone; }),
                  FChildren.end());
  ChildCount = static_cast<int32_t>(FChildren.size());
}

// Ends with a connect outstanding, with FConnect already signalled, or with FPending empty, which
// makes Execute retry after ICServerRetryMs.
void TICServerThread::CreateInstance(bool first) {
  FConnectPending = false;
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // Later instances leave the flag out, since creation with it fails while the name already has an
  // instance.
  if (first && FServer.FirstInstanceOption()) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  FPending.reset(CreateNamedPipeW(FPath.c_str(), openMode,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                      PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, ICBufferSize, ICBufferSize, 5000,
                                  &FSecurity));
  if (!FPending) {
    // Repeated failures log once a minute: one logged at tick 100000 silences the rest until
    // 160000.
    if (GetTickCount64() >= FQuietUntil) {
      LogError(L"InterComServer: Unable to CreateNamedPipe " + FPath);
      FQuietUntil = GetTickCount64() + 60000;
    }
    Sleep(10);
    return;
  }
  GlobalDebug().Debug(L"CreateNamedPipe OK " + FPath, L"InterComServer:");
  SetHandleInformation(FPending.get(), HANDLE_FLAG_INHERIT, 0);
  FConnect.ResetEvent();
  if (ConnectNamedPipe(FPending.get(), &FConnectOverlapped)) {
    FConnect.SetEvent();
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    FConnectPending = true;
  } else if (error == ERROR_PIPE_CONNECTED) {
    // The peer came between creation and connect, so no completion will signal the event.
    // FConnectPending stays false and Accept skips GetOverlappedResult.
    if (!SetEvent(FConnect.Handle())) LogError(L"InterComServer: Unable to ConnectNamedPipe SetEvent");
  } else {
    LogError(L"Unable to ConnectNamedPipe");
    FPending.reset();
  }
}

void TICServerThread::Accept() {
  if (FConnectPending) {
    DWORD count = 0;
    if (!GetOverlappedResult(FPending.get(), &FConnectOverlapped, &count, FALSE)) {
      LogError(L"InterComServer: Unable to GetOverlappedResult");
      FPending.reset();
      CreateInstance(false);
      return;
    }
  }
  auto child = std::make_unique<TICServerChild>(FServer, *this, std::move(FPending));
  TICServerChild* raw = child.get();
  {
    std::lock_guard<TCriticalSection> lock(FServer.Lock());
    FChildren.push_back(std::move(child));
    ChildCount = static_cast<int32_t>(FChildren.size());
  }
  if (!raw->StartReading()) raw->Disconnected();
  CreateInstance(false);
}

void TICServerThread::SendOutgoing() {
  std::lock_guard<TCriticalSection> lock(FServer.Lock());
  // Reset under the lock that SendMessage holds while it appends and signals, so a message added
  // later wakes the thread again.
  FWake.ResetEvent();
  for (auto& message : FServer.FOutgoing) {
    auto found = FIndex.find(message->Address);
    if (found != FIndex.end() && found->second->Connected) found->second->Send(*message);
  }
  // Queued packets share ownership of their bodies, so the messages can go. Those without a
  // connected child are dropped here.
  FServer.FOutgoing.clear();
}

void TICServerThread::Execute() {
  SetCurrentThreadName(L"TICServerThread");
  HANDLE handles[2] = {FConnect.Handle(), FWake.Handle()};
  CreateInstance(true);
  for (;;) {
    // Without an instance waiting for peers, try again after a while.
    const DWORD wait = !FPending ? ICServerRetryMs : INFINITE;
    // Alertable, so read and write completions can run inside this wait. If both events are set,
    // the lower index wins and a new peer goes before outgoing messages.
    const DWORD result = WaitForMultipleObjectsEx(2, handles, FALSE, wait, TRUE);
    if (result == WAIT_OBJECT_0) {
      if (FPending) Accept();
      else FConnect.ResetEvent();
    } else if (result == WAIT_OBJECT_0 + 1) {
      if (Terminated()) break;
      SendOutgoing();
    } else if (result == WAIT_TIMEOUT) {
      if (!FPending) CreateInstance(false);
    } else if (result != WAIT_IO_COMPLETION) {
      LogError(L"InterComServer: Unknown event case " + std::to_wstring(result));
    }
    Sweep();
  }
  if (FPending) {
    CancelIo(FPending.get());
    FPending.reset();
  }
  for (auto& child : FChildren)
    if (child->Connected) child->Disconnected();
  // Within the owner's destruction wait (2000 ms).
  for (int i = 0; i < 400; ++i) {
    Sweep();
    if (FChildren.empty()) break;
    // Alertable, so cancelled I/O can complete and mark its child gone; 400 rounds of 3 ms are
    // nominally 1200 ms.
    SleepEx(3, TRUE);
  }
}

// ---------------------------------------------------------------- server

TICServer::TICServer(const std::wstring& name, bool firstInstance)
    : FName(name), FFirstInstance(firstInstance) {
  FThread = std::make_unique<TICServerThread>(*this);
  FThread->SetPriority(tpTimeCritical);
  FThread->Start();
}

TICServer::~TICServer() {
  {
    std::lock_guard<TCriticalSection> lock(FLock);
    FThread->Terminate();
    FThread->WakeServer();
  }
  // Outside the lock, because the ending thread takes it to disconnect and sweep its children.
  FThread.reset();
}

void TICServer::SendMessage(std::unique_ptr<TICMessage> message) {
  std::lock_guard<TCriticalSection> lock(FLock);
  FOutgoing.push_back(std::move(message));
  FThread->WakeServer();
}

std::unique_ptr<TICMessage> TICServer::Pop() {
  std::lock_guard<TCriticalSection> lock(FLock);
  return PopMessage();
}

// The caller holds the lock. The callback runs only when the list was empty, so the consumer must
// pop until it gets null: three messages arriving before any Pop cause one call.
void TICServer::QueueMessage(std::unique_ptr<TICMessage> message) {
  const bool wasEmpty = FReceived.empty();
  FReceived.push_back(std::move(message));
  if (wasEmpty && FOnFirstReceived) FOnFirstReceived();
}

void TICServer::SetOnFirstReceived(std::function<void()> wake) {
  std::lock_guard<TCriticalSection> lock(FLock);
  FOnFirstReceived = std::move(wake);
  if (!FReceived.empty() && FOnFirstReceived) FOnFirstReceived();  // arrived before
}

int32_t TICServer::ReceivedCount() {
  std::lock_guard<TCriticalSection> lock(FLock);
  return static_cast<int32_t>(FReceived.size());
}

std::unique_ptr<TICMessage> TICServer::PopMessage() {
  if (FReceived.empty()) return nullptr;
  auto message = std::move(FReceived.front());
  FReceived.pop_front();
  return message;
}

// Atomic, so no lock is needed. Disconnected children count until Sweep removes them.
int32_t TICServer::ChildCount() { return FThread->ChildCount.load(); }
