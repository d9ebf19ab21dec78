// The real VelClient.exe against the local game site (tests/e2e/game_site.py)
// from a clean program folder, as the setup would leave it: the program,
// zlib1.dll, libcurl.dll, QuillPatch.dll, the engine stand-in under
// "Chrome\87.4280.2292\" and a settings file that sends the client's
// requests to the site ([Config] Proxy) and chooses the site's world.
//
// The main road: the update phase under the splash (the self-update
// installs the site's newer build, the client restarts with "/updated", the
// domain list downloads, the content packages update), the main window with
// the game page and every tool's button, the bridge, the hand-over of a
// protocol URL, message 1044, and nothing left running afterwards. Faults
// along the road: the site stops answering during the update, a corrupted
// package file, a killed Chromium.
//
// Steps that need parts of the client this build does not have yet are
// switched off by the flags of SiteFixture.h, each with its reason.
#include "tests/e2e/SiteFixture.h"

#include <cstdlib>
#include <map>

using namespace e2etest;


// The update phase of a first start: the site's newer build is installed
// and the client restarts with "/updated"; the restarted client finds
// nothing newer, downloads the domain list (the site's world becomes the
// current domain) and updates the content packages; it ends cleanly.
TEST_F(VelClientSiteTest, UpdatePhaseInstallsTheNewBuildRestartsAndTakesTheSitesDomainList) {
  StartSite();
  PrepareFolder();
  RunToTheEnd();
  ExpectNothingLeft();
  const std::string log = Log();
  const std::string ini = Ini();

  EXPECT_TRUE(SplashSeen) << "the update ran under the splash window";

  // Self-update: the new build is in place and the client restarted.
  const std::string program = testsupport::ReadFileBytes(Folder.File(L"VelClient.exe"));
  EXPECT_NE(program.find(NewBuildMarker, program.size() - 64), std::string::npos)
      << "VelClient.exe is the site's build 14";
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"Build14.txt")), "build 14 of the local site\r\n");
  EXPECT_EQ(IniValue(ini, "Velclient"), "14") << ini;
  EXPECT_NE(log.find("BuildId: cur=13 new=14"), std::string::npos) << log;
  EXPECT_NE(log.find("OnUmsUpdate OK"), std::string::npos) << log;
  EXPECT_NE(log.find("VelClient.exe\" /updated"), std::string::npos) << "restart line: " << log;
  EXPECT_NE(log.find("BuildId: cur=13 new=13"), std::string::npos) << "nothing newer after it: " << log;
  EXPECT_EQ(Count(log, "OnUmsUpdate"), 1u) << log;

  // The domain list: downloaded once (by the restarted client), stored, and
  // its default world replaced the built-in default the first start chose.
  const std::string requests = Requests();
  EXPECT_EQ(Count(requests, "GET /client/updsvc/settings.xml?"), 1u) << requests;
  EXPECT_FALSE(testsupport::ReadFileBytes(Folder.File(L"configClient.xml")).empty());
  EXPECT_EQ(IniValue(ini, "CurrentDomain"), "127.0.0.1:" + Port) << ini;
  EXPECT_EQ(requests.find("/client_alert_bridge.htm"), std::string::npos)
      << "bridge posts never leave the client";

  // Both processes ended in order.
  EXPECT_EQ(Count(log, "----END UPDATE----"), 2u) << log;
  EXPECT_EQ(Count(log, "Finished"), 2u) << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
  if (MainWindowWithTabs) {
    EXPECT_TRUE(Closed) << "message 1044 closed the main window";
  }

  ExpectEveryHookFilled();
  // The content packages (fetched through the engine).
  if (!EngineUrlRequests) return;
  EXPECT_NE(requests.find("GET /client/updsvc/buildver.txt?"), std::string::npos) << requests;
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"Pub1\\JS\\COMMON.JS")),
            testsupport::ReadFileBytes(testsupport::SourcePath(L"tests\\e2e\\site\\content\\game\\JS\\COMMON.JS")));
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"Build1.ver")), "7\r\n7\r\n");
  EXPECT_NE(log.find("Content: "), std::string::npos) << log;
}

