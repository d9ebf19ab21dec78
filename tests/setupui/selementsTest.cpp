// The base controls on a form double: the button's press, release, keys,
// auto-repeat on an injected clock, modal result, hit test by picture alpha,
// state pictures and glyph arrangements; the label's auto-size modes, its
// mouse area and its events.
#include "setup/ui/selements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/setupui/ControlTestFixture.h"

namespace {

using testsupport::SolidPicture;

// The tests share one form within a test and mostly build a fresh button for each row. Rows delete
// their button at the end, so the next one, placed at the same coordinates, does not overlap a
// leftover.
class Buttons : public testsupport::ControlTest {
 protected:
  // Every click goes into the fixture's counter, so a test with several rows has to reset it
  // before each row.
  TButton* MakeButton(TRect bounds) {
    TButton* button = CreateElement<TButton>(0, Form.get());
    button->SetBoundsPx(bounds);
    button->OnClick = [this](TVisualElement&) { ++Clicks; };
    return button;
  }
  // A reference, so that a test can change skin values on a button that already exists.
  TButtonSkin& SkinOf(TButton* button) { return button->ButtonSkin(); }
  int Clicks = 0;
};

TEST_F(Buttons, AClickNeedsTheReleaseOverTheButton) {
  // Leave and ReleaseOut name the form itself as the control under the cursor, at a point outside
  // the button's bounds.
  enum TStep { Press, Leave, Back, ReleaseIn, ReleaseOut };
  struct {
    const char* Name;
    std::vector<TStep> Steps;
    int Clicks;
  } const cases[] = {
      {"press, release", {Press, ReleaseIn}, 1},
      {"press, leave, release", {Press, Leave, ReleaseOut}, 0},
      {"press, leave, come back, release", {Press, Leave, Back, ReleaseIn}, 1},
      {"a release without a press", {ReleaseIn}, 0},
  };
  const TPoint inside{30, 30}, outside{200, 200};
  for (const auto& c : cases) {
    TButton* button = MakeButton({20, 20, 80, 50});
    Clicks = 0;
    for (TStep step : c.Steps) {
      switch (step) {
        case Press: Form->Press(*button, inside); break;
        case Leave: Form->MoveTo(Form.get(), outside); break;
        case Back: Form->MoveTo(button, inside); break;
        case ReleaseIn: Form->Release(button, inside); break;
        case ReleaseOut: Form->Release(Form.get(), outside); break;
      }
    }
    EXPECT_EQ(c.Clicks, Clicks) << c.Name;
    // Checked after every sequence, including the release outside: the button must come up and the
    // mouse capture must end even when no click results.
    EXPECT_FALSE(button->Down) << c.Name;
    EXPECT_EQ(nullptr, Form->Captured) << c.Name;
    delete button;
  }
}

TEST_F(Buttons, EnterAndSpaceClickOnce) {
  struct {
    TKeyAction Action;
    int Clicks;
  } const cases[] = {{kaEnter, 1}, {kaSpace, 1}, {kaUp, 0}};
  for (const auto& c : cases) {
    TButton* button = MakeButton({0, 0, 40, 20});
    Clicks = 0;
    // A single key action makes the whole click, with no separate release. The kaUp row shows that
    // other actions do not click.
    button->KeyAction({c.Action, 0});
    EXPECT_EQ(c.Clicks, Clicks) << int(c.Action);
    delete button;
  }
}

TEST_F(Buttons, HeldRepeatingButtonClicksAtOnceThenAfterTheDelayThenEveryInterval) {
  TButton* button = MakeButton({20, 20, 40, 40});
  SkinOf(button).RepeatInterval = 100;
  SkinOf(button).RepeatDelay = 350;
  // Off the button the repeats pause; the first one after them catches
  // up with the interval it missed.
  At(0);
  Form->Press(*button, {30, 30});
  EXPECT_EQ(1, Clicks) << "the press";
  // The press clicks at once, the first repeat is due at 350 ms and the next ones at 450 and 550.
  // The repeat due at 650 finds the cursor away and stays pending, so it fires on the return at
  // 700. The schedule then advances from 650 and not from 700, which makes the next click due at
  // 750.
  struct {
    uint64_t Ms;
    bool Over;
    int Clicks;
  } const rows[] = {{0, true, 1},   {349, true, 1}, {350, true, 2},  {449, true, 2}, {450, true, 3},
                    {550, true, 4}, {650, false, 4}, {700, true, 5}, {749, true, 5}, {750, true, 6}};
  for (const auto& row : rows) {
    if (row.Over)
      Form->MoveTo(button, {30, 30});
    else
      Form->MoveTo(Form.get(), {200, 200});
    // The cursor and the clock are both set before the tick, because the tick decides from them
    // whether a repeat is due.
    At(row.Ms);
    Form->Tick();
    EXPECT_EQ(row.Clicks, Clicks) << row.Ms << " ms";
  }
  Form->Release(button, {30, 30});
  // The press has already counted as a click, so a click on the release would make seven.
  EXPECT_EQ(6, Clicks) << "a repeating button does not click on the release";
  // Far beyond the next due time of 850 ms, so a repeat that survived the release would show up
  // here.
  At(2000);
  Form->Tick();
  EXPECT_EQ(6, Clicks) << "no repeats after the release";
}

TEST_F(Buttons, TheModalResultGoesOnlyToAFormThatMayTakeIt) {
  struct {
    const char* Name;
    bool TopModal;
    int32_t Result, Expected;
  } const cases[] = {{"top modal form", true, 2, 2}, {"not the top modal form", false, 2, 0}, {"no result", true, 0, 0}};
  for (const auto& c : cases) {
    TButton* button = MakeButton({0, 0, 40, 20});
    button->ModalResult = c.Result;
    Form->TopModal = c.TopModal;
    // The form is shared by the rows; without the reset, the 2 from the first row would remain and
    // fail the second.
    Form->ModalResult = 0;
    Clicks = 0;
    button->Press();
    // The click event comes in every row; only the handing over of the result depends on the form
    // and on a value other than zero.
    EXPECT_EQ(1, Clicks) << c.Name;
    EXPECT_EQ(c.Expected, Form->ModalResult) << c.Name;
    delete button;
  }
}

TEST_F(Buttons, HitTestByThePictureAlpha) {
  // Starts fully transparent, so that only columns 5 to 7 have any alpha. The button below is also
  // 10 by 10 pixels, so each of its pixels matches one of the picture's.
  auto picture = SolidPicture(10, 10, 0);
  for (int32_t y = 0; y < 10; ++y) {
    picture->ScanLine(y)[5] = 0x13FF0000;  // alpha 19
    picture->ScanLine(y)[6] = 0x14FF0000;  // alpha 20
    picture->ScanLine(y)[7] = 0xFFFF0000;
  }
  Form->Pictures[L"hit.png"] = std::move(picture);
  TButton* button = MakeButton({20, 20, 30, 30});
  SkinOf(button).Normal = SkinImage(L"hit.png");
  // In mode 2 the alpha under the point decides. (25,25) is column 5 with alpha 19 and misses,
  // while (26,25) is column 6 with alpha 20 and hits, so the limit lies between them. In mode 0
  // the bounds alone decide: (20,20) is inside although transparent, and (30,30) is outside
  // because the right and bottom edges do not belong to the button.
  struct {
    uint8_t Mode;
    TPoint Point;
    bool Inside;
  } const cases[] = {{2, {25, 25}, false}, {2, {26, 25}, true}, {2, {27, 29}, true},
                     {2, {20, 20}, false}, {0, {20, 20}, true},  {0, {30, 30}, false}};
  for (const auto& c : cases) {
    SkinOf(button).HitTestMode = c.Mode;
    EXPECT_EQ(c.Inside, button->ContainsPoint(c.Point)) << int(c.Mode) << " " << c.Point.x << "," << c.Point.y;
  }
}

TEST_F(Buttons, StatePictures) {
  // One distinct colour per state, so a single pixel tells which picture was painted.
  const TBGRAColor normal = 0xFF101010, hot = 0xFF202020, down = 0xFF303030, disabled = 0xFF404040,
                   downHot = 0xFF505050;
  for (auto [name, color] : {std::pair{L"n", normal}, {L"h", hot}, {L"d", down}, {L"x", disabled}, {L"dh", downHot}})
    Form->Pictures[name] = SolidPicture(4, 4, color);
  struct {
    const char* Name;
    // Puts the button into its state by setting fields directly, without mouse events, so a row
    // depends on the painting alone.
    std::function<void(TButton*)> Setup;
    bool WithDisabled;
    TBGRAColor Expected;
  } const cases[] = {
      {"normal", [](TButton*) {}, true, normal},
      {"hovered", [this](TButton* b) { Form->Hot = b; }, true, hot},
      {"focused", [this](TButton* b) { Form->Focused = b; }, true, hot},
      {"down, cursor away", [](TButton* b) { b->Down = true; }, true, down},
      {"down and hovered", [this](TButton* b) { b->Down = true; Form->Hot = b; }, true, downHot},
      {"disabled", [](TButton* b) { b->SetEnabled(false); }, true, disabled},
      {"disabled without its picture", [](TButton* b) { b->SetEnabled(false); }, false, normal},
  };
  for (const auto& c : cases) {
    TButton* button = MakeButton({10, 10, 30, 30});
    TButtonSkin& s = SkinOf(button);
    s.Normal = SkinImage(L"n");
    s.Hot = SkinImage(L"h");
    s.Down = SkinImage(L"d");
    s.DownHot = SkinImage(L"dh");
    // Left out in the last row, where a disabled button has to fall back to the normal picture.
    if (c.WithDisabled) s.Disabled = SkinImage(L"x");
    c.Setup(button);
    Form->PaintBackBuffer(true);
    // The middle of the 20 by 20 button.
    EXPECT_EQ(c.Expected, Form->Buffer.GetPixel(20, 20)) << c.Name;
    // Cleared before the deletion, because the form would otherwise keep pointers to a deleted
    // button into the next row.
    Form->Hot = Form->Focused = nullptr;
    delete button;
  }
}

TEST_F(Buttons, WithoutPictureNamesTheStateColoursMakeARoundedRectangle) {
  TButton* button = MakeButton({10, 10, 50, 40});
  TButtonSkin& s = SkinOf(button);
  // Index 0 holds the colours of the normal state and index 1 those of the hot state. No picture
  // is named, so the button is painted from these.
  s.FillColors[0] = 0xFF00A000;
  s.EdgeColors[0] = 0xFF000080;
  s.FillColors[1] = 0xFFA00000;
  s.CornerRadii = SkinRect(4, 4, 4, 4);
  s.PictureMargins = SkinRect(5, 5, 5, 5);
  s.EdgeWidth = SkinLength(1);
  Form->PaintBackBuffer(true);
  EXPECT_EQ(0xFF00A000u, Form->Buffer.GetPixel(30, 25)) << "the fill";
  // With a radius of 4 the corner pixel lies outside the curve, so it keeps the zero of the
  // cleared buffer.
  EXPECT_EQ(0u, Form->Buffer.GetPixel(10, 10)) << "the rounded corner stays clear";
  Form->Hot = button;
  Form->PaintBackBuffer(true);
  EXPECT_EQ(0xFFA00000u, Form->Buffer.GetPixel(30, 25)) << "the hot fill";
}

TEST_F(Buttons, GlyphArrangements) {
  Form->Pictures[L"glyph"] = SolidPicture(10, 10, 0xFF0000FF);
  const int32_t gap = 6;
  struct {
    uint8_t Position;
    bool Above;
    // A predicate instead of fixed coordinates, because some arrangements depend on the width of
    // the caption in the font. Those are stated relative to the text rectangle: the glyph's x plus
    // its 10 pixels plus the gap of 6 must equal the text's left edge. The others follow from the
    // 200 by 40 button: centred, y is (40 - 10) / 2 = 15 and x is (200 - 10) / 2 = 95; at the
    // right edge, x is 200 - 6 - 10 = 184.
    std::function<bool(TButton*)> Check;
    const char* What;
  } const cases[] = {
      {0, false, [](TButton* b) { return b->GlyphPos.x == 0 && b->GlyphPos.y == 15; }, "at the left of the text area"},
      {2, false, [](TButton* b) { return b->GlyphPos.x == 190 && b->LastTextRect.right <= 190 - gap; },
       "at the right of the text area"},
      {4, false, [](TButton* b) { return b->GlyphPos.x == gap && b->GlyphPos.y == 15; }, "at the left edge"},
      {5, false, [](TButton* b) { return b->GlyphPos.x == 200 - gap - 10; }, "at the right edge"},
      {1, false, [](TButton* b) { return b->GlyphPos.x + 10 + gap == b->LastTextRect.left; }, "before the caption"},
      {6, false, [](TButton* b) { return b->GlyphPos.x + 10 + gap == b->LastTextRect.left && b->GlyphPos.y == 15; },
       "before the caption, centred"},
      {3, false, [](TButton* b) { return b->GlyphPos.x > 100 && b->GlyphPos.x <= 190; }, "after the caption"},
      {1, true, [](TButton* b) { return b->GlyphPos.x == 95 && b->LastTextRect.top == b->GlyphPos.y + 10 + gap; },
       "above the caption"},
  };
  for (const auto& c : cases) {
    TButton* button = MakeButton({0, 0, 200, 40});
    TButtonSkin& s = SkinOf(button);
    s.FontNormal = SkinFont(L"PT Sans_15");
    s.TextFlags = 0x20 | 0x04 | 0x40;
    s.GlyphGap = SkinLength(gap);
    s.GlyphPosition = c.Position;
    s.GlyphAboveCaption = c.Above;
    // The button gets a plain pointer; the picture stays owned by the form's table, which outlives
    // the button.
    button->Glyph = Form->Pictures[L"glyph"].get();
    button->SetCaption(L"Go");
    Form->PaintBackBuffer(true);
    EXPECT_TRUE(c.Check(button)) << c.What << ": glyph at " << button->GlyphPos.x << "," << button->GlyphPos.y
                                 << ", text from " << button->LastTextRect.left << "," << button->LastTextRect.top;
    // The middle of the 10 by 10 glyph. The button sits at the form's origin, so its own
    // coordinates serve as buffer coordinates. This shows that the glyph was really drawn at the
    // position reported.
    EXPECT_EQ(0xFF0000FFu, Form->Buffer.GetPixel(button->GlyphPos.x + 5, button->GlyphPos.y + 5)) << c.What;
    delete button;
  }
}

TEST_F(Buttons, ALeftPressFocusesOnlyAFocusableControl) {
  struct {
    const char* Name;
    uint8_t TabStop;
    bool Enabled, Visible;
    int32_t Button;
    bool Focused;
  } const cases[] = {
      {"tab stop", 1, true, true, 1, true},       {"no tab stop", 0, true, true, 1, false},
      {"disabled", 1, false, true, 1, false},     {"hidden", 1, true, false, 1, false},
      {"right button", 1, true, true, 2, false},
  };
  for (const auto& c : cases) {
    TButton* button = MakeButton({0, 0, 40, 20});
    SkinOf(button).TabStop = c.TabStop;
    button->SetEnabled(c.Enabled);
    button->SetVisible(c.Visible);
    // The focus left by the row before must not count for this one.
    Form->Focused = nullptr;
    // Called on the control directly, so the refusal for a disabled or hidden button has to come
    // from the button itself.
    button->MouseDown({5, 5}, {c.Button, false});
    EXPECT_EQ(c.Focused, Form->Focused == button) << c.Name;
    // Follows the skin value alone: the disabled and hidden rows still report a tab stop although
    // they refuse the focus.
    EXPECT_EQ(c.TabStop != 0, button->IsTabStop()) << c.Name;
    // Ends the press before the button is deleted.
    button->MouseUp({5, 5}, {c.Button, false});
    delete button;
  }
}

// Pixels of a colour family in the buffer.
int32_t CountPixels(const TImage& image, bool (*test)(TBGRAColor)) {
  // The test is a plain function pointer, so only lambdas without captures fit. Its bool result
  // adds 0 or 1 to the count.
  int32_t count = 0;
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) count += test(image.GetPixel(x, y));
  return count;
}

