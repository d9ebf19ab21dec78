/*
 * Implements visual controls on top of Win32: graphic controls, which have no window and paint and
 * take the mouse through their parent, and windowed controls, which own an HWND. A window's first
 * message enters at InitWndProc, later ones at MainWndProc; both lead to WindowProc and WndProc,
 * which route the mouse to graphic children, reflect notifications to the child they came from and
 * leave the rest to the native procedure. Changes of bounds, alignment or visibility make the
 * parent Realign, which writes results back through UpdateBounds. Windows are made on demand,
 * parent first, and the fields stand in for them until then.
 */
#include "platform/vcl/Controls.h"

#include <windowsx.h>

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/Exceptions.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

namespace vcl {

namespace {

// The control of each window of this layer, by handle. It is looked up for
// every message the application loop takes and on every idle (the control
// under the mouse), so it is kept in the process rather than as a window
// property: under wine each property read is a round trip to the server.
struct TControlWindows {
  // Held just for the map operation itself, so a pointer that FindControl answers is no longer
  // covered by it.
  std::mutex Lock;
  std::unordered_map<HWND, TWinControl*> Controls;
};

TControlWindows& ControlWindows() {
  static auto* windows = new TControlWindows;  // outlives every window
  return *windows;
}

void BindWindow(HWND window, TWinControl* control) {
  TControlWindows& w = ControlWindows();
  std::lock_guard<std::mutex> lock(w.Lock);
  w.Controls[window] = control;
}

// Forgets the window if it is still the control's.
void UnbindWindow(HWND window, const TWinControl* control) {
  TControlWindows& w = ControlWindows();
  std::lock_guard<std::mutex> lock(w.Lock);
  auto it = w.Controls.find(window);
  // Windows reuses handle values, so by the time DestroyWnd unbinds, the same value may already
  // belong to another control's window; comparing the owner keeps that newer entry.
  if (it != w.Controls.end() && it->second == control) w.Controls.erase(it);
}

// The control whose window is being made (user-interface thread only):
// the first message of the new window binds it to its object.
TWinControl* CreationControl = nullptr;

// Native procedure of every window class this layer registered.
std::map<std::wstring, WNDPROC>& ClassProcs() {
  static auto* procs = new std::map<std::wstring, WNDPROC>;
  return *procs;
}

HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

// The common controls (version 6 where the program's manifest asks for
// it) before the first window class is looked up.
void EnsureCommonControls() {
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
}

// Registers the class of params once; answers its native procedure.
WNDPROC RegisterControlClass(const TCreateParams& params, WNDPROC initProc) {
  // The name alone is the key: the first control to register a name fixes the super class, style
  // and cursor for later controls with that name.
  auto found = ClassProcs().find(params.WinClassName);
  if (found != ClassProcs().end()) return found->second;
  EnsureCommonControls();
  WNDCLASSW wc{};
  WNDPROC native = DefWindowProcW;
  if (!params.SuperClassName.empty()) {
    // wc starts as a copy of the native class, so its style, cursor and extra bytes carry over;
    // below, only the procedure, instance and name are replaced. The native procedure is kept
    // because DefaultHandler has to call it.
    if (!GetClassInfoW(nullptr, params.SuperClassName.c_str(), &wc))
      throw EOutOfResources(L"Window class " + params.SuperClassName + L" not found");
    native = wc.lpfnWndProc;
  } else {
    wc.style = params.ClassStyle;
    wc.hCursor = params.Cursor ? params.Cursor : LoadCursorW(nullptr, IDC_ARROW);
  }
  wc.lpfnWndProc = initProc;
  wc.hInstance = ModuleInstance();
  wc.lpszClassName = params.WinClassName.c_str();
  if (!RegisterClassW(&wc)) throw EOutOfResources(L"Error creating window class");
  // Recorded after registration has succeeded, so a failed attempt is tried again for the next
  // control of the class.
  ClassProcs()[params.WinClassName] = native;
  return native;
}

bool IsReflected(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORBTN: case WM_CTLCOLOREDIT: case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: case WM_HSCROLL: case WM_VSCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

TShiftState KeyDataToShiftState(LPARAM keyData) {
  TShiftState shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  // Bit 29 of the key data is set while Alt is held, so Alt comes from the message itself, whereas
  // Shift and Ctrl come from the thread's key state.
  if (keyData & 0x20000000) shift |= ssAlt;
  return shift;
}

// A hint may hold two texts split at the first bar: "Save|Saves the file" gives "Save" here and
// "Saves the file" from GetLongHint. Without a bar both answer the whole hint.
std::wstring GetShortHint(const std::wstring& hint) {
  const size_t bar = hint.find(L'|');
  return bar == std::wstring::npos ? hint : hint.substr(0, bar);
}

std::wstring GetLongHint(const std::wstring& hint) {
  const size_t bar = hint.find(L'|');
  return bar == std::wstring::npos ? hint : hint.substr(bar + 1);
}

// Values outside the list give null, which SetCursor takes as no cursor at all; SetCursorOf
// therefore returns before calling this with crDefault.
HCURSOR CursorHandle(TCursor cursor) {
  const wchar_t* id = nullptr;
  switch (cursor) {
    case crArrow: id = IDC_ARROW; break;
    case crCross: id = IDC_CROSS; break;
    case crIBeam: id = IDC_IBEAM; break;
    case crSizeAll: id = IDC_SIZEALL; break;
    case crHandPoint: id = IDC_HAND; break;
    case crHourGlass: id = IDC_WAIT; break;
    case crSizeWE: id = IDC_SIZEWE; break;
    case crSizeNS: id = IDC_SIZENS; break;
    default: return nullptr;
  }
  return LoadCursorW(nullptr, id);
}

// The wheel is not in the list, so wheel messages are not routed to graphic children and raise
// none of the events in MouseMessage.
bool IsMouseMessage(UINT msg) {
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

// Climbs from the window under the point to the nearest ancestor with a control, since a native
// control can contain windows that were never bound here. A graphic child at the point is
// preferred to the windowed control that holds it.
TControl* FindDragTarget(POINT screenPoint, bool allowDisabled) {
  HWND window = WindowFromPoint(screenPoint);
  TWinControl* control = nullptr;
  while (window && !(control = TWinControl::FindControl(window))) window = GetParent(window);
  if (!control) return nullptr;
  POINT client = screenPoint;
  ScreenToClient(control->Handle(), &client);
  if (TControl* graphic = control->GraphicControlAt(client, allowDisabled)) return graphic;
  return control;
}

// Climbs to the root of the parent chain, so for a form placed inside another form the outer one
// is found. Answers null when the root is no form or the control is null.
TCustomForm* GetParentForm(TControl* control) {
  while (control && control->Parent()) control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // Perform, Broadcast, MainWndProc and the routing to graphic children send messages through this
  // function object, so replacing it intercepts them before WndProc.
  WindowProc = [this](TMessage& message) { WndProc(message); };
  FFont.OnChange = [this] {
    FParentFont = false;
    FontChanged();
  };
}

// For a windowed control the TWinControl part is already gone here, so the dynamic_cast in
// RemoveControl gives null; its window has to be destroyed earlier, in ~TWinControl.
TControl::~TControl() {
  Application->ControlDestroying(this);
  SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (parent == this) throw Exception(L"A control cannot have itself as its parent");
  // Taking a windowed control out destroys its window, and InsertControl makes a fresh one if the
  // new parent has a window. Native state that the fields don't hold is lost when the parent
  // changes.
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
  if (parent) parent->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Bounds set by a caller become the origin for anchoring, together with the parent's client size
  // at this moment. AlignControls places children through UpdateBounds instead; going through here
  // would shift the origin on each layout pass.
  FAnchorOrigin = {left, top, width, height};
  if (FParent) {
    FOriginParentWidth = FParent->ClientWidth();
    FOriginParentHeight = FParent->ClientHeight();
  }
  UpdateBounds(left, top, width, height);
  RequestAlign();
}

void TControl::UpdateBounds(int left, int top, int width, int height) {
  const bool resized = width != FWidth || height != FHeight;
  // A graphic control is drawn on its parent's surface, so the area it leaves has to be
  // invalidated here, before the fields change, and the area it enters afterwards.
  if (!FIsWindowed && FParent && FParent->HandleAllocated()) Invalidate();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (!FIsWindowed) Invalidate();
  if (resized) Resize();
}

// The frame is the difference between outer and client width and is kept: at width 204 with client
// width 200, a value of 300 sets the width to 204 - 200 + 300 = 304.
void TControl::SetClientWidth(int value) { SetWidth(FWidth - ClientWidth() + value); }

void TControl::SetClientHeight(int value) { SetHeight(FHeight - ClientHeight() + value); }

void TControl::SetAlign(TAlign align) {
  if (align == FAlign) return;
  FAlign = align;
  // The bounds left by the former alignment become the new anchor origin; otherwise anchoring
  // would start from the bounds last set by a caller.
  if (align == alNone) SetBounds(FLeft, FTop, FWidth, FHeight);
  RequestAlign();
}

void TControl::SetAutoSize(bool value) {
  FAutoSize = value;
  RequestAlign();
  // Fitting to the children happens at the end of the control's own AlignControls, so it needs a
  // pass of its own besides the parent's.
  if (auto* self = dynamic_cast<TWinControl*>(this)) self->Realign();
}

void TControl::SetAnchors(TAnchors anchors) {
  FAnchors = anchors;
  // Passing unchanged bounds restarts the anchor origin at the present position and parent size,
  // so the new anchors count from here.
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::RequestAlign() {
  if (FParent) FParent->Realign();
}

void TControl::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  VisibleChanged();
  RequestAlign();
}

// Goes to the parent's window directly: Invalidate returns early once FVisible is false, and a
// graphic control just hidden would stay on the screen.
void TControl::VisibleChanged() {
  if (FParent && FParent->HandleAllocated()) {
    RECT r{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
    InvalidateRect(FParent->Handle(), &r, TRUE);
  }
}

bool TControl::Showing() const {
  if (!FVisible) return false;
  if (FParent) return FParent->Showing();
  // At the top of the chain the real window decides. A graphic control without a parent is not
  // showing.
  auto* self = dynamic_cast<const TWinControl*>(this);
  return self && self->HandleAllocated() &&
         IsWindowVisible(const_cast<TWinControl*>(self)->Handle());
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  EnabledChanged();
  Invalidate();
}

void TControl::SetText(const std::wstring& text) {
  if (text == Text()) return;
  FText = text;
  TextChanged();
}

void TControl::SetHint(const std::wstring& hint) { FHint = hint; }

void TControl::SetShowHint(bool show) {
  FShowHint = show;
  FParentShowHint = false;
}

// Climbs as long as each control follows its parent; the first one that does not, or has no
// parent, decides.
bool TControl::EffectiveShowHint() const {
  if (FParentShowHint && FParent) return FParent->EffectiveShowHint();
  return FShowHint;
}

void TControl::SetParentFont(bool value) {
  FParentFont = value;
  if (value && FParent) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!FParentFont || !FParent) return;
  // The handler set in the constructor clears FParentFont, so it is taken off while the parent's
  // font is copied; otherwise the control would stop following after one change. FontChanged is
  // then called by hand.
  auto saved = std::move(FFont.OnChange);
  FFont.Assign(FParent->Font());
  FFont.OnChange = std::move(saved);
  FontChanged();
}

void TControl::SetColor(TColor color) {
  // Cleared even if the colour is the same, so that a colour set explicitly stays when the
  // parent's changes later.
  FParentColor = false;
  if (color == FColor) return;
  FColor = color;
  ColorChanged();
}

void TControl::SetParentColor(bool value) {
  FParentColor = value;
  if (value && FParent) ParentColorChanged();
}

void TControl::ParentColorChanged() {
  // An equal colour ends the walk down this branch, as ColorChanged is what passes the change on
  // to the children.
  if (!FParentColor || !FParent || FColor == FParent->Color()) return;
  FColor = FParent->Color();
  ColorChanged();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Calls the control directly without the message queue, so it also works for graphic controls and
// for windowed ones that have no window yet.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  WindowProc(message);
  return message.Result;
}

void TControl::WndProc(TMessage& message) {
  if (IsMouseMessage(message.Msg)) {
    MouseMessage(message);
  } else if (message.Msg == CM_MOUSEENTER) {
    MouseEnter();
  } else if (message.Msg == CM_MOUSELEAVE) {
    MouseLeave();
  }
  // The event handlers have run by now; for a windowed control the native procedure sees the mouse
  // message after them.
  DefaultHandler(message);
}

void TControl::MouseMessage(TMessage& m) {
  // The words are signed: during capture the pointer may be left of or above the control, and
  // 0xFFFB has to read as -5, not 65531.
  const int x = static_cast<int16_t>(LOWORD(m.LParam));
  const int y = static_cast<int16_t>(HIWORD(m.LParam));
  TShiftState shift = 0;
  if (m.WParam & MK_SHIFT) shift |= ssShift;
  if (m.WParam & MK_CONTROL) shift |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
  // A graphic control has no window to capture with, so its parent captures and remembers it. A
  // windowed control captures here only if it clicks on mouse up; otherwise capture is not
  // touched.
  auto capture = [this](bool on) {
    if (!FIsWindowed) {
      if (FParent) FParent->SetCaptureControl(on ? this : nullptr);
    } else if (ClicksOnMouseUp()) {
      HWND window = static_cast<TWinControl*>(this)->Handle();
      if (on) {
        SetCapture(window);
      } else if (GetCapture() == window) {
        ReleaseCapture();
      }
    }
  };
  switch (m.Msg) {
    case WM_LBUTTONDBLCLK:
      // Windows sends the second press of a double click as this message in place of
      // WM_LBUTTONDOWN. Falling through gives that press its OnMouseDown, its capture and its
      // click on release.
      if (OnDblClick) OnDblClick(this);
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      FClicked = true;
      capture(true);
      if (OnMouseDown) OnMouseDown(this, mbLeft, shift, x, y);
      break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
      if (OnMouseDown) OnMouseDown(this, mbRight, shift, x, y);
      break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK:
      if (OnMouseDown) OnMouseDown(this, mbMiddle, shift, x, y);
      break;
    case WM_LBUTTONUP: {
      // The press is taken and cleared, and the capture released, before any handler runs, so code
      // called from OnMouseUp or Click finds the press already finished.
      const bool clicked = FClicked;
      FClicked = false;
      capture(false);
      if (OnMouseUp) OnMouseUp(this, mbLeft, shift, x, y);
      // The press must have begun on this control and the release must fall inside it: at client
      // size 75 by 25, a release at (74, 24) clicks and one at (75, 24) does not.
      if (clicked && ClicksOnMouseUp() && x >= 0 && y >= 0 && x < ClientWidth() &&
          y < ClientHeight())
        Click();
      break;
    }
    case WM_RBUTTONUP:
      if (OnMouseUp) OnMouseUp(this, mbRight, shift, x, y);
      break;
    case WM_MBUTTONUP:
      if (OnMouseUp) OnMouseUp(this, mbMiddle, shift, x, y);
      break;
    case WM_MOUSEMOVE:
      if (OnMouseMove) OnMouseMove(this, shift, x, y);
      break;
    default:
      break;
  }
}

void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TControl::DefaultHandler(TMessage& message) { message.Result = 0; }

void TControl::Invalidate() {
  if (!FParent || !FParent->HandleAllocated() || !FVisible) return;
  RECT r{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
  InvalidateRect(FParent->Handle(), &r, TRUE);
}

// UpdateWindow has the invalid area painted before it returns; for a graphic control it is the
// parent's window that paints.
void TControl::Repaint() {
  Invalidate();
  if (FIsWindowed) {
    auto* self = static_cast<TWinControl*>(this);
    if (self->HandleAllocated()) UpdateWindow(self->Handle());
  } else if (FParent && FParent->HandleAllocated()) {
    UpdateWindow(FParent->Handle());
  }
}

void TControl::BringToFront() {
  if (!FParent) return;
  // The order of FControls is the stacking order of graphic children: PaintControls draws from the
  // start and GraphicControlAt searches from the end, so the last one is on top. FTabList is
  // separate, so the tab order stays.
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
  if (FIsWindowed && static_cast<TWinControl*>(this)->HandleAllocated())
    SetWindowPos(static_cast<TWinControl*>(this)->Handle(), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.insert(list.begin(), this);
  if (FIsWindowed && static_cast<TWinControl*>(this)->HandleAllocated())
    SetWindowPos(static_cast<TWinControl*>(this)->Handle(), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Invalidate();
}

POINT TControl::ScreenToClient(POINT point) const {
  const POINT origin = ClientToScreen({0, 0});
  return {point.x - origin.x, point.y - origin.y};
}

POINT TControl::ClientToScreen(POINT point) const {
  // The const_cast is needed because Handle makes the window if there is none. A graphic control
  // adds its own offset and passes the point up until a windowed ancestor can ask Windows.
  if (FIsWindowed) {
    auto* self = const_cast<TWinControl*>(static_cast<const TWinControl*>(this));
    ::ClientToScreen(self->Handle(), &point);
    return point;
  }
  point.x += FLeft;
  point.y += FTop;
  return FParent ? FParent->ClientToScreen(point) : point;
}

void TControl::Paint(HDC) {}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) { FIsWindowed = true; }

TWinControl::~TWinControl() {
  Application->ControlDestroying(this);
  // Children go with their parent, newest first.
  while (!FControls.empty()) {
    TControl* child = FControls.back();
    // Removing the child first clears its FParent, so its destructor does not come back to this
    // list while the loop walks it.
    RemoveControl(child);
    TComponent::Free(child);
  }
  // The window has to end before its procedure instance is freed, since DestroyWindow still sends
  // messages through FObjectInstance.
  DestroyWnd();
  if (FObjectInstance) FreeWindowProcInstance(FObjectInstance);
}

HWND TWinControl::Handle() {
  HandleNeeded();
  return FHandle;
}

void TWinControl::HandleNeeded() {
  if (FHandle) return;
  // A child window needs its parent's handle. Making the parent's window also runs
  // CreateChildHandles, which may have made this one already, hence the second test of FHandle.
  if (Parent()) Parent()->HandleNeeded();
  if (!FHandle) CreateWnd();
}

TWinControl* TWinControl::FindControl(HWND window) {
  if (!window) return nullptr;
  TControlWindows& w = ControlWindows();
  std::lock_guard<std::mutex> lock(w.Lock);
  auto it = w.Controls.find(window);
  return it == w.Controls.end() ? nullptr : it->second;
}

bool TWinControl::ContainsControl(const TControl* control) const {
  while (control && control != this) control = control->Parent();
  return control == this;
}

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  // Set before the steps below, because ParentFontChanged, ParentColorChanged and Invalidate do
  // nothing without a parent.
  control->FParent = this;
  if (auto* win = dynamic_cast<TWinControl*>(control)) FTabList.push_back(win);
  control->ParentFontChanged();
  control->ParentColorChanged();
  control->FOriginParentWidth = ClientWidth();
  control->FOriginParentHeight = ClientHeight();
  control->FAnchorOrigin = control->BoundsRect();
  // If this control has no window yet, the child waits for CreateChildHandles.
  if (auto* win = dynamic_cast<TWinControl*>(control); win && FHandle) win->HandleNeeded();
  if (!control->FIsWindowed) control->Invalidate();
  Realign();
}

void TWinControl::RemoveControl(TControl* control) {
  // Has to come before FParent is cleared, as the area to repaint belongs to the parent's window.
  if (!control->FIsWindowed) control->Invalidate();
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), control), FTabList.end());
  control->FParent = nullptr;
  if (auto* win = dynamic_cast<TWinControl*>(control)) win->DestroyWnd();
  if (!Destroying()) Realign();
}

int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  const auto& list = Parent()->FTabList;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
  if (!Parent()) return;
  auto& list = Parent()->FTabList;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Clamped after the control was taken out, so the list size is the last place: among three
  // controls, an order of 9 becomes 2, the end.
  order = std::clamp(order, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + order, this);
}

void TWinControl::SetTabStop(bool value) {
  FTabStop = value;
  if (FHandle) UpdateStyle(value ? WS_TABSTOP : 0, value ? 0 : WS_TABSTOP);
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) {
  // Depth first, each container followed by its own children: A holding A1, then B, gives A, A1,
  // B.
  for (TWinControl* control : FTabList) {
    list.push_back(control);
    control->GetTabOrderList(list);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                                          bool checkParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  const int count = static_cast<int>(list.size());
  auto found = std::find(list.begin(), list.end(), current);
  // A control not in the list starts at the far end, so that the first step wraps: forward from
  // count - 1 to 0, backward from 0 to count - 1.
  int start = found == list.end() ? (goForward ? count - 1 : 0)
                                  : static_cast<int>(found - list.begin());
  int i = start;
  // The starting control is tested last, so it can be the answer itself if no other one qualifies.
  do {
    if (goForward) {
      i = (i + 1) % count;
    } else {
      i = (i == 0 ? count : i) - 1;
    }
    TWinControl* candidate = list[i];
    if (candidate->CanFocus() && (!checkTabStop || candidate->TabStop()) &&
        (!checkParent || candidate->Parent() == this))
      return candidate;
  } while (i != start);
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  // Without the tab stop test the search is limited to direct children of this control; with it,
  // nested controls count too.
  if (TWinControl* next = FindNextControl(current, goForward, checkTabStop, !checkTabStop))
    next->SetFocus();
}

bool TWinControl::CanFocus() {
  TCustomForm* form = GetParentForm(this);
  if (!form || !form->Visible() || !form->Enabled()) return false;
  // The form itself was tested above. One hidden or disabled ancestor is enough to refuse; whether
  // a window exists plays no part.
  for (TControl* control = this; control && control != form; control = control->Parent())
    if (!control->Visible() || !control->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (TCustomForm* form = GetParentForm(this); form && form != this)
    form->SetActiveControl(this);
  // Windows' focus moves only if the window is visible; before that, the form has merely been told
  // which control is active. The WM_SETFOCUS that follows reports back through SetFocusedControl.
  if (FHandle && IsWindowVisible(FHandle)) ::SetFocus(FHandle);
}

bool TWinControl::Focused() const { return FHandle && GetFocus() == FHandle; }

void TWinControl::SetDoubleBuffered(bool value) {
  FDoubleBuffered = value;
  Invalidate();
}

int TWinControl::ClientWidth() const {
  if (FHandle) {
    RECT r;
    GetClientRect(FHandle, &r);
    return r.right;
  }
  // Without a window the frame is worked out from the styles it would get: an empty rectangle
  // grown to {-2, -2, 2, 2} means 4 off the outer width. The result does not go below zero.
  TCreateParams params;
  const_cast<TWinControl*>(this)->CreateParams(params);
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, params.Style, FALSE, params.ExStyle);
  return std::max(0, FWidth - static_cast<int>(r.right - r.left));
}

int TWinControl::ClientHeight() const {
  if (FHandle) {
    RECT r;
    GetClientRect(FHandle, &r);
    return r.bottom;
  }
  TCreateParams params;
  const_cast<TWinControl*>(this)->CreateParams(params);
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, params.Style, FALSE, params.ExStyle);
  return std::max(0, FHeight - static_cast<int>(r.bottom - r.top));
}

TBounds TWinControl::AlignRect() {
  TBounds rect{0, 0, ClientWidth(), ClientHeight()};
  AdjustClientRect(rect);
  return rect;
}

void TWinControl::Realign() {
  // Moving children or fitting to them can ask for this control's layout again in the middle of a
  // pass; such requests are dropped, not queued.
  if (FAligning > 0 || Destroying()) return;
  ++FAligning;
  try {
    AlignControls();
  } catch (...) {
    // Without this an exception from a resize handler would leave the count above zero and the
    // control would never lay out again.
    --FAligning;
    throw;
  }
  --FAligning;
}

void TWinControl::AdjustSizeToChildren() {
  int right = 0, bottom = 0;
  bool any = false;
  for (TControl* c : FControls) {
    // An alClient child takes its size from this control, so counting it would keep the control
    // from ever shrinking.
    if (!c->Visible() || c->FAlign == alClient) continue;
    any = true;
    right = std::max(right, c->Left() + c->Width());
    bottom = std::max(bottom, c->Top() + c->Height());
  }
  if (!any) return;
  // A 1000 by 1000 probe shows what AdjustClientRect takes off each side: if {5, 5, 990, 990} is
  // left, that is 5 on the left and 1000 - 5 - 990 = 5 on the right.
  TBounds inner{0, 0, 1000, 1000};
  AdjustClientRect(inner);
  const int width = right + inner.Left + (1000 - inner.Left - inner.Width) +
                    (FWidth - ClientWidth());
  const int height = bottom + inner.Top + (1000 - inner.Top - inner.Height) +
                     (FHeight - ClientHeight());
  if (width != FWidth || height != FHeight) SetBounds(FLeft, FTop, width, height);
}

void TWinControl::AlignControls() {
  std::vector<TLayoutItem> items;
  items.reserve(FControls.size());
  for (TControl* c : FControls)
    items.push_back({c->FAlign, c->FAnchors, c->FVisible, c->BoundsRect(), c->FAnchorOrigin,
                     c->FOriginParentWidth, c->FOriginParentHeight});
  ArrangeItems(AlignRect(), ClientWidth(), ClientHeight(), items);
  // Item i belongs to child i. UpdateBounds can run OnResize handlers that change the list, so
  // both sizes are checked again at each step.
  for (size_t i = 0; i < items.size() && i < FControls.size(); ++i) {
    TControl* c = FControls[i];
    const TBounds& b = items[i].Bounds;
    if (!(b == c->BoundsRect())) c->UpdateBounds(b.Left, b.Top, b.Width, b.Height);
  }
  if (AutoSize()) AdjustSizeToChildren();
}

std::wstring TWinControl::Text() const {
  if (!FHandle) return TControl::Text();
  const int length = GetWindowTextLengthW(FHandle);
  // One extra character for the terminator. The reported length may exceed the real one, so the
  // string is cut to the count actually copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(FHandle, text.data(), length + 1)));
  return text;
}

void TWinControl::TextChanged() {
  // Asks TControl for the stored text, as this class's own Text would read the old one back from
  // the window.
  if (FHandle) SetWindowTextW(FHandle, TControl::Text().c_str());
  Invalidate();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
}

void TWinControl::UpdateBounds(int left, int top, int width, int height) {
  const bool resized = width != FWidth || height != FHeight;
  // The fields are stored before the window moves, so the WM_WINDOWPOSCHANGED sent by SetWindowPos
  // normally finds equal bounds and does not lay out or call Resize a second time.
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (FHandle) ApplyBoundsToWindow();
  if (resized) {
    Realign();
    Resize();
  }
}

void TWinControl::ApplyBoundsToWindow() {
  SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinControl::WMWindowPosChanged(const WINDOWPOS& pos) {
  // A minimised window reports a placeholder position, which would overwrite the bounds to return
  // to.
  if (IsIconic(FHandle)) return;
  RECT r;
  GetWindowRect(FHandle, &r);
  if (Parent() || (GetWindowLongW(FHandle, GWL_STYLE) & WS_CHILD)) {
    // GetWindowRect answers screen coordinates, while a child's bounds are relative to its
    // parent's client area. The RECT is mapped as two points.
    MapWindowPoints(HWND_DESKTOP, GetParent(FHandle), reinterpret_cast<POINT*>(&r), 2);
  }
  (void)pos;
  const TBounds now{r.left, r.top, r.right - r.left, r.bottom - r.top};
  if (now == BoundsRect()) return;
  const bool resized = now.Width != FWidth || now.Height != FHeight;
  FLeft = now.Left;
  FTop = now.Top;
  FWidth = now.Width;
  FHeight = now.Height;
  if (resized) {
    Realign();
    Resize();
  }
}

void TWinControl::Invalidate() {
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TWinControl::Broadcast(TMessage& message) {
  // Indexed, with the size read again each time, because a handler may change the list. The first
  // child to set a result ends the round.
  for (size_t i = 0; i < FControls.size(); ++i) {
    FControls[i]->WindowProc(message);
    if (message.Result != 0) return;
  }
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = TControl::Text();
  params.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (Visible()) params.Style |= WS_VISIBLE;
  if (!Enabled()) params.Style |= WS_DISABLED;
  if (FTabStop) params.Style |= WS_TABSTOP;
  params.X = FLeft;
  params.Y = FTop;
  params.Width = FWidth;
  params.Height = FHeight;
  // Reads FHandle, not Handle(), so no window is made as a side effect: ClientWidth and
  // ClientHeight call this for controls that have none.
  if (Parent()) params.WndParent = Parent()->FHandle;
  params.WinClassName = ClassName();
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  if ((params.Style & WS_CHILD) && !params.WndParent)
    throw Exception(L"Control '" + Name() + L"' has no parent window");
  // With no native class beneath it, the control fills its own background in PaintWindow, and
  // WM_ERASEBKGND is answered without erasing.
  FOwnClass = params.SuperClassName.empty();
  FDefWndProc = RegisterControlClass(params, InitWndProc);
  // The instance is tied to the object, not to the window, so it is reused when the window is made
  // again and freed in the destructor.
  if (!FObjectInstance) {
    FObjectInstance = MakeWindowProcInstance(TWindowMethod::Of<&TWinControl::MainWndProc>(this));
    if (!FObjectInstance) throw EOutOfResources(L"Error creating window");
  }
  // Child windows get an id of their own, which WM_MEASUREITEM names.
  static uintptr_t nextChildId = 0x100;
  HMENU id = (params.Style & WS_CHILD) ? reinterpret_cast<HMENU>(nextChildId++) : nullptr;
  // Ids run from 0x100 to 0xFFFF and then start over, as WM_COMMAND carries them in 16 bits.
  if (nextChildId > 0xFFFF) nextChildId = 0x100;
  CreationControl = this;
  HWND window = CreateWindowExW(params.ExStyle, params.WinClassName.c_str(), params.Caption.c_str(),
                                params.Style, params.X, params.Y, params.Width, params.Height,
                                params.WndParent, id, ModuleInstance(), nullptr);
  // InitWndProc has normally cleared this already; it is repeated for a creation that failed
  // before sending any message.
  CreationControl = nullptr;
  if (!window) throw EOutOfResources(L"Error creating window");
  FHandle = window;
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), 0);
  // The children needed this window as their parent, and the layout after them can use the real
  // client size.
  CreateChildHandles();
  Realign();
}

void TWinControl::CreateChildHandles() {
  for (TControl* control : FControls)
    if (auto* win = dynamic_cast<TWinControl*>(control); win && !win->FHandle) win->CreateWnd();
}

void TWinControl::DestroyWnd() {
  // The text typed into the window outlives it.
  if (FHandle) FText = Text();
  if (FHandle) {
    // Kept aside because WM_NCDESTROY sets FHandle to null while DestroyWindow is still running.
    const HWND window = FHandle;
    DestroyWindow(window);
    UnbindWindow(window, this);  // also when the window's end did not reach us
  }
  FHandle = nullptr;
}

void TWinControl::UpdateStyle(DWORD setStyle, DWORD clearStyle, bool exStyle) {
  if (!FHandle) return;
  const int index = exStyle ? GWL_EXSTYLE : GWL_STYLE;
  const DWORD old = static_cast<DWORD>(GetWindowLongW(FHandle, index));
  const DWORD now = (old & ~clearStyle) | setStyle;
  if (now == old) return;
  SetWindowLongW(FHandle, index, static_cast<LONG>(now));
  // Windows keeps frame data from the old style; SWP_FRAMECHANGED has it worked out again.
  SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

LRESULT CALLBACK TWinControl::InitWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWinControl* control = CreationControl;
  if (!control) return DefWindowProcW(window, msg, wParam, lParam);
  // Cleared before the message is handled, since handling it may create another window, whose
  // first message must not be bound to this control.
  CreationControl = nullptr;
  control->FHandle = window;
  BindWindow(window, control);
  // Later messages go straight to the object's instance; the current one is passed on by hand so
  // that it is not lost.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(control->FObjectInstance));
  return CallWindowProcW(control->FObjectInstance, window, msg, wParam, lParam);
}

void TWinControl::MainWndProc(TMessage& message) {
  // Window procedures are called by system code, which C++ exceptions must not unwind through, so
  // they all end here.
  try {
    WindowProc(message);
  } catch (const std::exception& e) {
    Application->HandleException(&e);
  } catch (...) {
    Application->HandleException(nullptr);
  }
}

void TWinControl::DefaultHandler(TMessage& message) {
  if (FHandle)
    message.Result = CallWindowProcW(FDefWndProc, FHandle, message.Msg, message.WParam,
                                     message.LParam);
}

TControl* TWinControl::GraphicControlAt(POINT point, bool allowDisabled) const {
  // Searched from the end, topmost first. Counting i down to 1 and using i - 1 keeps the unsigned
  // index from wrapping below zero.
  for (size_t i = FControls.size(); i > 0; --i) {
    TControl* c = FControls[i - 1];
    if (c->FIsWindowed || !c->Visible() || (!allowDisabled && !c->Enabled())) continue;
    if (point.x >= c->Left() && point.y >= c->Top() && point.x < c->Left() + c->Width() &&
        point.y < c->Top() + c->Height())
      return c;
  }
  return nullptr;
}

void TWinControl::SetCaptureControl(TControl* control) {
  FCaptureControl = control;
  if (control) {
    SetCapture(Handle());
  } else if (FHandle && GetCapture() == FHandle) {
    // Released only while this window still holds the capture; one taken by another window in the
    // meantime is left alone.
    ReleaseCapture();
  }
}

bool TWinControl::RouteMouseToGraphic(TMessage& m) {
  POINT point{static_cast<int16_t>(LOWORD(m.LParam)), static_cast<int16_t>(HIWORD(m.LParam))};
  // A capturing child gets the message even if the point lies outside it, so a drag that leaves it
  // is still followed.
  TControl* target = FCaptureControl ? FCaptureControl : GraphicControlAt(point, false);
  if (!target) return false;
  // The point is made relative to the child: (130, 45) over a child at (100, 40) arrives as (30,
  // 5). Negative values survive the 16-bit packing because MouseMessage reads them as signed.
  TMessage forwarded{m.Msg, m.WParam,
                     MAKELPARAM(point.x - target->Left(), point.y - target->Top()), 0};
  target->WindowProc(forwarded);
  m.Result = 0;
  return true;
}

bool TWinControl::SetCursorOf(TMessage& m) {
  // A parent also receives this message for its child windows; only the client area of the
  // control's own window is handled here.
  if (LOWORD(m.LParam) != HTCLIENT || reinterpret_cast<HWND>(m.WParam) != FHandle) return false;
  POINT point;
  GetCursorPos(&point);
  ::ScreenToClient(FHandle, &point);
  TControl* graphic = GraphicControlAt(point, true);
  // The screen's cursor comes first, then the graphic child's, then this control's. If all are
  // crDefault, the native procedure chooses.
  TCursor cursor = Screen->Cursor();
  if (cursor == crDefault && graphic) cursor = graphic->Cursor();
  if (cursor == crDefault) cursor = Cursor();
  if (cursor == crDefault) return false;
  ::SetCursor(CursorHandle(cursor));
  m.Result = 1;
  return true;
}

void TWinControl::WndProc(TMessage& m) {
  // A message taken by a graphic child ends here and raises no event of this control. In the
  // switch below, break passes the message on to TControl::WndProc and so to DefaultHandler, while
  // return ends it.
  if (IsMouseMessage(m.Msg) && RouteMouseToGraphic(m)) return;
  switch (m.Msg) {
    case WM_SETCURSOR:
      if (SetCursorOf(m)) return;
      break;
    case WM_CAPTURECHANGED:
      FCaptureControl = nullptr;
      break;
    case WM_CONTEXTMENU:
      // If no menu opens, the message goes on to the native procedure; DefWindowProcW hands it to
      // the parent window, whose menu then gets its turn.
      if (ShowPopupMenu(m.LParam)) {
        m.Result = 1;
        return;
      }
      break;
    case WM_SETFOCUS:
      if (TCustomForm* form = GetParentForm(this)) form->SetFocusedControl(this);
      DefaultHandler(m);
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!DoKeyDown(m)) DefaultHandler(m);
      return;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!DoKeyUp(m)) DefaultHandler(m);
      return;
    case WM_CHAR:
      if (!DoKeyPress(m)) DefaultHandler(m);
      return;
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN:
      CNKeyDown(m);
      return;
    case CN_KEYUP:
    case CN_CHAR:
    case CN_SYSCHAR:
    case CM_WANTSPECIALKEY:
      m.Result = 0;
      return;
    case CM_CHILDKEY:
      if (Parent()) Parent()->WindowProc(m);
      return;
    case CM_DIALOGKEY:
    case CM_DIALOGCHAR:
    case CM_FOCUSCHANGED:
      Broadcast(m);
      return;
    case CM_ENTER:
      DoEnter();
      return;
    case CM_EXIT:
      DoExit();
      return;
    case WM_COMMAND:
      // LParam is zero for menu items and accelerators, so no child is found and the message takes
      // the default way.
      if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
        m.Result = child->Perform(CN_COMMAND, m.WParam, m.LParam);
        return;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(m.LParam);
      if (TWinControl* child = FindControl(header->hwndFrom); child && child != this) {
        m.Result = child->Perform(CN_NOTIFY, m.WParam, m.LParam);
        return;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
      // The structure names the child by id and holds no window, unlike the one of WM_DRAWITEM.
      // For menus the id is not a control's, so no lookup is made.
      TWinControl* child = item->CtlType != ODT_MENU
                               ? FindControl(GetDlgItem(FHandle, static_cast<int>(item->CtlID)))
                               : nullptr;
      if (child && child != this) {
        m.Result = child->Perform(CN_MEASUREITEM, m.WParam, m.LParam);
        return;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
      if (TWinControl* child = FindControl(item->hwndItem); child && child != this) {
        m.Result = child->Perform(CN_DRAWITEM, m.WParam, m.LParam);
        return;
      }
      break;
    }
    case CN_CTLCOLORBTN:
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORSTATIC:
    case CN_CTLCOLORLISTBOX: {
      HDC dc = reinterpret_cast<HDC>(m.WParam);
      SetTextColor(dc, ColorToRGB(Font().Color()));
      SetBkColor(dc, ColorToRGB(Color()));
      // Windows fills the background with this brush after the message returns, so it has to
      // outlive the call; the cached one does.
      m.Result = reinterpret_cast<LRESULT>(CachedBrush(Color()));
      return;
    }
    case WM_PAINT:
      if (HandlePaintMessage(m)) return;
      break;
    case WM_ERASEBKGND:
      // PaintWindow fills the whole client area anyway, so erasing first would only add flicker.
      if (FOwnClass) {
        m.Result = 1;
        return;
      }
      break;
    case WM_WINDOWPOSCHANGED:
      // DefWindowProcW derives WM_SIZE and WM_MOVE from this message, so it must still see it.
      DefaultHandler(m);
      WMWindowPosChanged(*reinterpret_cast<WINDOWPOS*>(m.LParam));
      return;
    case WM_NCDESTROY:
      // The default handling needs FHandle, so it runs before the handle is forgotten. This also
      // covers a child window that the system destroys along with its parent, without a DestroyWnd
      // of its own.
      DefaultHandler(m);
      UnbindWindow(FHandle, this);
      FHandle = nullptr;
      return;
    default:
      // LParam is zero for a window's own scroll bars, which are left to the native procedure; a
      // scroll bar control has its handle there and gets the message reflected.
      if (IsReflected(m.Msg) && m.LParam) {
        TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam));
        if (child && child != this) {
          m.Result = child->Perform(CN_BASE + m.Msg, m.WParam, m.LParam);
          return;
        }
      }
      break;
  }
  TControl::WndProc(m);
}

