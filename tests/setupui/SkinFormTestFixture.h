// Shared by the tests of the setup's skinned dialogs on real layered
// windows: the drawing library, the fonts library, an application with the
// built-in skin whose forms take the fixture's DPI (96 unless a test sets
// another), the setup's texts, and input by SendInput to the window the
// test holds in front.
// Test-thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/Skin.h"
#include "setup/ui/SetupTexts.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sformwindow.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// DPI aware at the DPI it is given; the tests own their forms, so closed
// forms are hidden, never freed.
class TSkinFormTestApp : public TApplication {
 public:
  TSkinFormTestApp(std::wstring className, const int32_t& dpi) : Name(std::move(className)), Dpi(dpi) {}
  std::wstring GetAppName() override { return L"VelTests"; }
  std::wstring ClassName() const override { return Name; }
  bool IsDpiAware() override { return true; }
  void GetDpiOverride(int32_t& dpi, int32_t, const RECT&) override { dpi = Dpi; }
  bool FreesClosedForms() override { return false; }
  std::wstring GetResourceSuffix() override { return L"1"; }
  TSkinLibraryClass SkinLibraryClass() override { return MakeBrowserApplicationSkinLibrary; }

 private:
  std::wstring Name;
  const int32_t& Dpi;
};

class SkinFormTest : public ::testing::Test {
 protected:
  // appClassName: the class name the test application reports.
  explicit SkinFormTest(std::wstring appClassName) : AppClassName(std::move(appClassName)) {}

  static void SetUpTestSuite() { BindPixwellForTests(); }
  void SetUp() override {
    CreateFontsLibrary();
    StartApplication(std::make_unique<TSkinFormTestApp>(AppClassName, FormDpi));
    Application()->UpdateClock();
    InstallSetupTexts();
  }
  // A derived fixture frees its forms first.
  void TearDown() override {
    Foreground = nullptr;
    FreeApplication();
    FreeFontsLibrary();
  }

  static void Pump() { PumpFor(120); }

  // Makes the window the one in front, and the one the input below takes
  // the foreground back to.
  void BringToFront(HWND window) {
    Foreground = window;
    SetForegroundWindow(Foreground);
    SetFocus(Foreground);
    Pump();
  }
  void KeepForeground() {
    if (!Foreground || GetForegroundWindow() == Foreground) return;
    SetForegroundWindow(Foreground);
    SetFocus(Foreground);
    Pump();
  }
  static bool InFront(TForm* form) { return GetForegroundWindow() == form->WindowHandle(); }

  // Presses the keys in order and lets them go in reverse.
  void SendKeys(const std::vector<WORD>& keys) {
    KeepForeground();
    std::vector<INPUT> inputs;
    auto key = [](WORD vk, bool up) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = vk;
      in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      return in;
    };
    for (WORD k : keys) inputs.push_back(key(k, false));
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) inputs.push_back(key(*k, true));
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    Pump();
  }
  static void MouseButton(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
    Pump();
  }
  // A left click in the middle of the form's element.
  void ClickAt(TForm* form, const TVisualElement* e) {
    KeepForeground();
    const TRect r = e->BoundsRect;
    ASSERT_TRUE(MoveCursorTo(form->Origin.x + (r.left + r.right) / 2, form->Origin.y + (r.top + r.bottom) / 2));
    MouseButton(MOUSEEVENTF_LEFTDOWN);
    MouseButton(MOUSEEVENTF_LEFTUP);
  }

  // The DPI the application's forms take.
  int32_t FormDpi = 96;
  HWND Foreground = nullptr;

 private:
  std::wstring AppClassName;
};

}  // namespace testsupport
