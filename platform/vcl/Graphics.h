// Graphics: colours, fonts, pens, brushes, the canvas and the pictures
// drawn on it.
//   TColor   an RGB value (0x00BBGGRR) or a system colour (clSystemColor
//            plus a GetSysColor index), as the controls store it;
//   TFont    a font description whose HFONT comes from a program-wide
//            font cache (one handle per name, height and style);
//   TPen, TBrush  line and fill descriptions of a canvas;
//   TCanvas  drawing on a device context: FillRect, FrameRect, Rectangle,
//            lines, TextOut/TextRect/DrawText, Draw/StretchDraw, pixels;
//   TGraphic the base of the pictures; TBitmap a DIB section of 8 (with a
//            palette), 24 or 32 bits per pixel with scan-line access and
//            a canvas of its own; TIcon an icon handle.
//
// Threads: user-interface thread only. Ownership: cached fonts and brushes
// live until ReleaseCachedFonts/ReleaseCachedBrushes; callers never delete
// the handles they get. A picture owns its GDI handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  // The font handle from the font cache.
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

// Frees every cached font (at program end; handles given out die).
void ReleaseCachedFonts();

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psClear };
enum TBrushStyle : uint8_t { bsSolid, bsClear };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

class TGraphic;

class TCanvas {
 public:
  TCanvas() = default;
  explicit TCanvas(HDC dc) : FHandle(dc) {}
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The device context (not owned).
  HDC Handle() const { return FHandle; }
  void SetHandle(HDC dc);

  TFont& Font() { return FFont; }
  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }

  void FillRect(const RECT& rect);
  void FrameRect(const RECT& rect);
  // Outline with the pen, filled with the brush.
  void Rectangle(int left, int top, int right, int bottom);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Text in the font (background from the brush unless bsClear).
  void TextOut(int x, int y, const std::wstring& text);
  // Text at x, y clipped to the rectangle, which is filled first.
  void TextRect(const RECT& rect, int x, int y, const std::wstring& text);
  // DrawTextW with the canvas' font; DT_CALCRECT updates the rectangle.
  int DrawText(const std::wstring& text, RECT& rect, UINT flags);
  SIZE TextExtent(const std::wstring& text);
  int TextWidth(const std::wstring& text) { return TextExtent(text).cx; }
  int TextHeight(const std::wstring& text) { return TextExtent(text).cy; }
  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const RECT& rect, TGraphic& graphic);
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

 private:
  void SelectPen();
  void SelectBrush();
  void SelectFont();
  void RestoreObjects();

  HDC FHandle = nullptr;
  TFont FFont;
  TPen FPen;
  TBrush FBrush;
  HPEN FPenHandle = nullptr;
  HGDIOBJ FOldPen = nullptr, FOldBrush = nullptr, FOldFont = nullptr;
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual void Draw(TCanvas& canvas, const RECT& rect) = 0;
  // Raise EInvalidGraphic (Pictures) or Exception with the file's name on
  // failure.
  virtual void LoadFromFile(const std::wstring& path) = 0;
  virtual void SaveToFile(const std::wstring& path) = 0;
};

enum TPixelFormat : uint8_t { pfDevice, pf8bit, pf24bit, pf32bit };
// 32-bit pixels: premultiplied alpha (drawn with AlphaBlend) or ignored.
enum TAlphaFormat : uint8_t { afIgnored, afPremultiplied };

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  // A new size keeps nothing of the old pixels (all zero).
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat format);
  TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
  void SetAlphaFormat(TAlphaFormat format) { FAlphaFormat = format; }
  // The 256 palette entries of an 8-bit bitmap (a grey ramp at first).
  const std::vector<RGBQUAD>& Palette() const { return FPalette; }
  void SetPalette(const std::vector<RGBQUAD>& palette);

  // First byte of a row (row 0 at the top); rows are DWORD-aligned.
  uint8_t* ScanLine(int row);
  int BytesPerLine() const;
  HBITMAP Handle();
  // A canvas over a memory DC holding the bitmap.
  TCanvas& Canvas();

  void Assign(TBitmap& source);
  void Draw(TCanvas& canvas, const RECT& rect) override;
  // Windows .bmp files.
  void LoadFromFile(const std::wstring& path) override;
  void SaveToFile(const std::wstring& path) override;

 private:
  void Rebuild();
  void FreeImage();
  bool WriteRowsBottomUp(HANDLE out);

  int FWidth = 0, FHeight = 0;
  TPixelFormat FPixelFormat = pf32bit;
  TAlphaFormat FAlphaFormat = afIgnored;
  std::vector<RGBQUAD> FPalette;
  HBITMAP FHandle = nullptr;
  uint8_t* FBits = nullptr;
  HDC FDC = nullptr;
  HGDIOBJ FOldBitmap = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};

class TIcon : public TGraphic {
 public:
  TIcon() = default;
  ~TIcon() override;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  HICON Handle() const { return FHandle; }
  // Takes ownership of the icon.
  void SetHandle(HICON icon);
  // An icon resource of the program (null when missing).
  void LoadFromResourceName(const std::wstring& name, int size = 0);
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void Draw(TCanvas& canvas, const RECT& rect) override;
  void LoadFromFile(const std::wstring& path) override;
  // Not supported: icons are read, not written.
  void SaveToFile(const std::wstring& path) override;

 private:
  HICON FHandle = nullptr;
  int FWidth = 0, FHeight = 0;
};

}  // namespace vcl
