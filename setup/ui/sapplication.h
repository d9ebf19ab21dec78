// sapplication: the application object of the skinned framework.
//   TApplication         the one application of the setup's windows: the
//                        message loop of the user-interface thread
//                        (PeekMessage, MsgWaitForMultipleObjects with a
//                        100 ms time-out when idle), the 16 ms tick that
//                        drives every form and drains the cross-thread
//                        event queue, the list of forms and the modal
//                        stack, the application clock, power and time-gap
//                        events, screen geometry, the cursor, and the
//                        opening of URLs and files through the shell;
//   IApplicationForm     what the application needs of a form (TForm
//                        implements it);
//   TModalFormStackItem  one entry of the modal stack, with the windows
//                        its modal show disabled;
//   TOpenUnicodeUrlEvent the queued opening of a URL (OpenUrl, queued);
//   CheckMainThread      reports (at most 6 times per process) a call of
//                        user-interface code from another thread.
//
// Lifetime: StartApplication installs the object as the process's
// application (Application()) and runs its construction steps;
// FreeApplication ends it, then frees the timer pools and the skin library.
// Forms add themselves (AddForm) and tell the application when they go
// (FormDestroyed, from their destructor); the application frees closed
// forms on its tick and every form left when it goes, by deleting them
// through IApplicationForm.
// Threads: everything runs on the thread that started the application (the
// main thread); no lock is taken. Other threads reach the user interface
// only by posting a TThreadEvent to EventQueue() (locked), drained on the
// next tick; OpenUrl with the queued flag may be called from any thread.
// Failures: exceptions of a loop step are logged and the loop goes on;
// exceptions of the timer's handler are logged by the timer ("STimer:").
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/ThreadEvents.h"
#include "setup/ui/scursors.h"
#include "setup/ui/swindows.h"

class TIconImage;
class TSkinLibrary;
class TTimer;

// Window state of a form: 0 hidden, 1 normal, 2 minimised, 3 maximised;
// 4..10 reserved.
using TFormWindowMode = int32_t;
constexpr TFormWindowMode wmHidden = 0;
constexpr TFormWindowMode wmNormal = 1;
constexpr TFormWindowMode wmMinimized = 2;
constexpr TFormWindowMode wmMaximized = 3;

// Monitor rectangle kinds and look-up modes of the screen geometry.
constexpr int mrMonitor = 0;
constexpr int mrWorkArea = 1;
constexpr int mmNearest = 0;
constexpr int mmNoneOffScreen = 1;
constexpr int mmVirtualScreen = 2;

// What the application needs of a form. Main thread only. A form adds
// itself with TApplication::AddForm when it is made and calls
// TApplication::FormDestroyed from its destructor; the application deletes
// forms through this interface.
class TVisualElement;

// The application's hints (shint's THintControl implements it): the forms
// report pointer activity over them, the application's tick runs the hint
// timers. Main thread only.
class IHintService {
 public:
  virtual ~IHintService() = default;
  virtual void PointerActivity(TVisualElement* hot) = 0;
  // The hint shows once the pointer has rested showDelay milliseconds.
  virtual void Tick(uint32_t showDelay) = 0;
  virtual void ShowHint() = 0;
  virtual void CancelHint(bool keepElement) = 0;
  virtual void FormGone(IApplicationForm* form) = 0;
};

class IApplicationForm {
 public:
  virtual ~IApplicationForm() = default;

  // ---- identity and window
  virtual HWND WindowHandle() const = 0;
  // The class name and element name written in log and error texts.
  virtual std::wstring FormClassName() const = 0;
  virtual std::wstring FormName() const = 0;
  // InitialWindowProc: the new window, then the procedure that takes over.
  virtual void AttachWindow(HWND window) = 0;
  virtual WNDPROC WindowProcedure() = 0;

  // ---- state
  virtual TFormWindowMode WindowMode() const = 0;
  virtual void SetWindowMode(TFormWindowMode mode) = 0;
  // The state is one of the reserved ones (4..10).
  virtual bool IsLayeredState() const = 0;
  // Brings the form to the front and shows it in its last shown state.
  virtual void Show() = 0;

  // ---- closing and lifetime
  virtual bool IsClosePending() const = 0;
  virtual bool IsDestroying() const = 0;
  virtual void MarkDestroying() = 0;
  // Modal shows and window procedures in progress; a closed form is freed
  // only at 0 or below.
  virtual int32_t UseCount() const = 0;
  virtual void ChangeUseCount(int32_t delta) = 0;
  virtual bool HasLockForm() const = 0;
  // Frees the owner of this lock form (a form that is none does nothing).
  virtual void ReleaseLock() = 0;

