// A form holding every control of the layer, saved as a screenshot in the
// build folder (VclShowcase.png) for a person to look at; the check list
// box, speed buttons, image and paint box; the file dialogs driven from a
// timer.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestSupport.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

class ShowcaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
};

// Creates a control whose owner is also its parent, and sets size and caption before SetParent, so
// the control joins the parent with its bounds in place. An empty caption leaves whatever the
// control started with. The pointer comes back so that calls can be chained.
template <class T>
T* Place(TWinControl* parent, int left, int top, int width, int height,
         const std::wstring& caption = L"") {
  T* control = new T(parent);
  control->SetBounds(left, top, width, height);
  if (!caption.empty()) control->SetCaption(caption);
  control->SetParent(parent);
  return control;
}

// Draws a white square inside a coloured frame. FillRect leaves out the right and bottom edges, so
// {5, 5, 11, 11} paints pixels 5 to 10 and leaves 5 pixels of colour on each side.
void Glyph(TBitmap& bitmap, TColor color) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(16, 16);
  bitmap.Canvas().Brush().Color = color;
  bitmap.Canvas().FillRect({0, 0, 16, 16});
  bitmap.Canvas().Brush().Color = clWhite;
  bitmap.Canvas().FillRect({5, 5, 11, 11});
}

TEST_F(ShowcaseTest, FormWithEveryControl) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  form->SetCaption(L"Every control");
  form->SetBounds(500, 450, 760, 560);
  auto* menu = new TMainMenu(form.get());
  for (const wchar_t* caption : {L"&File", L"&Edit", L"&Help"}) {
    auto* item = new TMenuItem(form.get());
    item->SetCaption(caption);
    auto* sub = new TMenuItem(form.get());
    sub->SetCaption(L"Open");
    sub->SetShortCut(TextToShortCut(L"Ctrl+O"));
    item->Add(sub);
    menu->Items()->Add(item);
  }
  form->SetMenu(menu);

  auto* toolbar = Place<TPanel>(form.get(), 0, 0, 760, 32);
  toolbar->SetAlign(alTop);
  toolbar->SetShowCaption(false);
  int x = 4;
  for (TColor color : {clRed, clGreen, clBlue}) {
    auto* button = Place<TSpeedButton>(toolbar, x, 4, 24, 24);
    Glyph(button->Glyph(), color);
    button->SetFlat(true);
    button->SetGroupIndex(1);
    button->SetHint(L"Speed button");
    x += 26;
  }
  // x has gone from 4 to 82 in three steps of 26, so this button starts at 90.
  Place<TSpeedButton>(toolbar, x + 8, 4, 70, 24, L"Caption");
  Place<TLabel>(form.get(), 10, 42, 80, 17, L"A label:");
  Place<TEdit>(form.get(), 90, 40, 120, 21, L"An edit");
  Place<TButton>(form.get(), 220, 38, 75, 25, L"Button");
  Place<TCheckBox>(form.get(), 305, 42, 90, 17, L"Check box")->SetChecked(true);
  Place<TRadioButton>(form.get(), 400, 42, 90, 17, L"Radio")->SetChecked(true);
  auto* spin = Place<TSpinEdit>(form.get(), 500, 40, 60, 21);
  spin->SetValue(42);

  auto* combo = Place<TComboBox>(form.get(), 10, 72, 140, 21);
  for (const wchar_t* item : {L"Alpha", L"Beta", L"Gamma"}) combo->AddItem(item);
  combo->SetItemIndex(1);
  auto* comboEx = Place<TComboBoxEx>(form.get(), 160, 72, 140, 21);
  comboEx->AddHistory(L"history entry");
  comboEx->SetItemIndex(0);
  auto* track = Place<TTrackBar>(form.get(), 310, 66, 150, 32);
  track->SetRange(0, 10);
  track->SetPosition(6);
  Place<TDateTimePicker>(form.get(), 470, 72, 130, 21);

  auto* list = Place<TListBox>(form.get(), 10, 104, 130, 90);
  for (const wchar_t* item : {L"List item 1", L"List item 2", L"List item 3"}) list->AddItem(item);
  list->SetItemIndex(1);
  auto* checks = Place<TCheckListBox>(form.get(), 150, 104, 150, 90);
  for (const wchar_t* item : {L"Checked", L"Not checked", L"Checked too"}) checks->AddItem(item);
  checks->SetChecked(0, true);
  checks->SetChecked(2, true);
  auto* memo = Place<TMemo>(form.get(), 310, 104, 180, 90);
  memo->SetLines({L"A memo", L"with three", L"lines"});
  auto* group = Place<TRadioGroup>(form.get(), 500, 104, 120, 90, L"Radio group");
  group->SetItems({L"First", L"Second"});
  group->SetItemIndex(0);

  auto* pages = Place<TPageControl>(form.get(), 10, 204, 300, 150);
  for (const wchar_t* caption : {L"General", L"Advanced", L"About"}) {
    auto* sheet = new TTabSheet(form.get());
    sheet->SetCaption(caption);
    sheet->SetPageControl(pages);
    Place<TLabel>(sheet, 10, 10, 200, 17, std::wstring(L"Page ") + caption);
  }
  auto* grid = Place<TStringGrid>(form.get(), 320, 204, 300, 150);
  // The counts are set before any cell is written. Row 0 holds the headings, so the cell loop
  // starts at row 1 and ends at 11.
  grid->SetColCount(3);
  grid->SetRowCount(12);
  grid->SetDefaultRowHeight(20);
  grid->SetOptions(goRowSelect | goColSizing | goVertLine | goHorzLine | goFixedVertLine);
  for (int col = 0; col < 3; ++col) grid->SetCells(col, 0, L"Column " + std::to_wstring(col + 1));
  for (int row = 1; row < 12; ++row)
    for (int col = 0; col < 3; ++col)
      grid->SetCells(col, row, L"Cell " + std::to_wstring(row) + L"," + std::to_wstring(col));
  // Wrapping is turned on before TextHeight is asked, because the height of the long text depends
  // on how it breaks; only then can row 2 be made tall enough for it.
  grid->SetWordWrap(true);
  grid->SetCells(2, 2, L"a long wrapped cell text");
  grid->SetRowHeights(2, grid->TextHeight(2, 2));
  grid->SetRow(3);

  auto* image = Place<TImage>(form.get(), 10, 364, 64, 64);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(32, 32);
  bitmap->Canvas().Brush().Color = clNavy;
  bitmap->Canvas().FillRect({0, 0, 32, 32});
  bitmap->Canvas().Brush().Color = clYellow;
  bitmap->Canvas().FillRect({8, 8, 24, 24});
  image->Picture().SetGraphic(std::move(bitmap));
  image->SetStretch(true);
  auto* paint = Place<TPaintBox>(form.get(), 84, 364, 120, 64);
  int paints = 0;
  paint->OnPaint = [&](TObject*) {
    ++paints;
    TCanvas& canvas = paint->Canvas();
    canvas.Brush().Color = clWhite;
    canvas.Pen().Color = clMaroon;
    canvas.Rectangle(0, 0, 120, 64);
    // Cleared only after Rectangle has used the white brush, so that TextOut draws its letters
    // without a background box.
    canvas.Brush().Style = bsClear;
    canvas.TextOut(8, 24, L"Paint box");
  };
  auto* bevel = Place<TBevel>(form.get(), 214, 364, 100, 64);
  bevel->SetShape(bsFrame);
  Place<TGroupBox>(form.get(), 324, 364, 140, 64, L"Group box");

  form->Show();
  // Paints the form and its children at once instead of waiting for paint messages. The pump after
  // it has a condition that is never met, and so gives the window 300 ms to settle before the
  // screenshot.
  RedrawWindow(form->Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  vcltest::PumpUntil([] { return false; }, 300);
  EXPECT_GT(paints, 0);
  // The image stretched its 32-pixel picture over 64 pixels.
  EXPECT_EQ(image->DestRect().right, 64);
  const std::string path = vcltest::SaveScreenshot("VclShowcase", form->Handle());
  EXPECT_FALSE(path.empty());
}

