// Where a page's new windows go (the routing table), the pop-up window's
// rectangle and its fitting onto the virtual screen, the links for new tabs
// and for the system browser, and the pop-up menu list's modal-loop calls
// and open-menu count.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/Common.h"
#include "client/shell/TabPopups.h"
#include "client/shell/VelMainFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives "left,top WIDTHxHEIGHT", so one string comparison checks position and size together:
// RECT{-1000, -100, -500, 300} becomes "-1000,-100 500x400".
std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Builds the features a page passes with a new window. One flag covers both coordinates: with
// positionSet false, x and y are still filled in but marked as not asked for, while the size is
// marked as set in either case.
cef_popup_features_t Features(int x, int y, int width, int height, bool positionSet = true,
                              int menuBar = 0) {
  cef_popup_features_t f{};
  f.x = x;
  f.y = y;
  f.xSet = f.ySet = positionSet ? 1 : 0;
  f.width = width;
  f.height = height;
  f.widthSet = f.heightSet = 1;
  f.menuBarVisible = menuBar;
  return f;
}

// Gives each test fresh settings with one current domain and records what would go to the system
// browser. The settings are handed out as a raw pointer and the opener captures the fixture, so
// both must outlive the code under test.
class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::ResetShellGlobals();
    // The ini path is switched to the temporary folder before the settings object is made, so that
    // object never exists with another path in force.
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"game.vel.test", 1, 1, L"Game", L"G");
    // Makes game.vel.test the current domain; the tests use its pages as the client's own and
    // elsewhere.example as a foreign site.
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    SetAppSettings(Settings.get());
    SystemBrowserOpener() = [this](const std::wstring& url) { SystemBrowser.push_back(url); };
  }
  void TearDown() override {
    // The globals are reset while the settings object still exists, because SetAppSettings was
    // given a pointer that dangles after Settings.reset().
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  // Declared first and therefore destroyed last, after the log and the settings.
  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  std::unique_ptr<TVelAppSettings> Settings;
  std::vector<std::wstring> SystemBrowser;
};

}  // namespace

// Each row pairs a request with its route. The same user_info.php address becomes a window for
// WOD_NEW_WINDOW but a tab for WOD_NEW_POPUP, and a foreign pop-up changes from window to tab once
// it asks for a menu bar. Background is expected only with WOD_NEW_BACKGROUND_TAB.
TEST_F(PopupTest, RoutingTableFirstMatchWins) {
  using T = TPopupTarget;
  struct TRow {
    const wchar_t* Url;
    cef_window_open_disposition_t Disposition;
    int MenuBar;
    T Target;
    bool Background;
    bool Payment;
  } rows[] = {
      {L"https://oauth.social-a.example/authorize?x=1", WOD_NEW_POPUP, 0, T::SystemBrowser, false, false},
      {L"https://oauth.social-a.example/authorize", WOD_NEW_WINDOW, 1, T::SystemBrowser, false, false},
      {L"http://game.vel.test/out?extbrowser=1", WOD_NEW_POPUP, 0, T::SystemBrowser, false, false},
      {L"https://pay.vel.example/iframe2/wait.html?o=5", WOD_NEW_POPUP, 0, T::Window, false, true},
      {L"http://game.vel.test/user_info.php?nick=a", WOD_NEW_WINDOW, 0, T::Window, false, false},
      {L"http://game.vel.test/user_info.php?nick=a", WOD_NEW_POPUP, 0, T::Tab, false, false},
      {L"http://game.vel.test/user_info.php?nick=a", WOD_NEW_FOREGROUND_TAB, 0, T::Tab, false, false},
      {L"http://game.vel.test/user_info.php?nick=a", WOD_NEW_BACKGROUND_TAB, 0, T::Tab, true, false},
      {L"http://game.vel.test/info/forum/1", WOD_NEW_POPUP, 0, T::Tab, false, false},          // 3
      {L"http://game.vel.test/treasure.php", WOD_NEW_POPUP, 0, T::Tab, false, false},          // 10
      {L"http://game.vel.test/clan_info.php?id=1", WOD_NEW_POPUP, 0, T::Tab, false, false},    // 12
      {L"http://game.vel.test/punishment_info.php", WOD_NEW_POPUP, 0, T::Tab, false, false},   // 17
      {L"http://game.vel.test/main.php", WOD_NEW_POPUP, 0, T::Window, false, false},           // 1
      {L"http://game.vel.test/action_form.php", WOD_NEW_POPUP, 0, T::Window, false, false},    // 18
      {L"http://game.vel.test/some.php", WOD_NEW_POPUP, 0, T::Window, false, false},           // 0
      {L"http://elsewhere.example/", WOD_NEW_POPUP, 0, T::Window, false, false},               // 11
      {L"http://elsewhere.example/", WOD_NEW_POPUP, 1, T::Tab, false, false},
      {L"http://elsewhere.example/", WOD_NEW_BACKGROUND_TAB, 1, T::Tab, true, false},
  };
  for (const TRow& row : rows) {
    const TPopupRoute route =
        ChoosePopupTarget(*Settings, row.Url, row.Disposition, Features(0, 0, 10, 10, false, row.MenuBar));
    // The address alone would not identify a failed row, since several rows share one and differ
    // in disposition.
    const std::wstring name = std::wstring(row.Url) + L" disposition " + std::to_wstring(row.Disposition);
    EXPECT_EQ(route.Target, row.Target) << testing::PrintToString(name);
    EXPECT_EQ(route.Background, row.Background) << testing::PrintToString(name);
    EXPECT_EQ(route.Payment, row.Payment) << testing::PrintToString(name);
  }
}

