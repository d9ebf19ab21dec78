// LoginSettingsFrm: the stored game login (e-mail, domain, password typed
// twice). OK with two different passwords shows an error, empties both
// password edits and stays open; otherwise the dialog ends with the login
// in Login, which ShowLoginSettingsDialog stores.
#pragma once

#include <functional>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "client/shell/StoredCredentials.h"
#include "platform/vcl/StdCtrls.h"

class TLoginSettingsForm : public TBaseForm {
 public:
  // stored: the login the dialog opens with.
  TLoginSettingsForm(vcl::TComponent* owner, const TLoginValues& stored);
  vcl::TEdit* EmailEdit;
  vcl::TLabel* DomainLabel;
  vcl::TEdit* DomainEdit;
  vcl::TEdit* PasswordEdit;
  vcl::TEdit* ConfirmEdit;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
  bool DomainUsed = false;
  TLoginValues Login;  // what OK accepted (the domain kept when its row is hidden)

  void OkClick(::TObject* sender);
};

// Creates the dialog (owner the application) with the stored login of the
// current domain, shows it modally and stores what OK accepted.
void ShowLoginSettingsDialog();
