// The chat's page side of the local game site (tests/e2e/game_site.py)
// through the shell's tabs over the engine stand-in, driven with the
// scripts the client's chat sends: the game page's chat frame reaches the
// plug-ins' page-load operation with its own URL (again at each reload
// the site asks for); clientExchangeGet() hands out the texts the test
// queued at the site, one a call, then ""; isInInstance() answers what the
// test set; clientReceive() reports the client's text and movie id to the
// site; the chat frame holds the site's HTML chat and ignore list, and
// reports the client's sends (chatRequestData) and its chat input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/services/i18n.h"
#include "client/shell/ClientAlertScript.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/PluginInstance.h"
#include "client/shell/TabListUtil.h"
#include "client/shell/VelMainFrm.h"
#include "common/TextConvert.h"
#include "platform/vcl/Forms.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook = ceftest::RunAsEngineSubProcess(IsCefSubProcess());

// Hears the page's texts and loads, as the chat plug-in would.
class TChatSidePlugin : public TPluginInstance {
 public:
  TChatSidePlugin() : TPluginInstance(L"TVelChatInstance") {}
  void PageMessage(const std::wstring& text) override {
    Heard.push_back(text);
    TPluginInstance::PageMessage(text);
  }
  void PageLoaded(const std::wstring& url) override { Loaded.push_back(url); }
  size_t LoadsOf(const std::wstring& url) const {
    return static_cast<size_t>(std::count(Loaded.begin(), Loaded.end(), url));
  }
  std::vector<std::wstring> Heard;
  std::vector<std::wstring> Loaded;
};

class TAnswer : public TWaitJSEvent {
 public:
  explicit TAnswer(std::wstring& result) : FResult(result) {}
  void Fire(TPluginInstance*, const std::wstring& result) override { FResult = result; }

 private:
  std::wstring& FResult;
};

class GameSiteChat : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool appReady = false;
    if (!appReady) {
      vcl::Application->Initialize();
      appReady = true;
    }
    shelltest::ResetShellGlobals();
    ClientSeams().Text = [](int32_t id) { return I18NText(static_cast<TI18NTextId>(id)); };
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    Settings = std::make_unique<TVelAppSettings>();
    Settings->AddDomain(L"127.0.0.1", 1, 1, L"Local", L"L");
    Settings->SetCurrentDomain(Settings->GetDomain(0));
    auto plugin = std::make_unique<TChatSidePlugin>();
    Plugin = plugin.get();
    Settings->AddPlugin(std::move(plugin));
    SetAppSettings(Settings.get());
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Form.reset(new vcl::TForm(nullptr));
    Form->SetBounds(20, 20, 900, 600);
    Pages = new TClientPageControl(Form.get());
    Pages->SetParent(Form.get());
    Pages->SetAlign(vcl::alClient);
    Form->Show();
    List = std::make_unique<TTabList>(Pages, TTabListFormEvents());
  }
  void TearDown() override {
    if (HasFailure()) printf("requests: %s\nchat: %s\n", Site(L"requests.log").c_str(), Site(L"chat-received.log").c_str());
    List.reset();
    Form.reset();
    Pump([] { return false; }, 300);
    ShutdownCef();
    FreeCefContainer(false);
    shelltest::ResetShellGlobals();
    Settings.reset();
  }

  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    for (;;) {
      vcl::Application->ProcessMessages();
      DoCefMessageLoopWork();
      if (done()) return true;
      if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
      Sleep(2);
    }
  }
  std::wstring Page(const wchar_t* path) const {
    return L"http://127.0.0.1:" + std::to_wstring(Server.Port()) + path;
  }
  // A control file of the site (UTF-8).
  void SetSite(const wchar_t* name, const std::string& text) {
    testsupport::WriteFileBytes(Server.Folder().File(name), text);
  }
  std::string Site(const wchar_t* name) const { return testsupport::ReadFileBytes(Server.Folder().File(name)); }
  // The game page in the main tab, its chat frame loaded.
  TTab* OpenGamePage() {
    List->OpenUrl(Page(L"/main.php"), false);
    TTab* tab = List->ActiveTab;
    EXPECT_TRUE(Pump([&] { return Plugin->LoadsOf(Page(L"/main.php")) > 0; }))
        << testing::PrintToString(Plugin->Loaded.size());
    return tab;
  }
  // The page's answer to an expression, through a numbered script request.
  std::wstring Ask(TTab* tab, const std::wstring& expression) {
    std::wstring result;
    bool answered = false;
    class TFlagged : public TAnswer {
     public:
      TFlagged(std::wstring& result, bool& answered) : TAnswer(result), FAnswered(answered) {}
      void Fire(TPluginInstance* p, const std::wstring& r) override {
        TAnswer::Fire(p, r);
        FAnswered = true;
      }

     private:
      bool& FAnswered;
    };
    tab->ExecuteJavaScript(Plugin->RunWaitJS(std::make_unique<TFlagged>(result, answered), expression));
    EXPECT_TRUE(Pump([&] { return answered; })) << Narrow(expression);
    return result;
  }
  static std::string Narrow(const std::wstring& text) { return TextToUtf8(text); }
  // Waits for a line of the site's chat report.
  bool Reported(const std::string& line) {
    return Pump([&] { return Site(L"chat-received.log").find(line + "\n") != std::string::npos; }, 10000);
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
  std::unique_ptr<TVelAppSettings> Settings;
  TChatSidePlugin* Plugin = nullptr;
  TAppParams Params;
  vcl::TComponentPtr<vcl::TForm> Form;
  TClientPageControl* Pages = nullptr;
  std::unique_ptr<TTabList> List;
};

}  // namespace

