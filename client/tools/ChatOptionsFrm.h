// ChatOptionsFrm: the chat log options dialog (TChatOptionsForm): how many
// days (1-30) the chat log keeps its records. OK stores the value in the
// chat plug-in's log options, which write it at once; Cancel changes
// nothing. The dialog keeps its bounds in the settings section named after
// the form ("ChatOptionsForm"). Opened by TChatInstance::ShowChatLogOptions
// (the main menu's chat settings).
//
// Threads: user-interface thread only. The dialog keeps a reference to the
// plug-in, which outlives it.
#pragma once

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

class TChatInstance;

class TChatOptionsForm : public TBaseForm {
 public:
  TChatOptionsForm(vcl::TComponent* owner, TChatInstance& chat);

  // Texts, the label's room, the stored value and the saved bounds.
  void Setup();
  void bOkClick(::TObject* sender);

  vcl::TLabel* lInterval;
  vcl::TSpinEdit* eInterval;
  vcl::TButton* bOk;
  vcl::TButton* bCancel;

 protected:
  void DoClose(vcl::TCloseAction& action) override;

 private:
  TChatInstance& FChat;
};
