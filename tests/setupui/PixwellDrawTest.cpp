// Drawing through Pixwell.dll as the setup calls it: resampling with the
// sampling options of the bitmap unit, anti-aliased rounded rectangles,
// hairlines, blending onto straight-alpha pixels, nine-slice and SVG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "setup/ui/PixwellAPI.h"
#include "setup/ui/simage.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class PixwellDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::BindPixwellForTests();
    FPaint = Pixwell.PixwellPaintCreate();
  }
  void TearDown() override { Pixwell.PixwellPaintDestroy(FPaint); }

  // Resamples source into a new image of the given size with a mode's
  // sampling options.
  static std::unique_ptr<TImage> Scale(const TImage& source, int32_t width, int32_t height,
                                       TPixwellHandle sampling) {
    auto out = std::make_unique<TImage>(width, height, L"scaled");
    TPixelBufferDesc from{source.Pixels, source.Width, source.Height, 2};
    TPixelBufferDesc to{out->Pixels, out->Width, out->Height, 2};
    EXPECT_TRUE(Pixwell.PixwellPixmapScalePixels(&from, &to, sampling));
    return out;
  }

  static double AlphaSum(const TImage& image) {
    double sum = 0;
    for (int32_t i = 0; i < image.Width * image.Height; ++i) sum += (image.Pixels[i] >> 24) / 255.0;
    return sum;
  }

  static int Channel(uint32_t p, int shift) { return int((p >> shift) & 255); }

  TPixwellHandle FPaint = 0;
};

// Area of a rectangle with quarter-circle corners of radius r.
double RoundRectArea(double w, double h, double r) { return w * h - (4 - kPi) * r * r; }

}  // namespace

// Each sampling mode against an analytic reference: nearest copies blocks,
// linear and cubic rebuild a ramp (cubic within 3 levels, its kernel being
// sampled at 1/16 pixel), the shrinking options average a one-pixel
// checkerboard to grey (within 3 levels) where nearest picks pure pixels.
TEST_F(PixwellDrawTest, ScalingModesMatchReferences) {
  TImage checker(2, 2, L"checker");
  checker.Pixels[0] = checker.Pixels[3] = ColorWhite;
  checker.Pixels[1] = checker.Pixels[2] = ColorBlack;
  auto blocksImage = Scale(checker, 6, 6, ImageSampling(0));
  TImage& blocks = *blocksImage;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x)
      ASSERT_EQ(blocks.GetPixel(x, y), checker.GetPixel(x / 3, y / 3)) << "nearest at " << x << "," << y;

  TImage ramp(4, 1, L"ramp");
  for (int32_t x = 0; x < 4; ++x) ramp.Pixels[x] = 0xFF000000u | uint32_t(60 * x) * 0x010101u;
  for (int mode : {1, 3}) {
    auto scaled = Scale(ramp, 16, 1, ImageSampling(mode));
    TImage& wide = *scaled;
    for (int32_t x = 0; x < 16; ++x) {
      double u = std::clamp((x + 0.5) / 4 - 0.5, 0.0, 3.0);
      int expected = int(std::lround(60 * u));
      int tolerance = mode == 1 ? 1 : 3;
      if (mode == 3 && (x < 2 || x > 13)) continue;  // cubic overshoot at the padded ends
      EXPECT_NEAR(Channel(wide.Pixels[x], 8), expected, tolerance) << "mode " << mode << " x " << x;
      EXPECT_EQ(wide.Pixels[x] >> 24, 255u);
    }
  }

  TImage fine(8, 8, L"fine");
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) fine.ScanLine(y)[x] = (x + y) % 2 ? ColorBlack : ColorWhite;
  for (TPixwellHandle sampling : {ImageSampling(2), ImageShrinkSampling()}) {
    auto scaled = Scale(fine, 2, 2, sampling);
    TImage& small = *scaled;
    for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(Channel(small.Pixels[i], 16), 128, 3) << i;
  }
  auto pickedImage = Scale(fine, 2, 2, ImageSampling(0));
  TImage& picked = *pickedImage;
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(Channel(picked.Pixels[i], 0) % 255 == 0) << "nearest picks";

  // Straight alpha in and out: a colour fading to transparent keeps its
  // colour (no dark fringe from mixing with the transparent pixel's black).
  TImage fade(2, 1, L"fade");
  fade.Pixels[0] = 0xFFFF8000;
  fade.Pixels[1] = 0x00000000;
  auto fadedImage = Scale(fade, 8, 1, ImageSampling(1));
  TImage& faded = *fadedImage;
  // Resampling runs on 8-bit premultiplied pixels: a colour comes back
  // within 255 / alpha levels.
  for (int32_t x = 0; x < 8; ++x) {
    uint32_t p = faded.Pixels[x];
    if ((p >> 24) == 0) continue;
    int tolerance = 1 + 255 / int(p >> 24);
    EXPECT_NEAR(Channel(p, 16), 255, tolerance) << x;
    EXPECT_NEAR(Channel(p, 8), 128, tolerance) << x;
    EXPECT_NEAR(Channel(p, 0), 0, tolerance) << x;
  }
  EXPECT_GT(faded.Pixels[4] >> 24, 0u);
  EXPECT_LT(faded.Pixels[4] >> 24, 255u);
}

