// Skin values: colour and fill texts, the procedural picture grammar with
// its exact error texts, and the pictures it draws at 96 and 192 DPI.
#include "setup/ui/sskindef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace {

// Scale callback for 192 DPI: doubles the value, then rounds it by the kind the caller asks for.
// The object argument belongs to the callback's signature and is not used.
int32_t ScaleAt192(TObject*, uint8_t rounding, double value) { return RoundByKind(value * 2, rounding); }

// Builds the context a picture is drawn with. A null Scale means that sizes are taken as written.
TImageScaleContext Context(bool doubled, uint8_t mode = 0) {
  TImageScaleContext c;
  c.PictureMode = mode;
  c.Scale = doubled ? ScaleAt192 : nullptr;
  return c;
}

// Binds the Pixwell functions once, before the first picture of the suite is drawn. Tests that
// create pictures belong in this fixture; the colour and fill test does without it because it just
// parses text.
class SSkinDefTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
};

TEST(SSkinDef, ColoursAndFills) {
  // Starts at 1 so that the 0 expected below must have been written by the call.
  TBGRAColor c = 1;
  EXPECT_TRUE(TryParseSkinColor(L"", c));
  EXPECT_EQ(0u, c);
  EXPECT_TRUE(TryParseSkinColor(L"fF102030", c));
  EXPECT_EQ(0xFF102030u, c);
  // Seven digits, nine digits, letters outside hex and a leading space: a colour that is given
  // needs exactly eight hex digits, in either case, and nothing is trimmed.
  for (const wchar_t* bad : {L"FF10203", L"FF1020300", L"GG102030", L" F102030"})
    EXPECT_FALSE(TryParseSkinColor(bad, c)) << std::wstring(bad).size();
  EXPECT_EQ(L"00ABCDEF", IntToHex8(0xABCDEF));

  // Kind 1 is the vertical gradient and 2 the horizontal one. A second colour left out counts as
  // 0, but one that is there and malformed refuses the whole text.
  TSkinFill f;
  ASSERT_TRUE(TryParseSkinFill(L"VGRAD-FF000000-FFFFFFFF", f));
  EXPECT_EQ(1, f.Kind);
  EXPECT_EQ(0xFFFFFFFFu, f.Color2);
  ASSERT_TRUE(TryParseSkinFill(L"vgrad-FF112233", f));  // to transparent
  EXPECT_EQ(0xFF112233u, f.Color1);
  EXPECT_EQ(0u, f.Color2);
  ASSERT_TRUE(TryParseSkinFill(L"hgrad-FF112233-80FFFFFF", f));
  EXPECT_EQ(2, f.Kind);
  EXPECT_FALSE(TryParseSkinFill(L"hgrad-FF112233-8", f));
  // A file name may begin with eight hex digits; what follows them must keep it from being taken
  // for a colour.
  EXPECT_FALSE(TryParseSkinFill(L"FFF4F4F4.png", f));

  std::vector<std::wstring> p;
  // The keyword matches in either case. The entries are split at commas and neither trimmed nor
  // dropped, so nothing after the colon still gives one empty entry, and 1,,2 gives three.
  ASSERT_TRUE(TryParsePrefixedList(L"image:", L"IMAGE:", p));
  EXPECT_EQ(std::vector<std::wstring>{L""}, p);
  ASSERT_TRUE(TryParsePrefixedList(L"RRect: 1,,2", L"RRECT:", p));
  EXPECT_EQ((std::vector<std::wstring>{L" 1", L"", L"2"}), p);
  std::wstring base;
  // The part before the first semicolon is the base picture; the two parts after it are handed on
  // as sub-resources.
  SplitPictureValue(L"IMAGE:0,4,4;UPRRECT:1,1,FF000000;FILE:0,0,a.png", base, p);
  EXPECT_EQ(L"IMAGE:0,4,4", base);
  EXPECT_EQ(2u, p.size());
}