TEST_F(Buttons, AHoveredCaptionGlows) {
  TButton* button = MakeButton({0, 0, 200, 40});
  TButtonSkin& s = SkinOf(button);
  s.FontNormal = SkinFont(L"PT Sans_15");
  s.TextFlags = 0x20 | 0x04 | 0x40;
  s.TextColor = 0xFF000000;
  s.GlowColor = 0xFFFF0000;
  s.GlowRadius = 3;
  button->SetCaption(L"Glow");
  // Counts a painted pixel whose red exceeds its blue by more than 60. Pure glow colour passes
  // with 255 against 0, while the black caption has equal red and blue and does not.
  auto reddish = [](TBGRAColor p) { return (p >> 24) != 0 && ((p >> 16) & 0xFF) > (p & 0xFF) + 60; };
  for (bool hovered : {false, true}) {
    Form->Hot = hovered ? button : nullptr;
    Form->PaintBackBuffer(true);
    // More than 20 pixels are required for a glow, so a few stray ones at the letter edges would
    // not be taken for it.
    EXPECT_EQ(hovered, CountPixels(Form->Buffer, reddish) > 20) << "hovered " << hovered;
  }
}

TEST_F(Buttons, ACutCaptionIsDroppedForTheGlyphWhenTheSkinSaysSo) {
  Form->Pictures[L"glyph"] = SolidPicture(10, 10, 0xFF0000FF);
  // The black caption has little blue and is counted; the glyph is pure blue at 255 and is not, so
  // the count shows the caption alone.
  auto text = [](TBGRAColor p) { return (p >> 24) != 0 && (p & 0xFF) < 200; };
  for (uint8_t hide : {0, 1}) {
    TButton* button = MakeButton({0, 0, 60, 30});
    TButtonSkin& s = SkinOf(button);
    s.FontNormal = SkinFont(L"PT Sans_15");
    s.TextFlags = 0x20 | 0x04 | 0x40 | 0x80;
    s.TextColor = 0xFF000000;
    s.HideCaptionWhenCut = hide;
    button->Glyph = Form->Pictures[L"glyph"].get();
    button->SetCaption(L"A caption far too long for the button");
    // The caption is too wide under either setting; the setting changes only what is painted.
    EXPECT_FALSE(button->CaptionFits());
    Form->PaintBackBuffer(true);
    EXPECT_EQ(hide == 0, CountPixels(Form->Buffer, text) > 0) << "hide " << int(hide);
    // The glyph has to appear in both rows, with the caption and without it.
    EXPECT_EQ(0xFF0000FFu, Form->Buffer.GetPixel(button->GlyphPos.x + 5, button->GlyphPos.y + 5)) << int(hide);
    delete button;
  }
}

