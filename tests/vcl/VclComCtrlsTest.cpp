// The page control on the Xvfb display (tabs by click and by key, a
// refusing OnChanging, per-tab hints, owner-drawn tabs read back), and the
// list, combo and other composite controls' state.
#include "platform/vcl/ComCtrls.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

// Each test gets a fresh form that owns the controls made on it, so they go away with the fixture
// and no test frees them.
class ComCtrlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    form.reset(new TForm(nullptr));
    form->AfterConstruction();
    form->SetBounds(840, 360, 360, 260);
  }
  // Kept apart from SetUp so that a test can place its controls before the windows appear.
  void ShowForm() {
    form->Show();
    Application->ProcessMessages();
  }
  TComponentPtr<TForm> form;
};

// Replaces the Ctrl and Shift state of this thread, which the posted keys are read against. Both
// are cleared first, so an empty list releases them; the other keys keep their state.
void SetKeys(std::initializer_list<int> down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
  // The high bit of an entry marks the key as held down.
  for (int key : down) keys[key] = 0x80;
  SetKeyboardState(keys);
}

TEST_F(ComCtrlsTest, PageControlChangesTabsByClickAndKeyAndMayRefuse) {
  auto* pages = new TPageControl(form.get());
  pages->SetBounds(10, 10, 320, 200);
  pages->SetParent(form.get());
  std::vector<TTabSheet*> sheets;
  std::vector<TButton*> buttons;
  for (const wchar_t* caption : {L"One", L"Two", L"Three"}) {
    auto* sheet = new TTabSheet(form.get());
    sheet->SetCaption(caption);
    sheet->SetHint(std::wstring(L"Hint of ") + caption);
    sheet->SetPageControl(pages);
    // Each page gets a button so that there is a control inside it from which Ctrl+Tab can be
    // pressed.
    auto* button = new TButton(form.get());
    button->SetBounds(10, 10, 80, 25);
    button->SetParent(sheet);
    sheets.push_back(sheet);
    buttons.push_back(button);
  }
  int changes = 0;
  bool refuse = false;
  pages->OnChange = [&](TObject*) { ++changes; };
  // The flag is captured by reference, so the test switches the refusal on and off without a new
  // handler.
  pages->OnChanging = [&](TObject*, bool& allow) { allow = !refuse; };
  ShowForm();
  ASSERT_EQ(pages->ActivePage(), sheets[0]);
  EXPECT_TRUE(IsWindowVisible(sheets[0]->Handle()));

  // Clicks the middle of a tab. The messages are sent, not posted, so the page has changed, or was
  // refused, by the time the call returns.
  auto clickTab = [&](int tab) {
    const RECT r = pages->TabRect(tab);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(pages->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(pages->Handle(), WM_LBUTTONUP, 0, at);
  };
  clickTab(1);
  EXPECT_EQ(pages->ActivePage(), sheets[1]);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(IsWindowVisible(sheets[1]->Handle()));
  EXPECT_FALSE(IsWindowVisible(sheets[0]->Handle()));

  refuse = true;
  clickTab(2);
  EXPECT_EQ(pages->ActivePage(), sheets[1]) << "OnChanging refused";
  // A refused change must not fire OnChange, so the count stays at 1.
  EXPECT_EQ(changes, 1);
  refuse = false;

  // Ctrl+Tab from a control on a page, Ctrl+Shift+Tab back.
  buttons[1]->SetFocus();
  SetKeys({VK_CONTROL});
  vcltest::PostKey(buttons[1]->Handle(), VK_TAB);
  // The pump has to finish before the key state changes again, because Ctrl is looked up when the
  // posted Tab is handled.
  vcltest::PumpUntil([&] { return pages->ActivePage() == sheets[2]; }, 2000);
  EXPECT_EQ(pages->ActivePage(), sheets[2]);
  SetKeys({VK_CONTROL, VK_SHIFT});
  // The key goes to the button on the second page although the third is showing now; the page
  // control still has to answer it.
  vcltest::PostKey(buttons[1]->Handle(), VK_TAB);
  vcltest::PumpUntil([&] { return pages->ActivePage() == sheets[1]; }, 2000);
  EXPECT_EQ(pages->ActivePage(), sheets[1]);
  SetKeys({});
  // Arrows on the focused page control; wrapping past the last tab.
  pages->SetFocus();
  vcltest::PostKey(pages->Handle(), VK_RIGHT);
  vcltest::PumpUntil([&] { return pages->ActivePage() == sheets[2]; }, 2000);
  vcltest::PostKey(pages->Handle(), VK_RIGHT);
  vcltest::PumpUntil([&] { return pages->ActivePage() == sheets[0]; }, 2000);
  EXPECT_EQ(pages->ActivePage(), sheets[0]);
  // The five changes are the click on Two, Ctrl+Tab to Three, Ctrl+Shift+Tab to Two, Right to
  // Three, and Right past the end to One.
  EXPECT_EQ(changes, 5);
  refuse = true;
  vcltest::PostKey(pages->Handle(), VK_LEFT);
  // The condition is never true, so this pumps for the full 150 ms and gives a wrong change time
  // to show itself.
  vcltest::PumpUntil([] { return false; }, 150);
  EXPECT_EQ(pages->ActivePage(), sheets[0]);
  refuse = false;

  // Hidden tabs are skipped; the hint follows the tab under the mouse.
  sheets[1]->SetTabVisible(false);
  EXPECT_EQ(pages->TabCount(), 2);
  // Tab indexes count visible tabs only: with Two hidden, index 1 is Three.
  EXPECT_EQ(pages->TabSheet(1), sheets[2]);
  const RECT second = pages->TabRect(1);
  SendMessageW(pages->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(second.left + 3, second.top + 5));
  EXPECT_EQ(pages->Hint(), L"Hint of Three");
  // This point lies in the page area below the tabs, so the hint must be emptied.
  SendMessageW(pages->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 100));
  EXPECT_EQ(pages->Hint(), L"");

  // Owner-drawn tabs, read back: the active one red, the other green.
  pages->OnDrawTab = [&](TPageControl* control, int, const RECT& rect, bool active) {
    control->Canvas().Brush().Color = active ? clRed : clLime;
    control->Canvas().FillRect(rect);
  };
  TBitmap bitmap;
  bitmap.SetSize(pages->Width(), pages->Height());
  // A device context in WParam makes the control paint into the bitmap. The pixels can then be
  // read whatever covers the window on the screen.
  pages->Perform(WM_PAINT, reinterpret_cast<WPARAM>(bitmap.Canvas().Handle()), 0);
  const RECT first = pages->TabRect(0);
  EXPECT_EQ(bitmap.Canvas().Pixel(first.left + 4, first.top + 6), clRed);
  EXPECT_EQ(bitmap.Canvas().Pixel(second.left + 4, second.top + 6), clLime);
  vcltest::SaveScreenshot("VclPageControl", form->Handle());
}

