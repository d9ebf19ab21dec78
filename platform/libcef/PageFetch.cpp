#include "platform/libcef/PageFetch.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("page fetch: " + text); }

struct TRunning {
  std::mutex Lock;
  std::condition_variable Changed;
  std::set<TFetchCancel*> Fetches;
};
TRunning& Running() {
  static auto* const running = new TRunning;
  return *running;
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
  auto* cancel = new TFetchCancel;
  {
    std::lock_guard<std::mutex> guard(Running().Lock);
    Running().Fetches.insert(cancel);
  }
  std::thread([request = std::move(request), done = std::move(done), cancel] {
    const TFetchResponse response = CurlFetch(request, cancel);
    if (!PostIOTask([done, response] { done(response); })) Log("an answer after the shutdown: " + request.Url);
    {
      std::lock_guard<std::mutex> guard(Running().Lock);
      Running().Fetches.erase(cancel);
    }
    Running().Changed.notify_all();
    delete cancel;
  }).detach();
}

void CancelPageFetches(int timeoutMs) {
  TRunning& running = Running();
  std::unique_lock<std::mutex> lock(running.Lock);
  for (TFetchCancel* c : running.Fetches) c->Cancel();
  if (!running.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return running.Fetches.empty(); }))
    Log("fetches still running at the shutdown");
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
