// Putting equipment sets on against the local game site: the requests the
// site receives, in order, the character it is left with, the status texts
// of a run, and runs the site refuses or cannot answer.
#include "client/tools/ComplectApply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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

const std::string Items = "POST /user_conf.php?mode=artifacts";
const std::string Tail = "&url_error=error.php&url_success=about%3ablank&artifact_id=";
std::string PutOff(const std::string& id) { return "GET /action_run.php?code=PUT_OFF" + Tail + id; }
std::string PutOn(const std::string& id) { return "GET /action_run.php?code=PUT_ON" + Tail + id + "&in[slot_num]="; }

class ComplectApplyTest : public ::testing::Test {
 protected:
  void SetCharacter(const std::string& lines) {
    testsupport::WriteFileBytes(Server.Folder().File(L"complect-character"), lines);
  }
  void SetSite(const wchar_t* name, const std::string& text) {
    testsupport::WriteFileBytes(Server.Folder().File(name), text);
  }
  // Requests since the last call.
  std::vector<std::string> NewRequests() {
    std::vector<std::string> all = SiteRequests(Server);
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(Seen, all.size())), all.end());
    Seen = all.size();
    return fresh;
  }
  // attribute -> value of every character item, by id.
  std::map<std::string, std::map<std::string, std::string>> Character() {
    std::map<std::string, std::map<std::string, std::string>> items;
    const std::string text = testsupport::ReadFileBytes(Server.Folder().File(L"complect-character"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end + 1;
      std::map<std::string, std::string> item;
      size_t at = 0;
      while (at <= line.size()) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos) tab = line.size();
        const std::string field = line.substr(at, tab - at);
        if (size_t eq = field.find('='); eq != std::string::npos) item[field.substr(0, eq)] = field.substr(eq + 1);
        at = tab + 1;
      }
      if (!item["id"].empty()) items[item["id"]] = item;
    }
    return items;
  }
  std::set<std::string> Worn() {
    std::set<std::string> worn;
    for (auto& [id, item] : Character())
      if (!item["slot_id"].empty() && item["slot_id"] != "EFFECT" && item["slot_id"] != "VARIANT_EFFECT")
        worn.insert(id);
    return worn;
  }
  static std::wstring Progress(TI18NTextId id, int n, int total) {
    return I18NText(id) + L" ( " + std::to_wstring(n) + L" / " + std::to_wstring(total) + L" )...";
  }
  static std::wstring NotDressed(int n) {
    return I18NText(ctErrorPrefix) + std::to_wstring(n) + I18NText(ctSlotsNotDressed);
  }

  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
  TLoopbackSite Site{Server.Port()};
  TComplectApplier Applier{Site};
  size_t Seen = 0;
};

// The site's item list, but every action sent where nobody listens.
class TDeadActionsSite : public TLoopbackSite {
 public:
  using TLoopbackSite::TLoopbackSite;
  int32_t Get(const std::wstring& url) override {
    return TLoopbackSite::Get(L"http://127.0.0.1:1" + url.substr(url.find(L"/action_run.php")));
  }
};

TDressItem Dress(std::vector<std::wstring> artikuls, std::vector<std::wstring> keys,
                 std::vector<std::wstring> imgs = {}) {
  TDressItem set;
  set.Name = L"1";
  set.Artikuls = std::move(artikuls);
  set.Key = std::move(keys);
  set.Imgs = imgs.empty() ? TItemLines(set.Artikuls.size(), L"p.png") : std::move(imgs);
  return set;
}

const char WornAndBackpack[] =
    "id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=HEAD\tboe=0\n"
    "id=12\tartikul_id=200\tkey=k200\tpicture=mail.png\tslot_id=BODY\tboe=0\n"
    "id=13\tartikul_id=900\tkey=k900\tpicture=horse.png\tslot_id=MOUNT\tboe=0\n"
    "id=21\tartikul_id=300\tkey=k300\tpicture=boots.png\tslot_id=\tboe=0\twear_slot=FEET\n"
    "id=22\tartikul_id=400\tkey=k400\tpicture=sword.png\tslot_id=\tboe=0\twear_slot=HAND\n";