// The messages are compared character for character, brackets and spelling included, so a text
// reworded in the parser needs the same change here.
TEST_F(SSkinDefTest, GrammarErrorTexts) {
  const std::wstring roundReason =
      L"round rect must have at least 4 params (width,heigth,r,fillcolor[,edgecolor[,edgewidth]])";
  // A message quotes just the part between semicolons that failed, as in the third case, where it
  // stops before UPRRECT. Empty colours are accepted: RRECT:10,10,2,,blue gets past the empty fill
  // and fails at the edge colour. The radius must be a whole number, so 2.5 is refused.
  struct TCase {
    std::wstring Value, Text;
  } cases[] = {
      {L"CREATEIMAGE:FFF4F4F4,x,2", L"TryParseCreateImage failed, CREATEIMAGE:FFF4F4F4,x,2"},
      {L"IMAGE:nothex", L"TryParseCreateImage failed, IMAGE:nothex"},
      {L"CreateImage:FF000000,2,2,r;UPRRECT:1,1,0", L"TryParseCreateImage failed, CreateImage:FF000000,2,2,r"},
      {L"RRECT:10,10,2", L"TryParseRoundRect failed, RRECT:10,10,2: " + roundReason},
      {L"RRECT:w,10,2,0", L"TryParseRoundRect failed, RRECT:w,10,2,0: invalid width, w"},
      {L"RRECT:10,h,2,0", L"TryParseRoundRect failed, RRECT:10,h,2,0: invalid height, h"},
      {L"RRECT:10,10,2.5,0", L"TryParseRoundRect failed, RRECT:10,10,2.5,0: invalid r, 2.5"},
      {L"RRECT:10,10,2,red", L"TryParseRoundRect failed, RRECT:10,10,2,red: invalid fillcolor, red"},
      {L"RRECT:10,10,2,,blue", L"TryParseRoundRect failed, RRECT:10,10,2,,blue: invalid edgecolor, blue"},
      {L"RRECT:10,10,2,,,wide", L"TryParseRoundRect failed, RRECT:10,10,2,,,wide: invalid edgewidth, wide"},
      {L"IMAGE:00000000,40,20;LEFTRRECT:a,1,0",
       L"ParseSubResourceParams failed, LEFTRRECT:a,1,0: invalid right-coord, a"},
      {L"IMAGE:00000000,40,20;UPRRECT:1,x,0", L"ParseSubResourceParams failed, UPRRECT:1,x,0: invalid r, x"},
      {L"IMAGE:00000000,40,20;BOTTOMRRECT:1,1,zz",
       L"ParseSubResourceParams failed, BOTTOMRRECT:1,1,zz: invalid fillcolor, zz"},
      {L"IMAGE:00000000,40,20;FULLRRECT:1,1,,q", L"ParseSubResourceParams failed, FULLRRECT:1,1,,q: invalid edgecolor, q"},
      {L"IMAGE:00000000,40,20;RIGHTRRECT:1,1,,,q",
       L"ParseSubResourceParams failed, RIGHTRRECT:1,1,,,q: invalid edgewidth, q"},
      {L"IMAGE:00000000,40,20;TRIANGLEUP:n,1,0", L"ParseSubResourceParams failed, TRIANGLEUP:n,1,0: invalid none, n"},
      {L"IMAGE:00000000,40,20;FILE:1,2", L"ParseSubResourceParams failed, FILE:1,2: FILE must have at least 3 params "
                                  L"(originX,originY,resourcename"},
      {L"IMAGE:00000000,40,20;FILE:x,2,a.png", L"ParseSubResourceParams failed, FILE:x,2,a.png: invalid originX, x"},
      {L"IMAGE:00000000,40,20;FILE:1,y,a.png", L"ParseSubResourceParams failed, FILE:1,y,a.png: invalid originY, y"},
  };
  for (const TCase& c : cases) {
    try {
      CreateProceduralImage(c.Value, Context(false));
      // Not fatal, so a case that throws nothing is reported and the remaining cases still run.
      ADD_FAILURE() << "no exception for " << std::string(c.Value.begin(), c.Value.end());
    } catch (const Exception& e) {
      EXPECT_EQ(c.Text, e.Message());
    }
  }
}