TEST_F(Buttons, AutoBoundsFitTheContentAndKeepTheAnchoredEdge) {
  Form->Pictures[L"glyph"] = SolidPicture(10, 10, 0xFF0000FF);
  // Indexed by whether there is a glyph; 0 means not measured yet.
  int32_t widths[2] = {0, 0};
  for (bool withGlyph : {false, true}) {
    for (bool anchoredRight : {false, true}) {
      TButton* button = MakeButton({100, 10, 150, 40});
      TButtonSkin& s = SkinOf(button);
      s.FontNormal = SkinFont(L"PT Sans_15");
      s.TextFlags = 0x40;
      s.ContentMargins = SkinRect(7, 0, 5, 0);
      s.GlyphGap = SkinLength(6);
      if (withGlyph) button->Glyph = Form->Pictures[L"glyph"].get();
      button->SetCaption(L"Continue");
      // The first argument picks the edge that stays, and the second adds extra pixels to the
      // width. With the right edge kept, 150 stays and the left edge moves; otherwise 100 stays
      // and the right edge moves.
      button->AdjustSize(anchoredRight, 4);
      const TRect& r = button->BoundsRect;
      EXPECT_EQ(anchoredRight ? 150 : 100, anchoredRight ? r.right : r.left) << withGlyph << anchoredRight;
      int32_t& width = widths[withGlyph];
      // The pass that keeps the left edge records the width, and the pass that keeps the right
      // edge must arrive at the same one.
      if (width == 0) width = r.right - r.left;
      EXPECT_EQ(width, r.right - r.left) << "the same width either way";
      delete button;
    }
  }
  EXPECT_EQ(widths[0] + 6 + 10, widths[1]) << "the glyph and its gap";
  // Only a lower bound, as the exact caption width depends on the font: margins of 7 and 5, the
  // extra 4, and more than 20 for the word itself.
  EXPECT_GT(widths[0], 7 + 5 + 4 + 20) << "the margins, the extra width and the caption";
}

