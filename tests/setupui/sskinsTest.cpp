// The skin library over the built-in skin compiled into this test: every
// skin id, every built-in picture at 100/125/150/200 % (scale variants used
// as decoded, resampled otherwise), transformer chains and their caches,
// MAINICON, and fonts.xml with its duplicate refused.
#include "setup/ui/sskins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/PrivateHeap.h"
#include "common/ThreadUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/sfonts.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// The DPI that ScaleForDpi reads. The callback has no parameter for it, so Get sets it before each
// request, and SetUp puts it back to 96 to keep one test's DPI out of the next.
int32_t gDpi = 96;
// Scales a 96-DPI value to gDpi and rounds by the kind asked for: 24 at 144 DPI gives 24 * 144 /
// 96 = 36. The value is a double, so no fraction is lost before the rounding.
int32_t ScaleForDpi(TObject*, uint8_t rounding, double value) { return RoundByKind(value * gDpi / 96, rounding); }

// Cuts each character down to one byte for the failure messages, which suits ASCII text alone.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Reads the picture names from a list in the skin folder beside the test program, one to a line.
// The tests that walk the built-in pictures cover what this list names, so a picture missing from
// it goes unchecked there.
std::vector<std::wstring> BuiltinPictureNames() {
  std::string listing = testsupport::ReadFileBytes(GetExeFolder() + L"skin\\SkinPictures.txt");
  std::vector<std::wstring> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.emplace_back(line.begin(), line.end());
  return names;
}

// Decodes a resource directly, past the library's cache, scaling and choice of variant, which
// makes it the reference for the library's pictures. Null means that the resource is missing or
// cannot be decoded; the scale test uses this to learn whether a variant exists.
std::unique_ptr<TImage> Decode(const std::wstring& name) {
  std::unique_ptr<TResourceData> data = LoadResourceData(name);
  if (!data) return nullptr;
  auto picture = std::make_unique<TImage>(0, 0, name);
  if (!picture->LoadFromMemory(data->Memory(), data->Size())) return nullptr;
  return picture;
}

// Goes into the Pixwell function table in place of the real scaler. It reports failure and leaves
// the target pixels untouched. Its signature and calling convention must match the table's entry.
TPixwellBool PIXWELL_CALL RefuseScale(const TPixelBufferDesc*, const TPixelBufferDesc*, TPixwellHandle) { return 0; }

bool SamePixels(const TImage& a, const TImage& b) {
  // Sizes come first, because the comparison below reads a.Width * a.Height pixels from both
  // pictures.
  if (a.Width != b.Width || a.Height != b.Height) return false;
  return std::equal(a.Pixels, a.Pixels + size_t(a.Width) * a.Height, b.Pixels);
}

// Records the log lines.
class TRecordingDebug : public TBaseDebug {
 public:
  // Making one is enough to receive the library's log lines, so a test creates it before the calls
  // it watches and reads Lines afterwards.
  explicit TRecordingDebug(const std::wstring& path) : TBaseDebug(path, true, false) {}
  std::vector<std::wstring> Lines;

 protected:
  void LineWritten(TBaseDebugLevel, const std::wstring& text, const std::wstring&, TDateTime) override {
    Lines.push_back(text);
  }
};

// Each test gets a new library with empty caches, which the heap block count relies on. The
// Pixwell functions are bound once for the suite.
class SSkinsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    gDpi = 96;
    Library = std::make_unique<TSkinLibrary>(L"1");
  }
  // Sets the DPI, then asks the library for the picture. The library keeps the result in its
  // cache, so the caller must not delete it.
  TImage* Get(const std::wstring& value, int32_t dpi, uint8_t mode = 0) {
    gDpi = dpi;
    return Library->GetImage(value, mode, ScaleForDpi, nullptr, 0);
  }
  std::unique_ptr<TSkinLibrary> Library;
};

