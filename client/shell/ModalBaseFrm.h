// ModalBaseFrm: the base of the client's dialogs. TModalBaseForm joins the
// topmost band each time it is shown, without being moved, resized or
// activated; TBaseForm is the common base of the client's dialogs and its
// main form framework.
#pragma once

#include <string>

#include "platform/vcl/Forms.h"

namespace vcl {
class TButton;
}  // namespace vcl

// A dialog's OK/Cancel pair (owned by the form).
struct TOkCancelButtons {
  vcl::TButton* Ok = nullptr;
  vcl::TButton* Cancel = nullptr;
};

class TModalBaseForm : public vcl::TForm {
 public:
  explicit TModalBaseForm(vcl::TComponent* owner);
  // The OnShow handler: SetWindowPos HWND_TOPMOST, no move, size or
  // activation. A derived form that sets its own OnShow replaces it.
  void FormShow(::TObject* sender);

 protected:
  // Makes the dialog's OK and Cancel buttons, 75 x 25 pixels each, their
  // top at top, gap pixels left and right of the line x = centre: OK (the
  // text table's text 15) is the default button and closes the dialog
  // with mrOk (okCloses false: it closes nothing, its OnClick decides);
  // Cancel (text 16) is the cancel button and closes it with mrCancel.
  TOkCancelButtons CreateOkCancelButtons(int centre, int top, int gap = 5, bool okCloses = true);
  // A 75 x 25 button named name in the column along the right edge of the
  // client area (8 pixels in), its top at top, anchored top and right.
  vcl::TButton* CreateSideButton(const std::wstring& name, int top);
};

class TBaseForm : public TModalBaseForm {
 public:
  using TModalBaseForm::TModalBaseForm;
};

#include <functional>

// The message box the client's dialogs show their errors with; empty: the
// client's own message box (ShowClientMessageBox).
using TDialogMessageBox =
    std::function<int(const std::wstring& text, const std::wstring& caption, unsigned flags)>;
TDialogMessageBox& DialogMessageBox();
int ShowDialogMessage(const std::wstring& text, const std::wstring& caption, unsigned flags);

// Whether the window's bounds were restored from section name of the
// settings file; the bounds limited by the minimum size and placed on the
// work area of the monitor nearest their centre.
bool RestoreFormBounds(vcl::TCustomForm& form, const std::wstring& section);
// Writes the four values to the section and saves the settings file.
void SaveFormBounds(vcl::TCustomForm& form, const std::wstring& section);
// The placement arithmetic of RestoreFormBounds for a work area.
vcl::TBounds ClampBoundsToWorkArea(vcl::TBounds bounds, const vcl::TBounds& workArea,
                                   int minWidth, int minHeight);
