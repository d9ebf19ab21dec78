// Resources, icons and coordinates: the built-in skin compiled into this
// test (pictures with their scale variants, fonts.xml, the fonts, MAINICON),
// the icon file's entry choice, icons made from pictures, and the text forms
// of logical coordinates.
#include "setup/ui/sresload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "setup/ui/scoords.h"
#include "setup/ui/sicons.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace {

// Encodes in two calls: the first, without a buffer, reports the size needed, and the second fills
// a string of that size. The string is then cut to the size the second call reports. An empty
// string means failure.
std::string EncodePng(const TImage& image) {
  TPixelBufferDesc desc{image.Pixels, image.Width, image.Height, 2};
  uint32_t size = 0;
  if (!Pixwell.PixwellEncodePNG(&desc, nullptr, &size)) return {};
  std::string bytes(size, '\0');
  if (!Pixwell.PixwellEncodePNG(&desc, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

struct TIcoEntrySpec {
  // One byte each, as in the icon file itself, so 256 does not fit and is written as 0.
  uint8_t Width, Height;
  uint16_t BitCount;
};

// Writes the low byte first, as the icon format requires: 0x0102 over two bytes becomes 02 01. It
// overwrites in place, so the string must already reach past at + bytes.
void PutWord(std::string& s, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char(value >> (8 * i));
}

// An icon file whose entries each hold a PNG of the entry's size (0 = 256)
// filled with its own colour.
std::string MakeIco(const std::vector<TIcoEntrySpec>& specs, std::vector<TBGRAColor>* colors = nullptr) {
  // Reserves the 6-byte header and 16 bytes per entry, filled with zeros, so fields not set below
  // stay 0. With one entry the first picture starts at byte 22.
  std::string file(6 + 16 * specs.size(), '\0');
  // Type 1 marks an icon file; a cursor file would have 2.
  PutWord(file, 2, 1, 2);
  PutWord(file, 4, uint32_t(specs.size()), 2);
  for (size_t i = 0; i < specs.size(); ++i) {
    int w = specs[i].Width ? specs[i].Width : 256, h = specs[i].Height ? specs[i].Height : 256;
    TImage picture(w, h, L"");
    // Gives the entries different opaque colours, so a test can tell from a drawn pixel which one
    // was used: the first is FF203040, the third FF6090C0.
    TBGRAColor color = 0xFF000000 | uint32_t(0x203040 * (i + 1));
    picture.Fill(color);
    if (colors) colors->push_back(color);
    std::string png = EncodePng(picture);
    size_t entry = 6 + 16 * i;
    file[entry] = char(specs[i].Width);
    file[entry + 1] = char(specs[i].Height);
    PutWord(file, entry + 4, 1, 2);
    // The bit count is written to the directory alone; the PNG is made the same way whatever it
    // says.
    PutWord(file, entry + 6, specs[i].BitCount, 2);
    PutWord(file, entry + 8, uint32_t(png.size()), 4);
    // The picture's offset is the file's present length, so this must run before the PNG is
    // appended.
    PutWord(file, entry + 12, uint32_t(file.size()), 4);
    file += png;
  }
  return file;
}

// The colour of the icon's middle pixel drawn over opaque white.
TBGRAColor IconCentreOverWhite(HICON icon, int size) {
  TGDIImage target(size, size, L"");
  target.Fill(0xFFFFFFFF);
  DrawIconEx(target.DC(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  // GDI may hold drawing calls back in a batch; they must be finished before the pixel is read
  // straight from memory.
  GdiFlush();
  return target.GetPixel(size / 2, size / 2);
}

class SResLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
};

// Numbers are written in their shortest form with a point and a capital E, without trailing zeros.
// Deflating takes its four values per side: the right edge becomes 10 - 3 = 7 and the bottom 10 -
// 4 = 6, which leaves a width of 6 and a height of 4.
TEST(SCoords, TextFormsAndArithmetic) {
  EXPECT_EQ(L"1,2,3.5,4", RectFToStr({1, 2, 3.5, 4}));
  EXPECT_EQ(L"-0.25,1E20", PointFToStr({-0.25, 1e20}));
  EXPECT_EQ(L"1E-5", CoordToStr(1e-5));
  EXPECT_EQ(L"0.1", CoordToStr(0.1));
  TRectF r{0, 0, 10, 10};
  DeflateRectF(r, {1, 2, 3, 4});
  EXPECT_EQ(L"1,2,7,6", RectFToStr(r));
  EXPECT_EQ(6, RectFWidth(r));
  EXPECT_EQ(4, RectFHeight(r));
  TRectF g{0, 0, 10, 10};
  InflateRectF(g, 1, 1, 1, 1);
  EXPECT_EQ(L"-1,-1,11,11", RectFToStr(g));
  TPointF p{1, 1};
  OffsetPointF(p, 2, -3);
  EXPECT_EQ(L"3,-2", PointFToStr(p));
}

// Covers the order of preference: an exact size, then the smallest larger one, then the largest
// smaller one. Equal sizes are decided by the higher bit count, and equal bit counts by the later
// entry. A stored size of 0 is compared as the number 0, so 24 x 24 wins over it. When an entry is
// larger one way and smaller the other, as with 48 x 8 and 8 x 48, the answer is index 0.
TEST(SIcons, EntryChoice) {
  struct TCase {
    const char* Name;
    std::vector<TIcoEntrySpec> Entries;
    TPoint Target;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"exact, highest bits", {{16, 16, 32}, {32, 32, 8}, {32, 32, 32}, {48, 48, 32}}, {32, 32}, 2},
      {"exact small", {{16, 16, 32}, {32, 32, 8}, {32, 32, 32}, {48, 48, 32}}, {16, 16}, 0},
      {"exact, later on equal bits", {{32, 32, 32}, {32, 32, 32}}, {32, 32}, 1},
      {"smallest larger", {{64, 64, 32}, {48, 48, 8}, {48, 48, 32}, {8, 8, 32}}, {32, 32}, 2},
      {"larger beats a lower bit count", {{48, 48, 32}, {48, 48, 8}}, {32, 32}, 0},
      {"largest smaller", {{8, 8, 32}, {24, 24, 32}, {16, 16, 32}}, {32, 32}, 1},
      {"stored 0 is smaller", {{0, 0, 32}, {24, 24, 32}}, {32, 32}, 1},
      {"nothing fits both ways", {{48, 8, 32}, {8, 48, 32}}, {32, 32}, 0},
  };
  for (const TCase& c : cases) {
    std::vector<TWindowsIconDirEntry> entries;
    for (const TIcoEntrySpec& s : c.Entries) entries.push_back({s.Width, s.Height, 0, 0, 1, s.BitCount, 0, 0});
    // The list holds pointers into entries, so it is filled in a second loop; adding to the vector
    // afterwards could move its elements and leave the pointers dangling.
    TWindowsIconDirContainer list;
    for (const TWindowsIconDirEntry& e : entries) list.push_back(&e);
    EXPECT_EQ(c.Expected, ChooseIcoEntry(list, c.Target)) << c.Name;
  }
}

// Starts from a valid one-entry file and breaks one thing at a time. The changed variants are
// copies, because bytes points into the original string.
TEST_F(SResLoadTest, IconFileDirectoryChecks) {
  std::string good = MakeIco({{16, 16, 32}});
  TWindowsIconDirContainer entries;
  auto* bytes = reinterpret_cast<const uint8_t*>(good.data());
  EXPECT_TRUE(ParseIcoDirectory(bytes, int32_t(good.size()), entries));
  EXPECT_EQ(1u, entries.size());
  EXPECT_FALSE(ParseIcoDirectory(bytes, 5, entries));                    // too short
  // 21 bytes is one short of the header and one entry, 6 + 16 = 22.
  EXPECT_FALSE(ParseIcoDirectory(bytes, 6 + 15, entries));               // no room for the entry
  EXPECT_FALSE(ParseIcoDirectory(bytes, int32_t(good.size()) - 1, entries));  // image past the end
  std::string cursor = good;
  // Byte 2 is the low byte of the file type, so this turns the icon file into a cursor file.
  cursor[2] = 2;
  EXPECT_FALSE(ParseIcoDirectory(reinterpret_cast<const uint8_t*>(cursor.data()), int32_t(cursor.size()), entries));
  std::string none = good;
  // Byte 4 is the low byte of the entry count. A directory without entries is refused, not
  // returned as an empty list.
  none[4] = 0;
  EXPECT_FALSE(ParseIcoDirectory(reinterpret_cast<const uint8_t*>(none.data()), int32_t(none.size()), entries));
}

TEST_F(SResLoadTest, IconPairFromIconFile) {
  // The colours expected below belong to the 32 and 16 pixel entries, so other system icon sizes
  // would make the test meaningless.
  ASSERT_EQ(32, IconSize(false).x);
  ASSERT_EQ(16, IconSize(true).x);
  std::vector<TBGRAColor> colors;
  std::string ico = MakeIco({{16, 16, 32}, {32, 32, 8}, {32, 32, 32}, {48, 48, 32}}, &colors);
  TCustomMemoryStream data;
  data.SetPointer(ico.data(), int32_t(ico.size()));
  TIconImage icons;
  ASSERT_TRUE(icons.LoadFromMemory(ifIco, data, true));
  EXPECT_TRUE(icons.OwnsLarge && icons.OwnsSmall);
  EXPECT_NE(icons.Large, icons.Small);
  // The large icon must come from the third entry, which beats the second through its bit count,
  // and the small one from the first.
  EXPECT_EQ(colors[2], IconCentreOverWhite(icons.Large, 32));
  EXPECT_EQ(colors[0], IconCentreOverWhite(icons.Small, 16));

  // One 48 x 48 entry serves both sizes: one handle, destroyed once.
  std::string single = MakeIco({{48, 48, 32}});
  data.SetPointer(single.data(), int32_t(single.size()));
  ASSERT_TRUE(icons.LoadFromMemory(ifIco, data, true));
  EXPECT_EQ(icons.Large, icons.Small);
  EXPECT_TRUE(icons.OwnsLarge);
  // The shared handle is owned through Large alone. If both flags were set, freeing would destroy
  // the same icon twice.
  EXPECT_FALSE(icons.OwnsSmall);
  // Keeps the handle's value, so that after FreeIcons a further DestroyIcon can show that the icon
  // is gone.
  HICON shared = icons.Large;
  icons.FreeIcons();
  EXPECT_FALSE(DestroyIcon(shared));  // already destroyed, exactly once
}

TEST_F(SResLoadTest, BrokenIconFileFallsBackToThePicture) {
  TImage picture(24, 24, L"");
  picture.Fill(0xFF2080C0);
  std::string png = EncodePng(picture);
  TCustomMemoryStream data;
  data.SetPointer(png.data(), int32_t(png.size()));
  TIconImage icons;
  // The last argument asks for an icon file and nothing else, so a bare PNG is refused. With false
  // the same bytes are loaded as a picture, and one icon serves both sizes.
  EXPECT_FALSE(icons.LoadFromMemory(ifIco, data, true));
  ASSERT_TRUE(icons.LoadFromMemory(ifIco, data, false));
  EXPECT_EQ(icons.Large, icons.Small);
  // Drawn at the picture's own size of 24, so that no scaling can change the colour.
  EXPECT_EQ(0xFF2080C0u, IconCentreOverWhite(icons.Large, 24));

  std::string damaged = MakeIco({{16, 16, 32}, {32, 32, 32}});
  damaged.resize(damaged.size() - 10);  // the last entry points past the end
  data.SetPointer(damaged.data(), int32_t(damaged.size()));
  // One entry that runs past the end spoils the whole file, even though the 16 x 16 entry is
  // intact. The failed load also leaves no icon from the earlier one behind.
  EXPECT_FALSE(icons.LoadFromMemory(ifIco, data, true));
  EXPECT_EQ(nullptr, icons.Large);
}

// Windows takes a 32-bit icon's colour as straight alpha: a half-transparent
// pure red over white must come out as light red, not as a darkened one.
TEST_F(SResLoadTest, IconFromPictureKeepsStraightAlpha) {
  TImage picture(16, 16, L"");
  // Alpha 0x80 is 128 of 255. Over white, red stays at 255, while green falls to 255 - 128 = 127,
  // or 0x7F. If the colour were multiplied by alpha beforehand, red would drop to about 191 and
  // miss the limit below.
  picture.Fill(0x80FF0000);
  HICON icon = IconFromImage(picture);
  ASSERT_NE(nullptr, icon);
  TBGRAColor c = IconCentreOverWhite(icon, 16);
  DestroyIcon(icon);
  EXPECT_GE((c >> 16) & 0xFF, 0xFDu) << std::hex << c;
  EXPECT_NEAR(0x7F, int((c >> 8) & 0xFF), 3) << std::hex << c;
}

TEST_F(SResLoadTest, ResourceDataIsAReadOnlyView) {
  EXPECT_EQ(nullptr, LoadResourceData(L"NO-SUCH-RESOURCE.PNG"));
  std::unique_ptr<TResourceData> data = LoadResourceData(L"fonts.xml1");  // any case
  ASSERT_NE(nullptr, data);
  std::string text(static_cast<const char*>(data->Memory()), size_t(data->Size()));
  // Searching backwards from position 0 tests the start of the text without scanning the rest.
  EXPECT_EQ(0, text.rfind("<?xml", 0));
  EXPECT_NE(std::string::npos, text.find("Source=\"PTSans-Bold.ttf\" Bold=\"1\""));
  EXPECT_EQ(0, data->Position());
  char byte = 'x';
  // A write must report -1 and leave the bytes alone, which the next check confirms on the first
  // character.
  EXPECT_EQ(-1, data->Write(&byte, 1));
  EXPECT_EQ('<', static_cast<const char*>(data->Memory())[0]);
  for (const wchar_t* font : {L"PTSans-Reg.ttf1", L"PTSans-Bold.ttf1"}) {
    std::unique_ptr<TResourceData> bytes = LoadResourceData(font);
    ASSERT_NE(nullptr, bytes) << font;
    // A rough lower bound that tells a real font from an empty or cut resource.
    EXPECT_GT(bytes->Size(), 100000);
  }
}

TEST_F(SResLoadTest, MainIconIsAnIconResource) {
  EXPECT_EQ(nullptr, TIconImage::CreateFromResource(L"MAINICON1"));
  std::unique_ptr<TIconImage> icons = TIconImage::CreateFromResource(L"MAINICON");
  ASSERT_NE(nullptr, icons);
  EXPECT_NE(nullptr, icons->Large);
  EXPECT_NE(nullptr, icons->Small);
  // Icons taken from the resource are marked as not owned, unlike those built from a file above,
  // so freeing the object must leave the handles alone.
  EXPECT_FALSE(icons->OwnsLarge || icons->OwnsSmall);
}

// Gives null both when the resource is missing and when its data cannot be decoded. The picture
// starts as 0 x 0 and gets its size from the data.
std::unique_ptr<TImage> DecodeResource(const std::wstring& name) {
  std::unique_ptr<TResourceData> data = LoadResourceData(name);
  if (!data) return nullptr;
  auto picture = std::make_unique<TImage>(0, 0, name);
  if (!picture->LoadFromMemory(data->Memory(), data->Size())) return nullptr;
  return picture;
}

// Reads one picture name per line from the list in the skin folder beside the program and skips
// empty lines. The bytes are widened one by one, which is right for plain ASCII names.
std::vector<std::wstring> BuiltinPictureNames() {
  std::string listing = testsupport::ReadFileBytes(GetExeFolder() + L"skin\\SkinPictures.txt");
  std::vector<std::wstring> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.emplace_back(line.begin(), line.end());
  return names;
}

// Every built-in picture decodes; its variants are the base size scaled.
TEST_F(SResLoadTest, BuiltinPicturesAndVariants) {
  std::vector<std::wstring> names = BuiltinPictureNames();
  // Without this bound an empty list would let the loop below pass without checking a picture.
  ASSERT_GE(names.size(), 40u);
  for (const std::wstring& name : names) {
    std::unique_ptr<TImage> base = DecodeResource(name);
    ASSERT_NE(nullptr, base) << std::string(name.begin(), name.end());
    // Keeps the name up to and including its last dot, so "Form2Mask.png" leads to
    // "Form2Mask.x125.png" for the 125 percent variant.
    std::wstring stem = name.substr(0, name.rfind(L'.') + 1);
    for (int percent : {125, 200}) {
      std::unique_ptr<TImage> variant = DecodeResource(stem + L"x" + std::to_wstring(percent) + L".png");
      // A picture need not have a variant at each scale.
      if (!variant) continue;
      // Half a pixel allows for rounding either way: a width of 10 at 125 percent is 12.5, so 12
      // and 13 both pass.
      EXPECT_NEAR(base->Width * percent / 100.0, variant->Width, 0.5) << std::string(name.begin(), name.end());
      EXPECT_NEAR(base->Height * percent / 100.0, variant->Height, 0.5) << std::string(name.begin(), name.end());
    }
  }
}

// The hit map's pixels are exact colour codes, never smoothed.
TEST_F(SResLoadTest, HitMapHoldsOnlyCodeColours) {
  std::unique_ptr<TImage> mask = DecodeResource(L"Form2Mask.png");
  ASSERT_NE(nullptr, mask);
  // A smoothed edge would produce mixed colours that match none of these codes. The loop therefore
  // visits the whole picture, stops at the first stray pixel and reports its position.
  const TBGRAColor codes[] = {0xFFFF0000, 0xFFFFFFFF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  for (int32_t y = 0; y < mask->Height; ++y)
    for (int32_t x = 0; x < mask->Width; ++x)
      ASSERT_NE(std::end(codes), std::find(std::begin(codes), std::end(codes), mask->GetPixel(x, y)))
          << x << "," << y;
  EXPECT_EQ(0xFF00FFFFu, mask->GetPixel(0, 0));                            // corner
  EXPECT_EQ(0xFFFF00FFu, mask->GetPixel(mask->Width / 2, 0));              // top edge
  EXPECT_EQ(0xFFFFFF00u, mask->GetPixel(0, mask->Height / 2));             // left edge
  EXPECT_EQ(0xFFFF0000u, mask->GetPixel(mask->Width / 2, 20));             // caption
  EXPECT_EQ(0xFFFFFFFFu, mask->GetPixel(mask->Width / 2, mask->Height / 2));  // body
}

}  // namespace
