/*
 * Keeps a tree of visual elements whose pixel bounds share one coordinate space, and lays it out,
 * hit-tests it and paints it into the form's back buffer. Construct links an element to its parent
 * and form, then gives it a skin. Bounds changes pass through SetBoundsPx, which refreshes anchor
 * distances and starts Realign, unless a realign is already running. Painting walks the tree from
 * first child to last, and point searches walk it backwards, so the last child is topmost.
 * Counters and lists on the form coordinate nested moves, realigns, timers and partial repaints.
 */
#include "setup/ui/sforms.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/ThreadUtil.h"
#include "setup/ui/sautomations.h"
#include "setup/ui/sskins.h"

// The destructor sets a slot to null when its element dies, so the slot does not keep a dangling
// pointer.
TVisualElement* MouseCallElements[4] = {nullptr, nullptr, nullptr, nullptr};

namespace {

const wchar_t* const RealignTag = L"RealignError:";

// May be null: thread checks and hot notifications are then skipped, and serial numbers come from
// GSerialCounter instead.
TElementHost* GHost = nullptr;
int32_t GSerialCounter = 0;
// Counts the reports made by the destructor, which stops reporting after five so that a repeated
// case cannot flood the log.
int32_t GMouseDestroyWarnings = 0;

// Throws instead of wrapping, so a coordinate near the int32 limits cannot silently turn into a
// rectangle with swapped edges.
int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t result;
  if (__builtin_add_overflow(a, b, &result)) throw ERangeError(L"Integer overflow");
  return result;
}

std::wstring Widen(const char* text) {
  std::wstring result;
  // Going through unsigned char keeps bytes from 0x80 up positive; a signed char would be
  // sign-extended into a wrong wide character.
  for (; *text; ++text) result += wchar_t(static_cast<unsigned char>(*text));
  return result;
}

bool SameRect(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Right and bottom edges are exclusive, so rectangles that merely touch do not intersect:
// {0,0,10,10} and {10,0,20,10} give left 10 and right 10, hence false and a zeroed result.
bool Intersect(const TRect& a, const TRect& b, TRect& out) {
  out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (out.left >= out.right || out.top >= out.bottom) {
    out = {0, 0, 0, 0};
    return false;
  }
  return true;
}

bool EmptyRect(const TRect& r) { return r.left >= r.right || r.top >= r.bottom; }

bool InRect(const TRect& r, TPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Empty rectangles are ignored on both sides. Starting from {0,0,0,0} and adding {10,10,20,20}
// gives {10,10,20,20}; a plain min/max would have stretched the union to the origin.
void UniteRect(TRect& into, const TRect& r) {
  if (EmptyRect(r)) return;
  if (EmptyRect(into)) {
    into = r;
    return;
  }
  into = {std::min(into.left, r.left), std::min(into.top, r.top), std::max(into.right, r.right),
          std::max(into.bottom, r.bottom)};
}

// Compares by address only, so the item is not dereferenced; a missing item leaves the list
// unchanged.
template <class T>
void EraseFirst(std::vector<T>& list, const void* item) {
  auto it = std::find_if(list.begin(), list.end(), [item](T e) { return static_cast<const void*>(e) == item; });
  if (it != list.end()) list.erase(it);
}

// Restores the buffer's clip when a paint step ends (also on exceptions).
class TClipSaver {
 public:
  // Savers nest: an inner one has to end before the outer one, which scoping ensures, or the wrong
  // clip would be left behind.
  explicit TClipSaver(TImage* buffer) : FBuffer(buffer), FClip(buffer->ClipRect) {}
  ~TClipSaver() { Restore(); }
  TClipSaver(const TClipSaver&) = delete;
  TClipSaver& operator=(const TClipSaver&) = delete;
  // Narrows the clip to the rectangle; false when nothing is left.
  bool Narrow(const TRect& rect) {
    TRect clip;
    bool any = Intersect(FBuffer->ClipRect, rect, clip);
    // The clip is stored even when it is empty. After a false result the caller must skip painting
    // and let the destructor bring the old clip back.
    FBuffer->ClipRect = clip;
    FBuffer->UpdateCanvasClip();
    return any;
  }
  void Restore() {
    if (SameRect(FBuffer->ClipRect, FClip)) return;
    FBuffer->ClipRect = FClip;
    FBuffer->UpdateCanvasClip();
  }

 private:
  TImage* FBuffer;
  TRect FClip;
};

// Sets the form's paint mode for a scope.
class TPaintModeSaver {
 public:
  // The old mode is remembered rather than assumed, so that a full paint nested in a partial one
  // returns to partial mode.
  TPaintModeSaver(TElementForm& form, bool partial) : FForm(form), FOld(form.PartialPaint) {
    form.PartialPaint = partial;
  }
  ~TPaintModeSaver() { FForm.PartialPaint = FOld; }
  TPaintModeSaver(const TPaintModeSaver&) = delete;
  TPaintModeSaver& operator=(const TPaintModeSaver&) = delete;

 private:
  TElementForm& FForm;
  bool FOld;
};

}  // namespace

void SetElementHost(TElementHost* host) { GHost = host; }
TElementHost* ElementHost() { return GHost; }

// ---------------------------------------------------------------- TElementForm

int32_t TElementForm::ScaleToPixels(uint8_t rounding, double value) const {
  int32_t dpi = Dpi();
  // A DPI of 0 means that logical units are pixels; otherwise 96 DPI is the 1:1 scale.
  long double scaled = dpi == 0 ? static_cast<long double>(value) : static_cast<long double>(value) * dpi / 96.0L;
  long double rounded;
  // For 10 units at 120 DPI the scaled value is 12.5: kinds 1 and 3 give 12 and kind 2 gives 13.
  // Kinds 1 and 3 differ below zero, where -12.5 becomes -12 and -13. Other kinds round to
  // nearest, with ties going to even in the default rounding mode.
  switch (rounding) {
    case 1: rounded = truncl(scaled); break;
    case 2: rounded = ceill(scaled); break;
    case 3: rounded = floorl(scaled); break;
    default: rounded = nearbyintl(scaled); break;
  }
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) throw ERangeError();
  return int32_t(rounded);
}

