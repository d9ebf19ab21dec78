/*
 * Holds menus as trees of items and mirrors them into Windows menus. Each item takes a command
 * number when constructed, and that number leads from command, selection and owner-draw messages
 * back to the item. A changed item climbs to its root's menu, whose Rebuild empties the Windows
 * menu and appends the visible items again; before Handle is first called there is nothing to
 * rebuild. Pop-up menus share one hidden window that receives their messages and clicks the chosen
 * item. Shortcuts pack a key code in the low byte with modifier flags and convert to and from
 * text.
 */
#include "platform/vcl/Menus.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

// Names of the keys that have one of their own; letters and digits are
// their own character, F1..F24 their number.
struct TKeyName {
  WORD Key;
  const wchar_t* Name;
};
// The names serve both directions: KeyName writes them and TextToShortCut compares against them,
// so a renamed key is no longer found under its old text.
constexpr TKeyName KeyNames[] = {
    {VK_BACK, L"BkSp"},  {VK_TAB, L"Tab"},    {VK_ESCAPE, L"Esc"},   {VK_RETURN, L"Enter"},
    {VK_SPACE, L"Space"}, {VK_PRIOR, L"PgUp"}, {VK_NEXT, L"PgDn"},    {VK_END, L"End"},
    {VK_HOME, L"Home"},  {VK_LEFT, L"Left"},  {VK_UP, L"Up"},        {VK_RIGHT, L"Right"},
    {VK_DOWN, L"Down"},  {VK_INSERT, L"Ins"}, {VK_DELETE, L"Del"},   {VK_PAUSE, L"Pause"},
    {VK_MULTIPLY, L"Num *"}, {VK_ADD, L"Num +"}, {VK_SUBTRACT, L"Num -"},
    {VK_DECIMAL, L"Num ."}, {VK_DIVIDE, L"Num /"},
};
// The order here is the order of the prefixes in the text, as in Shift+Ctrl+A.
constexpr struct {
  TShortCut Flag;
  const wchar_t* Prefix;
} Modifiers[] = {{scShift, L"Shift+"}, {scCtrl, L"Ctrl+"}, {scAlt, L"Alt+"}};

std::wstring KeyName(WORD key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
    return std::wstring(1, static_cast<wchar_t>(key));
  // The codes are consecutive: VK_F5 - VK_F1 + 1 is 5, which gives F5.
  if (key >= VK_F1 && key <= VK_F24) return L"F" + std::to_wstring(key - VK_F1 + 1);
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return L"Num " + std::to_wstring(key - VK_NUMPAD0);
  for (const TKeyName& entry : KeyNames)
    if (entry.Key == key) return entry.Name;
  return {};
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// Command numbers in use (user-interface thread only).
std::map<UINT, TMenuItem*>& Commands() {
  // The map is not destroyed at exit, so items that go during static destruction can still erase
  // their numbers.
  static auto* commands = new std::map<UINT, TMenuItem*>;
  return *commands;
}

UINT NewCommand(TMenuItem* item) {
  static UINT next = 0x100;
  std::map<UINT, TMenuItem*>& commands = Commands();
  for (;;) {
    // Numbers run from 0x101 to 0xEFFF and then start over; they have to fit the low word of
    // WM_COMMAND, and the system's own commands begin at 0xF000. After starting over, emplace
    // refuses a number still in use and the loop tries the next one.
    if (++next >= 0xF000) next = 0x101;
    if (commands.emplace(next, item).second) return next;
  }
}

std::unique_ptr<TPopupList>& PopupListSlot() {
  static auto* slot = new std::unique_ptr<TPopupList>;
  return *slot;
}

}  // namespace

TShortCut ShortCut(WORD key, TShiftState shift) {
  // The low byte alone holds the key, so a larger code gives 0, which means no shortcut.
  if (key & 0xFF00) return 0;
  TShortCut result = static_cast<TShortCut>(key & 0xFF);
  if (shift & ssShift) result |= scShift;
  if (shift & ssCtrl) result |= scCtrl;
  if (shift & ssAlt) result |= scAlt;
  return result;
}

