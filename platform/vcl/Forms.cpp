/*
 * Runs the program's forms, its message loop and its screen queries. Run takes messages through
 * HandleMessage, and Dispatch offers each one to a chain of filters before the target window gets
 * it; when the queue is empty, Idle does the work under the mouse and waits. Forms register with
 * Screen on construction, and both globals hold borrowed pointers to forms and controls that must
 * be cleared when these go. ShowModal runs the same HandleMessage in a loop of its own until a
 * modal result is set. Closing, hints, focus and minimizing are spread over window messages, so
 * state is mostly updated before handlers are called.
 */
#include "platform/vcl/Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "common/DebugUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "platform/vcl/Menus.h"

namespace vcl {

namespace {

// Timers of the application window.
constexpr UINT_PTR HintShowTimer = 1;
constexpr UINT_PTR HintHideTimer = 2;

// Right and bottom lie outside a RECT, so plain subtraction gives the size: {100, 50, 300, 200}
// becomes 200 by 150 at (100, 50).
TBounds RectToBounds(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

TMonitor MonitorInfo(HMONITOR monitor, int index) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  TMonitor result;
  result.Handle = monitor;
  result.MonitorNum = index;
  // If the monitor has gone, the result keeps its handle and index with the other fields at their
  // defaults.
  if (GetMonitorInfoW(monitor, &info)) {
    result.BoundsRect = RectToBounds(info.rcMonitor);
    result.WorkareaRect = RectToBounds(info.rcWork);
    result.Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  }
  return result;
}

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

// Asked anew on each call, so an index is good only until the monitor setup changes.
std::vector<HMONITOR> EnumMonitors() {
  std::vector<HMONITOR> list;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

TMonitor FindMonitor(HMONITOR monitor) {
  const std::vector<HMONITOR> list = EnumMonitors();
  auto it = std::find(list.begin(), list.end(), monitor);
  // A monitor that is not in the list is reported with index 0.
  return MonitorInfo(monitor, it == list.end() ? 0 : static_cast<int>(it - list.begin()));
}

// Top-level windows of this thread that a modal form disables.
struct TTaskWindows {
  HWND Except;
  // Holds only windows that were enabled before, so that ending a modal form does not enable one
  // disabled for another reason, such as an outer modal form.
  std::vector<HWND> Disabled;
};

BOOL CALLBACK DisableTaskWindow(HWND window, LPARAM data) {
  auto* task = reinterpret_cast<TTaskWindows*>(data);
  if (window != task->Except && IsWindowVisible(window) && IsWindowEnabled(window)) {
    task->Disabled.push_back(window);
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

}  // namespace

// Made at start-up and not deleted here, so that forms and controls destroyed late can still reach
// them.
TApplication* const Application = new TApplication(nullptr);
TScreen* const Screen = new TScreen(nullptr);

// ---------------------------------------------------------------- TCustomForm

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  // A form starts hidden so that it can be set up before it is shown; the window state and
  // position are applied when it becomes visible.
  SetVisible(false);
  SetColor(clBtnFace);
  Font().SetName(L"Tahoma");
  Font().SetHeight(-11);
  SetBounds(0, 0, 320, 240);
  Screen->FForms.push_back(this);
}

TCustomForm::~TCustomForm() {
  // Sends OnDestroy only if BeforeDestruction has not done so already. In a destructor the call no
  // longer reaches overrides in derived classes.
  if (!FDestroyDone) DoDestroy();
  auto& forms = Screen->FForms;
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  if (Screen->FActiveForm == this) {
    Screen->FActiveForm = nullptr;
    Screen->FActiveControl = nullptr;
  }
  Application->ClearMainForm(this);
}

void TCustomForm::AfterConstruction() {
  // Runs after the constructors, when virtual calls reach the derived form; OnCreate therefore
  // sees a loaded form.
  Loaded();
  DoCreate();
}

void TCustomForm::BeforeDestruction() {
  // Set first, so that the destructor does not raise OnDestroy a second time.
  FDestroyDone = true;
  DoDestroy();
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::Paint(HDC dc) {
  if (OnPaint) OnPaint(this, dc);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  // Changes a window that exists; without one, CreateParams picks the new style up later.
  ApplyFrameStyle();
}

void TCustomForm::SetBorderIcons(TBorderIcons icons) {
  if (icons == FBorderIcons) return;
  FBorderIcons = icons;
  ApplyFrameStyle();
}

void TCustomForm::SetFormStyle(TFormStyle style) {
  if (style == FFormStyle) return;
  FFormStyle = style;
  // The topmost state goes through SetWindowPos, since ApplyFrameStyle keeps the window's own
  // WS_EX_TOPMOST bit and would not change it.
  if (HandleAllocated())
    SetWindowPos(Handle(), style == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TCustomForm::SetWindowState(TWindowState state) {
  if (state == FWindowState) return;
  FWindowState = state;
  // For a hidden form the state is only remembered; VisibleChanged uses it for the first
  // ShowWindow.
  if (HandleAllocated() && Visible())
    ShowWindow(Handle(), state == wsMaximized ? SW_MAXIMIZE
                         : state == wsMinimized ? SW_MINIMIZE
                                                : SW_RESTORE);
}

void TCustomForm::SetConstraints(const TSizeConstraints& constraints) {
  FConstraints = constraints;
  // Setting the same bounds again runs them through the new limits.
  SetBounds(Left(), Top(), Width(), Height());
}

// A limit of 0 means none. With MinWidth 320 a width of 200 becomes 320. The maximum is applied
// after the minimum, so it wins if the two conflict.
void TCustomForm::SetBounds(int left, int top, int width, int height) {
  if (FConstraints.MinWidth > 0) width = std::max(width, FConstraints.MinWidth);
  if (FConstraints.MinHeight > 0) height = std::max(height, FConstraints.MinHeight);
  if (FConstraints.MaxWidth > 0) width = std::min(width, FConstraints.MaxWidth);
  if (FConstraints.MaxHeight > 0) height = std::min(height, FConstraints.MaxHeight);
  TWinControl::SetBounds(left, top, width, height);
}

void TCustomForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // Replaces the inherited style rather than adding to it, because a form is a top-level window.
  params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  params.ExStyle = 0;
  switch (FBorderStyle) {
    case bsNone: params.Style |= WS_POPUP; break;
    case bsSingle: params.Style |= WS_CAPTION | WS_BORDER; break;
    case bsSizeable: params.Style |= WS_CAPTION | WS_THICKFRAME; break;
    case bsDialog:
      params.Style |= WS_POPUP | WS_CAPTION;
      params.ExStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
    case bsToolWindow:
      params.Style |= WS_CAPTION;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
    case bsSizeToolWin:
      params.Style |= WS_CAPTION | WS_THICKFRAME;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  if (FBorderStyle != bsNone && (FBorderIcons & biSystemMenu)) {
    params.Style |= WS_SYSMENU;
    // Minimize and maximize boxes appear only on bsSingle and bsSizeable frames, and only with a
    // system menu.
    if (FBorderStyle != bsDialog && FBorderStyle != bsToolWindow &&
        FBorderStyle != bsSizeToolWin) {
      if (FBorderIcons & biMinimize) params.Style |= WS_MINIMIZEBOX;
      if (FBorderIcons & biMaximize) params.Style |= WS_MAXIMIZEBOX;
    }
  }
  if (!Enabled()) params.Style |= WS_DISABLED;
  if (FFormStyle == fsStayOnTop) params.ExStyle |= WS_EX_TOPMOST;
  if (FAlphaBlend) params.ExStyle |= WS_EX_LAYERED;
  // The owner window only when the window is really made: size queries
  // ask for the styles alone and must not make other windows.
  if (FMakingWindow) {
    // An owned window stays above its owner and is hidden when that is minimized. A secondary form
    // is therefore owned by the active form if this has a window, otherwise by the main form.
    TCustomForm* mainForm = Application->MainForm();
    if (!mainForm || mainForm == this) {
      // The main form: owned by the hidden application window, yet with
      // its own task-bar button.
      params.WndParent = Application->Handle();
      params.ExStyle |= WS_EX_APPWINDOW;
    } else if (TCustomForm* active = Screen->ActiveForm();
               active && active != this && active->HandleAllocated()) {
      params.WndParent = active->Handle();
    } else {
      params.WndParent = mainForm->Handle();
    }
  }
  params.ClassStyle = CS_DBLCLKS;
}

void TCustomForm::CreateWnd() {
  // Tells CreateParams to choose an owner window. It must be cleared on failure too, or a later
  // style query would look for an owner.
  FMakingWindow = true;
  try {
    TWinControl::CreateWnd();
  } catch (...) {
    FMakingWindow = false;
    throw;
  }
  FMakingWindow = false;
  // The menu can be attached only once there is a window; SetMenu covers the case of a menu set
  // afterwards.
  if (FMenu) {
    FMenu->SetWindow(Handle());
    ::SetMenu(Handle(), FMenu->Handle());
  }
  SendMessageW(Handle(), WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconW(GetModuleHandleW(nullptr), L"MAINICON")));
  ApplyAlphaBlend();
}

void TCustomForm::SetAlphaBlend(bool value) {
  if (FAlphaBlend == value) return;
  FAlphaBlend = value;
  // WS_EX_LAYERED has to be on the window before the attributes can be set, hence this order.
  ApplyFrameStyle();
  ApplyAlphaBlend();
}

void TCustomForm::SetAlphaBlendValue(uint8_t value) {
  FAlphaBlendValue = value;
  ApplyAlphaBlend();
}

void TCustomForm::ApplyAlphaBlend() {
  // A layered window shows nothing until its attributes are set.
  if (HandleAllocated() && FAlphaBlend)
    SetLayeredWindowAttributes(Handle(), 0, FAlphaBlendValue, LWA_ALPHA);
}

// Takes the frame bits from CreateParams but the state bits from the live window, so a visible,
// maximized or disabled window stays so under its new frame.
void TCustomForm::ApplyFrameStyle() {
  if (!HandleAllocated()) return;
  TCreateParams params;
  CreateParams(params);
  const DWORD keep = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED;
  const DWORD style = (static_cast<DWORD>(GetWindowLongW(Handle(), GWL_STYLE)) & keep) |
                      (params.Style & ~keep);
  // CreateParams adds WS_EX_APPWINDOW only while the window is being made, so it would be lost
  // here if it were not kept.
  const DWORD exKeep = WS_EX_TOPMOST | WS_EX_APPWINDOW;
  const DWORD exStyle = (static_cast<DWORD>(GetWindowLongW(Handle(), GWL_EXSTYLE)) & exKeep) |
                        (params.ExStyle & ~exKeep);
  SetWindowLongW(Handle(), GWL_STYLE, static_cast<LONG>(style));
  SetWindowLongW(Handle(), GWL_EXSTYLE, static_cast<LONG>(exStyle));
  // Windows caches the frame; SWP_FRAMECHANGED makes it work out the new one. The client area may
  // change with it, so the children are realigned.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  Realign();
}

void TCustomForm::ApplyPosition() {
  TBounds area;
  switch (FPosition) {
    case poScreenCenter:
      area = {0, 0, Screen->Width(), Screen->Height()};
      break;
    case poDesktopCenter:
      area = Screen->DesktopRect();
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TCustomForm* centre = FPosition == poOwnerFormCenter ? dynamic_cast<TCustomForm*>(Owner())
                                                           : nullptr;
      // An owner that is no form, or has no window yet, gives way to the main form; if that will
      // not do either, the screen is used.
      if (!centre || centre == this || !centre->HandleAllocated()) centre = Application->MainForm();
      if (centre && centre != this && centre->HandleAllocated()) {
        area = centre->BoundsRect();
      } else {
        area = {0, 0, Screen->Width(), Screen->Height()};
      }
      break;
    }
    // The other positions keep the bounds the form already has.
    default:
      return;
  }
  // A 320 by 240 form on a 1920 by 1080 screen lands at (800, 420).
  int left = area.Left + (area.Width - Width()) / 2;
  int top = area.Top + (area.Height - Height()) / 2;
  // Keep the form on the work area of its monitor.
  const TBounds work = Screen->MonitorFromRect({left, top, Width(), Height()}).WorkareaRect;
  // The left and top limits are applied last, so a form larger than the work area keeps its top
  // left corner, and with it the caption, in view.
  left = std::max(work.Left, std::min(left, work.Left + work.Width - Width()));
  top = std::max(work.Top, std::min(top, work.Top + work.Height - Height()));
  SetBounds(left, top, Width(), Height());
}

void TCustomForm::VisibleChanged() {
  if (Visible()) {
    HandleNeeded();
    if (!FPositioned) {
      // Placed only on the first showing; later ones leave the form where the user moved it.
      FPositioned = true;
      ApplyPosition();
    }
    DoShow();
    // The OnShow handler may have hidden the form again, and then the window must not appear.
    if (!Visible()) return;
    ShowWindow(Handle(), FWindowState == wsMaximized   ? SW_SHOWMAXIMIZED
                         : FWindowState == wsMinimized ? SW_SHOWMINIMIZED
                                                       : SW_SHOWNORMAL);
    if (FFormStyle == fsStayOnTop)
      SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else if (HandleAllocated()) {
    DoHide();
    ShowWindow(Handle(), SW_HIDE);
  }
}

void TCustomForm::Show() {
  SetVisible(true);
  // Brings a form forward that was visible already, for which SetVisible changes nothing.
  BringToFront();
}

void TCustomForm::BringToFront() {
  // SWP_NOACTIVATE is left out on purpose of effect: raising the form also activates it.
  if (HandleAllocated() && Visible()) SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0,
                                                   SWP_NOMOVE | SWP_NOSIZE);
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  if (control == this) control = nullptr;
  FActiveControl = control;
  // Focus moves only in the active form. Elsewhere the choice is remembered, and SetWindowFocus
  // applies it when the form is next activated.
  if (FActive && control && control->HandleAllocated() && GetFocus() != control->Handle() &&
      control->CanFocus())
    ::SetFocus(control->Handle());
}

void TCustomForm::SetFocusedControl(TWinControl* control) {
  if (control == FFocusedControl) return;
  TWinControl* old = FFocusedControl;
  // All the fields change before CM_EXIT and CM_ENTER are sent, so handlers already see the new
  // state. If the form itself has the focus, FActiveControl keeps the last real control.
  FFocusedControl = control;
  if (control != this) FActiveControl = control;
  Screen->FActiveForm = this;
  Screen->FActiveControl = control == this ? nullptr : control;
  // The old control may have left the form in the meantime; only one still inside is told.
  if (old && old != this && ContainsControl(old)) old->Perform(CM_EXIT);
  if (control && control != this) control->Perform(CM_ENTER);
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(control));
}

void TCustomForm::SetWindowFocus() {
  TWinControl* target = FActiveControl;
  // Falls back in steps: the remembered control, the first one in the tab order that can take the
  // focus, then the form's own window.
  if (!target || !target->CanFocus() || !target->HandleAllocated())
    target = FindNextControl(nullptr, true, true, false);
  if (target && target->HandleAllocated()) {
    FActiveControl = target;
    ::SetFocus(target->Handle());
  } else {
    ::SetFocus(Handle());
  }
}

// Called through TApplication::ControlDestroying, so that no focus pointer outlives its control.
void TCustomForm::ControlRemoved(TControl* control) {
  if (FActiveControl == control) FActiveControl = nullptr;
  if (FFocusedControl == control) FFocusedControl = nullptr;
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  if (FModal) {
    // A modal form only sets its result here; the loop in ShowModal then runs CloseModal, which
    // asks CloseQuery and OnClose.
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  // Closing the main form ends the program whatever the action, unless a handler refused with
  // caNone.
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == caHide) {
    Hide();
  } else if (action == caMinimize) {
    SetWindowState(wsMinimized);
  } else {
    Release();
  }
}

// Posted rather than done at once, so the form is freed after the handler that asked for it has
// returned.
void TCustomForm::Release() { PostMessageW(Handle(), CM_RELEASE, 0, 0); }

void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  if (action == caNone) {
    // A refused close clears the result, so the loop in ShowModal goes on and the form stays open.
    FModalResult = mrNone;
  } else if (action == caFree) {
    Release();
  }
}

TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || FModal)
    throw EInvalidOperation(L"Cannot make a visible window modal");
  // Ends a drag or other capture in progress, which would keep mouse input from the modal form.
  if (HWND capture = GetCapture()) SendMessageW(capture, WM_CANCELMODE, 0, 0);
  ReleaseCapture();
  Application->ModalStarted();
  FModal = true;
  // Noted before the form's window is made, to give activation back to it at the end.
  HWND activeWindow = GetActiveWindow();
  HandleNeeded();
  // The form's handle must exist by now, or the form would not be spared when the thread's windows
  // are disabled.
  TTaskWindows task{Handle(), {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&task));
  TModalResult result = mrNone;
  try {
    Show();
    // Cleared after Show, so a result set while the form is being shown does not end the loop.
    FModalResult = mrNone;
    do {
      Application->HandleMessage();
      if (Application->Terminated()) {
        // On termination the result is set without asking CloseQuery, so a form cannot hold up the
        // end of the program.
        FModalResult = mrCancel;
      } else if (FModalResult != mrNone) {
        CloseModal();
      }
    } while (FModalResult == mrNone);
    result = FModalResult;
  } catch (...) {
    // An exception leaving HandleMessage ends the modal state; without this the other windows
    // would stay disabled.
    for (HWND window : task.Disabled) EnableWindow(window, TRUE);
    if (HandleAllocated()) Hide();
    FModal = false;
    Application->ModalFinished();
    throw;
  }
  // Enable the others before hiding, so that activation returns to them.
  for (HWND window : task.Disabled) EnableWindow(window, TRUE);
  if (HandleAllocated()) Hide();
  // The window may have been destroyed while the modal form was up, hence the check.
  if (activeWindow && IsWindow(activeWindow)) SetActiveWindow(activeWindow);
  FModal = false;
  Application->ModalFinished();
  return result;
}

