/*
 * Draws a scrolling panel, a check box, two gauges and picture elements from skin data into the
 * form's back buffer. The panel scrolls by moving its children: a bar's change hook reads the bar
 * positions, and the difference from the stored offsets shifts the children. UpdateScrollBars
 * works the other way, from the children's bounds to the bars' visibility, range and place, and
 * must run after a change of size or visibility. Clips on the shared back buffer are narrowed
 * while drawing and put back from a saved rectangle. In the animated gauge the timer just asks for
 * a repaint; painting itself moves the highlight on.
 */
#include "setup/ui/spanels.h"

#include <algorithm>
#include <cmath>

#include "setup/ui/sapplication.h"

namespace {

bool HasAlpha(TBGRAColor color) { return (color >> 24) != 0; }
int32_t Width(const TRect& r) { return r.right - r.left; }
int32_t Height(const TRect& r) { return r.bottom - r.top; }
// The second rectangle holds four margins, not a place: {0, 0, 100, 20} with margins {2, 3, 2, 3}
// gives {2, 3, 98, 17}. Margins larger than the rectangle turn it inside out, which Empty reports
// as empty.
TRect Shrink(const TRect& r, const TRect& m) {
  return {r.left + m.left, r.top + m.top, r.right - m.right, r.bottom - m.bottom};
}
bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Can only narrow the clip, since it intersects with the one in force. A rectangle wholly outside
// leaves an empty clip, so nothing is drawn until RestoreClip.
void SetClip(TImage& buffer, const TRect& rect) {
  TRect clip;
  if (!IntersectRect(&clip, &buffer.ClipRect, &rect)) clip = {0, 0, 0, 0};
  buffer.ClipRect = clip;
  buffer.UpdateCanvasClip();
}

// The whole buffer intersected with the saved clip.
void RestoreClip(TImage& buffer, const TRect& saved) {
  // Starts from the whole buffer and not from the current clip, because intersecting with the
  // current one could not widen what SetClip narrowed.
  TRect whole{0, 0, buffer.Width, buffer.Height}, clip;
  if (!IntersectRect(&clip, &whole, &saved)) clip = {0, 0, 0, 0};
  buffer.ClipRect = clip;
  buffer.UpdateCanvasClip();
}

// Puts the clip back when the scope ends, also on an early return or an exception. It holds a
// reference, so the buffer must outlive it.
class TClipGuard {
 public:
  explicit TClipGuard(TImage& buffer) : FBuffer(buffer), FSaved(buffer.ClipRect) {}
  ~TClipGuard() { RestoreClip(FBuffer, FSaved); }
  TClipGuard(const TClipGuard&) = delete;
  TClipGuard& operator=(const TClipGuard&) = delete;

 private:
  TImage& FBuffer;
  TRect FSaved;
};

}  // namespace

// ------------------------------------------------------------------- TPanel

// The bars may outlive the panel (or die first): their hooks reach it
// only while it lives, and the destructor does not touch them.
TPanel::TPanel() : FAlive(std::make_shared<bool>(true)) {}

TPanel::~TPanel() = default;

const TSkinClassRef& TPanel::RequiredSkinClass() const { return SkinClassOf<TPanelSkin>(); }

// The page step is two pixels shorter than the view, so a page scroll keeps a strip of the old
// page in sight: a length of 200 steps by 198.
void TPanel::HookBar(TScrollBar* bar, const wchar_t* name, int32_t length) {
  if (!bar) return;
  bar->SetName(name);
  bar->SetLineStep(10);
  bar->SetPageStep(length - 2);
  bar->PageSize = length;
  bar->LayoutParts();
  // Captured weakly on purpose: a shared pointer in the hook would keep the flag alive after the
  // panel and let the hook call into a destroyed object.
  std::weak_ptr<bool> alive = FAlive;
  bar->OnChange = [this, alive](TVisualElement&) {
    if (!alive.expired()) ScrollBarChanged();
  };
  bar->OnScroll = [this, alive](TVisualElement&) {
    if (!alive.expired()) PanelHook59();
  };
}

// Either bar may be null. The lengths given to HookBar are first values; UpdateScrollBars then
// sets the page sizes from the inner rectangle and the bars shown.
void TPanel::SetScrollBars(TScrollBar* horizontal, TScrollBar* vertical, bool alwaysShow) {
  HorizontalBar = horizontal;
  VerticalBar = vertical;
  AlwaysShowScrollBars = alwaysShow;
  HookBar(horizontal, L"HorizontalScroller", GetWidthPx());
  HookBar(vertical, L"VerticalScroller", GetHeightPx());
  UpdateScrollBars();
}

TRect TPanel::GetInnerRect() {
  return Form ? Shrink(BoundsRect, Form->GetSkinRect(PanelSkin().ClientMargins)) : BoundsRect;
}