void ShortCutToKey(TShortCut shortCut, WORD& key, TShiftState& shift) {
  key = shortCut & 0xFF;
  shift = 0;
  if (shortCut & scShift) shift |= ssShift;
  if (shortCut & scCtrl) shift |= ssCtrl;
  if (shortCut & scAlt) shift |= ssAlt;
}

std::wstring ShortCutToText(TShortCut shortCut) {
  const std::wstring name = KeyName(shortCut & 0xFF);
  // A key without a name gives empty text even with modifiers, and AppendTo then shows no
  // shortcut.
  if (name.empty()) return {};
  std::wstring text;
  for (const auto& modifier : Modifiers)
    if (shortCut & modifier.Flag) text += modifier.Prefix;
  return text + name;
}

TShortCut TextToShortCut(const std::wstring& text) {
  TShortCut flags = 0;
  std::wstring rest = text;
  // Takes prefixes off in whatever order and case they come: ctrl+shift+a loses ctrl+ in the first
  // round and shift+ in the second. At least one character must stay behind to name the key.
  for (bool found = true; found;) {
    found = false;
    for (const auto& modifier : Modifiers) {
      const std::wstring prefix = modifier.Prefix;
      if (rest.size() > prefix.size() && SameText(rest.substr(0, prefix.size()), prefix)) {
        flags |= modifier.Flag;
        rest.erase(0, prefix.size());
        found = true;
      }
    }
  }
  // Runs the codes through KeyName, so the accepted names are the ones ShortCutToText writes. An
  // unknown name gives 0, and the modifiers found are dropped.
  for (WORD key = 1; key < 0x100; ++key) {
    const std::wstring name = KeyName(key);
    if (!name.empty() && SameText(name, rest)) return static_cast<TShortCut>(flags | key);
  }
  return 0;
}

// -------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) { FCommand = NewCommand(this); }

TMenuItem::~TMenuItem() {
  while (!FItems.empty()) {
    // A child is unlinked before it is freed; otherwise its destructor would call Remove on this
    // item while it is being destroyed.
    TMenuItem* item = FItems.back();
    FItems.pop_back();
    item->FParent = nullptr;
    // Sub-items owned elsewhere are still freed with their parent item.
    TComponent::Free(item);
  }
  // The parent must let go of the pointer before the item is gone, and its menu is rebuilt without
  // the item.
  if (FParent) FParent->Remove(this);
  Commands().erase(FCommand);
}

TMenu* TMenuItem::RootMenu() const {
  const TMenuItem* item = this;
  while (item->FParent) item = item->FParent;
  // The menu pointer is set on the root item by TMenu, so an item outside a menu gets null and
  // Changed does nothing.
  return item->FMenu;
}

void TMenuItem::Changed() {
  if (TMenu* menu = RootMenu()) menu->Rebuild();
}

void TMenuItem::SetCaption(const std::wstring& caption) {
  FCaption = caption;
  Changed();
}

void TMenuItem::SetChecked(bool value) {
  FChecked = value;
  Changed();
}

void TMenuItem::SetRadioItem(bool value) {
  FRadioItem = value;
  Changed();
}

void TMenuItem::SetDefault(bool value) {
  FDefault = value;
  Changed();
}

void TMenuItem::SetVisible(bool value) {
  FVisible = value;
  Changed();
}

void TMenuItem::SetEnabled(bool value) {
  FEnabled = value;
  Changed();
}

void TMenuItem::SetImageIndex(int value) {
  FImageIndex = value;
  Changed();
}

void TMenuItem::SetShortCut(TShortCut value) {
  FShortCut = value;
  Changed();
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto found = std::find(FItems.begin(), FItems.end(), item);
  return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item || item == this) return;
  if (item->FParent) item->FParent->Remove(item);
  // The index is clamped after the removal because the count may have dropped: adding the first of
  // three items again asks for position 3, finds two left and lands at 2, the end.
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
  Changed();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto found = std::find(FItems.begin(), FItems.end(), item);
  if (found == FItems.end()) return;
  FItems.erase(found);
  item->FParent = nullptr;
  Changed();
}

void TMenuItem::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  TComponent::Free(FItems[index]);  // takes itself out
}

