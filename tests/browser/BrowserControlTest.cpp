// The browser window control on a form, over the stand-in's Chromium with
// pages served on 127.0.0.1: the page shows in the control (pixels read
// back, screenshot saved), follows the control's size, takes clicks and
// keys; the client's events arrive in the engine's order; an unresolvable
// host shows the error page; confirm() and window.open reach their events;
// closing runs do_close, then on_before_close, once; destroying the
// control leaves its form alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFVCL.h"
#include "platform/vcl/Forms.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/support/TestLog.h"
#include "tests/support/UnixShell.h"

namespace {

std::wstring StandInFolder() { return std::wstring(VEL_BINARY_DIR) + L"\\platform\\libcef"; }

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook = [] {
  if (!IsCefSubProcess()) return 0;
  TAppParams params;
  InitAppParams(params);
  params.EngineFolder = StandInFolder();
  ExecuteCefSubProcess(params);
  ExitProcess(static_cast<UINT>(CefSubProcessExitCode()));
}();

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

std::string ChromiumProcessesOf(DWORD pid) {
  return testsupport::RunUnixScript(
             "pgrep -f 'VelCef\\." + std::to_string(pid) + "( |$)' || true", 30000)
      .Output;
}

class BrowserControl : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool appReady = false;
    if (!appReady) {
      vcl::Application->Initialize();
      appReady = true;
    }
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Form.reset(new vcl::TForm(nullptr));
    Form->SetBounds(0, 0, 700, 520);
    Control = new TChromiumControl(Form.get());
    Control->InitClient();
    Control->SetParent(Form.get());
    Control->SetBounds(10, 10, 400, 300);
    Form->Show();
    HookEvents(*Control->Client());
  }
  void TearDown() override {
    if (Form) Form.reset();  // frees the control, which closes the browser
    Pump([] { return false; }, 300);
    ShutdownCef();
    FreeCefContainer(false);
    EXPECT_EQ("", ChromiumProcessesOf(GetCurrentProcessId())) << "no Chromium outlives the test";
  }

  void HookEvents(TChromiumClient& c) {
    c.FOnLoadingStateChange = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                     bool loading, bool, bool) {
      Events.push_back(std::string("loading:") + (loading ? "1" : "0"));
    };
    c.FOnLoadStart = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                            const TCefPtr<ICefFrame>&, cef_transition_type_t) {
      Events.push_back("start");
    };
    c.FOnAddressChange = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                const TCefPtr<ICefFrame>&, const std::wstring& url) {
      Events.push_back("address:" + Narrow(url));
    };
    c.FOnTitleChange = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                              const std::wstring& title) {
      Events.push_back("title:" + Narrow(title));
    };
    c.FOnLoadEnd = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                          const TCefPtr<ICefFrame>&, int status) {
      Events.push_back("end:" + std::to_string(status));
    };
    c.FOnLoadError = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                            const TCefPtr<ICefFrame>&, cef_errorcode_t code, const std::wstring&,
                            const std::wstring& url) {
      Events.push_back("error:" + std::to_string(code) + ":" + Narrow(url));
    };
    c.FOnAfterCreated = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
      Events.push_back("created");
    };
    c.FDoClose = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
      Events.push_back("do_close");
      return KeepOnClose;
    };
    c.FOnBeforeClose = [this](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&) {
      Events.push_back("before_close");
    };
  }

  bool Pump(const std::function<bool()>& done, int timeoutMs = 15000) {
    const DWORD start = GetTickCount();
    for (;;) {
      vcl::Application->ProcessMessages();
      DoCefMessageLoopWork();
      if (done()) return true;
      if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
      Sleep(5);
    }
  }
  bool Has(const std::string& line) const {
    for (const auto& e : Events)
      if (e == line) return true;
    return false;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& e : Events) n += e == line;
    return n;
  }
  std::string Joined() const {
    std::string s;
    for (const auto& e : Events) s += e + " | ";
    return s;
  }
  std::string Page(const char* name) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + name;
  }
  void Open(const std::string& url) {
    Control->Client()->CreateBrowser(std::wstring(url.begin(), url.end()));
    ASSERT_TRUE(Control->GetBrowser());
    Window = Control->GetBrowser()->GetHost()->GetWindowHandle();
    ASSERT_TRUE(IsWindow(Window));
  }
  void Execute(const std::string& code) {
    Control->GetBrowser()->GetMainFrame()->ExecuteJavaScript(
        std::wstring(code.begin(), code.end()), L"", 0);
  }
  void Click(int x, int y) {
    SendMessageW(Window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(Window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  COLORREF PixelAt(int x, int y) {
    UpdateWindow(Window);
    HDC dc = GetDC(Window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(Window, dc);
    return c;
  }
  static bool Near(COLORREF a, COLORREF b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8)
        return false;
    return true;
  }
  bool WaitForPixel(int x, int y, COLORREF want) {
    return Pump([&] { return Near(PixelAt(x, y), want); }, 10000);
  }
  void SaveScreenshot(const std::wstring& name);

  TAppParams Params;
  testsupport::TPythonServer Server{L"page_server.py"};
  vcl::TComponentPtr<vcl::TForm> Form;
  TChromiumControl* Control = nullptr;  // owned by the form
  HWND Window = nullptr;                // the browser window
  std::vector<std::string> Events;
  bool KeepOnClose = false;
};

// The browser window's client area as a PNG in the build folder.
void BrowserControl::SaveScreenshot(const std::wstring& name) {
  RECT r;
  GetClientRect(Window, &r);
  HDC dc = GetDC(Window);
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = r.right;
  bi.bmiHeader.biHeight = r.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  GdiFlush();
  const int stride = (r.right * 3 + 3) & ~3;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * r.bottom);
  std::string file(reinterpret_cast<const char*>(&fh), sizeof(fh));
  file.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(bi.bmiHeader));
  file.append(static_cast<const char*>(bits), static_cast<size_t>(stride * r.bottom));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(Window, dc);
  const std::wstring bmp = std::wstring(VEL_BINARY_DIR) + L"\\" + name + L".bmp";
  testsupport::WriteFileBytes(bmp, file);
  const std::string unixBmp = testsupport::UnixPath(bmp);
  testsupport::RunUnixScript("/usr/bin/python3 -c \"from PIL import Image; Image.open('" +
                             unixBmp + "').save('" + unixBmp.substr(0, unixBmp.size() - 4) +
                             ".png')\" && rm -f '" + unixBmp + "'");
}

