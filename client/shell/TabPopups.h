// TabPopups: where a page's new windows go, and the geometry of pop-up
// windows.
//   ChoosePopupTarget      the routing table of a pop-up: the system
//                          browser (social-network logins), a tab (info
//                          pages, pop-ups that ask for a menu bar) or a
//                          pop-up window (the payment page at 75 % x 70 %
//                          of the screen, new windows, everything else).
//   PopupWindowRect        the window rectangle of a pop-up window from
//                          the requested client size and position.
//   FitRectToVirtualScreen a rectangle moved (and shrunk) onto the
//                          virtual screen.
//   OpenUrlFromTab, ExternalBrowserNavigation
//                          the decisions of links opened in a new tab and
//                          of navigations that must go to the system
//                          browser.
//   TPopupListEx           the application's pop-up menu list: tells the
//                          engine when a menu bar's modal loop runs and
//                          counts the open menus.
//
// Threads: user-interface thread (the engine's UI thread is the program's
// main thread); the open-menu counter is interlocked.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/cefapi/CEFAPITypes.h"
#include "platform/vcl/Menus.h"

class TAppSettings;

enum class TPopupTarget : uint8_t {
  SystemBrowser,  // an invisible pop-up whose first navigation opens the system browser
  Tab,            // an invisible pop-up whose first navigation loads into a tab
  Window,         // a pop-up window (TChromePopupForm)
};

struct TPopupRoute {
  TPopupTarget Target = TPopupTarget::Window;
  bool Background = false;  // a tab opened without activating it
  bool Payment = false;     // the payment page's window size
};

// The routing table, first match: social-network login → system browser;
// payment wait page → window (payment size); disposition new window →
// window; page kinds 2-10 and 12-17 → tab; a menu bar asked for → tab;
// otherwise → window. A tab is a background tab for disposition 4.
TPopupRoute ChoosePopupTarget(TAppSettings& settings, const std::wstring& url,
                              cef_window_open_disposition_t disposition,
                              const cef_popup_features_t& features);

// What a pop-up window's rectangle is made from.
struct TPopupGeometry {
  RECT MainForm{};            // the main form's window rectangle
  int FullScreenWidth = 0;    // SM_CXFULLSCREEN
  int FullScreenHeight = 0;   // SM_CYFULLSCREEN
  RECT VirtualScreen{};       // SM_X/Y/CX/CYVIRTUALSCREEN as a rectangle
  DWORD Style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
  DWORD ExStyle = 0;
  bool Menu = false;
};
// The system's values (the main form's rectangle given by the caller).
TPopupGeometry SystemPopupGeometry(const RECT& mainForm);

// The window rectangle: a small pop-up (IsSmallPopupUrl) 475 x 300 and the
// payment page 75 % x 70 % of the full screen, centred, else the requested
// size; the position requested when x or y is set, else the main form's
// corner + 10; (-32000, -32000) counts as (0, 0). The size is the client
// size (enlarged by AdjustWindowRectEx), then fitted to the virtual screen.
RECT PopupWindowRect(const cef_popup_features_t& features, bool small, bool payment,
                     const TPopupGeometry& geometry);

// Wider (higher) than the screen → 70 % of its width (height); a corner
// outside → moved to the nearer edge; still past the right or bottom edge
// → moved back inside.
RECT FitRectToScreen(const RECT& rect, const RECT& screen);
RECT FitRectToVirtualScreen(const RECT& rect);
// Percent of a value, rounded to the nearest integer, halves to even.
int PercentRounded(int value, int percent);

// The system browser ("open" through the shell; the client does not wait).
// Tests replace it.
std::function<void(const std::wstring& url)>& SystemBrowserOpener();
void OpenUrlInSystemBrowser(const std::wstring& url);

// A link for a new foreground (3) or background (4) tab: a social-network
// login opens in the system browser, any other URL goes to openTab
// (background for 4); true when handled. Other dispositions: false.
bool OpenUrlFromTab(TAppSettings& settings, const std::wstring& url,
                    cef_window_open_disposition_t disposition,
                    const std::function<void(const std::wstring& url, bool background)>& openTab);
// A GET navigation to a URL with the external-browser marker opens the
// system browser and is cancelled (true); anything else proceeds.
bool ExternalBrowserNavigation(TAppSettings& settings, const std::wstring& method,
                               const std::wstring& url);
// The first navigation of an invisible pop-up: a social-network login to
// the system browser, anything else to openTab (the background flag).
void RedirectPopupNavigation(TAppSettings& settings, const std::wstring& url, bool background,
                             const std::function<void(const std::wstring& url, bool background)>& openTab);

// The number of menus open now (read by the base forms).
int32_t OpenMenuCount();

class TPopupListEx : public vcl::TPopupList {
 public:
  // Set when a browser context menu's command is about to run; cleared
  // after the next WM_COMMAND, which then releases the menu frame.
  bool CommandFollows = false;
  // Tells the engine a menu bar's modal loop starts or ends (empty: the
  // engine's call when the engine runs).
  std::function<void(bool modal)> SetModalLoop;
  // Releases the menu frame (empty: the pop-up owner's own).
  std::function<void()> ReleaseMenuFrame;

 protected:
  void WndProc(vcl::TMessage& message) override;
};
