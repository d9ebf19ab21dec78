/*
 * Wraps the native button, edit, combo box and list box window classes, plus a label that paints
 * itself. A control's fields hold its settings, CreateParams turns them into window styles, and
 * CreateWnd sends what styles cannot carry, so a control can be set up before its window exists
 * and survive having it remade. Notifications come back as CN_ messages in WndProc, which updates
 * the fields and runs the events. The combo and list boxes keep their items in FItems and mirror
 * changes to the window in the same order, so an index means the same in both.
 */
#include "platform/vcl/StdCtrls.h"

#include <commctrl.h>

#include <algorithm>

namespace vcl {

namespace {

// Height of a line of text in the font.
int FontLineHeight(TFont& font) {
  // Measured on the screen's device context, so no window is needed; the old font goes back in
  // before the context is released.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font.Handle());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

// Where a text goes in a sorted item list (after equal texts).
int SortedPosition(const std::vector<TListItem>& items, const std::wstring& text) {
  // The list must already be in this order for the binary search to work. Case is ignored: adding
  // "b" to "a", "B", "c" gives 2, behind the equal text.
  auto at = std::upper_bound(items.begin(), items.end(), text,
                             [](const std::wstring& t, const TListItem& item) {
                               return lstrcmpiW(t.c_str(), item.Text.c_str()) < 0;
                             });
  return static_cast<int>(at - items.begin());
}

// Compares as the sort does but searches from the front, so it works on unsorted lists too. The
// first match wins; -1 means none.
int FindText(const std::vector<TListItem>& items, const std::wstring& text) {
  for (size_t i = 0; i < items.size(); ++i)
    if (lstrcmpiW(items[i].Text.c_str(), text.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// Stable, so items whose texts differ only in case keep the order they had.
void SortItems(std::vector<TListItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const TListItem& a, const TListItem& b) {
    return lstrcmpiW(a.Text.c_str(), b.Text.c_str()) < 0;
  });
}

}  // namespace

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 65, 17);
  TGraphicControl::SetAutoSize(true);
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment value) {
  FAlignment = value;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout value) {
  FLayout = value;
  Invalidate();
}

void TLabel::SetWordWrap(bool value) {
  FWordWrap = value;
  AdjustBounds();
  Invalidate();
}

void TLabel::SetTransparent(bool value) {
  FTransparent = value;
  Invalidate();
}

void TLabel::SetAutoSize(bool value) {
  TGraphicControl::SetAutoSize(value);
  AdjustBounds();
}

UINT TLabel::DrawFlags() const {
  UINT flags = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0);
  if (FAlignment == taRightJustify) flags |= DT_RIGHT;
  if (FAlignment == taCenter) flags |= DT_CENTER;
  return flags;
}

// Lets DrawText compute the rectangle with the flags Paint uses, so measured and painted text
// agree. With word wrap the height grows to fit wrapWidth; without it the width grows to the
// longest line.
SIZE TLabel::MeasureText(const std::wstring& text, int wrapWidth) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  RECT r{0, 0, wrapWidth, 0};
  // A space stands in for an empty text, so the label stays one line tall.
  const std::wstring measured = text.empty() ? L" " : text;
  DrawTextW(dc, measured.c_str(), -1, &r, DrawFlags() | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {r.right - r.left, r.bottom - r.top};
}

// Fits the label to its text. A wrapped label keeps its width and changes only in height;
// otherwise both follow the text.
void TLabel::AdjustBounds() {
  if (!AutoSize()) return;
  const SIZE size = MeasureText(Text(), FWordWrap ? Width() : 0);
  const int width = FWordWrap ? Width() : static_cast<int>(size.cx);
  int left = Left();
  // Keeps the right edge in place: at left 100 and width 65, a text 45 wide moves the label to
  // 120, so it still ends at 165.
  if (FAlignment == taRightJustify && !FWordWrap) left = Left() + Width() - width;
  if (width != Width() || size.cy != Height() || left != Left())
    SetBounds(left, Top(), width, size.cy);
}

void TLabel::TextChanged() {
  AdjustBounds();
  Invalidate();
}

void TLabel::FontChanged() {
  AdjustBounds();
  Invalidate();
}

