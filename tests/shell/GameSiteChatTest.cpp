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
#include "tests/shell/TabEngineFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

class GameSiteChat : public shelltest::TabEngineFixture {
 protected:
  GameSiteChat() : TabEngineFixture(L"..\\e2e\\game_site.py", L"TVelChatInstance", 900, 600) {}
  void TearDown() override {
    if (HasFailure()) printf("chat: %s\n", Site(L"chat-received.log").c_str());
    TabEngineFixture::TearDown();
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
    class TFlagged : public shelltest::TKeptAnswer {
     public:
      TFlagged(std::wstring& result, bool& answered) : TKeptAnswer(result), FAnswered(answered) {}
      void Fire(TPluginInstance* p, const std::wstring& r) override {
        TKeptAnswer::Fire(p, r);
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
