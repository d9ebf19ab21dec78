// LoginSettingsFrm: the stored game login (e-mail, domain, password typed
// twice). OK with two different passwords shows an error, empties both
// password edits and stays open; otherwise the login is stored.
#pragma once

#include <functional>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/StdCtrls.h"

struct TStoredLogin {
  std::wstring Email;
  std::wstring Domain;
  std::wstring Password;
};

// The settings' saved login: read when the dialog opens, written by OK.
// The credentials store fills both (empty: an empty login, nothing saved).
std::function<TStoredLogin()>& LoadStoredLogin();
std::function<void(const TStoredLogin&)>& SaveStoredLogin();

class TLoginSettingsForm : public TBaseForm {
 public:
  explicit TLoginSettingsForm(vcl::TComponent* owner);
  vcl::TEdit* EmailEdit;
  vcl::TLabel* DomainLabel;
  vcl::TEdit* DomainEdit;
  vcl::TEdit* PasswordEdit;
  vcl::TEdit* ConfirmEdit;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
  bool DomainUsed = false;

  void OkClick(::TObject* sender);

 private:
  TStoredLogin FStored;
};

// Creates the dialog (owner the application), shows it modally, frees it.
void ShowLoginSettingsDialog();
