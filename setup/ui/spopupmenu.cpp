/*
 * Shows a list of items as a borderless pop-up window and runs the chosen item's event later, from
 * a timer tick. PopupMenu creates the form; its InitializeForm links form and menu, runs OnPopup,
 * and LayOut turns the visible items into rows, measures them, places the window and adds a scroll
 * bar when the height is cut. Mouse and keys move the form's focus between rows, and Execute marks
 * the form for closing and leaves the item with the menu for FireClick. Form and menu hold plain
 * pointers to each other, so MenuClosed must clear both before either object goes.
 */
#include "setup/ui/spopupmenu.h"

#include <algorithm>
#include <exception>

#include "common/DebugUtil.h"
#include "common/TimerUtil.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sinput.h"
#include "setup/ui/sskins.h"
#include "setup/ui/spanels.h"
#include "setup/ui/sscrollbar.h"

namespace {

// Every menu object of the process, in creation order (main thread only).
std::vector<TPopupMenu*>& Menus() {
  // Built on first use, so a menu that is itself a static object can register. The list is then
  // complete before that menu's constructor ends and is destroyed after the menu.
  static std::vector<TPopupMenu*> menus;
  return menus;
}

// What a skin without row values draws: the built-in menu skin carries only
// its class defaults, which would give rows of no height and no text.
constexpr double DefaultRowHeight = 26;
constexpr double DefaultTextPadding = 10;
const wchar_t DefaultFont[] = L"PT Sans_13";
constexpr TBGRAColor DefaultBack = 0xFFFFFFFF, DefaultEdge = 0xFFB4B4B4, DefaultHot = 0xFFD4E6FA,
                     DefaultText = 0xFF111111, DefaultDisabledText = 0xFF9A9A9A, DefaultSeparator = 0xFFDADADA;
constexpr int32_t DefaultSeparatorHeight = 7;
constexpr uint16_t DefaultTextFlags = 0x4 | 0x8 | 0x40;  // vertical centre, left, single line

// Linear search over ids 1 to 62, skipping entries without a name. 0 means not found.
TSkinId SkinIdByName(const char* name) {
  for (TSkinId id = 1; id <= 62; ++id)
    if (SkinClasses[id].Name && std::string(SkinClasses[id].Name) == name) return id;
  return 0;
}

int32_t Width(const TRect& r) { return r.right - r.left; }
int32_t Height(const TRect& r) { return r.bottom - r.top; }

// The item's icon, or null.
TImage* ItemIcon(TElementForm& form, TMenuItem& item) {
  // AddRow and Paint both get the icon here, so the width reserved for a row agrees with what is
  // drawn. An empty picture name means no icon.
  if (!item.Skin || item.Skin->Picture.Value.empty()) return nullptr;
  return form.GetSkinImage(item.Skin->Picture);
}

TPopupMenuForm* MenuFormOf(TElementForm* form) {
  return form ? dynamic_cast<TPopupMenuForm*>(&form->FormElement()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TPopupMenu& menu, const std::wstring& caption, TClickEvent onClick, TSkinId skinId,
                     const std::wstring& shortcut)
    : Menu(&menu), Caption(caption), OnClick(std::move(onClick)), ShortcutText(shortcut) {
  // The counter goes up before use, so the first item is TMenuItem1. Clear and RemoveItem leave
  // the counter alone, which keeps later names from repeating earlier ones.
  Name = L"TMenuItem" + std::to_wstring(++menu.ItemCounter);
  if (skinId != 0 && SkinLibrary())
    Skin = dynamic_cast<TMenuItemSkin*>(SkinLibrary()->GetSkin(skinId));
  // Reached with skin id 0, without a skin library, or when the id names a skin of another class
  // and the cast gives null. Skin is therefore set in each case, and FPrivateSkin tells whether
  // the item owns it.
  if (!Skin) {
    FPrivateSkin = SkinClassOf<TMenuItemSkin>().CreatePrivate();
    Skin = static_cast<TMenuItemSkin*>(FPrivateSkin.get());
  }
}

TMenuItem::~TMenuItem() = default;

// Does nothing for an item whose skin came from the library, because that skin does not belong to
// the item.
void TMenuItem::SetPicture(const std::wstring& name) {
  if (FPrivateSkin) Skin->Picture.Value = name;
}

// --------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu() { Menus().push_back(this); }

// The form goes first, while the items its rows point to still exist. Leaving the timer pool is
// essential because the registered callback holds this pointer. MenuClosed is virtual, but a call
// from this destructor runs this class's version, not an override in a derived class.
TPopupMenu::~TPopupMenu() {
  if (FForm) FForm->Close();
  MenuClosed();
  if (TTimerPool* pool = TimerPool45()) pool->Remove(this);
  FPending = nullptr;
  auto& menus = Menus();
  menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
  while (!Items.empty()) Items.pop_back();
}

// Without a form this returns at once, so a repeated call does not raise OnClose twice for one
// form. The handler still sees Form() set; a standard exception from it is logged and the
// unlinking goes on.
void TPopupMenu::MenuClosed() {
  if (!FForm) return;
  if (OnClose) {
    try {
      OnClose(*this);
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"TPopupMenu");
    }
  }
  FForm->Menu = nullptr;
  FForm = nullptr;
}

TMenuItem& TPopupMenu::AddItem(const std::wstring& caption, TMenuItem::TClickEvent onClick,
                               const std::wstring& shortcut, int32_t index) {
  auto item = std::make_unique<TMenuItem>(*this, caption, std::move(onClick), 0, shortcut);
  TMenuItem& result = *item;
  // Any index outside 0 to Count() - 1 appends. With three items, index 1 inserts before the
  // second, while -1 and 3 both add at the end.
  if (index >= 0 && index < Count())
    Items.insert(Items.begin() + index, std::move(item));
  else
    Items.push_back(std::move(item));
  // The reference stays valid while the list grows, since the vector moves the owning pointers and
  // not the items. It ends with RemoveItem, Clear or the menu.
  return result;
}

void TPopupMenu::Clear() {
  // The pending click points into the list, so it is dropped before the items are freed.
  FPending = nullptr;
  while (!Items.empty()) Items.pop_back();
}

TMenuItem* TPopupMenu::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? Items[size_t(index)].get() : nullptr;
}

