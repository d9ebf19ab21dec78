// The scroll bar with the built-in bar skin on a form double: the track and
// roller geometry, clamping and the order of its events, paging towards the
// cursor, the roller drag, the wheel, the ends' buttons, a bar without a
// body, and a DPI change.
#include "setup/ui/sscrollbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setupui/ControlTestFixture.h"

namespace {

using testsupport::SolidPicture;

constexpr TSkinId ScrollbarSkin = 48;

class ScrollBars : public testsupport::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    Form->Pictures[L"ScrollbarUp_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarDown_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarRoller_normal.png"] = SolidPicture(16, 20, 0xFF808080);
  }
  // A bar 16 x height at x = 100 with the range, page size and position.
  TScrollBar* MakeBar(int32_t height, int32_t maximum, int32_t pageSize, int32_t position) {
    TScrollBar* bar = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
    bar->SetBoundsPx({100, 0, 116, height});
    bar->SetMax(maximum);
    bar->SetPageSize(pageSize);
    // The position goes in last because it is clamped to the range, so the maximum must already
    // stand. Tests attach their handlers after this returns, so the set-up fires no event into
    // their counts.
    bar->SetPosition(position);
    return bar;
  }
};

// The track is shared between range and page: 200 / (100 + 50) = 1.33 pixels per unit. A page of
// 50 gives a roller of 66.7, rounded to 67, and position 30 puts its top at 15 + 40 = 55. At
// position 100 the top is 148, and 148 + 67 = 215 is exactly the track end. A page of 1 in 1000
// would get 0.2 pixels, so the minimum length applies.
TEST_F(ScrollBars, TrackAndRollerGeometry) {
  struct {
    int32_t Maximum, PageSize, Position, RollerLength, RollerTop;
  } const cases[] = {
      {100, 50, 30, 67, 15 + 40},   // 200-pixel track, 1.33 pixels per unit
      {100, 50, 0, 67, 15},         //
      {100, 50, 100, 67, 15 + 133},  //
      {1000, 1, 0, 9, 15},          // the roller keeps 9 pixels
  };
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, c.Maximum, c.PageSize, c.Position);
    ASSERT_NE(nullptr, bar->MinButton);
    ASSERT_NE(nullptr, bar->MaxButton);
    EXPECT_EQ(15, bar->GetTrackStart());
    EXPECT_EQ(215, bar->GetTrackEnd());
    EXPECT_EQ(c.RollerLength, bar->Roller->GetHeightPx()) << c.Maximum << "/" << c.PageSize;
    EXPECT_EQ(c.RollerTop, bar->Roller->BoundsRect.top) << c.Maximum << "/" << c.PageSize << " at " << c.Position;
    EXPECT_EQ(16, bar->Body->BoundsRect.top);
    EXPECT_EQ(214, bar->Body->BoundsRect.bottom);
    delete bar;
  }
}

// A value outside the range moves to the nearer end. Where the ends are crossed, as with minimum
// 10 and maximum 5, the minimum wins, so setting 7 gives 10.
TEST_F(ScrollBars, PositionIsClampedAndTheChangeComesBeforeTheLayout) {
  struct {
    int32_t Minimum, Maximum, Set, Expected;
  } const cases[] = {{0, 100, 150, 100}, {0, 100, -5, 0}, {10, 5, 7, 10}, {0, 100, 42, 42}};
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, 0, 50, 0);
    bar->SetMax(c.Maximum);
    bar->SetMin(c.Minimum);
    std::vector<std::wstring> events;
    int32_t rollerAtChange = -1, rollerAtScroll = -1;
    // Both handlers note the roller's top when called, which shows on which side of the layout
    // each event falls.
    bar->OnChange = [&](TVisualElement&) {
      events.push_back(L"change");
      rollerAtChange = bar->Roller->BoundsRect.top;
    };
    bar->OnScroll = [&](TVisualElement&) {
      events.push_back(L"scroll");
      rollerAtScroll = bar->Roller->BoundsRect.top;
    };
    int32_t before = bar->Roller->BoundsRect.top;
    bar->SetPosition(c.Set);
    EXPECT_EQ(c.Expected, bar->Position) << c.Minimum << ".." << c.Maximum << " set " << c.Set;
    // A result equal to the minimum is where the bar already stood: 0 from the start, or 10
    // because SetMin had moved it there. The roller has no new place then, so the event checks are
    // left to the results 100 and 42.
    if (c.Expected != c.Minimum) {
      EXPECT_EQ((std::vector<std::wstring>{L"change", L"scroll"}), events);
      EXPECT_EQ(before, rollerAtChange) << "laid out after the change event";
      EXPECT_NE(before, rollerAtScroll) << "laid out before the scroll event";
    }
    delete bar;
  }
}

TEST_F(ScrollBars, NewRangeEndsMoveThePosition) {
  TScrollBar* bar = MakeBar(230, 100, 50, 60);
  int events = 0;
  // One counter serves both events, so a single move that fires change and scroll counts 2.
  bar->OnChange = bar->OnScroll = [&](TVisualElement&) { ++events; };
  bar->SetMax(40);
  EXPECT_EQ(40, bar->Position);
  EXPECT_EQ(2, events) << "a lower maximum fires both events";
  events = 0;
  bar->SetMin(45);
  EXPECT_EQ(45, bar->Position);
  EXPECT_EQ(0, events) << "a higher minimum moves the position silently";
}

