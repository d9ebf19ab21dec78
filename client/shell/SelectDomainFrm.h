// SelectDomainFrm: the choice of the game domain. Lists, in the order of
// the configured domain list, every domain that has a caption; the caller
// preselects the current domain and takes the chosen domain after OK.
#pragma once

#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TDomainDesc;

class TSelectDomainForm : public TBaseForm {
 public:
  explicit TSelectDomainForm(vcl::TComponent* owner);
  vcl::TRadioGroup* DomainsGroup;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

  // The listed domain that is chosen (null: none).
  TDomainDesc* SelectedDomain() const;
  // Selects the domain when it is listed, else clears the choice.
  void SetSelectedDomain(TDomainDesc* domain);

 private:
  std::vector<TDomainDesc*> FListed;
};
