/*
 * Implements the Win32 window behind a form: creates it, routes its messages to handlers, and
 * keeps the form's bounds, state and DPI in step with it. Messages enter through a per-form thunk
 * at WindowProcEntry and go through WndProc to a handler. SetWindowMode and SetWindowBounds push
 * the form's record (WindowState, Origin, size) out to the window, and SyncBoundsFromWindow pulls
 * the real rectangle back. SyncingWindow marks the outward direction, so that messages caused by
 * SyncWindow do not change the state again. Painting goes to FBackBuffer, which Present shows by a
 * layered update or by requesting WM_PAINT.
 */
#include "setup/ui/sformwindow.h"

#include <float.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/ThreadUtil.h"
#include "common/si18n.h"
#include "setup/ui/sautomations.h"
#include "setup/ui/sformpaint.h"
#include "setup/ui/sicons.h"
#include "setup/ui/spopupmenu.h"
#include "setup/ui/sskins.h"
#include "setup/ui/swindows.h"

namespace {

const wchar_t FormsTag[] = L"SForms:";
// Source-over, constant alpha 255, per-pixel alpha.
const BLENDFUNCTION LayeredBlend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
// Time after the last presentation at which PresentIfNeeded frees the FPresentation copy.
constexpr uint64_t PresentationKeepMs = 10000;

int32_t RectWidth(const RECT& r) { return r.right - r.left; }
int32_t RectHeight(const RECT& r) { return r.bottom - r.top; }

// Positive margins grow the rectangle outwards: 100,100,500,400 with 8 on each side becomes
// 92,92,508,408.
void InflateByMargins(RECT& rect, const RECT& margins) {
  rect.left -= margins.left;
  rect.top -= margins.top;
  rect.right += margins.right;
  rect.bottom += margins.bottom;
}

// Climbs from the focused window through its parents. GetFocus sees the calling thread's input
// queue, so focus held by another thread gives false.
bool IsWindowOrChildFocused(HWND window) {
  for (HWND focused = GetFocus(); focused; focused = GetParent(focused)) {
    GlobalDebug().Debug(L"IsWindowOrChildFocused " + std::to_wstring(uintptr_t(window)) + L"  Focused=" +
                        std::to_wstring(uintptr_t(focused)));
    if (focused == window) return true;
  }
  return false;
}

// Windows may refuse SetForegroundWindow to a process that is not in front. The second attempt
// therefore runs with this thread's input attached to the foreground thread and with the
// foreground lock timeout set to 0.
void ForceForegroundWindow(HWND window) {
  if (!window) return;
  if (GetForegroundWindow() != window) {
    BringWindowToTop(window);
    if (!SetForegroundWindow(window)) {
      HWND foreground = GetForegroundWindow();
      const DWORD own = GetCurrentThreadId();
      const DWORD other = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
      if (foreground && other != own) {
        const bool attached = AttachThreadInput(own, other, TRUE) != FALSE;
        AllowSetForegroundWindow(GetCurrentProcessId());
        DWORD timeout = 0;
        // The timeout is a setting shared by the whole user session, so it is read before it is
        // zeroed and written back after the second attempt.
        SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
        BringWindowToTop(window);
        SetForegroundWindow(window);
        // This action takes the number itself in the pointer argument, not the address of a
        // variable, hence the cast.
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t(timeout)),
                              SPIF_SENDCHANGE);
        if (attached) AttachThreadInput(own, other, FALSE);
      }
    }
  }
  SetActiveWindow(window);
  // Focusing the window itself would take the focus away from a child control that already has it.
  if (!IsWindowOrChildFocused(window)) SetFocus(window);
}

// Restores a flag on every way out.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  // Sets false, not the earlier value, so a second guard on the same flag would end the outer
  // one's protection early. SyncWindow and ChangeDpi test their flag before they take a guard.
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

void CheckThread() { ::CheckMainThread(); }

// Throws ERangeError instead of wrapping: INT32_MAX + 1 throws rather than turning into a large
// negative coordinate.
int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) throw ERangeError();
  return r;
}

int32_t CheckedSub(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw ERangeError();
  return r;
}

}  // namespace

// ---------------------------------------------------------------- creation

TForm::TForm() = default;

void TForm::Create(TSkinId skinId, TForm* owner) {
  CheckThread();
  // Until the end of Create this makes RequestHotCheck do nothing.
  Constructing = true;
  TimerElements.clear();
  ChildForms.clear();
  Effects.clear();
  LastShownState = wmNormal;
  TApplication* app = Application();
  const int32_t appDpi = app ? app->Dpi() : 0;
  int32_t dpi = appDpi;
  OwnerForm = owner;
  // An owned form starts with its owner's DPI, unless ffApplicationDpi asks for the application's.
  if (owner && !(GetFormFlags() & ffApplicationDpi)) {
    dpi = owner->FDpi;
    // A form with neither position nor size starts at the centre of its owner: an owner at 100,100
    // to 500,300 gives 300,200. While there is no window, GetMonitorDpi finds the monitor from
    // this point.
    if (Origin.x == 0 && Origin.y == 0 && GetWidthPx() == 0 && GetHeightPx() == 0) {
      RECT r;
      owner->GetScreenRect(r);
      Origin = {r.left + RectWidth(r) / 2, r.top + RectHeight(r) / 2};
    }
  }
  GetMonitorDpi(dpi);
  // Set before Construct, because skin values fetched while the elements are built are cached
  // under the current FDpi.
  FDpi = dpi;
  Construct(skinId, nullptr);
  // Until SyncWindow sets it from WindowState, SetWindowBounds takes its branch for forms that are
  // not shown and stores the bounds directly.
  Visible = false;
  CreateWindowHandle();
  if (app) app->AddForm(this);
  if (owner) owner->ChildForms.push_back(this);
  SyncWindow();
  InitializeForm();
  AfterInitialize();
  InvalidateAndPresent();
  Constructing = false;
}

void TForm::GetWindowClassName(std::wstring& name) {
  TApplication* app = Application();
  name = (app ? app->GetAppName() : std::wstring()) + L"." + ClassName();
}

void TForm::CreateWindowHandle() {
  std::wstring className;
  GetWindowClassName(className);
  // Windows refuses class names longer than 256 characters.
  if (className.size() > 256) className.resize(256);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const bool layered = UsesLayeredWindow();
  WNDCLASSW wc{};
  bool registered = false;
  // Forms with the same class name share one window class. A registered class is reused if it has
  // our initial procedure; a foreign one under that name is unregistered first.
  if (GetClassInfoW(instance, className.c_str(), &wc)) {
    if (wc.lpfnWndProc == InitialWindowProc)
      registered = true;
    else
      UnregisterClassW(className.c_str(), instance);
  }
  if (!registered) {
    wc = WNDCLASSW{};
    // A plain window is invalidated as a whole when its size changes. A layered one gets its
    // picture from Present and needs no such redraw.
    wc.style = CS_DBLCLKS | (layered ? 0 : CS_HREDRAW | CS_VREDRAW);
    wc.lpfnWndProc = InitialWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = className.c_str();
    if (!RegisterClassW(&wc)) RaiseLastOSError();
  }
  // Binds a plain window procedure to this form's WindowProcEntry. It is made once and freed in
  // DestroyWindowHandle, after the window is gone.
  if (!FThunk) FThunk = MakeWindowProcInstance(TWindowMethod::Of<&TForm::WindowProcEntry>(this));
  if (!FThunk) throw Exception(ClassName() + L" cannot make its window procedure");

  // The structure keeps pointers to FSourcePoint and LayeredBlend, so Present just changes the
  // point's value. Since one pointer leads into the form itself, the form must stay at its
  // address.
  FUpdateInfo = UPDATELAYEREDWINDOWINFO{};
  FUpdateInfo.cbSize = sizeof FUpdateInfo;
  FUpdateInfo.pptSrc = &FSourcePoint;
  FUpdateInfo.pblend = &LayeredBlend;

  const uint32_t flags = GetFormFlags();
  DWORD style = WS_POPUP | (WindowState != wmHidden ? WS_VISIBLE : 0);
  DWORD exStyle = 0;
  // The thick frame lets the system resize the window. WMNCCalcSize keeps it from taking any room.
  if (IsSizeable() && layered) style |= WS_THICKFRAME;
  if (flags & ffMaximizeBox) style |= WS_MAXIMIZEBOX;
  if (flags & ffMinimizeBox) style |= WS_MINIMIZEBOX;
  // Without WS_CLIPCHILDREN the blit in WMPaint would draw over child windows.
  if (layered)
    exStyle |= WS_EX_LAYERED;
  else
    style |= WS_CLIPCHILDREN;
  if (flags & ffClickThrough) exStyle |= WS_EX_TRANSPARENT;
  // WS_EX_APPWINDOW gives the window a taskbar button, while a tool window has none.
  exStyle |= (flags & ffAppWindow) ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW;
  if (flags & ffNoActivate) exStyle |= WS_EX_NOACTIVATE;
  if (flags & ffTopmost) exStyle |= WS_EX_TOPMOST;
  // An owner window keeps this one above it. With ffNoOwner the form is still in its owner's
  // ChildForms, but Windows knows nothing of the relation.
  HWND ownerWindow = (!(flags & ffNoOwner) && OwnerForm) ? OwnerForm->FWindow : nullptr;

  HWND window;
  {
    // CreateWindowExW sends messages before it returns. While this flag is set, WMSize ignores
    // them.
    TFlagGuard creating(CreatingWindow);
    SetFormBeingCreated(this);
    // _control87(0, 0) reads the control word without changing it. Code run during window creation
    // may alter it, so the exception mask and rounding mode are put back afterwards; the scaling
    // arithmetic depends on them.
    const unsigned int fpu = _control87(0, 0);
    window = CreateWindowExW(exStyle, className.c_str(), Caption.c_str(), style, Origin.x, Origin.y, GetWidthPx(),
                             GetHeightPx(), ownerWindow, nullptr, instance, nullptr);
    _control87(fpu, _MCW_EM | _MCW_RC);
    if (FormBeingCreated() == this) SetFormBeingCreated(nullptr);
  }
  if (!window) RaiseLastOSError();
  FWindow = window;
  if (flags & ffAcceptFiles) DragAcceptFiles(window, TRUE);
  if (flags & ffDwmFrame) ExtendFrameIntoClientArea();
}

