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

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wcsncmp(argv[1], ChildSwitch, std::wcslen(ChildSwitch)) == 0) {
    const std::wstring mode = argv[1] + std::wcslen(ChildSwitch);
    return mode == L"app" ? RunApplicationLoop() : bench::RunTimerLoop(400, 300);
  }
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 30;
  bench::MeasureIdleChild(ChildSwitch, L"app", seconds > 0 ? seconds : 30);
  bench::MeasureIdleChild(ChildSwitch, L"timer", seconds > 0 ? seconds : 30);
  return 0;
}
