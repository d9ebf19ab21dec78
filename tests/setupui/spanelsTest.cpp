// Panels, check boxes, gauges and pictures on a form double: the panel's
// bars appearing and hiding and its scrolling by moving the children; the
// check box's toggles; the gauge's rounded fill; the animated gauge's phases
// (and no highlight for a skin without a step or interval); pictures.
#include "setup/ui/spanels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/setupui/ControlTestFixture.h"

namespace {

using testsupport::Probe;
using testsupport::TProbe;
using testsupport::SolidPicture;

constexpr TSkinId ScrollbarSkin = 48, GaugeSkin = 23;

class Panels : public testsupport::ControlTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the lines after it already use Form.
    ControlTest::SetUp();
    Form->Pictures[L"ScrollbarUp_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarDown_normal.png"] = SolidPicture(16, 16, 0xFF303030);
    Form->Pictures[L"ScrollbarRoller_normal.png"] = SolidPicture(16, 20, 0xFF808080);
  }
  // A 200 x 100 panel at (10, 10) whose vertical bar takes its right 16
  // pixels; the bar is a child of the form.
  TPanel* MakePanel(TScrollBar*& bar, bool alwaysShow) {
    TPanel* panel = CreateElement<TPanel>(0, Form.get());
    // The 16 is the room kept at the right edge: in a panel that ends at 210 the bar's left edge
    // is at 194.
    panel->PanelSkin().VBarPlacement = SkinRect(16, 0, 0, 0);
    panel->SetBoundsPx({10, 10, 210, 110});
    bar = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
    // The horizontal bar comes first, then the vertical one; a panel may do without either.
    panel->SetScrollBars(nullptr, bar, alwaysShow);
    return panel;
  }
};

TEST_F(Panels, TheBarShowsWhenTheContentIsTallerThanTheView) {
  // Positions are in the form's coordinates and start at the content's top, 10. Content 200 high
  // ends at 210, less the view of 100 gives 110. Content 80 high would give 90 - 100 = -10, but
  // the maximum does not go below the minimum, so it is 10.
  struct {
    const char* Name;
    int32_t ContentHeight;
    bool AlwaysShow, Shown;
    int32_t Maximum, VisibilityChanges;
  } const cases[] = {
      {"content fits", 80, false, false, 10, 0},
      {"content 100 pixels taller", 200, false, true, 110, 1},
      {"content fits, always show", 80, true, true, 10, 0},  // shown from the start
  };
  for (const auto& c : cases) {
    TScrollBar* bar = nullptr;
    TPanel* panel = MakePanel(bar, c.AlwaysShow);
    int changes = 0;
    // Connected after MakePanel, so a bar shown while it is being attached is not counted. That is
    // why the always-shown case expects 0 changes.
    panel->OnScrollBarsChanged = [&](TVisualElement&) { ++changes; };
    // The rectangle is in the form's coordinates, not relative to the panel.
    TProbe* child = Probe(panel, {10, 10, 100, 10 + c.ContentHeight});
    panel->UpdateScrollBars();
    EXPECT_EQ(c.Shown, bar->Visible) << c.Name;
    EXPECT_EQ(10, bar->Minimum) << c.Name << ": the content's top";
    EXPECT_EQ(c.Maximum, bar->Maximum) << c.Name << ": the content's bottom less the view";
    EXPECT_EQ(c.VisibilityChanges, changes) << c.Name;
    if (c.Shown && !c.AlwaysShow) {
      // The bar passes its new position to the panel, which moves its children. Going from 10 to
      // 110 takes the child's top from 10 to -90.
      bar->SetPosition(bar->Maximum);
      EXPECT_EQ(10 - 100, child->BoundsRect.top) << c.Name << ": the child moves up by the difference";
      // The offset equals the bar's position, which starts at 10, and not the 100 pixels the child
      // has moved.
      EXPECT_EQ(110, panel->VerticalOffset);
      // Hidden children do not count as content, so hiding the single child leaves nothing to
      // scroll.
      child->SetVisible(false);
      panel->UpdateScrollBars();
      EXPECT_FALSE(bar->Visible) << c.Name << ": no visible child";
      EXPECT_EQ(0, panel->VerticalOffset) << c.Name << ": the offsets return to 0";
    }
    delete panel;
    delete bar;
  }
}