// The result is not rounded: 12 pixels at 120 DPI are 9.6 units. Converting that back with
// rounding kind 0 returns 12.
double TElementForm::PixelsToLogical(int32_t pixels) const {
  int32_t dpi = Dpi();
  return dpi == 0 ? double(pixels) : double(pixels) * 96.0 / dpi;
}

TRectF TElementForm::RectToLogical(const TRect& rect) const {
  return {PixelsToLogical(rect.left), PixelsToLogical(rect.top), PixelsToLogical(rect.right),
          PixelsToLogical(rect.bottom)};
}

// These lists hold plain pointers, so a dying element has to leave them before the form walks them
// again.
void TElementForm::ForgetListedElement(TVisualElement& element) {
  EraseFirst(MovedElements, &element);
  EraseFirst(TimerElements, &element);
  EraseFirst(Effects, static_cast<TVisualElement*>(&element));
}

// ---------------------------------------------------------------- anchors

int32_t GetRectSide(const TRect& rect, int side) {
  switch (side) {
    case asLeft: return rect.left;
    case asRight: return rect.right;
    case asTop: return rect.top;
    case asBottom: return rect.bottom;
    default: throw Exception(L"GetRectSide: Unknown TAnchorSide value");
  }
}

void SetRectSide(TRect& rect, int side, int32_t value) {
  switch (side) {
    case asLeft: rect.left = value; break;
    case asRight: rect.right = value; break;
    case asTop: rect.top = value; break;
    case asBottom: rect.bottom = value; break;
    default: throw Exception(L"SetRectSide: Unknown TAnchorSide value");
  }
}

// The side selects only the axis; the position is measured from the left or top edge. With left
// 100, right 301 and fraction 0.5, the length 201 gives 100.5, which rounds to 100 in the default
// mode, so the position is 200.
int32_t AnchorPosition(const TRect& rect, int side, float fraction) {
  bool vertical = side == asTop || side == asBottom;
  int64_t start = vertical ? rect.top : rect.left;
  // Taken in 64 bits because the difference of two int32 edges can exceed the int32 range.
  int64_t length = vertical ? int64_t(rect.bottom) - rect.top : int64_t(rect.right) - rect.left;
  double offset = std::nearbyint(double(fraction) * double(length));
  double position = double(start) + offset;
  if (!(position >= INT32_MIN && position <= INT32_MAX)) throw ERangeError(L"Integer overflow");
  return int32_t(position);
}

// Stores how far the element's side lies before the anchor point; ComputeBounds subtracts the same
// value. With the anchor point at 200 and the element's right side at 190 the distance is 10, so
// when the point moves to 260 the side follows to 250.
void TAnchors::UpdateDistances(const TVisualElement& element) {
  for (int side = 0; side < 4; ++side) {
    TEntry& entry = Entries[side];
    if (!entry.Target) continue;
    int64_t distance = int64_t(AnchorPosition(entry.Target->BoundsRect, side, entry.Fraction)) -
                       GetRectSide(element.BoundsRect, side);
    if (distance < INT32_MIN || distance > INT32_MAX) throw ERangeError(L"Integer overflow");
    entry.Distance = int32_t(distance);
  }
}

// Returns false while a target still waits for its own placement, since its bounds are not final;
// rect then holds the element's current bounds. Sides without a target keep their present value,
// so anchoring one side alone stretches the element.
bool TAnchors::ComputeBounds(const TVisualElement& element, TRect& rect, bool ignorePending) const {
  rect = element.BoundsRect;
  if (!ignorePending)
    for (const TEntry& entry : Entries)
      if (entry.Target && entry.Target->RealignPending) return false;
  for (int side = 0; side < 4; ++side) {
    const TEntry& entry = Entries[side];
    if (!entry.Target) continue;
    int32_t position = AnchorPosition(entry.Target->BoundsRect, side, entry.Fraction);
    if (__builtin_sub_overflow(position, entry.Distance, &position)) throw ERangeError(L"Integer overflow");
    SetRectSide(rect, side, position);
  }
  return true;
}

// Converts back to logical units with the old DPI and forward with the form's current one, so the
// form must already report its new DPI. A distance of 10 at 96 DPI becomes 15 at 144.
void TAnchors::RescaleDistances(int32_t oldDpi, const TElementForm& form) {
  for (TEntry& entry : Entries) {
    double logical = oldDpi == 0 ? double(entry.Distance) : double(entry.Distance) * 96.0 / oldDpi;
    entry.Distance = form.ScaleToPixels(0, logical);
  }
}

// ---------------------------------------------------------------- construction

TVisualElement::TVisualElement() = default;

// Runs once the object is fully built, because RequiredSkinClass and AfterConstruction have
// derived versions that a call from the base constructor could not reach.
void TVisualElement::Construct(TSkinId skinId, TVisualElement* parent) {
  Serial = GHost ? GHost->NextElementSerial() : ++GSerialCounter;
  if (!parent) {
    TElementForm* form = AsForm();
    // An element without a parent is accepted only if it is itself a form.
    if (!form) throw Exception(ClassName() + L" aParent is nil");
    FIsFormRoot = true;
    Form = form;
    Name = ClassName();
    FollowsRightToLeft = true;
  } else {
    // The counter is not lowered when a child leaves, so a number is not handed out twice under
    // the same parent.
    parent->ChildCounter = CheckedAdd(parent->ChildCounter, 1);
    Name = ClassName() + std::to_wstring(parent->ChildCounter);
    SetParent(parent);
  }
  // Follows the linking step because SkinChanged invalidates through Form.
  SetSkinId(skinId);
  AfterConstruction();
}

