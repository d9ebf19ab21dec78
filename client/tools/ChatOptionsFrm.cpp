/*
 * Shows and edits the chat log's retention period in a modal dialog. ShowChatLogOptions creates
 * the form, Setup fills it from the plug-in's log options, and bOkClick writes the value back
 * through SetObsoletePeriod. The log options may be absent, in which case the dialog still opens
 * but neither reads nor stores a value.
 */
#include "client/tools/ChatOptionsFrm.h"

#include "client/shell/Common.h"
#include "client/tools/ChatUtil.h"

using namespace vcl;

namespace {

// Distance from the label's left edge (8) to the value field's left edge (243).
constexpr int LabelRoom = 235;

}  // namespace

TChatOptionsForm::TChatOptionsForm(TComponent* owner, TChatInstance& chat)
    : TBaseForm(owner), FChat(chat) {
  SetName(L"ChatOptionsForm");
  SetBorderStyle(bsDialog);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetClientWidth(299);
  SetClientHeight(103);
  lInterval = new TLabel(this);
  lInterval->SetName(L"lInterval");
  lInterval->SetParent(this);
  lInterval->SetBounds(8, 24, 150, 13);
  eInterval = new TSpinEdit(this);
  eInterval->SetName(L"eInterval");
  eInterval->SetParent(this);
  eInterval->SetBounds(243, 20, 48, 21);
  eInterval->SetMinValue(1);
  eInterval->SetMaxValue(30);
  const TOkCancelButtons buttons = CreateOkCancelButtons(ClientWidth() / 2, 64);
  bOk = buttons.Ok;
  bOk->SetName(L"bOk");
  bOk->OnClick = [this](::TObject* sender) { bOkClick(sender); };
  bCancel = buttons.Cancel;
  bCancel->SetName(L"bCancel");
}

void TChatOptionsForm::Setup() {
  SetCaption(ClientText(174));
  lInterval->SetCaption(ClientText(175));
  // A long label pushes the value and the buttons right.
  if (lInterval->Width() + 60 >= ClientWidth()) {
    // The condition holds from a width of 239 at the initial client width of 299, so the shift is
    // at least 4 and never negative.
    const int shift = lInterval->Width() - LabelRoom;
    for (TControl* control : {static_cast<TControl*>(eInterval), static_cast<TControl*>(lInterval),
                              static_cast<TControl*>(bOk), static_cast<TControl*>(bCancel)})
      control->SetLeft(control->Left() + shift);
    SetClientWidth(ClientWidth() + shift);
  }
  bOk->SetCaption(ClientText(15));
  bCancel->SetCaption(ClientText(16));
  if (FChat.LogOptions) eInterval->SetValue(FChat.LogOptions->ObsoletePeriod());
  // Comes last so that saved bounds win over the size computed above; poDesigned then keeps the
  // main-form centring from moving the window.
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);
}

void TChatOptionsForm::bOkClick(::TObject*) {
  if (FChat.LogOptions) FChat.LogOptions->SetObsoletePeriod(eInterval->Value());
}

void TChatOptionsForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  // Runs on every close, so the bounds are kept after Cancel too.
  SaveFormBounds(*this, Name());
}

void TChatInstance::ShowChatLogOptions() {
  // The smart pointer frees the form when the function ends, also if Setup or ShowModal raises.
  TComponentPtr<TChatOptionsForm> form(new TChatOptionsForm(Application, *this));
  form->AfterConstruction();
  form->Setup();
  form->ShowModal();
}