// The width a shown vertical bar takes from the client area: from the panel's right edge to the
// bar's left edge, plus the gap. A placement left of 16 and a gap of 2 give 18.
int32_t TPanel::GetVScrollBarRoom() {
  if (!Form) return 0;
  return Form->GetSkinRect(PanelSkin().VBarPlacement).left + Form->GetSkinLength(PanelSkin().VBarGap);
}

// Left and right of the placement are both measured inward from the panel's right edge: with that
// edge at 300, a left of 16 and a right of 2 put the bar at 284 to 298.
void TPanel::GetVScrollBarRect(TRect& rect) {
  TRect p = Form ? Form->GetSkinRect(PanelSkin().VBarPlacement) : TRect{0, 0, 0, 0};
  rect = {BoundsRect.right - p.left, BoundsRect.top + p.top, BoundsRect.right - p.right, BoundsRect.bottom - p.bottom};
}

// Here top and bottom are both measured upward from the panel's bottom edge, while left and right
// are ordinary margins.
TRect TPanel::GetHScrollBarRect() {
  TRect p = Form ? Form->GetSkinRect(PanelSkin().HBarPlacement) : TRect{0, 0, 0, 0};
  return {BoundsRect.left + p.left, BoundsRect.bottom - p.top, BoundsRect.right - p.right, BoundsRect.bottom - p.bottom};
}

// The union of the visible children where they stand now, scrolled, widened by the skin's margins.
// With no visible child the result stays all zero and gets no margins, so callers can test it with
// Empty.
void TPanel::GetChildrenRect(TRect& rect) {
  rect = {0, 0, 0, 0};
  bool any = false;
  for (TVisualElement* child : Children) {
    if (!child->Visible) continue;
    if (!any) {
      rect = child->BoundsRect;
      any = true;
    } else {
      UnionRect(&rect, &rect, &child->BoundsRect);
    }
  }
  if (!any || !Form) return;
  TRect m = Form->GetSkinRect(PanelSkin().ChildrenMargins);
  rect = {rect.left - m.left, rect.top - m.top, rect.right + m.right, rect.bottom + m.bottom};
}

void TPanel::GetClientRect(TRect& rect) {
  rect = GetInnerRect();
  if (VerticalBar && VerticalBar->Visible) rect.right -= GetVScrollBarRoom();
}

// Going from offset 30 to 50 moves the children by -20. The offsets are stored before the bars are
// set, so a call that comes back through a bar's change hook with the same values ends at the
// first test and does not move the children twice.
void TPanel::ScrollContentTo(TPoint offsets) {
  if (offsets.x == HorizontalOffset && offsets.y == VerticalOffset) return;
  int32_t dx = offsets.x - HorizontalOffset, dy = offsets.y - VerticalOffset;
  HorizontalOffset = offsets.x;
  VerticalOffset = offsets.y;
  MoveChildren(-dx, -dy);
  if (HorizontalBar && HorizontalBar->Position != offsets.x) HorizontalBar->SetPosition(offsets.x);
  if (VerticalBar && VerticalBar->Position != offsets.y) VerticalBar->SetPosition(offsets.y);
  Invalidate();
}

void TPanel::MoveChildren(int32_t dx, int32_t dy) {
  TElementForm* form = Form;
  // One relative-move bracket over all children: a scroll bar among them
  // stays where it is, and no element moves twice.
  if (form) ++form->InMoveBoundsRel;
  // Brackets can nest, so the marks are cleared just when the outermost one closes. Clearing them
  // earlier would let an element already moved be moved again.
  auto close = [form] {
    if (!form || --form->InMoveBoundsRel > 0) return;
    for (TVisualElement* element : form->MovedElements) element->MovedMark = false;
    form->MovedElements.clear();
  };
  try {
    for (size_t i = 0; i < Children.size(); ++i)
      if (!Children[i]->MovedMark) Children[i]->MoveBoundsRel(dx, dy);
  } catch (...) {
    // The counter must come down on an exception too, or the form would stay in relative-move mode
    // and keep its marks.
    close();
    throw;
  }
  close();
}

// A missing bar counts as offset 0, so that axis goes back to its start.
void TPanel::ScrollBarChanged() {
  ScrollContentTo({HorizontalBar ? HorizontalBar->Position : 0, VerticalBar ? VerticalBar->Position : 0});
}

void TPanel::DoScrollBarsChanged() {
  if (OnScrollBarsChanged) OnScrollBarsChanged(*this);
}