void TLabel::Paint(HDC dc) {
  RECT r{0, 0, Width(), Height()};
  if (!FTransparent) FillRect(dc, &r, CachedBrush(Color()));
  const std::wstring text = Text();
  // DrawText aligns only single-line text vertically, so the height is measured first and the top
  // moved down: in a label 40 high, text 16 high starts at 24 for tlBottom and at 12 when centred.
  if (FLayout != tlTop) {
    RECT calc = r;
    DrawTextW(dc, text.c_str(), -1, &calc, DrawFlags() | DT_CALCRECT);
    const int offset = r.bottom - (calc.bottom - calc.top);
    r.top = FLayout == tlBottom ? offset : offset / 2;
  }
  if (!Enabled()) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), -1, &r, DrawFlags());
}

// ---------------------------------------------------------------- TButton

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
}

void TButton::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"BUTTON";
  params.Style |= FActive ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

// FDefault is the lasting setting; FActive says whether Return presses this button now. While a
// button has the focus that one stays active, so only FDefault is recorded and the next
// CM_FOCUSCHANGED applies it.
void TButton::SetDefault(bool value) {
  FDefault = value;
  TCustomForm* form = GetParentForm(this);
  if (form && dynamic_cast<TButton*>(form->ActiveControl())) return;
  FActive = value;
  SetButtonStyle(value);
}

void TButton::SetButtonStyle(bool isDefault) {
  if (HandleAllocated())
    SendMessageW(Handle(), BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  // The form's result is set first, so whatever the base click runs finds it in place.
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TWinControl::Click();
}

void TButton::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_COMMAND:
      if (HIWORD(m.WParam) == BN_CLICKED) Click();
      m.Result = 0;
      return;
    case CM_DIALOGKEY:
      // Return belongs to the active button and Escape to one with FCancel, but not with modifier
      // keys held or when the button cannot take the focus. Result 1 reports the key as used.
      if (((m.WParam == VK_RETURN && FActive) || (m.WParam == VK_ESCAPE && FCancel)) &&
          KeyDataToShiftState(m.LParam) == 0 && CanFocus()) {
        Click();
        m.Result = 1;
        return;
      }
      break;
    case CM_FOCUSCHANGED: {
      auto* focused = reinterpret_cast<TWinControl*>(m.LParam);
      // A focused button takes the default role for itself; when another kind of control has the
      // focus, the role returns to the button with FDefault. With OK as default, focus on Cancel
      // makes Cancel active, and focus on an edit gives the role back to OK.
      FActive = dynamic_cast<TButton*>(focused) ? focused == this : FDefault;
      SetButtonStyle(FActive);
      break;
    }
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 97, 17);
  SetTabStop(true);
}

void TCheckBox::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"BUTTON";
  // The auto style makes the window flip its own mark on a click, so WndProc only reads the state
  // back.
  params.Style |= BS_AUTOCHECKBOX;
}

void TCheckBox::CreateWnd() {
  TWinControl::CreateWnd();
  // FChecked outlives the window, so a new or remade window gets its mark from it.
  SendMessageW(Handle(), BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked() const { return FChecked; }

// A change made by code runs Click just as a user's click does. BM_SETCHECK sends no BN_CLICKED,
// so Click runs once; setting the same value again does nothing.
void TCheckBox::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  if (HandleAllocated())
    SendMessageW(Handle(), BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  Click();
}

void TCheckBox::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    if (HIWORD(m.WParam) == BN_CLICKED) {
      FChecked = SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
      Click();
    }
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 113, 17);
}

void TRadioButton::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"BUTTON";
  // Not the auto style: the window does not mark itself, and SetChecked moves the mark when
  // BN_CLICKED arrives.
  params.Style |= BS_RADIOBUTTON;
}

void TRadioButton::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(Handle(), BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TRadioButton::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  // The Tab stop follows the mark, so Tab stops at the chosen button and not at the ones it
  // clears.
  SetTabStop(value);
  if (HandleAllocated())
    SendMessageW(Handle(), BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  // Unchecking ends here: it neither touches siblings nor runs Click, which also ends the
  // recursion from the loop below.
  if (!value) return;
  // Radio buttons directly on the same parent form the group. The others are cleared before Click
  // runs, so its code finds just this one checked.
  if (Parent()) {
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* sibling = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
      if (sibling && sibling != this) sibling->SetChecked(false);
    }
  }
  Click();
}

