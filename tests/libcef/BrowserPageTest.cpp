// Real pages through the stand-in's Chromium: a page in a browser window
// (pixels read back from the window), clicks and keys reaching the page,
// the load events in the engine's order, the load error of an unresolvable
// host, a confirm() answered through the dialog handler, and the close
// order. Every test ends with no Chromium process left.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "platform/libcef/Runtime.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/libcef/RawClient.h"
#include "tests/support/TestZLib.h"
#include "tests/support/UnixShell.h"
#include "tests/support/WindowShot.h"

namespace {

const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

// The child mode of this program (the kill test): VEL_TEST_BROWSER_CHILD
// names a file written once a page shows in a browser; then it waits to be
// killed, writing the pid of its engine's watchdog to that file's name with
// ".watchdog" added whenever it changes.
void RunBrowserChild(const std::wstring& readyFile, const std::wstring& url);
const int ChildHook = [] {
  wchar_t ready[MAX_PATH], url[512];
  if (!GetEnvironmentVariableW(L"VEL_TEST_BROWSER_CHILD", ready, MAX_PATH) ||
      !GetEnvironmentVariableW(L"VEL_TEST_BROWSER_URL", url, 512))
    return 0;
  RunBrowserChild(ready, url);
  ExitProcess(0);
}();

using ceftest::Narrow;

using ceftest::ReleaseArg;

// The client of the tests: records every event as a line, in order.
struct TTestClient : ceftest::TRawClient {
  ceftest::TEventLines Events;
  int DoCloseAnswer = 0;
  int PopupAnswer = 0;  // on_before_popup: 1 cancels
  cef_browser_t* Popup = nullptr;  // the pop-up browser, with a reference
  // Answer of on_jsdialog: the callback's answer (-1: not handled).
  int DialogAnswer = 1;

  static TTestClient* Self() { return CurrentAs<TTestClient>(); }

