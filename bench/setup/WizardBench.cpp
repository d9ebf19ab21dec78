// Benchmarks of the installer wizard (the product's TMainForm on the
// built-in skin, as VelSetup shows it):
//   WizardBench page [runs]      (default 60)
//     one frame of the Tasks page at 96 and at ForceDPI 192: the realign
//     of its elements, the full repaint of the
//     back buffer, and repaint + presentation; against the floors of the
//     same size: memcpy and premultiplying of the pixels and a bare
//     UpdateLayeredWindowIndirect of a ready bitmap. Medians of the runs.
//   WizardBench idle [seconds]   (default 30)
//     the CPU share of the wizard left on its Welcome page against a
//     GetMessage loop of a window with a 16 ms SetTimer; each loop runs in
//     a child process ("--idle-child=wizard" / "--idle-child=timer"),
//     read from its Linux process after 3 s of settling, with the
//     wineserver's share beside it.
// The setup's ini goes to a folder under the temporary folder.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "bench/support/LinuxProcess.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "net/CurlAPI.h"
#include "setup/Main.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/SkinGen.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/simage.h"
#include "setup/ui/sskins.h"

namespace {

using bench::MedianMs;

void Report(const std::string& what, double ms) {
  std::printf("%-56s median %8.3f ms\n", what.c_str(), ms);
  std::fflush(stdout);
}

TSkinId SetupFormSkinId() {
  for (TSkinId id = 1; id <= 62; ++id)
    if (SkinClasses[id].Name && std::string(SkinClasses[id].Name) == "TDialogFormSkin_SetupForm")
      return id;
  return 0;
}

// The libraries and the setup session the wizard needs; forcedDpi 0 keeps
// the screen's.
class TWizardWorld {
 public:
  explicit TWizardWorld(int32_t forcedDpi) {
    // The libraries beside this program; the ini in a folder of its own.
    const std::wstring exeFolder = GetExeFolder();
    const std::wstring folder = IncludeTrailingSlash(GetTempFolder()) + L"WizardBench\\";
    ForceFolder(ExcludeTrailingSlash(folder));
    SetExePath(folder + L"VelSetup.exe");
    InstallSetupTexts();
    if (!PixwellBound()) BindPixwell(exeFolder, true);
    if (!CurlApiBound() && BindCurlApi(exeFolder, true)) CurlGlobalInit();
    InitImageFormats();
    CreateFontsLibrary();
    Session = std::make_unique<TSetupSession>(&CreateVelSetupSettings);
    SetupIni()->WriteInteger(L"Scale", L"ForceDPI", forcedDpi);
    SetupSettings()->SetInstallPath(folder + L"Game\\");
    StartApplication(VelSetupAppClass().Create());
  }
  ~TWizardWorld() {
    FreeApplication();
    Session.reset();
    FreeFontsLibrary();
    FreeImageFormats();
  }
  TMainForm* Wizard() { return CreateForm<TMainForm>(SetupFormSkinId(), nullptr); }

 private:
  std::unique_ptr<TSetupSession> Session;
};

void RunPage(int32_t forcedDpi, int runs) {
  TWizardWorld world(forcedDpi);
  std::unique_ptr<TMainForm> form(world.Wizard());
  form->Show();
  form->ShowPage(wpTasks);
  form->PaintBackBuffer();
  const int32_t w = form->BackBuffer()->Width, h = form->BackBuffer()->Height;
  const std::string what = "Tasks page " + std::to_string(w) + "x" + std::to_string(h) + " at " +
                           std::to_string(form->Dpi()) + " DPI ";
  const size_t count = size_t(w) * h;
  std::vector<TBGRAColor> source(count, 0x80406080), dest(count);
  Report(what + "memcpy", MedianMs(runs, [&] { std::memcpy(dest.data(), source.data(), count * 4); }));
  Report(what + "premultiply",
         MedianMs(runs, [&] { PremultiplyPixels(source.data(), dest.data(), count); }));
  HWND window = form->WindowHandle();
  RECT r;
  GetWindowRect(window, &r);
  TGDIImage ready(w, h, L"ready");
  ready.Fill(0x80406080);
  POINT src{0, 0}, dst{r.left, r.top};
  SIZE size{w, h};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UPDATELAYEREDWINDOWINFO info{sizeof info, nullptr, &dst, &size, ready.DC(), &src, 0, &blend,
                               ULW_ALPHA, nullptr};
  Report(what + "bare UpdateLayeredWindowIndirect",
         MedianMs(runs, [&] { UpdateLayeredWindowIndirect(window, &info); }));
  form->InvalidateAndPresent();
  Report(what + "realign", MedianMs(runs, [&] { form->Realign(); }));
  Report(what + "full repaint", MedianMs(runs, [&] {
           form->Invalidate();
           form->PaintBackBuffer();
         }));
  Report(what + "realign + repaint + presentation", MedianMs(runs, [&] {
           form->Realign();
           form->InvalidateAndPresent();
         }));
}

// ---- the idle loops (children)

const wchar_t* const ChildSwitch = L"--idle-child=";

int RunWizardLoop() {
  TWizardWorld world(0);
  TMainForm* form = world.Wizard();  // freed with the application
  form->Show();
  Application()->Run();
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc > 1 && std::wcsncmp(argv[1], ChildSwitch, std::wcslen(ChildSwitch)) == 0) {
    const std::wstring mode = argv[1] + std::wcslen(ChildSwitch);
    return mode == L"wizard" ? RunWizardLoop() : bench::RunTimerLoop(637, 488);
  }
  const std::wstring what = argc > 1 ? argv[1] : L"page";
  const int count = argc > 2 ? _wtoi(argv[2]) : 0;
  if (what == L"idle") {
    const int seconds = count > 0 ? count : 30;
    bench::MeasureIdleChild(ChildSwitch, L"wizard", seconds);
    bench::MeasureIdleChild(ChildSwitch, L"timer", seconds);
    return 0;
  }
  const int runs = count > 0 ? count : 60;
  RunPage(0, runs);
  RunPage(192, runs);
  return 0;
}
