#include "client/shell/ModalBaseFrm.h"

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
