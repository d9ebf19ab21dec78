// VelAboutFrm: the about box: the product's version line and a close area
// that lights up under the mouse; a click on it or Escape closes the box.
// Ctrl+Alt+B plays the "sp_wav" sound and starts a small picture bouncing
// inside the window.
#pragma once

#include "client/shell/ModalBaseFrm.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class TAboutForm : public TModalBaseForm {
 public:
  explicit TAboutForm(vcl::TComponent* owner);
  vcl::TLabel* VersionLabel;
  vcl::TPanel* CloseArea;
  vcl::TPanel* BouncePicture;
  vcl::TTimer* BounceTimer;
  bool CloseHighlighted = false;

  // The hidden animation: sound, then a move every 20 ms.
  void StartBounce();
  // One step: a pixel right and down, turning back at the window's edges.
  void BounceStep();

 private:
  void SetCloseHighlight(bool on);
  int FDeltaX = 1;
  int FDeltaY = 1;
};
