// The equipment-set and eating-set plug-ins without the main window,
// against the local game site: the plug-ins' identity and import sections,
// saving the character's state as new sets (names, file), the menus' items
// and their put-on entries, the pictures the menus and the set lists draw
// on the screen, and the menus kept shut while a set is put on.
#include "client/tools/ComplectFrm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/tools/AutoComplectFrm.h"
#include "client/tools/FullComplectUseCnt.h"
#include "common/FileUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ComplectSiteSupport.h"

namespace {

using testsupport::Spread;
using testsupport::TColourSpread;

using complecttest::SiteRequests;
using complecttest::TLoopbackSite;

// The loopback site that runs a hook before every action request (while a
// set is being put on).
class THookedSite : public TLoopbackSite {
 public:
  using TLoopbackSite::TLoopbackSite;
  int32_t Get(const std::wstring& url) override {
    if (BeforeAction) BeforeAction();
    return TLoopbackSite::Get(url);
  }
  std::function<void()> BeforeAction;
};

constexpr uint32_t Red = 0xE61414, Blue = 0x1414E6;  // as the screen gives them (0xRRGGBB)

// The open pop-up menu, photographed once it shows both pictures (or after
// two seconds), then closed; MenuSeen tells whether one opened at all.
bool MenuSeen = false;
int MenuTicks = 0;
testsupport::TWindowShot MenuShot;
void CALLBACK ShootAndCloseMenu(HWND, UINT, UINT_PTR, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (!menu || !IsWindowVisible(menu)) return;
  MenuSeen = true;
  MenuShot = testsupport::ShootWindow(menu);
  if ((Spread(MenuShot, Red).Count > 0 && Spread(MenuShot, Blue).Count > 0) || ++MenuTicks > 40) EndMenu();
}

class ComplectFrmTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPluginDataFolderForTests(Data.Path(), L"VelClient.exe"); }
  void TearDown() override { SetPluginDataFolderForTests(L"", L""); }
  void SetCharacter(const std::string& lines) {
    testsupport::WriteFileBytes(Server.Folder().File(L"complect-character"), lines);
  }
  // The site's loopback client, owned by the plug-in.
  TLoopbackSite* GiveSite(std::unique_ptr<TComplectSite>& slot) {
    auto site = std::make_unique<TLoopbackSite>(Server.Port());
    TLoopbackSite* raw = site.get();
    slot = std::move(site);
    return raw;
  }
  static std::vector<std::wstring> Captions(vcl::TPopupMenu* menu) {
    std::vector<std::wstring> captions;
    for (int i = 0; i < menu->Items()->Count(); ++i) captions.push_back(menu->Items()->Items(i)->Caption());
    return captions;
  }

  testsupport::TTempFolder Data;
  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
};

TEST_F(ComplectFrmTest, ProductClassesAndImportSections) {
  const std::unique_ptr<TObject> complect = MakeVelComplectInstance();
  auto* plugin = dynamic_cast<TComplectInstance*>(complect.get());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->ClassName(), L"TVelComplectInstance");
  EXPECT_EQ(plugin->GetDataFileName(), L"Clothes.dat");
  EXPECT_TRUE(plugin->IsPerWorld());
  EXPECT_EQ(plugin->GetDisplayName(), I18NText(ctClothingSets) + L"/" + I18NText(ctEquippingPockets));
  TImportPluginInfoArray sections;
  plugin->ListImportSections(sections);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].Section, L"DressPlugin");
  EXPECT_EQ(sections[1].Section, L"SlotsPlugin");
  EXPECT_FALSE(plugin->ImportSettings(L"SlotsPlugin")) << "no older file";

  const std::unique_ptr<TObject> eating = MakeVelAutoComplectInstance();
  auto* food = dynamic_cast<TAutoComplectInstance*>(eating.get());
  ASSERT_NE(food, nullptr);
  EXPECT_EQ(food->ClassName(), L"TVelAutoComplectInstance");
}