void TPanel::UpdateScrollBars() {
  if (!VerticalBar && !HorizontalBar) return;
  TRect content;
  GetChildrenRect(content);
  // Undoes the current scrolling so the range is computed from unscrolled positions. With a
  // minimum of 10 and an offset of 50, a content top now at -30 is shifted by 40 back to 10.
  // Without this the range would drift with each scroll.
  int32_t shiftX = HorizontalOffset - (HorizontalBar ? HorizontalBar->Minimum : 0);
  int32_t shiftY = VerticalOffset - (VerticalBar ? VerticalBar->Minimum : 0);
  if (!Empty(content) && (shiftX != 0 || shiftY != 0)) OffsetRect(&content, shiftX, shiftY);
  TRect view = GetInnerRect();
  int32_t viewW = Width(view), viewH = Height(view);
  TRect vRect;
  GetVScrollBarRect(vRect);
  TRect hRect = GetHScrollBarRect();
  int32_t vWidth = Width(vRect), hHeight = Height(hRect);
  bool showV = false, showH = false;
  // While the panel is not showing, both flags stay false and the bars are hidden, even with
  // AlwaysShowScrollBars.
  if (IsShowing()) {
    if (Empty(content)) {
      ScrollContentTo({0, 0});
      showV = VerticalBar && AlwaysShowScrollBars;
      showH = HorizontalBar && AlwaysShowScrollBars;
    } else if (AlwaysShowScrollBars) {
      showV = VerticalBar != nullptr;
      showH = HorizontalBar != nullptr;
    } else {
      // A bar takes room from the other axis and can so make the other bar necessary. With a 100
      // by 100 view, bars 16 thick and content 90 wide and 120 high, the height calls for the
      // vertical bar; 90 then exceeds the remaining 84, so the horizontal bar shows as well.
      if (VerticalBar) showV = Height(content) > viewH;
      if (!showV && HorizontalBar) {
        showH = Width(content) > viewW;
        if (showH && VerticalBar) showV = Height(content) > viewH - hHeight;
      }
      if (!showH && HorizontalBar) showH = Width(content) > viewW || (showV && Width(content) > viewW - vWidth);
    }
  }
  bool visibilityChanged = false;
  if (VerticalBar) {
    if (VerticalBar->Visible != showV) {
      VerticalBar->SetVisible(showV);
      visibilityChanged = true;
    }
    // With the horizontal bar shown, the vertical one ends above it and its page shrinks by the
    // same height, which keeps the corner free and lets the last rows scroll into view.
    if (showH) {
      vRect.bottom -= hHeight;
      viewH -= hHeight;
    }
    VerticalBar->SetBoundsPx(vRect);
    VerticalBar->SetLineStep(10);
    VerticalBar->SetPageStep(viewH - 2);
    VerticalBar->PageSize = viewH;
    VerticalBar->LayoutParts();
    VerticalBar->SetMin(content.top);
    // Content from 10 to 310 in a view of 100 gives the range 10 to 210. The lower bound keeps the
    // maximum from falling below the minimum when the content fits, leaving a range of zero
    // length.
    VerticalBar->SetMax(std::max<int32_t>(content.top, content.bottom - viewH));
    // Setting the range may change the bar's position, so the offset is read back from the bar;
    // later moves are measured from it.
    VerticalOffset = VerticalBar->Position;
  }
  if (HorizontalBar) {
    if (HorizontalBar->Visible != showH) {
      HorizontalBar->SetVisible(showH);
      visibilityChanged = true;
    }
    if (showV) {
      hRect.right -= vWidth;
      viewW -= vWidth;
    }
    HorizontalBar->SetBoundsPx(hRect);
    HorizontalBar->SetLineStep(10);
    HorizontalBar->SetPageStep(viewW - 2);
    HorizontalBar->PageSize = viewW;
    HorizontalBar->LayoutParts();
    HorizontalBar->SetMin(content.left);
    HorizontalBar->SetMax(std::max<int32_t>(content.left, content.right - viewW));
    HorizontalOffset = HorizontalBar->Position;
  }
  // Reported last, when both bars have their final place and range, and not for a mere change of
  // range.
  if (visibilityChanged) DoScrollBarsChanged();
}

// The base class goes first because the bars are placed from the new BoundsRect.
void TPanel::SetBoundsPx(const TRect& rect) {
  TVisualElement::SetBoundsPx(rect);
  UpdateScrollBars();
}

void TPanel::VisibleChanged() {
  TVisualElement::VisibleChanged();
  UpdateScrollBars();
}

// Pairs with EndPaintChildren. The flag is cleared first, so that a return without a saved clip
// cannot make the end call restore one from an earlier paint.
void TPanel::BeginPaintChildren() {
  FClipSaved = false;
  if (!ClipsChildren || !Form || !Form->BackBuffer()) return;
  TImage& buffer = *Form->BackBuffer();
  FSavedClip = buffer.ClipRect;
  FClipSaved = true;
  TRect client;
  GetClientRect(client);
  SetClip(buffer, client);
  TRect m = Form->GetSkinRect(PanelSkin().ClientMargins);
  if (m.left || m.top || m.right || m.bottom) SetClip(buffer, GetInnerRect());
}

void TPanel::EndPaintChildren() {
  if (FClipSaved && Form && Form->BackBuffer()) RestoreClip(*Form->BackBuffer(), FSavedClip);
  FClipSaved = false;
}

bool TPanel::ContainsPoint(TPoint point) { return !MouseTransparent && TVisualElement::ContainsPoint(point); }

