/*
 * Implements the skinned controls of a form: focus and mirroring shared by the controls, the
 * advice balloon a control can show, buttons, labels, and a dialog form that draws its own caption
 * strip. Sizes, colours, fonts and pictures come from skin records and are converted for the
 * form's DPI when used. A control and its balloon point at one another, and whichever goes first
 * clears the other's pointer. The balloon must be placed before it is painted, because placing
 * decides the arrow, the window size and the text origin. Button presses run from mouse, key or
 * timer into one click routine, which may also set the form's modal result.
 */
#include "setup/ui/selements.h"

#include <algorithm>
#include <cwctype>

#include "common/OSDetect.h"
#include "common/TextUtil.h"
#include "common/si18n.h"
#include "setup/ui/SImageEffects.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/shtmllabel.h"
#include "setup/ui/sskins.h"

namespace {

// The lowest alpha, out of 255, at which a picture pixel counts as part of a button: 20 is a hit,
// 19 is a miss.
constexpr uint8_t HitAlphaMin = 20;

bool HasAlpha(TBGRAColor color) { return (color >> 24) != 0; }

int32_t Width(const TRect& r) { return r.right - r.left; }
int32_t Height(const TRect& r) { return r.bottom - r.top; }

// Nothing is clamped here: margins wider than the rectangle give a right end left of the left end,
// and so a negative Width. Callers that need a real area have to check for it, as PaintCaptionGlow
// does.
TRect Shrink(const TRect& r, const TRect& m) {
  return {r.left + m.left, r.top + m.top, r.right - m.right, r.bottom - m.bottom};
}

bool IsLeftButton(const TMouseRecord& rec) { return rec.Button == 1; }

// Narrows the buffer's clip for its lifetime; restores the whole buffer
// intersected with the clip it found.
class TClipScope {
 public:
  // The clip found is saved before it is narrowed, so nested scopes unwind in reverse order. A
  // rectangle that misses the current clip gives an empty clip, and nothing is drawn until the
  // scope ends.
  TClipScope(TImage& buffer, const TRect& rect, bool active) : FBuffer(buffer), FSaved(buffer.ClipRect), FActive(active) {
    if (!active) return;
    TRect clip;
    if (!IntersectRect(&clip, &FSaved, &rect)) clip = {0, 0, 0, 0};
    FBuffer.ClipRect = clip;
    FBuffer.UpdateCanvasClip();
  }
  ~TClipScope() {
    if (!FActive) return;
    TRect whole{0, 0, FBuffer.Width, FBuffer.Height}, clip;
    if (!IntersectRect(&clip, &whole, &FSaved)) clip = {0, 0, 0, 0};
    FBuffer.ClipRect = clip;
    FBuffer.UpdateCanvasClip();
  }
  TClipScope(const TClipScope&) = delete;
  TClipScope& operator=(const TClipScope&) = delete;

 private:
  TImage& FBuffer;
  TRect FSaved;
  bool FActive;
};

}  // namespace

// Yields 0 while there is no application object. TButton reads a press time of 0 as "not pressed",
// so without an application a held button does not repeat.
uint64_t ControlClock() { return Application() ? Application()->Clock() : 0; }

// ---------------------------------------------------------- TDialogControl

TDialogControl::~TDialogControl() { Changed(); }

// A balloon must not outlive the sight of its control, so it is closed as soon as the control
// stops showing, after the base class has handled the change.
void TDialogControl::VisibleChanged() {
  TVisualElement::VisibleChanged();
  if (!IsShowing()) Changed();
}

// Focus moves on the left button alone, after the base class has handled the press. A control
// whose CanFocus refuses, such as a disabled one, leaves the focus where it was.
void TDialogControl::MouseDown(TPoint point, const TMouseRecord& rec) {
  TVisualElement::MouseDown(point, rec);
  if (IsLeftButton(rec) && Form && CanFocus()) Form->SetFocusedControl(this);
}

bool TDialogControl::CanFocus() { return GetEnabled() && IsShowing(); }

const TSkinClassRef& TDialogControl::RequiredSkinClass() const { return SkinClassOf<TDialogControlSkin>(); }

// On a right-to-left form the left and right ends swap places about the form's width. In a form
// 400 wide, bounds from 10 to 110 become 290 to 390, still 100 wide. BoundsRect itself keeps the
// unmirrored values.
TRect TDialogControl::GetMirroredBounds() {
  TRect r = BoundsRect;
  if (Form && Form->RightToLeft && UsesRightToLeft()) {
    int32_t w = Form->FormElement().GetWidthPx();
    r.left = w - BoundsRect.right;
    r.right = w - BoundsRect.left;
  }
  return r;
}

void TDialogControl::FormMoved() {
  TVisualElement::FormMoved();
  if (AdviceBalloon) AdviceBalloon->Place();
}

void TDialogControl::Changed() {
  // AdviceBalloon is cleared before Hide and Close run, so a call that comes back here during
  // either one finds no balloon and returns at once.
  TAdviceForm* balloon = AdviceBalloon;
  if (!balloon) return;
  AdviceBalloon = nullptr;
  // The closed balloon lives on until the application frees it; it must not
  // reach back into a control that may be gone by then.
  balloon->Control = nullptr;
  balloon->Hide();
  balloon->Close();
}

// The control's own skin decides first; an id of 0 there means none is given, and the library's
// default balloon skin is looked up by class name. The result stays 0 when there is no library
// either.
TSkinId TDialogControl::AdviceSkinId() {
  auto* skin = dynamic_cast<TDialogControlSkin*>(Skin);
  TSkinId id = skin ? skin->AdviceSkinId : 0;
  if (id == 0)
    if (TSkinLibrary* library = SkinLibrary()) id = library->ResolveSkinId(0, "TAdviceFormSkin");
  return id;
}

void TDialogControl::ShowAdvice(const std::wstring& text, uint8_t side) {
  // This opaque red stands when the balloon's skin can't be found; otherwise the skin's own advice
  // colour replaces it.
  TBGRAColor color = 0xFFFF2323;
  TSkinLibrary* library = SkinLibrary();
  if (auto* skin = library ? dynamic_cast<TAdviceFormSkin*>(library->GetSkin(AdviceSkinId())) : nullptr)
    color = skin->AdviceTextColor;
  ShowAdviceText(text, color, side);
}

// Asking again for the text and colour already shown keeps the present balloon, which spares it
// closing and reopening. Both text fields are compared because ShowText keeps an HTML text in
// HtmlText and empties PlainText. A change of side alone does not move the balloon.
void TDialogControl::ShowAdviceText(const std::wstring& text, TBGRAColor color, uint8_t side) {
  if (AdviceBalloon && AdviceBalloon->TextColor == color &&
      (AdviceBalloon->PlainText == text || AdviceBalloon->HtmlText == text))
    return;
  // The old balloon goes before the form is looked up, so a control without a TForm ends up with
  // no balloon rather than with an outdated one.
  Changed();
  auto* form = Form ? dynamic_cast<TForm*>(&Form->FormElement()) : nullptr;
  if (!form) return;
  TAdviceForm* balloon = CreateForm<TAdviceForm>(AdviceSkinId(), form);
  AdviceBalloon = balloon;
  // TargetRect has to be set before ShowText, since Place works from it. It is in the owner form's
  // client coordinates, already mirrored; Place adds the window's origin.
  balloon->TargetRect = GetMirroredBounds();
  // The caller names the side as if the form ran left to right. The target has been mirrored
  // above, so left and right change places too; above and below stay.
  if (form->RightToLeft && UsesRightToLeft()) {
    if (side == adLeft)
      side = adRight;
    else if (side == adRight)
      side = adLeft;
  }
  // Rows are picked by the value of the wanted side. A row starts with that side, goes on with the
  // opposite one and ends with the two across, which is the order in which Place tries them.
  static const uint8_t orders[4][4] = {
      {adLeft, adRight, adBelow, adAbove},
      {adAbove, adBelow, adRight, adLeft},
      {adRight, adLeft, adBelow, adAbove},
      {adBelow, adAbove, adRight, adLeft},
  };
  // A value beyond adBelow would read past the table, so it takes the row for the right side.
  const uint8_t* order = orders[side <= adBelow ? side : adRight];
  balloon->SetSideOrder(order[0], order[1], order[2], order[3]);
  balloon->ShowText(this, color, text);
}

