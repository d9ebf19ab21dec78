// Drives the wizard of the real VelSetup.exe by input alone for the setup's
// tests and the end-to-end road: the wizard is laid out in this process on
// the built-in skin to measure where its buttons and boxes are, and the
// real program's window is clicked at those places. Test-thread only; the
// test program carries the form tests' resources (built-in skin, cursors).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "common/PathUtil.h"
#include "setup/GameRoomDebugUtil.h"
#include "setup/Main.h"
#include "setup/SetupAppUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/simage.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormTestSupport.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowShot.h"

namespace setuptest {

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What a setup application made in this process needs of the framework:
// the setup's texts, the program's path (its setup ini goes beside it),
// the drawing library of the build folder, the image formats and the fonts
// library. All of it but the drawing library is freed again, with the log,
// when it goes.
class TInProcessFramework {
 public:
  explicit TInProcessFramework(const std::wstring& program) {
    InstallSetupTexts();
    SetExePath(program);
    Ready = PixwellBound() || BindPixwell(ExtractFolderPart(GetModulePath()), true);
    if (!Ready) return;
    InitImageFormats();
    CreateFontsLibrary();
  }
  ~TInProcessFramework() {
    FreeFontsLibrary();
    FreeImageFormats();
    FreeClientDebug();
    SetExePath(L"");
  }
  TInProcessFramework(const TInProcessFramework&) = delete;
  TInProcessFramework& operator=(const TInProcessFramework&) = delete;

  bool Ready = false;  // the drawing library is bound
};

// Places in the wizard's window (from its top-left corner, pixels at the
// display's 96 DPI or at the forced DPI), measured on the wizard laid out in this process on the
// same built-in skin.
struct TWizardPlaces {
  POINT Next{}, Cancel{}, DownloadBox{}, LaunchBox{};
  bool DownloadTicked = false;
};

// A visible top-level window of the process other than except.
inline HWND FindProcessWindow(DWORD processId, HWND except) {
  struct TFind {
    DWORD ProcessId;
    HWND Except;
    HWND Found = nullptr;
  } find{processId, except};
  EnumWindows(
      [](HWND window, LPARAM param) WINAPI -> BOOL {
        auto& f = *reinterpret_cast<TFind*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != f.ProcessId || window == f.Except || !IsWindowVisible(window)) return TRUE;
        f.Found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

inline HWND WaitForProcessWindow(DWORD processId, HWND except, DWORD limitMs) {
  HWND found = nullptr;
  testsupport::PumpMessagesUntil(
      [&] { return (found = FindProcessWindow(processId, except)) != nullptr; }, limitMs);
  return found;
}

inline void PressLeftButton() {
  for (DWORD flags : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
  }
}

// A click at a place of the window; the window is brought to the front first.
inline bool ClickAt(HWND window, POINT place) {
  SetForegroundWindow(window);
  RECT r;
  GetWindowRect(window, &r);
  if (!testsupport::MoveCursorTo(r.left + place.x, r.top + place.y)) return false;
  PressLeftButton();
  testsupport::PumpFor(600);
  return true;
}

// A key typed into the window, which takes the foreground first.
inline void TypeKey(HWND window, WORD vk) {
  SetForegroundWindow(window);
  SetFocus(window);
  testsupport::PumpFor(200);
  testsupport::SendKey(vk);
  testsupport::PumpFor(600);
}

// What the screen shows of the window (a layered window is read from the
// screen, not from its own DC), saved as <prefix><name>.png in the build
// folder.
inline testsupport::TWindowShot ShootScreenOf(HWND window, const std::wstring& name,
                                              const std::wstring& prefix = L"InstallerWizard-") {
  RECT r;
  GetWindowRect(window, &r);
  const testsupport::TWindowShot shot = testsupport::ShootScreen(r);
  testsupport::SavePng(shot, ExtractFolderPart(GetModulePath()) + prefix + name + L".png");
  return shot;
}

// The places of the product's wizard, laid out in this process on the
// built-in skin (program: a path whose folder takes the measuring run's
// setup ini and log; forcedDpi: the ini's [Scale] ForceDPI, 0: the
// display's).
inline TWizardPlaces MeasureWizard(const std::wstring& program, int forcedDpi = 0) {
  TWizardPlaces places;
  TInProcessFramework framework(program);
  EXPECT_TRUE(framework.Ready);
  if (framework.Ready) {
    TSetupSession session(&CreateVelSetupSettings);
    SetupIni()->WriteInteger(L"Scale", L"ForceDPI", forcedDpi);
    StartApplication(VelSetupAppClass().Create());
    std::unique_ptr<TMainForm> form(CreateForm<TMainForm>(
        testsupport::BuiltinSkinId("TDialogFormSkin_SetupForm"), nullptr));
    RECT window;
    GetWindowRect(form->WindowHandle(), &window);
    const LONG dx = form->Origin.x - window.left, dy = form->Origin.y - window.top;
    auto middle = [&](const TVisualElement* element) {
      const TRect r = element->BoundsRect;
      return POINT{dx + (r.left + r.right) / 2, dy + (r.top + r.bottom) / 2};
    };
    auto box = [&](const TVisualElement* element) {
      const TRect r = element->BoundsRect;
      return POINT{dx + r.left + (r.bottom - r.top) / 2, dy + (r.top + r.bottom) / 2};
    };
    places.Next = middle(form->NextBtn);
    places.Cancel = middle(form->CancelBtn);
    places.DownloadBox = box(form->TasksDownloadContentCheckBox);
    places.LaunchBox = box(form->LastLaunchClientCheckBox);
    places.DownloadTicked = form->TasksDownloadContentCheckBox->Checked;
    form.reset();
    FreeApplication();
  }
  return places;
}

}  // namespace setuptest
