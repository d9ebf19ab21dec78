// The eating window " Remembering sets" driven through its controls
// against the local game site: the usable items by display filter, sets
// built with the buttons, rows drawn with the items' pictures (grey for an
// item not usable now), the number of uses set through the use-count
// dialog by a double click, an entry deleted after the question, using a
// set, and the sets kept when the window goes without being closed. Then
// the two tool windows' bounds, saved by their timers after a move.
#include "client/tools/AutoComplectFrm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"
#include "client/shell/ClientIni.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/tools/ComplectFrm.h"
#include "client/tools/FullComplectUseCnt.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ComplectSiteSupport.h"

namespace {

using complecttest::TLoopbackSite;

void Pump(DWORD ms) { testsupport::PumpFor(ms); }

// The use-count dialog, once it is up: types the number and presses OK.
int32_t TypedUses = 0;
bool DialogSeen = false;
void CALLBACK AnswerUseCountDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND window = FindWindowW(nullptr, I18NText(ctEnterNumberOfUses).c_str());
  auto* dialog = window ? dynamic_cast<TfFullComplectUseCnt*>(vcl::TWinControl::FindControl(window)) : nullptr;
  if (!dialog) return;
  KillTimer(nullptr, timer);
  DialogSeen = true;
  dialog->seCount->SetValue(TypedUses);
  dialog->bOk->Click();
}

bool IsGrey(uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return std::abs(r - g) <= 8 && std::abs(g - b) <= 8;
}

class EatingFrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPluginDataFolderForTests(Data.Path(), L"VelClient.exe");
    DiscardClientIni();
    SetClientIniFileForTests(Data.File(L"VelClient.ini"));
  }
  void TearDown() override {
    DiscardClientIni();
    SetClientIniFileForTests(L"");
    SetPluginDataFolderForTests(L"", L"");
    DialogMessageBox() = nullptr;
  }
  void SetSite(const wchar_t* name, const std::string& text) {
    testsupport::WriteFileBytes(Server.Folder().File(name), text);
  }
  // Double-clicks picture place of set row row of the window's set list.
  static void DoubleClickPicture(TAutoComplectForm& form, int row, int place) {
    const RECT rect = form.lbSets->ItemRect(row);
    const LPARAM at = MAKELPARAM(rect.left + 1 + 32 * place + 15, rect.top + 15);
    form.lbSets->Perform(WM_LBUTTONDOWN, MK_LBUTTON, at);
    form.lbSets->Perform(WM_LBUTTONUP, 0, at);
    form.lbSets->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    form.lbSets->Perform(WM_LBUTTONUP, 0, at);
  }

  testsupport::TTempFolder Data;
  testsupport::TCapturingDebug Log;
  testsupport::TPythonServer Server{L"..\\e2e\\game_site.py"};
};

