/*
 * Draws on small images through TCanvas and checks the result pixel by pixel: clipping, which
 * edges of a rectangle belong to a shape, blending, right-to-left mirroring and anti-aliasing.
 * Each test makes its own TImage, gets the canvas from ImageCanvas and reads the buffer back with
 * GetPixel, RowHits or Count. CanvasTest binds the drawing library before each test, so a new
 * canvas test belongs in that fixture. A new image is all zero, which is why the helpers can take
 * a nonzero pixel as drawn.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "setup/ui/simage.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace {

// Opaque, so a blend stores it unchanged; its four bytes all differ, so a swapped channel fails
// the equality checks.
const TBGRAColor Ink = 0xFF102030;

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::BindPixwellForTests(); }
};

// The marked pixels of a row or column as a list of indices.
std::vector<int32_t> RowHits(const TImage& image, int32_t y) {
  std::vector<int32_t> hits;
  for (int32_t x = 0; x < image.Width; ++x)
    if (image.GetPixel(x, y)) hits.push_back(x);
  return hits;
}

int32_t Count(const TImage& image) {
  int32_t n = 0;
  // Reads Pixels as one run of Width * Height, which relies on rows following each other without
  // padding.
  for (int32_t i = 0; i < image.Width * image.Height; ++i) n += image.Pixels[i] != 0;
  return n;
}

}  // namespace

TEST_F(CanvasTest, LinesAreCutToTheClip) {
  TImage image(100, 3, L"lines");
  TCanvas& canvas = ImageCanvas(image);
  EXPECT_EQ(&ImageCanvas(image), &canvas);
  // The right end lies left of the start: nothing is drawn, the ends are not swapped.
  canvas.HorzLine(5, 0, 3, Ink);
  EXPECT_EQ(Count(image), 0);
  canvas.HorzLine(-10, 0, 1000, Ink);
  EXPECT_EQ(RowHits(image, 0).size(), 100u);
  canvas.HorzLine(0, 3, 10, Ink);  // below the image
  canvas.HorzLine(100, 1, 120, Ink);
  EXPECT_EQ(Count(image), 100);
  // Set after the canvas was fetched, yet the next calls must obey it. Its right side is
  // exclusive: column 19 still takes a pixel, column 20 does not.
  image.ClipRect = {10, 0, 20, 3};
  canvas.VertLine(15, -5, 50, Ink);
  canvas.VertLine(20, 0, 2, Ink);  // right of the clip
  canvas.SetPixel(9, 2, Ink);
  canvas.SetPixel(19, 2, Ink);
  // 100 from row 0, two from the vertical line, whose row 0 pixel was already marked, and (19, 2).
  EXPECT_EQ(Count(image), 103);
  EXPECT_EQ(image.GetPixel(15, 2), Ink);
  EXPECT_EQ(image.GetPixel(19, 2), Ink);
}

TEST_F(CanvasTest, FramesIncludeRightAndBottom) {
  TImage big(100, 100, L"frame");
  ImageCanvas(big).FrameRect({0, 0, 10, 10}, Ink);
  EXPECT_EQ(RowHits(big, 0).size(), 11u);
  EXPECT_EQ(RowHits(big, 10).size(), 11u);
  EXPECT_EQ((RowHits(big, 5)), (std::vector<int32_t>{0, 10}));
  // An 11 x 11 outline: 4 * 11 less the 4 corners counted twice.
  EXPECT_EQ(Count(big), 40);
  TImage small(10, 10, L"small");
  ImageCanvas(small).FrameRect({0, 0, 10, 10}, Ink);
  EXPECT_EQ(RowHits(small, 0).size(), 10u);
  EXPECT_EQ((RowHits(small, 5)), (std::vector<int32_t>{0}));
  // Column 10 and row 10 fall outside the image; the top row and left column share (0, 0): 10 + 10
  // - 1.
  EXPECT_EQ(Count(small), 19);
}

TEST_F(CanvasTest, DottedFramePhase) {
  TImage image(12, 12, L"dots");
  // Right and bottom are exclusive here, unlike in FrameRect; otherwise row 0 would also have a
  // dot at 10.
  DrawDottedFrame(ImageCanvas(image), {0, 0, 10, 10}, Ink);
  EXPECT_EQ((RowHits(image, 0)), (std::vector<int32_t>{0, 2, 4, 6, 8}));
  EXPECT_NE(image.GetPixel(0, 0), 0u);
  EXPECT_EQ(image.GetPixel(9, 0), 0u);
  EXPECT_NE(image.GetPixel(9, 9), 0u);
  EXPECT_EQ(image.GetPixel(0, 9), 0u);
  TImage odd(12, 12, L"dots2");
  DrawDottedFrame(ImageCanvas(odd), {0, 0, 11, 11}, Ink);
  EXPECT_EQ(odd.GetPixel(0, 0), 0u);
  EXPECT_NE(odd.GetPixel(1, 0), 0u);
}

TEST_F(CanvasTest, FillRectStoresBlendsAndMirrors) {
  struct {
    TBGRAColor Start, Color;
    bool Overwrite;
    TBGRAColor Expected;
    const char* Name;
  } cases[] = {
      {0xFF0000FF, 0x80FF0000, false, 0xFF81007E, "half red blends"},
      {0xFF0000FF, 0x00000000, true, 0x00000000, "overwrite with transparent clears"},
      {0xFF0000FF, 0x00000000, false, 0xFF0000FF, "transparent without overwrite keeps"},
      {0x00000000, 0x40123456, false, 0x40123456, "transparent pixels take the colour"},
      {0x80FFFFFF, 0xFF00FF00, false, 0xFF00FF00, "opaque stores"},
  };
  for (const auto& c : cases) {
    TImage image(4, 4, L"fill");
    image.Fill(c.Start);
    ImageCanvas(image).FillRect({1, 1, 3, 3}, c.Color, c.Overwrite);
    EXPECT_EQ(image.GetPixel(1, 2), c.Expected) << c.Name;
    EXPECT_EQ(image.GetPixel(0, 0), c.Start) << c.Name;
    EXPECT_EQ(image.GetPixel(3, 3), c.Start) << c.Name;
  }
  TImage rtl(10, 1, L"rtl");
  rtl.SetRightToLeft(true);
  ImageCanvas(rtl).FillRect({0, 0, 3, 1}, Ink, false);
  // Columns 0 to 2 of a width of 10 land at 10 - 3 = 7 up to 9.
  EXPECT_EQ((RowHits(rtl, 0)), (std::vector<int32_t>{7, 8, 9}));
}

TEST_F(CanvasTest, RoundRectStrokesLieOnWholePixelsInside) {
  struct {
    float Width;
    std::vector<int32_t> Covered;  // columns fully covered in the middle row
  } cases[] = {{1, {0, 19}}, {3, {0, 1, 2, 17, 18, 19}}};
  for (const auto& c : cases) {
    TImage image(22, 10, L"stroke");
    TCanvas& canvas = ImageCanvas(image);
    canvas.SetColor(Ink);
    // A stroke centred on the outline would half cover its edge columns; moved inwards by half its
    // width it covers whole ones.
    canvas.SetStrokeWidth(c.Width);
    canvas.DrawRoundRect(false, 0, 0, 20, 10, 0);
    std::vector<int32_t> full;
    for (int32_t x = 0; x < 22; ++x)
      if (image.GetPixel(x, 5) == Ink) full.push_back(x);
    EXPECT_EQ(full, c.Covered) << "width " << c.Width;
    EXPECT_EQ(image.GetPixel(20, 5), 0u);
    testsupport::SavePicture(image, L"canvas-stroke-" + std::to_wstring(int(c.Width)));
  }
}

TEST_F(CanvasTest, ShapesAndTheAntiAliasFlag) {
  TImage image(60, 40, L"shapes");
  TCanvas& canvas = ImageCanvas(image);
  // SetAntiAlias returns the previous setting, so the three calls check the flag and restore it.
  bool initial = canvas.SetAntiAlias(true);
  EXPECT_TRUE(canvas.SetAntiAlias(false));
  EXPECT_FALSE(canvas.SetAntiAlias(initial));
  canvas.DrawFramedRoundRect(0xFFFFFFFF, 0xFF0000FF, 2, 2, 28, 20, 4, 0);
  EXPECT_EQ(image.GetPixel(15, 10), 0xFFFFFFFFu);
  canvas.DrawTriangleUp(0xFF00FF00, 0xFFFF0000, 32, 4, 56, 36, 3);
  // The band along the apex and the sides is the border colour, the inside
  // down to the base the fill.
  EXPECT_EQ(image.GetPixel(44, 30), 0xFF00FF00u);
  EXPECT_EQ(image.GetPixel(44, 35), 0xFF00FF00u);
  EXPECT_EQ(image.GetPixel(44, 6), 0xFFFF0000u);
  // At row 30 the left side runs near 44 - 12 * 26 / 32 = 34.25, so column 35 is within the band
  // of 3.
  EXPECT_EQ(image.GetPixel(35, 30), 0xFFFF0000u);
  // (0, 39) lies outside both shapes, so it stays 0 only if the fill leaves even the colour bytes
  // alone.
  canvas.FillRoundRectInset(0x00FFFFFF, 0, 0, 60, 40, 0, 0);  // invisible: nothing
  EXPECT_EQ(image.GetPixel(0, 39), 0u);
  testsupport::SavePicture(image, L"canvas-shapes");
}
