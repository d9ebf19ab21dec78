/*
 * Adds a check box to every row of an owner-drawn list box and keeps its state in the item itself.
 * Mouse and keyboard both end in Toggle, which flips the state through SetChecked and then runs
 * OnClickCheck; SetChecked called directly repaints the row but runs no event.
 */
#include "platform/vcl/CheckLst.h"

#include <windowsx.h>

namespace vcl {

namespace {

constexpr int BoxSize = 13;
constexpr int BoxSpace = BoxSize + 6;

}  // namespace

TCheckListBox::TCheckListBox(TComponent* owner) : TListBox(owner) {
  SetStyle(lbOwnerDrawFixed);
  SetItemHeight(18);
}

bool TCheckListBox::Checked(int index) const {
  // An index out of range counts as unchecked.
  return index >= 0 && index < Count() && ItemAt(index).Checked;
}

void TCheckListBox::SetChecked(int index, bool value) {
  if (index < 0 || index >= Count()) return;
  ItemAt(index).Checked = value;
  if (HandleAllocated()) {
    const RECT r = ItemRect(index);
    InvalidateRect(Handle(), &r, FALSE);
  }
}

void TCheckListBox::Toggle(int index) {
  if (index < 0 || index >= Count() || !Enabled()) return;
  SetChecked(index, !Checked(index));
  if (OnClickCheck) OnClickCheck(this);
}

void TCheckListBox::DrawItem(int index, const RECT& rect, TOwnerDrawState state) {
  Canvas().Brush().Color = Color();
  RECT box{rect.left, rect.top, rect.left + BoxSpace, rect.bottom};
  Canvas().FillRect(box);
  // Centres the box in the row: with a height of 18 it starts (18 - 13) / 2 = 2 pixels down.
  RECT check{rect.left + 2, rect.top + (rect.bottom - rect.top - BoxSize) / 2, 0, 0};
  check.right = check.left + BoxSize;
  check.bottom = check.top + BoxSize;
  DrawFrameControl(Canvas().Handle(), &check, DFC_BUTTON,
                   DFCS_BUTTONCHECK | (Checked(index) ? DFCS_CHECKED : 0) |
                       (Enabled() ? 0 : DFCS_INACTIVE));
  RECT text{rect.left + BoxSpace, rect.top, rect.right, rect.bottom};
  TListBox::DrawItem(index, text, state);
}

void TCheckListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN: {
      const POINT point{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
      const int index = ItemAtPos(point);
      TListBox::WndProc(m);
      // The gap beside the box counts too: the leftmost 13 + 6 = 19 pixels toggle.
      if (index >= 0 && point.x < ItemRect(index).left + BoxSpace) Toggle(index);
      return;
    }
    case WM_KEYDOWN:
      if (m.WParam == VK_SPACE) {
        Toggle(ItemIndex());
        m.Result = 0;
        return;
      }
      break;
    default:
      break;
  }
  TListBox::WndProc(m);
}

}  // namespace vcl
