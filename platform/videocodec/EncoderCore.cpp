// EncoderCore: see EncoderCore.h. xvidcore.dll.
#include "platform/videocodec/EncoderCore.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/videocodec/YuvConvert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// Wraps libavcodec's MPEG-4 encoder behind a small C interface that takes BGR pixels and gives
// back one packet per frame. VcEncoderOpen prepares the context, one reusable frame and one
// packet; VcEncoderEncode converts the pixels into that frame, sends it and fetches the packet in
// the same call. This immediate fetch depends on the settings made at opening, above all on having
// no B-frames. The handle also carries the running timestamp, so frames must be handed over in
// display order.
struct VcEncoder {
  AVCodecContext* Context = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  int64_t NextPts = 0;
};

namespace {

constexpr int32_t MaxSide = 8190;
constexpr int32_t DefaultQuality = 8500;

// Quality 0..10000 to the encoder's fixed quantiser 31..2.
int QuantiserOf(int32_t quality) {
  if (quality < 0 || quality > 10000) quality = DefaultQuality;
  // Adding 5000 rounds to the nearest step: the default 8500 gives 251500 / 10000 = 25 and so
  // quantiser 6, while 0 gives 31 and 10000 gives 2.
  return 31 - (quality * 29 + 5000) / 10000;
}

// Also takes a half-built encoder: the av_ calls accept null members, so the failure paths of
// VcEncoderOpen can end here.
void Free(VcEncoder* e) {
  if (!e) return;
  av_packet_free(&e->Packet);
  av_frame_free(&e->Frame);
  avcodec_free_context(&e->Context);
  delete e;
}

}  // namespace

VC_API VcEncoder* VcEncoderOpen(int32_t width, int32_t height, int32_t rate, int32_t scale) {
  if (width < 2 || height < 2 || width > MaxSide || height > MaxSide || (width | height) & 1)
    return nullptr;
  if (rate <= 0 || scale <= 0) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return nullptr;
  auto* e = new VcEncoder;
  e->Context = avcodec_alloc_context3(codec);
  e->Frame = av_frame_alloc();
  e->Packet = av_packet_alloc();
  if (!e->Context || !e->Frame || !e->Packet) {
    Free(e);
    return nullptr;
  }
  // The stream's time base: MPEG-4 keeps its denominator below 2^16.
  AVRational base{scale, rate};
  av_reduce(&base.num, &base.den, scale, rate, 65535);
  AVCodecContext* c = e->Context;
  c->width = width;
  c->height = height;
  c->time_base = base;
  c->framerate = AVRational{base.den, base.num};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // B-frames would hold packets back until later frames arrive, and VcEncoderEncode treats a
  // missing packet as an error.
  c->max_b_frames = 0;
  c->gop_size = 600;  // key frames come when asked; this is only the longest gap
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * QuantiserOf(DefaultQuality);
  c->thread_count = 1;
  // No key frames of the encoder's own at scene changes: the caller decides.
  av_opt_set_int(c, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    Free(e);
    return nullptr;
  }
  e->Frame->format = AV_PIX_FMT_YUV420P;
  e->Frame->width = width;
  e->Frame->height = height;
  if (av_frame_get_buffer(e->Frame, 0) < 0) {
    Free(e);
    return nullptr;
  }
  return e;
}

// At the largest size the result is 8190 * 8190 * 4 + 65536 = 268369936, which fits int32_t; a
// higher MaxSide needs this checked again.
VC_API int32_t VcEncoderMaxFrameBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) return 0;
  // Far above what an intra frame at the finest quantiser takes.
  return width * height * 4 + 65536;
}

VC_API int32_t VcEncoderEncode(VcEncoder* e, const uint8_t* pixels, int32_t stride,
                               int32_t bitsPerPixel, int32_t quality, int32_t keyFrame,
                               uint8_t* out, int32_t outCapacity, int32_t* outBytes,
                               int32_t* wasKey) {
  if (!e || !pixels || !out || !outBytes || (bitsPerPixel != 24 && bitsPerPixel != 32))
    return VC_ERR_PARAM;
  *outBytes = 0;
  if (wasKey) *wasKey = 0;
  AVFrame* f = e->Frame;
  // The encoder may still hold a reference to the previous picture's buffer. This call then gives
  // the frame a new one, so the plane pointers must be read after it.
  if (av_frame_make_writable(f) < 0) return VC_ERR_ENCODER;
  const int w = e->Context->width, h = e->Context->height;
  // With a negative stride the top row is the last in memory: height 4 and stride -8 start at
  // pixels + 24 and step back.
  const uint8_t* top = stride >= 0 ? pixels : pixels + static_cast<ptrdiff_t>(-stride) * (h - 1);
  videocodec::TYuvPlanes planes;
  planes.Y = f->data[0];
  planes.U = f->data[1];
  planes.V = f->data[2];
  planes.StrideY = f->linesize[0];
  planes.StrideU = f->linesize[1];
  planes.StrideV = f->linesize[2];
  videocodec::ConvertBgrToI420(top, stride, bitsPerPixel / 8, w, h, planes);
  f->pts = e->NextPts++;
  f->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  f->quality = FF_QP2LAMBDA * QuantiserOf(quality);
  if (avcodec_send_frame(e->Context, f) < 0) return VC_ERR_ENCODER;
  const int got = avcodec_receive_packet(e->Context, e->Packet);
  if (got < 0) return VC_ERR_ENCODER;
  const int size = e->Packet->size;
  const bool key = (e->Packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (size > outCapacity) {
    av_packet_unref(e->Packet);
    return VC_ERR_BUFFER;
  }
  std::memcpy(out, e->Packet->data, size);
  av_packet_unref(e->Packet);
  *outBytes = size;
  if (wasKey) *wasKey = key ? 1 : 0;
  return VC_OK;
}

VC_API void VcEncoderClose(VcEncoder* encoder) { Free(encoder); }

VC_API int32_t VcEncoderDefaultQuality() { return DefaultQuality; }
