// Graphics: colours and fonts of the user-interface layer.
//   TColor  an RGB value (0x00BBGGRR) or a system colour (clSystemColor
//           plus a GetSysColor index), as the controls store it;
//   TFont   a font description with a lazily made HFONT, shared by the
//           controls that follow their parent's font.
//
// Threads: user-interface thread only. Ownership: a TFont owns its HFONT
// and frees it when the description changes or the font is freed; callers
// never delete the handle they get.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vcl {

using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
constexpr TColor clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
constexpr TColor clInfoBk = clSystemColor | COLOR_INFOBK;
constexpr TColor clInfoText = clSystemColor | COLOR_INFOTEXT;

// The RGB value of a colour (system colours resolved now).
COLORREF ColorToRGB(TColor color);

// A solid brush of the colour from a small cache; valid until
// ReleaseCachedBrushes. Never delete it.
HBRUSH CachedBrush(TColor color);
void ReleaseCachedBrushes();

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

class TFont {
 public:
  TFont();
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  // Copies name, height, style and colour (not the listener).
  void Assign(const TFont& source);

  const std::wstring& Name() const { return FName; }
  void SetName(const std::wstring& name);
  // Negative: character height in pixels; positive: cell height.
  int Height() const { return FHeight; }
  void SetHeight(int height);
  // Points at 96 dpi (Height = -Size * 96 / 72).
  int Size() const;
  void SetSize(int points);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);

  // The font handle, made on first use.
  HFONT Handle();

  // Called after every change (the owning control repaints and tells the
  // children that follow its font).
  std::function<void()> OnChange;

 private:
  void Changed();

  std::wstring FName = L"Tahoma";
  int FHeight = -11;
  TFontStyles FStyle = 0;
  TColor FColor = clWindowText;
  HFONT FHandle = nullptr;
};

}  // namespace vcl
