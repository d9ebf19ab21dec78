// The product's skin form: found by its class name, it hands only a
// well-formed command record to its handler; its picture store holds the
// program's pictures at their sizes; the splash's skin values are set, and
// a value never set reads as the default. The pictures are saved as one
// contact sheet (SkinPictures.png in the build folder) for a person to see.
#include "client/shell/Skin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "client/services/GameClientCall.h"
#include "platform/vcl/ExtCtrls.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"

namespace {

// The initialiser runs before main, so the environment is registered before the tests start. The
// test framework owns and deletes it.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

// The form's handler captures the fixture and writes to Received, so TearDown frees the form while
// the fixture is still whole.
struct TSkinFixture : ::testing::Test {
  void SetUp() override {
    Form = new TSkinForm(L"VelSkinTestInterprocess", [this](int32_t command, const std::wstring& text) {
      Received.emplace_back(command, text);
    });
    Form->AfterConstruction();
  }
  void TearDown() override { vcl::TComponent::Free(Form); }

  TSkinForm* Form = nullptr;
  std::vector<std::pair<int32_t, std::wstring>> Received;
};

// Appends a picture to a sheet of rows (pixels 0x00RRGGBB).
void Paste(testsupport::TWindowShot& sheet, vcl::TBitmap& picture, int32_t left, int32_t top) {
  // Whatever passes the right or bottom edge of the sheet is cut off. Left and top are not checked
  // and must not be negative.
  for (int32_t y = 0; y < picture.Height() && top + y < sheet.Height; ++y) {
    const uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < picture.Width() && left + x < sheet.Width; ++x) {
      // Three bytes per pixel in the order blue, green, red: the bytes 10 20 30 (hex) become
      // 0x302010.
      const uint8_t* p = row + x * 3;
      sheet.Pixels[static_cast<size_t>(top + y) * sheet.Width + left + x] =
          (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
  }
}

}  // namespace

TEST_F(TSkinFixture, CommandRecordReachesTheHandlerOnlyWhenWellFormed) {
  testsupport::TCapturingDebug log;
  // Looks the window up by class name alone, as another process that wants to send a command
  // would.
  HWND window = FindWindowW(L"VelSkinTestInterprocess", nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, Form->Handle());
  EXPECT_FALSE(IsWindowVisible(window)) << "never shown";
  EXPECT_EQ(Form->GetWindowClassName(), L"VelSkinTestInterprocess");
  EXPECT_TRUE(SendCopyDataMessage(nullptr, window, 9, 0, 0, L"vel://open?x=1", true));
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_EQ(Received[0], std::make_pair(9, std::wstring(L"vel://open?x=1")));
  // Larger than the sizes announced below, so the system can copy that many bytes even for a
  // record of wrong length.
  std::vector<char> buffer(2000, 0);
  // One byte less and one byte more than 1818, the size of the record below, so the length must
  // match exactly.
  for (DWORD size : {1817u, 1819u}) {
    COPYDATASTRUCT data{0, size, buffer.data()};
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_TRUE(log.Has(L"Wrong Communication message length " + std::to_wstring(size)));
  }
  // The size is not the reason for refusal here; the record differs by its id of 1.
  COPYDATASTRUCT otherId{1, 1818, buffer.data()};
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&otherId));
  EXPECT_EQ(Received.size(), 1u) << "refused messages never reach the handler";
}

