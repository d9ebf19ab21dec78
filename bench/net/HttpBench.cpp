// Benchmark of the HTTP service against a local web server:
//   - many small files, all queued at once (at most 50 run at a time);
//   - one big file;
//   - the CPU the program uses while idle with and without the service
//     registered on the 45 ms timer pool, and idle after the transfers.
// The transfers run as in the client: a configured singleton's service,
// pumped by the 45 ms timer pool from the message loop; for comparison the
// same transfers are also run with the pump called continuously.
// Usage: HttpBench <base URL> <small count> <big path> <idle seconds> [runs]
//   small files are <base URL>/small/<i>.bin (i from 0), the big file
//   <base URL><big path>. Prints one "name=value" line per figure (seconds,
//   bytes, percent); each time is the median of the runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/TimerUtil.h"
#include "net/ClientTransportUtil.h"
#include "net/CurlAPI.h"
#include "net/TransportUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TRunResult {
  double Seconds = 0;
  int64_t Bytes = 0;
  int Failures = 0;
};

// Dispatches messages until done() (waiting for input between checks).
void RunMessagesUntil(const std::function<bool()>& done) {
  while (!done()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

// Queues every URL, then runs until all are answered: through the timer
// pool, or by calling the pump continuously.
TRunResult Fetch(THttpService& service, const std::vector<std::wstring>& urls, bool byTimer) {
  TRunResult result;
  size_t answered = 0;
  Clock::time_point start = Clock::now();
  for (const std::wstring& url : urls) {
    service.RequestUrl(url, nullptr,
                       [&](THttpReceiveContext& c) {
                         ++answered;
                         if (c.CurlResult != CURLE_OK || c.ResponseCode != 200 || !c.Body)
                           ++result.Failures;
                         else
                           result.Bytes += c.Body->Size();
                       });
  }
  auto done = [&] { return answered == urls.size(); };
  if (byTimer) {
    RunMessagesUntil(done);
  } else {
    while (!done()) service.PumpHttpService();
  }
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

TRunResult Median(int runs, const std::function<TRunResult()>& body) {
  std::vector<TRunResult> results;
  for (int i = 0; i < runs; ++i) results.push_back(body());
  std::sort(results.begin(), results.end(),
            [](const TRunResult& a, const TRunResult& b) { return a.Seconds < b.Seconds; });
  return results[results.size() / 2];
}

void Report(const char* name, const TRunResult& r) {
  std::printf("%s_seconds=%.3f\n%s_bytes=%lld\n%s_failures=%d\n", name, r.Seconds, name,
              static_cast<long long>(r.Bytes), name, r.Failures);
  std::fflush(stdout);
}

double ProcessCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// CPU time over wall time while the message loop idles for the period.
double IdleCpuPercent(double seconds) {
  double cpuStart = ProcessCpuSeconds();
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  RunMessagesUntil([&] { return Clock::now() >= end; });
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100.0 * (ProcessCpuSeconds() - cpuStart) / wall;
}

}  // namespace

// One fetch as a whole process, for timing side by side with another
// program: HttpBench once <base URL> <small count> <big path> small|big
// [timer|continuous]. Prints the seconds the fetch took; exit code 1 when a
// transfer failed.
int RunOnce(int argc, char** argv) {
  std::string base8 = argv[2];
  std::wstring base(base8.begin(), base8.end());
  int smallCount = std::atoi(argv[3]);
  std::string big8 = argv[4];
  bool big = std::string(argv[5]) == "big";
  bool byTimer = argc < 7 || std::string(argv[6]) != "continuous";
  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit()) {
    std::fprintf(stderr, "libcurl.dll cannot be bound from the program's folder\n");
    return 1;
  }
  CreateTimerPools();
  SetHttpServiceSingleton(MakeClientHttpServiceSingleton<TClientHttpServiceSingleton>(
      {.AgentText = std::string("VelBench/1")}));
  std::vector<std::wstring> urls;
  if (big) {
    urls.push_back(base + std::wstring(big8.begin(), big8.end()));
  } else {
    for (int i = 0; i < smallCount; ++i)
      urls.push_back(base + L"/small/" + std::to_wstring(i) + L".bin");
  }
  TRunResult result = Fetch(*GetClientHttpService(), urls, byTimer);
  std::printf("seconds=%.3f bytes=%lld failures=%d\n", result.Seconds,
              static_cast<long long>(result.Bytes), result.Failures);
  std::fflush(stdout);
  FreeHttpServiceSingleton();
  FreeTimerPools();
  UnbindCurlApi();
  return result.Failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "once") return RunOnce(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: HttpBench <base URL> <small count> <big path> <idle seconds> [runs]\n"
                 "       HttpBench once <base URL> <small count> <big path> small|big "
                 "[timer|continuous]\n");
    return 2;
  }
  std::string base8 = argv[1];
  std::wstring base(base8.begin(), base8.end());
  int smallCount = std::atoi(argv[2]);
  std::string big8 = argv[3];
  std::wstring bigUrl = base + std::wstring(big8.begin(), big8.end());
  double idleSeconds = std::atof(argv[4]);
  int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;

  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit()) {
    std::fprintf(stderr, "libcurl.dll cannot be bound from the program's folder\n");
    return 1;
  }
  CreateTimerPools();
  std::printf("idle_cpu_percent_without_service=%.2f\n", IdleCpuPercent(idleSeconds));

  SetHttpServiceSingleton(MakeClientHttpServiceSingleton<TClientHttpServiceSingleton>(
      {.AgentText = std::string("VelBench/1")}));
  THttpService& service = *GetClientHttpService();
  std::printf("idle_cpu_percent_with_service=%.2f\n", IdleCpuPercent(idleSeconds));

  std::vector<std::wstring> small;
  for (int i = 0; i < smallCount; ++i)
    small.push_back(base + L"/small/" + std::to_wstring(i) + L".bin");
  Fetch(service, {small.front()}, true);  // connection warm-up

  Report("small_timer", Median(runs, [&] { return Fetch(service, small, true); }));
  Report("small_continuous", Median(runs, [&] { return Fetch(service, small, false); }));
  Report("big_timer", Median(runs, [&] { return Fetch(service, {bigUrl}, true); }));
  Report("big_continuous", Median(runs, [&] { return Fetch(service, {bigUrl}, false); }));
  // Idle again after transfers: the service's busy timer must be stopped.
  std::printf("idle_cpu_percent_after_transfers=%.2f\n", IdleCpuPercent(idleSeconds));

  FreeHttpServiceSingleton();
  FreeTimerPools();
  UnbindCurlApi();
  return 0;
}