  TTestClient() {
    for (bool* offered : {&Load.Offered, &Display.Offered, &Life.Offered, &Dialogs.Offered, &Requests.Offered,
                          &Keys.Offered, &Finds.Offered, &Focus.Offered})
      *offered = true;
    Finds.S.on_find_result = [](cef_find_handler_t*, cef_browser_t* b, int id, int count,
                                const cef_rect_t*, int ordinal, int) CEF_CALLBACK {
      Self()->Events.Add("find:" + std::to_string(id) + ":" + std::to_string(count) + ":" +
                         std::to_string(ordinal));
      ReleaseArg(b);
    };
    Focus.S.on_got_focus = [](cef_focus_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      if (!Self()->Has("got_focus")) Self()->Events.Add("got_focus");
      ReleaseArg(b);
    };
    // A navigation whose URL says "cancelme" is cancelled; every window a
    // modified click opens is taken (not opened).
    Requests.S.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                     cef_request_t* r, int, int) CEF_CALLBACK -> int {
      cef_string_userfree_t url = r->get_url(r);
      const std::string u = Narrow(url);
      cef_string_userfree_utf16_free(url);
      Self()->Events.Add("before_browse:" + u);
      ReleaseArg(b);
      ReleaseArg(f);
      ReleaseArg(r);
      return u.find("cancelme") != std::string::npos;
    };
    Requests.S.on_open_urlfrom_tab = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                        const cef_string_t* url, cef_window_open_disposition_t d,
                                        int) CEF_CALLBACK -> int {
      Self()->Events.Add("open_from_tab:" + std::to_string(d) + ":" + Narrow(url));
      ReleaseArg(b);
      ReleaseArg(f);
      return 1;
    };
    Requests.S.get_resource_request_handler =
        [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r, int, int,
           const cef_string_t*, int*) CEF_CALLBACK -> cef_resource_request_handler_t* {
      ReleaseArg(b);
      ReleaseArg(f);
      ReleaseArg(r);
      return Self()->Resources.Give();
    };
    Resources.S.on_protocol_execution = [](cef_resource_request_handler_t*, cef_browser_t* b,
                                           cef_frame_t* f, cef_request_t* r, int*) CEF_CALLBACK {
      cef_string_userfree_t url = r->get_url(r);
      Self()->Events.Add("protocol:" + Narrow(url));
      cef_string_userfree_utf16_free(url);
      ReleaseArg(b);
      ReleaseArg(f);
      ReleaseArg(r);
    };
    // Q is the program's: the page never gets it.
    Keys.S.on_pre_key_event = [](cef_keyboard_handler_t*, cef_browser_t* b, const cef_key_event_t* e,
                                 cef_event_handle_t, int*) CEF_CALLBACK -> int {
      ReleaseArg(b);
      return e->type == KEYEVENT_RAWKEYDOWN && e->windows_key_code == 'Q';
    };
    Keys.S.on_key_event = [](cef_keyboard_handler_t*, cef_browser_t* b, const cef_key_event_t* e,
                             cef_event_handle_t) CEF_CALLBACK -> int {
      if (e->type == KEYEVENT_RAWKEYDOWN) Self()->Events.Add("key:" + std::to_string(e->windows_key_code));
      ReleaseArg(b);
      return 0;
    };
    Display.S.on_status_message = [](cef_display_handler_t*, cef_browser_t* b,
                                     const cef_string_t* value) CEF_CALLBACK {
      Self()->Events.Add("status:" + Narrow(value));
      ReleaseArg(b);
    };
    Display.S.on_console_message = [](cef_display_handler_t*, cef_browser_t* b, cef_log_severity_t level,
                                      const cef_string_t* message, const cef_string_t*,
                                      int) CEF_CALLBACK -> int {
      Self()->Events.Add("console:" + std::to_string(level) + ":" + Narrow(message));
      ReleaseArg(b);
      return 0;
    };
    Load.S.on_loading_state_change = [](cef_load_handler_t*, cef_browser_t* b, int loading, int,
                                        int) CEF_CALLBACK {
      Self()->Events.Add("loading:" + std::to_string(loading));
      ReleaseArg(b);
    };
    Load.S.on_load_start = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f,
                              cef_transition_type_t) CEF_CALLBACK {
      Self()->Events.Add("start");
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Load.S.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f,
                            int status) CEF_CALLBACK {
      Self()->Events.Add("end:" + std::to_string(status));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Load.S.on_load_error = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f,
                              cef_errorcode_t code, const cef_string_t*,
                              const cef_string_t* url) CEF_CALLBACK {
      Self()->Events.Add("error:" + std::to_string(code) + ":" + Narrow(url));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Display.S.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      const cef_string_t* url) CEF_CALLBACK {
      Self()->Events.Add("address:" + Narrow(url));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b,
                                   const cef_string_t* title) CEF_CALLBACK {
      Self()->Events.Add("title:" + Narrow(title));
      ReleaseArg(b);
    };
    Life.S.on_after_created = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      if (b->is_popup(b)) {
        Self()->Events.Add("popup_created");
        Self()->Popup = b;  // keeps the reference
        return;
      }
      Self()->Events.Add("created");
      ReleaseArg(b);
    };
    Life.S.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                const cef_string_t* url, const cef_string_t*,
                                cef_window_open_disposition_t, int, const cef_popup_features_t*,
                                cef_window_info_t*, cef_client_t**, cef_browser_settings_t*,
                                cef_dictionary_value_t**, int*) CEF_CALLBACK -> int {
      Self()->Events.Add("before_popup:" + Narrow(url));
      ReleaseArg(b);
      ReleaseArg(f);
      return Self()->PopupAnswer;
    };
    Life.S.do_close = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK -> int {
      Self()->Events.Add("do_close");
      ReleaseArg(b);
      return Self()->DoCloseAnswer;
    };
    Life.S.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      Self()->Events.Add("before_close");
      ReleaseArg(b);
    };
    Dialogs.S.on_jsdialog = [](cef_jsdialog_handler_t*, cef_browser_t* b, const cef_string_t*,
                              cef_jsdialog_type_t type, const cef_string_t* message,
                              const cef_string_t*, cef_jsdialog_callback_t* cb,
                              int*) CEF_CALLBACK -> int {
      Self()->Events.Add("dialog:" + std::to_string(type) + ":" + Narrow(message));
      ReleaseArg(b);
      const int answer = Self()->DialogAnswer;
      if (answer >= 0) cb->cont(cb, answer, nullptr);
      ReleaseArg(cb);
      return answer >= 0;
    };
  }
  bool Has(const std::string& line) const { return Events.Has(line); }
  int Count(const std::string& line) const { return Events.Count(line); }
  std::string Joined() const { return Events.Joined(); }
};

using testsupport::ChromiumProcessesOf;

HWND CreateParent() { return ceftest::CreateParentWindow(L"Browser test", 660, 520); }