// Checks the rectangle with no frame style first, so the expected sizes are plain client sizes.
// The payment page ignores the request: 75% of 1920 is 1440 and 70% of 1040 is 728, centred at
// (1920-1440)/2 = 240 and (1040-728)/2 = 156. A window without a position starts 10 pixels right
// of and below the main form's corner, 100+10 and 50+10.
TEST(PopupGeometry, WindowRectangleFromTheRequest) {
  TPopupGeometry g;
  g.MainForm = RECT{100, 50, 1100, 850};
  g.FullScreenWidth = 1920;
  // Deliberately differs from the virtual screen's 1080, so the results show which height was
  // used: the payment page's 728 comes from 1040, the bottom limit 1080-300 = 780 from the virtual
  // screen.
  g.FullScreenHeight = 1040;
  g.VirtualScreen = RECT{0, 0, 1920, 1080};
  struct TRow {
    const char* Name;
    cef_popup_features_t Features;
    bool Small, Payment;
    const char* Expected;
  } rows[] = {
      {"size only: beside the main form", Features(0, 0, 400, 300, false), false, false, "110,60 400x300"},
      {"position asked for", Features(50, 70, 400, 300), false, false, "50,70 400x300"},
      {"off-screen default", Features(-32000, -32000, 400, 300), false, false, "0,0 400x300"},
      {"small pop-up", Features(5, 5, 999, 999), true, false, "110,60 475x300"},
      {"payment page", Features(5, 5, 10, 10), false, true, "240,156 1440x728"},
      {"past the right edge", Features(1800, 100, 400, 300), false, false, "1520,100 400x300"},
      {"below the bottom", Features(100, 1200, 400, 300), false, false, "100,780 400x300"},
      {"wider than the screen", Features(10, 10, 3000, 300), false, false, "10,10 1344x300"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Text(PopupWindowRect(row.Features, row.Small, row.Payment, g)), row.Expected) << row.Name;
  // The requested size is the client size: a frame adds its borders.
  g.Style = WS_OVERLAPPEDWINDOW;
  RECT framed{0, 0, 400, 300};
  // The expected borders come from the system, because their width is not a fixed number.
  AdjustWindowRectEx(&framed, WS_OVERLAPPEDWINDOW, FALSE, 0);
  const RECT r = PopupWindowRect(Features(300, 300, 400, 300), false, false, g);
  EXPECT_EQ(r.right - r.left, framed.right - framed.left);
  EXPECT_EQ(r.bottom - r.top, framed.bottom - framed.top);
  // framed.left is zero or negative, so the outer edge moves left by the border and the client
  // area still begins at the requested x of 300.
  EXPECT_EQ(r.left, 300 + framed.left);
}

// A rectangle that fits is only moved: one 400 wide beyond the right edge lands at 1920-400 =
// 1520. One too large is first cut to 70% of the screen, here 3200x1280, giving 2240x896, and then
// moved to 1920-2240 = -320.
TEST(PopupGeometry, FitToScreenAndRounding) {
  const RECT twoScreens{-1280, -200, 1920, 1080};  // a second monitor left and higher
  struct TRow {
    const char* Name;
    RECT Rect;
    const char* Expected;
  } rows[] = {
      {"inside", RECT{-1000, -100, -500, 300}, "-1000,-100 500x400"},
      {"left of the left edge", RECT{-2000, 100, -1500, 400}, "-1280,100 500x300"},
      {"above the top", RECT{0, -500, 500, -200}, "0,-200 500x300"},
      {"right of the right edge", RECT{2500, 0, 2900, 300}, "1520,0 400x300"},
      {"below the bottom", RECT{0, 1500, 400, 1800}, "0,780 400x300"},
      {"crossing the right edge", RECT{1800, 0, 2000, 100}, "1720,0 200x100"},
      {"wider and higher", RECT{0, 0, 4000, 2000}, "-320,0 2240x896"},
  };
  for (const TRow& row : rows) EXPECT_EQ(Text(FitRectToScreen(row.Rect, twoScreens)), row.Expected) << row.Name;
  // Halves go to the even neighbour.
  EXPECT_EQ(PercentRounded(1005, 70), 704);  // 703.5
  // Tells the rounding rule apart from rounding halves up, which would give 711 here; 703.5 gives
  // 704 under either rule.
  EXPECT_EQ(PercentRounded(1015, 70), 710);  // 710.5
  EXPECT_EQ(PercentRounded(1001, 75), 751);  // 750.75
  EXPECT_EQ(PercentRounded(1000, 70), 700);
  // The system's virtual screen holds the fitted rectangle.
  const RECT fitted = FitRectToVirtualScreen(RECT{-50000, -50000, -49000, -49500});
  // The origin is read from the system since it can be negative when a monitor stands left of or
  // above the primary one.
  EXPECT_EQ(fitted.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(fitted.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
}

// A true result means the link has been dealt with, by a new tab or by the system browser; false
// means nothing was opened. The two recording vectors show which way each link went.
TEST_F(PopupTest, NewTabLinksAndExternalBrowserNavigations) {
  std::vector<std::wstring> tabs;
  // Joins the address and the background flag in one string, so a single vector comparison checks
  // both, along with the order of the calls.
  const auto openTab = [&](const std::wstring& url, bool background) {
    tabs.push_back(url + (background ? L" background" : L" foreground"));
  };
  EXPECT_TRUE(OpenUrlFromTab(*Settings, L"http://game.vel.test/user_info.php", WOD_NEW_FOREGROUND_TAB, openTab));
  EXPECT_TRUE(OpenUrlFromTab(*Settings, L"http://elsewhere.example/", WOD_NEW_BACKGROUND_TAB, openTab));
  // Returns true as well, though no tab opens: this host belongs to the system browser even when a
  // tab is asked for.
  EXPECT_TRUE(OpenUrlFromTab(*Settings, L"https://login.social-b.example/x", WOD_NEW_FOREGROUND_TAB, openTab));
  EXPECT_FALSE(OpenUrlFromTab(*Settings, L"http://game.vel.test/", WOD_NEW_POPUP, openTab));
  EXPECT_FALSE(OpenUrlFromTab(*Settings, L"http://game.vel.test/", WOD_CURRENT_TAB, openTab));
  // Equality of the whole list also proves that the pop-up and current-tab calls opened no tab.
  EXPECT_EQ(tabs, (std::vector<std::wstring>{L"http://game.vel.test/user_info.php foreground",
                                             L"http://elsewhere.example/ background"}));
  EXPECT_EQ(SystemBrowser, (std::vector<std::wstring>{L"https://login.social-b.example/x"}));
  SystemBrowser.clear();
  EXPECT_TRUE(ExternalBrowserNavigation(*Settings, L"GET", L"http://game.vel.test/a?extbrowser=1"));
  // The same address sent by POST stays in the client; only the GET above is handed over.
  EXPECT_FALSE(ExternalBrowserNavigation(*Settings, L"POST", L"http://game.vel.test/a?extbrowser=1"));
  EXPECT_FALSE(ExternalBrowserNavigation(*Settings, L"GET", L"http://game.vel.test/a"));
  EXPECT_EQ(SystemBrowser, (std::vector<std::wstring>{L"http://game.vel.test/a?extbrowser=1"}));
  // The invisible pop-up's first navigation.
  tabs.clear();
  RedirectPopupNavigation(*Settings, L"http://game.vel.test/clan_info.php", true, openTab);
  RedirectPopupNavigation(*Settings, L"https://id.social-d.example/", false, openTab);
  EXPECT_EQ(tabs, (std::vector<std::wstring>{L"http://game.vel.test/clan_info.php background"}));
  // Looks at the last entry only, because the list still holds the extbrowser address from the GET
  // navigation.
  EXPECT_EQ(SystemBrowser.back(), L"https://id.social-d.example/");
}

// Sends menu messages straight to the list's window. SendMessageW returns after the window has
// handled the message, so counts and callbacks can be checked at once. In both loop messages
// wParam is 0 for a menu bar and 1 for a tracked pop-up; both kinds are counted, but only the menu
// bar switches the modal loop.
TEST(PopupMenuList, MenuBarLoopsAreModalAndOpenMenusCounted) {
  TPopupListEx list;
  std::vector<bool> modal;
  int released = 0;
  list.SetModalLoop = [&](bool on) { modal.push_back(on); };
  list.ReleaseMenuFrame = [&] { ++released; };
  const HWND window = list.Window();
  ASSERT_NE(window, nullptr);
  // The count is not assumed to start at 0, so the checks compare against this value.
  const int32_t before = OpenMenuCount();
  SendMessageW(window, WM_ENTERMENULOOP, 0, 0);  // a menu bar
  SendMessageW(window, WM_ENTERMENULOOP, 1, 0);  // a tracked pop-up
  EXPECT_EQ(OpenMenuCount(), before + 2);
  SendMessageW(window, WM_EXITMENULOOP, 1, 0);
  SendMessageW(window, WM_EXITMENULOOP, 0, 0);
  EXPECT_EQ(OpenMenuCount(), before);
  // The count is back at before, so before + 2 exits would take it to -2 without a lower limit.
  // They use wParam 1 so that no further modal call is recorded.
  for (int i = 0; i < before + 2; ++i) SendMessageW(window, WM_EXITMENULOOP, 1, 0);
  EXPECT_EQ(OpenMenuCount(), 0) << "never below 0";
  EXPECT_EQ(modal, (std::vector<bool>{true, false}));
  SendMessageW(window, WM_COMMAND, 0, 0);
  EXPECT_EQ(released, 0);
  // The flag works for one command: the first WM_COMMAND releases the menu frame and clears it,
  // and the second finds it cleared, so released stays at 1.
  list.CommandFollows = true;
  SendMessageW(window, WM_COMMAND, 0, 0);
  SendMessageW(window, WM_COMMAND, 0, 0);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(list.CommandFollows);
}