// A page control that widens its pages by 4 pixels on each side, as a
// borderless tab strip does.
class TBorderlessPages : public TPageControl {
 public:
  using TPageControl::TPageControl;
  // The base class works out the rectangle first and this adjusts its result. With WParam zero the
  // message asks for the page area, so edges at 4 and 196 become 0 and 200; otherwise it asks for
  // the outer window and the rectangle shrinks by the same amount.
  void WndProc(TMessage& m) override {
    TPageControl::WndProc(m);
    if (m.Msg == TCM_ADJUSTRECT) {
      const int by = m.WParam ? 4 : -4;
      InflateRect(reinterpret_cast<RECT*>(m.LParam), -by, -by);
    }
  }
};

TEST_F(ComCtrlsTest, PagesFillTheAreaTheAdjustMessageGives) {
  auto* plain = new TPageControl(form.get());
  plain->SetBounds(0, 0, 200, 150);
  plain->SetParent(form.get());
  auto* borderless = new TBorderlessPages(form.get());
  borderless->SetBounds(0, 0, 200, 150);
  borderless->SetParent(form.get());
  auto* a = new TTabSheet(form.get());
  a->SetPageControl(plain);
  auto* b = new TTabSheet(form.get());
  b->SetPageControl(borderless);
  ShowForm();
  EXPECT_EQ(b->Left(), a->Left() - 4);
  EXPECT_EQ(b->Top(), a->Top() - 4);
  // Four pixels are gained on each side, so the width and height grow by 8 while the left and top
  // move by 4.
  EXPECT_EQ(b->Width(), a->Width() + 8);
  EXPECT_EQ(b->Height(), a->Height() + 8);
  EXPECT_EQ(a->Top(), plain->TabHeight() + 2);
}

