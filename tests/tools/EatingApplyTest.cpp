// Using eating sets against the local game site: which items are used with
// which number of uses, which entries are reported as not used (items not
// usable now, refusals, a site that stops mid-run), and the take-off steps
// the set's flags ask for.
#include "client/tools/EatingApply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ComplectSiteSupport.h"

namespace {

using complecttest::SiteRequests;
using complecttest::TLoopbackSite;

const std::string Usable = "POST /user_conf.php?mode=action_artifacts";
std::string Use(const std::string& id) { return "POST /user_conf.php?mode=do_action&artifact_id=" + id; }
std::string PutOff(const std::string& id) {
  return "GET /action_run.php?code=PUT_OFF&url_error=error.php&url_success=about%3ablank&artifact_id=" + id;
}

class EatingApplyTest : public ::testing::Test {
 protected:
  void SetSite(const wchar_t* name, const std::string& text) {
    testsupport::WriteFileBytes(Server.Folder().File(name), text);
  }
  std::string Used() { return testsupport::ReadFileBytes(Server.Folder().File(L"eating-used.log")); }

  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
  TLoopbackSite Site{Server.Port()};
  TEatingApplier Applier{Site};
};

const char UsableItems[] =
    "id=5\tartikul_id=9\tfilter=EFFECT\n"
    "id=7\tartikul_id=11\tfilter=OTHER\tcnt=3\n"
    "id=8\tartikul_id=12\tfilter=DRESS\n";

// A set of three entries whose second item is not usable now: two uses,
// counted 1 / 2 and 2 / 2, the number of uses sent where the item takes
// one, and the closing text names entry 2.
TEST_F(EatingApplyTest, UsesTheUsableEntriesAndNamesTheOthers) {
  SetSite(L"eating-usable", UsableItems);
  const auto failures = Applier.ApplyEatingSet({L"", L"", L""}, {L"9", L"10", L"11"}, {L"0", L"0", L"1"},
                                               {L"0", L"0", L"4"}, L"0", L"0");
  EXPECT_EQ(failures, (std::vector<std::wstring>{L"2"}));
  EXPECT_EQ(SiteRequests(Server), (std::vector<std::string>{Usable, Use("5"), Use("7") + "&action_cnt=4"}));
  EXPECT_EQ(Site.Texts(),
            (std::vector<std::wstring>{I18NText(ctReadingPotions), I18NText(ctApplyItem) + L" ( 1 / 2 )...",
                                       I18NText(ctApplyItem) + L" ( 2 / 2 )...",
                                       I18NFormat(ctSlotNotUsed, {L"2"})}));
  EXPECT_EQ(Site.Statuses[1].Color, 0xDDFFFEu);
  EXPECT_EQ(Site.Last().Color, 0xA0B0FFu);
  EXPECT_EQ(Site.Last().Timeout, 2500u);
  EXPECT_EQ(Site.Scripts, (std::vector<std::wstring>{RefreshItemFramesScript}));
  EXPECT_FALSE(Applier.InProgress);
}

// Which usable item serves which entry, and what the site's answer makes
// of a use.
TEST_F(EatingApplyTest, MatchingAndTheSitesAnswerDecideWhatWasUsed) {
  SetSite(L"eating-usable", UsableItems);
  struct Case {
    const char* Name;
    TItemLines Artikuls, Ids;
    std::string Results;
    std::string Used;  // eating-used.log
    std::vector<std::wstring> Failures;
  } const cases[] = {
      {"a single item serves once", {L"9", L"9"}, {L"", L""}, "", "id=5\taction_cnt=\n", {L"2"}},
      {"a stack serves every entry", {L"11", L"11"}, {L"", L""}, "", "id=7\taction_cnt=\nid=7\taction_cnt=\n", {}},
      {"clothing needs its id", {L"12", L"12"}, {L"9", L"8"}, "", "id=8\taction_cnt=\n", {L"1"}},
      {"a refusal", {L"9", L"11"}, {L"", L""}, "5=0\n", "id=5\taction_cnt=\nid=7\taction_cnt=\n", {L"1"}},
      {"an answer without a result", {L"11"}, {L""}, "7=\n", "id=7\taction_cnt=\n", {L"1"}},
  };
  for (const Case& c : cases) {
    SetSite(L"eating-results", c.Results);
    testsupport::WriteFileBytes(Server.Folder().File(L"eating-used.log"), "");
    Site.Statuses.clear();
    const TItemLines zeros(c.Artikuls.size(), L"0");
    EXPECT_EQ(Applier.ApplyEatingSet(c.Ids, c.Artikuls, zeros, zeros, L"0", L"0"), c.Failures) << c.Name;
    EXPECT_EQ(Used(), c.Used) << c.Name;
    EXPECT_EQ(Site.Last().Text, c.Failures.empty() ? I18NText(ctAppliedText)
                                                   : I18NFormat(ctSlotNotUsed, {c.Failures[0]}))
        << c.Name;
  }
}

// A site that stops answering in the middle: the uses it did not answer are
// reported, never "Applied"; without a usable-item list the backpack text
// shows and nothing is used.
TEST_F(EatingApplyTest, SiteStoppingMidRunIsReported) {
  SetSite(L"eating-usable", UsableItems);
  SetSite(L"eating-die-after", "1\n");
  const auto failures =
      Applier.ApplyEatingSet({L"", L"", L"8"}, {L"9", L"11", L"12"}, {L"0", L"0", L"0"}, {L"0", L"0", L"0"}, L"0", L"0");
  EXPECT_EQ(failures, (std::vector<std::wstring>{L"2", L"3"}));
  EXPECT_EQ(Site.Last().Text, I18NFormat(ctSlotsNotUsed, {L"2, 3"}));
  EXPECT_EQ(Used(), "id=5\taction_cnt=\n");

  Site.Statuses.clear();
  EXPECT_TRUE(Applier.ApplyEatingSet({L""}, {L"9"}, {L"0"}, {L"0"}, L"0", L"0").empty());
  EXPECT_EQ(Site.Last().Text, I18NText(ctBackpackUnavailable));
  EXPECT_EQ(Site.Last().Timeout, 3000u);
}

// The flags: pockets emptied and clothing taken off first (the mount and
// the bag count as worn here); a placeholder set ends with "Undressed!",
// or with nothing when nothing came off; without the character's item list
// the backpack error shows and nothing is used.
TEST_F(EatingApplyTest, FlagsTakeThingsOffFirst) {
  testsupport::WriteFileBytes(Server.Folder().File(L"complect-character"),
                              "id=11\tartikul_id=100\tslot_id=HEAD\n"
                              "id=13\tartikul_id=900\tslot_id=MOUNT\n"
                              "id=14\tartikul_id=901\tslot_id=TEMP_EFFECT\n"
                              "id=51\tartikul_id=700\tcnt=2\tslot_id=EFFECT\tslot_num=1\n"
                              "id=21\tartikul_id=300\tslot_id=\tboe=0\n");
  EXPECT_TRUE(Applier.ApplyEatingSet({L""}, {L""}, {L""}, {L""}, L"1", L"1").empty());
  EXPECT_EQ(SiteRequests(Server), (std::vector<std::string>{"POST /user_conf.php?mode=artifacts", PutOff("51"),
                                                             PutOff("11"), PutOff("13")}));
  EXPECT_EQ(Site.Texts(), (std::vector<std::wstring>{I18NText(ctUndressedBang)}));

  Site.Statuses.clear();
  testsupport::WriteFileBytes(Server.Folder().File(L"complect-character"), "id=21\tartikul_id=300\tslot_id=\n");
  EXPECT_TRUE(Applier.ApplyEatingSet({L""}, {L""}, {L""}, {L""}, L"0", L"1").empty());
  EXPECT_TRUE(Site.Statuses.empty());
  EXPECT_TRUE(Site.Scripts.size() == 1u) << "only the first run refreshed the page";

  for (const wchar_t* flags : {L"10", L"01"}) {
    TLoopbackSite gone(1);
    TEatingApplier applier(gone);
    EXPECT_TRUE(applier.ApplyEatingSet({L""}, {L"9"}, {L"0"}, {L"0"}, std::wstring(1, flags[0]),
                                       std::wstring(1, flags[1]))
                    .empty());
    ASSERT_EQ(gone.Statuses.size(), 1u) << "no use is tried";
    EXPECT_EQ(gone.Last().Text, I18NText(ctBackpackUnavailable));
    EXPECT_EQ(gone.Last().Color, 0xA0B0FFu);
    EXPECT_EQ(gone.Last().Timeout, 3000u);
    EXPECT_TRUE(gone.Scripts.empty());
  }
}

}  // namespace