// Ids run from 1 to 62; entries 0 and 63 of the class table have no name and mark its ends.
TEST_F(SSkinsTest, EverySkinIdResolves) {
  // Constructing a library makes it the one that SkinLibrary returns.
  EXPECT_EQ(Library.get(), SkinLibrary());
  for (TSkinId id = 1; id <= 62; ++id) {
    TSkin* skin = Library->GetSkin(id);
    ASSERT_NE(nullptr, skin) << int(id);
    EXPECT_TRUE(skin->Shared);
    EXPECT_STREQ(SkinClasses[id].Name, skin->SkinClassName());
    EXPECT_EQ(skin, Library->GetSkin(id)) << "shared, made once";
    std::string name = skin->SkinClassName();
    // Cuts a name such as TLabelSkin_PloverLogoText down to its kind, TLabelSkin. Without an
    // underscore find gives npos, and substr keeps the whole name.
    std::string kind = name.substr(0, name.find('_'));
    EXPECT_NE(0, SkinIdByClassName(kind)) << name;
    EXPECT_NE(nullptr, CreateSkinOfKind(kind, false)) << kind;
  }
  EXPECT_EQ(nullptr, SkinClasses[0].Name);
  EXPECT_EQ(nullptr, SkinClasses[63].Name);
  EXPECT_EQ(3, SkinIdByClassName("TButtonSkin"));  // the first button id
  // Id 0 asks for the first id of the kind, another id comes back as given, and a kind without an
  // id leaves 0.
  EXPECT_EQ(1, Library->ResolveSkinId(0, "TAdviceFormSkin"));
  EXPECT_EQ(7, Library->ResolveSkinId(7, "TAdviceFormSkin"));
  EXPECT_EQ(0, Library->ResolveSkinId(0, "TVisualEffectSkin"));
  EXPECT_EQ(L"59", TSkinLibrary::SkinIdToStr(59));
  EXPECT_STREQ("TLabelSkin_PloverLogoText", Library->GetSkin(59)->SkinClassName());
}

TEST_F(SSkinsTest, SkinValuesAndDefaults) {
  // The static casts in this test are unchecked, so each id must really be of the class named; a
  // reordered id table would make the reads invalid, not just unequal.
  auto* gray = static_cast<TButtonSkin*>(Library->GetSkin(24));
  EXPECT_EQ(0xFF3D3D3Du, gray->TextColorHot);
  EXPECT_EQ(0xFF1F1F1Fu, gray->TextColorDown);
  auto* back = static_cast<TLtGrayButtonSkin*>(Library->GetSkin(30));
  EXPECT_EQ(0xFF0F0F0Fu, back->TextColorHot);
  EXPECT_EQ(0xFF000000u, back->TextColorDown);
  EXPECT_EQ(L"go_back.png|NormalToActiveTransformer", back->GlyphHot.Value);
  EXPECT_EQ(27, back->GlyphGap.Value);
  // Ids 4 and 6 carry no normal picture, glyph or font, so the values read here are the button
  // skin's defaults.
  for (TSkinId id : {4, 6}) {
    auto* plain = static_cast<TButtonSkin*>(Library->GetSkin(id));
    EXPECT_EQ(22, plain->Cursor);
    EXPECT_EQ(1, plain->GlyphPosition);
    EXPECT_EQ(6, plain->GlyphGap.Value);
    EXPECT_TRUE(plain->Normal.Value.empty() && plain->GlyphNormal.Value.empty() && plain->FontNormal.Spec.empty());
  }
  // Passing false gives a skin that is not shared. The unique_ptr owns it and button is a typed
  // view of it. The -1 matches no real DPI, so no picture counts as cached yet.
  std::unique_ptr<TSkin> priv = CreateSkinOfKind("TButtonSkin", false);
  auto* button = static_cast<TButtonSkin*>(priv.get());
  EXPECT_FALSE(button->Shared);
  EXPECT_EQ(22, button->Cursor);
  EXPECT_EQ(-1, button->Normal.CachedDPI);
  auto* setup = static_cast<TDialogFormSkin*>(Library->GetSkin(56));
  EXPECT_EQ(2, setup->WindowKind);
  EXPECT_EQ(4, setup->HitMap.PictureMode);
  EXPECT_TRUE(setup->FrameMargins.Absolute);
  EXPECT_EQ(5, setup->Further[2].Value);
  EXPECT_EQ(15, static_cast<TFormSkin*>(Library->GetSkin(13))->ResizeCorner.Value);
  EXPECT_EQ(15, static_cast<TDialogFormSkin*>(Library->GetSkin(13))->Further[1].Value);
}

