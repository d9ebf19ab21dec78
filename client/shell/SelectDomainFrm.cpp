/*
 * Builds a dialog whose radio group shows the captions of the configured domains, and keeps a
 * parallel list of their pointers, so one index means the same domain in both. The two accessors
 * translate between that index and the domain. The list is filled only in the constructor and does
 * not own the domains.
 */
#include "client/shell/SelectDomainFrm.h"

#include <algorithm>

#include "client/shell/Common.h"

using namespace vcl;

TSelectDomainForm::TSelectDomainForm(TComponent* owner) : TBaseForm(owner) {
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetCaption(L"Выбор домена");
  std::vector<std::wstring> captions;
  if (AppSettings()) {
    for (int32_t i = 0; i < AppSettings()->GetDomainCount(); ++i) {
      TDomainDesc* domain = AppSettings()->GetDomain(i);
      // Skipped before either list grows; skipping in only one of them would shift the radio
      // indexes.
      if (!domain || domain->Caption.empty()) continue;
      FListed.push_back(domain);
      captions.push_back(domain->Caption);
    }
  }
  // Each row takes 25: three domains give 75 here, a group box of 95 and a client height of 150.
  const int groupHeight = 25 * static_cast<int>(FListed.size());
  SetClientWidth(260);
  SetClientHeight(groupHeight + 75);
  DomainsGroup = new TRadioGroup(this);
  DomainsGroup->SetCaption(L" Доступные домены ");
  DomainsGroup->SetParent(this);
  DomainsGroup->SetBounds(8, 8, 244, groupHeight + 20);
  DomainsGroup->SetItems(captions);
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, groupHeight + 40);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
}

TDomainDesc* TSelectDomainForm::SelectedDomain() const {
  const int index = DomainsGroup->ItemIndex();
  return index >= 0 && index < static_cast<int>(FListed.size()) ? FListed[index] : nullptr;
}

void TSelectDomainForm::SetSelectedDomain(TDomainDesc* domain) {
  auto at = std::find(FListed.begin(), FListed.end(), domain);
  DomainsGroup->SetItemIndex(at == FListed.end() ? -1
                                                 : static_cast<int>(at - FListed.begin()));
}
