// Benchmark of the wizard's content phase: the content list, then every
// archive downloaded by THttpBigGet in 1 MiB ranges and unpacked by
// TContentFilesExtractThread into the install folder while the next one
// downloads, up to the Last page. Driven as the program drives it: the
// setup's HTTP service pumped by the 45 ms timer pool and the form's tick by
// a 16 ms timer, both on the message loop.
// Usage: ContentPhaseBench <content list URL> <fresh install folder>
//                          <fresh download folder>
// Prints "name=value" lines: the whole time to the Last page, when the list
// was read, when each archive was complete on disk, when the extraction
// thread turned to it, and the time after the last download (the unpacking
// of the last archive and the ini). Each moment is seen by the 16 ms tick.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TimerUtil.h"
#include "common/ZLibWinUtil.h"
#include "net/CurlAPI.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupGamesMainForm.h"
#include "setup/ui/SetupTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring ListUrl;

class TBenchSettings : public TVelSetupSettings {
 public:
  std::wstring GetContentListUrl() override { return ListUrl; }
};

std::unique_ptr<TSetupSettings> CreateBenchSettings() {
  return std::make_unique<TBenchSettings>();
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::wstring Widen(const char* text) {
  const std::string s(text);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: ContentPhaseBench <list URL> <install folder> <download folder>\n");
    return 2;
  }
  ListUrl = Widen(argv[1]);
  const std::wstring install = IncludeTrailingSlash(Widen(argv[2]));
  const std::wstring download = ExcludeTrailingSlash(Widen(argv[3]));
  InstallSetupTexts();
  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit() || !BindZLib(GetExeFolder(), true)) {
    std::fprintf(stderr, "libcurl.dll or zlib1.dll cannot be bound from the program's folder\n");
    return 1;
  }
  SetExePath(ExtractFolderPart(ExcludeTrailingSlash(install)) + L"VelSetup.exe");
  CreateTimerPools();
  SetHttpServiceSingleton(std::make_unique<TSetupHttpServiceSingleton>());
  int exitCode = 0;
  {
    TSetupSession session(&CreateBenchSettings);
    auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
    settings.SetInstallPath(install);
    TVelSetupHttpService service;
    TSetupGamesMainForm form(settings, 0, service);
    form.SetContentOptions(true, download, false);

    double listRead = -1;
    std::vector<double> downloaded, unpackStarted;
    const Clock::time_point start = Clock::now();
    form.FinishSetup();
    TTimer tick(16);
    tick.SetOnTimer([&](TObject*) {
      form.ContentTick();
      if (listRead < 0 && !form.ContentFiles().empty()) listRead = SecondsSince(start);
      while (static_cast<int32_t>(downloaded.size()) < form.GetDownloadedCount())
        downloaded.push_back(SecondsSince(start));
      // The thread reports the index of an archive when it turns to it.
      int64_t index, done, total;
      form.GetContentExtractProgress(index, done, total);
      while (static_cast<int64_t>(unpackStarted.size()) <= index)
        unpackStarted.push_back(SecondsSince(start));
    });
    while (form.ContentState() == ccsRunning) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    const double whole = SecondsSince(start);
    tick.SetOnTimer(nullptr);
    if (form.ContentState() != ccsDone) {
      const std::wstring& error = form.ContentError();
      std::fprintf(stderr, "the content phase failed: %s\n",
                   std::string(error.begin(), error.end()).c_str());
      exitCode = 1;
    }
    std::printf("content_seconds=%.3f\n", whole);
    std::printf("list_read_seconds=%.3f\n", listRead);
    for (size_t i = 0; i < downloaded.size(); ++i)
      std::printf("archive%u_downloaded_seconds=%.3f\n", static_cast<unsigned>(i + 1),
                  downloaded[i]);
    for (size_t i = 0; i < unpackStarted.size() && i < downloaded.size(); ++i)
      std::printf("archive%u_unpack_started_seconds=%.3f\n", static_cast<unsigned>(i + 1),
                  unpackStarted[i]);
    std::printf("after_last_download_seconds=%.3f\n",
                downloaded.empty() ? -1.0 : whole - downloaded.back());
    std::fflush(stdout);
  }
  FreeHttpServiceSingleton();
  FreeTimerPools();
  FreeClientDebug();
  return exitCode;
}
