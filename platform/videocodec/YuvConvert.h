// YuvConvert: packed 8-bit BGR pixels (32-bit BGRA with the fourth byte
// ignored, or 24-bit BGR) into planar YUV 4:2:0 for the MPEG-4 encoder.
//   ConvertBgrToI420  ITU-R BT.601 coefficients, limited range (Y 16..235,
//                     U and V 16..240, what decoders assume when a stream
//                     says nothing); each chroma sample is the mean of the
//                     2 x 2 block it covers (of the pixels that exist at an
//                     odd right or bottom edge).
//   The source is given top row first: a bottom-up bitmap passes the
//   address of its last row and a negative stride. Rows and planes are not
//   aligned beyond what the caller gives.
//
// Threads: any; it works only on the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace videocodec {

struct TYuvPlanes {
  uint8_t* Y = nullptr;
  uint8_t* U = nullptr;
  uint8_t* V = nullptr;
  ptrdiff_t StrideY = 0;
  ptrdiff_t StrideU = 0;
  ptrdiff_t StrideV = 0;
};

// The luma and chroma of one BGR colour (exposed for tests and for callers
// that fill a plane with one colour).
struct TYuv {
  uint8_t Y, U, V;
};
TYuv BgrToYuv(int b, int g, int r);

// width and height > 0; bytesPerPixel 3 or 4; the U and V planes hold
// (width + 1) / 2 by (height + 1) / 2 samples.
void ConvertBgrToI420(const uint8_t* top, ptrdiff_t stride, int bytesPerPixel, int width,
                      int height, const TYuvPlanes& out);

}  // namespace videocodec