// Anti-aliased coverage equals the analytic area within 1 %; the partly
// covered pixels keep the paint's colour (straight alpha), and a translucent
// fill over opaque pixels is a plain blend.
TEST_F(PixwellDrawTest, RoundRectCoverage) {
  TImage image(120, 90, L"roundrect");
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  ASSERT_NE(canvas, 0u);
  Pixwell.PixwellPaintSetAntiAlias(FPaint, 1);
  Pixwell.PixwellPaintSetColor(FPaint, 0xFF3366CC);
  TPixwellRectF r{10.5f, 10.25f, 100.5f, 70.75f};
  double w = 90, h = 60.5, radius = 15;
  Pixwell.PixwellCanvasDrawRoundRect(canvas, &r, float(radius), float(radius), FPaint);
  testsupport::SavePicture(image, L"roundrect-fill");
  EXPECT_NEAR(AlphaSum(image), RoundRectArea(w, h, radius), RoundRectArea(w, h, radius) * 0.01);
  int partial = 0;
  for (int32_t i = 0; i < image.Width * image.Height; ++i) {
    uint32_t p = image.Pixels[i];
    if ((p >> 24) == 0) continue;
    partial += (p >> 24) < 255;
    ASSERT_EQ(p & 0xFFFFFF, 0x3366CCu) << "straight colour at pixel " << i;
  }
  EXPECT_GT(partial, 100) << "the edges are anti-aliased";

  image.Fill(ColorTransparent);
  Pixwell.PixwellPaintSetStyle(FPaint, psStroke);
  Pixwell.PixwellPaintSetStrokeWidth(FPaint, 4);
  Pixwell.PixwellCanvasDrawRoundRect(canvas, &r, float(radius), float(radius), FPaint);
  testsupport::SavePicture(image, L"roundrect-stroke");
  double ring = RoundRectArea(w + 4, h + 4, radius + 2) - RoundRectArea(w - 4, h - 4, radius - 2);
  EXPECT_NEAR(AlphaSum(image), ring, ring * 0.01);

  image.Fill(ColorBlue);
  Pixwell.PixwellPaintSetStyle(FPaint, psFill);
  Pixwell.PixwellPaintSetColor(FPaint, 0x80FF0000);
  Pixwell.PixwellCanvasDrawRoundRect(canvas, &r, float(radius), float(radius), FPaint);
  uint32_t blended = ColorBlue;
  BlendPixel(&blended, 0x80FF0000);
  uint32_t centre = image.GetPixel(55, 40);
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_NEAR(Channel(centre, shift), Channel(blended, shift), 1) << "channel " << shift;
  EXPECT_EQ(image.GetPixel(2, 2), ColorBlue) << "outside untouched";
}

