// The list box on a form double: the bar's range, visibility and hover
// skin, scrolling a row into view and back, keys stepping over separators,
// a click on a separator taking the nearest row, the index rules, the
// margin hit test, the mouse's choice, the wheel, and a picture of a
// painted list saved as <build>\setupui-pictures\ListBox.png.
#include "setup/ui/slistbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setupui/ControlTestFixture.h"

namespace {

constexpr TSkinId ComboListSkin = 9;  // item height 30, client margins 1

// The lists are created on the shared form. Tests that build one per table row delete it at the
// end of the row, so that the next list does not share the form with it.
class ListBoxes : public testsupport::ControlTest {
 protected:
  // A list whose items area is itemsHeight pixels high, at (10, 10).
  TListBox* MakeList(const std::vector<std::wstring>& items, int32_t itemsHeight = 100,
                     TSkinId skin = ComboListSkin) {
    TListBox* list = CreateElement<TListBox>(skin, Form.get());
    for (const std::wstring& item : items) list->Items->Add(item);
    // The skin's margin of 1 at the top and at the bottom is added here, so 100 asked for gives
    // bounds from 10 to 112 and a view of exactly 100. Another skin gets no allowance.
    list->SetBoundsPx({10, 10, 210, 10 + itemsHeight + (skin == ComboListSkin ? 2 : 0)});
    return list;
  }
  // A list with a private skin of 31-pixel rows and no margins: an odd row
  // height puts a point at equal distance from two rows.
  TListBox* MakeOddList(const std::vector<std::wstring>& items) {
    TListBox* list = CreateElement<TListBox>(0, Form.get());
    // Row 1 covers pixels 31 to 61. Pixel 46 is then 16 away from pixel 30, the last of row 0, and
    // 16 away from pixel 62, the first of row 2.
    list->ListSkin().ItemHeight = SkinLength(31);
    for (const std::wstring& item : items) list->Items->Add(item);
    list->SetBoundsPx({0, 0, 200, 300});
    return list;
  }
};

TEST_F(ListBoxes, BarRangeFollowsTheRows) {
  struct {
    int32_t Rows;
    bool Visible;
    // The rows' height less the view of 100: 10 rows give 300 - 100 = 200, and 3 rows give 90 -
    // 100 = -10. The negative value is kept as it is, and the bar is hidden.
    int32_t Maximum;
  } const cases[] = {{10, true, 200}, {3, false, -10}, {4, true, 20}};
  for (const auto& c : cases) {
    TListBox* list = MakeList(std::vector<std::wstring>(size_t(c.Rows), L"row"));
    EXPECT_EQ(c.Visible, list->ScrollBar->Visible) << c.Rows << " rows";
    EXPECT_EQ(0, list->ScrollBar->Minimum);
    EXPECT_EQ(c.Maximum, list->ScrollBar->Maximum) << c.Rows << " rows";
    EXPECT_EQ(100, list->ScrollBar->PageSize);
    EXPECT_EQ(list->Name + L"Scroller", list->ScrollBar->Name);
    delete list;
  }
}

TEST_F(ListBoxes, BarTakesItsHoverSkinUnderThePointer) {
  TListBox* list = MakeList(std::vector<std::wstring>(10, L"row"));
  ASSERT_EQ(53, list->ScrollBar->SkinId);
  const struct {
    const char* Name;
    TVisualElement* Hot;
    TSkinId Skin;
  } cases[] = {{"over the roller", list->ScrollBar->Roller, 54},
               {"over the bar", list->ScrollBar, 54},
               {"over the rows", list, 53},
               {"outside", nullptr, 53}};
  for (const auto& c : cases) {
    Form->Hot = c.Hot;
    // Hot is assigned directly, so the list is told of the change by hand.
    list->ChildHotChanged(*list);
    EXPECT_EQ(c.Skin, list->ScrollBar->SkinId) << c.Name;
  }
  // The table ended with the pointer outside and skin 53. ChildHotChanged is not called this time,
  // so a 54 must come from the paint.
  Form->Hot = list->ScrollBar;
  Form->PaintBackBuffer(true);
  EXPECT_EQ(54, list->ScrollBar->SkinId) << "a paint refreshes it too";
}

TEST_F(ListBoxes, SelectingScrollsTheRowIntoViewAndBack) {
  TListBox* list = MakeList(std::vector<std::wstring>(10, L"row"));
  // The steps share one list, and each starts from the position the last one left. Row 7 covers
  // 210 to 240, so the view of 100 must end at 240, which gives 140. Row 2 lies above that and
  // goes to the top at 60; row 3, 90 to 120, is then already in view. Row 9 to the top would need
  // 270, but the bar ends at 200.
  struct {
    int32_t Index;
    bool ToTop;
    int32_t Position;
  } const steps[] = {{7, false, 140}, {2, false, 60}, {3, false, 60}, {0, false, 0}, {5, true, 150}, {9, true, 200}};
  for (const auto& s : steps) {
    EXPECT_TRUE(list->SetItemIndex(s.Index, s.ToTop));
    EXPECT_EQ(s.Position, list->ScrollBar->Position) << "row " << s.Index << (s.ToTop ? " to top" : "");
  }
  // The rectangle of a row follows the position.
  list->SetItemIndex(7, false);
  // An assertion, because the rectangle below is worked out from this position.
  ASSERT_EQ(200, list->ScrollBar->Position) << "row 7 was already in view";
  TRect r = list->GetItemRect(7);
  // 11 is the list's top of 10 plus the margin. Row 7 starts 210 into the content, so at position
  // 200 its top is at 21.
  EXPECT_EQ(11 + 7 * 30 - 200, r.top);
  // The rectangle is 29 high although rows are 30 apart.
  EXPECT_EQ(r.top + 29, r.bottom);
}

TEST_F(ListBoxes, KeysStepOverSeparators) {
  //                                       0     1     2    3    4     5    6    7    8
  const std::vector<std::wstring> items{L"a", L"b", L"", L"", L"c", L"", L"", L"", L"d"};
  // The arrow keys cross two separators but not three. A page is the 3 whole rows that fit in 100
  // pixels: from row 0 it lands on separator 3 and goes back over 2 to row 1. From row 8 a page up
  // lands on 5 and goes back over 6 and 7 to where it started.
  struct {
    const char* Name;
    int32_t From;
    TKeyAction Key;
    int32_t Expected;
  } const cases[] = {
      {"down over two separators", 1, kaDown, 4},
      {"down before three separators stays", 4, kaDown, 4},
      {"up over two separators", 4, kaUp, 1},
      {"up after three separators stays", 8, kaUp, 8},
      {"up at the top stays", 0, kaUp, 0},
      {"down at the end stays", 8, kaDown, 8},
      {"page down (3 rows) falls back to a row", 0, kaPageDown, 1},
      {"page down from the row before separators", 1, kaPageDown, 4},
      {"page up from the end", 8, kaPageUp, 8},
      {"page up lands on a row", 4, kaPageUp, 1},
  };
  for (const auto& c : cases) {
    TListBox* list = MakeList(items);
    // From has to be a real row, since a separator is refused and the key would then start from
    // elsewhere.
    ASSERT_TRUE(list->SetItemIndex(c.From, false));
    // True also when the index stays where it was: the key counts as handled.
    EXPECT_TRUE(list->KeyAction({c.Key, 0}));
    EXPECT_EQ(c.Expected, list->ItemIndex) << c.Name;
    delete list;
  }
}

TEST_F(ListBoxes, EnterAndSpaceChooseTheItem) {
  TListBox* list = MakeList({L"a", L"b"});
  int chosen = 0;
  list->OnItemChosen = [&](TVisualElement&) { ++chosen; };
  // No row is selected by the test first, and both keys still report a choice.
  list->KeyAction({kaEnter, 0});
  list->KeyAction({kaSpace, 0});
  EXPECT_EQ(2, chosen);
  // Home is left to the caller: the list returns false for it.
  EXPECT_FALSE(list->KeyAction({kaHome, 0}));
}

TEST_F(ListBoxes, ClickOnASeparatorTakesTheNearestRow) {
  // The list stands at 0 without margins, so Y is also the offset into the rows. At 47 row 2 is 15
  // pixels away and row 0 is 17. In the long case the point is on row 14, which covers 434 to 464,
  // and the only real row ends at pixel 30, 410 pixels above it.
  struct {
    const char* Name;
    std::vector<std::wstring> Items;
    int32_t Y;
    int32_t Expected;
  } const cases[] = {
      {"equal distance: above first", {L"a", L"", L"b"}, 46, 0},
      {"nearer below", {L"a", L"", L"b"}, 47, 2},
      {"nearer above", {L"a", L"", L"b"}, 40, 0},
      {"a row itself", {L"a", L"", L"b"}, 70, 2},
      {"separators at the end: above", {L"a", L"b", L"", L""}, 110, 1},
      {"beyond 400 pixels: nothing", {L"a", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L""}, 440,
       -1},
      {"below the rows: nothing", {L"a", L"b"}, 200, -1},
  };
  for (const auto& c : cases) {
    TListBox* list = MakeOddList(c.Items);
    list->SelectAt({20, c.Y});
    EXPECT_EQ(c.Expected, list->ItemIndex) << c.Name;
    delete list;
  }
}

TEST_F(ListBoxes, IndexRules) {
  TListBox* list = MakeList({L"a", L"", L"c"});
  int changes = 0;
  list->OnChange = [&](TVisualElement&) { ++changes; };
  EXPECT_TRUE(list->SetItemIndex(2, false));
  EXPECT_EQ(1, changes);
  EXPECT_TRUE(list->SetItemIndex(2, false));
  EXPECT_EQ(1, changes) << "the same index fires nothing";
  EXPECT_FALSE(list->SetItemIndex(1, false)) << "a separator is refused";
  EXPECT_EQ(2, list->ItemIndex);
  // Row 2 is already selected, so the clamped index leaves the selection as it was.
  EXPECT_TRUE(list->SetItemIndex(7, false));
  EXPECT_EQ(2, list->ItemIndex) << "past the count: the last row";
  // -1 is a valid index and clears the selection.
  EXPECT_TRUE(list->SetItemIndex(-1, false));
  EXPECT_EQ(-1, list->ItemIndex);
  list->Separators = false;
  EXPECT_TRUE(list->SetItemIndex(1, false)) << "without separators an empty row is a row";
  // With separators off no range is checked here: 99 is accepted in a list of three items.
  EXPECT_TRUE(list->IsItemSelectable(99));
}

TEST_F(ListBoxes, MarginIsNotOnTheListBox) {
  TListBox* list = MakeList({L"a"});
  // The bounds are 10 to 210 across and 10 to 112 down. Less the margin of 1 that leaves 11 to 209
  // and 11 to 111, with the right and bottom edges outside, so (208, 110) is the last point that
  // counts.
  struct {
    TPoint Point;
    bool Inside;
  } const cases[] = {{{10, 10}, false}, {{11, 11}, true}, {{209, 50}, false}, {{208, 110}, true}, {{208, 111}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Inside, list->ContainsPoint(c.Point)) << c.Point.x << "," << c.Point.y;
}

TEST_F(ListBoxes, ClickReleasedOverARowChoosesIt) {
  TListBox* list = MakeList({L"a", L"", L"b", L"c"});
  int chosen = 0, doubles = 0;
  list->OnItemChosen = [&](TVisualElement&) { ++chosen; };
  list->OnDoubleClick = [&](TVisualElement&) { ++doubles; };
  // The separator covers offsets 30 to 59. Offset 45 is 16 from the last pixel of row 0 and 15
  // from the first of row 2.
  Form->Press(*list, {50, 11 + 45});  // on the separator, nearer row 2
  EXPECT_EQ(list, Form->Captured);
  EXPECT_TRUE(list->Tracking);
  EXPECT_EQ(2, list->ItemIndex);
  Form->MoveTo(list, {50, 11 + 95});  // held and moved to row 3
  EXPECT_EQ(3, list->ItemIndex);
  Form->Release(list, {50, 11 + 95});
  EXPECT_EQ(nullptr, Form->Captured);
  EXPECT_FALSE(list->Tracking);
  // The whole gesture, a press, a move with the button held and a release, reports one choice.
  EXPECT_EQ(1, chosen);
  // Four rows need 120 pixels and 100 are visible, so selecting row 3 can leave the list scrolled
  // by 20. Offset 5 is then at most 25 into the content, which is still row 0.
  Form->Press(*list, {50, 11 + 5}, 1, true);
  EXPECT_EQ(1, doubles);
  EXPECT_EQ(0, list->ItemIndex);
  // Hover: the row under the pointer and the hand cursor; none outside.
  list->MouseMove({50, 11 + 65}, {0, false});
  EXPECT_EQ(2, list->HoverIndex);
  EXPECT_EQ(22, list->GetCursorIndex());
  // Offset 150 is past the 120 pixels of rows, so no row is hovered.
  list->MouseMove({50, 11 + 150}, {0, false});
  EXPECT_EQ(-1, list->HoverIndex);
}

TEST_F(ListBoxes, WheelScrollsTheBar) {
  TListBox* list = MakeList(std::vector<std::wstring>(20, L"row"));
  // With this at 0 the bar goes by Notches. Notches and Amount differ below so that the result
  // tells them apart: 3 notches move it 30 pixels.
  list->ScrollBar->WheelUsesAmount = 0;
  TWheelInfo down;
  down.Notches = 3;
  down.Amount = 9;
  list->MouseWheel({50, 50}, down);
  EXPECT_EQ(30, list->ScrollBar->Position);
  TWheelInfo sideways = down;
  sideways.Horizontal = 1;
  list->MouseWheel({50, 50}, sideways);
  EXPECT_EQ(30, list->ScrollBar->Position);
}

TEST_F(ListBoxes, PaintedListPicture) {
  // 150 pixels hold the five rows of 30 exactly, so nothing is scrolled out of the picture.
  TListBox* list = MakeList({L"Первый", L"Second row", L"", L"Third", L"Fourth"}, 150);
  list->SetItemIndex(1, false);
  Form->PaintBackBuffer(true);
  // The selected row's background (0xFFD4D4D4) is painted under its text.
  TRect row = list->GetItemRect(1);
  // Sampled at half the row's height and 30 pixels from its right edge, well past the short text,
  // so that the pixel is background and not part of a letter.
  EXPECT_EQ(0xFFD4D4D4u, Form->Buffer.ScanLine(row.top + 15)[row.right - 30]);
  testsupport::SavePicture(Form->Buffer, L"ListBox");
}

}  // namespace
