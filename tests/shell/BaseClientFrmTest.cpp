// The product's main window in this process, with its tabs replaced by a
// recording stand-in: the placement of saved bounds on the work area, the
// first start's size, the player-name and URL lists capped at 50 when
// saved, the server menu of two domains, chat mode 3's resize script, the
// one-time fight signal, message 1044 (tabs freed first) and the refusal of
// a product form without its required controls.
#include "client/shell/BaseClientFrm.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/Options.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/VelMainFrm.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

// What the window asked of its tabs.
struct TTabCalls {
  std::vector<std::wstring> Calls;
  std::vector<TDownloadRow> Downloads;
  bool DownloadsChanged = false;
};

class TRecordingTabs : public IClientFormTabs {
 public:
  explicit TRecordingTabs(TTabCalls& calls) : F(calls) {}
  void OpenStartUrl(const std::wstring& url) override { F.Calls.push_back(L"start " + url); }
  void LoadInActive(const std::wstring& url) override { F.Calls.push_back(L"active " + url); }
  void LoadInMain(const std::wstring& url) override { F.Calls.push_back(L"main " + url); }
  void OpenInNewTab(const std::wstring& url) override { F.Calls.push_back(L"new " + url); }
  std::wstring ActiveDisplayUrl() override { return L"http://shown.test/"; }
  void GoBack() override { F.Calls.push_back(L"back"); }
  void GoForward() override { F.Calls.push_back(L"forward"); }
  void Reload() override { F.Calls.push_back(L"reload"); }
  void ReloadMain() override { F.Calls.push_back(L"reload main"); }
  bool ExecuteInMain(const std::wstring& script) override {
    F.Calls.push_back(L"script " + script);
    return true;
  }
  bool HasPages() override { return true; }
  void ActivateFirst() override { F.Calls.push_back(L"first"); }
  void ClearTabs() override { F.Calls.push_back(L"clear"); }
  std::wstring Nick() override { return std::wstring(); }
  std::vector<TDownloadRow> Downloads() override { return F.Downloads; }
  bool TakeDownloadsChanged() override { return std::exchange(F.DownloadsChanged, false); }

 private:
  TTabCalls& F;
};

// A product form that forgot its top panel.
class TIncompleteForm : public TClientForm {
 public:
  using TClientForm::TClientForm;
  void ResizeChatPanel(int32_t) override {}
};

// The chat plug-in's part in the main window, as it installs itself: the
// settings item's hook, the item made available, and its notice of a
// private message by flashing the window.
class TChatLikePlugin : public TPluginInstance {
 public:
  TChatLikePlugin() : TPluginInstance(L"TVelChatInstance") {}
  void Install() override {
    ClientForm()->ChatSettingsClick = [this] { ++OptionsShown; };
    TClientForm::SetComponentAvailable(ClientForm()->ChatSettingsMenuItem, true);
  }
  void NotifyPrivateMessage(int32_t interval) { FlashMainWindow(interval); }
  int OptionsShown = 0;
};

// The texts of a pop-up menu's items, in order.
std::vector<std::wstring> MenuTexts(HMENU menu) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    texts.push_back(text);
  }
  return texts;
}

class BaseClientFrmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    shelltest::UseEnglishTexts();
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->Features = VelFeatures;
    Settings->ProductTitle = L"Vel test";
    Settings->NoContentUpdate = true;
    Settings->AddDomain(L"game.vel.test", 1, 1, L"Game", L"G");
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    SetAppSettings(Settings.get());
    ClientFormTabsFactory() = [this](TClientForm&) {
      return std::make_unique<TRecordingTabs>(Tabs);
    };
  }
  void TearDown() override {
    Form.reset();
    shelltest::ResetShellGlobals();
    Settings.reset();
  }
  TVelClientForm& Make() {
    Form.reset(new TVelClientForm(nullptr));
    Form->AfterConstruction();
    return *Form;
  }
  // Closes as the user would and frees the form; the settings file saved.
  void CloseAndFree() {
    TCloseAction action = caNone;
    Form->OnClose(Form.get(), action);
    Form.reset();
    FreeClientIni();
  }
  std::string Ini() { return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini")); }

  testsupport::TTempFolder Folder{true};
  std::unique_ptr<TVelAppSettings> Settings;
  TTabCalls Tabs;
  TComponentPtr<TVelClientForm> Form;
};

}  // namespace