void TPanel::MouseWheel(TPoint point, const TWheelInfo& rec) {
  if (VerticalBar)
    VerticalBar->DoMouseWheel(point, rec);
  else
    TVisualElement::MouseWheel(point, rec);
}

void TPanel::MouseDown(TPoint point, const TMouseRecord& rec) {
  TVisualElement::MouseDown(point, rec);
  if (rec.Button == 1 && rec.DoubleClick && OnDoubleClick) OnDoubleClick(*this);
}

// A click needs press and release on the same element: pressing here and letting go elsewhere, or
// the reverse, calls nothing.
void TPanel::MouseUp(TPoint point, const TMouseRecord& rec) {
  TVisualElement::MouseUp(point, rec);
  if (rec.Button != 1 || !IsHotElement()) return;
  TInputForm* input = InputFormOf(*this);
  if (input && input->PressedElement() == this && OnClick) OnClick(*this);
}

void TPanel::DestroyChildren() {
  TVisualElement::DestroyChildren();
  for (TScrollBar* bar : {HorizontalBar, VerticalBar}) {
    if (!bar) continue;
    bar->Minimum = 0;
    bar->Maximum = 0;
  }
}

// The offsets are pixels of the old scale. They are first brought to 96 dpi, so 30 at 144 dpi
// becomes 20, and then scaled for the form. A zero or negative old value is refused because it is
// the divisor.
void TPanel::ChangeScale(int32_t oldDpi) {
  TVisualElement::ChangeScale(oldDpi);
  if (!Form || oldDpi <= 0) return;
  HorizontalOffset = Form->ScaleToPixels(0, double(HorizontalOffset) * 96 / oldDpi);
  VerticalOffset = Form->ScaleToPixels(0, double(VerticalOffset) * 96 / oldDpi);
}

void TPanel::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  TPanelSkin& s = PanelSkin();
  bool active = Form->IsActive();
  // An inactive fill with zero alpha counts as not set, and the active fill is used instead.
  if (!active && HasAlpha(s.FillInactive))
    ImageCanvas(*buffer).FillRect(BoundsRect, s.FillInactive, false);
  else if (HasAlpha(s.FillActive))
    ImageCanvas(*buffer).FillRect(BoundsRect, s.FillActive, false);
  auto picture = [&](TSkinImage& value) { return value.Value.empty() ? nullptr : Form->GetSkinImage(value); };
  // The later choice wins if it has a picture: disabled over inactive over active. A picture
  // missing from the skin leaves the earlier choice in place.
  TImage* back = picture(s.BackActive);
  if (!active)
    if (TImage* inactive = picture(s.BackInactive)) back = inactive;
  if (!GetEnabled())
    if (TImage* disabled = picture(s.BackDisabled)) back = disabled;
  if (back) {
    // Mode 0 stretches the picture over the panel as a nine-patch. Other modes keep its size and
    // align it at the top, middle or bottom: a picture 16 high in a panel of 40 is centred 12
    // below the top. A VAlign above 2 draws none.
    if (s.PictureMode == 0) {
      buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.BackMargins), back, 0);
    } else if (s.VAlign <= 2) {
      int32_t y = s.VAlign == 0   ? BoundsRect.top
                  : s.VAlign == 1 ? BoundsRect.top + (GetHeightPx() - back->Height) / 2
                                  : BoundsRect.bottom - back->Height;
      buffer->DrawImagePixelOp({BoundsRect.left, y}, back, BlendPixelOp, 0);
    }
  }
  if (OnPaint) OnPaint(*this);
}

// ---------------------------------------------------------------- TCheckBox

const TSkinClassRef& TCheckBox::RequiredSkinClass() const { return SkinClassOf<TCheckBoxSkin>(); }

TDrawingFont* TCheckBox::Font() {
  return Form && !CheckSkin().Font.Spec.empty() ? Form->GetSkinFont(CheckSkin().Font) : nullptr;
}

TImage* TCheckBox::Picture(TSkinImage& value) {
  return Form && !value.Value.empty() ? Form->GetSkinImage(value) : nullptr;
}

bool TCheckBox::CanFocus() { return TDialogControl::CanFocus() && CheckSkin().Focusable != 0; }

// Setting the present value again does nothing. Changed runs before the field is stored, so code
// reached from it still reads the old state. OnClick is left to Toggle, so setting the state from
// code does not look like a click.
void TCheckBox::SetChecked(bool value) {
  if (value == Checked) return;
  Changed();
  Checked = value;
  Invalidate();
}

void TCheckBox::Toggle() {
  SetChecked(!Checked);
  if (OnClick) OnClick(*this);
}

void TCheckBox::SetCaption(const std::wstring& text) {
  Caption = text;
  AdjustSize();
  Invalidate();
}

// Measured on the unchecked picture in both states, so the caption does not jump when the box is
// ticked.
int32_t TCheckBox::GetBoxRoom() {
  TImage* box = Picture(CheckSkin().Unchecked);
  return (box ? box->Width : 0) + (Form ? Form->GetSkinLength(CheckSkin().Gap) : 0);
}

