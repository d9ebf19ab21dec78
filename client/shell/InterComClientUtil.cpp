/*
 * Runs the client end of a message pipe on a thread of its own. Send queues a message under the
 * client lock and sets an event; the thread wakes, drains the queue and writes to the pipe.
 * Received messages take the other way, through MessageArrived to the arrival handler or to the
 * queue that Pop reads. The connection flag, both queues and the sending counters are shared under
 * that one lock.
 */
#include "client/shell/InterComClientUtil.h"

#include <mutex>

#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/ThreadUtil.h"

class TICClientPipe : public TICPipe {
 public:
  explicit TICClientPipe(TICClient& client) : TICPipe(&client.FCounters), FClient(client) {}
  void Connect();
  void MessageArrived(std::unique_ptr<TICMessage> message) override;
  uint32_t WaitInterval = 250;

 protected:
  uint8_t SendFormat() const override { return FClient.GetSendFormat(); }

 private:
  TICClient& FClient;
};

class TICClientThread : public TThreadEx {
 public:
  explicit TICClientThread(TICClient& client)
      : TThreadEx(true, 2000), FClient(client), FPipe(client) {}
  // The thread has to stop here, while FPipe and FWake still exist, because Execute uses both.
  ~TICClientThread() override { StopThread(); }
  void WakeClient() { FWake.SetEvent(); }

 protected:
  void Execute() override;

 private:
  void SendQueued();
  TICClient& FClient;
  TICClientPipe FPipe;
  TEvent FWake;
};

void TICClientPipe::Connect() {
  // I/O begun on an earlier handle must finish first, since its completion still works on this
  // pipe object.
  if (Reading() || Writing()) return;
  // Each failure below leaves 250, so Execute tries again after that wait; only a full success
  // raises it to 60000.
  WaitInterval = 250;
  HANDLE handle = CreateFileW(GetPipePath(FClient.FPipeName).c_str(), GENERIC_READ | GENERIC_WRITE,
                              0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  Handle.reset(handle);
  // A client handle starts in byte mode; message mode keeps the boundaries of the packets on
  // reading.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
    Disconnected();
    return;
  }
  Reset();
  // Queued messages are sent by this same thread in SendQueued, so the init packet goes ahead of
  // them.
  QueueRaw(BuildInitPacket(FClient.FAddress));
  if (!StartReading()) {
    Disconnected();
    return;
  }
  WaitInterval = 60000;
  std::lock_guard<TCriticalSection> lock(*FClient.FLock);
  FClient.FConnected = true;
}

void TICClientPipe::MessageArrived(std::unique_ptr<TICMessage> message) {
  if (message->Kind == icmDisconnect) {
    if (Handle) {
      std::lock_guard<TCriticalSection> lock(*FClient.FLock);
      FClient.FConnected = false;
      // With the handle gone, the next pass of Execute calls Connect again. The disconnect message
      // itself still goes on to the handler or the queue below.
      Handle.reset();
    }
  }
  std::lock_guard<TCriticalSection> lock(*FClient.FLock);
  // The handler gets the pointer by reference and may take the message. If it returns false and
  // leaves the message in place, the message is queued for Pop.
  if (FClient.FArrival && FClient.FArrival(message)) return;
  if (message) FClient.FReceived.push_back(std::move(message));
}

void TICClientThread::SendQueued() {
  std::lock_guard<TCriticalSection> lock(*FClient.FLock);
  // Send pushes and sets the event under this same lock, so a reset here cannot lose the wake-up
  // of a message that the loop does not see.
  FWake.ResetEvent();
  while (!FClient.FToSend.empty()) {
    auto message = std::move(FClient.FToSend.front());
    FClient.FToSend.pop_front();
    // Balances the Increment in Send even when the pipe is closed and the message is dropped;
    // otherwise the tag would stay charged against its limit.
    FClient.FCounters.Decrement(message->Tag);
    if (FPipe.Handle) FPipe.Send(*message);
  }
}

void TICClientThread::Execute() {
  SetCurrentThreadName(L"TICClientThread");
  try {
    while (!Terminated()) {
      if (!FPipe.Handle) FPipe.Connect();
      // The wait is alertable, so I/O completion routines run inside it. It then returns a value
      // other than WAIT_OBJECT_0, and the loop goes round to check the handle.
      const DWORD result = WaitForSingleObjectEx(FWake.Handle(), FPipe.WaitInterval, TRUE);
      if (Terminated()) {
        if (FPipe.Handle) FPipe.Disconnected();
        break;
      }
      if (result == WAIT_OBJECT_0) SendQueued();
    }
    // Let the cancelled I/O's completion routines run before the pipe goes.
    for (int i = 0; i < 100 && (FPipe.Reading() || FPipe.Writing()); ++i) SleepEx(5, TRUE);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"InterComClient:");
  }
}

TICClient::TICClient(const std::wstring& pipeName, TCriticalSection* lock, TArrival arrival,
                     const TICAddress& address)
    : FPipeName(pipeName), FArrival(std::move(arrival)), FAddress(address) {
  if (!lock) FOwnLock = std::make_unique<TCriticalSection>();
  FLock = lock ? lock : FOwnLock.get();
  // Created last, because the thread uses the lock, name, address and handler as soon as it
  // starts.
  FThread = std::make_unique<TICClientThread>(*this);
  FThread->Start();
}

TICClient::~TICClient() {
  {
    std::lock_guard<TCriticalSection> lock(*FLock);
    FThread->Terminate();
    FThread->WakeClient();
  }
  // Done outside the lock: the thread may need the lock to finish, and waiting for it with the
  // lock held could deadlock.
  FThread.reset();
}

bool TICClient::Send(std::unique_ptr<TICMessage> message) {
  std::lock_guard<TCriticalSection> lock(*FLock);
  if (!FConnected) return false;
  if (FCounters.Throttled(*message)) return false;
  FCounters.Increment(message->Tag);
  FToSend.push_back(std::move(message));
  FThread->WakeClient();
  return true;
}

bool TICClient::IsConnected() {
  std::lock_guard<TCriticalSection> lock(*FLock);
  return FConnected;
}

std::unique_ptr<TICMessage> TICClient::Pop() {
  std::lock_guard<TCriticalSection> lock(*FLock);
  if (FReceived.empty()) return nullptr;
  auto message = std::move(FReceived.front());
  FReceived.pop_front();
  return message;
}
