// The update splash window: its text state without a window, then the real
// window on the test run's Xvfb display (pixels checked, a screenshot saved
// as UpdateSplashFrm.png in the build folder), its cancel paths, the tray
// and hot-key toggles, and the shaped mode's outline and dragging.
#include "client/services/UpdateSplashFrm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/services/i18n.h"
#include "common/FolderUtil.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"

namespace {

// Tests the splash from the inside out: TSplashLog and SplashProgressWidth with plain calls, then
// TUpdateSplashForm as a real window. In the window tests a processor over TQuietShell serves as
// event queue and cancel flag. A test adds events, PumpFor lets the form's timers collect them,
// and the result is read from the form's accessors and from the pixels on screen. TSkinShell
// supplies the skin values and the background picture, which decide between the plain and the
// shaped window.
const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

// No library, no network: the processor only carries the event list.
class TQuietShell : public TUpdateShell {
 public:
  std::string BuildUpdateQuery(uint8_t) override { return std::string(); }
  void SetUpdateVersion(int32_t) override {}
  std::wstring GetFullVersionText() override { return L"1"; }
  int32_t GetBuildNumber() override { return 1; }
  std::wstring GetSettingsXmlUrl() override { return std::wstring(); }
  void SettingsDownloaded(THttpReceiveContext&) override {}
  bool HandleMessageOnce() override { return true; }
  bool NoContentUpdate() override { return true; }
  // No service and no cache, so this shell offers nothing to download with.
  THttpService* HttpService() override { return nullptr; }
  TCache* Cache() override { return nullptr; }
};

// An activity leaves its line open and the following outcome or failure is joined to it with " ...
// ", so "Checking" and "none" become one line. The title is kept apart and also added as a line;
// progress adds none.
TEST(TSplashLog, EventsBecomeTitleLinesAndProgress) {
  TSplashLog log(7);
  log.Apply(uekOutcome, L"first", 0);
  EXPECT_EQ(log.LogText(), L"first\r\n") << "an outcome without a line adds one";
  log.Apply(uekTitle, L"Game", 0);
  log.Apply(uekActivity, L"Checking", 0);
  log.Apply(uekOutcome, L"none", 0);
  log.Apply(uekActivity, L"Loading a.png", 0);
  log.Apply(uekFailure, L"error", 0);
  log.Apply(uekLine, L"", 0);
  log.Apply(uekProgress, L"", 0.25);
  EXPECT_EQ(log.Title(), L"Game");
  EXPECT_EQ(log.LogText(), L"first\r\nGame\r\nChecking ... none\r\nLoading a.png ... error\r\n\r\n");
  EXPECT_EQ(log.Progress(), 0.25);

  TSplashLog ten(7);
  for (int i = 0; i < 10; ++i) ten.Apply(uekLine, L"line " + std::to_wstring(i), 0);
  ASSERT_EQ(ten.Lines().size(), 7u);
  EXPECT_EQ(ten.Lines().front(), L"line 3");
  EXPECT_EQ(ten.Lines().back(), L"line 9");

  // Fitting drops lines from the top until the text fits.
  auto heightOf = [](const std::wstring& text) {
    // Stands in for text measuring: 10 units for each line end found.
    int32_t lines = 0;
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2))
      ++lines;
    return lines * 10;
  };
  // Seven lines measure 70 and four still 40, so lines are dropped until three remain, measuring
  // 30 against the limit of 35.
  EXPECT_EQ(ten.Fit(heightOf, 35), L"line 7\r\nline 8\r\nline 9\r\n");
  // Fit shortens the log itself, not just the text it returns.
  EXPECT_EQ(ten.Lines().size(), 3u);
}

// The width is cut off, not rounded: 0.5 of 471 is 235.5 and gives 235, 0.999 gives 470.5 and so
// 470. Fractions outside 0 to 1 are held at the ends.
TEST(SplashProgressWidth, FractionToWidth) {
  struct TCase {
    double Fraction;
    int32_t Width;
  };
  for (const TCase& c : {TCase{0, 0}, TCase{-0.5, 0}, TCase{0.5, 235}, TCase{0.999, 470},
                         TCase{1, 471}, TCase{7.5, 471}})
    EXPECT_EQ(SplashProgressWidth(c.Fraction, 471), c.Width) << c.Fraction;
}

