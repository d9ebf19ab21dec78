/*
 * Keeps one application object for the process and runs its message loop, its periodic tick, its
 * forms and their modal stack. StartApplication publishes the object and calls Create; Run then
 * alternates between handling a message and waiting for one. After a message attempt, and also
 * from the timer, TimerTick refreshes the shared clocks and, once the interval has passed, drives
 * the forms, the queued events and the hints. Closed forms are freed from that tick, not where
 * they were closed, and a use count held by the modal stack delays it. FreeApplication takes
 * everything down in a fixed order, with the skin library last.
 */
#include "setup/ui/sapplication.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/TextUtil.h"
#include "common/TimerUtil.h"
#include "setup/ui/sforms.h"
#include "setup/ui/sskins.h"

namespace {

const wchar_t* const FormsTag = L"SForms:";
// Upper limit of an idle wait, so the loop gets back to TimerTick even when no message arrives.
constexpr uint32_t IdleWaitMs = 100;
constexpr DWORD WakeMask = 0x1CFF;
// The first five WM_NULL messages in a row force a tick before its interval is over. From the
// sixth on the interval counts again, so a stream of them cannot drive ticks at full speed.
constexpr int32_t MaxForcedNullTicks = 5;

// Owned from StartApplication to FreeApplication, and null outside that span.
TApplication* GApplication = nullptr;
std::atomic<int32_t> GNotMainThreadReports{0};

// What the element tree asks of the application: element serial numbers
// (counted from 1 for each application) and the main-thread check.
class TApplicationElementHost : public TElementHost {
 public:
  int32_t NextElementSerial() override { return ++Counter; }
  void CheckMainThread() override { ::CheckMainThread(); }
  int32_t Counter = 0;
};
// Static, so the pointer given to SetElementHost stays valid after the application is deleted.
// StartApplication resets the counter.
TApplicationElementHost GElementHost;

std::unique_ptr<TSkinLibrary> MakeSkinLibrary(const std::wstring& suffix) {
  return std::make_unique<TSkinLibrary>(suffix);
}

uint64_t SystemTicks() { return GetTickCount64(); }

// Pads to eight digits and keeps the low 32 bits: 0x1A2B gives 00001A2B.
std::wstring Hex8(uintptr_t value) {
  wchar_t text[24];
  swprintf(text, 24, L"%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- TModalFormStackItem

TModalFormStackItem::TModalFormStackItem(std::unique_ptr<TModalFormStackItem> next,
                                         IApplicationForm* form)
    : Next(std::move(next)), Form(form) {}

// Capture is cancelled first, because a drag or menu in a window about to be disabled would
// otherwise keep the mouse. The active window is noted before the disabling, which can itself move
// the activation.
void TModalFormStackItem::DisableWindows() {
  if (HWND capture = GetCapture()) {
    SendMessageW(capture, WM_CANCELMODE, 0, 0);
    ReleaseCapture();
  }
  PreviousActiveWindow = GetActiveWindow();
  THwndDynArray keep{Form ? Form->WindowHandle() : nullptr};
  DisabledWindows = DisableThreadWindows(keep);
}

// Windows are enabled before one is activated. If another modal form lies below, it gets the
// activation and the remembered window is ignored.
void TModalFormStackItem::RestoreWindows(const TModalFormStackItem* below) {
  EnableWindows(std::move(DisabledWindows));
  if (below && below->Form) {
    SetActiveWindow(below->Form->WindowHandle());
    return;
  }
  HWND target = PreviousActiveWindow;
  // The remembered window may have been destroyed while the modal form was up, so the handle is
  // tested before use.
  if (!target || !IsWindow(target)) target = FindWindowToActivate(nullptr);
  if (!target) return;
  TApplication* app = Application();
  if (IApplicationForm* form = app ? app->FindFormByHandle(target) : nullptr) {
    const TFormWindowMode mode = form->WindowMode();
    // A form of this application must be normal or maximized and not closing; activating a closing
    // form would bring it forward just before it goes. Other windows need only be visible.
    if ((mode == wmNormal || mode == wmMaximized) && !form->IsClosePending()) SetActiveWindow(target);
  } else if (IsWindowVisible(target)) {
    SetActiveWindow(target);
  }
}

// ---------------------------------------------------------------- TOpenUnicodeUrlEvent

bool TOpenUnicodeUrlEvent::CanFire() {
  // Asks the application's own opener whether it is busy, so a replacement set by SetShellOpener
  // is respected here too. The default busy test serves when there is no application.
  if (!TThreadEvent::CanFire()) return false;
  TApplication* app = Application();
  const auto& busy = app ? app->ShellOpener().IsBusy : std::function<bool()>();
  return !(busy ? busy() : IsShellExecuteBusy());
}

// Opens with queued = false; with true, the firing event would post a new copy of itself.
// Exceptions are logged here and do not travel up through the queue.
void TOpenUnicodeUrlEvent::Fire(uint8_t&) {
  try {
    if (TApplication* app = Application()) app->OpenUrl(Url, false);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, ClassName());
  }
}

// ---------------------------------------------------------------- construction

TApplication::TApplication()
    : FTickSource(SystemTicks), FShellOpener{ShellExecuteSafe, IsShellExecuteBusy} {}

// After FreeApplication this Finish returns at once. It does the work when Create has thrown and
// StartApplication drops the object.
TApplication::~TApplication() { Finish(); }

// The order matters: DPI awareness has to be declared before the process makes windows, and
// FLastTimerTime is set before the timer starts, so the first gap check measures from here.
void TApplication::Create() {
  CreateTimerPools();
  FTickInterval = 16;
  FState = 0;
  FEventQueue = std::make_unique<TThreadEventManager>();
  GlobalDebug().Debug(L"Application start", FormsTag);
  FProgramPath = GetExePath();
  InitDisplay();
  if (FDpi > 0) {
    const RECT workArea = GetMonitorRectAt(POINT{0, 0}, mrWorkArea, mmNearest);
    GetDpiOverride(FDpi, 96, workArea);
    // A positive DPI leaves this block as 0 or as at least 96.
    if (FDpi < 96) FDpi = 0;
  }
  GlobalDebug().Debug(L"Launch name: " + FProgramPath);
  BeforeCreateSkinLibrary();
  if (TSkinLibraryClass make = SkinLibraryClass()) {
    // The library makes itself the process's skin library; FreeApplication
    // frees it.
    if (std::unique_ptr<TSkinLibrary> library = make(GetResourceSuffix())) library.release();
  }
  LoadCursors(FCursors);
  UpdateClock();
  FForms.clear();
  FLastTimerTime = ReadTickSource();
  FTimer = std::make_unique<TTimer>(16);
  FTimer->SetOnTimer([this](TObject*) { TimerFired(); });
  // Startup counts as a resume, so the first suspend reports the time since the start.
  FResumeTime = FClock;
}

void TApplication::InitDisplay() {
  for (HWND& bar : FAutoHideBars) bar = nullptr;
  RefreshTaskbarInfo();
  if (IsDpiAware()) {
    DeclareDpiAwareness();
    FDpi = GetScreenDpi();
  }
}

// The newer call is looked up at run time because shcore.dll is not on every Windows. E_NOTIMPL
// stands for "not available" and leads to the older call; another failure, such as awareness
// already being set, is left as it is.
void TApplication::DeclareDpiAwareness() {
  try {
    using TSetAwareness = HRESULT(WINAPI*)(int);
    HRESULT result = E_NOTIMPL;
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      if (auto set = reinterpret_cast<TSetAwareness>(
              reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness"))))
        result = set(2);  // per-monitor aware
    }
    if (result == E_NOTIMPL) SetProcessDPIAware();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e);
  }
}

int32_t TApplication::GetScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int32_t dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

// The flag is set first, so a nested or second call does nothing. The modal stack is emptied
// before the forms go, so FormDestroyed finds no entry to pop or to report. The queue outlives the
// forms and BeforeFinish.
void TApplication::Finish() {
  if (FFinished) return;
  FFinished = true;
  // Modal items go without restoring windows.
  while (FModalTop) FModalTop = std::move(FModalTop->Next);
  DestroyAllForms();
  FTimer.reset();
  BeforeFinish();
  FEventQueue.reset();  // with any event still queued
  GlobalDebug().Debug(L"Application Finish", FormsTag);
  FState = 3;
}

TSkinLibraryClass TApplication::SkinLibraryClass() { return MakeSkinLibrary; }

// The limits are inclusive: 2560 gives 120, 2561 gives 144 and 3001 gives 192. Width 0 gives 96, a
// negative width 0.
int32_t TApplication::ScaleForScreenWidth(int32_t width) {
  if (width < 0) return 0;
  if (width <= 1920) return 96;
  if (width <= 2560) return 120;
  if (width <= 3000) return 144;
  return 192;
}

void TApplication::LogMessage(const std::wstring& text) { GlobalDebug().Debug(text); }

// ---------------------------------------------------------------- the loop

void TApplication::Run() {
  UpdateClock();
  MessageLoop(true, FTerminated);
}

// stopFlag is a reference, so the loop sees a change made by a handler during the current pass.
// The body runs at least once, and a standard exception from one message is logged without ending
// the loop.
void TApplication::MessageLoop(bool quitAllowed, const bool& stopFlag) {
  RunStarted();
  do {
    try {
      // Waits only when no message was taken, so a filled queue is worked off without pauses.
      if (!ProcessMessage(quitAllowed)) WaitForMessages();
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e);
    }
  } while (!stopFlag && !FTerminated);
}

bool TApplication::ProcessMessage(bool quitAllowed) {
  bool taken = false, forced = false;
  try {
    MSG message;
    // Peeks without removing first, so that a nested loop with quitAllowed false leaves WM_QUIT in
    // the queue for the outer loop to find.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) &&
        (quitAllowed || message.message != WM_QUIT) &&
        PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      taken = true;
      MessageReceived(message);
      if (message.message == WM_NULL) {
        ++FNullStreak;
        forced = FNullStreak <= MaxForcedNullTicks;
      } else {
        FNullStreak = 0;
      }
      if (message.message == WM_QUIT) {
        FTerminated = true;
      } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  } catch (...) {
    // The tick runs on the failure path too, so a handler that throws on message after message
    // does not stop the forms. The exception then goes on to MessageLoop.
    TimerTick(forced);
    throw;
  }
  TimerTick(forced);
  return taken;
}

void TApplication::WaitForMessages() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, IdleWaitMs, WakeMask);
}

