/*
 * Edits the stored game login in a modal dialog. ShowLoginSettingsDialog loads the values, the
 * form fills its edits from them, and OkClick copies the edits back to Login once both passwords
 * agree. Only then does the dialog end with mrOk, which is the condition for saving; on any other
 * result Login is dropped with the form.
 */
#include "client/shell/LoginSettingsFrm.h"

#include "client/shell/Common.h"

using namespace vcl;

namespace {

constexpr int DomainRowHeight = 43;

}  // namespace

TLoginSettingsForm::TLoginSettingsForm(TComponent* owner, const TLoginValues& stored)
    : TBaseForm(owner), Login(stored) {
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetCaption(ClientText(ctLoginPasswordSettings));
  // The domain row is shown only if the settings name login field 1; without settings it counts as
  // unused.
  DomainUsed = AppSettings() && !AppSettings()->GetLoginFieldName(1).empty();

  // Builds a label with its edit 17 pixels below; the pair takes 38 pixels, which leaves 5 before
  // the next row.
  auto addRow = [this](const std::wstring& caption, int top, TLabel** label) {
    TLabel* rowLabel = new TLabel(this);
    rowLabel->SetCaption(caption);
    rowLabel->SetParent(this);
    rowLabel->SetBounds(12, top, 260, 15);
    if (label) *label = rowLabel;
    TEdit* edit = new TEdit(this);
    edit->SetParent(this);
    edit->SetBounds(12, top + 17, 260, 21);
    return edit;
  };
  EmailEdit = addRow(L"Email:", 10, nullptr);
  DomainEdit = addRow(ClientText(ctDomainLabel), 10 + DomainRowHeight, &DomainLabel);
  // Closes the gap of a hidden domain row: password and confirmation stand at 96 and 139 with the
  // domain, at 53 and 96 without it.
  const int shift = DomainUsed ? 0 : DomainRowHeight;
  PasswordEdit = addRow(ClientText(ctPasswordLabel), 10 + 2 * DomainRowHeight - shift, nullptr);
  ConfirmEdit =
      addRow(ClientText(ctConfirmPasswordLabel), 10 + 3 * DomainRowHeight - shift, nullptr);
  PasswordEdit->SetPasswordChar(L'*');
  ConfirmEdit->SetPasswordChar(L'*');
  if (!DomainUsed) {
    DomainLabel->SetVisible(false);
    DomainEdit->SetVisible(false);
    DomainEdit->SetEnabled(false);
  }
  EmailEdit->SetText(stored.Email);
  DomainEdit->SetText(stored.Domain);
  PasswordEdit->SetText(stored.Password);
  ConfirmEdit->SetText(stored.Password);

  SetClientWidth(284);
  SetClientHeight(10 + 4 * DomainRowHeight + 45 - shift);
  const int buttonTop = ClientHeight() - 35;
  // The last argument keeps OK from closing the dialog by itself, so OkClick can refuse the input.
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, buttonTop, 5, false);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  OkButton->OnClick = [this](::TObject* sender) { OkClick(sender); };
  SetActiveControl(EmailEdit);
}

void TLoginSettingsForm::OkClick(::TObject*) {
  // Returning without a modal result is what keeps the dialog open for another try.
  if (PasswordEdit->Text() != ConfirmEdit->Text()) {
    ShowDialogMessage(ClientText(ctPasswordMismatch), ClientText(ctError), MB_ICONERROR);
    PasswordEdit->SetText(std::wstring());
    ConfirmEdit->SetText(std::wstring());
    if (PasswordEdit->HandleAllocated()) ::SetFocus(PasswordEdit->Handle());
    return;
  }
  Login.Email = EmailEdit->Text();
  // Login began as a copy of the stored values, so a domain that is not in use is saved back
  // unchanged.
  if (DomainUsed) Login.Domain = DomainEdit->Text();
  Login.Password = PasswordEdit->Text();
  SetModalResult(mrOk);
}

void ShowLoginSettingsDialog() {
  TComponentPtr<TLoginSettingsForm> form(new TLoginSettingsForm(Application, LoadLoginValues()));
  if (form->ShowModal() == mrOk) SaveLoginValues(form->Login);
}
