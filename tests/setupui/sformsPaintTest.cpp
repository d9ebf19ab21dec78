/*
 * Paints small element trees into the form's back buffer and checks the pixels, the order of
 * painting and the capture of elements for effects. The fixture builds one scene in which the
 * elements overlap, are translucent or reach past a clipping parent, and each element writes its
 * name to a shared log when painted. The central rule is that a partial repaint must leave the
 * same picture as a full one, so tests take a copy of the buffer before they paint again. Colours
 * are written as alpha, red, green, blue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/sforms.h"
#include "tests/setupui/FormDouble.h"
#include "tests/setupui/PixwellTestSupport.h"

using testsupport::MakeForm;
using testsupport::Probe;
using testsupport::TFormDouble;
using testsupport::TProbe;

namespace {

// Copies the pixels, as the next paint overwrites the buffer in place. The width is widened first
// so that the product is computed in size_t.
std::vector<TBGRAColor> Pixels(const TImage& image) {
  return std::vector<TBGRAColor>(image.Pixels, image.Pixels + size_t(image.Width) * image.Height);
}

// The first differing pixel as text, "" when the pictures are equal.
std::string FirstDifference(const TImage& a, const std::vector<TBGRAColor>& b) {
  // Both pictures must have the same size: b carries no dimensions and is indexed row by row with
  // a's width.
  for (int32_t y = 0; y < a.Height; ++y)
    for (int32_t x = 0; x < a.Width; ++x)
      if (a.GetPixel(x, y) != b[size_t(y) * a.Width + x]) {
        char text[96];
        snprintf(text, sizeof text, "(%d,%d): %08X, expected %08X", int(x), int(y), unsigned(a.GetPixel(x, y)),
                 unsigned(b[size_t(y) * a.Width + x]));
        return text;
      }
  return "";
}

// A panel holding overlapping elements, opaque and translucent, with
// anti-aliased frames, inside a form with a background; elements beside
// and above the panel.
class SFormsPaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BindPixwellForTests(); }
  void SetUp() override {
    Form = MakeForm(240, 160);
    Form->Background = 0xFFE8ECF0;
    Panel = Add(Form.get(), L"P", {10, 10, 150, 150}, 0xFF3060A0, 0xFF90B0E0);
    // K extends to 200,170 while the panel ends at 150,150, so this setting decides whether K's
    // outer part shows.
    Panel->ClipsChildren = true;
    E = Add(Panel, L"E", {20, 20, 90, 80}, 0xFFC04020, 0xFFF0D000);
    Add(E, L"EC", {30, 30, 85, 75}, 0xFF202020, 0xFF40E0F0);
    S = Add(Panel, L"S", {70, 50, 140, 120}, 0x8020C040, 0);
    T = Add(Panel, L"T", {20, 100, 60, 140}, 0x60FFFFFF, 0);
    Add(Panel, L"K", {120, 130, 200, 170}, 0xFF606060, 0);  // reaches past the clipping panel
    Q = Add(Form.get(), L"Q", {80, 60, 230, 100}, 0x803050FF, 0);
    Add(Form.get(), L"R", {160, 110, 230, 150}, 0xFF10A0A0, 0xFFFFFFFF);
  }
  // The order of the calls is the stacking order: a later sibling is painted over an earlier one.
  // All elements share one log, which makes the order across parents visible too.
  TProbe* Add(TVisualElement* parent, const wchar_t* name, TRect bounds, TBGRAColor fill, TBGRAColor frame) {
    TProbe* probe = Probe(parent, bounds, fill);
    probe->SetName(name);
    probe->Frame = frame;
    probe->PaintLog = &Log;
    return probe;
  }

  std::unique_ptr<TFormDouble> Form;
  TProbe *Panel = nullptr, *E = nullptr, *S = nullptr, *T = nullptr, *Q = nullptr;
  std::vector<std::wstring> Log;
};

}  // namespace

TEST_F(SFormsPaintTest, FullPaintDrawsParentsBeforeChildrenAndClips) {
  Form->PaintBackBuffer(true);
  testsupport::SavePicture(Form->Buffer, L"sforms-element-tree");
  EXPECT_EQ((std::vector<std::wstring>{L"P", L"E", L"EC", L"S", L"T", L"K", L"Q", L"R"}), Log);
  const TImage& b = Form->Buffer;
  // Each point is chosen where the named layer lies on top. For instance 170,155 is within K's own
  // rectangle, but outside the panel and below R's bottom edge at 150, so the form's background
  // must show.
  struct {
    const char* Case;
    int32_t X, Y;
    TBGRAColor Color;
  } rows[] = {
      {"form background", 5, 5, 0xFFE8ECF0},
      {"panel", 10, 80, 0xFF3060A0},
      {"panel's frame", 100, 30, 0xFF90B0E0},
      {"E over the panel", 20, 50, 0xFFC04020},
      {"E's frame", 50, 25, 0xFFF0D000},
      {"E's child over E", 30, 45, 0xFF202020},
      {"K inside the panel", 130, 140, 0xFF606060},
      {"K cut off by the panel", 170, 155, 0xFFE8ECF0},
      {"R", 160, 130, 0xFF10A0A0},
  };
  for (const auto& row : rows) EXPECT_EQ(row.Color, b.GetPixel(row.X, row.Y)) << row.Case;
  // A translucent element blends over what lies under it.
  TBGRAColor under = 0xFF3060A0, blended = b.GetPixel(135, 55);
  // The point 135,55 lies in S but right of E, which ends at 90, and above Q, which begins at 60.
  // One blend over the panel is all that can have changed it.
  EXPECT_NE(under, blended);
  EXPECT_EQ(0xFFu, blended >> 24);
  // Anti-aliased frame edges hold in-between colours.
  bool between = false;
  for (int32_t y = 20; y < 30; ++y)
    for (int32_t x = 20; x < 30; ++x) {
      TBGRAColor c = b.GetPixel(x, y);
      between = between || (c != 0xFFC04020 && c != 0xFFF0D000 && c != 0xFF000000);
    }
  EXPECT_TRUE(between) << "a rounded corner of E's frame";
}

TEST_F(SFormsPaintTest, PartialRepaintEqualsAFullRepaintOfTheSameState) {
  Form->PaintBackBuffer(true);
  std::vector<TBGRAColor> before = Pixels(Form->Buffer);

  // The log still holds the full paint; without clearing it the next check would see those names.
  Log.clear();
  Form->PaintBackBuffer(false);
  EXPECT_TRUE(Log.empty()) << "nothing asked to repaint";
  EXPECT_EQ("", FirstDifference(Form->Buffer, before));

  // E is opaque and repaints over itself; T is translucent and repaints over
  // its parent's own picture. S (over E) and Q (over the panel) lie above E.
  E->Fill = 0xFF20A060;
  E->RequestRepaint(1);
  T->Fill = 0x90FF8000;
  T->RequestRepaint(2);
  // The form carries the repaint request of its elements, so the paint can tell that there is work
  // below it.
  EXPECT_EQ(2, Form->RepaintMode);
  Log.clear();
  Form->PaintBackBuffer(false);
  // S meets E in 70..90 by 50..80 and Q meets it in 80..90 by 60..80, so both must be drawn again
  // on top. T touches neither of them; P is redrawn beneath it, because blending T over its old
  // pixels would tint them twice.
  EXPECT_EQ((std::vector<std::wstring>{L"E", L"EC", L"S", L"Q", L"P", L"T"}), Log)
      << "the marked elements, E's child, what overlaps E and T's parent's own picture";
  std::vector<TBGRAColor> partial = Pixels(Form->Buffer);
  // Makes sure the new fills changed the picture, since otherwise the final comparison would prove
  // nothing.
  EXPECT_NE("", FirstDifference(Form->Buffer, before));
  EXPECT_EQ(0, E->RepaintMode);
  EXPECT_EQ(0, T->RepaintMode);

  Form->PaintBackBuffer(true);
  testsupport::SavePicture(Form->Buffer, L"sforms-element-tree-repainted");
  EXPECT_EQ("", FirstDifference(Form->Buffer, partial)) << "partial repaint differs from the full one";
}

TEST_F(SFormsPaintTest, ElementsThatDoNotFollowRightToLeftPaintUnmirrored) {
  auto form = MakeForm(100, 20);
  form->RightToLeft = true;
  TProbe* follows = Probe(form.get(), {0, 0, 10, 10}, 0xFF0000FF);
  TProbe* fixed = Probe(form.get(), {20, 0, 30, 10}, 0xFFFF0000);
  // Set before inner is created, because inner takes the setting over from its parent.
  fixed->FollowsRightToLeft = false;
  TProbe* inner = Probe(fixed, {40, 0, 50, 10}, 0xFF00FF00);
  EXPECT_FALSE(inner->UsesRightToLeft()) << "copied from its parent";
  (void)follows;
  form->PaintBackBuffer(true);
  const TImage& b = form->Buffer;
  // On a form 100 wide, 0..10 is mirrored to 90..100.
  EXPECT_EQ(0xFF0000FFu, b.GetPixel(95, 5)) << "mirrored";
  EXPECT_EQ(0u, b.GetPixel(5, 5));
  EXPECT_EQ(0xFFFF0000u, b.GetPixel(25, 5)) << "unmirrored";
  EXPECT_EQ(0xFF00FF00u, b.GetPixel(45, 5)) << "unmirrored subtree";
  EXPECT_TRUE(form->RightToLeft) << "restored after the subtree";
  EXPECT_TRUE(b.RightToLeft);
}

namespace {

// Records what an effect is asked to do instead of drawing. A missing picture is logged as width
// -1, which sets it apart from an empty one.
class TRecordingEffect : public TVisualEffectBase {
 public:
  std::wstring ClassName() const override { return L"TRecordingEffect"; }
  void DrawEffect(TVisualElement& target, TImage* picture) override {
    Drawn.push_back(target.Name + L":" + std::to_wstring(picture ? picture->Width : -1));
  }
  void PrepareEffect(const TRect&) override { ++Prepared; }
  std::vector<std::wstring> Drawn;
  int32_t Prepared = 0;
};

}  // namespace

TEST_F(SFormsPaintTest, EffectsCaptureTheirTargetsAndDrawOverThem) {
  Form->PaintBackBuffer(true);
  auto* effect = CreateElement<TRecordingEffect>(0, Form.get());
  EXPECT_FALSE(effect->Visible);
  EXPECT_TRUE(effect->MouseTransparent);
  // Cached images keep the order in which targets are added: index 0 is Q and index 1 is E.
  effect->AddTarget(Q);
  effect->AddTarget(E);
  effect->CoverColor = 0xFF000000;
  // As the form does: effects are captured on a cleared buffer.
  Form->Buffer.Fill(0);
  effect->CaptureTargets(ImageCanvas(Form->Buffer));
  ASSERT_NE(nullptr, effect->CachedImages[0]);
  const TImage& q = *effect->CachedImages[0];
  ASSERT_EQ(150, q.Width);
  ASSERT_EQ(40, q.Height);
  EXPECT_EQ(0xFF000000u, Form->Buffer.GetPixel(100, 70)) << "covered";
  EXPECT_EQ(Form->Buffer.ClipRect.right, 240) << "clip restored";
  // A cached picture starts at its target's top left corner, so 20,10 here is 100,70 on the form.
  // The colour keeps its alpha of 0x80 because nothing lay beneath Q on the cleared buffer.
  EXPECT_EQ(0x803050FFu, q.GetPixel(20, 10)) << "Q painted alone";
  EXPECT_EQ(0xFFC04020u, effect->CachedImages[1]->GetPixel(0, 30)) << "E painted alone";

  effect->ShowEffect();
  EXPECT_EQ(1, std::count(Form->TimerElements.begin(), Form->TimerElements.end(), effect));
  E->SetEnabled(false);
  effect->Paint();
  effect->Paint();
  EXPECT_EQ((std::vector<std::wstring>{L"Q:150", L"Q:150"}), effect->Drawn) << "a disabled target is skipped";
  EXPECT_EQ(1, effect->Prepared) << "prepared when the covered rectangle changes";
  // The rectangle runs from E's left edge to Q's right edge, so a disabled target still counts for
  // the covered area although it isn't drawn.
  EXPECT_EQ(20, effect->EffectRect.left);
  EXPECT_EQ(230, effect->EffectRect.right);
  effect->HideEffect();
  EXPECT_TRUE(Form->TimerElements.empty());
  EXPECT_FALSE(effect->ContainsPoint({100, 70}));
  // Entered by hand to check that the destructor takes the effect out of the form's list; a
  // pointer left there would dangle.
  Form->Effects.push_back(effect);
  delete effect;
  EXPECT_TRUE(Form->Effects.empty());
}