TEST_F(EatingFrmTest, SetsAreBuiltDrawnCountedAndUsedInTheWindow) {
  SetSite(L"eating-usable",
          "id=5\tartikul_id=9\tfilter=EFFECT\tpicture=red.png\tcnt=3\taction_cnt=1\ttitle=Elixir\n"
          "id=7\tartikul_id=11\tfilter=OTHER\tpicture=blue.png\ttitle=Scroll\n"
          "id=8\tartikul_id=12\tfilter=DRESS\tpicture=green.png\ttitle=Cloak\n");
  auto plugin = std::make_unique<TVelAutoComplectInstance>();
  // A set saved earlier: an item that is gone, then the elixir.
  const std::wstring path = plugin->GetNamedDataFilePath(L"AutoComplect.dat", true);
  {
    TEatingSets earlier;
    earlier.AddSet(L"Old", L"0", L"0");
    earlier.AddEntry(0, L"gone.png", L"3", L"99", L"0", L"0", L"");
    earlier.AddEntry(0, L"red.png", L"5", L"9", L"1", L"2", L"Elixir");
    ASSERT_TRUE(earlier.Save(path));
  }
  auto site = std::make_unique<TLoopbackSite>(Server.Port());
  TLoopbackSite* sent = site.get();
  plugin->Site = std::move(site);
  plugin->Install();
  TAutoComplectForm* form = plugin->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Caption(), I18NText(ctRememberingSets));
  EXPECT_EQ(form->bAddItem->Hint(), I18NText(ctAddElement));
  auto& cache = form->ImageCache();
  cache[L"red.png"] = complecttest::Solid(RGB(230, 20, 20));
  cache[L"blue.png"] = complecttest::Solid(RGB(20, 20, 230));
  cache[L"green.png"] = complecttest::Solid(RGB(20, 200, 20));
  cache[L"gone.png"] = complecttest::Solid(RGB(240, 220, 0));

  form->Show();
  EXPECT_EQ(sent->Texts().front(), I18NText(ctReadingPotions));
  ASSERT_EQ(form->lbCurrent->Count(), 1) << "the effects at first";
  form->rgFilterShowItems->Buttons(3)->Click();
  EXPECT_EQ(form->Filter, 3);
  ASSERT_EQ(form->lbCurrent->Count(), 3);
  ASSERT_EQ(form->lbSets->Count(), 1);

  // The elixir twice (it takes uses: one entry counted up), the scroll
  // once, into a new set.
  form->bSaveEating->Click();
  form->lbCurrent->SetItemIndex(0);
  form->bAddItem->Click();
  form->bAddItem->Click();
  form->lbCurrent->SetItemIndex(1);
  form->bAddItem->Click();
  ASSERT_EQ(form->lbSets->Count(), 2);
  EXPECT_EQ(form->lbSets->ItemIndex(), 1);
  EXPECT_EQ(form->eName->Text(), L"2");
  EXPECT_EQ(form->Sets.Artikuls[1], (TItemLines{L"9", L"11"}));
  EXPECT_EQ(form->Sets.Cnts[1], (TItemLines{L"2", L"0"}));
  EXPECT_EQ(form->SetHintAt(POINT{20, form->lbSets->ItemRect(1).top + 10}), L"Elixir");

  // The rows as the screen shows them: the gone item grey, the elixir red.
  SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  bool drawn = false;
  for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    form->lbSets->Invalidate();
    Pump(150);
    const testsupport::TWindowShot shot = testsupport::ShootWindow(form->lbSets->Handle());
    const RECT old = form->lbSets->ItemRect(0);
    const uint32_t gone = shot.At(old.left + 1 + 20, old.top + 6);
    const uint32_t elixir = shot.At(old.left + 33 + 20, old.top + 6);
    drawn = IsGrey(gone) && gone != 0xFFFFFF && elixir == 0xE61414;
  }
  EXPECT_TRUE(drawn) << "the unusable item grey, the usable one in colour";

  // A double click on the elixir of set "2": its number of uses through
  // the dialog; on the scroll (no uses): deleted after the question.
  TypedUses = 1000;
  DialogSeen = false;
  SetTimer(nullptr, 0, 50, AnswerUseCountDialog);
  DoubleClickPicture(*form, 1, 0);
  EXPECT_TRUE(DialogSeen);
  EXPECT_EQ(form->Sets.Cnts[1], (TItemLines{L"1000", L"0"}));
  std::vector<std::wstring> questions;
  DialogMessageBox() = [&questions](const std::wstring& text, const std::wstring&, unsigned) {
    questions.push_back(text);
    return IDYES;
  };
  DoubleClickPicture(*form, 1, 1);
  EXPECT_EQ(questions, std::vector<std::wstring>{I18NText(ctDeleteElementQuestion)});
  EXPECT_EQ(form->Sets.Artikuls[1], TItemLines{L"9"});

  form->lbSets->SetItemIndex(1);
  form->lbSets->OnClick(nullptr);
  form->eName->SetText(L"Evening");
  form->bRename->Click();
  EXPECT_EQ(form->lbSets->Items(1), L"Evening");
  Pump(200);
  ASSERT_TRUE(testsupport::BindTestZLib());
  testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\EatingSetsFrm.png");

  // Apply: the elixir with its 1000 uses.
  form->bEat->Click();
  EXPECT_EQ(testsupport::ReadFileBytes(Server.Folder().File(L"eating-used.log")), "id=5\taction_cnt=1000\n");
  EXPECT_EQ(sent->Texts().back(), I18NText(ctAppliedText));

  // The program ends with the window open: the sets are kept.
  plugin.reset();
  TEatingSets saved;
  EXPECT_TRUE(saved.Load(path));
  EXPECT_EQ(saved.Names, (std::vector<std::wstring>{L"Old", L"Evening"}));
  EXPECT_EQ(saved.Cnts[1], TItemLines{L"1000"});
}