void TApplication::TimerFired() {
  TimerTick(false);
  DetectTimeGap();
}

// The clocks are refreshed even when the tick is skipped. With an interval of 16 and a last tick
// at 1000, a call at 1015 returns and one at 1016 runs. FLastTick changes only at the end, so a
// nested message loop opened by a form can run a whole tick inside this one.
void TApplication::TimerTick(bool forced) {
  UpdateClock();
  if (!FTaskbarInfoValid) RefreshTaskbarInfo();
  if (!forced && !IntervalElapsed(FLastTick, FTickInterval)) return;
  try {
    TickHook();
    ProcessForms(true);
    // Events other threads handed over; one that may not fire yet goes
    // back to the queue's tail and waits for a later tick.
    if (FEventQueue) FEventQueue->ProcessAll();
    if (FHints) FHints->Tick(GetHintDelay());
  } catch (...) {
    // Stamped on failure as well; otherwise the next message would run the failing tick again
    // without waiting for the interval.
    FLastTick = FClock;
    throw;
  }
  FLastTick = FClock;
}

// Takes a long silence between two timer calls as a gap, even if no power event announced it. Kind
// 2 tells it from the kind 1 that PowerBroadcast passes. A first reading of 0, or a tick source
// that went back, is not a gap.
void TApplication::DetectTimeGap() {
  const uint64_t now = ReadTickSource();
  const uint64_t previous = FLastTimerTime;
  FLastTimerTime = now;
  if (previous == 0 || now < previous || now - previous < TimeGapMs) return;
  // Set during the call so that code run by TimeGap can read when the gap began.
  FSuspendTime = previous;
  TimeGap(false, 2, now - previous);
  FSuspendTime = 0;
  FResumeTime = now;
}

