/*
 * Decides what becomes of a page's request for a new window, computes the rectangle of pop-up
 * windows, and tracks menu loops. Routing only returns a decision; the navigation functions act on
 * a URL, either through the system browser or through the caller's openTab callback. Rectangles go
 * from requested or computed sizes through frame adjustment to a final fit on the virtual screen.
 * The state shared between calls is the open-menu counter and the replaceable browser opener.
 */
#include "client/shell/TabPopups.h"

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrap.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/PopupOwner.h"
#include "common/DebugUtil.h"

namespace {

std::atomic<int32_t> GOpenMenus{0};

bool IsInfoKind(TGamePageKind kind) {
  return (kind >= gpkPlayerInfo && kind <= gpkTreasure) || (kind >= gpkClan && kind <= gpkPunishment);
}

}  // namespace

// The order of the tests matters: the payment page is recognised before the disposition, so it
// gets its Payment flag even when it asks for a new window. A URL that matches nothing keeps the
// defaults of TPopupRoute, a plain window.
TPopupRoute ChoosePopupTarget(TAppSettings& settings, const std::wstring& url,
                              cef_window_open_disposition_t disposition,
                              const cef_popup_features_t& features) {
  TPopupRoute route;
  if (settings.IsSocialLoginUrl(url)) {
    route.Target = TPopupTarget::SystemBrowser;
  } else if (settings.IsPaymentWaitPage(url)) {
    route.Target = TPopupTarget::Window;
    route.Payment = true;
  } else if (disposition == WOD_NEW_WINDOW) {
    route.Target = TPopupTarget::Window;
  } else if (IsInfoKind(settings.GetPageKind(url)) || features.menuBarVisible > 0) {
    route.Target = TPopupTarget::Tab;
    route.Background = disposition == WOD_NEW_BACKGROUND_TAB;
  }
  return route;
}

int PercentRounded(int value, int percent) {
  // The 64-bit product cannot overflow for any two int arguments.
  const int64_t product = static_cast<int64_t>(value) * percent;
  int64_t quotient = product / 100;
  const int64_t remainder = product % 100;
  // An exact half goes up only from an odd quotient: 75 % of 50 is 37.5 and gives 38, while 75 %
  // of 1366 is 1024.5 and gives 1024.
  if (remainder > 50 || (remainder == 50 && (quotient & 1))) ++quotient;
  return static_cast<int>(quotient);
}

