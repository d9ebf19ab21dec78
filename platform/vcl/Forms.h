// Forms: top-level windows, the application object and the screen.
//   TCustomForm/TForm   a top-level window built in code: border styles and
//                       icons, positions, stay-on-top, constraints, window
//                       state, the life-cycle events, KeyPreview, focus and
//                       ShowModal/ModalResult. The window class name is the
//                       form's C++ class name ("TVelClientForm").
//   TApplication        the message loop (HandleMessage, ProcessMessages,
//                       Run, Terminate), OnMessage with the pre-tests in the
//                       order pre-processing, hint, MDI, key, dialog; OnIdle
//                       with its Done flag (Done left true waits for the
//                       next message and handles it); minimise/restore;
//                       the title and the hidden application window that
//                       owns the main form (the main form has its own
//                       task-bar button); the modal level; message boxes;
//                       hint timing.
//   TApplicationEvents  one more listener of the application's events; the
//                       application's own handler runs first, then the
//                       listeners, newest first (OnMessage stops once one
//                       sets Handled).
//   TScreen             monitors and work areas, the forms, the active form
//                       and control, the cursor position.
//
// Application and Screen exist from program start (their windows are made
// on first use) and are never freed.
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "platform/vcl/Controls.h"

namespace vcl {

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow,
                                  bsSizeToolWin };
enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = uint8_t;
enum TPosition : uint8_t { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly,
                           poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TFormStyle : uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = IDOK;
constexpr TModalResult mrCancel = IDCANCEL;
constexpr TModalResult mrAbort = IDABORT;
constexpr TModalResult mrRetry = IDRETRY;
constexpr TModalResult mrIgnore = IDIGNORE;
constexpr TModalResult mrYes = IDYES;
constexpr TModalResult mrNo = IDNO;
constexpr TModalResult mrClose = 8;

struct TSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;  // 0: no limit
};

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

// Raised for operations a form refuses ("Cannot make a visible window modal").
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class TMainMenu;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle style);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle style);
  // Translucency: with AlphaBlend the whole window is drawn with the
  // opacity AlphaBlendValue (0 clear .. 255 opaque).
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool value);
  uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(uint8_t value);
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState state);
  const TSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TSizeConstraints& constraints);
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool value) { FKeyPreview = value; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result) { FModalResult = result; }
  bool Modal() const { return FModal; }
  // True while the form's window is the active window.
  bool Active() const { return FActive; }

  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* control);
  // Focus bookkeeping when a control of the form gets the focus: OnExit,
  // OnEnter and the focus-changed broadcast (Default buttons follow it).
  void SetFocusedControl(TWinControl* control);

  void Show();
  void Hide() { SetVisible(false); }
  void BringToFront();
  // Runs the form as a modal dialog until ModalResult is set; answers it.
  TModalResult ShowModal();
  // Modal: ModalResult := mrCancel. Otherwise asks CloseQuery and OnClose
  // and hides, minimises or frees the form, or ends the application when
  // it is the main form.
  void Close();
  // Frees the form once the messages already queued are handled.
  void Release();
  virtual bool CloseQuery();

  // Forgets a control of the form that is being freed.
  void ControlRemoved(TControl* control);

  // The menu bar (null: none); the form does not own it. A menu owned by
  // the form is forgotten when it is freed.
  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* menu);
  // Menu shortcuts of the form: the menu bar's, then those of the pop-up
  // menus the form owns; true when the key ran an item.
  virtual bool IsShortCut(TMessage& message);

  void AfterConstruction() override;
  void BeforeDestruction() override;
  void WndProc(TMessage& message) override;
  void SetBounds(int left, int top, int width, int height) override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnDestroy;
  std::function<void(TObject* sender, HDC dc)> OnPaint;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

 protected:
  // Called by AfterConstruction: Loaded, then DoCreate (OnCreate).
  virtual void Loaded() {}
  virtual void DoCreate();
  virtual void DoDestroy();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  virtual void Activate();
  virtual void Deactivate();
  void Paint(HDC dc) override;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void VisibleChanged() override;
  void WMWindowPosChanged(const WINDOWPOS& pos) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void CloseModal();
  void ApplyPosition();
  void ApplyFrameStyle();
  void ApplyAlphaBlend();
  void SetWindowFocus();
  void WMSize(WPARAM kind);
  void WMActivate(WPARAM state);
  bool DialogKey(TMessage& message);

  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition FPosition = poDesigned;
  TFormStyle FFormStyle = fsNormal;
  bool FAlphaBlend = false;
  uint8_t FAlphaBlendValue = 255;
  TWindowState FWindowState = wsNormal;
  TSizeConstraints FConstraints;
  bool FKeyPreview = false;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FActive = false;
  bool FPositioned = false;
  bool FDestroyDone = false;
  bool FMakingWindow = false;
  TWinControl* FActiveControl = nullptr;
  TWinControl* FFocusedControl = nullptr;
  TMainMenu* FMenu = nullptr;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

