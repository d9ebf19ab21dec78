#include "platform/vcl/Graphics.h"

#include <map>

namespace vcl {

namespace {

// User-interface thread only; freed by ReleaseCachedBrushes.
std::map<COLORREF, HBRUSH>* BrushCache = nullptr;

}  // namespace

COLORREF ColorToRGB(TColor color) {
  if ((color & clSystemColor) == clSystemColor) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color) & 0xFFFFFF;
}

HBRUSH CachedBrush(TColor color) {
  if (!BrushCache) BrushCache = new std::map<COLORREF, HBRUSH>;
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
  BrushCache = nullptr;
}

TFont::TFont() = default;

TFont::~TFont() {
  if (FHandle) DeleteObject(FHandle);
}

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
    LOGFONTW lf{};
    lf.lfHeight = FHeight;
    lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
    lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    lstrcpynW(lf.lfFaceName, FName.c_str(), LF_FACESIZE);
    FHandle = CreateFontIndirectW(&lf);
  }
  return FHandle;
}

void TFont::Changed() {
  if (FHandle) {
    DeleteObject(FHandle);
    FHandle = nullptr;
  }
  if (OnChange) OnChange();
}

}  // namespace vcl