// Goes backwards so that removing the current form does not shift those still to be visited; the
// index is tested again because a Tick may remove several.
void TApplication::ProcessForms(bool) {
  for (size_t i = FForms.size(); i-- > 0;) {
    if (i >= FForms.size()) continue;  // forms went during the pass
    IApplicationForm* form = FForms[i];
    if (form->IsDestroying()) continue;
    if (!form->IsClosePending()) {
      form->Tick();
      continue;
    }
    // Must come before the use count test: the modal entry holds one use itself, so the form could
    // not reach zero while on the stack.
    if (TopModalForm() == form) PopModal();
    if (form->UseCount() > 0 || form->HasLockForm()) continue;  // a later tick
    if (FreesClosedForms()) {
      // Marked before the delete so that a nested pass skips the form.
      form->MarkDestroying();
      delete form;
    } else {
      form->SetWindowMode(wmHidden);
    }
  }
}

// ---------------------------------------------------------------- clocks

void TApplication::UpdateClock() {
  // Interval checks compare with these stored values, so checks between two updates agree on the
  // time.
  FClock = ReadTickSource();
  FUnixClock = GetUnixTimeNow();
}

// Stamp 0 means "not done yet" and is due at once. A stamp ahead of the clock answers false;
// without that test, clock 1000 minus stamp 1010 would wrap to a huge unsigned value.
bool TApplication::IntervalElapsed(uint64_t stamp, uint64_t interval) const {
  if (stamp == 0) return true;
  return FClock >= stamp && FClock - stamp >= interval;
}

