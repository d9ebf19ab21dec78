/*
 * Draws a push button that can show a glyph and a caption and can latch down as one of a group of
 * siblings under the same parent. Mouse messages and clicks change the pressed, hover and down
 * flags and invalidate the control; Paint later reads those flags and picks the fill, edge, offset
 * and glyph cell from them. The glyph is a horizontal strip of one to four equal cells, and a grey
 * copy is built on first need and kept until the glyph count is set again. Code that replaces the
 * strip must therefore call SetNumGlyphs afterwards, as LoadGlyphStrip does.
 */
#include "platform/vcl/Buttons.h"

#include <algorithm>
#include <cstring>

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 23, 22);
}

void TSpeedButton::SetFlat(bool value) {
  FFlat = value;
  Invalidate();
}

void TSpeedButton::SetDown(bool value) {
  // Group 0 means no group, and such a button can never latch.
  if (FGroupIndex == 0) value = false;
  if (value == FDown) return;
  if (!value && !FAllowAllUp) {
    // The last button of a group stays down unless all may be up.
    bool otherDown = false;
    // Without a parent no sibling is found, so a down button that may not go up stays down.
    for (int i = 0; Parent() && i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other && other != this && other->FGroupIndex == FGroupIndex && other->FDown)
        otherDown = true;
    }
    if (!otherDown) return;
  }
  FDown = value;
  if (value && Parent()) {
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other && other != this && other->FGroupIndex == FGroupIndex && other->FDown) {
        // The flag is cleared directly, so the all-up rule above is not run again for each
        // sibling.
        other->FDown = false;
        other->Invalidate();
      }
    }
  }
  Invalidate();
}

void TSpeedButton::SetNumGlyphs(int value) {
  FNumGlyphs = std::clamp(value, 1, 4);
  FGreyGlyph.SetSize(0, 0);
  Invalidate();
}

// Disabled wins over pressed, and pressed over down.
TButtonState TSpeedButton::State() const {
  if (!Enabled()) return bsDisabled;
  if (FPressed) return bsPressed;
  return FDown ? bsExclusive : bsUp;
}

// A strip too short for a state falls back: down uses cell 3 of four, shares the pressed cell 2 of
// three, and otherwise uses cell 0.
int TSpeedButton::GlyphIndex(TButtonState state) const {
  switch (state) {
    case bsDisabled: return FNumGlyphs >= 2 ? 1 : 0;
    case bsPressed: return FNumGlyphs >= 3 ? 2 : 0;
    case bsExclusive: return FNumGlyphs >= 4 ? 3 : FNumGlyphs >= 3 ? 2 : 0;
    case bsUp: break;
  }
  return 0;
}

void TSpeedButton::MakeGreyGlyph(int glyphWidth) {
  TBitmap source;
  source.SetSize(glyphWidth, FGlyph.Height());
  BitBlt(source.Canvas().Handle(), 0, 0, glyphWidth, FGlyph.Height(), FGlyph.Canvas().Handle(), 0,
         0, SRCCOPY);
  // GDI may batch the blit, so it is flushed before the pixels are read directly.
  GdiFlush();
  FGreyGlyph.SetSize(glyphWidth, FGlyph.Height());
  FGreyGlyph.SetAlphaFormat(FGlyph.AlphaFormat());
  for (int y = 0; y < FGlyph.Height(); ++y) {
    const uint8_t* in = source.ScanLine(y);
    uint8_t* out = FGreyGlyph.ScanLine(y);
    for (int x = 0; x < glyphWidth; ++x, in += 4, out += 4) {
      // Luminance, lightened half-way towards white (or towards the alpha
      // of a premultiplied pixel).
      const int grey = (in[2] * 77 + in[1] * 150 + in[0] * 29) >> 8;
      const int top = FGlyph.AlphaFormat() == afPremultiplied ? in[3] : 255;
      const uint8_t value = static_cast<uint8_t>((grey + top) / 2);
      out[0] = out[1] = out[2] = value;
      out[3] = in[3];
    }
  }
}