// The loop ends because a freed item takes itself out of FItems in its destructor.
void TMenuItem::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

TMenuItem* TMenuItem::FindByCommand(UINT command) {
  auto found = Commands().find(command);
  // Null covers a number whose item is gone, which a message still in the queue may carry.
  return found == Commands().end() ? nullptr : found->second;
}

TMenuItem* TMenuItem::FindShortCut(TShortCut shortCut) {
  // A hidden or disabled item closes off its whole branch. The value 0 is refused because it would
  // match items that have no shortcut.
  if (shortCut == 0 || !FVisible || !FEnabled) return nullptr;
  if (FShortCut == shortCut && FParent) return this;
  for (TMenuItem* item : FItems)
    if (TMenuItem* found = item->FindShortCut(shortCut)) return found;
  return nullptr;
}

void TMenuItem::Click() {
  if (FEnabled && OnClick) OnClick(this);
}

void TMenuItem::MeasureItem(HDC dc, int& width, int& height) {
  TCanvas canvas(dc);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  HFONT font = nullptr;
  // Measures in the system's menu font; if it cannot be had, the font already selected in the
  // device context serves.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    font = CreateFontIndirectW(&metrics.lfMenuFont);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  const std::wstring text = FCaption.empty() ? std::wstring(L" ") : FCaption;
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  width = size.cx;
  height = size.cy;
  // A handler's Exception is caught here so that the font below is still put back and deleted.
  try {
    if (OnMeasureItem) OnMeasureItem(this, canvas, width, height);
  } catch (Exception& e) {
    Application->HandleException(&e);
  }
  if (font) {
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

void TMenuItem::DrawItem(HDC dc, const RECT& rect, bool selected) {
  if (!OnDrawItem) return;
  // Undoes what the handler changes in the menu's device context. The inner block ends the canvas
  // before the state is restored.
  const int saved = SaveDC(dc);
  {
    TCanvas canvas(dc);
    try {
      OnDrawItem(this, canvas, rect, selected);
    } catch (Exception& e) {
      Application->HandleException(&e);
    }
  }
  RestoreDC(dc, saved);
}

// True means the message is settled. False is the answer for owner-drawn controls, unknown numbers
// and items not drawn by their owner, so the calling window procedure carries on with those.
bool MenuOwnerDrawMessage(TMessage& m) {
  if (m.Msg == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
    if (!measure || measure->CtlType != ODT_MENU) return false;
    TMenuItem* item = TMenuItem::FindByCommand(measure->itemID);
    if (!item || !item->OwnerDraw()) return false;
    HDC dc = GetDC(nullptr);
    int width = 0, height = 0;
    item->MeasureItem(dc, width, height);
    ReleaseDC(nullptr, dc);
    // The fields are unsigned, so a negative size from a handler becomes 0 instead of a huge
    // number.
    measure->itemWidth = static_cast<UINT>(width < 0 ? 0 : width);
    measure->itemHeight = static_cast<UINT>(height < 0 ? 0 : height);
    m.Result = TRUE;
    return true;
  }
  if (m.Msg == WM_DRAWITEM) {
    auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
    if (!draw || draw->CtlType != ODT_MENU) return false;
    TMenuItem* item = TMenuItem::FindByCommand(draw->itemID);
    if (!item || !item->OwnerDraw()) return false;
    item->DrawItem(draw->hDC, draw->rcItem, (draw->itemState & ODS_SELECTED) != 0);
    m.Result = TRUE;
    return true;
  }
  return false;
}

void TMenuItem::AppendTo(TMenu& root, HMENU menu) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  if (IsLine()) {
    info.fMask = MIIM_FTYPE | MIIM_ID;
    info.fType = MFT_SEPARATOR;
    info.wID = FCommand;
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
    return;
  }
  std::wstring text = FCaption;
  if (OwnerDraw()) {
    // The system keeps no text of its own: size and picture come from the
    // item's events (the command number finds the item).
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_DATA;
    info.fType = MFT_OWNERDRAW;
    info.wID = FCommand;
    info.dwItemData = FCommand;
    info.fState = (FChecked ? MFS_CHECKED : 0) | (FEnabled ? 0 : MFS_DISABLED) |
                  (FDefault ? MFS_DEFAULT : 0);
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
    return;
  }
  // The tab puts the shortcut into the menu's right-hand column.
  if (const std::wstring keys = ShortCutToText(FShortCut); !keys.empty()) text += L"\t" + keys;
  info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE;
  if (FRadioItem) {
    info.fMask |= MIIM_FTYPE;
    info.fType = MFT_RADIOCHECK;
  }
  info.wID = FCommand;
  info.dwTypeData = text.data();
  info.fState = (FChecked ? MFS_CHECKED : 0) | (FEnabled ? 0 : MFS_DISABLED) |
                (FDefault ? MFS_DEFAULT : 0);
  if (!FItems.empty()) {
    info.fMask |= MIIM_SUBMENU;
    // The sub-menu is filled first and attached below. Once inserted it belongs to the parent menu
    // and is destroyed along with it.
    info.hSubMenu = CreatePopupMenu();
    for (TMenuItem* item : FItems)
      if (item->FVisible) item->AppendTo(root, info.hSubMenu);
  }
  if (HBITMAP bitmap = root.ItemBitmap(FImageIndex)) {
    info.fMask |= MIIM_BITMAP;
    info.hbmpItem = bitmap;
  }
  InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
}

// ------------------------------------------------------------------ TMenu

TMenu::TMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(nullptr)) {
  FItems->FMenu = this;
}