TEST_F(BrowserControl, PageShowsInTheControlFollowsItsSizeAndTakesClicksAndKeys) {
  Open(Page("/block"));
  EXPECT_EQ(Control->Handle(), GetParent(Window));
  EXPECT_EQ(0x56010000u, static_cast<DWORD>(GetWindowLongW(Window, GWL_STYLE)) & 0xFFFF0000u);
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  EXPECT_TRUE(WaitForPixel(50, 50, RGB(255, 0, 0))) << "the red block, got " << std::hex
                                                     << PixelAt(50, 50);
  EXPECT_TRUE(Near(RGB(255, 255, 255), PixelAt(380, 280))) << "the page's white background";
  SaveScreenshot(L"BrowserControlBlock");
  // The control's size is the browser window's.
  Control->SetBounds(10, 10, 500, 350);
  Pump([] { return false; }, 200);
  RECT r;
  GetWindowRect(Window, &r);
  POINT topLeft = {r.left, r.top};
  ScreenToClient(Control->Handle(), &topLeft);
  EXPECT_EQ(0, topLeft.x);
  EXPECT_EQ(0, topLeft.y);
  EXPECT_EQ(500, r.right - r.left);
  EXPECT_EQ(350, r.bottom - r.top);
  Execute("document.title='size:'+innerWidth+'x'+innerHeight");
  EXPECT_TRUE(Pump([&] { return Has("title:size:500x350"); })) << Joined();
  // Keys typed into the field, then a click on the button.
  Click(60, 192);
  Pump([] { return false; }, 300);
  for (const char c : std::string("abc")) {
    SendMessageW(Window, WM_KEYDOWN, static_cast<WPARAM>(toupper(c)), 0);
    SendMessageW(Window, WM_CHAR, static_cast<WPARAM>(c), 0);
    SendMessageW(Window, WM_KEYUP, static_cast<WPARAM>(toupper(c)), 0);
  }
  Click(260, 50);
  EXPECT_TRUE(Pump([&] { return Has("title:clicked:abc"); })) << Joined();
  EXPECT_TRUE(WaitForPixel(50, 50, RGB(0, 0, 255))) << "the block turned blue";
  SaveScreenshot(L"BrowserControlClicked");
}

