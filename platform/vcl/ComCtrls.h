// ComCtrls: the composite controls of the common-controls family.
//   TPageControl/TTabSheet  tabs painted by the control itself (OnDrawTab
//               paints them instead when set) over pages that fill the rest;
//               a click on a tab, Ctrl+Tab / Ctrl+Shift+Tab anywhere inside
//               and Left/Right on the focused control change the page, each
//               asking OnChanging first (which may refuse) and telling
//               OnChange after; the hint over a tab is that sheet's Hint;
//               the page area comes from TCM_ADJUSTRECT (wParam false: the
//               pages' rectangle inside the control), which a subclass may
//               change by handling the message;
//   TTrackBar   the native track bar (Min, Max, Position, OnChange);
//   TDateTimePicker  the native date-time picker (date or time kind);
//   TComboBoxEx a combo box with a history (newest first, limited) and
//               auto-append/auto-suggest from its items;
//   THotKey     the native hot-key control (msctls_hotkey32): the player
//               types a key with Shift, Ctrl and Alt; its value is a
//               TShortCut (OnChange after each typed change).
//
// Threads: user-interface thread only. Ownership: pages are owned by their
// owner component like any control; the page control only lists them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/DateTimeConvert.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return FPageControl; }
  // Puts the sheet on a page control (null: takes it off).
  void SetPageControl(TPageControl* control);
  int PageIndex() const;
  // Index among the visible tabs, or -1.
  int TabIndex() const;
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool value);

 protected:
  void TextChanged() override;

 private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
};

using TTabChangingEvent = std::function<void(TObject* sender, bool& allowChange)>;
using TDrawTabEvent =
    std::function<void(TPageControl* control, int tabIndex, const RECT& rect, bool active)>;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;

  int PageCount() const { return static_cast<int>(FPages.size()); }
  TTabSheet* Pages(int index) const { return FPages[index]; }
  TTabSheet* ActivePage() const { return FActivePage; }
  // Changes the page without asking OnChanging (program changes).
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
  // The next (previous) visible page after the active one, wrapping; asks
  // OnChanging. False when refused or there is none.
  bool SelectNextPage(bool goForward);

  // Tabs as shown: the visible sheets.
  int TabCount() const;
  TTabSheet* TabSheet(int tabIndex) const;
  RECT TabRect(int tabIndex);
  // The tab under a client point, or -1.
  int IndexOfTabAt(int x, int y);
  int TabHeight() const { return FTabHeight; }
  void SetTabHeight(int value);

  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;
  TDrawTabEvent OnDrawTab;
  // The canvas while OnDrawTab runs.
  TCanvas& Canvas() { return FCanvas; }

  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void AdjustClientRect(TBounds& rect) override;
  void Paint(HDC dc) override;
  void KeyDown(WORD& key, TShiftState shift) override;

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  // Asks OnChanging, changes, tells OnChange; false when refused.
  bool ChangeActivePage(TTabSheet* page);
  void ShowActivePage();
  void UpdateTabHint(int x, int y);
  void AdjustRect(bool larger, RECT& rect) const;

  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
  int FTabHeight = 22;
  int FHintTab = -1;
  TCanvas FCanvas;
};

enum TTrackBarOrientation : uint8_t { trHorizontal, trVertical };

class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* owner);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  void SetRange(int min, int max);
  int Position() const;
  void SetPosition(int value);
  int Frequency() const { return FFrequency; }
  void SetFrequency(int value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation value);
  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  int FMin = 0, FMax = 10, FPosition = 0, FFrequency = 1;
  TTrackBarOrientation FOrientation = trHorizontal;
};

enum TDateTimeKind : uint8_t { dtkDate, dtkTime };

class TDateTimePicker : public TWinControl {
 public:
  explicit TDateTimePicker(TComponent* owner);
  TDateTime DateTime() const;
  void SetDateTime(TDateTime value);
  TDateTimeKind Kind() const { return FKind; }
  void SetKind(TDateTimeKind value);
  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  TDateTime FDateTime = 0;
  TDateTimeKind FKind = dtkDate;
};

enum TAutoCompleteOption : uint8_t { acoAutoSuggest = 1, acoAutoAppend = 2 };

class TComboBoxEx : public TComboBox {
 public:
  explicit TComboBoxEx(TComponent* owner);
  uint8_t AutoCompleteOptions() const { return FAutoCompleteOptions; }
  void SetAutoCompleteOptions(uint8_t value) { FAutoCompleteOptions = value; }
  // Puts the text first in the items (once), keeping at most maxCount.
  void AddHistory(const std::wstring& text, int maxCount = 25);
  void WndProc(TMessage& message) override;

 private:
  void AutoComplete();
  uint8_t FAutoCompleteOptions = 0;
  bool FCompleting = false;
};

// The modifiers of the hot-key control (its HOTKEYF_* bits).
enum THKModifier : uint8_t { hkShift = 0x01, hkCtrl = 0x02, hkAlt = 0x04, hkExt = 0x08 };
using THKModifiers = uint8_t;
// Key combinations the control does not take as typed (its HKCOMB_* bits):
// it puts Modifiers on them instead.
enum THKInvalidKey : uint8_t {
  hcNone = 0x01, hcShift = 0x02, hcCtrl = 0x04, hcAlt = 0x08,
  hcShiftCtrl = 0x10, hcShiftAlt = 0x20, hcCtrlAlt = 0x40, hcShiftCtrlAlt = 0x80
};
using THKInvalidKeys = uint8_t;

// The control's value (virtual key in the low byte, HOTKEYF_* bits in the
// high byte) as a shortcut; HOTKEYF_EXT has no place in a shortcut.
TShortCut HotKeyValueToShortCut(WORD value);
// The reverse; keys of the extended keyboard (arrows, Ins, Del, Home, End,
// PgUp, PgDn, Num /) get HOTKEYF_EXT so that the control names them.
WORD ShortCutToHotKeyValue(TShortCut shortCut);

class THotKey : public TWinControl {
 public:
  explicit THotKey(TComponent* owner);
  // The shown hot key; 0: none.
  TShortCut HotKey() const;
  void SetHotKey(TShortCut value);
  THKModifiers Modifiers() const { return FModifiers; }
  void SetModifiers(THKModifiers value);
  THKInvalidKeys InvalidKeys() const { return FInvalidKeys; }
  void SetInvalidKeys(THKInvalidKeys value);
  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  void ApplyRules();
  TShortCut FHotKey = 0;  // the value while there is no window
  THKModifiers FModifiers = hkAlt;
  THKInvalidKeys FInvalidKeys = hcNone | hcShift;
};

}  // namespace vcl