// -------------------------------------------------------------- TAdviceForm

namespace {

// The edge of the balloon that carries the arrow, not the side of the target: a balloon standing
// to the right of its target has asArrowLeft. The values index the picture tables in ArrowPicture
// and must keep this order.
constexpr int asArrowLeft = 0, asArrowTop = 1, asArrowRight = 2, asArrowBottom = 3;

TPoint PictureSize(const TImage* picture) { return picture ? TPoint{picture->Width, picture->Height} : TPoint{0, 0}; }

// An arrow for a skin without arrow pictures: a triangle in the body's fill
// colour whose slanted sides carry the body's edge colour. Its base is
// filled to the ends, so laid one pixel over the body it covers the body's
// edge there and the arrow opens into the body.
std::unique_ptr<TImage> DrawArrow(int side, int32_t length, int32_t depth, TBGRAColor fill, TBGRAColor edge) {
  const bool across = side == asArrowLeft || side == asArrowRight;
  auto picture = std::make_unique<TImage>(across ? depth : length, across ? length : depth, L"arrow");
  picture->Fill(0);
  for (int32_t d = 0; d < depth; ++d) {
    // d counts from the tip; the half span grows to length / 2 at the base.
    const int32_t half = std::max<int32_t>(1, int32_t((int64_t(d) + 1) * length / (2 * depth)));
    // With length 16 and depth 8, the tip (d = 0) has half = 1 and covers 7 to 8, two pixels; the
    // base (d = 7) has half = 8 and covers 0 to 15, the whole length.
    const int32_t from = length / 2 - half, to = length - (length / 2 - half) - 1;
    for (int32_t a = std::max(0, from); a <= std::min(length - 1, to); ++a) {
      const bool border = a == from || a == to || d == 0;
      int32_t x = 0, y = 0;
      // Turns (distance from tip, place along the base) into pixels so that the tip lies on the
      // picture's outer edge: column 0 for a left arrow, the last column for a right one, and
      // likewise with rows for top and bottom.
      switch (side) {
        case asArrowLeft: x = d, y = a; break;
        case asArrowRight: x = depth - 1 - d, y = a; break;
        case asArrowTop: x = a, y = d; break;
        default: x = a, y = depth - 1 - d; break;
      }
      picture->ScanLine(y)[x] = border ? edge : fill;
    }
  }
  return picture;
}

// The text starts with "<html>" in any case.
bool StartsWithHtmlTag(const std::wstring& text) {
  static const wchar_t tag[] = L"<html>";
  if (text.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i)
    if (std::towlower(text[i]) != tag[i]) return false;
  return true;
}

}  // namespace

TAdviceForm::~TAdviceForm() {
  // The control's pointer is cleared only while it still names this balloon. Control is already
  // null when the control closed the balloon itself, because Changed cuts that link first.
  if (Control && Control->AdviceBalloon == this) Control->AdviceBalloon = nullptr;
  Control = nullptr;
}

const TSkinClassRef& TAdviceForm::RequiredSkinClass() const { return SkinClassOf<TAdviceFormSkin>(); }

// The balloon is a window of its own, so it has to follow its owner: it is shown while the owner
// is active and neither minimized nor hidden, and not once closing has begun.
bool TAdviceForm::OwnerShowsBalloon() const {
  return OwnerForm && OwnerForm->Active && OwnerForm->WindowState != wmMinimized &&
         OwnerForm->WindowState != wmHidden && !ClosePending;
}

void TAdviceForm::OwnerActiveChanged() {
  TForm::OwnerActiveChanged();
  SetWindowMode(OwnerShowsBalloon() ? wmNormal : wmHidden);
}

void TAdviceForm::OwnerStateChanged() {
  TForm::OwnerStateChanged();
  // There is a third case that changes nothing: an owner that is still on screen but not active
  // leaves the mode as it is, and OwnerActiveChanged deals with the activation.
  if (OwnerShowsBalloon())
    SetWindowMode(wmNormal);
  else if (!OwnerForm || OwnerForm->WindowState == wmMinimized || OwnerForm->WindowState == wmHidden)
    SetWindowMode(wmHidden);
}

void TAdviceForm::SetSideOrder(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
  SideOrder[0] = first;
  SideOrder[1] = second;
  SideOrder[2] = third;
  SideOrder[3] = fourth;
  // Before the first showing there is nothing to move; ShowText places the balloon itself, so the
  // order may be set ahead of it.
  if (Visible) Place();
}

// Takes over the control, colour and text, builds a child label when the text is HTML, then places
// and shows the window. Plain text gets no label: Place measures it and Paint draws it.
void TAdviceForm::ShowText(TDialogControl* control, TBGRAColor color, const std::wstring& text) {
  Control = control;
  PlainText = text;
  HtmlText.clear();
  TextColor = color;
  if (!text.empty() && HtmlLabel) {
    delete HtmlLabel;
    HtmlLabel = nullptr;
  }
  if (StartsWithHtmlTag(text)) {
    HtmlText = text;
    const std::wstring inner = ReplaceAll(text.substr(6), L"</html>", L"", true);
    TAdviceFormSkin& s = AdviceSkin();
    HtmlLabel = CreateElement<THtmlLabel>(s.TextLabelSkinId, this);
    // The arrow band may still be that of an earlier placing, or none, so this position is
    // provisional. Place moves the label once it has chosen the arrow.
    const TPoint origin = GetTextOrigin();
    HtmlLabel->SetBoundsPx({origin.x, origin.y, origin.x + GetSkinLength(s.MaxTextWidth), origin.y + 1000});
    HtmlLabel->SetText(inner);
    // The label first gets a box of the greatest text width, then shrinks to the size its content
    // reports. Place reads that final size to work out the window.
    TPoint size{0, 0};
    HtmlLabel->GetContentSize(0, size);
    HtmlLabel->SetSizePx(size.x, size.y);
    // Emptied so that Paint does not draw the raw text underneath the label.
    PlainText.clear();
  }
  // Placing comes before showing, so the window appears with its final bounds and arrow.
  Place();
  DoShow();
}

// The active picture is used only if the skin has one; otherwise the inactive picture serves both
// states. With neither, the result is null and Paint draws a plain framed box.
TImage* TAdviceForm::BodyPicture() {
  TAdviceFormSkin& s = AdviceSkin();
  TSkinImage& value = (Active && !s.BackActive.Value.empty()) ? s.BackActive : s.BackInactive;
  return value.Value.empty() ? nullptr : GetSkinImage(value);
}

TImage* TAdviceForm::ArrowPicture(int side) {
  TAdviceFormSkin& s = AdviceSkin();
  TSkinImage* values[4] = {&s.ArrowLeft, &s.ArrowTop, &s.ArrowRight, &s.ArrowBottom};
  if (!values[side]->Value.empty())
    if (TImage* picture = GetSkinImage(*values[side])) return picture;
  // One DPI value stands for all four drawn arrows, so a change has to drop all of them; keeping
  // one would leave a picture of the old size marked as current.
  if (FDrawnArrowsDpi != Dpi()) {
    for (auto& arrow : FDrawnArrows) arrow.reset();
    FDrawnArrowsDpi = Dpi();
  }
  if (!FDrawnArrows[side]) {
    TScaledLength length = SkinLength(16), depth = SkinLength(8);
    TBGRAColor fill = 0xFFFFFFFF, edge = 0xFF8C8C8C;
    if (TImage* body = BodyPicture(); body && body->Width > 0 && body->Height > 0) {
      // The arrow is matched to the body by sampling: the middle pixel gives the fill, the middle
      // of the left border gives the edge. A fully transparent border pixel would leave the
      // slanted sides without colour, so the fill takes its place.
      fill = body->GetPixel(body->Width / 2, body->Height / 2);
      edge = body->GetPixel(0, body->Height / 2);
      if ((edge >> 24) == 0) edge = fill;
    }
    FDrawnArrows[side] = DrawArrow(side, GetSkinLength(length), GetSkinLength(depth), fill, edge);
  }
  return FDrawnArrows[side].get();
}