// A set put on: exactly the needed requests in order, the worn items equal
// the set, the progress counts each pass from 1; the same set again sends
// nothing but the item list; "Remove all" takes everything off.
TEST_F(ComplectApplyTest, ClothingSetSendsOnlyTheNeededRequestsAndLeavesTheSetWorn) {
  SetCharacter(WornAndBackpack);
  TDressItem set = Dress({L"100", L"300", L"400"}, {L"k100", L"K300", L"k400"});
  EXPECT_EQ(Applier.ApplyClothingSet(&set), 0);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items, PutOff("12"), PutOn("21"), PutOn("22")}));
  EXPECT_EQ(Worn(), (std::set<std::string>{"11", "13", "21", "22"}));
  EXPECT_EQ(Site.Texts(), (std::vector<std::wstring>{I18NText(ctReadingBackpack), Progress(ctUndressing, 2, 3),
                                                      Progress(ctDressing, 1, 3), Progress(ctDressing, 2, 3),
                                                      I18NText(ctDressedBang)}));
  EXPECT_EQ(Site.Statuses[0].Color, 0xFFFFFFu);
  EXPECT_EQ(Site.Statuses[1].Color, 0xDDE6FFu);
  EXPECT_EQ(Site.Statuses[2].Color, 0xDDFFFEu);
  EXPECT_EQ(Site.Last().Color, 0xDDFFF0u);
  EXPECT_EQ(Site.Last().Timeout, 1200u);
  EXPECT_EQ(Site.Scripts, (std::vector<std::wstring>{RefreshGamePageScript}));

  // Again: the site already matches the set (the key 'K300' was found
  // without regard to case when put on, and the site stores 'k300').
  set.Key[1] = L"k300";
  Site.Statuses.clear();
  EXPECT_EQ(Applier.ApplyClothingSet(&set), 0);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items}));
  EXPECT_EQ(Site.Texts(), (std::vector<std::wstring>{I18NText(ctReadingBackpack), I18NText(ctDressedBang)}));

  // Remove all: every worn item but the mount, which is no clothing.
  Site.Statuses.clear();
  EXPECT_EQ(Applier.ApplyClothingSet(nullptr), 0);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items, PutOff("11"), PutOff("21"), PutOff("22")}));
  EXPECT_EQ(Worn(), (std::set<std::string>{"13"})) << "the mount stays on";
  EXPECT_EQ(Site.Texts(), (std::vector<std::wstring>{I18NText(ctReadingBackpack), Progress(ctUndressing, 1, 3),
                                                      Progress(ctUndressing, 2, 3), Progress(ctUndressing, 3, 3),
                                                      I18NText(ctUndressedBang)}));
  EXPECT_FALSE(Applier.InProgress);
}

// Backpack items that do not count leave a target item missing; a stack
// serves two items of its key, a single item only one; an empty artikul is
// completed from the picture, also in the stored set.
TEST_F(ComplectApplyTest, BackpackRulesDecideWhatIsMissing) {
  struct Case {
    const char* Name;
    std::string Backpack;
    std::vector<std::string> Sent;
    int Missing;
  } const cases[] = {
      {"bound on equip", "id=31\tartikul_id=500\tkey=k500\tslot_id=\tboe=1\n", {Items}, 2},
      {"for the bag", "id=31\tartikul_id=500\tkey=k500\tslot_id=\tboe=0\tdest_slot_id=PR_BAG\n", {Items}, 2},
      {"single", "id=31\tartikul_id=500\tkey=k500\tslot_id=\tboe=0\n", {Items, PutOn("31")}, 1},
      {"stack", "id=31\tartikul_id=500\tkey=k500\tcnt=4\tslot_id=\tboe=0\n", {Items, PutOn("31"), PutOn("31")}, 0},
  };
  for (const Case& c : cases) {
    SetCharacter(c.Backpack);
    Site.Statuses.clear();
    TDressItem set = Dress({L"500", L"500"}, {L"k500", L"k500"});
    EXPECT_EQ(Applier.ApplyClothingSet(&set), c.Missing) << c.Name;
    EXPECT_EQ(NewRequests(), c.Sent) << c.Name;
    EXPECT_EQ(Site.Last().Text, c.Missing ? NotDressed(c.Missing) : I18NText(ctDressedBang)) << c.Name;
    EXPECT_EQ(Site.Last().Color, c.Missing ? 0xA0B0FFu : 0xDDFFF0u) << c.Name;
    if (c.Missing) {
      EXPECT_EQ(Site.Last().Timeout, 2500u) << c.Name;
    }
    const std::vector<std::wstring> texts = Site.Texts();
    const auto required = std::count(texts.begin(), texts.end(), I18NText(ctRequiredObjectNotFound));
    EXPECT_EQ(required, c.Missing) << c.Name;
  }

  SetCharacter("id=41\tartikul_id=777\tkey=k777\tpicture=Ring.PNG\tslot_id=\tboe=0\n");
  TDressItem stored = Dress({L""}, {L"k777"}, {L"ring.png"});
  EXPECT_EQ(Applier.ApplyClothingSet(&stored), 0);
  EXPECT_EQ(stored.Artikuls, TItemLines{L"777"});
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items, PutOn("41")}));
}

