#include "client/tools/ChatFloodOptionsFrm.h"

#include <algorithm>
#include <string>

#include "client/shell/Common.h"
#include "client/tools/ChatUtil.h"

using namespace vcl;

namespace {

constexpr int RowPitch = 80, CheckHeight = 17, GroupHeight = 57, FirstRowTop = 8;
constexpr int DesignHeight = 550, DesignMinWidth = 450;

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const std::wstring& name, int n) {
  T* control = new T(owner);
  control->SetName(name + std::to_wstring(n));
  control->SetParent(parent);
  return control;
}

}  // namespace

TFloodOptionsForm::TFloodOptionsForm(TComponent* owner, TChatInstance& chat)
    : TBaseForm(owner), FChat(chat) {
  SetName(L"FloodOptionsForm");
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetClientWidth(434);
  SetClientHeight(516);
  const TAnchors stretch = akLeft | akTop | akRight;
  for (int n = 1; n <= FloodRowCount; ++n) {
    const int top = FirstRowTop + (n - 1) * RowPitch;
    TFloodOptionsControl& row = FRows[n - 1];
    row.FloodCheckBox = Make<TCheckBox>(this, this, L"FloodCheckBox", n);
    row.FloodCheckBox->SetBounds(8, top, 200, CheckHeight);
    row.FloodCheckBox->Font().SetStyle(fsBold);
    row.FloodCheckBox->OnClick = [this](::TObject* sender) { cFloodClick(sender); };
    TGroupBox* group = Make<TGroupBox>(this, this, L"GroupBox", n);
    group->SetBounds(8, top + CheckHeight + 1, 418, GroupHeight);
    group->SetAnchors(stretch);
    row.TextLabel = Make<TLabel>(this, group, L"TextLabel", n);
    row.TextLabel->SetBounds(8, 10, 90, 13);
    row.MsgEdit = Make<TEdit>(this, group, L"MsgEdit", n);
    row.MsgEdit->SetBounds(104, 7, 306, 21);
    row.MsgEdit->SetMaxLength(200);
    row.MsgEdit->SetAnchors(stretch);
    row.ChannelLabel = Make<TLabel>(this, group, L"ChannelLabel", n);
    row.ChannelLabel->SetBounds(8, 36, 60, 13);
    row.ChannelComboBox = Make<TComboBox>(this, group, L"ChannelComboBox", n);
    row.ChannelComboBox->SetStyle(csDropDownList);
    row.ChannelComboBox->SetBounds(72, 32, 120, 21);
    row.ChannelComboBox->OnChange = [this](::TObject* sender) { cChannelChange(sender); };
    row.IntervalLabel = Make<TLabel>(this, group, L"IntervalLabel", n);
    row.IntervalLabel->SetBounds(200, 36, 140, 13);
    row.IntervalSpinEdit = Make<TSpinEdit>(this, group, L"IntervalSpinEdit", n);
    row.IntervalSpinEdit->SetBounds(348, 32, 62, 21);
    row.IntervalSpinEdit->SetMinValue(0);
    row.IntervalSpinEdit->SetMaxValue(600);
    FloodCheckBox[n - 1] = row.FloodCheckBox;
    GroupBox[n - 1] = group;
  }
  OkButton = new TButton(this);
  OkButton->SetName(L"OkButton");
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  OkButton->SetParent(this);
  CancelButton = new TButton(this);
  CancelButton->SetName(L"CancelButton");
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetParent(this);
  const int buttonsTop = FirstRowTop + FloodRowCount * RowPitch;
  OkButton->SetBounds(Width() / 2 - 80, buttonsTop, 75, 25);
  CancelButton->SetBounds(Width() / 2 + 5, buttonsTop, 75, 25);
  TSizeConstraints limits;
  limits.MinWidth = DesignMinWidth;
  limits.MinHeight = limits.MaxHeight = DesignHeight;
  SetConstraints(limits);
  SetBounds(Left(), Top(), std::max(Width(), DesignMinWidth), DesignHeight);
  OnResize = [this](::TObject* sender) { FormResize(sender); };
}

