// VolumeFrm: the radio's volume window (TVolumeForm), opened from the main
// form's radio button. A tool window without border icons that stays on
// top: a vertical track bar 0-100 whose top is loud (volume = 100 -
// position, a tick every 5) and a "Mute" check box. Moving the bar sets the
// radio's volume, the check box its mute; both are applied and saved at
// once. While the radio fills the controls the window's tag is 1 and the
// change handlers ignore the changes. The window hides itself whenever it
// loses activation, and keeps its bounds in the settings section named
// after it ("VolumeForm").
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>

#include "platform/vcl/Forms.h"

namespace vcl {
class TTrackBar;
class TCheckBox;
}  // namespace vcl

class TRadioInstance;

class TVolumeForm : public vcl::TForm {
 public:
  explicit TVolumeForm(vcl::TComponent* owner);

  // Keeps the radio the controls act on, restores the saved bounds and
  // sets the captions.
  void Init(TRadioInstance* instance);
  // Fills the controls from the radio (tag 1 meanwhile), places the
  // window with its top at y and its right edge at x, and shows it.
  void ShowAt(int32_t volume, bool mute, int x, int y);

  void TrackBarChange(::TObject* sender);
  void MuteCheckBoxClick(::TObject* sender);

  vcl::TTrackBar* TrackBar;
  vcl::TCheckBox* MuteCheckBox;

 private:
  TRadioInstance* FInstance = nullptr;
};