// Every built-in picture at the four scales: the size is the base size
// scaled; an exact variant comes as decoded.
TEST_F(SSkinsTest, EveryBuiltinPictureAtEveryScale) {
  std::vector<std::wstring> names = BuiltinPictureNames();
  ASSERT_GE(names.size(), 40u);
  for (const std::wstring& name : names) {
    std::unique_ptr<TImage> base = Decode(name);
    ASSERT_NE(nullptr, base) << Narrow(name);
    // The stem keeps its dot, so ButtonBlue_normal.png leads to ButtonBlue_normal.x200.png as the
    // name of the 200 % variant.
    std::wstring stem = name.substr(0, name.rfind(L'.') + 1);
    for (int32_t dpi : {96, 120, 144, 192}) {
      TImage* picture = Get(name, dpi);
      // The division is exact for the four DPIs: 100, 125, 150 and 200.
      int32_t percent = dpi * 100 / 96;
      EXPECT_EQ(RoundByKind(base->Width * percent / 100.0, 0), picture->Width) << Narrow(name) << " " << percent;
      EXPECT_EQ(RoundByKind(base->Height * percent / 100.0, 0), picture->Height) << Narrow(name) << " " << percent;
      // Null where this scale has no variant. The size is then what gets checked, except at 100 %,
      // where the pixels must also be those of the base.
      std::unique_ptr<TImage> exact = Decode(stem + L"x" + std::to_wstring(percent) + L".png");
      if (exact) {
        EXPECT_TRUE(SamePixels(*exact, *picture)) << Narrow(name) << " " << percent;
      }
      if (percent == 100) {
        EXPECT_TRUE(SamePixels(*base, *picture)) << Narrow(name);
      }
    }
  }
}

// The contact sheet: every built-in picture as the library gives it at
// 100 % and at 200 %, on a grey checker (white glyphs show), saved as
// <build>\setupui-pictures\BuiltinSkinContactSheet.png.
TEST_F(SSkinsTest, ContactSheet) {
  std::vector<std::pair<TImage*, TImage*>> rows;
  int32_t columnW = 0, totalH = 0;
  for (const std::wstring& name : BuiltinPictureNames()) {
    TImage* normal = Get(name, 96);
    TImage* big = Get(name, 192);
    rows.emplace_back(normal, big);
    // The 24 is the gap of 16 inside a pair plus 8 to the next column.
    columnW = std::max(columnW, normal->Width + big->Width + 24);
    totalH += std::max(normal->Height, big->Height) + 8;
  }
  ASSERT_FALSE(rows.empty());
  // Two columns need half of the stacked height. The 200 spare rows are there because a pair is
  // not split between columns, so the first may end early.
  TImage sheet(columnW * 2 + 16, totalH / 2 + 200, L"BuiltinSkinContactSheet");
  for (int32_t y = 0; y < sheet.Height; ++y)
    for (int32_t x = 0; x < sheet.Width; ++x) sheet.ScanLine(y)[x] = ((x / 8 + y / 8) & 1) ? 0xFFA8B0B8 : 0xFFC4CAD0;
  // Created before the drawing, so that a complaint logged while the pictures are drawn is caught.
  testsupport::TCapturingDebug log;
  std::vector<std::pair<TPoint, const TImage*>> placed;
  int32_t x0 = 8, y = 8;
  for (auto [normal, big] : rows) {
    int32_t h = std::max(normal->Height, big->Height);
    // A pair that would cross the lower edge starts the next column. A third column would pass the
    // right edge, which the width check below reports.
    if (y + h > sheet.Height) {
      x0 += columnW;
      y = 8;
    }
    sheet.DrawImagePixelOp({x0, y}, normal, BlendPixelOp, 0);
    sheet.DrawImagePixelOp({x0 + normal->Width + 16, y}, big, BlendPixelOp, 0);
    placed.push_back({{x0, y}, normal});
    placed.push_back({{x0 + normal->Width + 16, y}, big});
    y += h + 8;
  }
  testsupport::SavePicture(sheet, L"BuiltinSkinContactSheet");
  EXPECT_TRUE(log.Lines.empty()) << Narrow(log.Lines.empty() ? L"" : log.Lines[0]);
  // Every picture lies whole on the sheet: its opaque pixels replace the
  // checker, its transparent ones leave it, and the rest fall between.
  for (auto [at, picture] : placed) {
    ASSERT_LE(at.x + picture->Width, sheet.Width) << Narrow(picture->Name);
    ASSERT_LE(at.y + picture->Height, sheet.Height) << Narrow(picture->Name);
    for (int32_t py = 0; py < picture->Height; ++py)
      for (int32_t px = 0; px < picture->Width; ++px) {
        int32_t sx = at.x + px, sy = at.y + py;
        // The checker is worked out again by the formula that painted it, because the sheet has
        // been drawn over.
        TBGRAColor checker = ((sx / 8 + sy / 8) & 1) ? 0xFFA8B0B8 : 0xFFC4CAD0;
        TBGRAColor p = picture->GetPixel(px, py), drawn = sheet.GetPixel(sx, sy);
        uint32_t alpha = p >> 24;
        // For a partly transparent pixel the drawn value is its own expectation, so the equality
        // says nothing there and the channel loop below does the checking.
        TBGRAColor expected = alpha == 255 ? p : alpha == 0 ? checker : drawn;
        ASSERT_EQ(expected, drawn) << Narrow(picture->Name) << " " << px << "," << py;
        ASSERT_EQ(0xFFu, drawn >> 24) << Narrow(picture->Name) << " " << px << "," << py;
        for (int shift = 0; shift < 24 && alpha != 0 && alpha != 255; shift += 8) {
          uint32_t a = (p >> shift) & 0xFF, b = (checker >> shift) & 0xFF, d = (drawn >> shift) & 0xFF;
          // A blend lies between the picture's channel and the checker's, give or take 1 for
          // rounding. The 1 is added to d and not taken from the smaller value, because the
          // numbers are unsigned and 0 - 1 would wrap round.
          ASSERT_TRUE(d + 1 >= std::min(a, b) && d <= std::max(a, b) + 1) << Narrow(picture->Name) << " " << px << "," << py;
        }
      }
  }
}

