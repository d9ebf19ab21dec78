/*
 * Covers the basic life of elements on a form double: naming, reparenting, destruction, search by
 * point, bounds and DPI, state, skins and cursor. The elements form a tree in which each one
 * points to its parent and its form, and the form holds the state they share, such as focus,
 * timers, counters and the scale. Most checks compare that shared state before and after a call,
 * because a change to one element must also reach its subtree and every place that refers to it.
 * Expected pixels follow rounding to nearest with ties to even, unless a row picks another kind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "common/ThreadUtil.h"
#include "setup/ui/sforms.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormDouble.h"
#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/TestLog.h"

using testsupport::MakeForm;
using testsupport::Probe;
using testsupport::TFormDouble;
using testsupport::TProbe;
using testsupport::TTestButton;

namespace {

// Cuts each character down to one byte, which is enough for the plain ASCII names used in these
// tests.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string RectText(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

bool SameRect(const TRect& a, const TRect& b) { return RectText(a) == RectText(b); }

// Answers the first element the search reaches (the visitor accepts all).
TVisualElement* ElementAt(TVisualElement& root, TPoint point, bool includeDisabled = false) {
  // The search takes a plain function pointer, which can't capture anything. The address of the
  // result therefore travels as an integer in the query's Argument.
  struct TFound {
    static bool Visit(TVisualElement::TFindQuery& query, TVisualElement& element) {
      *reinterpret_cast<TVisualElement**>(query.Argument) = &element;
      return true;
    }
  };
  TVisualElement* found = nullptr;
  root.FindElementAtPoint(point, includeDisabled, &TFound::Visit, reinterpret_cast<intptr_t>(&found));
  return found;
}

}  // namespace

TEST(SFormsTree, ChildrenAreNamedByTheirParentsCounterNeverReused) {
  testsupport::THostDouble host;
  auto form = MakeForm(300, 200);
  EXPECT_EQ(L"TFormDouble", form->Name);
  EXPECT_EQ(1, form->Serial);
  EXPECT_EQ(form.get(), &form->Form->FormElement());
  EXPECT_EQ(nullptr, form->Parent);

  TProbe* panel = Probe(form.get(), {0, 0, 100, 100});
  TProbe* first = Probe(panel, {0, 0, 10, 10});
  TProbe* second = Probe(panel, {0, 0, 10, 10});
  TTestButton* button = CreateElement<TTestButton>(0, panel);
  delete first;
  delete second;
  TProbe* fourth = Probe(panel, {0, 0, 10, 10});
  TTestButton* fifth = CreateElement<TTestButton>(0, panel);
  // Two counters are at work. The number in a name comes from the parent, counts all classes
  // together and isn't given back on deletion: after two deleted probes and TButton3 comes
  // TProbe4. Serial is counted over the whole form: form 1, panel 2, the deleted probes 3 and 4,
  // button 5.
  struct {
    TVisualElement* Element;
    const wchar_t* Name;
    int32_t Serial;
  } rows[] = {{panel, L"TProbe1", 2}, {button, L"TButton3", 5}, {fourth, L"TProbe4", 6}, {fifth, L"TButton5", 7}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.Name, row.Element->Name);
    EXPECT_EQ(row.Serial, row.Element->Serial) << Narrow(row.Name);
    EXPECT_EQ(form.get(), row.Element->Form) << Narrow(row.Name);
  }
  EXPECT_EQ((TVisualElementDynArray{button, fourth, fifth}), panel->Children) << "order kept, gaps closed";
  EXPECT_EQ(5, panel->ChildCounter);
}

TEST(SFormsTree, AnElementWithoutParentMustBeAForm) {
  try {
    CreateElement<TTestButton>(0, nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message begins with the class name the element reports, which is TButton for
    // TTestButton.
    EXPECT_EQ(L"TButton aParent is nil", e.Message());
  }
}

TEST(SFormsTree, ReparentingMovesTheSubtreeToTheOtherForm) {
  auto one = MakeForm(100, 100);
  auto two = MakeForm(100, 100);
  TProbe* panel = Probe(one.get(), {0, 0, 50, 50});
  TProbe* inner = Probe(panel, {0, 0, 5, 5});
  two->RightToLeft = true;
  // The parent changes for the panel alone, but the form pointer has to change in the whole
  // subtree, or inner would go on using the old form.
  panel->SetParent(two.get());
  EXPECT_TRUE(one->Children.empty());
  EXPECT_EQ(two.get(), panel->Form);
  EXPECT_EQ(two.get(), inner->Form);
  EXPECT_TRUE(panel->HasAncestor(two.get()));
  EXPECT_FALSE(panel->HasAncestor(one.get()));
  // Setting the same parent again must not add a second entry to its children.
  panel->SetParent(two.get());
  EXPECT_EQ(1u, two->Children.size()) << "attached once";
  panel->SetParent(nullptr);
  EXPECT_EQ(nullptr, panel->Form);
  EXPECT_EQ(nullptr, inner->Form);
  EXPECT_TRUE(panel->FollowsRightToLeft);
  // After SetParent(nullptr) no form holds the panel, so the test has to delete it.
  delete panel;
}

TEST(SFormsTree, DestroyingAnElementLetsGoOfEveryReferenceToIt) {
  auto form = MakeForm(100, 100);
  TProbe* target = Probe(form.get(), {10, 10, 50, 50});
  TProbe* follower = Probe(form.get(), {60, 10, 90, 50});
  // The anchor makes another element refer to the target, in addition to the form's focus, hot and
  // timer entries and the global mouse slot below.
  follower->SetAnchor(target, AnchorLeft, 1);
  target->StartTimer();
  form->Focused = target;
  form->Hot = target;
  // This array is global and outlives the form, so an entry left behind would reach into later
  // tests.
  MouseCallElements[2] = target;
  // The capture must exist before the deletion, whose message it is meant to catch.
  testsupport::TCapturingDebug log;
  delete target;
  EXPECT_EQ(nullptr, form->Focused);
  EXPECT_EQ(nullptr, form->Hot);
  EXPECT_TRUE(form->TimerElements.empty());
  EXPECT_EQ(nullptr, MouseCallElements[2]);
  EXPECT_TRUE(log.Has(L"trying to destroy element inside mouse event"));
  EXPECT_EQ(nullptr, follower->Anchors->Entries[asLeft].Target) << "no anchor to a freed element";
  // Placing an anchored element measures its distances again, which would read the deleted target
  // if the entry still pointed to it.
  follower->SetBoundsPx({0, 0, 5, 5});
}

TEST(SFormsSearch, TopmostVisibleEnabledElementUnderThePoint) {
  auto form = MakeForm(300, 200);
  TProbe* panel = Probe(form.get(), {10, 10, 110, 110});
  TProbe* sticking = Probe(panel, {90, 20, 160, 40});  // reaches past the panel's right edge
  TProbe* lower = Probe(panel, {20, 50, 60, 90});
  TProbe* upper = Probe(panel, {40, 50, 80, 90});
  TProbe* hidden = Probe(form.get(), {200, 10, 250, 60});
  hidden->SetVisible(false);
  TProbe* disabled = Probe(form.get(), {200, 100, 250, 150});
  disabled->SetEnabled(false);
  TProbe* transparent = Probe(form.get(), {120, 150, 180, 190});
  transparent->MouseTransparent = true;
  // A child is searched only through its parent: at 130,30 the point is inside the sticking child
  // but right of the panel's edge at 110, so the form is found. Rectangles include their left and
  // top edges and exclude the right and bottom ones, which is why 110,110 misses the panel.
  struct {
    const char* Case;
    TPoint Point;
    bool IncludeDisabled;
    TVisualElement* Expected;
  } rows[] = {
      {"inside the child inside its parent", {95, 30}, false, sticking},
      {"the child's part outside its parent", {130, 30}, false, form.get()},
      {"overlap: the later sibling is on top", {50, 60}, false, upper},
      {"only the lower sibling", {25, 60}, false, lower},
      {"panel itself", {15, 100}, false, panel},
      {"hidden element", {220, 30}, false, form.get()},
      {"disabled element", {220, 120}, false, form.get()},
      {"disabled element, disabled included", {220, 120}, true, disabled},
      {"mouse-transparent element", {150, 170}, false, form.get()},
      {"right and bottom edges are outside", {110, 110}, false, form.get()},
      {"outside the form", {300, 10}, false, nullptr},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.Expected, ElementAt(*form, row.Point, row.IncludeDisabled)) << row.Case;

  // A visitor that refuses lets the search go on with the next sibling.
  struct TRefuseUpper {
    static bool Visit(TVisualElement::TFindQuery& query, TVisualElement& element) {
      // TProbe3 is upper, the panel's third child. The form has a TProbe3 of its own, the disabled
      // element, but that one isn't under the point.
      if (element.Name == L"TProbe3") return false;
      *reinterpret_cast<TVisualElement**>(query.Argument) = &element;
      return true;
    }
  };
  TVisualElement* found = nullptr;
  // True means that some element was accepted, even though the topmost one was refused.
  EXPECT_TRUE(form->FindElementAtPoint({50, 60}, false, &TRefuseUpper::Visit, reinterpret_cast<intptr_t>(&found)));
  EXPECT_EQ(lower, found);
}

TEST(SFormsSearch, RightToLeftFormsMirrorOnlyElementsThatFollowThem) {
  auto form = MakeForm(200, 100);
  form->RightToLeft = true;
  TProbe* follows = Probe(form.get(), {10, 10, 50, 50});
  TProbe* fixed = Probe(form.get(), {60, 10, 90, 50});
  // Keeps 60..90 as it is; if it were mirrored it would lie at 110..140 and the point 70,20 would
  // miss it.
  fixed->FollowsRightToLeft = false;
  EXPECT_EQ(follows, ElementAt(*form, {170, 20})) << "mirrored: 150..190";
  EXPECT_NE(follows, ElementAt(*form, {20, 20}));
  EXPECT_EQ(fixed, ElementAt(*form, {70, 20})) << "unmirrored";
}

TEST(SFormsBounds, SettingTheSameBoundsDoesNothing) {
  auto form = MakeForm(200, 100);
  TProbe* probe = Probe(form.get(), {10, 10, 50, 50});
  // A child of the probe, so that a realign of the probe's subtree would reach it and show up in
  // the log.
  TProbe* follower = Probe(probe, {60, 10, 90, 50});
  follower->SetAnchor(probe, AnchorLeft | AnchorRight, 1);
  std::vector<std::wstring> moves;
  follower->BoundsLog = &moves;
  // Read after the setup, because creating and anchoring elements may already have asked for
  // repaints and hot checks.
  int32_t repaints = form->RepaintRequests, checks = form->HotChecks;
  probe->SetBoundsPx({10, 10, 50, 50});
  EXPECT_EQ(repaints, form->RepaintRequests);
  EXPECT_EQ(checks, form->HotChecks);
  EXPECT_TRUE(moves.empty()) << "no realign";
  probe->SetBoundsPx({20, 10, 60, 50});
  EXPECT_LT(repaints, form->RepaintRequests);
  EXPECT_LT(checks, form->HotChecks);
  // The follower keeps its distance of 50 - 60 = -10 to the probe's right edge, so that edge at 60
  // puts it at 70.
  EXPECT_TRUE(SameRect(TRect{70, 10, 100, 50}, follower->BoundsRect)) << RectText(follower->BoundsRect);
  EXPECT_EQ(1u, moves.size());
}

TEST(SFormsBounds, MovingASubtreeMovesEachElementOnce) {
  auto form = MakeForm(400, 300);
  std::vector<std::wstring> moves;
  TProbe* panel = Probe(form.get(), {10, 10, 210, 210});
  TProbe* anchored = Probe(panel, {20, 20, 60, 60});
  // Anchored elements can be reached twice by a move, once with the subtree and once by the
  // realign after it. Anchoring two levels shows that neither is shifted twice: a second shift
  // would put this one at 30 instead of 25.
  anchored->AnchorAllSides(nullptr, 0, 0, 0, 0);
  TProbe* deep = Probe(anchored, {30, 30, 40, 40});
  deep->AnchorAllSides(nullptr, 0, 0, 0, 0);
  TProbe* plain = Probe(panel, {100, 100, 150, 150});
  TProbe* plainChild = Probe(plain, {110, 110, 120, 120});
  // Anchored to the panel but outside its subtree: only a realign of a
  // common ancestor applies it.
  TProbe* outside = Probe(form.get(), {300, 10, 350, 60});
  outside->SetAnchor(panel, AnchorLeft | AnchorRight, 1);
  // Names are per parent: give each a name of its own for the log.
  int n = 0;
  for (TProbe* p : {panel, anchored, deep, plain, plainChild, outside}) {
    p->SetName(L"E" + std::to_wstring(++n));
    p->BoundsLog = &moves;
  }

  // A move by nothing must not touch any bounds.
  panel->MoveBoundsRel(0, 0);
  EXPECT_TRUE(moves.empty());

  panel->MoveBoundsRel(5, -3);
  struct {
    TProbe* Element;
    TRect Bounds;
    int Moves;
  } rows[] = {{panel, {15, 7, 215, 207}, 1},   {anchored, {25, 17, 65, 57}, 1},
              {deep, {35, 27, 45, 37}, 1},     {plain, {105, 97, 155, 147}, 1},
              {plainChild, {115, 107, 125, 117}, 1}, {outside, {300, 10, 350, 60}, 0}};
  for (const auto& row : rows) {
    EXPECT_TRUE(SameRect(row.Bounds, row.Element->BoundsRect))
        << Narrow(row.Element->Name) << " " << RectText(row.Element->BoundsRect);
    EXPECT_EQ(row.Moves, std::count(moves.begin(), moves.end(), row.Element->Name)) << Narrow(row.Element->Name);
    EXPECT_FALSE(row.Element->MovedMark);
  }
  // The nesting level and the list of moved elements are working state of one move; anything left
  // over would make the next move skip or misjudge elements.
  EXPECT_EQ(0, form->InMoveBoundsRel);
  EXPECT_TRUE(form->MovedElements.empty());
}

TEST(SFormsBounds, LogicalAccessorsAndBoundsModes) {
  auto form = MakeForm(400, 300, 144);
  TProbe* probe = Probe(form.get(), {0, 0, 0, 0});
  probe->SetBounds({10, 20, 30, 50});
  // At 144 DPI the factor is 1.5 and each edge is converted by itself: 10, 20, 30, 50 become 15,
  // 30, 45, 75.
  EXPECT_TRUE(SameRect(TRect{15, 30, 45, 75}, probe->BoundsRect)) << RectText(probe->BoundsRect);
  EXPECT_DOUBLE_EQ(10, probe->GetLeft());
  EXPECT_DOUBLE_EQ(20, probe->GetWidth());
  probe->SetWidth(11);  // 16.5 -> 16 (ties to even)
  EXPECT_EQ(16, probe->GetWidthPx());
  // The left edge becomes 1.5, rounded to 2, and the right edge is 2 + 16 = 18.
  probe->SetLeft(1);  // keeps the pixel width
  EXPECT_TRUE(SameRect(TRect{2, 30, 18, 75}, probe->BoundsRect)) << RectText(probe->BoundsRect);

  // A logical width of 1 at 144 DPI is 1.5 pixels: with each edge rounded
  // the pixel width depends on the position, with BoundsMode 1 it does not.
  struct {
    int32_t Mode;
    double Left;
    int32_t Width;
  } rows[] = {{0, 1, 1}, {0, 1.5, 2}, {1, 1, 2}, {1, 1.5, 2}, {1, 2, 2}};
  // In mode 0 a left of 1 gives edges 1.5 and 3, rounded to 2 and 3, so the width is 1; a left of
  // 1.5 gives 2.25 and 3.75, rounded to 2 and 4, so it is 2. Mode 1 rounds the width itself, 1.5
  // to 2, wherever the element stands.
  for (const auto& row : rows) {
    probe->BoundsMode = row.Mode;
    probe->SetBounds({row.Left, 0, row.Left + 1, 1});
    EXPECT_EQ(row.Width, probe->GetWidthPx()) << "mode " << row.Mode << " left " << row.Left;
  }
}

TEST(SFormsBounds, DpiRoundTripsRestoreThePixels) {
  auto form = MakeForm(400, 300, 96);
  TProbe* panel = Probe(form.get(), {10, 20, 210, 120});
  TProbe* child = Probe(panel, {20, 30, 60, 50});
  TProbe* sized = Probe(panel, {31, 41, 53, 63});
  // Its edges fall on half pixels at 144 DPI, so the result shows that the size is converted by
  // itself: 22 * 1.5 = 33, and the right edge is 46 + 33 = 79, not the 80 that 79.5 would round
  // to.
  sized->BoundsMode = 1;
  child->AnchorAllSides(nullptr, 0, 0, 1, 1);  // distances -10, -10, 150, 70
  form->ChangeDpi(144);
  struct {
    TVisualElement* Element;
    TRect At144;
  } rows[] = {{form.get(), {0, 0, 600, 450}},
              {panel, {15, 30, 315, 180}},
              {child, {30, 45, 90, 75}},
              {sized, {46, 62, 79, 95}}};  // 46.5 -> 46, 61.5 -> 62; size 33 x 33
  for (const auto& row : rows)
    EXPECT_TRUE(SameRect(row.At144, row.Element->BoundsRect))
        << Narrow(row.Element->Name) << " " << RectText(row.Element->BoundsRect);
  // The stored distances are scaled together with the bounds: -10 * 1.5 = -15 and 150 * 1.5 = 225.
  // Unscaled ones would shift the child at the next realign.
  EXPECT_EQ(-15, child->Anchors->Entries[asLeft].Distance);
  EXPECT_EQ(225, child->Anchors->Entries[asRight].Distance);
  // The anchors now measure in the new pixels: a resize keeps the margins.
  panel->SetBoundsPx({15, 30, 415, 280});
  // The right edge is 415 - 225 = 190, and the bottom edge 280 - 105 = 175.
  EXPECT_TRUE(SameRect(TRect{30, 45, 190, 175}, child->BoundsRect)) << RectText(child->BoundsRect);
  // Puts the panel back to its converted bounds, so that the way back starts from the same pixels
  // the way there produced.
  panel->SetBoundsPx({15, 30, 315, 180});

  // The halves rounded away on the way up must not add up to a drift: 46 stood for 46.5, and 46 /
  // 1.5 = 30.67 still rounds to 31.
  form->ChangeDpi(96);
  struct {
    TVisualElement* Element;
    TRect Back;
  } back[] = {{form.get(), {0, 0, 400, 300}},
              {panel, {10, 20, 210, 120}},
              {child, {20, 30, 60, 50}},
              {sized, {31, 41, 53, 63}}};
  for (const auto& row : back)
    EXPECT_TRUE(SameRect(row.Back, row.Element->BoundsRect))
        << Narrow(row.Element->Name) << " " << RectText(row.Element->BoundsRect);
  EXPECT_EQ(-10, child->Anchors->Entries[asLeft].Distance);
  EXPECT_EQ(150, child->Anchors->Entries[asRight].Distance);
}

TEST(SFormsState, VisibilityEnabledAndShowing) {
  testsupport::THostDouble host;
  auto form = MakeForm(200, 100);
  TProbe* panel = Probe(form.get(), {0, 0, 100, 100});
  panel->ClipsChildren = true;
  TProbe* inside = Probe(panel, {10, 10, 20, 20});
  TProbe* beyond = Probe(panel, {150, 10, 160, 20});
  form->Focused = inside;
  EXPECT_TRUE(inside->IsFocused());
  EXPECT_TRUE(inside->IsShowing());
  // It begins at 150, past the panel's right edge at 100. Its own visible flag is still set, so
  // showing depends on more than that flag.
  EXPECT_FALSE(beyond->IsShowing()) << "outside a clipping parent";
  int32_t checks = host.ThreadChecks;
  inside->SetVisible(false);
  // Changing visibility asks the host whether the calling thread is the right one; the count only
  // has to grow, not by a fixed number.
  EXPECT_LT(checks, host.ThreadChecks);
  EXPECT_EQ(nullptr, form->Focused) << "hiding the focused control drops the focus";
  EXPECT_FALSE(inside->IsShowing());
  // Shown again first, so that the hidden panel is the one reason left for the next answer.
  inside->SetVisible(true);
  panel->SetVisible(false);
  EXPECT_FALSE(inside->IsShowing()) << "a hidden parent";
  inside->NoThreadCheck = true;
  // Read again just before the call, so that the equality below speaks for Invalidate alone.
  checks = host.ThreadChecks;
  inside->Invalidate();
  EXPECT_EQ(checks, host.ThreadChecks);

  inside->HintText = L"on";
  inside->DisabledHintText = L"off";
  std::wstring hint;
  inside->GetHintText(hint);
  EXPECT_EQ(L"on", hint);
  inside->SetEnabled(false);
  inside->GetHintText(hint);
  EXPECT_EQ(L"off", hint);
  int32_t code = 0;
  // The panel is still hidden here, so HitTest judges the element by itself. A disabled element is
  // refused in mode 0 and accepted in mode 2, with code 1.
  EXPECT_FALSE(inside->HitTest({15, 15}, code)) << "disabled, mode 0";
  inside->HitTestMode = 2;
  EXPECT_TRUE(inside->HitTest({15, 15}, code));
  EXPECT_EQ(1, code);
}

TEST(SFormsSkins, BindingAndItsTwoErrors) {
  testsupport::BindPixwellForTests();
  // The library is created before the form, so that skin ids can be resolved when the button is
  // constructed.
  auto library = std::make_unique<TSkinLibrary>(L"");
  auto form = MakeForm(200, 100);
  TTestButton* button = CreateElement<TTestButton>(12, form.get());  // DialogButton
  button->SetBoundsPx({0, 0, 40, 20});
  TSkin* bound = button->Skin;
  ASSERT_NE(nullptr, bound);
  EXPECT_TRUE(bound->Shared);
  EXPECT_TRUE(bound->InUse);
  button->SetSkinId(12);
  EXPECT_EQ(bound, button->Skin);

  // Id 11 exists but has a skin of the wrong class, and id 63 isn't found. Both must be detected
  // before the button gives up its old skin, as the checks after each attempt require.
  struct {
    TSkinId Id;
    const wchar_t* Text;
  } rows[] = {
      {11, L"Skin class is not appropriate, Required=TButtonSkin GivenSkinId=11 GivenClass=TCommonSkin_Common"},
      {63, L"TButton skin not found 63"},
  };
  for (const auto& row : rows) {
    try {
      button->SetSkinId(row.Id);
      ADD_FAILURE() << "no exception for " << int(row.Id);
    } catch (const Exception& e) {
      EXPECT_EQ(row.Text, e.Message());
    }
    EXPECT_EQ(bound, button->Skin) << "the previous skin stays bound";
    EXPECT_EQ(12, button->SkinId);
  }

  // Id 0 gives the button a private skin of its required class, which isn't shared with other
  // elements.
  button->SetSkinId(0);
  TSkin* own = button->Skin;
  ASSERT_NE(nullptr, own);
  EXPECT_FALSE(own->Shared);
  EXPECT_STREQ("TButtonSkin", own->SkinClassName());
  button->SetSkinId(0);
  EXPECT_EQ(own, button->Skin) << "the same id keeps the private skin";
  // The message was checked above; here it matters that the private skin isn't freed before the
  // new id is accepted, since then the button would be left with a dead pointer.
  try {
    button->SetSkinId(11);
  } catch (const Exception&) {
  }
  EXPECT_EQ(own, button->Skin) << "a refused id keeps the private skin alive";
  EXPECT_STREQ("TButtonSkin", button->Skin->SkinClassName());

  try {
    CreateElement<TTestButton>(11, form.get());
    ADD_FAILURE() << "no exception";
  } catch (const Exception&) {
  }
  EXPECT_EQ(1u, form->Children.size()) << "a refused element is freed and detached";
  // The refused element had already taken number 2 from the counter, and it isn't given back
  // although the element is gone.
  EXPECT_EQ(2, form->ChildCounter);
  // The form is destroyed while the library its skins were taken from still exists.
  form.reset();
}

// The kinds are 0 for nearest with ties to even, 1 toward zero, 2 up and 3 down. Negative values
// tell 1 and 3 apart: -3 at 120 DPI is -3.75, which gives -3 and -4. A DPI of 0 means no scaling,
// but the value is still rounded.
TEST(SFormsBounds, FormConversionsRoundByKind) {
  struct {
    int32_t Dpi;
    double Value;
    uint8_t Kind;
    int32_t Pixels;
  } rows[] = {{96, 1.5, 0, 2},  {96, 1.5, 1, 1},  {96, 1.5, 2, 2},   {96, 1.5, 3, 1},  {96, 2.5, 0, 2},
              {0, 2.5, 0, 2},   {0, 7.25, 2, 8},  {144, 10, 0, 15},  {144, 3, 0, 4},   {120, -3, 0, -4},
              {120, -3, 1, -3}, {120, -3, 2, -3}, {120, -3, 3, -4}};
  for (const auto& row : rows) {
    TFormDouble form(row.Dpi);
    EXPECT_EQ(row.Pixels, form.ScaleToPixels(row.Kind, row.Value))
        << "dpi " << row.Dpi << " value " << row.Value << " kind " << int(row.Kind);
  }
  TFormDouble form(144);
  EXPECT_DOUBLE_EQ(10, form.PixelsToLogical(15));
  // 2e9 * 1.5 is 3e9, beyond the 2147483647 an int32_t can hold, so the conversion raises instead
  // of wrapping round.
  EXPECT_THROW(form.ScaleToPixels(0, 2e9), ERangeError);
  EXPECT_THROW(form.ScaleToPixels(1, -2e9), ERangeError);
  TFormDouble unscaled(0);
  EXPECT_DOUBLE_EQ(15, unscaled.PixelsToLogical(15));
}

TEST(SFormsState, CursorIndexFallsBackToTheParent) {
  auto form = MakeForm(100, 100);
  TProbe* panel = Probe(form.get(), {0, 0, 50, 50});
  panel->CursorOverride = 3;
  TProbe* probe = Probe(panel, {0, 0, 10, 10});
  auto* skin = dynamic_cast<TControlSkin*>(probe->Skin);
  // Fatal on failure, because the rows below write through this pointer.
  ASSERT_NE(nullptr, skin);
  // Zero means that nothing is set at that level. The element's own cursor is asked first, then
  // the skin's, then the parent's; mouse transparency goes straight to the parent, so 5 and 7 are
  // passed over and 3 is answered.
  struct {
    const char* Case;
    uint8_t Override, SkinCursor;
    bool Transparent;
    uint8_t Index;
  } rows[] = {{"nothing set: the parent's", 0, 0, false, 3},
              {"the skin's cursor", 0, 7, false, 7},
              {"the element's own wins", 5, 7, false, 5},
              {"mouse-transparent: the parent's", 5, 7, true, 3}};
  for (const auto& row : rows) {
    // All three inputs are set in every row, so nothing carries over from the row before.
    probe->CursorOverride = row.Override;
    skin->Cursor = row.SkinCursor;
    probe->MouseTransparent = row.Transparent;
    EXPECT_EQ(row.Index, probe->GetCursorIndex()) << row.Case;
  }
  EXPECT_EQ(0, form->GetCursorIndex()) << "the root has no parent to ask";
}
