// spopupmenu: pop-up menus of the skinned window framework.
//   TMenuItem        one entry of a menu: caption ("-" makes a separator),
//                    click event, visible and enabled flags, shortcut text,
//                    free data text, name and icon skin.
//   TPopupMenu       the items (owned) and the show: Popup opens the menu
//                    beside a screen point, PopupMenu beside an anchor
//                    rectangle of an owner form. The chosen item's click
//                    event runs from the 45 ms timer pool after the menu
//                    window has gone; destroying the menu drops it.
//   TBasePopupForm   the placement beside an anchor (four candidates, kept
//                    on the monitor) and the balloon arrow; base of the
//                    menu form and of the hint window.
//   TPopupMenuForm   the borderless top-level form that lists one
//                    TMenuItemElement per row inside a scrolling TPanel,
//                    at most max(room above, room below, 300) pixels high
//                    (a vertical bar shows the rest), walked by Up and
//                    Down, chosen by Enter or a click, closed by Escape, a
//                    click on the owner or the owner's deactivation.
//   TMenuItemElement one row: an item, a separator or a divider.
//
// The arithmetic (the rows a menu gets, the height limit, the placement
// and arrow) is in free functions that need no window.
//
// Ownership: the creator owns a menu; a menu owns its items. A menu form
// belongs to its owner form (a child form) and is freed by the application
// after it was marked close pending; it never outlives its menu's link:
// whichever goes first unlinks the other (MenuClosed).
// Threads: main thread only. The click event runs from the 45 ms timer
// pool, on the same thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/sformwindow.h"

class TMenuItem;
class TPopupMenu;
class TPopupMenuForm;
class TPanel;
class TScrollBar;

constexpr TSkinId PopupMenuFormSkinId = 47;
// Placement modes: 0 right, left, below, above; 1 below, above, right, left.
constexpr int pmBeside = 0;
constexpr int pmBelow = 1;

class TMenuItem : public TObject {
 public:
  using TClickEvent = std::function<void(TMenuItem& sender)>;

  // Made by TPopupMenu::AddItem, which owns it. Name = "TMenuItem" + the
  // menu's item counter. skinId 0 makes a private icon skin.
  TMenuItem(TPopupMenu& menu, const std::wstring& caption, TClickEvent onClick, TSkinId skinId = 0,
            const std::wstring& shortcut = std::wstring());
  ~TMenuItem() override;
  TMenuItem(const TMenuItem&) = delete;
  TMenuItem& operator=(const TMenuItem&) = delete;

  virtual void GetCaption(std::wstring& text) { text = Caption; }  // 0
  virtual bool IsEnabled() { return Enabled; }                     // 1
  bool IsSeparator() const { return Caption == L"-"; }
  // The icon's picture name (private skin only); the row shows it at its
  // left.
  void SetPicture(const std::wstring& name);

  TPopupMenu* Menu;  // not owned
  std::wstring Caption;
  TClickEvent OnClick;
  bool Visible = true;
  bool Enabled = true;
  std::wstring ShortcutText;
  std::wstring Data;
  std::wstring Name;
  TMenuItemSkin* Skin = nullptr;

 private:
  std::unique_ptr<TSkin> FPrivateSkin;
};

class TPopupMenu : public TObject {
 public:
  using TNotify = std::function<void(TPopupMenu& sender)>;

  TPopupMenu();
  // Closes its form, runs MenuClosed, leaves the timer pool (a pending
  // click is dropped) and frees the items last to first.
  ~TPopupMenu() override;
  TPopupMenu(const TPopupMenu&) = delete;
  TPopupMenu& operator=(const TPopupMenu&) = delete;

  virtual bool CanClick() { return true; }        // 1
  // While a form shows the menu: the close event, then both forget each
  // other.
  virtual void MenuClosed();                      // 2
  virtual void AdjustWidth(int32_t& /*width*/) {}  // 3

  // A new item (owned by the menu), appended (index -1) or inserted at
  // the index; "-" as caption makes a separator.
  TMenuItem& AddItem(const std::wstring& caption, TMenuItem::TClickEvent onClick = {},
                     const std::wstring& shortcut = std::wstring(), int32_t index = -1);
  TMenuItem& AddSeparator() { return AddItem(L"-"); }
  void Clear();
  int32_t Count() const { return int32_t(Items.size()); }
  TMenuItem* GetItem(int32_t index) const;
  // Frees the item.
  void RemoveItem(TMenuItem* item);
  // Visible items that are not separators.
  int32_t VisibleItemCount() const;

  // Opens the menu to the right of a screen point (left of it near the
  // monitor's right edge), owned by owner (none: a stand-alone topmost
  // form). True when a form shows the menu now.
  bool Popup(TForm* owner, POINT screenPoint);
  // Stores the item as pending and registers with the 45 ms pool.
  void ScheduleClick(TMenuItem& item);
  // The pool's tick: when CanClick, leaves the pool and runs the pending
  // item's click event.
  void FireClick();
  bool ClickPending() const { return FPending != nullptr; }
  TPopupMenuForm* Form() const { return FForm; }

  std::vector<std::unique_ptr<TMenuItem>> Items;
  TNotify OnPopup;
  TNotify OnClose;
  TSkinId SkinId = 0;
  std::wstring Name;
  int32_t ItemCounter = 0;
  bool Busy = false;