TEST_F(SSkinsTest, VariantChoiceAndResampling) {
  // 150 % with a base and an x200 variant: the variant, resampled.
  TImage* button = Get(L"ButtonBlue_normal.png", 144);
  // The base is 24 pixels wide, and 24 * 1.5 = 36.
  EXPECT_EQ(36, button->Width);
  // Mixed-case spelling finds the upper-case resource; cached per spelling.
  EXPECT_EQ(Get(L"ButtonBlue_normal.png", 192), Get(L"ButtonBlue_normal.png", 192));
  EXPECT_NE(Get(L"BUTTONBLUE_NORMAL.PNG", 192), Get(L"ButtonBlue_normal.png", 192));
  // Picture mode 4 stays at its own size.
  EXPECT_EQ(64, Get(L"Form2Mask.png", 192, 4)->Width);
  EXPECT_THROW(Get(L"NoSuchPicture.png", 96), Exception);
  try {
    Get(L"NoSuchPicture.png", 96);
  } catch (const Exception& e) {
    EXPECT_EQ(L"TSkinLibrary unable to find transformed image NoSuchPicture.png", e.Message());
  }
}

// Using a variant keeps only the cached picture: the decoded base picture
// is freed, not leaked.
TEST_F(SSkinsTest, VariantLoadFreesTheBasePicture) {
  struct TCase {
    const wchar_t* Name;
    int32_t Dpi;
  } cases[] = {{L"EditBack_Focused.png", 192}, {L"EditBack_Focused.png", 120}, {L"Checked.png", 144}};
  for (const TCase& c : cases) {
    TPrivateHeapStats before{}, after{};
    Get(L"CreateImage:FF000000,1,1", 96);  // the heap exists
    PrivateHeapStats(PrivateHeapImages, before);
    Get(c.Name, c.Dpi);
    PrivateHeapStats(PrivateHeapImages, after);
    // The one new block is the cached picture; a decoded base still held would make it two. Each
    // case must ask for a picture and DPI not requested before, since one found in the cache adds
    // no block.
    EXPECT_EQ(before.BlockCount + 1, after.BlockCount) << Narrow(c.Name) << " " << c.Dpi;
  }
}

