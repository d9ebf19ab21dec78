// StdCtrls: the standard controls. Native controls wherever Windows has
// one (buttons, check boxes, radio buttons, edits, memos, group boxes,
// combo boxes, list boxes); the label is painted by its parent so that it
// is transparent over the parent's own painting. Combo and list boxes keep
// their items (text and object) themselves and hand them to the window
// whenever it is made; Sorted inserts in order (case-insensitive).
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

namespace vcl {

enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };

// A text painted on its parent. AutoSize (the default) fits the bounds to
// the text (with WordWrap: the height for the current width), also before
// any window exists, so a hidden label measures texts.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  void SetAutoSize(bool value) override;
  // Size of the text in the label's font (width limit: WordWrap's width).
  SIZE MeasureText(const std::wstring& text, int wrapWidth = 0);

 protected:
  void Paint(HDC dc) override;
  void TextChanged() override;
  void FontChanged() override;

 private:
  UINT DrawFlags() const;
  void AdjustBounds();

  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  bool FWordWrap = false;
  bool FTransparent = false;
};

// Push button: Default answers Return and Cancel answers Escape anywhere
// on the form (Return only while no other button has the focus); a click
// sets the form's ModalResult to the button's.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);

  bool Default() const { return FDefault; }
  void SetDefault(bool value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool value) { FCancel = value; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }

  void Click() override;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;

 private:
  void SetButtonStyle(bool isDefault);

  bool FDefault = false;
  bool FCancel = false;
  bool FActive = false;
  TModalResult FModalResult = mrNone;
};

// Check box; setting Checked to a new value runs OnClick as a user click does.
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  bool Checked() const;
  void SetChecked(bool value);
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  bool FChecked = false;
};

// Radio button: checking one unchecks the other radio buttons of its parent.
class TRadioButton : public TWinControl {
 public:
  explicit TRadioButton(TComponent* owner);
  bool Checked() const { return FChecked; }
  void SetChecked(bool value);
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  bool FChecked = false;
};

// Single-line edit; a PasswordChar other than 0 hides the text.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  wchar_t PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(wchar_t value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int value);
  void SelectAll();

  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  wchar_t FPasswordChar = 0;
  bool FReadOnly = false;
  int FMaxLength = 0;
};

// Group box (the native frame with its caption); children are placed below
// the caption.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void AdjustClientRect(TBounds& rect) override;
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// Multi-line edit; Lines are the text split at line breaks.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  std::vector<std::wstring> Lines() const;
  void SetLines(const std::vector<std::wstring>& lines);
  // Appends a line at the end.
  void AddLine(const std::wstring& line);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int value);
  // Tab types a tab character instead of moving to the next control.
  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool value) { FWantTabs = value; }
  // Caret and selection in characters.
  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int value);
  void SetSelLength(int value);
  // Replaces the selection.
  void SetSelText(const std::wstring& text);
  TNotifyEvent OnChange;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  void Recreate();
  bool FWordWrap = true;
  TScrollStyle FScrollBars = ssNone;
  bool FReadOnly = false;
  int FMaxLength = 0;
  bool FWantTabs = false;
};

// Items with an object each, as combo and list boxes keep them.
struct TListItem {
  std::wstring Text;
  TObject* Object = nullptr;
  bool Checked = false;  // check list boxes
};

enum TComboBoxStyle : uint8_t { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle value);
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::wstring& Items(int index) const { return FItems[index].Text; }
  TObject* Objects(int index) const { return FItems[index].Object; }
  // Answers the new item's index.
  int AddItem(const std::wstring& text, TObject* object = nullptr);
  void InsertItem(int index, const std::wstring& text, TObject* object = nullptr);
  void DeleteItem(int index);
  void ClearItems();
  int IndexOf(const std::wstring& text) const;
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int DropDownCount() const { return FDropDownCount; }
  void SetDropDownCount(int value);
  bool DroppedDown() const;
  void SetDroppedDown(bool value);
  // Selects part of the edit's text (drop-down style).
  void SelectText(int start, int length);

  TNotifyEvent OnChange;  // the text changed (typing or selection)
  TNotifyEvent OnSelect;  // an item was chosen from the list
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;

 private:
  void FillWindow();
  std::vector<TListItem> FItems;
  TComboBoxStyle FStyle = csDropDown;
  bool FSorted = false;
  int FItemIndex = -1;
  int FDropDownCount = 8;
};

enum TListBoxStyle : uint8_t { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
enum TOwnerDrawStateFlag : uint8_t { odSelected = 1, odFocused = 2, odDisabled = 4 };
using TOwnerDrawState = uint8_t;
class TListBox;
using TDrawItemEvent = std::function<void(TListBox* control, int index, const RECT& rect,
                                          TOwnerDrawState state)>;
using TMeasureItemEvent = std::function<void(TListBox* control, int index, int& height)>;

class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* owner);
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::wstring& Items(int index) const { return FItems[index].Text; }
  TObject* Objects(int index) const { return FItems[index].Object; }
  int AddItem(const std::wstring& text, TObject* object = nullptr);
  void InsertItem(int index, const std::wstring& text, TObject* object = nullptr);
  void DeleteItem(int index);
  void ClearItems();
  int IndexOf(const std::wstring& text) const;
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int TopIndex() const;
  void SetTopIndex(int index);
  TListBoxStyle Style() const { return FStyle; }
  void SetStyle(TListBoxStyle value);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int value);
  RECT ItemRect(int index) const;
  // The item at a client point, or -1.
  int ItemAtPos(POINT point) const;
  // The canvas while OnDrawItem runs.
  TCanvas& Canvas() { return FCanvas; }

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;
  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  // Default painting of an owner-drawn item.
  virtual void DrawItem(int index, const RECT& rect, TOwnerDrawState state);
  void ItemsChanged();
  TListItem& ItemAt(int index) { return FItems[index]; }
  const TListItem& ItemAt(int index) const { return FItems[index]; }

 private:
  void FillWindow();
  int InsertPosition(const std::wstring& text) const;
  std::vector<TListItem> FItems;
  bool FSorted = false;
  int FItemIndex = -1;
  TListBoxStyle FStyle = lbStandard;
  int FItemHeight = 16;
  TCanvas FCanvas;
};

}  // namespace vcl