void TForm::ExtendFrameIntoClientArea() {
  // dwmapi.dll is bound when first needed: the setup's forms never ask.
  struct TMargins {
    int Left, Right, Top, Bottom;
  };
  using TIsEnabled = HRESULT(WINAPI*)(BOOL*);
  using TSetAttribute = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);
  using TGetAttribute = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
  using TExtend = HRESULT(WINAPI*)(HWND, const TMargins*);
  // Loaded on the first call and kept for the life of the process; a failed load is not tried
  // again.
  static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  if (!dwm || !FWindow) return;
  auto proc = [](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dwm, name)); };
  auto isEnabled = reinterpret_cast<TIsEnabled>(proc("DwmIsCompositionEnabled"));
  auto setAttribute = reinterpret_cast<TSetAttribute>(proc("DwmSetWindowAttribute"));
  auto getAttribute = reinterpret_cast<TGetAttribute>(proc("DwmGetWindowAttribute"));
  auto extend = reinterpret_cast<TExtend>(proc("DwmExtendFrameIntoClientArea"));
  BOOL composed = FALSE;
  // Nothing is changed unless the four entry points exist and desktop composition is on.
  // WMDwmCompositionChanged calls this method again when composition is switched.
  if (!isEnabled || !setAttribute || !getAttribute || !extend || FAILED(isEnabled(&composed)) || !composed) return;
  const DWORD policy = 2;  // DWMNCRP_ENABLED for DWMWA_NCRENDERING_POLICY (2)
  HRESULT result = setAttribute(FWindow, 2, &policy, sizeof policy);
  if (FAILED(result)) {
    GlobalDebug().Debug(L"Unable to set DwmSetWindowAttribute HRESULT=" + std::to_wstring(long(result)), ClassName());
    return;
  }
  // Margins of -1 extend the frame over the whole window.
  const TMargins margins{-1, -1, -1, -1};
  result = extend(FWindow, &margins);
  if (FAILED(result)) {
    GlobalDebug().Debug(L"Unable to set DwmExtendFrameIntoClientArea HRESULT=" + std::to_wstring(long(result)),
                        ClassName());
    return;
  }
  BOOL rendering = FALSE;
  getAttribute(FWindow, 1, &rendering, sizeof rendering);  // DWMWA_NCRENDERING_ENABLED
}

// ---------------------------------------------------------------- destruction

TForm::~TForm() {
  CheckThread();
  // From here on WindowProcEntry passes messages straight to DefWindowProcW, and Present returns
  // at once.
  Destroying = true;
  // A child's destructor takes it out of this list. The extra removal below makes sure that the
  // loop ends in any case, and it compares the pointer without following it.
  while (!ChildForms.empty()) {
    TForm* child = ChildForms.back();
    // Set before delete because derived destructors run ahead of ~TForm, and the child must not
    // handle messages while they do.
    child->Destroying = true;
    delete child;
    RemoveFromList(ChildForms, child);  // a child that did not leave by itself
  }
  if (OwnerForm) RemoveFromList(OwnerForm->ChildForms, this);
  if (TApplication* app = Application()) app->FormDestroyed(this);
  // These point at elements that DestroyChildren is about to free.
  FFocused = FHot = FCaptured = FPressed = nullptr;
  // A count above 0 means that a message of this form is still being handled further up the stack.
  // The exception is thrown and caught on the spot, so it is logged while the destructor carries
  // on.
  if (FUseCount > 0) {
    try {
      throw Exception(L"Form InUse=" + std::to_wstring(FUseCount));
    } catch (const Exception& e) {
      GlobalDebug().Exception(&e, ClassName());
    }
  }
  DestroyChildren();
  DestroyWindowHandle();
  FBackBuffer.reset();
  MovedElements.clear();
}

// The order matters: automation is released while the handle is still valid, the window is
// destroyed next, and the thunk is freed last because the window calls it until it is gone.
void TForm::DestroyWindowHandle() {
  if (FWindow) {
    ReleaseAutomation();
    // Reports child windows that are still alive. The callback receives a bare number, so the cast
    // to IApplicationForm* fixes which base pointer that number stands for.
    EnumChildWindows(FWindow, ReportLiveChildWindow, reinterpret_cast<LPARAM>(static_cast<IApplicationForm*>(this)));
    HWND window = FWindow;
    // FWindow keeps its value during this call, because messages sent by DestroyWindow are passed
    // on with it.
    DestroyWindow(window);
    FWindow = nullptr;
  }
  // Outside the test on FWindow, so the thunk is also freed when window creation failed.
  if (FThunk) {
    FreeWindowProcInstance(FThunk);
    FThunk = nullptr;
  }
  FPresentation.reset();
}

void TForm::ReleaseAutomation() {
  AutomationReleased = true;
  // Read before the base class releases the provider, since the pointer may be gone afterwards.
  const bool hadProvider = AutomationProvider != nullptr;
  TVisualElement::ReleaseAutomation();
  if (hadProvider) ClearWindowProvider(FWindow);
}

// ---------------------------------------------------------------- window procedure

void TForm::WindowProcEntry(TWindowMessage& message) {
  // Stays false when no handler takes the message, when one fails before setting it, and while the
  // form is being destroyed. In these cases DefWindowProcW gives the answer.
  bool handled = false;
  if (!Destroying) {
    // Marks the form as busy in a handler, which the destructor checks. Handlers can nest, hence a
    // count and not a flag.
    ++FUseCount;
    try {
      WndProc(message, handled);
    } catch (const std::exception& e) {
      // Nothing may leave a window procedure: every failure is logged.
      GlobalDebug().Exception(&e, ClassName());
    }
    --FUseCount;
  }
  if (!handled) message.Result = CallWindowProcW(DefWindowProcW, FWindow, message.Msg, message.WParam, message.LParam);
}

// Runs the form's procedure directly, without SendMessage. Messages that no handler takes still
// reach DefWindowProcW, which SetCaption relies on.
LRESULT TForm::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
  TWindowMessage record{message, wParam, lParam, 0};
  WindowProcEntry(record);
  return record.Result;
}

// The routing table of the form's window messages. A message without an
// entry is not handled (DefWindowProcW answers it).
void TForm::WndProc(TWindowMessage& message, bool& handled) {
  using THandler = void (TForm::*)(TWindowMessage&, bool&);
  struct TRoute {
    UINT Msg;
    THandler Handler;
  };
  // Searched from the top, and the first match wins. WM_SETTINGCHANGE and WM_DISPLAYCHANGE share a
  // handler, which tells them apart by Msg.
  static const TRoute Routes[] = {
      {WM_MOVE, &TForm::WMMove},
      {WM_SIZE, &TForm::WMSize},
      {WM_ACTIVATE, &TForm::WMActivate},
      {WM_PAINT, &TForm::WMPaint},
      {WM_CLOSE, &TForm::WMClose},
      {WM_ERASEBKGND, &TForm::WMEraseBkgnd},
      {WM_SHOWWINDOW, &TForm::WMShowWindow},
      {WM_GETMINMAXINFO, &TForm::WMGetMinMaxInfo},
      {WM_WINDOWPOSCHANGING, &TForm::WMWindowPosChanging},
      {WM_WINDOWPOSCHANGED, &TForm::WMWindowPosChanged},
      {WM_NCCALCSIZE, &TForm::WMNCCalcSize},
      {WM_SYSCOMMAND, &TForm::WMSysCommand},
      {WM_DPICHANGED, &TForm::WMDpiChanged},
      {WM_SIZING, &TForm::WMSizing},
      {WM_MOVING, &TForm::WMMoving},
      {WM_ENTERSIZEMOVE, &TForm::WMEnterSizeMove},
      {WM_EXITSIZEMOVE, &TForm::WMExitSizeMove},
      {WM_CAPTURECHANGED, &TForm::WMCaptureChanged},
      {WM_CANCELMODE, &TForm::WMCancelMode},
      {WM_ENABLE, &TForm::WMEnable},
      {WM_QUERYENDSESSION, &TForm::WMQueryEndSession},
      {WM_ENDSESSION, &TForm::WMEndSession},
      {WM_SETTINGCHANGE, &TForm::WMSettingChange},
      {WM_DISPLAYCHANGE, &TForm::WMSettingChange},
      {WM_ACTIVATEAPP, &TForm::WMActivateApp},
      {WM_TIMECHANGE, &TForm::WMTimeChange},
      {WM_SETCURSOR, &TForm::WMSetCursor},
      {WM_MOUSEACTIVATE, &TForm::WMMouseActivate},
      {WM_COPYDATA, &TForm::WMCopyData},
      {WM_INPUTLANGCHANGEREQUEST, &TForm::WMInputLangChangeRequest},
      {WM_GETICON, &TForm::WMGetIcon},
      {WM_UPDATEUISTATE, &TForm::WMUpdateUIState},
      {WM_POWERBROADCAST, &TForm::WMPowerBroadcast},
      {WM_DROPFILES, &TForm::WMDropFiles},
      {WM_HOTKEY, &TForm::WMHotKey},
      {WM_DWMCOMPOSITIONCHANGED, &TForm::WMDwmCompositionChanged},
      {WM_NCHITTEST, &TForm::WMNCHitTest},
      {WM_HSCROLL, &TForm::WMHScroll},
      {WM_MOUSELEAVE, &TForm::WMMouseLeave},
      {WM_GETOBJECT, &TForm::WMGetObject},
      {0x0313, &TForm::WMPopupSystemMenu},
  };
  for (const TRoute& route : Routes)
    if (route.Msg == message.Msg) {
      (this->*route.Handler)(message, handled);
      // A routed message ends here even if its handler left handled false; it then goes to
      // DefWindowProcW and not to the ranges below.
      return;
    }
  // The ranges: non-client buttons, key messages, client mouse messages.
  if (message.Msg >= WM_NCLBUTTONDOWN && message.Msg <= WM_NCMBUTTONDBLCLK)
    WMNCMouse(message, handled);
  else if ((message.Msg >= WM_KEYFIRST && message.Msg <= 0x0109) || message.Msg == WM_IME_CHAR)
    WMKey(message, handled);
  else if (message.Msg >= WM_MOUSEFIRST && message.Msg <= WM_MOUSEHWHEEL)
    WMMouse(message, handled);
}

