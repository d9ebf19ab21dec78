/*
 * Checks the pixel arithmetic, the whole-image operations and the buffer handling of TImage and
 * TGDIImage against values worked out by hand. Most expectations are exact, rounding included, so
 * a change of formula shows up even when it is off by one. Only the tests that need a canvas or
 * the sampling handles bind the drawing library first; the rest work on memory or GDI alone. The
 * failure tests capture the debug log before they provoke an error, and they pin down a
 * difference: TImage raises, TGDIImage logs and becomes 0 x 0.
 */
#include "setup/ui/simage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/setupui/PixwellTestSupport.h"
#include "common/Exceptions.h"
#include "tests/support/TestLog.h"

namespace {

// Eight digits with leading zeros, so a failed comparison shows alpha, red, green and blue in
// fixed places.
std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof(text), "%08X", v);
  return text;
}

// A small picture whose every pixel differs.
void FillRamp(TImage& image) {
  // Pixel (4, 3) becomes 0xFF040307. Column and row each have a byte of their own, so values are
  // unique while both sides stay within 256.
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x)
      image.ScanLine(y)[x] = 0xFF000000u | uint32_t(x << 16) | uint32_t(y << 8) | uint32_t(x + y);
}

// The side of a square image whose buffer cannot be had: 30000 x 30000 x 4
// bytes is more than a 32-bit process has, 1000000 x 1000000 x 4 (4 TB)
// more than a 64-bit one can commit.
constexpr int32_t kHugeSide = sizeof(void*) == 4 ? 30000 : 1000000;
// The size as the log messages write it, such as 1000000x1000000.
const std::wstring kHugeSize = std::to_wstring(kHugeSide) + L"x" + std::to_wstring(kHugeSide);

}  // namespace

// Each case runs three ways: a plain blend, the same with opacity 255, which must agree, and with
// opacity 0. In the half black over half white case the alpha is 128 + 128 * 127 / 255, about 192
// = 0xC0; black makes up two thirds of that, which leaves the white near 255 / 3, stored as 0x54 =
// 84.
TEST(SImageTest, BlendPixelArithmetic) {
  struct {
    uint32_t Pixel, Color, Expected;
    const char* Name;
  } cases[] = {
      {0xFF0000FF, 0x80FF0000, 0xFF81007E, "half red over opaque blue"},
      {0x80FFFFFF, 0x80000000, 0xC0545454, "half black over half white"},
      {0x00123456, 0x80FF0000, 0x80FF0000, "onto a transparent pixel: stored"},
      {0x12345678, 0xFF00FF00, 0xFF00FF00, "an opaque colour: stored"},
      {0x80102030, 0x00FFFFFF, 0x80102030, "a transparent colour: nothing"},
  };
  for (const auto& c : cases) {
    uint32_t pixel = c.Pixel;
    BlendPixel(&pixel, c.Color);
    EXPECT_EQ(Hex(pixel), Hex(c.Expected)) << c.Name;
    uint32_t opaque = c.Pixel;
    BlendPixelOpacity(&opaque, c.Color, 255);
    EXPECT_EQ(opaque, pixel) << c.Name << ": opacity 255 is a plain blend";
    uint32_t none = c.Pixel;
    BlendPixelOpacity(&none, c.Color, 0);
    EXPECT_EQ(none, c.Pixel == 0x00123456 ? 0x00FF0000u : c.Pixel)
        << c.Name << ": opacity 0 leaves an alpha of 0 (a transparent pixel takes the colour)";
  }
  // Opacity 128 counts as 129/256: alpha 0xFF becomes 0x80.
  uint32_t pixel = 0xFF0000FF;
  // 255 * 129 / 256 is 128.5, cut to 128 = 0x80, so the result must match a plain blend of
  // 0x80FF0000.
  BlendPixelOpacity(&pixel, 0xFFFF0000, 128);
  uint32_t reference = 0xFF0000FF;
  BlendPixel(&reference, 0x80FF0000);
  EXPECT_EQ(Hex(pixel), Hex(reference));
}

