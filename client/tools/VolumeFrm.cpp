/*
 * Shows the radio's volume and mute state in a small window and passes the user's changes back to
 * the radio. Init must supply the radio first, since the change handlers do nothing without one.
 */
#include "client/tools/VolumeFrm.h"

#include "client/shell/Common.h"
#include "client/shell/ModalBaseFrm.h"
#include "client/tools/Radio.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

TVolumeForm::TVolumeForm(TComponent* owner) : TForm(owner) {
  SetName(L"VolumeForm");
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(0);
  SetFormStyle(fsStayOnTop);
  SetClientWidth(110);
  SetClientHeight(164);

  TrackBar = new TTrackBar(this);
  TrackBar->SetName(L"TrackBar");
  TrackBar->SetOrientation(trVertical);
  TrackBar->SetRange(0, 100);
  TrackBar->SetFrequency(5);
  TrackBar->SetParent(this);
  TrackBar->SetBounds(32, 6, 45, 128);
  TrackBar->OnChange = [this](::TObject* sender) { TrackBarChange(sender); };

  MuteCheckBox = new TCheckBox(this);
  MuteCheckBox->SetName(L"MuteCheckBox");
  MuteCheckBox->SetParent(this);
  MuteCheckBox->SetBounds(8, 140, 98, 17);
  MuteCheckBox->OnClick = [this](::TObject* sender) { MuteCheckBoxClick(sender); };

  OnDeactivate = [this](::TObject*) { Hide(); };
}

void TVolumeForm::Init(TRadioInstance* instance) {
  FInstance = instance;
  RestoreFormBounds(*this, Name());
  SetCaption(ClientText(713));
  MuteCheckBox->SetCaption(ClientText(226));
}

void TVolumeForm::ShowAt(int32_t volume, bool mute, int x, int y) {
  // Filling the controls can fire their change events; the non-zero tag keeps those from being
  // sent back to the radio as user input.
  SetTag(1);
  // The vertical bar counts from the top, so volume 30 becomes position 70, and TrackBarChange
  // turns 70 back into 30.
  TrackBar->SetPosition(100 - volume);
  MuteCheckBox->SetChecked(mute);
  SetTag(0);
  // The window's outer width is known once its frame exists, and the
  // system may widen a narrow window when it is placed.
  HandleNeeded();
  SetBounds(x - Width(), y, Width(), Height());
  // For x = 500 and width 120 the left edge is 380; if the system widens the window to 136, this
  // second call moves it to 364.
  if (Left() + Width() != x) SetBounds(x - Width(), y, Width(), Height());
  Show();
}

void TVolumeForm::TrackBarChange(::TObject*) {
  if (Tag() != 0 || !FInstance) return;
  FInstance->SetVolume(100 - TrackBar->Position());
}

void TVolumeForm::MuteCheckBoxClick(::TObject*) {
  if (Tag() != 0 || !FInstance) return;
  FInstance->SetMute(MuteCheckBox->Checked());
}
