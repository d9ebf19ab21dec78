// ChatPanelHeightFrm: the three chat panel heights (default, minimum,
// maximum), stored as "a;b;c" in the settings (key ChatPanelHeights).
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

class TChatPanelHeightForm : public vcl::TForm {
 public:
  explicit TChatPanelHeightForm(vcl::TComponent* owner);
  vcl::TSpinEdit* Heights[3];
  vcl::TButton* OkButton;
  vcl::TButton* CancelButton;
  // Writes the three values joined by ";".
  void OkClick(::TObject* sender);
};
