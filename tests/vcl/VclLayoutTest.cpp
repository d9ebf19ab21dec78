// The align and anchor arithmetic, without windows.
#include "platform/vcl/Layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcl {
namespace {

// Passes lists of layout items to ArrangeItems, which writes the new bounds into the items
// themselves, and compares these with bounds worked out by hand. The two builders make an item
// that is placed by its alignment or one that follows its parent's size by its anchors. Results
// are matched by position in the list, whatever order the items were laid out in. A TBounds is
// left, top, width and height, not right and bottom.
TLayoutItem Aligned(TAlign align, TBounds bounds) {
  TLayoutItem item;
  item.Align = align;
  item.Bounds = bounds;
  return item;
}

// The origin is stored twice: Bounds is overwritten by the layout, while AnchorOrigin and the
// parent size that goes with it are the reference from which the change is measured.
TLayoutItem Anchored(TAnchors anchors, TBounds origin, int parentWidth, int parentHeight) {
  TLayoutItem item;
  item.Anchors = anchors;
  item.Bounds = origin;
  item.AnchorOrigin = origin;
  item.OriginParentWidth = parentWidth;
  item.OriginParentHeight = parentHeight;
  return item;
}

struct TAlignCase {
  const char* Name;
  std::vector<TLayoutItem> Items;
  std::vector<TBounds> Expected;
};

// Tops and bottoms take their room first, then lefts and rights, and the client gets the rest,
// whatever the list order. In the second case a top of 20 and a bottom of 10 leave 296 - 30 = 266
// for the sides, starting at y 22. In the last, 400 pixels of bars overlap in 296, and the
// client's height stops at 0.
TEST(Layout, AlignedChildrenFillTheAlignRectInOrder) {
  const TBounds rect{2, 2, 396, 296};  // a 400 x 300 parent with a 2-pixel bevel
  const std::vector<TAlignCase> cases = {
      {"top, bottom, client",
       {Aligned(alTop, {0, 0, 10, 30}), Aligned(alBottom, {0, 0, 10, 18}),
        Aligned(alClient, {5, 5, 5, 5})},
       {{2, 2, 396, 30}, {2, 280, 396, 18}, {2, 32, 396, 248}}},
      {"left and right inside top and bottom",
       {Aligned(alLeft, {0, 0, 50, 1}), Aligned(alRight, {0, 0, 60, 1}),
        Aligned(alTop, {0, 0, 1, 20}), Aligned(alBottom, {0, 0, 1, 10})},
       {{2, 22, 50, 266}, {338, 22, 60, 266}, {2, 2, 396, 20}, {2, 288, 396, 10}}},
      {"two tops stack by their Top",
       {Aligned(alTop, {0, 100, 1, 20}), Aligned(alTop, {0, 0, 1, 30})},
       {{2, 32, 396, 20}, {2, 2, 396, 30}}},
      {"equal bottoms: the later one is outermost",
       {Aligned(alBottom, {0, 0, 1, 20}), Aligned(alBottom, {0, 0, 1, 30})},
       {{2, 248, 396, 20}, {2, 268, 396, 30}}},
      {"two rights: the rightmost stays outermost",
       {Aligned(alRight, {300, 0, 40, 1}), Aligned(alRight, {350, 0, 30, 1})},
       {{328, 2, 40, 296}, {368, 2, 30, 296}}},
      {"client left with nothing: zero size, not negative",
       {Aligned(alTop, {0, 0, 1, 200}), Aligned(alBottom, {0, 0, 1, 200}),
        Aligned(alClient, {0, 0, 1, 1})},
       {{2, 2, 396, 200}, {2, 98, 396, 200}, {2, 202, 396, 0}}},
  };
  // Each case is copied, because ArrangeItems changes the items and the table is const.
  for (TAlignCase c : cases) {
    ArrangeItems(rect, 400, 300, c.Items);
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      const TBounds& b = c.Items[i].Bounds;
      const TBounds& e = c.Expected[i];
      EXPECT_EQ(b, e) << c.Name << ", item " << i << ": got " << b.Left << "," << b.Top << " "
                      << b.Width << "x" << b.Height << ", expected " << e.Left << "," << e.Top
                      << " " << e.Width << "x" << e.Height;
    }
  }
}

TEST(Layout, CustomAlignedChildrenKeepTheBoundsTheirCodeGave) {
  std::vector<TLayoutItem> items = {Aligned(alCustom, {-3, -20, 700, 500}),
                                    Aligned(alClient, {})};
  // Even anchors to both sides must not stretch a custom item, and it takes no room from the
  // client.
  items[0].Anchors = akLeft | akRight;
  ArrangeItems({0, 0, 400, 300}, 400, 300, items);
  EXPECT_EQ(items[0].Bounds, (TBounds{-3, -20, 700, 500}));
  EXPECT_EQ(items[1].Bounds, (TBounds{0, 0, 400, 300}));
}

TEST(Layout, InvisibleChildrenTakeNoRoom) {
  std::vector<TLayoutItem> items = {Aligned(alTop, {0, 0, 1, 40}), Aligned(alClient, {})};
  // If it were visible, the client would start at y 40 and be only 60 high.
  items[0].Visible = false;
  ArrangeItems({0, 0, 200, 100}, 200, 100, items);
  EXPECT_EQ(items[1].Bounds, (TBounds{0, 0, 200, 100}));
}

// The parent grows by 100 and 60. A right anchor alone moves the child, 100 to 200; with left as
// well it widens it, 80 to 180. With no anchors the centre is scaled: x 140 * 500 / 400 = 175,
// less half the width gives 135, and y 60 * 360 / 300 = 72 gives 62.
TEST(Layout, AnchorsFollowTheParentsSizeChange) {
  struct TCase {
    const char* Name;
    TAnchors Anchors;
    TBounds Expected;  // origin {100, 50, 80, 20} in 400 x 300, now 500 x 360
  } cases[] = {
      {"left top", akLeft | akTop, {100, 50, 80, 20}},
      {"right bottom", akRight | akBottom, {200, 110, 80, 20}},
      {"left right", akLeft | akRight | akTop, {100, 50, 180, 20}},
      {"all four", akLeft | akRight | akTop | akBottom, {100, 50, 180, 80}},
      {"none keeps the centre proportional", 0, {135, 62, 80, 20}},
  };
  for (const TCase& c : cases) {
    std::vector<TLayoutItem> items = {Anchored(c.Anchors, {100, 50, 80, 20}, 400, 300)};
    ArrangeItems({0, 0, 500, 360}, 500, 360, items);
    const TBounds& b = items[0].Bounds;
    EXPECT_EQ(b, c.Expected) << c.Name << ": got " << b.Left << "," << b.Top << " " << b.Width
                             << "x" << b.Height;
  }
}

TEST(Layout, StretchedChildNeverGetsANegativeSize) {
  std::vector<TLayoutItem> items = {
      Anchored(akLeft | akRight | akTop | akBottom, {10, 10, 50, 50}, 400, 300)};
  // The parent shrinks by 300 and 200, so the 50-pixel sides would become -250 and -150; both stop
  // at 0 while left and top stay at 10.
  ArrangeItems({0, 0, 100, 100}, 100, 100, items);
  EXPECT_EQ(items[0].Bounds, (TBounds{10, 10, 0, 0}));
}

}  // namespace
}  // namespace vcl