// Pockets: a pocket holding fewer potions than the set says is topped up
// without taking it off; a variant pocket names itself; other potions come
// off; a potion the backpack lacks makes a second run, and no third. The
// game page refreshes after every run.
TEST_F(ComplectApplyTest, PocketSetTopsUpAndRunsASecondTimeAtMost) {
  SetCharacter(
      "id=51\tartikul_id=700\tcnt=2\tslot_id=EFFECT\tslot_num=1\n"
      "id=52\tartikul_id=701\tcnt=3\tslot_id=EFFECT\tslot_num=2\n"
      "id=61\tartikul_id=700\tcnt=10\tslot_id=\tboe=0\tfill=5\n"
      "id=62\tartikul_id=702\tcnt=10\tslot_id=\tboe=0\tfill=4\n");
  TSlotItem set;
  set.Artikuls = {L"700", L"702"};
  set.Cnts = {L"5", L"4"};
  set.Nums = {L"1", L"3"};
  set.Types = {L"EFFECT", L"VARIANT_EFFECT"};
  set.Imgs = {L"a.png", L"b.png"};
  EXPECT_EQ(Applier.PutOnPocketSet(&set), 0);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items, PutOn("61") + "1", PutOff("52"),
                                                      PutOn("62") + "3&in[variant_effect]=1"}));
  auto character = Character();
  EXPECT_EQ(character["51"]["cnt"], "5");
  EXPECT_EQ(character.count("52"), 0u);
  EXPECT_EQ(character["62-p3"]["slot_id"], "VARIANT_EFFECT");
  EXPECT_EQ(Site.Last().Text, I18NText(ctDressedBang));
  EXPECT_EQ(Site.Statuses[0].Text, I18NText(ctReadingPotions));
  EXPECT_EQ(Site.Scripts, (std::vector<std::wstring>{RefreshGamePageScript}));

  // A potion nobody has: two runs, each reporting it.
  set.Artikuls.push_back(L"799");
  set.Cnts.push_back(L"1");
  set.Nums.push_back(L"4");
  set.Types.push_back(L"EFFECT");
  set.Imgs.push_back(L"c.png");
  Site.Statuses.clear();
  EXPECT_EQ(Applier.PutOnPocketSet(&set), 1);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{Items, Items}));
  const std::vector<std::wstring> texts = Site.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), NotDressed(1)), 2);
  EXPECT_EQ(Site.Scripts.size(), 3u) << "the game page refreshes after each of the two runs";

  // A count that is no number ends the run through the exception text.
  SetCharacter("id=51\tartikul_id=700\tcnt=many\tslot_id=EFFECT\tslot_num=1\n");
  Site.Statuses.clear();
  EXPECT_EQ(Applier.ApplyPocketSet(&set), 0);
  EXPECT_EQ(Site.Last().Color, 0x0000FFu);
  EXPECT_EQ(Site.Last().Text.rfind(I18NText(ctUnknownErrorPrefix), 0), 0u);
  EXPECT_TRUE(Log.Has(L"EConvertError"));
  EXPECT_FALSE(Applier.InProgress);
}

// A run the site does not take never reports success: refused actions and
// actions without an answer count in the closing text; without an item list
// nothing is sent and the backpack error shows.
TEST_F(ComplectApplyTest, FailedActionsCountAndNoItemListSendsNothing) {
  SetCharacter(WornAndBackpack);
  SetSite(L"complect-action-status", "503\n");
  TDressItem set = Dress({L"300"}, {L"k300"});
  EXPECT_EQ(Applier.ApplyClothingSet(&set), 3);  // two take-offs and a put-on refused
  EXPECT_EQ(Site.Last().Text, NotDressed(3));
  Site.Statuses.clear();
  EXPECT_EQ(Applier.ApplyClothingSet(nullptr), 2);
  EXPECT_EQ(Site.Last().Text, NotDressed(2));
  EXPECT_EQ(Worn(), (std::set<std::string>{"11", "12", "13"}));

  // A network that is gone after the item list: no answer to any action.
  SetSite(L"complect-action-status", "");
  SetCharacter(WornAndBackpack);
  TDeadActionsSite dead(Server.Port());
  TComplectApplier deadApplier(dead);
  EXPECT_EQ(deadApplier.ApplyClothingSet(&set), 3);
  EXPECT_EQ(dead.Last().Text, NotDressed(3));
  EXPECT_EQ(Worn(), (std::set<std::string>{"11", "12", "13"}));

  TLoopbackSite gone(1);
  TComplectApplier applier(gone);
  EXPECT_EQ(applier.ApplyClothingSet(&set), 0);
  EXPECT_EQ(applier.ApplyPocketSet(nullptr), 0);
  EXPECT_EQ(gone.BackpackErrors, 2);
  EXPECT_TRUE(gone.Scripts.empty());
  for (const auto& line : gone.Statuses) EXPECT_NE(line.Text, I18NText(ctDressedBang));

  // A second start while a run is under way is turned away.
  Applier.InProgress = true;
  NewRequests();
  EXPECT_EQ(Applier.ApplyClothingSet(&set), 0);
  EXPECT_TRUE(NewRequests().empty());
  Applier.InProgress = false;
}

}  // namespace
