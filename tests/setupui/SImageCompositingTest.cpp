/*
 * Checks how pictures are copied, stretched, masked, blended and shadowed into a TImage, pixel by
 * pixel. Most tests paint a source whose colours reveal where a pixel came from, draw it into a
 * fresh image that starts as zeros, and compare the result with a table worked out by hand or with
 * a second drawing path that must agree. The arithmetic helpers for margins, coordinates and
 * shadow merging are also called directly, so a wrong pixel can be traced to its formula. The
 * fixture binds the graphics library before each test, because some of the drawing goes through
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "setup/ui/SImageEffects.h"
#include "setup/ui/simage.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestLog.h"

namespace {

// Eight digits in the order alpha, red, green, blue, so a failed comparison prints a readable
// colour instead of a decimal number.
std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof(text), "%08X", v);
  return text;
}

// Every pixel names its own place: x in blue, y in green, opaque.
void FillPlaces(TImage& image) {
  // Pixel (3, 2) becomes 0xFF000203. A coordinate has one byte, so sources must stay within 256
  // pixels a side. The opaque alpha tells a copied pixel from an untouched one, which is 0.
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) image.ScanLine(y)[x] = 0xFF000000u | uint32_t(y << 8) | uint32_t(x);
}

// Undoes FillPlaces. An untouched pixel also reads as column 0, row 0, so tests of empty areas
// compare the whole colour with 0 instead.
int32_t SourceColumn(TBGRAColor p) { return int32_t(p & 255); }
int32_t SourceRow(TBGRAColor p) { return int32_t((p >> 8) & 255); }

class Compositing : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::BindPixwellForTests(); }
};

}  // namespace

TEST_F(Compositing, NineSliceColumnAndRowMaps) {
  // Margin columns are copied one to one and the middle is scaled, rounding down. For 10 into 16
  // with margins 3, four source columns fill ten: target 8 takes 3 + (8 - 3) * 4 / 10 = 5. A
  // target too narrow for both margins serves the left one first and gives the right one what
  // remains.
  struct {
    int32_t SourceW, DrawW;
    TRect Margins;
    std::vector<int32_t> Columns;
    const char* Name;
  } cases[] = {
      {10, 16, {3, 0, 3, 0}, {0, 1, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 8, 9}, "10 into 16, margins 3"},
      {10, 4, {3, 0, 3, 0}, {0, 1, 2, 9}, "10 into 4: right margin becomes 1"},
      {10, 2, {3, 0, 3, 0}, {0, 1}, "10 into 2: left margin takes it all"},
      {10, 6, {0, 0, 0, 0}, {0, 1, 3, 5, 6, 8}, "no margins: the whole picture shrinks"},
      {4, 7, {1, 0, 1, 0}, {0, 1, 1, 1, 2, 2, 3}, "4 into 7, margins 1"},
  };
  for (const auto& c : cases) {
    TImage source(c.SourceW, 3, L"source");
    FillPlaces(source);
    TImage dest(c.DrawW, 3, L"dest");
    dest.DrawNineSliceOp({0, 0}, {c.DrawW, 3}, c.Margins, &source, nullptr, nullptr, 0);
    std::vector<int32_t> got;
    for (int32_t x = 0; x < c.DrawW; ++x) got.push_back(SourceColumn(dest.GetPixel(x, 1)));
    EXPECT_EQ(got, c.Columns) << c.Name;
  }
  // Rows by the same rule: 10 high, margins 3, into 16.
  TImage source(2, 10, L"source");
  FillPlaces(source);
  TImage dest(2, 16, L"dest");
  dest.DrawNineSliceOp({0, 0}, {2, 16}, {0, 3, 0, 3}, &source, nullptr, nullptr, 0);
  EXPECT_EQ(SourceRow(dest.GetPixel(0, 3)), 3);
  // Row 12 is the last of the middle: 3 + (12 - 3) * 4 / 10 = 6, rounded down. Row 15 is in the
  // bottom margin and takes the source's last row.
  EXPECT_EQ(SourceRow(dest.GetPixel(0, 12)), 6);
  EXPECT_EQ(SourceRow(dest.GetPixel(0, 15)), 9);
}

TEST_F(Compositing, NineSliceOfEqualSizeIsThePlainOrPerPixelCopy) {
  TImage source(5, 4, L"source");
  FillPlaces(source);
  // One half-transparent pixel is needed to tell blending from copying; with an opaque source both
  // would give the same picture.
  source.ScanLine(1)[1] = 0x80FF0000;
  for (int variant = 0; variant < 3; ++variant) {
    TImage viaNine(9, 9, L"a"), direct(9, 9, L"b");
    viaNine.Fill(0xFF0000FF);
    direct.Fill(0xFF0000FF);
    TRect margins{2, 2, 2, 2};
    if (variant == 0) {
      viaNine.DrawNineSliceOp({2, 3}, {5, 4}, margins, &source, nullptr, nullptr, 0);
      direct.DrawImage({2, 3}, &source);
    } else if (variant == 1) {
      viaNine.DrawNineSliceOp({2, 3}, {5, 4}, margins, &source, BlendPixelOp, nullptr, 0);
      direct.DrawImagePixelOp({2, 3}, &source, BlendPixelOp, 0);
    } else {
      // The result depends on the coordinates handed to the operation, so the two paths agree only
      // if they pass the same x and y for the same pixel.
      auto op = [](TBGRAColor* p, TBGRAColor c, int32_t x, int32_t y, intptr_t) { *p = c ^ uint32_t(x * 16 + y); };
      viaNine.DrawNineSliceOp({2, 3}, {5, 4}, margins, &source, nullptr, op, 0);
      direct.DrawImagePixelOpXY({2, 3}, &source, op, 0);
    }
    // All 9 x 9 pixels are compared, so a write outside the 5 x 4 area would show up too.
    for (int32_t i = 0; i < 81; ++i) ASSERT_EQ(viaNine.Pixels[i], direct.Pixels[i]) << variant << " at " << i;
  }
}

TEST_F(Compositing, ClippedAndMirroredCopies) {
  TImage source(10, 2, L"source");
  FillPlaces(source);
  // Right to left: placement mirrored, pixels in their own order.
  TImage rtl(100, 2, L"rtl");
  rtl.SetRightToLeft(true);
  rtl.DrawImage({0, 0}, &source);
  // The picture's left edge moves to 100 - 0 - 10 = 90. Its columns still run from left to right
  // there: x = 90 shows source column 0.
  for (int32_t x = 0; x < 90; ++x) EXPECT_EQ(rtl.GetPixel(x, 0), 0u) << x;
  for (int32_t x = 90; x < 100; ++x) EXPECT_EQ(SourceColumn(rtl.GetPixel(x, 0)), x - 90) << x;
  // Drawing must leave the direction flag and the clip rectangle as they were, since later calls
  // on the same image depend on them.
  EXPECT_TRUE(rtl.RightToLeft);
  EXPECT_EQ(rtl.ClipRect.left, 0);
  EXPECT_EQ(rtl.ClipRect.right, 100);
  // Clip: left columns of the source are skipped, the right side cut.
  TImage clipped(20, 2, L"clipped");
  clipped.ClipRect = {5, 0, 12, 1};
  clipped.DrawImage({2, 0}, &source);
  for (int32_t x = 0; x < 20; ++x) {
    // The right and bottom edges of the clip are exclusive. With the picture placed at 2, x = 5
    // shows source column 3 and x = 11 shows column 9; row 1 lies outside the clip.
    TBGRAColor expected = x >= 5 && x < 12 ? source.GetPixel(x - 2, 0) : 0;
    EXPECT_EQ(clipped.GetPixel(x, 0), expected) << x;
    EXPECT_EQ(clipped.GetPixel(x, 1), 0u) << x;
  }
  // A position left of and above the image.
  TImage small(4, 4, L"small");
  small.DrawImage({-8, -1}, &source);
  // Eight columns and one row fall off the image, so source pixel (8, 1) lands at (0, 0). Two
  // columns remain, and x = 2 stays empty.
  EXPECT_EQ(SourceColumn(small.GetPixel(0, 0)), 8);
  EXPECT_EQ(SourceRow(small.GetPixel(0, 0)), 1);
  EXPECT_EQ(small.GetPixel(2, 0), 0u);
  // ForEachPixelOp: cut to the clip, never mirrored.
  TImage each(10, 10, L"each");
  each.ClipRect = {0, 0, 5, 5};
  each.ForEachPixelOp({3, 3, 8, 8}, [](TBGRAColor* p, TBGRAColor c, int32_t x, int32_t y, intptr_t k) {
    *p = c + uint32_t(x * 10 + y) + uint32_t(k);
  }, 0xFF000000, 1000);
  // The operation gets image coordinates, not offsets within the rectangle: (4, 4) adds 4 * 10 + 4
  // = 44, and the user value adds 1000.
  EXPECT_EQ(Hex(each.GetPixel(4, 4)), Hex(0xFF000000 + 44 + 1000));
  EXPECT_EQ(each.GetPixel(5, 4), 0u);
  EXPECT_EQ(each.GetPixel(2, 3), 0u);
}

TEST_F(Compositing, MarginArithmetic) {
  // A successful fit leaves at least one pixel between the margins: 3 and 3 in 6 become 3 and 2.
  // An excess of up to three is taken off, as with 4 and 4 in 6; 5 and 4 in 6 would need four and
  // are refused.
  struct {
    int32_t Lead, Trail, Available;
    bool Result;
    int32_t Lead2, Trail2;
  } fits[] = {
      {3, 3, 6, true, 3, 2},  {4, 4, 6, true, 3, 2}, {5, 4, 6, false, 3, 2},
      {0, 0, 0, false, 0, 0}, {1, 1, 5, true, 1, 1}, {0, 7, 6, true, 0, 5},
  };
  for (const auto& f : fits) {
    int32_t lead = f.Lead, trail = f.Trail;
    EXPECT_EQ(FitNineMargins(lead, trail, f.Available), f.Result) << f.Lead << "," << f.Trail;
    // After a refusal the margin values are not checked, so the last two numbers of such rows
    // carry no meaning.
    if (f.Result) {
      EXPECT_EQ(std::make_pair(lead, trail), std::make_pair(f.Lead2, f.Trail2)) << f.Lead;
    }
  }
  // Maps a coordinate in a stretched length (Space) back to the picture's length (Target). Margins
  // keep their distance to the nearer edge: 18 of 20 becomes 10 - (20 - 18) = 8. The middle is
  // scaled and rounded down: 16 becomes 3 + (16 - 3) * 4 / 14 = 6.
  struct {
    int32_t A, L, R, Target, Space, Expected;
  } maps[] = {
      {5, 3, 3, 10, 20, 3}, {18, 3, 3, 10, 20, 8}, {2, 3, 3, 10, 20, 2},
      {16, 3, 3, 10, 20, 6}, {17, 3, 3, 10, 20, 7}, {3, 2, 2, 10, 6, 5},
  };
  for (const auto& m : maps)
    EXPECT_EQ(MapNinePatchCoord(m.A, m.L, m.R, m.Target, m.Space), m.Expected) << m.A << " in " << m.Space;
  TPoint out{};
  // The two axes are mapped independently, with the results of the first two table rows.
  MapNinePatchPoint({5, 18}, {3, 3, 3, 3}, {10, 10}, {20, 20}, out);
  EXPECT_EQ(out.x, 3);
  EXPECT_EQ(out.y, 8);
}

TEST_F(Compositing, AlphaOfAStretchedMaskAndMaskedDrawing) {
  // A 4 x 4 mask: a transparent border of one pixel, alpha 200 inside.
  TImage mask(4, 4, L"mask");
  for (int32_t y = 1; y < 3; ++y)
    for (int32_t x = 1; x < 3; ++x) mask.ScanLine(y)[x] = 0xC8000000;
  TRect m{1, 1, 1, 1};
  EXPECT_EQ(mask.GetAlphaAt(0, 0, {10, 10}, m), 0);
  // Position 5 of 10 maps to 1 + (5 - 1) * 2 / 8 = 2, inside the mask's opaque square. Position 9
  // is in the right margin and maps to the transparent column 3.
  EXPECT_EQ(mask.GetAlphaAt(5, 5, {10, 10}, m), 200);
  EXPECT_EQ(mask.GetAlphaAt(9, 5, {10, 10}, m), 0);
  EXPECT_EQ(mask.GetAlphaAt(-5, 50, {10, 10}, m), 0);  // held inside the picture
  TImage empty(0, 0, L"empty");
  // A mask without pixels counts as fully transparent.
  EXPECT_EQ(empty.GetAlphaAt(1, 1, {10, 10}, m), 0);

  // Masked nine-patch: an opaque red picture through the mask placed at
  // (2, 2) with size 10 x 10 in a 16 x 16 image.
  TImage picture(3, 3, L"red");
  picture.Fill(0xFFFF0000);
  for (uint8_t threshold : {uint8_t(0), uint8_t(200)}) {
    TImage dest(16, 16, L"dest");
    dest.Fill(0xFF0000FF);
    dest.DrawNinePatchMasked({0, 0}, {16, 16}, {1, 1, 1, 1}, &picture, &mask, {2, 2, 12, 12}, m, threshold);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // The mask covers 2 to 11, and its one-pixel margins are not stretched, so the transparent
        // border takes 2 and 11 and the inner part 3 to 10.
        bool inside = x >= 3 && x < 11 && y >= 3 && y < 11;  // mask alpha 200 there
        TBGRAColor expected = 0xFF0000FF;
        // The mask's alpha must be above the threshold: at threshold 200 the inner alpha of 200
        // draws nothing, and at 0 the transparent border still draws nothing.
        if (inside && threshold < 200) {
          BlendPixelOpacity(&expected, 0xFFFF0000, 200);
        }
        ASSERT_EQ(Hex(dest.GetPixel(x, y)), Hex(expected)) << x << "," << y << " threshold " << int(threshold);
      }
    }
  }
}

TEST_F(Compositing, StretchNineSliceFitsTheMarginsToTheSource) {
  TImage source(10, 10, L"frame");
  FillPlaces(source);
  TImage whole(16, 12, L"whole"), nine(16, 12, L"nine");
  // Fills the whole target, so it must equal the nine-slice call at the origin with the target's
  // own size.
  whole.StretchNineSlice(&source, {3, 3, 3, 3});
  nine.DrawNineSliceOp({0, 0}, {16, 12}, {3, 3, 3, 3}, &source, nullptr, nullptr, 0);
  for (int32_t i = 0; i < 16 * 12; ++i) ASSERT_EQ(whole.Pixels[i], nine.Pixels[i]) << i;
  // Margins wider than the source: fitted to it (8 + 2), not to the target.
  TImage wide(20, 1, L"wide");
  TImage row(10, 1, L"row");
  FillPlaces(row);
  wide.StretchNineSlice(&row, {8, 0, 8, 0});
  // The left margin of 8 keeps its columns, so 7 shows 7. The right margin is down to 2, and the
  // last two target columns show source columns 8 and 9.
  EXPECT_EQ(SourceColumn(wide.GetPixel(7, 0)), 7);
  EXPECT_EQ(SourceColumn(wide.GetPixel(18, 0)), 8);
  EXPECT_EQ(SourceColumn(wide.GetPixel(19, 0)), 9);
}

TEST_F(Compositing, ColumnMapIsReusedWithoutAllocating) {
  TImage source(10, 10, L"source");
  FillPlaces(source);
  TImage dest(40, 40, L"dest");
  dest.DrawNineSliceOp({0, 0}, {30, 20}, {3, 3, 3, 3}, &source, nullptr, nullptr, 0);
  // The first drawing sizes the map for 30 columns. The address and the allocation count are taken
  // after it, so that this first allocation is not counted.
  const int32_t* map = dest.ColumnMap.data();
  int before = testsupport::AllocationCount();
  // Only the width matters for the map: 30 rows are more than before, yet 20 columns fit into the
  // existing 30 entries.
  dest.DrawNineSliceOp({0, 0}, {20, 30}, {3, 3, 3, 3}, &source, nullptr, nullptr, 0);
  dest.DrawNineSliceOp({5, 5}, {30, 12}, {3, 3, 3, 3}, &source, BlendPixelOp, nullptr, 0);
  EXPECT_EQ(testsupport::AllocationCount(), before);
  EXPECT_EQ(dest.ColumnMap.data(), map);
  EXPECT_EQ(dest.ColumnMap.size(), 30u);
  dest.DrawNineSliceOp({0, 0}, {40, 20}, {3, 3, 3, 3}, &source, nullptr, nullptr, 0);
  EXPECT_EQ(dest.ColumnMap.size(), 40u);
}

TEST_F(Compositing, DropShadowKernelAndPixels) {
  int32_t kernel[4];
  uint32_t norm = 0;
  // For radius 1 the kernel holds one quadrant: the centre, the two side neighbours and the
  // diagonal one. The equal side weights and the smaller diagonal weight return below as shadow
  // alphas 0x21 and 0x1A.
  DropShadowKernel(1, kernel, norm);
  EXPECT_EQ(std::vector<int32_t>(kernel, kernel + 4), (std::vector<int32_t>{384, 256, 256, 203}));
  EXPECT_EQ(norm, 31527u);

  TImage source(3, 3, L"source");
  source.ScanLine(1)[1] = 0xFF102030;
  source.ScanLine(0)[0] = 0x32FFFFFF;  // alpha 50: no shadow of its own
  TImage target(3, 3, L"target");
  EXPECT_TRUE(RenderDropShadow(source, target, {0, 0}, 1, 0xFF000000));
  // The first pixel shows the merge with the faint source pixel: alpha 50 + 26 / 2 = 63 (0x3F),
  // and white weighted 50 / 63 over the black shadow gives 202 (0xCA).
  const uint32_t expected[9] = {0x3FCACACA, 0x21000000, 0x1A000000,  //
                                0x21000000, 0xFF102030, 0x21000000,  //
                                0x1A000000, 0x21000000, 0x1A000000};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Hex(target.Pixels[i]), Hex(expected[i])) << i;
  // Moved by (1, 1) into a larger target: the kernel follows.
  TImage moved(5, 5, L"moved");
  RenderDropShadow(source, moved, {1, 1}, 1, 0x80FF0000);
  EXPECT_EQ(Hex(moved.GetPixel(2, 2)), "FF102030");
  EXPECT_EQ(Hex(moved.GetPixel(3, 2)), Hex(0x10FF0000));  // 128 * 4080 div 31527 = 16
  // Two pixels away from the opaque pixel at (2, 2), beyond the reach of radius 1.
  EXPECT_EQ(moved.GetPixel(4, 4) >> 24, 0u);
}

TEST_F(Compositing, MergeShadowPixelArithmetic) {
  // The merged alpha d is the larger alpha plus half the smaller, capped at 255, and the top
  // colour weighs its alpha / d. In the second row red is 255 * 100 / 130 = 196 (0xC4) and blue
  // 255 * 30 / 130 = 58 (0x3A).
  struct {
    uint32_t Top, Shadow, Expected;
    const char* Name;
  } cases[] = {
      {0x80FFFFFF, 0xC8000000, 0xFF808080, "d = min(255, 200 + 64)"},
      {0x64FF0000, 0x3C0000FF, 0x82C4003A, "d = 100 + 30 = 130"},
      {0xFF123456, 0x80000000, 0xFF123456, "opaque top stays"},
      {0x00123456, 0x00ABCDEF, 0x00123456, "both transparent: top"},
      {0x00123456, 0x40ABCDEF, 0x40ABCDEF, "transparent top: the shadow"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(MergeShadowPixel(c.Top, c.Shadow)), Hex(c.Expected)) << c.Name;
}

TEST_F(Compositing, LibraryNineSliceKeepsCornersAndScalesThemDown) {
  // 12 x 12 picture: four 4 x 4 corners of their own colours, grey inside.
  TImage picture(12, 12, L"corners");
  picture.Fill(0xFF808080);
  const TBGRAColor tl = 0xFFFF0000, tr = 0xFF00FF00, bl = 0xFF0000FF, br = 0xFFFFFF00;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      picture.ScanLine(y)[x] = tl;
      picture.ScanLine(y)[x + 8] = tr;
      picture.ScanLine(y + 8)[x] = bl;
      picture.ScanLine(y + 8)[x + 8] = br;
    }
  TImage big(40, 30, L"big");
  big.DrawNinePatch({0, 0, 40, 30}, {4, 4, 4, 4}, &picture, 0);
  testsupport::SavePicture(big, L"nine-slice-larger");
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // Corners keep their size of 4, so the right ones start at 40 - 4 = 36 and the lower ones at
      // 30 - 4 = 26.
      EXPECT_EQ(Hex(big.GetPixel(x, y)), Hex(tl)) << x << "," << y;
      EXPECT_EQ(Hex(big.GetPixel(36 + x, y)), Hex(tr)) << x << "," << y;
      EXPECT_EQ(Hex(big.GetPixel(x, 26 + y)), Hex(bl)) << x << "," << y;
      EXPECT_EQ(Hex(big.GetPixel(36 + x, 26 + y)), Hex(br)) << x << "," << y;
    }
  EXPECT_EQ(Hex(big.GetPixel(20, 15)), "FF808080");
  EXPECT_EQ(Hex(big.GetPixel(20, 1)), "FF808080");  // top edge of the grey band
  // A 6 x 6 target: the 4 + 4 corners shrink together to 3 + 3.
  TImage small(6, 6, L"small");
  small.DrawNinePatch({0, 0, 6, 6}, {4, 4, 4, 4}, &picture, 0);
  testsupport::SavePicture(small, L"nine-slice-smaller");
  EXPECT_EQ(Hex(small.GetPixel(0, 0)), Hex(tl));
  EXPECT_EQ(Hex(small.GetPixel(5, 0)), Hex(tr));
  EXPECT_EQ(Hex(small.GetPixel(0, 5)), Hex(bl));
  EXPECT_EQ(Hex(small.GetPixel(5, 5)), Hex(br));
  // The shrunken corners cover 0 to 2 and 3 to 5, so (1, 1) and (4, 4) are the middles of the
  // first and the last.
  EXPECT_EQ(Hex(small.GetPixel(1, 1)), Hex(tl));
  EXPECT_EQ(Hex(small.GetPixel(4, 4)), Hex(br));
}

TEST_F(Compositing, InvalidLibraryNineMarginsAreLoggedOnce) {
  // Must exist before the first drawing, because the message comes once and would otherwise be
  // missed.
  testsupport::TCapturingDebug log;
  TImage picture(10, 10, L"tiny");
  picture.Fill(0xFF00FF00);
  TImage dest(30, 30, L"dest");
  dest.DrawNinePatch({0, 0, 30, 30}, {20, 20, 20, 20}, &picture, 0);
  const std::wstring text = L"DrawBitmapNine called with invalid params: margins=(20,20,20,20), image=(10,10,tiny)";
  EXPECT_TRUE(log.Has(text));
  size_t lines = log.Lines.size();
  // Cleared so that the pixel checks below prove the second call still draws, though it no longer
  // logs. Other messages are allowed; only a repeat of this one fails.
  dest.Fill(0);
  dest.DrawNinePatch({0, 0, 30, 30}, {20, 20, 20, 20}, &picture, 0);
  for (size_t i = lines; i < log.Lines.size(); ++i) EXPECT_EQ(log.Lines[i].find(L"DrawBitmapNine"), std::wstring::npos);
  // The whole picture is stretched (no corners).
  EXPECT_EQ(Hex(dest.GetPixel(15, 15)), "FF00FF00");
  EXPECT_EQ(Hex(dest.GetPixel(0, 0)), "FF00FF00");
  // Margins over by two are shrunk (to 5,5,4,4) and accepted without a
  // message: the corners stay as they are and the one-pixel centre (green)
  // fills the middle, where stretching the whole picture would show the
  // red or blue corners.
  TImage quads(10, 10, L"quads");
  // Row 5 and column 5 are green. They leave a 5 x 5 red block at the upper left, a 4 x 4 blue one
  // at the lower right, and grey in the other two corners.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      quads.ScanLine(y)[x] = x == 5 || y == 5 ? 0xFF00FF00 : x < 5 && y < 5 ? 0xFFFF0000 : x > 5 && y > 5 ? 0xFF0000FF : 0xFF808080;
  lines = log.Lines.size();
  dest.Fill(0);
  dest.DrawNinePatch({0, 0, 30, 30}, {5, 5, 6, 6}, &quads, 0);
  EXPECT_EQ(lines, log.Lines.size()) << (log.Lines.size() > lines ? std::string(log.Lines.back().begin(), log.Lines.back().end()) : "");
  // In 30 pixels the green centre runs from 5 to 25. Plain stretching would show source pixel 20 *
  // 10 / 30 = 6, which is blue, at (20, 20), and 10 * 10 / 30 = 3, which is red, at (10, 10).
  struct TProbe {
    int32_t X, Y;
    uint32_t Color;
  } probes[] = {{2, 2, 0xFFFF0000}, {10, 10, 0xFF00FF00}, {20, 20, 0xFF00FF00}, {15, 2, 0xFF00FF00},
                {27, 27, 0xFF0000FF}, {28, 1, 0xFF808080}, {1, 28, 0xFF808080}};
  for (const TProbe& p : probes) EXPECT_EQ(Hex(dest.GetPixel(p.X, p.Y)), Hex(p.Color)) << p.X << "," << p.Y;
}

TEST_F(Compositing, ScaledDrawingWithTheSamplingModes) {
  TImage picture(2, 2, L"quad");
  picture.ScanLine(0)[0] = 0xFFFF0000;
  picture.ScanLine(0)[1] = 0xFF00FF00;
  picture.ScanLine(1)[0] = 0xFF0000FF;
  picture.ScanLine(1)[1] = 0xFFFFFFFF;
  TImage nearest(8, 8, L"nearest");
  nearest.StretchDraw({0, 0, 8, 8}, &picture, 0, 0);
  // Each source pixel becomes a 4 x 4 block, so 3 and 4 lie on either side of the seam.
  EXPECT_EQ(Hex(nearest.GetPixel(3, 3)), "FFFF0000");
  EXPECT_EQ(Hex(nearest.GetPixel(4, 3)), "FF00FF00");
  EXPECT_EQ(Hex(nearest.GetPixel(3, 4)), "FF0000FF");
  EXPECT_EQ(Hex(nearest.GetPixel(7, 7)), "FFFFFFFF");
  // Right to left: the destination rectangle is mirrored.
  TImage rtl(16, 8, L"rtl");
  rtl.SetRightToLeft(true);
  rtl.StretchDraw({0, 0, 8, 8}, &picture, 0, 0);
  EXPECT_EQ(rtl.GetPixel(0, 0), 0u);
  // The rectangle moves to 16 - 8 = 8, but the picture is not flipped: its left red pixel is still
  // on the left.
  EXPECT_EQ(Hex(rtl.GetPixel(8, 0)), "FFFF0000");
  // Mode 4 shrinking: transparent pixels of the picture take the average
  // colour of the visible ones (so no dark fringe), alpha untouched.
  TImage holes(4, 4, L"holes");
  holes.Fill(0xFF204060);
  holes.ScanLine(0)[0] = 0x00000000;
  TImage shrunk(2, 2, L"shrunk");
  shrunk.StretchDraw({0, 0, 2, 2}, &holes, 4, 0);
  // The fill colour is written into the source picture itself, so drawing in this mode changes the
  // image passed in.
  EXPECT_EQ(Hex(holes.GetPixel(0, 0)), "00204060");
  EXPECT_EQ(Hex(shrunk.GetPixel(1, 1) & 0x00FFFFFF), "00204060");
  // Shrinking a fine checkerboard: nearest sampling keeps pure pixels, the
  // cubic mode first averages through the shrinking sampling.
  TImage board(8, 8, L"board");
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) board.ScanLine(y)[x] = (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000;
  TImage pure(2, 2, L"pure"), averaged(2, 2, L"averaged");
  pure.StretchDraw({0, 0, 2, 2}, &board, 0, 0);
  averaged.StretchDraw({0, 0, 2, 2}, &board, 3, 0);
  // Which of the two colours the nearest sample hits is left open; it just may not be a mixture.
  EXPECT_TRUE(pure.GetPixel(0, 0) == 0xFF000000 || pure.GetPixel(0, 0) == 0xFFFFFFFF) << Hex(pure.GetPixel(0, 0));
  uint32_t grey = averaged.GetPixel(0, 0) & 255;
  // A target pixel stands for a 4 x 4 block with as many white as black pixels, so the mean is
  // near 128; the bounds leave room for the filter's weights.
  EXPECT_GT(grey, 96u) << Hex(averaged.GetPixel(0, 0));
  EXPECT_LT(grey, 160u) << Hex(averaged.GetPixel(0, 0));
  TImage scaled(2, 2, L"scaled");
  // Source and target are both 2 x 2, so the red corner must come through the scaling unchanged.
  EXPECT_TRUE(scaled.ScalePixelsFrom(&picture, 1));
  EXPECT_EQ(Hex(scaled.GetPixel(0, 0)), "FFFF0000");
}