void TPopupMenu::RemoveItem(TMenuItem* item) {
  // Without this a later FireClick would use a freed item. The pointer is only compared in the
  // search below, and one that is not in the list removes nothing.
  if (item == FPending) FPending = nullptr;
  auto it = std::find_if(Items.begin(), Items.end(), [item](const auto& p) { return p.get() == item; });
  if (it != Items.end()) Items.erase(it);
}

int32_t TPopupMenu::VisibleItemCount() const {
  int32_t n = 0;
  for (const auto& item : Items)
    if (item->Visible && !item->IsSeparator()) ++n;
  return n;
}

bool TPopupMenu::Popup(TForm* owner, POINT screenPoint) {
  // The point becomes an empty rectangle in owner coordinates; LayOut adds the owner's origin
  // again. Screen point 500,300 with an origin of 100,50 is passed on as 400,250.
  TRect anchor{screenPoint.x, screenPoint.y, screenPoint.x, screenPoint.y};
  if (owner) OffsetRect(&anchor, -owner->Origin.x, -owner->Origin.y);
  PopupMenu(owner, *this, anchor, pmBeside);
  // A linked form is not proof of a shown one: InitializeForm sets FForm before it finds that
  // there are no visible items and returns without DoShow.
  return FForm != nullptr && FForm->WindowState != wmHidden;
}

void TPopupMenu::ScheduleClick(TMenuItem& item) {
  // There is one pending slot, so a second call before the tick replaces the first item.
  FPending = &item;
  if (TTimerPool* pool = TimerPool45()) pool->Add(this, [this](TObject*) { FireClick(); });
}

void TPopupMenu::FireClick() {
  // A refusal keeps both the pending item and the registration, so the next tick asks again.
  if (!CanClick()) return;
  if (TTimerPool* pool = TimerPool45()) pool->Remove(this);
  TMenuItem* item = FPending;
  // Registration and slot are cleared before the event runs. An event that throws is not repeated,
  // and one that schedules another click does not have it wiped afterwards.
  FPending = nullptr;
  if (item && item->OnClick) item->OnClick(*item);
}

void PopupMenu(TForm* owner, TPopupMenu& menu, const TRect& anchor, int mode) {
  if (menu.Busy) return;
  // Blocks a nested call for the same menu, for example from its own OnPopup handler. The flag is
  // reset on the exception path too, otherwise the menu could not be opened again.
  menu.Busy = true;
  try {
    CreateForm<TPopupMenuForm>(menu.SkinId ? menu.SkinId : PopupMenuFormSkinId, owner, menu, anchor, mode);
    if (TApplication* app = Application()) app->CancelHint(false);
  } catch (...) {
    menu.Busy = false;
    throw;
  }
  menu.Busy = false;
}