TEST_F(Panels, TheWheelGoesToTheVerticalBar) {
  TScrollBar* bar = nullptr;
  TPanel* panel = MakePanel(bar, false);
  TProbe* child = Probe(panel, {10, 10, 100, 400});
  panel->UpdateScrollBars();
  // Two notches on the vertical wheel move the bar by 10 pixels each, from its start at 10 to 30.
  panel->MouseWheel({50, 50}, MakeWheelInfo(0, 2));
  EXPECT_EQ(10 + 20, bar->Position);
  EXPECT_EQ(10 - 20, child->BoundsRect.top);
}

TEST_F(Panels, EachBarTakesRoomFromTheOther) {
  // A bar that appears takes 16 pixels from the other direction and can make the second one
  // necessary. Content of 190 x 150 is too tall for 100, the vertical bar leaves 184 of 200
  // across, and 190 no longer fits. With both shown the maxima are 10 + 150 - 84 = 76 and 10 + 190
  // - 184 = 16. Content of 250 x 90 takes the same path starting from the horizontal bar.
  struct {
    int32_t Width, Height;
    bool Vertical, Horizontal;
    int32_t VerticalMaximum, HorizontalMaximum;
  } const cases[] = {
      {150, 80, false, false, 10, 10},
      {150, 150, true, false, 60, 10},
      {190, 150, true, true, 76, 16},   // the vertical bar leaves 184 pixels
      {250, 90, true, true, 16, 76},    // the horizontal bar leaves 84 pixels
      {250, 50, false, true, 10, 60},
  };
  for (const auto& c : cases) {
    TPanel* panel = CreateElement<TPanel>(0, Form.get());
    panel->PanelSkin().VBarPlacement = SkinRect(16, 0, 0, 0);
    // The second value is the horizontal bar's height, kept at the bottom edge.
    panel->PanelSkin().HBarPlacement = SkinRect(0, 16, 0, 0);
    panel->SetBoundsPx({10, 10, 210, 110});
    Probe(panel, {10, 10, 10 + c.Width, 10 + c.Height});
    TScrollBar* vertical = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
    TScrollBar* horizontal = CreateElement<TScrollBar>(ScrollbarSkin, Form.get());
    // No UpdateScrollBars call follows, so attaching the bars has to measure the content itself.
    // The probe is therefore added before this line.
    panel->SetScrollBars(horizontal, vertical, false);
    const std::string name = std::to_string(c.Width) + " x " + std::to_string(c.Height);
    EXPECT_EQ(c.Vertical, vertical->Visible) << name;
    EXPECT_EQ(c.Horizontal, horizontal->Visible) << name;
    EXPECT_EQ(c.VerticalMaximum, vertical->Maximum) << name;
    EXPECT_EQ(c.HorizontalMaximum, horizontal->Maximum) << name;
    // Each bar stops where the other begins: 110 - 16 = 94 down and 210 - 16 = 194 across. This is
    // checked for hidden bars too.
    EXPECT_EQ(c.Horizontal ? 94 : 110, vertical->BoundsRect.bottom) << name;
    EXPECT_EQ(c.Vertical ? 194 : 210, horizontal->BoundsRect.right) << name;
    // The panel gives its bars fixed names, while the list box puts its own name in front.
    EXPECT_EQ(L"VerticalScroller", vertical->Name);
    EXPECT_EQ(L"HorizontalScroller", horizontal->Name);
    delete panel;
    delete vertical;
    delete horizontal;
  }
}

TEST_F(Panels, ABarAmongTheChildrenStaysWhileTheContentScrolls) {
  TPanel* panel = CreateElement<TPanel>(0, Form.get());
  panel->PanelSkin().VBarPlacement = SkinRect(16, 0, 0, 0);
  panel->SetBoundsPx({10, 10, 210, 110});
  TProbe* child = Probe(panel, {10, 10, 100, 300});
  // Here the bar's parent is the panel. Scrolling moves the panel's children, so the bar has to be
  // left out or it would slide away with the content.
  TScrollBar* bar = CreateElement<TScrollBar>(ScrollbarSkin, panel);
  panel->SetScrollBars(nullptr, bar, false);
  ASSERT_TRUE(bar->Visible);
  // Relative to the current position, because the range starts at 10 and not at 0.
  bar->SetPosition(bar->Position + 50);
  EXPECT_EQ(10 - 50, child->BoundsRect.top);
  EXPECT_EQ(10, bar->BoundsRect.top);
  EXPECT_EQ(194, bar->BoundsRect.left);
}

