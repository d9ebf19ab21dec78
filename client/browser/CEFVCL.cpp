/*
 * Hosts one browser inside a window control. InitClient builds the client once and hooks its
 * window information event; when a browser is about to be created, that event leads back to
 * GetWindowInfo, which places the browser window as a child over the control's client area. From
 * then on Resize and WndProc ask the client for the browser's window each time and pass size and
 * focus on to it. Without a browser, both are left to the base class.
 */
#include "client/browser/CEFVCL.h"

#include <utility>

namespace {

// The style of the browser window: WS_CHILD, WS_VISIBLE, WS_CLIPCHILDREN,
// WS_CLIPSIBLINGS, WS_TABSTOP.
constexpr DWORD kBrowserWindowStyle = 0x56010000;
static_assert(kBrowserWindowStyle ==
              (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP));

// The keys whose reflected key-up ends without the base handling.
bool IsDialogKeyUp(WPARAM key) {
  switch (key) {
    case 3: case 9: case 13: case 27: case 37: case 38: case 39: case 40: case 43:
      return true;
    default:
      return false;
  }
}

}  // namespace

TChromiumControl::TChromiumControl(vcl::TComponent* owner) : vcl::TWinControl(owner) {}

TChromiumControl::~TChromiumControl() {
  if (HandleAllocated()) {
    ShowWindow(Handle(), SW_HIDE);
    ::SetParent(Handle(), nullptr);
  }
  // BeforeDestruction runs while the client object is still complete; reset frees it only
  // afterwards.
  if (FClient) FClient->BeforeDestruction();
  FClient.reset();
}

void TChromiumControl::InitClient() {
  if (FClient) return;
  FClient = CreateClient();
  if (!FClient) return;
  // The lambda keeps a bare pointer to this control, which holds because the control owns the
  // client. GetWindowInfo is virtual, so a subclass override is reached.
  FClient->FOnGetWindowInfo = [this](TChromiumClient* sender, bool isPopup,
                                     TCefWindowInfoWrap* windowInfo,
                                     TCefPtr<ICefDictionaryValue>& extraInfo,
                                     TCefBrowserSettingsWrap* settings) {
    GetWindowInfo(sender, isPopup, windowInfo, extraInfo, settings);
  };
}

std::unique_ptr<TChromiumClient> TChromiumControl::CreateClient() {
  return std::make_unique<TChromiumClient>();
}

TCefPtr<ICefBrowser> TChromiumControl::GetBrowser() const {
  return FClient ? FClient->Browser : TCefPtr<ICefBrowser>();
}

HWND TChromiumControl::BrowserWindow() const {
  TCefPtr<ICefBrowser> browser = GetBrowser();
  if (!browser) return nullptr;
  TCefPtr<ICefBrowserHost> host = browser->GetHost();
  return host ? host->GetWindowHandle() : nullptr;
}

void TChromiumControl::GetWindowInfo(TChromiumClient*, bool isPopup,
                                     TCefWindowInfoWrap* windowInfo,
                                     TCefPtr<ICefDictionaryValue>&, TCefBrowserSettingsWrap*) {
  if (isPopup || !windowInfo) return;
  cef_window_info_t* info = windowInfo->Record();
  RECT client = {};
  GetClientRect(Handle(), &client);
  info->windowless_rendering_enabled = 0;
  info->style = kBrowserWindowStyle;
  info->parent_window = Handle();
  // A client rectangle starts at 0,0, so an area of 800 by 600 gives x 0, y 0, width 800 and
  // height 600.
  info->x = client.left;
  info->y = client.top;
  info->width = client.right - client.left;
  info->height = client.bottom - client.top;
  info->ex_style = 0;
}

void TChromiumControl::Resize() {
  vcl::TWinControl::Resize();
  if (!GetBrowser() || !HandleAllocated()) return;
  HWND window = BrowserWindow();
  if (window == reinterpret_cast<HWND>(-1)) return;
  RECT client = {};
  GetClientRect(Handle(), &client);
  HDWP pos = BeginDeferWindowPos(1);
  if (!pos) return;
  // SWP_NOZORDER makes the null insert-after handle ignored. A null result means the batch is
  // already gone, so EndDeferWindowPos must not be given it.
  pos = DeferWindowPos(pos, window, nullptr, client.left, client.top, client.right - client.left,
                       client.bottom - client.top, SWP_NOZORDER);
  if (pos) EndDeferWindowPos(pos);
}

void TChromiumControl::WndProc(vcl::TMessage& m) {
  switch (m.Msg) {
    case WM_SETFOCUS:
      if (GetBrowser()) {
        if (HWND window = BrowserWindow()) SendMessageW(window, WM_SETFOCUS, m.WParam, 0);
      }
      break;
    case WM_ERASEBKGND:
      // The browser window covers the client area, so erasing behind it would only cause flicker.
      if (GetBrowser()) return;
      break;
    case WM_GETDLGCODE:
      m.Result = DLGC_WANTARROWS;
      return;
    case vcl::CM_WANTSPECIALKEY:
      // The arrow keys, codes 37 to 40, go on to the base class; another key, such as Tab (9), is
      // answered with 1 here.
      if (m.WParam >= VK_LEFT && m.WParam <= VK_DOWN) break;
      m.Result = 1;
      return;
    case vcl::CN_KEYUP:
      if (IsDialogKeyUp(m.WParam)) m.Result = 0;
      return;
    default:
      break;
  }
  vcl::TWinControl::WndProc(m);
}
