/*
 * Collects the text and hot key of one chat macro and checks them before the dialog ends with
 * mrOk. The constructor builds the controls without captions; DoCreate adds the captions and
 * restores the saved bounds, and DoClose stores the bounds again. Nothing here writes to a macro:
 * accepted values stay in eMsg and HotKey for the code that showed the dialog.
 */
#include "client/tools/ChatNewMacroFrm.h"

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"

using namespace vcl;

TNewChatMacroForm::TNewChatMacroForm(TComponent* owner) : TBaseForm(owner) {
  SetName(L"NewChatMacroForm");
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(0);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(342);
  SetClientHeight(95);
  MessageTextLabel = new TLabel(this);
  MessageTextLabel->SetName(L"MessageTextLabel");
  MessageTextLabel->SetParent(this);
  MessageTextLabel->SetBounds(8, 12, 90, 13);
  eMsg = new TEdit(this);
  eMsg->SetName(L"eMsg");
  eMsg->SetParent(this);
  eMsg->SetBounds(104, 8, 230, 21);
  eMsg->SetAnchors(akLeft | akTop | akRight);
  HotkeyLabel = new TLabel(this);
  HotkeyLabel->SetName(L"HotkeyLabel");
  HotkeyLabel->SetParent(this);
  HotkeyLabel->SetBounds(8, 40, 90, 13);
  HotKey = new THotKey(this);
  HotKey->SetName(L"HotKey");
  HotKey->SetParent(this);
  HotKey->SetBounds(104, 36, 230, 21);
  HotKey->SetAnchors(akLeft | akTop | akRight);
  HotKey->SetHotKey(0);
  HotKey->OnChange = [this](::TObject* sender) { HotKeyChange(sender); };
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, 64, 5, false);
  OkButton = buttons.Ok;
  OkButton->SetName(L"OkButton");
  OkButton->OnClick = [this](::TObject* sender) { OkButtonClick(sender); };
  CancelButton = buttons.Cancel;
  CancelButton->SetName(L"CancelButton");
  SetActiveControl(eMsg);
  // The height can vary by only 10 pixels (119 to 129), so in effect the width alone is resizable;
  // both input fields are anchored left and right and take up the extra width.
  TSizeConstraints limits;
  limits.MinWidth = 350;
  limits.MinHeight = 119;
  limits.MaxHeight = 129;
  SetConstraints(limits);
}

void TNewChatMacroForm::DoCreate() {
  OkButton->SetCaption(ClientText(15));
  CancelButton->SetCaption(ClientText(16));
  HotkeyLabel->SetCaption(ClientText(39));
  SetCaption(ClientText(168));
  MessageTextLabel->SetCaption(ClientText(169));
  // Restored bounds need poDesigned, since the owner-centred position from the constructor would
  // move the window again when it is shown.
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);
  TBaseForm::DoCreate();
}

void TNewChatMacroForm::HotKeyChange(::TObject*) {
  HotKey->SetHotKey(NormalizeHotKey(HotKey->HotKey()));
}

void TNewChatMacroForm::OkButtonClick(::TObject*) {
  if (eMsg->Text().empty()) {
    ShowDialogMessage(ClientText(170), std::wstring(), MB_OK | MB_ICONWARNING);
    return;
  }
  // A hot key needs its key: modifiers alone start nothing.
  if ((HotKey->HotKey() & 0xFF) == 0) {
    // The low byte is the key, the high byte the modifiers: Ctrl+A is 0x4041 and passes, Ctrl
    // alone is 0x4000, leaves 0 and is refused here.
    ShowDialogMessage(ClientText(171), std::wstring(), MB_OK | MB_ICONWARNING);
    return;
  }
  // The early returns above leave the modal result unset, so the dialog stays open and the input
  // can be corrected.
  SetModalResult(mrOk);
}

void TNewChatMacroForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  SaveFormBounds(*this, Name());
}