// Holds good only after Place, since a band on the left or at the top pushes the text in by its
// size. With margins of 10 and a left band of 7, the text starts at x = 17.
TPoint TAdviceForm::GetTextOrigin() {
  const TRect m = GetSkinRect(AdviceSkin().TextMargins);
  return {m.left + ArrowBand.left, m.top + ArrowBand.top};
}

// Works in four steps: measure the content, find a side of the target with room, decide which edge
// carries the arrow, then enlarge the window by the arrow and store the band and arrow position
// that Paint needs. It can be run again whenever the control or its form moves.
void TAdviceForm::Place() {
  TAdviceFormSkin& s = AdviceSkin();
  ArrowBand = {0, 0, 0, 0};
  TPoint content{0, 0};
  if (HtmlLabel) {
    content = HtmlLabel->GetSizePx();
  } else if (!PlainText.empty()) {
    if (TDrawingFont* font = s.Font.Spec.empty() ? nullptr : GetSkinFont(s.Font)) {
      int32_t fit = 0;
      TDrawingFont::MeasureAny(font, PlainText, fit, s.TextFlags, GetSkinLength(s.MaxTextWidth), 1000000, content);
    }
    // Kept for Paint, which draws the plain text in a box of just this size. Without a font the
    // size is zero.
    TextSize = content;
  }
  const TRect margins = GetSkinRect(s.TextMargins);
  int32_t w = margins.left + content.x + margins.right;
  int32_t h = margins.top + content.y + margins.bottom;
  SetFocusedControl(nullptr);

  const POINT origin = OwnerForm ? OwnerForm->Origin : POINT{0, 0};
  const int32_t tl = TargetRect.left + origin.x, tt = TargetRect.top + origin.y;
  const int32_t tr = TargetRect.right + origin.x, tb = TargetRect.bottom + origin.y;
  const int32_t cx = tl + (tr - tl) / 2, cy = tt + (tb - tt) / 2;
  const TPoint arrowLeft = PictureSize(ArrowPicture(asArrowLeft)), arrowTop = PictureSize(ArrowPicture(asArrowTop));
  const TPoint arrowRight = PictureSize(ArrowPicture(asArrowRight));
  const TPoint arrowBottom = PictureSize(ArrowPicture(asArrowBottom));
  RECT area = GetMonitorRectAt(POINT{cx, cy}, mrMonitor, mmNearest);
  // Room for the arrow is set aside before a side is chosen, because the arrow is added
  // afterwards. The left side gives up the width of the right arrow, since a balloon carrying that
  // arrow is later shifted left by it; the other three sides follow the same rule.
  area.left += arrowRight.x;
  area.top += arrowBottom.y;
  area.right -= arrowLeft.x;
  area.bottom -= arrowTop.y;

  // The fallback when no side has room: the top left corner of the usable area.
  POINT p{area.left, area.top};
  for (uint8_t side : SideOrder) {
    int32_t x1, x2, y1, y2;
    // x1 to x2 and y1 to y2 are the allowed positions of the balloon's top left corner. Beside a
    // target from 100 to 120, with a height of 40 and an arrow 16 long, y may run from 76 to 104.
    // The middle, 90, centres the balloon on the target, and at either end 16 pixels still overlap
    // for the arrow.
    switch (side) {
      case adLeft: x1 = x2 = tl - w, y1 = tt + arrowRight.y - h, y2 = tb - arrowRight.y; break;
      case adAbove: x1 = tl + arrowBottom.x - w, x2 = tr - arrowBottom.x, y1 = y2 = tt - h; break;
      case adRight: x1 = x2 = tr, y1 = tt + arrowLeft.y - h, y2 = tb - arrowLeft.y; break;
      case adBelow: x1 = tl + arrowTop.x - w, x2 = tr - arrowTop.x, y1 = y2 = tb; break;
      default: continue;
    }
    // A side is given up when even its most favourable position leaves the area. Otherwise the
    // middle of the range is taken and pushed back inside the area, still next to the target.
    if (x2 < area.left || x1 + w > area.right || y2 < area.top || y1 + h > area.bottom) continue;
    p = {(x1 + x2) / 2, (y1 + y2) / 2};
    if (p.x < area.left) p.x = area.left;
    if (p.x + w > area.right) p.x = area.right - w;
    if (p.y < area.top) p.y = area.top;
    if (p.y + h > area.bottom) p.y = area.bottom - h;
    break;
  }

  int arrow = -1;
  // The arrow is derived from where the balloon ended up, not from the side tried, so the fallback
  // position is covered as well. Overlapping the target in height means the balloon stands beside
  // it; if it also overlaps in width it covers the target, and arrow stays -1.
  if (p.y < tb && tt < p.y + h) {
    if (p.x + w <= tl)
      arrow = asArrowRight;
    else if (p.x >= tr)
      arrow = asArrowLeft;
  } else {
    arrow = p.y < tb ? asArrowBottom : asArrowTop;
  }
  if (arrow >= 0) {
    const TPoint size = PictureSize(ArrowPicture(arrow));
    const TRect outer = GetSkinRect(s.OuterMargins);
    const auto clampPosition = [](int32_t value, int32_t low, int32_t high) {
      return std::max(low, std::min(value, high));
    };
    int32_t d = 0;
    switch (arrow) {
      case asArrowLeft:
        // The arrow may reach over the body's outer margin, so the window grows by the arrow's
        // depth less that margin. The band is one pixel smaller still, which lets the arrow cover
        // the body's edge. Depth 8 and margin 3 give d = 5 and a band of 4: the body starts at 4
        // and the arrow covers 0 to 7.
        d = size.x - outer.left;
        w += d;
        ArrowBand.left = d - 1;
        break;
      case asArrowRight:
        d = size.x - outer.right;
        w += d;
        // The window has grown on the side facing the target, so it moves away by the same amount;
        // otherwise the arrow would lie over the target. The bottom arrow does the same with y.
        p.x -= d;
        ArrowBand.right = d - 1;
        break;
      case asArrowTop:
        d = size.y - outer.top;
        h += d;
        ArrowBand.top = d - 1;
        break;
      default:
        d = size.y - outer.bottom;
        h += d;
        p.y -= d;
        ArrowBand.bottom = d - 1;
        break;
    }
    // ArrowPosition is the arrow's centre along its edge, in window coordinates. It points at the
    // target's centre but stays one arrow length from both corners. With cy = 110, p.y = 90, h =
    // 40 and length 16 it is 20, within 16 to 24; if the range is empty, the lower bound wins.
    if (arrow == asArrowLeft || arrow == asArrowRight)
      ArrowPosition = clampPosition(cy - p.y, size.y, h - size.y);
    else
      ArrowPosition = clampPosition(cx - p.x, size.x, w - size.x);
  }

  Invalidate();
  SetWindowBounds({p.x, p.y, p.x + w, p.y + h}, true);
  // The label was positioned with an earlier band, so it is moved to the new text origin while
  // keeping its size.
  if (HtmlLabel) {
    const TPoint at = GetTextOrigin();
    HtmlLabel->SetBoundsPx({at.x, at.y, at.x + HtmlLabel->GetWidthPx(), at.y + HtmlLabel->GetHeightPx()});
  }
}