// Here stamp 0 means "not running", the reverse of IntervalElapsed.
bool TApplication::TimerDue(uint64_t stamp, uint64_t interval) const {
  return stamp != 0 && IntervalElapsed(stamp, interval);
}

// Uses wall time in seconds. If the system clock is set back behind the stamp, the answer is false
// until it catches up.
bool TApplication::UnixIntervalElapsed(uint32_t intervalSeconds, int64_t stamp) const {
  if (stamp == 0) return true;
  return FUnixClock >= stamp && FUnixClock - stamp >= static_cast<int64_t>(intervalSeconds);
}

void TApplication::SetTickSource(TTickSource source) {
  // An empty source restores the system ticks, because ReadTickSource calls it without a test.
  FTickSource = source ? std::move(source) : TTickSource(SystemTicks);
}

uint64_t TApplication::ReadTickSource() const { return FTickSource(); }

// ---------------------------------------------------------------- forms and the modal stack

void TApplication::AddForm(IApplicationForm* form) { AddToList(FForms, form, false); }

IApplicationForm* TApplication::TopModalForm() { return FModalTop ? FModalTop->Form : nullptr; }

bool TApplication::IsInModalStack(const IApplicationForm* form) const {
  for (const TModalFormStackItem* item = FModalTop.get(); item; item = item->Next.get())
    if (item->Form == form) return true;
  return false;
}

// A null form is allowed and disables windows without a form to spare. The duplicate test comes
// before any change, and the use count is raised first, so the tick cannot free a form that is on
// the stack.
void TApplication::PushModal(IApplicationForm* form) {
  if (form && IsInModalStack(form))
    throw Exception(L"Form is already modal: " + form->FormClassName());
  if (form) form->ChangeUseCount(1);
  FModalTop = std::make_unique<TModalFormStackItem>(std::move(FModalTop), form);
  FModalTop->DisableWindows();
}

// The entry is unlinked before the windows are restored, so handlers woken by the activation
// already see the new top form. The guard drops the use count after the restore, even if that
// throws.
void TApplication::PopModal() {
  if (!FModalTop) return;
  std::unique_ptr<TModalFormStackItem> item = std::move(FModalTop);
  FModalTop = std::move(item->Next);
  struct TRelease {
    TModalFormStackItem& Item;
    ~TRelease() {
      if (Item.Form) Item.Form->ChangeUseCount(-1);
    }
  } release{*item};
  item->RestoreWindows(FModalTop.get());
}

// Pushes before showing, so the other windows are disabled when the form appears and the
// remembered active window is not the new form. Null pops the top entry.
void TApplication::SetModalForm(IApplicationForm* form) {
  if (form) {
    BeforeLockShow(form, true);
    PushModal(form);
    form->Show();
  } else if (FModalTop) {
    PopModal();
  }
}