TEST_F(SSkinsTest, TransformerChainsAndCaches) {
  TImage* normal = Get(L"ButtonBlue_normal.png", 96);
  TImage* disabled = Get(L"ButtonBlue_normal.png|NormalToDisabledDesaturateTransformer", 96);
  ASSERT_NE(normal, disabled);
  TBGRAColor c = disabled->GetPixel(12, 12);
  // Red and blue are compared; in the blue button they would differ without the transformer.
  EXPECT_EQ((c >> 16) & 0xFF, c & 0xFF) << "grey";
  TImage* pressed = Get(L"ScrollbarUp_normal.png|NormalToPressedDarkTransformer", 96);
  EXPECT_EQ(pressed, Get(L"ScrollbarUp_normal.png|NormalToPressedDarkTransformer", 96));
  // The DPI belongs to the cache key, so the same chain at 200 % is another picture.
  EXPECT_NE(pressed, Get(L"ScrollbarUp_normal.png|NormalToPressedDarkTransformer", 192));
  TImage* turned = Get(L"HScrollbarRoller_normal.png|Rotate90CWTransformer", 96, 4);
  TImage* roller = Get(L"HScrollbarRoller_normal.png", 96, 4);
  ASSERT_EQ(roller->Height, turned->Width);
  // Turned clockwise, target (x, y) comes from source (y, height - 1 - x), so (5, 3) is read from
  // column 3 in the sixth row from the bottom.
  EXPECT_EQ(roller->GetPixel(3, roller->Height - 1 - 5), turned->GetPixel(5, 3));
  // A bare colour can head a chain just as a picture name can. The opacity changes alpha alone, to
  // 153 (99 hex), and leaves 804020 as it was.
  TImage* half = Get(L"FF804020|NormalToOpacity60Transformer|MirrorXTransformer", 96);
  EXPECT_EQ(0x99804020u, half->GetPixel(0, 0));  // 255 * 154 / 256
  try {
    Get(L"ButtonBlue_normal.png|NoSuchTransformer", 96);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The unknown name is given in upper case, followed by the whole value as it was written.
    EXPECT_EQ(L"Unknown transformer NOSUCHTRANSFORMER: ButtonBlue_normal.png|NoSuchTransformer", e.Message());
  }
  // A missing base gives null here, whereas GetImage throws for a missing picture.
  EXPECT_EQ(nullptr, Library->GetTransformedImage(L"Missing.png|InversionTransformer", {}));
}