TEST(FormBounds, SavedBoundsArePlacedOnTheWorkArea) {
  const TBounds work{0, 0, 1024, 738};
  struct TRow {
    const char* Name;
    TBounds Saved, Expected;
  };
  const TRow rows[] = {
      {"inside stays", {100, 50, 800, 600}, {100, 50, 800, 600}},
      {"far right comes back", {3000, 50, 800, 600}, {623, 50, 800, 600}},
      {"far left comes back", {-2000, 50, 800, 600}, {-400, 50, 800, 600}},
      {"above the top", {10, -300, 800, 600}, {10, 0, 800, 600}},
      {"below the bottom", {10, 900, 800, 600}, {10, 688, 800, 600}},
      {"too small", {10, 10, 200, 100}, {10, 10, 640, 480}},
  };
  for (const TRow& row : rows) {
    const TBounds got = ClampBoundsToWorkArea(row.Saved, work, 640, 480);
    EXPECT_EQ(got, row.Expected) << row.Name << ": " << got.Left << "," << got.Top << " "
                                 << got.Width << "x" << got.Height;
  }
}

TEST_F(BaseClientFrmTest, FirstStartSizeAndTheWindowClass) {
  TVelClientForm& form = Make();
  EXPECT_EQ(form.ClassName(), L"TVelClientForm");
  wchar_t name[64] = {};
  GetClassNameW(form.Handle(), name, 64);
  EXPECT_STREQ(name, L"TVelClientForm");
  const TMonitor monitor = Screen->MonitorFromPoint(POINT{0, 0});
  EXPECT_EQ(form.Left(), 0);
  EXPECT_EQ(form.Top(), 0);
  EXPECT_EQ(form.Width(), std::min(1060, monitor.WorkareaRect.Width));
  EXPECT_EQ(form.Height(), std::min(800, monitor.WorkareaRect.Height));
  EXPECT_EQ(form.Caption(), L"Vel test");
  EXPECT_EQ(form.FindComponent(L"ServerMenuItem"), nullptr) << "one domain: no server menu";
  EXPECT_EQ(form.GetFoodButtonHint(), ClientText(ctAutoApplication));
  EXPECT_TRUE(TClientForm::ThemesAvailable()) << "the system's visual-style library";
}