// The client's known-folder look-up is the common one: only the low seven
// bits of a kind count.
TEST(GetKnownPath, Index130IsTheDownloadsFolder) {
  EXPECT_FALSE(GetKnownPath(kpkDownloads).empty());
  // 130 is 128 + 2, so its low seven bits are 2.
  EXPECT_EQ(GetKnownPath(130), GetKnownPath(kpkDownloads));
}

class TSkinShell : public TUpdateSplashShell {
 public:
  // Keys without a field here get the form's own default back, so the layout stays at its design
  // values.
  int32_t ReadSkinInteger(const std::wstring& section, const std::wstring& key,
                          int32_t defaultValue) override {
    EXPECT_EQ(section, L"TUpdateSplashForm");
    if (key == L"UpdateType") return UpdateType;
    if (key == L"LogLinesLimit") return LineLimit;
    return defaultValue;
  }
  // Notes the names asked for and knows one picture, the background with the English suffix. The
  // bitmap stays the test's own, to be deleted after the form is gone.
  HBITMAP FindImage(const std::wstring& name) override {
    Images.push_back(name);
    return name == L"UpdateSplashBackgroundImageen" ? Background : nullptr;
  }
  std::wstring ApplicationTitle() override { return L"Vel client"; }
  uint8_t MinimizeToTrayNoIcon() override { return 1; }

  uint8_t UpdateType = 0;
  int32_t LineLimit = 7;
  HBITMAP Background = nullptr;
  std::vector<std::wstring> Images;
};

class UpdateSplashFrmTest : public ::testing::Test {
 protected:
  void SetUp() override { SetI18NLanguage(lEn); }

  // Runs the thread's messages (the form's timers) for a while.
  static void PumpFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
  }
  // Pixels of the part that differ from the background colour.
  static int32_t Drawn(const testsupport::TWindowShot& shot, const RECT& part) {
    // The right and bottom edges are exclusive, as usual for a RECT.
    int32_t n = 0;
    for (int32_t y = part.top; y < part.bottom; ++y)
      for (int32_t x = part.left; x < part.right; ++x)
        if (shot.At(x, y) != (TUpdateSplashForm::BackgroundColor & 0xFFFFFF)) ++n;
    return n;
  }
  // A COLORREF keeps red in the lowest byte, while the shot has it in the highest of the three:
  // RGB(255, 0, 0) is 0x0000FF and becomes 0xFF0000.
  static uint32_t Rgb(COLORREF c) {
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }

  testsupport::TCapturingDebug FLog;
  TQuietShell FProcessorShell;
  // Built from FProcessorShell, which is therefore declared before it.
  TUpdateProcessor FProcessor{FProcessorShell};
  TSkinShell FShell;
};