void TCustomForm::WMSize(WPARAM kind) {
  if (!Visible()) return;
  const TWindowState old = FWindowState;
  FWindowState = kind == SIZE_MINIMIZED ? wsMinimized
                 : kind == SIZE_MAXIMIZED ? wsMaximized
                                          : wsNormal;
  // Only the main form's changes into or out of the minimized state reach the application; going
  // from maximized to normal does not.
  if (Application->MainForm() != this || old == FWindowState) return;
  if (FWindowState == wsMinimized) {
    Application->MainFormMinimized();
  } else if (old == wsMinimized) {
    Application->MainFormRestored();
  }
}

void TCustomForm::WMActivate(WPARAM state) {
  if (LOWORD(state) == WA_INACTIVE) {
    FActive = false;
    Deactivate();
    return;
  }
  FActive = true;
  Screen->FActiveForm = this;
  // The high word is nonzero when the window is minimized, and the focus is then left alone.
  if (!HIWORD(state)) SetWindowFocus();
  Activate();
}

void TCustomForm::WMWindowPosChanged(const WINDOWPOS& pos) {
  TWinControl::WMWindowPosChanged(pos);
}

// Tab and Shift+Tab move through the tab order; the arrows move among the
// active control's siblings. Other keys go to the controls (buttons).
bool TCustomForm::DialogKey(TMessage& m) {
  // Alt combinations belong to menus and the system, so they pass on unhandled; so does Ctrl+Tab
  // below.
  if (GetKeyState(VK_MENU) < 0) return false;
  switch (m.WParam) {
    case VK_TAB:
      if (GetKeyState(VK_CONTROL) < 0) return false;
      SelectNext(FActiveControl, GetKeyState(VK_SHIFT) >= 0, true);
      m.Result = 1;
      return true;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      if (FActiveControl && FActiveControl->Parent()) {
        FActiveControl->Parent()->SelectNext(FActiveControl,
                                             m.WParam == VK_RIGHT || m.WParam == VK_DOWN, false);
        m.Result = 1;
      }
      return true;
    default:
      return false;
  }
}