// Every registered transformer against the pixel rule it stands for, on an
// asymmetric picture with soft edges.
TEST_F(SSkinsTest, EveryTransformerFollowsItsRule) {
  const TImage* src = Get(L"go_back.png", 96);
  const int32_t w = src->Width, h = src->Height;
  // Alpha is multiplied by k / 256, with k raised by 1 from 128 upwards to make up for dividing by
  // 256 instead of 255: at k = 204 an alpha of 255 gives 255 * 205 / 256 = 204. At k = 26 it gives
  // 255 * 26 / 256 = 25. The colour bits pass unchanged.
  auto opacity = [](uint32_t k) {
    return [k](TBGRAColor c) {
      uint32_t a = c >> 24;
      return (c & 0xFFFFFF) | (k >= 128 ? a * (k + 1) / 256 : a * k / 256) << 24;
    };
  };
  // Adds d to each colour channel, stops at 0 and 255, and keeps alpha. The sum is signed so that
  // it can fall below 0 before the clamp: 10 with d = -20 becomes 0, not a large number.
  auto bright = [](int32_t d) {
    return [d](TBGRAColor c) {
      TBGRAColor r = c & 0xFF000000;
      for (int s = 0; s < 24; s += 8) r |= TBGRAColor(std::clamp(int32_t((c >> s) & 0xFF) + d, 0, 255)) << s;
      return r;
    };
  };
  struct TPixelRule {
    const wchar_t* Name;
    std::function<TBGRAColor(TBGRAColor)> Rule;
  } pixelRules[] = {
      {L"NormalToActiveTransformer", bright(-20)},      {L"NormalToPressedTransformer", bright(-50)},
      {L"NormalToActiveDarkTransformer", bright(25)},   {L"NormalToPressedDarkTransformer", bright(50)},
      {L"InversionTransformer", [](TBGRAColor c) { return (c & 0xFF000000) | (~c & 0xFFFFFF); }},
      {L"NormalToOpacity80Transformer", opacity(204)},  {L"NormalToOpacity60Transformer", opacity(153)},
      {L"NormalToOpacity10Transformer", opacity(26)},   {L"NormalToOpacity40Transformer", opacity(102)},
      {L"NormalToOpacity30Transformer", opacity(76)},
  };
  // Each rule gets one source pixel and must give the result pixel at the same place, so a
  // transformer that looks at neighbours or moves pixels does not fit this table.
  for (const TPixelRule& r : pixelRules) {
    const TImage* out = Get(std::wstring(L"go_back.png|") + r.Name, 96);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(r.Rule(src->GetPixel(x, y)), out->GetPixel(x, y)) << Narrow(r.Name) << " " << x << "," << y;
  }
  // From gives, for a pixel of the result, the place in the source it comes from; Swap marks the
  // turn that exchanges width and height. Rotate90CWTransformer takes (0, 0) from (0, h - 1), so
  // the lower left corner moves to the upper left.
  struct TPlaceRule {
    const wchar_t* Name;
    bool Swap;
    std::function<TPoint(int32_t, int32_t)> From;
  } placeRules[] = {
      {L"MirrorBothTransformer", false, [&](int32_t x, int32_t y) { return TPoint{w - 1 - x, h - 1 - y}; }},
      {L"Rotate90CWTransformer", true, [&](int32_t x, int32_t y) { return TPoint{y, h - 1 - x}; }},
      {L"MirrorXTransformer", false, [&](int32_t x, int32_t y) { return TPoint{w - 1 - x, y}; }},
      {L"MirrorYTransformer", false, [&](int32_t x, int32_t y) { return TPoint{x, h - 1 - y}; }},
  };
  for (const TPlaceRule& r : placeRules) {
    const TImage* out = Get(std::wstring(L"go_back.png|") + r.Name, 96);
    // Fatal, because with a wrong width From would lead outside the source picture.
    ASSERT_EQ(r.Swap ? h : w, out->Width) << Narrow(r.Name);
    for (int32_t y = 0; y < out->Height; ++y)
      for (int32_t x = 0; x < out->Width; ++x) {
        TPoint from = r.From(x, y);
        ASSERT_EQ(src->GetPixel(from.x, from.y), out->GetPixel(x, y)) << Narrow(r.Name) << " " << x << "," << y;
      }
  }
  // Premultiplied, doubled opacity and the desaturations by their effect.
  const TImage* bits = Get(L"go_back.png|WindowsBitsTransformer", 96);
  const TImage* twice = Get(L"go_back.png|DoubleOpacityTransformer", 96);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      TBGRAColor c = src->GetPixel(x, y), p = bits->GetPixel(x, y), d = twice->GetPixel(x, y);
      // The first picture has its colour multiplied by alpha, c * a / 255, checked on the lowest
      // channel. The second has the alpha of a picture laid over itself: 128 becomes 128 + 128 *
      // 127 / 255 = 191. Both comparisons allow 1 for rounding.
      uint32_t a = c >> 24;
      ASSERT_EQ(a, p >> 24);
      ASSERT_NEAR(int((c & 0xFF) * a / 255), int(p & 0xFF), 1) << x << "," << y;
      ASSERT_NEAR(int(a + a * (255 - a) / 255), int(d >> 24), 1) << x << "," << y;
    }
  for (const wchar_t* grey : {L"NormalToDisabledDesaturateTransformer", L"NormalToDisabledDesaturateInvTransformer"}) {
    TBGRAColor c = Get(std::wstring(L"ButtonBlue_normal.png|") + grey, 96)->GetPixel(12, 12);
    EXPECT_EQ((c >> 16) & 0xFF, c & 0xFF) << Narrow(grey);
  }
  TBGRAColor inactive = Get(L"ButtonBlue_normal.png|ActiveToInactiveTransformer", 96)->GetPixel(12, 12);
  EXPECT_NE((inactive >> 16) & 0xFF, inactive & 0xFF) << "0.75, not fully grey";
}