class BrowserPage : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(Initialize());
    Parent = CreateParent();
    ASSERT_NE(nullptr, Parent);
  }
  virtual bool Initialize() { return InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0); }
  // Closes the browser, waits for its before_close and frees it; false if
  // before_close never came.
  bool CloseTheBrowser() {
    ceftest::CloseBrowser(Browser);
    const bool closed = Pump([&] { return Client.Has("before_close"); }, 10000);
    ReleaseArg(Browser);
    Browser = nullptr;
    return closed;
  }
  // Closes the browser and ends the engine (Browser freed).
  void CloseAndShutdown() {
    if (Browser) CloseTheBrowser();
    ShutdownCef();
    FreeCefContainer(false);
  }
  void TearDown() override {
    if (Client.Popup) {
      ceftest::CloseBrowser(Client.Popup);
      Pump([&] { return Client.Count("before_close") == 1; }, 10000);
      ReleaseArg(Client.Popup);
    }
    if (Browser && Client.Count("before_close") < (Client.Popup ? 2 : 1)) {
      ceftest::CloseBrowser(Browser);
      Pump([&] { return Client.Has("before_close"); }, 10000);
    }
    if (Browser) ReleaseArg(Browser);
    if (IsWindow(Parent)) DestroyWindow(Parent);
    ShutdownCef();
    FreeCefContainer(false);
    EXPECT_EQ("", ChromiumProcessesOf(GetCurrentProcessId())) << "no Chromium outlives the test";
  }
  // Runs the window messages and the engine's UI work until done() or timeout.
  bool Pump(const std::function<bool()>& done, int timeoutMs = 15000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  void Open(const std::string& url) {
    Browser = ceftest::CreateBrowser(ceftest::ChildBrowserInfo(Parent, WS_TABSTOP, 10, 10), Client,
                                     std::wstring(url.begin(), url.end()));
    ASSERT_NE(nullptr, Browser);
    cef_browser_host_t* host = Browser->get_host(Browser);
    Window = host->get_window_handle(host);
    ReleaseArg(host);
    ASSERT_TRUE(IsWindow(Window));
  }
  std::string Page(const char* name) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + name;
  }
  COLORREF PixelAt(int x, int y) {
    UpdateWindow(Window);
    HDC dc = GetDC(Window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(Window, dc);
    return c;
  }
  // JPEG frames: each channel within a few steps of the page's colour.
  static bool Near(COLORREF a, COLORREF b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8)
        return false;
    return true;
  }
  bool WaitForPixel(int x, int y, COLORREF want) {
    return Pump([&] { return Near(PixelAt(x, y), want); }, 30000);
  }
  void SaveScreenshot(const std::wstring& name);
  void Execute(const std::string& code) {
    ceftest::ExecuteInMainFrame(Browser, std::wstring(code.begin(), code.end()));
  }
  void Click(int x, int y) {
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }

  TAppParams Params;
  testsupport::TPythonServer Server{L"page_server.py"};
  TTestClient Client;
  HWND Parent = nullptr;
  HWND Window = nullptr;
  cef_browser_t* Browser = nullptr;
};

void BrowserPage::SaveScreenshot(const std::wstring& name) {
  testsupport::SavePng(testsupport::ShootWindow(Window),
                       std::wstring(VEL_BINARY_DIR) + L"\\" + name + L".png");
}

// The page targets Chromium holds for this process's engine, from its own
// DevTools list; -1 when the list cannot be read.
int ChromiumPageCount() {
  wchar_t temp[MAX_PATH];
  std::wstring folder(temp, GetTempPathW(MAX_PATH, temp));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  const int port = std::atoi(testsupport::ReadFileBytes(folder + L"VelCef." +
                                                        std::to_wstring(GetCurrentProcessId()) +
                                                        L"\\DevToolsActivePort").c_str());
  if (port <= 0) return -1;
  const std::string output =
      testsupport::RunUnixScript(
          "python3 -c 'import json, urllib.request; print(sum(t[\"type\"] == \"page\" for t in "
          "json.load(urllib.request.urlopen(\"http://127.0.0.1:" + std::to_string(port) + "/json/list\"))))'",
          30000)
          .Output;
  return output.empty() || !std::isdigit(static_cast<unsigned char>(output[0])) ? -1 : std::atoi(output.c_str());
}

void RunBrowserChild(const std::wstring& readyFile, const std::wstring& url) {
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  params.ExternalMessagePump = true;
  if (!InitializeCef(params, L"", L"", L"", L"", L"", 0, L"", 0)) return;
  cef_window_info_t info = {};
  info.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  info.width = 300;
  info.height = 200;
  cef_string_t u = {};
  u.str = const_cast<char16*>(url.c_str());
  u.length = url.size();
  cef_browser_t* browser =
      cef_browser_host_create_browser_sync(&info, nullptr, &u, nullptr, nullptr, nullptr);
  if (!browser) return;
  for (int i = 0; i < 100; ++i) {
    DoCefMessageLoopWork();
    Sleep(10);
  }
  testsupport::WriteFileBytes(readyFile, "ready");
  using TPidFn = unsigned long (*)();
  const auto watchdogPid = reinterpret_cast<TPidFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"libcef.dll"), "velcef_watchdog_pid")));
  unsigned long written = ~0ul;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    DoCefMessageLoopWork();
    const unsigned long pid = watchdogPid ? watchdogPid() : 0;
    if (pid != written) {
      testsupport::WriteFileBytes(readyFile + L".watchdog", std::to_string(pid));
      written = pid;
    }
    Sleep(10);
  }
}