void ClosePopupMenus() {
  const std::vector<TPopupMenu*> menus = Menus();
  for (TPopupMenu* menu : menus) {
    if (menu->Form()) menu->Form()->Close();
    // Has no effect if closing the form has already unlinked it; otherwise the close event runs
    // now.
    menu->MenuClosed();
  }
}

// ---------------------------------------------------------------- arithmetic

std::vector<TMenuRow> BuildMenuRows(const std::vector<TMenuItem*>& items, bool dividers) {
  std::vector<TMenuRow> rows;
  // Starting as if a separator had just been written suppresses a leading separator and a divider
  // before the first item.
  bool lastSeparator = true;
  for (size_t i = 0; i < items.size(); ++i) {
    TMenuItem* item = items[i];
    if (!item->Visible) continue;
    if (item->IsSeparator()) {
      if (lastSeparator) continue;
      // Looks ahead for a visible real item, so that a trailing separator is dropped. The items A,
      // -, -, B, - give the rows A, separator, B: the second dash follows a separator and the last
      // has nothing after it.
      bool itemFollows = false;
      for (size_t j = i + 1; j < items.size() && !itemFollows; ++j)
        itemFollows = items[j]->Visible && !items[j]->IsSeparator();
      if (!itemFollows) continue;
      rows.push_back({TMenuRowKind::Separator, item});
      lastSeparator = true;
      continue;
    }
    // No divider is put next to a separator. With dividers on, A, B, -, C gives A, divider, B,
    // separator, C.
    if (dividers && !lastSeparator) rows.push_back({TMenuRowKind::Divider, nullptr});
    rows.push_back({TMenuRowKind::Item, item});
    lastSeparator = false;
  }
  return rows;
}

int32_t LimitMenuHeight(int32_t needed, const TRect& anchor, const TRect& workArea) {
  // With a work area from 0 to 1000 and an anchor from 400 to 420, the room is 400 above and 580
  // below. A menu needing 700 gets 580, and one needing 200 keeps 200. The floor of 300 can exceed
  // both rooms, and the placement then has to try the sides.
  const int32_t above = anchor.top - workArea.top, below = workArea.bottom - anchor.bottom;
  return std::min(needed, std::max({above, below, int32_t(300)}));
}

namespace {

// One candidate: accepted when forced or when both extreme positions fit.
bool TryPlace(const TRect& area, SIZE size, bool forced, POINT& pos, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The first position is checked against the left and top edges and the second against the right
  // and bottom. On the axis pointing away from the anchor both are equal, so the window must
  // really fit there; on the other axis it may stick out and is moved back below.
  if (!forced && !(x1 >= area.left && y1 >= area.top && x2 + size.cx <= area.right && y2 + size.cy <= area.bottom))
    return false;
  // The midpoint centres the window on the anchor. For an anchor from y 100 to 120, a height of 60
  // and no arrow, the right side gives y 120 and 40, so the top is 80 and both centres lie at 110.
  POINT p{(x1 + x2) / 2, (y1 + y2) / 2};
  if (p.x < area.left) p.x = area.left;
  if (p.y < area.top) p.y = area.top;
  // Right and bottom are corrected last, so they win when the window is larger than the area.
  if (p.x + size.cx > area.right) p.x = area.right - size.cx;
  if (p.y + size.cy > area.bottom) p.y = area.bottom - size.cy;
  pos = p;
  return true;
}

}  // namespace