TVisualElement::~TVisualElement() {
  for (TVisualElement*& slot : MouseCallElements) {
    if (slot != this) continue;
    slot = nullptr;
    if (GMouseDestroyWarnings < 5) {
      ++GMouseDestroyWarnings;
      GlobalDebug().RaiseAndLog(L"trying to destroy element inside mouse event");
    }
  }
  // A form root's own form part is gone by now: the form has already freed
  // its tree and dropped its lists.
  if (Form && !FIsFormRoot) {
    Form->ForgetListedElement(*this);
    Form->ForgetElement(*this);
    // HasDependents spares a walk over the whole tree for elements that nobody was ever anchored
    // to.
    if (HasDependents) DropAnchorsTo(Form->FormElement());
  }
  // Must precede DestroyChildren, since it reaches the descendants through Children.
  ReleaseAutomation();
  DestroyChildren();
  SetParent(nullptr);
  FPrivateSkin.reset();
  // Skin may have pointed into the private skin freed just before.
  Skin = nullptr;
  Anchors.reset();
}

// Entries aimed at this element are reset, so its former dependents keep the sides they have now
// and ComputeBounds no longer reads a freed target.
void TVisualElement::DropAnchorsTo(TVisualElement& root) {
  if (root.Anchors)
    for (TAnchors::TEntry& entry : root.Anchors->Entries)
      if (entry.Target == this) entry = TAnchors::TEntry();
  for (TVisualElement* child : root.Children) DropAnchorsTo(*child);
}

void TVisualElement::ThreadCheck() {
  if (!NoThreadCheck && GHost) GHost->CheckMainThread();
}

// ---------------------------------------------------------------- tree

void TVisualElement::CheckDetach() {
  if (!Form) return;
  const wchar_t* text = nullptr;
  if (Form->RealignLevel > 0)
    text = L"Assigning parent to nil is deprecated in realigning. ";
  else if (Form->InMoveBoundsRel > 0)
    text = L"Assigning parent to nil is deprecated in MoveBoundsRel. ";
  if (!text) return;
  try {
    // Thrown and caught on the spot to hand the log a real exception object; the detach itself
    // still goes ahead.
    throw Exception(text + ClassName() + L"." + Name);
  } catch (const Exception& e) {
    GlobalDebug().Exception(&e, RealignTag);
  }
}

// Parent keeps its old value until the last line, because CheckDetach, the list removal and the
// detach branch below work from it. A new child is appended and so becomes the topmost one.
void TVisualElement::SetParent(TVisualElement* parent) {
  if (parent == Parent) return;
  if (Parent) {
    CheckDetach();
    EraseFirst(Parent->Children, this);
  }
  if (parent) {
    if (std::find(parent->Children.begin(), parent->Children.end(), this) == parent->Children.end())
      parent->Children.push_back(this);
    SetFormRecursive(parent->Form);
    // Taken once when attaching; a later change in the parent does not reach the child through
    // this field.
    FollowsRightToLeft = parent->UsesRightToLeft();
  } else {
    // Only an element that had a parent loses its form here. The early return above means that an
    // element without a parent does not get this far with null.
    if (Parent) SetFormRecursive(nullptr);
    FollowsRightToLeft = true;
  }
  Parent = parent;
}

void TVisualElement::SetFormRecursive(TElementForm* form) {
  Form = form;
  for (TVisualElement* child : Children) child->SetFormRecursive(form);
}

bool TVisualElement::HasAncestor(const TVisualElement* element) const {
  for (const TVisualElement* p = Parent; p; p = p->Parent)
    if (p == element) return true;
  return false;
}

int32_t TVisualElement::ChildIndex(const TVisualElement* child) const {
  auto it = std::find(Children.begin(), Children.end(), child);
  return it == Children.end() ? -1 : int32_t(it - Children.begin());
}

// Each child is unlinked before it is deleted, so its destructor's SetParent(nullptr) returns at
// once and does not touch this list during the loop. Its Form stays set, so it can still remove
// itself from the form's lists.
void TVisualElement::DestroyChildren() {
  while (!Children.empty()) {
    TVisualElement* child = Children.back();
    Children.pop_back();
    child->Parent = nullptr;
    delete child;
  }
}

// The end of the list is the front: it is painted last and searched first.
void TVisualElement::BringChildToFront(TVisualElement& child) {
  if (child.Parent != this) return;
  EraseFirst(Children, &child);
  Children.push_back(&child);
}

void TVisualElement::SendChildToBack(TVisualElement& child) {
  if (child.Parent != this) return;
  EraseFirst(Children, &child);
  Children.insert(Children.begin(), &child);
}

// Descendants release their providers before the element releases its own.
void TVisualElement::ReleaseAutomation() {
  for (size_t i = Children.size(); i-- > 0;) Children[i]->ReleaseAutomation();
  ReleaseAutomationProvider(AutomationProvider);
}

// ---------------------------------------------------------------- simple slots

void TVisualElement::SetWidthPx(int32_t width) {
  TRect r = BoundsRect;
  // The left edge stays fixed and the right one moves; the sum is checked for overflow.
  r.right = CheckedAdd(r.left, width);
  SetBoundsPx(r);
}

void TVisualElement::SetHeightPx(int32_t height) {
  TRect r = BoundsRect;
  r.bottom = CheckedAdd(r.top, height);
  SetBoundsPx(r);
}

void TVisualElement::SetName(const std::wstring& text) { Name = text; }

// Descendants are told although their own Visible flag did not change, since whether they show
// depends on their ancestors too.
void TVisualElement::VisibleChanged() {
  for (size_t i = Children.size(); i-- > 0;) Children[i]->VisibleChanged();
}

void TVisualElement::EnabledChanged() {
  for (size_t i = Children.size(); i-- > 0;) Children[i]->EnabledChanged();
}

