// The owner-drawn grid on the Xvfb display: rows of different heights,
// the header row, row selection by click and keys, scrolling and column
// sizing, checked by reading back the pixels the grid paints.
#include "platform/vcl/Grids.h"

#include <gtest/gtest.h>

#include "platform/vcl/Forms.h"
#include "tests/vcl/VclTestSupport.h"

namespace vcl {
namespace {

// Sends mouse, key and scroll messages to a grid on a real form, then checks its rows, column
// widths and painted pixels. Each test gets a new form and grid whose draw handler fills every
// cell with one flat colour, so a single pixel tells whether a cell is header, selected or plain,
// and which row it belongs to. TGridPixels paints once, when it is built, so a new one is needed
// after every change. At first the header covers y 0 to 19, row 1 covers 20 to 39, row 2 covers 40
// to 79, and row 3 starts at 80.
constexpr TColor HeaderColor = 0xC8C8C8;
constexpr TColor SelectedColor = 0xFF0000;  // blue
// The row number goes into the red channel: row 3 gives 24 and row 29, the last, gives 232. From
// row 32 on the value would no longer fit the byte and colours would repeat.
TColor RowColor(int row) { return RGB(row * 8, 100, 40); }

// Paints the grid into a bitmap of its client size and reads pixels.
class TGridPixels {
 public:
  explicit TGridPixels(TDrawGrid* grid) {
    RECT r;
    GetClientRect(grid->Handle(), &r);
    FBitmap.SetPixelFormat(pf32bit);
    FBitmap.SetSize(r.right, r.bottom);
    // The bitmap's device context travels in wParam, so the grid paints straight into the bitmap.
    // Format and size must be set before this.
    grid->Perform(WM_PAINT, reinterpret_cast<WPARAM>(FBitmap.Canvas().Handle()), 0);
  }
  TColor At(int x, int y) { return FBitmap.Canvas().Pixel(x, y); }

 private:
  TBitmap FBitmap;
};

class GridsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    form.reset(new TForm(nullptr));
    form->AfterConstruction();
    form->SetBounds(880, 700, 320, 260);
    // The form owns the grid, so the plain pointer is valid only as long as the form lives.
    grid = new TDrawGrid(form.get());
    grid->SetBounds(0, 0, 240, 180);
    grid->SetParent(form.get());
    grid->SetColCount(3);
    grid->SetDefaultColWidth(60);
    grid->SetDefaultRowHeight(20);
    grid->SetRowCount(30);
    grid->SetRowHeights(2, 40);
    grid->SetOptions(goRowSelect | goColSizing);
    grid->OnDrawCell = [this](TObject*, int, int row, const RECT& rect, TGridDrawState state) {
      // The fixed state is tested first, so a header cell keeps the header colour even if it is
      // also selected.
      grid->Canvas().Brush().Color = (state & gdFixed)      ? HeaderColor
                                     : (state & gdSelected) ? SelectedColor
                                                            : RowColor(row);
      grid->Canvas().FillRect(rect);
    };
    form->Show();
    // Handles the messages that showing the form has queued, so that tests start from a settled
    // window.
    Application->ProcessMessages();
  }
  TComponentPtr<TForm> form;
  TDrawGrid* grid = nullptr;
};

TEST_F(GridsTest, RowsOfDifferentHeightsAndTheHeaderArePainted) {
  TGridPixels pixels(grid);
  EXPECT_EQ(pixels.At(10, 8), HeaderColor);
  EXPECT_EQ(pixels.At(10, 28), SelectedColor) << "row 1 is selected at first";
  // x 130 lies in column 2, which starts at 120, so the selection colour must reach the last
  // column.
  EXPECT_EQ(pixels.At(130, 28), SelectedColor) << "the whole row";
  EXPECT_EQ(pixels.At(10, 45), RowColor(2));
  EXPECT_EQ(pixels.At(10, 75), RowColor(2)) << "row 2 is 40 pixels high";
  EXPECT_EQ(pixels.At(10, 85), RowColor(3));
  EXPECT_EQ(pixels.At(10, 105), RowColor(4));
  // The column comes first: column 1 starts at 60, and row 3 at 20 + 20 + 40 = 80.
  const RECT cell = grid->CellRect(1, 3);
  EXPECT_EQ(cell.left, 60);
  EXPECT_EQ(cell.top, 80);
  EXPECT_EQ(cell.bottom, 100);
}