  // ---- work the application hands out
  // Every tick of a form that is not closing: element timers, presentation.
  virtual void Tick() = 0;
  // Keep the window on its monitor after the screen geometry changed.
  virtual void UpdatePlacement() = 0;
  virtual void ReleaseAutomation() = 0;
  // The monitor rectangle for the form's DPI (TApplication::GetMonitorRectAt
  // for a plain form) and the transparent outer margins of its skin in
  // pixels; fitting a window lets those margins lie off the monitor.
  virtual RECT GetMonitorRectAt(POINT point, int kind, int mode) = 0;
  virtual RECT GetOuterMargins() = 0;
};

class TModalFormStackItem : public TObject {
 public:
  TModalFormStackItem(std::unique_ptr<TModalFormStackItem> next, IApplicationForm* form);

  // On push: cancels a mouse capture, remembers the active window and
  // disables every visible, enabled window of the thread but the form's.
  void DisableWindows();
  // On pop: enables the windows again and activates the form of the item
  // below, else the window active before the push (or another window of
  // the thread), when it is a shown, not closing form or a visible window.
  void RestoreWindows(const TModalFormStackItem* below);

  std::unique_ptr<TModalFormStackItem> Next;  // older
  IApplicationForm* Form;                     // not owned; may be null
  HWND PreviousActiveWindow = nullptr;
  TDisabledWindowList DisabledWindows;
};

class TOpenUnicodeUrlEvent : public TThreadEvent {
 public:
  explicit TOpenUnicodeUrlEvent(const std::wstring& url) : Url(url) {}
  // Not while a shell call runs (the application's shell opener is busy).
  bool CanFire() override;
  // OpenUrl (url, not queued) on the application; exceptions are logged.
  void Fire(uint8_t& disposition) override;
  std::wstring ClassName() const override { return L"TOpenUnicodeUrlEvent"; }
  std::wstring Url;
};

// Makes the process's skin library for a resource suffix.
using TSkinLibraryClass = std::unique_ptr<TSkinLibrary> (*)(const std::wstring& resourceSuffix);

class TApplication : public TObject {
 public:
  // The shell's open as the application calls it (ShellExecuteSafe and
  // IsShellExecuteBusy unless a test sets its own).
  struct TShellOpener {
    std::function<intptr_t(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters, const std::wstring& folder,
                           int showCommand)>
        Execute;
    std::function<bool()> IsBusy;
  };
  using TTickSource = std::function<uint64_t()>;

  static constexpr uint64_t TimeGapMs = 300000;

  // Only fields; StartApplication runs the construction steps (Create).
  TApplication();
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // ---- virtual operations, in the order of the application's slots
  // Each time MessageLoop starts (the main loop and every modal loop).
  virtual void RunStarted() {}
  // Every message the loop takes, before WM_NULL and WM_QUIT handling.
  virtual void MessageReceived(const MSG&) {}
  virtual void OpenUrlFailed(intptr_t) {}
  virtual void OpenMediaFailed(intptr_t) {}
  // Level Debug, no tag.
  virtual void LogMessage(const std::wstring& text);
  virtual void PowerStatusChanged() {}
  virtual bool AllowInputLanguageChange() { return false; }
  virtual IApplicationForm* TopModalForm();
  virtual void BeforeFinish() {}
  // From a form's destructor: leaves the forms, the modal stack (a form
  // still held lower in the stack is logged as "Wrong modal form
  // destruction:" and its entry loses the form), the lock and main form.
  virtual void FormDestroyed(IApplicationForm* form);
  virtual void BeforeLockShow(IApplicationForm*, bool /*modal*/) {}
  // First step of every tick that works.
  virtual void TickHook() {}
  virtual bool FreesClosedForms() { return true; }
  virtual uint32_t GetHintDelay() { return 120; }
  // The tick: clock, taskbar information, and when forced or 16 ms have
  // passed: TickHook, ProcessForms, the event queue, the hint timers.
  virtual void TimerTick(bool forced);
  virtual TSkinLibraryClass SkinLibraryClass();
  virtual void GetDpiOverride(int32_t& /*dpi*/, int32_t /*referenceDpi*/, const RECT& /*workArea*/) {}
  virtual bool IsDpiAware() { return false; }
  virtual void FormActivated(IApplicationForm*) {}
  virtual void FormHitTested(IApplicationForm*) {}
  // Opens a URL or file through the shell at once (see OpenUrl); false for
  // an empty URL or a failed open.
  virtual bool OpenUnicodeUrl(const std::wstring& url);
  virtual bool HasEventQueue() { return FEventQueue != nullptr; }
  virtual std::wstring GetAppTitle() { return std::wstring(); }
  virtual void BeforeCreateSkinLibrary() {}
  // The construction steps; StartApplication calls it once.
  virtual void Create();
  // negative -> 0; up to 1920 -> 96; 2560 -> 120; 3000 -> 144; above -> 192.
  virtual int32_t ScaleForScreenWidth(int32_t width);
  virtual bool AllowEndSession(IApplicationForm*, bool) { return true; }
  virtual void EndSession(IApplicationForm*) {}
  // Window class names begin with it.
  virtual std::wstring GetAppName() = 0;
  virtual std::wstring GetResourceSuffix() { return std::wstring(); }
  virtual bool ShowMainFormWithModal() { return true; }
  // Frees (or hides) closed forms, ticks the others; last to first.
  virtual void ProcessForms(bool all);
  virtual void BackBufferCreated(IApplicationForm*) {}
  // kind 1: power event, 2: timer gap.
  virtual void TimeGap(bool /*suspend*/, uint8_t /*kind*/, uint64_t /*durationMs*/) {}
  // The hint timers' work, done by the installed hint service.
  virtual void ShowHint();
  virtual void CancelHint(bool keepElement);
  // Installs the hints (none until then); the application owns them.
  void SetHints(std::unique_ptr<IHintService> hints);
  IHintService* Hints() const { return FHints.get(); }
  // A form's mouse move, wheel turn, press, release or pointer leave.
  void HintPointerActivity(TVisualElement* hot);
  // The name in log lines.
  virtual std::wstring ClassName() const { return L"TApplication"; }