// ------------------------------------------------------------------ labels

class Labels : public testsupport::ControlTest {
 protected:
  TLabel* MakeLabel(TRect bounds, uint16_t flags, const std::wstring& caption) {
    TLabel* label = CreateElement<TLabel>(0, Form.get());
    label->SetBoundsPx(bounds);
    label->LabelSkin().Font = SkinFont(L"PT Sans_15");
    label->LabelSkin().TextFlags = flags;
    label->LabelSkin().TextColor = 0xFF000000;
    label->SetCaption(caption);
    return label;
  }
  // Measures with the same font name as the labels, so the expected sizes follow the font instead
  // of being fixed numbers. The count of fitting characters is not needed and is dropped.
  TPoint Measure(const std::wstring& text, uint16_t flags, int32_t width) {
    int32_t fit = 0;
    TPoint size{0, 0};
    TDrawingFont::MeasureAny(Fonts->GetFontBySpec(L"PT Sans_15"), text, fit, flags, width, 2147483647, size);
    return size;
  }
};

TEST_F(Labels, AutoSizeModes) {
  const std::wstring text = L"Hello world";
  TPoint line = Measure(text, 0x48, 2147483647);
  // Stops the test here, since a text measured as almost nothing would make the expected
  // rectangles meaningless.
  ASSERT_GT(line.x, 20);
  // Mode 0 leaves the bounds alone, 1 fits both directions, 2 only the width and 3 only the
  // height. The edge that stays depends on the text alignment: normally the left remains at 50,
  // but in the right-aligned row the right remains at 250 and the left becomes 250 minus the text
  // width.
  struct {
    uint8_t Mode;
    uint16_t Flags;
    TRect Expected;
  } const cases[] = {
      {0, 0x48, {50, 10, 250, 30}},
      {1, 0x48, {50, 10, 50 + line.x, 10 + line.y}},
      {2, 0x48, {50, 10, 50 + line.x, 30}},
      {2, 0x58, {250 - line.x, 10, 250, 30}},  // right-aligned: the right edge stays
      {3, 0x48, {50, 10, 250, 10 + line.y}},
  };
  for (const auto& c : cases) {
    TLabel* label = MakeLabel({50, 10, 250, 30}, c.Flags, text);
    label->SetAutoSize(c.Mode);
    const TRect& r = label->BoundsRect;
    EXPECT_TRUE(r.left == c.Expected.left && r.top == c.Expected.top && r.right == c.Expected.right &&
                r.bottom == c.Expected.bottom)
        << "mode " << int(c.Mode) << " flags " << c.Flags << ": " << r.left << "," << r.top << "," << r.right << ","
        << r.bottom;
    delete label;
  }
}