TEST_F(BrowserControl, FocusGoesIntoTheBrowserWindowAndTabStaysWithThePage) {
  Open(Page("/block"));
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  SetForegroundWindow(Form->Handle());
  SetFocus(Control->Handle());
  Pump([] { return false; }, 100);
  EXPECT_EQ(Window, GetFocus()) << "focus forwarded to the browser window";
  EXPECT_EQ(1, SendMessageW(Control->Handle(), vcl::CM_WANTSPECIALKEY, VK_TAB, 0));
  EXPECT_EQ(1, SendMessageW(Control->Handle(), vcl::CM_WANTSPECIALKEY, VK_RETURN, 0));
  EXPECT_EQ(0, SendMessageW(Control->Handle(), vcl::CM_WANTSPECIALKEY, VK_LEFT, 0))
      << "the arrows take the base handling";
  EXPECT_EQ(DLGC_WANTARROWS, SendMessageW(Control->Handle(), WM_GETDLGCODE, 0, 0));
}

TEST_F(BrowserControl, EventsReachTheClientInTheEngineOrder) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Has("loading:0"); })) << Joined();
  const std::vector<std::string> want = {"created", "loading:1", "start", "address:" + Page("/plain"),
                                         "title:Plain", "end:200", "loading:0"};
  EXPECT_EQ(want, Events) << Joined();
  // LoadURL records the URLs and the tick.
  Events.clear();
  const uint64_t before = GetTickCount64();
  Control->Client()->LoadURL(std::wstring(L"http://127.0.0.1:") +
                             std::to_wstring(Server.Port()) + L"/block");
  EXPECT_EQ(std::wstring(L"http://127.0.0.1:") + std::to_wstring(Server.Port()) + L"/plain",
            Control->Client()->PreviousUrl);
  EXPECT_GE(Control->Client()->LoadTick, before);
  ASSERT_TRUE(Pump([&] { return Has("loading:0"); })) << Joined();
  EXPECT_TRUE(Has("end:200")) << Joined();
  EXPECT_TRUE(Has("title:Block")) << Joined();
}

TEST_F(BrowserControl, UnresolvableHostShowsTheErrorPage) {
  testsupport::TCapturingDebug log;
  Open("http://no-such-host.invalid/");
  ASSERT_TRUE(Pump([&] { return Has("error:-105:http://no-such-host.invalid/"); })) << Joined();
  EXPECT_TRUE(log.Has(L"LoadError Url=\"http://no-such-host.invalid/\" -105 "));
  // The error page replaces the browser's own: read its body by script.
  const std::string want =
      "title:body:<h4>Page failed to load</h4><p></p><p style=\"margin-top: 10px\">ERROR -105 "
      "(NAME_NOT_RESOLVED)<br>The server's name could not be found.</p>";
  const std::string report =
      "document.title='body:'+(location.protocol=='data:'?document.body.innerHTML:'')";
  EXPECT_TRUE(Pump([&] {
    Execute(report);
    Pump([] { return false; }, 50);
    return Has(want);
  })) << Joined();
}

