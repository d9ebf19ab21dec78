// The equipment sets in the real VelClient.exe against the local game
// site: the Dress button's menu saves what the character wears as set
// "1"; the items are then taken off on the site; the set's entry of the
// same menu puts them back on, and the site's worn items equal the set
// again. The status window shows the run's progress and its closing text.
// After a restart the set, read from the world's file, is put on again.
// The set's menu entry draws the item pictures that the game's content
// package brought (a PNG and a GIF the site makes when it starts). A
// pocket set from the Slots button's menu tops up a pocket the game
// emptied in part, without taking it off, and the page refreshes. An
// eating set chosen from the Food button's menu uses its items, with the
// number of uses where the item takes one, and the page refreshes.
#include <set>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/tools/EatingModel.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

using testsupport::Spread;
using testsupport::TColourSpread;

bool WaitFor(const std::function<bool()>& done, int tenths) {
  for (int i = 0; i < tenths && !done(); ++i) Sleep(100);
  return done();
}

// The character: a helmet and boots worn, a ring in the backpack.
// Their pictures are those of the site's content package (item_pictures.py):
// the helmet red (PNG), the boots blue (GIF).
constexpr char Worn[] =
    "id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=HEAD\n"
    "id=21\tartikul_id=300\tkey=k300\tpicture=boots.gif\tslot_id=FEET\n"
    "id=31\tartikul_id=400\tkey=k400\tpicture=ring.png\tslot_id=\tboe=0\tdest_slot_id=RING\n";
// The same after the site took the helmet and the boots off.
constexpr char Undressed[] =
    "id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=\tboe=0\twear_slot=HEAD\n"
    "id=21\tartikul_id=300\tkey=k300\tpicture=boots.gif\tslot_id=\tboe=0\twear_slot=FEET\n"
    "id=31\tartikul_id=400\tkey=k400\tpicture=ring.png\tslot_id=\tboe=0\tdest_slot_id=RING\n";

// The worn lines of the site's character file ("id slot" each).
std::string WornItems(const std::string& character) {
  std::string worn;
  size_t start = 0;
  while (start < character.size()) {
    size_t end = character.find('\n', start);
    if (end == std::string::npos) end = character.size();
    const std::string line = character.substr(start, end - start);
    start = end + 1;
    const size_t id = line.find("id=");
    const size_t slot = line.find("slot_id=");
    if (id != 0 || slot == std::string::npos) continue;
    const std::string slotValue = line.substr(slot + 8, line.find('\t', slot) - slot - 8);
    if (!slotValue.empty()) worn += line.substr(3, line.find('\t') - 3) + " " + slotValue + "\n";
  }
  return worn;
}

// Adds the texts the client's status window shows now.
void NoteStatusTexts(const std::wstring& folder, std::set<std::wstring>& seen) {
  const std::vector<DWORD> client = ProcessesIn(folder);
  if (HWND status = VisibleWindowOf(client, L"TStatusForm"))
    for (HWND panel : VisibleChildrenOf(status, L"TPanel"))
      if (std::wstring text = WindowText(panel); !text.empty()) seen.insert(text);
}

// The colours of the package's helmet and boots pictures (0xRRGGBB, as the
// screen gives them).
constexpr uint32_t HelmRed = 0xE61414, BootsBlue = 0x1414E6;

std::wstring Progress(TI18NTextId id, int n, int total) {
  return I18NText(id) + L" ( " + std::to_wstring(n) + L" / " + std::to_wstring(total) + L" )...";
}

}  // namespace