void TCustomForm::SetMenu(TMainMenu* menu) {
  if (menu == FMenu) return;
  // The old menu is taken off the window first, and it forgets the window's handle before the new
  // one takes over.
  if (FMenu && HandleAllocated()) ::SetMenu(Handle(), nullptr);
  if (FMenu) FMenu->SetWindow(nullptr);
  FMenu = menu;
  if (FMenu && HandleAllocated()) {
    FMenu->SetWindow(Handle());
    ::SetMenu(Handle(), FMenu->Handle());
  }
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation == opRemove && component == FMenu) SetMenu(nullptr);
}

bool TCustomForm::IsShortCut(TMessage& message) {
  // The form's main menu comes first, then the pop-up menus among its components in their order;
  // the first to accept the key ends the search.
  if (FMenu && FMenu->IsShortCut(message)) return true;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* popup = dynamic_cast<TPopupMenu*>(Components(i)); popup && popup->IsShortCut(message))
      return true;
  return false;
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_COMMAND:
      // A menu command (no control window, notification 0).
      if (m.LParam == 0 && HIWORD(m.WParam) == 0) {
        // The command number finds the item in any menu; an unknown number falls through to the
        // inherited handling.
        if (TMenuItem* item = TMenuItem::FindByCommand(LOWORD(m.WParam))) {
          item->Click();
          return;
        }
      }
      break;
    case WM_MENUSELECT:
      MenuSelectHint(m.WParam, m.LParam);
      break;
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
      if (MenuOwnerDrawMessage(m)) return;
      break;
    case WM_DESTROY:
      // The system would destroy the attached menu with the window.
      if (FMenu) ::SetMenu(Handle(), nullptr);
      break;
    case WM_CLOSE:
      // The default handling would destroy the window at once; Close lets the program refuse or
      // choose another action.
      Close();
      m.Result = 0;
      return;
    case CM_RELEASE:
      // The object is gone after this call, so nothing may touch a member or pass the message on.
      TComponent::Free(this);
      return;
    case WM_ACTIVATE:
      // Does not go on to the default handling, which would give the focus to the form's own
      // window instead of the active control.
      WMActivate(m.WParam);
      m.Result = 0;
      return;
    case WM_SIZE:
      DefaultHandler(m);
      WMSize(m.WParam);
      return;
    case CM_DIALOGKEY:
      if (DialogKey(m)) return;
      break;
    case WM_GETMINMAXINFO: {
      // The system's values are filled in first and then overwritten where a limit is set, so
      // dragging the frame obeys the same limits as SetBounds.
      DefaultHandler(m);
      auto* info = reinterpret_cast<MINMAXINFO*>(m.LParam);
      if (FConstraints.MinWidth > 0) info->ptMinTrackSize.x = FConstraints.MinWidth;
      if (FConstraints.MinHeight > 0) info->ptMinTrackSize.y = FConstraints.MinHeight;
      if (FConstraints.MaxWidth > 0) info->ptMaxTrackSize.x = FConstraints.MaxWidth;
      if (FConstraints.MaxHeight > 0) info->ptMaxTrackSize.y = FConstraints.MaxHeight;
      return;
    }
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  Handle();
}

