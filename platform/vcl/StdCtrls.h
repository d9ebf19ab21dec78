// StdCtrls: the standard controls. Native controls wherever Windows has
// one (buttons, check boxes, radio buttons, edits, group boxes); the label
// is painted by its parent so that it is transparent over the parent's own
// painting.
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <string>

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

}  // namespace vcl