class ComplectSiteTest : public VelClientMainRoadTest {
 protected:
  // The site and a client folder whose only tool button is the one named
  // (the Dress button unless told), with no sets saved in the data folder.
  void StartWithTheButtonOnly(const std::wstring& dataFolder, const char* button = "DressSpeedButton") {
    for (const std::wstring& name : FilesIn(dataFolder, L"Clothes.dat*"))
      DeleteFileW((dataFolder + name).c_str());
    StartSite(false);
    PrepareFolder();
    ShowOnlyTheButton(button);
  }
  // Saves what the character wears (or holds in its pockets) as a set
  // through the Dress (or Slots) button's menu ("Remove all", then "Save
  // dress" or "Save potions" while the menu has no set).
  bool SaveSetThroughTheMenu(HWND main, const std::wstring& dataFolder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      if (WaitFor([&] { return !FilesIn(dataFolder, L"Clothes.dat*").empty(); }, 100)) return true;
      PressKeys({VK_ESCAPE});
    }
    return false;
  }
  // Chooses the item of the only tool button's menu that lies downs
  // presses of the Down key from the top; false when no menu opened.
  bool ChooseFromButtonMenu(HWND main, int downs) {
    if (!OpenChatButtonMenu(main)) return false;  // the rightmost tool button
    Sleep(300);
    for (int i = 0; i < downs; ++i) PressKeys({VK_DOWN});
    Sleep(300);
    PressKeys({VK_RETURN});
    return true;
  }
};

