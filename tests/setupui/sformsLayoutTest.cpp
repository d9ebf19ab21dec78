/*
 * Exercises the anchor layout of the element tree: how an edge is tied to a point on another
 * element, when a realign applies it, and what happens if the layout can't finish. An anchor
 * stores a distance measured at the moment it is set; a later change of bounds realigns the
 * changed element's subtree and places the anchored edges from those distances. Elements waiting
 * for another one are marked pending and taken in a later pass. The failure tests check that the
 * pending marks and the form's RealignLevel are back at rest after an exception, since a later
 * layout depends on both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "setup/ui/sforms.h"
#include "tests/setupui/FormDouble.h"
#include "tests/support/TestLog.h"

using testsupport::MakeForm;
using testsupport::Probe;
using testsupport::TProbe;

namespace {

std::string RectText(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Names make the elements recognisable in the realign dump, the raised messages and the BoundsLog.
TProbe* Named(TVisualElement* parent, const wchar_t* name, TRect bounds) {
  TProbe* probe = Probe(parent, bounds);
  probe->SetName(name);
  return probe;
}

// Runs the call and answers the message of the Exception it raises ("" for
// none).
template <class F>
std::wstring RaisedText(F call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return L"";
}

// Looks at the element itself and then at its whole subtree, so calling it on the form covers each
// element attached to it.
bool AnyPending(const TVisualElement& element) {
  if (element.RealignPending) return true;
  for (const TVisualElement* child : element.Children)
    if (AnyPending(*child)) return true;
  return false;
}

}  // namespace

// The side picks the axis and the fraction the point along it: asTop with 0.25 on 40..140 gives 40
// + 25 = 65. Left and right count alike, so asRight with fraction 0 would be the left edge.
TEST(SFormsAnchors, PositionsOnTheTargetRectangle) {
  struct {
    TRect Rect;
    int Side;
    float Fraction;
    int32_t Position;
  } rows[] = {
      {{0, 0, 101, 10}, asLeft, 0.5f, 50},      // 50.5: ties to even
      {{0, 0, 103, 10}, asRight, 0.5f, 52},     // 51.5: ties to even
      {{10, 0, 20, 10}, asRight, 1, 20},        {{10, 0, 20, 10}, asLeft, 0, 10},
      {{0, 40, 10, 140}, asTop, 0.25f, 65},     {{0, 40, 10, 140}, asBottom, 1, 140},
      {{-30, 0, -10, 10}, asLeft, 0.5f, -20},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.Position, AnchorPosition(row.Rect, row.Side, row.Fraction))
        << RectText(row.Rect) << " side " << row.Side << " fraction " << row.Fraction;

  TRect r{1, 2, 3, 4};
  // The valid sides are 0 to 3, so 4 and -1 are the nearest values outside at either end.
  EXPECT_EQ(L"GetRectSide: Unknown TAnchorSide value", RaisedText([&] { GetRectSide(r, 4); }));
  EXPECT_EQ(L"SetRectSide: Unknown TAnchorSide value", RaisedText([&] { SetRectSide(r, -1, 0); }));
  SetRectSide(r, asBottom, 9);
  EXPECT_EQ(9, GetRectSide(r, asBottom));
}

TEST(SFormsAnchors, AnchoringKeepsTheBoundsAndAChildFollowsItsParent) {
  auto form = MakeForm(400, 300);
  TProbe* panel = Probe(form.get(), {0, 0, 200, 100});
  TProbe* child = Probe(panel, {10, 20, 190, 80});
  // A null target stands for the parent. The fractions follow the order left, top, right, bottom,
  // so the left and top edges hold on to the panel's near sides and the right and bottom edges to
  // its far ones.
  child->AnchorAllSides(nullptr, 0, 0, 1, 1);
  EXPECT_EQ("10,20,190,80", RectText(child->BoundsRect)) << "anchoring moves nothing";
  EXPECT_TRUE(panel->HasDependents);
  // A distance is the target position minus the element's own edge: 0 - 10 = -10 on the left, 200
  // - 190 = 10 on the right.
  const TAnchors::TEntry* e = child->Anchors->Entries;
  EXPECT_EQ(-10, e[asLeft].Distance);
  EXPECT_EQ(-20, e[asTop].Distance);
  EXPECT_EQ(10, e[asRight].Distance);
  EXPECT_EQ(20, e[asBottom].Distance);

  struct {
    TRect Panel;
    const char* Child;
  } rows[] = {{{0, 0, 300, 150}, "10,20,290,130"},
              {{5, 5, 100, 60}, "15,25,90,40"},
              {{0, 0, 200, 100}, "10,20,190,80"}};
  for (const auto& row : rows) {
    // The new edge is the target position minus the distance. With the panel at 0..300 the child
    // gets 0 + 10 = 10 and 300 - 10 = 290.
    panel->SetBoundsPx(row.Panel);
    EXPECT_EQ(row.Child, RectText(child->BoundsRect)) << "panel " << RectText(row.Panel);
  }
  EXPECT_EQ(0, form->RealignLevel);

  // An explicit placement re-measures the distances instead of dropping
  // the anchors.
  child->SetBoundsPx({0, 0, 100, 50});
  // The placement left distances of 200 - 100 = 100 on the right and 100 - 50 = 50 at the bottom,
  // so a panel 300 wide puts the child's right edge at 200.
  panel->SetBoundsPx({0, 0, 300, 100});
  EXPECT_EQ("0,0,200,50", RectText(child->BoundsRect));
}

TEST(SFormsAnchors, RealignVisitsOnlyTheSubtree) {
  auto form = MakeForm(400, 300);
  TProbe* target = Named(form.get(), L"S", {10, 10, 50, 50});
  TProbe* follower = Named(form.get(), L"E", {60, 10, 90, 50});
  // Both edges measure from the target's right edge at 50, which gives distances of -10 and -40.
  // Once that edge is at 70, they land on 80 and 110, and the width is kept.
  follower->SetAnchor(target, AnchorLeft | AnchorRight, 1);
  target->SetBoundsPx({10, 10, 70, 50});
  EXPECT_EQ("60,10,90,50", RectText(follower->BoundsRect)) << "a sibling is outside the target's subtree";
  follower->Realign();
  EXPECT_EQ("80,10,110,50", RectText(follower->BoundsRect)) << "its own realign applies its anchors";
  form->Realign();
  EXPECT_EQ("80,10,110,50", RectText(follower->BoundsRect));
}

TEST(SFormsAnchors, AnElementWaitingForALaterSiblingIsAppliedInTheNextPass) {
  auto form = MakeForm(400, 300);
  std::vector<std::wstring> order;
  TProbe* panel = Named(form.get(), L"P", {0, 0, 200, 100});
  TProbe* a = Named(panel, L"A", {10, 10, 40, 40});
  TProbe* b = Named(panel, L"B", {50, 10, 80, 40});
  // A comes first in the child order but depends on B, so the first pass has to leave A pending. B
  // moves by the panel's extra 100 pixels, and A then follows B's new right edge: 180 - 70 = 110.
  a->SetAnchor(b, AnchorLeft | AnchorRight, 1);
  b->AnchorAllSides(nullptr, 1, 0, 1, 0);
  a->BoundsLog = &order;
  b->BoundsLog = &order;
  panel->SetBoundsPx({0, 0, 300, 100});
  EXPECT_EQ((std::vector<std::wstring>{L"B", L"A"}), order);
  EXPECT_EQ("150,10,180,40", RectText(b->BoundsRect));
  EXPECT_EQ("110,10,140,40", RectText(a->BoundsRect));
  EXPECT_FALSE(AnyPending(*form));
}

TEST(SFormsAnchors, MutuallyWaitingAnchorsRaiseTheDumpAndReleaseTheirMarks) {
  auto form = MakeForm(400, 300);
  TProbe* panel = Probe(form.get(), {0, 0, 200, 100});
  TProbe* a = Named(panel, L"A", {10, 10, 50, 50});
  TProbe* b = Named(panel, L"B", {60, 10, 100, 50});
  TProbe* c = Named(panel, L"C", {110, 10, 150, 50});
  // A and B wait for each other; C waits for A without being part of the cycle. The dump shows A's
  // distances to B's left edge: 60 - 10 = 50 and 60 - 50 = 10.
  a->SetAnchor(b, AnchorLeft | AnchorRight, 0);
  b->SetAnchor(a, AnchorLeft, 1);
  c->SetAnchor(a, AnchorLeft, 1);
  const std::wstring dump =
      L"ProcessRealigining error->TProbe.TProbe1->TProbe.A\r\nBase: (0)B 50\r\nBase: (1)B 10";

  testsupport::TCapturingDebug log;
  EXPECT_EQ(dump, RaisedText([&] { panel->Realign(); }));
  EXPECT_TRUE(log.Has(L"Error: RealignError: " + dump));
  EXPECT_EQ(0, form->RealignLevel);
  EXPECT_FALSE(AnyPending(*form)) << "nothing stays marked after the failure";

  // A later realign of the same subtree meets the same cycle, not a left-over
  // mark; an element outside the cycle realigns on its own.
  EXPECT_EQ(dump, RaisedText([&] { panel->Realign(); }));
  // A realign started at C or B marks just that element, so its target isn't pending and there is
  // nothing to wait for.
  EXPECT_EQ(L"", RaisedText([&] { c->Realign(); }));
  EXPECT_EQ(L"", RaisedText([&] { b->Realign(); })) << "alone, its target is not pending";

  // Re-anchoring one side of the cycle to the panel breaks it.
  b->SetAnchor(panel, AnchorLeft, 0);
  EXPECT_EQ(L"", RaisedText([&] { panel->SetBoundsPx({0, 0, 300, 100}); }));
  EXPECT_FALSE(log.Has(L"RealignLevel count error"));
}

TEST(SFormsAnchors, ARealignInsideAnotherOverItsElementsFailsAndBothUnwind) {
  auto form = MakeForm(400, 300);
  TProbe* panel = Named(form.get(), L"P", {0, 0, 200, 100});
  TProbe* x = Named(panel, L"X", {10, 10, 40, 40});
  TProbe* y = Named(panel, L"Y", {50, 10, 80, 40});
  x->AnchorAllSides(nullptr, 0, 0, 0, 0);
  y->AnchorAllSides(nullptr, 0, 0, 0, 0);
  // Y is still pending in the panel's realign when X gets its bounds, so starting a second realign
  // over Y at that point must fail.
  x->OnBounds = [y](TProbe&) { y->Realign(); };
  EXPECT_EQ(L"Element was processed in another realign TProbe.Y",
            RaisedText([&] { panel->SetBoundsPx({5, 0, 205, 100}); }));
  EXPECT_EQ(0, form->RealignLevel);
  EXPECT_FALSE(AnyPending(*form));

  x->OnBounds = nullptr;
  // The failed layout moved X but not Y. Both still come out right, because positions are computed
  // from the stored distances and not from where the elements happen to be: 20 + 10 = 30 and 20 +
  // 50 = 70.
  panel->SetBoundsPx({20, 0, 220, 100});
  EXPECT_EQ("30,10,60,40", RectText(x->BoundsRect));
  EXPECT_EQ("70,10,100,40", RectText(y->BoundsRect));

  // An unbalanced level is logged and left at 0.
  testsupport::TCapturingDebug log;
  x->OnBounds = [&form](TProbe&) { form->RealignLevel = 0; };
  panel->SetBoundsPx({0, 0, 200, 100});
  EXPECT_TRUE(log.Has(L"Error: RealignLevel count error"));
  EXPECT_EQ(0, form->RealignLevel);
}

TEST(SFormsAnchors, DetachingDuringALayoutIsLoggedAndProceeds) {
  auto form = MakeForm(400, 300);
  TProbe* panel = Named(form.get(), L"P", {0, 0, 200, 100});
  TProbe* x = Named(panel, L"X", {10, 10, 40, 40});
  x->AnchorAllSides(nullptr, 0, 0, 0, 0);
  TProbe* w = Named(panel, L"W", {100, 10, 120, 20});  // moved by the move itself, not by a realign
  // X is anchored and gets its bounds from the realign; W has no anchors and is moved by
  // MoveBoundsRel itself. The hook therefore fires in a different phase in each row, and the
  // logged text names that phase.
  struct {
    const char* Case;
    bool Move;
    const wchar_t* Text;
  } rows[] = {{"realign", false, L"RealignError: Assigning parent to nil is deprecated in realigning. TProbe.Z"},
              {"move", true, L"RealignError: Assigning parent to nil is deprecated in MoveBoundsRel. TProbe.Z"}};
  for (const auto& row : rows) {
    TProbe* z = Named(form.get(), L"Z", {300, 0, 310, 10});
    TProbe* hooked = row.Move ? w : x;
    hooked->OnBounds = [z](TProbe&) { z->SetParent(nullptr); };
    testsupport::TCapturingDebug log;
    if (row.Move)
      panel->MoveBoundsRel(3, 0);
    else
      panel->SetBoundsPx({panel->BoundsRect.left + 10, 0, panel->BoundsRect.right + 10, 100});
    EXPECT_TRUE(log.Has(row.Text)) << row.Case;
    EXPECT_EQ(nullptr, z->Parent) << row.Case;
    EXPECT_EQ(1u, form->Children.size()) << row.Case;
    // The hook holds a pointer to Z, so it must go before Z is deleted, or the next row's layout
    // would call it on freed memory.
    hooked->OnBounds = nullptr;
    // Z was detached and no longer belongs to the form, so the test frees it.
    delete z;
  }
}
