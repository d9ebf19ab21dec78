// One DevTools protocol connection to the browser behind the stand-in:
// commands with their replies, and events routed by session id (flattened
// target sessions share the one WebSocket).
//
// Threads: a reader thread of its own receives; replies and events run
// there, so listeners must be quick and hand UI work to the UI thread.
// Nothing a handler throws leaves that thread: a standard exception of a
// handler is logged and the session goes on; anything else is logged and
// ends the session as a lost connection.
// Send/Call may be used from any thread except the reader (Call would wait
// for itself). Listeners are added and removed from any thread; a removed
// listener is never called after RemoveListener returns.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/libcef/WebSocket.h"

namespace standin {

using json = nlohmann::json;

class TDevToolsSession {
 public:
  // Called with the event's method and params, on the reader thread.
  using TEventFn = std::function<void(const std::string& method, const json& params)>;
  // Called with the whole reply ("result" or "error"), on the reader thread.
  using TReplyFn = std::function<void(const json& reply)>;

  TDevToolsSession() = default;
  ~TDevToolsSession();
  TDevToolsSession(const TDevToolsSession&) = delete;
  TDevToolsSession& operator=(const TDevToolsSession&) = delete;

  // Connects to ws://127.0.0.1:port<path> and starts the reader.
  bool Open(int port, const std::string& path);
  void Close();
  bool IsOpen() const { return FSocket.Connected(); }
  // Called once, on the reader thread, when the browser ends the connection
  // (it died or was closed); an empty fn stops it, for a close on purpose.
  void SetOnLost(std::function<void()> fn);

  // Events of sessionId ("" for the browser target).
  void AddListener(const std::string& sessionId, TEventFn fn);
  void RemoveListener(const std::string& sessionId);

  // Sends a command; done (optional) gets its reply. Answers the id, 0 when
  // the connection is gone.
  int Send(const std::string& method, const json& params, const std::string& sessionId,
           TReplyFn done = {});
  // Sends a command whose params are already JSON text (a large answer is
  // built once, not copied through a JSON value); otherwise as Send.
  int SendRaw(const std::string& method, const std::string& paramsJson, const std::string& sessionId,
              TReplyFn done = {});
  // Sends and waits up to timeoutMs for the reply; null on timeout or a
  // lost connection.
  json Call(const std::string& method, const json& params, const std::string& sessionId,
            int timeoutMs = 10000);

 private:
  // The reader thread: receives and dispatches until the connection ends;
  // an exception escaping a message's handling is logged and ends the
  // session as a lost connection.
  void ReadLoop();
  // Marks the session closed, fails the pending replies and tells the
  // lost-connection handler.
  void EndSession();
  // Runs fn; an exception is logged with what.
  static void Guarded(const char* what, const std::function<void()>& fn);
  void Dispatch(const std::string& text);

  TWebSocket FSocket;
  std::thread FReader;
  std::mutex FLock;  // guards the tables below
  std::condition_variable FRepliesChanged;
  int FNextId = 0;
  std::map<int, TReplyFn> FPending;
  std::map<std::string, std::shared_ptr<TEventFn>> FListeners;
  std::mutex FDispatchLock;  // held while a listener runs (RemoveListener waits for it)
  DWORD FReaderThreadId = 0;
  bool FClosed = false;
  std::function<void()> FOnLost;  // guarded by FLock
};

}  // namespace standin