// Saving the state twice names the sets "1" and "2" and writes the file at
// once; the menu lists them between "Remove all" and "Save dress"; a set's
// entry puts it on; Stop drops the sets and a new Install reads them again.
TEST_F(ComplectFrmTest, SavedSetsReachTheFileAndTheMenu) {
  TVelComplectInstance plugin;
  TLoopbackSite* site = GiveSite(plugin.Site);
  plugin.Install();
  TComplectForm* form = plugin.Form();
  ASSERT_NE(form, nullptr);
  SetCharacter("id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=HEAD\n"
               "id=51\tartikul_id=700\tcnt=2\tpicture=p.png\tslot_id=EFFECT\tslot_num=1\n"
               "id=21\tartikul_id=300\tkey=k300\tpicture=boots.png\tslot_id=\tboe=0\twear_slot=FEET\n");
  form->bSaveDressClick();
  form->bSaveSlotsClick();
  SetCharacter("id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=\tboe=0\n"
               "id=21\tartikul_id=300\tkey=k300\tpicture=boots.png\tslot_id=FEET\n");
  form->bSaveDressClick();
  ASSERT_EQ(plugin.Sets.Dresses.size(), 2u);
  EXPECT_EQ(plugin.Sets.Dresses[0]->Name, L"1");
  EXPECT_EQ(plugin.Sets.Dresses[1]->Name, L"2");
  EXPECT_EQ(plugin.Sets.Dresses[0]->Artikuls, TItemLines{L"100"});
  EXPECT_EQ(plugin.Sets.Dresses[0]->Key, TItemLines{L"k100"});
  EXPECT_TRUE(plugin.Sets.Dresses[0]->Ids.empty());
  ASSERT_EQ(plugin.Sets.Slots.size(), 1u);
  EXPECT_EQ(plugin.Sets.Slots[0]->Cnts, TItemLines{L"2"});
  EXPECT_EQ(plugin.Sets.Slots[0]->SortedImgs, TItemLines{L"p.png"});
  EXPECT_EQ(site->Last().Text, I18NText(ctSavedBang));

  // The file holds what was saved.
  TComplectSets read;
  EXPECT_TRUE(read.LoadSets(ckClothing | ckPockets, plugin.GetDataFilePath()));
  EXPECT_EQ(read.Dresses.size(), 2u);
  EXPECT_EQ(read.Slots.size(), 1u);

  form->BuildDressMenu();
  EXPECT_EQ(Captions(form->Menu()),
            (std::vector<std::wstring>{I18NText(ctRemoveAll), L"-", L"1", L"2", L"-", I18NText(ctSaveDress), L"-",
                                       I18NText(ctSettingsEllipsis)}));
  EXPECT_TRUE(form->Menu()->Items()->Items(2)->OwnerDraw());
  EXPECT_FALSE(form->Menu()->Items()->Items(0)->OwnerDraw());
  form->Menu()->Items()->Items(2)->Click();  // set "1": the helm back on, the boots off
  const std::vector<std::string> requests = SiteRequests(Server);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].find("GET /action_run.php?code=PUT_OFF"), 0u);
  EXPECT_NE(requests.back().find("code=PUT_ON"), std::string::npos);
  EXPECT_NE(requests.back().find("artifact_id=11&"), std::string::npos);
  EXPECT_EQ(site->Last().Text, I18NText(ctDressedBang));

  form->BuildSlotMenu();
  EXPECT_EQ(Captions(form->Menu())[4], I18NText(ctSavePotions));

  plugin.Stop();
  EXPECT_EQ(plugin.Form(), nullptr);
  EXPECT_TRUE(plugin.Sets.Dresses.empty());
  // A new Install loads the world's file again.
  plugin.Install();
  EXPECT_EQ(plugin.Sets.Dresses.size(), 2u);
}

// The older client's pocket sets are appended to the current ones, the
// clothing sets are left alone, and the file is saved at once.
TEST_F(ComplectFrmTest, ImportAppendsTheChosenKindOnly) {
  TComplectSets older;
  auto slot = std::make_unique<TSlotItem>();
  slot->Name = L"old potions";
  slot->Artikuls = {L"700"};
  older.Slots.push_back(std::move(slot));
  auto dress = std::make_unique<TDressItem>();
  dress->Name = L"old dress";
  older.Dresses.push_back(std::move(dress));
  TVelComplectInstance plugin;
  ASSERT_TRUE(older.SaveSets(plugin.GetDataFilePathFor(false)));
  EXPECT_TRUE(plugin.ImportSettings(L"SlotsPlugin"));
  EXPECT_FALSE(plugin.ImportSettings(L"MainPlugin"));
  ASSERT_EQ(plugin.Sets.Slots.size(), 1u);
  EXPECT_TRUE(plugin.Sets.Dresses.empty());
  TComplectSets saved;
  EXPECT_TRUE(saved.LoadSets(ckClothing | ckPockets, plugin.GetDataFilePath()));
  EXPECT_EQ(saved.Slots.size(), 1u);
  EXPECT_EQ(saved.Slots[0]->Name, L"old potions");
}