TEST_F(ComCtrlsTest, ListAndComboBoxesKeepItemsObjectsAndOrder) {
  auto* list = new TListBox(form.get());
  list->SetParent(form.get());
  TObject a, b, c;
  // Sorting is on before the items arrive, so they are stored as Apple, fig, pear whatever the
  // order of the calls.
  list->SetSorted(true);
  list->AddItem(L"pear", &a);
  list->AddItem(L"Apple", &b);
  list->AddItem(L"fig", &c);
  ShowForm();
  ASSERT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 3);
  wchar_t text[32];
  SendMessageW(list->Handle(), LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, L"Apple");
  // pear was added first but sorts last, so its object must have moved along with the text.
  EXPECT_EQ(list->Objects(2), &a);
  list->SetItemIndex(1);
  list->InsertItem(0, L"aaa");  // unsorted insert at a position shifts the selection
  // The selection stays on fig, which moves from index 1 to 2.
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(list->Items(list->ItemIndex()), L"fig");
  list->DeleteItem(2);
  // The selected item itself was deleted, which leaves no selection.
  EXPECT_EQ(list->ItemIndex(), -1);

  // Owner-drawn items of different heights.
  auto* drawn = new TListBox(form.get());
  drawn->SetBounds(150, 0, 120, 120);
  drawn->SetStyle(lbOwnerDrawVariable);
  // The style and this handler are set before any item is added, because a list box with variable
  // heights asks for the height of an item when it is inserted.
  drawn->OnMeasureItem = [](TListBox*, int index, int& height) { height = index == 1 ? 40 : 18; };
  int drawnItems = 0;
  drawn->OnDrawItem = [&](TListBox* control, int, const RECT& rect, TOwnerDrawState) {
    ++drawnItems;
    control->Canvas().FillRect(rect);
  };
  drawn->SetParent(form.get());
  for (const wchar_t* item : {L"one", L"two", L"three"}) drawn->AddItem(item);
  UpdateWindow(drawn->Handle());
  EXPECT_EQ(drawn->ItemRect(1).bottom - drawn->ItemRect(1).top, 40);
  // Item 0 covers 0 to 18 and item 1 covers 18 to 58, so item 2 starts at 58 and a point at y = 30
  // falls in item 1.
  EXPECT_EQ(drawn->ItemRect(2).top, 58);
  EXPECT_EQ(drawn->ItemAtPos({5, 30}), 1);
  RedrawWindow(drawn->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // A lower bound, since the earlier UpdateWindow may have drawn the items once already.
  EXPECT_GE(drawnItems, 3);

  auto* combo = new TComboBoxEx(form.get());
  combo->SetBounds(0, 130, 150, 21);
  combo->SetParent(form.get());
  // New entries go to the front: after three calls the list is third, second, first. The repeated
  // second moves to the front and is not added twice, so the limit of 3 is not passed.
  for (const wchar_t* entry : {L"first", L"second", L"third", L"second"}) combo->AddHistory(entry, 3);
  ASSERT_EQ(combo->Count(), 3);
  EXPECT_EQ(combo->Items(0), L"second");
  EXPECT_EQ(combo->Items(1), L"third");
  EXPECT_EQ(combo->Items(2), L"first");
  combo->SetDropDownCount(12);
  int drops = 0, closes = 0;
  combo->OnDropDown = [&](TObject*) { ++drops; };
  combo->OnCloseUp = [&](TObject*) { ++closes; };
  combo->SetDroppedDown(true);
  EXPECT_TRUE(combo->DroppedDown());
  combo->SetDroppedDown(false);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(closes, 1);
  int selects = 0;
  combo->OnSelect = [&](TObject*) { ++selects; };
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), L"third");
  // Auto-append completes what was typed and selects the added part.
  combo->SetAutoCompleteOptions(acoAutoAppend);
  SetWindowTextW(combo->Handle(), L"fi");
  // Setting the text from code does not count as typing, so the notification that the edit part
  // has changed is delivered by hand.
  combo->Perform(CN_COMMAND, MAKEWPARAM(0, CBN_EDITUPDATE), 0);
  EXPECT_EQ(combo->Text(), L"first");
  DWORD start = 0, end = 0;
  SendMessageW(combo->Handle(), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  // "fi" was typed and "rst" added, so the selection runs from 2 to 5 and the next key typed would
  // replace the added part.
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 5u);
}

