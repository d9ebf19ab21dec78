// EncoderCore: the C interface of xvidcore.dll, the MPEG-4 Visual (simple
// profile, no B-frames) encoder core of the video codec. It converts
// bottom-up or top-down BGR/BGRA frames to YUV 4:2:0 and encodes them with
// libavcodec's MPEG-4 encoder (linked statically). Every key frame carries
// the stream headers, so each one starts a decodable sequence.
//   VcEncoderOpen       a new encoder for frames of width x height (both even,
//                       2..8190) at rate / scale frames per second; null
//                       when the size or rate is refused or the encoder does
//                       not open. The caller owns it and closes it with
//                       VcEncoderClose.
//   VcEncoderMaxFrameBytes
//                       the most bytes one encoded frame of that size takes
//                       (the buffer VcEncoderEncode needs).
//   VcEncoderEncode     encodes one frame: pixels (stride bytes from one row
//                       to the next; positive: first row is the top one,
//                       negative: pixels is the bottom-up bitmap's first
//                       byte, as Windows stores it), bitsPerPixel 24 or 32,
//                       quality 0..10000 (higher is better; anything else
//                       takes the default), keyFrame nonzero forces an intra
//                       frame. Writes the frame into out (outCapacity bytes)
//                       and its size to *outBytes, and *wasKey whether it is
//                       an intra frame. Frames come out in the order they go
//                       in, one for one (no delay, no B-frames).
//   VcEncoderDefaultQuality
//                       the quality taken when none is given.
//
// Threads: one encoder is used by one thread at a time; separate encoders
// are independent.
#pragma once

#include <cstdint>

#ifdef VC_BUILDING_CORE
#define VC_API extern "C" __declspec(dllexport)
#else
#define VC_API extern "C" __declspec(dllimport)
#endif

struct VcEncoder;

// Results of VcEncoderEncode.
enum : int32_t {
  VC_OK = 0,
  VC_ERR_PARAM = -1,     // a null argument, a bad pixel depth
  VC_ERR_ENCODER = -2,   // the encoder refused the frame
  VC_ERR_BUFFER = -3,    // out is too small for the encoded frame
};

VC_API VcEncoder* VcEncoderOpen(int32_t width, int32_t height, int32_t rate, int32_t scale);
VC_API int32_t VcEncoderMaxFrameBytes(int32_t width, int32_t height);
VC_API int32_t VcEncoderEncode(VcEncoder* encoder, const uint8_t* pixels, int32_t stride,
                               int32_t bitsPerPixel, int32_t quality, int32_t keyFrame,
                               uint8_t* out, int32_t outCapacity, int32_t* outBytes,
                               int32_t* wasKey);
VC_API void VcEncoderClose(VcEncoder* encoder);
VC_API int32_t VcEncoderDefaultQuality();
