#include "setup/ui/sformpaint.h"

#include <algorithm>
#include <cmath>

#include "common/Exceptions.h"
#include "setup/ui/scoords.h"

namespace {

bool AllRadiiEqual(const TScaledRect& r) { return r.Left == r.Top && r.Top == r.Right && r.Right == r.Bottom; }

[[noreturn]] void RaiseInvalidRadii(const TScaledRect& r) {
  throw Exception(L"Skin parameter is not valid, " + RectFToStr({r.Left, r.Top, r.Right, r.Bottom}));
}

std::wstring Num(int32_t value) { return std::to_wstring(value); }

// Calls step for every border pixel: row 0, the last row and, with three
// rows or more, the first and last pixel of every row between.
template <class F>
void ForEachBorderPixel(TImage& image, F step) {
  if (!image.Pixels || image.Width <= 0 || image.Height <= 0) return;
  const int32_t w = image.Width, h = image.Height;
  for (int32_t x = 0; x < w; ++x) step(image.ScanLine(0)[x]);
  if (h > 1)
    for (int32_t x = 0; x < w; ++x) step(image.ScanLine(h - 1)[x]);
  if (h >= 3)
    for (int32_t y = 1; y < h - 1; ++y) {
      TBGRAColor* row = image.ScanLine(y);
      step(row[0]);
      if (w > 1) step(row[w - 1]);
    }
}

uint8_t Alpha(TBGRAColor c) { return uint8_t(c >> 24); }
TBGRAColor WithAlpha(TBGRAColor c, uint8_t a) { return (c & 0x00FFFFFFu) | (TBGRAColor(a) << 24); }

}  // namespace

std::vector<TRect> CornerRectsFor(int32_t width, int32_t height, int32_t c) {
  if (c <= 0 || int64_t(2) * c >= width || int64_t(2) * c >= height) return {};
  return {TRect{0, 0, c, c}, TRect{width - c, 0, width, c}, TRect{0, height - c, c, height},
          TRect{width - c, height - c, width, height}};
}

void MarkOpaqueBorder(TImage& image) {
  ForEachBorderPixel(image, [](TBGRAColor& p) {
    if (Alpha(p) == 255) p = WithAlpha(p, 1);
  });
}

void TintMarkedBorder(TImage& image, TBGRAColor tint) {
  ForEachBorderPixel(image, [tint](TBGRAColor& p) {
    if (Alpha(p) == 1)
      p = WithAlpha(p, 255);
    else if (Alpha(p) == 255)
      BlendPixel(&p, tint);
  });
}

void BuildOpacityTable(uint8_t table[256], uint32_t opacity) {
  for (uint32_t i = 0; i < 256; ++i) table[i] = uint8_t(i * opacity / 255);
}

void ApplyOpacityTable(TImage& image, const uint8_t table[256]) {
  if (!image.Pixels) return;
  const size_t count = size_t(image.Width) * size_t(image.Height);
  for (size_t i = 0; i < count; ++i) image.Pixels[i] = WithAlpha(image.Pixels[i], table[Alpha(image.Pixels[i])]);
}

TProceduralPicture RoundRectPictureValue(const TScaledLength& edgeWidth, const TScaledRect& radii,
                                         TBGRAColor fill, TBGRAColor edge, const TPixelScale& scale) {
  TProceduralPicture result;
  const int32_t ew = edgeWidth.Value == 0.0 ? 0 : scale(edgeWidth.Rounding, edgeWidth.Value);
  const std::wstring colours = L"," + IntToHex8(fill) + L"," + IntToHex8(edge) + L"," + Num(ew);
  if (AllRadiiEqual(radii)) {
    int32_t r = 0, s = 1;
    if (!(std::fabs(radii.Left) < 0.0001)) {
      r = scale(radii.Rounding, radii.Left);
      s = 2 * r + 3;
    }
    s += 2 * ew;
    result.Value = L"RRECT:" + Num(s) + L"," + Num(s) + L"," + Num(r) + colours;
    result.Margins = {r, r, r, r};
    return result;
  }
  if (radii.Left == 0.0 && radii.Right == 0.0) return result;  // no picture can be named
  if (radii.Top != 0.0 || radii.Bottom != 0.0) RaiseInvalidRadii(radii);
  const int32_t rL = scale(radii.Rounding, radii.Left);
  const int32_t rR = scale(radii.Rounding, radii.Right);
  const int32_t big = std::max(rL, rR);
  const int32_t s = 2 * big + 2 * ew + 3;
  result.Value = L"IMAGE:00000000," + Num(s) + L"," + Num(s);
  if (rR < 0)
    result.Value += L";LEFTRRECT:" + Num(s) + L"," + Num(rL) + colours;
  else if (rL < 0)
    result.Value += L";RIGHTRRECT:0," + Num(rR) + colours;
  else
    result.Value += L";LEFTRRECT:" + Num(rL + 1) + L"," + Num(rL) + colours + L";RIGHTRRECT:" + Num(rL + 1) +
                    L"," + Num(rR) + colours;
  result.Margins = {std::max(rL + ew, 0), big + ew, std::max(rR + ew, 0), big + ew};
  return result;
}

TProceduralPicture FramePictureValue(int32_t c, const TScaledRect& radii, TBGRAColor caption, TBGRAColor body,
                                     const TPixelScale& scale) {
  TProceduralPicture result;
  int32_t rT, rB;
  if (AllRadiiEqual(radii)) {
    rT = rB = scale(radii.Rounding, radii.Top);
  } else {
    if (radii.Left != 0.0 || radii.Right != 0.0) RaiseInvalidRadii(radii);
    rT = scale(radii.Rounding, radii.Top);
    rB = scale(radii.Rounding, radii.Bottom);
  }
  const int32_t s = std::max(rT, c) + rB + 3;
  result.Value = L"IMAGE:00000000," + Num(s) + L"," + Num(s) + L";UPRRECT:" + Num(c) + L"," + Num(rT) + L"," +
                 IntToHex8(caption) + L";BOTTOMRRECT:" + Num(c) + L"," + Num(rB) + L"," + IntToHex8(body);
  if (AllRadiiEqual(radii))
    result.Margins = {rT + 1, std::max(rT, c) + 1, rT + 1, rT + 1};
  else
    result.Margins = {std::max(rT, rB) + 1, std::max(rT, c), std::max(rT, rB) + 1, rB + 1};
  return result;
}
