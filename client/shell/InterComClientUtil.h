// InterComClientUtil: the pipe client. Its thread opens the pipe every
// 250 ms until it connects (the init packet with the client's address goes
// first), reconnects after the pipe breaks, sends the queued messages and
// hands received ones to the arrival handler.
//
// Threads: Send and IsConnected from any thread (under the client lock);
// the arrival handler runs on the client thread under the client lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/InterComUtil.h"
#include "common/Sync.h"

class TICClientThread;

class TICClient : public TObject {
 public:
  // Consumed messages are not queued.
  using TArrival = std::function<bool(std::unique_ptr<TICMessage>& message)>;
  // lock: shared with the owner, or nullptr for an own one.
  TICClient(const std::wstring& pipeName, TCriticalSection* lock, TArrival arrival,
            const TICAddress& address);
  ~TICClient() override;

  // False (the message dropped) when not connected or over its tag's limit.
  bool Send(std::unique_ptr<TICMessage> message);
  bool IsConnected();
  std::unique_ptr<TICMessage> Pop();
  virtual uint8_t GetSendFormat() const { return ICShortFormat; }

  const TICAddress& Address() const { return FAddress; }
  TCriticalSection& Lock() { return *FLock; }

 private:
  friend class TICClientThread;
  friend class TICClientPipe;
  std::wstring FPipeName;
  std::unique_ptr<TCriticalSection> FOwnLock;
  TCriticalSection* FLock;
  TArrival FArrival;
  TICAddress FAddress;
  TICCounters FCounters;
  std::deque<std::unique_ptr<TICMessage>> FReceived;
  std::deque<std::unique_ptr<TICMessage>> FToSend;
  bool FConnected = false;
  std::unique_ptr<TICClientThread> FThread;
};
