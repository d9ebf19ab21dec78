// Graphics and pictures: bitmaps of each pixel format drawn on and read
// back, the canvas' text and fonts, pictures made by Python's imaging
// library loaded through the imaging component, and JPEG files written at
// a quality that Python reads back.
#include "platform/vcl/Graphics.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Pictures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace vcl {
namespace {

// Draws on bitmaps and loads or saves picture files, then reads the raw pixel rows back and
// compares them with known colours. The picture tests share one temporary folder, which a Python
// script fills once before the first of them runs; each of them first asserts that this run
// succeeded. The last test also writes its JPEG files there and hands them to the same script
// under another command. This helper steps four bytes per pixel, so it fits only 32-bit rows, and
// it masks off the top byte so that alpha or filler does not affect a comparison.
uint32_t Pixel32(TBitmap& bitmap, int x, int y) {
  return reinterpret_cast<uint32_t*>(bitmap.ScanLine(y))[x] & 0xFFFFFF;
}

TEST(BitmapTest, ThirtyTwoBitDrawingReadsBack) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(50, 40);
  TCanvas& canvas = bitmap.Canvas();
  canvas.Brush().Color = clRed;
  canvas.FillRect({0, 0, 50, 40});
  canvas.Brush().Color = clLime;
  // The right and bottom edges are left out: this fills x 10 to 19 and y 5 to 14, so (19, 14) is
  // lime while (20, 15) is still red.
  canvas.FillRect({10, 5, 20, 15});
  canvas.Pen().Color = clBlue;
  canvas.MoveTo(0, 30);
  canvas.LineTo(50, 30);
  canvas.SetPixel(49, 39, clWhite);
  // DIB pixels are BGRX: red is 0xFF0000 as a little-endian DWORD.
  EXPECT_EQ(Pixel32(bitmap, 0, 0), 0xFF0000u);
  EXPECT_EQ(Pixel32(bitmap, 10, 5), 0x00FF00u);
  EXPECT_EQ(Pixel32(bitmap, 19, 14), 0x00FF00u);
  EXPECT_EQ(Pixel32(bitmap, 20, 15), 0xFF0000u);
  EXPECT_EQ(Pixel32(bitmap, 25, 30), 0x0000FFu);
  EXPECT_EQ(Pixel32(bitmap, 49, 39), 0xFFFFFFu);
  // A TColor keeps red in its low byte, the reverse of the DIB order, but lime has the same value
  // in both.
  EXPECT_EQ(canvas.Pixel(12, 7), clLime);
  // Rows are top-down and DWORD-aligned.
  EXPECT_EQ(bitmap.BytesPerLine(), 200);
  // A positive step between rows shows that row 1 follows row 0 in memory; 50 pixels of 4 bytes
  // make 200.
  EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), 200);
  EXPECT_THROW(bitmap.ScanLine(40), Exception);

  // Text in a cached font: the same description gives the same handle.
  canvas.Font().SetName(L"Arial");
  canvas.Font().SetHeight(-20);
  canvas.Font().SetColor(clBlack);
  // With a clear brush the text leaves its background as it was, so only the strokes of the
  // letters turn black.
  canvas.Brush().Style = bsClear;
  const SIZE size = canvas.TextExtent(L"Wg");
  EXPECT_GT(size.cx, 10);
  EXPECT_GE(size.cy, 18);
  TFont other;
  other.SetName(L"Arial");
  other.SetHeight(-20);
  // The colour was set on one font only, yet the handles match: a GDI font has no colour, so only
  // name and height count here.
  EXPECT_EQ(other.Handle(), canvas.Font().Handle());
  RECT box{0, 0, 50, 40};
  canvas.DrawText(L"Wg", box, DT_SINGLELINE);
  // The area searched holds only red and lime before the text is drawn, and it ends above the blue
  // line at row 30, so every black pixel found comes from the letters.
  int dark = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x) dark += Pixel32(bitmap, x, y) == 0 ? 1 : 0;
  EXPECT_GT(dark, 10) << "text pixels";
}

