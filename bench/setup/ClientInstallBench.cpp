// Benchmark of the client installation as the wizard runs it with the
// content download off: TClientFilesExtractThread unpacks "bin.7z" and
// "binFlash.7z" from the installer files folder and copies the nine
// program files from this program's resources (the setup's payload); the
// form's tick, driven by a 16 ms timer on the message loop as the
// application drives it, then makes the shortcuts and the uninstall entry
// and goes to the Last page, which writes the client's ini.
// Usage: ClientInstallBench <installer files folder> <fresh install folder>
// Prints "name=value" lines: the whole time to the Last page, and where it
// went (the archives unpacked, the thread's end, the tick's own work, and
// the tick's three steps timed alone when repeated). The
// shortcuts and the uninstall entry it leaves in the (benchmark's own)
// wine prefix are removed at the end.
#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/TimerUtil.h"
#include "net/CurlAPI.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupGamesMainForm.h"
#include "setup/SevenZipApi.h"
#include "setup/ui/SetupTexts.h"

namespace {

using Clock = std::chrono::steady_clock;

// The wizard with the installer files in a folder of the benchmark.
class TBenchForm : public TSetupGamesMainForm {
 public:
  TBenchForm(TGameSetupSettings& settings, THttpService& service, const std::wstring& archives)
      : TSetupGamesMainForm(settings, 0, service), FArchives(archives) {}
  std::wstring GetInstallerFilesFolder() override { return FArchives; }

 private:
  std::wstring FArchives;
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::wstring Widen(const char* text) {
  const std::string s(text);
  return std::wstring(s.begin(), s.end());
}

// Removes what the installation left in the user's profile.
void RemoveUserEntries(const std::wstring& productName) {
  for (int kind : {0, 2})
    DeleteFileW((IncludeTrailingSlash(GetSpecialFolder(false, kind, false)) + productName +
                 L".lnk")
                    .c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKeyPath + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ClientInstallBench <installer files folder> <install folder>\n");
    return 2;
  }
  const std::wstring archives = IncludeTrailingSlash(Widen(argv[1]));
  const std::wstring install = IncludeTrailingSlash(Widen(argv[2]));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InstallSetupTexts();
  if (!BindSevenZipApi(GetExeFolder() + L"7zxa.dll", false, 0)) {
    std::fprintf(stderr, "7zxa.dll cannot be bound from the program's folder\n");
    return 1;
  }
  if (!BindCurlApi(GetExeFolder(), true) || !CurlGlobalInit()) {
    std::fprintf(stderr, "libcurl.dll cannot be bound from the program's folder\n");
    return 1;
  }
  // The setup's ini and log beside a program path in the install folder's
  // parent, as VelSetup.exe keeps them beside itself.
  SetExePath(ExtractFolderPart(ExcludeTrailingSlash(install)) + L"VelSetup.exe");
  CreateTimerPools();
  SetHttpServiceSingleton(std::make_unique<TSetupHttpServiceSingleton>());
  int exitCode = 0;
  {
    TSetupSession session(&CreateVelSetupSettings);
    auto& settings = static_cast<TGameSetupSettings&>(*SetupSettings());
    settings.SetInstallPath(install);
    TVelSetupHttpService service;
    TBenchForm form(settings, service, archives);
    form.SetContentOptions(false, L"", false);

    double unpacked = -1, threadEnd = -1;
    const Clock::time_point start = Clock::now();
    form.StartClientInstallation();
    TTimer tick(16);
    tick.SetOnTimer([&](TObject*) {
      int64_t done, total;
      form.GetExtractProgress(done, total);
      if (unpacked < 0 && total > 0 && done >= total) unpacked = SecondsSince(start);
      if (threadEnd < 0) threadEnd = SecondsSince(start);
      form.ExtractionTick();
      if (form.InstallStep() <= isFiles) threadEnd = -1;
    });
    while (form.InstallState() == cisExtracting || form.ContentState() == ccsNone) {
      if (form.InstallState() == cisFailed) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    const double whole = SecondsSince(start);
    tick.SetOnTimer(nullptr);
    if (form.InstallState() != cisInstalled || form.ContentState() != ccsDone) {
      const std::wstring& error = form.SetupError();
      std::fprintf(stderr, "the installation failed: %s\n",
                   std::string(error.begin(), error.end()).c_str());
      exitCode = 1;
    }
    std::printf("install_seconds=%.3f\n", whole);
    std::printf("archives_unpacked_seconds=%.3f\n", unpacked);
    std::printf("thread_seen_done_seconds=%.3f\n", threadEnd);
    std::printf("last_tick_work_seconds=%.3f\n", threadEnd >= 0 ? whole - threadEnd : -1.0);
    // The tick's three steps once more, each timed alone: against the
    // first pass they show what the first use of the shell's link object,
    // the registry and the ini cost.
    Clock::time_point step = Clock::now();
    CreateShortcuts(settings.GetProductName(), settings.GetClientExePath());
    std::printf("again_shortcuts_seconds=%.3f\n", SecondsSince(step));
    step = Clock::now();
    WriteUninstallEntry(settings.GetClientExePath());
    std::printf("again_uninstall_entry_seconds=%.3f\n", SecondsSince(step));
    step = Clock::now();
    form.CreateClientIniFile();
    std::printf("again_ini_seconds=%.3f\n", SecondsSince(step));
    std::fflush(stdout);
    RemoveUserEntries(settings.GetProductName());
  }
  FreeHttpServiceSingleton();
  FreeTimerPools();
  FreeClientDebug();
  CoUninitialize();
  return exitCode;
}
