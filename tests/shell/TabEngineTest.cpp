// The tabs over the engine stand-in's Chromium, with game pages served by
// python3 on 127.0.0.1 (the configured game domain): a page's bridge posts
// reach the shell (the nick) and a registered plug-in in order; a page of
// another host is answered but not dispatched; ExecuteJavaScript talks back
// (checked by a post back, also as a numbered script request); a frame's
// load end reaches the plug-ins with the frame's URL and the page signals
// of the first tab, but none of the tab's main-frame steps; the find panel
// finds text; an HTTP 401 prompts through the queue and the answer
// reaches the server; window.open of a plain page opens a pop-up window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/PageBridge.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/PopupBrowserUtil.h"
#include "client/shell/StoredCredentials.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/TabPopups.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/Forms.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/ShellFixture.h"
#include "tests/shell/TabEngineFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

class TabEngine : public shelltest::TabEngineFixture {
 protected:
  TabEngine() : TabEngineFixture(L"bridge_page_server.py", L"TListeningPlugin", 800, 560) {}

  // Loads the page into a tab (a new one unless it is the first) and waits
  // for its title.
  TTab* Load(const std::wstring& url, const std::wstring& title, bool newTab = true) {
    List->OpenUrl(url, newTab);
    TTab* tab = List->ActiveTab;
    EXPECT_TRUE(Pump([&] { return tab->Title == title; })) << "title " << testing::PrintToString(tab->Title);
    return tab;
  }
};

}  // namespace

TEST_F(TabEngine, GamePagePostsReachTheShellAndThePluginInOrder) {
  TTab* tab = Load(Page(L"/game?n=100"), L"posted", false);
  ASSERT_EQ(tab, List->MainTab);
  ASSERT_TRUE(Pump([&] { return Plugin->Heard.size() >= 100; })) << Plugin->Heard.size();
  EXPECT_EQ(Settings->LastMyNick, L"Fox");
  EXPECT_EQ(List->Nick, L"Fox");
  ASSERT_EQ(Plugin->Heard.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Plugin->Heard[i], L"Seq:" + std::to_wstring(i));
  // The client talks back into the page; the page answers by a post.
  tab->ExecuteJavaScript(BuildClientAlertScript(L"Back:", L"document.title"));
  EXPECT_TRUE(Pump([&] { return Plugin->Heard.back() == L"Back:posted"; })) << Plugin->Heard.size();
  std::wstring result;
  tab->ExecuteJavaScript(Plugin->RunWaitJS(std::make_unique<shelltest::TKeptAnswer>(result),
                                           L"document.title + '!'"));
  EXPECT_TRUE(Pump([&] { return !result.empty(); }));
  EXPECT_EQ(result, L"posted!");
  EXPECT_TRUE(Plugin->WaitingRequests.empty());
  // The tab browsers share one request context with plug-ins allowed.
  ASSERT_TRUE(List->RequestContext);
  TCefPtr<ICefValue> plugins =
      List->RequestContext->GetPreference(L"profile.default_content_setting_values.plugins");
  ASSERT_TRUE(plugins);
  EXPECT_EQ(plugins->GetInt(), 1);
  EXPECT_GE(LiveRequestContextHandlers().load(), 1);
  // Spare tab behind the game tab; no bridge request left the process.
  EXPECT_EQ(List->TabCount(), 2);
  EXPECT_EQ(RequestLog().find("client_alert_bridge"), std::string::npos) << RequestLog();
}

TEST_F(TabEngine, PostsOfAnotherHostAreAnsweredButNotDispatched) {
  Load(Page(L"/quiet"), L"Quiet", false);
  TTab* foreign = Load(Page(L"/game?n=5", L"localhost"), L"posted");
  EXPECT_NE(foreign, List->MainTab);
  Pump([] { return false; }, 300);
  EXPECT_TRUE(Plugin->Heard.empty()) << testing::PrintToString(Plugin->Heard.size());
  EXPECT_EQ(Settings->LastMyNick, L"");
  EXPECT_TRUE(Log.Has(L"post from a page outside the game dropped: http://localhost:"));
  EXPECT_EQ(RequestLog().find("client_alert_bridge"), std::string::npos) << RequestLog();
}

TEST_F(TabEngine, FindPanelFindsTextInThePage) {
  TTab* tab = Load(Page(L"/quiet"), L"Quiet", false);
  tab->ShowFind();
  EXPECT_TRUE(tab->FindPanel->Visible());
  tab->FindEdit->SetText(L"needle");
  tab->FindText(tab->FindNext);
  Pump([] { return false; }, 300);
  tab->ExecuteJavaScript(BuildClientAlertScript(L"Sel:", L"window.getSelection().toString()"));
  EXPECT_TRUE(Pump([&] { return !Plugin->Heard.empty(); }));
  ASSERT_FALSE(Plugin->Heard.empty());
  EXPECT_EQ(Plugin->Heard.back(), L"Sel:needle");
  tab->CloseFind();
  EXPECT_FALSE(tab->FindPanel->Visible());
}

