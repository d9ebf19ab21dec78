// CEFClientLink: a handler object's link to its browser client (part of the
// unit CEFClient; the handler classes are generated, see CEFClientBase.h).
#pragma once

#include <windows.h>

#include "client/browser/CEFWrap.h"
#include "client/browser/CEFWrapClient.h"

class TBaseChromiumClient;

// A handler's link to its client: a plain pointer, cleared by Disconnect.
// UI-thread callbacks read it directly (Disconnect runs on that thread);
// IO-thread callbacks go through CallLocked, which holds a shared lock for
// the whole call, and Disconnect takes the lock exclusively, so it waits for
// them and none of them starts on a client that is being freed.
class TCefClientLink : public ICefDisconnector {
 public:
  explicit TCefClientLink(TBaseChromiumClient* client) : FClient(client) {}
  // Main thread (engine UI thread). Waits for running IO-thread calls.
  void Disconnect() override {
    CefCheckThread(TID_UI, L"TCefClientLink.Disconnect");
    AcquireSRWLockExclusive(&FLock);
    FClient = nullptr;
    ReleaseSRWLockExclusive(&FLock);
  }
  // The client, null once disconnected. UI thread.
  TBaseChromiumClient* Client() const { return FClient; }

 protected:
  ~TCefClientLink() override = default;
  // Calls call(client) under the shared lock; R() when disconnected.
  template <class R, class F>
  R CallLocked(F&& call) {
    AcquireSRWLockShared(&FLock);
    struct TUnlock {
      SRWLOCK* Lock;
      ~TUnlock() { ReleaseSRWLockShared(Lock); }
    } unlock{&FLock};
    TBaseChromiumClient* const client = FClient;
    if (!client) return R();
    return call(client);
  }

 private:
  SRWLOCK FLock = SRWLOCK_INIT;
  TBaseChromiumClient* FClient;
};