TEST_F(SSkinsTest, SvgPictures) {
  TImage* square = Get(L"square.svg", 192);
  EXPECT_EQ(40, square->Width);
  EXPECT_EQ(20, square->Height);
  // The last pixel is fully red, so the drawing fills the doubled size up to its corner.
  EXPECT_EQ(0xFFFF0000u, square->GetPixel(39, 19));
  // The default mode gives a plain bitmap; mode 5 keeps the SVG, so that it can still be drawn at
  // a scale the caller picks.
  EXPECT_EQ(nullptr, dynamic_cast<TImageWithSvg*>(square));
  auto* kept = dynamic_cast<TImageWithSvg*>(Get(L"square.svg", 96, 5));
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(20, kept->ContainerWidth);
  TImage target(30, 30, L"");
  kept->DrawSvg(target, {5, 5}, 1, 1);
  // 20 x 10 pixels drawn from (5, 5) end at (24, 14), and (4, 4) lies just outside.
  EXPECT_EQ(0xFFFF0000u, target.GetPixel(24, 14));
  EXPECT_EQ(0u, target.GetPixel(4, 4));
  EXPECT_THROW(Get(L"EmptySize.svg", 96), Exception);
}

// "FILE:" draws a library picture; after an "UPRRECT:" it is clipped to
// the band; a missing picture draws nothing.
TEST_F(SSkinsTest, FileSubResource) {
  // The band covers rows 0 to 9 and the button is 24 pixels wide, so column 12 meets the button
  // and column 27 the band alone. None.png would throw if it were requested directly, but as a
  // FILE entry it is passed over.
  TImage* p = Get(L"IMAGE:00000000,30,30;UPRRECT:10,0,FF00FF00;FILE:0,0,ButtonBlue_normal.png;FILE:0,0,None.png", 96);
  testsupport::SavePicture(*p, L"SkinFileSubResource");
  EXPECT_EQ(0xFF288DEAu, p->GetPixel(12, 5));   // the button inside the band
  EXPECT_EQ(0u, p->GetPixel(12, 15));           // clipped below the band
  EXPECT_EQ(0xFF00FF00u, p->GetPixel(27, 5));   // the band beside the button
}

// An animated WebP comes with its first frame decoded, at its own size.
TEST_F(SSkinsTest, AnimatedWebpShowsItsFirstFrame) {
  for (int32_t dpi : {96, 192}) {
    auto* animated = dynamic_cast<TMultiFrameImage*>(Get(L"TwoFrames.webp", dpi));
    ASSERT_NE(nullptr, animated) << dpi;
    EXPECT_EQ(4, animated->Width);
    EXPECT_EQ(3, animated->Height);
    EXPECT_EQ(2, animated->FrameCount);
    EXPECT_EQ(0, animated->CurrentFrame);
    EXPECT_EQ(100, animated->Duration);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(0xFFFF0000u, animated->GetPixel(x, y)) << dpi << " " << x << "," << y;
  }
  // This is the cached object the loop has seen. NextFrame changes it in place, so the step must
  // come after the checks for frame 0. Duration follows the frame shown: 100 for the first, 200
  // for the second.
  auto* animated = static_cast<TMultiFrameImage*>(Get(L"TwoFrames.webp", 96));
  ASSERT_TRUE(animated->NextFrame());
  EXPECT_EQ(0xFF0000FFu, animated->GetPixel(3, 2));
  EXPECT_EQ(200, animated->Duration);
}