void TRadioButton::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    // Clicking a button that is already checked changes nothing and runs no Click.
    if (HIWORD(m.WParam) == BN_CLICKED) SetChecked(true);
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

void TEdit::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"EDIT";
  params.Style |= ES_AUTOHSCROLL | (FPasswordChar ? ES_PASSWORD : 0) |
                  (FReadOnly ? ES_READONLY : 0);
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TEdit::CreateWnd() {
  TWinControl::CreateWnd();
  // ES_PASSWORD alone shows the system's own mask character; this puts in the chosen one.
  if (FPasswordChar) SendMessageW(Handle(), EM_SETPASSWORDCHAR, FPasswordChar, 0);
  // Zero means the control's largest limit, not an empty edit. The limit holds for what the user
  // enters, not for text set with WM_SETTEXT.
  SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
}

void TEdit::SetPasswordChar(wchar_t value) {
  FPasswordChar = value;
  if (HandleAllocated()) {
    SendMessageW(Handle(), EM_SETPASSWORDCHAR, value, 0);
    Invalidate();
  }
}

void TEdit::SetReadOnly(bool value) {
  FReadOnly = value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_SETREADONLY, value, 0);
}

void TEdit::SetMaxLength(int value) {
  FMaxLength = value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(value), 0);
}

void TEdit::SelectAll() {
  if (HandleAllocated()) SendMessageW(Handle(), EM_SETSEL, 0, -1);
}

void TEdit::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    if (HIWORD(m.WParam) == EN_CHANGE && OnChange) OnChange(this);
    m.Result = 0;
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 105); }

void TGroupBox::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"BUTTON";
  // Clipping keeps the background fill in WndProc from painting over the child controls.
  params.Style |= BS_GROUPBOX | WS_CLIPCHILDREN;
}

void TGroupBox::WndProc(TMessage& m) {
  // The native frame leaves its inside unpainted.
  if (m.Msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(Handle(), &r);
    FillRect(reinterpret_cast<HDC>(m.WParam), &r, CachedBrush(Color()));
    m.Result = 1;
    return;
  }
  TWinControl::WndProc(m);
}

void TGroupBox::AdjustClientRect(TBounds& rect) {
  const int caption = FontLineHeight(Font());
  rect.Top += caption;
  rect.Height -= caption;
  rect.Left += 2;
  rect.Top += 2;
  rect.Width -= 4;
  rect.Height -= 4;
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 185, 89);
  SetTabStop(true);
  SetColor(clWindow);
}

void TMemo::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"EDIT";
  params.Style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | (FReadOnly ? ES_READONLY : 0);
  // Without this style a multiline edit breaks long lines at its width; a horizontal scroll bar
  // also turns the wrapping off.
  if (!FWordWrap) params.Style |= ES_AUTOHSCROLL;
  if (FScrollBars == ssVertical || FScrollBars == ssBoth) params.Style |= WS_VSCROLL;
  if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) params.Style |= WS_HSCROLL;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TMemo::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
}

void TMemo::Recreate() {
  if (!HandleAllocated()) return;
  // Word wrap and scroll bars are fixed when the window is made.
  const std::wstring text = Text();
  // The text is read while the old window still holds it and stored once that window is gone, so
  // the new one is made with it. CreateParams reads the fields, so callers set theirs before
  // calling. The undo history does not carry over.
  DestroyWnd();
  SetText(text);
  HandleNeeded();
}

