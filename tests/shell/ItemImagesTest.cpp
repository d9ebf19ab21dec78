// Item pictures: the cache, the names and files that give the default
// picture, and the grey copy of a picture.
#include "client/shell/ItemImages.h"

#include <gtest/gtest.h>

#include "platform/vcl/Pictures.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ItemImages, CacheAndDefaultPicture) {
  testsupport::TTempFolder folder;
  testsupport::TCapturingDebug log;
  {
    vcl::TJPEGImage jpeg;
    jpeg.Bitmap().SetPixelFormat(vcl::pf24bit);
    jpeg.Bitmap().SetSize(30, 20);
    jpeg.Bitmap().Canvas().Brush().Color = 0x0000FF;
    jpeg.Bitmap().Canvas().FillRect({0, 0, 30, 20});
    jpeg.SaveToFile(folder.File(L"ring.jpg"));
  }
  testsupport::WriteFileBytes(folder.File(L"bad.png"), "not a picture");
  testsupport::WriteFileBytes(folder.File(L"note.txt"), "text");
  vcl::TBitmap fallback;
  TItemImageCache cache;
  const std::wstring base = folder.Path() + L"\\";

  vcl::TBitmap* ring = LoadItemImage(L"ring.jpg", cache, base, &fallback);
  ASSERT_NE(ring, &fallback);
  EXPECT_EQ(ring->Width(), 30);
  EXPECT_EQ(ring->Height(), 20);
  EXPECT_EQ(LoadItemImage(L"ring.jpg", cache, base, &fallback), ring) << "the second look-up is the cache's";
  for (const wchar_t* name : {L"", L"note.txt", L"missing.png", L"bad.png", L"ring"})
    EXPECT_EQ(LoadItemImage(name, cache, base, &fallback), &fallback) << std::string(name, name + wcslen(name));
  EXPECT_EQ(cache.size(), 1u) << "the default is never cached";
  EXPECT_TRUE(log.Has(L"bad.png"));

  std::unique_ptr<vcl::TBitmap> gray = CreateGrayBitmap(*ring);
  EXPECT_EQ(gray->PixelFormat(), vcl::pf8bit);
  EXPECT_EQ(gray->Width(), 30);
  EXPECT_EQ(gray->Height(), 20);
  ASSERT_EQ(gray->Palette().size(), 256u);
  EXPECT_EQ(gray->Palette()[77].rgbRed, 77);
  EXPECT_EQ(gray->Palette()[77].rgbBlue, 77);
  const vcl::TColor pixel = gray->Canvas().Pixel(10, 10);
  EXPECT_EQ(pixel & 0xFF, (pixel >> 8) & 0xFF) << std::hex << pixel;
  EXPECT_EQ(pixel & 0xFF, (pixel >> 16) & 0xFF) << std::hex << pixel;
}

}  // namespace