TEST_F(ComCtrlsTest, TrackBarMemoAndDatePickerState) {
  auto* track = new TTrackBar(form.get());
  track->SetParent(form.get());
  track->SetRange(0, 20);
  int changes = 0;
  track->OnChange = [&](TObject*) { ++changes; };
  track->SetPosition(7);
  ShowForm();
  EXPECT_EQ(SendMessageW(track->Handle(), TBM_GETPOS, 0, 0), 7);
  track->SetPosition(50);
  EXPECT_EQ(track->Position(), 20);
  // One change for 7 and one for 50, which is cut to the upper end of the range, 20.
  EXPECT_EQ(changes, 2);

  auto* memo = new TMemo(form.get());
  memo->SetBounds(0, 50, 200, 80);
  memo->SetParent(form.get());
  memo->SetLines({L"alpha", L"beta"});
  memo->AddLine(L"gamma");
  EXPECT_EQ(memo->Lines(), (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));
  memo->SetWordWrap(false);  // a new window keeps the text
  EXPECT_EQ(memo->Lines().size(), 3u);
  // Without word wrap the memo must scroll sideways, and the edit style for that can be checked on
  // the new window.
  EXPECT_NE(GetWindowLongW(memo->Handle(), GWL_STYLE) & ES_AUTOHSCROLL, 0);
  // The answer 0 leaves the key to the form for moving the focus; 1 means that the memo keeps it.
  // WantTabs changes the answer for Tab.
  EXPECT_EQ(memo->Perform(CM_WANTSPECIALKEY, VK_TAB), 0) << "Tab moves on";
  EXPECT_EQ(memo->Perform(CM_WANTSPECIALKEY, VK_RETURN), 1);
  memo->SetWantTabs(true);
  EXPECT_EQ(memo->Perform(CM_WANTSPECIALKEY, VK_TAB), 1);

  auto* picker = new TDateTimePicker(form.get());
  picker->SetBounds(0, 140, 150, 21);
  picker->SetParent(form.get());
  TDateTime date = 0;
  // A leap day, so a mistake in the date arithmetic would show in the month or day read back from
  // the native picker.
  ASSERT_TRUE(TryMakeDateTime(2024, 2, 29, 0, 0, 0, 0, date));
  picker->SetDateTime(date);
  SYSTEMTIME shown{};
  SendMessageW(picker->Handle(), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&shown));
  EXPECT_EQ(shown.wYear, 2024);
  EXPECT_EQ(shown.wMonth, 2);
  EXPECT_EQ(shown.wDay, 29);
  EXPECT_DOUBLE_EQ(picker->DateTime(), date);
}

}  // namespace
}  // namespace vcl