// At position 30 the roller covers 55 to 122. A press above it takes the step off, 30 - 30 = 0,
// and one below adds it, 30 + 30 = 60. With step 0 the press jumps: 115 is 99 pixels into the
// 198-pixel body, so the position is half of 100.
TEST_F(ScrollBars, BodyClicksPageTowardsTheCursor) {
  struct {
    int32_t PageStep, CursorY, Expected;
  } const cases[] = {
      {30, 20, 0},     // above the roller (top 55)
      {30, 80, 30},    // on it
      {30, 200, 60},   // below it
      {0, 115, 50},    // page step 0: the clicked place, half way down the body
  };
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, 100, 50, 30);
    bar->SetPageStep(c.PageStep);
    // The cursor must be placed before the press, because Press carries no point.
    Form->Cursor = {108, c.CursorY};
    bar->Body->Press();
    EXPECT_EQ(c.Expected, bar->Position) << "page step " << c.PageStep << ", cursor at " << c.CursorY;
    delete bar;
  }
}

TEST_F(ScrollBars, ABarWithoutBodyKeepsItsPositionOnAJump) {
  // Two 16-pixel buttons fill the 32 pixels, so the body runs from 16 to 16. A jump has no body
  // height to take a share of, and the position must stay.
  TScrollBar* bar = MakeBar(32, 100, 50, 30);
  ASSERT_EQ(0, bar->Body->GetHeightPx());
  bar->SetPageStep(0);
  Form->Cursor = {108, 16};
  bar->Body->Press();
  EXPECT_EQ(30, bar->Position);
  bar->JumpToPoint({108, 40});
  EXPECT_EQ(30, bar->Position);
}

// The drag counts from the point pressed, so distance 0 keeps 30 although 60 is 5 pixels below the
// roller's top. 10 pixels / 1.33 are 7.5 units, which end as 8 in both directions: 38 and 22. 500
// pixels are 375 units and stop at the maximum.
TEST_F(ScrollBars, RollerDragMovesByPixelsOverPixelsPerUnit) {
  struct {
    int32_t Distance, Expected;
  } const cases[] = {{10, 38}, {-10, 22}, {0, 30}, {500, 100}};
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, 100, 50, 30);
    TPoint start{108, 60};
    Form->Press(*bar->Roller, start);
    // Capture keeps the moves coming to the roller after the cursor has left it, as in the
    // 500-pixel case. The release must give it back.
    EXPECT_EQ(bar->Roller, Form->Captured);
    Form->MoveTo(bar->Roller, {108, 60 + c.Distance});
    EXPECT_EQ(c.Expected, bar->Position) << "drag by " << c.Distance;
    Form->Release(bar->Roller, {108, 60 + c.Distance});
    EXPECT_EQ(nullptr, Form->Captured);
    EXPECT_FALSE(bar->Roller->Down);
    delete bar;
  }
}

// With WheelUsesAmount set, the third number of the record is multiplied by the step, 3 * 20 = 60;
// otherwise the second is, 1 * 20 = 20. Upwards gives 30 - 3 * 10 = 0. A 1 in the first field
// marks a horizontal turn, which leaves the bar alone.
TEST_F(ScrollBars, WheelSteps) {
  struct {
    const char* Name;
    int32_t Step, UsesAmount;
    TWheelInfo Record;
    int32_t Expected;
  } const cases[] = {
      {"amount 3 of a line height 20", 20, 1, {0, 1, 3, 0, -120}, 30 + 60},
      {"notches", 20, 0, {0, 1, 3, 0, -120}, 30 + 20},
      {"up", 10, 1, {0, -1, -3, 0, 120}, 0},
      {"horizontal", 20, 1, {1, 1, 3, 0, -120}, 30},
  };
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, 100, 50, 30);
    bar->WheelStep = c.Step;
    bar->WheelUsesAmount = c.UsesAmount;
    bar->DoMouseWheel({108, 100}, c.Record);
    EXPECT_EQ(c.Expected, bar->Position) << c.Name;
    delete bar;
  }
}

TEST_F(ScrollBars, TheEndButtonsAreDisabledAtTheEnds) {
  struct {
    int32_t Position;
    bool MinEnabled, MaxEnabled;
  } const cases[] = {{0, false, true}, {50, true, true}, {100, true, false}};
  for (const auto& c : cases) {
    TScrollBar* bar = MakeBar(230, 100, 50, c.Position);
    EXPECT_EQ(c.MinEnabled, bar->MinButton->GetEnabled()) << c.Position;
    EXPECT_EQ(c.MaxEnabled, bar->MaxButton->GetEnabled()) << c.Position;
    bar->SetLineStep(10);
    bar->MaxButton->Press();
    // At 100 the button is disabled and the sum is cut to 100, so that case expects no move.
    EXPECT_EQ(std::min(c.Position + bar->LineStep, 100), bar->Position);
    delete bar;
  }
}

// Range and position scale like lengths, so the bar keeps its share of the range: 30 of 100
// becomes 60 of 200.
TEST_F(ScrollBars, ADpiChangeRescalesTheRangeAndTheWheelStep) {
  TScrollBar* bar = MakeBar(230, 100, 50, 30);
  Form->ChangeDpi(192);
  EXPECT_EQ(0, bar->Minimum);
  EXPECT_EQ(200, bar->Maximum);
  EXPECT_EQ(60, bar->Position);
  EXPECT_EQ(20, bar->WheelStep);
  EXPECT_EQ(460, bar->GetHeightPx());
  EXPECT_EQ(32, bar->MinButton->GetHeightPx()) << "the square end button follows the bar's width";
}

}  // namespace
