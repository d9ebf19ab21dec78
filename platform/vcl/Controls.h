// Controls: the control base classes of the user-interface layer.
//   TControl         position, alignment, anchors, visibility, text, hint,
//                    font and colour of anything placed on a parent;
//   TGraphicControl  a control without a window, painted by its parent
//                    (labels, bevels);
//   TWinControl      a control with its own window: a native control
//                    (superclassed under a window class named after the
//                    C++ class, e.g. "TButton" over "BUTTON") or one of our
//                    own classes; it owns the layout of its children, the
//                    tab order, focus and the key routing.
//
// Windows are made on demand: when the handle is first needed, or when the
// parent's window is made. A window's messages reach WndProc through a
// thunk of the common library; DefaultHandler passes them to the native
// procedure. Notifications a native control sends its parent (WM_COMMAND,
// WM_NOTIFY, WM_CTLCOLOR..., WM_DRAWITEM...) are reflected to the child as
// CN_BASE + message.
//
// Keys: the application's key test sends CN_KEYDOWN (CN_BASE + WM_KEYDOWN)
// to the control that has the focus before the message is dispatched. Tab,
// the arrows, Return and Escape become dialog keys of the form (tab order,
// Default/Cancel buttons) unless the control asks for them, through
// CM_WANTSPECIALKEY or WM_GETDLGCODE. Forms with KeyPreview see key events
// before the focused control.
//
// Mouse: a window hands its mouse messages to the graphic child under the
// pointer (or the one holding the capture); graphic controls and our own
// window classes get OnClick when the left button goes down and up inside
// them, native controls from their own notification.
//
// Threads: user-interface thread only. Ownership: a control is owned by
// its owner component (TComponent); its parent places and shows it and
// frees the children still on it when the parent itself is freed.
// Exceptions that escape a window message go to the application's
// exception handler (Forms).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/UtilWindow.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Layout.h"

