#include "client/tools/ChatAutoanswerOptionsFrm.h"

#include <algorithm>
#include <string>

#include "client/shell/Common.h"
#include "client/tools/ChatUtil.h"

using namespace vcl;

namespace {

constexpr int Margin = 8;
constexpr int RowTop = 22, RowPitch = 30;
constexpr int BottomPanelHeight = 41;

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const std::wstring& name) {
  T* control = new T(owner);
  control->SetName(name);
  control->SetParent(parent);
  return control;
}

}  // namespace

TAutoanswerOptionsForm::TAutoanswerOptionsForm(TComponent* owner, TChatInstance& chat)
    : TBaseForm(owner), FChat(chat) {
  SetName(L"AutoanswerOptionsForm");
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(biSystemMenu);
  SetPosition(poMainFormCenter);
  SetClientWidth(472);
  SetClientHeight(389);
  const TAnchors stretch = akLeft | akTop | akRight;
  AutoAnswerModeGroupBox = Make<TGroupBox>(this, this, L"AutoAnswerModeGroupBox");
  AutoAnswerModeGroupBox->SetBounds(Margin, Margin, 472 - 2 * Margin, 49);
  AutoAnswerModeGroupBox->SetAnchors(stretch);
  OffRadioButton = Make<TRadioButton>(this, AutoAnswerModeGroupBox, L"OffRadioButton");
  OffRadioButton->SetBounds(12, 20, 80, 17);
  TimeRadioButton = Make<TRadioButton>(this, AutoAnswerModeGroupBox, L"TimeRadioButton");
  TimeRadioButton->SetBounds(100, 20, 240, 17);
  eInterval = Make<TSpinEdit>(this, AutoAnswerModeGroupBox, L"eInterval");
  eInterval->SetBounds(344, 17, 41, 21);
  eInterval->SetMinValue(0);
  eInterval->SetMaxValue(30);
  ChannelsGroupBox = Make<TGroupBox>(this, this, L"ChannelsGroupBox");
  ChannelsGroupBox->SetBounds(Margin, 65, 472 - 2 * Margin, AutoanswerRowCount * 35 - 4);
  ChannelsGroupBox->SetAnchors(stretch);
  for (int n = 1; n <= AutoanswerRowCount; ++n) {
    const int top = RowTop + (n - 1) * RowPitch;
    TLabel* label = Make<TLabel>(this, ChannelsGroupBox, L"AutoanswerLabel" + std::to_wstring(n));
    label->SetBounds(10, top + 3, 100, 13);
    TEdit* edit = Make<TEdit>(this, ChannelsGroupBox, L"AutoanswerEdit" + std::to_wstring(n));
    edit->SetBounds(120, top, 320, 21);
    edit->SetMaxLength(200);
    edit->SetAnchors(stretch);
    AutoanswerLabel[n - 1] = label;
    AutoanswerEdit[n - 1] = edit;
  }
  PanelBottom = Make<TPanel>(this, this, L"PanelBottom");
  PanelBottom->SetBevelOuter(bvNone);
  PanelBottom->SetHeight(BottomPanelHeight);
  PanelBottom->SetAlign(alBottom);
  lName = Make<TLabel>(this, PanelBottom, L"lName");
  lName->SetVisible(false);
  BeepOnMessageLabel = Make<TLabel>(this, PanelBottom, L"BeepOnMessageLabel");
  BeepOnMessageLabel->SetVisible(false);
  OkButton = Make<TButton>(this, PanelBottom, L"OkButton");
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  OkButton->SetBounds(Width() / 2 - 80, 8, 75, 25);
  CancelButton = Make<TButton>(this, PanelBottom, L"CancelButton");
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetBounds(Width() / 2 + 5, 8, 75, 25);
  OnResize = [this](::TObject* sender) { FormResize(sender); };
}