bool TVisualElement::GetEnabled() { return Enabled; }

void TVisualElement::SetEnabled(bool value) {
  if (value == Enabled) return;
  ThreadCheck();
  Enabled = value;
  if (Form) {
    // An element that can no longer take input must not hold the focus.
    if (!value && Form->FocusedControl() == this) Form->SetFocusedControl(nullptr);
    // The element under the pointer may be a different one now, although the mouse did not move.
    Form->RequestHotCheck();
  }
  Invalidate();
}

void TVisualElement::SetVisible(bool value) {
  if (value == Visible) return;
  ThreadCheck();
  Visible = value;
  if (Form) {
    if (!value && Form->FocusedControl() == this) Form->SetFocusedControl(nullptr);
    Form->RequestHotCheck();
  }
  Invalidate();
  // Comes last, so that overrides see the new flag and a form that has already dropped the focus.
  VisibleChanged();
}

void TVisualElement::FormMoved() {
  for (TVisualElement* child : Children) child->FormMoved();
}

void TVisualElement::SizeChanged() {
  for (TVisualElement* child : Children) child->SizeChanged();
}

// The host hears first, then the news climbs through ChildHotChanged to the root, passing this
// element along unchanged.
void TVisualElement::HotChanged() {
  if (GHost) GHost->HotElementChanged(*this);
  if (Parent) Parent->ChildHotChanged(*this);
}

void TVisualElement::ChildHotChanged(TVisualElement& element) {
  if (Parent && Parent != this) Parent->ChildHotChanged(element);
}

void TVisualElement::SkinChanged() {
  if (Skin) Skin->MarkUsed();
  Invalidate();
}

// Mode 1 lets the point through, and mode 0 does so while the element is disabled; other modes
// accept it even then. A hit code of 0 leaves the caller's code untouched but still counts as a
// hit.
bool TVisualElement::HitTest(TPoint point, int32_t& code) {
  if (HitTestMode == 1) return false;
  if (HitTestMode == 0 && !GetEnabled()) return false;
  int32_t hit = GetHitCode(point);
  if (hit != 0) code = hit;
  return true;
}

void TVisualElement::MouseWheel(TPoint point, const TWheelInfo& rec) {
  if (Parent) Parent->MouseWheel(point, rec);
}

bool TVisualElement::KeyAction(const TKeyRecord& rec) {
  // The root stops here, because forwarding to itself would recurse without end.
  if (!Form || &Form->FormElement() == this) return false;
  return Form->FormElement().KeyAction(rec);
}

void TVisualElement::GetHintText(std::wstring& text) { text = GetEnabled() ? HintText : DisabledHintText; }

bool TVisualElement::HasHint() {
  std::wstring text;
  GetHintText(text);
  return !text.empty();
}

bool TVisualElement::IsFocused() { return Form && Form->FocusedControl() == this && Form->IsActive(); }

bool TVisualElement::IsHotElement() { return Form && Form->HotElement() == this; }

// Each clipping ancestor is compared only with its direct child. The rectangles can be intersected
// without an offset because bounds are not relative to the parent.
bool TVisualElement::IsShowing() {
  if (!Visible) return false;
  if (!Parent) return true;
  TRect common;
  if (Parent->ClipsChildren && !Intersect(BoundsRect, Parent->BoundsRect, common)) return false;
  return Parent->IsShowing();
}

void TVisualElement::GetChildrenRect(TRect& rect) {
  rect = {0, 0, 0, 0};
  for (TVisualElement* child : Children)
    if (child->Visible) UniteRect(rect, child->BoundsRect);
}

// Index 0 means no choice made: the override is tried first, then the skin's cursor, then the
// parent. A mouse-transparent element defers to its parent even if it has a cursor of its own.
uint8_t TVisualElement::GetCursorIndex() {
  uint8_t index = CursorOverride;
  if (index == 0)
    if (auto* skin = dynamic_cast<TControlSkin*>(Skin)) index = skin->Cursor;
  if ((index == 0 || MouseTransparent) && Parent && Parent != this) return Parent->GetCursorIndex();
  return index;
}

bool TVisualElement::CanFocusNow() { return IsShowing() && GetEnabled() && CanFocus(); }

// ---------------------------------------------------------------- search

TRect TVisualElement::TestRect() {
  // Bounds are kept unmirrored, so they are flipped here for comparison with pointer positions. In
  // a form 400 wide, left 10 and right 60 become 340 and 390; the width of 50 is kept.
  TRect r = BoundsRect;
  if (Form && Form->RightToLeft && UsesRightToLeft()) {
    int32_t width = Form->FormElement().GetWidthPx();
    r.left = width - BoundsRect.right;
    r.right = width - BoundsRect.left;
  }
  return r;
}

bool TVisualElement::ContainsPoint(TPoint point) { return InRect(TestRect(), point); }

bool TVisualElement::AcceptsMouseAt(TPoint point) { return !MouseTransparent && ContainsPoint(point); }

// Children are asked first, topmost first, and only if the point lies inside this element, so
// parts of a child that stick out are not found. A hidden element, or a disabled one unless the
// query includes those, hides its whole subtree.
bool TVisualElement::FindElementAt(TFindQuery& query) {
  if (!Visible) return false;
  if (!query.IncludeDisabled && !GetEnabled()) return false;
  bool inside = InRect(TestRect(), query.Point);
  if (inside)
    for (size_t i = Children.size(); i-- > 0;)
      if (Children[i]->FindElementAt(query)) return true;
  // A plain query looks at the rectangle alone; otherwise a mouse-transparent element is passed
  // over, though its children were still searched.
  bool qualifies = query.PlainRect ? inside : AcceptsMouseAt(query.Point);
  if (!qualifies) return false;
  // A visitor that returns false rejects the element, and the search goes on with whatever lies
  // beneath it.
  return query.Visitor ? query.Visitor(query, *this) : true;
}