TEST(BitmapTest, PaletteAndTwentyFourBitPixels) {
  TBitmap indexed;
  indexed.SetPixelFormat(pf8bit);
  indexed.SetSize(7, 3);
  // Seven one-byte pixels are padded to the next multiple of four, 8.
  EXPECT_EQ(indexed.BytesPerLine(), 8);
  std::vector<RGBQUAD> palette(256);
  // RGBQUAD lists blue, green, red, reserved, so the third value is the red one.
  palette[1] = RGBQUAD{0, 0, 255, 0};  // red
  palette[2] = RGBQUAD{255, 0, 0, 0};  // blue
  indexed.SetPalette(palette);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) indexed.ScanLine(y)[x] = x < 3 ? 1 : 2;

  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(7, 3);
  // 7 pixels of 3 bytes make 21, padded to 24.
  EXPECT_EQ(target.BytesPerLine(), 24);
  target.Canvas().Draw(0, 0, indexed);
  // Row 2 is the last row, and pixel 6, the last in it, starts at byte 18, with its red at byte
  // 20.
  const uint8_t* row = target.ScanLine(2);
  EXPECT_EQ(row[0], 0);  // B G R of red
  EXPECT_EQ(row[2], 255);
  EXPECT_EQ(row[6 * 3], 255);  // blue
  EXPECT_EQ(row[6 * 3 + 2], 0);

  // Saved and loaded as a .bmp file, pixels and format stay.
  testsupport::TTempFolder folder;
  target.SaveToFile(folder.File(L"t.bmp"));
  TPicture picture;
  picture.LoadFromFile(folder.File(L"t.bmp"));
  ASSERT_NE(picture.Bitmap(), nullptr);
  EXPECT_EQ(picture.Bitmap()->PixelFormat(), pf24bit);
  EXPECT_EQ(picture.Width(), 7);
  EXPECT_EQ(picture.Bitmap()->ScanLine(2)[2], 255);
}

class PictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new testsupport::TTempFolder(true);
    // A failed script does not stop the suite here; it leaves Made false, and each test then ends
    // at its first assertion.
    Made = Python("make " + testsupport::ShellQuote(testsupport::UnixPath(Folder->Path()))).ExitCode == 0;
  }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
  }
  // The script's path is quoted here, but the arguments are put into the command as they are, so
  // callers must quote any path in them.
  static testsupport::TUnixRunResult Python(const std::string& arguments) {
    return testsupport::RunUnixScript(
        "/usr/bin/python3 " +
        testsupport::ShellQuote(testsupport::UnixPath(
            testsupport::SourcePath(L"tests\\vcl\\fixtures\\pictures.py"))) +
        " " + arguments);
  }
  static testsupport::TTempFolder* Folder;
  static bool Made;
};
testsupport::TTempFolder* PictureTest::Folder = nullptr;
bool PictureTest::Made = false;

// Near: JPEG changes colours a little.
bool Near(uint32_t pixel, uint32_t expected) {
  // Compares blue, green and red separately, and a difference of 24 still passes. For 0xF01008
  // against 0xFF0000 the differences are 8, 16 and 15, so it is near.
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = (pixel >> shift) & 0xFF, b = (expected >> shift) & 0xFF;
    if (std::abs(a - b) > 24) return false;
  }
  return true;
}