TEST_F(TabEngine, Http401PromptsThroughTheQueueAndTheAnswerReachesTheServer) {
  Load(Page(L"/quiet"), L"Quiet", false);
  std::vector<std::wstring> prompts;
  TTab* tab = nullptr;
  TabAuthPrompt() = [&](const std::wstring& key, const std::wstring& display, std::wstring& user,
                        std::wstring& password) {
    // Like a person, it answers once the refused page shows.
    Pump([&] { return tab && tab->Title == L"Denied"; }, 10000);
    prompts.push_back(key + L"|" + display);
    user = L"fox";
    password = L"secret";
    StoreAuthCredential(key, user, password);
    return true;
  };
  List->OpenUrl(Page(L"/protected"), true);
  tab = List->ActiveTab;
  EXPECT_TRUE(Pump([&] { return tab->Title == L"Welcome"; })) << testing::PrintToString(tab->Title);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], L"127.0.0.1_Club_basic|127.0.0.1 \"Club\" Type:basic");
  EXPECT_NE(RequestLog().find("Authorization: Basic Zm94OnNlY3JldA=="), std::string::npos) << RequestLog();
}

TEST_F(TabEngine, WindowOpenOfAPlainPageOpensAPopupWindow) {
  TTab* tab = Load(Page(L"/quiet"), L"Quiet", false);
  tab->ExecuteJavaScript(L"window.open('/game?n=0', 'second', 'width=320,height=240')");
  TChromePopupForm* form = nullptr;
  EXPECT_TRUE(Pump([&] {
    for (int i = 0; i < vcl::Screen->FormCount(); ++i)
      if ((form = dynamic_cast<TChromePopupForm*>(vcl::Screen->Forms(i)))) return form->Caption() == L"posted";
    return false;
  }));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Browser->ClientWidth(), 320);
  EXPECT_EQ(form->Browser->ClientHeight(), 240);
  // Its bridge posts reach the shell like a tab's.
  EXPECT_TRUE(Pump([&] { return Settings->LastMyNick == L"Fox"; }));
  // Moved, resized and closed by window messages, as a player would: the
  // form tells the engine of each.
  const HWND window = form->Handle();
  SetWindowPos(window, nullptr, 40, 40, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(window, WM_MOVE, 0, MAKELPARAM(60, 60));
  SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(480, 360));
  Pump([] { return false; }, 300);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Pump([&] {
    for (int i = 0; i < vcl::Screen->FormCount(); ++i)
      if (dynamic_cast<TChromePopupForm*>(vcl::Screen->Forms(i))) return false;
    return true;
  })) << "the closed pop-up form is gone";
}

TEST_F(TabEngine, ShortcutsFromInsideTheBrowserWindowOpenAndCloseTabs) {
  TTab* main = Load(Page(L"/quiet"), L"Quiet", false);
  const HWND window = main->GetBrowserWindow();
  ASSERT_TRUE(IsWindow(window));
  SetForegroundWindow(Form->Handle());
  SetFocus(window);
  Pump([&] { return GetFocus() == window; }, 3000);
  ASSERT_EQ(GetFocus(), window) << "the engine's window has the focus";
  const auto key = [&](WORD vk) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    SetKeyboardState(keys);
    MSG msg{};
    msg.hwnd = GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = 1;
    msg.time = GetTickCount();
    const bool handled = List->HandleKey(msg);
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0;
    SetKeyboardState(keys);
    return handled;
  };
  // Ctrl+W on the main tab: taken, but the main tab never closes.
  EXPECT_TRUE(key('W'));
  EXPECT_EQ(List->CommandQueue, (std::vector<TTabCommand>{tcCloseTab}));
  List->TimerTick();
  EXPECT_EQ(List->TabCount(), 2);
  // The spare tab waits without a browser of its own (no engine page
  // behind an unseen tab); Ctrl+T takes it and gives it one, and a page
  // there makes a new spare tab.
  EXPECT_FALSE(List->TabByIndex(1)->GetBrowser()) << "the spare tab has no browser yet";
  EXPECT_TRUE(key('T'));
  List->TimerTick();
  TTab* second = List->ActiveTab;
  ASSERT_NE(second, main);
  EXPECT_TRUE(second->GetBrowser()) << "the taken tab has its browser";
  second->LoadURL(Page(L"/game?n=0"));
  EXPECT_TRUE(Pump([&] { return second->Title == L"posted"; }));
  EXPECT_EQ(List->TabCount(), 3);
  // From the second tab's browser, Ctrl+W closes it: the main tab follows.
  SetFocus(second->GetBrowserWindow());
  Pump([&] { return GetFocus() == second->GetBrowserWindow(); }, 3000);
  EXPECT_TRUE(key('W'));
  List->TimerTick();
  EXPECT_EQ(List->TabCount(), 2);
  EXPECT_EQ(List->ActiveTab, main);
  EXPECT_FALSE(List->TabByIndex(1)->Used) << "the spare tab stays";
}