// The query is local to this call, so the caller learns which element matched only from the
// visitor; without one, the result says merely that there is a match.
bool TVisualElement::FindElementAtPoint(TPoint point, bool includeDisabled, TFindVisitor visitor,
                                        intptr_t argument) {
  TFindQuery query;
  query.Point = point;
  query.IncludeDisabled = includeDisabled;
  query.Visitor = visitor;
  query.Argument = argument;
  query.PlainRect = false;
  return FindElementAt(query);
}

// ---------------------------------------------------------------- bounds

void TVisualElement::SetBoundsPx(const TRect& rect) {
  if (SameRect(rect, BoundsRect)) return;
  BoundsRect = rect;
  // Notes the element once per outermost MoveBoundsRel, so that the pass over the children can
  // tell who has already been moved by layout.
  if (Form && Form->InMoveBoundsRel > 0 && !MovedMark) {
    MovedMark = true;
    Form->MovedElements.push_back(this);
  }
  // During a realign the distances are the input of the layout and must stay as they are. Outside
  // one, a direct move redefines them, and that has to happen before Realign, which would
  // otherwise pull the element back to its old place.
  if (!Form || Form->RealignLevel <= 0) {
    if (Anchors) Anchors->UpdateDistances(*this);
    if (HasDependents) Realign();
  }
  Invalidate();
  if (Form) Form->RequestHotCheck();
}

void TVisualElement::MoveBoundsRel(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  // All four edges are computed before anything changes, so an overflow here leaves this element
  // where it was.
  TRect moved{CheckedAdd(BoundsRect.left, dx), CheckedAdd(BoundsRect.top, dy), CheckedAdd(BoundsRect.right, dx),
              CheckedAdd(BoundsRect.bottom, dy)};
  TElementForm* form = Form;
  if (!form) {
    // Detached: no layout runs, so each element is reached once anyway.
    SetBoundsPx(moved);
    for (TVisualElement* child : Children) child->MoveBoundsRel(dx, dy);
    return;
  }
  ++form->InMoveBoundsRel;
  // Only the outermost call clears the marks; clearing them in a nested call would let an outer
  // loop move an element twice.
  auto lower = [form] {
    if (form->InMoveBoundsRel <= 0) {
      GlobalDebug().Error(L"InMoveBoundsRel count error");
      return;
    }
    if (--form->InMoveBoundsRel > 0) return;
    for (TVisualElement* element : form->MovedElements) element->MovedMark = false;
    form->MovedElements.clear();
  };
  try {
    // May realign this subtree. If that already carries an anchored child along by dx, its
    // MovedMark makes the loop below skip it, so it does not shift by twice dx.
    SetBoundsPx(moved);
    for (size_t i = 0; i < Children.size(); ++i)
      if (!Children[i]->MovedMark) Children[i]->MoveBoundsRel(dx, dy);
  } catch (...) {
    // Without this a failed move would leave the count raised, and later bounds changes would go
    // on collecting marks.
    lower();
    throw;
  }
  lower();
}

void TVisualElement::SetLeftPx(int32_t left) {
  SetBoundsPx({left, BoundsRect.top, CheckedAdd(left, GetWidthPx()), BoundsRect.bottom});
}

void TVisualElement::SetTopPx(int32_t top) {
  SetBoundsPx({BoundsRect.left, top, BoundsRect.right, CheckedAdd(top, GetHeightPx())});
}

// Moves one edge and so changes the width, whereas SetLeftPx and SetTopPx shift the element and
// keep its size.
void TVisualElement::SetRightPx(int32_t right) {
  SetBoundsPx({BoundsRect.left, BoundsRect.top, right, BoundsRect.bottom});
}

void TVisualElement::SetBottomPx(int32_t bottom) {
  SetBoundsPx({BoundsRect.left, BoundsRect.top, BoundsRect.right, bottom});
}

void TVisualElement::SetSizePx(int32_t width, int32_t height) {
  SetBoundsPx({BoundsRect.left, BoundsRect.top, CheckedAdd(BoundsRect.left, width),
               CheckedAdd(BoundsRect.top, height)});
}

// Gives the coordinates of the last pixel inside, as the stored right and bottom are exclusive:
// {0,0,10,10} becomes {0,0,9,9}.
TRect TVisualElement::GetInnerRect() const {
  return {BoundsRect.left, BoundsRect.top, BoundsRect.right - 1, BoundsRect.bottom - 1};
}

// Without a form there is no DPI, so units map 1:1 to pixels.
int32_t TVisualElement::ToPixels(double value) const {
  if (Form) return Form->ScaleToPixels(0, value);
  double rounded = std::nearbyint(value);
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) throw ERangeError();
  return int32_t(rounded);
}

double TVisualElement::ToLogical(int32_t pixels) const { return Form ? Form->PixelsToLogical(pixels) : pixels; }

double TVisualElement::GetLeft() const { return ToLogical(BoundsRect.left); }
double TVisualElement::GetTop() const { return ToLogical(BoundsRect.top); }
double TVisualElement::GetRight() const { return ToLogical(BoundsRect.right); }
double TVisualElement::GetBottom() const { return ToLogical(BoundsRect.bottom); }
double TVisualElement::GetWidth() const { return ToLogical(GetWidthPx()); }
double TVisualElement::GetHeight() const { return ToLogical(GetHeightPx()); }

TRectF TVisualElement::GetBounds() const {
  return {ToLogical(BoundsRect.left), ToLogical(BoundsRect.top), ToLogical(BoundsRect.right),
          ToLogical(BoundsRect.bottom)};
}

TRectF TVisualElement::GetClientRectF() {
  TRect r;
  GetClientRect(r);
  return {ToLogical(r.left), ToLogical(r.top), ToLogical(r.right), ToLogical(r.bottom)};
}