// A hairline (stroke width 0) is one device pixel wide whatever the scale;
// aliased drawing leaves no partial pixels; clip and restore work.
TEST_F(PixwellDrawTest, HairlinesAliasingAndClip) {
  TImage image(40, 20, L"hairline");
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  Pixwell.PixwellCanvasSave(canvas);
  Pixwell.PixwellCanvasScale(canvas, 2, 2);
  Pixwell.PixwellPaintSetStyle(FPaint, psStroke);
  Pixwell.PixwellPaintSetStrokeWidth(FPaint, 0);
  Pixwell.PixwellPaintSetAntiAlias(FPaint, 1);
  TPixwellPointF line[2] = {{5.25f, 1}, {5.25f, 9}};
  TPixwellHandle path = Pixwell.PixwellPathCreate();
  Pixwell.PixwellPathAddPoly(path, line, 2, 0);
  Pixwell.PixwellCanvasDrawPath(canvas, path, FPaint);
  Pixwell.PixwellPathDestroy(path);
  Pixwell.PixwellCanvasRestore(canvas);
  for (int32_t x = 8; x <= 12; ++x)
    EXPECT_EQ(image.GetPixel(x, 10) >> 24, x == 10 ? 255u : 0u) << "device x 10.5 only, at " << x;

  image.Fill(ColorTransparent);
  TPixwellRectF clip{0, 0, 20, 20};
  Pixwell.PixwellCanvasSave(canvas);
  Pixwell.PixwellCanvasClipRect(canvas, &clip, 1, 0);
  Pixwell.PixwellPaintSetStyle(FPaint, psFill);
  Pixwell.PixwellPaintSetAntiAlias(FPaint, 0);
  TPixwellRectF oval{2.3f, 2.3f, 37.7f, 17.7f};
  Pixwell.PixwellCanvasDrawOval(canvas, &oval, FPaint);
  Pixwell.PixwellCanvasRestore(canvas);
  for (int32_t i = 0; i < 40 * 20; ++i) {
    uint32_t a = image.Pixels[i] >> 24;
    ASSERT_TRUE(a == 0 || a == 255) << "aliased: no partial pixel at " << i;
    if (i % 40 >= 20) {
      ASSERT_EQ(a, 0u) << "clipped at " << i;
    }
  }
  EXPECT_EQ(image.GetPixel(10, 10), ColorBlack);
}

// Nine-slice keeps the corners and stretches the rest; a destination
// smaller than the corners scales them down together.
TEST_F(PixwellDrawTest, BitmapNineKeepsCorners) {
  TImage picture(9, 9, L"nine");
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      bool edgeX = x < 3 || x >= 6, edgeY = y < 3 || y >= 6;
      picture.ScanLine(y)[x] = edgeX && edgeY ? ColorRed : edgeX || edgeY ? ColorGreen : ColorBlue;
    }
  }
  TPixelBufferDesc desc{picture.Pixels, 9, 9, 2};
  TPixwellHandle bitmap = Pixwell.PixwellBitmapCreate(&desc, 1);
  TImage image(30, 20, L"ninetarget");
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  TPixwellRect centre{3, 3, 6, 6};
  TPixwellRectF dest{0, 0, 30, 20};
  Pixwell.PixwellCanvasDrawBitmapNine(canvas, bitmap, &centre, &dest, 0, 0);
  testsupport::SavePicture(image, L"nine");
  EXPECT_EQ(image.GetPixel(2, 2), ColorRed);
  EXPECT_EQ(image.GetPixel(3, 3), ColorBlue);
  EXPECT_EQ(image.GetPixel(27, 17), ColorRed);
  EXPECT_EQ(image.GetPixel(26, 16), ColorBlue);
  EXPECT_EQ(image.GetPixel(15, 1), ColorGreen);
  EXPECT_EQ(image.GetPixel(1, 10), ColorGreen);
  EXPECT_EQ(image.GetPixel(15, 10), ColorBlue);

  TImage tiny(4, 4, L"tiny");
  TPixwellHandle tinyCanvas = tiny.GetCanvasHandle(2);
  TPixwellRectF small{0, 0, 4, 4};
  Pixwell.PixwellCanvasDrawBitmapNine(tinyCanvas, bitmap, &centre, &small, 0, 0);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(tiny.GetPixel(x, y), ColorRed) << "corners only, halved";
  Pixwell.PixwellBitmapDestroy(bitmap);
}

