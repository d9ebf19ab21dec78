/*
 * Turns clicks, drags, wheel turns and outside calls into one integer position and places the
 * child elements to match it. Steps, body clicks, drags and the wheel all end in SetPosition,
 * which clamps the value and does nothing more if it is unchanged. LayoutParts converts units to
 * pixels and DragTo converts pixels back to units with the same GetPixelsPerUnit, so the roller
 * keeps pace with the pointer.
 */
#include "setup/ui/sscrollbar.h"

#include <algorithm>
#include <cmath>

#include "setup/ui/sapplication.h"

namespace {

constexpr int32_t MinRollerLength = 9;

int32_t RoundEven(double value) { return RoundByKind(value, 0); }

// The click handler keeps a reference to the bar, so the bar must outlive the part.
TButton* MakePart(TScrollBar& bar, TSkinId skinId, const wchar_t* name, void (TScrollBar::*handler)()) {
  TButton* part = CreateElement<TButton>(skinId, &bar);
  part->SetName(name);
  if (handler) part->OnClick = [&bar, handler](TVisualElement&) { (bar.*handler)(); };
  return part;
}

}  // namespace

// ----------------------------------------------------------- TRollerElement

TScrollBar* TRollerElement::GetScrollBar() { return dynamic_cast<TScrollBar*>(Parent); }

void TRollerElement::MouseDown(TPoint point, const TMouseRecord& rec) {
  TButton::MouseDown(point, rec);
  if (rec.Button != 1) return;
  if (TInputForm* input = InputFormOf(*this)) input->SetCapturedElement(this);
  SetDown(true);
  PressPoint = point;
  if (TScrollBar* bar = GetScrollBar()) PressPosition = bar->Position;
  Invalidate();
}

void TRollerElement::MouseMove(TPoint point, const TMouseRecord& rec) {
  TButton::MouseMove(point, rec);
  if (!IsDown()) return;
  // The distance runs from the press point and is added to the position held at the press, so
  // rounding does not build up over many moves.
  if (TScrollBar* bar = GetScrollBar()) bar->DragTo(PressPosition, point.y - PressPoint.y);
}

void TRollerElement::MouseUp(TPoint point, const TMouseRecord& rec) {
  if (rec.Button == 1) {
    TInputForm* input = InputFormOf(*this);
    if (input && input->CapturedElement() == this) input->SetCapturedElement(nullptr);
  }
  TButton::MouseUp(point, rec);
  Invalidate();
}

// --------------------------------------------------------------- TScrollBar

const TSkinClassRef& TScrollBar::RequiredSkinClass() const { return SkinClassOf<TScrollbarSkin>(); }

void TScrollBar::AfterConstruction() {
  TVisualElement::AfterConstruction();
  WheelStep = 10;
  WheelUsesAmount = 1;
  TScrollbarSkin& skin = GetSkin();
  // LayoutParts returns early until both Body and Roller exist. A zero skin id leaves a button
  // pointer null, which GetPartLength answers with 0.
  Body = MakePart(*this, skin.BodySkinId, L"Body", &TScrollBar::BodyClicked);
  if (skin.MinSkinId != 0) MinButton = MakePart(*this, skin.MinSkinId, L"Min", &TScrollBar::StepBack);
  if (skin.MaxSkinId != 0) MaxButton = MakePart(*this, skin.MaxSkinId, L"Max", &TScrollBar::StepForward);
  Roller = CreateElement<TRollerElement>(skin.RollerSkinId, this);
  Roller->SetName(L"Roller");
}

void TScrollBar::SetBoundsPx(const TRect& rect) {
  TVisualElement::SetBoundsPx(rect);
  LayoutParts();
}

void TScrollBar::MoveBoundsRel(int32_t dx, int32_t dy) {
  if (Form && Form->InMoveBoundsRel > 0) return;
  TVisualElement::MoveBoundsRel(dx, dy);
}

void TScrollBar::SetPosition(int32_t value) {
  // The lower limit is applied last and wins if the limits cross: with 0 to -5, a value of 3
  // becomes -5, then 0.
  value = std::max(std::min(value, Maximum), Minimum);
  // Returning before the events keeps a handler that writes the same position back from recursing.
  if (value == Position) return;
  Position = value;
  DoChange();
  LayoutParts();
  DoScroll();
}

void TScrollBar::SetMax(int32_t value) {
  if (value == Maximum) return;
  Maximum = value;
  if (value < Position)
    SetPosition(value);
  else
    LayoutParts();
}

void TScrollBar::SetMin(int32_t value) {
  if (value == Minimum) return;
  Minimum = value;
  if (Position < value)
    Position = value;
  else
    LayoutParts();
}

void TScrollBar::SetPageSize(int32_t value) {
  PageSize = value;
  LayoutParts();
}

void TScrollBar::DoChange() {
  if (OnChange) OnChange(*this);
}

void TScrollBar::DoScroll() {
  if (OnScroll) OnScroll(*this);
}

void TScrollBar::StepBack() { SetPosition(Position - LineStep); }

void TScrollBar::StepForward() { SetPosition(Position + LineStep); }

void TScrollBar::BodyClicked() {
  TInputForm* input = InputFormOf(*this);
  TPoint cursor = input ? input->GetCursorClientPos() : TPoint{0, 0};
  if (PageStep < 1) {
    JumpToPoint(cursor);
    return;
  }
  const TRect& roller = Roller->BoundsRect;
  // A cursor on the roller, edges included, changes nothing. Without an input form the cursor
  // counts as 0, 0.
  if (cursor.x < roller.left || cursor.y < roller.top)
    SetPosition(Position - PageStep);
  else if (!(cursor.x <= roller.right && cursor.y <= roller.bottom))
    SetPosition(Position + PageStep);
}