TEST_F(PictureTest, PythonPicturesLoad) {
  ASSERT_TRUE(Made);
  for (const wchar_t* name : {L"sample.png", L"sample.gif", L"sample.jpg"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    TPicture picture;
    picture.LoadFromFile(Folder->File(name));
    ASSERT_EQ(picture.Width(), 40);
    ASSERT_EQ(picture.Height(), 30);
    TBitmap* bitmap = picture.Bitmap();
    ASSERT_NE(bitmap, nullptr);
    // Reading through Pixel32 also relies on the loader giving 32-bit rows for all three formats.
    EXPECT_PRED2(Near, Pixel32(*bitmap, 2, 2), 0xFF0000u);
    EXPECT_PRED2(Near, Pixel32(*bitmap, 37, 10), 0x0000FFu);
  }
  TPicture png;
  png.LoadFromFile(Folder->File(L"sample.png"));
  // Transparent bottom row: alpha 0, premultiplied to black.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(png.Bitmap()->ScanLine(29))[5], 0u);
  // The alpha byte is read directly because Pixel32 would mask it off; the row above the
  // transparent one is opaque.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(png.Bitmap()->ScanLine(28))[5] >> 24, 0xFFu);
  TPicture jpeg;
  jpeg.LoadFromFile(Folder->File(L"sample.jpg"));
  EXPECT_NE(dynamic_cast<TJPEGImage*>(jpeg.Graphic()), nullptr);
}

TEST_F(PictureTest, PicturesLoadFromMemory) {
  ASSERT_TRUE(Made);
  for (const wchar_t* name : {L"sample.png", L"sample.gif", L"sample.jpg"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    const std::string bytes = testsupport::ReadFileBytes(Folder->File(name));
    ASSERT_FALSE(bytes.empty());
    TPicture picture;
    picture.LoadFromMemory(bytes.data(), bytes.size());
    ASSERT_EQ(picture.Width(), 40);
    EXPECT_PRED2(Near, Pixel32(*picture.Bitmap(), 37, 10), 0x0000FFu);
    // The seven characters of "sample." take indexes 0 to 6, so index 7 is the first letter of the
    // extension, and only the JPEG name has a j there.
    EXPECT_EQ(dynamic_cast<TJPEGImage*>(picture.Graphic()) != nullptr, name[7] == L'j');
  }
  TPicture picture;
  const char garbage[] = "not a picture at all";
  EXPECT_THROW(picture.LoadFromMemory(garbage, sizeof(garbage)), EInvalidGraphic);
  EXPECT_THROW(picture.LoadFromMemory(nullptr, 0), EInvalidGraphic);
  EXPECT_THROW(picture.LoadFromResourceName(GetModuleHandleW(nullptr), L"NOSUCHPICTURE"),
               EInvalidGraphic);
  // Nothing was ever loaded into this picture, so after three failed loads it must still hold no
  // graphic.
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST_F(PictureTest, BadFilesRaiseAndKeepThePicture) {
  ASSERT_TRUE(Made);
  testsupport::TTempFolder folder;
  const std::wstring bad = folder.File(L"bad.png");
  HANDLE file = CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  // Eight bytes of valid PNG signature and the six of "broken" make 14: the file looks like a PNG
  // at its start but cannot be decoded.
  WriteFile(file, "\x89PNG\r\n\x1a\nbroken", 14, &written, nullptr);
  // The file was opened without sharing, so it must be closed before the picture can read it.
  CloseHandle(file);
  TPicture picture;
  picture.LoadFromFile(Folder->File(L"sample.gif"));
  EXPECT_THROW(picture.LoadFromFile(bad), EInvalidGraphic);
  EXPECT_THROW(picture.LoadFromFile(folder.File(L"missing.jpg")), EInvalidGraphic);
  // Both failed loads must leave the GIF loaded before them in place, with its width of 40.
  EXPECT_EQ(picture.Width(), 40);
  TJPEGImage empty;
  EXPECT_THROW(empty.SaveToFile(folder.File(L"empty.jpg")), EInvalidGraphic);
  // Saving a JPEG that has no image must fail without leaving a file behind.
  EXPECT_EQ(GetFileAttributesW(folder.File(L"empty.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PictureTest, SavedJpegDecodesInPython) {
  ASSERT_TRUE(Made);
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(64, 48);
  source.Canvas().Brush().Color = clGreen;
  source.Canvas().FillRect({0, 0, 64, 48});
  // The pixel format varies along with the quality, so both 32-bit and 24-bit rows go through the
  // JPEG encoder.
  struct {
    int Quality;
    const wchar_t* Name;
    TPixelFormat Format;
  } const cases[] = {{75, L"q75.jpg", pf32bit}, {30, L"q30.jpg", pf24bit}, {100, L"q100.jpg", pf32bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Quality);
    TJPEGImage jpeg;
    TBitmap converted;
    converted.SetPixelFormat(c.Format);
    converted.SetSize(64, 48);
    converted.Canvas().Draw(0, 0, source);
    jpeg.Assign(converted);
    jpeg.SetCompressionQuality(c.Quality);
    jpeg.SaveToFile(Folder->File(c.Name));
    testsupport::TUnixRunResult r =
        Python("check " + testsupport::ShellQuote(testsupport::UnixPath(Folder->File(c.Name))));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The script prints width, height and the quality it finds in the file, for example "64 48 30"
    // for the second case.
    EXPECT_EQ(r.Output, "64 48 " + std::to_string(c.Quality) + "\n");
    TPicture back;
    back.LoadFromFile(Folder->File(c.Name));
    EXPECT_PRED2(Near, Pixel32(*back.Bitmap(), 30, 20), 0x008000u);
  }
}

}  // namespace
}  // namespace vcl
