/*
 * Builds a small login dialog in code at fixed coordinates: two labelled edits above the OK and
 * Cancel buttons that a shared helper creates.
 */
#include "client/shell/AuthCredentialsFrm.h"

#include "client/shell/Common.h"

using namespace vcl;

TAuthCredentialsForm::TAuthCredentialsForm(TComponent* owner) : TBaseForm(owner) {
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poScreenCenter);
  SetClientWidth(300);
  SetClientHeight(118);
  TLabel* userLabel = new TLabel(this);
  userLabel->SetCaption(ClientText(ctLoginLabel));
  userLabel->SetParent(this);
  userLabel->SetBounds(12, 15, 80, 15);
  UserEdit = new TEdit(this);
  UserEdit->SetParent(this);
  UserEdit->SetBounds(96, 12, 192, 21);
  TLabel* passwordLabel = new TLabel(this);
  passwordLabel->SetCaption(ClientText(ctPasswordLabel));
  passwordLabel->SetParent(this);
  passwordLabel->SetBounds(12, 47, 80, 15);
  PasswordEdit = new TEdit(this);
  PasswordEdit->SetPasswordChar(L'*');
  PasswordEdit->SetParent(this);
  PasswordEdit->SetBounds(96, 44, 192, 21);
  // The helper gets the middle of the client width, 300 / 2 = 150, and row 82, below the password
  // edit's bottom at 44 + 21 = 65.
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, 82);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
}
