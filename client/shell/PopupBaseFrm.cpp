/*
 * Sets the size, colour, font and caption that derived pop-ups start from, and hooks OnShow, so
 * replacing that handler drops the topmost step.
 */
#include "client/shell/PopupBaseFrm.h"

using namespace vcl;

TPopupBaseForm::TPopupBaseForm(TComponent* owner) : TForm(owner) {
  SetCaption(L"PopupBaseForm");
  SetClientWidth(852);
  SetClientHeight(412);
  SetColor(clBtnFace);
  Font().SetName(L"Tahoma");
  Font().SetHeight(-11);
  OnShow = [this](TObject* sender) { FormShow(sender); };
}

void TPopupBaseForm::FormShow(TObject*) {
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}