// Lists the stack from the top and stars the destroyed form, as in " TFormA[one] TFormB[two]*".
std::wstring TApplication::WrongModalText(const IApplicationForm* destroyed) const {
  std::wstring text = L"Wrong modal form destruction:";
  for (const TModalFormStackItem* item = FModalTop.get(); item; item = item->Next.get()) {
    if (!item->Form) continue;
    text += L" " + item->Form->FormClassName() + L"[" + item->Form->FormName() + L"]";
    if (item->Form == destroyed) text += L"*";
  }
  return text;
}

void TApplication::ShowHint() {
  if (FHints) FHints->ShowHint();
}

void TApplication::CancelHint(bool keepElement) {
  if (FHints) FHints->CancelHint(keepElement);
}

void TApplication::SetHints(std::unique_ptr<IHintService> hints) { FHints = std::move(hints); }

void TApplication::HintPointerActivity(TVisualElement* hot) {
  if (FHints) FHints->PointerActivity(hot);
}

// The form leaves the list before its modal entry is popped, so RestoreWindows cannot find it as a
// form to activate. A form deeper in the stack is logged as an error, but its entry stays, since
// it still holds the windows to enable later.
void TApplication::FormDestroyed(IApplicationForm* form) {
  if (FHints) FHints->FormGone(form);
  RemoveFromList(FForms, form);
  if (FMainForm == form) FMainForm = nullptr;
  if (FModalTop && FModalTop->Form == form) PopModal();
  form->ReleaseLock();
  for (TModalFormStackItem* item = FModalTop.get(); item; item = item->Next.get()) {
    if (item->Form != form) continue;
    try {
      // Thrown only to be logged as an exception; it does not leave this method.
      throw Exception(WrongModalText(form));
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, ClassName());
    }
  }
  // A separate pass after the logging, because WrongModalText needs the pointer to name the form.
  // Cleared entries no longer touch the freed form when they are popped.
  for (TModalFormStackItem* item = FModalTop.get(); item; item = item->Next.get())
    if (item->Form == form) item->Form = nullptr;
}

void TApplication::DestroyAllForms() {
  if (!FForms.empty())
    GlobalDebug().Debug(L"Forms count before DestroyAllForms = " + std::to_wstring(FForms.size()),
                        FormsTag);
  // Frees the newest form first and reads the list anew after each delete, so forms added or
  // removed by a destructor are covered.
  while (!FForms.empty()) {
    IApplicationForm* form = FForms.back();
    const size_t before = FForms.size();
    delete form;
    // A form that did not leave the list (no FormDestroyed) must not be
    // freed twice.
    if (FForms.size() == before && !FForms.empty() && FForms.back() == form) FForms.pop_back();
  }
}

void TApplication::ReleaseFormsAutomation() {
  for (size_t i = FForms.size(); i-- > 0;)
    if (i < FForms.size()) FForms[i]->ReleaseAutomation();
}

// Pass a real handle: null would match a form that has no window.
IApplicationForm* TApplication::FindFormByHandle(HWND window) const {
  for (size_t i = FForms.size(); i-- > 0;)
    if (FForms[i]->WindowHandle() == window) return FForms[i];
  return nullptr;
}

// ---------------------------------------------------------------- input and cursor

uint8_t TApplication::GetModifierState() {
  uint8_t state = 0;
  if (GetKeyState(VK_SHIFT) < 0) state |= 1;
  if (GetKeyState(VK_MENU) < 0) state |= 2;
  if (GetKeyState(VK_CONTROL) < 0) state |= 4;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) state |= 8;
  return state;
}

POINT TApplication::GetMousePos() {
  POINT point{0, 0};
  if (!GetCursorPos(&point)) point = POINT{0, 0};
  return point;
}

// The hidden kind is only recorded here; the screen changes when ApplyCursor next runs.
void TApplication::SetCursorKind(TCursorKind kind) {
  if (kind == ckDefault) kind = ckArrow;
  FCursorKind = kind;
  if (kind != ckHidden) ApplyCursor();
}

