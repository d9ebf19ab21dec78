// The status window of the tools: its colours on the screen (pixel check),
// its close timer, a time-out of 0 that keeps it open, and the backpack
// error. A screenshot is saved.
#include <gtest/gtest.h>

#include <string>

#include "client/services/i18n.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/StatusFrm.h"
#include "tests/shell/ShellFixture.h"
#include "tests/vcl/VclTestSupport.h"

using namespace vcl;

namespace {

class StatusFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::EnsureApplication(); }
  void SetUp() override {
    shelltest::ResetShellGlobals();
    shelltest::UseEnglishTexts();
  }
  void TearDown() override {
    ShowStatusText(std::wstring(), clWhite, 0);
    shelltest::ResetShellGlobals();
  }

  // The colour on the screen just inside the status panel's bevel, once it
  // is the expected one (a loaded machine paints late) or after 3 s.
  static COLORREF PanelPixel(COLORREF expected) {
    COLORREF pixel = CLR_INVALID;
    vcltest::PumpUntil([&] {
      POINT at{4, 4};
      ClientToScreen(StatusForm()->StatusPanel->Handle(), &at);
      HDC screen = GetDC(nullptr);
      pixel = GetPixel(screen, at.x, at.y);
      ReleaseDC(nullptr, screen);
      return pixel == expected;
    }, 3000);
    return pixel;
  }
  static bool Shown() { return StatusForm() && IsWindowVisible(StatusForm()->Handle()); }
};

}  // namespace

TEST_F(StatusFormTest, PanelTakesTheColourOfEachCall) {
  const TColor colours[] = {StatusWorkingColor,   StatusTakingOffColor, StatusPuttingOnColor,
                            StatusSuccessColor,   StatusFailureColor,   StatusExceptionColor};
  for (TColor colour : colours) {
    ShowStatusText(L"Putting on the set", colour, 0);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(static_cast<COLORREF>(colour), PanelPixel(static_cast<COLORREF>(colour)))
        << std::hex << colour;
    EXPECT_EQ(L"Putting on the set", StatusForm()->StatusPanel->Caption());
  }
  EXPECT_EQ(L"Current state", StatusForm()->Caption());
  EXPECT_TRUE(GetWindowLongW(StatusForm()->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  ShowStatusText(L"Taking off the set", StatusTakingOffColor, 0);
  vcltest::PumpUntil([] { return false; }, 150);
  vcltest::SaveScreenshot("StatusForm", StatusForm()->Handle());
}

TEST_F(StatusFormTest, CloseTimerHidesTheWindowAndZeroKeepsItOpen) {
  ShowStatusText(L"Working", StatusWorkingColor, 0);
  EXPECT_FALSE(vcltest::PumpUntil([] { return !Shown(); }, 700));
  // A new call with a time-out replaces the open-ended one.
  ShowStatusText(L"Done", StatusSuccessColor, 300);
  EXPECT_TRUE(Shown());
  EXPECT_TRUE(vcltest::PumpUntil([] { return !Shown(); }, 3000));
  // A call without a time-out stops the timer of the one before it.
  ShowStatusText(L"Working", StatusWorkingColor, 200);
  ShowStatusText(L"Still working", StatusWorkingColor, 0);
  EXPECT_FALSE(vcltest::PumpUntil([] { return !Shown(); }, 600));
  ShowStatusText(std::wstring(), clWhite, 0);
  EXPECT_FALSE(Shown());
}

TEST_F(StatusFormTest, BackpackErrorShowsInTheFailureColourForThreeSeconds) {
  ShowBackpackError();
  ASSERT_TRUE(Shown());
  EXPECT_EQ(L"Error: operations with backpack are not possible!",
            StatusForm()->StatusPanel->Caption());
  EXPECT_EQ(static_cast<COLORREF>(StatusFailureColor),
            PanelPixel(static_cast<COLORREF>(StatusFailureColor)));
  EXPECT_EQ(3000u, StatusForm()->CloseTimer->Interval());
  EXPECT_TRUE(StatusForm()->CloseTimer->Enabled());
}