// Sizes go through the scale callback unless the picture mode is 4: 2 x 2 becomes 4 x 4 at 192 DPI
// and stays 2 x 2 in mode 4. A bare colour gives a 2 x 2 picture. CREATEIMAGE without both sizes
// is 1 x 1, so a width of 7 alone counts for nothing, and without a colour it is transparent.
TEST_F(SSkinDefTest, PlainPicturesAndSizes) {
  struct TCase {
    const wchar_t* Value;
    bool Doubled;
    uint8_t Mode;
    int32_t W, H;
    TBGRAColor Pixel;
  } cases[] = {
      {L"CreateImage:FFF4F4F4,2,2", false, 0, 2, 2, 0xFFF4F4F4},
      {L"CreateImage:FFF4F4F4,2,2", true, 0, 4, 4, 0xFFF4F4F4},
      {L"CreateImage:FFF4F4F4,2,2", true, 4, 2, 2, 0xFFF4F4F4},
      {L"FFF4F4F4", false, 0, 2, 2, 0xFFF4F4F4},
      {L"CREATEIMAGE:FF102030", false, 0, 1, 1, 0xFF102030},
      {L"CREATEIMAGE:FF102030,7", false, 0, 1, 1, 0xFF102030},
      {L"CREATEIMAGE:", false, 0, 1, 1, 0},
      {L"RRECT:10,6,0,FF00FF00", true, 0, 20, 12, 0xFF00FF00},
      {L"RRECT:10,6,0,FF00FF00", true, 4, 10, 6, 0xFF00FF00},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TImage> p = CreateProceduralImage(c.Value, Context(c.Doubled, c.Mode));
    ASSERT_NE(nullptr, p) << std::wstring(c.Value).size();
    EXPECT_EQ(c.W, p->Width);
    EXPECT_EQ(c.H, p->Height);
    // The halves stay inside even a 1 x 1 picture, where they give 0, 0.
    EXPECT_EQ(c.Pixel, p->GetPixel(p->Width / 2, p->Height / 2));
  }
  // Null, not an exception, says that the base is no procedural picture, so the caller can look it
  // up as a file. A sub-resource behind the file name does not change that.
  EXPECT_EQ(nullptr, CreateProceduralImage(L"FFF4F4F4.png", Context(false)));
  EXPECT_EQ(nullptr, CreateProceduralImage(L"ButtonBlue_normal.png;UPRRECT:1,1,0", Context(false)));
}

// A white band 10 pixels high, rounded at its top corners, with a black
// 1-pixel edge on top, left and right and none at the cut.
TEST_F(SSkinDefTest, UpperBandSubResource) {
  std::unique_ptr<TImage> p =
      CreateProceduralImage(L"IMAGE:00000000,40,20;UPRRECT:10,4,FFFFFFFF,FF000000,1", Context(false));
  ASSERT_NE(nullptr, p);
  testsupport::SavePicture(*p, L"SkinUpperBand");
  EXPECT_EQ(0u, p->GetPixel(20, 12) >> 24);           // below the cut: transparent
  EXPECT_EQ(0xFFFFFFFFu, p->GetPixel(20, 5));          // inside the band
  EXPECT_EQ(0xFFFFFFFFu, p->GetPixel(20, 9));          // no edge at the cut
  // The alpha bits are forced on so that this line judges the edge's colour alone; the next one
  // judges its opacity, within a bound because smoothing may leave it short of 255.
  EXPECT_EQ(0xFF000000u, p->GetPixel(20, 0) | 0xFF000000) << std::hex << p->GetPixel(20, 0);
  EXPECT_GT(p->GetPixel(20, 0) >> 24, 0xC0u);          // top edge
  EXPECT_GT(p->GetPixel(0, 5) >> 24, 0xC0u);           // left edge
  EXPECT_LT(p->GetPixel(0, 0) >> 24, 0x40u);           // rounded corner
  // Row 9 is the last of the band. Full black here shows an outline that goes straight through the
  // cut; one closed at row 10 would round this corner by the radius of 4.
  EXPECT_EQ(0xFF000000u, p->GetPixel(0, 9));           // edge runs to the cut, square there
  EXPECT_EQ(0, p->ClipRect.top);
  // A clip left at the band's 10 rows would cut off whatever is drawn on the picture next.
  EXPECT_EQ(20, p->ClipRect.bottom);                   // clip reset afterwards
}

TEST_F(SSkinDefTest, GradientBandAndTriangle) {
  std::unique_ptr<TImage> p = CreateProceduralImage(
      L"IMAGE:00000000,30,30;FULLRRECT:0,0,vgrad-FF0000FF-FFFF0000;TRIANGLEUP:0,0,FF00FF00", Context(true));
  ASSERT_NE(nullptr, p);
  testsupport::SavePicture(*p, L"SkinGradientTriangle");
  EXPECT_EQ(60, p->Width);
  EXPECT_EQ(0xFF0000FFu, p->GetPixel(1, 0));   // gradient start
  // The gradient spreads over the 60 doubled rows, 0 to 59. Row 29 is 29 / 59 = 0.49 of the way,
  // so red is 125 (7D) and blue 255 - 125 = 130 (82).
  EXPECT_EQ(0xFF7D0082u, p->GetPixel(0, 29));  // halfway down the gradient
  EXPECT_EQ(0xFF00FF00u, p->GetPixel(30, 50)); // triangle
}

}  // namespace