// The lines of a text file that hold a text.
int LinesWith(const std::wstring& path, const std::string& text) {
  const std::string all = testsupport::ReadFileBytes(path);
  int n = 0;
  for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1)) ++n;
  return n;
}

// Starts this program with the arguments; the thread's handle is closed.
bool StartSelf(const std::wstring& arguments, PROCESS_INFORMATION& pi) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  return true;
}

bool WaitFor(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(50);
  }
  return true;
}

// The watchdog of a program that was killed ends that program's Chromium:
// - the watchdog the engine started;
// - another one the engine starts when the first was ended from outside;
// - one that starts only after the program died (both were killed at once,
//   so here the test starts it, as the engine would have).
enum class TKill { Program, WatchdogFirst, BothAtOnce };

TEST(BrowserProcess, KilledLeavesNoChromiumAfterFiveSeconds) {
  testsupport::TPythonServer server(L"page_server.py");
  for (const TKill kill : {TKill::Program, TKill::WatchdogFirst, TKill::BothAtOnce}) {
    SCOPED_TRACE(kill == TKill::Program         ? "the program killed"
                 : kill == TKill::WatchdogFirst ? "the watchdog killed first"
                                                : "both killed at once");
    testsupport::TTempFolder folder;
    const std::wstring ready = folder.Path() + L"\\ready";
    const std::wstring log = folder.Path() + L"\\engine.log";
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/plain";
    SetEnvironmentVariableW(L"VEL_TEST_BROWSER_CHILD", ready.c_str());
    SetEnvironmentVariableW(L"VEL_TEST_BROWSER_URL", url.c_str());
    SetEnvironmentVariableW(L"VEL_LIBCEF_LOG", log.c_str());
    PROCESS_INFORMATION pi = {};
    const bool started = StartSelf(L"", pi);
    SetEnvironmentVariableW(L"VEL_TEST_BROWSER_CHILD", nullptr);
    SetEnvironmentVariableW(L"VEL_TEST_BROWSER_URL", nullptr);
    SetEnvironmentVariableW(L"VEL_LIBCEF_LOG", nullptr);
    ASSERT_TRUE(started);
    const bool wasReady = WaitFor(
        [&] { return GetFileAttributesW(ready.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000);
    EXPECT_NE("", ChromiumProcessesOf(pi.dwProcessId)) << "the child's Chromium runs";
    HANDLE watchdog = nullptr;
    if (wasReady && kill != TKill::Program) {
      const std::wstring pidFile = ready + L".watchdog";
      auto watchdogPid = [&] {
        return std::strtoul(testsupport::ReadFileBytes(pidFile).c_str(), nullptr, 10);
      };
      EXPECT_TRUE(WaitFor([&] { return watchdogPid() != 0; }, 30000)) << "the child has a watchdog";
      const DWORD first = watchdogPid();
      watchdog = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
      EXPECT_TRUE(watchdog) << "the watchdog " << first;
      if (watchdog) TerminateProcess(watchdog, 9);
      if (watchdog && kill == TKill::WatchdogFirst) {
        WaitForSingleObject(watchdog, 5000);
        EXPECT_TRUE(WaitFor([&] { return LinesWith(log, ": watching") >= 2; }, 30000))
            << "another watchdog watches the child\n" << testsupport::ReadFileBytes(log);
        EXPECT_TRUE(WaitFor([&] { return watchdogPid() != 0 && watchdogPid() != first; }, 30000))
            << "the child's watchdog is " << watchdogPid();
      }
    }
    // With both killed at once the child is ended well within the pause
    // its engine makes before it starts another watchdog.
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    if (watchdog) {
      WaitForSingleObject(watchdog, 5000);
      CloseHandle(watchdog);
    }
    ASSERT_TRUE(wasReady);
    if (kill == TKill::BothAtOnce) {
      Sleep(1000);
      EXPECT_NE("", ChromiumProcessesOf(pi.dwProcessId)) << "nothing watched the child";
      PROCESS_INFORMATION late = {};
      DWORD code = STILL_ACTIVE;
      if (StartSelf(L"--type=watchdog --parent-pid=" + std::to_wstring(pi.dwProcessId), late)) {
        if (WaitForSingleObject(late.hProcess, 30000) == WAIT_OBJECT_0)
          GetExitCodeProcess(late.hProcess, &code);
        CloseHandle(late.hProcess);
      }
      EXPECT_EQ(static_cast<DWORD>(standin::kExitBrowserGone), code) << "the late watchdog's end";
    } else {
      Sleep(5000);
    }
    EXPECT_EQ("", ChromiumProcessesOf(pi.dwProcessId)) << "the watchdog ended the child's Chromium";
    testsupport::EndChromiumProcessesOf(pi.dwProcessId);  // whatever the outcome
  }
}

TEST_F(BrowserPage, PageAppearsInTheWindowAndTakesClicksAndKeys) {
  Open(Page("/block"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  EXPECT_TRUE(WaitForPixel(50, 50, RGB(255, 0, 0))) << "the red block, got " << std::hex << PixelAt(50, 50);
  EXPECT_TRUE(Near(RGB(255, 255, 255), PixelAt(380, 280))) << "the page's white background";
  SaveScreenshot(L"BrowserPageBlock");
  // Keys typed into the field, then a click on the button.
  Click(60, 192);
  Pump([] { return false; }, 300);
  for (const char c : std::string("abc")) {
    SendMessageW(Window, WM_KEYDOWN, static_cast<WPARAM>(toupper(c)), 0);
    SendMessageW(Window, WM_CHAR, static_cast<WPARAM>(c), 0);
    SendMessageW(Window, WM_KEYUP, static_cast<WPARAM>(toupper(c)), 0);
  }
  Click(260, 50);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:clicked:abc"); })) << Client.Joined();
  EXPECT_TRUE(WaitForPixel(50, 50, RGB(0, 0, 255))) << "the block turned blue";
  SaveScreenshot(L"BrowserPageClicked");
}

// The program's engine settings and switches reach Chromium.
class BrowserSettings : public BrowserPage {
 protected:
  bool Initialize() override {
    // A proxy script that sends everything direct.
    Params.ProxyPacUrl =
        L"data:application/x-ns-proxy-autoconfig;base64,"
        L"ZnVuY3Rpb24gRmluZFByb3h5Rm9yVVJMKHVybCwgaG9zdCkgeyByZXR1cm4gJ0RJUkVDVCc7IH0=";
    return InitializeCef(Params, Cache.Path(), L"", L"VelTest/3.0 (settings)", L"", L"de-DE", 0,
                         L"", 0);
  }
  // The Linux command line of this program's Chromium browser process.
  static std::string BrowserProcessLine() {
    const std::string mark = "VelCef." + std::to_string(GetCurrentProcessId()) + " ";
    const std::string all = testsupport::RunUnixScript("ps -eo args", 30000).Output;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(pos, end - pos);
      if (line.find(mark) != std::string::npos && line.find("--type=") == std::string::npos)
        return line;
      pos = end + 1;
    }
    return {};
  }
  testsupport::TTempFolder Cache{true};
};

size_t SwitchCount(const std::string& line, const std::string& name) {
  size_t n = 0;
  for (size_t p = line.find(name); p != std::string::npos; p = line.find(name, p + 1)) {
    const char after = p + name.size() < line.size() ? line[p + name.size()] : ' ';
    n += after == ' ' || after == '=';
  }
  return n;
}

// Chromium's command line holds each switch of the program's table once,
// the proxy script among them, and the settings' agent and language; pages
// send the agent and the languages (also where Chromium fetches them: the
// suite runs this test once more with VEL_LIBCEF_FETCH=chromium).
TEST_F(BrowserSettings, SettingsAndSwitchesReachChromium) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("title:Plain"); })) << Client.Joined();
  const std::string line = BrowserProcessLine();
  ASSERT_FALSE(line.empty());
  for (const char* s :
       {"--disable-gpu", "--disable-threaded-scrolling", "--disable-site-isolation-trials",
        "--override-plugin-power-saver-for-testing", "--enable-features", "--disable-features",
        "--disable-blink-features", "--proxy-pac-url", "--user-agent", "--lang", "--accept-lang",
        "--user-data-dir", "--remote-debugging-port"})
    EXPECT_EQ(1u, SwitchCount(line, s)) << s << " in " << line;
  EXPECT_NE(line.find("--proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64,"),
            std::string::npos) << line;
  EXPECT_NE(line.find("--lang=de-DE"), std::string::npos) << line;
  const std::string headers = testsupport::ReadFileBytes(Server.Folder().File(L"headers.log"));
  EXPECT_NE(headers.find("/plain|VelTest/3.0 (settings)|de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7\n"),
            std::string::npos) << headers;
}