TEST_F(Labels, TakesTheMouseOnlyOverTheTextItDrew) {
  TLabel* label = MakeLabel({10, 10, 300, 40}, 0x09, L"Hi");
  EXPECT_FALSE(label->ContainsPoint({12, 15})) << "before the first paint";
  // The paint records where the text went; until then the label has no area that takes the mouse.
  // Afterwards (12,15) hits the short text, while (250,15) misses although it is within the
  // bounds.
  Form->PaintBackBuffer(true);
  EXPECT_TRUE(label->ContainsPoint({12, 15})) << "over the text";
  EXPECT_FALSE(label->ContainsPoint({250, 15})) << "over the empty rest";
}

TEST_F(Labels, ClickOnThePressReleaseOnlyAfterAPressOnIt) {
  TLabel* label = MakeLabel({10, 10, 300, 40}, 0x09, L"Hi");
  // Needed before the press, because the label takes the mouse only over text it has drawn.
  Form->PaintBackBuffer(true);
  int clicks = 0, releases = 0;
  label->OnClick = [&](TVisualElement&) { ++clicks; };
  label->OnRelease = [&](TVisualElement&) { ++releases; };
  Form->Press(*label, {12, 15});
  EXPECT_EQ(1, clicks);
  // A release over the form does not reach the label's handler: the count checked below is 1 and
  // comes from the direct call alone.
  Form->Release(Form.get(), {200, 200});
  // Set by hand, because the label compares the form's pressed control with itself when the button
  // comes up. With the same call and no pressed control, further down, the count stays at 1.
  Form->Pressed = label;
  label->MouseUp({12, 15}, {1, false});
  EXPECT_EQ(1, releases) << "the press began on it";
  Form->Pressed = nullptr;
  label->MouseUp({12, 15}, {1, false});
  EXPECT_EQ(1, releases) << "a release after a press elsewhere";
  EXPECT_FALSE(label->CanFocus());
}

TEST_F(Labels, TheSameCaptionCausesNoRepaintAndAnAutoSizedLabelFollowsTheDpi) {
  TLabel* label = MakeLabel({0, 0, 100, 20}, 0x48, L"Scale me");
  label->SetAutoSize(1);
  int32_t width96 = label->GetWidthPx();
  // Taken after the auto-size change, so repaints requested by the setup do not count against the
  // repeated caption.
  int32_t requests = Form->RepaintRequests;
  TRect before = label->BoundsRect;
  label->SetCaption(L"Scale me");
  EXPECT_EQ(requests, Form->RepaintRequests);
  EXPECT_TRUE(EqualRect(&before, &label->BoundsRect));
  Form->ChangeDpi(192);
  // The text is measured anew in a font for the doubled DPI and not simply multiplied, so rounding
  // of the glyph widths may shift the result by a few pixels.
  EXPECT_NEAR(2 * width96, label->GetWidthPx(), 3) << "measured again at 192 DPI";
}

}  // namespace
