/*
 * Implements a page control that paints its own tabs, plus wrappers around the native track bar,
 * date-time picker, combo box and hot-key control. The page control lists its sheets, and sheet
 * and control keep their links in step through InsertPage and RemovePage. User changes of the page
 * pass through ChangeActivePage, which runs the events, while SetActivePage changes it silently.
 * The native wrappers keep their value in a field while there is no window, push it into the
 * window in CreateWnd and read it back from the window afterwards.
 */
#include "platform/vcl/ComCtrls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

constexpr int TabPadding = 16;

// Returns false and leaves time untouched when the value cannot be decoded. The day of the week is
// left 0, not worked out.
bool ToSystemTime(TDateTime value, SYSTEMTIME& time) {
  int year, month, day, hour, minute, second, ms;
  if (!TryDecodeDateTime(value, year, month, day, hour, minute, second, ms)) return false;
  time = SYSTEMTIME{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                    static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second),
                    static_cast<WORD>(ms)};
  return true;
}

}  // namespace

// -------------------------------------------------------------- TTabSheet

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {
  SetAlign(alClient);
  // Hidden until ShowActivePage makes it the active page.
  SetVisible(false);
}

// Leaves the page control's list, so that no pointer to a freed sheet stays there. If the page
// control went first, its destructor has already cleared the link and this does nothing.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

void TTabSheet::SetPageControl(TPageControl* control) {
  if (control == FPageControl) return;
  // RemovePage and InsertPage set FPageControl themselves; the old control must let go before the
  // new one takes the sheet.
  if (FPageControl) FPageControl->RemovePage(this);
  if (control) control->InsertPage(this);
}

int TTabSheet::PageIndex() const {
  if (!FPageControl) return -1;
  auto& pages = FPageControl->FPages;
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

int TTabSheet::TabIndex() const {
  if (!FPageControl || !FTabVisible) return -1;
  // Counts the visible tabs before this one: with pages A, B (tab hidden) and C, C has tab index 1
  // but page index 2.
  int index = 0;
  for (TTabSheet* page : FPageControl->FPages) {
    if (page == this) return index;
    if (page->FTabVisible) ++index;
  }
  return -1;
}

void TTabSheet::SetTabVisible(bool value) {
  // Affects the tab only. An active page whose tab is hidden stays shown, and its TabIndex becomes
  // -1.
  FTabVisible = value;
  if (FPageControl) FPageControl->Invalidate();
}

void TTabSheet::TextChanged() {
  TWinControl::TextChanged();
  if (FPageControl) FPageControl->Invalidate();
}

// ----------------------------------------------------------- TPageControl

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 289, 193);
  SetTabStop(true);
}

TPageControl::~TPageControl() {
  // Sheets may outlive the control, since it does not own them through this list; without this
  // they would call back into a freed object.
  for (TTabSheet* page : FPages) page->FPageControl = nullptr;
}

void TPageControl::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // Keeps the control's own painting off the pages lying on it.
  params.Style |= WS_CLIPCHILDREN;
}

void TPageControl::InsertPage(TTabSheet* page) {
  FPages.push_back(page);
  // Must be set before SetActivePage below, which ignores a sheet that belongs to another control.
  page->FPageControl = this;
  page->SetParent(this);
  // The first sheet becomes the active page without OnChanging or OnChange.
  if (!FActivePage) SetActivePage(page);
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* page) {
  auto found = std::find(FPages.begin(), FPages.end(), page);
  if (found == FPages.end()) return;
  const size_t index = found - FPages.begin();
  FPages.erase(found);
  page->FPageControl = nullptr;
  if (page == FActivePage) {
    FActivePage = nullptr;
    // The page that moved into the gap becomes active, or the new last one. Of A, B, C, removing
    // active B (index 1) selects C; removing active C (index 2) gives min(2, 1) = 1, which is B.
    // No event runs.
    if (!FPages.empty()) SetActivePage(FPages[std::min(index, FPages.size() - 1)]);
  }
  // While the control is being destroyed the sheet's parent is left alone.
  if (!Destroying()) page->SetParent(nullptr);
  Invalidate();
}

int TPageControl::ActivePageIndex() const { return FActivePage ? FActivePage->PageIndex() : -1; }

void TPageControl::SetActivePage(TTabSheet* page) {
  // A sheet of another control is ignored; null is accepted and hides all the pages.
  if (page && page->FPageControl != this) return;
  FActivePage = page;
  ShowActivePage();
}