TMenu::~TMenu() {
  // Cutting the link first keeps changes in the dying tree from reaching Rebuild. The bitmaps go
  // last, after the menu that refers to them.
  FItems->FMenu = nullptr;
  TComponent::Free(FItems);
  if (FHandle) DestroyMenu(FHandle);
  FreeItemBitmaps();
}

void TMenu::SetImages(TImageList* images) {
  FImages = images;
  Rebuild();
}

HBITMAP TMenu::ItemBitmap(int imageIndex) {
  if (!FImages || imageIndex < 0 || imageIndex >= FImages->Count()) return nullptr;
  // A 32-bit bitmap with alpha: menus draw it blended.
  TBitmap picture;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(FImages->Width(), FImages->Height());
  ImageList_DrawEx(FImages->Handle(), imageIndex, picture.Canvas().Handle(), 0, 0, 0, 0, CLR_NONE,
                   CLR_NONE, ILD_TRANSPARENT);
  BITMAPINFO info{};
  // The negative height puts the top row first in memory, matching a copy that starts at
  // ScanLine(0).
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.Width(), -picture.Height(), 1, 32, BI_RGB,
                    0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  std::memcpy(bits, picture.ScanLine(0),
              static_cast<size_t>(picture.BytesPerLine()) * picture.Height());
  // Windows does not free an item's bitmap with the menu, so it is kept here for FreeItemBitmaps.
  FItemBitmaps.push_back(bitmap);
  return bitmap;
}

void TMenu::FreeItemBitmaps() {
  for (HBITMAP bitmap : FItemBitmaps) DeleteObject(bitmap);
  FItemBitmaps.clear();
}

HMENU TMenu::Handle() {
  if (!FHandle) {
    // FHandle has to be set before Rebuild, which returns at once without it.
    FHandle = MakeHandle();
    Rebuild();
  }
  return FHandle;
}

void TMenu::Rebuild() {
  if (!FHandle) return;
  // DeleteMenu also destroys the sub-menus of the items it removes.
  while (GetMenuItemCount(FHandle) > 0) DeleteMenu(FHandle, 0, MF_BYPOSITION);
  // The bitmaps can go now that the items showing them have been removed, and before new ones are
  // made.
  FreeItemBitmaps();
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Visible()) FItems->Items(i)->AppendTo(*this, FHandle);
  MenuChanged();
}

bool TMenu::IsShortCut(const TMessage& message) {
  TShiftState shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  // Bit 29 of a key message's lParam is set while Alt is held.
  if (message.LParam & (1 << 29)) shift |= ssAlt;
  // Modifiers must match exactly: Ctrl+Shift+S does not trigger an item with Ctrl+S.
  TMenuItem* item = FItems->FindShortCut(ShortCut(static_cast<WORD>(message.WParam), shift));
  if (!item) return false;
  item->Click();
  return true;
}