// An SVG with a viewBox half its size: rect, circle and path land where
// the viewBox maps them, at the container size; a scaled canvas scales it.
TEST_F(PixwellDrawTest, SvgRendersAtItsSize) {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48' viewBox='0 0 32 24'>"
      "<rect x='0' y='0' width='16' height='24' fill='#ff0000'/>"
      "<circle cx='24' cy='12' r='6' fill='#0000ff'/>"
      "<path d='M16 0 L32 0 L32 4 Z' fill='#00ff00'/></svg>";
  TPixwellHandle doc = Pixwell.PixwellSVGDOMCreateFromMemory(svg.data(), uint32_t(svg.size()));
  ASSERT_NE(doc, 0u);
  TPixwellPointF size{};
  Pixwell.PixwellSVGDOMGetContainerSize(doc, &size);
  EXPECT_EQ(size.X, 64);
  EXPECT_EQ(size.Y, 48);
  TImage image(64, 48, L"svg");
  Pixwell.PixwellSVGDOMRender(doc, image.GetCanvasHandle(2));
  testsupport::SavePicture(image, L"svg");
  EXPECT_EQ(image.GetPixel(31, 47), ColorRed);
  EXPECT_EQ(image.GetPixel(32, 30) >> 24, 0u);
  EXPECT_EQ(image.GetPixel(48, 24), ColorBlue);
  EXPECT_EQ(image.GetPixel(62, 2), ColorGreen);
  double blue = 0;
  for (int32_t i = 0; i < 64 * 48; ++i)
    if ((image.Pixels[i] & 0xFFFFFF) == 0x0000FF) blue += (image.Pixels[i] >> 24) / 255.0;
  EXPECT_NEAR(blue, kPi * 12 * 12, kPi * 12 * 12 * 0.02) << "circle of radius 12 pixels";

  TImage half(32, 24, L"svghalf");
  TPixwellHandle canvas = half.GetCanvasHandle(2);
  Pixwell.PixwellCanvasScale(canvas, 0.5f, 0.5f);
  Pixwell.PixwellSVGDOMRender(doc, canvas);
  EXPECT_EQ(half.GetPixel(15, 23), ColorRed);
  EXPECT_EQ(half.GetPixel(24, 12), ColorBlue);
  EXPECT_EQ(half.GetPixel(17, 20) >> 24, 0u);
  Pixwell.PixwellSVGDOMDestroy(doc);

  // A horizontal linear gradient from red to blue.
  std::string gradient =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='10'>"
      "<defs><linearGradient id='g' x1='0%' y1='0%' x2='100%' y2='0%'>"
      "<stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/></linearGradient></defs>"
      "<rect width='100' height='10' fill='url(#g)'/></svg>";
  TPixwellHandle graded = Pixwell.PixwellSVGDOMCreateFromMemory(gradient.data(), uint32_t(gradient.size()));
  ASSERT_NE(graded, 0u);
  TImage ramp(100, 10, L"svggradient");
  Pixwell.PixwellSVGDOMRender(graded, ramp.GetCanvasHandle(2));
  testsupport::SavePicture(ramp, L"svg-gradient");
  for (int32_t x : {0, 25, 50, 75, 99}) {
    uint32_t p = ramp.GetPixel(x, 5);
    double t = (x + 0.5) / 100;
    EXPECT_EQ(p >> 24, 255u) << x;
    EXPECT_NEAR(Channel(p, 16), 255 * (1 - t), 3) << "red at " << x;
    EXPECT_NEAR(Channel(p, 0), 255 * t, 3) << "blue at " << x;
  }
  Pixwell.PixwellSVGDOMDestroy(graded);

  // A radial gradient, white in the centre to black at the radius, and a
  // stroked outline.
  std::string radial =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
      "<defs><radialGradient id='r' cx='20' cy='20' r='20' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0' stop-color='#ffffff'/><stop offset='1' stop-color='#000000'/></radialGradient></defs>"
      "<rect width='40' height='40' fill='url(#r)'/>"
      "<rect x='5' y='5' width='30' height='30' fill='none' stroke='#00ff00' stroke-width='2'/></svg>";
  TPixwellHandle round = Pixwell.PixwellSVGDOMCreateFromMemory(radial.data(), uint32_t(radial.size()));
  ASSERT_NE(round, 0u);
  TImage disc(40, 40, L"svgradial");
  Pixwell.PixwellSVGDOMRender(round, disc.GetCanvasHandle(2));
  testsupport::SavePicture(disc, L"svg-radial");
  EXPECT_GT(Channel(disc.GetPixel(20, 20), 8), 240) << "white centre";
  EXPECT_NEAR(Channel(disc.GetPixel(30, 20), 16), 255 * (1 - 10.5 / 20), 8) << "half way out";
  EXPECT_LT(Channel(disc.GetPixel(0, 0), 16), 8) << "black beyond the radius";
  EXPECT_EQ(disc.GetPixel(5, 20), ColorGreen) << "the outline, one pixel each side of x = 5";
  EXPECT_EQ(disc.GetPixel(4, 20), ColorGreen);
  Pixwell.PixwellSVGDOMDestroy(round);

  std::string bad = "<svg width='0' height='0'></svg>";
  TPixwellHandle empty = Pixwell.PixwellSVGDOMCreateFromMemory(bad.data(), uint32_t(bad.size()));
  Pixwell.PixwellSVGDOMGetContainerSize(empty, &size);
  EXPECT_EQ(size.X, 0) << "nothing to draw: no size";
  Pixwell.PixwellSVGDOMDestroy(empty);
}