// A positive limit is the total width with the box: 200 with a box room of 20 leaves 180 for the
// text. Without a limit, single-line text is measured unbounded and other text wraps at the
// present width. The returned width includes the box; without a font it is the box room alone,
// with height 0.
TPoint TCheckBox::CalcSize(int32_t limit) {
  TDrawingFont* font = Font();
  int32_t room = GetBoxRoom();
  if (!font) return {room, 0};
  int32_t width;
  if (limit > 0)
    width = limit - room;
  else
    width = (CheckSkin().TextFlags & tfSingleLine) ? 2147483647 : GetWidthPx() - room;
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Caption, fit, CheckSkin().TextFlags, std::max(width, 0), 2147483647, size);
  size.x += room;
  return size;
}

// Mode 1 fits width and height, 2 the width, 3 the height; other values leave the size alone. The
// top left corner stays where it is.
void TCheckBox::AdjustSize() {
  if (AutoSizeMode == 0 || AutoSizeMode > 3) return;
  TPoint size = CalcSize(0);
  TRect r = BoundsRect;
  if (AutoSizeMode == 1 || AutoSizeMode == 2) r.right = r.left + size.x;
  if (AutoSizeMode == 1 || AutoSizeMode == 3) r.bottom = r.top + size.y;
  SetBoundsPx(r);
}

void TCheckBox::ChangeScale(int32_t oldDpi) {
  TDialogControl::ChangeScale(oldDpi);
  AdjustSize();
}

// Where the caption visibly ends, cut at the element's edge, plus the same 3 pixels that Paint
// adds to the focus frame. From left 10 with a box room of 20, a text 50 wide ends at 83.
int32_t TCheckBox::GetContentRight() {
  int32_t left = BoundsRect.left, right = BoundsRect.right;
  if (!CheckSkin().BoxOnRight) left += GetBoxRoom();
  TDrawingFont* font = Font();
  if (Caption.empty() || !font) return left;
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Caption, fit, CheckSkin().TextFlags, std::max(0, right - left), 2147483647, size);
  return std::min<int32_t>(left + size.x, right) + 3;
}

// Single-line and ellipsis text is measured within the element's height; wrapped text gets no
// height limit, so the result can exceed the element.
int32_t TCheckBox::GetTextHeight() {
  TDrawingFont* font = Font();
  if (Caption.empty() || !font) return 0;
  uint16_t flags = CheckSkin().TextFlags;
  int32_t maxHeight = (flags & (tfSingleLine | tfEllipsis)) ? GetHeightPx() : 2147483647;
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Caption, fit, flags, std::max(0, GetWidthPx() - GetBoxRoom()), maxHeight, size);
  return size.y;
}

// The state flips on the press, not on the release, and before the base class handles the press.
void TCheckBox::MouseDown(TPoint point, const TMouseRecord& rec) {
  if (rec.Button == 1) Toggle();
  TDialogControl::MouseDown(point, rec);
}

bool TCheckBox::KeyAction(const TKeyRecord& rec) {
  if (rec.Action == kaSpace) {
    Toggle();
    return true;
  }
  return TDialogControl::KeyAction(rec);
}