void TForm::WMPaint(TWindowMessage&, bool& handled) {
  // A layered window gets its picture from Present, so its WM_PAINT is left to the default
  // procedure.
  if (UsesLayeredWindow()) return;
  PAINTSTRUCT ps;
  // BeginPaint also validates the update region. Without it Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(FWindow, &ps);
  if (dc) {
    SetMapMode(dc, MM_TEXT);
    // The back buffer is repainted only when something changed. If the window was merely
    // uncovered, the old picture is copied again.
    if (RepaintPending()) {
      if (TApplication* app = Application()) FLastPresentation = app->Clock();
      PaintBackBuffer();
    }
    if (FBackBuffer) BitBlt(dc, 0, 0, FBackBuffer->Width, FBackBuffer->Height, FBackBuffer->DC(), 0, 0, SRCCOPY);
  }
  EndPaint(FWindow, &ps);
  handled = true;
}

void TForm::WMMove(TWindowMessage&, bool&) { SyncBoundsFromWindow(); }

void TForm::WMSize(TWindowMessage& message, bool& handled) {
  if (CreatingWindow) return;
  handled = true;
  message.Result = 0;
  // During SyncWindow the state is already the wanted one, so only the bounds are read back below.
  if (!SyncingWindow) {
    // The system can report a restored or maximised size for a window that is not visible. Such a
    // form counts as hidden.
    const bool visible = IsWindowVisible(FWindow) != FALSE;
    switch (message.WParam) {
      case SIZE_RESTORED: SetWindowMode(visible ? wmNormal : wmHidden); break;
      case SIZE_MINIMIZED: SetWindowMode(wmMinimized); break;
      case SIZE_MAXIMIZED: SetWindowMode(visible ? wmMaximized : wmHidden); break;
      default: break;
    }
  }
  SyncBoundsFromWindow();
}

void TForm::WMActivate(TWindowMessage& message, bool& handled) {
  // The high word carries the minimised state, so the whole WParam can be non-zero even when the
  // window is being deactivated.
  const bool activated = LOWORD(message.WParam) != 0;
  SetActive(activated);
  // DefWindowProcW would normally set the focus here, but it does not see this message because it
  // is marked as handled.
  if (activated && (WindowState == wmNormal || WindowState == wmMaximized)) SetFocus(FWindow);
  handled = true;
  message.Result = 0;
}

void TForm::WMClose(TWindowMessage& message, bool& handled) {
  // The default procedure would destroy the window at once. Marking the message as handled leaves
  // the decision to CancelForm.
  CancelForm();
  handled = true;
  message.Result = 0;
}

void TForm::WMEraseBkgnd(TWindowMessage& message, bool& handled) {
  // Skipping the background avoids flicker, as WMPaint copies the finished picture over the
  // window.
  handled = true;
  message.Result = 0;
}

void TForm::WMShowWindow(TWindowMessage& message, bool&) {
  if (SyncingWindow) return;
  // WParam 0 with SW_PARENTCLOSING means that the owner window is being minimised, so the form
  // records itself as minimised and not as hidden.
  if ((WindowState == wmNormal || WindowState == wmMaximized) && message.WParam == 0 &&
      message.LParam == SW_PARENTCLOSING)
    SetWindowMode(wmMinimized);
}

void TForm::WMGetMinMaxInfo(TWindowMessage& message, bool& handled) {
  auto* info = reinterpret_cast<MINMAXINFO*>(message.LParam);
  RECT area, outer;
  GetWorkArea(area, outer, mrWorkArea, false);
  // The work area without the skin's outer margins. The size actually used is settled in
  // WMWindowPosChanging.
  info->ptMaxSize = {RectWidth(area), RectHeight(area)};
  handled = true;
  message.Result = 0;
}

void TForm::WMWindowPosChanging(TWindowMessage& message, bool&) {
  auto* pos = reinterpret_cast<WINDOWPOS*>(message.LParam);
  // While maximised, a request that both moves and sizes the window is replaced by the monitor's
  // area, whatever numbers it holds. SyncWindow makes use of this.
  if (WindowState == wmMaximized) {
    if (!(pos->flags & (SWP_NOSIZE | SWP_NOMOVE | 0x8000))) {
      RECT area = GetMonitorRect((GetFormFlags() & ffMaximizeOverMonitor) ? mrMonitor : mrWorkArea, mmNearest);
      pos->x = area.left;
      pos->y = area.top;
      pos->cx = RectWidth(area);
      pos->cy = RectHeight(area);
    }
  } else if (EdgeSnappingReady && !SyncingWindow && (pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE))
    SnapWindowPos(*pos);
  // Runs after pinning and snapping, so the size limits have the last word: with a minimum width
  // of 400, a request for 300 becomes 400.
  if (!(pos->flags & SWP_NOSIZE)) {
    int32_t w = pos->cx, h = pos->cy;
    ConstrainSize(w, h);
    pos->cx = w;
    pos->cy = h;
  }
}

void TForm::WMWindowPosChanged(TWindowMessage&, bool&) { SyncBoundsFromWindow(); }

namespace {

std::wstring Hex8(LPARAM value) {
  wchar_t text[16];
  // Cutting down to 32 bits first keeps sign extension out of the text: the low half 0x80000000
  // prints as 80000000.
  swprintf(text, 16, L"%08lX", static_cast<unsigned long>(static_cast<uint32_t>(value)));
  return text;
}

}  // namespace

void TForm::WMEnable(TWindowMessage& message, bool& handled) {
  Enabled = message.WParam != 0;
  handled = true;
  message.Result = 0;
}

void TForm::WMQueryEndSession(TWindowMessage& message, bool& handled) {
  GlobalDebug().Message(L"Query end session Opt=0x" + Hex8(message.LParam));
  TApplication* app = Application();
  // 1 lets the session end. Without an application object nobody can object, so the answer is also
  // 1.
  message.Result = (!app || app->AllowEndSession(this, true)) ? 1 : 0;
  handled = true;
}

void TForm::WMEndSession(TWindowMessage& message, bool& handled) {
  // WParam 0 means that the session is not ending after all, for example because another program
  // refused.
  if (message.WParam != 0) {
    GlobalDebug().Message(L"End session Opt=0x" + Hex8(message.LParam));
    if (TApplication* app = Application()) app->EndSession(this);
  }
  handled = true;
  message.Result = 0;
}

void TForm::WMSettingChange(TWindowMessage& message, bool&) {
  if (TApplication* app = Application()) app->InvalidateTaskbarInfo();
  if (message.Msg == WM_SETTINGCHANGE) InitTimeZone();
}

void TForm::WMActivateApp(TWindowMessage& message, bool& handled) {
  TApplication* app = Application();
  // WParam 1 means that the application is being activated. The activation is then passed to the
  // topmost modal form, so that a form it blocks does not stay in front.
  if (message.WParam != 1 || !app) return;
  IApplicationForm* modal = app->TopModalForm();
  if (!modal) return;
  SetActiveWindow(modal->WindowHandle());
  handled = true;
  message.Result = 0;
}

void TForm::WMTimeChange(TWindowMessage&, bool&) { InitTimeZone(); }

