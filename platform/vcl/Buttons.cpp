#include "platform/vcl/Buttons.h"

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 23, 22);
}

void TSpeedButton::SetFlat(bool value) {
  FFlat = value;
  Invalidate();
}

void TSpeedButton::SetDown(bool value) {
  if (FGroupIndex == 0) value = false;
  if (value == FDown) return;
  if (!value && !FAllowAllUp) {
    // The last button of a group stays down unless all may be up.
    bool otherDown = false;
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
        other->FDown = false;
        other->Invalidate();
      }
    }
  }
  Invalidate();
}

void TSpeedButton::Click() {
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
  FPressed = false;
  if (FFlat) Invalidate();
  TGraphicControl::MouseLeave();
}

void TSpeedButton::Paint(HDC dc) {
  RECT r{0, 0, Width(), Height()};
  const bool sunken = FDown || FPressed;
  FillRect(dc, &r, CachedBrush(FDown && !FPressed ? clBtnHighlight : Color()));
  if (!FFlat || FMouseInControl || sunken)
    DrawEdge(dc, &r, sunken ? (FFlat ? BDR_SUNKENOUTER : EDGE_SUNKEN)
                            : (FFlat ? BDR_RAISEDINNER : EDGE_RAISED),
             BF_RECT);
  const int shift = sunken ? 1 : 0;
  const std::wstring text = Caption();
  int textLeft = 0;
  if (!FGlyph.Empty()) {
    const int x = text.empty() ? (Width() - FGlyph.Width()) / 2 : 4;
    const int y = (Height() - FGlyph.Height()) / 2;
    TCanvas canvas(dc);
    canvas.Draw(x + shift, y + shift, FGlyph);
    textLeft = x + FGlyph.Width();
  }
  if (!text.empty()) {
    RECT textRect{textLeft + shift, shift, Width() + shift, Height() + shift};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(Enabled() ? Font().Color() : clGrayText));
    DrawTextW(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

}  // namespace vcl
