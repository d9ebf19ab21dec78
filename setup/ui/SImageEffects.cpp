/*
 * Computes a soft shadow from a picture's alpha by direct convolution and lays the picture over
 * it. RenderDropShadow gets its weights and divisor from DropShadowKernel, then blends through
 * MergeShadowPixel. The source is only read, while every target pixel is overwritten.
 */
#include "setup/ui/SImageEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// Stores one quadrant, since the weights are symmetric. Radius 1 gives 384, 256, 256 and 203, sum
// 1099 and norm 504441 / 16 = 31527.
void DropShadowKernel(int32_t radius, int32_t* kernel, uint32_t& norm) {
  int64_t sum = 0;
  for (int32_t i = 0; i <= radius; ++i) {
    for (int32_t j = 0; j <= radius; ++j) {
      float dist = float(radius + 1) - std::sqrt(float(i * i + j * j));
      int32_t k = dist > 0 ? int32_t(std::nearbyint((dist / float(radius) * 0.5f + 0.5f) * 256.0f)) : 0;
      kernel[i * (radius + 1) + j] = k;
      sum += k;
    }
  }
  norm = uint32_t(int64_t(std::nearbyint(double(sum) * 255 * 1.8)) / 16);
}

TBGRAColor MergeShadowPixel(TBGRAColor top, TBGRAColor shadow) {
  uint32_t at = top >> 24, as = shadow >> 24;
  if (at == 255 || (at == 0 && as == 0)) return top;
  // The weaker alpha adds half: 128 over 100 gives 178, weighted 128 to 50. As d is at least at
  // and nonzero, the channel arithmetic neither underflows nor divides by zero.
  uint32_t d = std::min<uint32_t>(255, std::max(at, as) + std::min(at, as) / 2);
  auto channel = [&](int shift) {
    uint32_t ct = (top >> shift) & 255, cs = (shadow >> shift) & 255;
    return (((d - at) * cs + at * ct) / d) << shift;
  };
  return (d << 24) | channel(16) | channel(8) | channel(0);
}

bool RenderDropShadow(const TImage& source, TImage& target, TPoint offset, int32_t radius, TBGRAColor color) {
  radius = std::max(1, radius);
  std::vector<int32_t> kernel(size_t(radius + 1) * (radius + 1));
  uint32_t norm = 0;
  DropShadowKernel(radius, kernel.data(), norm);
  norm = std::max(1u, norm);
  uint32_t colorAlpha = color >> 24;
  for (int32_t y = 0; y < target.Height; ++y) {
    TBGRAColor* row = target.ScanLine(y);
    int32_t sy = y - offset.y;
    for (int32_t x = 0; x < target.Width; ++x) {
      int32_t sx = x - offset.x;
      uint32_t sum = 0;
      // Clamping to the source makes pixels beyond its edges count as transparent.
      for (int32_t v = std::max(0, sy - radius); v <= std::min(sy + radius, source.Height - 1); ++v) {
        const int32_t* k = kernel.data() + size_t(std::abs(v - sy)) * (radius + 1);
        const TBGRAColor* s = source.ScanLine(v);
        for (int32_t u = std::max(0, sx - radius); u <= std::min(sx + radius, source.Width - 1); ++u) {
          uint32_t alpha = s[u] >> 24;
          if (alpha > 50) sum += uint32_t(k[std::abs(u - sx)]) * alpha;
        }
      }
      // Dividing by 16 matches the scale of norm.
      uint32_t a = std::min<uint32_t>(255, colorAlpha * (sum / 16) / norm);
      TBGRAColor shadow = (a << 24) | (color & 0x00FFFFFFu);
      bool inside = sx >= 0 && sy >= 0 && sx < source.Width && sy < source.Height;
      row[x] = inside && (source.GetPixel(sx, sy) >> 24) ? MergeShadowPixel(source.GetPixel(sx, sy), shadow)
                                                          : shadow;
    }
  }
  return true;
}