// The main window in the player's language: the menu bar reads the table's
// texts of that language (a picture is saved for a person to look at), and
// they are the language's own, not the English fallback.
void ExpectMenusIn(TVelClientForm& form, TI18NLanguage language, const wchar_t* picture) {
  form.Show();
  UpdateWindow(form.Handle());
  HMENU menu = GetMenu(form.Handle());
  ASSERT_NE(menu, nullptr);
  // The menu bar's items and their texts.
  const TI18NTextId bar[] = {448, 244, 320, 322};
  for (int i = 0; i < 4; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), SI18NFillText(bar[i], language)) << i;
    EXPECT_NE(std::wstring(text), SI18NFillText(bar[i], lEn)) << i;
  }
  ASSERT_TRUE(testsupport::BindTestZLib());
  testsupport::SavePng(testsupport::ShootWindow(form.Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\" + picture);
}

TEST_F(BaseClientFrmTest, MenusSpeakGerman) {
  SetI18NLanguage(lDe);
  ExpectMenusIn(Make(), lDe, L"VelClientForm-de.png");
  SetI18NLanguage(lEn);
}

TEST_F(BaseClientFrmTest, MenusSpeakPolish) {
  SetI18NLanguage(lPl);
  ExpectMenusIn(Make(), lPl, L"VelClientForm-pl.png");
  SetI18NLanguage(lEn);
}

TEST_F(BaseClientFrmTest, ListsAreSavedCappedAtFifty) {
  {
    TUnicodeIniFile& ini = ClientIni();
    ini.WriteInteger(L"PlayerInfo", L"Count", 60);
    for (int i = 0; i < 60; ++i) ini.WriteString(L"PlayerInfo", L"Name" + std::to_wstring(i), L"p" + std::to_wstring(i));
    for (int i = 0; i < 55; ++i) ini.WriteString(L"History", L"v" + std::to_wstring(i), L"http://h" + std::to_wstring(i) + L".test/");
    ini.UpdateFile();
  }
  TVelClientForm& form = Make();
  EXPECT_EQ(form.PlayerNameComboBox->Count(), 60);
  EXPECT_EQ(form.UrlComboBox->Count(), 55);
  CloseAndFree();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("[PlayerInfo]\r\nCount=50\r\nName0=p0\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Name49=p49\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Name50="), std::string::npos) << ini;
  EXPECT_NE(ini.find("v49=http://h49.test/\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("v50="), std::string::npos) << ini;
  EXPECT_EQ(Tabs.Calls.back(), L"clear") << "the tabs go when the window closes";
}

TEST_F(BaseClientFrmTest, PlayerInfoMovesTheNameFirstAndOpensItsPage) {
  Settings->GetDomain(0)->SetUrl(L"PlayerInfoUrl", L"http://game.vel.test/info?nick=");
  TVelClientForm& form = Make();
  form.PlayerNameComboBox->AddItem(L"Other");
  form.PlayerNameComboBox->AddItem(L"Hero");
  form.PlayerNameComboBox->SetText(L"  hero ");
  form.ShowPlayerInfo(false);
  EXPECT_EQ(form.PlayerNameComboBox->Count(), 2) << "the name once, case-insensitive";
  EXPECT_EQ(form.PlayerNameComboBox->Items(0), L"hero");
  EXPECT_EQ(Tabs.Calls.back(), L"new http://game.vel.test/info?nick=hero");
}

// Enter in the URL box: the value after the first "=" (the whole text
// without one) is percent-encoded; a drive path goes as typed.
TEST_F(BaseClientFrmTest, UrlBoxEncodesTheValueOrTheWholeText) {
  TVelClientForm& form = Make();
  const struct {
    const wchar_t* Typed;
    const wchar_t* Loaded;
  } rows[] = {
      {L"http://game.vel.test/find?q=\x0410 b", L"http://game.vel.test/find?q=%C0%20b"},
      {L"http://game.vel.test/\x0410 b", L"http://game.vel.test/%C0%20b"},
      {L"C:\\games\\\x0410 b.htm", L"C:\\games\\\x0410 b.htm"},
  };
  for (const auto& row : rows) {
    form.UrlComboBox->SetText(row.Typed);
    form.NavigateFromUrlBox();
    EXPECT_EQ(Tabs.Calls.back(), std::wstring(L"active ") + row.Loaded);
  }
  const size_t calls = Tabs.Calls.size();
  form.UrlComboBox->SetText(L"");
  form.NavigateFromUrlBox();
  EXPECT_EQ(Tabs.Calls.size(), calls) << "nothing for an empty box";
}

// The first tab's load ends raise the window's fight and instance signals:
// once each (the first tab activated) until the page says it finished.
TEST_F(BaseClientFrmTest, PageSignalsReachTheWindowOnceUntilFinished) {
  Make();
  const struct {
    const wchar_t* Url;
    bool Activates;
  } rows[] = {{L"http://game.vel.test/fight.php", true},
              {L"http://game.vel.test/fight.php?round=2", false},
              {L"http://game.vel.test/fight_finish.php", false},
              {L"http://game.vel.test/fight.php", true},
              {L"http://game.vel.test/instance.php", true},
              {L"http://game.vel.test/instance.php", false},
              {L"http://game.vel.test/instance_stat.php", false},
              {L"http://game.vel.test/instance.php", false},
              {L"http://game.vel.test/instance_stat.php?finish=1", false},
              {L"http://game.vel.test/instance.php", true},
              {L"http://game.vel.test/main.php", false}};
  for (const auto& row : rows) {
    const size_t before = Tabs.Calls.size();
    Settings->CheckPageSignals(row.Url);
    const bool activated = Tabs.Calls.size() > before && Tabs.Calls.back() == L"first";
    EXPECT_EQ(row.Activates, activated) << testing::PrintToString(std::wstring(row.Url));
  }
  Form.reset();
  EXPECT_FALSE(ClientSeams().PageSignal) << "no signal reaches a freed window";
}

TEST_F(BaseClientFrmTest, ServerMenuWithTwoDomainsHidesInFullScreen) {
  Settings->AddDomain(L"game2.vel.test", 2, 2, L"Game 2", L"G2");
  TVelClientForm& form = Make();
  form.Show();
  auto* item = dynamic_cast<TMenuItem*>(form.FindComponent(L"ServerMenuItem"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(form.MainMenu->Items()->IndexOf(item), 1);
  EXPECT_EQ(item->Caption(), ClientText(ctServerSelection));
  form.ToggleFullScreen();
  EXPECT_TRUE(form.InFullScreen());
  EXPECT_EQ(form.WindowMode(), cwmFullScreen);
  EXPECT_FALSE(item->Visible());
  form.ToggleFullScreen();
  EXPECT_FALSE(form.InFullScreen());
  EXPECT_TRUE(item->Visible());
  EXPECT_EQ(form.WindowMode(), cwmNormal);
}

TEST_F(BaseClientFrmTest, ChatModeThreeResizesTheChatPanel) {
  TVelClientForm& form = Make();
  form.ToggleChatMode3MenuItem->Click();
  EXPECT_EQ(form.ChatMode(), 2);
  EXPECT_EQ(Tabs.Calls.back(), L"script { top.chat_resize(360); }");
  form.ToggleChatMode3MenuItem->Click();
  EXPECT_EQ(form.ChatMode(), 0);
  EXPECT_EQ(Tabs.Calls.back(), L"script { top.chat_resize(200); }");
  Settings->SetChatPanelHeights(L"200;x");
  const size_t calls = Tabs.Calls.size();
  form.ToggleChatMode2MenuItem->Click();
  EXPECT_EQ(Tabs.Calls.size(), calls) << "an unusable height text leaves the panel";
}

TEST_F(BaseClientFrmTest, FightSignalSwitchesToTheGameOnce) {
  GetOptions().BlinkTaskBar = false;
  GetOptions().BeepOnFight = false;
  TVelClientForm& form = Make();
  form.FightStarted();
  form.FightStarted();
  EXPECT_EQ(std::count(Tabs.Calls.begin(), Tabs.Calls.end(), L"first"), 1);
  form.ResetFightSignal();
  form.FightStarted();
  EXPECT_EQ(std::count(Tabs.Calls.begin(), Tabs.Calls.end(), L"first"), 2);
}

TEST_F(BaseClientFrmTest, Message1044ClosesTheWindow) {
  TVelClientForm& form = Make();
  form.Show();
  SendMessageW(form.Handle(), WM_CLIENT_CLOSE_REQUEST, 0, 0);
  EXPECT_EQ(Tabs.Calls.back(), L"clear");
  EXPECT_TRUE(ApplicationTerminated());
  Form.release();  // freed by its close
  vcltest::PumpUntil([] { return ClientForm() == nullptr; });
  EXPECT_EQ(ClientForm(), nullptr);
}

TEST_F(BaseClientFrmTest, MissingRequiredControlIsAnApplicationError) {
  TComponentPtr<TIncompleteForm> form(new TIncompleteForm(nullptr));
  try {
    form->AfterConstruction();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Application Error");
  }
}

TEST_F(BaseClientFrmTest, ToolButtonsTakeTheirStoredOrder) {
  {
    TUnicodeIniFile& ini = ClientIni();
    ini.WriteInteger(L"PluginsInfo", L"FullScreenSpeedButtonOrder", 0);
    ini.WriteInteger(L"PluginsInfo", L"FoodSpeedButtonOrder", 5);
    ini.UpdateFile();
  }
  Make();
  ASSERT_TRUE(PluginButtons());
  std::vector<std::wstring> order;
  for (TPluginButtonInfo* info : PluginButtons()()) order.push_back(info->Name + L"=" + std::to_wstring(info->Order));
  ASSERT_EQ(order.size(), 11u);
  EXPECT_EQ(order[0], L"FullScreenSpeedButton=0") << "stored first";
  EXPECT_EQ(order[1], L"ChatSpeedButton=1") << "ties keep the panel's order";
  CloseAndFree();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("FullScreenSpeedButtonOrder=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ChatSpeedButtonOrder=1"), std::string::npos) << ini;
  EXPECT_EQ(PluginButtons(), nullptr) << "the list goes with the window";
}

// A flat tool button without a glyph is an empty square nobody finds: each
// has its own picture from the program's skin pictures from the start.
TEST_F(BaseClientFrmTest, ToolButtonsShowTheirGlyphs) {
  TVelClientForm& form = Make();
  for (const wchar_t* name :
       {L"FoodSpeedButton", L"ChatSpeedButton", L"DressSpeedButton", L"SlotsSpeedButton",
        L"FavoritesSpeedButton", L"NotepadSpeedButton", L"ReminderSpeedButton",
        L"ScreenshotsSpeedButton", L"RadioSpeedButton", L"ScreenCamSpeedButton",
        L"FullScreenSpeedButton"}) {
    auto* button = dynamic_cast<vcl::TSpeedButton*>(form.FindComponent(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_GT(button->Glyph().Width(), 0) << name;
    EXPECT_GT(button->Glyph().Height(), 0) << name;
  }
}

TEST_F(BaseClientFrmTest, TrayModeHidesAnimatesAndRestores) {
  GetOptions().MinimizeToTrayNoIcon = true;
  TVelClientForm& form = Make();
  form.Show();
  form.MinimizeToTray();
  EXPECT_TRUE(form.InTray());
  EXPECT_EQ(form.WindowMode(), cwmTray);
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  EXPECT_TRUE(form.TrayIcon->Visible());
  form.BlinkOrBalloon(L"Farm finished");
  EXPECT_EQ(form.TrayIcon->BalloonHint, L"Farm finished");
  EXPECT_TRUE(form.TrayIcon->Animate());
  EXPECT_EQ(form.TrayIcon->Icons(), form.EventIcons);
  form.BlinkOrBalloon(L"Farm failed again");
  EXPECT_EQ(form.TrayIcon->BalloonHint, L"Farm failed again") << "a new balloon";
  form.RestoreFromTray();
  EXPECT_FALSE(form.InTray());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_FALSE(form.TrayIcon->Animate());
  EXPECT_FALSE(form.TrayIcon->Visible());
  EXPECT_TRUE(form.TrayIcon->BalloonHint.empty());
  EXPECT_EQ(form.WindowMode(), cwmNormal);
}

// The access probe found the game's servers reachable only through the
// proxy: the fix turns the proxy on and restarts the client through its
// window, saying so only while the window can be seen.
// A new download opens the downloads window with its row; later progress
// refreshes the row without opening the window again.
TEST_F(BaseClientFrmTest, NewDownloadOpensTheDownloadsWindowAndProgressRefreshesIt) {
  TVelClientForm& form = Make();
  form.Show();
  EXPECT_EQ(form.DownloadsWindow(), nullptr);
  Tabs.Downloads = {{7, L"map.zip", 0, 4096, L"C:\\users\\me\\Downloads\\map.zip"}};
  Tabs.DownloadsChanged = true;
  vcltest::PumpUntil([&] { return form.DownloadsWindow() && form.DownloadsWindow()->Visible(); });
  ASSERT_NE(form.DownloadsWindow(), nullptr);
  EXPECT_TRUE(form.DownloadsWindow()->Visible());
  EXPECT_EQ(form.DownloadsWindow()->CellText(0, 1), L"map.zip");
  EXPECT_EQ(form.DownloadsWindow()->CellText(1, 1), L"0/4096");
  form.DownloadsWindow()->Hide();
  Tabs.Downloads[0].Received = 4096;
  Tabs.DownloadsChanged = true;
  vcltest::PumpUntil([&] { return !Tabs.DownloadsChanged; });
  EXPECT_EQ(form.DownloadsWindow()->CellText(1, 1), L"4096/4096");
  EXPECT_FALSE(form.DownloadsWindow()->Visible()) << "progress alone does not open it again";
}

TEST_F(BaseClientFrmTest, AccessFixRestartsTheClientAndSaysSoOnlyWhileTheWindowShows) {
  struct TRow {
    const char* Name;
    bool Minimized;
  } rows[] = {{"shown", false}, {"minimised", true}};
  for (const TRow& row : rows) {
    TVelClientForm& form = Make();
    form.Show();
    if (row.Minimized) ShowWindow(form.Handle(), SW_MINIMIZE);
    int boxes = 0;
    OptionsHost().ShowMessageBox = [&](const std::wstring&, const std::wstring&, unsigned) {
      ++boxes;
      return IDOK;
    };
    bool restart = false;
    ClientSeams().RestartRequested = &restart;
    TOptions& options = GetOptions();
    options.AccessFixDone = false;
    options.AntiBlockMode = 0;
    options.AntiBlock = false;
    options.InetAccessProblemType = 4;
    EXPECT_EQ(options.ApplyAccessProblemFix(), !row.Minimized) << row.Name;
    EXPECT_EQ(boxes, row.Minimized ? 0 : 1) << row.Name;
    EXPECT_TRUE(restart) << row.Name;
    EXPECT_TRUE(options.AntiBlock) << row.Name;
    Form.release();  // freed by the restart's close
    vcltest::PumpUntil([] { return ClientForm() == nullptr; });
    ClientSeams().RestartRequested = nullptr;
    OptionsHost().ShowMessageBox = nullptr;
    ResetApplicationTerminated();
  }
}

// The chat settings item of the main menu sits between the equipment sets' and the
// cleaning items; it stays hidden until the chat plug-in installs, and the
// player's click on it then reaches the plug-in.
TEST_F(BaseClientFrmTest, ChatSettingsItemWaitsForTheChatPlugInAndThenReachesIt) {
  {
    TVelClientForm& bare = Make();
    TMenuItem* item = bare.ChatSettingsMenuItem;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Parent(), bare.MainMenuItem);
    // After the login item come the tools' settings items in the menu's
    // order, the equipment sets' item just before the chat's.
    const int login = bare.MainMenuItem->IndexOf(bare.LoginSettingsMenuItem);
    EXPECT_EQ(bare.MainMenuItem->IndexOf(bare.FavoritesSettingsMenuItem), login + 1);
    EXPECT_EQ(bare.MainMenuItem->IndexOf(bare.ScreenshotsSettingsMenuItem), login + 2);
    EXPECT_EQ(bare.MainMenuItem->IndexOf(bare.ScreenCamSettingsMenuItem), login + 3);
    EXPECT_EQ(bare.ScreenCamSettingsMenuItem->Caption(), L"Video settings");
    EXPECT_FALSE(bare.ScreenCamSettingsMenuItem->Visible());
    EXPECT_EQ(bare.MainMenuItem->IndexOf(bare.ComplectSettingsMenuItem),
              bare.MainMenuItem->IndexOf(bare.ScreenCamSettingsMenuItem) + 1);
    EXPECT_EQ(bare.MainMenuItem->IndexOf(item), bare.MainMenuItem->IndexOf(bare.ComplectSettingsMenuItem) + 1);
    EXPECT_EQ(bare.ComplectSettingsMenuItem->Caption(), L"Saving sets");
    EXPECT_FALSE(bare.ComplectSettingsMenuItem->Visible());
    EXPECT_EQ(bare.MainMenuItem->IndexOf(bare.CacheSettingsMenuItem), bare.MainMenuItem->IndexOf(item) + 1);
    EXPECT_EQ(item->Caption(), L"Chat settings");
    EXPECT_FALSE(item->Visible());
    EXPECT_FALSE(item->Enabled());
    item->Click();  // nothing to run yet
    Form.reset();
  }
  auto plugin = std::make_unique<TChatLikePlugin>();
  TChatLikePlugin* chat = plugin.get();
  Settings->AddPlugin(std::move(plugin));
  TVelClientForm& form = Make();
  form.Show();
  ASSERT_TRUE(form.ChatSettingsMenuItem->Visible());
  ASSERT_TRUE(form.ChatSettingsMenuItem->Enabled());
  HMENU main = GetSubMenu(GetMenu(form.Handle()), 0);
  ASSERT_NE(main, nullptr);
  const std::vector<std::wstring> texts = MenuTexts(main);
  const auto at = [&](const std::wstring& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
  ASSERT_LT(at(L"Chat settings"), static_cast<ptrdiff_t>(texts.size())) << testing::PrintToString(texts);
  EXPECT_EQ(at(L"Chat settings"), at(ClientText(153)) + 1) << testing::PrintToString(texts);
  EXPECT_EQ(at(ClientText(457)), at(L"Chat settings") + 1) << testing::PrintToString(texts);
  // The player picks it from the menu bar.
  SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(form.ChatSettingsMenuItem->Command(), 0), 0);
  EXPECT_EQ(chat->OptionsShown, 1);
}

// A plug-in's notice flashes the main window and then the application's:
// the window the program names as its main window, else the application's
// main form; the interval is the time-out, 1000 ms by default.
TEST_F(BaseClientFrmTest, PlugInsFlashTheMainWindowAndTheApplicationsWindow) {
  auto plugin = std::make_unique<TChatLikePlugin>();
  TChatLikePlugin* chat = plugin.get();
  Settings->AddPlugin(std::move(plugin));
  std::vector<FLASHWINFO> flashes;
  FlashWindowForTests() = [&](const FLASHWINFO& info) { flashes.push_back(info); };
  struct TCase {
    const char* Name;
    bool Wired;  // the program names its main window (else CreateForm made it)
    int32_t Interval;
    DWORD Timeout;
  };
  for (const TCase& c : {TCase{"named by the program", true, 0, 1000},
                         TCase{"the application's main form", false, 250, 250},
                         TCase{"a negative interval", true, -5, 1000}}) {
    flashes.clear();
    TVelClientForm* form = nullptr;
    if (c.Wired) {
      WireVelMainForm();
      form = &Make();
    } else {
      ClientSeams().MainFormWindow = nullptr;
      form = Application->CreateForm<TVelClientForm>();
      ASSERT_EQ(Application->MainForm(), form) << "the program's first form is its main form";
    }
    chat->NotifyPrivateMessage(c.Interval);
    ASSERT_EQ(flashes.size(), 2u) << c.Name;
    EXPECT_EQ(flashes[0].hwnd, form->Handle()) << c.Name;
    EXPECT_EQ(flashes[1].hwnd, Application->Handle()) << c.Name;
    for (const FLASHWINFO& f : flashes) {
      EXPECT_EQ(f.cbSize, sizeof(FLASHWINFO)) << c.Name;
      EXPECT_EQ(f.dwFlags, static_cast<DWORD>(FLASHW_ALL | FLASHW_TIMERNOFG)) << c.Name;
      EXPECT_EQ(f.uCount, 20u) << c.Name;
      EXPECT_EQ(f.dwTimeout, c.Timeout) << c.Name;
    }
    if (c.Wired)
      Form.reset();
    else
      TComponent::Free(form);
  }
  FlashWindowForTests() = nullptr;
}

// The statistics log: at creation the previous run's summary goes into the
// report's record, then a new log starts; the quality timer appends the
// sampler's memory and load once the interval has passed. A log that
// cannot be written is logged and the window goes on sampling.
TEST_F(BaseClientFrmTest, StatsLogIsSummarisedRestartedAndSampled) {
  testsupport::TCapturingDebug debug;
  std::vector<std::string> calls;
  std::vector<std::pair<uint32_t, double>> samples;
  TClientFormStatsLog& log = ClientFormStatsLog();
  log.Aggregate = [&](TStatsReportSummary& summary) {
    calls.push_back("aggregate");
    summary.Count = 5;
    summary.MaxPingTime = 77;
  };
  log.Reset = [&] { calls.push_back("reset"); };
  log.Append = [&](uint32_t memory, double load) {
    samples.emplace_back(memory, load);
    if (samples.size() == 1) throw EFilerError(L"Cannot open file StatsLog.dat");
  };
  log.SampleInterval = 1;
  TVelClientForm& form = Make();
  EXPECT_EQ(calls, (std::vector<std::string>{"aggregate", "reset"}));
  EXPECT_EQ(form.StatsSummary.Count, 5u);
  const std::wstring url = form.StatsReportUrl();
  EXPECT_NE(url.find(L"&rc=5&"), std::wstring::npos) << url;
  EXPECT_NE(url.find(L"&mxpt=77&"), std::wstring::npos) << url;
  // The sampler has measured the working set by the time a sample shows it.
  vcltest::PumpUntil([&] { return samples.size() >= 2 && samples.back().first > 0; }, 15000);
  ASSERT_GE(samples.size(), 2u) << "sampling goes on after a failed append";
  EXPECT_GT(samples.back().first, 0u) << "the working set";
  for (const auto& [memory, load] : samples) EXPECT_GE(load, 0.0) << "a load not measured is 0";
  EXPECT_TRUE(debug.Has(L"Cannot open file StatsLog.dat"));
}