void TAdviceForm::Paint() {
  TImage* buffer = BackBuffer();
  if (!buffer) return;
  buffer->Fill(0);
  const TRect& band = ArrowBand;
  // Without a band Place has found no arrow, or has not run yet; the buffer then stays cleared.
  if (band.left == 0 && band.top == 0 && band.right == 0 && band.bottom == 0) return;
  TAdviceFormSkin& s = AdviceSkin();
  const int32_t w = buffer->Width, h = buffer->Height;
  // Body and arrow are put together on a picture of their own and then blended onto the cleared
  // buffer in one step. The plain text goes on last, above both.
  TImage scratch(w, h, L"balloon");
  scratch.Fill(0);
  TRect body{0, 0, w, h};
  DeflateRectByMargins(body, band);
  if (TImage* back = BodyPicture()) {
    scratch.DrawNinePatch(body, GetSkinRect(s.FramePictureMargins), back, 0);
  } else {
    TCanvas& canvas = ImageCanvas(scratch);
    canvas.FillRect(body, 0xFFFFFFFF, true);
    canvas.FrameRect({body.left, body.top, body.right - 1, body.bottom - 1}, 0xFF8C8C8C);
  }
  // Place sets one side of the band at most, so the positive side names the arrow to draw. The
  // depth of a skin's arrow must exceed the outer margin by at least two pixels to give a positive
  // band; a negative one ends in the exception below.
  if (band.left > 0) {
    TImage* arrow = ArrowPicture(asArrowLeft);
    scratch.DrawImage({0, ArrowPosition - arrow->Height / 2}, arrow);
  } else if (band.top > 0) {
    TImage* arrow = ArrowPicture(asArrowTop);
    scratch.DrawImage({ArrowPosition - arrow->Width / 2, 0}, arrow);
  } else if (band.right > 0) {
    TImage* arrow = ArrowPicture(asArrowRight);
    scratch.DrawImage({w - arrow->Width, ArrowPosition - arrow->Height / 2}, arrow);
  } else if (band.bottom > 0) {
    TImage* arrow = ArrowPicture(asArrowBottom);
    scratch.DrawImage({ArrowPosition - arrow->Width / 2, h - arrow->Height}, arrow);
  } else {
    throw Exception(L"Unsupported BalloonArrowRect");
  }
  buffer->DrawImagePixelOp({0, 0}, &scratch, BlendPixelOp, 0);
  if (!PlainText.empty())
    if (TDrawingFont* font = s.Font.Spec.empty() ? nullptr : GetSkinFont(s.Font)) {
      const TPoint at = GetTextOrigin();
      font->DrawText(*buffer, {at.x, at.y, at.x + TextSize.x, at.y + TextSize.y}, TextColor, PlainText,
                     s.TextFlags);
    }
}

// ------------------------------------------------------------------ TButton

TButton::TButton() = default;
TButton::~TButton() = default;

void TButton::AfterConstruction() {
  TDialogControl::AfterConstruction();
  CursorOverride = ButtonSkin().Cursor;
  if (IsRepeating()) JoinTimerList();
  ShowGlyph = true;
}

const TSkinClassRef& TButton::RequiredSkinClass() const { return SkinClassOf<TButtonSkin>(); }

bool TButton::CanFocus() { return GetEnabled() && ButtonSkin().TabStop && IsShowing(); }

bool TButton::IsTabStop() { return ButtonSkin().TabStop != 0; }

// Joining twice is avoided by looking in the form's list first, so this may be called on every
// press of a repeating button.
void TButton::JoinTimerList() {
  if (Form && std::find(Form->TimerElements.begin(), Form->TimerElements.end(), this) == Form->TimerElements.end())
    StartTimer();
}

void TButton::SetDown(bool value) {
  if (Down == value) return;
  Down = value;
  Invalidate();
}

void TButton::MouseDown(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseDown(point, rec);
  if (!IsLeftButton(rec)) return;
  if (TInputForm* input = InputFormOf(*this)) input->SetCapturedElement(this);
  SetDown(true);
  // A repeating button clicks at the press instead of at the release. The time stamps are set
  // before Click, so the handler finds the press fully recorded; LastRepeatTime 0 means that no
  // timed repeat has happened yet.
  if (IsRepeating()) {
    PressTime = ControlClock();
    JoinTimerList();
    LastRepeatTime = 0;
    Click();
  }
}

void TButton::MouseUp(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseUp(point, rec);
  if (rec.Button == 2) {
    if (OnRightClick) OnRightClick(*this, point);
    return;
  }
  if (!IsLeftButton(rec)) return;
  TInputForm* input = InputFormOf(*this);
  // The capture is given back before EndPress, because EndPress may run the click handler, which
  // should not find the mouse still held by this button. A capture held by another element is left
  // alone.
  if (input && input->CapturedElement() == this) input->SetCapturedElement(nullptr);
  Invalidate();
  EndPress();
}

// A release without a press does nothing. A repeating button has already clicked and only stops
// its timer; another one clicks if the pointer is still on it and the press began on it, so
// dragging off the button cancels the click.
void TButton::EndPress() {
  if (!Down) return;
  SetDown(false);
  PressTime = 0;
  if (IsRepeating()) {
    StopTimer();
    return;
  }
  TInputForm* input = InputFormOf(*this);
  bool pressedHere = input ? input->PressedElement() == this : true;
  if (IsHotElement() && pressedHere) Click();
}

void TButton::HotChanged() {
  TDialogControl::HotChanged();
  Invalidate();
}

bool TButton::KeyAction(const TKeyRecord& rec) {
  if (rec.Action == kaEnter || rec.Action == kaSpace) {
    Press();
    return true;
  }
  return TDialogControl::KeyAction(rec);
}

// The path for the keyboard: one click, without the pointer checks of EndPress. Clearing PressTime
// also ends a running repeat, as TimerTick does nothing while it is 0.
void TButton::Press() {
  PressTime = 0;
  if (IsRepeating()) StopTimer();
  Click();
}

// The balloon is closed before the handler runs, so a balloon the handler opens stays. ModalResult
// is read after the handler, which may therefore still change it; for the same reason the handler
// must not destroy the button.
void TButton::Click() {
  Changed();
  if (OnClick) OnClick(*this);
  if (ModalResult == 0) return;
  if (TInputForm* input = InputFormOf(*this))
    if (input->AcceptsModalResult()) input->SetModalResult(ModalResult);
}

// Repeats start once the delay has passed and then follow the interval. With a delay of 400, an
// interval of 50 and a press at 1000, the first repeat comes at 1400 and the next is due at 1450.
void TButton::TimerTick() {
  TDialogControl::TimerTick();
  uint32_t interval = uint32_t(ButtonSkin().RepeatInterval);
  if (PressTime == 0 || interval == 0) return;
  uint64_t now = ControlClock();
  // The first comparison guards the unsigned subtraction: a clock behind the press time would
  // otherwise give a huge difference and count as a delay long past.
  if (now < PressTime || now - PressTime < uint64_t(uint32_t(ButtonSkin().RepeatDelay))) return;
  bool due = LastRepeatTime != 0 ? now >= LastRepeatTime && now - LastRepeatTime >= interval
                                 : now - PressTime >= interval;
  if (!due) return;
  TInputForm* input = InputFormOf(*this);
  TPoint cursor = input ? input->GetCursorClientPos() : TPoint{BoundsRect.left, BoundsRect.top};
  if (!Visible || !GetEnabled() || !AcceptsMouseAt(cursor)) return;
  if (IsHotElement()) Click();
  // The time advances by one interval instead of jumping to now, so a late tick does not shift the
  // rhythm: a repeat due at 1450 but handled at 1470 is followed by one at 1500. Zero is skipped
  // because it stands for "no repeat yet".
  if (LastRepeatTime != 0) {
    LastRepeatTime += interval;
    if (LastRepeatTime == 0) LastRepeatTime = 1;
  } else {
    LastRepeatTime = now;
  }
}

void TButton::SetCaption(const std::wstring& text) {
  if (text == Caption) return;
  Caption = text;
  Invalidate();
}

// Looks for a picture in order: the one cached for this DPI, the one named by the skin, then one
// drawn from the two colours. Null means the skin defines nothing for this state, and
// GetStatePicture falls back to another.
TImage* TButton::ResolvePicture(TSkinImage& value, TBGRAColor fill, TBGRAColor edge) {
  if (!Form) return nullptr;
  if (value.Cached && value.CachedDPI == Form->Dpi()) return value.Cached;
  if (!value.Value.empty()) return Form->GetSkinImage(value);
  if (fill == 0 && edge == 0) return nullptr;
  // A rounded rectangle from the state's colours, made once per DPI.
  TButtonSkin& skin = ButtonSkin();
  const TSkinImage* states[5] = {&skin.Normal, &skin.Hot, &skin.Down, &skin.Disabled, &skin.DownHot};
  // The state is recognised by address, so value must be the skin's own field and not a copy. The
  // order of the table matches the colour indexes that GetStatePicture passes: normal 0, hot 1,
  // down 2, disabled 3, down and hot 4.
  int32_t state = int32_t(std::find(states, states + 5, &value) - states);
  if (state == 5) return nullptr;  // not a state picture of this skin
  if (FGeneratedDpi != Form->Dpi()) {
    for (auto& picture : FGenerated) picture.reset();
    FGeneratedDpi = Form->Dpi();
  }
  if (!FGenerated[state]) {
    TRect radii = Form->GetSkinRect(skin.CornerRadii);
    TRect margins = Form->GetSkinRect(skin.PictureMargins);
    int32_t edgeWidth = Form->GetSkinLength(skin.EdgeWidth);
    int32_t radius = std::max<int32_t>({radii.left, radii.top, radii.right, radii.bottom, 0});
    // The smallest picture that holds the corners or margins, whichever is larger, plus one pixel
    // in the middle for the nine-patch to stretch and the edge on both sides. Margins of 3 and 3,
    // a radius of 4 and an edge of 1 give 8 + 1 + 2 = 11.
    int32_t w = std::max<int32_t>(margins.left + margins.right, 2 * radius) + 1 + 2 * edgeWidth;
    int32_t h = std::max<int32_t>(margins.top + margins.bottom, 2 * radius) + 1 + 2 * edgeWidth;
    auto picture = std::make_unique<TImage>(w, h, L"RoundRect");
    TCanvas& canvas = ImageCanvas(*picture);
    canvas.SetAntiAlias(true);
    float inset = edgeWidth > 0 ? edgeWidth / 2.0f : 0.0f;
    canvas.DrawFramedRoundRect(fill, edge, inset, inset, w - inset, h - inset, float(radius), float(edgeWidth));
    picture->FreeCanvas();
    FGenerated[state] = std::move(picture);
  }
  return FGenerated[state].get();
}

