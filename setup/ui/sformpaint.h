// sformpaint: the pixel and picture-value arithmetic of a form's painting,
// kept apart from the window so it can be checked without one.
//   CornerRectsFor          the four corner rectangles a kind-0 window
//                           presents with per-pixel alpha (none when the
//                           corners would meet);
//   MarkOpaqueBorder /      the one-pixel border tint: opaque border pixels
//   TintMarkedBorder        are marked (alpha 1) before a paint; afterwards
//                           the marks go back to 255 untouched and every
//                           opaque border pixel not marked (newly painted)
//                           gets the tint blended once;
//   BuildOpacityTable /     the inactive opacity: alpha i becomes
//   ApplyOpacityTable       i * opacity div 255, colour bytes unchanged;
//   RoundRectPictureValue / the procedural picture values (rounded
//   FramePictureValue       rectangle; caption band over body) with the
//                           nine-slice margins they are drawn with.
// Its source also holds TForm's painting (PaintBackBuffer, the paint slots,
// the frame pictures, the skin preparation) and procedural pictures, which
// sformwindow.h declares.
//
// Threads: the helpers are pure functions; the TForm painting runs on the
// main thread. Failures: an invalid radius combination raises Exception
// "Skin parameter is not valid, <radii>"; TForm.PaintBackBuffer logs and
// swallows what painting raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "setup/ui/simage.h"
#include "setup/ui/sskindef.h"

std::vector<TRect> CornerRectsFor(int32_t width, int32_t height, int32_t corner);

void MarkOpaqueBorder(TImage& image);
void TintMarkedBorder(TImage& image, TBGRAColor tint);

void BuildOpacityTable(uint8_t table[256], uint32_t opacity);
void ApplyOpacityTable(TImage& image, const uint8_t table[256]);
// Neither 0 nor 255.
inline bool OpacityApplies(uint32_t opacity) { return opacity != 0 && opacity != 255; }

// (rounding kind, logical value) -> pixels at the form's DPI.
using TPixelScale = std::function<int32_t(uint8_t rounding, double value)>;

struct TProceduralPicture {
  std::wstring Value;         // empty: no picture can be named
  TRect Margins{0, 0, 0, 0};  // pixels
};

TProceduralPicture RoundRectPictureValue(const TScaledLength& edgeWidth, const TScaledRect& radii,
                                         TBGRAColor fill, TBGRAColor edge, const TPixelScale& scale);
// captionPx: the caption height already in pixels.
TProceduralPicture FramePictureValue(int32_t captionPx, const TScaledRect& radii, TBGRAColor caption,
                                     TBGRAColor body, const TPixelScale& scale);