TEST_F(ShowcaseTest, CheckListBoxTogglesByClickAndSpace) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  form->SetBounds(900, 60, 300, 200);
  auto* checks = Place<TCheckListBox>(form.get(), 10, 10, 200, 120);
  for (const wchar_t* item : {L"one", L"two"}) checks->AddItem(item);
  int toggles = 0;
  checks->OnClickCheck = [&](TObject*) { ++toggles; };
  form->Show();
  // The rectangle is in the list's client coordinates. A point 5 pixels in from its left edge
  // falls on the check box, while x = 100, used further down, falls on the text.
  const RECT second = checks->ItemRect(1);
  SendMessageW(checks->Handle(), WM_LBUTTONDOWN, MK_LBUTTON,
               MAKELPARAM(second.left + 5, second.top + 5));
  SendMessageW(checks->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(second.left + 5, second.top + 5));
  EXPECT_TRUE(checks->Checked(1));
  EXPECT_FALSE(checks->Checked(0));
  // A click on the text selects without toggling.
  SendMessageW(checks->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, checks->ItemRect(0).top + 5));
  SendMessageW(checks->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(100, checks->ItemRect(0).top + 5));
  EXPECT_FALSE(checks->Checked(0));
  EXPECT_EQ(checks->ItemIndex(), 0);
  SendMessageW(checks->Handle(), WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(checks->Checked(0));
  // One toggle came from the click on the box and one from Space, which acts on the selected item;
  // the click on the text adds none.
  EXPECT_EQ(toggles, 2);
  // States stay with their items when one is inserted before them.
  checks->InsertItem(0, L"zero");
  // The items checked at 0 and 1 have moved to 1 and 2, and the new one starts unchecked.
  EXPECT_FALSE(checks->Checked(0));
  EXPECT_TRUE(checks->Checked(1));
  EXPECT_TRUE(checks->Checked(2));
}