// The pages' disk cache lives in the settings' folder: after a restart of
// the engine a page marked cacheable comes from it without a request, and
// the client's daily cleaning of the cache's files makes the next load
// fetch it again.
TEST_F(BrowserSettings, TheCacheOutlivesARestart) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("title:Plain"); })) << Client.Joined();
  const auto fetches = [&] {
    const std::string requests = testsupport::ReadFileBytes(Server.Folder().File(L"requests.log"));
    size_t n = 0;
    for (size_t p = requests.find("GET /cacheable"); p != std::string::npos;
         p = requests.find("GET /cacheable", p + 1))
      ++n;
    return n;
  };
  const auto loadAfterRestart = [&] {
    CloseAndShutdown();
    Client.Events.Clear();
    ASSERT_TRUE(Initialize());
    if (!IsWindow(Parent)) Parent = CreateParent();  // the close took the window with it
    Open(Page("/cacheable"));
    ASSERT_TRUE(Pump([&] { return Client.Has("title:Kept"); })) << Client.Joined();
  };
  Execute("location.href='/cacheable'");
  ASSERT_TRUE(Pump([&] { return Client.Has("title:Kept"); })) << Client.Joined();
  EXPECT_EQ(fetches(), 1u);
  loadAfterRestart();
  EXPECT_EQ(fetches(), 1u) << "the restarted engine serves the page from its disk cache";
  // The client's daily cleaning: "index", "f_*" and "data_*" of the folder.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((Cache.Path() + L"\\f_*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "the cache's files are in the settings' folder";
  do DeleteFileW(Cache.File(found.cFileName).c_str());
  while (FindNextFileW(find, &found));
  FindClose(find);
  DeleteFileW(Cache.File(L"index").c_str());
  loadAfterRestart();
  EXPECT_EQ(fetches(), 2u) << "after the cleaning the page is fetched again";
}