void TFloodOptionsForm::Setup() {
  int rows = 0;
  FChannels.clear();
  for (int c = 0; c < ChatChannelCount; ++c) {
    const auto channel = static_cast<TChatSendChannel>(c);
    if (channel == TChatSendChannel::csRaid || channel == TChatSendChannel::csPrivate ||
        !FChat.IsChannelAvailable(channel, true))
      continue;
    ++rows;
    FChannels.push_back(channel);
  }
  SetCaption(ClientText(191));
  int collected = 0;
  Controls.clear();
  for (int n = 1; n <= FloodRowCount; ++n) {
    TFloodOptionsControl& row = FRows[n - 1];
    if (n > rows) {
      row.FloodCheckBox->SetVisible(false);
      GroupBox[n - 1]->SetVisible(false);
      collected += row.FloodCheckBox->Height() + 1 + GroupBox[n - 1]->Height() + 5;
      continue;
    }
    row.FloodCheckBox->SetCaption(ClientText(192));
    row.TextLabel->SetCaption(ClientText(193));
    row.ChannelLabel->SetCaption(ClientText(194));
    row.IntervalLabel->SetCaption(ClientText(195));
    row.ChannelComboBox->ClearItems();
    for (TChatSendChannel channel : FChannels)
      row.ChannelComboBox->AddItem(ClientText(FChat.ChannelCaptionId(channel)));
    Controls.push_back(row);
  }
  TSizeConstraints limits = Constraints();
  limits.MinHeight -= collected;
  limits.MaxHeight -= collected;
  SetConstraints(limits);
  SetBounds(Left(), Top(), Width(), limits.MinHeight);
  const int buttonsTop = FirstRowTop + static_cast<int>(Controls.size()) * RowPitch;
  OkButton->SetTop(buttonsTop);
  CancelButton->SetTop(buttonsTop);
  OkButton->SetCaption(ClientText(15));
  CancelButton->SetCaption(ClientText(16));
  if (RestoreFormBounds(*this, Name())) SetPosition(poDesigned);

  const TFloodOptions* options = FChat.FloodOptions.get();
  if (!options) return;
  for (size_t i = 0; i < Controls.size() && static_cast<int32_t>(i) < options->Count(); ++i) {
    const int32_t entry = static_cast<int32_t>(i);
    TFloodOptionsControl& row = Controls[i];
    row.IntervalSpinEdit->SetValue(options->GetFloodInterval(entry));
    row.FloodCheckBox->SetChecked(options->GetFloodRun(entry));
    row.MsgEdit->SetText(options->GetFloodMsg(entry));
    int selected = -1;
    for (size_t k = 0; k < FChannels.size(); ++k)
      if (FChannels[k] == options->GetFloodChannel(entry)) selected = static_cast<int>(k);
    row.ChannelComboBox->SetItemIndex(selected);
  }
  UpdateTradeIntervals();
}

TChatSendChannel TFloodOptionsForm::SelectedChannel(const TFloodOptionsControl& row) const {
  const int index = row.ChannelComboBox->ItemIndex();
  if (index < 0 || index >= static_cast<int>(FChannels.size())) return TChatSendChannel::csPrivate;
  return FChannels[index];
}

void TFloodOptionsForm::UpdateTradeIntervals() {
  const auto onTrade = [this](const TFloodOptionsControl& row) {
    return row.FloodCheckBox->Checked() && SelectedChannel(row) == TChatSendChannel::csTrade;
  };
  int trade = 0;
  for (const TFloodOptionsControl& row : Controls)
    if (onTrade(row)) ++trade;
  const int minimum = FChat.MinFloodInterval();
  for (const TFloodOptionsControl& row : Controls)
    row.IntervalSpinEdit->SetMinValue(onTrade(row) && trade > 1 ? trade * minimum : minimum);
}

void TFloodOptionsForm::cFloodClick(::TObject*) { UpdateTradeIntervals(); }

void TFloodOptionsForm::cChannelChange(::TObject*) { UpdateTradeIntervals(); }

void TFloodOptionsForm::FormResize(::TObject*) {
  OkButton->SetLeft(Width() / 2 - 80);
  CancelButton->SetLeft(Width() / 2 + 5);
}

void TFloodOptionsForm::Apply() {
  TFloodOptions* options = FChat.FloodOptions.get();
  if (!options) return;
  for (size_t i = 0; i < Controls.size() && static_cast<int32_t>(i) < options->Count(); ++i) {
    const TFloodOptionsControl& row = Controls[i];
    TFloodOptionData& data = options->Data(static_cast<int32_t>(i));
    data.Interval = row.IntervalSpinEdit->Value();
    data.Run = row.FloodCheckBox->Checked();
    data.Msg = row.MsgEdit->Text();
    const int index = row.ChannelComboBox->ItemIndex();
    if (index >= 0 && index < static_cast<int>(FChannels.size())) data.Channel = FChannels[index];
  }
  options->Save(std::wstring());
  FChat.ArmFloodTimers();
  const std::wstring nick = FChat.PlayerNick();
  if (!nick.empty())
    FChat.SendChatText(L"prv[" + nick + L"] " + ClientText(201) +
                           std::to_wstring(options->TotalActiveCount()),
                       TChatSendChannel::csLocation);
}

void TFloodOptionsForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  SaveFormBounds(*this, Name());
}

void TChatInstance::ShowFloodDialog() {
  TComponentPtr<TFloodOptionsForm> form(new TFloodOptionsForm(Application, *this));
  form->AfterConstruction();
  form->Setup();
  if (form->ShowModal() == mrOk) form->Apply();
}
