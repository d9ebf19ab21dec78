/*
 * Presents one page of a Chromium process as a CEF browser, host and main frame, shown in a Win32
 * window. Calls on these structures and messages of the window become DevTools protocol messages
 * for the page's session; the session's events arrive on the reader thread in OnEvent, and those
 * that concern the program are posted to the UI thread, where the client's handlers are called.
 * CreateBrowser finds a target, waits for its session, makes the window, registers the browser and
 * only then calls Start. Closing ends in WM_DESTROY, where FinishClose undoes this. One reference
 * count serves the three structures, and each pending protocol reply that uses the browser holds a
 * reference.
 */
#include "platform/libcef/Browser.h"

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/libcef/Chromium.h"
#include "platform/libcef/ContextMenu.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/Downloads.h"
#include "platform/libcef/FrameDecoder.h"
#include "platform/libcef/Interception.h"
#include "platform/libcef/ResourceJob.h"
#include "platform/libcef/NetErrors.h"
#include "platform/libcef/NetObjects.h"
#include "platform/libcef/PageScripts.h"
#include "platform/libcef/PageTargets.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"
#include "platform/libcef/SubFrames.h"
#include "platform/libcef/SystemClipboard.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("browser: " + text); }


std::string Utf8(const std::wstring& s) { return Utf8Of(s); }
// A null string or null buffer gives an empty result. The length comes from the structure, so the
// text needs no terminating zero.
std::string Utf8(const cef_string_t* s) {
  return s && s->str ? Utf8(std::wstring(s->str, s->length)) : std::string();
}
// A borrowed engine string over text (valid while text lives).

const wchar_t kWindowClass[] = L"VelCefBrowserWindow";

class TBrowser;

// One engine structure of a browser; its counting goes to the browser.
template <class T>
struct TPart {
  // Has to stay the first member: Own casts the address of this structure straight back to the
  // TPart around it.
  T S{};
  TBrowser* Owner = nullptr;
};

// Answers one JavaScript dialog of a page.
struct TDialogCallback {
  // First member for the same reason as in TPart: OfDialog casts its address to the whole object.
  cef_jsdialog_callback_t S{};
  // The first reference belongs to OnDialog, which gives it back on both of its ways out.
  std::atomic<int> Refs{1};
  // Not owned. The program may keep the callback and answer long after OnDialog returned, so the
  // session has to outlive it.
  TDevToolsSession* Session = nullptr;
  std::string SessionId;
  // Lets the first answer win, whether it comes from the program or from OnDialog's own fallback.
  std::atomic<bool> Answered{false};
};

// Moves forward only: CloseBrowser sets Closing and FinishClose sets Closed. A window destroyed
// without CloseBrowser goes from Open straight to Closed.
enum class TCloseState { Open, Closing, Closed };

// Must be made with new, since the release that brings the count to zero deletes it. It does not
// matter which of the three structures the references were taken on.
class TBrowser {
 public:
  // Takes over the reference of context (null: the global context).
  TBrowser(cef_client_t* client, cef_request_context_t* context, const std::string& sessionId,
           const std::string& targetId, TDevToolsSession& session);
  ~TBrowser();

  bool CreateWindowFor(const cef_window_info_t& info);
  void Start(const std::string& url);
  void AddRefAll() { ++FRefs; }
  // True means that this call deleted the browser, so the caller may not touch a member
  // afterwards. Callers inside the class therefore make it their last step.
  bool ReleaseAll() {
    if (--FRefs != 0) return false;
    delete this;
    return true;
  }
  bool HasOneRef() const { return FRefs == 1; }
  bool HasRefs() const { return FRefs >= 1; }
  // Browser, Frame and Host add a reference for the receiver. That fits handler calls, where by
  // CEF's convention the called side releases the structures it is passed, and also the getters,
  // whose caller releases the result.
  cef_browser_t* Browser() {
    AddRefAll();
    return &FBrowser.S;
  }
  cef_frame_t* Frame() {
    AddRefAll();
    return &FFrame.S;
  }
  cef_browser_host_t* Host() {
    AddRefAll();
    return &FHost.S;
  }

  // Commands (any thread unless said).
  void Navigate(const std::string& url, int transition);
  void Evaluate(const std::string& code);
  // An editing command of the page ("copy", "paste", "selectAll"...); copy,
  // cut and paste go through the system clipboard.
  void EditCommand(const std::string& command);
  void GoInHistory(int step);
  void Reload(bool ignoreCache);
  void StopLoad();
  void CloseBrowser(bool force);  // UI thread
  // Selects the next match and reports the matches to the find handler.
  void Find(int identifier, const std::wstring& text, bool forward, bool matchCase, bool findNext);
  void MouseEvent(const char* type, int x, int y, const char* button, int clicks, int modifiers,
                  int deltaX = 0, int deltaY = 0);
  void KeyEvent(const char* type, int vk, const std::wstring& text, int modifiers);
  // Asks the page what lies under the point, then runs the context menu.
  void ContextMenuAt(int x, int y);
  void RunBuiltInCommand(int commandId);  // UI thread
  void Resize();
  void OnTitle(const std::wstring& title);  // UI thread
  // A page this browser opened (window.open), attached and waiting.
  void OnPopup(const std::string& sessionId, const std::string& targetId, const std::string& url);  // UI thread
  void OnWindowOpen(const json& params);  // UI thread
  bool IsPopup = false;
  template <class H, class G>
  H* Handler(G getter) {
    // Null when the client is gone or leaves this getter unset, so callers test the result and
    // then the handler's own member. The handler comes with a reference to be given back by
    // ReleaseOf. FClient is read without the lock, which fits the UI thread as the one that writes
    // it.
    return FClient && FClient->*getter ? (FClient->*getter)(FClient) : nullptr;
  }
  const std::string& TargetId() const { return FTargetId; }
  // The request context the browser was created with, with a new
  // reference (any thread).
  cef_request_context_t* RequestContext() {
    AddRefOf(FContext);
    return FContext;
  }
  // The client with a new reference (any thread; null once closed).
  cef_client_t* Client() {
    std::lock_guard<std::mutex> guard(FClientLock);
    // Added while the lock is held: otherwise FinishClose could release the last reference between
    // reading the pointer and counting it.
    AddRefOf(FClient);
    return FClient;
  }
  // The client's request handler as last asked on the UI thread (when the
  // browser starts and at each load), with a new reference; any thread.
  cef_request_handler_t* RequestHandler() {
    std::lock_guard<std::mutex> guard(FClientLock);
    AddRefOf(FRequestHandler);
    return FRequestHandler;
  }
  void RefreshRequestHandler();  // UI thread
  // Chromium is gone: the page's process ended as far as the client can
  // tell (UI thread).
  void OnChromiumLost();