// A null cursor means hide. The early returns leave the display count alone when the cursor is
// already shown or hidden as wanted.
void TApplication::ApplyCursor() {
  HCURSOR cursor = Cursor(FCursorKind);
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (GetCursorInfo(&info)) {
    const bool showing = (info.flags & CURSOR_SHOWING) != 0;
    if (!cursor && !showing) return;
    if (cursor && showing) {
      if (info.hCursor != cursor) SetCursor(cursor);
      return;
    }
  }
  // Each ShowCursor answers the new display count.
  int count;
  // Windows shows the cursor while its count is 0 or more. Hiding ends at exactly -1 and showing
  // at exactly 0: hiding from 2 passes 1 and 0 to -1, while from -3 it drops to -4 and climbs back
  // to -1.
  if (!cursor) {
    do count = ShowCursor(FALSE);
    while (count >= 0);
    while (count < -1) count = ShowCursor(TRUE);
    return;
  }
  do count = ShowCursor(TRUE);
  while (count < 0);
  while (count > 0) count = ShowCursor(FALSE);
  SetCursor(cursor);
}

// ---------------------------------------------------------------- the shell

void TApplication::SetShellOpener(TShellOpener opener) {
  // Missing parts get the defaults, so OpenUnicodeUrl can call both without a test.
  if (!opener.Execute) opener.Execute = ShellExecuteSafe;
  if (!opener.IsBusy) opener.IsBusy = IsShellExecuteBusy;
  FShellOpener = std::move(opener);
}

// For a queued request, true means that it was posted, not that it opened.
bool TApplication::OpenUrl(const std::wstring& url, bool queued) {
  if (queued && HasEventQueue()) {
    FEventQueue->Post(std::make_unique<TOpenUnicodeUrlEvent>(url));
    return true;
  }
  return OpenUnicodeUrl(url);
}

bool TApplication::OpenUnicodeUrl(const std::wstring& url) {
  if (url.empty()) return false;
  // The current folder is moved to the system folder for the call, because a started program may
  // inherit it and would then keep that folder from being removed. The guard puts it back on every
  // way out.
  const std::wstring savedFolder = GetCurrentFolder();
  struct TRestoreFolder {
    const std::wstring& Folder;
    ~TRestoreFolder() { SetCurrentFolder(Folder); }
  } restore{savedFolder};
  SetCurrentFolder(GetSystemFolder());
  std::wstring file = url, parameters, rest;
  if (StripPrefix(L"explorerfile://", url, rest, false, false)) {
    file = L"explorer.exe";
    parameters = L"/select,\"" + rest + L"\"";
  }
  const intptr_t code = FShellOpener.Execute(L"open", file, parameters, std::wstring(), SW_SHOWNORMAL);
  // ShellExecute answers above 32 on success; smaller values are error codes, such as 2 for a file
  // not found.
  const bool success = code > 32;
  GlobalDebug().Message(ClassName() + L" OpenUnicodeUrl " + url + L" Result=" + std::to_wstring(code) +
                        L" InShellExecute=" + (FShellOpener.IsBusy() ? L"True" : L"False"));
  if (!success) {
    const std::wstring ext = LowerCaseText(ExtractExtensionPart(url));
    const bool media = ext == L".jpg" || ext == L".png" || ext == L".jpeg" || ext == L".mp4";
    // A picture or video counts as media only as a plain path; the same name behind a "://" prefix
    // goes to OpenUrlFailed.
    if (media && url.find(L"://") == std::wstring::npos)
      OpenMediaFailed(code);
    else
      OpenUrlFailed(code);
  }
  return success;
}

std::wstring TApplication::GetFileDisplayName(const std::wstring& path) {
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME)) return std::wstring();
  return std::wstring(info.szDisplayName, wcsnlen(info.szDisplayName, MAX_PATH));
}

// ---------------------------------------------------------------- screen geometry

double TApplication::PixelsToLogical(int32_t pixels, int32_t dpi) {
  // At 144 DPI, 150 pixels give 100. The dpi must not be 0.
  return static_cast<double>(pixels) * 96 / dpi;
}

// Falls back to the primary screen's size without a monitor or when the query fails. Auto-hide
// bars are not part of what Windows subtracts from the work area, so one pixel is left free at
// their edge to let the mouse reach them: a bottom bar turns 1080 into 1079.
RECT TApplication::GetMonitorRect(HMONITOR monitor, int kind) const {
  RECT rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) rect = kind == mrWorkArea ? info.rcWork : info.rcMonitor;
  }
  if (kind != mrWorkArea || !FTaskbarInfoValid) return rect;
  for (int edge = 0; edge < 4; ++edge) {
    HWND bar = FAutoHideBars[edge];
    if (!bar || !IsWindow(bar)) continue;
    if (monitor && MonitorFromWindow(bar, MONITOR_DEFAULTTONULL) != monitor) continue;
    switch (edge) {
      case 0: ++rect.left; break;
      case 1: ++rect.top; break;
      case 2: --rect.right; break;
      default: --rect.bottom; break;
    }
  }
  return rect;
}