void TPageControl::SetActivePageIndex(int index) {
  SetActivePage(index >= 0 && index < PageCount() ? FPages[index] : nullptr);
}

void TPageControl::ShowActivePage() {
  for (TTabSheet* page : FPages) page->SetVisible(page == FActivePage);
  if (FActivePage) FActivePage->BringToFront();
  Invalidate();
}

bool TPageControl::ChangeActivePage(TTabSheet* page) {
  // A click on the tab that is already active ends here, so neither event runs for it.
  if (page == FActivePage || !page) return false;
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return false;
  SetActivePage(page);
  if (OnChange) OnChange(this);
  return true;
}

bool TPageControl::SelectNextPage(bool goForward) {
  const int count = TabCount();
  if (count < 2) return false;
  const int current = FActivePage ? FActivePage->TabIndex() : -1;
  // Adding count - 1 steps back without going negative: from tab 0 of 4, (0 + 3) % 4 = 3. When the
  // active page has no visible tab, both directions start at tab 0.
  const int next = current < 0 ? 0 : (current + (goForward ? 1 : count - 1)) % count;
  return ChangeActivePage(TabSheet(next));
}

int TPageControl::TabCount() const {
  return static_cast<int>(
      std::count_if(FPages.begin(), FPages.end(), [](TTabSheet* p) { return p->FTabVisible; }));
}

// Hidden sheets do not count down tabIndex, because the test stops before the decrement. A
// negative or too large index gives null.
TTabSheet* TPageControl::TabSheet(int tabIndex) const {
  for (TTabSheet* page : FPages)
    if (page->FTabVisible && tabIndex-- == 0) return page;
  return nullptr;
}

void TPageControl::SetTabHeight(int value) {
  FTabHeight = std::max(8, value);
  // The page area starts below the tabs, so the pages must be laid out again.
  Realign();
  Invalidate();
}

// Adds up the widths from the first tab, measured with the control's font on the screen's device
// context, so no window is needed. Captions 40 and 30 wide give tabs from 2 to 58 and from 58 to
// 104. A negative index gives an empty rectangle, one past the end the last tab's.
RECT TPageControl::TabRect(int tabIndex) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  int x = 2;
  RECT result{};
  for (int i = 0; i <= tabIndex && i < TabCount(); ++i) {
    const std::wstring text = TabSheet(i)->Caption();
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    result = RECT{x, 2, x + size.cx + TabPadding, FTabHeight};
    x = result.right;
  }
  // The font must be out of the device context before that is released.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return result;
}

int TPageControl::IndexOfTabAt(int x, int y) {
  const POINT point{x, y};
  for (int i = 0; i < TabCount(); ++i) {
    const RECT r = TabRect(i);
    // PtInRect leaves out the right and bottom edges, so a point on the border of two tabs belongs
    // to the right one.
    if (PtInRect(&r, point)) return i;
  }
  return -1;
}