TPopupPlacement PlacePopup(const TRect& a, SIZE size, int mode, const TRect& area, const TArrowSizes& arrows,
                           const TRect& outer) {
  const int32_t w = size.cx, h = size.cy;
  auto right = [&](POINT& p) {
    return TryPlace(area, size, false, p, a.right, a.bottom - arrows.Left.cy, a.right, a.top - h + arrows.Left.cy);
  };
  auto left = [&](POINT& p) {
    return TryPlace(area, size, false, p, a.left - w, a.bottom - arrows.Right.cy, a.left - w,
                    a.top - h + arrows.Right.cy);
  };
  auto below = [&](POINT& p) {
    return TryPlace(area, size, false, p, a.right - arrows.Top.cx, a.bottom, a.left - w + arrows.Top.cx, a.bottom);
  };
  auto above = [&](POINT& p) {
    return TryPlace(area, size, false, p, a.right - arrows.Bottom.cx, a.top - h, a.left - w + arrows.Bottom.cx,
                    a.top - h);
  };
  // Kept as it is when all four candidates refuse. Otherwise the first one that accepts, in the
  // order of the mode, overwrites it and ends the chain.
  POINT pos{a.left, a.top};
  if (mode == pmBelow)
    (void)(below(pos) || above(pos) || right(pos) || left(pos));
  else
    (void)(right(pos) || left(pos) || below(pos) || above(pos));

  TPopupPlacement out;
  TRect& r = out.Window;
  r = {pos.x, pos.y, pos.x + w, pos.y + h};
  const int32_t cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
  // The lower bound wins when the window is too small for both bounds.
  auto clampOffset = [](int32_t v, int32_t lo, int32_t hi) { return std::max(lo, std::min(v, hi)); };
  // The arrow side follows from where the window ended up, not from which candidate accepted. An
  // arrow size of 0 skips the branch, so with no arrows the window stays as placed.
  if (r.top >= a.bottom && arrows.Top.cy > 0) {
    // The arrow may use the outer margin, so the window grows only by the rest. An arrow height of
    // 12 over a margin of 4 adds 8 to the window and sets ArrowRect.top to 7.
    const int32_t d = arrows.Top.cy - outer.top;
    r.bottom = std::min(r.bottom + d, area.bottom);
    out.ArrowRect.top = d - 1;
    out.ArrowOffset = clampOffset(cx - r.left, arrows.Top.cx, Width(r) - arrows.Top.cx);
  } else if (r.bottom <= a.top && arrows.Bottom.cy > 0) {
    const int32_t d = arrows.Bottom.cy - outer.bottom;
    r.top = std::max(r.top - d, area.top);
    out.ArrowRect.bottom = d - 1;
    out.ArrowOffset = clampOffset(cx - r.left, arrows.Bottom.cx, Width(r) - arrows.Bottom.cx);
  } else if (r.top < a.bottom && r.bottom > a.top && r.left >= a.right && arrows.Left.cx > 0) {
    const int32_t d = arrows.Left.cx - outer.left;
    r.right += d;
    out.ArrowRect.left = d - 1;
    out.ArrowOffset = clampOffset(cy - r.top, arrows.Left.cy, Height(r) - arrows.Left.cy);
  } else if (r.top < a.bottom && r.bottom > a.top && r.right <= a.left && arrows.Right.cx > 0) {
    const int32_t d = arrows.Right.cx - outer.right;
    r.left -= d;
    out.ArrowRect.right = d - 1;
    out.ArrowOffset = clampOffset(cy - r.top, arrows.Right.cy, Height(r) - arrows.Right.cy);
  }
  return out;
}

// ------------------------------------------------------------ TBasePopupForm

const TSkinClassRef& TBasePopupForm::RequiredSkinClass() const { return SkinClassOf<TPopupMenuFormSkin>(); }

// Takes the arrow's room off the client area, so ArrowRect must be set before anything is laid out
// from this rectangle.
void TBasePopupForm::GetClientRect(TRect& rect) {
  TForm::GetClientRect(rect);
  rect.left += ArrowRect.left;
  rect.top += ArrowRect.top;
  rect.right -= ArrowRect.right;
  rect.bottom -= ArrowRect.bottom;
}

TPopupPlacement TBasePopupForm::PlaceNear(const TRect& anchor, int mode, SIZE size) {
  const POINT mouse = TApplication::GetMousePos();
  RECT area = GetMonitorRectAt(mouse, mrMonitor, mmNearest);
  RECT overlap;
  // IntersectRect reports no overlap for an empty rectangle, and Popup passes one. An anchor of no
  // width is therefore tested by its corner point. If the anchor is not on the cursor's monitor,
  // the one nearest its centre is used.
  if (!IntersectRect(&overlap, &area, &anchor) &&
      !(anchor.left == anchor.right && PtInRect(&area, POINT{anchor.left, anchor.top}))) {
    const POINT centre{(anchor.left + anchor.right) / 2, (anchor.top + anchor.bottom) / 2};
    area = GetMonitorRectAt(centre, mrMonitor, mmNearest);
  }
  const TRect outer = GetSkinRect(FormSkin().OuterMargins);
  // Lets the outer margins hang over the monitor edge. With a right edge of 1920 and a margin of
  // 10 the window may reach 1930, and its inner part still ends at 1920.
  area.left -= outer.left;
  area.top -= outer.top;
  area.right += outer.right;
  area.bottom += outer.bottom;
  // The menu skin carries no arrow pictures: no arrows.
  return PlacePopup(anchor, size, mode, area, TArrowSizes{}, outer);
}

