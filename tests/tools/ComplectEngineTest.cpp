// The equipment and eating passes over the client's own site calls
// (TEngineComplectSite: the item-list POST and the action GETs through the
// engine stand-in, with the shell's default wait) against the local game
// site: an item use or an action the site answers with a status outside
// 2xx is a failure the closing text names, never "Applied" or "Dressed!",
// even when the body of that answer reads as taken.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/EngineStart.h"
#include "client/shell/UpdatePhase.h"
#include "client/shell/VelMainFrm.h"
#include "client/tools/ComplectApply.h"
#include "client/tools/EatingApply.h"
#include "tests/browser/StandInEngine.h"
#include "tests/shell/SettingsFixture.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ComplectSiteSupport.h"

namespace {

// The stand-in engine starts this program as its watchdog sub-process: that
// run ends here, before any test, with the engine's code.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(GetProcessTypeSwitch() == L"watchdog", ceftest::StandInFolder());

// The client's site calls, with the local site's URL templates (a keyed
// item list is sent to the URL of the key) and the status texts recorded
// instead of shown.
class TRecordingEngineSite : public TEngineComplectSite {
 public:
  explicit TRecordingEngineSite(int port) : FTemplates(port) {}
  std::unique_ptr<TNOMNode> RequestItems(const std::wstring& urlOrKey, bool isKey) override {
    return TEngineComplectSite::RequestItems(isKey ? Url(urlOrKey) : urlOrKey, false);
  }
  std::wstring Url(const std::wstring& key) override { return FTemplates.Url(key); }
  void Status(const std::wstring& text, uint32_t color, uint32_t timeoutMs) override {
    FTemplates.Status(text, color, timeoutMs);
  }
  void BackpackError() override { FTemplates.BackpackError(); }
  void RunPageScript(const std::wstring& script) override { FTemplates.RunPageScript(script); }
  const complecttest::TStatusLine& Last() const { return FTemplates.Last(); }
  std::vector<std::wstring> Texts() const { return FTemplates.Texts(); }
  void Clear() { FTemplates.Statuses.clear(); }

 private:
  complecttest::TLoopbackSite FTemplates;  // its templates and records only
};

// Fresh settings (their wait runs the engine), the engine stand-in started.
class ComplectEngineTest : public shelltest::TSettingsTest {
 protected:
  void SetUp() override {
    TSettingsTest::SetUp();
    TAppParams engine;
    InitAppParams(engine);
    engine.EngineFolder = ceftest::StandInFolder();
    engine.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(engine, Folder.Path(), L"", L"", L"", L"", 99, Folder.File(L"Chrome.log"), 0));
    CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain);
    AppHandlers()->StartPump();
    ResetApplicationTerminated();
  }
  void TearDown() override {
    FreeAppHandlers();
    ShutdownBrowserEngine();
    TSettingsTest::TearDown();
  }
  void SetSite(const wchar_t* name, const std::string& text) {
    testsupport::WriteFileBytes(Server.Folder().File(name), text);
  }

  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
};

// Uses answered 2xx, and uses answered otherwise: only the status decides
// (the refusing answers carry the body of a use taken).
TEST_F(ComplectEngineTest, UsesAnsweredOutside2xxAreNamedNeverApplied) {
  SetSite(L"eating-usable", "id=5\tartikul_id=9\tfilter=EFFECT\nid=7\tartikul_id=11\tfilter=OTHER\tcnt=3\n");
  TRecordingEngineSite site(Server.Port());
  TEatingApplier applier(site);
  const struct {
    const char* Statuses;  // eating-status
    std::vector<std::wstring> Failures;
    std::wstring Closing;
    std::string Used;  // eating-used.log
  } cases[] = {
      {"", {}, I18NText(ctAppliedText), "id=5\taction_cnt=\nid=7\taction_cnt=2\n"},
      {"7=500\n", {L"2"}, I18NFormat(ctSlotNotUsed, {L"2"}), "id=5\taction_cnt=\n"},
      {"5=404\n7=503\n", {L"1", L"2"}, I18NFormat(ctSlotsNotUsed, {L"1, 2"}), ""},
  };
  for (const auto& c : cases) {
    SetSite(L"eating-status", c.Statuses);
    SetSite(L"eating-used.log", "");
    site.Clear();
    EXPECT_EQ(applier.ApplyEatingSet({L"", L""}, {L"9", L"11"}, {L"0", L"1"}, {L"0", L"2"}, L"0", L"0"), c.Failures)
        << c.Statuses;
    EXPECT_EQ(site.Last().Text, c.Closing) << c.Statuses;
    EXPECT_EQ(site.Last().Color, c.Failures.empty() ? 0xDDFFF0u : 0xA0B0FFu) << c.Statuses;
    EXPECT_EQ(testsupport::ReadFileBytes(Server.Folder().File(L"eating-used.log")), c.Used) << c.Statuses;
  }
  EXPECT_FALSE(applier.InProgress);
}

// A clothing set whose put-on and take-off requests the game answers with
// 503: every refused request counts in the closing text.
TEST_F(ComplectEngineTest, ActionsAnsweredOutside2xxCountInTheClosingText) {
  SetSite(L"complect-character",
          "id=11\tartikul_id=100\tkey=k100\tslot_id=HEAD\n"
          "id=21\tartikul_id=300\tkey=k300\tslot_id=\tboe=0\twear_slot=FEET\n");
  TRecordingEngineSite site(Server.Port());
  TComplectApplier applier(site);
  TDressItem set;
  set.Name = L"1";
  set.Artikuls = {L"300"};
  set.Key = {L"k300"};
  set.Imgs = {L""};
  set.Ids = {L""};
  set.Cnts = {L""};
  SetSite(L"complect-action-status", "503\n");
  EXPECT_EQ(applier.ApplyClothingSet(&set), 2) << "the helmet's take-off and the boots' put-on";
  EXPECT_EQ(site.Last().Text, I18NText(ctErrorPrefix) + L"2" + I18NText(ctSlotsNotDressed));
  EXPECT_NE(site.Last().Text, I18NText(ctDressedBang));

  // The same set with the game taking the actions: "Dressed!".
  SetSite(L"complect-action-status", "");
  site.Clear();
  EXPECT_EQ(applier.ApplyClothingSet(&set), 0);
  EXPECT_EQ(site.Last().Text, I18NText(ctDressedBang));
  EXPECT_NE(testsupport::ReadFileBytes(Server.Folder().File(L"complect-character")).find("slot_id=FEET"),
            std::string::npos);
}

}  // namespace
