// Typefaces, fonts, shaping and text drawing of Pixwell.dll with the
// setup's face, PT Sans, loaded from Debian's fonts-paratype files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "setup/ui/PixwellAPI.h"
#include "setup/ui/simage.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

// Both constants must name the same file: this one goes into the shell command that makes the
// reference picture, kFont is read by SetUp, and comparing pixels of two different faces would
// prove nothing.
const char kFontUnix[] = "/usr/share/fonts/truetype/paratype/PTS55F.ttf";
const wchar_t kFont[] = L"Z:\\usr\\share\\fonts\\truetype\\paratype\\PTS55F.ttf";
// Cyrillic and Latin, with punctuation, a dash and a letter with a mark.
const char kLine[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, World! \xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA "
                     "\xE2\x80\x94 fjord";

// Owned copy of one run, so its arrays can still be read after the iterator has moved on.
// Positions holds two floats per glyph, x at 2 * i and y at 2 * i + 1. Clusters holds the byte
// offset in the UTF-8 text at which the glyph's character begins.
struct TRunCopy {
  TPixwellHandle Font;
  std::vector<uint16_t> Glyphs;
  std::vector<float> Positions;
  std::vector<int32_t> Clusters;
};

class PixwellTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::BindPixwellForTests();
    std::string bytes = testsupport::ReadFileBytes(kFont);
    ASSERT_FALSE(bytes.empty()) << "fonts-paratype is installed by scripts/setup";
    FTypeface = Pixwell.PixwellTypefaceCreateFromMemory(bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(FTypeface, 0u);
    FFont = Pixwell.PixwellFontCreate(FTypeface, 20);
    ASSERT_NE(FFont, 0u);
    Pixwell.PixwellFontSetSubpixel(FFont, 1);
    Pixwell.PixwellFontSetEdging(FFont, feAntiAlias);
    FShaper = Pixwell.PixwellShaperCreate();
    FPaint = Pixwell.PixwellPaintCreate();
    Pixwell.PixwellPaintSetAntiAlias(FPaint, 1);
  }
  // The handles go in the reverse order of their creation, so the font is released before the
  // typeface it was made from.
  void TearDown() override {
    Pixwell.PixwellPaintDestroy(FPaint);
    Pixwell.PixwellShaperDestroy(FShaper);
    Pixwell.PixwellFontDestroy(FFont);
    Pixwell.PixwellTypefaceDestroy(FTypeface);
  }

  // Shapes from origin (0, 0), so the blob's positions are offsets from the point later given to
  // the draw call, and the end point's X is the length of the line. The caller owns the blob and
  // must destroy it, also when the text was empty. `end` may be null.
  TPixwellHandle Shape(const std::string& text, TPixwellPointF* end = nullptr) {
    TPixwellPointF origin{0, 0}, endPoint{};
    TPixwellHandle blob = Pixwell.PixwellShaperCreateTextBlob(FShaper, text.data(), uint32_t(text.size()), &origin,
                                                              FFont, 1, 2147483648.0f, &endPoint);
    if (end) *end = endPoint;
    return blob;
  }

  static std::vector<TRunCopy> Runs(TPixwellHandle blob) {
    std::vector<TRunCopy> runs;
    // The reset puts the walk back at the first run, so the same blob can be listed again.
    Pixwell.PixwellTextBlobIterReset(blob);
    TTextBlobRun run{};
    while (Pixwell.PixwellTextBlobIterNext(blob, &run)) {
      TRunCopy copy{run.Font, {run.Glyphs, run.Glyphs + run.GlyphCount},
                    {run.Positions, run.Positions + 2 * run.GlyphCount},
                    {run.Clusters, run.Clusters + run.GlyphCount}};
      runs.push_back(copy);
    }
    return runs;
  }

  TPixwellHandle FTypeface = 0, FFont = 0, FShaper = 0, FPaint = 0;
};

}  // namespace