TEST(SImageTest, PremultiplyAndWholeImageOperations) {
  uint32_t source[] = {0x00FFFFFF, 0xFF123456, 0x80FF8040, 0x01FFFFFF};
  uint32_t dest[4];
  // The result goes to a second array, so the source values stay as they were. With alpha 0 the
  // colour is lost: 00FFFFFF becomes 0.
  PremultiplyPixels(source, dest, 4);
  EXPECT_EQ(Hex(dest[0]), "00000000");
  EXPECT_EQ(Hex(dest[1]), "FF123456");
  EXPECT_EQ(Hex(dest[2]), "80804020");  // 128 * c div 255
  EXPECT_EQ(Hex(dest[3]), "01010101");

  TImage image(2, 1, L"ops");
  // Sets both pixels anew before each operation, so the checks below do not depend on their order,
  // and returns both results as one text.
  auto run = [&](uint32_t a, uint32_t b, auto op) {
    image.Pixels[0] = a;
    image.Pixels[1] = b;
    op();
    return Hex(image.Pixels[0]) + " " + Hex(image.Pixels[1]);
  };
  // grey = (77 R + 127 G + 51 B) div 255; k = 128 at 0.5.
  EXPECT_EQ(run(0x80FF0000, 0xFF00FF00, [&] { image.Desaturate(1.0); }), "804D4D4D FF7F7F7F");
  // Red fits (127 * 255 + 128 * 77) div 255 = 165 = 0xA5, and the other two channels 128 * 77 div
  // 255 = 38 = 0x26.
  EXPECT_EQ(run(0x80FF0000, 0xFF00FF00, [&] { image.Desaturate(0.5); }), "80A52626 FF3FBE3F");
  // Not a number counts as the full effect, while a negative amount counts as none.
  EXPECT_EQ(run(0x80FF0000, 0xFF00FF00, [&] { image.Desaturate(std::nan("")); }), "804D4D4D FF7F7F7F");
  EXPECT_EQ(run(0x80FF0000, 0xFF00FF00, [&] { image.Desaturate(-1); }), "80FF0000 FF00FF00");
  EXPECT_EQ(run(0x80102030, 0xFFF0E0D0, [&] { image.Brighten(-300); }), "80000000 FF000000");
  EXPECT_EQ(run(0x80102030, 0xFFF0E0D0, [&] { image.Brighten(300); }), "80FFFFFF FFFFFFFF");
  // Each channel is clamped by itself: 0xD0 + 0x20 gives 0xF0, while 0xE0 and 0xF0 stop at 0xFF.
  // Alpha is left alone.
  EXPECT_EQ(run(0x80102030, 0xFFF0E0D0, [&] { image.Brighten(32); }), "80304050 FFFFFFF0");
  EXPECT_EQ(run(0x80102030, 0xFFF0E0D0, [&] { image.Brighten(0); }), "80102030 FFF0E0D0");
  // Alpha is kept, and the colour of a fully transparent pixel is inverted as well.
  EXPECT_EQ(run(0x80102030, 0x00F0E0D0, [&] { image.InvertColors(); }), "80EFDFCF 000F1F2F");
  // The first pixel takes its green 0x40 as alpha; the transparent one stays at 0 although its
  // green is 0xE0.
  EXPECT_EQ(run(0x80104030, 0x00F0E0D0, [&] { image.AlphaFromGreen(); }), "40104030 00F0E0D0");
  EXPECT_EQ(run(0x80104030, 0x00F0E0D0, [&] { image.ReplaceColor(0x00F0E0D0, 0x11223344); }),
            "80104030 11223344");
  EXPECT_EQ(run(0x80104030, 0xFFF0E0D0, [&] { image.Fill(0x01020304); }), "01020304 01020304");

  TImage average(3, 1, L"average");
  average.Pixels[0] = 0xFF0A1420;
  average.Pixels[1] = 0x80141E2B;
  average.Pixels[2] = 0x00FFFFFF;
  // A plain mean of the pixels with nonzero alpha, not weighted by it: red (10 + 20) / 2 = 15 =
  // 0x0F, blue (32 + 43) / 2 = 37.5, cut to 37 = 0x25.
  FillTransparentWithAverage(average);
  EXPECT_EQ(Hex(average.Pixels[2]), "000F1925") << "the mean of the visible pixels, alpha 0";
  average.Fill(0x00FFFFFF);
  FillTransparentWithAverage(average);
  EXPECT_EQ(Hex(average.Pixels[0]), "00FFFFFF") << "nothing visible: unchanged";
}