TEST_F(UpdateSplashFrmTest, ShowsTitleLinesAndProgress) {
  TUpdateSplashForm form(FShell, FProcessor);
  EXPECT_EQ(FShell.Images.front(), L"UpdateSplashBackgroundImageen") << "pictures by language";
  wchar_t caption[64] = {};
  GetWindowTextW(form.Handle(), caption, 64);
  EXPECT_STREQ(caption, L"Checking for updates...");
  RECT client;
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, TUpdateSplashForm::DesignWidth);
  EXPECT_EQ(client.bottom, TUpdateSplashForm::DesignHeight);
  form.Show();
  // Keeps other windows from covering the form while its pixels are read from the screen.
  SetWindowPos(form.Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  FProcessor.AddEvent(uekTitle, L"Application update");
  for (int i = 0; i < 9; ++i) FProcessor.AddEvent(uekLine, L"Old line " + std::to_wstring(i));
  FProcessor.AddEvent(uekActivity, L"Checking for newer version");
  // The text brings its own leading space, hence the two spaces after the dots in the expected
  // line.
  FProcessor.AddEvent(uekOutcome, L" none.");
  FProcessor.AddEvent(uekProgress, L"", 0.5);
  PumpFor(400);
  EXPECT_EQ(form.ShownTitle(), L"Application update");
  EXPECT_EQ(form.Log().Lines().size(), 7u);
  EXPECT_EQ(form.Log().Lines().back(), L"Checking for newer version ...  none.");
  EXPECT_EQ(form.ProgressWidth(), (form.ProgressBounds().right - form.ProgressBounds().left) / 2);

  testsupport::TWindowShot shot = testsupport::ShootWindow(form.Handle());
  testsupport::SavePng(shot, std::wstring(VEL_BINARY_DIR) + L"\\UpdateSplashFrm.png");
  ASSERT_EQ(shot.Width, TUpdateSplashForm::DesignWidth);
  EXPECT_GT(Drawn(shot, form.TitleBounds()), 100) << "the title is drawn";
  EXPECT_GT(Drawn(shot, form.LogBounds()), 500) << "the lines are drawn";
  const RECT& bar = form.ProgressBounds();
  const int32_t y = (bar.top + bar.bottom) / 2, half = (bar.right - bar.left) / 2;
  // The samples lie 2 pixels to either side of the half-way point, clear of the exact edge of the
  // bar.
  EXPECT_EQ(shot.At(bar.left + 2, y), Rgb(TUpdateSplashForm::ProgressColor));
  EXPECT_EQ(shot.At(bar.left + half - 2, y), Rgb(TUpdateSplashForm::ProgressColor));
  EXPECT_EQ(shot.At(bar.left + half + 2, y), Rgb(TUpdateSplashForm::BackgroundColor));
  // The bottom log line is the newest one: the oldest kept line is gone.
  EXPECT_EQ(form.ShownLogText().find(L"Old line 0"), std::wstring::npos);

  // A fraction above 1 fills the bar; 0 hides it.
  FProcessor.AddEvent(uekProgress, L"", 3.0);
  PumpFor(150);
  EXPECT_EQ(form.ProgressWidth(), bar.right - bar.left);
  FProcessor.AddEvent(uekProgress, L"", 0);
  PumpFor(200);
  EXPECT_EQ(form.ProgressWidth(), 0);
  shot = testsupport::ShootWindow(form.Handle());
  EXPECT_EQ(shot.At(bar.left + 2, y), Rgb(TUpdateSplashForm::BackgroundColor));
}

