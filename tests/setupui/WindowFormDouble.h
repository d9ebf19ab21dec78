// A stand-in form with a window for the application and window-routine tests: a real
// top-level window bound through the framework's class procedure
// (InitialWindowProc), with the state the application reads kept in plain
// fields the tests set. Its window forwards WM_POWERBROADCAST to the
// application, as a form does. It adds itself to the application and
// tells it when it goes. Header-only; test thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "setup/ui/sapplication.h"
#include "setup/ui/swindows.h"

namespace testsupport {

// Construction joins the application, creates the window and binds the two through AttachWindow;
// destruction undoes this in reverse. Calls from the application change plain fields or add a line
// to the journal, so a test can check both what was called and in which order.
class TWindowFormDouble : public IApplicationForm {
 public:
  // Shown: a visible window; topmost: WS_EX_TOPMOST.
  explicit TWindowFormDouble(const std::wstring& name, bool shown = true, bool topmost = false,
                       std::vector<std::wstring>* journal = nullptr)
      : Name(name), Journal(journal) {
    RegisterClassOnce();
    if (Application()) Application()->AddForm(this);
    // Has to come before CreateWindowExW: the window's first messages arrive during that call, and
    // no pointer to the form is passed in its creation parameter.
    SetFormBeingCreated(this);
    CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, ClassName(), name.c_str(), WS_POPUP | (shown ? WS_VISIBLE : 0),
                    100, 100, 200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    Mode = shown ? wmNormal : wmHidden;
  }
  ~TWindowFormDouble() override {
    Note(L"destroyed " + Name);
    // Set before FormDestroyed so that the application already sees the form as going away. The
    // window is destroyed last but still inside the destructor, because its final messages reach
    // Procedure and are recorded in Messages, which must still exist.
    Destroying = true;
    if (Application()) Application()->FormDestroyed(this);
    if (Window) DestroyWindow(Window);
  }

  static const wchar_t* ClassName() { return L"VelSetupTests.TWindowFormDouble"; }

  HWND WindowHandle() const override { return Window; }
  std::wstring FormClassName() const override { return L"TWindowFormDouble"; }
  std::wstring FormName() const override { return Name; }
  void AttachWindow(HWND window) override {
    Window = window;
    // Procedure finds the form through this slot; messages that arrive before it is set are not
    // recorded.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ++Attached;
  }
  WNDPROC WindowProcedure() override { return Procedure; }
  TFormWindowMode WindowMode() const override { return Mode; }
  void SetWindowMode(TFormWindowMode mode) override {
    Mode = mode;
    // Every mode other than wmHidden shows the window normally, so a maximised or minimised mode
    // is visible in Mode alone.
    ShowWindow(Window, mode == wmHidden ? SW_HIDE : SW_SHOWNORMAL);
    Note(L"mode " + std::to_wstring(mode) + L" " + Name);
  }
  bool IsLayeredState() const override { return Mode >= 4 && Mode <= 10; }
  void Show() override {
    Mode = wmNormal;
    ShowWindow(Window, SW_SHOWNORMAL);
    Note(L"show " + Name);
  }
  bool IsClosePending() const override { return ClosePending; }
  bool IsDestroying() const override { return Destroying; }
  void MarkDestroying() override { Destroying = true; }
  int32_t UseCount() const override { return Uses; }
  void ChangeUseCount(int32_t delta) override { Uses += delta; }
  bool HasLockForm() const override { return Locked; }
  // Only records the call; Locked keeps the value the test gave it.
  void ReleaseLock() override { Note(L"release lock " + Name); }
  void Tick() override { ++Ticks; }
  void UpdatePlacement() override { ++Placements; }
  void ReleaseAutomation() override { Note(L"release automation " + Name); }
  RECT GetMonitorRectAt(POINT point, int kind, int mode) override {
    // The override is borrowed and must outlive its use. Without one the call goes to the
    // application, which must then exist.
    if (MonitorOverride) return *MonitorOverride;
    return Application()->GetMonitorRectAt(point, kind, mode);
  }
  RECT GetOuterMargins() override { return OuterMargins; }

  std::wstring Name;
  // Optional and borrowed. It must outlive the form, whose destructor still writes to it.
  std::vector<std::wstring>* Journal;
  HWND Window = nullptr;
  int Attached = 0;
  TFormWindowMode Mode = wmHidden;
  bool ClosePending = false;
  bool Destroying = false;
  bool Locked = false;
  int32_t Uses = 0;
  int Ticks = 0;
  int Placements = 0;
  std::vector<UINT> Messages;  // every message the window procedure got
  RECT OuterMargins{0, 0, 0, 0};
  const RECT* MonitorOverride = nullptr;

 private:
  void Note(const std::wstring& line) {
    if (Journal) Journal->push_back(line);
  }

  static void RegisterClassOnce() {
    WNDCLASSW wc{};
    // The class stays registered after a form is gone, so later forms find it here and reuse it.
    if (GetClassInfoW(GetModuleHandleW(nullptr), ClassName(), &wc)) return;
    wc.lpfnWndProc = InitialWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ClassName();
    RegisterClassW(&wc);
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TWindowFormDouble*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Recorded before any handling, so Messages also holds the power broadcasts that never reach
    // DefWindowProcW.
    if (form) form->Messages.push_back(message);
    if (message == WM_POWERBROADCAST && Application()) {
      Application()->PowerBroadcast(window, static_cast<uint32_t>(wParam));
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
};

}  // namespace testsupport