TEST_F(Panels, ABarOutlivingItsPanelNoLongerReachesIt) {
  TScrollBar* bar = nullptr;
  // The bar is a child of the form, so it outlives the panel it was attached to.
  TPanel* panel = MakePanel(bar, true);
  Probe(panel, {10, 10, 100, 300});
  panel->UpdateScrollBars();
  delete panel;
  // Moving the bar normally makes it call its panel. The panel is gone by now, so its destructor
  // must have cut that link; otherwise this line would reach freed memory. The bar itself still
  // works and goes from 10 to 40.
  bar->SetPosition(bar->Position + 30);
  EXPECT_EQ(40, bar->Position);
  delete bar;
}

// ---------------------------------------------------------------- check box

class CheckBoxes : public testsupport::ControlTest {
 protected:
  TCheckBox* MakeBox() {
    // Each state has a plain colour of its own, so reading one pixel tells which picture was
    // painted.
    Form->Pictures[L"on"] = SolidPicture(12, 12, 0xFF00C000);
    Form->Pictures[L"off"] = SolidPicture(12, 12, 0xFFC0C0C0);
    Form->Pictures[L"disabled"] = SolidPicture(12, 12, 0xFF606060);
    TCheckBox* box = CreateElement<TCheckBox>(0, Form.get());
    TCheckBoxSkin& s = box->CheckSkin();
    s.Checked = SkinImage(L"on");
    s.Unchecked = SkinImage(L"off");
    s.Font = SkinFont(L"PT Sans_15");
    // The auto-size test measures the caption with the same font and flags; change them in both
    // places.
    s.TextFlags = 0x48;
    s.TextColor = 0xFF000000;
    s.BoxVAlign = 1;
    box->SetBoundsPx({10, 10, 200, 30});
    box->SetCaption(L"Remember");
    // The handler lives as long as the box, after this function has returned, so it counts in a
    // member of the fixture and not in a local variable.
    box->OnClick = [this](TVisualElement&) { ++Clicks; };
    return box;
  }
  // Shared by all boxes of a test. A test that makes several sets it back to 0 for each.
  int Clicks = 0;
};

TEST_F(CheckBoxes, PressesAndSpaceToggle) {
  // A double-click is two presses, the second marked as double, and both toggle: the box ends
  // unchecked after 2 clicks. The right button and Enter change nothing.
  struct {
    const char* Name;
    std::vector<TMouseRecord> Presses;
    std::vector<TKeyAction> Keys;
    bool Checked;
    int Clicks;
  } const cases[] = {
      {"a press", {{1, false}}, {}, true, 1},
      {"a double-click", {{1, false}, {1, true}}, {}, false, 2},
      {"a right press", {{2, false}}, {}, false, 0},
      {"Space", {}, {kaSpace}, true, 1},
      {"Enter", {}, {kaEnter}, false, 0},
  };
  for (const auto& c : cases) {
    TCheckBox* box = MakeBox();
    Clicks = 0;
    // Nothing is released here: the press alone toggles the box.
    for (const TMouseRecord& rec : c.Presses) box->MouseDown({15, 15}, rec);
    for (TKeyAction key : c.Keys) box->KeyAction({key, 0});
    EXPECT_EQ(c.Checked, box->Checked) << c.Name;
    EXPECT_EQ(c.Clicks, Clicks) << c.Name;
    delete box;
  }
}