namespace vcl {

using TMessage = TWindowMessage;

// Messages of the layer itself.
constexpr UINT CM_BASE = 0xB000;
constexpr UINT CM_ACTIVATE = CM_BASE + 0;
constexpr UINT CM_DEACTIVATE = CM_BASE + 1;
constexpr UINT CM_DIALOGKEY = CM_BASE + 5;
constexpr UINT CM_DIALOGCHAR = CM_BASE + 6;
constexpr UINT CM_FOCUSCHANGED = CM_BASE + 7;
constexpr UINT CM_MOUSEENTER = CM_BASE + 19;
constexpr UINT CM_MOUSELEAVE = CM_BASE + 20;
constexpr UINT CM_ENTER = CM_BASE + 26;
constexpr UINT CM_EXIT = CM_BASE + 27;
constexpr UINT CM_WANTSPECIALKEY = CM_BASE + 30;
constexpr UINT CM_RELEASE = CM_BASE + 33;
constexpr UINT CM_CHILDKEY = CM_BASE + 46;
// Reflected messages: CN_BASE + the window message.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;
constexpr UINT CN_NOTIFY = CN_BASE + WM_NOTIFY;
constexpr UINT CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr UINT CN_KEYUP = CN_BASE + WM_KEYUP;
constexpr UINT CN_CHAR = CN_BASE + WM_CHAR;
constexpr UINT CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
constexpr UINT CN_SYSCHAR = CN_BASE + WM_SYSCHAR;
constexpr UINT CN_DRAWITEM = CN_BASE + WM_DRAWITEM;
constexpr UINT CN_MEASUREITEM = CN_BASE + WM_MEASUREITEM;
constexpr UINT CN_CTLCOLORBTN = CN_BASE + WM_CTLCOLORBTN;
constexpr UINT CN_CTLCOLOREDIT = CN_BASE + WM_CTLCOLOREDIT;
constexpr UINT CN_CTLCOLORSTATIC = CN_BASE + WM_CTLCOLORSTATIC;
constexpr UINT CN_CTLCOLORLISTBOX = CN_BASE + WM_CTLCOLORLISTBOX;
constexpr UINT CN_HSCROLL = CN_BASE + WM_HSCROLL;
constexpr UINT CN_VSCROLL = CN_BASE + WM_VSCROLL;

enum TShiftStateFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint8_t;
// The shift state of a key message's key data (Alt from bit 29) and the
// keyboard's Shift and Ctrl state.
TShiftState KeyDataToShiftState(LPARAM keyData);

using TKeyEvent = std::function<void(TObject* sender, WORD& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, wchar_t& key)>;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
using TMouseEvent =
    std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;

// Mouse pointer shapes (the numbering of the original library).
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crSizeNS = -7;
// The system cursor of a shape (null for crDefault).
HCURSOR CursorHandle(TCursor cursor);

// The short (before "|") and long (after "|") parts of a hint.
std::wstring GetShortHint(const std::wstring& hint);
std::wstring GetLongHint(const std::wstring& hint);

class TWinControl;
class TCustomForm;
class TPopupMenu;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  // Places the control by hand: the bounds become its anchor origin.
  virtual void SetBounds(int left, int top, int width, int height);
  TBounds BoundsRect() const { return {FLeft, FTop, FWidth, FHeight}; }
  virtual int ClientWidth() const { return FWidth; }
  virtual int ClientHeight() const { return FHeight; }
  void SetClientWidth(int value);
  void SetClientHeight(int value);

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  // Sized to fit: labels to their text, panels to their children.
  bool AutoSize() const { return FAutoSize; }
  virtual void SetAutoSize(bool value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors);

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible here and in every parent up to a shown top-level window.
  bool Showing() const;
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool enabled);

  // Caption and Text are the same text.
  virtual std::wstring Text() const { return FText; }
  virtual void SetText(const std::wstring& text);
  std::wstring Caption() const { return Text(); }
  void SetCaption(const std::wstring& text) { SetText(text); }

  const std::wstring& Hint() const { return FHint; }
  virtual void SetHint(const std::wstring& hint);
  bool ShowHint() const { return FShowHint; }
  // Setting ShowHint stops following the parent's (ParentShowHint).
  void SetShowHint(bool show);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool value) { FParentShowHint = value; }
  // ShowHint as it applies: the parent's while ParentShowHint is set.
  bool EffectiveShowHint() const;
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor) { FCursor = cursor; }
  // Shown at a right click (WM_CONTEXTMENU) when its AutoPopup is set; a
  // control without one leaves the click to its parent. Not owned: set it
  // back to null before the menu is freed.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* menu) { FPopupMenu = menu; }

  TFont& Font() { return FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  virtual void Click();
  // Sends a message straight to WindowProc and returns its result.
  LRESULT Perform(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // Where every message of the control goes first: WndProc unless someone
  // hooked it (keep the old value and call it from the hook).
  std::function<void(TMessage& message)> WindowProc;
  virtual void WndProc(TMessage& message);
  virtual void DefaultHandler(TMessage& message);
  virtual void Invalidate();
  // Invalidate and paint now.
  void Repaint();
  // Moves the control above (below) its siblings.
  void BringToFront();
  void SendToBack();
  // Screen position of a client point.
  POINT ClientToScreen(POINT point) const;
  POINT ScreenToClient(POINT point) const;

 protected:
  // Paints the control on its parent's device context, whose origin is the
  // control's top-left corner (graphic controls).
  virtual void Paint(HDC dc);
  virtual void Resize();
  // Bounds set by the layout (not by hand); TWinControl moves its window.
  virtual void UpdateBounds(int left, int top, int width, int height);
  virtual void VisibleChanged();
  virtual void EnabledChanged() {}
  virtual void TextChanged() { Invalidate(); }
  virtual void FontChanged() { Invalidate(); }
  virtual void ColorChanged() { Invalidate(); }
  // Parent font or colour changed: follow it when Parent... is set.
  virtual void ParentFontChanged();
  virtual void ParentColorChanged();
  void RequestAlign();
  // Mouse messages in client coordinates: the events, and Click when the
  // left button goes up inside after going down inside (controls that do
  // not get clicks from a native control).
  void MouseMessage(TMessage& message);
  virtual bool ClicksOnMouseUp() const { return true; }
  virtual void MouseEnter();
  virtual void MouseLeave();

  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FIsWindowed = false;

 private:
  friend class TWinControl;

  TWinControl* FParent = nullptr;
  TAlign FAlign = alNone;
  TAnchors FAnchors = DefaultAnchors;
  TBounds FAnchorOrigin;
  int FOriginParentWidth = 0, FOriginParentHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  std::wstring FText;
  std::wstring FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  bool FClicked = false;
  bool FAutoSize = false;
  TCursor FCursor = crDefault;
  TPopupMenu* FPopupMenu = nullptr;
  TFont FFont;
  bool FParentFont = true;
  TColor FColor = clBtnFace;
  bool FParentColor = true;
};

class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* owner) : TControl(owner) {}
};