  static TBrowser* OfWindow(HWND hwnd) {
    // Null before WM_NCCREATE has stored the pointer and again after WM_DESTROY has cleared it.
    return reinterpret_cast<TBrowser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  LRESULT WindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  int Id = 0;
  std::atomic<HWND> Window{nullptr};  // written on the UI thread; the reader invalidates it
  std::string Url;        // UI thread
  bool Loading = false;   // UI thread
  bool CanBack = false, CanForward = false;

 private:
  void OnEvent(const std::string& method, const json& params);  // reader thread
  void OnFrame(const json& params);                             // reader thread
  void OnDialog(const json& params);                            // UI thread
  void OnConsole(const json& params);                           // UI thread
  void OnStatus(const std::wstring& url);                       // UI thread
  void OnExternalProtocol(const std::string& url);              // UI thread
  void OnModifiedClick(const std::string& report);              // UI thread
  // The keyboard handler's look at a key before the page (true: taken by
  // the program, the page never sees it) and after it.
  bool PreKey(UINT msg, WPARAM wp, LPARAM lp, cef_key_event_t& event);
  void AfterKey(UINT msg, WPARAM wp, LPARAM lp, const cef_key_event_t& event);
  void OnLoadFinished(int status);                               // UI thread
  // A sub-frame's load start (end: its load end with the status).
  void OnSubFrameLoad(const std::string& frameId, bool end, int status);  // UI thread
  void OnSubFrameEvent(const std::string& method, const json& params);  // reader thread
  void OnLoadFailed(const std::string& errorText, const std::string& url);  // UI thread
  void SetLoading(bool loading);                                // UI thread
  void UpdateHistory();                                         // any thread
  void FinishClose();                                           // UI thread
  void Paint(HDC dc);
  // Runs fn on the UI thread with this browser kept alive.
  void OnUI(std::function<void()> fn) {
    // Taken before posting, because the task may run and finish before PostUITask returns. The
    // task gives the reference back after fn; when it cannot be posted, this function does, and fn
    // does not run.
    AddRefAll();
    if (!PostUITask([this, fn] {
          fn();
          ReleaseAll();
        }))
      ReleaseAll();
  }
  void InitStructs();

  // Starts at one, the reference that stands for the window. FinishClose gives it back, or the
  // creating code does when no window could be made.
  std::atomic<int> FRefs{1};
  TPart<cef_browser_t> FBrowser;
  TPart<cef_browser_host_t> FHost;
  TPart<cef_frame_t> FFrame;
  cef_client_t* FClient;  // strong reference until on_before_close
  cef_request_context_t* const FContext;  // a reference, for the browser's life
  cef_request_handler_t* FRequestHandler = nullptr;  // a reference; written on the UI thread
  std::mutex FClientLock;  // held where another thread reads FClient or FRequestHandler, or the UI thread writes them
  // FSessionId addresses the page in each message. FMainFrameId tells the main frame's events from
  // those of sub-frames, and follows the page because a navigation can bring a new frame id.
  std::string FSessionId, FTargetId, FMainFrameId;
  // Shared by the browsers of one Chromium process, which is why messages carry a session id.
  TDevToolsSession& FSession;
  TCloseState FClose = TCloseState::Open;  // UI thread
  // Navigation bookkeeping, UI thread.
  int FStatus = 0;
  // Set after a failed load, so that the error page Chromium then commits and finishes is not
  // reported as a load of its own. The next SetLoading(true) clears it.
  bool FFailed = false;
  // What the next main-frame load start reports. It falls back to TT_LINK after each report, so a
  // navigation the program did not ask for counts as a link.
  int FTransition = TT_EXPLICIT;
  // The title reported last; OnTitle drops a repeat of it.
  std::wstring FTitle;
  // window.open calls and attached pop-up targets not yet paired (UI thread).
  struct TPendingPopup {
    std::string SessionId, TargetId;
  };
  std::deque<json> FWindowOpens;
  std::deque<TPendingPopup> FPendingPopups;
  // The text searched last and the ordinal of its selected match.
  std::wstring FFindText;
  // Counts from 1; 0 means that no match is selected.
  int FFindOrdinal = 0;
  // Where the next window the page opens goes (a link the program left to
  // the engine after a modified click), UI thread.
  cef_window_open_disposition_t FNextDisposition = WOD_NEW_POPUP;
  void PairPopups();
  void OpenPopup(const TPendingPopup& target, const json& open);
  // The latest frame (reader thread writes, UI thread paints).
  std::mutex FFrameLock;
  // Empty until the first frame was decoded; Paint then shows plain white.
  TFramePixels FPixels;
  // The page's sub-frames; their script runs in their own contexts.
  TSubFrames FSubFrames{Id, [this](int context, const std::string& code) {
    FSession.Send("Runtime.evaluate", {{"expression", code}, {"contextId", context}, {"userGesture", true}},
                  FSessionId);
  }};
};

// Numbers start at 1 and go up by one for each browser made. The main frame answers with the same
// number as its identifier.
std::atomic<int> NextBrowserId{1};

// The open browsers by target id, for the browser target's events.
std::mutex RegistryLock;
// The entries hold no references: FinishClose removes a browser before it gives back the window's
// reference, so an entry seen under the lock is alive. The map is allocated once and not
// destroyed, so threads still running at process exit can use it.
std::map<std::string, TBrowser*>& Registry() {
  static auto* const registry = new std::map<std::string, TBrowser*>;
  return *registry;
}


// ---------------------------------------------------------------- C entries

template <class T>
TBrowser* Own(T* self) {
  return reinterpret_cast<TPart<T>*>(self)->Owner;
}
template <class T>
void CEF_CALLBACK PartAddRef(cef_base_ref_counted_t* self) {
  // The base header is the first member of a CEF structure, so its address is also that of the
  // structure; that makes the cast to T valid for the four counting functions.
  Own(reinterpret_cast<T*>(self))->AddRefAll();
}
template <class T>
int CEF_CALLBACK PartRelease(cef_base_ref_counted_t* self) {
  return Own(reinterpret_cast<T*>(self))->ReleaseAll() ? 1 : 0;
}
template <class T>
int CEF_CALLBACK PartHasOneRef(cef_base_ref_counted_t* self) {
  return Own(reinterpret_cast<T*>(self))->HasOneRef() ? 1 : 0;
}
template <class T>
int CEF_CALLBACK PartHasRefs(cef_base_ref_counted_t* self) {
  return Own(reinterpret_cast<T*>(self))->HasRefs() ? 1 : 0;
}
// The header of a part, and the "nothing" answer for every member still
// null: InitStructs sets the real ones afterwards.
template <class T>
void InitBase(TPart<T>& part, TBrowser* owner) {
  part.Owner = owner;
  // CEF structures carry their own size, by which the receiving side can check that both agree on
  // the layout.
  part.S.base.size = sizeof(T);
  part.S.base.add_ref = &PartAddRef<T>;
  part.S.base.release = &PartRelease<T>;
  part.S.base.has_one_ref = &PartHasOneRef<T>;
  part.S.base.has_at_least_one_ref = &PartHasRefs<T>;
  FillMissingMembers(part.S);
}


// Translates engine flags to the protocol's bits: Alt 1, Ctrl 2, Shift 8. Ctrl with Shift gives 2
// + 8 = 10. Other flags, such as those of pressed mouse buttons, are dropped.
int ProtocolModifiers(int engineFlags) {
  int m = 0;
  if (engineFlags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (engineFlags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (engineFlags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}

// The browser.
cef_browser_host_t* CEF_CALLBACK BGetHost(cef_browser_t* self) { return Own(self)->Host(); }
// Answers from the copy that UpdateHistory fetched last, so the caller does not wait for the page.
int CEF_CALLBACK BCanGoBack(cef_browser_t* self) { return Own(self)->CanBack; }
void CEF_CALLBACK BGoBack(cef_browser_t* self) { Own(self)->GoInHistory(-1); }
int CEF_CALLBACK BCanGoForward(cef_browser_t* self) { return Own(self)->CanForward; }
void CEF_CALLBACK BGoForward(cef_browser_t* self) { Own(self)->GoInHistory(1); }
int CEF_CALLBACK BIsLoading(cef_browser_t* self) { return Own(self)->Loading; }
void CEF_CALLBACK BReload(cef_browser_t* self) { Own(self)->Reload(false); }
void CEF_CALLBACK BReloadIgnoreCache(cef_browser_t* self) { Own(self)->Reload(true); }
void CEF_CALLBACK BStopLoad(cef_browser_t* self) { Own(self)->StopLoad(); }
int CEF_CALLBACK BGetIdentifier(cef_browser_t* self) { return Own(self)->Id; }
int CEF_CALLBACK BIsSame(cef_browser_t* self, cef_browser_t* that) {
  // Compares the owners and not the pointers. This has to happen before the release below, since
  // the argument's reference is this function's to give back and may be the last one.
  const bool same = that && Own(that) == Own(self);
  ReleaseOf(that);
  return same;
}
int CEF_CALLBACK BIsPopup(cef_browser_t* self) { return Own(self)->IsPopup; }
// Url stays empty until a main-frame navigation has committed or failed.
int CEF_CALLBACK BHasDocument(cef_browser_t* self) { return !Own(self)->Url.empty(); }
cef_frame_t* CEF_CALLBACK BMainFrame(cef_browser_t* self) { return Own(self)->Frame(); }
size_t CEF_CALLBACK BFrameCount(cef_browser_t*) { return 1; }

// The host.
cef_browser_t* CEF_CALLBACK HGetBrowser(cef_browser_host_t* self) { return Own(self)->Browser(); }
cef_client_t* CEF_CALLBACK HGetClient(cef_browser_host_t* self) { return Own(self)->Client(); }
cef_request_context_t* CEF_CALLBACK HGetRequestContext(cef_browser_host_t* self) {
  return Own(self)->RequestContext();
}
void CEF_CALLBACK HCloseBrowser(cef_browser_host_t* self, int force) {
  Own(self)->CloseBrowser(force != 0);
}
void CEF_CALLBACK HSetFocus(cef_browser_host_t* self, int focus) {
  // A zero focus changes nothing here: this window loses the focus when another one takes it.
  if (focus && Own(self)->Window) SetFocus(Own(self)->Window);
}
cef_window_handle_t CEF_CALLBACK HGetWindowHandle(cef_browser_host_t* self) {
  return Own(self)->Window;
}
// Zero, because the browser sits in a plain window and not in a view of CEF's Views framework.
int CEF_CALLBACK HHasView(cef_browser_host_t*) { return 0; }
void CEF_CALLBACK HFind(cef_browser_host_t* self, int identifier, const cef_string_t* text,
                        int forward, int matchCase, int findNext) {
  // The text is copied by its length, since the search goes on after this call has returned and
  // the caller's string may be gone by then.
  Own(self)->Find(identifier, text && text->str ? std::wstring(text->str, text->length) : std::wstring(),
                  forward != 0, matchCase != 0, findNext != 0);
}
void CEF_CALLBACK HStopFinding(cef_browser_host_t* self, int) {
  Own(self)->Evaluate("window.getSelection().removeAllRanges()");
}
void CEF_CALLBACK HWasResized(cef_browser_host_t* self) { Own(self)->Resize(); }
void CEF_CALLBACK HSendKeyEvent(cef_browser_host_t* self, const cef_key_event_t* e) {
  if (!e) return;
  const wchar_t c = static_cast<wchar_t>(e->character);
  // Character events carry text; the other types send a key code and an empty text. KEYDOWN and
  // RAWKEYDOWN both go out as rawKeyDown, which inserts nothing, so a letter is typed once, by its
  // character event.
  if (e->type == KEYEVENT_CHAR)
    Own(self)->KeyEvent("char", e->windows_key_code, std::wstring(1, c), ProtocolModifiers(static_cast<int>(e->modifiers)));
  else
    Own(self)->KeyEvent(e->type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown", e->windows_key_code, L"",
                        ProtocolModifiers(static_cast<int>(e->modifiers)));
}
const char* ButtonName(cef_mouse_button_type_t type) {
  // A type other than right or middle counts as left.
  return type == MBT_RIGHT ? "right" : type == MBT_MIDDLE ? "middle" : "left";
}
void CEF_CALLBACK HSendMouseClick(cef_browser_host_t* self, const cef_mouse_event_t* e,
                                  cef_mouse_button_type_t type, int up, int clicks) {
  if (e)
    Own(self)->MouseEvent(up ? "mouseReleased" : "mousePressed", e->x, e->y, ButtonName(type),
                          clicks, ProtocolModifiers(static_cast<int>(e->modifiers)));
}
void CEF_CALLBACK HSendMouseMove(cef_browser_host_t* self, const cef_mouse_event_t* e, int) {
  if (e) Own(self)->MouseEvent("mouseMoved", e->x, e->y, "none", 0, ProtocolModifiers(static_cast<int>(e->modifiers)));
}
void CEF_CALLBACK HSendMouseWheel(cef_browser_host_t* self, const cef_mouse_event_t* e, int dx,
                                  int dy) {
  // The signs are turned round because the engine counts a scroll up as positive and the protocol
  // a scroll down: a dy of 120 is sent as a deltaY of -120.
  if (e)
    Own(self)->MouseEvent("mouseWheel", e->x, e->y, "none", 0, ProtocolModifiers(static_cast<int>(e->modifiers)), -dx,
                          -dy);
}
void CEF_CALLBACK HSendFocusEvent(cef_browser_host_t* self, int focus) { HSetFocus(self, focus); }
double CEF_CALLBACK HGetZoomLevel(cef_browser_host_t*) { return 0.0; }

// The main frame.
int CEF_CALLBACK FIsValid(cef_frame_t*) { return 1; }
void ExecCommand(cef_frame_t* self, const char* command) { Own(self)->EditCommand(command); }
void CEF_CALLBACK FUndo(cef_frame_t* self) { ExecCommand(self, "undo"); }
void CEF_CALLBACK FRedo(cef_frame_t* self) { ExecCommand(self, "redo"); }
void CEF_CALLBACK FCut(cef_frame_t* self) { ExecCommand(self, "cut"); }
void CEF_CALLBACK FCopy(cef_frame_t* self) { ExecCommand(self, "copy"); }
void CEF_CALLBACK FPaste(cef_frame_t* self) { ExecCommand(self, "paste"); }
void CEF_CALLBACK FDel(cef_frame_t* self) { ExecCommand(self, "delete"); }
void CEF_CALLBACK FSelectAll(cef_frame_t* self) { ExecCommand(self, "selectAll"); }
void CEF_CALLBACK FLoadUrl(cef_frame_t* self, const cef_string_t* url) {
  Own(self)->Navigate(Utf8(url), TT_EXPLICIT);
}
void CEF_CALLBACK FExecuteJavaScript(cef_frame_t* self, const cef_string_t* code,
                                     const cef_string_t*, int) {
  Own(self)->Evaluate(Utf8(code));
}
// This structure stands for the main frame alone; sub-frames have frame objects of their own, made
// by FSubFrames.
int CEF_CALLBACK FIsMain(cef_frame_t*) { return 1; }
int CEF_CALLBACK FIsFocused(cef_frame_t*) { return 1; }
cef_string_userfree_t CEF_CALLBACK FGetName(cef_frame_t*) { return UserFreeOf(L""); }
int64 CEF_CALLBACK FGetIdentifier(cef_frame_t* self) { return Own(self)->Id; }
cef_frame_t* CEF_CALLBACK FGetParent(cef_frame_t*) { return nullptr; }
cef_string_userfree_t CEF_CALLBACK FGetUrl(cef_frame_t* self) {
  // The string is allocated for the caller, who frees it, as CEF's userfree type demands.
  return UserFreeOf(WideOf(Own(self)->Url));
}
cef_browser_t* CEF_CALLBACK FGetBrowser(cef_frame_t* self) { return Own(self)->Browser(); }

// The dialog callback.
TDialogCallback* OfDialog(void* self) { return reinterpret_cast<TDialogCallback*>(self); }
void CEF_CALLBACK DCont(cef_jsdialog_callback_t* self, int success, const cef_string_t* input) {
  TDialogCallback* d = OfDialog(self);
  // The exchange is atomic, so of two answers, even from two threads, one is sent. A second answer
  // could otherwise hit the page's next dialog.
  if (d->Answered.exchange(true)) return;
  d->Session->Send("Page.handleJavaScriptDialog",
                   {{"accept", success != 0}, {"promptText", Utf8(input)}}, d->SessionId);
}

LRESULT CALLBACK BrowserWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // lpCreateParams is the browser given to CreateWindowExW. Messages sent before WM_NCCREATE,
    // such as WM_GETMINMAXINFO for a top-level window, find a null pointer and go to the default
    // procedure.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  TBrowser* b = TBrowser::OfWindow(hwnd);
  return b ? b->WindowMessage(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterWindowClass() {
  // The static initializer runs once, even when called from several threads; later calls cost
  // nothing.
  static const bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, from which WindowMessage makes
    // the click count of 2.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &BrowserWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

// A mouse message's modifiers: its own Ctrl and Shift bits, Alt as it is.
int MouseModifiers(WPARAM wp) {
  int m = GetKeyState(VK_MENU) < 0 ? 1 : 0;
  if (wp & MK_CONTROL) m |= 2;
  if (wp & MK_SHIFT) m |= 8;
  return m;
}

// Reads the key state that belongs to the message being handled, not that of the hardware at this
// moment, so it fits calls from the window procedure. The Meta bit is not set.
int Modifiers() {
  int m = 0;  // the protocol's bits: Alt 1, Ctrl 2, Meta 4, Shift 8
  if (GetKeyState(VK_MENU) < 0) m |= 1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 2;
  if (GetKeyState(VK_SHIFT) < 0) m |= 8;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- TBrowser

TBrowser::TBrowser(cef_client_t* client, cef_request_context_t* context, const std::string& sessionId,
                   const std::string& targetId, TDevToolsSession& session)
    : Id(NextBrowserId++), FClient(client),
      FContext(context ? context : cef_request_context_get_global_context()), FSessionId(sessionId),
      FTargetId(targetId), FSession(session) {
  // The caller keeps its own reference to the client. The one added here is given back by
  // FinishClose, or by the destructor when the browser did not get that far.
  AddRefOf(FClient);
  InitStructs();
}

// Runs on whichever thread gives back the last reference. After FinishClose the client and its
// request handler are null already, and the request context is what remains to be released.
TBrowser::~TBrowser() {
  ReleaseOf(FRequestHandler);
  ReleaseOf(FClient);
  ReleaseOf(FContext);
}

// InitBase has to come first for each part: it fills the members with default answers, which the
// assignments then replace. A member not assigned here keeps its default.
void TBrowser::InitStructs() {
  InitBase(FBrowser, this);
  InitBase(FHost, this);
  InitBase(FFrame, this);
  cef_browser_t& b = FBrowser.S;
  b.get_host = &BGetHost;
  b.can_go_back = &BCanGoBack;
  b.go_back = &BGoBack;
  b.can_go_forward = &BCanGoForward;
  b.go_forward = &BGoForward;
  b.is_loading = &BIsLoading;
  b.reload = &BReload;
  b.reload_ignore_cache = &BReloadIgnoreCache;
  b.stop_load = &BStopLoad;
  b.get_identifier = &BGetIdentifier;
  b.is_same = &BIsSame;
  b.is_popup = &BIsPopup;
  b.has_document = &BHasDocument;
  b.get_main_frame = &BMainFrame;
  // The main frame also stands for the focused one, in line with FIsFocused, which answers 1.
  b.get_focused_frame = &BMainFrame;
  b.get_frame_count = &BFrameCount;
  cef_browser_host_t& h = FHost.S;
  h.get_browser = &HGetBrowser;
  h.get_client = &HGetClient;
  h.get_request_context = &HGetRequestContext;
  h.close_browser = &HCloseBrowser;
  h.set_focus = &HSetFocus;
  h.get_window_handle = &HGetWindowHandle;
  h.has_view = &HHasView;
  h.get_zoom_level = &HGetZoomLevel;
  h.find = &HFind;
  h.stop_finding = &HStopFinding;
  h.was_resized = &HWasResized;
  h.send_key_event = &HSendKeyEvent;
  h.send_mouse_click_event = &HSendMouseClick;
  h.send_mouse_move_event = &HSendMouseMove;
  h.send_mouse_wheel_event = &HSendMouseWheel;
  h.send_focus_event = &HSendFocusEvent;
  cef_frame_t& f = FFrame.S;
  f.is_valid = &FIsValid;
  f.undo = &FUndo;
  f.redo = &FRedo;
  f.cut = &FCut;
  f.copy = &FCopy;
  f.paste = &FPaste;
  f.del = &FDel;
  f.select_all = &FSelectAll;
  f.load_url = &FLoadUrl;
  f.execute_java_script = &FExecuteJavaScript;
  f.is_main = &FIsMain;
  f.is_focused = &FIsFocused;
  f.get_name = &FGetName;
  f.get_identifier = &FGetIdentifier;
  f.get_parent = &FGetParent;
  f.get_url = &FGetUrl;
  f.get_browser = &FGetBrowser;
}

bool TBrowser::CreateWindowFor(const cef_window_info_t& info) {
  RegisterWindowClass();
  const std::wstring name =
      info.window_name.str ? std::wstring(info.window_name.str, info.window_name.length) : L"";
  DWORD style = info.style ? info.style : WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // A style given by the program is used as it is. A zero style becomes a visible child when there
  // is a parent, and an ordinary top-level window when there is none.
  if (!info.parent_window) style = info.style ? info.style : WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  // The window procedure already runs inside this call, while Window is still null, so
  // WindowMessage and what it calls must cope with that. A width or height of zero or less, which
  // includes CW_USEDEFAULT, becomes 800 or 600.
  Window = CreateWindowExW(info.ex_style, kWindowClass, name.c_str(), style, info.x, info.y,
                           info.width > 0 ? info.width : 800, info.height > 0 ? info.height : 600,
                           info.parent_window, info.menu, GetModuleHandleW(nullptr), this);
  if (!Window) Log("cannot create the browser window, error " + std::to_string(GetLastError()));
  return Window != nullptr;
}

void TBrowser::RefreshRequestHandler() {
  // The getter runs the client's code and so may call back into Client or RequestHandler, which
  // take the same lock; it is asked before the lock is taken. The old handler is released after
  // the lock for the same reason. Once the browser is closed, null is stored.
  cef_request_handler_t* handler =
      FClose == TCloseState::Closed ? nullptr : Handler<cef_request_handler_t>(&cef_client_t::get_request_handler);
  {
    std::lock_guard<std::mutex> guard(FClientLock);
    std::swap(handler, FRequestHandler);
  }
  ReleaseOf(handler);
}

// Sets up a page that is still paused, then lets it run. The agent, the bindings, the scripts and
// the interception have to be in place before the page goes on, or its first document would load
// without them. The browser has to have its window by now, as Resize reads its size.
void TBrowser::Start(const std::string& url) {
  RefreshRequestHandler();
  // Added before the domains are enabled, since enabling them starts the flow of events. The
  // listener holds no reference to the browser; FinishClose removes it.
  FSession.AddListener(FSessionId, [this](const std::string& method, const json& params) {
    OnEvent(method, params);
  });
  FSession.Send("Page.enable", json::object(), FSessionId);
  FSession.Send("Network.enable", json::object(), FSessionId);
  FSession.Send("Runtime.enable", json::object(), FSessionId);
  // The program's agent and languages, also for what the page fetches.
  FSession.Send("Network.setUserAgentOverride",
                {{"userAgent", EngineUserAgent()}, {"acceptLanguage", EngineAcceptLanguage()}},
                FSessionId);
  // Title changes reach the stand-in through a binding the page calls.
  FSession.Send("Runtime.addBinding", {{"name", TitleBinding}}, FSessionId);
  // Runs at the start of each new document. The binding is added first because the script reports
  // through it; the status and open scripts below follow the same order.
  FSession.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", TitleScript}}, FSessionId);
  FSession.Send("Runtime.addBinding", {{"name", StatusBinding}}, FSessionId);
  FSession.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", StatusScript}}, FSessionId);
  FSession.Send("Runtime.addBinding", {{"name", OpenBinding}}, FSessionId);
  FSession.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", OpenScript}}, FSessionId);
  // Before the page is let go, so that its first request is caught too.
  EnableInterception(FSession, FSessionId);
  // Gives the page its size and starts the frames. Calls made while the window was being created
  // could not measure it yet.
  Resize();
  // Ends the pause in which auto-attach left the page.
  FSession.Send("Runtime.runIfWaitingForDebugger", json::object(), FSessionId);
  // Call waits for the reply. The main frame's id is needed before Navigate, because OnEvent
  // compares the frame id of loading events with it.
  const json tree = FSession.Call("Page.getFrameTree", json::object(), FSessionId);
  if (tree.contains("result"))
    FMainFrameId = tree["result"]["frameTree"]["frame"].value("id", "");
  FSubFrames.PageChanged(FMainFrameId);
  // A pop-up passes an empty address: its page already has one from the page that opened it.
  if (!url.empty()) Navigate(url, TT_EXPLICIT);
}

void TBrowser::Resize() {
  RECT r = {};
  // The window can be null here, when WM_SIZE arrives during its creation; the rectangle then
  // stays empty.
  if (Window) GetClientRect(Window, &r);
  // At least 1 by 1, also for a minimized window. The protocol reads a size of 0 as no override,
  // which would give the page a size unrelated to the window.
  const int w = r.right > 0 ? r.right : 1, h = r.bottom > 0 ? r.bottom : 1;
  FSession.Send("Emulation.setDeviceMetricsOverride",
                {{"width", w}, {"height", h}, {"deviceScaleFactor", 1}, {"mobile", false}},
                FSessionId);
  // The largest frame size is fixed when the screencast starts, so a new size needs a stop and a
  // new start.
  FSession.Send("Page.stopScreencast", json::object(), FSessionId);
  FSession.Send("Page.startScreencast",
                {{"format", "jpeg"}, {"quality", 90}, {"maxWidth", w}, {"maxHeight", h},
                 {"everyNthFrame", 1}},
                FSessionId);
}

void TBrowser::Navigate(const std::string& url, int transition) {
  AddRefAll();
  // The reply reports a navigation that failed at once in errorText; without that text it was
  // accepted. The reference taken above keeps the browser alive until the reply has been handled.
  FSession.Send("Page.navigate", {{"url", url}}, FSessionId, [this, url, transition](const json& reply) {
    const std::string error = reply.contains("result") ? reply["result"].value("errorText", "") : "";
    // ERR_ABORTED is left out: it means that the navigation was given up, for example for a newer
    // one or a download, and not that a page failed to load.
    if (!error.empty() && error != "net::ERR_ABORTED")
      OnUI([this, error, url] { OnLoadFailed(error, url); });
    else if (error.empty())
      OnUI([this, transition] { FTransition = transition; });
    ReleaseAll();
  });
}

void TBrowser::Evaluate(const std::string& code) {
  // With userGesture the code counts as started by the user, so that calls the page may make only
  // then, such as opening a window, are not blocked.
  FSession.Send("Runtime.evaluate", {{"expression", code}, {"userGesture", true}}, FSessionId);
}

void TBrowser::GoInHistory(int step) {
  AddRefAll();
  FSession.Send("Page.getNavigationHistory", json::object(), FSessionId, [this, step](const json& reply) {
    if (reply.contains("result")) {
      const json& r = reply["result"];
      // The protocol moves to an entry and not by a step, so the target is worked out from the
      // list: with current index 2 and step -1, entry 1 is taken. An index before the first or
      // after the last entry does nothing.
      const int index = r.value("currentIndex", 0) + step;
      if (index >= 0 && index < static_cast<int>(r["entries"].size())) {
        const int entry = r["entries"][index].value("id", 0);
        FSession.Send("Page.navigateToHistoryEntry", {{"entryId", entry}}, FSessionId);
      }
    }
    ReleaseAll();
  });
}

void TBrowser::Reload(bool ignoreCache) {
  // Kept for the next load start, which then reports a reload and not a link.
  FTransition = TT_RELOAD;
  FSession.Send("Page.reload", {{"ignoreCache", ignoreCache}}, FSessionId);
}

void TBrowser::StopLoad() { FSession.Send("Page.stopLoading", json::object(), FSessionId); }

void TBrowser::Find(int identifier, const std::wstring& text, bool forward, bool matchCase, bool findNext) {
  // Written as JSON, the arguments are valid script whatever quotes or line ends the text
  // contains. The third one asks for a backward search.
  const json args = json::array({Utf8(text), matchCase, !forward});
  AddRefAll();
  FSession.Send(
      "Runtime.evaluate",
      {{"expression", std::string(FindScript) + ".apply(null," + args.dump() + ")"}, {"returnByValue", true}},
      FSessionId, [this, identifier, text, forward, findNext](const json& reply) {
        json value;
        // A reply without a value gives an empty object, and below that counts as no match.
        if (reply.contains("result")) value = reply["result"]["result"].value("value", json::object());
        OnUI([this, identifier, text, forward, findNext, value] {
          const int count = value.is_object() ? value.value("count", 0) : 0;
          // The ordinal follows the search: the first match of a new text,
          // then one step per repeat, round the page.
          if (!findNext || text != FFindText) FFindOrdinal = 0;
          FFindText = text;
          if (count == 0) {
            // Forgets the position, so that matches appearing later are counted from an end again.
            FFindOrdinal = 0;
          } else if (FFindOrdinal == 0) {
            // A new search starts at the first match, or at the last one when it goes backward.
            FFindOrdinal = forward ? 1 : count;
          } else {
            // Steps round the matches. With 5 of them, forward from 5 gives 5 % 5 + 1 = 1;
            // backward from 1 gives (1 + 5 - 2) % 5 + 1 = 5, and backward from 3 gives 6 % 5 + 1 =
            // 2. Adding the count first keeps the left side of % from going negative.
            FFindOrdinal = forward ? FFindOrdinal % count + 1 : (FFindOrdinal + count - 2) % count + 1;
          }
          cef_rect_t rect = {};
          if (value.is_object() && value.contains("rect")) {
            const json& r = value["rect"];
            rect = {r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
          }
          cef_find_handler_t* find = Handler<cef_find_handler_t>(&cef_client_t::get_find_handler);
          // The last argument, 1, marks the result as final: there is one report per search.
          if (find && find->on_find_result && FClose == TCloseState::Open)
            find->on_find_result(find, Browser(), identifier, count, &rect, FFindOrdinal, 1);
          ReleaseOf(find);
        });
        // The task posted by OnUI holds its own reference, so this one can go before that task has
        // run.
        ReleaseAll();
      });
}

void TBrowser::MouseEvent(const char* type, int x, int y, const char* button, int clicks,
                          int modifiers, int deltaX, int deltaY) {
  // Window coordinates are used as page coordinates unchanged, which holds because Resize sets a
  // device scale factor of 1.
  json p = {{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", clicks},
            {"modifiers", modifiers}};
  if (std::string(type) == "mouseWheel") {
    p["deltaX"] = deltaX;
    p["deltaY"] = deltaY;
  }
  FSession.Send("Input.dispatchMouseEvent", p, FSessionId);
}

void TBrowser::KeyEvent(const char* type, int vk, const std::wstring& text, int modifiers) {
  json p = {{"type", type}, {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk},
            {"modifiers", modifiers}};
  // Empty for key presses and releases; the fields are then left out, so that the event types no
  // text.
  if (!text.empty()) {
    p["text"] = Utf8(text);
    p["unmodifiedText"] = Utf8(text);
  }
  // Names the keys by which pages recognise these actions. It works for character events too,
  // where vk holds the character code: 13, 8 and 9 are both the keys and the characters.
  if (vk == VK_RETURN) p["key"] = "Enter";
  else if (vk == VK_BACK) p["key"] = "Backspace";
  else if (vk == VK_TAB) p["key"] = "Tab";
  FSession.Send("Input.dispatchKeyEvent", p, FSessionId);
}

// ---------------------------------------------------------------- events

void TBrowser::OnEvent(const std::string& method, const json& params) {
  // Frames are decoded here on the reader thread, which keeps that work away from the UI thread.
  if (method == "Page.screencastFrame") {
    OnFrame(params);
    return;
  }
  // Intercepted requests are also handled on this thread, without going through OnUI. The
  // reference added by Browser goes along with the call.
  if (method.rfind("Fetch.", 0) == 0) {
    OnFetchEvent(FSession, FSessionId, Browser(), method, params, FMainFrameId);
    return;
  }
  // Does not end the handling: the branches below look at some of the same events for the main
  // frame.
  OnSubFrameEvent(method, params);
  if (method == "Page.frameStartedLoading") {
    if (params.value("frameId", "") == FMainFrameId) OnUI([this] { SetLoading(true); });
  } else if (method == "Page.frameNavigated") {
    const json& frame = params["frame"];
    // A frame with a parent is a sub-frame, which OnSubFrameEvent has dealt with above.
    if (frame.contains("parentId")) return;
    // A navigation can replace the main frame's id. Both the field and the sub-frame table have to
    // follow, or later events of the page would be taken for those of a sub-frame.
    FMainFrameId = frame.value("id", FMainFrameId);
    FSubFrames.PageChanged(FMainFrameId);
    // The protocol reports the fragment apart from the address: page.html and #top are joined to
    // page.html#top.
    const std::string url = frame.value("url", "") + frame.value("urlFragment", "");
    OnUI([this, url] {
      // The error page that follows a failed load is not a page of the program's. Url keeps the
      // address that failed, as OnLoadFailed set it.
      if (FFailed || url.rfind("chrome-error:", 0) == 0) return;
      Url = url;
      cef_load_handler_t* load = Handler<cef_load_handler_t>(&cef_client_t::get_load_handler);
      if (load && load->on_load_start) load->on_load_start(load, Browser(), Frame(), static_cast<cef_transition_type_t>(FTransition));
      ReleaseOf(load);
      cef_display_handler_t* display = Handler<cef_display_handler_t>(&cef_client_t::get_display_handler);
      const std::wstring wide = WideOf(url);
      const cef_string_t s = ViewOf(wide);
      if (display && display->on_address_change) display->on_address_change(display, Browser(), Frame(), &s);
      ReleaseOf(display);
      // Used up by the load start above.
      FTransition = TT_LINK;
    });
  } else if (method == "Network.loadingFailed") {
    // A request the page cancelled no longer needs an answer, so its job is stopped. Other
    // failures are left alone here.
    if (params.value("canceled", false)) AbortResourceJob(params.value("requestId", ""));
  } else if (method == "Network.responseReceived") {
    if (params.value("type", "") == "Document" && params.value("frameId", "") == FMainFrameId) {
      // Kept until the load ends, as the load event itself carries no status. Responses for
      // scripts, images and sub-frames do not count.
      const int status = params["response"].value("status", 0);
      OnUI([this, status] { FStatus = status; });
    }
  } else if (method == "Page.loadEventFired") {
    // The title once more before the load ends (a page whose script came
    // too late to report it).
    AddRefAll();
    // The load end waits for this reply, so that the program hears the final title first.
    FSession.Send("Runtime.evaluate", {{"expression", "document.title"}}, FSessionId,
                  [this](const json& reply) {
                    std::string title;
                    if (reply.contains("result")) title = reply["result"]["result"].value("value", "");
                    const std::wstring wide = WideOf(title);
                    OnUI([this, wide] {
                      // An empty title is not reported, so one that was known before stays.
                      if (!wide.empty()) OnTitle(wide);
                      OnLoadFinished(FStatus);
                    });
                    ReleaseAll();
                  });
    UpdateHistory();
  } else if (method == "Runtime.bindingCalled") {
    // The page's scripts report through named bindings with a text each: the title, the address
    // for the status line, or a JSON description of a click.
    if (params.value("name", "") == TitleBinding) {
      const std::wstring title = WideOf(params.value("payload", ""));
      OnUI([this, title] { OnTitle(title); });
    } else if (params.value("name", "") == StatusBinding) {
      const std::wstring url = WideOf(params.value("payload", ""));
      OnUI([this, url] { OnStatus(url); });
    } else if (params.value("name", "") == OpenBinding) {
      const std::string report = params.value("payload", "");
      OnUI([this, report] { OnModifiedClick(report); });
    }
  } else if (method == "Runtime.consoleAPICalled") {
    OnUI([this, params] { OnConsole(params); });
  } else if (method == "Page.frameRequestedNavigation") {
    const std::string url = params.value("url", "");
    // A scheme the browser loads itself needs nothing here, as its navigation shows up in the
    // other events.
    if (!BrowserScheme(url)) OnUI([this, url] { OnExternalProtocol(url); });
  } else if (method == "Page.windowOpen") {
    OnUI([this, params] { OnWindowOpen(params); });
  } else if (method == "Page.javascriptDialogOpening") {
    OnUI([this, params] { OnDialog(params); });
  }
}

// What the page session says of its sub-frames: the table follows it, and
// each sub-frame's committed navigation reaches the load handler as a load
// start and, once the frame stops loading, a load end, as in the engine.
void TBrowser::OnSubFrameEvent(const std::string& method, const json& params) {
  const std::string id = params.value("frameId", "");
  if (method == "Page.frameAttached") {
    FSubFrames.Attached(id, params.value("parentFrameId", ""));
  } else if (method == "Page.frameStartedLoading") {
    // The main frame is left out; OnEvent turns its start into SetLoading.
    if (id != FMainFrameId) FSubFrames.StartedLoading(id);
  } else if (method == "Page.frameNavigated") {
    const json& frame = params["frame"];
    const std::string frameId = frame.value("id", "");
    // Navigated decides whether the program is told of it. The event goes out by id, and the frame
    // object is made later on the UI thread.
    if (frame.contains("parentId") &&
        FSubFrames.Navigated(frameId, frame.value("parentId", ""), frame.value("name", ""),
                             frame.value("url", "") + frame.value("urlFragment", "")))
      OnUI([this, frameId] { OnSubFrameLoad(frameId, false, 0); });
  } else if (method == "Network.responseReceived") {
    if (params.value("type", "") == "Document" && id != FMainFrameId)
      FSubFrames.DocumentStatus(id, params["response"].value("status", 0));
  } else if (method == "Page.frameStoppedLoading") {
    int status = 0;
    // The status comes from the table, where DocumentStatus put it when the sub-frame's document
    // was answered.
    if (id != FMainFrameId && FSubFrames.StoppedLoading(id, status))
      OnUI([this, id, status] { OnSubFrameLoad(id, true, status); });
  } else if (method == "Page.frameDetached") {
    FSubFrames.Detached(id);
  } else if (method == "Runtime.executionContextCreated") {
    const json& context = params["context"];
    const json aux = context.value("auxData", json::object());
    // A frame can have several script contexts. The default one is where the page's own script
    // runs, so code meant for the frame has to go there.
    if (aux.value("isDefault", false)) FSubFrames.ContextCreated(aux.value("frameId", ""), context.value("id", 0));
  } else if (method == "Runtime.executionContextDestroyed") {
    FSubFrames.ContextDestroyed(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    FSubFrames.ContextsCleared();
  }
}

void TBrowser::OnSubFrameLoad(const std::string& frameId, bool end, int status) {
  // The task may have waited in the queue while the window was destroyed.
  if (FClose == TCloseState::Closed) return;
  // Null when the table has no object to give for this id; nothing is reported then.
  cef_frame_t* frame = FSubFrames.FrameObject(frameId, &FBrowser.S);
  if (!frame) return;
  cef_load_handler_t* load = Handler<cef_load_handler_t>(&cef_client_t::get_load_handler);
  // The exchange hands the frame's reference to the handler and leaves null behind. The release
  // below thus gives back only a frame that no handler took.
  if (end && load && load->on_load_end)
    load->on_load_end(load, Browser(), std::exchange(frame, nullptr), status);
  else if (!end && load && load->on_load_start)
    load->on_load_start(load, Browser(), std::exchange(frame, nullptr), TT_AUTO_SUBFRAME);
  ReleaseOf(frame);
  ReleaseOf(load);
}

void TBrowser::OnFrame(const json& params) {
  // Chromium holds back further frames until earlier ones are acknowledged. This is done before
  // decoding, so that a frame that cannot be decoded does not stop the picture.
  FSession.Send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, FSessionId);
  TFramePixels pixels;
  if (!DecodeFrame(DecodeBase64(params.value("data", "")), pixels)) {
    Log("a frame could not be decoded");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FFrameLock);
    // Only the move happens under the lock; decoding is finished by then, so Paint does not wait
    // for it.
    FPixels = std::move(pixels);
  }
  // Asks for a WM_PAINT on the UI thread, which calls from other threads may do. FALSE skips the
  // erasing, since Paint covers the whole area.
  if (Window) InvalidateRect(Window, nullptr, FALSE);
}

void TBrowser::UpdateHistory() {
  AddRefAll();
  FSession.Send("Page.getNavigationHistory", json::object(), FSessionId, [this](const json& reply) {
    if (reply.contains("result")) {
      const int index = reply["result"].value("currentIndex", 0);
      const int count = static_cast<int>(reply["result"]["entries"].size());
      OnUI([this, index, count] {
        // With index 0 of 1 entry both are false; with index 1 of 3 entries both are true.
        CanBack = index > 0;
        CanForward = index + 1 < count;
      });
    }
    ReleaseAll();
  });
}

void TBrowser::SetLoading(bool loading) {
  // The program hears of changes only, so several frame events for one load give one report.
  if (Loading == loading) return;
  Loading = loading;
  if (loading) {
    // A new load starts without the status and failure of the last one.
    FStatus = 0;
    FFailed = false;
    // The handler is fetched anew for each load, because other threads use the stored one and
    // cannot ask the client themselves.
    RefreshRequestHandler();
  }
  cef_load_handler_t* load = Handler<cef_load_handler_t>(&cef_client_t::get_load_handler);
  if (load && load->on_loading_state_change)
    load->on_loading_state_change(load, Browser(), loading, CanBack, CanForward);
  ReleaseOf(load);
}

void TBrowser::OnTitle(const std::wstring& title) {
  // A title often arrives twice, from the page's script and from the question at the load end; the
  // program hears it once.
  if (FClose == TCloseState::Closed || title == FTitle) return;
  FTitle = title;
  cef_display_handler_t* display = Handler<cef_display_handler_t>(&cef_client_t::get_display_handler);
  const cef_string_t s = ViewOf(title);
  if (display && display->on_title_change) display->on_title_change(display, Browser(), &s);
  ReleaseOf(display);
}

void TBrowser::OnLoadFinished(int status) {
  // After a failure OnLoadFailed has already reported the error and the end of loading, so the
  // error page's load end must not add another.
  if (FFailed || FClose == TCloseState::Closed) return;
  cef_load_handler_t* load = Handler<cef_load_handler_t>(&cef_client_t::get_load_handler);
  if (load && load->on_load_end) load->on_load_end(load, Browser(), Frame(), status);
  ReleaseOf(load);
  // Comes after the load end, so the program sees the page finish before the loading state
  // changes.
  SetLoading(false);
}

void TBrowser::OnLoadFailed(const std::string& errorText, const std::string& url) {
  if (FClose == TCloseState::Closed) return;
  // The program sees loading begin before it sees the error, even when the navigation failed
  // before the page reported a start. This call clears FFailed, so the flag is set after it.
  if (!Loading) SetLoading(true);
  FFailed = true;
  Url = url;
  // A failure of the stand-in's own fetch reaches the page as a plain one:
  // its own number, when it kept one (a certificate error).
  int code = NetErrorCode(errorText);
  const int fetchError = TakeNavigationError(Id);
  // Only the general ERR_FAILED is replaced. A more exact number from Chromium stays, and so does
  // ERR_FAILED when no other error was kept.
  if (code == NetErrorCode("ERR_FAILED") && fetchError) code = fetchError;
  // The text has to match the number: Chromium's own words when the number is unchanged, otherwise
  // the name of the one put in its place.
  const std::wstring text = WideOf(code == NetErrorCode(errorText) ? errorText : NetErrorText(code)),
                     failed = WideOf(url);
  const cef_string_t t = ViewOf(text), u = ViewOf(failed);
  cef_load_handler_t* load = Handler<cef_load_handler_t>(&cef_client_t::get_load_handler);
  if (load && load->on_load_error)
    load->on_load_error(load, Browser(), Frame(), static_cast<cef_errorcode_t>(code), &t, &u);
  ReleaseOf(load);
  // SetLoading reports only a change. Setting the flag first makes sure that the end of loading is
  // reported, whatever the error handler did to the state in between.
  Loading = true;
  FFailed = false;
  SetLoading(false);
  // Set again for the error page still to come, whose navigation and load end are to stay
  // unreported.
  FFailed = true;
}

void TBrowser::OnChromiumLost() {
  if (FClose == TCloseState::Closed) return;
  cef_request_handler_t* handler = RequestHandler();
  // Reported as a crash whatever ended the process, since the lost connection does not tell the
  // reason. The browser and its window stay until the program closes them.
  if (handler && handler->on_render_process_terminated)
    handler->on_render_process_terminated(handler, Browser(), TS_PROCESS_CRASHED);
  ReleaseOf(handler);
}

void TBrowser::OnDialog(const json& params) {
  static const std::map<std::string, cef_jsdialog_type_t> kTypes = {
      {"alert", JSDIALOGTYPE_ALERT}, {"confirm", JSDIALOGTYPE_CONFIRM}, {"prompt", JSDIALOGTYPE_PROMPT}};
  const std::string type = params.value("type", "alert");
  auto* cb = new TDialogCallback;
  InitCounted(cb);
  cb->S.cont = &DCont;
  cb->Session = &FSession;
  cb->SessionId = FSessionId;
  // The program is not asked about leaving a page or about an unknown kind of dialog. Both are
  // accepted, so that the page does not stay blocked.
  if (type == "beforeunload" || !kTypes.count(type)) {
    DCont(&cb->S, 1, nullptr);
    ReleaseOf(&cb->S);
    return;
  }
  const std::wstring origin = WideOf(params.value("url", "")), message = WideOf(params.value("message", "")),
                     prompt = WideOf(params.value("defaultPrompt", ""));
  const cef_string_t o = ViewOf(origin), m = ViewOf(message), p = ViewOf(prompt);
  // Stays 0 without a dialog handler, so the page gets an answer in that case too: an alert is
  // accepted, a confirm or prompt refused.
  int suppress = 0, handled = 0;
  cef_jsdialog_handler_t* h = Handler<cef_jsdialog_handler_t>(&cef_client_t::get_jsdialog_handler);
  if (h && h->on_jsdialog) {
    // This reference goes to the handler with the callback. The first one stays here, so the
    // object still exists for the fallback answer even if the handler has released its own.
    AddRefOf(&cb->S);
    handled = h->on_jsdialog(h, Browser(), &o, kTypes.at(type), &m, &p, &cb->S, &suppress);
  }
  ReleaseOf(h);
  // Not handled (or suppressed): the page gets the answer a closed dialog gives.
  if (!handled || suppress) DCont(&cb->S, type == "alert" ? 1 : 0, nullptr);
  ReleaseOf(&cb->S);
}

void TBrowser::OnPopup(const std::string& sessionId, const std::string& targetId,
                       const std::string&) {
  FPendingPopups.push_back({sessionId, targetId});
  PairPopups();
}

void TBrowser::OnWindowOpen(const json& params) {
  FWindowOpens.push_back(params);
  PairPopups();
}

// A new window shows up twice: as a window.open event from the opener's page and as an attached
// target from the browser's session. Either can come first, so each waits in its queue, and the
// oldest of one is matched with the oldest of the other.
void TBrowser::PairPopups() {
  while (!FPendingPopups.empty() && !FWindowOpens.empty()) {
    const TPendingPopup target = FPendingPopups.front();
    const json open = FWindowOpens.front();
    // Both entries leave the queues before OpenPopup runs. It calls the program, and a further
    // pop-up handled meanwhile must not find the same pair again.
    FPendingPopups.pop_front();
    FWindowOpens.pop_front();
    OpenPopup(target, open);
  }
}

void TBrowser::OpenPopup(const TPendingPopup& pending, const json& open) {
  const std::string& sessionId = pending.SessionId;
  const std::string& targetId = pending.TargetId;
  const std::string url = open.value("url", "");
  cef_window_info_t info = {};
  info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
  info.x = info.y = static_cast<int>(CW_USEDEFAULT);
  info.width = 800;
  info.height = 600;
  // The handler may put another client in place of this one, or clear it. The local reference
  // belongs to whatever the variable holds afterwards, and is released on each way out.
  cef_client_t* client = FClient;
  AddRefOf(client);
  cef_browser_settings_t settings = {};
  settings.size = sizeof(settings);
  cef_popup_features_t features = {};
  ReadPopupFeatures(open.value("windowFeatures", json::array()), features);
  // Sizes the page did not ask for keep the defaults of 800 by 600.
  if (features.widthSet) info.width = features.width;
  if (features.heightSet) info.height = features.height;
  cef_dictionary_value_t* extra = nullptr;
  int noScript = 0, cancel = 0;
  const std::wstring target = WideOf(url), name = WideOf(open.value("windowName", ""));
  const cef_string_t t = ViewOf(target), n = ViewOf(name);
  const bool gesture = open.value("userGesture", false);
  // Counts for one window: the disposition of a modified click is used up here, and the next
  // window is an ordinary pop-up again.
  const cef_window_open_disposition_t disposition = std::exchange(FNextDisposition, WOD_NEW_POPUP);
  cef_life_span_handler_t* life = Handler<cef_life_span_handler_t>(&cef_client_t::get_life_span_handler);
  if (!cancel && FClose == TCloseState::Open && life && life->on_before_popup)
    cancel = life->on_before_popup(life, Browser(), Frame(), &t, &n, disposition, gesture, &features,
                                   &info, &client, &settings, &extra, &noScript);
  ReleaseOf(life);
  ReleaseOf(extra);
  // The state is checked again because on_before_popup ran the program's code, which may have
  // closed the opener.
  if (cancel || FClose != TCloseState::Open) {
    ReleaseOf(client);
    // A page waiting for its debugger does not close: let it run first.
    FSession.Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    FSession.Send("Target.closeTarget", {{"targetId", targetId}}, "");
    return;
  }
  // RequestContext adds the reference that the constructor takes over. For the client the
  // constructor adds its own, so the local one is released next.
  auto* popup = new TBrowser(client, RequestContext(), sessionId, targetId, FSession);
  ReleaseOf(client);
  popup->IsPopup = true;
  if (!popup->CreateWindowFor(info)) {
    FSession.Send("Target.closeTarget", {{"targetId", targetId}}, "");
    // There is no window to hold the first reference, so it is given back here.
    popup->ReleaseAll();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(RegistryLock);
    // Registered before Start lets the page run, so that windows it opens at once find it as their
    // opener.
    Registry()[targetId] = popup;
  }
  popup->Start("");
  cef_life_span_handler_t* popupLife =
      popup->Handler<cef_life_span_handler_t>(&cef_client_t::get_life_span_handler);
  if (popupLife && popupLife->on_after_created) popupLife->on_after_created(popupLife, popup->Browser());
  ReleaseOf(popupLife);
}

// ---------------------------------------------------------------- page reports

void TBrowser::OnStatus(const std::wstring& url) {
  if (FClose != TCloseState::Open) return;
  cef_display_handler_t* display = Handler<cef_display_handler_t>(&cef_client_t::get_display_handler);
  const cef_string_t s = ViewOf(url);
  if (display && display->on_status_message) display->on_status_message(display, Browser(), &s);
  ReleaseOf(display);
}

void TBrowser::OnConsole(const json& params) {
  if (FClose != TCloseState::Open) return;
  const TConsoleCall call = ReadConsoleCall(params);
  cef_display_handler_t* display = Handler<cef_display_handler_t>(&cef_client_t::get_display_handler);
  const std::wstring message = WideOf(call.Text), where = WideOf(call.Source);
  const cef_string_t m = ViewOf(message), w = ViewOf(where);
  if (display && display->on_console_message)
    display->on_console_message(display, Browser(), call.Level, &m, &w, call.Line);
  ReleaseOf(display);
}

// A navigation to a scheme the browser does not load: the program's
// resource request handler is asked; the system's handler runs only when
// it allows it.
void TBrowser::OnExternalProtocol(const std::string& url) {
  if (FClose != TCloseState::Open) return;
  cef_request_handler_t* rh = RequestHandler();
  cef_resource_request_handler_t* rrh = nullptr;
  TRequestData data;
  data.Url = url;
  data.Method = "GET";
  // One reference is kept to the end, and one more is added for each call that receives the
  // request.
  cef_request_t* request = NewRequest(data);
  if (rh && rh->get_resource_request_handler) {
    int disable = 0;
    const cef_string_t none = {};
    AddRefOf(request);
    // The two numbers say that the request is a navigation and not a download.
    rrh = rh->get_resource_request_handler(rh, Browser(), Frame(), request, 1, 0, &none, &disable);
  }
  ReleaseOf(rh);
  // Stays 0 when there is no handler or the handler does not touch it, and then nothing is
  // started.
  int allow = 0;
  if (rrh && rrh->on_protocol_execution) {
    AddRefOf(request);
    rrh->on_protocol_execution(rrh, Browser(), Frame(), request, &allow);
  }
  ReleaseOf(rrh);
  ReleaseOf(request);
  Log("external protocol " + url + (allow ? ": handed to the system" : ": not allowed"));
  if (allow) ShellExecuteW(nullptr, L"open", WideOf(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A Ctrl, Shift or middle click on a link: a tab or window of the
// program's choice first, as in the engine; left to the engine, the link
// opens in a window of its own.
void TBrowser::OnModifiedClick(const std::string& report) {
  if (FClose != TCloseState::Open) return;
  // With false as the third argument a malformed report raises no exception, but gives a value
  // that is not an object and is dropped below.
  const json click = json::parse(report, nullptr, false);
  if (!click.is_object()) return;
  const std::string url = click.value("url", "");
  // Ctrl or the middle button means a tab, in front when Shift is down too. Shift alone means a
  // window: Ctrl with Shift gives WOD_NEW_FOREGROUND_TAB, Shift by itself WOD_NEW_WINDOW.
  const bool tab = click.value("ctrl", false) || click.value("middle", false);
  const cef_window_open_disposition_t disposition =
      tab ? (click.value("shift", false) ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_BACKGROUND_TAB)
          : WOD_NEW_WINDOW;
  cef_request_handler_t* rh = Handler<cef_request_handler_t>(&cef_client_t::get_request_handler);
  const std::wstring target = WideOf(url);
  const cef_string_t t = ViewOf(target);
  int taken = 0;
  if (rh && rh->on_open_urlfrom_tab) taken = rh->on_open_urlfrom_tab(rh, Browser(), Frame(), &t, disposition, 1);
  ReleaseOf(rh);
  if (taken) return;
  // Kept for OpenPopup, since the script below comes back as a window.open event that knows
  // nothing of the click.
  FNextDisposition = disposition;
  Evaluate("window.open(" + json(url).dump() + ")");
}

bool TBrowser::PreKey(UINT msg, WPARAM wp, LPARAM lp, cef_key_event_t& event) {
  // The event is filled in completely before the first return, because AfterKey gets the same one
  // even when no handler was asked here.
  event.type = msg == WM_CHAR ? KEYEVENT_CHAR
               : msg == WM_KEYUP || msg == WM_SYSKEYUP ? KEYEVENT_KEYUP
                                                        : KEYEVENT_RAWKEYDOWN;
  uint32 flags = 0;
  if (GetKeyState(VK_SHIFT) < 0) flags |= EVENTFLAG_SHIFT_DOWN;
  if (GetKeyState(VK_CONTROL) < 0) flags |= EVENTFLAG_CONTROL_DOWN;
  if (GetKeyState(VK_MENU) < 0) flags |= EVENTFLAG_ALT_DOWN;
  event.modifiers = flags;
  event.windows_key_code = static_cast<int>(wp);
  event.native_key_code = static_cast<int>(lp);
  event.is_system_key = msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
  // For WM_CHAR wp is a character; for the other messages it is a key code, so the character
  // fields stay 0.
  if (msg == WM_CHAR) event.character = event.unmodified_character = static_cast<char16>(wp);
  // False lets the key go on to the page.
  if (FClose != TCloseState::Open) return false;
  cef_keyboard_handler_t* keys = Handler<cef_keyboard_handler_t>(&cef_client_t::get_keyboard_handler);
  int taken = 0, shortcut = 0;
  // Rebuilds the system message, which the program may need for its own keyboard shortcuts.
  MSG os = {Window.load(), msg, wp, lp, static_cast<DWORD>(GetMessageTime()), {}};
  if (keys && keys->on_pre_key_event) taken = keys->on_pre_key_event(keys, Browser(), &event, &os, &shortcut);
  ReleaseOf(keys);
  return taken != 0;
}

void TBrowser::AfterKey(UINT msg, WPARAM wp, LPARAM lp, const cef_key_event_t& event) {
  if (FClose != TCloseState::Open) return;
  cef_keyboard_handler_t* keys = Handler<cef_keyboard_handler_t>(&cef_client_t::get_keyboard_handler);
  MSG os = {Window.load(), msg, wp, lp, static_cast<DWORD>(GetMessageTime()), {}};
  // Called as soon as the key has been sent; it does not wait to learn whether the page made use
  // of it.
  if (keys && keys->on_key_event) keys->on_key_event(keys, Browser(), &event, &os);
  ReleaseOf(keys);
}

// ---------------------------------------------------------------- closing

void TBrowser::CloseBrowser(bool force) {
  // A second request while closing, or one without a window, does nothing.
  if (FClose != TCloseState::Open || !Window) return;
  // Set before do_close, so that a CloseBrowser called from inside the handler returns at once.
  FClose = TCloseState::Closing;
  int keep = 0;
  cef_life_span_handler_t* life = Handler<cef_life_span_handler_t>(&cef_client_t::get_life_span_handler);
  if (life && life->do_close) keep = life->do_close(life, Browser());
  ReleaseOf(life);
  (void)force;
  // Not kept: the browser's top-level window is asked to close, as the
  // engine does; kept: the program destroys the window itself.
  if (!keep) {
    HWND root = GetAncestor(Window, GA_ROOT);
    // Posted and not sent, so the caller's code finishes before the window starts to close.
    // Without a root window the message goes to the browser's own.
    PostMessageW(root ? root : Window.load(), WM_CLOSE, 0, 0);
  }
}

// Takes the browser out of use once its window is destroyed. The order matters: first no new
// events or lookups, then the page, then the program's last callback, and after that the client
// and the window's reference.
void TBrowser::FinishClose() {
  if (FClose == TCloseState::Closed) return;
  FClose = TCloseState::Closed;
  bool none = false;
  {
    std::lock_guard<std::mutex> guard(RegistryLock);
    Registry().erase(FTargetId);
    none = Registry().empty();
  }
  // The listener uses the browser without holding a reference, so it has to go before the last one
  // is released.
  FSession.RemoveListener(FSessionId);
  // The next page is asked for first: Chromium is never left without one.
  if (none) MakeSpareTarget();
  FSession.Send("Target.closeTarget", {{"targetId", FTargetId}}, "");
  cef_life_span_handler_t* life = Handler<cef_life_span_handler_t>(&cef_client_t::get_life_span_handler);
  // The state is Closed by now, but FClient is still set: this handler is asked for through it and
  // is the reason why it is released only below.
  if (life && life->on_before_close) life->on_before_close(life, Browser());
  ReleaseOf(life);
  cef_client_t* client = nullptr;
  {
    std::lock_guard<std::mutex> guard(FClientLock);
    // Taken out under the lock and released outside it, since the release may run the client's own
    // clean-up code.
    client = std::exchange(FClient, nullptr);
  }
  ReleaseOf(client);
  RefreshRequestHandler();  // none from now on
  // May delete the browser, so nothing follows it.
  ReleaseAll();  // the reference the window held
}

// ---------------------------------------------------------------- context menu

void TBrowser::ContextMenuAt(int x, int y) {
  AddRefAll();
  FSession.Send("Runtime.evaluate", {{"expression", ContextPointScript(x, y)}, {"returnByValue", true}},
                FSessionId, [this, x, y](const json& reply) {
                  TContextPoint point;
                  point.X = x;
                  point.Y = y;
                  std::string text;
                  if (reply.contains("result")) text = reply["result"]["result"].value("value", "");
                  if (ParseContextPoint(text, point)) {
                    OnUI([this, point] {
                      // The page answers later, and the browser may have begun to close by then.
                      if (FClose != TCloseState::Open || !Window) return;
                      RunContextMenu(FClient, &FBrowser.S, &FFrame.S, Window, point,
                                     [this](int id) { RunBuiltInCommand(id); });
                    });
                  } else {
                    Log("no context menu: the page did not report the point");
                  }
                  ReleaseAll();
                });
}

void TBrowser::RunBuiltInCommand(int commandId) {
  const char* edit = nullptr;
  // Navigation commands act and return at once; editing commands leave their name for EditCommand.
  // An id not listed, such as one of the program's own, does nothing.
  switch (commandId) {
    case MENU_ID_BACK: GoInHistory(-1); return;
    case MENU_ID_FORWARD: GoInHistory(1); return;
    case MENU_ID_RELOAD: Reload(false); return;
    case MENU_ID_RELOAD_NOCACHE: Reload(true); return;
    case MENU_ID_STOPLOAD: StopLoad(); return;
    case MENU_ID_UNDO: edit = "undo"; break;
    case MENU_ID_REDO: edit = "redo"; break;
    case MENU_ID_CUT: edit = "cut"; break;
    case MENU_ID_COPY: edit = "copy"; break;
    case MENU_ID_PASTE: edit = "paste"; break;
    case MENU_ID_DELETE: edit = "delete"; break;
    case MENU_ID_SELECT_ALL: edit = "selectAll"; break;
    default: return;
  }
  EditCommand(edit);
}

// The engine's editing commands work on the system clipboard (SystemClipboard.h).
void TBrowser::EditCommand(const std::string& command) {
  if (command == "paste") {
    // The text is read here and inserted by script, written as JSON so that quotes and line ends
    // survive. An empty clipboard leaves the page as it is.
    const std::wstring text = SystemClipboardText();
    if (!text.empty())
      Evaluate("document.execCommand('insertText',false," + json(Utf8(text)).dump() + ")");
    return;
  }
  if (command != "copy" && command != "cut") {
    // The command goes into the script as it stands, so it has to be a plain command name such as
    // undo.
    Evaluate("document.execCommand('" + command + "')");
    return;
  }
  AddRefAll();
  FSession.Send("Runtime.evaluate", {{"expression", SelectionScript}, {"returnByValue", true}},
                FSessionId, [this, command](const json& reply) {
                  std::string text;
                  if (reply.contains("result") && reply["result"].contains("result"))
                    text = reply["result"]["result"].value("value", "");
                  if (!text.empty()) {
                    PutSystemClipboardText(WideOf(text));
                    // Deleted only after the text was handed to the clipboard. An empty selection
                    // changes neither the clipboard nor the page.
                    if (command == "cut") Evaluate("document.execCommand('delete')");
                  }
                  ReleaseAll();
                });
}

// ---------------------------------------------------------------- window

void TBrowser::Paint(HDC dc) {
  RECT r;
  GetClientRect(Window, &r);
  // The picture is put together in memory and copied in one step, so the white background does not
  // flicker through.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Shows where there is no frame yet, or where the last one is smaller than a window that has
  // just grown.
  FillRect(memory, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  {
    // Held while the pixels are copied, so that OnFrame cannot replace them halfway.
    std::lock_guard<std::mutex> guard(FFrameLock);
    if (!FPixels.Bits.empty()) {
      BITMAPINFO bi = {};
      bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
      bi.bmiHeader.biWidth = FPixels.Width;
      // A negative height tells Windows that the first row is the top one.
      bi.bmiHeader.biHeight = -FPixels.Height;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      SetDIBitsToDevice(memory, 0, 0, static_cast<DWORD>(FPixels.Width), static_cast<DWORD>(FPixels.Height), 0, 0, 0,
                        static_cast<UINT>(FPixels.Height), FPixels.Bits.data(), &bi, DIB_RGB_COLORS);
    }
  }
  BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected, so the old one goes back in first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

LRESULT TBrowser::WindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Read as signed numbers: with the mouse captured, positions left of or above the window are
  // negative. For messages other than the mouse ones the values mean nothing and are not used.
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased, as Paint fills the whole area itself.
      return 1;
    case WM_SIZE:
      Resize();
      return 0;
    case WM_MOUSEMOVE:
      // The button held down goes along, so that the page sees a drag, for example to select text.
      MouseEvent("mouseMoved", x, y, (wp & MK_LBUTTON) ? "left" : "none", 0, MouseModifiers(wp));
      return 0;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd);
      // With the capture the button's release reaches this window even when the mouse has left it.
      SetCapture(hwnd);
      MouseEvent("mousePressed", x, y, msg == WM_RBUTTONDOWN ? "right" : msg == WM_MBUTTONDOWN ? "middle" : "left",
                 msg == WM_LBUTTONDBLCLK ? 2 : 1, MouseModifiers(wp));
      return 0;
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP:
      ReleaseCapture();
      MouseEvent("mouseReleased", x, y, msg == WM_RBUTTONUP ? "right" : msg == WM_MBUTTONUP ? "middle" : "left", 1,
                 MouseModifiers(wp));
      // The menu follows the release, after the page has been sent that event.
      if (msg == WM_RBUTTONUP) ContextMenuAt(x, y);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT p = {x, y};
      // Unlike the other mouse messages, the wheel message gives screen coordinates.
      ScreenToClient(hwnd, &p);
      // Windows counts a turn away from the user as positive, the protocol a scroll down: a delta
      // of 120 becomes -120.
      MouseEvent("mouseWheel", p.x, p.y, "none", 0, MouseModifiers(GET_KEYSTATE_WPARAM(wp)), 0,
                 -GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    }
    case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP: case WM_CHAR: {
      cef_key_event_t event = {};
      // A key taken by the program reaches neither the page nor AfterKey.
      if (PreKey(msg, wp, lp, event)) return 0;
      if (msg == WM_CHAR)
        KeyEvent("char", static_cast<int>(wp), std::wstring(1, static_cast<wchar_t>(wp)), Modifiers());
      else
        KeyEvent(msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN ? "rawKeyDown" : "keyUp",
                 static_cast<int>(wp), L"", Modifiers());
      AfterKey(msg, wp, lp, event);
      return 0;
    }
    case WM_GETDLGCODE:
      // Inside a dialog, the arrow, Tab and other keys thus go to the page and do not move between
      // controls.
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_SETFOCUS: case WM_KILLFOCUS:
      // A focus handed on by the parent (a sent WM_SETFOCUS) is taken into
      // this window, as the engine does.
      if (msg == WM_SETFOCUS && GetFocus() != hwnd) {
        // Causes a second WM_SETFOCUS, this time with the focus really here, and that one does the
        // work below.
        SetFocus(hwnd);
        return 0;
      }
      if (msg == WM_SETFOCUS && FClose == TCloseState::Open) {
        // The program may keep the focus where it was; otherwise it hears
        // that the browser has it.
        cef_focus_handler_t* focus = Handler<cef_focus_handler_t>(&cef_client_t::get_focus_handler);
        const bool refused = focus && focus->on_set_focus &&
                             focus->on_set_focus(focus, Browser(), FOCUS_SOURCE_SYSTEM) != 0;
        if (!refused && focus && focus->on_got_focus) focus->on_got_focus(focus, Browser());
        ReleaseOf(focus);
        if (refused) {
          // wp is the window that had the focus. It can be null or already destroyed, hence the
          // check.
          if (IsWindow(reinterpret_cast<HWND>(wp))) SetFocus(reinterpret_cast<HWND>(wp));
          return 0;
        }
      }
      // Reached on gaining and on losing the focus. The page sits in a window of Chromium's own,
      // so it has to be told whether to behave as focused.
      FSession.Send("Emulation.setFocusEmulationEnabled", {{"enabled", msg == WM_SETFOCUS}}, FSessionId);
      return 0;
    case WM_DESTROY:
      // Cleared first, because FinishClose may delete the browser. WM_NCDESTROY, which still
      // follows, then goes to the default procedure.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // From here on OnFrame has no window to invalidate.
      Window = nullptr;
      FinishClose();
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------- creation

namespace {

TBrowser* FindBrowser(const std::string& targetId) {
  std::lock_guard<std::mutex> guard(RegistryLock);
  auto it = Registry().find(targetId);
  if (it == Registry().end()) return nullptr;
  // Counted under the lock, since the browser could otherwise close and be deleted before the
  // caller gets it. The caller gives the reference back.
  it->second->AddRefAll();
  return it->second;
}

// Events of the browser target (reader thread): every new page is attached
// and waits; a page opened by one of ours is a pop-up of that browser, any
// other is claimed by CreateBrowser.
void OnBrowserTargetEvent(const std::string& method, const json& params) {
  if (method.rfind("Browser.download", 0) == 0) {
    OnDownloadEvent(method, params);
    return;
  }
  if (method != "Target.attachedToTarget") return;
  const json& info = params["targetInfo"];
  const std::string sessionId = params.value("sessionId", "");
  const std::string targetId = info.value("targetId", "");
  if (info.value("type", "") != "page") return;
  TBrowser* opener = FindBrowser(info.value("openerId", ""));
  if (!opener) {
    NotePageAttached(targetId, sessionId);
    return;
  }
  const std::string url = info.value("url", "");
  // The reference from FindBrowser travels with the task and ends there, or here when the task
  // cannot be posted.
  if (!PostUITask([opener, sessionId, targetId, url] {
        opener->OnPopup(sessionId, targetId, url);
        opener->ReleaseAll();
      }))
    opener->ReleaseAll();
}

void WatchBrowserTarget(TChromium& chromium) {
  // Runs for each browser created, but the set-up is done once for a Chromium process.
  if (chromium.BrowserTargetWatched) return;
  chromium.BrowserTargetWatched = true;
  TDevToolsSession& session = chromium.Session();
  // The empty session id stands for the browser target itself. The listener has to be there before
  // auto-attach is switched on, which reports the pages already open.
  session.AddListener("", &OnBrowserTargetEvent);
  session.SetOnLost([] {
    Log("the connection to Chromium is lost: it ended");
    ForgetSpareTarget();
    PostUITask([] {
      // The browsers are collected with a reference each and called after the lock is released. A
      // handler may close its browser, which takes the same lock and changes the map.
      std::vector<TBrowser*> open;
      {
        std::lock_guard<std::mutex> guard(RegistryLock);
        for (auto& entry : Registry()) {
          entry.second->AddRefAll();
          open.push_back(entry.second);
        }
      }
      for (TBrowser* b : open) {
        b->OnChromiumLost();
        b->ReleaseAll();
      }
    });
  });
  // Flatten sends the sessions of the pages over this one connection, told apart by their session
  // ids.
  session.Call("Target.setAutoAttach",
               {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
  // The page Chromium opened at its start (in a window of its own, attached
  // just now) serves the first browser: making another takes a renderer's
  // start, and the first would idle beside the browsers for the whole run.
  const json targets = session.Call("Target.getTargets", json::object(), "");
  if (targets.contains("result"))
    for (const json& target : targets["result"].value("targetInfos", json::array()))
      if (target.value("type", "") == "page" && target.value("url", "") == "about:blank") {
        OfferSpareTarget(session, target.value("targetId", ""));
        break;
      }
  WatchDownloads(session);
}

}  // namespace

cef_browser_t* CreateBrowser(const cef_window_info_t* info, cef_client_t* client,
                             const cef_string_t* url, cef_request_context_t* context) {
  // Gives the context's reference back on each early return; once a browser is made, release
  // passes it on.
  std::unique_ptr<cef_request_context_t, void (*)(cef_request_context_t*)> held(
      context, [](cef_request_context_t* c) { ReleaseOf(c); });
  // The window belongs to the thread that creates it, so creation on another thread is refused.
  if (!info || !OnUIThread()) return nullptr;
  TChromium* chromium = SharedChromium();
  if (!chromium) return nullptr;
  TDevToolsSession& session = chromium->Session();
  WatchBrowserTarget(*chromium);
  // Each browser in a headless window of its own: pages that share one
  // window are tabs of it, and only its front tab paints (a second browser
  // would stop the first one's frames). A target made ahead is made alike.
  std::string targetId = TakeSpareTarget(session);
  if (targetId.empty()) {
    const json created =
        session.Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "");
    if (!created.contains("result")) {
      Log("no page target: " + created.dump());
      return nullptr;
    }
    targetId = created["result"].value("targetId", "");
  }
  // The attach event comes in on the reader thread, so this thread waits for the session id. An
  // empty one means that it did not come.
  const std::string sessionId = WaitForAttach(targetId, 10000);
  if (sessionId.empty()) {
    Log("cannot attach to the page target");
    return nullptr;
  }
  // Takes over the context's reference, while the client's is added by the constructor and the
  // caller's stays as it was.
  auto* b = new TBrowser(client, held.release(), sessionId, targetId, session);
  if (!b->CreateWindowFor(*info)) {
    session.Send("Target.closeTarget", {{"targetId", targetId}}, "");
    b->ReleaseAll();
    return nullptr;
  }
  // The window holds the first reference until it is destroyed.
  {
    std::lock_guard<std::mutex> guard(RegistryLock);
    Registry()[targetId] = b;
  }
  // The program may use the browser as soon as on_after_created runs, so the page is set up and
  // its first navigation sent before that.
  b->Start(Utf8(url));
  cef_life_span_handler_t* life =
      client && client->get_life_span_handler ? client->get_life_span_handler(client) : nullptr;
  if (life && life->on_after_created) life->on_after_created(life, b->Browser());
  ReleaseOf(life);
  // Adds a reference for the caller, apart from the one that stands for the window.
  return b->Browser();
}

cef_browser_t* BrowserOfTarget(const std::string& targetId) {
  TBrowser* b = FindBrowser(targetId);
  if (!b) return nullptr;
  // The caller's reference is added before the one from FindBrowser is dropped, so the count
  // cannot reach zero in between.
  cef_browser_t* browser = b->Browser();
  b->ReleaseAll();
  return browser;
}

cef_request_handler_t* RequestHandlerOf(cef_browser_t* browser) {
  // The handler comes with a reference for the caller. The browser's own reference is left alone
  // and stays the caller's to release.
  return browser ? Own(browser)->RequestHandler() : nullptr;
}

}  // namespace standin

LIBCEF_EXPORT cef_browser_t* cef_browser_host_create_browser_sync(
    const cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,
    const cef_browser_settings_t*, cef_dictionary_value_t* extraInfo,
    cef_request_context_t* requestContext) {
  // By CEF's convention the structures passed in bring a reference each. CreateBrowser uses up the
  // context's, while those of the client and the extra data are released below, whether or not a
  // browser was made. The settings are not used.
  cef_browser_t* b = standin::CreateBrowser(windowInfo, client, url, requestContext);
  standin::ReleaseOf(client);
  standin::ReleaseOf(extraInfo);
  return b;
}