TEST_F(CheckBoxes, SetCheckedWithTheSameValueDoesNothingAndADisabledBoxShowsItsPicture) {
  TCheckBox* box = MakeBox();
  // Read after MakeBox, so repaints requested while building the box do not matter. A new box is
  // unchecked, which makes SetChecked(false) a call without a change.
  int32_t requests = Form->RepaintRequests;
  box->SetChecked(false);
  EXPECT_EQ(requests, Form->RepaintRequests);
  EXPECT_EQ(0, Clicks);
  // The disabled picture replaces both the checked and the unchecked one. Without it a disabled
  // box keeps the picture of its checked state, as the last row shows. One box runs through all
  // rows, so each row sets all three values again.
  struct {
    bool Checked, Enabled, WithDisabled;
    TBGRAColor Expected;
  } const cases[] = {{true, true, true, 0xFF00C000},  {false, true, true, 0xFFC0C0C0},
                     {true, false, true, 0xFF606060}, {false, false, true, 0xFF606060},
                     {true, false, false, 0xFF00C000}};
  for (const auto& c : cases) {
    box->CheckSkin().DisabledPicture = SkinImage(c.WithDisabled ? L"disabled" : L"");
    box->SetChecked(c.Checked);
    box->SetEnabled(c.Enabled);
    Form->PaintBackBuffer(true);
    // The box picture is 12 pixels wide from x 10, so x 16 is inside it and clear of the caption,
    // which starts to its right.
    EXPECT_EQ(c.Expected, Form->Buffer.GetPixel(16, 20)) << c.Checked << c.Enabled << c.WithDisabled;
  }
}

TEST_F(CheckBoxes, AutoSizeAddsTheBoxRoomToTheCaption) {
  TCheckBox* box = MakeBox();
  int32_t fit = 0;
  TPoint text{0, 0};
  // Measured with practically unlimited width and height, so the size is that of the unbroken
  // caption.
  TDrawingFont::MeasureAny(Fonts->GetFontBySpec(L"PT Sans_15"), L"Remember", fit, 0x48, 2147483647, 2147483647, text);
  const int32_t room = 12 + 3;  // the box and the base skin's gap
  // Mode 0 leaves the bounds alone, 1 fits both sides, 2 the width and 3 the height. The box adds
  // its 15 pixels to the width; the height is that of the text alone.
  struct {
    uint8_t Mode;
    TRect Expected;
  } const cases[] = {{0, {10, 10, 200, 30}},
                     {1, {10, 10, 10 + room + text.x, 10 + text.y}},
                     {2, {10, 10, 10 + room + text.x, 30}},
                     {3, {10, 10, 200, 10 + text.y}}};
  for (const auto& c : cases) {
    // AdjustSize changed the bounds in the previous row, and the sides a mode leaves alone are
    // expected at their first values.
    box->SetBoundsPx({10, 10, 200, 30});
    box->AutoSizeMode = c.Mode;
    box->AdjustSize();
    const TRect& r = box->BoundsRect;
    EXPECT_TRUE(EqualRect(&r, &c.Expected)) << "mode " << int(c.Mode) << ": " << r.right << "," << r.bottom;
  }
}

// ------------------------------------------------------------------- gauges

class Gauges : public testsupport::ControlTest {};

TEST_F(Gauges, FillIsRoundedHalfToEven) {
  // Half of 101 is 50.5 and goes to the even 50; a quarter of 2 is 0.5 and gives 0, while three
  // quarters of 2 is 1.5 and gives 2. An empty range, 5 to 5, fills nothing and must not be
  // divided by.
  struct {
    double Minimum, Maximum, Position;
    int32_t Width, Filled;
  } const cases[] = {{0, 100, 50, 101, 50}, {0, 100, 50, 100, 50}, {0, 100, 25, 2, 0},
                     {0, 100, 75, 2, 2},    {5, 5, 5, 100, 0},     {0, 100, 100, 37, 37}};
  for (const auto& c : cases) {
    TGauge* gauge = CreateElement<TGauge>(0, Form.get());
    gauge->SetMax(c.Maximum);
    gauge->SetMin(c.Minimum);
    // The position comes last because it is clamped to the range in force at that moment.
    gauge->SetPosition(c.Position);
    EXPECT_EQ(c.Filled, gauge->FilledWidth(c.Width)) << c.Position << " of " << c.Minimum << ".." << c.Maximum
                                                     << " in " << c.Width;
    delete gauge;
  }
}