bool TWinControl::ShowPopupMenu(LPARAM screenPoint) {
  POINT point{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
  // A graphic child under the point takes over only if it has a menu of its own; otherwise this
  // control's menu is used.
  TControl* target = this;
  if (screenPoint == -1) {
    // From the keyboard: below the control's top-left corner.
    point = ClientToScreen(POINT{0, 0});
  } else if (TControl* graphic = GraphicControlAt(ScreenToClient(point), false);
             graphic && graphic->PopupMenu()) {
    target = graphic;
  }
  TPopupMenu* menu = target->PopupMenu();
  if (!menu || !menu->AutoPopup()) return false;
  menu->SetPopupComponent(target);
  menu->Popup(point.x, point.y);
  return true;
}

void TWinControl::CNKeyDown(TMessage& m) {
  // Assumes the key will be taken. The form's shortcuts come first, then the parents through
  // CM_CHILDKEY, then the dialog keys; if none takes it, the result goes back to 0.
  m.Result = 1;
  TCustomForm* form = GetParentForm(this);
  if (form && form->IsShortCut(m)) return;
  if (Perform(CM_CHILDKEY, m.WParam, reinterpret_cast<LPARAM>(this)) != 0) return;
  UINT mask = 0;
  switch (m.WParam) {
    case VK_TAB: mask = DLGC_WANTTAB; break;
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: mask = DLGC_WANTARROWS; break;
    case VK_RETURN: case VK_EXECUTE: case VK_ESCAPE: case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
    default: break;
  }
  // The form gets a dialog key only if the control does not want it. For VK_TAB, a control whose
  // WM_GETDLGCODE answer includes DLGC_WANTTAB keeps the key; keys with a zero mask skip the
  // question.
  if (mask != 0 && Perform(CM_WANTSPECIALKEY, m.WParam, 0) == 0 &&
      (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0 && form &&
      form->Perform(CM_DIALOGKEY, m.WParam, m.LParam) != 0)
    return;
  m.Result = 0;
}

bool TWinControl::DoKeyDown(TMessage& m) {
  TCustomForm* form = GetParentForm(this);
  // With KeyPreview on, the form sees the key first and can use it up. The test against this keeps
  // a form from calling itself without end.
  if (form && form != this && form->KeyPreview() && form->DoKeyDown(m)) return true;
  // The handler gets the key by reference. A changed key is written back to the message for the
  // native procedure, and zero means it was used up, so the native procedure is not called.
  WORD key = static_cast<WORD>(m.WParam);
  KeyDown(key, KeyDataToShiftState(m.LParam));
  m.WParam = key;
  return key == 0;
}

bool TWinControl::DoKeyUp(TMessage& m) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview() && form->DoKeyUp(m)) return true;
  WORD key = static_cast<WORD>(m.WParam);
  KeyUp(key, KeyDataToShiftState(m.LParam));
  m.WParam = key;
  return key == 0;
}