TEST_F(TSkinFixture, PictureStoreHoldsTheProgramsPictures) {
  struct TRow {
    const wchar_t* Name;
    int Width, Height;
  };
  const TRow rows[] = {
      {L"CloseFormImage", 12, 12},           {L"CloseTabActiveImage", 14, 14},
      {L"TrayIcon", 16, 16},                 {L"FullScreenOnImage", 24, 24},
      {L"UpdateSplashBackgroundImageru", 480, 258}, {L"UpdateSplashStopActiveImageru", 180, 30},
      {L"UpdateSplashProgressImage", 397, 20}, {L"ChatKingImage", 48, 24},
      {L"ChatOpenFileImage", 24, 24},        {L"MinimizeToTrayActiveImage", 35, 30},
      {L"bBottomImage", 24, 25},             {L"iEmpty", 60, 60}};
  for (const TRow& row : rows) {
    TSkinImage* image = Form->FindImage(row.Name);
    ASSERT_NE(image, nullptr) << row.Name;
    EXPECT_EQ(image->Picture.Width(), row.Width) << row.Name;
    EXPECT_EQ(image->Picture.Height(), row.Height) << row.Name;
  }
  EXPECT_EQ(Form->FindImage(L"NoSuchImage"), nullptr);
  // The two lookups are separate by type: the same name finds nothing as a picture but is found as
  // a list.
  EXPECT_EQ(Form->FindImage(L"ClientFormStatusImageList"), nullptr) << "a list is no picture";
  ASSERT_NE(Form->FindImageList(L"ClientFormStatusImageList"), nullptr);
  EXPECT_EQ(Form->FindImageList(L"ClientFormStatusImageList")->Count(), 4);
  EXPECT_EQ(Form->FindImageList(L"ConnQualityImageList")->Count(), 5);

  // The contact sheet: every picture of the store, in rows.
  testsupport::TWindowShot sheet;
  sheet.Width = 640;
  sheet.Height = 560;
  // Starts white, so the gaps between the pictures stay visible.
  sheet.Pixels.assign(static_cast<size_t>(sheet.Width) * sheet.Height, 0xFFFFFF);
  int32_t x = 4, y = 4, rowHeight = 0;
  for (int i = 0; i < Form->ComponentCount(); ++i) {
    auto* image = dynamic_cast<TSkinImage*>(Form->Components(i));
    // The store's components are not all pictures; the image lists, for example, are passed over.
    if (!image) continue;
    vcl::TBitmap& picture = image->Picture;
    // Starts a new row when the picture would cross the right edge. After one 480 wide, x is 4 +
    // 480 + 4 = 488; one 180 wide would end at 668, beyond 640, so it moves down by the tallest
    // height of the row plus 4.
    if (x + picture.Width() > sheet.Width) {
      x = 4;
      y += rowHeight + 4;
      rowHeight = 0;
    }
    // Rows below the sheet's height are cut off by Paste, so a growing store makes the sheet
    // incomplete but does not fail the test.
    Paste(sheet, picture, x, y);
    x += picture.Width() + 4;
    rowHeight = std::max(rowHeight, picture.Height());
  }
  testsupport::SavePng(sheet, std::wstring(VEL_BINARY_DIR) + L"\\SkinPictures.png");
}

TEST_F(TSkinFixture, SplashSkinValuesAndDefaults) {
  const std::wstring s = L"TUpdateSplashForm";
  struct TRow {
    const wchar_t* Key;
    int32_t Value;
  };
  const TRow rows[] = {
      {L"_Width", 480},           {L"_Height", 258},          {L"StopActiveImage_Left", 149},
      {L"StopActiveImage_Top", 224}, {L"TrayImageActive_Width", 32}, {L"Panel1_Left", 354},
      {L"ProgressImage_Width", 392}, {L"AlertLabel_Top", 263},  {L"TitleLabel_Left", 49},
      {L"LogLabel_Height", 112},  {L"TitleLabel_Font_Color", 0x3AE3CB},
      {L"TitleLabel_Font_Size", 9}, {L"LogLabel_Font_Color", 0x808080},
      {L"LogLabel_Font_Size", 8}, {L"TitleLabel_Color", 0}, {L"TitleLabel_Alignment", 0}};
  // No row expects the default of -1, so a value missing from the skin shows up as a mismatch.
  for (const TRow& row : rows)
    EXPECT_EQ(Form->ReadSkinInteger(s, row.Key, -1), row.Value) << row.Key;
  // Each default is the opposite of the expected result, which proves that the value is really
  // stored.
  EXPECT_TRUE(Form->ReadSkinBool(s, L"TitleLabel_Transparent", false));
  EXPECT_FALSE(Form->ReadSkinBool(s, L"LogLabel_Font_Bold", true));
  EXPECT_EQ(Form->ReadSkinInteger(s, L"UpdateType", 0), 0) << "left unset";
  // The default comes back unchanged. The 7 makes this visible, where 0 could also be a stored
  // value.
  EXPECT_EQ(Form->ReadSkinInteger(s, L"LogLinesLimit", 7), 7) << "left unset";

  vcl::TPanel panel(nullptr);
  // Bounds other than zero, so that the zeros checked next must come from the call.
  panel.SetBounds(5, 6, 70, 80);
  // For a form without skin values the bounds become 0; the control does not keep its old place
  // and size.
  Form->ApplySkinBounds(L"TNoSuchForm", L"Panel", panel);
  EXPECT_EQ(panel.BoundsRect().Left, 0);
  EXPECT_EQ(panel.BoundsRect().Top, 0);
  EXPECT_EQ(panel.Width(), 0);
  EXPECT_EQ(panel.Height(), 0);
  // The key prefix selects the values: left 149 and top 224 are the StopActiveImage rows of the
  // table above.
  Form->ApplySkinBounds(s, L"StopActiveImage", panel);
  EXPECT_EQ(panel.Left(), 149);
  EXPECT_EQ(panel.Top(), 224);
  EXPECT_EQ(panel.Width(), 180);
  EXPECT_EQ(panel.Height(), 30);
}