void TBasePopupForm::PaintBackground() {
  TImage* buffer = BackBuffer();
  if (!buffer) return;
  TFormSkin& s = FormSkin();
  // An active form whose skin names no active picture uses the inactive one; if that is empty too,
  // the plain fill and frame below are drawn.
  TSkinImage& value = (Active && !s.BackActive.Value.empty()) ? s.BackActive : s.BackInactive;
  TRect r{ArrowRect.left, ArrowRect.top, GetWidthPx() - ArrowRect.right, GetHeightPx() - ArrowRect.bottom};
  if (TImage* picture = value.Value.empty() ? nullptr : GetSkinImage(value)) {
    buffer->DrawNinePatch(r, GetSkinRect(s.FrameMargins), picture, 0);
    return;
  }
  TCanvas& canvas = ImageCanvas(*buffer);
  canvas.FillRect(r, DefaultBack, true);
  canvas.FrameRect({r.left, r.top, r.right - 1, r.bottom - 1}, DefaultEdge);
}

// ---------------------------------------------------------- TMenuItemElement

const TSkinClassRef& TMenuItemElement::RequiredSkinClass() const { return SkinClassOf<TPopupMenuFormSkin>(); }

bool TMenuItemElement::IsSelectable() {
  // A separator row does have an item, hence the separate flag. The item is asked on each call, so
  // disabling it while the menu is open takes effect at once for focus, painting and choosing.
  return Item && !Divider && !Separator && Item->Visible && Item->IsEnabled();
}

uint8_t TMenuItemElement::GetCursorIndex() { return IsSelectable() ? 22 : TVisualElement::GetCursorIndex(); }

void TMenuItemElement::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  auto& s = *static_cast<TPopupMenuFormSkin*>(Skin);
  TCanvas& canvas = ImageCanvas(*buffer);
  if (Divider || Separator) {
    if (TImage* picture = s.Separator.Value.empty() ? nullptr : Form->GetSkinImage(s.Separator)) {
      buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.ItemMargins), picture, 0);
    } else {
      const int32_t y = (BoundsRect.top + BoundsRect.bottom) / 2;
      canvas.HorzLine(BoundsRect.left + 6, y, BoundsRect.right - 7, DefaultSeparator);
    }
    return;
  }
  const bool enabled = IsSelectable();
  // The highlight is the form's focus, which both MouseMove and the arrow keys set, so there is
  // one highlighted row at most.
  const bool hot = enabled && Form->FocusedControl() == this;
  // A skin colour of 0 counts as unset here and in the cases below.
  TBGRAColor color = s.TextColor ? s.TextColor : DefaultText;
  if (!enabled) {
    color = s.DisabledTextColor ? s.DisabledTextColor : DefaultDisabledText;
    if (TImage* picture = s.ItemDisabled.Value.empty() ? nullptr : Form->GetSkinImage(s.ItemDisabled))
      buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.ItemMargins), picture, 0);
  } else if (hot) {
    if (s.HotTextColor) color = s.HotTextColor;
    if (TImage* picture = s.ItemHot.Value.empty() ? nullptr : Form->GetSkinImage(s.ItemHot))
      buffer->DrawNinePatch(BoundsRect, Form->GetSkinRect(s.ItemMargins), picture, 0);
    else
      canvas.FillRect(BoundsRect, DefaultHot, true);
  }
  TSkinFont& fontValue = (hot && !s.HotFont.Spec.empty()) ? s.HotFont : s.NormalFont;
  TSkinFont fallback{DefaultFont};
  TDrawingFont* font = Form->GetSkinFont(fontValue.Spec.empty() ? fallback : fontValue);
  if (!font) return;
  const int32_t padding = s.TextPadding.Value > 0 ? Form->GetSkinLength(s.TextPadding)
                                                  : Form->ScaleToPixels(0, DefaultTextPadding);
  TRect text{BoundsRect.left + padding, BoundsRect.top + 2, BoundsRect.right - padding, BoundsRect.bottom - 2};
  if (TImage* icon = ItemIcon(*Form, *Item)) {
    const int32_t gap = Form->GetSkinLength(s.IconPadding);
    buffer->DrawImagePixelOp({BoundsRect.left + gap, (BoundsRect.top + BoundsRect.bottom - icon->Height) / 2}, icon,
                             BlendPixelOp, 0);
    // AddRow reserves the same icon width plus two gaps, so the two must change together. A
    // 16-pixel icon with a gap of 4 moves the text by 24.
    text.left += icon->Width + 2 * gap;
  }
  std::wstring caption;
  Item->GetCaption(caption);
  font->DrawText(*buffer, text, color, caption, DefaultTextFlags);
  if (!Item->ShortcutText.empty())
    font->DrawText(*buffer, text, color, Item->ShortcutText, uint16_t((DefaultTextFlags & 0xFFC7) | 0x10));
}

