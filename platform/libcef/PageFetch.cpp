#include "platform/libcef/PageFetch.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("page fetch: " + text); }

// As in the browser, at most this many fetches talk to one server at a
// time; the others wait in the queue for one of them to end.
constexpr int kFetchesPerServer = 6;
// A worker that found nothing to do for this long ends.
constexpr int kWorkerIdleMs = 5000;

struct TQueued {
  TFetchRequest Request;
  std::function<void(const TFetchResponse&)> Done;
  TFetchCancel* Cancel;
  std::string Server;
};

// The fetches, queued and running, and the workers that run them: a worker
// takes the first queued fetch whose server has room and runs it to the
// end. Workers are started only when a fetch could run and none is idle, so
// a burst costs a few thread starts rather than one a request, and those
// come off the IO thread's time only once.
struct TRunning {
  std::mutex Lock;
  std::condition_variable Changed;   // a fetch queued or ended, a worker ended, the stop
  std::set<TFetchCancel*> Fetches;   // queued and running
  std::deque<TQueued> Queue;
  std::map<std::string, int> PerServer;  // server → fetches talking to it
  std::map<int, std::thread> Workers;    // by number; joined once ended
  std::vector<int> Ended;                // workers that returned, to be joined
  int NextWorker = 0;
  int Idle = 0;                          // workers waiting for a fetch
  bool Stop = false;                     // the shutdown: workers end
};
TRunning& Running() {
  static auto* const running = new TRunning;
  return *running;
}

// The server a fetch talks to (its proxy aside): scheme, host and port.
std::string ServerOf(const std::string& url) {
  const TUrlParts parts = SplitUrl(url);
  return parts.Scheme + "://" + parts.Host + ":" + std::to_string(parts.Port);
}

// The first queued fetch that may run now (a cancelled one always may).
// Lock held.
std::deque<TQueued>::iterator RunnableFetch(TRunning& running) {
  for (auto it = running.Queue.begin(); it != running.Queue.end(); ++it) {
    if (it->Cancel->Cancelled()) return it;
    auto count = running.PerServer.find(it->Server);
    if (count == running.PerServer.end() || count->second < kFetchesPerServer) return it;
  }
  return running.Queue.end();
}

// How many queued fetches could run now. Lock held.
size_t RunnableCount(const TRunning& running) {
  std::map<std::string, int> room;
  size_t count = 0;
  for (const TQueued& q : running.Queue) {
    if (q.Cancel->Cancelled()) {
      ++count;
      continue;
    }
    auto it = room.find(q.Server);
    if (it == room.end()) {
      const auto busy = running.PerServer.find(q.Server);
      it = room.emplace(q.Server, kFetchesPerServer - (busy == running.PerServer.end() ? 0 : busy->second)).first;
    }
    if (it->second > 0) {
      --it->second;
      ++count;
    }
  }
  return count;
}

// Joins the workers that returned. Lock held.
void JoinEnded(TRunning& running) {
  for (int id : running.Ended) {
    auto it = running.Workers.find(id);
    if (it == running.Workers.end()) continue;
    if (it->second.joinable()) it->second.join();
    running.Workers.erase(it);
  }
  running.Ended.clear();
}

void Work(int id) {
  TRunning& running = Running();
  std::unique_lock<std::mutex> lock(running.Lock);
  for (;;) {
    ++running.Idle;
    const bool found = running.Changed.wait_for(lock, std::chrono::milliseconds(kWorkerIdleMs), [&] {
      return running.Stop || RunnableFetch(running) != running.Queue.end();
    });
    --running.Idle;
    if (running.Stop || !found) break;
    const auto it = RunnableFetch(running);
    TQueued fetch = std::move(*it);
    running.Queue.erase(it);
    ++running.PerServer[fetch.Server];
    lock.unlock();
    const TFetchResponse response = CurlFetch(fetch.Request, fetch.Cancel);
    auto done = std::move(fetch.Done);
    if (!PostIOTask([done, response] { done(response); })) Log("an answer after the shutdown: " + fetch.Request.Url);
    lock.lock();
    if (--running.PerServer[fetch.Server] <= 0) running.PerServer.erase(fetch.Server);
    running.Fetches.erase(fetch.Cancel);
    delete fetch.Cancel;
    running.Changed.notify_all();
  }
  running.Ended.push_back(id);
  running.Changed.notify_all();
}

bool ChromiumFetches() {
  wchar_t value[32] = {};
  return GetEnvironmentVariableW(L"VEL_LIBCEF_FETCH", value, 32) && std::wstring(value) == L"chromium";
}

}  // namespace

bool FetchesItself(const std::string& url) {
  static const bool chromium = ChromiumFetches();
  return !chromium && (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
}

void StartPageFetch(TFetchRequest request, std::function<void(const TFetchResponse&)> done) {
  TRunning& running = Running();
  std::lock_guard<std::mutex> guard(running.Lock);
  JoinEnded(running);
  auto* cancel = new TFetchCancel;
  running.Fetches.insert(cancel);
  std::string server = ServerOf(request.Url);
  running.Queue.push_back({std::move(request), std::move(done), cancel, std::move(server)});
  if (running.Idle > 0) running.Changed.notify_all();
  // A fetch that must wait for its server is taken by the worker whose
  // fetch ends first.
  if (RunnableCount(running) <= static_cast<size_t>(running.Idle)) return;
  const int id = ++running.NextWorker;
  running.Workers[id] = std::thread(&Work, id);
}

void CancelPageFetches(int timeoutMs) {
  TRunning& running = Running();
  std::unique_lock<std::mutex> lock(running.Lock);
  for (TFetchCancel* c : running.Fetches) c->Cancel();
  running.Changed.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!running.Changed.wait_until(lock, until, [&] { return running.Fetches.empty(); }))
    Log("fetches still running at the shutdown");
  // The workers end with the runtime: their code is this library's.
  running.Stop = true;
  running.Changed.notify_all();
  running.Changed.wait_until(lock, until, [&] { return running.Ended.size() == running.Workers.size(); });
  JoinEnded(running);
  for (auto& worker : running.Workers) worker.second.detach();  // still in a fetch that never ended
  running.Workers.clear();
  running.Stop = false;
}

std::string FetchErrorReason(int netError) {
  static const std::map<int, std::string> kReasons = {
      {-3, "Aborted"},           {-7, "TimedOut"},          {-100, "ConnectionClosed"},
      {-101, "ConnectionReset"}, {-102, "ConnectionRefused"}, {-104, "ConnectionFailed"},
      {-105, "NameNotResolved"}, {-106, "InternetDisconnected"}, {-109, "AddressUnreachable"},
      {-20, "BlockedByClient"},  {-118, "TimedOut"}};
  auto it = kReasons.find(netError);
  return it == kReasons.end() ? "Failed" : it->second;
}

}  // namespace standin