HWND TApplication::Handle() {
  if (FHandle) return FHandle;
  static WNDPROC thunk = nullptr;
  // Made once and kept in a static. The class is registered with DefWindowProcW, so messages sent
  // during creation do not reach WndProc, which uses FHandle before that is set.
  if (!thunk) thunk = MakeWindowProcInstance(TWindowMethod::Of<&TApplication::WndProc>(this));
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TApplication";
  RegisterClassW(&wc);
  // Never shown and of no size: it owns the main form, receives the hint timers and learns of
  // application activation.
  FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, L"TApplication", FTitle.c_str(),
                            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                            nullptr, nullptr, wc.hInstance, nullptr);
  if (FHandle && thunk) SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk));
  return FHandle;
}

void TApplication::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_ACTIVATEAPP:
      if (m.WParam) {
        if (OnActivate) OnActivate(this);
        // The application's own handler runs first, then the event components from the newest to
        // the oldest.
        for (auto it = FEvents.rbegin(); it != FEvents.rend(); ++it)
          if ((*it)->OnActivate) (*it)->OnActivate(this);
      } else {
        if (OnDeactivate) OnDeactivate(this);
        for (auto it = FEvents.rbegin(); it != FEvents.rend(); ++it)
          if ((*it)->OnDeactivate) (*it)->OnDeactivate(this);
      }
      break;
    case WM_CLOSE:
      if (FMainForm) FMainForm->Close();
      // Returning here keeps the default handling from destroying the application window; the main
      // form decides about closing.
      m.Result = 0;
      return;
    case WM_TIMER:
      if (m.WParam == HintShowTimer) {
        // System timers repeat, so this one is stopped to fire once per hint.
        KillTimer(FHandle, HintShowTimer);
        ActivateHint();
      } else if (m.WParam == HintHideTimer) {
        CancelHint();
      }
      m.Result = 0;
      return;
    default:
      break;
  }
  m.Result = DefWindowProcW(FHandle, m.Msg, m.WParam, m.LParam);
}