// The virtual screen mode ignores both point and kind. With mmNoneOffScreen, a point outside all
// monitors gives an empty rectangle instead of the nearest monitor.
RECT TApplication::GetMonitorRectAt(POINT point, int kind, int mode) const {
  if (mode == mmVirtualScreen) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }
  if (mode == mmNoneOffScreen) {
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
    return monitor ? GetMonitorRect(monitor, kind) : RECT{0, 0, 0, 0};
  }
  return GetMonitorRect(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), kind);
}

RECT TApplication::GetWindowMonitorRect(HWND window, int kind, int mode) const {
  if (mode == mmVirtualScreen) return GetMonitorRectAt(POINT{0, 0}, kind, mode);
  if (mode == mmNoneOffScreen) {
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
    return monitor ? GetMonitorRect(monitor, kind) : RECT{0, 0, 0, 0};
  }
  return GetMonitorRect(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kind);
}

// The centre picks the monitor: a window at x 1800 with width 400 has its centre at 2000, so it
// belongs to a second monitor that starts at 1920.
void TApplication::FitArea(POINT origin, SIZE size, IApplicationForm* reference, int kind, RECT& area) {
  const POINT centre{origin.x + size.cx / 2, origin.y + size.cy / 2};
  if (reference) {
    area = reference->GetMonitorRectAt(centre, kind, mmNearest);
    InflateRectByMargins(area, reference->GetOuterMargins());
  } else {
    area = GetMonitorRectAt(centre, kind, mmNearest);
  }
}

// Shrinks before moving, so aligning to the far edge cannot push the origin past the near one. In
// an area from 0 to 1000, origin 900 with size 300 moves to 700.
void TApplication::FitRectInArea(POINT& origin, SIZE& size, const RECT& area) {
  size.cx = std::min<LONG>(size.cx, area.right - area.left);
  size.cy = std::min<LONG>(size.cy, area.bottom - area.top);
  if (origin.y < area.top)
    origin.y = area.top;
  else if (origin.y + size.cy >= area.bottom)
    origin.y = area.bottom - size.cy;
  if (origin.x < area.left)
    origin.x = area.left;
  else if (origin.x + size.cx >= area.right)
    origin.x = area.right - size.cx;
}

// Moves with the full size and shrinks afterwards. The outer max lets the left and top edges win:
// width 1200 at -50 in 0 to 1000 first gives -200, then 0, and is cut to 1000.
void TApplication::FitRectToAreaClamped(POINT& origin, SIZE& size, const RECT& area) {
  origin.x = std::max<LONG>(std::min<LONG>(origin.x + size.cx, area.right) - size.cx, area.left);
  origin.y = std::max<LONG>(std::min<LONG>(origin.y + size.cy, area.bottom) - size.cy, area.top);
  size.cx = std::min<LONG>(size.cx, area.right - area.left);
  size.cy = std::min<LONG>(size.cy, area.bottom - area.top);
}

void TApplication::FitWindowRect(POINT& origin, SIZE& size, IApplicationForm* reference, int kind) {
  RECT area;
  FitArea(origin, size, reference, kind, area);
  FitRectInArea(origin, size, area);
}

void TApplication::FitWindowRectToArea(POINT& origin, SIZE& size, IApplicationForm* reference,
                                       int kind) {
  RECT area;
  FitArea(origin, size, reference, kind, area);
  FitRectToAreaClamped(origin, size, area);
}

