/*
 * Runs a scrollable, skinned list of text rows with one selected row. All rows share one height,
 * so hit testing, scrolling and painting find a row from its index, that height and the scroll
 * bar's position. Keys and mouse both select through SetItemIndex, which refuses separator rows,
 * updates the scroll range, brings the row into view and then reports the change. The scroll bar
 * is created in AfterConstruction, and much of the code copes with its absence before that.
 */
#include "setup/ui/slistbox.h"

#include <algorithm>

#include "setup/ui/sinput.h"

namespace {

TRect ShrinkBy(const TRect& r, const TRect& m) {
  return {r.left + m.left, r.top + m.top, r.right - m.right, r.bottom - m.bottom};
}

constexpr int32_t NearestRowReach = 400;
constexpr uint8_t HandCursor = 22;

}  // namespace

// Tells the scroll bar's callback that the list is going, so a change reported during destruction
// does not call into it.
TListBox::~TListBox() { *FAlive = false; }

const TSkinClassRef& TListBox::RequiredSkinClass() const { return SkinClassOf<TListboxSkin>(); }

void TListBox::AfterConstruction() {
  TDialogControl::AfterConstruction();
  Separators = true;
  Items = CreateItemList();
  ScrollBar = CreateElement<TScrollBar>(ListSkin().ScrollBarSkinId, this);
  ScrollBar->SetLineStep(10);
  // The callback holds the flag weakly and tests both that it exists and that it is true before it
  // uses this.
  std::weak_ptr<bool> alive = FAlive;
  ScrollBar->OnChange = [this, alive](TVisualElement&) {
    if (!alive.expired() && *alive.lock()) ScrollChanged();
  };
  ScrollBar->SetName(Name + L"Scroller");
}

std::unique_ptr<TUnicodeStringList> TListBox::CreateItemList() {
  auto list = std::make_unique<TUnicodeStringList>();
  // Separators are empty strings, so a list with two of them already holds equal entries.
  list->SetDuplicates(dupAccept);
  return list;
}

void TListBox::SetName(const std::wstring& text) {
  TDialogControl::SetName(text);
  if (ScrollBar) ScrollBar->SetName(text + L"Scroller");
}

TImage* TListBox::Picture(TSkinImage& value) {
  return Form && !value.Value.empty() ? Form->GetSkinImage(value) : nullptr;
}

int32_t TListBox::ItemHeightPx() {
  int32_t h = Form ? Form->GetSkinLength(ListSkin().ItemHeight) : 0;
  // The height is a divisor in ItemAtPos, KeyAction and Paint, so it must never be 0.
  return std::max(h, 1);
}

int32_t TListBox::DividerHeight() {
  TImage* divider = Picture(ListSkin().Divider);
  return divider ? divider->Height : 0;
}

bool TListBox::IsItemSelectable(int32_t index) {
  // Indices outside the list pass: -1 clears the selection, and one past the end is left for
  // ItemsChanged to clamp.
  if (!Separators || index < 0 || index >= Count()) return true;
  return !Items->Get(index).empty();
}

bool TListBox::SetItemIndex(int32_t index, bool scrollToTop) {
  bool differs = index != ItemIndex;
  if (differs && !IsItemSelectable(index)) return false;
  ItemIndex = index;
  // Comes before ScrollToItem, which needs the clamped index and the current scroll range.
  // Selecting the current row again still scrolls to it but does not fire OnChange.
  ItemsChanged();
  ScrollToItem(scrollToTop);
  if (differs && OnChange) OnChange(*this);
  return true;
}

TRect TListBox::GetItemsRect(bool ignoreBar) {
  TRect r = BoundsRect;
  if (!ignoreBar && ScrollBar && ScrollBar->Visible) r.right = ScrollBar->BoundsRect.left;
  return Form ? ShrinkBy(r, Form->GetSkinRect(ListSkin().ClientMargins)) : r;
}

void TListBox::GetClientRect(TRect& rect) {
  rect = Form ? ShrinkBy(BoundsRect, Form->GetSkinRect(ListSkin().ClientMargins)) : BoundsRect;
}

TRect TListBox::GetItemRect(int32_t index) {
  TRect items = GetItemsRect(false);
  int32_t h = ItemHeightPx();
  int32_t top = items.top + index * h - (ScrollBar ? ScrollBar->Position : 0);
  // The bottom is the row's last pixel, not the next row's top: with items.top 10, height 20 and
  // position 15, row 2 spans 35 to 54.
  return {items.left, top, items.right, top + h - 1};
}

bool TListBox::ItemAtPos(TPoint point, int32_t& index) {
  TRect items = GetItemsRect(false);
  int32_t y = point.y - items.top + (ScrollBar ? ScrollBar->Position : 0);
  // Points above the first row count as row 0, and x is not looked at, so callers that need the
  // pointer inside the list must also ask ContainsPoint. An empty list finds no row.
  index = std::max(0, y / ItemHeightPx());
  if (index >= Count()) {
    index = -1;
    return false;
  }
  return true;
}