// A resampling that fails leaves a cleared picture, whatever the image heap
// held before.
TEST_F(SSkinsTest, FailedResamplingGivesAClearedPicture) {
  std::unique_ptr<TImage> base = Decode(L"go_back.png");
  ASSERT_NE(nullptr, base);
  const int32_t w = RoundByKind(base->Width * 0.5, 0), h = RoundByKind(base->Height * 0.5, 0);
  {
    // Eight pictures of the result's size are filled with a pattern and freed, so that the heap is
    // likely to hand one of their blocks to the resampled picture. Without them, memory that
    // happened to be zero could hide a missing clear.
    std::vector<std::unique_ptr<TImage>> stale;
    for (int i = 0; i < 8; ++i) {
      stale.push_back(std::make_unique<TImage>(w, h, L"stale"));
      stale.back()->Fill(0xDEADBEEF);
    }
  }
  // The function table is shared with the other tests, so the real scaler must be back before an
  // ASSERT can leave this one. The catch-all keeps an exception from skipping that; half then
  // stays null and fails the check below.
  auto scale = Pixwell.PixwellPixmapScalePixels;
  Pixwell.PixwellPixmapScalePixels = RefuseScale;
  TImage* half = nullptr;
  try {
    half = Get(L"go_back.png", 48);
  } catch (...) {
  }
  Pixwell.PixwellPixmapScalePixels = scale;
  ASSERT_NE(nullptr, half);
  ASSERT_EQ(w, half->Width);
  ASSERT_EQ(h, half->Height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(0u, half->GetPixel(x, y)) << x << "," << y;
}

TEST_F(SSkinsTest, MainIconAndPictureIcons) {
  // FindIcon gives null for an unknown name where GetIcon throws; for a known one both return the
  // same object.
  TIconImage* icon = Library->FindIcon(L"MAINICON");
  ASSERT_NE(nullptr, icon);
  EXPECT_EQ(icon, Library->GetIcon(L"MAINICON"));
  EXPECT_NE(nullptr, icon->Large);
  TIconImage* checked = Library->FindIcon(L"Checked.png");
  ASSERT_NE(nullptr, checked);
  EXPECT_TRUE(checked->OwnsLarge);
  EXPECT_EQ(nullptr, Library->FindIcon(L""));
  EXPECT_EQ(nullptr, Library->FindIcon(L"NOICON"));
  EXPECT_THROW(Library->GetIcon(L"NOICON"), Exception);
}

TEST_F(SSkinsTest, FontsXmlAndItsDuplicate) {
  testsupport::TTempFolder folder;
  TRecordingDebug log(folder.File(L"skins.log"));
  // The fonts library must exist before LoadFontsXml adds faces to it, and it is freed by hand at
  // the end.
  CreateFontsLibrary();
  Library->LoadFontsXml(L"fonts.xml");
  EXPECT_TRUE(log.Lines.empty()) << Narrow(log.Lines.empty() ? L"" : log.Lines[0]);
  EXPECT_NE(nullptr, Library->GetFont(L"PT Sans_15b", 0, ScaleForDpi, nullptr));
  // The same faces again: the fonts library refuses them.
  Library->LoadFontsXml(L"fonts.xml");
  // A refused face is logged, not thrown, and other lines may stand around it, so the whole log is
  // searched.
  bool refused = false;
  for (const std::wstring& line : log.Lines)
    refused = refused || line.find(L"TSkinLibrary Unable to add custom font PTSans-Reg.ttf") != std::wstring::npos;
  EXPECT_TRUE(refused);
  // A size past 16 bits after scaling is a range error.
  gDpi = 96 * 5000;
  EXPECT_THROW(Library->FindFont(L"PT Sans_15b", 0, ScaleForDpi, nullptr), ERangeError);
  FreeFontsLibrary();
}

// A font list that gives no tree is logged, with or without a reason from
// the reader, and adds nothing.
TEST_F(SSkinsTest, UnreadableFontsXmlIsLogged) {
  testsupport::TTempFolder folder;
  TRecordingDebug log(folder.File(L"skins.log"));
  CreateFontsLibrary();
  for (const wchar_t* name : {L"BrokenFonts.xml", L"NoRootFonts.xml"}) {
    // Cleared for each name, so that the single line expected belongs to the file just loaded.
    log.Lines.clear();
    Library->LoadFontsXml(name);
    ASSERT_EQ(1u, log.Lines.size()) << Narrow(name);
    EXPECT_NE(std::wstring::npos, log.Lines[0].find(L"TSkinLibrary Unable to parse: ")) << Narrow(log.Lines[0]);
  }
  FreeFontsLibrary();
}

}  // namespace
