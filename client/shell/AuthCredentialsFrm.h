// AuthCredentialsFrm: the prompt for the user name and password of an HTTP
// authentication; the caller sets the caption (the server's prompt), fills
// the edits and reads them after OK.
#pragma once

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/StdCtrls.h"

class TAuthCredentialsForm : public TBaseForm {
 public:
  explicit TAuthCredentialsForm(vcl::TComponent* owner);
  vcl::TEdit* UserEdit;
  vcl::TEdit* PasswordEdit;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
};