void TMenuItemElement::MouseMove(TPoint, const TMouseRecord&) {
  if (!Form || Form->HotElement() != this) return;
  // Moving onto a separator or disabled row clears the focus, so Enter then chooses nothing.
  Form->SetFocusedControl(IsSelectable() ? this : nullptr);
}

void TMenuItemElement::MouseUp(TPoint, const TMouseRecord&) {
  TPopupMenuForm* form = MenuFormOf(Form);
  if (!form || Form->HotElement() != this || !IsSelectable()) return;
  Form->SetFocusedControl(this);
  // The press must have begun on this row. Pressing on one row and releasing on another moves the
  // focus without choosing.
  if (form->PressedElement() == this) Execute();
}

void TMenuItemElement::Execute() {
  TPopupMenuForm* form = MenuFormOf(Form);
  // ClosePending stops a second choice while the form waits to go, and Menu is null once
  // MenuClosed has run. The form is just marked here, because this code still runs inside one of
  // its rows.
  if (!form || form->ClosePending || !IsSelectable() || !form->Menu) return;
  form->MarkClosePending();
  form->Menu->ScheduleClick(*Item);
}

// ------------------------------------------------------------ TPopupMenuForm

TPopupMenuForm::~TPopupMenuForm() {
  // The second test keeps a form from unlinking a menu that another form shows by now.
  if (Menu && Menu->FForm == this) Menu->MenuClosed();
}

uint32_t TPopupMenuForm::GetFormFlags() {
  // With an owner the menu does not take activation, and OwnerActiveChanged closes it. A menu
  // without an owner relies on SetActive instead.
  return OwnerForm ? ffTopmost | ffNoActivate : ffTopmost | ffNoOwner;
}

void TPopupMenuForm::Paint() { PaintBackground(); }

int32_t TPopupMenuForm::GetHitTestCode(TPoint point) {
  const TRect outer = GetSkinRect(FormSkin().OuterMargins);
  // The arrow's room counts as inside although it lies in the outer margin; other points of the
  // margin return 0 without asking the base class.
  TRect inner{outer.left - ArrowRect.left, outer.top - ArrowRect.top, GetWidthPx() - outer.right + ArrowRect.right,
              GetHeightPx() - outer.bottom + ArrowRect.bottom};
  if (!PtInRect(&inner, point)) return 0;
  return TForm::GetHitTestCode(point);
}