TEST_F(ComplectSiteTest, SavedSetPutsTheTakenOffItemsBackOn) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  StartWithTheButtonOnly(dataFolder);
  const std::wstring character = Site->Folder().File(L"complect-character");
  testsupport::WriteFileBytes(character, Worn);
  const std::string wornAtFirst = WornItems(Worn);
  bool saved = false, undressed = false, dressed = false;
  std::set<std::wstring> statusTexts;
  auto clothes = [&] { return !FilesIn(dataFolder, L"Clothes.dat*").empty(); };
  // Other programs on the display can take the foreground while keys are
  // typed here, so each step is repeated until its effect is seen.
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    // "Remove all", then "Save dress" (the menu has no set yet).
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      saved = WaitFor(clothes, 100);
      if (!saved) PressKeys({VK_ESCAPE});
    }
    if (!saved) return;
    testsupport::WriteFileBytes(character, Undressed);
    undressed = WornItems(testsupport::ReadFileBytes(character)).empty();
    // A slow game, so that the status window's texts can be watched.
    testsupport::WriteFileBytes(Site->Folder().File(L"complect-action-delay"), "0.4\n");
    // "Remove all", then the set "1".
    for (int attempt = 0; attempt < 3 && !dressed; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      for (int i = 0; i < 300 && !dressed; ++i) {
        NoteStatusTexts(Folder.Path(), statusTexts);
        dressed = WornItems(testsupport::ReadFileBytes(character)) == wornAtFirst;
        Sleep(50);
      }
      if (!dressed) PressKeys({VK_ESCAPE});
    }
    if (!dressed) return;
    WaitFor([&] {
      NoteStatusTexts(Folder.Path(), statusTexts);
      return statusTexts.count(I18NText(ctDressedBang)) > 0;
    }, 40);
    WaitFor([&] { return Requests().find("/main_iframe.php?mode=update_swf") != std::string::npos; }, 100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(saved) << "Save dress wrote the set file\n" << Log();
  EXPECT_TRUE(undressed);
  EXPECT_TRUE(dressed) << WornItems(testsupport::ReadFileBytes(character)) << "\n" << Requests() << Log();
  std::wstring shown;
  for (const std::wstring& text : statusTexts) shown += text + L"\n";
  for (const std::wstring& text : {Progress(ctDressing, 1, 2), Progress(ctDressing, 2, 2), I18NText(ctDressedBang)})
    EXPECT_EQ(statusTexts.count(text), 1u) << TextToUtf8(text) << " among\n" << TextToUtf8(shown);
  const std::string requests = Requests();
  EXPECT_NE(requests.find("code=PUT_ON"), std::string::npos) << requests;
  // After putting a set on, the game page reloads its hidden frame with the
  // items update and its item frame.
  const size_t putOn = requests.find("code=PUT_ON");
  const size_t update = requests.find("/main_iframe.php?mode=update_swf");
  EXPECT_NE(update, std::string::npos) << requests;
  if (putOn != std::string::npos && update != std::string::npos) {
    EXPECT_LT(putOn, update) << requests;
  }
  EXPECT_NE(requests.find("/user_iframe.php", putOn == std::string::npos ? 0 : putOn), std::string::npos) << requests;

  // A restart: the set is read back from the world's file, and its entry
  // puts it on again.
  EXPECT_EQ(FilesIn(dataFolder, L"Clothes.dat*"), std::vector<std::wstring>{L"Clothes.datw1"});
  testsupport::WriteFileBytes(character, Undressed);
  bool again = false;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(requests.size());
    for (int attempt = 0; attempt < 3 && !again; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      again = WaitFor([&] { return WornItems(testsupport::ReadFileBytes(character)) == wornAtFirst; }, 150);
      if (!again) PressKeys({VK_ESCAPE});
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(again) << "the set survived the restart\n" << WornItems(testsupport::ReadFileBytes(character)) << Log();
}

// Pockets through the Slots button's menu: "Save potions" keeps the two
// pockets as set "1"; the game then uses up three potions of the first
// pocket. Putting the set on tops that pocket up with one put-on request and
// takes nothing off (the other pocket holds what the set says and is left
// alone); then the game page's hidden frame loads the items update.
TEST_F(ComplectSiteTest, PocketSetTopsUpAPocketWithoutATakeOffAndRefreshesThePage) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  StartWithTheButtonOnly(dataFolder, "SlotsSpeedButton");
  const std::wstring character = Site->Folder().File(L"complect-character");
  const std::string backpack =
      "id=61\tartikul_id=700\tpicture=ring.png\tcnt=10\tslot_id=\tboe=0\tfill=5\n"
      "id=62\tartikul_id=701\tpicture=helm.png\tcnt=10\tslot_id=\tboe=0\tfill=3\n";
  const std::string variantPocket =
      "id=52\tartikul_id=701\tpicture=helm.png\tcnt=3\tslot_id=VARIANT_EFFECT\tslot_num=2\n";
  const std::string pocket = "id=51\tartikul_id=700\tpicture=ring.png\tslot_id=EFFECT\tslot_num=1\tcnt=";
  testsupport::WriteFileBytes(character, pocket + "5\n" + variantPocket + backpack);
  bool saved = false, toppedUp = false, refreshed = false;
  size_t afterSave = 0;
  std::set<std::wstring> statusTexts;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    saved = SaveSetThroughTheMenu(main, dataFolder);
    if (!saved) return;
    testsupport::WriteFileBytes(character, pocket + "2\n" + variantPocket + backpack);
    testsupport::WriteFileBytes(Site->Folder().File(L"complect-action-delay"), "0.4\n");
    afterSave = Requests().size();
    // "Remove all", then the set "1".
    for (int attempt = 0; attempt < 3 && !toppedUp; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      toppedUp = WaitFor([&] {
        NoteStatusTexts(Folder.Path(), statusTexts);
        return testsupport::ReadFileBytes(character).rfind(pocket + "5\n", 0) == 0;
      }, 150);
      if (!toppedUp) PressKeys({VK_ESCAPE});
    }
    if (!toppedUp) return;
    refreshed = WaitFor([&] {
      NoteStatusTexts(Folder.Path(), statusTexts);
      const std::string requests = Requests();
      const size_t putOn = requests.find("code=PUT_ON", afterSave);
      return putOn != std::string::npos &&
             requests.find("/main_iframe.php?mode=update_swf", putOn) != std::string::npos;
    }, 100);
    WaitFor([&] {
      NoteStatusTexts(Folder.Path(), statusTexts);
      return statusTexts.count(I18NText(ctDressedBang)) > 0;
    }, 40);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  ASSERT_TRUE(saved) << "Save potions wrote the set file\n" << Log();
  EXPECT_TRUE(toppedUp) << testsupport::ReadFileBytes(character) << "\n" << Requests() << Log();
  const std::string run = Requests().substr(std::min(afterSave, Requests().size()));
  EXPECT_EQ(Count(run, "/user_conf.php?mode=artifacts"), 1u) << "one run: nothing was missing\n" << run;
  EXPECT_EQ(Count(run, "code=PUT_ON"), 1u) << run;
  EXPECT_NE(run.find("code=PUT_ON&url_error=error.php&url_success=about%3ablank&artifact_id=61&in[slot_num]=1\n"),
            std::string::npos)
      << run;
  EXPECT_EQ(run.find("code=PUT_OFF"), std::string::npos) << "a pocket is topped up, not emptied first\n" << run;
  EXPECT_NE(testsupport::ReadFileBytes(character).find(variantPocket), std::string::npos) << "the full pocket is kept";
  EXPECT_TRUE(refreshed) << "the hidden frame loaded the items update after the put-on\n" << run;
  EXPECT_NE(run.find("/user_iframe.php", run.find("code=PUT_ON")), std::string::npos) << run;
  std::wstring shown;
  for (const std::wstring& text : statusTexts) shown += text + L"\n";
  for (const std::wstring& text : {Progress(ctDressing, 1, 2), I18NText(ctDressedBang)})
    EXPECT_EQ(statusTexts.count(text), 1u) << TextToUtf8(text) << " among\n" << TextToUtf8(shown);
}

