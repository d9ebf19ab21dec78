/*
 * Fills a fixed-layout dialog from the shared TOptions object in the constructor and writes the
 * controls back when OK is clicked. This code stores nothing while the user edits.
 * ShowClientOptionsDialog wraps both in one modal run and reports a changed proxy mode, which
 * OkClick notes in RestartNeeded.
 */
#include "client/shell/ClientOptionsFrm.h"

#include <memory>

#include "client/shell/Common.h"
#include "client/shell/Options.h"

using namespace vcl;

namespace {

constexpr int FormWidth = 420;

// The proxy items carry the mode values 0, 1 and 2.
constexpr uintptr_t ProxyModes[] = {0, 1, 2};

void ShowInfo(int32_t textId) {
  const std::wstring title = AppSettings() ? AppSettings()->ProductTitle : std::wstring();
  if (OptionsHost().ShowMessageBox) {
    OptionsHost().ShowMessageBox(ClientText(textId), title, MB_ICONINFORMATION);
  } else {
    ShowClientMessageBox(ClientText(textId), title, MB_ICONINFORMATION);
  }
}

}  // namespace

// The form is owner and parent, so the caller does not delete the box. The width leaves 12 pixels
// on both sides: 420 - 24 = 396.
TCheckBox* TClientOptionsForm::AddCheckBox(int32_t textId, int top) {
  TCheckBox* box = new TCheckBox(this);
  box->SetCaption(ClientText(textId));
  box->SetParent(this);
  box->SetBounds(12, top, FormWidth - 24, 19);
  return box;
}

TClientOptionsForm::TClientOptionsForm(TComponent* owner) : TBaseForm(owner) {
  TOptions& options = GetOptions();
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetCaption(ClientText(ctClientOptions));
  SetClientWidth(FormWidth);
  SetClientHeight(330);

  AlwaysMinimizeToTrayBox = AddCheckBox(245, 10);
  AlwaysMinimizeToTrayBox->SetChecked(options.AlwaysMinimizeToTray);
  MinimizeToTrayNoIconBox = AddCheckBox(680, 32);
  MinimizeToTrayNoIconBox->SetChecked(options.MinimizeToTrayNoIcon);

  CloseWindowModeGroup = new TRadioGroup(this);
  CloseWindowModeGroup->SetCaption(ClientText(ctAfterClosingWindow));
  CloseWindowModeGroup->SetParent(this);
  CloseWindowModeGroup->SetBounds(12, 58, FormWidth - 24, 86);
  CloseWindowModeGroup->SetItems({ClientText(ctSwitchToMainWindow),
                                  ClientText(ctSwitchToNextWindow),
                                  ClientText(ctSwitchToParentWindow)});
  // A stored mode outside 0..2 leaves no button selected, and OkClick then saves it as 0.
  if (options.CloseWindowMode >= 0 && options.CloseWindowMode <= 2)
    CloseWindowModeGroup->SetItemIndex(options.CloseWindowMode);

  AutoHideTopPanelBox = AddCheckBox(456, 152);
  AutoHideTopPanelBox->SetChecked(options.AutoHideTopPanelInFullScreen);
  ShowStatusBarBox = AddCheckBox(681, 174);
  ShowStatusBarBox->SetChecked(options.ShowStatusBar);
  UpdateGameFilesBox = AddCheckBox(716, 196);
  // The box shows the inverse of the stored flag; OkClick negates it again.
  UpdateGameFilesBox->SetChecked(!options.SkipNonSilentUpdate);

  ProxyLabel = new TLabel(this);
  ProxyLabel->SetCaption(ClientText(ctProxyServer));
  ProxyLabel->SetParent(this);
  ProxyLabel->SetBounds(12, 224, FormWidth - 24, 15);
  ProxyModeBox = new TComboBox(this);
  ProxyModeBox->SetStyle(csDropDownList);
  ProxyModeBox->SetParent(this);
  ProxyModeBox->SetBounds(12, 242, FormWidth - 24, 21);
  // Texts 5, 6 and 7 go with modes 0, 1 and 2. The item's object pointer carries the mode as a
  // plain number and must not be dereferenced. A stored mode that matches no item leaves the list
  // unselected.
  for (int i = 0; i < 3; ++i) {
    const int index = ProxyModeBox->AddItem(
        ClientText(5 + i), reinterpret_cast<::TObject*>(ProxyModes[i]));
    if (ProxyModes[i] == options.GetAntiBlockMode()) ProxyModeBox->SetItemIndex(index);
  }

  // Symmetric about the middle of the form.
  const TOkCancelButtons buttons = CreateOkCancelButtons(Width() / 2, 290, 10);
  OkButton = buttons.Ok;
  CancelButton = buttons.Cancel;
  OkButton->OnClick = [this](::TObject* sender) { OkClick(sender); };
}

void TClientOptionsForm::OkClick(::TObject*) {
  TOptions& options = GetOptions();
  options.SetCloseWindowMode(CloseWindowModeGroup->ItemIndex() < 0
                                 ? 0
                                 : CloseWindowModeGroup->ItemIndex());
  options.SetAlwaysMinimizeToTray(AlwaysMinimizeToTrayBox->Checked());
  options.SetMinimizeToTrayNoIcon(MinimizeToTrayNoIconBox->Checked());
  options.SetAutoHideTopPanelInFullScreen(AutoHideTopPanelBox->Checked());
  options.SetShowStatusBar(ShowStatusBarBox->Checked());
  options.SetSkipNonSilentUpdate(!UpdateGameFilesBox->Checked());

  const int index = ProxyModeBox->ItemIndex();
  // No selection keeps the stored proxy mode; the options above are already written by now.
  if (index < 0) return;
  const auto mode =
      static_cast<uint8_t>(reinterpret_cast<uintptr_t>(ProxyModeBox->Objects(index)));
  if (mode == options.GetAntiBlockMode()) return;
  options.SetAntiBlockMode(mode);
  // ApplyAccessProblemFix runs only for mode 0, because the || stops at a nonzero mode. Text 3 is
  // shown for modes 1 and 2, and for 0 when that call returns false; the restart is requested
  // either way.
  if (mode != 0 || !options.ApplyAccessProblemFix()) ShowInfo(3);
  RestartNeeded = true;
}

std::pair<bool, bool> ShowClientOptionsDialog(TComponent* owner) {
  std::unique_ptr<TClientOptionsForm> form(new TClientOptionsForm(owner));
  const bool accepted = form->ShowModal() == mrOk;
  // The pair is built before the unique_ptr destroys the form, so RestartNeeded can still be read.
  return {accepted, accepted && form->RestartNeeded};
}