TMenuItemElement* TPopupMenuForm::AddRow(TMenuItem* item, bool divider, bool separator) {
  auto* row = CreateElement<TMenuItemElement>(SkinId, Panel);
  row->Item = item;
  row->Divider = divider;
  row->Separator = separator;
  auto& s = PopupSkin();
  if (divider || separator) {
    TImage* picture = s.Separator.Value.empty() ? nullptr : GetSkinImage(s.Separator);
    // A separator picture gives the height in its own pixels, unscaled. ContentWidth stays 0, so
    // such a row does not widen the menu.
    row->RowHeight = picture ? picture->Height : ScaleToPixels(0, DefaultSeparatorHeight);
  } else {
    row->RowHeight = s.RowHeight.Value > 0 ? GetSkinLength(s.RowHeight) : ScaleToPixels(0, DefaultRowHeight);
    TSkinFont fallback{DefaultFont};
    TDrawingFont* font = GetSkinFont(s.NormalFont.Spec.empty() ? fallback : s.NormalFont);
    const int32_t padding =
        s.TextPadding.Value > 0 ? GetSkinLength(s.TextPadding) : ScaleToPixels(0, DefaultTextPadding);
    int32_t fit = 0;
    std::wstring caption;
    item->GetCaption(caption);
    // The huge limit makes this the full width of the line; the fit result is not used. At
    // unchanged scale a caption of 120 with padding 10 gives 140, an icon of 16 with gap 4 makes
    // it 164, and a shortcut of 40 makes it 232.
    row->ContentWidth = (font ? font->MeasureLine(caption, 1000000, fit) : 0) + 2 * padding;
    if (TImage* icon = ItemIcon(*this, *item)) row->ContentWidth += icon->Width + 2 * GetSkinLength(s.IconPadding);
    if (font && !item->ShortcutText.empty())
      row->ContentWidth += font->MeasureLine(item->ShortcutText, 1000000, fit) + ScaleToPixels(0, 28);
    if (!item->Name.empty()) row->SetName(item->Name);
  }
  FRows.push_back(row);
  return row;
}

void TPopupMenuForm::InitializeForm() {
  TBasePopupForm::InitializeForm();
  TPopupMenu& menu = *FPendingMenu;
  Name = menu.Name;
  // A menu has one form link, so the old form is closed and unlinked before this one takes its
  // place.
  if (menu.FForm && menu.FForm != this) {
    menu.FForm->Close();
    menu.MenuClosed();
  }
  Panel = CreateElement<TPanel>(0, this);
  Panel->ClipsChildren = true;
  TRect client;
  GetClientRect(client);
  Panel->SetBoundsPx(client);
  menu.FForm = this;
  // The items are counted and read after this event, so the handler may still add, hide or rename
  // them. Form() already returns this form.
  if (menu.OnPopup) menu.OnPopup(menu);
  Menu = &menu;
  if (menu.VisibleItemCount() == 0) return;
  LayOut();
}

void TPopupMenuForm::LayOut() {
  std::vector<TMenuItem*> items;
  for (const auto& item : Menu->Items) items.push_back(item.get());
  int32_t largest = 0;
  for (const TMenuRow& r : BuildMenuRows(items, false)) {
    TMenuItemElement* row = AddRow(r.Item, r.Kind == TMenuRowKind::Divider, r.Kind == TMenuRowKind::Separator);
    largest = std::max(largest, row->ContentWidth);
  }
  // The hook may change the width here, before the window and the rows are sized from it.
  Menu->AdjustWidth(largest);
  const TRect margins = GetSkinRect(FormSkin().ClientMargins);
  const int32_t width = largest + margins.left + margins.right;
  int32_t rowsHeight = 0;
  for (TMenuItemElement* row : FRows) rowsHeight += row->RowHeight;
  const int32_t needed = rowsHeight + margins.top + margins.bottom;
  SetFocusedControl(nullptr);

  TRect anchor = FAnchor;
  if (OwnerForm) {
    OffsetRect(&anchor, OwnerForm->Origin.x, OwnerForm->Origin.y);
  }
  const POINT centre{(anchor.left + anchor.right) / 2, (anchor.top + anchor.bottom) / 2};
  const RECT work = GetMonitorRectAt(centre, mrWorkArea, mmNearest);
  // The height is limited by the work area, while PlaceNear places the window within the whole
  // monitor.
  const int32_t height = LimitMenuHeight(needed, anchor, work);
  TPopupPlacement place = PlaceNear(anchor, FMode, SIZE{width, height});
  // Must come before GetClientRect below, which subtracts it.
  ArrowRect = place.ArrowRect;
  ArrowOffset = place.ArrowOffset;
  SetWindowBounds(place.Window, true);

  TRect client;
  GetClientRect(client);
  Panel->SetBoundsPx(client);
  Panel->AnchorAllSides(nullptr, 0, 0, 1, 1);
  int32_t extra = 0;
  if (needed > height) {
    const TSkinId barSkin = SkinIdByName("TScrollbarSkin_Scrollbar");
    VBar = CreateElement<TScrollBar>(barSkin, this);
    // The panel's own skin names no bar room: a 14-pixel bar at the right.
    TScaledRect& room = Panel->PanelSkin().VBarPlacement;
    if (room.Left == 0) room = TScaledRect{16, 2, 2, 2};
    Panel->SetScrollBars(nullptr, VBar, true);
    extra = Panel->GetVScrollBarRoom();
    if (extra > 0) {
      TRect r = place.Window;
      // The window grows by the bar's room, so the rows keep their measured width and the bar
      // stands beside them.
      r.right += extra;
      SetWindowBounds(r, true);
      GetClientRect(client);
      Panel->SetBoundsPx(client);
    }
  }
  int32_t y = client.top + margins.top;
  for (TMenuItemElement* row : FRows) {
    // Separators run across the side margins; item rows stay between them. Rows are laid out at
    // full height even past the panel's bottom, where scrolling brings them into view.
    const bool full = row->Divider || row->Separator;
    row->SetBoundsPx({client.left + (full ? 0 : margins.left), y, client.left + width - (full ? 0 : margins.right),
                      y + row->RowHeight});
    y += row->RowHeight;
  }
  if (!(GetFormFlags() & ffNoActivate)) BringToFront();
  DoShow();
  // The bars show only on a shown form.
  if (VBar) Panel->UpdateScrollBars();
}