// Moved windows keep their bounds: the eating window within a second, the
// equipment window within ten seconds, without being closed.
TEST_F(EatingFrmTest, MovedWindowsSaveTheirBoundsByTimer) {
  TVelAutoComplectInstance eating;
  eating.Site = std::make_unique<TLoopbackSite>(Server.Port());
  eating.Install();
  TVelComplectInstance complect;
  complect.Site = std::make_unique<TLoopbackSite>(Server.Port());
  complect.Install();
  struct Case {
    vcl::TForm* Form;
    const wchar_t* Section;
    int Left;
  } const cases[] = {{eating.Form(), L"TAutoComplectForm", 37}, {complect.Form(), L"TComplectForm", 53}};
  for (const Case& c : cases) {
    c.Form->Show();
    c.Form->SetBounds(c.Left, 41, 600, 440);
  }
  EXPECT_TRUE(eating.Form()->NeedSavePos());
  EXPECT_TRUE(complect.Form()->NeedSavePos());
  for (int i = 0; i < 150; ++i) {
    if (ClientIni().ReadInteger(L"TAutoComplectForm", L"Left", -1) == 37 &&
        ClientIni().ReadInteger(L"TComplectForm", L"Left", -1) == 53)
      break;
    Pump(100);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ClientIni().ReadInteger(c.Section, L"Left", -1), c.Left) << c.Section;
    EXPECT_EQ(ClientIni().ReadInteger(c.Section, L"Top", -1), 41) << c.Section;
  }
  EXPECT_FALSE(eating.Form()->NeedSavePos());
  EXPECT_FALSE(complect.Form()->NeedSavePos());
}

// The display filter and the confirmation check box are kept in the
// settings when the window goes, and come back with the next one; with
// confirmation on, a set is used only after a yes.
TEST_F(EatingFrmTest, FilterAndConfirmationAreKeptAndTheQuestionGuardsAUse) {
  SetSite(L"eating-usable", "id=5\tartikul_id=9\tfilter=EFFECT\tpicture=red.png\n");
  auto plugin = std::make_unique<TVelAutoComplectInstance>();
  {
    TEatingSets earlier;
    earlier.AddSet(L"Tea", L"0", L"0");
    earlier.AddEntry(0, L"red.png", L"5", L"9", L"0", L"0", L"");
    ASSERT_TRUE(earlier.Save(plugin->GetNamedDataFilePath(L"AutoComplect.dat", true)));
  }
  plugin->Site = std::make_unique<TLoopbackSite>(Server.Port());
  plugin->Install();
  TAutoComplectForm* form = plugin->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Filter, 0);
  EXPECT_FALSE(form->chkAskForConfirmation->Checked());
  form->rgFilterShowItems->Buttons(2)->Click();
  form->chkAskForConfirmation->SetChecked(true);
  EXPECT_TRUE(form->Confirmation);

  std::vector<std::wstring> questions;
  int answer = IDNO;
  DialogMessageBox() = [&](const std::wstring& text, const std::wstring& caption, unsigned flags) {
    questions.push_back(text);
    EXPECT_EQ(caption, I18NText(ctConfirmationCaption));
    EXPECT_EQ(flags & MB_YESNO, static_cast<unsigned>(MB_YESNO));
    return answer;
  };
  form->lbSets->SetItemIndex(0);
  form->lbSets->OnClick(nullptr);
  form->bEat->Click();
  EXPECT_EQ(questions, std::vector<std::wstring>{I18NText(ctUseThisSet)});
  EXPECT_EQ(testsupport::ReadFileBytes(Server.Folder().File(L"eating-used.log")), "") << "no: nothing used";
  answer = IDYES;
  form->bEat->Click();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(testsupport::ReadFileBytes(Server.Folder().File(L"eating-used.log")), "id=5\taction_cnt=\n");

  plugin.reset();  // the window goes without being closed
  EXPECT_EQ(ClientIni().ReadInteger(L"AutoComplect", L"Filter", -1), 2);
  EXPECT_TRUE(ClientIni().ReadBool(L"AutoComplect", L"Confirmation", false));
  TVelAutoComplectInstance again;
  again.Site = std::make_unique<TLoopbackSite>(Server.Port());
  again.Install();
  ASSERT_NE(again.Form(), nullptr);
  EXPECT_EQ(again.Form()->Filter, 2);
  EXPECT_TRUE(again.Form()->chkAskForConfirmation->Checked());
}

}  // namespace