// Request 0 asks for the present state, 1 for the normal picture and 2 for the hot one; another
// value gives null. A disabled button ignores the request. States without a picture fall back to
// normal, and a pressed hot button tries the plain down picture before that.
TImage* TButton::GetStatePicture(int32_t request) {
  TButtonSkin& s = ButtonSkin();
  auto resolve = [&](TSkinImage& value, int index) { return ResolvePicture(value, s.FillColors[index], s.EdgeColors[index]); };
  TImage* normal = resolve(s.Normal, 0);
  if (!GetEnabled()) {
    TImage* disabled = resolve(s.Disabled, 3);
    return disabled ? disabled : normal;
  }
  TImage* picture = nullptr;
  switch (request) {
    case 1: return normal;
    case 2: picture = resolve(s.Hot, 1); break;
    case 0:
      if (Down) {
        if (IsHotElement()) picture = resolve(s.DownHot, 4);
        if (!picture) picture = resolve(s.Down, 2);
      } else if (IsFocused() || IsHotElement()) {
        picture = resolve(s.Hot, 1);
      }
      break;
    default: return nullptr;
  }
  return picture ? picture : normal;
}

TImage* TButton::GlowGlyph(TImage* glyph) {
  TButtonSkin& s = ButtonSkin();
  if (!glyph || s.GlowRadius <= 0 || !IsHotElement()) return glyph;
  // The glowing copy is made once and reused as long as the same picture object is passed; a
  // different glyph, told apart by its address, replaces it.
  if (!FGlyphGlow || FGlyphGlowSource != glyph) {
    FGlyphGlow = std::make_unique<TImage>(glyph->Width, glyph->Height, L"GlyphGlow");
    RenderDropShadow(*glyph, *FGlyphGlow, {0, 0}, s.GlowRadius, s.GlowColor);
    FGlyphGlowSource = glyph;
  }
  return FGlyphGlow.get();
}

TImage* TButton::GetGlyph() {
  if (!ShowGlyph || !Form) return nullptr;
  TButtonSkin& s = ButtonSkin();
  auto skinPicture = [&](TSkinImage& value) { return value.Value.empty() ? nullptr : Form->GetSkinImage(value); };
  // The choices are functions so that a skin picture is fetched only if the ones before it gave
  // nothing.
  auto first = [](std::initializer_list<std::function<TImage*()>> choices) -> TImage* {
    for (const auto& choice : choices)
      if (TImage* picture = choice()) return picture;
    return nullptr;
  };
  // A disabled button without a disabled glyph goes on to the cases below, so it still shows its
  // ordinary one. In those cases a Glyph set on the button wins over the skin's own down or hot
  // picture.
  if (!GetEnabled()) {
    if (TImage* picture = first({[&] { return DisabledGlyph; }, [&] { return skinPicture(s.GlyphDisabled); }}))
      return picture;
  }
  if (Down)
    return first({[&] { return DownGlyph; }, [&] { return Glyph; }, [&] { return skinPicture(s.GlyphDown); },
                  [&] { return skinPicture(s.GlyphNormal); }});
  if (IsFocused() || IsHotElement())
    return GlowGlyph(first({[&] { return HotGlyph; }, [&] { return Glyph; }, [&] { return skinPicture(s.GlyphHot); },
                            [&] { return skinPicture(s.GlyphNormal); }}));
  return first({[&] { return Glyph; }, [&] { return skinPicture(s.GlyphNormal); }});
}

// A colour with alpha 0 counts as not set and passes the choice on. Disabled is asked before down,
// and down before hot, so a pressed button under the pointer takes the down colour.
TBGRAColor TButton::GetTextColor() {
  TButtonSkin& s = ButtonSkin();
  if (!GetEnabled() && HasAlpha(s.TextColorDisabled)) return s.TextColorDisabled;
  if (Down && HasAlpha(s.TextColorDown)) return s.TextColorDown;
  if (HasAlpha(s.TextColorHot) && (IsFocused() || IsHotElement())) return s.TextColorHot;
  return s.TextColor;
}

TDrawingFont* TButton::GetFont() {
  if (!Form) return nullptr;
  TButtonSkin& s = ButtonSkin();
  if (Down && !s.FontDown.Spec.empty()) return Form->GetSkinFont(s.FontDown);
  if (!s.FontHot.Spec.empty() && (IsFocused() || IsHotElement())) return Form->GetSkinFont(s.FontHot);
  return s.FontNormal.Spec.empty() ? nullptr : Form->GetSkinFont(s.FontNormal);
}

// Takes the widest result over the three state fonts, so that a button sized by it does not cut
// its caption when the pointer or a press switches the font.
int32_t TButton::MeasureCaption(const std::wstring& text) {
  if (!Form) return 0;
  TButtonSkin& s = ButtonSkin();
  int32_t widest = 0;
  for (TSkinFont* value : {&s.FontNormal, &s.FontDown, &s.FontHot}) {
    if (value->Spec.empty()) continue;
    TDrawingFont* font = Form->GetSkinFont(*value);
    if (!font) continue;
    int32_t fit = 0;
    TPoint size{0, 0};
    TDrawingFont::MeasureAny(font, text, fit, s.TextFlags, GetMaxTextWidth(), GetHeightPx(), size);
    widest = std::max<int32_t>(widest, size.x);
  }
  return widest;
}

// Margins of 10 and 10, a content width of 60, a gap of 4 and a glyph of 16 make 100 pixels.
// Anchored right with the right end at 300, the button then starts at 200; otherwise its left end
// stays. The height is not touched.
TRect TButton::CalcAutoBounds(bool anchoredRight, double extraWidth) {
  TRect margins = Form ? Form->GetSkinRect(ButtonSkin().ContentMargins) : TRect{0, 0, 0, 0};
  int32_t extra = Form ? Form->ScaleToPixels(0, extraWidth) : int32_t(extraWidth);
  int32_t width = margins.left + GetContentWidth() + margins.right + extra;
  if (TImage* glyph = GetGlyph()) width += Form->GetSkinLength(ButtonSkin().GlyphGap) + glyph->Width;
  TRect r = BoundsRect;
  if (anchoredRight)
    r.left = r.right - width;
  else
    r.right = r.left + width;
  return r;
}

void TButton::AdjustSize(bool anchoredRight, double extraWidth) { SetBoundsPx(CalcAutoBounds(anchoredRight, extraWidth)); }

// Judged with the normal font, whatever the state. No form or no font counts as fitting, so a
// caption is not hidden merely because it can't be measured.
bool TButton::CaptionFits() {
  if (!Form || ButtonSkin().FontNormal.Spec.empty()) return true;
  TDrawingFont* font = Form->GetSkinFont(ButtonSkin().FontNormal);
  if (!font) return true;
  TRect r = Shrink(BoundsRect, Form->GetSkinRect(ButtonSkin().ContentMargins));
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Caption, fit, ButtonSkin().TextFlags, Width(r), Height(r), size);
  return fit >= int32_t(Caption.size()) && size.x <= Width(r) && size.y <= Height(r);
}

