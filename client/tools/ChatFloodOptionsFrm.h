// ChatFloodOptionsFrm: the flood messages dialog (TFloodOptionsForm): one
// row per flood entry the plug-in shows (as many as the channels it can
// send to besides Raid and Private, at most six): run or not, the text
// (200 characters), the channel and the interval in minutes (0-600). The
// trade rule keeps the intervals honest while the player edits: k checked
// rows on Trade (k > 1) each need at least k x the plug-in's minimum
// interval, every other row the minimum. OK stores the shown rows (later
// entries keep their values), saves them, re-arms the flood timers and
// tells the player, by a private message to the player's own nick, how
// many messages are active; Cancel changes nothing. The dialog keeps its
// bounds in the settings section "FloodOptionsForm". Opened by
// TChatInstance::ShowFloodDialog.
//
// Threads: user-interface thread only. The dialog keeps a reference to the
// plug-in, which outlives it.
#pragma once

#include <vector>

#include "client/shell/ModalBaseFrm.h"
#include "client/tools/ChatRecord.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

class TChatInstance;

constexpr int FloodRowCount = 6;

// The controls of one shown row.
struct TFloodOptionsControl {
  vcl::TCheckBox* FloodCheckBox = nullptr;
  vcl::TLabel* TextLabel = nullptr;
  vcl::TLabel* ChannelLabel = nullptr;
  vcl::TLabel* IntervalLabel = nullptr;
  vcl::TComboBox* ChannelComboBox = nullptr;
  vcl::TSpinEdit* IntervalSpinEdit = nullptr;
  vcl::TEdit* MsgEdit = nullptr;
};
using TFloodOptionsControls = std::vector<TFloodOptionsControl>;

class TFloodOptionsForm : public TBaseForm {
 public:
  TFloodOptionsForm(vcl::TComponent* owner, TChatInstance& chat);

  // Rows, texts, channel lists, the stored values and the trade rule.
  void Setup();
  // Stores the shown rows, saves, re-arms the timers and sends the notice.
  void Apply();
  void UpdateTradeIntervals();
  void cFloodClick(::TObject* sender);
  void cChannelChange(::TObject* sender);
  void FormResize(::TObject* sender);
  // The channel of a row's selection; csPrivate when none is selected.
  TChatSendChannel SelectedChannel(const TFloodOptionsControl& row) const;

  TFloodOptionsControls Controls;
  vcl::TCheckBox* FloodCheckBox[FloodRowCount];
  vcl::TGroupBox* GroupBox[FloodRowCount];
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;

 protected:
  void DoClose(vcl::TCloseAction& action) override;

 private:
  TChatInstance& FChat;
  std::vector<TChatSendChannel> FChannels;  // the channel boxes' items, in order
  TFloodOptionsControl FRows[FloodRowCount];
};