// A part of a bitmap drawn scaled: only that part's pixels appear (its
// edges extended, never mixed with the neighbours), the paint's alpha is
// the opacity.
TEST_F(PixwellDrawTest, BitmapRectDrawsItsPart) {
  TImage picture(4, 2, L"parts");
  for (int32_t y = 0; y < 2; ++y) {
    picture.ScanLine(y)[0] = picture.ScanLine(y)[1] = ColorRed;
    picture.ScanLine(y)[2] = picture.ScanLine(y)[3] = ColorBlue;
  }
  TPixelBufferDesc desc{picture.Pixels, 4, 2, 2};
  TPixwellHandle bitmap = Pixwell.PixwellBitmapCreate(&desc, 1);
  TImage image(16, 8, L"rect");
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  TPixwellRectF source{2, 0, 4, 2}, dest{0, 0, 16, 8};
  for (int mode : {0, 1, 3}) {
    image.Fill(ColorTransparent);
    Pixwell.PixwellCanvasDrawBitmapRect(canvas, bitmap, &source, &dest, ImageSampling(mode), 0, 0);
    for (int32_t i = 0; i < 16 * 8; ++i) ASSERT_EQ(image.Pixels[i], ColorBlue) << "mode " << mode << " pixel " << i;
  }
  image.Fill(ColorWhite);
  Pixwell.PixwellPaintSetColor(FPaint, 0x80000000);
  TPixwellRectF left{0, 0, 2, 2};
  Pixwell.PixwellCanvasDrawBitmapRect(canvas, bitmap, &left, &dest, ImageSampling(1), FPaint, 0);
  uint32_t expected = ColorWhite;
  BlendPixel(&expected, 0x80FF0000);
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_NEAR(Channel(image.GetPixel(8, 4), shift), Channel(expected, shift), 1) << shift;
  Pixwell.PixwellBitmapDestroy(bitmap);
}