TEST_F(BrowserControl, ConfirmReachesTheDialogEventAndTheAnswerThePage) {
  bool answer = false;
  int dialogs = 0;
  Control->Client()->FOnJsdialog = [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&,
                                       const std::wstring&, cef_jsdialog_type_t type,
                                       const std::wstring& text, const std::wstring&,
                                       const TCefPtr<ICefJsdialogCallback>& callback, bool&) {
    EXPECT_EQ(JSDIALOGTYPE_CONFIRM, type);
    EXPECT_EQ(L"Proceed?", text);
    ++dialogs;
    callback->Cont(answer, L"");
    return true;
  };
  Open(Page("/confirm"));
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  Click(100, 50);
  ASSERT_TRUE(Pump([&] { return Has("title:answer:false"); })) << Joined();
  answer = true;
  Click(100, 50);
  EXPECT_TRUE(Pump([&] { return Has("title:answer:true"); })) << Joined();
  EXPECT_EQ(2, dialogs);
}

TEST_F(BrowserControl, WindowOpenReachesTheBeforePopupEvent) {
  std::vector<std::wstring> popups;
  bool askedForWindowInfo = false;
  Control->Client()->FOnBeforePopup =
      [&](TBaseChromiumClient*, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
          const std::wstring& url, const std::wstring&, cef_window_open_disposition_t, bool,
          const cef_popup_features_t*, TCefWindowInfoWrap*, TCefPtr<ICefClient>&,
          TCefBrowserSettingsWrap*, TCefPtr<ICefDictionaryValue>&, bool&) {
        popups.push_back(url);
        return true;  // cancelled
      };
  auto inherited = Control->Client()->FOnGetWindowInfo;
  Control->Client()->FOnGetWindowInfo = [&, inherited](TChromiumClient* sender, bool isPopup,
                                                       TCefWindowInfoWrap* info,
                                                       TCefPtr<ICefDictionaryValue>& extra,
                                                       TCefBrowserSettingsWrap* settings) {
    if (isPopup) askedForWindowInfo = true;
    inherited(sender, isPopup, info, extra, settings);
  };
  Open(Page("/opener"));
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  Click(100, 50);
  ASSERT_TRUE(Pump([&] { return !popups.empty(); })) << Joined();
  EXPECT_EQ(std::wstring(L"http://127.0.0.1:") + std::to_wstring(Server.Port()) + L"/plain",
            popups[0]);
  EXPECT_TRUE(askedForWindowInfo);
}

TEST_F(BrowserControl, ClosingRunsDoCloseThenBeforeCloseOnce) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  Events.clear();
  // The engine asks first; the program keeps the close and destroys the
  // browser window itself.
  KeepOnClose = true;
  Control->GetBrowser()->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(Pump([&] { return Has("do_close"); })) << Joined();
  DestroyWindow(Window);
  ASSERT_TRUE(Pump([&] { return Has("before_close"); })) << Joined();
  EXPECT_TRUE(Control->Client()->BrowserClosed);
  // Freeing the control now asks for no second close.
  Form.reset();
  Pump([] { return false; }, 300);
  EXPECT_EQ((std::vector<std::string>{"do_close", "before_close"}), Events);
}

TEST_F(BrowserControl, DestroyingTheControlClosesTheBrowserAndLeavesTheFormOpen) {
  Open(Page("/plain"));
  ASSERT_TRUE(Pump([&] { return Has("end:200"); })) << Joined();
  Events.clear();
  HWND form = Form->Handle();
  vcl::TComponent::Free(Control);
  Pump([] { return false; }, 500);
  EXPECT_EQ((std::vector<std::string>{"do_close"}), Events) << "handlers go quiet after the close";
  EXPECT_FALSE(IsWindow(Window)) << "the browser window is gone";
  EXPECT_TRUE(IsWindow(form) && IsWindowVisible(form)) << "the close did not reach the form";
}

}  // namespace