// Splits at line feeds and drops a carriage return in front of them: "a", a blank line and "b"
// give three entries. A break at the very end adds no empty line, and an empty text gives an empty
// list.
std::vector<std::wstring> TMemo::Lines() const {
  std::vector<std::wstring> lines;
  const std::wstring text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

void TMemo::SetLines(const std::vector<std::wstring>& lines) {
  std::wstring text;
  // Breaks go between lines and not after the last, so a list ending in an empty line comes back
  // from Lines one entry shorter.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? L"\r\n" : L"") + lines[i];
  SetText(text);
}

void TMemo::AddLine(const std::wstring& line) {
  const std::wstring text = Text();
  if (!HandleAllocated()) {
    SetText(text.empty() ? line : text + L"\r\n" + line);
    return;
  }
  // With a window, the line is inserted at the end instead of setting the whole text again. The
  // caret moves there, FALSE keeps the insertion out of undo, and an empty memo gets no leading
  // break.
  const int length = GetWindowTextLengthW(Handle());
  SendMessageW(Handle(), EM_SETSEL, length, length);
  const std::wstring added = (length ? L"\r\n" : L"") + line;
  SendMessageW(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void TMemo::SetWordWrap(bool value) {
  FWordWrap = value;
  Recreate();
}

void TMemo::SetScrollBars(TScrollStyle value) {
  FScrollBars = value;
  Recreate();
}

void TMemo::SetReadOnly(bool value) {
  FReadOnly = value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_SETREADONLY, value, 0);
}

void TMemo::SetMaxLength(int value) {
  FMaxLength = value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(value), 0);
}

int TMemo::SelStart() const {
  DWORD start = 0;
  if (HandleAllocated())
    SendMessageW(const_cast<TMemo*>(this)->Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

int TMemo::SelLength() const {
  DWORD start = 0, end = 0;
  if (HandleAllocated())
    SendMessageW(const_cast<TMemo*>(this)->Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(end - start);
}

// Start and end are equal, so a selection collapses to the caret; set the start before the length.
void TMemo::SetSelStart(int value) { SendMessageW(Handle(), EM_SETSEL, value, value); }

void TMemo::SetSelLength(int value) {
  const int start = SelStart();
  SendMessageW(Handle(), EM_SETSEL, start, start + value);
}

void TMemo::SetSelText(const std::wstring& text) {
  // TRUE lets the user undo the replacement; with nothing selected, the text goes in at the caret.
  SendMessageW(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

void TMemo::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    // A multiline edit sends EN_CHANGE for typing and for EM_REPLACESEL but not for WM_SETTEXT, so
    // AddLine and SetSelText on a live window run OnChange too.
    if (HIWORD(m.WParam) == EN_CHANGE && OnChange) OnChange(this);
    m.Result = 0;
    return;
  }
  // Return and the arrows stay in the memo; Tab only with WantTabs.
  if (m.Msg == CM_WANTSPECIALKEY) {
    m.Result = m.WParam == VK_TAB ? FWantTabs : m.WParam != VK_ESCAPE;
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

void TComboBox::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"COMBOBOX";
  params.Style |= WS_VSCROLL | CBS_AUTOHSCROLL |
                  (FStyle == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
  // The height of a combo box window includes its list.
  params.Height = std::max(params.Height, 200);
}

void TComboBox::CreateWnd() {
  // Filling the window clears its edit part, so the text is read first and put back below. That is
  // needed only when the user may type and no item is selected; otherwise the selection brings its
  // own text.
  const std::wstring text = TControl::Text();
  TWinControl::CreateWnd();
  FillWindow();
  SendMessageW(Handle(), CB_SETMINVISIBLE, static_cast<WPARAM>(FDropDownCount), 0);
  if (FItemIndex < 0 && FStyle == csDropDown) SetWindowTextW(Handle(), text.c_str());
}

void TComboBox::DestroyWnd() {
  // The selection is read while the window can still tell it; FillWindow selects it again in the
  // next window.
  FItemIndex = ItemIndex();
  TWinControl::DestroyWnd();
}

// The window gets no sorting style, so its strings stay in the order of FItems; the objects are
// kept in FItems alone. An FItemIndex of -1 clears the selection.
void TComboBox::FillWindow() {
  if (!HandleAllocated()) return;
  SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
  for (const TListItem& item : FItems)
    SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.Text.c_str()));
  SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  if (value == FStyle) return;
  FItemIndex = ItemIndex();
  FStyle = value;
  if (HandleAllocated()) {
    DestroyWnd();
    HandleNeeded();
  }
}

int TComboBox::AddItem(const std::wstring& text, TObject* object) {
  const int index = FSorted ? SortedPosition(FItems, text) : Count();
  InsertItem(index, text, object);
  return index;
}

void TComboBox::InsertItem(int index, const std::wstring& text, TObject* object) {
  // An index below 0 goes to the front, one past the end to the back.
  index = std::clamp(index, 0, Count());
  const int selected = ItemIndex();
  FItems.insert(FItems.begin() + index, TListItem{text, object});
  // An item put at or before the selected one pushes it down: with 2 selected, inserting at 1
  // gives 3 and inserting at 3 leaves 2. No selection (-1) stays -1.
  FItemIndex = selected >= index ? selected + 1 : selected;
  if (HandleAllocated())
    SendMessageW(Handle(), CB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

void TComboBox::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  const int selected = ItemIndex();
  FItems.erase(FItems.begin() + index);
  // With 3 selected, deleting item 1 gives 2; deleting the selected item itself leaves no
  // selection.
  FItemIndex = selected == index ? -1 : selected > index ? selected - 1 : selected;
  if (HandleAllocated()) SendMessageW(Handle(), CB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void TComboBox::ClearItems() {
  FItems.clear();
  FItemIndex = -1;
  if (HandleAllocated()) SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
}

int TComboBox::IndexOf(const std::wstring& text) const { return FindText(FItems, text); }

void TComboBox::SetSorted(bool value) {
  FSorted = value;
  if (!value) return;
  // Sorting moves the items, so the selected text is remembered and looked up again afterwards.
  // Turning sorting off leaves the order as it is.
  const std::wstring selected = ItemIndex() >= 0 ? FItems[ItemIndex()].Text : L"";
  SortItems(FItems);
  FItemIndex = selected.empty() ? -1 : IndexOf(selected);
  FillWindow();
}

// A live window is the authority on the selection; the field answers while there is none.
int TComboBox::ItemIndex() const {
  if (!HandleAllocated()) return FItemIndex;
  return static_cast<int>(SendMessageW(const_cast<TComboBox*>(this)->Handle(), CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
  // An index out of range means no selection. Windows sends no CBN_SELCHANGE for CB_SETCURSEL, so
  // this runs neither OnSelect nor OnChange.
  FItemIndex = index >= 0 && index < Count() ? index : -1;
  if (HandleAllocated()) SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
  else if (FItemIndex >= 0) TControl::SetText(FItems[FItemIndex].Text);
}

void TComboBox::SetDropDownCount(int value) {
  FDropDownCount = std::max(1, value);
  if (HandleAllocated())
    SendMessageW(Handle(), CB_SETMINVISIBLE, static_cast<WPARAM>(FDropDownCount), 0);
}

bool TComboBox::DroppedDown() const {
  return HandleAllocated() &&
         SendMessageW(const_cast<TComboBox*>(this)->Handle(), CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void TComboBox::SetDroppedDown(bool value) {
  SendMessageW(Handle(), CB_SHOWDROPDOWN, value, 0);
}

void TComboBox::SelectText(int start, int length) {
  // Start and end share one parameter, the start in the low 16 bits and the end in the high ones.
  SendMessageW(Handle(), CB_SETEDITSEL, 0, MAKELPARAM(start, start + length));
}

void TComboBox::WndProc(TMessage& m) {
  if (m.Msg == CN_COMMAND) {
    switch (HIWORD(m.WParam)) {
      case CBN_EDITCHANGE:
        if (OnChange) OnChange(this);
        break;
      case CBN_SELCHANGE:
        FItemIndex = ItemIndex();
        // The edit shows the chosen text before the events run.
        if (FItemIndex >= 0) SetWindowTextW(Handle(), FItems[FItemIndex].Text.c_str());
        // Picking an item runs OnSelect and then OnChange; typing runs OnChange only.
        if (OnSelect) OnSelect(this);
        if (OnChange) OnChange(this);
        break;
      case CBN_DROPDOWN:
        if (OnDropDown) OnDropDown(this);
        break;
      case CBN_CLOSEUP:
        if (OnCloseUp) OnCloseUp(this);
        break;
      default:
        break;
    }
    m.Result = 0;
    return;
  }
  if (m.Msg == CM_WANTSPECIALKEY) {
    // Return and Escape close an open list; the arrows move in it.
    m.Result = DroppedDown() || m.WParam == VK_UP || m.WParam == VK_DOWN;
    return;
  }
  TWinControl::WndProc(m);
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
}

void TListBox::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.SuperClassName = L"LISTBOX";
  // LBS_NOTIFY makes the window report selection changes and double clicks; LBS_NOINTEGRALHEIGHT
  // stops it from shrinking to a whole number of items.
  params.Style |= WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
  if (FStyle == lbOwnerDrawFixed) params.Style |= LBS_OWNERDRAWFIXED;
  if (FStyle == lbOwnerDrawVariable) params.Style |= LBS_OWNERDRAWVARIABLE;
  // Without this style an owner-drawn list would store the string pointers it is sent instead of
  // the texts.
  if (FStyle != lbStandard) params.Style |= LBS_HASSTRINGS;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TListBox::CreateWnd() {
  TWinControl::CreateWnd();
  if (FStyle == lbOwnerDrawFixed) SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, FItemHeight);
  FillWindow();
}

void TListBox::DestroyWnd() {
  FItemIndex = ItemIndex();
  TWinControl::DestroyWnd();
}

void TListBox::FillWindow() {
  if (!HandleAllocated()) return;
  // Drawing is off while the items are replaced, which avoids flicker and a repaint for each one.
  // Turning it on again does not repaint by itself, hence the invalidation at the end.
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
  for (const TListItem& item : FItems)
    SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.Text.c_str()));
  SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void TListBox::ItemsChanged() { FillWindow(); }

int TListBox::InsertPosition(const std::wstring& text) const {
  return FSorted ? SortedPosition(FItems, text) : Count();
}

int TListBox::AddItem(const std::wstring& text, TObject* object) {
  const int index = InsertPosition(text);
  InsertItem(index, text, object);
  return index;
}

void TListBox::InsertItem(int index, const std::wstring& text, TObject* object) {
  index = std::clamp(index, 0, Count());
  const int selected = ItemIndex();
  FItems.insert(FItems.begin() + index, TListItem{text, object});
  FItemIndex = selected >= index ? selected + 1 : selected;
  if (HandleAllocated()) {
    SendMessageW(Handle(), LB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.c_str()));
    // The window is given the shifted index, so the item that was selected stays selected.
    SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
  }
}

void TListBox::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  const int selected = ItemIndex();
  FItems.erase(FItems.begin() + index);
  FItemIndex = selected == index ? -1 : selected > index ? selected - 1 : selected;
  if (HandleAllocated()) SendMessageW(Handle(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void TListBox::ClearItems() {
  FItems.clear();
  FItemIndex = -1;
  if (HandleAllocated()) SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
}

int TListBox::IndexOf(const std::wstring& text) const { return FindText(FItems, text); }

void TListBox::SetSorted(bool value) {
  FSorted = value;
  if (!value) return;
  const int selected = ItemIndex();
  TObject* object = selected >= 0 ? FItems[selected].Object : nullptr;
  const std::wstring text = selected >= 0 ? FItems[selected].Text : L"";
  SortItems(FItems);
  FItemIndex = -1;
  // Text and object together identify the selected item, since texts may repeat. If both are equal
  // in several items, the last of them is selected.
  for (int i = 0; selected >= 0 && i < Count(); ++i)
    if (FItems[i].Text == text && FItems[i].Object == object) FItemIndex = i;
  FillWindow();
}

int TListBox::ItemIndex() const {
  if (!HandleAllocated()) return FItemIndex;
  return static_cast<int>(SendMessageW(const_cast<TListBox*>(this)->Handle(), LB_GETCURSEL, 0, 0));
}

void TListBox::SetItemIndex(int index) {
  FItemIndex = index >= 0 && index < Count() ? index : -1;
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
}

int TListBox::TopIndex() const {
  return HandleAllocated()
             ? static_cast<int>(SendMessageW(const_cast<TListBox*>(this)->Handle(), LB_GETTOPINDEX, 0, 0))
             : 0;
}

void TListBox::SetTopIndex(int index) { SendMessageW(Handle(), LB_SETTOPINDEX, index, 0); }

void TListBox::SetStyle(TListBoxStyle value) {
  if (value == FStyle) return;
  // CreateParams reads FStyle, so it changes before the window is remade; DestroyWnd saves the
  // selection and CreateWnd fills the items in again.
  FStyle = value;
  if (HandleAllocated()) {
    DestroyWnd();
    HandleNeeded();
  }
}

void TListBox::SetItemHeight(int value) {
  FItemHeight = std::max(1, value);
  // Only the fixed style has one height to send. The variable style uses the stored value as the
  // starting height when CN_MEASUREITEM asks about an item.
  if (HandleAllocated() && FStyle == lbOwnerDrawFixed)
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, FItemHeight);
}

RECT TListBox::ItemRect(int index) const {
  RECT r{};
  SendMessageW(const_cast<TListBox*>(this)->Handle(), LB_GETITEMRECT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&r));
  return r;
}

int TListBox::ItemAtPos(POINT point) const {
  const LRESULT result = SendMessageW(const_cast<TListBox*>(this)->Handle(), LB_ITEMFROMPOINT, 0,
                                      MAKELPARAM(point.x, point.y));
  // The high word is nonzero when the point lies outside the client area. The low word then names
  // the nearest item, which is not a hit, so the answer is -1.
  return HIWORD(result) ? -1 : LOWORD(result);
}

void TListBox::DrawItem(int index, const RECT& rect, TOwnerDrawState state) {
  FCanvas.Brush().Color = (state & odSelected) ? clHighlight : Color();
  FCanvas.Font().Assign(Font());
  if (state & odSelected) FCanvas.Font().SetColor(clHighlightText);
  FCanvas.FillRect(rect);
  // Windows can ask for item -1 to show the focus on an empty list; then only the background is
  // filled.
  if (index >= 0 && index < Count())
    FCanvas.TextRect(rect, rect.left + 2, rect.top + 1, FItems[index].Text);
}

void TListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_COMMAND:
      if (HIWORD(m.WParam) == LBN_SELCHANGE) {
        // LB_SETCURSEL sends no LBN_SELCHANGE, so Click runs for the user's choices and not for
        // SetItemIndex.
        FItemIndex = ItemIndex();
        Click();
      } else if (HIWORD(m.WParam) == LBN_DBLCLK && OnDblClick) {
        OnDblClick(this);
      }
      m.Result = 0;
      return;
    case CN_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
      TOwnerDrawState state = 0;
      if (item->itemState & ODS_SELECTED) state |= odSelected;
      if (item->itemState & ODS_FOCUS) state |= odFocused;
      if (item->itemState & ODS_DISABLED) state |= odDisabled;
      // The canvas borrows the window's device context for this one item. The saved state brings
      // back the context's own font, brush and colours, and the canvas lets go of the context
      // before it is restored.
      const int saved = SaveDC(item->hDC);
      FCanvas.SetHandle(item->hDC);
      const int index = static_cast<int>(item->itemID);
      // A handler replaces the default drawing, background fill included; it finds the brush and
      // font already prepared.
      if (OnDrawItem) {
        FCanvas.Brush().Color = (state & odSelected) ? clHighlight : Color();
        FCanvas.Font().Assign(Font());
        OnDrawItem(this, index, item->rcItem, state);
      } else {
        DrawItem(index, item->rcItem, state);
      }
      FCanvas.SetHandle(nullptr);
      RestoreDC(item->hDC, saved);
      m.Result = 1;
      return;
    }
    case CN_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
      int height = FItemHeight;
      // The handler starts from FItemHeight and may change it; a result below 1 is raised to 1.
      if (OnMeasureItem && FStyle == lbOwnerDrawVariable)
        OnMeasureItem(this, static_cast<int>(item->itemID), height);
      item->itemHeight = static_cast<UINT>(std::max(1, height));
      m.Result = 1;
      return;
    }
    case CM_WANTSPECIALKEY:
      // Only the arrows are kept for the list; Return, Escape and Tab are turned down.
      m.Result = m.WParam == VK_UP || m.WParam == VK_DOWN || m.WParam == VK_LEFT ||
                 m.WParam == VK_RIGHT;
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

}  // namespace vcl