TEST_F(Gauges, PaintsFiftyOfAHundredAndOnePixelsAndClampsThePosition) {
  Form->Pictures[L"fill"] = SolidPicture(6, 6, 0xFF2080FF);
  TGauge* gauge = CreateElement<TGauge>(0, Form.get());
  gauge->GaugeSkin().Fill = SkinImage(L"fill");
  gauge->SetBoundsPx({10, 10, 111, 20});
  gauge->SetMax(100);
  gauge->SetPosition(150);
  EXPECT_EQ(100, gauge->Position);
  gauge->SetPosition(50);
  Form->PaintBackBuffer(true);
  // The gauge is 101 pixels wide, so half of it rounds to 50: the fill covers 10 to 59 and pixel
  // 60 is still empty.
  EXPECT_EQ(0xFF2080FFu, Form->Buffer.GetPixel(10 + 49, 15));
  EXPECT_EQ(0u, Form->Buffer.GetPixel(10 + 50, 15));
}

TEST_F(Gauges, TheAnimatedHighlightRunsThroughItsPhasesOneStepPerInterval) {
  TAnimatedGauge* gauge = CreateElement<TAnimatedGauge>(GaugeSkin, Form.get());
  // 120 + 200 + 30 = 350, and 350 / 4 = 87.5; the half step is dropped.
  EXPECT_EQ(87, gauge->HighlightCycle(200)) << "lead-in 120, fill 200, lead-out 30, step 4";
  std::vector<int32_t> phases;
  // The clock is put at a multiple of 45, the skin's interval, so number picks the interval and
  // within a moment inside it, up to 44.
  auto step = [this](uint64_t number, uint64_t within = 0) { App->SetNow(45 * (100000 + number) + within); };
  step(0);
  // This first call sets the starting point, and its result is not kept. The next interval then
  // gives phase 1.
  gauge->AdvancePhase(87);
  for (int i = 1; i <= 88; ++i) {
    step(uint64_t(i));
    phases.push_back(gauge->AdvancePhase(87));
  }
  // 87 calls with 87 different results mean that no phase is skipped or repeated within a cycle.
  std::set<int32_t> distinct(phases.begin(), phases.begin() + 87);
  EXPECT_EQ(87u, distinct.size());
  EXPECT_EQ(1, phases.front());
  EXPECT_EQ(0, phases[86]) << "the 87th step starts again";
  EXPECT_EQ(1, phases[87]);
  // 44 is the last moment of interval 88; one more would start interval 89 and move the phase on.
  step(88, 44);
  EXPECT_EQ(1, gauge->AdvancePhase(87)) << "within the same interval the phase stays";
}

TEST_F(Gauges, EachStepRepaintsTheGaugeAloneOverItsSnapshot) {
  // The built-in skin's pictures, background and fill translucent.
  Form->Pictures[L"ProgressBack.png"] = SolidPicture(10, 10, 0x80FFFFFF);
  Form->Pictures[L"ProgressFill.png"] = SolidPicture(10, 10, 0x802080FF);
  Form->Pictures[L"ProgressBack_Anim0.png"] = SolidPicture(40, 10, 0xFFA0A0A0);
  TAnimatedGauge* gauge = CreateElement<TAnimatedGauge>(GaugeSkin, Form.get());
  ASSERT_NE(Form->TimerElements.end(), std::find(Form->TimerElements.begin(), Form->TimerElements.end(), gauge))
      << "a skin with a shape mask joins the timer list";
  gauge->SetBoundsPx({10, 10, 210, 24});
  gauge->SetMax(100);
  gauge->SetPosition(100);
  gauge->Animating = true;
  Form->Background = 0xFF336699;
  auto step = [this](uint64_t number) { App->SetNow(45 * (100000 + number)); };
  step(0);
  // A full paint first: the later partial paints draw over what it leaves behind.
  Form->PaintBackBuffer(true);
  // Step 0 is the interval just painted, so it asks for nothing. Step 1 asks once, and its second
  // row finds the phase already up to date.
  struct {
    uint64_t Step;
    bool Repaint;
  } const rows[] = {{0, false}, {1, true}, {1, false}, {2, true}};
  for (const auto& row : rows) {
    step(row.Step);
    // Cleared before the tick, so a 1 found afterwards was set by this tick.
    gauge->RepaintMode = 0;
    Form->Tick();
    EXPECT_EQ(row.Repaint ? 1 : 0, gauge->RepaintMode) << "step " << row.Step;
    // The paint is what moves the phase on. Without it the second row for step 1 would still find
    // a repaint due.
    if (row.Repaint) Form->PaintBackBuffer(false);
  }
  // The same phase painted twice over the snapshot gives the same pixels:
  // nothing piles up under a translucent highlight.
  TImage first(0, 0, L"First");
  // Keeps the present picture, since the next paint goes into the same buffer.
  first.Assign(Form->Buffer);
  int32_t phase = gauge->Phase;
  // Phase and LastStep go back together by one. The clock has not moved, so the next paint sees
  // one interval passed and returns to the same phase.
  gauge->Phase = phase - 1;
  gauge->LastStep -= 1;
  gauge->RequestRepaint(1);
  Form->PaintBackBuffer(false);
  // An assertion, because comparing pictures of two different phases would mean nothing.
  ASSERT_EQ(phase, gauge->Phase);
  // Counts over the whole buffer, so a change outside the gauge is found as well.
  int32_t differences = 0;
  for (int32_t y = 0; y < first.Height; ++y)
    for (int32_t x = 0; x < first.Width; ++x) differences += first.GetPixel(x, y) != Form->Buffer.GetPixel(x, y);
  EXPECT_EQ(0, differences);
  // Shows that a highlight really was painted. Without one the two pictures would agree for the
  // wrong reason.
  EXPECT_FALSE(IsRectEmpty(&gauge->LastHighlight));
}

