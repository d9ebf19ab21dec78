// ScreenCamFrameFrm: the selection frame of the screen capture,
// TScreenCamFrameForm: a borderless, translucent, always-on-top window that
// the user drags and sizes over the game page. Dragging works from
// anywhere inside, sizing from its 3-pixel edges and 10-pixel corners; it
// never leaves the browser area and is never smaller than 200 x 200. A
// right click or leaving it for another window stores its rectangle
// (relative to the browser area) in the plug-in and hides it.
//   FrameHitTest     the hit zone of a screen point for the window's bounds.
//   ClampFramePos    a requested window position and size kept inside the
//                    browser area (the sizes first, then the position).
//
// Threads: user-interface thread only.
#pragma once

#include <windows.h>

#include "client/shell/ModalBaseFrm.h"

namespace vcl {
class TLabel;
}  // namespace vcl

class TScreenCamInstance;

constexpr int FrameMinSize = 200;

// HTCAPTION inside, the corner and edge codes on the border, HTNOWHERE
// outside the bounds.
LRESULT FrameHitTest(const RECT& bounds, POINT point);
// pos as WM_WINDOWPOSCHANGING gives it; current: the window's bounds now.
void ClampFramePos(WINDOWPOS& pos, const RECT& current, const RECT& browser);

class TScreenCamFrameForm : public TBaseForm {
 public:
  TScreenCamFrameForm(vcl::TComponent* owner, TScreenCamInstance* instance);

  void WndProc(vcl::TMessage& message) override;
  // Stores RelativeRect in the plug-in and hides the frame.
  void FormDeactivate();

  TScreenCamInstance* Instance;
  RECT RelativeRect{0, 0, FrameMinSize, FrameMinSize};
  vcl::TLabel *MessageLabel = nullptr, *BoundsLabel = nullptr;

 private:
  void PlaceLabels();
  void PaintBars(HDC dc);
};