bool TWinControl::DoKeyPress(TMessage& m) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview() && form->DoKeyPress(m)) return true;
  // As in DoKeyDown, but with a character: a handler that turns 'a' into 'A' has the native
  // control receive 'A'.
  wchar_t key = static_cast<wchar_t>(m.WParam);
  KeyPress(key);
  m.WParam = key;
  return key == 0;
}

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(wchar_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

bool TWinControl::HandlePaintMessage(TMessage& m) {
  const bool graphicChildren = std::any_of(FControls.begin(), FControls.end(),
                                           [](TControl* c) { return !c->FIsWindowed; });
  // A native class with no graphic children and no buffering paints itself; the other cases need
  // PaintWindow to draw the background, the children or into the buffer.
  if (!FOwnClass && !graphicChildren && !FDoubleBuffered) return false;
  PAINTSTRUCT ps{};
  // A device context in WParam comes from the caller, so BeginPaint, EndPaint and the buffer are
  // skipped for it.
  HDC dc = m.WParam ? reinterpret_cast<HDC>(m.WParam) : BeginPaint(FHandle, &ps);
  if (FDoubleBuffered && !m.WParam) {
    RECT r;
    GetClientRect(FHandle, &r);
    HDC memory = CreateCompatibleDC(dc);
    // Made from dc, because a fresh memory context holds a monochrome bitmap and would give a
    // monochrome buffer. An empty client area still gets 1 by 1.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(1L, r.right), std::max(1L, r.bottom));
    HGDIOBJ old = SelectObject(memory, bitmap);
    PaintWindow(memory);
    BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
    // A bitmap must not be deleted while it is selected into a context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  } else {
    PaintWindow(dc);
  }
  if (!m.WParam) EndPaint(FHandle, &ps);
  m.Result = 0;
  return true;
}

void TWinControl::PaintWindow(HDC dc) {
  if (FOwnClass) {
    RECT r;
    GetClientRect(FHandle, &r);
    FillRect(dc, &r, CachedBrush(Color()));
    // Saved so that the font, colour and any change made by Paint are undone before the children
    // are drawn.
    const int saved = SaveDC(dc);
    SelectObject(dc, Font().Handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(Font().Color()));
    Paint(dc);
    RestoreDC(dc, saved);
  } else {
    // The native procedure is asked to paint into the given context, so its picture lands in the
    // buffer and lies beneath the graphic children.
    CallWindowProcW(FDefWndProc, FHandle, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  }
  PaintControls(dc);
}

void TWinControl::PaintControls(HDC dc) {
  for (TControl* c : FControls) {
    if (c->FIsWindowed || !c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    const int saved = SaveDC(dc);
    POINT origin;
    // The child's offset is added to the origin already set, so that each child draws from (0, 0):
    // with origin (0, 0) and a child at (10, 20), its point (3, 4) lands at (13, 24). Clipping
    // keeps it inside its bounds.
    GetViewportOrgEx(dc, &origin);
    SetViewportOrgEx(dc, origin.x + c->Left(), origin.y + c->Top(), nullptr);
    IntersectClipRect(dc, 0, 0, c->Width(), c->Height());
    SelectObject(dc, c->Font().Handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(c->Font().Color()));
    c->Paint(dc);
    RestoreDC(dc, saved);
  }
}

void TWinControl::VisibleChanged() {
  if (FHandle) ShowWindow(FHandle, Visible() ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::EnabledChanged() {
  if (FHandle) EnableWindow(FHandle, Enabled());
}

void TWinControl::FontChanged() {
  if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), TRUE);
  // Children that keep their own font return at once; the others copy this one and pass it on to
  // their children in the same way.
  for (TControl* c : FControls) c->ParentFontChanged();
  Invalidate();
}

void TWinControl::ColorChanged() {
  for (TControl* c : FControls) c->ParentColorChanged();
  Invalidate();
}

}  // namespace vcl