void TCheckBox::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  TCheckBoxSkin& s = CheckSkin();
  TImage* unchecked = Picture(s.Unchecked);
  TImage* box = Checked ? Picture(s.Checked) : unchecked;
  // One disabled picture replaces both the checked and the unchecked one.
  if (!GetEnabled())
    if (TImage* disabled = Picture(s.DisabledPicture)) box = disabled;
  TRect text = BoundsRect;
  int32_t room = GetBoxRoom(), boxWidth = box ? box->Width : 0;
  int32_t boxX;
  if (!s.BoxOnRight) {
    text.left += room;
    boxX = BoundsRect.left;
  } else {
    text.right -= room;
    boxX = BoundsRect.right - boxWidth;
  }
  TDrawingFont* font = Font();
  // The unchecked picture's height places the box in both states, so it does not shift when the
  // state changes.
  int32_t h = unchecked ? unchecked->Height : 0;
  int32_t lineHeight = font ? font->LineHeight : 0;
  int32_t boxY;
  // Rounds the height to the nearest number of lines: with lines of 16, heights from 8 to 23 count
  // as one line. The box is then centred whatever BoxVAlign says.
  bool oneLine = lineHeight > 0 && (GetHeightPx() + lineHeight / 2) / lineHeight == 1;
  if (s.BoxVAlign == 1 || oneLine) {
    boxY = (BoundsRect.top + BoundsRect.bottom) / 2 - h / 2;
  } else if (s.BoxVAlign == 2) {
    // Centres the box on the last line: with the bottom at 100, a line of 20 and a box of 12, it
    // starts at 84 and ends at 96.
    boxY = BoundsRect.bottom - (lineHeight - h) / 2 - h;
  } else {
    // The text's real rectangle is needed to centre the box on the first line. It also replaces
    // the text area for the drawing and the focus frame below.
    if (!Caption.empty() && font) {
      TRect own{0, 0, 0, 0};
      font->GetTextRect(text, Caption, own, s.TextFlags);
      text = own;
    }
    boxY = text.top + (lineHeight - h) / 2;
  }
  TBGRAColor color = GetEnabled() || !HasAlpha(s.DisabledTextColor) ? s.TextColor : s.DisabledTextColor;
  if (box) buffer->DrawImagePixelOp({boxX, boxY}, box, BlendPixelOp, 0);
  if (font && !Caption.empty()) font->DrawText(*buffer, text, color, Caption, s.TextFlags);
  if (!IsFocused() || (Caption.empty() && !FocusLinked)) return;
  // The frame reaches to the element's edge, to the linked element's right and bottom edges, or
  // just to the end of the measured caption.
  int32_t right, bottom = text.bottom;
  if (FocusFullWidth) {
    right = BoundsRect.right;
  } else if (FocusLinked) {
    right = FocusLinked->BoundsRect.right;
    bottom = FocusLinked->BoundsRect.bottom;
  } else {
    int32_t fit = 0;
    TPoint size{0, 0};
    if (font) TDrawingFont::MeasureAny(font, Caption, fit, s.TextFlags, std::max(0, Width(text)), 2147483647, size);
    right = std::min<int32_t>(text.left + size.x, BoundsRect.right);
  }
  TRect frame{text.left - 2, text.top, right + 3, bottom + 2};
  // In a right-to-left buffer the element's pixels lie mirrored across the form's width, so the
  // frame is mirrored by hand: with a width of 400, edges 20 and 120 become 280 and 380.
  if (Form->RightToLeft && UsesRightToLeft()) {
    int32_t w = Form->FormElement().GetWidthPx();
    frame = {w - frame.right, frame.top, w - frame.left, frame.bottom};
  }
  DrawDottedFrame(ImageCanvas(*buffer), frame, s.TextColor);
}

// ------------------------------------------------------------------- TGauge

const TSkinClassRef& TGauge::RequiredSkinClass() const { return SkinClassOf<TGaugeSkin>(); }

TImage* TGauge::Picture(TSkinImage& value) {
  return Form && !value.Value.empty() ? Form->GetSkinImage(value) : nullptr;
}

void TGauge::SetMin(double value) {
  if (value == Minimum) return;
  Minimum = value;
  Invalidate();
}

void TGauge::SetMax(double value) {
  if (value == Maximum) return;
  Maximum = value;
  Invalidate();
}

// The value is clamped before the comparison, so pushing further past an end causes no repaint.
void TGauge::SetPosition(double value) {
  value = std::min(std::max(value, Minimum), Maximum);
  if (value == Position) return;
  Position = value;
  if (IsShowing()) Invalidate();
}

double TGauge::GetPercent() const { return (Position - Minimum) / (Maximum - Minimum) * 100; }

// The early return also keeps an empty range from dividing by zero. For a width of 200, position
// 20 in a range of 0 to 50 fills 80.
int32_t TGauge::FilledWidth(int32_t width) const {
  if (Minimum >= Maximum) return 0;
  return RoundByKind(width * (Position - Minimum) / (Maximum - Minimum), 0);
}

void TGauge::DoClick() {
  if (OnClick) OnClick(*this);
}

void TGauge::MouseDown(TPoint point, const TMouseRecord& rec) {
  TVisualElement::MouseDown(point, rec);
  if (rec.Button == 1 && AcceptsMouseAt(point)) DoClick();
}

void TGauge::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  TGaugeSkin& s = GaugeSkin();
  if (TImage* back = Picture(s.Background)) buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.BackMargins), back, 0);
  TRect bar = Shrink(BoundsRect, Form->GetSkinRect(s.BarMargins));
  int32_t w = FilledWidth(Width(bar));
  if (w <= 0) return;
  // The fill is drawn over the full bar and cut by the clip, so its picture stays still and is
  // uncovered as the position grows. Squeezing it into the filled width would move its right end
  // along.
  TClipGuard guard(*buffer);
  SetClip(*buffer, {bar.left, bar.top, bar.left + w, bar.bottom});
  if (TImage* fill = Picture(s.Fill)) buffer->DrawNinePatch(bar, Form->GetSkinRect(s.FillMargins), fill, 0);
}

// ----------------------------------------------------------- TAnimatedGauge

TAnimatedGauge::TAnimatedGauge() = default;
TAnimatedGauge::~TAnimatedGauge() = default;

const TSkinClassRef& TAnimatedGauge::RequiredSkinClass() const { return SkinClassOf<TAnimatedGaugeSkin>(); }

void TAnimatedGauge::AfterConstruction() {
  TGauge::AfterConstruction();
  // Starts without pixels; Paint gives it the element's size.
  Snapshot = std::make_unique<TImage>(0, 0, L"BackgroundImage");
  if (!AnimSkin().ShapeMask.Value.empty()) StartTimer();
}