TEST_F(GridsTest, ClickAndKeysSelectRowsAndScrollThemIntoView) {
  int clicks = 0;
  grid->OnClick = [&](TObject*) { ++clicks; };
  // The point (70, 90) is in column 1 of row 3, which covers y 80 to 99.
  SendMessageW(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 90));
  SendMessageW(grid->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(70, 90));
  EXPECT_EQ(grid->Row(), 3);
  EXPECT_GE(clicks, 1);
  {
    TGridPixels pixels(grid);
    EXPECT_EQ(pixels.At(10, 85), SelectedColor);
    EXPECT_EQ(pixels.At(10, 28), RowColor(1));
  }
  // A refused row stays unselected.
  grid->OnSelectCell = [](TObject*, int, int row, bool& can) { can = row != 5; };
  grid->SetRow(5);
  EXPECT_EQ(grid->Row(), 3);
  // The handler is removed so that the key presses below can select rows without being asked.
  grid->OnSelectCell = nullptr;

  // Scroll bar: one row down; row 2 is now the first below the header.
  SendMessageW(grid->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(grid->TopRow(), 2);
  {
    TGridPixels pixels(grid);
    EXPECT_EQ(pixels.At(10, 8), HeaderColor) << "the header stays";
    // Row 2 now covers y 20 to 59 and row 3 starts at 60, so y 25 and y 65 fall into them.
    EXPECT_EQ(pixels.At(10, 25), RowColor(2));
    EXPECT_EQ(pixels.At(10, 65), SelectedColor) << "row 3 moved up by row 1's height";
  }
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_POS;
  GetScrollInfo(grid->Handle(), SB_VERT, &info);
  EXPECT_EQ(info.nPos, 2);

  // Page Down moves the selection a page on and keeps it in view.
  grid->SetFocus();
  vcltest::PostKey(grid->Handle(), VK_NEXT);
  // The key is only posted, so the selection changes while messages are pumped; the wait ends once
  // the row passes 3, or at the time limit.
  vcltest::PumpUntil([&] { return grid->Row() > 3; }, 2000);
  EXPECT_GT(grid->Row(), 6);
  RECT r = grid->CellRect(0, grid->Row());
  // A row scrolled out of view has an empty rectangle, so a positive height shows that the row is
  // visible, and the next check that it is not cut off at the bottom.
  EXPECT_GT(r.bottom, r.top);
  EXPECT_LE(r.bottom, grid->ClientHeight());
  vcltest::PostKey(grid->Handle(), VK_END);
  vcltest::PumpUntil([&] { return grid->Row() == 29; }, 2000);
  EXPECT_EQ(grid->Row(), 29);
  TGridPixels pixels(grid);
  r = grid->CellRect(0, 29);
  EXPECT_EQ(pixels.At(10, r.top + 5), SelectedColor);
  EXPECT_EQ(grid->CellRect(0, 2).bottom, 0) << "scrolled out";
  // The wheel scrolls back up.
  SendMessageW(grid->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA * 10), 0);
  // Ten notches up are more than enough to reach the top; scrolling stops at row 1, because row 0
  // is the fixed header.
  EXPECT_EQ(grid->TopRow(), 1);
}