TEST_F(UpdateSplashFrmTest, StopAndCloseCancelAndTheWindowStays) {
  TUpdateSplashForm form(FShell, FProcessor);
  form.Show();
  // Alt+F4 reaches the window as a system key.
  PostMessageW(form.Handle(), WM_SYSKEYDOWN, VK_F4, 0x20000001);
  // The key was posted, not sent, so the window handles it only while messages are pumped.
  PumpFor(200);
  EXPECT_TRUE(FProcessor.IsCancelled()) << "Alt+F4 asks for a cancel";
  EXPECT_TRUE(IsWindow(form.Handle()) && IsWindowVisible(form.Handle())) << "and stays";

  // The stop button.
  TUpdateProcessor other(FProcessorShell);
  // Needs a processor of its own, as the first one is already cancelled and would prove nothing
  // about the button.
  TUpdateSplashForm second(FShell, other);
  second.Show();
  const RECT& stop = second.StopBounds();
  // Sent straight to the window procedure, so the click is handled when the call returns and no
  // pumping is needed.
  SendMessageW(second.Handle(), WM_LBUTTONUP, 0,
               MAKELPARAM((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2));
  EXPECT_TRUE(other.IsCancelled());
  EXPECT_TRUE(IsWindowVisible(second.Handle()));
}

TEST_F(UpdateSplashFrmTest, TrayAndHotKeyToggle) {
  TUpdateSplashForm form(FShell, FProcessor);
  form.Show();
  EXPECT_NE(form.HotKeyAtom(), 0);
  const RECT& tray = form.TrayBounds();
  SendMessageW(form.Handle(), WM_LBUTTONUP, 0,
               MAKELPARAM((tray.left + tray.right) / 2, (tray.top + tray.bottom) / 2));
  EXPECT_TRUE(form.HiddenInTray());
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  // The atom is the hot key's id, which arrives in wParam. Sending the message directly tests the
  // toggle without a real key press.
  SendMessageW(form.Handle(), WM_HOTKEY, form.HotKeyAtom(), MAKELPARAM(MOD_WIN, 'C'));
  EXPECT_FALSE(form.HiddenInTray());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  SendMessageW(form.Handle(), WM_HOTKEY, form.HotKeyAtom(), MAKELPARAM(MOD_WIN, 'C'));
  EXPECT_TRUE(form.HiddenInTray());
  // A click on the tray icon restores.
  SendMessageW(form.Handle(), TUpdateSplashForm::TrayMessage, 1, WM_LBUTTONUP);
  EXPECT_FALSE(form.HiddenInTray());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  // Hiding and restoring the window must not count as asking for a cancel.
  EXPECT_FALSE(FProcessor.IsCancelled());
}

// Shaped mode: the outline is the picture without its top-left colour, and
// the picture drags the window except where it is pure white or the stop
// button.
TEST_F(UpdateSplashFrmTest, ShapedWindowOutlineAndDragging) {
  HDC screen = GetDC(nullptr);
  // Made from the screen's DC to get a colour bitmap; a new memory DC would give a monochrome one.
  HBITMAP picture = CreateCompatibleBitmap(screen, TUpdateSplashForm::DesignWidth,
                                           TUpdateSplashForm::DesignHeight);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, picture);
  // The picture has a 20 pixel border in the key colour, a blue body inside it and a pure white
  // stripe from row 200 to 219.
  RECT all{0, 0, TUpdateSplashForm::DesignWidth, TUpdateSplashForm::DesignHeight};
  HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, key);
  RECT body{20, 20, TUpdateSplashForm::DesignWidth - 20, TUpdateSplashForm::DesignHeight - 20};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
  FillRect(dc, &body, blue);
  RECT stripe{20, 200, TUpdateSplashForm::DesignWidth - 20, 220};
  FillRect(dc, &stripe, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // The picture has to leave this DC before others use it, since a bitmap can be selected into one
  // DC at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  DeleteObject(key);
  DeleteObject(blue);

  // The region belongs to the caller. The point (5, 5) lies in the border and so outside it, while
  // (25, 210) lies in the white stripe and inside.
  HRGN region = CreateRegionFromBitmap(picture);
  ASSERT_NE(region, nullptr);
  EXPECT_FALSE(PtInRegion(region, 5, 5));
  EXPECT_TRUE(PtInRegion(region, 25, 25));
  EXPECT_TRUE(PtInRegion(region, 25, 210)) << "white is not the key colour";
  DeleteObject(region);

  // Switches the form to the shaped mode, which reads its outline from the background picture.
  FShell.UpdateType = 1;
  FShell.Background = picture;
  {
    TUpdateSplashForm form(FShell, FProcessor);
    form.Show();
    EXPECT_EQ(form.ShapeMode(), 1);
    EXPECT_EQ(GetWindowLongW(form.Handle(), GWL_STYLE) & WS_CAPTION, 0);
    // GetWindowRgn copies into a region that must already exist, and the copy is the test's to
    // delete.
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(form.Handle(), shape), ERROR);
    EXPECT_FALSE(PtInRegion(shape, 5, 5));
    EXPECT_TRUE(PtInRegion(shape, 30, 30));
    DeleteObject(shape);
    // Takes client coordinates and converts them, because WM_NCHITTEST carries screen coordinates.
    auto hit = [&](int x, int y) {
      POINT p{x, y};
      ClientToScreen(form.Handle(), &p);
      return SendMessageW(form.Handle(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    // For HTCAPTION, Windows moves the window as if it were held by a title bar, which this window
    // lacks.
    EXPECT_EQ(hit(60, 100), HTCAPTION) << "the picture drags";
    EXPECT_EQ(hit(60, 210), HTCLIENT) << "pure white does not";
    const RECT& stop = form.StopBounds();
    // The button must stay client area, or a press on it would start a drag instead of a click.
    EXPECT_EQ(hit((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2), HTCLIENT);
    PumpFor(100);
    testsupport::SavePng(testsupport::ShootWindow(form.Handle()),
                         std::wstring(VEL_BINARY_DIR) + L"\\UpdateSplashFrm-shaped.png");
  }
  // Deleted only after the block above has destroyed the form that uses the picture.
  DeleteObject(picture);
}

}  // namespace
