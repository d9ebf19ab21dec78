// PopupBaseFrm: the base of the engine's pop-up windows: joins the topmost
// band each time it is shown, without being moved, resized or activated.
// Threads: main thread.
#pragma once

#include "platform/vcl/Forms.h"

class TPopupBaseForm : public vcl::TForm {
 public:
  explicit TPopupBaseForm(vcl::TComponent* owner);
  void FormShow(::TObject* sender);
};