TEST(SImageTest, RotationsMirrorsAndCopies) {
  TImage source(3, 2, L"source");
  FillRamp(source);
  // Starts at 0 x 0: the Assign methods give the target its size, and a quarter turn swaps the
  // sides.
  TImage out(0, 0, L"out");
  out.AssignRotated90(source);
  ASSERT_EQ(out.Width, 2);
  ASSERT_EQ(out.Height, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x)
      EXPECT_EQ(out.GetPixel(x, y), source.GetPixel(y, 1 - x)) << "quarter turn clockwise at " << x << "," << y;
  out.AssignRotated180(source);
  EXPECT_EQ(out.GetPixel(0, 0), source.GetPixel(2, 1));
  EXPECT_EQ(out.GetPixel(2, 1), source.GetPixel(0, 0));
  out.AssignMirrored(source);
  EXPECT_EQ(out.GetPixel(0, 1), source.GetPixel(2, 1));
  out.AssignFlipped(source);
  EXPECT_EQ(out.GetPixel(1, 0), source.GetPixel(1, 1));

  // Sets the field directly, which leaves ClipRect as it is; SetRightToLeft would mirror it.
  source.RightToLeft = true;
  out.Assign(source);
  EXPECT_TRUE(out.RightToLeft);
  EXPECT_EQ(out.GetPixel(2, 1), source.GetPixel(2, 1));
  source.Pixels[0] = 0x80FF8040;
  TImage premultiplied(0, 0, L"pre");
  premultiplied.AssignPremultiplied(source);
  // The premultiplied copy does not take over the flag, unlike Assign.
  EXPECT_FALSE(premultiplied.RightToLeft);
  EXPECT_EQ(Hex(premultiplied.Pixels[0]), "80804020");

  TImage target(3, 2, L"target");
  target.Fill(0x11111111);
  // Copies column 0 only and premultiplies on the way: 80FF8040 arrives as 80804020, while the
  // opaque pixel below comes through unchanged.
  target.CopyRectFromGDIImage(source, TRect{0, 0, 1, 2});
  EXPECT_EQ(Hex(target.GetPixel(0, 0)), "80804020");
  EXPECT_EQ(target.GetPixel(0, 1), source.GetPixel(0, 1));
  EXPECT_EQ(target.GetPixel(1, 0), 0x11111111u) << "outside the rectangle";
}

TEST(SImageTest, BufferCanvasAndClip) {
  testsupport::BindPixwellForTests();
  TImage image(5, 4, L"buffer");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.Pixels) % 16, 0u) << "16-byte aligned";
  EXPECT_EQ(image.ClipRect.right, 5);
  FillRamp(image);
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  ASSERT_NE(canvas, 0u);
  // Callers may ask again for every drawing step; the same handle comes back as long as the buffer
  // stays.
  EXPECT_EQ(image.GetCanvasHandle(2), canvas) << "kept while nothing changes";
  image.SetSize(5, 4, false);
  EXPECT_EQ(image.CanvasHandle, canvas) << "same size: canvas kept";
  EXPECT_EQ(image.GetPixel(4, 3), 0xFF040307u) << "same size: pixels kept";
  image.SetSize(6, 4, false);
  // The canvas draws into the old buffer, so it cannot outlive it.
  EXPECT_EQ(image.CanvasHandle, 0u) << "a resize drops the canvas";
  for (int32_t i = 0; i < 24; ++i) ASSERT_EQ(image.Pixels[i], 0u) << "cleared";
  // A negative side counts as 0, and the buffer goes away altogether.
  image.SetSize(-3, 2, false);
  EXPECT_EQ(image.Width, 0);
  EXPECT_EQ(image.Pixels, nullptr);
  image.Fill(ColorRed);  // nothing to do on 0 x 0
  EXPECT_EQ(image.GetCanvasHandle(2), 0u);

  // The library clips in buffer pixels: mirrored while right-to-left.
  TImage clip(10, 4, L"clip");
  clip.ClipRect = {0, 0, 3, 4};
  // Turning the flag on mirrors the current clip: 0..3 of 10 becomes 10 - 3 = 7 to 10 - 0 = 10.
  clip.SetRightToLeft(true);
  EXPECT_EQ(clip.ClipRect.left, 7);
  EXPECT_EQ(clip.ClipRect.right, 10);
  clip.SetRightToLeft(true);
  EXPECT_EQ(clip.ClipRect.left, 7) << "unchanged flag: no second mirror";
  clip.ClipRect = {1, 0, 3, 4};
  // Fetched after ClipRect was set: the drawing below bypasses TImage, so the handle must already
  // carry the clip.
  TPixwellHandle c = clip.GetCanvasHandle(2);
  TPixwellHandle paint = Pixwell.PixwellPaintCreate();
  Pixwell.PixwellPaintSetColor(paint, ColorBlue);
  TPixwellRectF all{0, 0, 10, 4};
  Pixwell.PixwellCanvasDrawRoundRect(c, &all, 0, 0, paint);
  std::string row;
  for (int32_t x = 0; x < 10; ++x) row += clip.GetPixel(x, 0) ? '#' : '.';
  EXPECT_EQ(row, ".......##.") << "clip (1..3) mirrored to (7..9)";
  Pixwell.PixwellPaintDestroy(paint);
}