TEST_F(GridsTest, RangeSelectionByDragAndShiftKeys) {
  grid->SetOptions(goRowSelect | goRangeSelect);
  // Without a fixed row, row 0 becomes an ordinary one; the heights, and so the y positions, stay
  // the same.
  grid->SetFixedRows(0);
  SendMessageW(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 25));  // row 1
  SendMessageW(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 85));    // row 3
  SendMessageW(grid->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 85));
  TGridRect selection = grid->Selection();
  EXPECT_EQ(selection.Top, 1);
  EXPECT_EQ(selection.Bottom, 3);
  // The bounds are inclusive, and row selection spans columns 0 to 2 although the mouse never left
  // column 0.
  EXPECT_EQ(selection.Right, 2);
  {
    TGridPixels pixels(grid);
    EXPECT_EQ(pixels.At(10, 8), RowColor(0)) << "no header row now";
    EXPECT_EQ(pixels.At(10, 28), SelectedColor);
    EXPECT_EQ(pixels.At(130, 45), SelectedColor);
    EXPECT_EQ(pixels.At(10, 85), SelectedColor);
    EXPECT_EQ(pixels.At(10, 105), RowColor(4));
  }
  grid->SetFocus();
  vcltest::PostKey(grid->Handle(), VK_UP);  // no Shift: one row
  vcltest::PumpUntil([&] { return grid->Row() == 2; }, 2000);
  EXPECT_EQ(grid->Selection().Top, 2);
  EXPECT_EQ(grid->Selection().Bottom, 2);
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // Posted key messages do not change the thread's key state, so Shift is marked as held by
  // setting the high bit by hand.
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  vcltest::PostKey(grid->Handle(), VK_DOWN);
  vcltest::PostKey(grid->Handle(), VK_DOWN);
  vcltest::PumpUntil([&] { return grid->Row() == 4; }, 2000);
  // Shift is released only after both posted keys were handled, and it must be released, since the
  // key state outlives this test.
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(grid->Selection().Top, 2);
  EXPECT_EQ(grid->Selection().Bottom, 4);
}

TEST_F(GridsTest, HeaderEdgeDragResizesAColumn) {
  int resized = -1;
  grid->OnColumnResized = [&](TObject*, int col) { resized = col; };
  // x 60 is the edge between columns 0 and 1, and y 8 is inside the header. Dragging it 35 pixels
  // right widens column 0 from 60 to 95.
  SendMessageW(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 8));
  SendMessageW(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(95, 8));
  SendMessageW(grid->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(95, 8));
  EXPECT_EQ(resized, 0);
  EXPECT_EQ(grid->ColWidths(0), 95);
  EXPECT_EQ(grid->CellRect(1, 1).left, 95);
  TGridPixels pixels(grid);
  EXPECT_EQ(pixels.At(90, 45), RowColor(2));
  // Too narrow: a column keeps a minimum width.
  SendMessageW(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(95, 8));
  // Follows the mouse, the width would be -50; the grid stops at 8. The negative x is packed into
  // 16 bits and has to be read back as signed.
  SendMessageW(grid->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-50, 8));
  SendMessageW(grid->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(-50, 8));
  EXPECT_EQ(grid->ColWidths(0), 8);
}

TEST_F(GridsTest, StringGridWrapsWordsInTallRows) {
  auto* strings = new TStringGrid(form.get());
  strings->SetBounds(0, 0, 240, 180);
  strings->SetParent(form.get());
  strings->SetColCount(2);
  strings->SetColWidths(0, 80);
  strings->SetCells(0, 0, L"Name");
  strings->SetCells(0, 1, L"a rather long text that needs several lines");
  EXPECT_EQ(strings->Cells(0, 1), L"a rather long text that needs several lines");
  EXPECT_EQ(strings->Cells(1, 1), L"");
  // The grid has two columns, so column 7 does not exist; reading it gives an empty string and no
  // exception.
  EXPECT_EQ(strings->Cells(7, 99), L"") << "outside the grid";
  // Measured before and after wrapping is turned on, because the same text in the same 80-pixel
  // column needs more height only when it wraps.
  const int single = strings->TextHeight(0, 1);
  strings->SetWordWrap(true);
  const int wrapped = strings->TextHeight(0, 1);
  EXPECT_GT(wrapped, single * 2);
  strings->SetRowHeights(1, wrapped);
  TGridPixels pixels(strings);
  // Text pixels in the lower part of the tall cell.
  int dark = 0;
  const RECT cell = strings->CellRect(0, 1);
  // Starts halfway down the cell, which is more than one line's height, so a single line at the
  // top would not reach it. The 2-pixel margin keeps the cell's borders out.
  for (int y = cell.top + wrapped / 2; y < cell.bottom - 2; ++y)
    for (int x = cell.left + 2; x < cell.right - 2; ++x)
      dark += (ColorToRGB(pixels.At(x, y)) & 0xFFFFFF) == ColorToRGB(clHighlightText) ? 0 : 1;
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace vcl