TEST_F(TabEngine, WindowOpenOfAnInfoPageOpensATabAndALoginTheSystemBrowser) {
  std::vector<std::wstring> system;
  SystemBrowserOpener() = [&](const std::wstring& url) { system.push_back(url); };
  TTab* main = Load(Page(L"/quiet"), L"Quiet", false);
  // A player-info page: an invisible pop-up whose navigation becomes a tab.
  main->ExecuteJavaScript(L"window.open('/user_info.php?nick=Fox', 'info')");
  TTab* info = nullptr;
  EXPECT_TRUE(Pump([&] {
    for (const auto& tab : List->Tabs)
      if (tab->Url.find(L"/user_info.php?nick=Fox") != std::wstring::npos) info = tab.get();
    return info != nullptr;
  }));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(List->ActiveTab, info) << "a foreground tab";
  EXPECT_EQ(info->Kind, gpkPlayerInfo);
  // A URL with the external-browser marker: the system browser, no tab.
  const int32_t tabs = List->TabCount();
  main->ExecuteJavaScript(L"window.open('/out?extbrowser=1', 'login')");
  EXPECT_TRUE(Pump([&] { return !system.empty(); }));
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0], Page(L"/out?extbrowser=1"));
  Pump([] { return false; }, 300);
  EXPECT_EQ(List->TabCount(), tabs);
  SystemBrowserOpener() = nullptr;
  // Nothing of the invisible pop-ups reached the server.
  EXPECT_EQ(RequestLog().find("/out"), std::string::npos) << RequestLog();
}

TEST_F(TabEngine, FrameLoadEndsReachThePluginsWithTheFrameUrlButNotTheMainFrameSteps) {
  int cookieSaves = 0;
  std::vector<TPageSignal> signals;
  ClientSeams().PageSignal = [&](TPageSignal signal) { signals.push_back(signal); };
  Settings->Features = VelFeatures;
  TTabListFormEvents events;
  events.StartCookieSave = [&] { ++cookieSaves; };
  List.reset();
  List = std::make_unique<TTabList>(Pages, events);
  TTab* main = Load(Page(L"/quiet"), L"Quiet", false);
  ASSERT_TRUE(Pump([&] { return Plugin->HasLoaded(Page(L"/quiet")); }));
  const int saves = cookieSaves;
  ASSERT_GE(saves, 1) << "the main page's load end starts the cookie save";
  // A frame of the main tab whose address names a fight page: the plug-ins
  // hear the frame's URL, the first tab's page signal follows it, and the
  // tab keeps its own address, domain and cookie save.
  const std::wstring frame = Page(L"/quiet?frame=/fight.php");
  main->ExecuteJavaScript(L"var f = document.createElement('iframe'); f.src = '/quiet?frame=/fight.php';"
                          L" document.body.appendChild(f);");
  ASSERT_TRUE(Pump([&] { return Plugin->HasLoaded(frame); })) << testing::PrintToString(Plugin->Loaded.size());
  EXPECT_EQ(main->Url, Page(L"/quiet"));
  EXPECT_EQ(cookieSaves, saves);
  EXPECT_EQ(signals, std::vector<TPageSignal>{TPageSignal::FightStarted});
  // In another tab a frame's load end leaves the focus request of the
  // tab's next page in place.
  TTab* other = Load(Page(L"/quiet?second"), L"Quiet");
  ASSERT_NE(other, main);
  ASSERT_TRUE(Pump([&] { return Plugin->HasLoaded(Page(L"/quiet?second")); }));
  other->FocusOnLoad = true;
  other->ExecuteJavaScript(L"var g = document.createElement('iframe'); g.src = '/quiet?inner';"
                           L" document.body.appendChild(g);");
  ASSERT_TRUE(Pump([&] { return Plugin->HasLoaded(Page(L"/quiet?inner")); }));
  EXPECT_TRUE(other->FocusOnLoad);
  EXPECT_EQ(other->Url, Page(L"/quiet?second"));
  EXPECT_EQ(signals.size(), 1u) << "page signals come from the first tab only";
  ClientSeams().PageSignal = nullptr;
}
