/*
 * Gives the client's dialogs a common look, topmost placement and standard buttons, and keeps
 * window positions in the settings file. Dialog constructors call the button helpers after setting
 * their client size, since positions are computed from it. SaveFormBounds and RestoreFormBounds
 * share four keys per section, and the restored values pass through ClampBoundsToWorkArea before
 * they reach the form.
 */
#include "client/shell/ModalBaseFrm.h"

#include <algorithm>

#include "client/shell/Common.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

TModalBaseForm::TModalBaseForm(TComponent* owner) : TForm(owner) {
  SetCaption(L"ModalBaseForm");
  SetClientWidth(527);
  SetClientHeight(337);
  SetColor(clBtnFace);
  Font().SetName(L"Tahoma");
  Font().SetHeight(-11);
  OnShow = [this](TObject* sender) { FormShow(sender); };
}

void TModalBaseForm::FormShow(TObject*) {
  // The zeros for position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

TOkCancelButtons TModalBaseForm::CreateOkCancelButtons(int centre, int top, int gap,
                                                       bool okCloses) {
  constexpr int ButtonWidth = 75, ButtonHeight = 25;
  TOkCancelButtons buttons;
  buttons.Ok = new TButton(this);
  buttons.Ok->SetCaption(ClientText(ctOk));
  buttons.Ok->SetDefault(true);
  if (okCloses) buttons.Ok->SetModalResult(mrOk);
  buttons.Ok->SetParent(this);
  // For centre 142 and gap 5, OK covers 62 to 137 and Cancel 147 to 222.
  buttons.Ok->SetBounds(centre - gap - ButtonWidth, top, ButtonWidth, ButtonHeight);
  buttons.Cancel = new TButton(this);
  buttons.Cancel->SetCaption(ClientText(ctCancel));
  buttons.Cancel->SetCancel(true);
  buttons.Cancel->SetModalResult(mrCancel);
  buttons.Cancel->SetParent(this);
  buttons.Cancel->SetBounds(centre + gap, top, ButtonWidth, ButtonHeight);
  return buttons;
}

TButton* TModalBaseForm::CreateSideButton(const std::wstring& name, int top) {
  auto* button = new TButton(this);
  button->SetName(name);
  button->SetParent(this);
  // 83 is the width of 75 plus the margin of 8; in a client area 527 wide the button starts at
  // 444.
  button->SetBounds(ClientWidth() - 83, top, 75, 25);
  button->SetAnchors(akTop | akRight);
  return button;
}

TDialogMessageBox& DialogMessageBox() {
  static TDialogMessageBox box;
  return box;
}

int ShowDialogMessage(const std::wstring& text, const std::wstring& caption, unsigned flags) {
  // An installed box replaces the client's own one completely, and its result is returned as it
  // is.
  if (DialogMessageBox()) return DialogMessageBox()(text, caption, flags);
  return ShowClientMessageBox(text, caption, flags);
}

// ---------------------------------------------------------------- geometry

TBounds ClampBoundsToWorkArea(TBounds b, const TBounds& work, int minWidth, int minHeight) {
  // The minimum size is applied first, because the centre computed below depends on the width.
  b.Width = std::max(b.Width, minWidth);
  b.Height = std::max(b.Height, minHeight);
  const int centre = b.Left + b.Width / 2;
  if (centre < work.Left) b.Left += work.Left - centre;
  // Only the horizontal centre must lie inside, so up to about half the window may hang over the
  // side. With a work area from 0 to 1919, Left 1900 and Width 400 have centre 2100, so Left drops
  // by 181 to 1719 and the centre lands on 1919.
  if (centre >= work.Left + work.Width) b.Left -= centre - (work.Left + work.Width - 1);
  b.Top = std::min(b.Top, work.Height - 50);
  // Applied last, so it wins over the limit before it and the top edge never ends above the work
  // area.
  b.Top = std::max(b.Top, work.Top);
  return b;
}

bool RestoreFormBounds(TCustomForm& form, const std::wstring& section) {
  TUnicodeIniFile& ini = ClientIni();
  // The Left key decides whether anything was saved; if one of the others is missing, the form's
  // present value fills in.
  if (!ini.ValueExists(section, L"Left")) return false;
  TBounds b{ini.ReadInteger(section, L"Left", form.Left()),
            ini.ReadInteger(section, L"Top", form.Top()),
            ini.ReadInteger(section, L"Width", form.Width()),
            ini.ReadInteger(section, L"Height", form.Height())};
  // The monitor is chosen by the saved rectangle, before clamping, so a window returns to the
  // screen that held its centre.
  const POINT centre{b.Left + b.Width / 2, b.Top + b.Height / 2};
  const TMonitor monitor = Screen->MonitorFromPoint(centre);
  b = ClampBoundsToWorkArea(b, monitor.WorkareaRect, form.Constraints().MinWidth,
                            form.Constraints().MinHeight);
  form.SetBounds(b.Left, b.Top, b.Width, b.Height);
  return true;
}

void SaveFormBounds(TCustomForm& form, const std::wstring& section) {
  TUnicodeIniFile& ini = ClientIni();
  ini.WriteInteger(section, L"Left", form.Left());
  ini.WriteInteger(section, L"Top", form.Top());
  ini.WriteInteger(section, L"Width", form.Width());
  ini.WriteInteger(section, L"Height", form.Height());
  ini.UpdateFile();
}
