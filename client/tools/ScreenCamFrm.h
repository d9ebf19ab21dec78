// ScreenCamFrm: the screen capture's settings dialog, TScreenCamForm: the
// compressor (with its own configuration dialog), the frame size out of the
// offered resolutions, the frames per second out of the offered rates and
// the folder of the video files. OK stores the choice through the plug-in's
// setters; a list without a selection stores its default (320 x 240, 15
// frames per second, the default compressor).
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "client/shell/ModalBaseFrm.h"

namespace vcl {
class TButton;
class TComboBox;
class TEdit;
class TLabel;
}  // namespace vcl

class TScreenCamInstance;

class TScreenCamForm : public TBaseForm {
 public:
  TScreenCamForm(vcl::TComponent* owner, TScreenCamInstance* plugin);

  // Fills the lists and selects the plug-in's values (none when a value is
  // not offered).
  void LoadSettings();
  // Stores the dialog's choice through the plug-in's setters.
  void StoreSettings();

  void ConfigButtonClick();
  void OpenPathButtonClick();
  void SelectPathButtonClick();

  vcl::TLabel *CodecsLabel = nullptr, *ResolutionsLabel = nullptr, *FrameRatesLabel = nullptr,
              *PathLabel = nullptr;
  vcl::TComboBox *CodecsComboBox = nullptr, *ResolutionsComboBox = nullptr,
                 *FrameRatesComboBox = nullptr;
  vcl::TEdit* PathEdit = nullptr;
  vcl::TButton *ConfigButton = nullptr, *SelectPathButton = nullptr, *OpenPathButton = nullptr,
               *OkButton = nullptr, *CancelButton = nullptr;

 private:
  TScreenCamInstance* Plugin;
};

// The compressor's own configuration dialog (ICM_CONFIGURE), parent the
// window; nothing when the compressor does not open.
void ConfigureCodec(uint32_t fcc, HWND parent);