TEST_F(Gauges, ASkinWithoutStepOrIntervalShowsNoHighlight) {
  Form->Pictures[L"fill"] = SolidPicture(6, 6, 0xFF2080FF);
  Form->Pictures[L"shine"] = SolidPicture(20, 6, 0xFFFFFFFF);
  // The highlight needs a step that moves it and an interval to divide the time by. With either at
  // 0 the gauge paints its fill alone, even while animating.
  struct {
    const char* Name;
    int32_t Interval;
    double Step;
    bool Highlight;
  } const cases[] = {{"step 0", 45, 0, false}, {"interval 0", 0, 4, false}, {"both set", 45, 4, true}};
  for (const auto& c : cases) {
    TAnimatedGauge* gauge = CreateElement<TAnimatedGauge>(0, Form.get());
    TAnimatedGaugeSkin& s = gauge->AnimSkin();
    s.Fill = SkinImage(L"fill");
    s.Highlight = SkinImage(L"shine");
    s.HighlightInterval = c.Interval;
    s.HighlightStep = SkinLength(c.Step);
    s.LeadIn = SkinLength(20);
    gauge->SetBoundsPx({10, 10, 210, 20});
    gauge->SetMax(100);
    // The fill takes the whole width here, so a missing highlight cannot be put down to an empty
    // gauge.
    gauge->SetPosition(100);
    gauge->Animating = true;
    At(1000);
    Form->PaintBackBuffer(true);
    // An empty rectangle after a full paint means that no highlight was drawn.
    EXPECT_EQ(c.Highlight, !IsRectEmpty(&gauge->LastHighlight)) << c.Name;
    delete gauge;
  }
}

// ----------------------------------------------------------------- pictures

TEST_F(Gauges, PictureElementsDrawUnscaledOrStretched) {
  // The picture is far smaller than both elements, so one pixel tells the two ways of drawing
  // apart. Unscaled from 10 it ends at 13, which leaves (14, 14) empty; unscaled from 50 it would
  // end at 53, so colour at (78, 38) needs stretching.
  Form->Pictures[L"pic"] = SolidPicture(4, 4, 0xFFAA0000);
  TImageElement* plain = CreateElement<TImageElement>(0, Form.get(), std::wstring(L"pic"));
  plain->SetBoundsPx({10, 10, 40, 40});
  TScaledImageElement* scaled = CreateElement<TScaledImageElement>(0, Form.get(), std::wstring(L"pic"));
  scaled->SetBoundsPx({50, 10, 80, 40});
  Form->PaintBackBuffer(true);
  EXPECT_EQ(0xFFAA0000u, Form->Buffer.GetPixel(13, 13));
  EXPECT_EQ(0u, Form->Buffer.GetPixel(14, 14)) << "unscaled";
  EXPECT_EQ(0xFFAA0000u, Form->Buffer.GetPixel(78, 38)) << "stretched to the bounds";
}

}  // namespace