void TButton::DrawGlyph(TImage& buffer, TImage* glyph, int32_t x, int32_t y) {
  buffer.DrawImagePixelOp({x, y}, glyph, BlendPixelOp, 0);
  GlyphPos = {x, y};
}

void TButton::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  // An SVG picture is drawn at its own scale from the top left corner; others are stretched over
  // the bounds as a nine-patch, with their margins left unstretched.
  if (TImage* background = GetStatePicture(0)) {
    if (auto* vector = dynamic_cast<TImageWithSvg*>(background))
      vector->DrawSvg(*buffer, {BoundsRect.left, BoundsRect.top}, 1.0f, 1.0f);
    else
      buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(ButtonSkin().PictureMargins), background, 0);
  }
  GlyphPos = {0, 0};
  TRect text = Shrink(BoundsRect, Form->GetSkinRect(ButtonSkin().ContentMargins));
  // The clip lasts to the end of this method, so it covers the glyph and the caption but not the
  // background drawn above.
  TClipScope clip(*buffer, text, ClipsChildren);
  LastTextRect = text;
  PaintGlyphAndCaption(*buffer, GetGlyph());
}

// Starts from the content rectangle left in LastTextRect, takes the glyph's share off it and draws
// the caption in what remains. That remainder is stored back, so LastTextRect must be set anew
// before the next call, as Paint does.
void TButton::PaintGlyphAndCaption(TImage& buffer, TImage* glyph) {
  TButtonSkin& s = ButtonSkin();
  TRect r = LastTextRect;
  TDrawingFont* font = GetFont();
  std::wstring caption = GetCaption();
  int32_t gap = Form->GetSkinLength(s.GlyphGap);
  int32_t cy = (r.top + r.bottom) / 2;
  if (!font || caption.empty()) {
    if (!glyph) return;
    uint8_t position = s.GlyphPosition;
    // With no caption to stand beside, positions 2, 3 and 5 go to the right end, and the rest go
    // left or to the centre depending on the text flags.
    if (position == 2 || position == 3 || position == 5)
      DrawGlyph(buffer, glyph, r.right - glyph->Width, cy - glyph->Height / 2);
    else if (s.TextFlags & tfLeft)
      DrawGlyph(buffer, glyph, r.left, (Height(r) - glyph->Height) / 2 + r.top);
    else
      DrawGlyph(buffer, glyph, r.left + (Width(r) - glyph->Width) / 2, r.top + (Height(r) - glyph->Height) / 2);
    return;
  }
  if (glyph) {
    if (s.HideCaptionWhenCut && (s.TextFlags & tfEllipsis) && !CaptionFits()) caption.clear();
    int32_t gw = glyph->Width, gh = glyph->Height;
    auto measure = [&](int32_t width) {
      int32_t fit = 0;
      TPoint size{0, 0};
      TDrawingFont::MeasureAny(font, caption, fit, s.TextFlags, width, 2147483647, size);
      return size;
    };
    // Glyph, gap and text are centred as one block. At height 60 with a glyph of 24, a gap of 4
    // and text of 16, the block is 44 high: the glyph starts at 8 and the text runs from 36 to 52.
    if (s.GlyphAboveCaption) {
      TPoint size = measure(Width(r));
      int32_t total = gap + size.y + gh;
      int32_t top = (Height(r) - total) / 2 + r.top;
      DrawGlyph(buffer, glyph, (r.left + r.right) / 2 - gw / 2, top);
      r.top = top + gap + gh;
      r.bottom = r.top + size.y;
    } else {
      switch (s.GlyphPosition) {
        case 0:
          DrawGlyph(buffer, glyph, r.left, cy - gh / 2);
          r.left += gap + gw;
          break;
        case 2:
          DrawGlyph(buffer, glyph, r.right - gw, cy - gh / 2);
          r.right -= gw + gap;
          break;
        // The glyph follows directly after the text but stops at the right end. In a width of 100
        // with a glyph of 16 and a gap of 4, text 50 wide from 0 puts it at 54, and text 80 wide
        // puts it at 84, the last place that fits.
        case 3: {
          TRect narrowed = r, own{0, 0, 0, 0};
          narrowed.right -= gap + gw;
          font->GetTextRect(narrowed, caption, own, s.TextFlags);
          TPoint size = measure(Width(r) - gw - gap);
          int32_t x = std::min(own.left + size.x + gap, r.right - gw);
          DrawGlyph(buffer, glyph, x, cy - gh / 2);
          r.right -= gap + gw;
          break;
        }
        // Positions 4 and 5 measure from the button's own bounds, not from the content rectangle,
        // and leave r alone, so the caption does not move for the glyph.
        case 4: DrawGlyph(buffer, glyph, BoundsRect.left + gap, (BoundsRect.top + BoundsRect.bottom) / 2 - gh / 2); break;
        case 5:
          DrawGlyph(buffer, glyph, BoundsRect.right - gap - gw, (BoundsRect.top + BoundsRect.bottom) / 2 - gh / 2);
          break;
        default:  // 1 and 6: before the caption
          if (s.TextFlags & tfSingleLine) {
            // The glyph's room is taken off before the text is located; the text's own rectangle
            // then tells where the glyph belongs, right before the first letter even when the
            // caption is centred.
            r.left += gap + gw;
            TRect own{0, 0, 0, 0};
            font->GetTextRect(r, caption, own, s.TextFlags);
            r = own;
            int32_t y = s.GlyphPosition == 6 ? cy - gh / 2 : r.top + font->Baseline / 2 - gh / 2;
            DrawGlyph(buffer, glyph, r.left - gap - gw, y);
          } else {
            TPoint size = measure(Width(r));
            // Wrapped text and glyph are centred together. In a width of 200, with a glyph of 16,
            // a gap of 4 and text 80 wide, the glyph starts at 50 and the text runs from 70 to
            // 151, with one spare pixel at the end.
            int32_t x = (r.left + r.right) / 2 - (gap + gw + size.x) / 2;
            DrawGlyph(buffer, glyph, x, cy - gh / 2);
            r.left = x + gap + gw;
            r.right = r.left + size.x + 1;
          }
          break;
      }
    }
  }
  LastTextRect = r;
  // The glow is painted first so that the caption lies on top of it.
  if (s.GlowRadius > 0 && IsHotElement()) PaintCaptionGlow(buffer, font, caption, r);
  font->DrawText(buffer, r, GetTextColor(), caption, s.TextFlags);
  AfterPaintCaption(r);
}

void TButton::PaintCaptionGlow(TImage& buffer, TDrawingFont* font, const std::wstring& text, const TRect& rect) {
  int32_t w = Width(rect), h = Height(rect);
  // Margins can leave no area at all, and a picture can't be made of that size.
  if (w <= 0 || h <= 0) return;
  if (!FCaptionGlow || FCaptionGlow->Width != w || FCaptionGlow->Height != h) {
    TImage mask(w, h, L"CaptionMask");
    // The caption is drawn black on white and then turned into a mask whose alpha follows the
    // letters, which is the shape the glow is rendered from.
    mask.Fill(0xFFFFFFFF);
    font->DrawText(mask, {0, 0, w, h}, 0xFF000000, text, ButtonSkin().TextFlags);
    mask.ReplaceColor(0xFFFFFFFF, 0);
    mask.Desaturate(1.0);
    mask.InvertColors();
    mask.AlphaFromGreen();
    FCaptionGlow = std::make_unique<TImage>(w, h, L"CaptionGlow");
    RenderDropShadow(mask, *FCaptionGlow, {0, 0}, ButtonSkin().GlowRadius, ButtonSkin().GlowColor);
  }
  buffer.DrawImagePixelOp({rect.left, rect.top}, FCaptionGlow.get(), BlendPixelOp, 0);
}