// Metrics, shaping results and the baseline under the blob's origin.
TEST_F(PixwellTextTest, ShapingMetricsAndBaseline) {
  EXPECT_STREQ(Pixwell.PixwellTypefaceGetFamilyName(FTypeface), "PT Sans");
  TFontMetricsRec m{};
  Pixwell.PixwellFontGetFontMetrics(FFont, &m);
  // Y grows downwards, so extents above the baseline are negative: below -10 means more than 10
  // pixels up, for a font of size 20.
  EXPECT_LT(m.Top, -10) << "top: the highest glyph extent (the face's box)";
  EXPECT_LT(m.Ascent, -10);
  EXPECT_GT(m.Descent, 2);
  EXPECT_GT(m.Bottom, 2);
  EXPECT_LT(m.CapHeight, m.XHeight) << "both above the baseline, capitals higher";
  EXPECT_GT(m.UnderlineThickness, 0);

  TPixwellPointF end{};
  TPixwellHandle blob = Shape(kLine, &end);
  ASSERT_NE(blob, 0u);
  std::vector<TRunCopy> runs = Runs(blob);
  ASSERT_EQ(runs.size(), 1u) << "PT Sans has every character: one run";
  const TRunCopy& run = runs[0];
  EXPECT_EQ(run.Font, FFont);
  std::string text = kLine;
  std::vector<float> widths(run.Glyphs.size());
  Pixwell.PixwellFontGetWidthsBounds(run.Font, run.Glyphs.data(), int32_t(run.Glyphs.size()), widths.data(),
                                     nullptr, FPaint);
  float sum = 0;
  int32_t lastCluster = -1;
  for (size_t i = 0; i < run.Glyphs.size(); ++i) {
    // By font convention glyph 0 stands for a character the face does not have.
    EXPECT_NE(run.Glyphs[i], 0) << "glyph " << i << " found";
    int32_t c = run.Clusters[i];
    ASSERT_TRUE(c >= 0 && c < int32_t(text.size()));
    // UTF-8 continuation bytes have the form 10xxxxxx. The line starts with D0 9F: offset 0 gives
    // 0xD0 & 0xC0 = 0xC0 and passes, while offset 1 would give 0x9F & 0xC0 = 0x80 and fail.
    EXPECT_NE(uint8_t(text[size_t(c)]) & 0xC0, 0x80) << "cluster " << c << " starts a character";
    // Offsets may repeat, as several glyphs can share a cluster, but in this left-to-right line
    // they must not go back.
    EXPECT_GE(c, lastCluster);
    lastCluster = c;
    // In the default rounding mode nearbyint takes halves to the even neighbour: a top of -20.5
    // would give 20, not 21.
    EXPECT_EQ(run.Positions[2 * i + 1], std::nearbyint(-m.Top)) << "baseline Round(-top) below the origin";
    sum += widths[i];
  }
  size_t last = run.Glyphs.size() - 1;
  EXPECT_NEAR(end.X, run.Positions[2 * last] + widths[last], 0.5) << "the pen ends after the last glyph";
  // The widths are measured glyph by glyph, without kerning, so their sum meets the pen's travel
  // only within a tolerance, here 5 percent.
  EXPECT_NEAR(end.X, sum, sum * 0.05) << "the advances, kerned";
  EXPECT_GT(end.X, 200);
  Pixwell.PixwellTextBlobDestroy(blob);

  TPixwellHandle empty = Shape("");
  ASSERT_NE(empty, 0u);
  EXPECT_TRUE(Runs(empty).empty());
  Pixwell.PixwellTextBlobDestroy(empty);
}

// The line drawn by the library equals the reference made on the Linux side
// by the same FreeType and HarfBuzz releases (text_reference.py) pixel for
// pixel, at a fractional origin.
TEST_F(PixwellTextTest, LineMatchesLinuxReference) {
  testsupport::TTempFolder folder(true);
  testsupport::WriteFileBytes(folder.File(L"line.txt"), kLine);
  const int32_t width = 320, height = 36;
  // These four values are repeated as text in the script's arguments ("4.3 5 320 36"); change both
  // together, or the two pictures are no longer comparable.
  const float x = 4.3f, y = 5;
  std::string dir = testsupport::ShellQuote(testsupport::UnixPath(folder.Path()));
  testsupport::TUnixRunResult r = testsupport::RunUnixScript(
      "set -e\ncd " + dir + "\n/usr/bin/python3 " +
      testsupport::ShellQuote(testsupport::UnixPath(testsupport::SourcePath(L"tests\\setupui\\text_reference.py"))) +
      " " + kFontUnix + " 20 line.txt 4.3 5 320 36 reference.raw\n");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::string reference = testsupport::ReadFileBytes(folder.File(L"reference.raw"));
  // The reference is raw coverage, one byte per pixel without a header: 320 * 36 = 11520 bytes.
  ASSERT_EQ(reference.size(), size_t(width * height));

  TImage image(width, height, L"text");
  TPixwellHandle blob = Shape(kLine);
  Pixwell.PixwellPaintSetColor(FPaint, ColorBlack);
  Pixwell.PixwellCanvasDrawTextBlob(image.GetCanvasHandle(2), blob, x, y, FPaint);
  testsupport::SavePicture(image, L"text-line");
  int worst = 0, differing = 0;
  long ink = 0;
  for (int32_t i = 0; i < width * height; ++i) {
    // Black text on an empty image leaves the coverage in the alpha byte, which is what the
    // reference stores. The cast matters where char is signed: a fully covered pixel would
    // otherwise read as -1 instead of 255.
    int got = int(image.Pixels[i] >> 24), want = uint8_t(reference[size_t(i)]);
    ink += want;
    worst = std::max(worst, std::abs(got - want));
    differing += got != want;
  }
  // Without this check two blank pictures would count as a perfect match. The bound equals 500
  // fully covered pixels.
  EXPECT_GT(ink, 255 * 500) << "the reference has ink";
  EXPECT_EQ(worst, 0) << differing << " pixels differ";

  // Colour: straight, whatever the coverage; opaque where fully covered.
  image.Fill(ColorWhite);
  Pixwell.PixwellPaintSetColor(FPaint, 0xFFC00000);
  Pixwell.PixwellCanvasDrawTextBlob(image.GetCanvasHandle(2), blob, x, y, FPaint);
  testsupport::SavePicture(image, L"text-line-red");
  int full = 0;
  for (int32_t i = 0; i < width * height; ++i) {
    uint32_t p = image.Pixels[i];
    ASSERT_EQ(p >> 24, 255u);
    if (uint8_t(reference[size_t(i)]) == 255) {
      ++full;
      ASSERT_EQ(p, 0xFFC00000u) << i;
    }
  }
  // Makes sure the exact colour comparison in the loop really ran on a fair number of pixels.
  EXPECT_GT(full, 100);
  Pixwell.PixwellTextBlobDestroy(blob);
}