void TAutoanswerOptionsForm::LayOutRows() {
  const int rows = static_cast<int>(FChannels.size());
  ChannelsGroupBox->SetHeight(rows * 35 - 4);
  int widest = 0;
  for (int i = 0; i < AutoanswerRowCount; ++i) {
    const bool shown = i < rows;
    AutoanswerLabel[i]->SetVisible(shown);
    AutoanswerEdit[i]->SetVisible(shown);
    if (shown) widest = std::max(widest, AutoanswerLabel[i]->Width());
  }
  const int editLeft = 10 + widest + 6;
  const int editWidth = std::max(40, ChannelsGroupBox->Width() - editLeft - 15);
  for (int i = 0; i < rows; ++i) {
    AutoanswerLabel[i]->SetLeft(10);
    AutoanswerEdit[i]->SetBounds(editLeft, AutoanswerEdit[i]->Top(), editWidth,
                                 AutoanswerEdit[i]->Height());
  }
}

void TAutoanswerOptionsForm::Setup() {
  SetCaption(ClientText(162));
  FChannels.clear();
  for (int c = 0; c < ChatChannelCount && FChannels.size() < AutoanswerRowCount; ++c) {
    const auto channel = static_cast<TChatSendChannel>(c);
    if (channel == TChatSendChannel::csRaid || !FChat.IsChannelAvailable(channel, true)) continue;
    AutoanswerLabel[FChannels.size()]->SetCaption(ClientText(FChat.AutoAnswerLabelId(channel)));
    FChannels.push_back(channel);
  }
  LayOutRows();
  AutoAnswerModeGroupBox->SetCaption(ClientText(176));
  OffRadioButton->SetCaption(ClientText(177));
  OffRadioButton->SetWidth(lName->MeasureText(ClientText(177)).cx + 20);
  TimeRadioButton->SetCaption(ClientText(178));
  TimeRadioButton->SetBounds(OffRadioButton->Left() + OffRadioButton->Width() + 12,
                             TimeRadioButton->Top(), lName->MeasureText(ClientText(178)).cx + 20,
                             TimeRadioButton->Height());
  eInterval->SetLeft(TimeRadioButton->Left() + TimeRadioButton->Width() + 4);
  OkButton->SetCaption(ClientText(15));
  CancelButton->SetCaption(ClientText(16));
  bool restored = RestoreFormBounds(*this, Name());
  // The height holds the two group boxes and the buttons, and stays so.
  SetClientHeight(Margin + AutoAnswerModeGroupBox->Height() + Margin + ChannelsGroupBox->Height() +
                  Margin + PanelBottom->Height());
  TSizeConstraints limits = Constraints();
  limits.MinHeight = limits.MaxHeight = Height();
  limits.MinWidth = OffRadioButton->Width() + TimeRadioButton->Width() + eInterval->Width() + 45;
  SetConstraints(limits);
  restored = RestoreFormBounds(*this, Name()) || restored;
  if (restored) SetPosition(poDesigned);

  const TAutoAnswerOptions* options = FChat.AutoAnswerOptions.get();
  if (!options) return;
  const bool timed = options->AutoAnswerMode() == amTime;
  TimeRadioButton->SetChecked(timed);
  OffRadioButton->SetChecked(!timed);
  eInterval->SetValue(options->AutoAnswerTime());
  for (size_t i = 0; i < FChannels.size(); ++i)
    AutoanswerEdit[i]->SetText(options->GetAA(FChannels[i]));
}

void TAutoanswerOptionsForm::Apply() {
  TAutoAnswerOptions* options = FChat.AutoAnswerOptions.get();
  if (!options) return;
  if (OffRadioButton->Checked()) options->SetAutoAnswerMode(amOff);
  if (TimeRadioButton->Checked()) options->SetAutoAnswerMode(amTime);
  for (size_t i = 0; i < FChannels.size(); ++i)
    options->SetAA(FChannels[i], AutoanswerEdit[i]->Text());
  options->SetAutoAnswerTime(eInterval->Value());
  options->Save(std::wstring());
}

void TAutoanswerOptionsForm::FormResize(::TObject*) {
  OkButton->SetLeft(Width() / 2 - 80);
  CancelButton->SetLeft(Width() / 2 + 5);
}

void TAutoanswerOptionsForm::DoClose(TCloseAction& action) {
  TBaseForm::DoClose(action);
  SaveFormBounds(*this, Name());
}

void TChatInstance::ShowAutoAnswerDialog() {
  TComponentPtr<TAutoanswerOptionsForm> form(new TAutoanswerOptionsForm(nullptr, *this));
  form->AfterConstruction();
  form->Setup();
  if (form->ShowModal() == mrOk) form->Apply();
}
