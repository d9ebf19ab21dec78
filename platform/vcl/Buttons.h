// Buttons: the speed button, a button painted on its parent: flat (a frame
// only while the mouse is over it), with a glyph left of the caption, Down
// (pressed) and GroupIndex (buttons of one group are down one at a time;
// AllowAllUp lets the last one come up). Its hint is the control's Hint.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);

  bool Flat() const { return FFlat; }
  void SetFlat(bool value);
  bool Down() const { return FDown; }
  // Setting Down in a group lifts the other buttons of the group.
  void SetDown(bool value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int value) { FGroupIndex = value; }
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool value) { FAllowAllUp = value; }
  // Drawn left of the caption (centred when there is none).
  TBitmap& Glyph() { return FGlyph; }
  bool MouseInControl() const { return FMouseInControl; }

  void Click() override;
  void WndProc(TMessage& message) override;

 protected:
  void Paint(HDC dc) override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  TBitmap FGlyph;
  bool FFlat = false;
  bool FDown = false;
  bool FPressed = false;
  bool FMouseInControl = false;
  int FGroupIndex = 0;
  bool FAllowAllUp = false;
};

}  // namespace vcl