  // ---- the loop
  // UpdateClock, then MessageLoop until Terminate (or WM_QUIT).
  void Run();
  // Runs steps until stopFlag or the application's terminated flag is set
  // (checked after each step). quitAllowed false leaves WM_QUIT queued.
  void MessageLoop(bool quitAllowed, const bool& stopFlag);
  // One step: takes at most one message, then always ticks (forced after
  // each of up to five WM_NULL messages in a row). True when a message
  // was taken.
  bool ProcessMessage(bool quitAllowed);
  // MsgWaitForMultipleObjects for at most 100 ms.
  void WaitForMessages();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // The 16 ms timer's handler: the tick, then DetectTimeGap.
  void TimerFired();
  // A timer event 300000 ms or more after the previous one reports
  // TimeGap (false, 2, gap) and moves the resume time to now.
  void DetectTimeGap();

  // ---- clocks
  void UpdateClock();
  uint64_t Clock() const { return FClock; }
  int64_t UnixClock() const { return FUnixClock; }
  // True for stamp 0, else clock - stamp >= interval (false for a stamp in
  // the future).
  bool IntervalElapsed(uint64_t stamp, uint64_t interval) const;
  // False for stamp 0, else IntervalElapsed.
  bool TimerDue(uint64_t stamp, uint64_t interval) const;
  bool UnixIntervalElapsed(uint32_t intervalSeconds, int64_t stamp) const;
  // The millisecond source of the clock and the power and gap stamps
  // (GetTickCount64 unless a test sets its own).
  void SetTickSource(TTickSource source);
  uint64_t ReadTickSource() const;

  // ---- forms and the modal stack
  void AddForm(IApplicationForm* form);
  const std::vector<IApplicationForm*>& Forms() const { return FForms; }
  // Raises "Form is already modal: <class>" for a form on the stack.
  void PushModal(IApplicationForm* form);
  void PopModal();
  // With a form: BeforeLockShow (form, true), PushModal, Show; with none:
  // PopModal when the stack is not empty.
  void SetModalForm(IApplicationForm* form);
  bool IsInModalStack(const IApplicationForm* form) const;
  void DestroyAllForms();
  void ReleaseFormsAutomation();
  // The last form whose window it is.
  IApplicationForm* FindFormByHandle(HWND window) const;
  // Not owned; cleared when the form goes.
  IApplicationForm* MainForm() const { return FMainForm; }
  void SetMainForm(IApplicationForm* form) { FMainForm = form; }
  // The application's element counter: the next serial number (from 1).
  int32_t NextElementSerial() { return ++FElementCounter; }

  // ---- input, cursor, icon
  // Bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Windows.
  static uint8_t GetModifierState();
  // Screen pixels; (0, 0) when GetCursorPos fails.
  static POINT GetMousePos();
  // 0 stands for the arrow; 2 (hidden) is stored and the system cursor
  // left alone; any other kind is applied at once.
  void SetCursorKind(TCursorKind kind);
  // Shows the stored kind's cursor, keeping the display count at 0 (a
  // cursor) or -1 (no cursor).
  void ApplyCursor();
  TCursorKind CursorKind() const { return FCursorKind; }
  HCURSOR Cursor(TCursorKind kind) const { return kind < CursorKindCount ? FCursors[kind] : nullptr; }
  void SetIcon(TIconImage* icon) { FIcon = icon; }
  TIconImage* Icon() const { return FIcon; }