// The program's handlers hear of what happens on the page as the engine
// tells them: a console line, the link under the mouse, a Ctrl or Shift
// click on a link (a tab or window of the program's choice, not opened
// here), a navigation the program cancels, a mail link, and a key the
// program takes before the page.
TEST_F(BrowserPage, PageEventsReachTheProgramsHandlers) {
  Open(Page("/callbacks"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("before_browse:" + Page("/callbacks"))) << Client.Joined();
  EXPECT_TRUE(Pump([&] { return Client.Has("console:3:callbacks ready 42"); })) << Client.Joined();

  SendMessageW(Window, WM_MOUSEMOVE, 0, MAKELPARAM(50, 20));
  EXPECT_TRUE(Pump([&] { return Client.Has("status:" + Page("/plain")); })) << Client.Joined();
  SendMessageW(Window, WM_MOUSEMOVE, 0, MAKELPARAM(300, 250));
  EXPECT_TRUE(Pump([&] { return Client.Has("status:"); })) << "the mouse left the link\n" << Client.Joined();

  const struct {
    WPARAM Keys;
    cef_window_open_disposition_t Disposition;
  } clicks[] = {{MK_CONTROL, WOD_NEW_BACKGROUND_TAB},
                {MK_CONTROL | MK_SHIFT, WOD_NEW_FOREGROUND_TAB},
                {MK_SHIFT, WOD_NEW_WINDOW}};
  for (const auto& c : clicks) {
    const std::string want = "open_from_tab:" + std::to_string(c.Disposition) + ":" + Page("/plain");
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON | c.Keys, MAKELPARAM(50, 20));
    SendMessageW(Window, WM_LBUTTONUP, c.Keys, MAKELPARAM(50, 20));
    EXPECT_TRUE(Pump([&] { return Client.Has(want); })) << want << "\n" << Client.Joined();
  }
  EXPECT_FALSE(Client.Has("popup_created")) << "a taken window is not opened";
  EXPECT_FALSE(Client.Has("address:" + Page("/plain"))) << "nor does the page follow the link";

  Click(50, 140);
  EXPECT_TRUE(Client.Has("got_focus")) << Client.Joined();
  const std::string cancelled = Page("/plain?cancelme=1");
  EXPECT_TRUE(Pump([&] { return Client.Has("before_browse:" + cancelled); })) << Client.Joined();
  Click(50, 80);
  EXPECT_TRUE(Pump([&] { return Client.Has("protocol:mailto:someone@example.test"); }))
      << Client.Joined();
  EXPECT_FALSE(Client.Has("address:" + cancelled)) << Client.Joined();

  Click(50, 195);
  SendMessageW(Window, WM_KEYDOWN, 'Q', 1);
  SendMessageW(Window, WM_KEYDOWN, 'W', 1);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:code:87"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("key:87")) << Client.Joined();
  EXPECT_FALSE(Client.Has("title:code:81")) << "Q was the program's: " << Client.Joined();
  EXPECT_FALSE(Client.Has("key:81")) << Client.Joined();
}