// Modes 1 and 2 test the pixel under the pointer, against the hot picture for 1 and the normal one
// for 2; other modes, or a missing picture, use the plain bounds. The point is first mapped back
// through the nine-patch stretching, so the drawn shape and the clickable shape agree.
bool TButton::ContainsPoint(TPoint point) {
  uint8_t mode = ButtonSkin().HitTestMode;
  if (mode != 1 && mode != 2) return TDialogControl::ContainsPoint(point);
  TImage* picture = GetStatePicture(mode == 1 ? 2 : 1);
  if (!picture || !Form) return TDialogControl::ContainsPoint(point);
  int32_t left = BoundsRect.left;
  if (Form->RightToLeft && UsesRightToLeft()) left = Form->FormElement().GetWidthPx() - BoundsRect.right - 1;
  TPoint local{point.x - left, point.y - BoundsRect.top};
  TPoint mapped{0, 0};
  MapNinePatchPoint(local, Form->GetSkinRect(ButtonSkin().PictureMargins), {picture->Width, picture->Height},
                    GetSizePx(), mapped);
  if (mapped.x < 0 || mapped.y < 0 || mapped.x >= picture->Width || mapped.y >= picture->Height) return false;
  return (picture->GetPixel(mapped.x, mapped.y) >> 24) >= HitAlphaMin;
}

// --------------------------------------------------------------- TBaseLabel

void TBaseLabel::MouseDown(TPoint point, const TMouseRecord& rec) {
  // A label acts at the press, not at the release. OnRelease comes later, and only if the press
  // began on this same label; a right click goes to OnContext.
  TDialogControl::MouseDown(point, rec);
  if (IsLeftButton(rec) && AcceptsMouseAt(point)) DoClick();
}

void TBaseLabel::MouseUp(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseUp(point, rec);
  if (IsLeftButton(rec)) {
    TInputForm* input = InputFormOf(*this);
    if (input && input->PressedElement() == this && OnRelease) OnRelease(*this);
  } else if (rec.Button == 2 && OnContext) {
    OnContext(*this, point);
  }
}

void TBaseLabel::DoClick() {
  if (OnClick) OnClick(*this);
}

// ------------------------------------------------------------------- TLabel

const TSkinClassRef& TLabel::RequiredSkinClass() const { return SkinClassOf<TLabelSkin>(); }

void TLabel::SetCaption(const std::wstring& text) {
  if (text == Caption) return;
  Caption = text;
  ApplyAutoSize();
  Invalidate();
}

void TLabel::SetAutoSize(uint8_t mode) {
  AutoSizeMode = mode;
  ApplyAutoSize();
}

void TLabel::ChangeScale(int32_t oldDpi) {
  TBaseLabel::ChangeScale(oldDpi);
  ApplyAutoSize();
}

TPoint TLabel::MeasureText(int32_t width) {
  TActiveTextCaches active(TextCaches);
  TLabelSkin& s = LabelSkin();
  // A width below 1 means "choose one": unlimited for a single line, the label's present width for
  // text that may wrap.
  if (width < 1) width = (s.TextFlags & tfSingleLine) ? 2147483647 : GetWidthPx();
  TDrawingFont* font = Form && !s.Font.Spec.empty() ? Form->GetSkinFont(s.Font) : nullptr;
  // A label without a font measures as 0 wide but 1 high, so automatic sizing does not give it a
  // height of zero.
  if (!font) return {0, 1};
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Caption, fit, s.TextFlags, width, 2147483647, size);
  return size;
}

TPointF TLabel::CalcTextSize(double logicalWidth) {
  int32_t width = Form ? Form->ScaleToPixels(0, logicalWidth) : int32_t(logicalWidth);
  TPoint size = MeasureText(width);
  if (!Form) return {double(size.x), double(size.y)};
  return {Form->PixelsToLogical(size.x), Form->PixelsToLogical(size.y)};
}

// Mode 1 fits width and height, 2 the width alone, 3 the height alone; other values leave the
// bounds as they are. Right-aligned text keeps its right end and grows to the left, so its
// alignment to neighbours holds.
void TLabel::ApplyAutoSize() {
  if (AutoSizeMode == 0 || AutoSizeMode > 3) return;
  TPoint size = MeasureText(0);
  TRect r = BoundsRect;
  if (AutoSizeMode == 1 || AutoSizeMode == 2) {
    if (LabelSkin().TextFlags & tfRight)
      r.left = r.right - size.x;
    else
      r.right = r.left + size.x;
  }
  if (AutoSizeMode == 1 || AutoSizeMode == 3) r.bottom = r.top + size.y;
  SetBoundsPx(r);
}

void TLabel::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  // Stays in force to the end of the method, covering both the drawing and the text rectangle
  // taken after it.
  TActiveTextCaches active(TextCaches);
  TLabelSkin& s = LabelSkin();
  TBGRAColor color = s.TextColor;
  if (!GetEnabled() && HasAlpha(s.DisabledTextColor)) color = s.DisabledTextColor;
  TRect area = GetTextArea();
  if (HasAlpha(s.Background)) ImageCanvas(*buffer).FillRect(area, s.Background, false);
  TDrawingFont* font = s.Font.Spec.empty() ? nullptr : Form->GetSkinFont(s.Font);
  if (!font) return;
  font->DrawText(*buffer, area, color, Caption, s.TextFlags);
  // Records where the text really lies. ContainsPoint tests against this, so the hit area is that
  // of the last painting and not the label's whole bounds.
  font->GetTextRect(area, Caption, TextRect, s.TextFlags);
}