struct TCreateParams {
  std::wstring Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
  // The window class: its name, and the native class it superclasses
  // (empty: a class of our own with these style, cursor and brush).
  std::wstring WinClassName;
  std::wstring SuperClassName;
  UINT ClassStyle = CS_DBLCLKS;
  HCURSOR Cursor = nullptr;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The window, made when missing (and the parent's before it).
  HWND Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }
  void HandleNeeded();
  // The control of a window of this layer in this process, or null.
  static TWinControl* FindControl(HWND window);

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls[index]; }
  bool ContainsControl(const TControl* control) const;

  int TabOrder() const;
  void SetTabOrder(int order);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool value);
  // Windowed children in tab order, depth first.
  void GetTabOrderList(std::vector<TWinControl*>& list);
  TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                               bool checkParent);
  void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);

  virtual bool CanFocus();
  virtual void SetFocus();
  bool Focused() const;

  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value);

  int ClientWidth() const override;
  int ClientHeight() const override;
  // The client rectangle in which aligned children are placed.
  TBounds AlignRect();
  // Lays the children out again (after a size change, or an align, anchor,
  // visibility or bounds change of a child).
  void Realign();

  std::wstring Text() const override;
  void SetBounds(int left, int top, int width, int height) override;
  void Invalidate() override;
  // Sends the message to every child until one sets a result.
  void Broadcast(TMessage& message);

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  void WndProc(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;
  // A message for this window before the application's other tests (true:
  // handled, not dispatched).
  virtual bool PreProcessMessage(MSG& msg) { (void)msg; return false; }

  // Key routing steps, public so that forms can run them for their
  // children: KeyPreview form first, then OnKeyDown; true when eaten.
  bool DoKeyDown(TMessage& message);
  bool DoKeyUp(TMessage& message);
  bool DoKeyPress(TMessage& message);

 protected:
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  // Creates the windows of the windowed children that have none.
  void CreateChildHandles();
  // Style bits changed that need no new window: rewrites them.
  void UpdateStyle(DWORD setStyle, DWORD clearStyle, bool exStyle = false);
  virtual void AdjustClientRect(TBounds& rect) { (void)rect; }
  virtual void AlignControls();
  // With AutoSize: the size that holds every visible child (own windows).
  void AdjustSizeToChildren();
  // Fills the background (own window classes) and paints the graphic
  // children; native controls paint themselves first.
  virtual void PaintWindow(HDC dc);
  void PaintControls(HDC dc);
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void KeyPress(wchar_t& key);
  virtual void DoEnter();
  virtual void DoExit();
  void UpdateBounds(int left, int top, int width, int height) override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void TextChanged() override;
  void FontChanged() override;
  void ColorChanged() override;
  // The window rectangle relative to the parent window (top-level: screen).
  virtual void ApplyBoundsToWindow();
  // A window's new position and size reported by the system.
  virtual void WMWindowPosChanged(const WINDOWPOS& pos);
  bool OwnWindowClass() const { return FOwnClass; }
  bool ClicksOnMouseUp() const override { return FOwnClass; }

 public:
  // The visible graphic child under a client point (the topmost), or null.
  TControl* GraphicControlAt(POINT point, bool allowDisabled) const;
  // The graphic child that holds the mouse capture of this window.
  void SetCaptureControl(TControl* control);
  TControl* CaptureControl() const { return FCaptureControl; }

 private:
  friend class TControl;

  void MainWndProc(TMessage& message);
  bool HandlePaintMessage(TMessage& message);
  void CNKeyDown(TMessage& message);
  bool ShowPopupMenu(LPARAM screenPoint);
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  static LRESULT CALLBACK InitWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  bool RouteMouseToGraphic(TMessage& message);
  bool SetCursorOf(TMessage& message);

  HWND FHandle = nullptr;
  WNDPROC FObjectInstance = nullptr;
  WNDPROC FDefWndProc = nullptr;
  bool FOwnClass = false;
  std::vector<TControl*> FControls;    // creation order
  std::vector<TWinControl*> FTabList;  // tab order
  bool FTabStop = false;
  bool FDoubleBuffered = false;
  int FAligning = 0;
  TControl* FCaptureControl = nullptr;
};

// A windowed control of our own window class that paints itself
// (override Paint).
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner) : TWinControl(owner) {}
};

// The form a control sits on (the control itself for a form), or null.
TCustomForm* GetParentForm(TControl* control);

// The control of this layer under a screen point (a graphic child where
// one is), or null.
TControl* FindDragTarget(POINT screenPoint, bool allowDisabled);

bool IsMouseMessage(UINT msg);

}  // namespace vcl
