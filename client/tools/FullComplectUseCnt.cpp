/*
 * Builds a small modal dialog that trades its values with the caller through two globals: the
 * count is read once in the constructor, and the button handlers write the answer back, with mrOk
 * or mrAbort as the modal result.
 */
#include "client/tools/FullComplectUseCnt.h"

#include <algorithm>

#include "client/services/ClientTextIds.h"
#include "client/services/i18n.h"

using namespace vcl;

int32_t FullComplectUseCount = 1;
bool FullComplectDeleteEntry = false;

TfFullComplectUseCnt::TfFullComplectUseCnt(TComponent* owner) : TModalBaseForm(owner) {
  SetBorderStyle(bsDialog);
  SetBorderIcons(0);
  SetPosition(poMainFormCenter);
  SetCaption(I18NText(ctEnterNumberOfUses));
  SetClientWidth(190);
  SetClientHeight(80);
  seCount = new TSpinEdit(this);
  seCount->SetMinValue(1);
  seCount->SetMaxValue(1000);
  seCount->SetParent(this);
  seCount->SetBounds(12, 12, 166, 21);
  // The global can be set from outside, so a start value of 0 shows as 1 and 5000 as 1000.
  seCount->SetValue(std::clamp<int32_t>(FullComplectUseCount, 1, 1000));
  bOk = new TButton(this);
  bOk->SetCaption(I18NText(ctOk));
  bOk->SetDefault(true);
  bOk->SetModalResult(mrOk);
  bOk->SetParent(this);
  bOk->SetBounds(12, 45, 80, 25);
  // Clamped again on the way out, so OK leaves the global within 1..1000 whatever the edit
  // returns.
  bOk->OnClick = [this](::TObject*) { FullComplectUseCount = std::clamp(seCount->Value(), 1, 1000); };
  bDelete = new TButton(this);
  bDelete->SetCaption(I18NText(ctDelete));
  bDelete->SetModalResult(mrAbort);
  bDelete->SetParent(this);
  bDelete->SetBounds(98, 45, 80, 25);
  bDelete->OnClick = [](::TObject*) { FullComplectDeleteEntry = true; };
}