TEST_F(GameSiteChat, FlashChatSideHandsOutQueuedTextsAndReportsWhatTheClientSends) {
  SetSite(L"chat-refresh", "400\n");
  TTab* tab = OpenGamePage();
  ASSERT_EQ(tab, List->MainTab);
  // The chat frame's load ends reach the plug-ins with the frame's URL,
  // again at each reload the site asks for.
  EXPECT_TRUE(Pump([&] { return Plugin->LoadsOf(Page(L"/cht_data.php")) >= 3; }))
      << testing::PrintToString(Plugin->Loaded.size());
  EXPECT_EQ(tab->Url, Page(L"/main.php"));

  // Queued texts come out one a poll, in order; then nothing.
  const std::string first = "{\"data\":{\"msg\":\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442\",\"from\":\"Friend\","
                            "\"type\":\"user\",\"recipient_list\":[\"Tester\"],\"ctime\":1700000000}}";
  const std::string second = "{\"data\":{\"msg\":\"two\",\"type\":\"clan\"}}";
  SetSite(L"chat-queue", first + "\n\n" + second + "\n");
  const std::wstring poll = BuildClientAlertScript(L"FlashChat:", L"clientExchangeGet()");
  for (const std::string& want : {first, second, std::string()}) {
    const size_t heard = Plugin->Heard.size();
    tab->ExecuteJavaScript(poll, L"about:blank", 0);
    ASSERT_TRUE(Pump([&] { return Plugin->Heard.size() > heard; }));
    EXPECT_EQ(Plugin->Heard.back(), L"FlashChat:" + Utf8ToText(want));
  }
  // The instance answer follows the site's control file.
  EXPECT_EQ(Ask(tab, L"isInInstance()"), L"false");
  SetSite(L"in-instance", "true\n");
  EXPECT_EQ(Ask(tab, L"isInInstance()"), L"true");

  // A send as the client words it: the site gets the JSON text and the
  // movie id.
  tab->ExecuteJavaScript(
      L"clientReceive(JSON.stringify({\"data\":{\"msg\":\"Hi \\\"you\\\"\",\"type\":\"clan\",\"recipient_list\":[]}, "
      L"\"code\":100}), \"SwfMain\")",
      L"about:blank", 0);
  EXPECT_TRUE(Reported("receive\tSwfMain\t{\"data\":{\"msg\":\"Hi \\\"you\\\"\",\"type\":\"clan\",\"recipient_list\":[]},"
                       "\"code\":100}"))
      << Site(L"chat-received.log");
  EXPECT_NE(Site(L"requests.log").find("GET /chat/receive.php?movie=SwfMain&text="), std::string::npos);
}

TEST_F(GameSiteChat, HtmlChatFrameHoldsTheSitesChatAndReportsSendsAndInput) {
  const std::string chat =
      "<msg_info id=\"msg7\" nick=\"Friend\"><span class=\"cml_prv\"><a href=\"#\">12:05</a>&nbsp;"
      "<a href=\"#\">Friend</a></span><span class=\"t\">\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
      "</script></span><msg_end>";
  SetSite(L"chat-html", chat + "\n");
  SetSite(L"chat-ignore", "Bore|Pest\n");
  TTab* tab = OpenGamePage();
  ASSERT_TRUE(Pump([&] { return Plugin->LoadsOf(Page(L"/cht_data.php")) == 1; }));
  // What the chat reads of the frame, as the chat reads it.
  EXPECT_EQ(Ask(tab, L"JSON.stringify({ignoreTxt: typeof chatIgnoreRe == 'function' ? chatIgnoreRe() : '', "
                     L"logTxt: document.getElementById('chat').contentWindow.chatTextHtml})"),
            Utf8ToText("{\"ignoreTxt\":\"Bore|Pest\",\"logTxt\":\"" +
                       std::string("<msg_info id=\\\"msg7\\\" nick=\\\"Friend\\\"><span class=\\\"cml_prv\\\">"
                                   "<a href=\\\"#\\\">12:05</a>&nbsp;<a href=\\\"#\\\">Friend</a></span>"
                                   "<span class=\\\"t\\\">\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
                                   "</script></span><msg_end>") +
                       "\"}"));
  // A send of the HTML chat, worded as the client words it.
  tab->ExecuteJavaScript(
      L"var chatFrame = getChatFrame(); try {  chatFrame.chatRequestData('it\\'s me',4);} catch(e) {}",
      L"about:blank", 0);
  EXPECT_TRUE(Reported("request\t4\tit's me")) << Site(L"chat-received.log");
  // A nick put into the chat input over its placeholder.
  EXPECT_EQ(Ask(tab, L"getChatFrame().document.getElementById('message').value"), L"Введите сообщение");
  tab->ExecuteJavaScript(
      L"var e = getChatFrame().document.getElementById('message'); if (e.value == 'Введите сообщение') "
      L"{ e.value = ''; e.style.color = '#ffc'; } e.value = 'prv[Friend] ' + e.value; e.focus();",
      L"about:blank", 0);
  EXPECT_TRUE(Reported("input\tprv[Friend] ")) << Site(L"chat-received.log");
}