using TMessageEvent = std::function<void(MSG& msg, bool& handled)>;
using TIdleEvent = std::function<void(TObject* sender, bool& done)>;
struct THintInfo {
  TControl* HintControl = nullptr;
  POINT HintPos{};
  int HideTimeout = 0;
};
using TShowHintEvent =
    std::function<void(std::wstring& hintText, bool& canShow, THintInfo& hintInfo)>;
using TExceptionEvent = std::function<void(TObject* sender, const std::exception* e)>;

class TApplicationEvents;

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* owner);

  // Initialises the common controls and makes the application window.
  void Initialize();
  // The hidden application window (class "TApplication"), the owner of the
  // main form; made on first use.
  HWND Handle();

  const std::wstring& Title() const { return FTitle; }
  void SetTitle(const std::wstring& title);

  TCustomForm* MainForm() const { return FMainForm; }
  // Makes a form owned by the application; the first becomes the main form.
  template <class T, class... Args>
  T* CreateForm(Args&&... args) {
    T* form = new T(this, std::forward<Args>(args)...);
    form->AfterConstruction();
    if (!FMainForm) FMainForm = form;
    return form;
  }
  // Forgets the main form (it is being freed).
  void ClearMainForm(TCustomForm* form);

  // Shows the main form and handles messages until Terminated.
  void Run();
  // Handles one message, or runs the idle processing when none is waiting
  // (with Done left true it then waits for the next message and handles
  // it; right after such a message the idle processing runs first).
  void HandleMessage();
  // Handles every waiting message.
  void ProcessMessages();
  // Takes one message (true) or answers false when none is waiting.
  bool ProcessMessage(MSG& msg);
  // Ends the loop once the quit message arrives.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // The pre-tests of a message before it is dispatched; each handles the
  // message when it answers true.
  bool IsPreProcessMessage(MSG& msg);
  bool IsHintMsg(MSG& msg);
  bool IsMDIMsg(MSG& msg);
  bool IsKeyMsg(MSG& msg);
  bool IsDlgMsg(MSG& msg);
  // A modeless dialog window whose messages pass IsDialogMessage.
  HWND DialogHandle() const { return FDialogHandle; }
  void SetDialogHandle(HWND window) { FDialogHandle = window; }

  void Minimize();
  void Restore();
  bool Minimized() const { return FMinimized; }
  // The main form reports its own minimise and restore.
  void MainFormMinimized();
  void MainFormRestored();

  int ModalLevel() const { return FModalLevel; }
  void ModalStarted() { ++FModalLevel; }
  void ModalFinished() { --FModalLevel; }

  // MessageBoxW owned by the active window (or the main form), counted as
  // a modal level; answers the button id.
  int MessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);

  int HintPause() const { return FHintPause; }
  void SetHintPause(int ms) { FHintPause = ms; }
  int HintHidePause() const { return FHintHidePause; }
  void SetHintHidePause(int ms) { FHintHidePause = ms; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool value) { FShowHint = value; }
  // Asks OnShowHint (and the listeners) whether the hint may be shown.
  bool DoShowHint(std::wstring& hintText, THintInfo& info);

  // An exception that escaped a message handler: OnException, else a
  // message box with its text.
  void HandleException(const std::exception* e);

  // Hints: the short part of the hint of the control under the mouse
  // (when its effective ShowHint is set) appears after HintPause in a
  // tooltip window and goes after HintHidePause, or at a key or button.
  void CancelHint();
  // The tooltip window (null before the first hint) and whether it shows.
  HWND HintWindow() const { return FHintWindow; }
  bool HintActive() const { return FHintActive; }
  // The long part (after "|") of the hint of the control under the mouse;
  // OnHint runs when it changes (status bars show it).
  const std::wstring& Hint() const { return FHint; }
  void SetHint(const std::wstring& hint);
  // The control under the mouse, as last seen.
  TControl* MouseControl() const { return FMouseControl; }
  // Looks for the control under the mouse now (mouse enter and leave, hint
  // timing); mouse moves do it, and the idle processing after input or at
  // most every 50 ms.
  void DoMouseIdle();
  // A control is being freed: every reference to it is dropped.
  void ControlDestroying(TControl* control);

  TMessageEvent OnMessage;
  TIdleEvent OnIdle;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TShowHintEvent OnShowHint;
  TExceptionEvent OnException;
  TNotifyEvent OnHint;

 private:
  friend class TApplicationEvents;

  void Idle();
  // A message taken from the queue: WM_QUIT ends the loop, any other goes
  // through the listeners and the pre-processing to its window.
  void Dispatch(MSG& msg);
  void DoMessage(MSG& msg, bool& handled);
  void HintMouseChanged(TControl* control);
  void ActivateHint();
  void DoMinimize();
  void DoRestore();
  void WndProc(TMessage& message);

  HWND FHandle = nullptr;
  std::wstring FTitle;
  TCustomForm* FMainForm = nullptr;
  bool FTerminated = false;
  bool FWaited = false;  // the last message came from the idle wait
  bool FMinimized = false;
  int FModalLevel = 0;
  int FHintPause = 500;
  int FHintHidePause = 2500;
  bool FShowHint = true;
  HWND FDialogHandle = nullptr;
  std::vector<TApplicationEvents*> FEvents;
  TControl* FMouseControl = nullptr;
  DWORD FMouseIdleTick = 0;          // when DoMouseIdle last looked
  bool FInputSinceMouseIdle = true;  // input came after that look
  TControl* FHintControl = nullptr;
  HWND FHintWindow = nullptr;
  bool FHintActive = false;
  std::wstring FHintText;
  std::wstring FHint;
};