void TScrollBar::JumpToPoint(TPoint point) {
  // A body without height has no place to jump to: the position stays.
  int32_t height = Body->BoundsRect.bottom - Body->BoundsRect.top;
  if (height <= 0) return;
  // For a body from 100 to 300, a point at 150 gives 0.25. Points outside the body give fractions
  // below 0 or above 1, which SetPosition clamps.
  SetPositionFraction(double(point.y - Body->BoundsRect.top) / height);
}

void TScrollBar::SetPositionFraction(double fraction) {
  SetPosition(Minimum + RoundEven((double(Maximum) - Minimum) * fraction));
}

int32_t TScrollBar::GetPartLength(TButton* button) {
  if (!button || !Form) return 0;
  TButtonSkin& skin = button->ButtonSkin();
  // A button with a glyph image is as long as the bar is wide; otherwise its state picture sets
  // the length.
  if (!skin.GlyphNormal.Value.empty() && Form->GetSkinImage(skin.GlyphNormal)) return GetWidthPx();
  if (TImage* picture = button->GetStatePicture(1)) return picture->Height;
  return 0;
}

// The track overlaps each button by one pixel: bounds 100 to 300 with 16 pixel buttons give a
// track from 115 to 285.
int32_t TScrollBar::GetTrackStart() { return GetPartLength(MinButton) + BoundsRect.top - 1; }

int32_t TScrollBar::GetTrackEnd() { return BoundsRect.bottom - GetPartLength(MaxButton) + 1; }

int32_t TScrollBar::GetRollerLength() {
  // The sum is 64-bit so that wide ranges do not overflow. With a track of 170, a page of 50 and a
  // range of 0 to 150, the share is 50/200, and 42.5 rounds to the even 42.
  int64_t total = int64_t(PageSize) + Maximum - Minimum;
  if (total <= 0) return MinRollerLength;
  int32_t track = GetTrackEnd() - GetTrackStart();
  return std::max(MinRollerLength, RoundEven(track * (double(PageSize) / double(total))));
}

// The same numbers leave 170 - 42 = 128 pixels for 150 units. The fallback of 1.0 keeps DragTo
// from dividing by zero.
double TScrollBar::GetPixelsPerUnit() {
  int64_t range = int64_t(Maximum) - Minimum;
  if (range <= 0) return 1.0;
  int32_t room = GetTrackEnd() - GetTrackStart() - GetRollerLength();
  return room > 0 ? double(room) / double(range) : 1.0;
}

void TScrollBar::DragTo(int32_t start, int32_t distance) {
  // At 128 pixels for 150 units, a drag of 64 pixels moves the position by 75.
  SetPosition(start + RoundEven(distance / GetPixelsPerUnit()));
}

void TScrollBar::LayoutParts() {
  if (!Body || !Roller) return;  // during construction
  const TRect b = BoundsRect;
  int32_t minLength = GetPartLength(MinButton), maxLength = GetPartLength(MaxButton);
  if (minLength > 0) MinButton->SetBoundsPx({b.left, b.top, b.right, b.top + minLength});
  if (maxLength > 0) MaxButton->SetBoundsPx({b.left, b.bottom - maxLength, b.right, b.bottom});
  int32_t start = GetTrackStart();
  int32_t y = Maximum - Minimum > 0 ? start + RoundEven(GetPixelsPerUnit() * (double(Position) - Minimum)) : start;
  int32_t length = GetRollerLength();
  Roller->SetBoundsPx({b.left, y, b.right, y + length});
  Roller->ShowGlyph = true;
  // The glyph is hidden once it takes half the roller: at length 42, a height of 21 hides it and
  // 20 does not.
  if (TImage* glyph = Roller->GetGlyph())
    if (glyph->Height * 2 >= length) Roller->ShowGlyph = false;
  int32_t bodyTop = b.top, bodyBottom = b.bottom;
  if (minLength > 0) {
    bodyTop = b.top + minLength;
    MinButton->SetEnabled(Minimum < Position);
  }
  if (maxLength > 0) {
    bodyBottom = b.bottom - maxLength;
    MaxButton->SetEnabled(Position < Maximum);
  }
  Body->SetBoundsPx({b.left, bodyTop, b.right, bodyBottom});
}

int32_t TScrollBar::GetWheelDistance(const TWheelInfo& rec) {
  return WheelStep * (WheelUsesAmount != 0 ? rec.Amount : rec.Notches);
}

void TScrollBar::WheelScroll(const TWheelInfo& rec) {
  if (rec.Horizontal != 0) return;
  int32_t distance = GetWheelDistance(rec);
  if (distance != 0) SetPosition(Position + distance);
}

void TScrollBar::MouseWheel(TPoint, const TWheelInfo& rec) { WheelScroll(rec); }

void TScrollBar::ChangeScale(int32_t oldDpi) {
  TVisualElement::ChangeScale(oldDpi);
  if (Form && oldDpi > 0) {
    // The range and position are scaled like pixel lengths and stored directly, so neither event
    // fires; the layout below runs once, after all values agree.
    auto rescale = [&](int32_t value) { return Form->ScaleToPixels(0, TApplication::PixelsToLogical(value, oldDpi)); };
    Minimum = rescale(Minimum);
    Maximum = rescale(Maximum);
    Position = rescale(Position);
    WheelStep = rescale(WheelStep);
  }
  LayoutParts();
}
