// Idle CPU of the setup's message loop with one shown form (a real layered
// TForm), against the plain GetMessage loop of a window with a 16 ms
// SetTimer:
//   IdleLoopBench [seconds]          (default 30)
// Each loop runs in a child process of this program ("--idle-child=app" or
// "--idle-child=timer"); after 3 s of settling its CPU time (user + system)
// is read from its Linux process (wine fills no times of another process)
// over the measured seconds, with the wineserver's CPU time over the same
// seconds beside it (the messages of both loops pass through it; the
// server of this program's own prefix, found by its WINEPREFIX).
// Prints, per loop: "<name> cpu <percent of one core> wineserver <percent>".
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/support/LinuxProcess.h"

#include "setup/ui/sapplication.h"
#include "setup/ui/sformwindow.h"

namespace {

// ---------------------------------------------------------------- the children

const wchar_t* const ChildSwitch = L"--idle-child=";

// A real form of the framework: a layered window with a private skin,
// shown and left alone (its tick runs on every 16 ms step of the
// application, with nothing to repaint).
class TBenchForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TBenchForm"; }
  void SkinChanged() override {
    FormSkin().BackgroundActive = FormSkin().BackgroundInactive = 0xFFF0F0F0;
    TForm::SkinChanged();
  }
};

class TBenchApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelBench"; }
};

int RunApplicationLoop() {
  StartApplication(std::make_unique<TBenchApp>());
  TBenchForm* form = CreateForm<TBenchForm>(0, nullptr);  // freed with the application
  form->SetWindowBounds({100, 100, 500, 400}, true);
  form->Show();
  Application()->Run();
  FreeApplication();
  return 0;
}

int RunTimerLoop() {
  HWND window = CreateWindowExW(0, L"STATIC", L"Idle", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  SetTimer(window, 1, 16, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

// ---------------------------------------------------------------- the measurement

// The Linux process whose command line holds the text.
std::wstring LinuxProcessWith(const std::string& text) {
  return bench::FindLinuxProcess(
      [&text](const std::string& commandLine) { return commandLine.find(text) != std::string::npos; });
}

// The "WINEPREFIX=..." entry of a Linux process's environment; empty when
// it has none or cannot be read.
std::string PrefixEntry(const std::wstring& linuxPid) {
  const std::string environment = bench::ReadAll(L"Z:\\proc\\" + linuxPid + L"\\environ");
  const std::string key = "WINEPREFIX=";
  for (size_t at = 0; at < environment.size();) {
    const size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.compare(at, key.size(), key) == 0) return environment.substr(at, end - at);
    at = end + 1;
  }
  return std::string();
}

// The wineserver of this program's own prefix: the other wine worlds of the
// machine run servers of their own, and one of theirs may end (or be busy)
// while this one is measured. The first wineserver when the prefix is not
// named.
std::wstring OwnWineServer() {
  const std::string own = PrefixEntry(L"self");
  return bench::FindLinuxProcessBy([&own](const std::wstring& pid, const std::string& commandLine) {
    return commandLine.find("wineserver") != std::string::npos && (own.empty() || PrefixEntry(pid) == own);
  });
}

void Measure(const wchar_t* mode, int seconds) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" " + ChildSwitch + mode;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("%ls n/a\n", mode);
    return;
  }
  Sleep(3000);
  const std::wstring wideSwitch = std::wstring(ChildSwitch) + mode;
  const std::wstring child = LinuxProcessWith(std::string(wideSwitch.begin(), wideSwitch.end()));
  const std::wstring server = OwnWineServer();
  const double child0 = bench::LinuxCpuSeconds(child), server0 = bench::LinuxCpuSeconds(server);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const double child1 = bench::LinuxCpuSeconds(child), server1 = bench::LinuxCpuSeconds(server);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto share = [seconds](double a, double b) { return a < 0 || b < 0 ? -1.0 : (b - a) / seconds * 100; };
  std::printf("%ls cpu %.2f wineserver %.2f\n", mode, share(child0, child1), share(server0, server1));
  std::fflush(stdout);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wcsncmp(argv[1], ChildSwitch, std::wcslen(ChildSwitch)) == 0) {
    const std::wstring mode = argv[1] + std::wcslen(ChildSwitch);
    return mode == L"app" ? RunApplicationLoop() : RunTimerLoop();
  }
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 30;
  Measure(L"app", seconds > 0 ? seconds : 30);
  Measure(L"timer", seconds > 0 ? seconds : 30);
  return 0;
}