void TListBox::SelectAt(TPoint point) {
  int32_t index;
  if (!ItemAtPos(point, index)) return;
  if (IsItemSelectable(index)) {
    SetItemIndex(index, false);
    return;
  }
  // On a separator, searches outwards pixel by pixel, upwards first at each distance. With rows of
  // 20 pixels and a point 5 pixels into the separator, the row above is reached at d = 6, before
  // the one below at d = 15.
  for (int32_t d = 1; d <= NearestRowReach; ++d) {
    for (int32_t dy : {-d, d}) {
      int32_t other;
      if (ItemAtPos({point.x, point.y + dy}, other) && IsItemSelectable(other)) {
        SetItemIndex(other, false);
        return;
      }
    }
  }
}

void TListBox::ItemsChanged() {
  // An emptied list ends at -1, no selection. OnChange is not fired from here.
  if (ItemIndex >= Count()) ItemIndex = Count() - 1;
  if (ScrollBar) {
    TRect client;
    GetClientRect(client);
    ScrollBar->SetPageSize(client.bottom - client.top);
    ScrollBar->LayoutParts();
    // The position counts pixels, not rows: 10 rows of 20 pixels in a page of 150 scroll up to 50.
    // A list that fits hides its bar.
    ScrollBar->SetMax(Count() * ItemHeightPx() - ScrollBar->PageSize);
    ScrollBar->SetVisible(ScrollBar->Minimum < ScrollBar->Maximum);
  }
  Invalidate();
}

void TListBox::SetBoundsPx(const TRect& rect) {
  TDialogControl::SetBoundsPx(rect);
  if (!ScrollBar || !Form) return;
  TRect p = Form->GetSkinRect(ListSkin().ScrollBarPlacement);
  // Both p.left and p.right are measured from the list's right edge, so p.left must be the larger:
  // 18 and 2 in a list ending at 200 put the bar at 182 to 198.
  ScrollBar->SetBoundsPx({BoundsRect.right - p.left, BoundsRect.top + p.top, BoundsRect.right - p.right,
                          BoundsRect.bottom - p.bottom});
  TRect items = GetItemsRect(false);
  ScrollBar->SetPageSize(std::max(0, int32_t(items.bottom - items.top)));
  ScrollBar->LayoutParts();
  // A page step falls 2 pixels short of the page, so a sliver of the old view stays visible.
  ScrollBar->SetPageStep(std::max(1, ScrollBar->PageSize - 2));
  ItemsChanged();
}

void TListBox::ScrollToItem(bool scrollToTop) {
  if (ItemIndex < 0 || !ScrollBar) return;
  int32_t h = ItemHeightPx();
  int32_t top = ItemIndex * h;
  if (scrollToTop) {
    ScrollBar->SetPosition(top);
    return;
  }
  TRect items = GetItemsRect(false);
  int32_t view = items.bottom - items.top;
  // Moves no further than needed. With height 20 and a view of 100, row 7 has top 140: from
  // position 0 the list scrolls to 60, from 200 back to 140, and from 100 it stays.
  ScrollBar->SetPosition(std::max(top + h - view, std::min(ScrollBar->Position, top)));
}

void TListBox::ScrollChanged() { Invalidate(); }

int32_t TListBox::GetTextWidth() {
  TRect items = GetItemsRect(false);
  int32_t margins = 0;
  if (Form)
    margins = Form->GetSkinLength(ListSkin().TextLeftMargin) + Form->GetSkinLength(ListSkin().TextRightMargin);
  return items.right - items.left - margins;
}

bool TListBox::ItemTextFits(int32_t index) {
  // Text that cannot be measured counts as fitting.
  if (index < 0 || index >= Count() || !Form) return true;
  TDrawingFont* font = Form->GetSkinFont(ListSkin().Font);
  if (!font) return true;
  int32_t fit = 0;
  TPoint size{0, 0};
  TDrawingFont::MeasureAny(font, Items->Get(index), fit, 0x40, 0x7FFFFFFF, ItemHeightPx(), size);
  return size.x <= GetTextWidth();
}

TBGRAColor TListBox::GetItemColor(int32_t index) {
  TListboxSkin& s = ListSkin();
  TBGRAColor color = index == ItemIndex ? s.SelectedTextColor : s.TextColor;
  // A hot colour with a zero top byte counts as not set. A set one wins even on the selected row.
  if (index == HoverIndex && (s.HotTextColor >> 24) != 0) color = s.HotTextColor;
  return color;
}

void TListBox::DoItemChosen() {
  if (OnItemChosen) OnItemChosen(*this);
}