void TForm::WMSetCursor(TWindowMessage& message, bool& handled) {
  // Outside the client area the default procedure picks the cursor. Inside, answering 1 stops it
  // from replacing the cursor the form has set.
  if (LOWORD(message.LParam) != HTCLIENT) return;
  handled = true;
  message.Result = 1;
}

void TForm::WMMouseActivate(TWindowMessage& message, bool& handled) {
  if (!(GetFormFlags() & ffNoActivate)) return;
  // A click on a no-activate form closes open menus here. A click on a menu form must not, or the
  // menu would vanish before the click reaches it.
  if (!dynamic_cast<TPopupMenuForm*>(this)) ClosePopupMenus();
  handled = true;
  // The window is not activated, but the click is still delivered.
  message.Result = MA_NOACTIVATE;
}

void TForm::WMPopupSystemMenu(TWindowMessage& message, bool& handled) {
  handled = true;
  ShowWindowMenu();
  message.Result = 1;
}

bool TForm::ShowWindowMenu() {
  if (IsLayeredState()) return false;
  auto menu = std::make_unique<TPopupMenu>();
  // Each bit offers a command, and the state filters it. With bits 0x1F and state wmNormal the
  // menu gets Hide, Minimize, Maximize, a separator and CancelForm; the 0x4 entry drops out
  // because it needs another state.
  const uint32_t bits = GetWindowMenuItems();
  const TFormWindowMode state = WindowState;
  auto add = [&](TI18NTextId text, void (TForm::*click)()) {
    menu->AddItem(SI18NText(text), [this, click](TMenuItem&) { (this->*click)(); });
  };
  if ((bits & 0x10) && state != wmHidden) add(45, &TForm::Hide);
  if ((bits & 0x2) && (state == wmNormal || state == wmMaximized)) add(46, &TForm::Minimize);
  if ((bits & 0x4) && state != wmNormal) add(47, &TForm::ToggleMaximized);
  if ((bits & 0x8) && state != wmMaximized) add(48, &TForm::Maximize);
  if (bits & 0x1) {
    if (menu->Count() > 0) menu->AddSeparator();
    add(49, &TForm::CancelForm);
  }
  // Without entries there is no menu, and the caller learns that nothing was shown.
  if (menu->Count() == 0) return false;
  if (state == wmNormal || state == wmMaximized) Show();
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  // Held by the form so that the menu outlives this call. The handlers capture this, so they
  // depend on the form as well. An earlier window menu is replaced.
  FWindowMenu = std::move(menu);
  FWindowMenu->Popup(this, cursor);
  return true;
}

void TForm::WMCopyData(TWindowMessage& message, bool& handled) {
  handled = true;
  message.Result = 0;
  if (message.LParam == 0) return;
  // The sender sees 2 when CopyData accepts the data, 1 when it refuses, and 0 when there was
  // none. The data is valid only while the message is being handled, so CopyData must copy what it
  // wants to keep.
  message.Result = CopyData(*reinterpret_cast<const COPYDATASTRUCT*>(message.LParam)) ? 2 : 1;
}

void TForm::WMInputLangChangeRequest(TWindowMessage& message, bool& handled) {
  TApplication* app = Application();
  // Left unhandled, the request reaches the default procedure, which switches the layout. Marking
  // it as handled blocks the switch.
  if (app && app->AllowInputLanguageChange()) return;
  handled = true;
  message.Result = 0;
}

void TForm::WMGetIcon(TWindowMessage& message, bool& handled) {
  // The form's own icon goes first, then the application's. If neither has the requested size, the
  // message stays unhandled.
  TIconImage* icon = Icon;
  if (!icon)
    if (TApplication* app = Application()) icon = app->Icon();
  if (!icon) return;
  HICON handle = nullptr;
  if (message.WParam == ICON_SMALL || message.WParam == ICON_SMALL2)
    handle = icon->Small;
  else if (message.WParam == ICON_BIG)
    handle = icon->Large;
  if (!handle) return;
  message.Result = reinterpret_cast<LRESULT>(handle);
  handled = true;
}

void TForm::WMUpdateUIState(TWindowMessage&, bool&) { Invalidate(); }

void TForm::WMPowerBroadcast(TWindowMessage& message, bool&) {
  if (TApplication* app = Application()) app->PowerBroadcast(FWindow, static_cast<uint32_t>(message.WParam));
}

void TForm::WMDropFiles(TWindowMessage& message, bool& handled) {
  HDROP drop = reinterpret_cast<HDROP>(message.WParam);
  // Releases the drop handle on each way out, also when DropFiles throws. The names are therefore
  // copied into strings first.
  struct TFinish {
    HDROP Drop;
    ~TFinish() { DragFinish(Drop); }
  } finish{drop};
  // The index 0xFFFFFFFF asks for the number of files.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::wstring> names;
  for (UINT i = 0; i < count; ++i) {
    // With no buffer the call returns the length without the terminator. For a.txt that is 5, so
    // the buffer holds 6 characters and is cut back to 5 after the copy.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name;
    if (length > 0) {
      name.assign(length + 1, L'\0');
      DragQueryFileW(drop, i, name.data(), length + 1);
      name.resize(wcsnlen(name.c_str(), name.size()));
    }
    names.push_back(name);
  }
  if (DropFiles(names)) {
    handled = true;
    message.Result = 0;
  }
}

void TForm::WMDwmCompositionChanged(TWindowMessage& message, bool& handled) {
  if (!(GetFormFlags() & ffDwmFrame)) return;
  ExtendFrameIntoClientArea();
  handled = true;
  message.Result = 0;
}

void TForm::WMHotKey(TWindowMessage& message, bool&) {
  // WParam is the hot key's id. The high word of LParam is the virtual-key code, and the low word
  // holds the modifiers.
  HotKey(int32_t(message.WParam), uint32_t(message.LParam), HIWORD(message.LParam));
}

namespace {

#ifndef SPI_GETWINARRANGING
#define SPI_GETWINARRANGING 0x0082
#endif

// A failed read counts as full-window dragging.
bool FullWindowDragging() {
  BOOL full = TRUE;
  if (!SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0)) return true;
  return full != FALSE;
}

// A failed read counts as off.
bool WindowArranging() {
  BOOL on = FALSE;
  if (!SystemParametersInfoW(SPI_GETWINARRANGING, 0, &on, 0)) return false;
  return on != FALSE;
}

// The high bit says that the key is down now. The other bits are ignored.
bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// v := t - o when |v + o - t| < d (d of 0 or less never snaps).
void Snap(int32_t& v, int32_t t, int32_t o, int32_t d) {
  // The 64-bit sum cannot overflow. With v 1315, o 600, t 1920 and d 10 the gap is 5, so v becomes
  // 1320 and the far edge lands on 1920.
  if (d > 0 && std::abs(int64_t(v) + o - t) < d) v = t - o;
}

}  // namespace