// The window's pages: the lists follow the sets, a row shows its name in
// the name field, rename and delete change the set and the file at once.
TEST_F(ComplectFrmTest, WindowListsRenameAndDelete) {
  TVelComplectInstance plugin;
  GiveSite(plugin.Site);
  plugin.Install();
  TComplectForm* form = plugin.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Caption(), L" " + I18NText(ctSavingSets));
  SetCharacter("id=11\tartikul_id=100\tkey=k100\tpicture=helm.png\tslot_id=HEAD\n");
  form->bSaveDress->Click();
  form->bSaveDress->Click();
  ASSERT_EQ(form->lbDress->Count(), 2);
  EXPECT_EQ(form->lbDress->ItemIndex(), 1) << "the new set is selected";
  EXPECT_EQ(form->eDress->Text(), L"2");
  form->lbDress->SetItemIndex(0);
  form->lbDress->OnClick(nullptr);
  EXPECT_EQ(form->eDress->Text(), L"1");
  form->eDress->SetText(L"Battle");
  form->bDress->Click();
  EXPECT_EQ(plugin.Sets.Dresses[0]->Name, L"Battle");
  EXPECT_EQ(form->lbDress->Items(0), L"Battle");
  form->bDressDelete->Click();
  ASSERT_EQ(plugin.Sets.Dresses.size(), 1u);
  EXPECT_EQ(plugin.Sets.Dresses[0]->Name, L"2");
  EXPECT_EQ(form->eDress->Text(), L"2") << "the name field follows the new selection";
  TComplectSets saved;
  EXPECT_TRUE(saved.LoadSets(ckClothing | ckPockets, plugin.GetDataFilePath()));
  ASSERT_EQ(saved.Dresses.size(), 1u);
  EXPECT_EQ(saved.Dresses[0]->Name, L"2");
  EXPECT_EQ(form->lbSlots->Count(), 0);
  EXPECT_EQ(form->eSlot->Text(), L"");
}

// The number-of-uses dialog keeps to 1 ... 1000; OK stores the value,
// Delete raises the flag and leaves the number.
TEST_F(ComplectFrmTest, UseCountDialogBoundsAndButtons) {
  struct Case {
    int32_t Start, Typed, Shown, Stored;
  } const cases[] = {{5, 7, 5, 7}, {1000, 1000, 1000, 1000}, {5000, 1, 1000, 1}, {0, 2000, 1, 1000}};
  for (const Case& c : cases) {
    FullComplectUseCount = c.Start;
    vcl::TComponentPtr<TfFullComplectUseCnt> dialog(new TfFullComplectUseCnt(nullptr));
    dialog->AfterConstruction();
    EXPECT_EQ(dialog->seCount->Value(), c.Shown) << c.Start;
    EXPECT_EQ(dialog->Caption(), I18NText(ctEnterNumberOfUses));
    dialog->seCount->SetValue(c.Typed);
    dialog->bOk->Click();
    EXPECT_EQ(FullComplectUseCount, c.Stored) << c.Start;
  }
  FullComplectDeleteEntry = false;
  FullComplectUseCount = 3;
  vcl::TComponentPtr<TfFullComplectUseCnt> dialog(new TfFullComplectUseCnt(nullptr));
  dialog->AfterConstruction();
  dialog->bDelete->Click();
  EXPECT_TRUE(FullComplectDeleteEntry);
  EXPECT_EQ(FullComplectUseCount, 3);
}

