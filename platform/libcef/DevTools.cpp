/*
 * Exchanges JSON messages with a server on the local machine, matching numbered requests to their
 * replies and passing events to the listener of their session. Send and SendRaw store the reply
 * function under a new id; the reader thread that Open starts receives the messages, and Dispatch
 * calls the function or listener there. FLock guards the tables and is free during those calls,
 * while FDispatchLock is held through them. Call blocks for its reply, so on the reader thread it
 * would wait in vain.
 */
#include "platform/libcef/DevTools.h"

#include <windows.h>

#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("devtools: " + text); }

}  // namespace

TDevToolsSession::~TDevToolsSession() { Close(); }

bool TDevToolsSession::Open(int port, const std::string& path) {
  if (!FSocket.Connect("127.0.0.1", port, path, 5000)) return false;
  // Started only after connecting, so a failed Open leaves no thread to end.
  FReader = std::thread([this] { ReadLoop(); });
  return true;
}

void TDevToolsSession::SetOnLost(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnLost = std::move(fn);
}

void TDevToolsSession::Close() {
  // Dropped first, so that a deliberate close is not reported as a lost connection unless
  // EndSession has already taken the handler.
  SetOnLost({});
  FSocket.Shutdown();
  if (FReader.joinable()) {
    // Close may be called from a function the reader runs, and a thread cannot join itself.
    if (GetCurrentThreadId() == FReaderThreadId)
      FReader.detach();
    else
      FReader.join();
  }
}

void TDevToolsSession::AddListener(const std::string& sessionId, TEventFn fn) {
  std::lock_guard<std::mutex> guard(FLock);
  // Replaces an earlier listener of the same session. The shared pointer lets Dispatch finish a
  // call whose entry is removed meanwhile.
  FListeners[sessionId] = std::make_shared<TEventFn>(std::move(fn));
}

void TDevToolsSession::RemoveListener(const std::string& sessionId) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FListeners.erase(sessionId);
  }
  // Waits out a message being handled, so the listener no longer runs after the return. On the
  // reader thread Dispatch already holds this lock, and waiting would deadlock.
  if (GetCurrentThreadId() != FReaderThreadId) std::lock_guard<std::mutex> wait(FDispatchLock);
}

int TDevToolsSession::Send(const std::string& method, const json& params,
                           const std::string& sessionId, TReplyFn done) {
  int id;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosed) return 0;
    id = ++FNextId;
    // Stored before sending, since the reply can reach the reader before SendText returns. Ids
    // start at 1, which leaves 0 to mean "not sent".
    if (done) FPending[id] = std::move(done);
  }
  json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  if (!FSocket.SendText(message.dump())) {
    std::lock_guard<std::mutex> guard(FLock);
    FPending.erase(id);
    return 0;
  }
  return id;
}

// paramsJson goes in as it is and must be valid JSON: {"id":7,"method":"X"} loses its brace and
// becomes {"id":7,"method":"X","params":{}}.
int TDevToolsSession::SendRaw(const std::string& method, const std::string& paramsJson,
                              const std::string& sessionId, TReplyFn done) {
  int id;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosed) return 0;
    id = ++FNextId;
    if (done) FPending[id] = std::move(done);
  }
  json head = {{"id", id}, {"method", method}};
  if (!sessionId.empty()) head["sessionId"] = sessionId;
  std::string message = head.dump();
  message.pop_back();  // the closing brace
  message.reserve(message.size() + paramsJson.size() + 16);
  message += ",\"params\":";
  message += paramsJson;
  message += '}';
  if (!FSocket.SendText(message)) {
    std::lock_guard<std::mutex> guard(FLock);
    FPending.erase(id);
    return 0;
  }
  return id;
}

json TDevToolsSession::Call(const std::string& method, const json& params,
                            const std::string& sessionId, int timeoutMs) {
  struct TWait {
    bool Done = false;
    json Reply;
  };
  // Shared with the reply function, which may already be running when the wait times out and then
  // writes after Call has returned.
  auto wait = std::make_shared<TWait>();
  const int id = Send(method, params, sessionId, [this, wait](const json& reply) {
    std::lock_guard<std::mutex> guard(FLock);
    wait->Reply = reply;
    wait->Done = true;
    FRepliesChanged.notify_all();
  });
  if (id == 0) return nullptr;
  std::unique_lock<std::mutex> lock(FLock);
  FRepliesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return wait->Done || FClosed; });
  if (!wait->Done) {
    FPending.erase(id);
    Log("no reply to " + method);
    return nullptr;
  }
  return wait->Reply;
}

void TDevToolsSession::ReadLoop() {
  FReaderThreadId = GetCurrentThreadId();
  // Nothing may leave the reader thread (the process would end): what
  // escapes the handling of a message ends the session as a lost one.
  try {
    std::string text;
    while (FSocket.Receive(text)) Dispatch(text);
  } catch (const std::exception& e) {
    Log(std::string("reader ended by an exception: ") + e.what());
    FSocket.Shutdown();
  } catch (...) {
    Log("reader ended by an unknown exception");
    FSocket.Shutdown();
  }
  // Reached after an exception too, so waiting callers are released either way.
  EndSession();
}

void TDevToolsSession::EndSession() {
  std::map<int, TReplyFn> pending;
  std::function<void()> lost;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
    // Taken out under the lock but called without it, as reply functions such as Call's lock FLock
    // themselves. With FClosed set in the same step, no later Send can add an entry.
    pending.swap(FPending);
    lost.swap(FOnLost);
    FRepliesChanged.notify_all();
  }
  // Whoever waits learns that no reply comes.
  for (auto& entry : pending) Guarded("a closing reply", [&] {
    entry.second(json{{"error", {{"message", "connection closed"}}}});
  });
  if (lost) Guarded("the lost connection's handler", lost);
}

// Keeps one failing function from stopping the rest; EndSession runs outside ReadLoop's try block.
void TDevToolsSession::Guarded(const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log(std::string(what) + " failed: " + e.what());
  } catch (...) {
    Log(std::string(what) + " failed with an unknown exception");
  }
}

void TDevToolsSession::Dispatch(const std::string& text) {
  // With false, malformed text yields a discarded value instead of an exception.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    Log("unreadable message");
    return;
  }
  std::lock_guard<std::mutex> dispatching(FDispatchLock);
  try {
    if (message.contains("id")) {
      TReplyFn done;
      {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FPending.find(message["id"].get<int>());
        // Nobody waits for this reply: none was asked for, or Call gave up on it.
        if (it == FPending.end()) return;
        done = std::move(it->second);
        FPending.erase(it);
      }
      done(message);
      return;
    }
    // An event without a session goes to the listener registered under "".
    const std::string session = message.value("sessionId", "");
    std::shared_ptr<TEventFn> fn;
    {
      std::lock_guard<std::mutex> guard(FLock);
      auto it = FListeners.find(session);
      if (it != FListeners.end()) fn = it->second;
    }
    if (fn) (*fn)(message.value("method", ""), message.value("params", json::object()));
  } catch (const std::exception& e) {
    Log(std::string("message not handled: ") + e.what());
  }
}

}  // namespace standin