// Taken from the clock and not counted, so late timer ticks skip steps instead of slowing the
// highlight. At an interval of 50, clock value 1234 is step 24.
uint32_t TAnimatedGauge::StepNumber() {
  int32_t interval = AnimSkin().HighlightInterval;
  return interval > 0 ? uint32_t(ControlClock() / uint64_t(interval)) : 0;
}

void TAnimatedGauge::TimerTick() {
  TGauge::TimerTick();
  if (!Animating || !IsShowing() || AnimSkin().HighlightInterval <= 0) return;
  // LastStep is set while painting, so ticks within a step already painted ask for nothing.
  if (StepNumber() == LastStep) return;
  if (TVisualElement* target = GaugeHook59())
    target->RequestRepaint(1);
  else
    Invalidate();
}

// Advances by the steps passed since the last call. The unsigned difference stays right when the
// step number wraps. Running past the end restarts at 0 without keeping the rest: phase 7 plus 3
// steps with a count of 9 gives 0, not 1.
int32_t TAnimatedGauge::AdvancePhase(int32_t count) {
  uint32_t step = StepNumber();
  Phase += int32_t(step - LastStep);
  if (Phase >= count || Phase < 0) Phase = 0;
  LastStep = step;
  return Phase;
}

// The number of steps in one pass, from before the fill to beyond it: a lead-in of 40, a fill of
// 200 and a lead-out of 40 at 10 per step make 28. Zero means no highlight, and Paint stops there.
int32_t TAnimatedGauge::HighlightCycle(int32_t fillWidth) {
  if (!Form || AnimSkin().HighlightInterval <= 0) return 0;
  int32_t step = Form->GetSkinLength(AnimSkin().HighlightStep);
  if (step <= 0) return 0;
  return (Form->GetSkinLength(AnimSkin().LeadIn) + fillWidth + Form->GetSkinLength(AnimSkin().LeadOut)) / step;
}

TImage* TAnimatedGauge::GetHighlightPicture() {
  TImage* source = Picture(AnimSkin().Highlight);
  if (!source) return nullptr;
  if (!HighlightCopy) {
    HighlightCopy = std::make_unique<TImage>(source->Width, source->Height, L"IAnimBack");
    for (int32_t y = 0; y < source->Height; ++y) {
      const TBGRAColor* from = source->ScanLine(y);
      TBGRAColor* to = HighlightCopy->ScanLine(y);
      for (int32_t x = 0; x < source->Width; ++x) {
        uint32_t p = from[x];
        // Brightness becomes the opacity of white. The weights add up to 255, so white gives alpha
        // 255, black 0 and pure red 77. The source's own alpha is ignored.
        uint32_t alpha = (77 * ((p >> 16) & 0xFF) + 127 * ((p >> 8) & 0xFF) + 51 * (p & 0xFF)) / 255;
        to[x] = (alpha << 24) | 0xFFFFFF;
      }
    }
  }
  return HighlightCopy.get();
}

void TAnimatedGauge::DrawFill(const TRect& bar, int32_t width, TImage* fill) {
  if (!fill) return;
  TImage& buffer = *Form->BackBuffer();
  TClipGuard guard(buffer);
  SetClip(buffer, {bar.left, bar.top, bar.left + width, bar.bottom});
  TRect margins = Form->GetSkinRect(GaugeSkin().FillMargins);
  // A nine-patch narrower than its side margins would have overlapping ends. With margins of 5 and
  // 5, a fill of 3 is drawn 10 wide and the clip cuts it to 3.
  int32_t drawn = std::max<int32_t>(width, margins.left + margins.right);
  TImage* mask = AnimSkin().ShapeMask.Value.empty() ? nullptr : Picture(GaugeSkin().FillMask);
  if (!mask) {
    buffer.DrawNinePatch({bar.left, bar.top, bar.left + drawn, bar.bottom}, margins, fill, 0);
  } else {
    buffer.DrawNinePatchMasked({bar.left, bar.top}, {drawn, Height(bar)}, margins, fill, mask, BoundsRect,
                               Form->GetSkinRect(GaugeSkin().FillMaskMargins), 0);
  }
}