// Characters the face lacks (Greek here) are shaped with a system fallback
// face in a run of their own, and drawn.
TEST_F(PixwellTextTest, MissingCharactersUseAFallbackFace) {
  // Byte offsets: a at 0, Sigma at 1 and 2, lambda at 3 and 4, b at 5, which gives the clusters 1
  // and 5 expected below. The literal is split because a hex escape would swallow the following b
  // as another digit.
  std::string text = "a\xCE\xA3\xCE\xBB" "b";  // a Sigma lambda b
  TPixwellHandle blob = Shape(text);
  std::vector<TRunCopy> runs = Runs(blob);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Font, FFont);
  EXPECT_NE(runs[1].Font, FFont);
  EXPECT_EQ(runs[2].Font, FFont);
  ASSERT_EQ(runs[1].Glyphs.size(), 2u);
  EXPECT_NE(runs[1].Glyphs[0], 0);
  EXPECT_EQ(runs[1].Clusters[0], 1);
  EXPECT_EQ(runs[2].Clusters[0], 5);
  // Positions[2] is the x of the run's second glyph, so the comparison is between lambda and b.
  EXPECT_GT(runs[2].Positions[0], runs[1].Positions[2]) << "pen moves on across runs";
  std::vector<float> widths(2);
  Pixwell.PixwellFontGetWidthsBounds(runs[1].Font, runs[1].Glyphs.data(), 2, widths.data(), nullptr, FPaint);
  EXPECT_GT(widths[0], 5);

  TImage image(80, 30, L"fallback");
  Pixwell.PixwellCanvasDrawTextBlob(image.GetCanvasHandle(2), blob, 2, 2, FPaint);
  testsupport::SavePicture(image, L"text-fallback");
  int ink = 0;
  // The columns between the start of the fallback run and the start of b, shifted by the drawing
  // origin of 2 and drawn in by a pixel on both sides, so that ink of the neighbouring letters is
  // not counted.
  int32_t from = int32_t(2 + runs[1].Positions[0]) + 1, to = int32_t(2 + runs[2].Positions[0]) - 1;
  for (int32_t yy = 0; yy < 30; ++yy)
    for (int32_t xx = from; xx < to; ++xx) ink += (image.GetPixel(xx, yy) >> 24) > 128;
  EXPECT_GT(ink, 20) << "the fallback glyphs are drawn";
  Pixwell.PixwellTextBlobDestroy(blob);
}

// Faces of the system come through GDI's font mapper; an unknown family
// still gives the nearest face.
TEST_F(PixwellTextTest, SystemTypefaces) {
  TTypefaceStyle style{700, 5, 0};
  TPixwellHandle typeface = Pixwell.PixwellTypefaceCreate("Arial", &style);
  ASSERT_NE(typeface, 0u);
  EXPECT_STRNE(Pixwell.PixwellTypefaceGetFamilyName(typeface), "");
  EXPECT_NE(Pixwell.PixwellTypefaceUniqueID(typeface), Pixwell.PixwellTypefaceUniqueID(FTypeface));
  Pixwell.PixwellTypefaceDestroy(typeface);
  TPixwellHandle unknown = Pixwell.PixwellTypefaceCreate("No Such Face 12345", &style);
  EXPECT_NE(unknown, 0u);
  Pixwell.PixwellTypefaceDestroy(unknown);
  // Data that is no font gives handle 0 rather than a fallback face, unlike the unknown family
  // name above; the 10 bytes leave out the terminator. A font of size 0 is refused in the same
  // way.
  EXPECT_EQ(Pixwell.PixwellTypefaceCreateFromMemory("not a font", 10), 0u);
  EXPECT_EQ(Pixwell.PixwellFontCreate(FTypeface, 0), 0u);
}