void TApplication::SetTitle(const std::wstring& title) {
  FTitle = title;
  if (FHandle) SetWindowTextW(FHandle, title.c_str());
}

void TApplication::ClearMainForm(TCustomForm* form) {
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  while (!FTerminated) {
    try {
      HandleMessage();
    } catch (const std::exception& e) {
      // The exception is reported and the loop goes on with the next message; only FTerminated
      // ends it.
      HandleException(&e);
    }
  }
}

void TApplication::HandleMessage() {
  MSG msg;
  // Right after a message the idle wait brought, the idle processing runs
  // again without asking the queue first (see Idle).
  if (std::exchange(FWaited, false) || !ProcessMessage(msg)) Idle();
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (ProcessMessage(msg)) {
  }
}

namespace {

// Keyboard and mouse input, in the client area or on a frame.
bool IsInputMessage(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
         message == WM_MOUSELEAVE || message == WM_NCMOUSELEAVE;
}

// While no input arrives, the idle processing looks for the control under
// the mouse at most this often (ms): each look costs about five round trips
// to the window server (asking for the pointer alone costs four under
// wine), and a program with a 10 ms timer goes idle a hundred times a
// second: looking every 50 ms made a fifth of such a program's round trips
// while it idled. A control shown or moved under a still pointer, and the
// pointer's leaving the program's windows, are noticed within this time;
// input, the pointer's moves over the program's windows included, is
// followed by a look at once.
constexpr DWORD MouseIdleInterval = 200;

}  // namespace

