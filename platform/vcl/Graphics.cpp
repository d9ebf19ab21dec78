/*
 * Wraps GDI drawing so that callers set plain properties and the matching GDI objects are created
 * or fetched at the moment of use. Fonts and brushes come from two caches shared by the whole
 * program, while each canvas makes its own pens. A canvas selects its objects just before drawing,
 * remembers what the device context held before, and puts that back when it leaves the context. A
 * bitmap keeps its pixels in a DIB section, reachable both as memory and through its canvas; a
 * change of size or format replaces that section, so row pointers and handles taken earlier become
 * invalid.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "common/Exceptions.h"
#include "common/HandleUtil.h"

namespace vcl {

namespace {

// User-interface thread only; freed by ReleaseCachedBrushes.
std::map<COLORREF, HBRUSH>* BrushCache = nullptr;
// User-interface thread only; freed by ReleaseCachedFonts.
using TFontKey = std::tuple<std::wstring, int, TFontStyles>;
std::map<TFontKey, HFONT>* FontCache = nullptr;

HFONT MakeFont(const std::wstring& name, int height, TFontStyles style) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = (style & fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (style & fsItalic) ? 1 : 0;
  lf.lfUnderline = (style & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  // Copies at most LF_FACESIZE - 1 characters and always terminates, so a longer face name is cut
  // rather than overrunning the fixed array.
  lstrcpynW(lf.lfFaceName, name.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

}  // namespace

COLORREF ColorToRGB(TColor color) {
  // A top byte of FF marks a system colour and the low byte is its index: clBtnFace is 0xFF00000F
  // with COLOR_BTNFACE 15, so GetSysColor(15) is asked. Other values just lose their top byte,
  // which turns clNone into white and clDefault into black.
  if ((color & clSystemColor) == clSystemColor) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color) & 0xFFFFFF;
}

HBRUSH CachedBrush(TColor color) {
  if (!BrushCache) BrushCache = new std::map<COLORREF, HBRUSH>;
  // The key is the resolved RGB, not the TColor. When the user changes the system colours, the
  // same clBtnFace leads to a different entry instead of a brush in the old colour.
  const COLORREF rgb = ColorToRGB(color);
  auto found = BrushCache->find(rgb);
  if (found != BrushCache->end()) return found->second;
  HBRUSH brush = CreateSolidBrush(rgb);
  (*BrushCache)[rgb] = brush;
  return brush;
}

void ReleaseCachedBrushes() {
  if (!BrushCache) return;
  for (auto& entry : *BrushCache) DeleteObject(entry.second);
  delete BrushCache;
  // Null makes the next CachedBrush start a new map.
  BrushCache = nullptr;
}

TFont::TFont() = default;

TFont::~TFont() = default;

void ReleaseCachedFonts() {
  if (!FontCache) return;
  for (auto& entry : *FontCache) DeleteObject(entry.second);
  delete FontCache;
  FontCache = nullptr;
}

// Writes the fields directly instead of through the setters, so the listener is called once for
// the whole copy, even when nothing differs.
void TFont::Assign(const TFont& source) {
  FName = source.FName;
  FHeight = source.FHeight;
  FStyle = source.FStyle;
  FColor = source.FColor;
  Changed();
}

void TFont::SetName(const std::wstring& name) {
  if (name == FName) return;
  FName = name;
  Changed();
}

void TFont::SetHeight(int height) {
  if (height == FHeight) return;
  FHeight = height;
  Changed();
}

// MulDiv rounds to the nearest integer. The default height -11 gives 8.25, so 8 points, and
// SetSize(8) gives 10.67, so -11 again. A positive height yields a negative size.
int TFont::Size() const { return -MulDiv(FHeight, 72, 96); }

void TFont::SetSize(int points) { SetHeight(-MulDiv(points, 96, 72)); }

void TFont::SetStyle(TFontStyles style) {
  if (style == FStyle) return;
  FStyle = style;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  Changed();
}

HFONT TFont::Handle() {
  if (!FHandle) {
    if (!FontCache) FontCache = new std::map<TFontKey, HFONT>;
    // The map inserts a null entry for a new key, and the reference lets the next line fill it in
    // place. If creation fails the entry stays null, so a later call tries again. Colour is not
    // part of the key because SelectFont applies it to the device context.
    HFONT& cached = (*FontCache)[TFontKey(FName, FHeight, FStyle)];
    if (!cached) cached = MakeFont(FName, FHeight, FStyle);
    FHandle = cached;
  }
  return FHandle;
}

void TFont::Changed() {
  // Only the reference is dropped, since the cache owns the font and other TFont objects may share
  // it. Clearing it before OnChange means a listener that calls Handle gets the font for the new
  // values.
  FHandle = nullptr;
  if (OnChange) OnChange();
}


// ---------------------------------------------------------------- TCanvas

TCanvas::~TCanvas() { RestoreObjects(); }

// The old context must still exist here, because its original objects are selected back into it.
// Setting the same handle again changes nothing and keeps the saved objects.
void TCanvas::SetHandle(HDC dc) {
  if (dc == FHandle) return;
  RestoreObjects();
  FHandle = dc;
}

void TCanvas::RestoreObjects() {
  if (FHandle) {
    if (FOldPen) SelectObject(FHandle, FOldPen);
    if (FOldBrush) SelectObject(FHandle, FOldBrush);
    if (FOldFont) SelectObject(FHandle, FOldFont);
  }
  // Cleared so that the first selection into the next context records that context's own objects.
  // The pen is deleted only after the old one is back in place, as GDI does not delete a pen that
  // is still selected. Font and brush stay alive in their caches.
  FOldPen = FOldBrush = FOldFont = nullptr;
  if (FPenHandle) DeleteObject(FPenHandle);
  FPenHandle = nullptr;
}

// Makes a new pen on each call, because Pen() hands out a reference whose fields can change
// without notice. CreatePen honours dashes and dots only up to width 1; wider lines come out
// solid.
void TCanvas::SelectPen() {
  HPEN pen = nullptr;
  if (FPen.Style == psClear) {
    pen = CreatePen(PS_NULL, 0, 0);
  } else {
    const int style = FPen.Style == psDash ? PS_DASH : FPen.Style == psDot ? PS_DOT : PS_SOLID;
    pen = CreatePen(style, FPen.Width, ColorToRGB(FPen.Color));
  }
  HGDIOBJ old = SelectObject(FHandle, pen);
  // Only the first selection returns the context's original pen; later ones return this canvas's
  // previous pen, which must not overwrite the saved one. That previous pen is now deselected and
  // can be deleted.
  if (!FOldPen) FOldPen = old;
  if (FPenHandle) DeleteObject(FPenHandle);
  FPenHandle = pen;
}

void TCanvas::SelectBrush() {
  HGDIOBJ brush = FBrush.Style == bsClear ? GetStockObject(NULL_BRUSH)
                                          : static_cast<HGDIOBJ>(CachedBrush(FBrush.Color));
  HGDIOBJ old = SelectObject(FHandle, brush);
  if (!FOldBrush) FOldBrush = old;
}

void TCanvas::SelectFont() {
  HGDIOBJ old = SelectObject(FHandle, FFont.Handle());
  if (!FOldFont) FOldFont = old;
  SetTextColor(FHandle, ColorToRGB(FFont.Color()));
  // The brush decides the text background: bsClear leaves what is behind the letters, otherwise
  // the character cells are filled with the brush colour.
  if (FBrush.Style == bsClear) {
    SetBkMode(FHandle, TRANSPARENT);
  } else {
    SetBkMode(FHandle, OPAQUE);
    SetBkColor(FHandle, ColorToRGB(FBrush.Color));
  }
}

void TCanvas::FillRect(const RECT& rect) {
  if (FBrush.Style != bsClear) ::FillRect(FHandle, &rect, CachedBrush(FBrush.Color));
}

// Uses the brush colour, not the pen, and draws the frame even when the brush is bsClear.
void TCanvas::FrameRect(const RECT& rect) { ::FrameRect(FHandle, &rect, CachedBrush(FBrush.Color)); }

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  SelectPen();
  SelectBrush();
  ::Rectangle(FHandle, left, top, right, bottom);
}

// The current position lives in the device context, so it does not carry over to another one after
// SetHandle.
void TCanvas::MoveTo(int x, int y) { MoveToEx(FHandle, x, y, nullptr); }

void TCanvas::LineTo(int x, int y) {
  SelectPen();
  ::LineTo(FHandle, x, y);
}

void TCanvas::TextOut(int x, int y, const std::wstring& text) {
  SelectFont();
  ::TextOutW(FHandle, x, y, text.c_str(), static_cast<int>(text.size()));
}

void TCanvas::TextRect(const RECT& rect, int x, int y, const std::wstring& text) {
  SelectFont();
  // ETO_OPAQUE fills the whole rectangle with the background colour SelectFont has just set. With
  // bsClear the text is only clipped and the rectangle keeps its contents.
  const UINT options = ETO_CLIPPED | (FBrush.Style == bsClear ? 0 : ETO_OPAQUE);
  ExtTextOutW(FHandle, x, y, options, &rect, text.c_str(), static_cast<UINT>(text.size()),
              nullptr);
}

int TCanvas::DrawText(const std::wstring& text, RECT& rect, UINT flags) {
  SelectFont();
  return ::DrawTextW(FHandle, text.c_str(), static_cast<int>(text.size()), &rect, flags);
}

SIZE TCanvas::TextExtent(const std::wstring& text) {
  SelectFont();
  SIZE size{};
  GetTextExtentPoint32W(FHandle, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  // A 16 by 16 picture at 10, 20 gets the rectangle 10, 20, 26, 36, so a bitmap is drawn without
  // stretching.
  graphic.Draw(*this, RECT{x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const RECT& rect, TGraphic& graphic) { graphic.Draw(*this, rect); }

TColor TCanvas::Pixel(int x, int y) const {
  // Outside the clipping region GetPixel returns CLR_INVALID, which arrives here as -1.
  return static_cast<TColor>(GetPixel(FHandle, x, y));
}

void TCanvas::SetPixel(int x, int y, TColor color) { ::SetPixel(FHandle, x, y, ColorToRGB(color)); }

// ---------------------------------------------------------------- TBitmap

TBitmap::TBitmap() {
  FPalette.resize(256);
  for (int i = 0; i < 256; ++i) {
    const BYTE v = static_cast<BYTE>(i);
    FPalette[i] = RGBQUAD{v, v, v, 0};
  }
}

TBitmap::~TBitmap() { FreeImage(); }

// Order matters: the canvas first puts its original objects back into the memory DC, then the
// bitmap is deselected, then the DC and the bitmap are deleted. The canvas object itself survives
// with its font, pen and brush settings. Width and height are left alone, as Rebuild needs them.
void TBitmap::FreeImage() {
  if (FCanvas) FCanvas->SetHandle(nullptr);
  if (FDC) {
    SelectObject(FDC, FOldBitmap);
    DeleteDC(FDC);
    FDC = nullptr;
  }
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
  FBits = nullptr;
}

void TBitmap::SetSize(int width, int height) {
  FWidth = std::max(0, width);
  FHeight = std::max(0, height);
  Rebuild();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  // pfDevice is stored as pf32bit. A real change of format discards the pixels; asking for the
  // current format keeps them.
  if (format == pfDevice) format = pf32bit;
  if (format == FPixelFormat) return;
  FPixelFormat = format;
  Rebuild();
}

void TBitmap::SetPalette(const std::vector<RGBQUAD>& palette) {
  FPalette = palette;
  // Exactly 256 entries must remain, because Rebuild and the file methods copy that many. A
  // shorter palette is padded with black, a longer one is cut.
  FPalette.resize(256);
  // SetDIBColorTable works on the bitmap selected into a DC, and Canvas() makes sure this one is.
  // The pixel indexes stay as they are and only their colours change.
  if (FHandle && FPixelFormat == pf8bit) SetDIBColorTable(Canvas().Handle(), 0, 256, FPalette.data());
}

int TBitmap::BytesPerLine() const {
  const int bits = FPixelFormat == pf8bit ? 8 : FPixelFormat == pf24bit ? 24 : 32;
  // Rounds the row up to whole 32-bit units. Five pixels at 24 bits are 120 bits: (120 + 31) / 32
  // is 4, times 4 gives 16 bytes, of which the last is padding.
  return ((FWidth * bits + 31) / 32) * 4;
}

void TBitmap::Rebuild() {
  FreeImage();
  // An empty bitmap has no section, so the handle and bits stay null and ScanLine throws.
  if (FWidth == 0 || FHeight == 0) return;
  struct {
    BITMAPINFOHEADER Header;
    RGBQUAD Colors[256];
  } info{};
  info.Header.biSize = sizeof(BITMAPINFOHEADER);
  info.Header.biWidth = FWidth;
  info.Header.biHeight = -FHeight;  // top-down
  info.Header.biPlanes = 1;
  info.Header.biBitCount = FPixelFormat == pf8bit ? 8 : FPixelFormat == pf24bit ? 24 : 32;
  info.Header.biCompression = BI_RGB;
  if (FPixelFormat == pf8bit) {
    info.Header.biClrUsed = 256;
    std::memcpy(info.Colors, FPalette.data(), sizeof(info.Colors));
  }
  void* bits = nullptr;
  FHandle = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                             nullptr, 0);
  if (!FHandle) throw Exception(L"Out of system resources");
  FBits = static_cast<uint8_t*>(bits);
  std::memset(FBits, 0, static_cast<size_t>(BytesPerLine()) * FHeight);
}

uint8_t* TBitmap::ScanLine(int row) {
  if (!FBits || row < 0 || row >= FHeight) throw Exception(L"Scan line index out of range");
  // GDI may still hold batched drawing calls; flushing them makes the memory show everything drawn
  // so far. Drawing done after this call needs another flush before the pointer is read again.
  GdiFlush();
  return FBits + static_cast<size_t>(row) * BytesPerLine();
}

HBITMAP TBitmap::Handle() { return FHandle; }

TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
  if (!FDC && FHandle) {
    FDC = CreateCompatibleDC(nullptr);
    FOldBitmap = SelectObject(FDC, FHandle);
  }
  // Without a section FDC is null, so the canvas of an empty bitmap has no context to draw on.
  FCanvas->SetHandle(FDC);
  return *FCanvas;
}

void TBitmap::Assign(TBitmap& source) {
  FPixelFormat = source.FPixelFormat;
  FAlphaFormat = source.FAlphaFormat;
  FPalette = source.FPalette;
  // Format and palette are set first because Rebuild reads both. Afterwards the two bitmaps have
  // equal row lengths and heights, so a single block copy fits, padding included.
  SetSize(source.FWidth, source.FHeight);
  if (FBits && source.FBits) {
    GdiFlush();
    std::memcpy(FBits, source.FBits, static_cast<size_t>(BytesPerLine()) * FHeight);
  }
}

void TBitmap::Draw(TCanvas& canvas, const RECT& rect) {
  if (!FHandle) return;
  HDC source = Canvas().Handle();
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The alpha path also handles stretching. The constant alpha 255 leaves the per-pixel values
  // alone in charge.
  if (FPixelFormat == pf32bit && FAlphaFormat == afPremultiplied) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(canvas.Handle(), rect.left, rect.top, w, h, source, 0, 0, FWidth, FHeight,
                  blend);
  } else if (w == FWidth && h == FHeight) {
    BitBlt(canvas.Handle(), rect.left, rect.top, w, h, source, 0, 0, SRCCOPY);
  } else {
    SetStretchBltMode(canvas.Handle(), HALFTONE);
    StretchBlt(canvas.Handle(), rect.left, rect.top, w, h, source, 0, 0, FWidth, FHeight, SRCCOPY);
  }
}

void TBitmap::LoadFromFile(const std::wstring& path) {
  auto loaded = static_cast<HBITMAP>(
      LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!loaded) throw Exception(L"Cannot open the bitmap file " + path);
  DIBSECTION dib{};
  GetObjectW(loaded, sizeof(dib), &dib);
  // Depths other than 8 and 24, such as 1, 4 or 16 bits, become 32-bit, and the BitBlt below
  // converts the pixels.
  FPixelFormat = dib.dsBm.bmBitsPixel == 8 ? pf8bit : dib.dsBm.bmBitsPixel == 24 ? pf24bit : pf32bit;
  if (FPixelFormat == pf8bit) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, loaded);
    // The colours must be read before SetSize, which builds the new section from FPalette.
    GetDIBColorTable(dc, 0, 256, FPalette.data());
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  SetSize(dib.dsBm.bmWidth, std::abs(dib.dsBm.bmHeight));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, loaded);
  BitBlt(Canvas().Handle(), 0, 0, FWidth, FHeight, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(loaded);
}

// Returns false at the first failed write. Rows go out last to first, matching the positive height
// in the saved header, and include their padding, as the format also aligns rows to 4 bytes.
bool TBitmap::WriteRowsBottomUp(HANDLE out) {
  DWORD written = 0;
  for (int row = FHeight - 1; row >= 0; --row)
    if (!WriteFile(out, ScanLine(row), static_cast<DWORD>(BytesPerLine()), &written, nullptr))
      return false;
  return true;
}

void TBitmap::SaveToFile(const std::wstring& path) {
  const int bits = FPixelFormat == pf8bit ? 8 : FPixelFormat == pf24bit ? 24 : 32;
  const int colors = bits == 8 ? 256 : 0;
  const DWORD imageSize = static_cast<DWORD>(BytesPerLine()) * FHeight;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = FWidth;
  header.biHeight = FHeight;  // bottom-up, as every reader expects
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bits);
  header.biClrUsed = colors;
  header.biSizeImage = imageSize;
  file.bfType = 0x4D42;
  // Pixels start after both headers and the colour table: 14 + 40 = 54 bytes, or 54 + 1024 = 1078
  // for 8-bit. A 5 by 2 bitmap at 24 bits has 32 bytes of pixels, so its file size is 86.
  file.bfOffBits = sizeof(file) + sizeof(header) + colors * sizeof(RGBQUAD);
  file.bfSize = file.bfOffBits + imageSize;
  TFileHandleOwner owner(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE out = owner.get();
  if (out == INVALID_HANDLE_VALUE) throw Exception(L"Cannot create file \"" + path + L"\"");
  DWORD written = 0;
  GdiFlush();
  bool ok = WriteFile(out, &file, sizeof(file), &written, nullptr) &&
            WriteFile(out, &header, sizeof(header), &written, nullptr) &&
            (!colors || WriteFile(out, FPalette.data(), colors * sizeof(RGBQUAD), &written, nullptr)) &&
            WriteRowsBottomUp(out);
  // The handle goes before DeleteFileW, since a file opened with share mode 0 cannot be deleted
  // while open. A failed save thus leaves no partial file, but the earlier file of that name is
  // already gone through CREATE_ALWAYS.
  owner.reset();
  if (!ok) {
    DeleteFileW(path.c_str());
    throw Exception(L"Cannot write file \"" + path + L"\"");
  }
}

// ------------------------------------------------------------------ TIcon

TIcon::~TIcon() {
  if (FHandle) DestroyIcon(FHandle);
}

void TIcon::SetHandle(HICON icon) {
  // Passing the current handle again must not destroy it; the size is then simply measured anew.
  // Null empties the icon and leaves both sizes 0.
  if (FHandle && FHandle != icon) DestroyIcon(FHandle);
  FHandle = icon;
  FWidth = FHeight = 0;
  ICONINFO info{};
  if (icon && GetIconInfo(icon, &info)) {
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
    FWidth = bm.bmWidth;
    // A monochrome icon has no colour bitmap, and its mask holds two images stacked, so a 32 by 64
    // mask means a height of 32. GetIconInfo hands over copies of the bitmaps, which are deleted
    // below.
    FHeight = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
}

// A missing resource raises nothing: the old icon is replaced by an empty one. Size 0 takes the
// resource's own size.
void TIcon::LoadFromResourceName(const std::wstring& name, int size) {
  SetHandle(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), name.c_str(), IMAGE_ICON, size, size, 0)));
}

void TIcon::Draw(TCanvas& canvas, const RECT& rect) {
  if (FHandle)
    DrawIconEx(canvas.Handle(), rect.left, rect.top, FHandle, rect.right - rect.left,
               rect.bottom - rect.top, 0, nullptr, DI_NORMAL);
}

void TIcon::LoadFromFile(const std::wstring& path) {
  auto icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0,
                                            LR_LOADFROMFILE | LR_DEFAULTSIZE));
  // Throws before SetHandle, so a failed load keeps the current icon.
  if (!icon) throw Exception(L"Cannot open the icon file " + path);
  SetHandle(icon);
}

void TIcon::SaveToFile(const std::wstring& path) {
  throw Exception(L"Icons cannot be saved: " + path);
}

}  // namespace vcl
