// YuvConvert: see YuvConvert.h.
#include "platform/videocodec/YuvConvert.h"

namespace videocodec {

namespace {

// Fixed-point BT.601 limited-range coefficients (scaled by 256), rounded
// to the nearest step.
inline uint8_t LumaOf(int b, int g, int r) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline uint8_t BlueDiffOf(int b, int g, int r) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t RedDiffOf(int b, int g, int r) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace

TYuv BgrToYuv(int b, int g, int r) {
  return {LumaOf(b, g, r), BlueDiffOf(b, g, r), RedDiffOf(b, g, r)};
}

void ConvertBgrToI420(const uint8_t* top, ptrdiff_t stride, int bytesPerPixel, int width,
                      int height, const TYuvPlanes& out) {
  const int bpp = bytesPerPixel;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* row0 = top + stride * y;
    const uint8_t* row1 = y + 1 < height ? row0 + stride : row0;
    uint8_t* luma0 = out.Y + out.StrideY * y;
    uint8_t* luma1 = y + 1 < height ? luma0 + out.StrideY : nullptr;
    uint8_t* u = out.U + out.StrideU * (y / 2);
    uint8_t* v = out.V + out.StrideV * (y / 2);
    for (int x = 0; x < width; x += 2) {
      const bool pair = x + 1 < width;
      const uint8_t* p[4] = {row0 + x * bpp, row0 + (pair ? x + 1 : x) * bpp, row1 + x * bpp,
                             row1 + (pair ? x + 1 : x) * bpp};
      luma0[x] = LumaOf(p[0][0], p[0][1], p[0][2]);
      if (pair) luma0[x + 1] = LumaOf(p[1][0], p[1][1], p[1][2]);
      if (luma1) {
        luma1[x] = LumaOf(p[2][0], p[2][1], p[2][2]);
        if (pair) luma1[x + 1] = LumaOf(p[3][0], p[3][1], p[3][2]);
      }
      // The rows and columns past an odd edge repeat the last ones, so the
      // mean of the four is the mean of the pixels that exist.
      const int b = (p[0][0] + p[1][0] + p[2][0] + p[3][0] + 2) >> 2;
      const int g = (p[0][1] + p[1][1] + p[2][1] + p[3][1] + 2) >> 2;
      const int r = (p[0][2] + p[1][2] + p[2][2] + p[3][2] + 2) >> 2;
      u[x / 2] = BlueDiffOf(b, g, r);
      v[x / 2] = RedDiffOf(b, g, r);
    }
  }
}

}  // namespace videocodec