void TAnimatedGauge::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  TAnimatedGaugeSkin& s = AnimSkin();
  TRect bar = Shrink(BoundsRect, Form->GetSkinRect(s.BarMargins));
  if (Snapshot->Width != GetWidthPx() || Snapshot->Height != GetHeightPx())
    Snapshot->SetSize(GetWidthPx(), GetHeightPx(), true);
  // In a right-to-left buffer the element's pixels start at W - right,
  // where the partial repaint's DrawImage puts the snapshot back.
  int32_t left = BoundsRect.left;
  if (Form->RightToLeft && UsesRightToLeft()) left = Form->FormElement().GetWidthPx() - BoundsRect.right;
  // A full repaint saves what lies beneath the gauge before anything is drawn on it. A partial one
  // starts by putting that back, since translucent pictures would otherwise pile up over the
  // previous frame.
  if (!Form->PartialPaint) {
    for (int32_t y = 0; y < Snapshot->Height; ++y)
      for (int32_t x = 0; x < Snapshot->Width; ++x) {
        int32_t bx = left + x, by = BoundsRect.top + y;
        // An element partly outside the buffer must not read beyond its edges; those pixels are
        // stored as 0.
        bool inside = bx >= 0 && by >= 0 && bx < buffer->Width && by < buffer->Height;
        Snapshot->ScanLine(y)[x] = inside ? buffer->GetPixel(bx, by) : 0;
      }
  } else {
    buffer->DrawImage({BoundsRect.left, BoundsRect.top}, Snapshot.get());
  }
  TClipGuard guard(*buffer);
  if (TImage* back = Picture(s.Background)) buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.BackMargins), back, 0);
  TRect filled{0, 0, 0, 0};
  if (Minimum < Maximum) {
    int32_t w = RoundByKind((Position - Minimum) / (Maximum - Minimum) * Width(bar), 0);
    filled = {bar.left, bar.top, bar.left + w, bar.bottom};
    DrawFill(bar, w, Picture(s.Fill));
  }
  LastHighlight = {0, 0, 0, 0};
  TImage* highlight = Animating ? GetHighlightPicture() : nullptr;
  int32_t cycle = HighlightCycle(Width(filled));
  if (!highlight || cycle <= 0) return;
  int32_t step = Form->GetSkinLength(s.HighlightStep);
  int32_t phase = AdvancePhase(cycle);
  // Phase 0 starts one lead-in to the left of the fill. With the fill at 20, a step of 10 and a
  // lead-in of 40, phase 5 puts the highlight at 30.
  int32_t x = filled.left + phase * step - Form->GetSkinLength(s.LeadIn);
  TRect r{x, filled.top, x + highlight->Width, filled.bottom};
  LastHighlight = r;
  SetClip(*buffer, BoundsRect);
  TImage* fill = Picture(s.Fill);
  TRect fillMargins = Form->GetSkinRect(s.FillMargins);
  TImage* shape = Picture(s.ShapeMask);
  // Without a shape mask the fill picture itself serves as the mask, laid over the filled area.
  if (!shape) {
    buffer->DrawNinePatchMasked({r.left, r.top}, {Width(r), Height(r)}, {0, 0, 0, 0}, highlight, fill, filled,
                                fillMargins, 0);
    return;
  }
  if (Empty(filled) || !fill) return;
  // With a shape mask, the fill is first cut to the shape in a temporary picture, which then masks
  // the highlight.
  TImage shaped(Width(filled), Height(filled), L"ShapedFill");
  TRect shapeRect = BoundsRect;
  // The temporary picture begins at the fill's corner, so the shape is moved into its coordinates:
  // bounds at 10 and a fill at 14 put the shape's left at -4.
  OffsetRect(&shapeRect, -filled.left, -filled.top);
  shaped.DrawNinePatchMasked({0, 0}, {Width(filled), Height(filled)}, fillMargins, fill, shape, shapeRect,
                             Form->GetSkinRect(s.ShapeMaskMargins), 0);
  buffer->DrawNinePatchMasked({r.left, r.top}, {Width(r), Height(r)}, {0, 0, 0, 0}, highlight, &shaped, filled,
                              {0, 0, 0, 0}, 0);
}

// ------------------------------------------------------------ TImageElement

const TSkinClassRef& TImageElement::RequiredSkinClass() const { return SkinClassOf<TImageSkin>(); }

void TImageElement::AfterConstruction() {
  TVisualElement::AfterConstruction();
  // A picture name set before construction ends replaces the one in the skin. The cast is checked,
  // so a skin of another type is left as it is.
  if (!FPictureName.empty())
    if (auto* skin = dynamic_cast<TImageSkin*>(Skin)) skin->Picture.Value = FPictureName;
}

// An own picture goes before the skin's and needs no form; the skin's picture does.
TImage* TImageElement::GetPicture() {
  if (OwnPicture) return OwnPicture.get();
  auto* skin = dynamic_cast<TImageSkin*>(Skin);
  return Form && skin && !skin->Picture.Value.empty() ? Form->GetSkinImage(skin->Picture) : nullptr;
}

void TImageElement::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (TImage* picture = buffer ? GetPicture() : nullptr)
    buffer->DrawImagePixelOp({BoundsRect.left, BoundsRect.top}, picture, BlendPixelOp, 0);
}

// Stretches the whole picture to the element's bounds without keeping its proportions.
void TScaledImageElement::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  TImage* picture = buffer ? GetPicture() : nullptr;
  if (!picture) return;
  buffer->StretchDrawRect(picture, {0, 0, picture->Width, picture->Height}, BoundsRect, GetSamplingMode(), 0, 0);
}