// The site dies in the middle of the new build's download: the update fails
// with a log line, the old program stays whole, the start goes on without a
// restart and ends cleanly; nothing of the settings is lost.
TEST_F(VelClientSiteTest, SiteThatStopsAnsweringDuringTheUpdateLeavesTheOldBuildWhole) {
  StartSite();
  PrepareFolder();
  SetSiteFault(L"die-on", "/chrome4/files/14/VelClient.exe");
  RunToTheEnd();
  ExpectNothingLeft();
  const std::string log = Log();
  EXPECT_NE(log.find("BuildId: cur=13 new=14"), std::string::npos) << log;
  EXPECT_NE(log.find("OnUmsUpdate "), std::string::npos) << log;
  EXPECT_EQ(log.find("OnUmsUpdate OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("/updated"), std::string::npos) << "no restart: " << log;
  const std::string program = testsupport::ReadFileBytes(Folder.File(L"VelClient.exe"));
  EXPECT_EQ(program, testsupport::ReadFileBytes(GetExeFolder() + L"VelClient.exe"))
      << "the old build stays whole";
  for (const wchar_t* leftover : {L"Build14.txt", L"Build14.txt.qpnew", L"VelClient.exe.qpnew"})
    EXPECT_EQ(GetFileAttributesW(Folder.File(leftover).c_str()), INVALID_FILE_ATTRIBUTES)
        << testsupport::UnixPath(Folder.File(leftover));
  EXPECT_EQ(IniValue(Ini(), "Velclient"), "") << Ini();
  EXPECT_EQ(Count(log, "Finished"), 1u) << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

// The site holds the domain list's request without an answer: after its
// 30 s limit the update phase goes on with the list it has, and the client
// still ends in order with the request open. Meanwhile later starts with a
// protocol URL hand it over through the pipe and end: a URL on a game
// domain (of the built-in list: the site's own list never came) is taken
// and opened by the main tab once the main window exists, one on any other
// host is dropped.
TEST_F(VelClientSiteTest, DomainListThatNeverArrivesIsGivenUpAfterItsLimitAndStartsHandTheirUrlOver) {
  StartSite(false);
  PrepareFolder("Debug=1\r\n");
  SetSiteFault(L"stall", "/client/updsvc/settings.xml");
  const std::string taken = "https://game.vel.example/user_info.php?nick=Handed";
  const std::string dropped = "https://elsewhere.example/user_info.php?nick=Handed";
  bool handedOver = false;
  WhileRunning = [&] {
    if (handedOver || Requests().find("GET /client/updsvc/settings.xml?") == std::string::npos) return;
    handedOver = true;
    for (const std::string& url : {taken, dropped}) {
      TClientProcess later(Folder.File(L"VelClient.exe"), Folder.Path(), L"\"vel://" + Widen(url) + L"\"");
      EXPECT_EQ(later.Wait(60000), 0u) << "the later start handed " << url << " over and ended";
    }
  };
  // The taken URL waits for the main window, which hands it to its main
  // tab; the page reaches the site (the player's network resolves the
  // product's host; here the browser reaches it through the site as its
  // proxy).
  const std::string opened = "ProcessFire: " + taken;
  const std::string arrived = "https game.vel.example GET /user_info.php?nick=Handed";
  WhileMainWindow = [&](HWND) {
    for (int i = 0; i < 300 && Requests().find(arrived) == std::string::npos; ++i) Sleep(100);
  };
  RunToTheEnd(L"--proxy-server=127.0.0.1:" + Widen(Port));
  ExpectNothingLeft();
  EXPECT_TRUE(handedOver);
  const std::string log = Log();
  EXPECT_NE(log.find("Settings not received (timeout)"), std::string::npos) << log;
  EXPECT_NE(log.find("Protocol command: " + taken), std::string::npos) << log;
  EXPECT_NE(log.find("Protocol command kept until the main window opens: " + taken), std::string::npos)
      << log;
  const size_t fired = log.find(opened);
  ASSERT_NE(fired, std::string::npos) << "the main window opened it: " << log;
  EXPECT_GT(fired, log.find("----END UPDATE----")) << log;
  EXPECT_NE(Requests().find(arrived), std::string::npos) << "the main tab loaded it: " << Requests();
  EXPECT_EQ(Requests().find("elsewhere.example"), std::string::npos) << Requests();
  EXPECT_NE(log.find("Protocol command dropped: " + dropped), std::string::npos) << log;
  EXPECT_TRUE(testsupport::ReadFileBytes(Folder.File(L"configClient.xml")).empty());
  EXPECT_EQ(Count(log, "Finished"), 3u) << "the first client and the two later starts: " << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

// A package file that arrives one byte short is not stored (the good file
// of the package is), the package's version stays uncommitted, and the
// client goes on. The next start, with the site mended, fetches that file
// again (and only that one) and commits the version.
TEST_F(VelClientSiteTest, CorruptedPackageFileIsNotStoredAndTheNextStartFetchesItAgain) {
  if (!EngineUrlRequests) GTEST_SKIP() << "the engine stand-in does not answer URL requests yet";
  StartSite(false);
  PrepareFolder();
  SetSiteFault(L"corrupt", "/css/game.css");
  RunToTheEnd();
  ExpectNothingLeft();
  std::string log = Log();
  const std::wstring css = Folder.File(L"Pub1\\css\\game.css");
  const std::wstring js = Folder.File(L"Pub1\\JS\\COMMON.JS");
  const std::string jsSource =
      testsupport::ReadFileBytes(testsupport::SourcePath(L"tests\\e2e\\site\\content\\game\\JS\\COMMON.JS"));
  EXPECT_EQ(GetFileAttributesW(css.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(testsupport::ReadFileBytes(js), jsSource) << "the good file of the package is stored";
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"Build1.ver")), "7\r\n-1\r\n")
      << "the version is not committed";
  EXPECT_NE(log.find("Not stored (time or size differ from the list): /css/game.css"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Content: "), std::string::npos) << log;
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();

  const size_t firstRequests = Requests().size();
  ASSERT_TRUE(DeleteFileW(Site->Folder().File(L"corrupt").c_str()));
  RunToTheEnd();
  ExpectNothingLeft();
  log = Log();
  const std::string later = Requests().substr(firstRequests);
  // The package's fetches carry a query (a page of the main window may load
  // the same file as itself).
  EXPECT_EQ(Count(later, "GET /css/game.css?"), 1u) << later;
  EXPECT_EQ(Count(later, "GET /JS/COMMON.JS?"), 0u)
      << "the stored file is not fetched again: " << later;
  EXPECT_EQ(testsupport::ReadFileBytes(css),
            testsupport::ReadFileBytes(testsupport::SourcePath(L"tests\\e2e\\site\\content\\game\\css\\game.css")));
  EXPECT_EQ(testsupport::ReadFileBytes(js), jsSource);
  EXPECT_EQ(testsupport::ReadFileBytes(Folder.File(L"Build1.ver")), "7\r\n7\r\n");
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}


// The pictures side by side in a strip of a window: groups of at least four
// columns with a pixel away from the strip's commonest colour, two plain
// columns apart at least (a border line is no picture).
static int PicturesSideBySide(const testsupport::TWindowShot& shot) {
  std::map<uint32_t, int> counts;
  for (uint32_t pixel : shot.Pixels) ++counts[pixel & 0xFFFFFF];
  uint32_t plain = 0;
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) most = count, plain = colour;
  const auto away = [plain](uint32_t pixel) {
    int sum = 0;
    for (int shift : {0, 8, 16})
      sum += std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((plain >> shift) & 0xFF));
    return sum > 60;
  };
  int groups = 0, gap = 2, width = 0;
  for (int32_t x = 0; x < shot.Width; ++x) {
    bool used = false;
    for (int32_t y = 0; y < shot.Height && !used; ++y) used = away(shot.At(x, y));
    if (used) {
      width = gap >= 2 ? 1 : width + 1;
      gap = 0;
    } else if (++gap == 2 && width >= 4) {
      ++groups;
    }
  }
  if (gap < 2 && width >= 4) ++groups;  // one at the right edge
  return groups;
}

TEST_F(VelClientMainRoadTest, GamePageBridgeAndHandOverInTheMainWindowThenMessage1044Closes) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  // Right of the tool bar's last box: the information and mail buttons,
  // then the ten tool buttons and the full-screen one, every tool shown.
  int buttons = -1;
  WhileMainWindow = [&](HWND main) {
    CheckMainRoad(main);
    const testsupport::TWindowShot window = testsupport::ShootWindow(main);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    for (HWND panel : VisibleChildrenOf(main, L"TPanel")) {
      const std::vector<HWND> boxes = AllChildrenOf(panel);
      if (boxes.empty()) continue;
      RECT r;
      GetWindowRect(panel, &r);
      for (HWND box : boxes) {
        RECT b;
        GetWindowRect(box, &b);
        r.left = std::max(r.left, b.right + 2);
      }
      OffsetRect(&r, -origin.x, -origin.y);
      r.right = std::min<LONG>(r.right, window.Width);
      r.bottom = std::min<LONG>(r.bottom, window.Height);
      testsupport::TWindowShot strip;
      strip.Width = std::max(0L, r.right - std::max(0L, r.left));
      for (int32_t y = std::max(0L, r.top); y < r.bottom; ++y, ++strip.Height)
        for (int32_t x = r.right - strip.Width; x < r.right; ++x) strip.Pixels.push_back(window.At(x, y));
      const int pictures = PicturesSideBySide(strip);
      if (pictures > buttons)
        testsupport::SavePng(strip, std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-toolbuttons.png");
      buttons = std::max(buttons, pictures);
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(Closed);
  const std::string log = Log();
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  EXPECT_NE(Requests().find("GET /main.php"), std::string::npos) << Requests();
  EXPECT_EQ(IniValue(Ini(), "LastMyNick"), "Tester") << "the page's nick reached the shell: " << Ini();
  // The site sees the client's own agent on the game page and on what the
  // client fetches itself (the update's lists).
  const std::string agents = testsupport::ReadFileBytes(Site->Folder().File(L"agents.log"));
  for (const char* path : {"/main.php ", "/client/updsvc/buildver.txt "}) {
    const size_t at = agents.find(std::string("\n") + path);
    ASSERT_NE(at, std::string::npos) << path << agents;
    const std::string line = agents.substr(at + 1, agents.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("Chrome/87.0.4280.141 "), std::string::npos) << line;
    EXPECT_NE(line.find(" Client/"), std::string::npos) << line;
    EXPECT_EQ(line.find("Headless"), std::string::npos) << line;
  }
  ExpectSettingsKept();
  ExpectEveryHookFilled();
  EXPECT_EQ(buttons, 2 + 11) << "every tool button shows (VelClientSite-main.png)";
}

// Chromium killed while the main window shows the game: the client goes on
// and ends cleanly when message 1044 asks it to; nothing of the settings is
// lost and nothing is left running.
TEST_F(VelClientMainRoadTest, KilledChromiumLeavesAClientThatStillEndsCleanly) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  WhileMainWindow = [this](HWND main) { KillChromium(main); };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(Closed);
  const std::string log = Log();
  EXPECT_NE(LastLine(log).find("Finished"), std::string::npos) << LastLine(log);
  EXPECT_EQ(log.find("Unhandled Exception"), std::string::npos) << log;
  EXPECT_NE(log.find("OnRenderProcessTerminated: tab 1 url=<https://127.0.0.1:" + Port + "/main.php>"),
            std::string::npos) << "the main tab logs its lost page: " << log;
  ExpectSettingsKept();
}

// The game page's style sheet and script come from the content package
// "Pub1\" (the site never sees the page ask for them). A file missing from
// the package folder is fetched once through the engine while the page
// loads, stored, and served from the folder on the next start.
TEST_F(VelClientMainRoadTest, PackagedFilesComeFromTheirFolderAndAMissingOneIsFetchedOnceAndKept) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  size_t from = 0;
  WhileMainWindow = [&](HWND) { WaitForPageLoad(from); };
  const std::wstring css = Folder.File(L"Pub1\\css\\game.css");
  const std::string cssSource =
      testsupport::ReadFileBytes(testsupport::SourcePath(L"tests\\e2e\\site\\content\\game\\css\\game.css"));
  struct TRun {
    const char* Name;
    bool RemoveCss;
    size_t PageFetchesOfCss;  // "GET /css/game.css" without the package update's query
  } runs[] = {
      {"first start: the update stores the package, the page takes it", false, 0},
      {"the style sheet removed: the page fetches it once", true, 1},
      {"next start: served from the folder again", false, 0},
  };
  for (const TRun& run : runs) {
    if (run.RemoveCss) {
      ASSERT_TRUE(DeleteFileW(css.c_str())) << run.Name;
    }
    from = Requests().size();
    RunToTheEnd(GamePageSwitch());
    ExpectNothingLeft();
    const std::string requests = Requests().substr(from);
    EXPECT_NE(requests.find("GET /main.php"), std::string::npos) << run.Name << requests;
    EXPECT_EQ(Count(requests, "GET /css/game.css\n"), run.PageFetchesOfCss) << run.Name << requests;
    EXPECT_EQ(Count(requests, "GET /JS/COMMON.JS\n"), 0u) << run.Name << requests;
    EXPECT_EQ(testsupport::ReadFileBytes(css), cssSource) << run.Name;
  }
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

// A right click on a link of the game page shows the client's own context
// menu (its picture is saved): for a link on the main tab it holds "Select
// all", then "Copy link", "Open in new tab" and "Open in browser". "Copy
// link" puts the link on the clipboard; "Open in new tab" opens it in a tab.
// On a text field the menu edits through the clipboard that other programs
// share: "Paste" puts its text into the field, "Select all" and "Copy" take
// it back out.
TEST_F(VelClientMainRoadTest, BrowserContextMenuCopiesPastesAndOpensTheLinkInANewTab) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  const std::wstring link = L"https://127.0.0.1:" + Widen(Port) + L"/user_info.php?nick=FromMenu";
  const std::wstring note = L"\x0417\x0430\x043C\x0435\x0442\x043A\x0430 42";  // Cyrillic "note" and a number
  std::wstring copied, copiedNote;
  const auto clipboardBecomes = [&](const std::wstring& wanted, std::wstring& seen) {
    for (int i = 0; i < 50 && seen != wanted; ++i) {
      seen = ClipboardText();
      if (seen != wanted) Sleep(100);
    }
  };
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    ChooseFromContextMenu(main, 2, L"VelClientSite-contextmenu.png");
    clipboardBecomes(link, copied);
    // The text field: focused by a click, then pasted into from the menu.
    ASSERT_TRUE(SetClipboardText(note));
    HWND browser = VisibleChildOf(main, L"VelCefBrowserWindow");
    ASSERT_NE(browser, nullptr);
    PostMessageW(browser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(NoteField.x, NoteField.y));
    PostMessageW(browser, WM_LBUTTONUP, 0, MAKELPARAM(NoteField.x, NoteField.y));
    Sleep(500);
    ChooseFromContextMenu(main, EditMenuPaste, L"VelClientSite-editmenu.png", NoteField);
    for (int i = 0; i < 100 && Requests().find("/echo.php?note=%D0%97") == std::string::npos; ++i)
      Sleep(100);
    ASSERT_TRUE(SetClipboardText(L"-"));
    ChooseFromContextMenu(main, EditMenuSelectAll, nullptr, NoteField);
    Sleep(500);
    ChooseFromContextMenu(main, EditMenuCopy, nullptr, NoteField);
    clipboardBecomes(note, copiedNote);
    // A click beside the field ends its selection.
    PostMessageW(browser, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 450));
    PostMessageW(browser, WM_LBUTTONUP, 0, MAKELPARAM(400, 450));
    Sleep(500);
    ChooseFromContextMenu(main, 3, nullptr);
    for (int i = 0; i < 300 && Requests().find("nick=FromMenu") == std::string::npos; ++i) Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(copied, link) << "Copy link";
  EXPECT_NE(Requests().find("/echo.php?note=%D0%97%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0%2042"),
            std::string::npos) << "Paste: " << Requests();
  EXPECT_EQ(copiedNote, note) << "Select all, Copy";
  EXPECT_NE(Requests().find("GET /user_info.php?nick=FromMenu"), std::string::npos)
      << "Open in new tab: " << Requests() << "\n" << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
}

// The game's cookie, set by its page, is kept by the client: the engine's
// jar lasts one run, and the next start (on the domain's start page) sends
// the cookie again.
TEST_F(VelClientMainRoadTest, GameCookieSurvivesARestartOfTheClient) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  RegDeleteTreeW(HKEY_CURRENT_USER, CookiesKey);
  StartSite(false);
  PrepareFolder();
  WhileMainWindow = [&](HWND) {
    WaitForPageLoad(0);
    for (int i = 0; i < 150 && StoredCookieValue(L"kestrelcom") != L"Kept42"; ++i) Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(StoredCookieValue(L"kestrelcom"), L"Kept42") << Log();
  const size_t firstRun = testsupport::ReadFileBytes(Site->Folder().File(L"cookies.log")).size();

  // The next start opens the domain's start page with the kept cookie.
  const size_t from = Requests().size();
  WhileMainWindow = [&](HWND) {
    for (int i = 0; i < 300 && Requests().find(" GET /", from) == std::string::npos; ++i) Sleep(100);
    Sleep(1000);
  };
  RunToTheEnd();
  ExpectNothingLeft();
  const std::string later = testsupport::ReadFileBytes(Site->Folder().File(L"cookies.log")).substr(firstRun);
  EXPECT_NE(later.find("kestrelcom=Kept42"), std::string::npos)
      << "the second run's requests: " << later << "\n" << Requests().substr(from) << "\n" << Log();
  RegDeleteTreeW(HKEY_CURRENT_USER, CookiesKey);
}

// A server switch takes the game's cookie along: the player opens the game
// on the list's "game.vel.test", whose page sets the cookie; the main tab
// is then handed the start page of "vel.test". The engine's jar has no
// cookie for that host; the switch restores the kept one there and reloads
// the tab, which sends it. The player's network resolves both hosts; here
// the browser reaches them through the site as its proxy.
TEST_F(VelClientMainRoadTest, GameCookieFollowsAServerSwitch) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  RegDeleteTreeW(HKEY_CURRENT_USER, CookiesKey);
  StartSite(false);
  PrepareFolder();
  const auto cookieLines = [&] {
    return testsupport::ReadFileBytes(Site->Folder().File(L"cookies.log"));
  };
  const std::string sent = "\nvel.test /index.php kestrelcom=Kept42";
  WhileMainWindow = [&](HWND) {
    for (int i = 0; i < 300 && StoredCookieValue(L"kestrelcom") != L"Kept42"; ++i) Sleep(100);
    ASSERT_EQ(StoredCookieValue(L"kestrelcom"), L"Kept42") << Requests() << "\n" << Log();
    ASSERT_EQ(("\n" + cookieLines()).find("\nvel.test "), std::string::npos) << cookieLines();
    TClientProcess second(Folder.File(L"VelClient.exe"), Folder.Path(),
                          L"\"vel://https://vel.test/index.php\"");
    EXPECT_EQ(second.Wait(60000), 0u);
    for (int i = 0; i < 300 && ("\n" + cookieLines()).find(sent) == std::string::npos; ++i)
      Sleep(100);
  };
  RunToTheEnd(L"--proxy-server=127.0.0.1:" + Widen(Port) + L" \"url:https://game.vel.test/main.php\"");
  ExpectNothingLeft();
  EXPECT_NE(("\n" + cookieLines()).find(sent), std::string::npos)
      << cookieLines() << "\n" << Requests() << "\n" << Log();
  EXPECT_NE(Ini().find("CurrentDomain=vel.test\r\n"), std::string::npos) << Ini();
  const std::string log = Log();
  EXPECT_EQ(log.find("Unable to set cookie"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  RegDeleteTreeW(HKEY_CURRENT_USER, CookiesKey);
}

// A network that blocks the direct way to the game: the access probe fails
// directly, gets through by the anti-block rules and fails directly again.
// The client turns the rules on, tells the player it will restart (a
// picture of the message is saved) and restarts: a second client with its
// own main window, the first one ends.
TEST_F(VelClientMainRoadTest, AccessFixTurnsTheAntiBlockRulesOnAndRestartsTheClient) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  SetSiteFault(L"probe-order", "fsf");
  HWND restarted = nullptr;
  WhileMainWindow = [&](HWND main) {
    DWORD first = 0;
    GetWindowThreadProcessId(main, &first);
    HWND box = nullptr;
    for (int i = 0; i < 600 && !box; ++i) {
      Sleep(100);
      box = VisibleWindowOf(ProcessesIn(Folder.Path()), L"#32770");
    }
    ASSERT_NE(box, nullptr) << "the access fix's message\n" << Requests() << "\n" << Log();
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(box),
                         std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-accessfix.png");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 1200 && !restarted; ++i) {
      Sleep(100);
      std::vector<DWORD> others = ProcessesIn(Folder.Path());
      others.erase(std::remove(others.begin(), others.end(), first), others.end());
      restarted = VisibleWindowOf(others, L"TVelClientForm");
    }
    ASSERT_NE(restarted, nullptr) << "a restarted client's main window\n" << Log();
    PostMessageW(restarted, 1044, 0, 0);
  };
  RunToTheEnd();
  ExpectNothingLeft();
  EXPECT_NE(restarted, nullptr);
  EXPECT_GE(Count(Requests(), "GET /torrents/settings.xml"), 3u) << Requests();
  EXPECT_EQ(IniValue(Ini(), "AntiBlock"), "1") << Ini();
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

// The login of the player, stored through the dialog of the main menu
// ("Login and password..."): the password twice, OK. The next run's dialog
// shows it again; the settings file keeps the password only scrambled.
TEST_F(VelClientMainRoadTest, LoginStoredThroughTheDialogIsInTheNextRunsDialog) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  std::vector<std::wstring> shown;
  const auto withLoginDialog = [&](HWND main, const std::function<void(HWND)>& use) {
    WaitForPageLoad(0);
    const HWND dialog = OpenFromMainMenu(main, LoginMenuPosition, L"TLoginSettingsForm");
    ASSERT_NE(dialog, nullptr) << "the login dialog\n" << Log();
    use(dialog);
    for (int i = 0; i < 100 && IsWindow(dialog) && IsWindowVisible(dialog); ++i) Sleep(100);
    EXPECT_FALSE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog closed";
  };
  WhileMainWindow = [&](HWND main) {
    withLoginDialog(main, [&](HWND dialog) {
      const std::vector<HWND> edits = VisibleChildrenOf(dialog, L"TEdit");
      ASSERT_EQ(edits.size(), 3u) << "e-mail, password, password again";
      SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tester@vel.test"));
      SendMessageW(edits[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Secret7"));
      SendMessageW(edits[2], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Secret7"));
      const std::vector<HWND> buttons = VisibleChildrenOf(dialog, L"TButton");
      ASSERT_FALSE(buttons.empty());
      PostMessageW(buttons.front(), BM_CLICK, 0, 0);  // OK (left of Cancel, both on one row)
    });
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  const std::string ini = Ini();
  EXPECT_EQ(IniValue(ini, "EmailLW"), "tester@vel.test") << ini;
  EXPECT_FALSE(IniValue(ini, "PasswordLW").empty()) << ini;
  EXPECT_EQ(ini.find("Secret7"), std::string::npos) << "the password is kept only scrambled: " << ini;

  WhileMainWindow = [&](HWND main) {
    withLoginDialog(main, [&](HWND dialog) {
      Sleep(300);
      testsupport::SavePng(testsupport::ShootWindow(dialog),
                           std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-login.png");
      for (HWND edit : VisibleChildrenOf(dialog, L"TEdit")) shown.push_back(WindowText(edit));
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"tester@vel.test", L"Secret7", L"Secret7"}));
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  ExpectSettingsKept();
}

// A file the page offers for saving: handed to the main tab, it is saved in
// the player's downloads folder, and the downloads window opens with its
// row (a picture is saved); a second copy is given a name of its own.
TEST_F(VelClientMainRoadTest, DownloadOfThePageIsSavedAndShownInTheDownloadsWindow) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  const std::wstring folder = GetKnownPath(kpkDownloads);
  ASSERT_FALSE(folder.empty());
  const std::wstring first = IncludeTrailingSlash(folder) + L"map.zip";
  const std::wstring second = IncludeTrailingSlash(folder) + L"map (2).zip";
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
  const std::string body = testsupport::ReadFileBytes(Site->Folder().File(L"download.bin"));
  ASSERT_FALSE(body.empty()) << "the site writes the file it offers";
  bool shown = false;
  WhileMainWindow = [&](HWND) {
    WaitForPageLoad(0);
    for (const std::wstring& target : {first, second}) {
      TClientProcess hand(Folder.File(L"VelClient.exe"), Folder.Path(),
                          L"\"vel://https://127.0.0.1:" + Widen(Port) + L"/files/map.zip\"");
      EXPECT_EQ(hand.Wait(60000), 0u);
      for (int i = 0; i < 300 && testsupport::ReadFileBytes(target) != body; ++i) Sleep(100);
    }
    HWND window = nullptr;
    for (int i = 0; i < 50 && !window; ++i) {
      window = VisibleWindowOf(ProcessesIn(Folder.Path()), L"TDownloadsForm");
      if (!window) Sleep(100);
    }
    shown = window != nullptr;
    if (window) {
      Sleep(1500);  // the next refresh shows the finished progress
      testsupport::SavePng(testsupport::ShootWindow(window),
                           std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-downloads.png");
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(testsupport::ReadFileBytes(first), body) << Log();
  EXPECT_EQ(testsupport::ReadFileBytes(second), body) << Log();
  EXPECT_TRUE(shown) << "the downloads window";
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
}

// Keys of the main window: F11 enters full screen, where the page control
// is moved so that its tab strip lies above the form (a picture of the game
// page is saved), and F11 again brings the strip back; Ctrl+T opens a new
// tab, and its URL box is enabled (only the first page's box is not).
TEST_F(VelClientMainRoadTest, CtrlTKeepsTheUrlBoxEnabledAndF11MovesTheTabStripOut) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  bool firstPageBoxEnabled = true, newTabBoxEnabled = false, stripOut = false, stripBack = false;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    HWND urlBox = VisibleChildWithClassPart(main, L"ComboBox");
    HWND pages = VisibleChildWithClassPart(main, L"PageControl");
    ASSERT_NE(urlBox, nullptr);
    ASSERT_NE(pages, nullptr);
    // The strip's top against the form's client area, in screen points.
    auto stripTop = [&] {
      RECT pagesRect{};
      GetWindowRect(pages, &pagesRect);
      POINT origin{0, 0};
      ClientToScreen(main, &origin);
      return pagesRect.top - origin.y;
    };
    PostMessageW(main, WM_KEYDOWN, VK_F11, 0);
    PostMessageW(main, WM_KEYUP, VK_F11, 0xC0000001);
    for (int i = 0; i < 100 && !stripOut; ++i) {
      Sleep(100);
      stripOut = stripTop() < 0;
    }
    Sleep(500);
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-fullscreen.png");
    PostMessageW(main, WM_KEYDOWN, VK_F11, 0);
    PostMessageW(main, WM_KEYUP, VK_F11, 0xC0000001);
    for (int i = 0; i < 100 && !stripBack; ++i) {
      Sleep(100);
      stripBack = stripTop() >= 0;
    }
    firstPageBoxEnabled = IsWindowEnabled(urlBox) != FALSE;
    SetForegroundWindow(main);
    Sleep(300);
    PressKeys({VK_CONTROL, 'T'});
    for (int i = 0; i < 100 && !newTabBoxEnabled; ++i) {
      Sleep(100);
      newTabBoxEnabled = IsWindowEnabled(urlBox) != FALSE;
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_FALSE(firstPageBoxEnabled) << "the first page's URL box";
  EXPECT_TRUE(newTabBoxEnabled) << "Ctrl+T's new tab keeps the URL box enabled\n" << Log();
  EXPECT_TRUE(stripOut) << "F11: the tab strip lies above the form";
  EXPECT_TRUE(stripBack) << "F11 again: the strip is back";
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
}

// The log check (once the page reported the player) orders a log bundle:
// after the player agreed, the bug-report dialog opens over the main window
// (a picture is saved), collects the bundle, keeps a copy and sends it to
// the site; the client goes on.
TEST_F(VelClientMainRoadTest, LogCheckOrderSendsABundleThroughTheDialog) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartSite(false);
  PrepareFolder();
  SetSiteFault(L"log-order", "l");
  bool agreed = false, shown = false, sent = false;
  WhileMainWindow = [&](HWND) {
    WaitForPageLoad(0);
    // The question, then the dialog and its result box.
    for (int i = 0; i < 600 && !sent; ++i) {
      Sleep(100);
      const std::vector<DWORD> running = ProcessesIn(Folder.Path());
      HWND dialog = VisibleWindowOf(running, L"TSendLogsForm");
      if (dialog && !shown) {
        shown = true;
        testsupport::SavePng(testsupport::ShootWindow(dialog),
                             std::wstring(VEL_BINARY_DIR) + L"\\VelClientSite-sendlogs.png");
      }
      if (HWND box = VisibleWindowOf(running, L"#32770")) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(agreed ? IDOK : IDYES, BN_CLICKED), 0);
        if (agreed && shown) sent = true;
        agreed = true;
        Sleep(500);
      }
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(agreed) << "the question";
  EXPECT_TRUE(shown) << "the dialog";
  const std::string requests = Requests();
  EXPECT_NE(requests.find("GET /info/client/cl.php?nick="), std::string::npos) << requests;
  EXPECT_NE(requests.find("POST /info/client/sl.php?nick=Tester"), std::string::npos) << requests << Log();
  EXPECT_NE(GetFileAttributesW(Folder.File(L"SendLogs\\Submit0.tar.gz").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the bundle's copy";
  EXPECT_EQ(IniValue(Ini(), "LogHash"), "H1") << Ini();
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
}

// The game's chat through the chat plug-in: lines the game page hands out
// land in the chat log of the world (a repeat only once), the automatic
// answer goes back once to a sender who writes twice, intact although his
// nick holds an apostrophe, a backslash and a line break, and a macro's hot
// key puts its text into the page's chat input.
TEST_F(VelClientMainRoadTest, ChatLinesReachTheLogAndAnAnswerAndAMacroReachThePage) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  for (const std::wstring& name : FilesIn(dataFolder, L"ChatLog.chat*"))
    DeleteFileW((dataFolder + name).c_str());
  StartSite(false);
  // Answers to every private line (no idle time), a macro on F2.
  PrepareFolder();
  std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  for (const char* world : {"1", "2", "3"})
    ini += std::string("[Autoanswerw") + world + "]\r\nMode=1\r\nTime=0\r\nPrivateMsg=Away\r\n" +
           "[ChatMacrow" + world + "]\r\nCount=1\r\nName0=Hello all\r\nShortCut0=113\r\n";
  testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  const std::string odd = R"(O'B\\r\ny)";  // the nick O'B\r<LF>y as JSON spells it
  // Lines of the last minutes (the log keeps two weeks).
  const int64_t now = GetUnixTimeNow();
  auto line = [&](const std::string& msg, const std::string& from, const std::string& type,
                  int64_t at) {
    return R"({"data":{"msg":")" + msg + R"(","from":")" + from + R"(","type":")" + type +
           R"(","recipient_list":["Tester"],"ctime":)" + std::to_string(at) + "}}";
  };
  const std::string queued[] = {
      line("Hi there", odd, "user", now - 60),
      line("Hi there", odd, "user", now - 60),
      line("Still there?", odd, "user", now - 55),
      line("Trading ore", "Smith", "trade", now - 50),
  };
  std::string queue;
  for (const std::string& text : queued) queue += text + "\n";
  testsupport::WriteFileBytes(Site->Folder().File(L"chat-queue"), queue);
  const std::wstring received = Site->Folder().File(L"chat-received.log");
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    // Every queued line handed out (one a second) and the answer back.
    for (int i = 0; i < 300 && testsupport::ReadFileBytes(received).find("Away") == std::string::npos; ++i)
      Sleep(100);
    Sleep(3000);
    PostMessageW(main, WM_KEYDOWN, VK_F2, 0x003C0001);
    PostMessageW(main, WM_KEYUP, VK_F2, 0xC03C0001);
    for (int i = 0; i < 100 && testsupport::ReadFileBytes(received).find("Hello all") == std::string::npos; ++i)
      Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  const std::string sent = testsupport::ReadFileBytes(received);
  size_t answers = 0;
  for (size_t at = sent.find("Away"); at != std::string::npos; at = sent.find("Away", at + 1)) ++answers;
  EXPECT_EQ(1u, answers) << sent << Requests() << Log();
  EXPECT_NE(sent.find(R"("recipient_list":["O'B\\r\ny"])"), std::string::npos)
      << "the nick reached the page intact: " << sent;
  EXPECT_NE(sent.find("Hello all"), std::string::npos) << "the macro: " << sent << Log();

  const std::vector<std::wstring> logs = FilesIn(dataFolder, L"ChatLog.chatw*");
  ASSERT_EQ(1u, logs.size()) << "one world's log in " << TextToUtf8(dataFolder);
  TChatData records(true);
  EXPECT_TRUE(LoadChatLogFile(dataFolder + logs[0], records, false));
  ASSERT_EQ(3, records.GetCount()) << "a repeat is kept once";
  const struct {
    const wchar_t* Msg;
    TChatSendChannel Channel;
  } expected[] = {{L"Hi there", TChatSendChannel::csPrivate},
                  {L"Still there?", TChatSendChannel::csPrivate},
                  {L"Trading ore", TChatSendChannel::csTrade}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].Msg, records.GetChatRecord(i)->Msg()) << i;
    EXPECT_EQ(expected[i].Channel, records.GetChatRecord(i)->Channel()) << i;
  }
  EXPECT_EQ(L"O'B\\r\ny", records.GetChatRecord(0)->FromStr());
  EXPECT_EQ(Log().find("Exception"), std::string::npos) << Log();
}