void TVisualElement::SetLeft(double value) { SetLeftPx(ToPixels(value)); }
void TVisualElement::SetTop(double value) { SetTopPx(ToPixels(value)); }
void TVisualElement::SetWidth(double value) { SetWidthPx(ToPixels(value)); }
void TVisualElement::SetHeight(double value) { SetHeightPx(ToPixels(value)); }
void TVisualElement::SetBounds(const TRectF& rect) { SetBoundsPx(LogicalRectToPixels(rect)); }

// Mode 1 rounds position and size separately, so equal logical sizes give equal pixel sizes;
// otherwise edges are rounded, so adjoining rectangles keep a common edge. At 96 DPI, left 0.4 and
// right 1.6 give 0 to 1 in mode 1 (the width 1.2 rounds to 1) and 0 to 2 otherwise.
TRect TVisualElement::LogicalRectToPixels(const TRectF& rect) const {
  if (BoundsMode == 1) {
    int32_t left = ToPixels(rect.Left), top = ToPixels(rect.Top);
    int32_t width = ToPixels(rect.Right - rect.Left), height = ToPixels(rect.Bottom - rect.Top);
    return {left, top, CheckedAdd(left, width), CheckedAdd(top, height)};
  }
  return {ToPixels(rect.Left), ToPixels(rect.Top), ToPixels(rect.Right), ToPixels(rect.Bottom)};
}

// Writes the bounds directly, so no realign, distance update or repaint follows. A second call
// with the same form width restores the original.
void TVisualElement::MirrorBoundsInForm() {
  if (!Form) return;
  int32_t width = Form->FormElement().GetWidthPx();
  int32_t left = BoundsRect.left;
  BoundsRect.left = width - BoundsRect.right;
  BoundsRect.right = width - left;
}

// Needs the form to report the new DPI already: the old one leads back to logical units and
// ToPixels applies the new. A right edge of 100 at 96 DPI becomes 150 at 144. Bounds are written
// without SetBoundsPx, as the distances and the descendants are rescaled here rather than by a
// realign.
void TVisualElement::ChangeScale(int32_t oldDpi) {
  auto logical = [oldDpi](int32_t edge) { return oldDpi == 0 ? double(edge) : double(edge) * 96.0 / oldDpi; };
  TRectF rect{logical(BoundsRect.left), logical(BoundsRect.top), logical(BoundsRect.right),
              logical(BoundsRect.bottom)};
  BoundsRect = LogicalRectToPixels(rect);
  if (Anchors && Form) Anchors->RescaleDistances(oldDpi, *Form);
  Invalidate();
  for (size_t i = Children.size(); i-- > 0;) Children[i]->ChangeScale(oldDpi);
}

// ---------------------------------------------------------------- skin and repaint

void TVisualElement::SetSkinId(TSkinId id) {
  // The test for Skin lets the first call through even if the id equals the initial SkinId.
  if (Skin && id == SkinId) return;
  const TSkinClassRef& required = RequiredSkinClass();
  // The new skin is found and checked before the old one goes, so that a
  // refused id leaves the element with a usable skin.
  std::unique_ptr<TSkin> privateSkin;
  TSkin* skin = nullptr;
  // Id 0 stands for a skin that belongs to this element alone; library skins are not owned here.
  if (id == 0) {
    privateSkin = required.CreatePrivate();
    skin = privateSkin.get();
  } else {
    TSkinLibrary* library = SkinLibrary();
    // Ids above 62 are not looked up and end in the error below.
    if (library && id <= 62) skin = library->GetSkin(id);
    if (!skin) throw Exception(ClassName() + L" skin not found " + TSkinLibrary::SkinIdToStr(id));
    if (!required.Accepts(*skin))
      throw Exception(L"Skin class is not appropriate, Required=" + Widen(required.Name) +
                      L" GivenSkinId=" + TSkinLibrary::SkinIdToStr(id) + L" GivenClass=" +
                      Widen(skin->SkinClassName()));
  }
  // Frees the former private skin, which Skin may still point to until the next line replaces it.
  FPrivateSkin = std::move(privateSkin);
  Skin = skin;
  SkinId = id;
  SkinChanged();
}

void TVisualElement::Invalidate() {
  ThreadCheck();
  if (Form) Form->SetRepaintFlag();
}

// In a partial paint, mode 0 skips the element's own painting, mode 2 first redraws the parent's
// background beneath it, and other values paint just the element.
void TVisualElement::RequestRepaint(int32_t mode) {
  ThreadCheck();
  if (Form) Form->SetRepaintMode(mode);
  RepaintMode = mode;
}