TPopupGeometry SystemPopupGeometry(const RECT& mainForm) {
  TPopupGeometry geometry;
  geometry.MainForm = mainForm;
  geometry.FullScreenWidth = GetSystemMetrics(SM_CXFULLSCREEN);
  geometry.FullScreenHeight = GetSystemMetrics(SM_CYFULLSCREEN);
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  // The origin can be negative when a monitor lies left of or above the primary one, so right and
  // bottom are origin plus size, not the size alone.
  geometry.VirtualScreen = RECT{x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  return geometry;
}

// A small pop-up takes precedence over the payment size, and both ignore the requested position.
// For a payment page on a 1920 pixel wide full screen, the width is 1440 and x is 960 - 720 = 240.
RECT PopupWindowRect(const cef_popup_features_t& features, bool small, bool payment,
                     const TPopupGeometry& geometry) {
  int x = features.x, y = features.y;
  if (x == -32000 && y == -32000) x = y = 0;
  int width = features.width, height = features.height;
  if (small) {
    width = 475;
    height = 300;
    x = geometry.MainForm.left + 10;
    y = geometry.MainForm.top + 10;
  } else if (payment) {
    width = PercentRounded(geometry.FullScreenWidth, 75);
    height = PercentRounded(geometry.FullScreenHeight, 70);
    x = geometry.FullScreenWidth / 2 - width / 2;
    y = geometry.FullScreenHeight / 2 - height / 2;
  } else if (!features.xSet && !features.ySet) {
    x = geometry.MainForm.left + 10;
    y = geometry.MainForm.top + 10;
  }
  RECT rect{x, y, x + width, y + height};
  AdjustWindowRectEx(&rect, geometry.Style, geometry.Menu, geometry.ExStyle);
  return FitRectToScreen(rect, geometry.VirtualScreen);
}

RECT FitRectToScreen(const RECT& rect, const RECT& screen) {
  const int screenWidth = screen.right - screen.left;
  const int screenHeight = screen.bottom - screen.top;
  int x = rect.left, y = rect.top;
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  // Shrinking comes before any move, so the size is never larger than the screen and the moves
  // below can always find room. A width of 2500 on a 1920 screen becomes 1344.
  if (width > screenWidth) width = PercentRounded(screenWidth, 70);
  if (height > screenHeight) height = PercentRounded(screenHeight, 70);
  if (y < screen.top || x < screen.left || y > screen.bottom || x > screen.right) {
    if (x < screen.left) {
      x = screen.left;
    } else if (x > screen.right) {
      x = screen.right - width;
    }
    if (y < screen.top) {
      y = screen.top;
    } else if (y > screen.bottom) {
      y = screen.bottom - height;
    }
  }
  // Handles a corner that is inside while the far edge is not: on a screen from 0 to 1920, x =
  // 1800 with width 400 moves to 1520. The left edge stays on the screen because the width already
  // fits.
  if (x + width > screen.right) x = screen.right - width;
  if (y + height > screen.bottom) y = screen.bottom - height;
  return RECT{x, y, x + width, y + height};
}

RECT FitRectToVirtualScreen(const RECT& rect) {
  return FitRectToScreen(rect, SystemPopupGeometry(RECT{}).VirtualScreen);
}

// Returns a reference to one static function object, so assigning to the result replaces the
// opener for all later calls. While it is empty, OpenUrlInSystemBrowser falls back to
// OpenInSystemBrowser.
std::function<void(const std::wstring& url)>& SystemBrowserOpener() {
  static std::function<void(const std::wstring& url)> opener;
  return opener;
}

void OpenUrlInSystemBrowser(const std::wstring& url) {
  if (SystemBrowserOpener()) {
    SystemBrowserOpener()(url);
  } else {
    OpenInSystemBrowser(url);
  }
}

bool OpenUrlFromTab(TAppSettings& settings, const std::wstring& url,
                    cef_window_open_disposition_t disposition,
                    const std::function<void(const std::wstring& url, bool background)>& openTab) {
  if (disposition != WOD_NEW_FOREGROUND_TAB && disposition != WOD_NEW_BACKGROUND_TAB) return false;
  RedirectPopupNavigation(settings, url, disposition == WOD_NEW_BACKGROUND_TAB, openTab);
  return true;
}

bool ExternalBrowserNavigation(TAppSettings& settings, const std::wstring& method,
                               const std::wstring& url) {
  // Only GET qualifies, since a bare URL handed to another browser could not carry a request body.
  if (method != L"GET" || !settings.HasExternalBrowserMarker(url)) return false;
  OpenUrlInSystemBrowser(url);
  return true;
}

void RedirectPopupNavigation(TAppSettings& settings, const std::wstring& url, bool background,
                             const std::function<void(const std::wstring& url, bool background)>& openTab) {
  if (settings.IsSocialLoginUrl(url)) {
    OpenUrlInSystemBrowser(url);
  } else if (openTab) {
    // With an empty openTab the URL is dropped silently, and OpenUrlFromTab still reports it as
    // handled.
    openTab(url, background);
  }
}

int32_t OpenMenuCount() { return GOpenMenus.load(); }

void TPopupListEx::WndProc(vcl::TMessage& message) {
  const auto setModal = [this](bool modal) {
    if (SetModalLoop) {
      SetModalLoop(modal);
    } else if (CefContainerExists()) {
      CefSetOSModalLoop(modal);
    }
  };
  switch (message.Msg) {
    case WM_ENTERMENULOOP:
      // WParam is zero for a window's own menu and nonzero for one shown by TrackPopupMenu. Only
      // the former reports a modal loop, but both kinds are counted.
      if (message.WParam == 0) setModal(true);
      ++GOpenMenus;
      break;
    case WM_EXITMENULOOP: {
      if (message.WParam == 0) setModal(false);
      int32_t count = GOpenMenus.load();
      // A failed exchange reloads count, so the loop retries with the current value. It stops at
      // zero, which keeps an exit without a matching enter from making the counter negative.
      while (count > 0 && !GOpenMenus.compare_exchange_weak(count, count - 1)) {
      }
      break;
    }
    default:
      break;
  }
  // The inherited handler runs first, so the menu command is dispatched before the frame is
  // released below.
  vcl::TPopupList::WndProc(message);
  if (message.Msg == WM_COMMAND && CommandFollows) {
    // Cleared before the release call, so a WM_COMMAND arriving during it does not release the
    // frame a second time.
    CommandFollows = false;
    if (ReleaseMenuFrame) {
      ReleaseMenuFrame();
    } else if (TPopupOwner* owner = PopupOwner()) {
      owner->ReleaseMenuFrame();
    }
  }
}
