#include "client/shell/ModalBaseFrm.h"

#include "client/shell/ClientMain.h"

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
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

TDialogMessageBox& DialogMessageBox() {
  static TDialogMessageBox box;
  return box;
}

int ShowDialogMessage(const std::wstring& text, const std::wstring& caption, unsigned flags) {
  if (DialogMessageBox()) return DialogMessageBox()(text, caption, flags);
  return ShowClientMessageBox(text, caption, flags);
}