// Changes the proposed position in place, in up to four steps: restore the dragged rectangle,
// align a docked window, snap to nearby edges, and undo the move if the caption would leave the
// screen.
void TForm::SnapWindowPos(WINDOWPOS& pos) {
  const int32_t d = FormSkin().EdgeDocking;
  if (d <= 0) return;
  RECT area, outer;
  // When only an outline is dragged, the window stays where it was, so the monitor is taken from
  // the cursor instead.
  const bool outlineDragging = !FullWindowDragging() && SizeMoveMode != 0;
  GetWorkArea(area, outer, mrWorkArea, outlineDragging);
  const bool arranging = WindowArranging();
  const bool keyboardDocking = arranging && (KeyDown(VK_LWIN) || KeyDown(VK_RWIN)) &&
                               (KeyDown(VK_UP) || KeyDown(VK_DOWN) || KeyDown(VK_LEFT) || KeyDown(VK_RIGHT));
  const int32_t W = GetWidthPx(), H = GetHeightPx();
  bool dock = SizeMoveMode == 2 || keyboardDocking;
  // The drag has just ended, and either the size is unchanged or the system's window arranging is
  // off. The last dragged rectangle is put back and docking is dropped. In SizeMoveStart, right
  // and bottom hold width and height, not edges.
  if (SizeMoveMode == 2 && ((pos.cx == W && pos.cy == H) || !arranging)) {
    pos.x = SizeMoveStart.left;
    pos.y = SizeMoveStart.top;
    pos.cx = SizeMoveStart.right;
    pos.cy = SizeMoveStart.bottom;
    dock = false;
  }
  if (dock) {
    // A docked window lies flush with the work area. Moving it to outer pushes the skin's outer
    // margins past the edge, so that the visible frame meets it.
    if (pos.x == area.left) pos.x = outer.left;
    if (pos.y == area.top) pos.y = outer.top;
    if (pos.x + pos.cx == area.right) {
      int32_t cx = outer.right - pos.x, cy = pos.cy;
      ConstrainSize(cx, cy);
      // If the limits changed the width, the right edge is kept. With x 960, outer.right 1928 and
      // a maximum width of 800, cx goes from 968 to 800 and x becomes 1128.
      if (cx != outer.right - pos.x) pos.x = outer.right - cx;
      pos.cx = cx;
    }
    if (pos.y + pos.cy == area.bottom) {
      int32_t cx = pos.cx, cy = outer.bottom - pos.y;
      ConstrainSize(cx, cy);
      if (cy != outer.bottom - pos.y) pos.y = outer.bottom - cy;
      pos.cy = cy;
    }
  }
  if (AllowsFreePlacement() || keyboardDocking) return;
  int32_t x = pos.x, y = pos.y;
  Snap(x, outer.left, 0, d);
  Snap(y, outer.top, 0, d);
  // For the far edges the current width or height is the offset. These calls come second, so they
  // win if both sides are within reach.
  Snap(x, outer.right, W, d);
  Snap(y, outer.bottom, H, d);
  pos.x = x;
  pos.y = y;
  const RECT proposed{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  // If the caption would leave the virtual screen, the user could no longer grab the window. The
  // proposal is then replaced by the current bounds.
  if (!IsCaptionOnScreen(GetMonitorRect(mrWorkArea, mmVirtualScreen), proposed)) {
    pos.x = Origin.x;
    pos.y = Origin.y;
    pos.cx = W;
    pos.cy = H;
  }
}

bool TForm::IsCaptionOnScreen(const RECT& area, const RECT& r) {
  // Without a caption in view there is nothing to keep reachable, so these cases count as on
  // screen.
  if (WindowState == wmHidden || IsLayeredState()) return true;
  const int32_t caption = GetSkinLength(FormSkin().CaptionHeight);
  if (caption <= 0) return true;
  // The band is smaller than the caption, so a sliver at the edge is not enough. A window at
  // 100,50 to 500,400 with a caption of 30 gives 110,54 to 490,76.
  const RECT band{r.left + 10, r.top + 4, r.right - 10, r.top + std::min<int32_t>(r.bottom - r.top, caption) - 4};
  return band.left < area.right && area.left < band.right && band.top < area.bottom && area.top < band.bottom;
}

void TForm::WMSizing(TWindowMessage& message, bool&) {
  // Windows reads this rectangle back after the message, so changes to it steer the resize.
  RECT& r = *reinterpret_cast<RECT*>(message.LParam);
  const int edge = int(message.WParam);
  const int32_t W = GetWidthPx(), H = GetHeightPx();
  if (!SyncingWindow) {
    // The window of a maximised form lacks the outer margins, while the form's bounds include
    // them, as SyncBoundsFromWindow shows. The shift carries the proposal over to the form's
    // coordinates.
    if (SizeMoveMode == 1 && SizeMoveFromMaximized) {
      const RECT outerMargins = GetOuterMargins();
      OffsetRect(&r, -outerMargins.left, -outerMargins.top);
    }
    if (WindowState != wmMaximized) {
      RECT area, outer;
      GetWorkArea(area, outer, mrWorkArea, false);
      const bool bottomEdge = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
      const bool topEdge = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
      // Dragging the bottom edge should leave the top alone, and the reverse. If the fixed edge
      // has moved, the vertical extent goes back: with Origin.y 100 and height 400, a proposed top
      // of 0 gives 100 to 500 again.
      if ((bottomEdge && r.top != Origin.y) || (topEdge && r.bottom != Origin.y + H)) {
        r.top = Origin.y;
        r.bottom = Origin.y + H;
      }
      const int32_t d = FormSkin().EdgeDocking;
      int32_t v;
      if (r.left == Origin.x) {
        if (r.right != Origin.x + W) {
          // The right edge has moved while the left has not, so the right one may snap: with
          // outer.right 1928 and d 10, 1921 becomes 1928.
          v = r.right;
          Snap(v, outer.right, 0, d);
          r.right = v;
        } else {
          v = r.left;
          Snap(v, outer.left, 0, d);
          r.left = v;
        }
      }
      if (r.top == Origin.y) {
        if (r.bottom != Origin.y + H) {
          v = r.bottom;
          Snap(v, outer.bottom, 0, d);
          r.bottom = v;
        } else {
          v = r.top;
          Snap(v, outer.top, 0, d);
          r.top = v;
        }
      }
      if (!IsCaptionOnScreen(outer, r)) r = {Origin.x, Origin.y, Origin.x + W, Origin.y + H};
    }
  }
  int32_t width = r.right - r.left, height = r.bottom - r.top;
  const int32_t askedWidth = width, askedHeight = height;
  ConstrainSize(width, height);
  if (width != askedWidth) {
    // The dragged edge gives way and the opposite one stays put. Dragging the left edge with
    // r.right 500, a minimum width of 300 and an asked width of 250 puts r.left at 200.
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
      r.left = r.right - width;
    else
      r.right = r.left + width;
  }
  if (height != askedHeight) {
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
      r.top = r.bottom - height;
    else
      r.bottom = r.top + height;
  }
  if (SyncingWindow) return;
  if (WindowState != wmMaximized) {
    // The form takes the new bounds before the window has them, so the next WM_SIZING is compared
    // with this step and not with the start of the drag.
    SetBoundsFromWindowRect(r);
    FullRepaintPending = true;
  }
  // Updated at each step, so it holds the latest rectangle of the drag, with width and height in
  // its last two fields.
  SizeMoveStart = {Origin.x, Origin.y, GetWidthPx(), GetHeightPx()};
}

void TForm::WMMoving(TWindowMessage& message, bool&) {
  if (SyncingWindow) return;
  const RECT& r = *reinterpret_cast<const RECT*>(message.LParam);
  // Remembers where the drag has got to, so that SnapWindowPos can return to it when the drag
  // ends.
  SizeMoveStart = {r.left, r.top, GetWidthPx(), GetHeightPx()};
}

void TForm::WMEnterSizeMove(TWindowMessage&, bool&) {
  // SizeMoveMode is 1 inside the system's move or size loop, 2 once the mouse capture is lost
  // within it, and 0 otherwise.
  SizeMoveMode = 1;
  // Kept apart from WindowState, which can change during the drag.
  SizeMoveFromMaximized = WindowState == wmMaximized;
  SizeMoveStart = {Origin.x, Origin.y, GetWidthPx(), GetHeightPx()};
}

void TForm::WMExitSizeMove(TWindowMessage&, bool&) {
  SizeMoveMode = 0;
  EndSizeMove();
}

void TForm::WMCaptureChanged(TWindowMessage&, bool&) {
  // The loop is ending, and the system may now propose a docked position. SnapWindowPos treats
  // mode 2 as the moment to accept it or put the window back.
  if (SizeMoveMode == 1) SizeMoveMode = 2;
}

void TForm::WMCancelMode(TWindowMessage&, bool&) {
  SetCapturedElement(nullptr);
  SizeMoveMode = 0;
}

void TForm::WMNCCalcSize(TWindowMessage& message, bool& handled) {
  handled = true;
  // Returning 0 with the rectangle untouched makes the whole window client area, so no system
  // frame is visible.
  message.Result = 0;
}

void TForm::WMSysCommand(TWindowMessage& message, bool& handled) {
  // The system uses the low four bits of the command for itself. 0xF032, for example, is masked to
  // 0xF030, which is SC_MAXIMIZE.
  switch (message.WParam & 0xFFF0) {
    case SC_MINIMIZE: SetWindowMode(wmMinimized); break;
    case SC_MAXIMIZE: SetWindowMode(wmMaximized); break;
    case SC_RESTORE: ToggleMaximized(); break;
    default: return;
  }
  handled = true;
  message.Result = 0;
}

void TForm::WMDpiChanged(TWindowMessage& message, bool&) {
  // While the window is being dragged, the point under the cursor is kept in place. The rectangle
  // suggested in LParam is not used.
  ChangeDpi(HIWORD(message.WParam), SizeMoveMode != 0);
}

// ---------------------------------------------------------------- window state

void TForm::SetWindowMode(TFormWindowMode mode) {
  if (mode == WindowState) return;
  // Recorded only on leaving a shown state, so going from maximised to minimised to hidden still
  // remembers maximised for Show.
  if ((mode == wmHidden || mode == wmMinimized) && (WindowState == wmNormal || WindowState == wmMaximized))
    LastShownState = WindowState;
  WindowState = mode;
  // Child forms are told when WindowState is already new but the window has not yet followed.
  ForEachChildForm(&TForm::OwnerStateChanged);
  SyncWindow();
}

void TForm::ForEachChildForm(void (TForm::*step)()) {
  // A step may remove its own form from the list, so the index advances only if the same child is
  // still there. If A leaves A, B, C at index 0, B moves to 0 and is called next.
  for (size_t i = 0; i < ChildForms.size();) {
    TForm* child = ChildForms[i];
    (child->*step)();
    if (i < ChildForms.size() && ChildForms[i] == child) ++i;
  }
}

HWND TForm::ZOrderWindow() {
  const uint32_t flags = GetFormFlags();
  if (flags & ffTopmost) return HWND_TOPMOST;
  if (flags & ffBottom) return HWND_BOTTOM;
  return HWND_TOP;
}

UINT TForm::PositionFlags() {
  const uint32_t flags = GetFormFlags();
  // A maximised form is sized by ShowWindow, so here only its z-order is set, unless it has
  // ffBottom.
  if (WindowState == wmMaximized)
    return (flags & ffBottom) ? SWP_SHOWWINDOW | SWP_NOACTIVATE : SWP_NOSIZE | SWP_NOMOVE;
  return (flags & (ffNoActivate | ffBottom)) ? SWP_SHOWWINDOW | SWP_NOACTIVATE : SWP_SHOWWINDOW;
}

void TForm::SyncWindow() {
  // Also stops recursion, as the window calls below send messages that can lead back here.
  if (!FWindow || SyncingWindow) return;
  TFlagGuard syncing(SyncingWindow);
  const uint32_t flags = GetFormFlags();
  auto place = [&] {
    return SetWindowPos(FWindow, ZOrderWindow(), Origin.x, Origin.y, GetWidthPx(), GetHeightPx(),
                        PositionFlags()) != FALSE;
  };
  switch (WindowState) {
    case wmHidden:
      Visible = false;
      ShowWindow(FWindow, SW_HIDE);
      break;
    case wmNormal:
      Visible = true;
      // Done before the window appears, so that a layered form shows up with its picture ready.
      if (RepaintPending()) Present();
      // These forms must not take the foreground, so Show is skipped. SW_SHOWNORMAL activates the
      // window and is used only to bring it back from an icon.
      if (flags & ffNoActivate) {
        if (!place()) GlobalDebug().LastError(L"SetWindowPos", FormsTag);
        if (IsIconic(FWindow)) ShowWindow(FWindow, SW_SHOWNORMAL);
      } else {
        place();
        if (flags & ffBottom) {
          if (IsIconic(FWindow)) ShowWindow(FWindow, SW_SHOWNORMAL);
        } else {
          ShowWindow(FWindow, SW_SHOWNORMAL);
          Show();
        }
      }
      break;
    case wmMinimized:
      Visible = true;
      ShowWindow(FWindow, SW_MINIMIZE);
      break;
    case wmMaximized:
      Visible = true;
      if (!UsesLayeredWindow() && WindowsVersionAtLeast(wv10) && !IsWindowVisible(FWindow))
        ShowWindow(FWindow, SW_MINIMIZE);
      else
        place();
      Present();
      ShowWindow(FWindow, SW_SHOWMAXIMIZED);
      // The zeros are not what the window gets: neither SWP_NOSIZE nor SWP_NOMOVE is set, so
      // WMWindowPosChanging replaces them with the monitor's area.
      SetWindowPos(FWindow, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    default: break;
  }
  EnabledChanged();
}

void TForm::Show() {
  BringToFront();
  // SetWindowMode leads to SyncWindow, which can call Show again. By then the state is a shown
  // one, so the second call only brings the window forward.
  if (WindowState == wmHidden || WindowState == wmMinimized) SetWindowMode(LastShownState);
}

void TForm::BringToFront() { ForceForegroundWindow(FWindow); }

void TForm::ToggleMaximized() {
  // Also answers SC_RESTORE, so a hidden or minimised form returns to its last shown state. A
  // normal one is maximised only if it has ffMaximizeBox.
  if (WindowState == wmMaximized)
    SetWindowMode(wmNormal);
  else if (WindowState != wmNormal)
    SetWindowMode(LastShownState);
  else if (GetFormFlags() & ffMaximizeBox)
    SetWindowMode(wmMaximized);
}

void TForm::SetActive(bool value) {
  FullRepaintPending = true;
  if (value == Active) return;
  Active = value;
  FHot = nullptr;
  ForEachChildForm(&TForm::OwnerActiveChanged);
  // A plain window repaints through WM_PAINT and needs the request now. A layered one is presented
  // at the next Tick, as the repaint is pending.
  if (!UsesLayeredWindow() && FWindow) InvalidateRect(FWindow, nullptr, FALSE);
  ActiveChanged();
  if (TApplication* app = Application()) app->FormActivated(this);
}

void TForm::SetFocusedControl(TVisualElement* element) {
  if (element == FFocused) return;
  // A refused element leaves the focus where it was. Null is accepted and clears it.
  if (element && (!element->Visible || !element->GetEnabled() || !element->CanFocus())) return;
  TVisualElement* old = FFocused;
  // Changed before the notifications, so both elements already see the new focus.
  FFocused = element;
  if (old) old->FocusChanged();
  if (element) element->FocusChanged();
  FullRepaintPending = true;
}

void TForm::SetCaption(const std::wstring& text) {
  Caption = text;
  // WM_SETTEXT has no route in WndProc, so DefWindowProcW receives it and stores the title.
  if (FWindow) Perform(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Caption.c_str()));
  FullRepaintPending = true;
}

void TForm::Tick() {
  // Goes backwards and tests the index again, because a tick may remove elements. If the first of
  // three leaves just one in the list, index 1 is skipped and index 0 still runs.
  for (size_t i = TimerElements.size(); i-- > 0;)
    if (i < TimerElements.size()) TimerElements[i]->TimerTick();
  if (FFocused) FFocused->TimerTick();
  PresentIfNeeded();
  // The mouse re-check: only while the pointer is over this window.
  if (HotCheckPending) {
    POINT cursor{0, 0};
    if (!GetCursorPos(&cursor) || WindowFromPoint(cursor) != FWindow) HotCheckPending = false;
  }
  if (HotCheckPending) {
    // Cleared before the call, so a request made during UpdateCursor is kept for the next Tick.
    HotCheckPending = false;
    UpdateCursor(true);
  }
}

void TForm::RequestHotCheck() {
  if (!Constructing && !ClosePending) HotCheckPending = true;
}

void TForm::ForgetElement(TVisualElement& element) {
  // Goes through SetFocusedControl, which calls FocusChanged on the element. ForgetElement must
  // therefore run while the element is still alive.
  if (FFocused == &element) SetFocusedControl(nullptr);
  if (FHot == &element) FHot = nullptr;
  if (FCaptured == &element) FCaptured = nullptr;
  if (FPressed == &element) FPressed = nullptr;
}

bool TForm::GetEnabled() { return Enabled && !LockForm; }

bool TForm::IsSizeable() {
  // The size is fixed only if minimum and maximum are equal and non-zero in both directions. A
  // fixed width with a free height still counts as sizeable.
  return !(MinSize.cx != 0 && MinSize.cx == MaxSize.cx && MinSize.cy != 0 && MinSize.cy == MaxSize.cy);
}

void TForm::SetRightToLeft(bool value) {
  RightToLeft = value;
  if (FBackBuffer) FBackBuffer->SetRightToLeft(value);
}

void TForm::BeginMoveBounds() { ++InMoveBoundsRel; }

void TForm::EndMoveBounds() {
  if (InMoveBoundsRel <= 0) {
    GlobalDebug().Error(L"InMoveBoundsRel count error");
    return;
  }
  // Calls nest, and only the outermost end clears the marks and the list.
  if (--InMoveBoundsRel > 0) return;
  for (TVisualElement* element : MovedElements) element->MovedMark = false;
  MovedElements.clear();
}

// ---------------------------------------------------------------- presentation

void TForm::Present() {
  CheckThread();
  if (Destroying || !FWindow || !FBackBuffer) return;
  if (!UsesLayeredWindow()) {
    // Only asks for a repaint; the painting itself happens in WMPaint.
    RedrawWindow(FWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    return;
  }
  if (TApplication* app = Application()) FLastPresentation = app->Clock();
  PaintBackBuffer();
  const uint8_t kind = GetSkinWindowKind();
  // With corner rectangles only the corners need per-pixel alpha. The rest can be sent as opaque
  // straight from the back buffer.
  const bool corners = kind == 0 && !FCorners.empty();
  TGDIImage* source = FBackBuffer.get();
  if (kind == 0) {
    if (!FPresentation)
      FPresentation = std::make_unique<TGDIImage>(FBackBuffer->Width, FBackBuffer->Height, ClassName());
    if (corners) {
      // The copy may date from before a resize. It must match the back buffer, as both are sent
      // with the same source point and size.
      if (FPresentation->Width != FBackBuffer->Width || FPresentation->Height != FBackBuffer->Height)
        FPresentation->Resize(FBackBuffer->Width, FBackBuffer->Height, true);
      const RECT whole{0, 0, FBackBuffer->Width, FBackBuffer->Height};
      for (const TRect& corner : FCorners) {
        RECT cut;
        // Clips the corner to the picture. IntersectRect returns false when nothing is left to
        // copy.
        if (IntersectRect(&cut, &corner, &whole)) FPresentation->CopyRectFromGDIImage(*FBackBuffer, cut);
      }
    } else {
      // Per-pixel blending in a layered update expects colours already multiplied by their alpha.
      FPresentation->AssignPremultiplied(*FBackBuffer);
      source = FPresentation.get();
    }
  }
  RECT windowRect{0, 0, 0, 0};
  if (!GetWindowRect(FWindow, &windowRect)) windowRect = RECT{0, 0, 0, 0};
  // The back buffer includes the outer margins, but a maximised window does not. With margins of
  // 8, a 1920 by 1040 window shows the part of a 1936 by 1056 buffer that starts at 8,8.
  if (GetWindowLongW(FWindow, GWL_STYLE) & WS_MAXIMIZE) {
    const RECT outer = GetOuterMargins();
    FDestPosition = {windowRect.left, windowRect.top};
    FDestSize = {RectWidth(windowRect), RectHeight(windowRect)};
    FSourcePoint = {outer.left, outer.top};
  } else {
    FSourcePoint = {0, 0};
    FDestPosition = Origin;
    FDestSize = {FBackBuffer->Width, FBackBuffer->Height};
  }
  const bool iconic = IsIconic(FWindow) != FALSE;
  // Null position and size leave the icon's placement alone and update just the picture.
  FUpdateInfo.pptDst = iconic ? nullptr : &FDestPosition;
  FUpdateInfo.psize = iconic ? nullptr : &FDestSize;
  FUpdateInfo.hdcSrc = source->DC();
  FUpdateInfo.dwFlags = (corners || kind == 1) ? ULW_OPAQUE : ULW_ALPHA;
  FUpdateInfo.prcDirty = nullptr;
  UpdateLayeredWindowIndirect(FWindow, &FUpdateInfo);
  // Second pass: after the opaque picture each corner is sent again with alpha, limited to its
  // rectangle by prcDirty. In the reverse order the opaque pass would cover the corners.
  if (corners) {
    FUpdateInfo.hdcSrc = FPresentation->DC();
    FUpdateInfo.dwFlags = ULW_ALPHA;
    for (const TRect& corner : FCorners) {
      FUpdateInfo.prcDirty = &corner;
      UpdateLayeredWindowIndirect(FWindow, &FUpdateInfo);
    }
    // The pointer leads into FCorners, which UpdateCornerRects replaces, so it must not outlast
    // this call.
    FUpdateInfo.prcDirty = nullptr;
  }
}

void TForm::PresentIfNeeded() {
  if (RepaintPending() && WindowState != wmHidden) {
    Present();
    return;
  }
  TApplication* app = Application();
  // Frees the memory of a form that has been still for a while. Present creates the copy again
  // when it needs one.
  if (FPresentation && app && app->IntervalElapsed(FLastPresentation, PresentationKeepMs)) FPresentation.reset();
}

void TForm::InvalidateAndPresent() {
  FullRepaintPending = true;
  Present();
}

void TForm::UpdateCornerRects() {
  FCorners = Skin ? CornerRectsFor(GetWidthPx(), GetHeightPx(), GetSkinLength(FormSkin().CornerSize))
                  : std::vector<TRect>();
}

uint8_t TForm::GetSkinWindowKind() { return FormSkin().WindowKind; }

// ---------------------------------------------------------------- bounds

void TForm::SetWidthPx(int32_t width) {
  SetWindowBounds({Origin.x, Origin.y, Origin.x + width, Origin.y + GetHeightPx()}, false);
}

void TForm::SetHeightPx(int32_t height) {
  SetWindowBounds({Origin.x, Origin.y, Origin.x + GetWidthPx(), Origin.y + height}, false);
}

void TForm::SetBoundsPx(const TRect& rect) {
  TVisualElement::SetBoundsPx(rect);
  SizeChanged();
}

void TForm::SizeChanged() {
  // The buffer follows the form's size before the base class and the corner rectangles are
  // updated.
  if (FBackBuffer && (FBackBuffer->Width != GetWidthPx() || FBackBuffer->Height != GetHeightPx()))
    FBackBuffer->Resize(GetWidthPx(), GetHeightPx(), true);
  TVisualElement::SizeChanged();
  UpdateCornerRects();
  FullRepaintPending = true;
}

void TForm::GetClientRect(TRect& rect) {
  rect = BoundsRect;
  if (!Skin) return;
  const TRect m = GetSkinRect(FormSkin().ClientMargins);
  rect = {rect.left + m.left, rect.top + m.top, rect.right - m.right, rect.bottom - m.bottom};
}

void TForm::GetScreenRect(RECT& rect) const {
  rect = {Origin.x, Origin.y, Origin.x + GetWidthPx(), Origin.y + GetHeightPx()};
}

void TForm::ConstrainSize(int32_t& width, int32_t& height) const {
  // A limit of 0 means no limit. The maximum is applied last and would win over a larger minimum,
  // which SetSizeConstraints rules out by raising the maximum.
  if (MinSize.cx != 0 && width < MinSize.cx) width = MinSize.cx;
  if (MinSize.cy != 0 && height < MinSize.cy) height = MinSize.cy;
  if (MaxSize.cx != 0 && width > MaxSize.cx) width = MaxSize.cx;
  if (MaxSize.cy != 0 && height > MaxSize.cy) height = MaxSize.cy;
}

void TForm::SetSizeConstraints(SIZE minimum, SIZE maximum) {
  // A maximum of 0 is no limit, not a limit below the minimum.
  if (minimum.cx != 0 && maximum.cx != 0 && maximum.cx < minimum.cx) maximum.cx = minimum.cx;
  // A minimum of 400 with a maximum of 300 gives a maximum of 400, which fixes that side.
  if (minimum.cy != 0 && maximum.cy != 0 && maximum.cy < minimum.cy) maximum.cy = minimum.cy;
  MinSize = minimum;
  MaxSize = maximum;
}

void TForm::SetWindowBounds(const TRect& screenRect, bool force) {
  // Coordinates too far apart throw here instead of wrapping into a negative size.
  int32_t width = CheckedSub(screenRect.right, screenRect.left);
  int32_t height = CheckedSub(screenRect.bottom, screenRect.top);
  ConstrainSize(width, height);
  const POINT origin{screenRect.left, screenRect.top};
  const bool sameSize = width == GetWidthPx() && height == GetHeightPx();
  if (!force && origin.x == Origin.x && origin.y == Origin.y && sameSize) return;
  // For a shown form only the window is moved. Snapping and limits may change the request in
  // WMWindowPosChanging, and the form then takes the actual result from WMWindowPosChanged.
  if (FWindow && Visible && WindowState != wmMinimized && WindowState != wmHidden) {
    SetWindowPos(FWindow, nullptr, origin.x, origin.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // SyncBoundsFromWindow ignores hidden and minimised forms, so here the bounds must be stored
  // directly.
  Origin = origin;
  if (!sameSize) SetBoundsPx({0, 0, width, height});
  if (FWindow) MoveWindow(FWindow, origin.x, origin.y, width, height, FALSE);
  FormMoved();
}

void TForm::SetPositionAndSize(const POINT* position, const SIZE* size) {
  // A null position or size keeps the current one.
  POINT origin = position ? *position : Origin;
  int32_t width = size ? size->cx : GetWidthPx();
  int32_t height = size ? size->cy : GetHeightPx();
  // Limited before the edges are added up, so that they match the size that will be used.
  ConstrainSize(width, height);
  SetWindowBounds({origin.x, origin.y, CheckedAdd(origin.x, width), CheckedAdd(origin.y, height)}, false);
}

void TForm::SyncBoundsFromWindow() {
  // In these states the window's rectangle is not the one the form should return to.
  if (!FWindow || WindowState == wmHidden || WindowState == wmMinimized) return;
  RECT rect{0, 0, 0, 0};
  if (!GetWindowRect(FWindow, &rect)) rect = RECT{0, 0, 0, 0};
  // The form's bounds include the outer margins, which a maximised window leaves out. A window of
  // 0,0,1920,1040 with margins of 8 gives -8,-8,1928,1048.
  if (GetWindowLongW(FWindow, GWL_STYLE) & WS_MAXIMIZE) InflateByMargins(rect, GetOuterMargins());
  SetBoundsFromWindowRect(rect);
}

void TForm::SetBoundsFromWindowRect(const RECT& rect) {
  if (rect.right < -16382) return;  // a minimised window far off the screen
  const int32_t width = RectWidth(rect), height = RectHeight(rect);
  const bool sameSize = width == GetWidthPx() && height == GetHeightPx();
  // One change can arrive as WM_MOVE, WM_SIZE and WM_WINDOWPOSCHANGED. After the first the
  // rectangle matches, so FormMoved does not run again.
  if (rect.left == Origin.x && rect.top == Origin.y && sameSize) return;
  Origin = {rect.left, rect.top};
  // The element's own bounds start at 0,0, and the screen position is kept in Origin.
  if (!sameSize) SetBoundsPx({0, 0, width, height});
  FormMoved();
}

RECT TForm::GetMonitorRect(int kind, int mode) {
  TApplication* app = Application();
  if (!app) return RECT{0, 0, 0, 0};
  if (FWindow) return app->GetWindowMonitorRect(FWindow, kind, mode);
  RECT screen;
  GetScreenRect(screen);
  // Without a window, the centre of the form's rectangle picks the monitor.
  return app->GetMonitorRectAt({screen.left + RectWidth(screen) / 2, screen.top + RectHeight(screen) / 2}, kind, mode);
}

RECT TForm::GetMonitorRectAt(POINT point, int kind, int mode) {
  TApplication* app = Application();
  return app ? app->GetMonitorRectAt(point, kind, mode) : RECT{0, 0, 0, 0};
}

RECT TForm::GetOuterMargins() {
  if (!Skin) return RECT{0, 0, 0, 0};
  return GetSkinRect(FormSkin().OuterMargins);
}

void TForm::GetWorkArea(RECT& area, RECT& outerArea, int kind, bool fromCursor) {
  area = fromCursor ? GetMonitorRectAt(TApplication::GetMousePos(), kind, mmNearest) : GetMonitorRect(kind, mmNearest);
  // The area a form's bounds may fill, so that its visible frame, without the outer margins, just
  // fits the work area.
  outerArea = area;
  InflateByMargins(outerArea, GetOuterMargins());
}

void TForm::PlaceAt(SIZE size, TForm* reference, int mode, int monitorKind) {
  int32_t width = size.cx, height = size.cy;
  ConstrainSize(width, height);
  POINT centre;
  RECT refRect{0, 0, 0, 0};
  if (reference) {
    reference->GetScreenRect(refRect);
    const bool shown = reference->WindowState == wmNormal || reference->WindowState == wmMaximized;
    // A hidden or minimised reference has no useful place on screen, so its monitor is used
    // instead.
    const RECT r = (mode != pmCentreOnMonitor && shown) ? refRect : reference->GetMonitorRect(monitorKind, mmNearest);
    centre = {r.left + RectWidth(r) / 2, r.top + RectHeight(r) / 2};
  } else {
    // Point 1,1 normally lies on the primary monitor, whose corner is at 0,0.
    const RECT r = GetMonitorRectAt({1, 1}, monitorKind, mmNearest);
    centre = {r.left + RectWidth(r) / 2, r.top + RectHeight(r) / 2};
  }
  // A centre of 960,540 and a size of 400 by 300 give 760,390.
  POINT origin{centre.x - width / 2, centre.y - height / 2};
  // Above the reference form; without one there is nothing to stand on and
  // the window is centred on the monitor as in mode 0.
  if (mode == pmAboveForm && reference) origin.y = refRect.top - height;
  SIZE fitted{width, height};
  // May change both the position and the size to fit the monitor.
  if (TApplication* app = Application()) app->FitWindowRect(origin, fitted, this, monitorKind);
  SetPositionAndSize(&origin, &fitted);
}

void TForm::PlaceAtF(double width, double height, TForm* reference, int mode) {
  PlaceAt({ScaleToPixels(0, width), ScaleToPixels(0, height)}, reference, mode, mrMonitor);
}

void TForm::UpdatePlacement() {
  POINT origin = Origin;
  SIZE size{GetWidthPx(), GetHeightPx()};
  if (TApplication* app = Application()) app->FitWindowRect(origin, size, this, mrWorkArea);
  SetPositionAndSize(&origin, &size);
}

// ---------------------------------------------------------------- DPI

void TForm::GetMonitorDpi(int32_t& dpi) {
  TApplication* app = Application();
  if (!app) return;
  const RECT workArea = GetMonitorRect(mrWorkArea, mmNearest);
  app->GetDpiOverride(dpi, dpi, workArea);
}

void TForm::SetDpi(TPoint, int32_t dpi) { ChangeDpi(dpi, false); }

void TForm::ChangeDpi(int32_t dpi, bool keepCursorPoint) {
  // SetWindowBounds below can move the window to a monitor with another DPI, which sends
  // WM_DPICHANGED while this change is still under way.
  if (ChangingDpi) {
    GlobalDebug().Debug(L"InChangeScale");
    return;
  }
  GetMonitorDpi(dpi);
  // Tested after GetMonitorDpi, which may have replaced the value.
  if (dpi < 96 || dpi == FDpi) return;
  TFlagGuard changing(ChangingDpi);
  const POINT cursor = TApplication::GetMousePos();
  const bool keep = keepCursorPoint && !(cursor.x == 0 && cursor.y == 0);
  // This point and the limits below are turned into logical units while FDpi still has the old
  // value. A minimum of 400 pixels at 96 DPI thus becomes 600 at 144.
  const TPointF kept = keep ? PointToLogical(ScreenToClient(cursor)) : TPointF{};
  const TPointF minimum{PixelsToLogical(MinSize.cx), PixelsToLogical(MinSize.cy)};
  const TPointF maximum{PixelsToLogical(MaxSize.cx), PixelsToLogical(MaxSize.cy)};
  const int32_t oldDpi = FDpi;
  // Also makes the cached skin values stale, as each is stored with the DPI it was made for.
  FDpi = dpi;
  ChangeScale(oldDpi);
  if (FBackBuffer) FBackBuffer->Resize(GetWidthPx(), GetHeightPx(), true);
  MinSize = {ScaleToPixels(0, minimum.X), ScaleToPixels(0, minimum.Y)};
  MaxSize = {ScaleToPixels(0, maximum.X), ScaleToPixels(0, maximum.Y)};
  UpdateCornerRects();
  POINT origin = Origin;
  if (keep) {
    const TPoint inForm = PointToPixels(kept, 0, false);
    // Keeps the same spot of the form under the cursor. With the cursor at 500,300, a spot at
    // 100,20 at 96 DPI lies at 150,30 at 144, so the origin becomes 350,270.
    origin = {cursor.x - inForm.x, cursor.y - inForm.y};
  }
  // Forced, because the form's bounds are already rescaled and would look unchanged although the
  // window still has its old size.
  SetWindowBounds({origin.x, origin.y, origin.x + GetWidthPx(), origin.y + GetHeightPx()}, true);
  FullRepaintPending = true;
}

// ---------------------------------------------------------------- scaling

int32_t TForm::ScaleRoutine(TObject* scaler, uint8_t rounding, double value) {
  // The skin library passes back the pointer given to it in GetSkinImage and GetSkinFont. The
  // casts must go through TVisualElement, the type it was passed as.
  return static_cast<TForm*>(static_cast<TVisualElement*>(scaler))->ScaleToPixels(rounding, value);
}

int32_t TForm::ScaleFromDpi(int32_t pixels, int32_t dpi, uint8_t rounding) const {
  // Goes through 96 DPI: 150 pixels at 144 DPI are 100 logical units, which make 200 pixels on a
  // form at 192. The product is formed in 64 bits and throws if it leaves the 32-bit range.
  const int64_t product = int64_t(pixels) * 96;
  if (product < INT32_MIN || product > INT32_MAX) throw ERangeError();
  return ScaleToPixels(rounding, double(product) / dpi);
}

TPointF TForm::PointToLogical(TPoint point) const { return {PixelsToLogical(point.x), PixelsToLogical(point.y)}; }

TPoint TForm::PointToPixels(TPointF point, uint8_t rounding, bool absolute) const {
  // Absolute values, and values met before a DPI is set, are rounded but not scaled.
  if (absolute || FDpi == 0) return {RoundByKind(point.X, rounding), RoundByKind(point.Y, rounding)};
  return {ScaleToPixels(rounding, point.X), ScaleToPixels(rounding, point.Y)};
}

TRect TForm::ScaleRect(const TScaledRect& value, uint8_t rounding, bool absolute) const {
  auto edge = [&](double v) { return (absolute || FDpi == 0) ? RoundByKind(v, rounding) : ScaleToPixels(rounding, v); };
  return {edge(value.Left), edge(value.Top), edge(value.Right), edge(value.Bottom)};
}

SIZE TForm::ClientToWindowSize(double width, double height) {
  const RECT outer = GetOuterMargins();
  // The width and height are logical units, while the margins are already pixels. At 96 DPI with
  // margins of 8, 400 by 300 gives 416 by 316.
  return {CheckedAdd(ScaleToPixels(0, width), outer.left + outer.right),
          CheckedAdd(ScaleToPixels(0, height), outer.top + outer.bottom)};
}

TImage* TForm::GetSkinImage(TSkinImage& value) {
  if (value.CachedDPI == FDpi) return value.Cached;
  // The cache is marked filled only once the library answered, so a failed
  // look-up is tried again instead of leaving a stale picture behind.
  value.Cached = nullptr;
  value.CachedDPI = -1;
  TImage* picture = nullptr;
  // An empty name gives a null picture, which is cached too and needs no skin library.
  if (!value.Value.empty()) {
    TSkinLibrary* library = SkinLibrary();
    if (!library) throw Exception(ClassName() + L" has no skin library");
    picture = library->GetImage(value.Value, value.PictureMode, ScaleRoutine, static_cast<TVisualElement*>(this),
                                value.Rounding);
  }
  value.Cached = picture;
  value.CachedDPI = FDpi;
  return picture;
}

TDrawingFont* TForm::GetSkinFont(TSkinFont& value) {
  if (value.CachedDPI == FDpi) return value.Cached;
  // Reset before the look-up as in GetSkinImage, so that an exception leaves the entry marked as
  // not filled.
  value.Cached = nullptr;
  value.CachedDPI = -1;
  TDrawingFont* font = nullptr;
  if (!value.Spec.empty()) {
    TSkinLibrary* library = SkinLibrary();
    if (!library) throw Exception(ClassName() + L" has no skin library");
    font = library->GetFont(value.Spec, value.Rounding, ScaleRoutine, static_cast<TVisualElement*>(this));
  }
  value.Cached = font;
  value.CachedDPI = FDpi;
  return font;
}

int32_t TForm::GetSkinLength(TScaledLength& value) {
  if (value.CachedDPI == FDpi) return value.CachedPixels;
  // An absolute length of 4 stays 4 at any DPI. A scaled one of 4 becomes 6 at 144.
  value.CachedPixels = value.Absolute ? RoundByKind(value.Value, value.Rounding) : ScaleToPixels(value.Rounding, value.Value);
  value.CachedDPI = FDpi;
  return value.CachedPixels;
}

TRect TForm::GetSkinRect(TScaledRect& value) {
  // The result is kept until FDpi changes, so later edits to the rectangle's values are not seen
  // at the same DPI.
  if (value.CachedDPI == FDpi) return value.Cached;
  value.Cached = ScaleRect(value, value.Rounding, value.Absolute);
  value.CachedDPI = FDpi;
  return value.Cached;
}