void TPageControl::AdjustClientRect(TBounds& rect) {
  // Asked as the tab control's message, so that subclasses can change it.
  RECT r{rect.Left, rect.Top, rect.Left + rect.Width, rect.Top + rect.Height};
  Perform(TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  // A control smaller than its tabs and frame gets an empty page area, not a negative size.
  rect = {r.left, r.top, std::max(0L, r.right - r.left), std::max(0L, r.bottom - r.top)};
}

void TPageControl::AdjustRect(bool larger, RECT& r) const {
  // The page area of a window rectangle (larger false), or the reverse.
  const int sign = larger ? -1 : 1;
  r.left += sign * 2;
  r.top += sign * (FTabHeight + 2);
  r.right -= sign * 2;
  r.bottom -= sign * 2;
}

void TPageControl::Paint(HDC dc) {
  RECT frame{0, FTabHeight, Width(), Height()};
  // The frame goes first, so that the active tab can be painted over its top edge.
  DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
  FCanvas.SetHandle(dc);
  FCanvas.Font().Assign(Font());
  for (int i = 0; i < TabCount(); ++i) {
    TTabSheet* sheet = TabSheet(i);
    const bool active = sheet == FActivePage;
    RECT r = TabRect(i);
    if (active) r.top -= 2;  // the active tab stands out
    if (OnDrawTab) {
      FCanvas.Brush().Color = Color();
      // The handler replaces the whole drawing of the tab, caption included; FCanvas is attached
      // to dc only until the end of Paint.
      OnDrawTab(this, i, r, active);
      continue;
    }
    FCanvas.Brush().Color = active ? clWindow : Color();
    // The active tab reaches 2 pixels down over the frame's edge, so it looks joined to its page.
    RECT fill{r.left, r.top, r.right, r.bottom + (active ? 2 : 0)};
    FCanvas.FillRect(fill);
    DrawEdge(dc, &fill, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    // The caption is drawn without a background of its own; the solid style is put back for the
    // next tab.
    FCanvas.Brush().Style = bsClear;
    RECT text = r;
    FCanvas.DrawText(sheet->Caption(), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    FCanvas.Brush().Style = bsSolid;
  }
  FCanvas.SetHandle(nullptr);
}

void TPageControl::KeyDown(WORD& key, TShiftState shift) {
  // The inherited handling comes first, so a handler that sets key to 0 stops the page change.
  TWinControl::KeyDown(key, shift);
  if (key == VK_LEFT || key == VK_RIGHT) {
    SelectNextPage(key == VK_RIGHT);
    key = 0;
  }
}

void TPageControl::UpdateTabHint(int x, int y) {
  const int tab = IndexOfTabAt(x, y);
  // Mouse moves within one tab end here, so the hint is not cancelled again and again.
  if (tab == FHintTab) return;
  FHintTab = tab;
  SetHint(tab >= 0 ? TabSheet(tab)->Hint() : std::wstring());
  // A new tab under the mouse shows its own hint.
  Application->CancelHint();
}

void TPageControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN: {
      const int tab = IndexOfTabAt(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      if (tab >= 0) {
        if (CanFocus()) SetFocus();
        ChangeActivePage(TabSheet(tab));
      }
      break;
    }
    case WM_MOUSEMOVE:
      UpdateTabHint(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      break;
    case CM_WANTSPECIALKEY:
      // Claims Left and Right for this control, so that they reach KeyDown instead of moving the
      // focus.
      m.Result = m.WParam == VK_LEFT || m.WParam == VK_RIGHT;
      return;
    case TCM_ADJUSTRECT:
      // Answered here because this window is not a native tab control. The caller's rectangle is
      // changed in place.
      AdjustRect(m.WParam != 0, *reinterpret_cast<RECT*>(m.LParam));
      m.Result = 0;
      return;
    case CM_CHILDKEY:
      // Ctrl+Tab and Ctrl+Shift+Tab from any control on the pages.
      if (m.WParam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
        SelectNextPage(GetKeyState(VK_SHIFT) >= 0);
        // Reported as handled even when OnChanging refused or there is no other tab.
        m.Result = 1;
        return;
      }
      break;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// ------------------------------------------------------------- TTrackBar

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 150, 45);
  SetTabStop(true);
}

void TTrackBar::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = TRACKBAR_CLASSW;
  params.Style |= TBS_AUTOTICKS | (FOrientation == trVertical ? TBS_VERT : TBS_HORZ);
}

void TTrackBar::CreateWnd() {
  TWinControl::CreateWnd();
  // The range goes in before the position, because the native control limits the position to its
  // current range.
  SendMessageW(Handle(), TBM_SETRANGEMIN, FALSE, FMin);
  SendMessageW(Handle(), TBM_SETRANGEMAX, FALSE, FMax);
  SendMessageW(Handle(), TBM_SETTICFREQ, static_cast<WPARAM>(FFrequency), 0);
  SendMessageW(Handle(), TBM_SETPOS, TRUE, FPosition);
}

void TTrackBar::SetRange(int min, int max) {
  FMin = min;
  // A max below min is raised to min: SetRange(5, 3) gives 5 to 5 and moves the position to 5.
  // OnChange does not run.
  FMax = std::max(min, max);
  FPosition = std::clamp(FPosition, FMin, FMax);
  if (HandleAllocated()) {
    SendMessageW(Handle(), TBM_SETRANGEMIN, FALSE, FMin);
    SendMessageW(Handle(), TBM_SETRANGEMAX, TRUE, FMax);
  }
}

int TTrackBar::Position() const {
  // With a window, the native control holds the current value, which may be ahead of FPosition
  // until the scroll message is handled.
  if (!HandleAllocated()) return FPosition;
  return static_cast<int>(SendMessageW(const_cast<TTrackBar*>(this)->Handle(), TBM_GETPOS, 0, 0));
}

void TTrackBar::SetPosition(int value) {
  value = std::clamp(value, FMin, FMax);
  // Compared before FPosition is written; without a window Position returns that field and would
  // never show a change.
  const bool changed = value != Position();
  FPosition = value;
  if (HandleAllocated()) SendMessageW(Handle(), TBM_SETPOS, TRUE, value);
  if (changed && OnChange) OnChange(this);
}

void TTrackBar::SetFrequency(int value) {
  FFrequency = std::max(1, value);
  if (HandleAllocated()) SendMessageW(Handle(), TBM_SETTICFREQ, static_cast<WPARAM>(FFrequency), 0);
}

void TTrackBar::SetOrientation(TTrackBarOrientation value) {
  FOrientation = value;
  if (HandleAllocated()) {
    // The orientation is a window style set at creation, so the window is rebuilt. The position is
    // saved first, for CreateWnd to restore.
    FPosition = Position();
    DestroyWnd();
    HandleNeeded();
  }
}

void TTrackBar::WndProc(TMessage& m) {
  if (m.Msg == CN_HSCROLL || m.Msg == CN_VSCROLL) {
    const int position = Position();
    // One movement can send several scroll messages; OnChange runs only when the position differs
    // from the last one seen.
    if (position != FPosition) {
      FPosition = position;
      if (OnChange) OnChange(this);
    }
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

// -------------------------------------------------------- TDateTimePicker

TDateTimePicker::TDateTimePicker(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 186, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

void TDateTimePicker::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = DATETIMEPICK_CLASSW;
  params.Style |= FKind == dtkTime ? DTS_TIMEFORMAT : DTS_SHORTDATEFORMAT;
}

void TDateTimePicker::CreateWnd() {
  TWinControl::CreateWnd();
  SYSTEMTIME time;
  // A stored 0 counts as not set, and the native control keeps its own starting value, the current
  // date and time.
  if (FDateTime != 0 && ToSystemTime(FDateTime, time))
    SendMessageW(Handle(), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

TDateTime TDateTimePicker::DateTime() const {
  if (!HandleAllocated()) return FDateTime;
  SYSTEMTIME time{};
  if (SendMessageW(const_cast<TDateTimePicker*>(this)->Handle(), DTM_GETSYSTEMTIME, 0,
                   reinterpret_cast<LPARAM>(&time)) != GDT_VALID)
    return FDateTime;
  // Starts from the stored value, as a fallback if the parts read do not make a date.
  TDateTime value = FDateTime;
  TryMakeDateTime(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                  time.wMilliseconds, value);
  return value;
}

void TDateTimePicker::SetDateTime(TDateTime value) {
  FDateTime = value;
  SYSTEMTIME time;
  if (HandleAllocated() && ToSystemTime(value, time))
    SendMessageW(Handle(), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

void TDateTimePicker::SetKind(TDateTimeKind value) {
  FKind = value;
  if (HandleAllocated()) {
    // Read out before the window goes, since the display format is fixed when the new one is
    // created.
    FDateTime = DateTime();
    DestroyWnd();
    HandleNeeded();
  }
}

void TDateTimePicker::WndProc(TMessage& m) {
  if (m.Msg == CN_NOTIFY) {
    // Other notifications are answered with 0 and change nothing.
    if (reinterpret_cast<NMHDR*>(m.LParam)->code == DTN_DATETIMECHANGE) {
      FDateTime = DateTime();
      if (OnChange) OnChange(this);
    }
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

// ------------------------------------------------------------ TComboBoxEx

TComboBoxEx::TComboBoxEx(TComponent* owner) : TComboBox(owner) {}

void TComboBoxEx::AddHistory(const std::wstring& text, int maxCount) {
  if (text.empty()) return;
  // Removing the old entry first moves a repeated text to the top: A, B, C with C added becomes C,
  // A, B. A maxCount below 1 counts as 1, so the new text stays.
  if (const int old = IndexOf(text); old >= 0) DeleteItem(old);
  InsertItem(0, text);
  while (Count() > std::max(1, maxCount)) DeleteItem(Count() - 1);
}

void TComboBoxEx::AutoComplete() {
  // FCompleting blocks re-entry, since the text changes below can raise edit notifications of
  // their own.
  if (FCompleting || FAutoCompleteOptions == 0 || Style() != csDropDown) return;
  const std::wstring typed = Text();
  if (typed.empty()) return;
  int match = -1;
  // Takes the first item that begins with the typed text, ignoring case, and is longer than it; an
  // equal item has nothing to add.
  for (int i = 0; i < Count() && match < 0; ++i)
    if (Items(i).size() > typed.size() &&
        CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Items(i).c_str(),
                       static_cast<int>(typed.size()), typed.c_str(),
                       static_cast<int>(typed.size())) == CSTR_EQUAL)
      match = i;
  if (match < 0) return;
  FCompleting = true;
  if (FAutoCompleteOptions & acoAutoSuggest) {
    SetDroppedDown(true);
    SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(match), 0);
    // Selecting the list entry puts the whole item into the edit field, so the typed text is
    // written back.
    SetWindowTextW(Handle(), typed.c_str());
  }
  if (FAutoCompleteOptions & acoAutoAppend) {
    // What was typed stays; the rest of the item is appended selected.
    const std::wstring completed = typed + Items(match).substr(typed.size());
    SetWindowTextW(Handle(), completed.c_str());
    SelectText(static_cast<int>(typed.size()), static_cast<int>(completed.size() - typed.size()));
  } else {
    SelectText(static_cast<int>(typed.size()), 0);
  }
  FCompleting = false;
}

void TComboBoxEx::WndProc(TMessage& m) {
  // This notification comes after the edit text has changed, so Text already holds the new
  // character.
  if (m.Msg == CN_COMMAND && HIWORD(m.WParam) == CBN_EDITUPDATE) {
    AutoComplete();
  }
  TComboBox::WndProc(m);
}

// ---------------------------------------------------------------- THotKey

TShortCut HotKeyValueToShortCut(WORD value) {
  // Ctrl+Shift+A arrives as 0x0341: modifiers 0x03 in the high byte, key 0x41 in the low one.
  const BYTE modifiers = HIBYTE(value);
  TShiftState shift = 0;
  if (modifiers & HOTKEYF_SHIFT) shift |= ssShift;
  if (modifiers & HOTKEYF_CONTROL) shift |= ssCtrl;
  if (modifiers & HOTKEYF_ALT) shift |= ssAlt;
  return ShortCut(LOBYTE(value), shift);
}

WORD ShortCutToHotKeyValue(TShortCut shortCut) {
  WORD key = 0;
  TShiftState shift = 0;
  ShortCutToKey(shortCut, key, shift);
  BYTE modifiers = 0;
  if (shift & ssShift) modifiers |= HOTKEYF_SHIFT;
  if (shift & ssCtrl) modifiers |= HOTKEYF_CONTROL;
  if (shift & ssAlt) modifiers |= HOTKEYF_ALT;
  // The range from VK_PRIOR to VK_DOWN covers PgUp, PgDn, End, Home and the four arrows. Ctrl+Del
  // becomes 0x0A2E: control 0x02 and extended 0x08 over key 0x2E.
  const bool extended = (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT ||
                        key == VK_DELETE || key == VK_DIVIDE;
  if (extended) modifiers |= HOTKEYF_EXT;
  return MAKEWORD(static_cast<BYTE>(key), modifiers);
}

THotKey::THotKey(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 19);
  SetTabStop(true);
  SetColor(clWindow);
}

void THotKey::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = HOTKEY_CLASSW;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void THotKey::CreateWnd() {
  TWinControl::CreateWnd();
  ApplyRules();
  SendMessageW(Handle(), HKM_SETHOTKEY, ShortCutToHotKeyValue(FHotKey), 0);
}

void THotKey::ApplyRules() {
  // Without a window the rules wait in their fields until CreateWnd calls this.
  if (HandleAllocated())
    SendMessageW(Handle(), HKM_SETRULES, FInvalidKeys, MAKELPARAM(FModifiers, 0));
}

TShortCut THotKey::HotKey() const {
  if (!HandleAllocated()) return FHotKey;
  const auto value = static_cast<WORD>(
      SendMessageW(const_cast<THotKey*>(this)->Handle(), HKM_GETHOTKEY, 0, 0));
  return HotKeyValueToShortCut(value);
}

void THotKey::SetHotKey(TShortCut value) {
  FHotKey = value;
  if (HandleAllocated()) SendMessageW(Handle(), HKM_SETHOTKEY, ShortCutToHotKeyValue(value), 0);
}

void THotKey::SetModifiers(THKModifiers value) {
  FModifiers = value;
  ApplyRules();
}

void THotKey::SetInvalidKeys(THKInvalidKeys value) {
  FInvalidKeys = value;
  ApplyRules();
}

void THotKey::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    if (HIWORD(m.WParam) == EN_CHANGE) {
      FHotKey = HotKey();
      if (OnChange) OnChange(this);
    }
    m.Result = 0;
    return;
  }
  // The last chance to read the value: the window still answers here, before the inherited
  // handling of its end.
  if (m.Msg == WM_NCDESTROY) FHotKey = HotKey();
  TWinControl::WndProc(m);
}

}  // namespace vcl