void TSpeedButton::DrawGlyph(HDC dc, int x, int y) {
  const int glyphWidth = FGlyph.Width() / FNumGlyphs;
  const int h = FGlyph.Height();
  const TButtonState state = State();
  int index = GlyphIndex(state);
  HDC source = FGlyph.Canvas().Handle();
  bool premultiplied = FGlyph.PixelFormat() == pf32bit && FGlyph.AlphaFormat() == afPremultiplied;
  // Index 0 here means the strip has no disabled cell, so the grey copy stands in. It holds a
  // single cell, hence the source offset of 0 below.
  if (state == bsDisabled && index == 0) {
    if (FGreyGlyph.Empty()) MakeGreyGlyph(glyphWidth);
    source = FGreyGlyph.Canvas().Handle();
    premultiplied = FGreyGlyph.AlphaFormat() == afPremultiplied;
  } else {
    index = std::min(index, FNumGlyphs - 1);
  }
  const int sourceX = source == FGlyph.Canvas().Handle() ? index * glyphWidth : 0;
  if (premultiplied) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, x, y, glyphWidth, h, source, sourceX, 0, glyphWidth, h, blend);
  } else {
    BitBlt(dc, x, y, glyphWidth, h, source, sourceX, 0, SRCCOPY);
  }
}

void TSpeedButton::Click() {
  // Without all-up, clicking a button that is already down asks for true again and SetDown returns
  // early.
  if (FGroupIndex != 0) SetDown(FAllowAllUp ? !FDown : true);
  TGraphicControl::Click();
}

void TSpeedButton::WndProc(TMessage& m) {
  if (m.Msg == WM_LBUTTONDOWN && Enabled()) {
    FPressed = true;
    Invalidate();
  } else if (m.Msg == WM_LBUTTONUP && FPressed) {
    FPressed = false;
    Invalidate();
  }
  TGraphicControl::WndProc(m);
}

void TSpeedButton::MouseEnter() {
  FMouseInControl = true;
  if (FFlat) Invalidate();
  TGraphicControl::MouseEnter();
}

void TSpeedButton::MouseLeave() {
  FMouseInControl = false;
  // Dragging off the button cancels the pressed look, and a later release finds nothing to undo.
  FPressed = false;
  if (FFlat) Invalidate();
  TGraphicControl::MouseLeave();
}

void TSpeedButton::Paint(HDC dc) {
  RECT r{0, 0, Width(), Height()};
  const bool sunken = FDown || FPressed;
  FillRect(dc, &r, CachedBrush(FDown && !FPressed ? clBtnHighlight : Color()));
  // A flat button shows an edge only under the mouse or while sunken.
  if (!FFlat || FMouseInControl || sunken)
    DrawEdge(dc, &r, sunken ? (FFlat ? BDR_SUNKENOUTER : EDGE_SUNKEN)
                            : (FFlat ? BDR_RAISEDINNER : EDGE_RAISED),
             BF_RECT);
  const int shift = sunken ? 1 : 0;
  const std::wstring text = Caption();
  int textLeft = 0;
  if (!FGlyph.Empty()) {
    const int glyphWidth = FGlyph.Width() / FNumGlyphs;
    const int x = text.empty() ? (Width() - glyphWidth) / 2 : 4;
    const int y = (Height() - FGlyph.Height()) / 2;
    DrawGlyph(dc, x + shift, y + shift);
    textLeft = x + glyphWidth;
  }
  if (!text.empty()) {
    RECT textRect{textLeft + shift, shift, Width() + shift, Height() + shift};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(Enabled() ? Font().Color() : clGrayText));
    DrawTextW(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

// Assumes square cells: 64 by 16 gives 4, and a strip narrower than it is high still gives 1.
int GlyphCountOf(int width, int height) {
  return height > 0 ? std::max(1, width / height) : 1;
}

void LoadGlyphStrip(TSpeedButton& button, TBitmap& picture) {
  if (picture.Empty()) return;
  const int count = GlyphCountOf(picture.Width(), picture.Height());
  TBitmap& glyph = button.Glyph();
  if (count != 2) {
    glyph.Assign(picture);
    button.SetNumGlyphs(count);
    return;
  }
  // A two-cell picture holds up and down, but cell 1 of a strip is read as disabled. It is spread
  // over four cells, so 32 by 16 becomes 64 by 16 and each state finds its picture.
  const int h = picture.Height();
  glyph.SetPixelFormat(pf32bit);
  glyph.SetAlphaFormat(picture.AlphaFormat());
  glyph.SetSize(4 * h, h);
  HDC source = picture.Canvas().Handle();
  HDC target = glyph.Canvas().Handle();
  const int order[4] = {0, 0, 1, 1};  // up, disabled, pressed, down
  for (int i = 0; i < 4; ++i) BitBlt(target, i * h, 0, h, h, source, order[i] * h, 0, SRCCOPY);
  GdiFlush();
  button.SetNumGlyphs(4);
}

}  // namespace vcl