  // ---- the shell
  // Queued (and an event queue exists): posts a TOpenUnicodeUrlEvent,
  // opened on a later tick, and answers true; else OpenUnicodeUrl.
  bool OpenUrl(const std::wstring& url, bool queued);
  void SetShellOpener(TShellOpener opener);
  const TShellOpener& ShellOpener() const { return FShellOpener; }
  static std::wstring GetFileDisplayName(const std::wstring& path);
  TThreadEventManager* EventQueue() const { return FEventQueue.get(); }

  // ---- screen geometry
  static double PixelsToLogical(int32_t pixels, int32_t dpi);
  int32_t Dpi() const { return FDpi; }
  // kind 1 (work area) shrinks by a pixel at every edge with an auto-hide
  // taskbar on the monitor while the taskbar information is valid.
  RECT GetMonitorRect(HMONITOR monitor, int kind) const;
  RECT GetMonitorRectAt(POINT point, int kind, int mode) const;
  RECT GetWindowMonitorRect(HWND window, int kind, int mode) const;
  // Keep a window (origin and size in screen pixels) on the monitor of its
  // centre; with a reference form the area includes its outer margins.
  void FitWindowRect(POINT& origin, SIZE& size, IApplicationForm* reference, int kind);
  void FitWindowRectToArea(POINT& origin, SIZE& size, IApplicationForm* reference, int kind);
  // The arithmetic of both: size limited first, then top/left win.
  static void FitRectInArea(POINT& origin, SIZE& size, const RECT& area);
  static void FitRectToAreaClamped(POINT& origin, SIZE& size, const RECT& area);
  // Reads the auto-hide taskbars of the four edges and re-places the forms.
  void RefreshTaskbarInfo();
  // WM_DISPLAYCHANGE and WM_SETTINGCHANGE: read again on the next tick.
  void InvalidateTaskbarInfo() { FTaskbarInfoValid = false; }
  bool TaskbarInfoValid() const { return FTaskbarInfoValid; }

  // ---- power
  // A form's WM_POWERBROADCAST: logs the event and reports suspend and
  // resume through TimeGap (kind 1).
  void PowerBroadcast(HWND window, uint32_t event);
  static std::wstring PowerEventName(uint32_t event);

  // 0 after construction, 2 while FreeApplication takes it down, 3 gone.
  int32_t State() const { return FState; }

  // While set, every mouse press in a form is written as a UI-test script
  // line (sautomationcreator). Never set by the framework or the setup: a
  // program that records tests sets it itself.
  bool RecordUIAutomation = false;

 protected:
  // The destructor's steps with the virtual calls (BeforeFinish); run once
  // by FreeApplication, again harmlessly by the destructor.
  void Finish();
  void InitDisplay();
  void DeclareDpiAwareness();
  static int32_t GetScreenDpi();
  void FitArea(POINT origin, SIZE size, IApplicationForm* reference, int kind, RECT& area);
  std::wstring WrongModalText(const IApplicationForm* destroyed) const;

  friend void FreeApplication();

  int32_t FState = 0;
  TCursorTable FCursors{};
  uint64_t FClock = 0;
  int64_t FUnixClock = 0;
  TIconImage* FIcon = nullptr;
  std::unique_ptr<TThreadEventManager> FEventQueue;
  bool FTerminated = false;
  int32_t FElementCounter = 0;
  std::unique_ptr<IHintService> FHints;
  uint64_t FLastTick = 0;
  uint64_t FSuspendTime = 0, FResumeTime = 0;
  uint64_t FLastTimerTime = 0;
  bool FTaskbarRefreshRunning = false;
  HWND FAutoHideBars[4] = {};
  int32_t FNullStreak = 0;
  int32_t FDpi = 0;
  std::unique_ptr<TTimer> FTimer;
  std::unique_ptr<TModalFormStackItem> FModalTop;
  std::vector<IApplicationForm*> FForms;
  bool FTaskbarInfoValid = false;
  TCursorKind FCursorKind = 0;
  std::wstring FProgramPath;
  uint64_t FTickInterval = 16;
  IApplicationForm* FMainForm = nullptr;
  TTickSource FTickSource;
  TShellOpener FShellOpener;
  bool FFinished = false;
};

// Installs the application as the process's one application and runs its
// construction steps; on failure the application is freed again and the
// exception goes on. Raises when an application exists already.
void StartApplication(std::unique_ptr<TApplication> application);
// The process's application, or null.
TApplication* Application();
// Ends the application (state 2, timer off, automation released, freed),
// then the timer pools and the skin library.
void FreeApplication();
// From another thread than the main thread: "Not main thread" raised and
// logged with its stack, at most 6 times per process; the caller goes on.
void CheckMainThread();
