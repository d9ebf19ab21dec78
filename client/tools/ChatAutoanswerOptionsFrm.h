// ChatAutoanswerOptionsFrm: the automatic answers dialog
// (TAutoanswerOptionsForm): the mode (off, or after so many minutes of the
// player's inactivity, 0-30) and one answer text per channel the plug-in
// can send to, Raid left out (at most eight rows, 200 characters each).
// OK stores everything in the current world's automatic-answer options and
// saves them; Cancel changes nothing. The dialog keeps its bounds in the
// settings section "AutoanswerOptionsForm". Opened by
// TChatInstance::ShowAutoAnswerDialog.
//
// Threads: user-interface thread only. The dialog keeps a reference to the
// plug-in, which outlives it.
#pragma once

#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/ChatRecord.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

class TChatInstance;

constexpr int AutoanswerRowCount = 8;

class TAutoanswerOptionsForm : public TBaseForm {
 public:
  TAutoanswerOptionsForm(vcl::TComponent* owner, TChatInstance& chat);

  // Rows, texts, layout and the stored values.
  void Setup();
  // Stores the dialog's values in the options and saves them.
  void Apply();
  void FormResize(::TObject* sender);
  // The channel of each shown row, in row order.
  const std::vector<TChatSendChannel>& RowChannels() const { return FChannels; }

  vcl::TGroupBox* AutoAnswerModeGroupBox;
  vcl::TRadioButton* OffRadioButton;
  vcl::TRadioButton* TimeRadioButton;
  vcl::TSpinEdit* eInterval;
  vcl::TGroupBox* ChannelsGroupBox;
  vcl::TLabel* AutoanswerLabel[AutoanswerRowCount];
  vcl::TEdit* AutoanswerEdit[AutoanswerRowCount];
  vcl::TPanel* PanelBottom;
  vcl::TLabel* lName;
  vcl::TLabel* BeepOnMessageLabel;
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

 protected:
  void DoClose(vcl::TCloseAction& action) override;

 private:
  void LayOutRows();
  TChatInstance& FChat;
  std::vector<TChatSendChannel> FChannels;
};