// The set saved from the character's state shows in the Dress button's menu
// with the pictures of its items, read from the content package the client
// fetched from the site at its start: the red helmet (PNG), then the blue
// boots (GIF), each 24 x 24 pixels, 26 pixels apart.
TEST_F(ComplectSiteTest, SetMenuDrawsTheContentPackagesItemPictures) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  StartWithTheButtonOnly(dataFolder);
  testsupport::WriteFileBytes(Site->Folder().File(L"complect-character"), Worn);
  const std::wstring pictures = Folder.File(L"Pub1\\images\\data\\artifacts\\");
  bool packaged = false, saved = false, menuSeen = false;
  testsupport::TWindowShot shot;
  TColourSpread red, blue;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    packaged = WaitFor([&] {
      return GetFileAttributesW((pictures + L"helm.png").c_str()) != INVALID_FILE_ATTRIBUTES &&
             GetFileAttributesW((pictures + L"boots.gif").c_str()) != INVALID_FILE_ATTRIBUTES;
    }, 100);
    saved = SaveSetThroughTheMenu(main, dataFolder);
    if (!saved) return;
    // The menu again, now with the set's entry: photographed once both
    // pictures show (the menu may still be painting), then closed.
    for (int attempt = 0; attempt < 3 && !(red.Count && blue.Count); ++attempt) {
      HWND menu = OpenChatButtonMenu(main);
      if (!menu) continue;
      menuSeen = true;
      for (int i = 0; i < 30; ++i) {
        Sleep(100);
        RECT r;
        if (!GetWindowRect(menu, &r)) break;
        shot = testsupport::ShootScreen(r);
        red = Spread(shot, HelmRed);
        blue = Spread(shot, BootsBlue);
        if (red.Count >= 24 * 24 && blue.Count >= 24 * 24) break;
      }
      PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
      Sleep(300);
    }
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(packaged) << "the content update stored the item pictures\n" << Requests();
  ASSERT_TRUE(saved) << "Save dress wrote the set file\n" << Log();
  ASSERT_TRUE(menuSeen) << "the Dress button's menu opened";
  testsupport::SavePng(shot, std::wstring(VEL_BINARY_DIR) + L"\\ComplectSite-dressmenu.png");
  EXPECT_EQ(red.Count, 24 * 24) << "the helmet's PNG";
  EXPECT_EQ(blue.Count, 24 * 24) << "the boots' GIF";
  EXPECT_EQ(blue.Left - red.Left, 26) << "the helmet first, at a pitch of 26 pixels";
  // The pictures came with the package update, not from the menu.
  const std::string requests = Requests();
  EXPECT_NE(requests.find("/images/data/artifacts/boots.gif"), std::string::npos) << requests;
  const std::string log = Log();
  EXPECT_EQ(log.find("LoadItemImage"), std::string::npos) << log;
}