void TApplication::RefreshTaskbarInfo() {
  // Updating a form's placement can lead back here, so a nested call returns at once.
  if (FTaskbarRefreshRunning) return;
  FTaskbarRefreshRunning = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FTaskbarRefreshRunning};
  for (UINT edge = 0; edge < 4; ++edge) {
    APPBARDATA data{};
    data.cbSize = sizeof data;
    data.uEdge = edge;
    HWND bar = reinterpret_cast<HWND>(SHAppBarMessage(ABM_GETAUTOHIDEBAR, &data));
    FAutoHideBars[edge] = bar && IsWindow(bar) ? bar : nullptr;
  }
  // Set before the forms are updated, because GetMonitorRect ignores the bars while the
  // information is invalid.
  FTaskbarInfoValid = true;
  for (size_t i = FForms.size(); i-- > 0;) {
    if (i >= FForms.size()) continue;
    IApplicationForm* form = FForms[i];
    if (!form->IsClosePending() && !form->IsLayeredState()) form->UpdatePlacement();
  }
}

// ---------------------------------------------------------------- power

std::wstring TApplication::PowerEventName(uint32_t event) {
  switch (event) {
    case 0: return L"APMQUERYSUSPEND";
    case 1: return L"APMQUERYSTANDBY";
    case 2: return L"APMQUERYSUSPENDFAILED";
    case 3: return L"PBT_APMQUERYSTANDBYFAILED";
    case 4: return L"APMSUSPEND";
    case 5: return L"APMSTANDBY";
    case 6: return L"APMRESUMECRITICAL";
    case 7: return L"APMRESUMESUSPEND";
    case 8: return L"APMRESUMESTANDBY";
    case 9: return L"APMBATTERYLOW";
    case 10: return L"APMPOWERSTATUSCHANGE";
    case 11: return L"APMOEMEVENT";
    case 18: return L"APMRESUMEAUTOMATIC";
    case 32787: return L"POWERSETTINGCHANGE";
    default: return L"APM state: " + std::to_wstring(event);
  }
}

// If FResumeTime is 1000, a suspend at 61000 reports 60000 awake and a resume at 91000 reports
// 30000 asleep. Repeated suspend events are dropped while FSuspendTime is set, and a second resume
// event only renews FResumeTime.
void TApplication::PowerBroadcast(HWND window, uint32_t event) {
  LogMessage(PowerEventName(event) + L" hWnd=" + Hex8(reinterpret_cast<uintptr_t>(window)));
  const uint64_t now = ReadTickSource();
  switch (event) {
    case 4:  // suspend
    case 5:  // standby
      if (FSuspendTime != 0) return;
      FSuspendTime = now;
      TimeGap(true, 1, now - FResumeTime);
      FResumeTime = 0;
      return;
    case 7:   // resume from suspend
    case 18:  // automatic resume
      FResumeTime = now;
      if (FSuspendTime != 0) {
        TimeGap(false, 1, now - FSuspendTime);
        FSuspendTime = 0;
      }
      return;
    case 10:
      PowerStatusChanged();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------- the process's application

void StartApplication(std::unique_ptr<TApplication> application) {
  if (GApplication) throw Exception(L"Application already exists");
  // Published before Create, so code run from there can already call Application(). A failure
  // clears it again before the object is destroyed.
  GApplication = application.get();
  try {
    application->Create();
  } catch (...) {
    GApplication = nullptr;
    throw;
  }
  application.release();  // the process's application until FreeApplication
  GElementHost.Counter = 0;
  SetElementHost(&GElementHost);
}

TApplication* Application() { return GApplication; }

// The timer is stopped first so that it starts no tick during the teardown. GApplication stays set
// until the delete is done, so form destructors can still reach the application; the skin library
// goes after the forms.
void FreeApplication() {
  if (TApplication* app = GApplication) {
    app->FState = 2;
    if (app->FTimer) app->FTimer->ChangeEnabled(false);
    app->ReleaseFormsAutomation();
    app->Finish();
    delete app;
  }
  GApplication = nullptr;
  if (ElementHost() == &GElementHost) SetElementHost(nullptr);
  FreeTimerPools();
  delete SkinLibrary();  // its destructor clears the global first
}

void CheckMainThread() {
  if (GetCurrentThreadId() == GetMainThreadId()) return;
  // fetch_add gives the old count, so the first six wrong calls in the process are reported and
  // later ones return silently. The counter is atomic because the callers are on other threads.
  if (GNotMainThreadReports.fetch_add(1) >= 6) return;
  GlobalDebug().RaiseAndLog(L"Not main thread");
}
