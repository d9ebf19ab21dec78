// Menus: shortcuts, menu items, the main menu, pop-up menus and the pop-up
// list window.
//   TShortCut    a key with modifiers as one 16-bit number: the virtual-key
//                code in the low byte plus scShift, scCtrl and scAlt (data
//                files of the tools persist these numbers);
//   TMenuItem    caption (the shortcut's text after a tab), Checked,
//                Default, Visible, Enabled, Tag, Hint (the application's
//                hint while the item is highlighted), an image of the
//                menu's image list, sub-items;
//                An item with OnDrawItem is owner-drawn (the system's
//                MFT_OWNERDRAW): the window that owns the menu gets
//                WM_MEASUREITEM and WM_DRAWITEM for it, which
//                MenuOwnerDrawMessage hands to the item's OnMeasureItem
//                (size, default: the caption's text extent) and
//                OnDrawItem (canvas on the menu's device context);
//   TMainMenu    the menu bar of a form (TCustomForm::SetMenu);
//   TPopupMenu   a menu shown at a screen point;
//   TPopupList   the hidden window that owns every pop-up menu while it is
//                tracked: it gets the menu's WM_COMMAND and the menu-loop
//                messages (WM_ENTERMENULOOP/WM_EXITMENULOOP); a program may
//                install a subclass of its own with SetPopupList.
//
// Windows menus have no hidden items, so a menu's handle is rebuilt from
// its items after every change (the root handle stays the same). Every
// item has a command number unique in the program; WM_COMMAND of a menu
// finds the item by it.
//
// Threads: user-interface thread only. Ownership: an item is owned by the
// component that made it (usually the form) and by the parent item it is
// added to: freeing the parent frees the sub-items still in it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/ImgList.h"

namespace vcl {

using TShortCut = uint16_t;
constexpr TShortCut scNone = 0;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// The shortcut of a key and modifiers.
TShortCut ShortCut(WORD key, TShiftState shift);
// The key and modifiers of a shortcut.
void ShortCutToKey(TShortCut shortCut, WORD& key, TShiftState& shift);
// English text: modifiers "Shift+", "Ctrl+", "Alt+" before the key name
// ("Ctrl+B", "F11", "Shift+Ins"); "" for 0 and for keys without a name.
std::wstring ShortCutToText(TShortCut shortCut);
// The reverse (case-insensitive); 0 for a text that names no key.
TShortCut TextToShortCut(const std::wstring& text);

class TMenu;
class TMenuItem;
class TCanvas;

// The owner-drawn item's size: width and height come with the default
// (the caption's text extent in the menu font) and may be changed.
using TMenuMeasureItemEvent = std::function<void(TMenuItem* item, TCanvas& canvas, int& width, int& height)>;
// Draws the item into rect; selected: the item is highlighted.
using TMenuDrawItemEvent =
    std::function<void(TMenuItem* item, TCanvas& canvas, const RECT& rect, bool selected)>;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  // "-" makes a separator.
  const std::wstring& Caption() const { return FCaption; }
  void SetCaption(const std::wstring& caption);
  bool Checked() const { return FChecked; }
  void SetChecked(bool value);
  // A radio item shows its check as a dot (one choice of a group).
  bool RadioItem() const { return FRadioItem; }
  void SetRadioItem(bool value);
  bool Default() const { return FDefault; }
  void SetDefault(bool value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut value);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int value);
  const std::wstring& Hint() const { return FHint; }
  void SetHint(const std::wstring& hint) { FHint = hint; }
  bool IsLine() const { return FCaption == L"-"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const { return FItems[index]; }
  int IndexOf(const TMenuItem* item) const;
  TMenuItem* Parent() const { return FParent; }
  void Add(TMenuItem* item);
  // Inserts at a position (0..Count).
  void Insert(int index, TMenuItem* item);
  // Takes the item out without freeing it.
  void Remove(TMenuItem* item);
  // Frees the sub-item at a position / every sub-item.
  void Delete(int index);
  void Clear();

  // The command number of WM_COMMAND.
  UINT Command() const { return FCommand; }
  // The item of a command number, or null.
  static TMenuItem* FindByCommand(UINT command);
  // The first enabled item of this sub-tree with the shortcut, or null.
  TMenuItem* FindShortCut(TShortCut shortCut);

  TNotifyEvent OnClick;
  virtual void Click();

  // Owner drawing (see the unit comment); the menu must be rebuilt after
  // OnDrawItem is set or cleared.
  bool OwnerDraw() const { return static_cast<bool>(OnDrawItem); }
  TMenuMeasureItemEvent OnMeasureItem;
  TMenuDrawItemEvent OnDrawItem;
  // What WM_MEASUREITEM / WM_DRAWITEM of this item run.
  void MeasureItem(HDC dc, int& width, int& height);
  void DrawItem(HDC dc, const RECT& rect, bool selected);

 private:
  friend class TMenu;
  void Changed();
  TMenu* RootMenu() const;
  void AppendTo(TMenu& root, HMENU menu);

  TMenuItem* FParent = nullptr;
  TMenu* FMenu = nullptr;  // set on the root item only
  std::vector<TMenuItem*> FItems;
  std::wstring FCaption;
  bool FChecked = false;
  bool FRadioItem = false;
  bool FDefault = false;
  bool FVisible = true;
  bool FEnabled = true;
  TShortCut FShortCut = 0;
  int FImageIndex = -1;
  std::wstring FHint;
  UINT FCommand = 0;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;

  // The root item whose sub-items are the menu.
  TMenuItem* Items() const { return FItems; }
  // The menu handle, built from the items.
  HMENU Handle();
  // Builds the handle's items again (after a change of any item).
  void Rebuild();
  // A key message (key down): runs the item with its shortcut; true when
  // one was found.
  bool IsShortCut(const TMessage& message);
  // The window that shows the menu changed (menu bars redraw).
  virtual void MenuChanged() {}
  // Pictures of the items' ImageIndex (not owned).
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* images);

 protected:
  virtual HMENU MakeHandle() = 0;
  // The handle when it was made, else null (never makes one).
  HMENU HandleIfMade() const { return FHandle; }

 private:
  friend class TMenuItem;
  // A bitmap of an image for a menu item, freed with the next rebuild.
  HBITMAP ItemBitmap(int imageIndex);
  void FreeItemBitmaps();

  TMenuItem* FItems;
  HMENU FHandle = nullptr;
  TImageList* FImages = nullptr;
  std::vector<HBITMAP> FItemBitmaps;
};