TEST(SImageTest, GdiImageBuffer) {
  testsupport::TCapturingDebug log;
  TGDIImage image(7, 3, L"gdi");
  ASSERT_NE(image.DC(), nullptr);
  ASSERT_NE(image.Pixels, nullptr);
  image.Fill(0xFF102030);
  // GDI sees the same pixels: top-down rows, BGRA bytes.
  EXPECT_EQ(GetPixel(image.DC(), 6, 2), RGB(0x10, 0x20, 0x30));
  SetPixel(image.DC(), 0, 0, RGB(0xAA, 0xBB, 0xCC));
  // GDI may queue drawing calls; without the flush the pixel read straight from memory could still
  // be the old one.
  GdiFlush();
  // Alpha is masked out because a COLORREF has none to set.
  EXPECT_EQ(image.Pixels[0] & 0xFFFFFF, 0xAABBCCu);
  HDC dc = image.DC();
  image.SetSize(9, 2, false);
  EXPECT_EQ(image.DC(), dc) << "the device context stays over a resize";
  EXPECT_EQ(image.Width, 9);
  // The last of 9 * 2 pixels: the new buffer is cleared to its end.
  EXPECT_EQ(image.Pixels[17], 0u);
  image.SetSize(0, 5, false);
  EXPECT_EQ(image.Width, 0);
  // One side of 0 makes both 0, although 5 was asked for.
  EXPECT_EQ(image.Height, 0);
  EXPECT_EQ(image.Pixels, nullptr);
  EXPECT_TRUE(log.Lines.empty()) << "0 x 0 is no failure";
  // A buffer that cannot be made: logged, and the image is 0 x 0 with its
  // device context kept.
  image.SetSize(kHugeSide, kHugeSide, false);
  // No exception here, so a caller has to look at Width or Pixels to notice the failure.
  EXPECT_TRUE(log.Has(L"Error: TGDIImage CreateDIBSection fails " + kHugeSize + L" GetLastError="));
  EXPECT_EQ(image.Width, 0);
  EXPECT_EQ(image.Pixels, nullptr);
  EXPECT_EQ(image.DC(), dc);
  log.Lines.clear();
  std::unique_ptr<TImage> same = image.CreateNew(2, 2, L"made", false);
  EXPECT_NE(dynamic_cast<TGDIImage*>(same.get()), nullptr) << "the virtual constructor keeps the class";
}

TEST(SImageTest, FormatRegistry) {
  testsupport::BindPixwellForTests();
  struct {
    const wchar_t* Name;
    TImageFormat Format;
  } names[] = {{L"Form2Mask.png", ifPng}, {L"photo.JPEG", ifJpg}, {L"a.b.Jpg", ifJpg},
               {L"bin.7z", ifUnknown},    {L"noext", ifUnknown},   {L"x.webp", ifWebp},
               {L"x.ico", ifIco},         {L"x.BMP", ifBmp},       {L"anim.gif", ifGif}};
  // The file name version ignores case and looks at the last dot only, so a.b.Jpg is a JPEG; the
  // extension version below wants lower case with the dot.
  for (const auto& n : names) EXPECT_EQ(ImageFormatFromFileName(n.Name), n.Format) << n.Name;
  EXPECT_EQ(ImageFormatFromExtension(L".jpeg"), ifJpg);
  EXPECT_EQ(ImageFormatFromExtension(L".PNG"), ifUnknown) << "no case folding";
  EXPECT_EQ(ImageFormatFromExtension(L"png"), ifUnknown) << "the dot belongs to it";
  EXPECT_EQ(std::wstring(ImageFormats[ifJpg].Name), L"jpg");
  for (int mode = 0; mode < 5; ++mode) EXPECT_NE(ImageSampling(mode), 0u) << mode;
  EXPECT_NE(ImageShrinkSampling(), 0u);
  EXPECT_NE(ImageSurfaceProps(), 0u);
}

// A size whose buffer cannot exist: the failure is logged with the sizes
// and the old block, and raised again; the image keeps what it had.
TEST(SImageTest, ResizeFailureIsLoggedAndRaised) {
  testsupport::TCapturingDebug log;
  TImage image(2, 2, L"big");
  image.Fill(ColorRed);
  // The new block must be had before the old one is given up; otherwise the 2 x 2 red picture
  // checked at the end would be gone.
  EXPECT_THROW(image.SetSize(kHugeSide, kHugeSide, false), EOutOfMemory);
  ASSERT_FALSE(log.Lines.empty());
  // rfind with position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(log.Lines[0].rfind(L"Exception: ", 0), 0u) << log.Lines[0];
  EXPECT_NE(log.Lines[0].find(L"TImage Realloc fails " + kHugeSize + L" Mem="), std::wstring::npos) << log.Lines[0];
  // Four bytes per pixel plus 15 spare ones, which leave room to move the start up to a 16-byte
  // boundary. The side is widened first, since the product exceeds 32 signed bits: 30000 * 30000 *
  // 4 + 15 is 3600000015.
  EXPECT_NE(log.Lines[0].find(L" AllocSize=" + std::to_wstring(int64_t{kHugeSide} * kHugeSide * 4 + 15)), std::wstring::npos) << log.Lines[0];
  EXPECT_EQ(image.Width, 2);
  EXPECT_EQ(image.GetPixel(1, 1), ColorRed);
}