// The program's proxy script (a data: URL, as the client builds it) decides
// for each request: one host through a local proxy, the other direct.
class BrowserProxyScript : public BrowserPage {
 protected:
  bool Initialize() override {
    const std::string script = "function FindProxyForURL(url, host) { if (dnsDomainIs(host, "
                               "'proxied.test')) return 'PROXY 127.0.0.1:" +
                               std::to_string(Proxy.Port()) + "; DIRECT'; return 'DIRECT'; }";
    std::wstring url = L"data:application/x-ns-proxy-autoconfig,";
    const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : script) {
      if (std::isalnum(c)) {
        url += static_cast<wchar_t>(c);
      } else {
        url += L'%';
        url += static_cast<wchar_t>(hex[c >> 4]);
        url += static_cast<wchar_t>(hex[c & 15]);
      }
    }
    Params.ProxyPacUrl = url;
    return InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0);
  }
  testsupport::TPythonServer Proxy{L"http_proxy_server.py"};
};

TEST_F(BrowserProxyScript, TheScriptSendsOneHostThroughTheProxyAndTheOtherDirect) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("title:Plain"); })) << Client.Joined();
  Execute("fetch('http://www.proxied.test/probe').then(function(r){document.title='fetched'},"
          "function(){document.title='fetched'})");
  ASSERT_TRUE(Pump([&] { return Client.Has("title:fetched"); })) << Client.Joined();
  const std::string log = testsupport::ReadFileBytes(Proxy.Folder().File(L"proxy.log"));
  EXPECT_NE(log.find("GET http://www.proxied.test/probe"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << "the page itself came direct: " << log;
  const std::string direct = testsupport::ReadFileBytes(Server.Folder().File(L"requests.log"));
  EXPECT_NE(direct.find("GET /plain"), std::string::npos) << direct;
}

TEST_F(BrowserPage, PageFollowsTheWindowSize) {
  Open(Page("/block"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  const std::string report = "document.title='size:'+innerWidth+'x'+innerHeight";
  Execute(report);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:size:400x300"); })) << Client.Joined();
  MoveWindow(Window, 10, 10, 250, 180, TRUE);
  Pump([] { return false; }, 300);
  Execute(report);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:size:250x180"); })) << Client.Joined();
  EXPECT_TRUE(WaitForPixel(50, 50, RGB(255, 0, 0)));
  EXPECT_TRUE(WaitForPixel(200, 150, RGB(255, 255, 255)));
}

TEST_F(BrowserPage, LoadEventsComeInTheEngineOrder) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("loading:0"); })) << Client.Joined();
  const std::string url = Page("/plain");
  const std::vector<std::string> want = {"created", "loading:1", "before_browse:" + url, "start",
                                         "address:" + url, "title:Plain", "end:200", "loading:0"};
  EXPECT_EQ(want, Client.Events.Lines()) << Client.Joined();
  // A second load reports the HTTP status of the page.
  Client.Events.Clear();
  Execute("location.href='/missing'");
  ASSERT_TRUE(Pump([&] { return Client.Has("loading:0"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("end:404")) << Client.Joined();
  cef_frame_t* frame = Browser->get_main_frame(Browser);
  cef_string_userfree_t got = frame->get_url(frame);
  EXPECT_EQ(Page("/missing"), Narrow(got));
  cef_string_userfree_utf16_free(got);
  ReleaseArg(frame);
}

TEST_F(BrowserPage, FindAndFrameCommandsReachThePage) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  const std::string report = "document.title='sel:'+window.getSelection().toString()";
  cef_browser_host_t* host = Browser->get_host(Browser);
  const std::wstring text = L"lai";
  cef_string_t t = {};
  t.str = const_cast<char16*>(text.c_str());
  t.length = text.size();
  host->find(host, 1, &t, 1, 0, 0);
  Execute(report);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:sel:lai"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("find:1:1:1")) << "one match, the first selected: " << Client.Joined();
  const std::wstring none = L"zzz";
  cef_string_t n = {};
  n.str = const_cast<char16*>(none.c_str());
  n.length = none.size();
  host->find(host, 2, &n, 1, 0, 0);
  EXPECT_TRUE(Pump([&] { return Client.Has("find:2:0:0"); })) << Client.Joined();
  cef_frame_t* frame = Browser->get_main_frame(Browser);
  frame->select_all(frame);
  Execute(report);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:sel:plain"); })) << Client.Joined();
  host->stop_finding(host, 1);
  Execute(report);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:sel:"); })) << Client.Joined();
  ReleaseArg(frame);
  ReleaseArg(host);
}

TEST_F(BrowserPage, UnresolvableHostGivesTheNameError) {
  Open("http://no-such-host.invalid/");
  ASSERT_TRUE(Pump([&] { return Client.Has("loading:0"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("error:-105:http://no-such-host.invalid/")) << Client.Joined();
  EXPECT_FALSE(Client.Has("start")) << "no load start for the browser's own error page";
}

TEST_F(BrowserPage, ConfirmReachesTheDialogHandlerAndTheAnswerThePage) {
  Open(Page("/confirm"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  Client.DialogAnswer = 0;
  Click(100, 50);
  ASSERT_TRUE(Pump([&] { return Client.Has("title:answer:false"); })) << Client.Joined();
  EXPECT_TRUE(Client.Has("dialog:1:Proceed?")) << Client.Joined();
  Client.DialogAnswer = 1;
  Click(100, 50);
  EXPECT_TRUE(Pump([&] { return Client.Has("title:answer:true"); })) << Client.Joined();
}

TEST_F(BrowserPage, WindowOpenAsksBeforePopupAndOpensAPopupBrowser) {
  Open(Page("/opener"));
  ASSERT_TRUE(Pump([&] { return Client.Has("end:200"); })) << Client.Joined();
  const std::string want = "before_popup:" + Page("/plain");
  Client.PopupAnswer = 1;  // cancelled: no pop-up browser
  Click(100, 50);
  ASSERT_TRUE(Pump([&] { return Client.Has(want); })) << Client.Joined();
  Pump([] { return false; }, 500);
  EXPECT_FALSE(Client.Has("popup_created"));
  Client.PopupAnswer = 0;
  Click(100, 50);
  ASSERT_TRUE(Pump([&] { return Client.Has("popup_created"); })) << Client.Joined();
  EXPECT_EQ(2, Client.Count(want));
  EXPECT_TRUE(Pump([&] { return Client.Has("title:Plain"); })) << "the pop-up loads its page";
  cef_browser_host_t* host = Client.Popup->get_host(Client.Popup);
  EXPECT_TRUE(IsWindow(host->get_window_handle(host)));
  ReleaseArg(host);
}

// The first browser after a close left none open (the main window's after
// the start-up probe) may get a page the engine made ready meanwhile: it
// loads, is asked before browsing and reports its title as the first one
// did, whether it comes once that page is ready or at once, while that page
// is still being made (which is then closed: no Chromium outlives the test).
// The first browser of a run takes the page Chromium opened at its start:
// no idle page is left beside it.
TEST_F(BrowserPage, ABrowserAfterTheLastOneClosedWorksAsTheFirst) {
  const auto openAndCheck = [&](const char* when) {
    Client.Events.Clear();
    if (!IsWindow(Parent)) Parent = CreateParent();  // the close took the window with it
    Open(Page("/plain"));
    ASSERT_TRUE(Pump([&] { return Client.Has("title:Plain") && Client.Has("loading:0"); }))
        << when << ": " << Client.Joined();
    EXPECT_TRUE(Client.Has("before_browse:" + Page("/plain"))) << when << ": " << Client.Joined();
  };
  ASSERT_NO_FATAL_FAILURE(openAndCheck("the first"));
  EXPECT_EQ(1, ChromiumPageCount());
  ASSERT_TRUE(CloseTheBrowser()) << Client.Joined();
  Pump([] { return false; }, 1500);
  ASSERT_NO_FATAL_FAILURE(openAndCheck("after a pause"));
  CloseAndShutdown();
  ASSERT_TRUE(Initialize());
  ASSERT_NO_FATAL_FAILURE(openAndCheck("the first after a restart"));
  ASSERT_TRUE(CloseTheBrowser()) << Client.Joined();
  ASSERT_NO_FATAL_FAILURE(openAndCheck("at once"));
}

TEST_F(BrowserPage, CloseRunsDoCloseThenBeforeCloseOnce) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("loading:0"); })) << Client.Joined();
  Client.Events.Clear();
  Client.DoCloseAnswer = 1;  // the program destroys the window itself
  cef_browser_host_t* host = Browser->get_host(Browser);
  host->close_browser(host, 0);
  host->close_browser(host, 0);  // a second request while closing changes nothing
  EXPECT_EQ(std::vector<std::string>{"do_close"}, Client.Events.Lines());
  DestroyWindow(Window);
  ASSERT_TRUE(Pump([&] { return Client.Has("before_close"); })) << Client.Joined();
  host->close_browser(host, 1);
  Pump([] { return false; }, 200);
  ReleaseArg(host);
  EXPECT_EQ((std::vector<std::string>{"do_close", "before_close"}), Client.Events.Lines());
  EXPECT_TRUE(IsWindow(Parent)) << "the program kept its own window";
}

TEST_F(BrowserPage, CloseNotKeptClosesTheTopLevelWindow) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Client.Has("loading:0"); })) << Client.Joined();
  cef_browser_host_t* host = Browser->get_host(Browser);
  host->close_browser(host, 0);
  ReleaseArg(host);
  ASSERT_TRUE(Pump([&] { return Client.Has("before_close"); })) << Client.Joined();
  EXPECT_FALSE(IsWindow(Parent));
  EXPECT_EQ(1, Client.Count("do_close"));
  EXPECT_EQ(1, Client.Count("before_close"));
}

}  // namespace