// WM_MENUSELECT of a menu of this layer: the highlighted item's hint
// becomes the application's hint ("" when the menu closes).
void MenuSelectHint(WPARAM wParam, LPARAM lParam);

// WM_MEASUREITEM / WM_DRAWITEM of a menu item (ODT_MENU) of this layer:
// runs the item's measure or draw event, sets the message's result and
// answers true; false for anything else (a control's item, an unknown
// command), which the window handles as before.
bool MenuOwnerDrawMessage(TMessage& message);

class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* owner) : TMenu(owner) {}
  ~TMainMenu() override;
  // The form window that shows the bar (set by the form).
  void SetWindow(HWND window) { FWindow = window; }
  void MenuChanged() override;

 protected:
  HMENU MakeHandle() override { return CreateMenu(); }

 private:
  HWND FWindow = nullptr;
};

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* owner) : TMenu(owner) {}
  // Shows the menu at a screen point and tracks it; the item's OnClick
  // runs once the menu has closed.
  virtual void Popup(int x, int y);
  // The component the menu was shown for (the tray icon, a control).
  TComponent* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* component) { FPopupComponent = component; }
  // Shown by a control's right click (false: only by the program's Popup).
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool value) { FAutoPopup = value; }

  TNotifyEvent OnPopup;

 protected:
  HMENU MakeHandle() override { return CreatePopupMenu(); }

 private:
  TComponent* FPopupComponent = nullptr;
  bool FAutoPopup = true;
};

class TPopupList {
 public:
  TPopupList() = default;
  virtual ~TPopupList();
  TPopupList(const TPopupList&) = delete;
  TPopupList& operator=(const TPopupList&) = delete;

  // The hidden window, made on first use.
  HWND Window();

 protected:
  // WM_COMMAND runs the item; the menu-loop messages do nothing here.
  virtual void WndProc(TMessage& message);

 private:
  void MainWndProc(TMessage& message);
  HWND FWindow = nullptr;
  WNDPROC FInstance = nullptr;
};

// The program's pop-up list (a plain TPopupList until one is installed).
TPopupList& PopupList();
// Installs another list (the old one and its window are freed).
void SetPopupList(std::unique_ptr<TPopupList> list);

}  // namespace vcl