void TPopupMenuForm::WalkRows(bool forward) {
  TVisualElement* start = FocusedControl() ? FocusedControl() : this;
  TVisualElement* e = start;
  // One full cycle of the tree at most: the form and every element once.
  size_t budget = 2;
  for (TVisualElement* p = Panel; p; p = nullptr) budget += p->Children.size() + 1;
  budget += Children.size();
  // Coming back to the start normally ends the walk, and the budget ends it if the start is never
  // met again. A panel with 5 rows as the form's one child gives 2 + 6 + 1 = 9, so at most 18
  // steps.
  for (size_t step = 0; step < budget * 2; ++step) {
    e = forward ? FindNextFocusable(e) : FindPrevFocusable(e);
    if (!e || e == start) return;
    auto* row = dynamic_cast<TMenuItemElement*>(e);
    if (row && row->IsSelectable()) {
      SetFocusedControl(row);
      Invalidate();
      return;
    }
  }
}

bool TPopupMenuForm::KeyAction(const TKeyRecord& rec) {
  switch (rec.Action) {
    case kaUp:
    case kaDown:
      WalkRows(rec.Action == kaDown);
      return true;
    case kaEnter:
      // Enter is consumed even when no row has the focus.
      if (auto* row = dynamic_cast<TMenuItemElement*>(FocusedControl())) row->Execute();
      return true;
    case kaEscape:
      MarkClosePending();
      return true;
    default:
      return TForm::KeyAction(rec);
  }
}

bool TPopupMenuForm::PreviewKeyAction(const TKeyRecord& rec) {
  // The result of KeyAction is dropped: other keys are not acted on, yet true is returned for them
  // as well.
  if (rec.Action == kaUp || rec.Action == kaDown || rec.Action == kaEnter || rec.Action == kaEscape)
    KeyAction(rec);
  return true;
}

bool TPopupMenuForm::PreviewMouseDown(TPoint, const TMouseRecord&) {
  // Closes without scheduling a click. Unlike the key previews this returns false.
  MarkClosePending();
  return false;
}

void TPopupMenuForm::OwnerActiveChanged() {
  TBasePopupForm::OwnerActiveChanged();
  if (OwnerForm && !OwnerForm->Active) MarkClosePending();
}

void TPopupMenuForm::SetActive(bool value) {
  // Read before the base class changes Active, because only the step from active to inactive may
  // close the menu. An active child form keeps it open.
  const bool was = Active;
  TBasePopupForm::SetActive(value);
  if (value || !was) return;
  for (TForm* child : ChildForms)
    if (child->Active) return;
  MarkClosePending();
}

void TPopupMenuForm::Tick() {
  try {
    TBasePopupForm::Tick();
  } catch (const std::exception& e) {
    // The log names the menu by its first item: a question mark stands for no menu or no items, an
    // exclamation mark for a GetCaption override that threw. The inner catch keeps that second
    // failure from leaving this handler.
    std::wstring caption = L"?";
    if (Menu && Menu->Count() > 0) {
      try {
        Menu->GetItem(0)->GetCaption(caption);
      } catch (...) {
        caption = L"!";
      }
    }
    GlobalDebug().Exception(&e, L" TPopupMenuForm.OnFormRefresh " + caption);
  }
}
