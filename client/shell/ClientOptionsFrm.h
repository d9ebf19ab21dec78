// ClientOptionsFrm: the client options dialog (tray, tab after a tab
// closes, full screen, status bar, the content update at start and the
// proxy use mode). OK writes the options through TOptions' setters, so the
// settings file keeps only what differs from the defaults; a changed proxy
// mode asks for a restart.
#pragma once

#include <utility>

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TClientOptionsForm : public TBaseForm {
 public:
  explicit TClientOptionsForm(vcl::TComponent* owner);

  vcl::TCheckBox* AlwaysMinimizeToTrayBox;
  vcl::TCheckBox* MinimizeToTrayNoIconBox;
  vcl::TRadioGroup* CloseWindowModeGroup;
  vcl::TCheckBox* AutoHideTopPanelBox;
  vcl::TCheckBox* ShowStatusBarBox;
  vcl::TCheckBox* UpdateGameFilesBox;
  vcl::TLabel* ProxyLabel;
  vcl::TComboBox* ProxyModeBox;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
  // Set by OK when the proxy mode changed.
  bool RestartNeeded = false;

  // OK's work: the options from the controls, then the proxy mode.
  void OkClick(::TObject* sender);

 private:
  vcl::TCheckBox* AddCheckBox(int32_t textId, int top);
};

// Runs the dialog modally with the main form as owner: (accepted, restart
// needed); restart needed is reported only when accepted.
std::pair<bool, bool> ShowClientOptionsDialog(vcl::TComponent* owner);
