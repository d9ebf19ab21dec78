// InterComServerUtil: the pipe server. One thread (time-critical priority)
// makes the pipe instances, accepts the peers and does all pipe I/O of its
// children in alertable waits; received messages are queued for another
// thread (Pop), messages to send are handed in with SendMessage. The
// owner learns of new messages through OnFirstReceived (typically a post
// to its TUIThreadQueue that drains them on the user-interface thread).
//
// The pipe is local only (remote clients are rejected) and carries the
// service's security descriptor; when that cannot be built the pipe gets
// the default security, never an unrestricted one. When an instance cannot
// be made or connected, the thread tries again after a short wait instead
// of serving no one for the rest of the run.
//
// Threads: SendMessage and Pop from any thread (under the server lock);
// everything else of the pipes on the server thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/InterComUtil.h"
#include "common/Sync.h"
#include "common/ThreadUtil.h"

class TICServerThread;

class TICServer : public TObject {
 public:
  // name: without the "\\.\pipe\" prefix.
  TICServer(const std::wstring& name, bool firstInstance);
  ~TICServer() override;

  // Appends to the outgoing list and wakes the thread; the message goes to
  // the child whose peer has its address (dropped when there is none).
  void SendMessage(std::unique_ptr<TICMessage> message);
  std::unique_ptr<TICMessage> Pop();
  // Received messages waiting for Pop (a snapshot; any thread).
  int32_t ReceivedCount();
  // wake runs on the server thread, under the server lock, whenever a
  // received message lands in an empty list; it must not block. Empty:
  // nobody is told (the owner polls). When messages are waiting already,
  // wake runs at once on the calling thread. Any thread.
  void SetOnFirstReceived(std::function<void()> wake);

  virtual void QueueMessage(std::unique_ptr<TICMessage> message);
  virtual void Overflow(TICMessage&, int32_t) {}
  virtual std::unique_ptr<TICMessage> PopMessage();

  const std::wstring& Name() const { return FName; }
  bool FirstInstanceOption() const { return FFirstInstance; }
  TCriticalSection& Lock() { return FLock; }
  // Tests: the connected children right now.
  int32_t ChildCount();

 private:
  friend class TICServerThread;
  std::wstring FName;
  bool FFirstInstance;
  TCriticalSection FLock;
  std::deque<std::unique_ptr<TICMessage>> FReceived;
  std::function<void()> FOnFirstReceived;
  std::vector<std::unique_ptr<TICMessage>> FOutgoing;
  std::unique_ptr<TICServerThread> FThread;
};

// The security text of the pipe; tests give one that does not convert.
void SetPipeSecurityTextForTests(const std::wstring& sddl);  // empty: the built-in one
// The attributes of the text: false (and a null descriptor: the default
// security) when it does not convert. Free descriptor with LocalFree.
bool MakePipeSecurity(const std::wstring& sddl, SECURITY_ATTRIBUTES& attributes);
// The wait between tries after a failed instance (ms).
constexpr uint32_t ICServerRetryMs = 500;