// TextRect is unmirrored, so a right-to-left form swaps it first: 10 to 60 in a width of 400
// becomes 340 to 390. The left and top ends belong to the text, the right and bottom ones do not.
bool TLabel::ContainsPoint(TPoint point) {
  TRect r = TextRect;
  if (Form && Form->RightToLeft && UsesRightToLeft()) {
    int32_t w = Form->FormElement().GetWidthPx();
    r = {w - TextRect.right, TextRect.top, w - TextRect.left, TextRect.bottom};
  }
  return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

// ---- TBaseDialogForm

const TSkinClassRef& TBaseDialogForm::RequiredSkinClass() const { return SkinClassOf<TDialogFormSkin>(); }

// The member is cleared before the delete, so code that runs during the destruction finds no
// button instead of one half gone.
void TBaseDialogForm::FreeCaptionButton(TCaptionButton*& button) {
  TCaptionButton* old = button;
  button = nullptr;
  delete old;
}

// StripEdge is where the next button goes: its left end in a strip on the left, its right end in a
// strip on the right. From 300, a button 30 wide with a gap of 2 takes 270 to 300 and moves the
// edge to 268. With advances false the next button gets the same place.
TCaptionButton* TBaseDialogForm::CreateCaptionButton(TSkinId skinId, TImage* picture, const std::wstring& hint,
                                                     bool advances, TButton::TNotify onClick) {
  auto* button = CreateElement<TCaptionButton>(skinId, this);
  button->HintText = hint;
  TDialogFormSkin& s = DialogSkin();
  const int32_t width = GetSkinLength(s.ButtonWidth);
  const int32_t x = ButtonsOnLeft ? StripEdge : StripEdge - width;
  const int32_t top = GetSkinLength(s.ButtonTop);
  button->SetBoundsPx({x, top, x + width, top + GetSkinLength(s.ButtonHeight)});
  button->Glyph = picture;
  // A strip on the right follows the right edge when the window is resized.
  if (ButtonsOnLeft)
    button->AnchorAllSides(this, 0, 0, 0, 0);
  else
    button->AnchorAllSides(this, 1, 0, 1, 0);
  if (advances) {
    const int32_t step = width + GetSkinLength(s.ButtonGap);
    StripEdge += ButtonsOnLeft ? step : -step;
  }
  button->OnClick = std::move(onClick);
  return button;
}

// Builds the strip anew from the skin and the wanted button set. The old buttons are freed first,
// so it can be called again after a skin change without leaving doubles behind.
void TBaseDialogForm::CreateCaptionButtons() {
  FreeCaptionButton(CloseButton);
  FreeCaptionButton(MaximizeButton);
  FreeCaptionButton(RestoreButton);
  FreeCaptionButton(MinimizeButton);
  TDialogFormSkin& s = DialogSkin();
  // A right margin other than zero puts the strip on the right; zero means the left, measured by
  // the left margin.
  if (s.StripRightMargin.Value != 0.0) {
    StripEdge = GetWidthPx() - GetSkinLength(s.StripRightMargin);
    ButtonsOnLeft = false;
  } else {
    StripEdge = GetSkinLength(s.StripLeftMargin);
    ButtonsOnLeft = true;
  }
  const uint32_t set = GetCaptionButtons();
  if (set & cbClose) {
    CloseButton = CreateCaptionButton(s.CloseButtonSkinId ? s.CloseButtonSkinId : 3, nullptr, SI18NText(49), true,
                                      [this](TVisualElement&) { CancelForm(); });
    CloseButton->SetName(L"Close");
  }
  auto maximizeGroup = [&] {
    if (!(set & cbMaximize)) return;
    // Maximize does not advance the edge, so Restore is laid over it; UpdateCaptionButtons shows
    // at most one of the two.
    MaximizeButton = CreateCaptionButton(4, nullptr, SI18NText(48), false,
                                         [this](TVisualElement&) { SetWindowMode(wmMaximized); });
    MaximizeButton->SetName(L"Maximize");
    RestoreButton = CreateCaptionButton(6, nullptr, SI18NText(47), true,
                                        [this](TVisualElement&) { ToggleMaximized(); });
    RestoreButton->SetName(L"Restore");
  };
  auto minimizeGroup = [&] {
    if (!(set & cbMinimize)) return;
    MinimizeButton = CreateCaptionButton(5, nullptr, SI18NText(46), true,
                                         [this](TVisualElement&) { SetWindowMode(wmMinimized); });
    MinimizeButton->SetName(L"Minimize");
  };
  // Close is already at the outer end. From there a strip on the left goes on with Minimize, then
  // Maximize, and one on the right with Maximize, then Minimize.
  if (ButtonsOnLeft) {
    minimizeGroup();
    maximizeGroup();
  } else {
    maximizeGroup();
    minimizeGroup();
  }
  UpdateCaptionButtons();
}

// Both buttons are hidden while the window is neither normal nor maximized.
void TBaseDialogForm::UpdateCaptionButtons() {
  if (MaximizeButton) MaximizeButton->SetVisible(WindowState == wmNormal);
  if (RestoreButton) RestoreButton->SetVisible(WindowState == wmMaximized);
}

void TBaseDialogForm::SizeChanged() {
  TForm::SizeChanged();
  if (!Skin) return;
  StripEdge = GetWidthPx() - GetSkinLength(DialogSkin().StripRightMargin);
  for (TCaptionButton* button : {CloseButton, MaximizeButton, RestoreButton, MinimizeButton})
    if (button && button->Visible) StripEdge = std::min<int32_t>(StripEdge, button->BoundsRect.left);
}

int32_t TBaseDialogForm::GetCaptionArea() {
  if (StripEdge > 0) return StripEdge - GetSkinLength(DialogSkin().ButtonGap);
  return GetWidthPx() - GetSkinLength(DialogSkin().StripRightMargin);
}

// The height is one line of the caption font, or zero without a font. Right to left, the span is
// mirrored here: with a width of 400, a text start of 10 and a caption end of 300, it becomes 99
// to 389, the same 290 pixels.
TDrawingFont* TBaseDialogForm::GetCaptionRect(TRect& rect) {
  TDialogFormSkin& s = DialogSkin();
  const int32_t left = GetSkinLength(s.CaptionTextLeft);
  rect.top = rect.bottom = GetSkinLength(s.CaptionTextTop);
  if (RightToLeft) {
    rect.left = GetWidthPx() - 1 - GetCaptionArea();
    rect.right = GetWidthPx() - 1 - left;
  } else {
    rect.left = left;
    rect.right = GetCaptionArea();
  }
  TDrawingFont* font = GetSkinFont(s.CaptionFont);
  if (font) rect.bottom += font->LineHeight;
  return font;
}

int32_t TBaseDialogForm::GetCaptionTextWidth() {
  TRect rect;
  TDrawingFont* font = GetCaptionRect(rect);
  std::wstring text;
  GetCaptionText(text);
  if (!font || text.empty()) return 0;
  int32_t fit = 0;
  return font->MeasureLine(text, 1000000, fit);
}

void TBaseDialogForm::Paint() {
  TForm::Paint();
  PaintCaption();
}

void TBaseDialogForm::PaintCaption() {
  TImage* buffer = BackBuffer();
  if (!buffer || !Skin) return;
  TRect rect;
  TDrawingFont* font = GetCaptionRect(rect);
  std::wstring text;
  GetCaptionText(text);
  if (!font || text.empty()) return;
  TDialogFormSkin& s = DialogSkin();
  TBGRAColor color = IsActive() ? s.CaptionColorActive : s.CaptionColorInactive;
  // An inactive colour of 0 means the skin gives none, so the active colour is used in both
  // states.
  if (!IsActive() && color == 0) color = s.CaptionColorActive;
  if (!RightToLeft) {
    font->DrawText(*buffer, rect, color, text, s.CaptionTextFlags);
    return;
  }
  // The caption rectangle of a right-to-left form is already mirrored: the
  // text is drawn there unmirrored, aligned to its right end (mirroring it
  // once more would put it back beside the strip).
  const bool mirrored = buffer->RightToLeft;
  buffer->SetRightToLeft(false);
  try {
    font->DrawText(*buffer, rect, color, text, MirrorTextFlags(s.CaptionTextFlags));
  } catch (...) {
    // The buffer serves the rest of the form too, so its direction is put back before the
    // exception travels on.
    buffer->SetRightToLeft(mirrored);
    throw;
  }
  buffer->SetRightToLeft(mirrored);
}

void TBaseDialogForm::SkinChanged() {
  TForm::SkinChanged();
  // Before initialisation there is no strip to rebuild; InitializeForm creates the first one.
  if (Initialised) CreateCaptionButtons();
  SyncWindow();
}

void TBaseDialogForm::SyncWindow() {
  UpdateCaptionButtons();
  TForm::SyncWindow();
}

bool TBaseDialogForm::KeyAction(const TKeyRecord& rec) {
  // Alt+F4 closes a modeless dialog; a modal one only when it offers Close.
  if (rec.Action == kaAltF4 && (!IsModalOrLock() || CloseButton)) {
    CancelForm();
    return true;
  }
  return TForm::KeyAction(rec);
}

void TBaseDialogForm::GetContentRect(TRect& rect) {
  rect = Shrink(BoundsRect, GetSkinRect(DialogSkin().FrameMargins));
  // The top frame margin is replaced, not added to: the content starts right below the caption,
  // whose height already includes the frame there.
  rect.top = GetSkinLength(DialogSkin().CaptionHeight);
}

uint32_t TBaseDialogForm::GetWindowMenuItems() {
  // The window menu's entries: 0x1 Close, 0x2 Minimize, 0x4 Restore,
  // 0x8 Maximize, 0x10 to the notification area.
  uint32_t items = TForm::GetWindowMenuItems();
  const uint32_t set = GetCaptionButtons();
  // Maximize, Minimize and the tray all bring Restore along, as each leads to a state the user
  // must be able to return from. Close and Minimize together add 0x1, 0x2 and 0x4, that is 0x7, to
  // the base form's entries.
  if (set & cbMaximize) items |= 0x8 | 0x4;
  if (set & cbMinimize) items |= 0x2 | 0x4;
  if (set & cbTray) items |= 0x10 | 0x4;
  if (set & cbClose) items |= 0x1;
  return items;
}

uint32_t TBaseDialogForm::GetFormFlags() {
  uint32_t flags = 0;
  // Over a shown owner, Windows 10 and later group the dialog with it.
  if (!OwnerForm || OwnerForm->WindowState == wmHidden || !WindowsVersionAtLeast(wv10)) flags |= ffAppWindow;
  const uint32_t set = GetCaptionButtons();
  if (set & cbMaximize) flags |= ffMaximizeBox;
  if (set & cbMinimize) flags |= ffMinimizeBox;
  return flags;
}

void TBaseDialogForm::InitializeForm() {
  // The base class goes first, as the strip is laid out from the form's width and skin.
  TForm::InitializeForm();
  CreateCaptionButtons();
}

void TBaseDialogForm::FormMoved() {
  TForm::FormMoved();
  // Moves made while the form is being constructed don't set the mark, though OnMoved still hears
  // of them. Tick clears the mark once CanClearMovedMark agrees.
  if (!Constructing) FormMovedMark = true;
  if (OnMoved) OnMoved(*this);
}

void TBaseDialogForm::Tick() {
  TForm::Tick();
  if (FormMovedMark && CanClearMovedMark()) FormMovedMark = false;
}