TEST_F(ShowcaseTest, SpeedButtonGroupsAndImagePlacement) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  form->SetBounds(900, 60, 300, 200);
  std::vector<TSpeedButton*> group;
  for (int i = 0; i < 3; ++i) {
    auto* button = Place<TSpeedButton>(form.get(), 10 + i * 30, 10, 25, 25);
    button->SetGroupIndex(1);
    group.push_back(button);
  }
  auto* plain = Place<TSpeedButton>(form.get(), 120, 10, 25, 25);
  form->Show();
  auto click = [&](TSpeedButton* button) {
    // The clicks go to the form in its own coordinates, not to the button: a speed button has no
    // window, and the form has to find it at that point.
    const LPARAM at = MAKELPARAM(button->Left() + 5, button->Top() + 5);
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, at);
  };
  click(group[1]);
  EXPECT_TRUE(group[1]->Down());
  click(group[2]);
  EXPECT_FALSE(group[1]->Down()) << "one button of a group is down";
  EXPECT_TRUE(group[2]->Down());
  click(group[2]);
  EXPECT_TRUE(group[2]->Down()) << "the last one stays down without AllowAllUp";
  for (TSpeedButton* button : group) button->SetAllowAllUp(true);
  click(group[2]);
  EXPECT_FALSE(group[2]->Down());
  int clicks = 0;
  plain->OnClick = [&](TObject*) { ++clicks; };
  click(plain);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(plain->Down()) << "no group: never down";

  auto* image = Place<TImage>(form.get(), 10, 50, 100, 50);
  auto picture = std::make_unique<TBitmap>();
  picture->SetSize(40, 40);
  image->Picture().SetGraphic(std::move(picture));
  EXPECT_EQ(image->DestRect().right, 40);
  image->SetStretch(true);
  image->SetProportional(true);
  image->SetCenter(true);
  // The 40 by 40 picture has to fit into 100 by 50, so the smaller scale wins: 50 / 40 = 1.25
  // gives 50 by 50. Centring leaves (100 - 50) / 2 = 25 pixels on the left.
  const RECT fitted = image->DestRect();
  EXPECT_EQ(fitted.right - fitted.left, 50);
  EXPECT_EQ(fitted.bottom - fitted.top, 50);
  EXPECT_EQ(fitted.left, 25);
}

TEST_F(ShowcaseTest, SplitterResizesItsNeighbourWithinLimits) {
  TComponentPtr<TForm> form(new TForm(nullptr));
  form->AfterConstruction();
  form->SetBounds(900, 300, 300, 200);
  // SetBounds counts the window frame, so the client width is set separately; the limits below are
  // worked out from 300.
  form->SetClientWidth(300);
  auto* left = Place<TPanel>(form.get(), 0, 0, 100, 100);
  left->SetAlign(alLeft);
  auto* splitter = Place<TSplitter>(form.get(), 100, 0, 3, 100);
  splitter->SetAlign(alLeft);
  auto* rest = Place<TPanel>(form.get(), 103, 0, 100, 100);
  rest->SetAlign(alClient);
  int moves = 0;
  splitter->OnMoved = [&](TObject*) { ++moves; };
  form->Show();
  ASSERT_EQ(splitter->Left(), 100);
  EXPECT_EQ(splitter->ResizedControl(), left);
  // Press, move and release go to the form, and the starting point must hit the splitter, which is
  // only 3 pixels wide. Each later drag therefore starts one pixel inside the place where the last
  // one left it.
  auto drag = [&](int from, int to) {
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from, 50));
    SendMessageW(form->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to, 50));
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(to, 50));
  };
  // A move of 151 - 101 = 50 takes the panel from 100 to 150, and the client panel starts after
  // the 3-pixel splitter at 153.
  drag(101, 151);
  EXPECT_EQ(left->Width(), 150);
  EXPECT_EQ(splitter->Left(), 150);
  EXPECT_EQ(rest->Left(), 153);
  EXPECT_EQ(moves, 1);
  // 150 - 191 would be -41, so the width stops at the minimum of 30. The -40 travels as a 16-bit
  // value and must be read back as signed.
  drag(151, -40);
  EXPECT_EQ(left->Width(), 30) << "MinSize";
  // 30 + 369 would be 399; the client width of 300 less the splitter and 30 for the other panel
  // leaves 267.
  drag(31, 400);
  EXPECT_EQ(left->Width(), 300 - 3 - 30) << "the client control keeps MinSize";
  EXPECT_EQ(rest->Width(), 30);
}