TMainMenu::~TMainMenu() {
  // Detaches the menu before the base destructor destroys it. The comparison leaves alone a window
  // that has since been given another menu.
  if (FWindow && HandleIfMade() && GetMenu(FWindow) == HandleIfMade()) ::SetMenu(FWindow, nullptr);
}

void TMainMenu::MenuChanged() {
  if (FWindow && HandleIfMade() && GetMenu(FWindow) == HandleIfMade()) DrawMenuBar(FWindow);
}

// ------------------------------------------------------------- TPopupMenu

void TPopupMenu::Popup(int x, int y) {
  // Runs before the menu is shown, so the handler can still change its items.
  if (OnPopup) OnPopup(this);
  HWND window = PopupList().Window();
  // The owner must be the foreground window or the menu does not close
  // when the user clicks elsewhere.
  SetForegroundWindow(window);
  TrackPopupMenuEx(Handle(), TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, window, nullptr);
  // The empty message makes the window's thread run once more after tracking; without it the menu
  // may close at once when opened again.
  PostMessageW(window, WM_NULL, 0, 0);
}

// ------------------------------------------------------------- TPopupList

TPopupList::~TPopupList() {
  // The window goes first, because the messages of its destruction still run through FInstance.
  if (FWindow) DestroyWindow(FWindow);
  if (FInstance) FreeWindowProcInstance(FInstance);
}

HWND TPopupList::Window() {
  if (FWindow) return FWindow;
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    // DefWindowProcW takes the creation messages; the object's own procedure is put in afterwards,
    // since it passes messages on with FWindow, which is not set until creation returns.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TPopupList";
    registered = RegisterClassW(&wc) != 0;
  }
  FWindow = CreateWindowExW(WS_EX_TOOLWINDOW, L"TPopupList", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  FInstance = MakeWindowProcInstance(TWindowMethod::Of<&TPopupList::MainWndProc>(this));
  if (FWindow && FInstance)
    SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FInstance));
  return FWindow;
}

void TPopupList::MainWndProc(TMessage& message) {
  // An exception must not travel through Windows' call into this procedure.
  try {
    WndProc(message);
  } catch (const std::exception& e) {
    Application->HandleException(&e);
  }
}

void MenuSelectHint(WPARAM wParam, LPARAM lParam) {
  // These values say that the menu has closed, so the hint is cleared.
  if (HIWORD(wParam) == 0xFFFF && lParam == 0) {
    Application->SetHint(L"");
    return;
  }
  UINT command = LOWORD(wParam);
  if (HIWORD(wParam) & MF_POPUP) {
    // A sub-menu's parent: the position in the menu in lParam.
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID;
    GetMenuItemInfoW(reinterpret_cast<HMENU>(lParam), command, TRUE, &info);
    command = info.wID;
  }
  TMenuItem* item = TMenuItem::FindByCommand(command);
  Application->SetHint(item ? GetLongHint(item->Hint()) : std::wstring());
}

void TPopupList::WndProc(TMessage& m) {
  if (m.Msg == WM_MENUSELECT) MenuSelectHint(m.WParam, m.LParam);
  if (MenuOwnerDrawMessage(m)) return;
  // A high word of 0 marks a command chosen from a menu.
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == 0) {
    if (TMenuItem* item = TMenuItem::FindByCommand(LOWORD(m.WParam))) {
      item->Click();
      return;
    }
  }
  m.Result = DefWindowProcW(FWindow, m.Msg, m.WParam, m.LParam);
}

TPopupList& PopupList() {
  std::unique_ptr<TPopupList>& slot = PopupListSlot();
  // The list is made at first use, also after SetPopupList was given null.
  if (!slot) slot = std::make_unique<TPopupList>();
  return *slot;
}

// The list held before is destroyed here together with its window.
void SetPopupList(std::unique_ptr<TPopupList> list) { PopupListSlot() = std::move(list); }

}  // namespace vcl
