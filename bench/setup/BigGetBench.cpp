// Benchmark of the content download: one large file fetched by THttpBigGet
// in 1 MiB ranges into a file, as the setup does it (the setup's HTTP
// service pumped by the 45 ms timer pool from the message loop), and for
// comparison with the pump called continuously.
// Usage: BigGetBench <URL> <output file> [runs]
// Prints "name=value" lines; each time is the median of the runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/TimerUtil.h"
#include "net/CurlAPI.h"
#include "setup/HttpBigGetUtil.h"
#include "setup/SetupGamesMainForm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times whole downloads and reports the median run for each way of pumping. Download waits until a
// callback of THttpBigGet sets its end flag, and main runs it through Median and Report, first
// with the message loop and then with direct pump calls. The library, the timer pools and the
// service singleton must be set up before the first download.
struct TRunResult {
  double Seconds = 0;
  int64_t Bytes = 0;
  bool Failed = false;
};

void RunMessagesUntil(const std::function<bool()>& done) {
  while (!done()) {
    // The 100 ms limit lets done() be checked again even when no message arrives. The queue is
    // then emptied completely, since the wait wakes for new input, not for messages an earlier
    // peek has already seen.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

TRunResult Download(THttpService& service, const std::wstring& url, const std::wstring& output,
                    bool byTimer) {
  TRunResult result;
  const Clock::time_point start = Clock::now();
  {
    std::unique_ptr<TUnicodeFileStream> file =
        OpenFileStream(output, fomCreate | fomShareReadWrite);
    if (!file) return {0, 0, true};
    bool ended = false;
    // Declared after the file and the flag, so it is destroyed before them: it holds a pointer to
    // the file, and its callbacks refer to the flag.
    THttpBigGet get(url, service, file.get(), TSetupGamesMainForm::ContentRangeSize, false);
    get.OnError = [&](int32_t, const std::wstring&, THttpReceiveContext&) {
      result.Failed = ended = true;
    };
    get.OnDone = [&] { ended = true; };
    get.Start();
    // Without the timer no messages are dispatched here, so the transfer advances through the
    // direct pump calls.
    if (byTimer)
      RunMessagesUntil([&] { return ended; });
    else
      while (!ended) service.PumpHttpService();
    result.Bytes = get.Received();
  }
  // Read after the block, so the time includes closing the file.
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// Returns one whole run, so seconds, bytes and the failure flag belong together. With 3 runs it is
// index 1, with 4 the slower of the middle two; runs must be at least 1.
TRunResult Median(int runs, const std::function<TRunResult()>& body) {
  std::vector<TRunResult> results;
  for (int i = 0; i < runs; ++i) results.push_back(body());
  std::sort(results.begin(), results.end(),
            [](const TRunResult& a, const TRunResult& b) { return a.Seconds < b.Seconds; });
  return results[results.size() / 2];
}

void Report(const char* name, const TRunResult& r) {
  std::printf("%s_seconds=%.3f\n%s_bytes=%lld\n%s_failed=%d\n", name, r.Seconds, name,
              static_cast<long long>(r.Bytes), name, r.Failed ? 1 : 0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: BigGetBench <URL> <output file> [runs]\n");
    return 2;
  }
  const std::string url8 = argv[1], out8 = argv[2];
  const std::wstring url(url8.begin(), url8.end()), output(out8.begin(), out8.end());
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit()) {
    std::fprintf(stderr, "libcurl.dll cannot be bound from the program's folder\n");
    return 1;
  }
  CreateTimerPools();
  SetHttpServiceSingleton(std::make_unique<TSetupHttpServiceSingleton>());
  {
    // The inner block destroys the service before the singleton and the timer pools are freed.
    TVelSetupHttpService service;
    Report("bigget_timer", Median(runs, [&] { return Download(service, url, output, true); }));
    Report("bigget_continuous",
           Median(runs, [&] { return Download(service, url, output, false); }));
  }
  FreeHttpServiceSingleton();
  FreeTimerPools();
  return 0;
}