bool TApplication::ProcessMessage(MSG& msg) {
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  Dispatch(msg);
  return true;
}

void TApplication::Dispatch(MSG& msg) {
  if (msg.message == WM_QUIT) {
    FTerminated = true;
    return;
  }
  // Noted before any filter runs, so that input taken by a handler still brings a look under the
  // mouse at the next idle time.
  if (IsInputMessage(msg.message)) FInputSinceMouseIdle = true;
  bool handled = false;
  DoMessage(msg, handled);
  // The order matters, as the first filter to return true stops the rest and the window gets
  // nothing. Pre-processing and hints come before the handled test, so they see even a message
  // that OnMessage took.
  if (!IsPreProcessMessage(msg) && !IsHintMsg(msg) && !handled && !IsMDIMsg(msg) &&
      !IsKeyMsg(msg) && !IsDlgMsg(msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TApplication::DoMessage(MSG& msg, bool& handled) {
  if (OnMessage) OnMessage(msg, handled);
  // Stops at the first handler that takes the message, unlike the other events, which go to every
  // component.
  for (size_t i = FEvents.size(); i > 0 && !handled; --i)
    if (FEvents[i - 1]->OnMessage) FEvents[i - 1]->OnMessage(msg, handled);
}

void TApplication::Idle() {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x50 it gives
  // 96 ms.
  if (FInputSinceMouseIdle || GetTickCount() - FMouseIdleTick >= MouseIdleInterval) DoMouseIdle();
  bool done = true;
  try {
    if (OnIdle) OnIdle(this, done);
    for (size_t i = FEvents.size(); i > 0; --i)
      if (FEvents[i - 1]->OnIdle) FEvents[i - 1]->OnIdle(this, done);
  } catch (const std::exception& e) {
    HandleException(&e);
  }
  // A handler that clears done has more to do: there is no wait, and idle processing runs again as
  // soon as the queue is empty.
  if (!done) return;
  // The wait takes the next message and handles it, and the next
  // HandleMessage runs the idle processing at once, before asking the queue
  // for more (GetMessage hands out what is still queued without waiting).
  // Under wine a PeekMessage that finds the queue empty costs a round trip
  // to the server and a yield of the thread more than a GetMessage that
  // waits, and WaitMessage cannot take their place: it does not return for
  // messages already queued. A program with a 10 ms timer goes idle a
  // hundred times a second. The price: the idle processing also runs
  // between the messages of a burst, where it is cheap (the look under the
  // mouse runs only after input or once its interval has passed).
  MSG msg;
  if (GetMessageW(&msg, nullptr, 0, 0) == -1) return;
  Dispatch(msg);
  // After WM_QUIT no further idle round is asked for.
  FWaited = !FTerminated;
}

// Only posts the request: FTerminated is set when WM_QUIT is taken from the queue, after the
// messages posted before it.
void TApplication::Terminate() { PostQuitMessage(0); }

bool TApplication::IsPreProcessMessage(MSG& msg) {
  HWND window = msg.hwnd;
  // With the mouse captured, the capturing control sees the input (only
  // input: asking for the capture is a round trip to the window server).
  if (IsInputMessage(msg.message))
    if (HWND capture = GetCapture(); capture && TWinControl::FindControl(capture)) window = capture;
  TWinControl* control = TWinControl::FindControl(window);
  return control && control->PreProcessMessage(msg);
}

bool TApplication::IsHintMsg(MSG& msg) {
  switch (msg.message) {
    case WM_MOUSEMOVE:
      DoMouseIdle();
      break;
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN: case WM_MOUSEWHEEL:
      // The hint goes and comes back only over another control.
      CancelHint();
      FHintControl = nullptr;
      break;
    default:
      break;
  }
  return false;
}

void TApplication::DoMouseIdle() {
  // Noted before the pointer is asked for, so a failed query also waits for the next interval or
  // input.
  FMouseIdleTick = GetTickCount();
  FInputSinceMouseIdle = false;
  POINT point;
  if (!GetCursorPos(&point)) return;
  TControl* control = FindDragTarget(point, true);
  if (control == FMouseControl) return;
  TControl* old = FMouseControl;
  // Set before the messages go out. A CM_MOUSELEAVE handler may destroy the new control, and
  // ControlDestroying then clears FMouseControl; the comparison below notices this and the stale
  // pointer is not used.
  FMouseControl = control;
  if (old) old->Perform(CM_MOUSELEAVE);
  if (control && control == FMouseControl) control->Perform(CM_MOUSEENTER);
  SetHint(FMouseControl ? GetLongHint(FMouseControl->Hint()) : std::wstring());
  HintMouseChanged(FMouseControl);
}

void TApplication::SetHint(const std::wstring& hint) {
  if (hint == FHint) return;
  FHint = hint;
  if (OnHint) OnHint(this);
  for (size_t i = FEvents.size(); i > 0; --i)
    if (FEvents[i - 1]->OnHint) FEvents[i - 1]->OnHint(this);
}

void TApplication::HintMouseChanged(TControl* control) {
  // Read before CancelHint clears it, since it decides how soon the next hint appears.
  const bool wasActive = FHintActive;
  CancelHint();
  FHintControl = nullptr;
  // A control without a short hint starts no timer, and neither does one with hints switched off.
  if (!control || !FShowHint || !control->EffectiveShowHint() ||
      GetShortHint(control->Hint()).empty())
    return;
  FHintControl = control;
  // Moving from one hint to the next shows the next one almost at once.
  SetTimer(Handle(), HintShowTimer, wasActive ? 50 : static_cast<UINT>(FHintPause), nullptr);
}

void TApplication::ActivateHint() {
  if (!FHintControl) return;
  std::wstring text = GetShortHint(FHintControl->Hint());
  THintInfo info;
  info.HintControl = FHintControl;
  GetCursorPos(&info.HintPos);
  // Starts below the pointer so as not to lie under it; OnShowHint may move it, change the text or
  // refuse the hint.
  info.HintPos.y += 20;
  info.HideTimeout = FHintHidePause;
  if (!DoShowHint(text, info) || text.empty()) return;
  // The tooltip window is made for the first hint and then reused with new text.
  if (!FHintWindow) {
    FHintWindow = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                  WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!FHintWindow) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // A tracking tool shows and hides only on request, at the position given, so the timing here
    // stays in control.
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = Handle();
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(FHintWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(FHintWindow, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  FHintText = text;
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  // Window and id name the tool added above; all later messages must use the same pair.
  tool.hwnd = Handle();
  tool.uId = 1;
  tool.lpszText = FHintText.data();
  SendMessageW(FHintWindow, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(FHintWindow, TTM_TRACKPOSITION, 0, MAKELPARAM(info.HintPos.x, info.HintPos.y));
  SendMessageW(FHintWindow, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  FHintActive = true;
  // With no positive timeout the hint stays until it is cancelled.
  if (info.HideTimeout > 0)
    SetTimer(Handle(), HintHideTimer, static_cast<UINT>(info.HideTimeout), nullptr);
}

void TApplication::CancelHint() {
  // Uses FHandle, not Handle(), so that cancelling does not create the application window; without
  // it there is no timer or hint to stop.
  if (!FHandle) return;
  KillTimer(FHandle, HintShowTimer);
  KillTimer(FHandle, HintHideTimer);
  if (FHintActive && FHintWindow) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = FHandle;
    tool.uId = 1;
    SendMessageW(FHintWindow, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  }
  FHintActive = false;
}

// Clears every borrowed pointer to a dying control here, so that later mouse, hint or focus work
// cannot use it. A form does not report to itself.
void TApplication::ControlDestroying(TControl* control) {
  if (FMouseControl == control) FMouseControl = nullptr;
  if (FHintControl == control) {
    CancelHint();
    FHintControl = nullptr;
  }
  if (Screen->FActiveControl == control) Screen->FActiveControl = nullptr;
  if (TCustomForm* form = GetParentForm(control); form && form != control)
    form->ControlRemoved(control);
}

bool TApplication::IsMDIMsg(MSG& msg) {
  (void)msg;
  return false;
}

bool TApplication::IsKeyMsg(MSG& msg) {
  // Only keyboard messages go on. They are offered to the control as CN_BASE plus the message, and
  // a nonzero answer means the key is used up and is not dispatched.
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  HWND window = GetCapture();
  if (!window) {
    // The nearest window of this layer: a native child of a control (a
    // browser window) sends its keys to that control.
    window = msg.hwnd;
    while (window && !TWinControl::FindControl(window)) window = GetParent(window);
    if (!window) window = msg.hwnd;
  } else if (!TWinControl::FindControl(window)) {
    // Keys are not offered to a capturing window that is no control of this layer; they go their
    // normal way.
    return false;
  }
  return SendMessageW(window, msg.message + CN_BASE, msg.wParam, msg.lParam) != 0;
}

bool TApplication::IsDlgMsg(MSG& msg) {
  return FDialogHandle && IsDialogMessageW(FDialogHandle, &msg);
}

void TApplication::Minimize() {
  if (FMinimized) return;
  if (FMainForm && FMainForm->HandleAllocated() && FMainForm->Visible()) {
    ShowWindow(FMainForm->Handle(), SW_MINIMIZE);  // reports MainFormMinimized
  }
  // If the form's WM_SIZE has already reported the change, FMinimized is set and the handlers do
  // not run twice. Without a visible main form this call is the only one. Restore works the same
  // way.
  if (!FMinimized) DoMinimize();
}

void TApplication::Restore() {
  if (!FMinimized) return;
  if (FMainForm && FMainForm->HandleAllocated() && FMainForm->Visible()) {
    ShowWindow(FMainForm->Handle(), SW_RESTORE);  // reports MainFormRestored
  }
  if (FMinimized) DoRestore();
}

void TApplication::MainFormMinimized() {
  if (!FMinimized) DoMinimize();
}

void TApplication::MainFormRestored() {
  if (FMinimized) DoRestore();
}

void TApplication::DoMinimize() {
  // Set before the handlers, so one that calls Minimize again returns at once.
  FMinimized = true;
  if (OnMinimize) OnMinimize(this);
  for (size_t i = FEvents.size(); i > 0; --i)
    if (FEvents[i - 1]->OnMinimize) FEvents[i - 1]->OnMinimize(this);
}

void TApplication::DoRestore() {
  FMinimized = false;
  if (OnRestore) OnRestore(this);
  for (size_t i = FEvents.size(); i > 0; --i)
    if (FEvents[i - 1]->OnRestore) FEvents[i - 1]->OnRestore(this);
}

int TApplication::MessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
  HWND owner = GetActiveWindow();
  if (!owner && FMainForm && FMainForm->HandleAllocated()) owner = FMainForm->Handle();
  // A message box counts as a modal level while it is open, just as ShowModal does.
  ModalStarted();
  const int result = ::MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  ModalFinished();
  return result;
}

bool TApplication::DoShowHint(std::wstring& hintText, THintInfo& info) {
  // Each handler gets the answer so far and may change it; the last one decides.
  bool canShow = FShowHint;
  if (OnShowHint) OnShowHint(hintText, canShow, info);
  for (size_t i = FEvents.size(); i > 0; --i)
    if (FEvents[i - 1]->OnShowHint) FEvents[i - 1]->OnShowHint(hintText, canShow, info);
  return canShow;
}

void TApplication::HandleException(const std::exception* e) {
  bool handled = false;
  if (OnException) {
    OnException(this, e);
    handled = true;
  }
  for (size_t i = FEvents.size(); i > 0; --i)
    if (FEvents[i - 1]->OnException) {
      FEvents[i - 1]->OnException(this, e);
      handled = true;
    }
  // Any handler at all, in the application or an event component, replaces the message box.
  if (handled) return;
  std::wstring text = L"Unknown exception";
  if (auto* ex = dynamic_cast<const Exception*>(e)) {
    text = ex->Message();
  } else if (e) {
    // Standard exceptions carry narrow text, which is read as UTF-8. A null pointer leaves the
    // general text.
    text = Utf8ToText(e->what());
  }
  MessageBox(text, FTitle, MB_OK | MB_ICONSTOP);
}

// ---------------------------------------------------------------- TApplicationEvents

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
  Application->FEvents.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
  auto& list = Application->FEvents;
  // Without this the application would go on calling a freed component.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// ---------------------------------------------------------------- TScreen

int TScreen::MonitorCount() const { return static_cast<int>(EnumMonitors().size()); }

TMonitor TScreen::Monitors(int index) const {
  const std::vector<HMONITOR> list = EnumMonitors();
  // An index out of range gives a default TMonitor, not an error.
  if (index < 0 || index >= static_cast<int>(list.size())) return {};
  return MonitorInfo(list[index], index);
}

TMonitor TScreen::MonitorFromPoint(POINT point) const {
  // A point outside every monitor yields the nearest one, so there is a result even for a form
  // lying off the screen.
  return FindMonitor(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST));
}

TMonitor TScreen::MonitorFromWindow(HWND window) const {
  return FindMonitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

TMonitor TScreen::MonitorFromRect(const TBounds& rect) const {
  RECT r{rect.Left, rect.Top, rect.Left + rect.Width, rect.Top + rect.Height};
  return FindMonitor(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST));
}

TBounds TScreen::WorkAreaRect() const {
  RECT r{};
  // Covers the primary monitor only; the work areas of others come from their TMonitor.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return RectToBounds(r);
}

TBounds TScreen::DesktopRect() const {
  // The origin can be negative, when a monitor stands to the left of or above the primary one.
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  POINT point;
  GetCursorPos(&point);
  // Shows the new shape at once, without waiting for the mouse to move.
  if (cursor != crDefault) {
    ::SetCursor(CursorHandle(cursor));
  } else if (HWND window = WindowFromPoint(point); window && TWinControl::FindControl(window)) {
    // For the default cursor the window under the pointer is asked to choose its shape again, as
    // if the mouse had moved over its client area.
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  }
}

POINT TScreen::CursorPos() const {
  POINT point{};
  GetCursorPos(&point);
  return point;
}

}  // namespace vcl