bool TListBox::TryIndices(int32_t first, int32_t step) {
  for (int32_t k = 0; k < 3; ++k) {
    // Clamping makes a move past either end settle on the end row. Up to three candidates are
    // tried, so Down from row 1 with a separator at 2 takes row 3; three refusals leave the
    // selection alone. The inner max keeps the upper bound valid for an empty list.
    int32_t index = std::clamp(first + k * step, 0, std::max(0, Count() - 1));
    if (SetItemIndex(index, false)) return true;
  }
  return false;
}

bool TListBox::KeyAction(const TKeyRecord& rec) {
  int32_t page = std::max(1, (ScrollBar ? ScrollBar->PageSize : 0) / ItemHeightPx());
  switch (rec.Action) {
    case kaUp:
      TryIndices(ItemIndex - 1, -1);
      return true;
    case kaDown:
      TryIndices(ItemIndex + 1, 1);
      return true;
    case kaPageUp:
      // Page moves retry back towards the starting row: from row 12 with a page of 5 the
      // candidates are 7, 8 and 9.
      TryIndices(ItemIndex - page, 1);
      return true;
    case kaPageDown:
      TryIndices(ItemIndex + page, -1);
      return true;
    case kaEnter:
    case kaSpace:
      DoItemChosen();
      return true;
    default:
      return TDialogControl::KeyAction(rec);
  }
}

void TListBox::MouseDown(TPoint point, const TMouseRecord& rec) {
  TDialogControl::MouseDown(point, rec);
  int32_t index;
  if (rec.Button != 1 || !ItemAtPos(point, index)) return;
  Tracking = true;
  // The capture keeps moves and the release coming while the pointer is outside the list.
  if (TInputForm* input = InputFormOf(*this)) input->SetCapturedElement(this);
  SelectAt(point);
  if (rec.DoubleClick && OnDoubleClick) OnDoubleClick(*this);
}

void TListBox::MouseMove(TPoint point, const TMouseRecord& rec) {
  int32_t index = -1;
  // ItemAtPos alone would report a row for points beside or above the list.
  if (!ItemAtPos(point, index) || !ContainsPoint(point)) index = -1;
  CursorOverride = index >= 0 ? HandCursor : 0;
  if (index != HoverIndex) {
    HoverIndex = index;
    Invalidate();
  }
  // Uses the raw point, not the hover index, so dragging above the view reaches rows scrolled out
  // of sight and SetItemIndex scrolls to them.
  if (rec.Button == 1 && Tracking) SelectAt(point);
}

void TListBox::MouseUp(TPoint point, const TMouseRecord& rec) {
  if (rec.Button != 1 || !Tracking) return;
  Tracking = false;
  TInputForm* input = InputFormOf(*this);
  // Releases the capture only while this list still holds it, so another element's capture
  // survives.
  if (input && input->CapturedElement() == this) input->SetCapturedElement(nullptr);
  int32_t index;
  bool pressedHere = !input || input->PressedElement() == this;
  if (ItemAtPos(point, index) && pressedHere) {
    SelectAt(point);
    DoItemChosen();
  }
}

void TListBox::MouseWheel(TPoint point, const TWheelInfo& rec) {
  if (ScrollBar)
    ScrollBar->DoMouseWheel(point, rec);
  else
    TDialogControl::MouseWheel(point, rec);
}

bool TListBox::ContainsPoint(TPoint point) {
  TRect r;
  GetClientRect(r);
  if (Form && Form->RightToLeft && FollowsRightToLeft) {
    int32_t width = Form->FormElement().GetWidthPx();
    // Mirrors the rectangle across the form's width: in a form 400 wide, 10 to 110 becomes 290 to
    // 390.
    r = {width - r.right, r.top, width - r.left, r.bottom};
  }
  return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

void TListBox::RefreshBarSkin() {
  TListboxSkin& s = ListSkin();
  if (!ScrollBar || s.HoverScrollBarSkinId == 0) return;
  TVisualElement* hotElement = Form ? Form->HotElement() : nullptr;
  // The bar stays hot while its roller is held, even when the pointer has left it.
  bool hot = (ScrollBar->Roller && ScrollBar->Roller->Down) ||
             (hotElement && (hotElement == ScrollBar || hotElement->HasAncestor(ScrollBar)));
  TSkinId want = hot ? s.HoverScrollBarSkinId : s.ScrollBarSkinId;
  // Paint comes here each time, so the skin is set only when it differs.
  if (ScrollBar->SkinId != want) ScrollBar->SetSkinId(want);
}

void TListBox::ChildHotChanged(TVisualElement& element) {
  RefreshBarSkin();
  TDialogControl::ChildHotChanged(element);
}

void TListBox::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  RefreshBarSkin();
  TListboxSkin& s = ListSkin();
  TImage* back = IsFocused() ? Picture(s.BackFocused) : nullptr;
  if (!back) back = GetEnabled() ? Picture(s.BackEnabled) : Picture(s.BackDisabled);
  if (back) buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.BackMargins), back, 0);
  TRect items = GetItemsRect(false);
  TRect wide = GetItemsRect(true);
  // The first and last rows may be partly scrolled out and would otherwise paint over the list's
  // margins.
  TImageClip clip(*buffer, wide);
  int32_t h = ItemHeightPx();
  int32_t position = ScrollBar ? ScrollBar->Position : 0;
  int32_t first = std::max(0, position / h);
  // Includes a partly visible last row: position 30, a view of 100 and height 20 give rows 1 to 6.
  int32_t last = std::min<int32_t>(Count() - 1, (position + (items.bottom - items.top)) / h);
  int32_t rowRight = s.RowsUnderScrollBar ? wide.right : items.right;
  for (int32_t i = first; i <= last; ++i) PaintRow(*buffer, i, items, rowRight);
}