void TVisualElement::StartTimer() {
  if (!Form) return;
  auto& list = Form->TimerElements;
  // The check keeps an element from being listed twice, so that one StopTimer is enough.
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void TVisualElement::StopTimer() {
  if (Form) EraseFirst(Form->TimerElements, this);
}

// ---------------------------------------------------------------- painting

void TVisualElement::PaintTree() {
  if (!Visible || !Form) return;
  TElementForm& form = *Form;
  TImage* buffer = form.BackBuffer();
  if (!buffer) return;
  TClipSaver clip(buffer);
  if (ClipsChildren && !clip.Narrow(BoundsRect)) return;
  // An element that does not follow right-to-left switches mirroring off for itself and its whole
  // subtree; both the form flag and the buffer must be put back on each way out.
  bool rtlOff = form.RightToLeft && !UsesRightToLeft();
  if (rtlOff) {
    form.RightToLeft = false;
    buffer->SetRightToLeft(false);
  }
  try {
    bool repainted = false;
    if (!form.PartialPaint) {
      // A full paint draws everything anyway, so a pending request is settled here.
      RepaintMode = 0;
      Paint();
    } else if (RepaintMode != 0) {
      if (RepaintMode == 2 && Parent) PaintParentBackground();
      Paint();
      repainted = true;
    }
    if (!Children.empty()) {
      BeginPaintChildren();
      try {
        // An element that has just painted itself has covered its children, so they must be
        // painted in full; otherwise each child decides by its own RepaintMode.
        TPaintModeSaver mode(form, repainted ? false : form.PartialPaint);
        for (size_t i = 0; i < Children.size(); ++i) Children[i]->PaintTree();
      } catch (...) {
        EndPaintChildren();
        throw;
      }
      EndPaintChildren();
    }
    if (repainted) {
      // After the element's own descendants, so that what lies above the
      // element stays above them too.
      PaintOverlappingSiblings(BoundsRect);
      // Cleared only after everything succeeded, so that an exception leaves the request standing
      // for the next paint.
      RepaintMode = 0;
    }
  } catch (...) {
    if (rtlOff) {
      form.RightToLeft = true;
      buffer->SetRightToLeft(true);
    }
    throw;
  }
  if (rtlOff) {
    form.RightToLeft = true;
    buffer->SetRightToLeft(true);
  }
}

// Runs only the parent's own Paint, cut to this element's bounds, so that neighbours outside are
// left untouched.
void TVisualElement::PaintParentBackground() {
  TImage* buffer = Form->BackBuffer();
  TClipSaver clip(buffer);
  if (clip.Narrow(BoundsRect)) Parent->Paint();
}

// Climbs from this element to the root and, at each level, repaints the later siblings that
// overlap the rectangle. With children A, B, C under P and a later sibling Q of P, repainting A
// redraws B and C first, then Q, which keeps the stacking order.
void TVisualElement::PaintOverlappingSiblings(const TRect& rect) {
  TElementForm& form = *Form;
  TVisualElement* root = &form.FormElement();
  TImage* buffer = form.BackBuffer();
  for (TVisualElement* element = this; element != root && element->Parent; element = element->Parent) {
    TVisualElement* parent = element->Parent;
    int32_t index = parent->ChildIndex(element);
    for (size_t i = size_t(index) + 1; i < parent->Children.size(); ++i) {
      TVisualElement* sibling = parent->Children[i];
      TRect common;
      if (!sibling->Visible || !Intersect(sibling->BoundsRect, rect, common)) continue;
      TClipSaver clip(buffer);
      if (!clip.Narrow(rect)) continue;
      // Full mode makes the sibling paint even though it has no request of its own, and keeps its
      // PaintTree from entering this method again.
      TPaintModeSaver mode(form, false);
      sibling->PaintTree();
    }
  }
}

// ---------------------------------------------------------------- anchored layout

TAnchors& TVisualElement::GetAnchors() {
  if (!Anchors) Anchors = std::make_unique<TAnchors>();
  return *Anchors;
}

// Bit n of the mask selects side n. The target must not be null; AnchorAllSides replaces null with
// the parent before calling.
void TVisualElement::SetAnchor(TVisualElement* target, uint8_t sideMask, float fraction) {
  TAnchors& anchors = GetAnchors();
  for (int side = 0; side < 4; ++side) {
    if (!(sideMask & (1 << side))) continue;
    anchors.Entries[side].Target = target;
    anchors.Entries[side].Fraction = fraction;
  }
  target->HasDependents = true;
  target->RealignPending = false;
  // Distances are measured from the present bounds, so setting an anchor does not move the
  // element.
  anchors.UpdateDistances(*this);
}

void TVisualElement::AnchorAllSides(TVisualElement* target, float left, float top, float right, float bottom) {
  if (!target) target = Parent;
  SetAnchor(target, AnchorLeft, left);
  SetAnchor(target, AnchorTop, top);
  SetAnchor(target, AnchorRight, right);
  SetAnchor(target, AnchorBottom, bottom);
}

// False means that a target has not been placed yet and the element must be tried again; an
// element without anchors counts as placed.
bool TVisualElement::ApplyAnchors() {
  if (!Anchors) return true;
  TRect rect;
  bool ready = Anchors->ComputeBounds(*this, rect, false);
  if (ready && !SameRect(rect, BoundsRect)) SetBoundsPx(rect);
  return ready;
}

// An element already marked belongs to a realign still in progress, and sharing it would corrupt
// that one's count, hence the exception. Elements are recorded as they are marked, so that the
// caller can release them if a later one throws.
void TVisualElement::MarkRealignPending(TVisualElementDynArray& marked) {
  if (RealignPending)
    throw Exception(L"Element was processed in another realign " + ClassName() +
                    (Name.empty() ? std::wstring() : L"." + Name));
  RealignPending = true;
  marked.push_back(this);
  for (TVisualElement* child : Children) child->MarkRealignPending(marked);
}

// One pass from parent to children. An element whose target comes later in the tree fails here and
// is picked up by the next pass.
void TVisualElement::ApplyPendingAnchors(int32_t& applied) {
  if (RealignPending && ApplyAnchors()) {
    RealignPending = false;
    ++applied;
  }
  for (size_t i = 0; i < Children.size(); ++i) Children[i]->ApplyPendingAnchors(applied);
}

bool TVisualElement::AppendRealignDump(const std::wstring& path, std::wstring& text) {
  // Built before text is written, because RaiseRealignError passes the same string as path and as
  // text.
  std::wstring own = path + L"->" + ClassName() + L"." + Name;
  if (RealignPending) {
    // Replaces the text with the path of the first waiting element, found depth first, and adds
    // the targets it waits for; the search then stops.
    text = own;
    if (Anchors)
      for (int side = 0; side < 4; ++side) {
        const TAnchors::TEntry& entry = Anchors->Entries[side];
        if (entry.Target && entry.Target->RealignPending)
          text += L"\r\nBase: (" + std::to_wstring(side) + L")" + entry.Target->Name + L" " +
                  std::to_wstring(entry.Distance);
      }
    return true;
  }
  for (TVisualElement* child : Children)
    if (child->AppendRealignDump(own, text)) return true;
  return false;
}

void TVisualElement::RaiseRealignError() {
  std::wstring text = L"ProcessRealigining error";
  AppendRealignDump(text, text);
  GlobalDebug().Error(text, RealignTag);
  throw Exception(text);
}

void TVisualElement::Realign() {
  if (!Form) return;
  TElementForm& form = *Form;
  // While this is above zero, SetBoundsPx neither changes distances nor starts another realign.
  ++form.RealignLevel;
  TVisualElementDynArray marked;
  auto finish = [&form, &marked] {
    // Whatever this realign marked and did not apply is released, so that
    // a failed realign does not block every later one.
    for (TVisualElement* element : marked) element->RealignPending = false;
    if (form.RealignLevel == 0)
      GlobalDebug().Error(L"RealignLevel count error");
    else
      --form.RealignLevel;
  };
  try {
    MarkRealignPending(marked);
    int32_t applied = 0;
    // Repeats passes until all marked elements are placed. With siblings A, B, C where A hangs on
    // B and B on C, pass one places C, pass two B and pass three A.
    while (applied < int32_t(marked.size())) {
      int32_t before = applied;
      ApplyPendingAnchors(applied);
      // A pass without progress means that the remaining elements wait for each other, as in a
      // cycle; further passes would loop forever.
      if (applied == before) RaiseRealignError();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---------------------------------------------------------------- effects

TVisualEffectBase::TVisualEffectBase() {
  // The pointer passes through to the elements beneath the effect.
  MouseTransparent = true;
  ClipsChildren = false;
}

TVisualEffectBase::~TVisualEffectBase() {
  // Done here as well as in the base destructor; the second removal finds nothing and does no
  // harm.
  if (Form) EraseFirst(Form->Effects, this);
  FreeCachedImages();
}

// Effects start hidden, and therefore without a timer.
void TVisualEffectBase::AfterConstruction() { SetVisible(false); }

// The timer runs just while the effect's own flag is on, so a hidden effect costs no ticks.
void TVisualEffectBase::VisibleChanged() {
  TVisualElement::VisibleChanged();
  if (Visible)
    StartTimer();
  else
    StopTimer();
}

const TSkinClassRef& TVisualEffectBase::RequiredSkinClass() const { return SkinClassOf<TVisualEffectSkin>(); }

bool TVisualEffectBase::AcceptsTarget(TVisualElement& target) { return target.Visible && target.GetEnabled(); }

// Keeps a plain pointer that the effect does not own. Targets and CachedImages share their index,
// so they must stay equally long; a target added twice is drawn twice.
void TVisualEffectBase::AddTarget(TVisualElement* target) {
  Targets.push_back(target);
  CachedImages.resize(Targets.size());
}

// The first target counts even when hidden, while later ones must be visible to widen the area.
TRect TVisualEffectBase::GetEffectRect() const {
  if (Targets.empty()) return {0, 0, 0, 0};
  TRect rect = Targets[0]->BoundsRect;
  for (size_t i = 1; i < Targets.size(); ++i)
    if (Targets[i]->Visible) UniteRect(rect, Targets[i]->BoundsRect);
  return rect;
}

void TVisualEffectBase::Paint() {
  TRect rect = GetEffectRect();
  if (EmptyRect(rect)) return;
  // Preparation is repeated only when the covered area changes. EffectRect still holds the old
  // area during PrepareEffect and the new one in EffectRectChanged.
  if (!SameRect(rect, EffectRect)) {
    PrepareEffect(rect);
    EffectRect = rect;
    EffectRectChanged();
  }
  // A target without a captured picture is drawn with null, which DrawEffect has to accept.
  for (size_t i = 0; i < Targets.size(); ++i)
    if (AcceptsTarget(*Targets[i])) DrawEffect(*Targets[i], i < CachedImages.size() ? CachedImages[i].get() : nullptr);
}

void TVisualEffectBase::CaptureTargets(TCanvas& canvas) {
  TImage* buffer = canvas.Image;
  CachedImages.resize(Targets.size());
  for (size_t i = 0; i < Targets.size(); ++i) {
    TVisualElement* target = Targets[i];
    const TRect& bounds = target->BoundsRect;
    {
      TClipSaver clip(buffer);
      TRect whole{0, 0, buffer->Width, buffer->Height};
      // Opened up to the whole buffer first, because the current clip may cut off part of the
      // target; the saver restores it when this block ends.
      buffer->ClipRect = whole;
      // A target entirely outside the buffer is skipped, and its picture stays as it was.
      if (!clip.Narrow(bounds)) continue;
      target->PaintTree();
    }
    int32_t width = target->GetWidthPx(), height = target->GetHeightPx();
    if (!CachedImages[i])
      CachedImages[i] = std::make_unique<TImage>(width, height, target->Name);
    else
      CachedImages[i]->SetSize(width, height, false);
    TImage& picture = *CachedImages[i];
    TRect area;
    // Only the part inside the buffer can be copied. For bounds starting at left -5 the area
    // starts at 0, and the pixels go to column 5 of the picture.
    if (!Intersect(bounds, TRect{0, 0, buffer->Width, buffer->Height}, area)) continue;
    for (int32_t y = area.top; y < area.bottom; ++y)
      std::copy(buffer->ScanLine(y) + area.left, buffer->ScanLine(y) + area.right,
                picture.ScanLine(y - bounds.top) + (area.left - bounds.left));
    // Must follow the copy, as it paints over the very pixels that were captured.
    canvas.FillRect(area, CoverColor, true);
  }
}

// The slots stay, so the indexes still match Targets; CaptureTargets creates the pictures again
// when needed.
void TVisualEffectBase::FreeCachedImages() {
  for (auto& picture : CachedImages) picture.reset();
}
