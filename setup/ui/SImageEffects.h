// SImageEffects: drop shadows and glows made from a picture's alpha.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "setup/ui/simage.h"

// Fills the target (already sized) with the shadow of the source moved by
// offset: a round kernel of the radius (>= 1) over the source's alpha
// (pixels of alpha 50 or less contribute nothing), in the colour; where the
// moved source has a visible pixel, that pixel is merged over the shadow.
// Always true.
bool RenderDropShadow(const TImage& source, TImage& target, TPoint offset, int32_t radius, TBGRAColor color);
// The top pixel over a shadow pixel (straight alpha).
TBGRAColor MergeShadowPixel(TBGRAColor top, TBGRAColor shadow);

// The kernel of the radius ((radius + 1)^2 weights, row by row) and the
// normaliser N of the shadow's alpha.
void DropShadowKernel(int32_t radius, int32_t* kernel, uint32_t& norm);