void TListBox::PaintRow(TImage& buffer, int32_t index, const TRect& items, int32_t rowRight) {
  TListboxSkin& s = ListSkin();
  int32_t h = ItemHeightPx(), dividerHeight = DividerHeight();
  int32_t top = items.top + index * h - (ScrollBar ? ScrollBar->Position : 0);
  // The divider takes its height out of the row: 20 pixels with a divider of 1 leave 19 for the
  // background.
  int32_t bottom = top + h - dividerHeight;
  TRect rowMargins = Form->GetSkinRect(s.RowMargins);
  RowTextLeft = items.left + rowMargins.left + GetItemIndent(index);
  RowTextRight = rowRight - rowMargins.right;
  if (TImage* divider = Picture(s.Divider))
    if (std::find(NoDividerRows.begin(), NoDividerRows.end(), index) == NoDividerRows.end())
      buffer.DrawNinePatch({items.left, bottom, items.right, bottom + dividerHeight},
                           Form->GetSkinRect(s.DividerMargins), divider, 0);
  TRect rowBack{RowTextLeft, top, RowTextRight, bottom};
  // Selection wins over the mark: a row that is both gets no marked background, even if the skin
  // has no selected picture.
  if (index == ItemIndex) {
    if (TImage* selected = Picture(s.SelectedBack)) {
      TImage* mask = Picture(s.SelectedMask);
      if (mask)
        buffer.DrawNinePatchMasked({rowBack.left, rowBack.top}, {rowBack.right - rowBack.left, rowBack.bottom - top},
                                   Form->GetSkinRect(s.SelectedBackMargins), selected, mask, items,
                                   Form->GetSkinRect(s.SelectedMaskMargins), 0);
      else
        buffer.DrawNinePatch(rowBack, Form->GetSkinRect(s.SelectedBackMargins), selected, 0);
    }
  } else if (index == MarkedIndex) {
    if (TImage* marked = Picture(s.MarkedBack))
      buffer.DrawNinePatch(rowBack, Form->GetSkinRect(s.SelectedBackMargins), marked, 0);
  }
  if (Separators && Items->Get(index).empty()) {
    if (TImage* separator = Picture(s.SeparatorPicture)) {
      int32_t y = top + (h - separator->Height) / 2;
      buffer.StretchDraw({items.left, y, items.right, y + separator->Height}, separator, 1, 0);
    }
    return;
  }
  // Starts from the items rectangle, so the row margins and the item's indent shift the background
  // but not this text rectangle.
  TRect text{items.left + Form->GetSkinLength(s.TextLeftMargin), top,
             items.right - Form->GetSkinLength(s.TextRightMargin), bottom};
  DrawItem(index, text);
}

void TListBox::DrawItem(int32_t index, const TRect& textRect) {
  // A handler that returns true replaces both marker and text; the row's background and divider
  // are already painted.
  if (OnOwnerDraw && OnOwnerDraw(*this, index, textRect)) return;
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  TListboxSkin& s = ListSkin();
  if (index == MarkedIndex)
    if (TImage* marker = Picture(s.MarkerIcon)) {
      int32_t gap = Form->GetSkinLength(s.MarkerGap);
      // Either way the marker lies outside the text rectangle, so it takes no width from the text.
      int32_t x = s.MarkerPlacement == 5 ? textRect.right + gap : textRect.left - marker->Width - gap;
      int32_t y = (textRect.top + textRect.bottom - marker->Height) / 2;
      buffer->DrawImagePixelOp({x, y}, marker, BlendPixelOp, 0);
    }
  if (TDrawingFont* font = Form->GetSkinFont(s.Font))
    font->DrawText(*buffer, textRect, GetItemColor(index), Items->Get(index), s.TextFlags);
}