// The set entries of both menus draw the set's pictures at 24 x 24 pixels
// on the menu window, the pocket menu in pocket order; the window's rows
// draw them at 30 x 30. While a set is being put on, neither button's menu
// opens or is rebuilt.
TEST_F(ComplectFrmTest, MenusAndRowsDrawThePicturesAndStayShutDuringARun) {
  TVelComplectInstance plugin;
  auto owned = std::make_unique<THookedSite>(Server.Port());
  THookedSite* site = owned.get();
  plugin.Site = std::move(owned);
  plugin.Install();
  TComplectForm* form = plugin.Form();
  ASSERT_NE(form, nullptr);
  // Worn: the red helmet, then the blue boots; pockets: the blue potion in
  // pocket 2 before the red one in pocket 1.
  SetCharacter("id=11\tartikul_id=100\tkey=k100\tpicture=red.png\tslot_id=HEAD\n"
               "id=12\tartikul_id=200\tkey=k200\tpicture=blue.png\tslot_id=FEET\n"
               "id=51\tartikul_id=701\tcnt=2\tpicture=blue.png\tslot_id=EFFECT\tslot_num=2\n"
               "id=52\tartikul_id=700\tcnt=3\tpicture=red.png\tslot_id=EFFECT\tslot_num=1\n");
  form->bSaveDressClick();  // as the menus' save entries do
  form->bSaveSlotsClick();
  ASSERT_EQ(plugin.Sets.Slots.size(), 1u);
  EXPECT_EQ(form->lbDress->Count(), 1) << "the saved set has its row";
  EXPECT_EQ(form->lbSlots->Count(), 1);
  EXPECT_EQ(form->lbSlots->ItemIndex(), 0);
  EXPECT_EQ(form->eSlot->Text(), L"1");
  EXPECT_EQ(plugin.Sets.Slots[0]->SortedImgs, (TItemLines{L"red.png", L"blue.png"}));
  form->ImageCache()[L"red.png"] = complecttest::Solid(RGB(0xE6, 0x14, 0x14));
  form->ImageCache()[L"blue.png"] = complecttest::Solid(RGB(0x14, 0x14, 0xE6));
  ASSERT_TRUE(testsupport::BindTestZLib());
  ASSERT_TRUE(testsupport::MoveCursorTo(120, 120));

  struct Case {
    const char* Menu;
    void (TComplectForm::*Show)();
    const wchar_t* Png;
  } const cases[] = {{"clothing", &TComplectForm::ShowDressMenu, L"ComplectDressMenu.png"},
                     {"pockets", &TComplectForm::ShowSlotMenu, L"ComplectSlotMenu.png"}};
  for (const Case& c : cases) {
    MenuSeen = false;
    MenuTicks = 0;
    MenuShot = {};
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, ShootAndCloseMenu);
    (form->*c.Show)();
    KillTimer(nullptr, timer);
    ASSERT_TRUE(MenuSeen) << c.Menu;
    testsupport::SavePng(MenuShot, std::wstring(VEL_BINARY_DIR) + L"\\" + c.Png);
    const TColourSpread red = Spread(MenuShot, Red), blue = Spread(MenuShot, Blue);
    EXPECT_EQ(red.Count, 24 * 24) << c.Menu;
    EXPECT_EQ(blue.Count, 24 * 24) << c.Menu;
    EXPECT_EQ(blue.Left - red.Left, 26) << c.Menu << ": red first, at a pitch of 26 pixels";
  }

  // The window's clothing list: a row of 32 pixels, pictures of 30 x 30.
  form->Show();
  EXPECT_EQ(form->lbDress->ItemRect(0).bottom - form->lbDress->ItemRect(0).top, 32);
  testsupport::TWindowShot rows;
  for (int attempt = 0; attempt < 20; ++attempt) {
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    form->lbDress->Invalidate();
    testsupport::PumpFor(150);
    rows = testsupport::ShootWindow(form->lbDress->Handle());
    if (Spread(rows, Red).Count == 30 * 30 && Spread(rows, Blue).Count == 30 * 30) break;
  }
  EXPECT_EQ(Spread(rows, Red).Count, 30 * 30);
  EXPECT_EQ(Spread(rows, Blue).Count, 30 * 30);
  EXPECT_EQ(Spread(rows, Blue).Left - Spread(rows, Red).Left, 32);
  testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\ComplectSetsFrm.png");
  form->Hide();

  // Put the clothing set on (the boots come off first): at every action
  // request both menus are asked for, and none opens or is rebuilt.
  SetCharacter("id=11\tartikul_id=100\tkey=k100\tpicture=red.png\tslot_id=\tboe=0\n"
               "id=12\tartikul_id=200\tkey=k200\tpicture=blue.png\tslot_id=\tboe=0\n"
               "id=13\tartikul_id=300\tkey=k300\tpicture=green.png\tslot_id=HEAD\n");
  form->BuildSlotMenu();
  const std::vector<std::wstring> slotMenu = Captions(form->Menu());
  int actions = 0;
  site->BeforeAction = [&] {
    ++actions;
    EXPECT_TRUE(form->FRedressInProgress());
    form->ShowDressMenu();
    form->ShowSlotMenu();
  };
  MenuSeen = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, ShootAndCloseMenu);
  form->DressIndex = 0;
  form->bDressPutOnClick();
  testsupport::PumpFor(100);
  KillTimer(nullptr, timer);
  site->BeforeAction = nullptr;
  EXPECT_EQ(actions, 3) << "one take-off, two put-ons";
  EXPECT_FALSE(MenuSeen);
  EXPECT_EQ(Captions(form->Menu()), slotMenu);
  EXPECT_EQ(site->Last().Text, I18NText(ctDressedBang));
  EXPECT_FALSE(form->FRedressInProgress());
}

}  // namespace
