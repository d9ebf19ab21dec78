// ChatNewMacroFrm: one chat macro (TNewChatMacroForm): its text and its hot
// key. A typed hot key is normalised at once (NormalizeHotKey: a key alone
// gets Alt, Ctrl or Shift alone get both, Ctrl with Alt is refused). OK
// refuses an empty text and a hot key without a key, each with a warning;
// Cancel leaves the caller's macro as it was. The dialog keeps its bounds
// in the settings section "NewChatMacroForm". Made by the macro list.
//
// Threads: user-interface thread only.
#pragma once

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TNewChatMacroForm : public TBaseForm {
 public:
  explicit TNewChatMacroForm(vcl::TComponent* owner);

  void HotKeyChange(::TObject* sender);
  void OkButtonClick(::TObject* sender);

  vcl::TLabel* MessageTextLabel;
  vcl::TEdit* eMsg;
  vcl::TLabel* HotkeyLabel;
  vcl::THotKey* HotKey;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

 protected:
  // FormCreate: the texts and the saved bounds.
  void DoCreate() override;
  void DoClose(vcl::TCloseAction& action) override;
};
