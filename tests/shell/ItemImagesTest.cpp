// Item pictures: the cache, the names and files that give the default
// picture, the game's three picture formats, and the grey copy of a picture.
#include "client/shell/ItemImages.h"

#include <gtest/gtest.h>

#include "platform/vcl/Pictures.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

// The loader reports failure through its return value: the caller's fallback pointer comes back,
// so comparing addresses tells a loaded picture from the default one.
TEST(ItemImages, CacheAndDefaultPicture) {
  testsupport::TTempFolder folder;
  testsupport::TCapturingDebug log;
  {
    vcl::TJPEGImage jpeg;
    jpeg.Bitmap().SetPixelFormat(vcl::pf24bit);
    jpeg.Bitmap().SetSize(30, 20);
    // A TColor keeps red in its lowest byte, so 0x0000FF fills the picture with pure red.
    jpeg.Bitmap().Canvas().Brush().Color = 0x0000FF;
    jpeg.Bitmap().Canvas().FillRect({0, 0, 30, 20});
    jpeg.SaveToFile(folder.File(L"ring.jpg"));
  }
  // Two kinds of existing file that must still give the default: a picture extension over contents
  // that do not decode, and an extension that is no picture format.
  testsupport::WriteFileBytes(folder.File(L"bad.png"), "not a picture");
  testsupport::WriteFileBytes(folder.File(L"note.txt"), "text");
  vcl::TBitmap fallback;
  TItemImageCache cache;
  const std::wstring base = folder.Path() + L"\\";

  vcl::TBitmap* ring = LoadItemImage(L"ring.jpg", cache, base, &fallback);
  ASSERT_NE(ring, &fallback);
  EXPECT_EQ(ring->Width(), 30);
  EXPECT_EQ(ring->Height(), 20);
  // The same address must return, not merely an equal picture. The pointer stays in use below, so
  // the failing look-ups in between must leave the cached bitmap alive.
  EXPECT_EQ(LoadItemImage(L"ring.jpg", cache, base, &fallback), ring) << "the second look-up is the cache's";
  // The names cover an empty name, a foreign extension, an absent file, undecodable contents, and
  // a name without extension although ring.jpg exists.
  for (const wchar_t* name : {L"", L"note.txt", L"missing.png", L"bad.png", L"ring"})
    EXPECT_EQ(LoadItemImage(name, cache, base, &fallback), &fallback) << std::string(name, name + wcslen(name));
  EXPECT_EQ(cache.size(), 1u) << "the default is never cached";
  EXPECT_TRUE(log.Has(L"bad.png"));

  std::unique_ptr<vcl::TBitmap> gray = CreateGrayBitmap(*ring);
  EXPECT_EQ(gray->PixelFormat(), vcl::pf8bit);
  EXPECT_EQ(gray->Width(), 30);
  EXPECT_EQ(gray->Height(), 20);
  ASSERT_EQ(gray->Palette().size(), 256u);
  // Entry n holds the grey level n, so a pixel's index is also its brightness; entry 77 stands as
  // the sample.
  EXPECT_EQ(gray->Palette()[77].rgbRed, 77);
  EXPECT_EQ(gray->Palette()[77].rgbBlue, 77);
  // The pixel is read back as a colour, and equal red, green and blue bytes make it grey: 0x4C4C4C
  // would pass, 0x4C4C00 would not. The exact level is left open.
  const vcl::TColor pixel = gray->Canvas().Pixel(10, 10);
  EXPECT_EQ(pixel & 0xFF, (pixel >> 8) & 0xFF) << std::hex << pixel;
  EXPECT_EQ(pixel & 0xFF, (pixel >> 16) & 0xFF) << std::hex << pixel;
}

// The game's item folder holds GIF and PNG pictures beside JPEG ones: each
// is decoded at its size with its colour.
TEST(ItemImages, GifAndPngPicturesAreDecoded) {
  static constexpr char Png[] =  // 3 x 2, every pixel RGB 0, 192, 0
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02"
      "\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x38\xc0\x00"
      "\x45\x70\x16\x00\x2d\x14\x04\x81\xa6\x4c\xe8\x99\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  static constexpr char Gif[] =  // 1 x 1, palette entry 0: RGB 255, 0, 0
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
      "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
  struct TCase {
    const wchar_t* name;
    std::string bytes;
    int width, height;
    vcl::TColor color;
  };
  // The pictures contain zero bytes, so their length comes from sizeof, less the terminator the
  // literal adds. Green 192 is 0xC0 in the middle byte, hence 0x00C000. The upper-case HELM.GIF
  // shows that the extension's case does not matter.
  const TCase cases[] = {
      {L"boots.png", std::string(Png, sizeof(Png) - 1), 3, 2, 0x00C000},
      {L"HELM.GIF", std::string(Gif, sizeof(Gif) - 1), 1, 1, 0x0000FF},
  };
  testsupport::TTempFolder folder;
  vcl::TBitmap fallback;
  TItemImageCache cache;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    testsupport::WriteFileBytes(folder.File(c.name), c.bytes);
    vcl::TBitmap* picture = LoadItemImage(c.name, cache, folder.Path() + L"\\", &fallback);
    ASSERT_NE(picture, &fallback);
    EXPECT_EQ(picture->Width(), c.width);
    EXPECT_EQ(picture->Height(), c.height);
    // Reads the bottom right pixel, (2, 1) of the 3 x 2 picture and (0, 0) of the single-pixel
    // one. The mask leaves only the three colour bytes to compare.
    EXPECT_EQ(picture->Canvas().Pixel(c.width - 1, c.height - 1) & 0xFFFFFF, c.color)
        << std::hex << picture->Canvas().Pixel(c.width - 1, c.height - 1);
  }
}

}  // namespace
