// End to end: the favourites of the real client against the local game
// site. With only the favourites button shown, its menu's "Add to
// favorites" opens the new-entry dialog filled with the game page; the
// entry is saved with a hot key (Alt+F12). The hot key then opens the page
// in a free tab, which becomes the active one: the game tab keeps its page.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

class FavoritesSiteTest : public VelClientMainRoadTest {
 protected:
  void ShowOnlyTheFavoritesButton() { ShowOnlyTheButton("FavoritesSpeedButton"); }
  HWND OpenFavoritesMenu(HWND main) { return OpenRightmostButtonMenu(main); }

  HWND WaitForWindow(const wchar_t* className) {
    for (int i = 0; i < 150; ++i) {
      if (HWND window = VisibleWindowOf(ProcessesIn(Folder.Path()), className)) return window;
      Sleep(100);
    }
    return nullptr;
  }

  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(FavoritesSiteTest, CurrentPageIsAddedAndItsHotKeyOpensItInAFreeTab) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  ShowOnlyTheFavoritesButton();
  const std::string page = "https://127.0.0.1:" + Port + "/main.php";
  std::wstring shownUrl;
  // The game tab's browser window, and the one shown after the hot key.
  HWND gameBrowser = nullptr, shownBrowser = nullptr;
  bool gameBrowserKept = false;
  size_t gameLoadsBefore = 0, gameLoadsAfter = 0;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    HWND menu = OpenFavoritesMenu(main);
    ASSERT_NE(menu, nullptr) << "the favourites button opens its menu\n" << Log();
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(menu),
                         std::wstring(VEL_BINARY_DIR) + L"\\FavoritesSite-menu.png");
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);  // "Add to favorites"
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    HWND dialog = WaitForWindow(L"TNewFavoriteForm");
    ASSERT_NE(dialog, nullptr) << "the new-entry dialog opens\n" << Log();
    Sleep(500);
    for (HWND edit : ChildrenOf(dialog, L"TEdit"))
      if (WindowText(edit).find(L"/main.php") != std::wstring::npos) shownUrl = WindowText(edit);
    // The name is the page's title; a fixed one keeps the test off it.
    const std::vector<HWND> edits = ChildrenOf(dialog, L"TEdit");
    ASSERT_EQ(edits.size(), 2u);
    if (WindowText(edits[0]).find(L"/main.php") == std::wstring::npos)
      SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Game"));
    else
      SendMessageW(edits[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Game"));
    HWND hotKey = VisibleChildOf(dialog, L"THotKey");
    ASSERT_NE(hotKey, nullptr);
    SendMessageW(hotKey, HKM_SETHOTKEY, MAKEWORD(VK_F12, HOTKEYF_ALT), 0);
    testsupport::SavePng(testsupport::ShootWindow(dialog, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\FavoritesSite-new.png");
    // OK: the default button of the pair.
    HWND ok = ChildrenOf(dialog, L"TButton").front();
    for (HWND button : ChildrenOf(dialog, L"TButton"))
      if (SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) ok = button;
    SendMessageW(ok, BM_CLICK, 0, 0);
    for (int i = 0; i < 50 && IsWindowVisible(dialog); ++i) Sleep(100);
    ASSERT_FALSE(IsWindowVisible(dialog)) << "OK closes the dialog\n" << Log();

    gameBrowser = VisibleChildOf(main, L"VelCefBrowserWindow");
    ASSERT_NE(gameBrowser, nullptr);
    gameLoadsBefore = Occurrences(Requests(), "GET /main.php");
    // Alt+F12 as the window gets it.
    PostMessageW(main, WM_SYSKEYDOWN, VK_F12, 0x20000001 | (MapVirtualKeyW(VK_F12, 0) << 16));
    PostMessageW(main, WM_SYSKEYUP, VK_F12, 0xE0000001 | (MapVirtualKeyW(VK_F12, 0) << 16));
    for (int i = 0; i < 300 && Occurrences(Requests(), "GET /main.php") == gameLoadsBefore; ++i)
      Sleep(100);
    Sleep(1000);
    gameLoadsAfter = Occurrences(Requests(), "GET /main.php");
    shownBrowser = VisibleChildOf(main, L"VelCefBrowserWindow");
    gameBrowserKept = IsWindow(gameBrowser) != FALSE;
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\FavoritesSite-opened.png");
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(TextToUtf8(shownUrl), page) << "the dialog shows the current page\n" << Log();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("Url0=" + page), std::string::npos) << ini;
  EXPECT_NE(ini.find("ShortCut0=" + std::to_string(0x8000 | VK_F12)), std::string::npos) << ini;
  EXPECT_EQ(gameLoadsAfter, gameLoadsBefore + 1) << "the hot key loads the page once\n"
                                                 << Requests() << "\n" << Log();
  EXPECT_NE(shownBrowser, nullptr);
  EXPECT_NE(shownBrowser, gameBrowser) << "the page opens in a tab other than the game tab";
  EXPECT_TRUE(gameBrowserKept) << "the game tab stays";
}

}  // namespace
