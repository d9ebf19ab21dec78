// Buttons: the speed button, a button painted on its parent: flat (a frame
// only while the mouse is over it), with a glyph left of the caption, Down
// (pressed) and GroupIndex (buttons of one group are down one at a time;
// AllowAllUp lets the last one come up). Its hint is the control's Hint.
//
// Glyph strips: the glyph picture may hold NumGlyphs (1..4) images of equal
// width side by side, for the states up, disabled, pressed (the mouse
// holds it) and down, in that order. A state without an image of its own
// borrows one: disabled is the up image greyed, pressed is the up image,
// down is the pressed image when there is one, else the up image.
// LoadGlyphStrip fills a button from a picture of square images, turning a
// picture of two (up, down) into a strip of four: up, up, down, down.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

namespace vcl {

enum TButtonState : uint8_t { bsUp, bsDisabled, bsPressed, bsExclusive };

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
  // Images in the glyph picture (1..4; clamped).
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int value);
  // The strip image a state is drawn with, before greying (see above).
  int GlyphIndex(TButtonState state) const;
  TButtonState State() const;

  void Click() override;
  void WndProc(TMessage& message) override;

 protected:
  void Paint(HDC dc) override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  void DrawGlyph(HDC dc, int x, int y);
  void MakeGreyGlyph(int glyphWidth);

  TBitmap FGlyph;
  TBitmap FGreyGlyph;  // the up image greyed, made on first use
  int FNumGlyphs = 1;
  bool FFlat = false;
  bool FDown = false;
  bool FPressed = false;
  bool FMouseInControl = false;
  int FGroupIndex = 0;
  bool FAllowAllUp = false;
};

// The glyph count of a picture of square images: its width divided by its
// height, at least 1.
int GlyphCountOf(int width, int height);
// Copies the picture into the button's glyph with its glyph count; a
// picture of two images becomes a strip of four (up, up, down, down). An
// empty picture leaves the button unchanged.
void LoadGlyphStrip(TSpeedButton& button, TBitmap& picture);

}  // namespace vcl