 private:
  friend class TPopupMenuForm;
  friend class TMenuItem;
  TMenuItem* FPending = nullptr;
  TPopupMenuForm* FForm = nullptr;
};

// Shows the menu as a new TPopupMenuForm beside the anchor (owner form
// pixels; screen pixels without owner); nothing while the menu is busy.
void PopupMenu(TForm* owner, TPopupMenu& menu, const TRect& anchor, int mode);
// Closes the form of every menu at once.
void ClosePopupMenus();

// ---- arithmetic without windows

enum class TMenuRowKind : uint8_t { Item, Separator, Divider };
struct TMenuRow {
  TMenuRowKind Kind;
  TMenuItem* Item;  // null for a divider
};
// The rows of the items: invisible items get none; a separator only after
// a row that is not one and before a later visible non-separator item; with
// dividers a divider row before each item that follows another item.
std::vector<TMenuRow> BuildMenuRows(const std::vector<TMenuItem*>& items, bool dividers);

// The height a menu may take: max(room above, room below, 300) of the work
// area around the anchor, and not more than it needs.
int32_t LimitMenuHeight(int32_t needed, const TRect& anchor, const TRect& workArea);

// Sizes of the four arrow pictures (0 = none).
struct TArrowSizes {
  SIZE Left{0, 0}, Top{0, 0}, Right{0, 0}, Bottom{0, 0};
};
struct TPopupPlacement {
  TRect Window{0, 0, 0, 0};
  TRect ArrowRect{0, 0, 0, 0};  // room of the arrow on each side
  int32_t ArrowOffset = 0;
};
// Places a window of the size beside the anchor inside the area (the
// monitor grown by the outer margins), by mode, and adds the arrow.
TPopupPlacement PlacePopup(const TRect& anchor, SIZE size, int mode, const TRect& area, const TArrowSizes& arrows,
                           const TRect& outerMargins);

// ---- forms and rows

class TBasePopupForm : public TForm {
 public:
  std::wstring ClassName() const override { return L"TBasePopupForm"; }
  const TSkinClassRef& RequiredSkinClass() const override;  // 31
  void GetClientRect(TRect& rect) override;                 // 51
  // Window rectangle, arrow rectangle and offset for the anchor (screen
  // pixels) on the monitor at the cursor (or at the anchor's centre).
  TPopupPlacement PlaceNear(const TRect& anchor, int mode, SIZE size);
  void PaintBackground();
  TPopupMenuFormSkin& PopupSkin() const { return *static_cast<TPopupMenuFormSkin*>(Skin); }

  TRect ArrowRect{0, 0, 0, 0};
  int32_t ArrowOffset = 0;
};

class TMenuItemElement : public TVisualElement {
 public:
  std::wstring ClassName() const override { return L"TMenuItemElement"; }
  void Paint() override;                                         // 11
  void MouseMove(TPoint point, const TMouseRecord& rec) override;  // 19
  void MouseUp(TPoint point, const TMouseRecord& rec) override;    // 21
  bool CanFocus() override { return IsSelectable(); }            // 26
  const TSkinClassRef& RequiredSkinClass() const override;       // 31
  uint8_t GetCursorIndex() override;                             // 56
  IRawElementProviderSimple* CreateAutomationProvider() override;  // 36
  // An enabled item that is not a separator or divider.
  bool IsSelectable();
  // Chooses the row's item: the form closes, the click follows on the pool.
  void Execute();

  TMenuItem* Item = nullptr;  // not owned
  int32_t ContentWidth = 0;
  int32_t RowHeight = 0;
  bool Divider = false;
  bool Separator = false;
};

class TPopupMenuForm : public TBasePopupForm {
 public:
  TPopupMenuForm(TPopupMenu& menu, const TRect& anchor, int mode) : FPendingMenu(&menu), FAnchor(anchor), FMode(mode) {}
  // Runs MenuClosed of its menu first.
  ~TPopupMenuForm() override;

  std::wstring ClassName() const override { return L"TPopupMenuForm"; }
  void Paint() override;                                                // 11
  bool KeyAction(const TKeyRecord& rec) override;                       // 23
  uint32_t GetFormFlags() override;                                     // 65
  int32_t GetHitTestCode(TPoint point) override;                        // 68
  bool AcceptsInput() override { return true; }                         // 69
  void InitializeForm() override;                                       // 76
  void Tick() override;                                                 // 78
  bool PreviewMouseMove(TPoint, const TMouseRecord&) override { return true; }  // 79
  bool PreviewMouseDown(TPoint point, const TMouseRecord& rec) override;  // 82
  bool PreviewKeyAction(const TKeyRecord& rec) override;                // 83
  bool PreviewKeyChar(wchar_t) override { return true; }                // 84
  void OwnerActiveChanged() override;                                   // 86
  void SetActive(bool value) override;                                  // 102

  // Up (forward false) or Down: the next selectable row from the focused
  // one, wrapping; after one full cycle without one the focus stays.
  void WalkRows(bool forward);
  std::vector<TMenuItemElement*> Rows() const { return FRows; }

  TPopupMenu* Menu = nullptr;  // not owned
  TPanel* Panel = nullptr;
  TScrollBar* VBar = nullptr;

 private:
  friend class TPopupMenu;
  TMenuItemElement* AddRow(TMenuItem* item, bool divider, bool separator);
  void LayOut();
  TPopupMenu* FPendingMenu;
  TRect FAnchor;
  int FMode;
  std::vector<TMenuItemElement*> FRows;
};