// An eating set saved earlier, chosen from the Food button's menu: each
// item is used once, the one that takes uses with the set's number; the
// status window closes with "Applied"; then the game page's hidden frame
// loads the items update.
TEST_F(ComplectSiteTest, EatingSetFromTheFoodMenuUsesItsItemsAndRefreshesThePage) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring dataFolder = GetRoamingAppDataFolder() + L"\\Quarrystone\\VelClient3\\";
  for (const std::wstring& name : FilesIn(dataFolder, L"AutoComplect.dat*")) DeleteFileW((dataFolder + name).c_str());
  CreateDirectoryW((GetRoamingAppDataFolder() + L"\\Quarrystone").c_str(), nullptr);
  CreateDirectoryW(dataFolder.c_str(), nullptr);
  TEatingSets sets;
  sets.AddSet(L"1", L"0", L"0");
  sets.AddEntry(0, L"ring.png", L"", L"9", L"0", L"0", L"");
  sets.AddEntry(0, L"helm.png", L"", L"11", L"1", L"3", L"");
  ASSERT_TRUE(sets.Save(dataFolder + L"AutoComplect.datw1"));
  StartSite(false);
  PrepareFolder();
  ShowOnlyTheButton("FoodSpeedButton");
  testsupport::WriteFileBytes(Site->Folder().File(L"eating-usable"),
                              "id=5\tartikul_id=9\tfilter=EFFECT\tpicture=ring.png\n"
                              "id=7\tartikul_id=11\tfilter=OTHER\tcnt=3\taction_cnt=1\tpicture=helm.png\n");
  const std::wstring used = Site->Folder().File(L"eating-used.log");
  bool usedBoth = false, refreshed = false;
  std::set<std::wstring> statusTexts;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    // "Add set", then the set "1".
    for (int attempt = 0; attempt < 3 && !usedBoth; ++attempt) {
      if (!ChooseFromButtonMenu(main, 2)) continue;
      usedBoth = WaitFor([&] {
        NoteStatusTexts(Folder.Path(), statusTexts);
        const std::string lines = testsupport::ReadFileBytes(used);
        return std::count(lines.begin(), lines.end(), '\n') >= 2;
      }, 150);
      if (!usedBoth) PressKeys({VK_ESCAPE});
    }
    if (!usedBoth) return;
    refreshed = WaitFor([&] {
      NoteStatusTexts(Folder.Path(), statusTexts);
      const std::string requests = Requests();
      const size_t lastUse = requests.rfind("mode=do_action");
      return lastUse != std::string::npos && requests.find("/main_iframe.php?mode=update_swf", lastUse) != std::string::npos;
    }, 100);
    WaitFor([&] {
      NoteStatusTexts(Folder.Path(), statusTexts);
      return statusTexts.count(I18NText(ctAppliedText)) > 0;
    }, 20);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(usedBoth) << Requests() << Log();
  EXPECT_EQ(testsupport::ReadFileBytes(used), "id=5\taction_cnt=\nid=7\taction_cnt=3\n");
  EXPECT_TRUE(refreshed) << "the hidden frame loaded the items update after the uses\n" << Requests();
  std::wstring shown;
  for (const std::wstring& text : statusTexts) shown += text + L"\n";
  EXPECT_EQ(statusTexts.count(I18NText(ctAppliedText)), 1u) << TextToUtf8(shown);
}
