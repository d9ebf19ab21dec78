/*
 * Asks for the name, URL and hot key of one new favourite and appends it to the list the caller
 * passes. Execute fills the editors and runs the dialog; OkButtonClick decides whether it may
 * close as accepted, and only then is the list changed. The same form can be run many times, so
 * Execute resets the editors at each start. Saving the list is left to the caller.
 */
#include "client/tools/FavoritesNewFrm.h"

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"

using namespace vcl;

namespace {

// The label starts 4 pixels below the top of its row to line up with the text in the edit beside
// it.
TLabel* MakeLabel(TNewFavoriteForm* form, const std::wstring& name, int top) {
  auto* label = new TLabel(form);
  label->SetName(name);
  label->SetParent(form);
  label->SetBounds(8, top + 4, 80, 13);
  return label;
}

}  // namespace

TNewFavoriteForm::TNewFavoriteForm(TComponent* owner) : TBaseForm(owner) {
  SetName(L"NewFavoriteForm");
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(0);
  SetPosition(poScreenCenter);
  SetClientWidth(392);
  SetClientHeight(124);
  NameLabel = MakeLabel(this, L"NameLabel", 8);
  NameEdit = new TEdit(this);
  NameEdit->SetName(L"NameEdit");
  NameEdit->SetParent(this);
  NameEdit->SetBounds(94, 8, 290, 21);
  NameEdit->SetAnchors(akLeft | akTop | akRight);
  UrlLabel = MakeLabel(this, L"UrlLabel", 36);
  UrlEdit = new TEdit(this);
  UrlEdit->SetName(L"UrlEdit");
  UrlEdit->SetParent(this);
  UrlEdit->SetBounds(94, 36, 290, 21);
  UrlEdit->SetAnchors(akLeft | akTop | akRight);
  HotkeyLabel = MakeLabel(this, L"HotkeyLabel", 64);
  HotKey = new THotKey(this);
  HotKey->SetName(L"HotKey");
  HotKey->SetParent(this);
  HotKey->SetBounds(94, 64, 290, 21);
  HotKey->SetAnchors(akLeft | akTop | akRight);
  HotKey->SetHotKey(0);
  HotKey->OnChange = [this](::TObject* sender) { HotKeyChange(sender); };
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, 93, 5, false);
  OkButton = buttons.Ok;
  OkButton->SetName(L"OkButton");
  OkButton->OnClick = [this](::TObject* sender) { OkButtonClick(sender); };
  CancelButton = buttons.Cancel;
  CancelButton->SetName(L"CancelButton");
  TSizeConstraints limits;
  limits.MinWidth = 300;
  limits.MinHeight = 148;
  // The height can vary by just 10 pixels, while the width has only a lower bound.
  limits.MaxHeight = 158;
  SetConstraints(limits);
}

void TNewFavoriteForm::DoCreate() {
  SetCaption(ClientText(220));
  NameLabel->SetCaption(ClientText(44));
  UrlLabel->SetCaption(ClientText(43));
  HotkeyLabel->SetCaption(ClientText(39));
  OkButton->SetCaption(ClientText(15));
  CancelButton->SetCaption(ClientText(16));
  // RestoreFormBounds finds the bounds under the form's name, so changing the name set in the
  // constructor loses the saved place.
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);
  TBaseForm::DoCreate();
}

bool TNewFavoriteForm::Execute(TFavorites& list, const std::wstring& name,
                               const std::wstring& url) {
  NameEdit->SetText(name);
  UrlEdit->SetText(url);
  // Keeps the hot key of an earlier run from ending up in this entry.
  HotKey->SetHotKey(0);
  SetActiveControl(UrlEdit);
  if (ShowModal() != mrOk) return false;
  list.push_back({NameEdit->Text(), UrlEdit->Text(), HotKey->HotKey()});
  return true;
}

void TNewFavoriteForm::HotKeyChange(::TObject*) {
  // The result is written back to the control, so Execute later reads the normalised key from it.
  HotKey->SetHotKey(NormalizeHotKey(HotKey->HotKey()));
}

void TNewFavoriteForm::OkButtonClick(::TObject*) {
  if (NameEdit->Text().empty()) {
    ShowDialogMessage(ClientText(223), std::wstring(), MB_OK | MB_ICONWARNING);
    // Returning without a modal result keeps the dialog open for a correction.
    return;
  }
  if (UrlEdit->Text().empty()) {
    ShowDialogMessage(ClientText(222), std::wstring(), MB_OK | MB_ICONWARNING);
    return;
  }
  SetModalResult(mrOk);
}

void TNewFavoriteForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  SaveFormBounds(*this, Name());
}