TEST(DialogsTest, FilterAndMultipleSelectionTexts) {
  // The length is given because the text holds zeros: 5 + 6 + 4 + 4 characters for the four parts
  // with their terminators, plus a closing zero, make 20.
  EXPECT_EQ(MakeFilter(L"Text|*.txt|All|*.*"), std::wstring(L"Text\0*.txt\0All\0*.*\0\0", 20));
  // The literal's own terminator follows the written zero, which gives the double zero that ends
  // such a list. A single string is a full path; with more than one, the first is the folder for
  // the names after it.
  const wchar_t one[] = L"C:\\dir\\file.txt\0";
  EXPECT_EQ(SplitMultiSelect(one), std::vector<std::wstring>{L"C:\\dir\\file.txt"});
  const wchar_t many[] = L"C:\\dir\0a.txt\0b.txt\0";
  EXPECT_EQ(SplitMultiSelect(many),
            (std::vector<std::wstring>{L"C:\\dir\\a.txt", L"C:\\dir\\b.txt"}));
}

// Answers the first file dialog that appears: types the name and presses OK
// (or cancels when the name is empty).
std::wstring DialogAnswer;

// #32770 is the window class of Windows' dialog boxes. Returning FALSE ends the enumeration, so
// found keeps the first visible dialog; one that is still hidden is passed over and met again on a
// later timer tick.
BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Runs on each tick until a dialog is there. The timer is stopped only once one is found, so a
// slow dialog is not missed and a later one is not answered by an old timer.
void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
  if (!dialog) return;
  KillTimer(nullptr, id);
  if (DialogAnswer.empty()) {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  // The name box: a combo box (cmb13) in the explorer style, else edt1.
  HWND box = GetDlgItem(dialog, 0x47C);
  if (!box) box = GetDlgItem(dialog, 0x480);
  SetWindowTextW(box, DialogAnswer.c_str());
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(ShowcaseTest, FileDialogsAnswerOrCancel) {
  testsupport::TTempFolder folder;
  const std::wstring existing = folder.File(L"exists.txt");
  // Creates the file empty and closes it at once; with ofFileMustExist the dialog would not accept
  // a name that is not there.
  CloseHandle(CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  TComponentPtr<TOpenDialog> open(new TOpenDialog(nullptr));
  open->Filter = L"Text files|*.txt|All files|*.*";
  open->InitialDir = folder.Path();
  open->Options |= ofFileMustExist;
  DialogAnswer = existing;
  // Execute does not return until the dialog closes, so the timer that answers it has to be set
  // before.
  SetTimer(nullptr, 0, 100, AnswerDialog);
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(lstrcmpiW(open->FileName.c_str(), existing.c_str()), 0);
  EXPECT_EQ(Application->ModalLevel(), 0);

  // A marker value: cancelling must leave FileName as it was.
  open->FileName = L"kept";
  DialogAnswer.clear();
  SetTimer(nullptr, 0, 100, AnswerDialog);
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(open->FileName, L"kept");

  TComponentPtr<TSaveDialog> save(new TSaveDialog(nullptr));
  save->InitialDir = folder.Path();
  save->DefaultExt = L"txt";
  // The name has no extension; DefaultExt has to supply the .txt that the last check expects.
  DialogAnswer = folder.File(L"new");
  SetTimer(nullptr, 0, 100, AnswerDialog);
  ASSERT_TRUE(save->Execute());
  EXPECT_EQ(lstrcmpiW(save->FileName.c_str(), folder.File(L"new.txt").c_str()), 0);
}

}  // namespace
}  // namespace vcl