class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;

  TMessageEvent OnMessage;
  TIdleEvent OnIdle;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TShowHintEvent OnShowHint;
  TExceptionEvent OnException;
  TNotifyEvent OnHint;
};

// The base name the client's own listeners derive from.
using TCustomApplicationEvents = TApplicationEvents;

struct TMonitor {
  HMONITOR Handle = nullptr;
  int MonitorNum = 0;
  TBounds BoundsRect;
  TBounds WorkareaRect;
  bool Primary = false;
};

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* owner) : TComponent(owner) {}

  int MonitorCount() const;
  TMonitor Monitors(int index) const;
  TMonitor MonitorFromPoint(POINT point) const;
  TMonitor MonitorFromWindow(HWND window) const;
  TMonitor MonitorFromRect(const TBounds& rect) const;
  // The primary monitor's size and work area; the whole desktop.
  int Width() const { return GetSystemMetrics(SM_CXSCREEN); }
  int Height() const { return GetSystemMetrics(SM_CYSCREEN); }
  TBounds WorkAreaRect() const;
  TBounds DesktopRect() const;
  POINT CursorPos() const;
  // A pointer shape for the whole program (crHourGlass while waiting);
  // crDefault gives every control its own again.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor);

  int FormCount() const { return static_cast<int>(FForms.size()); }
  TCustomForm* Forms(int index) const { return FForms[index]; }
  TCustomForm* ActiveForm() const { return FActiveForm; }
  TWinControl* ActiveControl() const { return FActiveControl; }

 private:
  friend class TCustomForm;
  friend class TApplication;

  std::vector<TCustomForm*> FForms;
  TCustomForm* FActiveForm = nullptr;
  TWinControl* FActiveControl = nullptr;
  TCursor FCursor = crDefault;
};

extern TApplication* const Application;
extern TScreen* const Screen;

}  // namespace vcl
