// PageBridge: the page-to-client road. A page posts "ClientAlert:" + a
// text synchronously to "/client_alert_bridge.htm" of its own origin; the
// tab's resource filter answers that request itself (an empty 200 answer
// that never leaves the process) and hands the text to the user-interface
// thread, where it goes to the shell (FarmFailed, Nick, UserId, Lang) or to
// every tool plug-in in registration order.
//
// Only pages of a configured game domain may talk to the client: a post
// whose request or page is on any other host is answered the same way and
// its text dropped (logged), so a foreign site in a tab or pop-up can send
// neither the nick nor plug-in commands.
//
// Threads: BuildClientAlertScript anywhere. FilterTabResourceRequest on the
// engine's IO thread: it only queues the text (TBridgeQueue); the queue is
// drained on the user-interface thread, in posting order, woken through a
// TUIThreadQueue bound there (by the tab list). DispatchClientAlert and the
// hooks run on the user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/browser/CEFWrap.h"
#include "client/shell/ClientAlertScript.h"
#include "common/BaseObject.h"
#include "common/UIThreadQueue.h"

// Where the shell's own bridge texts go (user-interface thread). An empty
// slot: the text is stored in the settings only.
struct TPageBridgeHooks {
  std::function<void(const std::wstring& nick)> SetNick;  // the tab list
  std::function<void()> SignalFarmFinish;                 // the main form
  // The content cache's answer for a request the bridge does not take
  // (engine IO thread); empty: the engine loads the resource itself.
  std::function<TCefPtr<ICefResourceHandler>(const TCefPtr<ICefBrowser>&,
                                             const TCefPtr<ICefFrame>&,
                                             const TCefPtr<ICefRequest>&)>
      ServeFromCache;
  // Asks for a drain of the bridge queue on the user-interface thread
  // (any thread). Empty: the queue's bound wake (TBridgeQueue::Bind), if
  // any.
  std::function<void()> RequestDrain;
};
TPageBridgeHooks& PageBridgeHooks();

// False when the text does not begin with "ClientAlert:"; else handles it
// and answers true. User-interface thread.
bool DispatchClientAlert(const std::wstring& text);

// True when bridge texts of this URL may be dispatched: its host (port
// ignored) is a configured game domain.
bool IsBridgeHostAllowed(const std::wstring& url);

// The texts posted on the engine's IO thread, waiting for the
// user-interface thread. One per process (PageBridgeQueue).
class TBridgeQueue {
 public:
  // Any thread; asks for a drain when the queue was empty (the RequestDrain
  // hook, else the bound wake; unbound: the texts wait).
  void Post(const std::wstring& text);
  // User-interface thread: makes the wake (a TUIThreadQueue whose work
  // drains this queue) on this thread, and asks for a drain when texts
  // wait. Unbind frees it; texts posted later wait for the next Bind or
  // Drain.
  void Bind();
  void Unbind();
  // User-interface thread: dispatches every queued text in order, also
  // those posted meanwhile. A nested call (a dispatch that pumps messages)
  // returns at once; the outer one goes on, so the order holds.
  void Drain();
  int32_t Count();
  void Clear();

 private:
  void RequestDrain();

  std::mutex FLock;
  std::deque<std::wstring> FTexts;
  std::shared_ptr<TUIThreadQueueLink> FWakeLink;  // under FLock
  bool FDraining = false;                         // user-interface thread only
  std::unique_ptr<TUIThreadQueue> FWake;          // user-interface thread only
};
TBridgeQueue& PageBridgeQueue();

// The resource hook of every tab and pop-up window (engine IO thread):
// ".ogv"/".mp4" → none (logged); a bridge URL → the local answer (the text
// queued when the request and its page are on a game domain); else the
// content cache's hook. sender is unused.
TCefPtr<ICefResourceHandler> FilterTabResourceRequest(TObject* sender,
                                                      const TCefPtr<ICefBrowser>& browser,
                                                      const TCefPtr<ICefFrame>& frame,
                                                      const TCefPtr<ICefRequest>& request);
// The first post-data element's bytes (empty without post data).
std::string ReadFirstPostDataBytes(const TCefPtr<ICefRequest>& request);
// The local answer: 200 "OK" "text/plain", empty body, "Server: bridge" and
// "Cache-Control: no-cache".
TCefPtr<ICefResourceHandler> MakeBridgeAnswer();
