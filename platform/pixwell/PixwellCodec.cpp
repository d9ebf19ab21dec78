// Decoders of Pixwell.dll: PNG (libpng), JPEG (libjpeg-turbo), GIF
// (giflib, frames composited), WebP (libwebp's animation decoder), BMP and
// ICO (parsed here; ICO's PNG entries go through libpng). Output: straight
// BGRA, top-down.
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <algorithm>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/pixwell/PixwellInternal.h"

namespace pixwell {
namespace {

// Replay state for GIF frames. A frame may build on the ones before it, so the canvas is kept
// between calls and Done tells how far the replay has come.
struct TGifState {
  GifFileType* File = nullptr;
  std::vector<uint32_t> Canvas;     // the composited picture after Done
  std::vector<uint32_t> Saved;      // for "restore to previous"
  int32_t Done = -1;                // last frame composited into Canvas
};

// The decoder only steps forward, and Done counts the frames taken from it so that WebpDecode
// knows when to rewind. Durations is indexed from 0 and holds one entry per frame.
struct TWebpState {
  WebPAnimDecoder* Decoder = nullptr;
  WebPDemuxer* Demux = nullptr;
  int32_t Done = -1;
  std::vector<int32_t> Durations;
};

// One opened picture, the object behind a codec handle. It has no destructor that frees the GIF
// and WebP library objects, so Close must run before it is deleted.
struct TCodec {
  int32_t Format = pfUnknown;
  // Borrowed from the caller and not copied: the bytes must stay valid and unchanged until the
  // handle is destroyed, because each decode reads them again.
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // Still formats keep this 1, so frame 0 is the only index that passes the range checks.
  int32_t FrameCount = 1;
  int32_t LoopCount = 0;
  // ICO: the chosen entry's bytes and whether they are a PNG.
  const uint8_t* Entry = nullptr;
  // Entry points into Data, so it shares the lifetime of the caller's bytes and is not freed.
  uint32_t EntrySize = 0;
  bool EntryPng = false;
  TGifState Gif;
  TWebpState Webp;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

// ------------------------------------------------------------------ PNG

bool PngSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height) {
  // Reads only the header through libpng's simplified API. The image must be zeroed and carry the
  // version before the first call, or libpng refuses it.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  width = int32_t(image.width);
  height = int32_t(image.height);
  png_image_free(&image);
  return width > 0 && height > 0;
}

// The caller's buffer was sized from width and height, so the header is read again and must agree
// before a single pixel is written.
bool PngDecode(const uint8_t* data, uint32_t size, uint32_t* pixels, int32_t width, int32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (int32_t(image.width) != width || int32_t(image.height) != height) {
    png_image_free(&image);
    return false;
  }
  // The 8-bit BGRA format gives straight alpha, and libpng converts palette, grey and 16-bit files
  // to it. The row stride counts components, four per pixel.
  image.format = PNG_FORMAT_BGRA;
  bool ok = png_image_finish_read(&image, nullptr, pixels, width * 4, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// ----------------------------------------------------------------- JPEG

struct TJpegError {
  // Must stay the first member: JpegErrorExit gets a pointer to the manager and casts it back to
  // the whole struct to reach Jump.
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// into JpegRun turns a fatal error into a plain false.
void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1); }
// Drops warnings and trace messages. Damage that libjpeg can work around, such as a premature end
// of data, therefore does not stop the decode.
void JpegSilence(j_common_ptr, int) {}

// Plain C style on purpose: longjmp leaves this frame, which holds no
// object with a destructor.
bool JpegRun(const uint8_t* data, uint32_t size, uint32_t* pixels, int32_t* width, int32_t* height) {
  // Serves two passes. With pixels null it stores the size through width and height; otherwise
  // these are inputs that the header must match, as the buffer was allocated for them.
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.emit_message = JpegSilence;
  // Has to be set before the library calls below, because any of them may end in JpegErrorExit,
  // which lands here with a nonzero value.
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  if (!pixels) {
    *width = int32_t(info.image_width);
    *height = int32_t(info.image_height);
    jpeg_destroy_decompress(&info);
    return *width > 0 && *height > 0;
  }
  // Besides the size, the colour space is checked: libjpeg-turbo converts grey, YCbCr and RGB to
  // BGRA, but not the CMYK kinds.
  if (int32_t(info.image_width) != *width || int32_t(info.image_height) != *height ||
      (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
       info.jpeg_color_space != JCS_RGB)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // This output space fills the alpha byte with 255, so the rows are opaque BGRA and need no
  // further pass.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    // Rows are written packed, with no padding. output_scanline is advanced by the library, so the
    // address must be taken anew before each read.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + size_t(info.output_scanline) * *width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// ------------------------------------------------------------------ GIF

struct TGifReader {
  const uint8_t* Data;
  uint32_t Size;
  uint32_t Pos;
};

// Input callback for giflib. Pos never passes Size, so the subtraction can't wrap; at the end of
// the data it returns fewer bytes than asked, which giflib takes as a read error.
int GifRead(GifFileType* file, GifByteType* out, int count) {
  auto* reader = static_cast<TGifReader*>(file->UserData);
  uint32_t n = std::min<uint32_t>(uint32_t(count), reader->Size - reader->Pos);
  memcpy(out, reader->Data + reader->Pos, n);
  reader->Pos += n;
  return int(n);
}

bool GifOpen(TCodec& codec) {
  TGifReader reader{codec.Data, codec.Size, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&reader, GifRead, &error);
  if (!file) return false;
  // Slurping reads all frames into memory at once, so later decodes need no more input. A file
  // that fails part of the way is rejected as a whole.
  if (DGifSlurp(file) != GIF_OK || file->ImageCount < 1 || file->SWidth <= 0 || file->SHeight <= 0) {
    DGifCloseFile(file, &error);
    return false;
  }
  // The reader lives on this stack frame, so the pointer to it must not outlast the function.
  file->UserData = nullptr;
  codec.Gif.File = file;
  codec.Width = file->SWidth;
  codec.Height = file->SHeight;
  codec.FrameCount = file->ImageCount;
  return true;
}

// Gives the frame's disposal, transparency and delay. The result of the giflib call is ignored on
// purpose: a frame without a control block leaves the defaults set here, and the delay stays 0.
GraphicsControlBlock GifControl(GifFileType* file, int frame) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(file, frame, &control);
  return control;
}

// The part of a frame's rectangle that lies on the logical screen.
void GifFrameRect(const TCodec& codec, const SavedImage& image, int32_t& x0, int32_t& y0, int32_t& x1,
                  int32_t& y1) {
  // For a frame wholly off the screen the right or bottom edge may come out at or before the left
  // or top one; loops over the rectangle then do nothing.
  x0 = std::max(0, image.ImageDesc.Left);
  y0 = std::max(0, image.ImageDesc.Top);
  x1 = std::min(codec.Width, image.ImageDesc.Left + image.ImageDesc.Width);
  y1 = std::min(codec.Height, image.ImageDesc.Top + image.ImageDesc.Height);
}

void GifDrawFrame(TCodec& codec, int frame) {
  GifFileType* file = codec.Gif.File;
  const SavedImage& image = file->SavedImages[frame];
  // A frame's own colour table takes precedence over the file's shared one.
  const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
  if (!map || !image.RasterBits) return;
  GraphicsControlBlock control = GifControl(file, frame);
  int32_t x0, y0, x1, y1;
  GifFrameRect(codec, image, x0, y0, x1, y1);
  // Taken before the first pixel is painted, so that GifDispose can bring back the picture as it
  // was without this frame.
  if (control.DisposalMode == DISPOSE_PREVIOUS) codec.Gif.Saved = codec.Gif.Canvas;
  for (int32_t y = y0; y < y1; ++y) {
    // Raster rows and columns count from the frame's own corner, not from the clipped rectangle.
    // With Left 10, canvas column 12 reads raster column 2.
    const GifByteType* row = image.RasterBits + size_t(y - image.ImageDesc.Top) * image.ImageDesc.Width;
    for (int32_t x = x0; x < x1; ++x) {
      int index = row[x - image.ImageDesc.Left];
      // Skipped pixels let the earlier picture show through. The default transparent index is
      // negative and so matches no pixel; the second test keeps the lookup inside the table.
      if (index == control.TransparentColor || index >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[index];
      codec.Gif.Canvas[size_t(y) * codec.Width + x] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    }
  }
}

// Applies the disposal of a frame that has been shown.
void GifDispose(TCodec& codec, int frame) {
  GraphicsControlBlock control = GifControl(codec.Gif.File, frame);
  // "Background" is taken as fully transparent, not as the file's background colour, and only the
  // frame's own rectangle is cleared.
  if (control.DisposalMode == DISPOSE_BACKGROUND) {
    int32_t x0, y0, x1, y1;
    GifFrameRect(codec, codec.Gif.File->SavedImages[frame], x0, y0, x1, y1);
    for (int32_t y = y0; y < y1; ++y)
      std::fill_n(&codec.Gif.Canvas[size_t(y) * codec.Width + x0], std::max(0, x1 - x0), 0u);
  } else if (control.DisposalMode == DISPOSE_PREVIOUS && !codec.Gif.Saved.empty()) {
    codec.Gif.Canvas = codec.Gif.Saved;
  }
}

// Composites forward from the last frame drawn. Frames asked for in ascending order cost one step
// each; the same or an earlier frame replays from the start, as the canvas can't be unwound.
bool GifDecode(TCodec& codec, int32_t frame, uint32_t* pixels) {
  TGifState& gif = codec.Gif;
  if (gif.Done < 0 || frame <= gif.Done) {
    gif.Canvas.assign(size_t(codec.Width) * codec.Height, 0);
    gif.Saved.clear();
    gif.Done = -1;
  }
  while (gif.Done < frame) {
    // Disposal waits until the next frame is needed, so Canvas keeps the picture as shown. Going
    // from frame 1 to 3 disposes 1, draws 2, disposes 2 and draws 3.
    if (gif.Done >= 0) GifDispose(codec, gif.Done);
    GifDrawFrame(codec, ++gif.Done);
  }
  memcpy(pixels, gif.Canvas.data(), gif.Canvas.size() * 4);
  return true;
}

// ----------------------------------------------------------------- WebP

bool WebpOpen(TCodec& codec) {
  WebPData data{codec.Data, codec.Size};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  // This mode keeps alpha straight, which the rest of the codec expects; PixwellCodecGetPixels
  // premultiplies later if asked.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  codec.Webp.Decoder = WebPAnimDecoderNew(&data, &options);
  // The demuxer serves only to read the durations up front, without decoding any picture.
  codec.Webp.Demux = WebPDemux(&data);
  // Whatever was created stays in the codec here; PixwellCodecCreate calls Close when opening
  // fails, and that frees it.
  if (!codec.Webp.Decoder || !codec.Webp.Demux) return false;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(codec.Webp.Decoder, &info) || info.frame_count < 1) return false;
  codec.Width = int32_t(info.canvas_width);
  codec.Height = int32_t(info.canvas_height);
  codec.FrameCount = int32_t(info.frame_count);
  codec.LoopCount = int32_t(info.loop_count);
  WebPIterator iter;
  // The demuxer numbers frames from 1, while Durations and the exports count from 0.
  for (int32_t i = 1; i <= codec.FrameCount; ++i) {
    int32_t duration = 0;
    if (WebPDemuxGetFrame(codec.Webp.Demux, i, &iter)) {
      duration = iter.duration;
      WebPDemuxReleaseIterator(&iter);
    }
    // Pushed even when the frame could not be fetched, so that Durations has FrameCount entries
    // and can be indexed by any valid frame.
    codec.Webp.Durations.push_back(duration);
  }
  return true;
}

bool WebpDecode(TCodec& codec, int32_t frame, uint32_t* pixels) {
  TWebpState& webp = codec.Webp;
  // The decoder can't step back, so the same or an earlier frame means a rewind and decoding again
  // from frame 0.
  if (frame <= webp.Done) {
    WebPAnimDecoderReset(webp.Decoder);
    webp.Done = -1;
  }
  uint8_t* buffer = nullptr;
  int timestamp = 0;
  while (webp.Done < frame) {
    // The buffer holds the whole composited canvas and belongs to the decoder, which reuses it;
    // hence the copy below.
    if (!WebPAnimDecoderGetNext(webp.Decoder, &buffer, &timestamp)) return false;
    ++webp.Done;
  }
  if (!buffer) {
    WebPAnimDecoderReset(webp.Decoder);
    webp.Done = -1;
    return WebpDecode(codec, frame, pixels);
  }
  memcpy(pixels, buffer, size_t(codec.Width) * codec.Height * 4);
  return true;
}

// ------------------------------------------------------------------ BMP

// A DIB: info header at data (size bytes from there), pixels at bits (or
// right after the header and colour table when bits is null). For icons
// the height holds the colour and the AND mask; iconMask set.
struct TDib {
  // After DibParse both are positive, with the direction moved to TopDown, and an icon's height is
  // already that of the colour part alone.
  int32_t Width = 0, Height = 0;
  bool TopDown = false;
  uint16_t Bits = 0;
  uint32_t Compression = 0;
  // Red, green, blue, alpha. A zero alpha mask means that the pixels carry no alpha.
  uint32_t Masks[4] = {0, 0, 0, 0};
  // Palette and Pixels point into the input bytes and are not owned.
  const uint8_t* Palette = nullptr;
  uint32_t PaletteCount = 0;
  const uint8_t* Pixels = nullptr;
  uint32_t HeaderSize = 0;
};

// Reads the header and locates the colour table and the pixels. The table is checked against size
// here; whether the pixels fit is left to DibDecode.
bool DibParse(const uint8_t* data, uint32_t size, const uint8_t* bits, bool icon, TDib& dib) {
  if (size < 12) return false;
  dib.HeaderSize = Le32(data);
  // The old 12-byte header has 16-bit sizes and no compression or colour count fields, so those
  // keep their zero defaults.
  if (dib.HeaderSize == 12) {
    dib.Width = Le16(data + 4);
    dib.Height = int16_t(Le16(data + 6));
    dib.Bits = Le16(data + 10);
  } else if (dib.HeaderSize >= 40 && dib.HeaderSize <= size) {
    dib.Width = int32_t(Le32(data + 4));
    dib.Height = int32_t(Le32(data + 8));
    dib.Bits = Le16(data + 14);
    dib.Compression = Le32(data + 16);
    dib.PaletteCount = Le32(data + 32);
    if (dib.Compression == 3 || dib.Compression == 6) {
      bool inHeader = dib.HeaderSize >= 52;
      if (!inHeader && 40 + 12u > size) return false;
      for (int i = 0; i < (dib.Compression == 6 || dib.HeaderSize >= 56 ? 4 : 3); ++i)
        dib.Masks[i] = Le32(data + 40 + 4 * i);
    }
  } else {
    return false;
  }
  // Halved because an icon stores its colour rows and mask rows under one height: 64 means a
  // picture 32 rows high.
  if (icon) dib.Height /= 2;
  dib.TopDown = dib.Height < 0;
  if (dib.TopDown) dib.Height = -dib.Height;
  // The limit also keeps the stride arithmetic within 32 bits: 65535 pixels of 32 bits come to
  // about 2.1 million bits per row.
  if (dib.Width <= 0 || dib.Height <= 0 || dib.Width > 65535 || dib.Height > 65535) return false;
  if (dib.Compression != 0 && dib.Compression != 3 && dib.Compression != 6) return false;
  // Colour table entries are 3 bytes after the 12-byte header and 4 bytes after the larger ones.
  uint32_t entry = dib.HeaderSize == 12 ? 3 : 4;
  if (dib.Bits <= 8) {
    // A count of 0 stands for the full table, and a larger one than the depth can address is cut
    // to it: 16 entries at 4 bits.
    if (dib.PaletteCount == 0 || dib.PaletteCount > (1u << dib.Bits)) dib.PaletteCount = 1u << dib.Bits;
  } else {
    dib.PaletteCount = 0;
  }
  // With a 40-byte header the three masks follow it, so the colour table starts at byte 52; larger
  // headers hold them inside.
  uint32_t masksAfter = (dib.HeaderSize == 40 && dib.Compression == 3) ? 12 : 0;
  dib.Palette = data + dib.HeaderSize + masksAfter;
  uint32_t tableEnd = dib.HeaderSize + masksAfter + dib.PaletteCount * entry;
  if (tableEnd > size) return false;
  dib.Pixels = bits ? bits : data + tableEnd;
  return dib.Bits == 1 || dib.Bits == 4 || dib.Bits == 8 || dib.Bits == 16 || dib.Bits == 24 ||
         dib.Bits == 32;
}

// Rows are padded to whole 4-byte units. Five pixels of 24 bits are 120 bits, and (120 + 31) / 32
// = 4 units give 16 bytes.
uint32_t DibStride(int32_t width, int32_t bits) { return ((uint32_t(width) * bits + 31) / 32) * 4; }

// Scales a masked channel to 0..255. For mask 0x7C00 and value 0x4000 the shift is 10, the channel
// 16 and the maximum 31, giving 16 * 255 / 31 = 131.
uint8_t MaskChannel(uint32_t value, uint32_t mask) {
  // Without this the search for the lowest set bit would never end.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t max = mask >> shift;
  return uint8_t(((value & mask) >> shift) * 255 / max);
}

// Decodes the DIB's pixels; false when they run past end (the end of the
// bytes). With an icon mask, pixels whose AND bit is set become transparent
// (for DIBs without alpha).
bool DibDecode(const TDib& dib, const uint8_t* end, bool iconMask, uint32_t* out) {
  uint32_t stride = DibStride(dib.Width, dib.Bits);
  if (dib.Pixels + size_t(stride) * dib.Height > end) return false;
  uint32_t entry = dib.HeaderSize == 12 ? 3 : 4;
  bool useAlpha = false;
  bool defaultMasks = dib.Compression == 0;
  uint32_t masks[4] = {dib.Masks[0], dib.Masks[1], dib.Masks[2], dib.Masks[3]};
  // Uncompressed 16-bit pixels have no masks in the file; the format fixes them as five bits per
  // channel with the top bit unused.
  if (defaultMasks && dib.Bits == 16) { masks[0] = 0x7C00; masks[1] = 0x3E0; masks[2] = 0x1F; }
  if (defaultMasks && dib.Bits == 32) { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; masks[3] = 0xFF000000; }
  for (int32_t y = 0; y < dib.Height; ++y) {
    // Rows are stored bottom-up unless the height was negative, while the output is always
    // top-down.
    const uint8_t* row = dib.Pixels + size_t(stride) * (dib.TopDown ? y : dib.Height - 1 - y);
    uint32_t* dest = out + size_t(y) * dib.Width;
    for (int32_t x = 0; x < dib.Width; ++x) {
      uint32_t pixel;
      if (dib.Bits <= 8) {
        uint32_t bit = uint32_t(x) * dib.Bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit 12: byte
        // 1, shift 8 - 4 - 4 = 0, thus the low half.
        uint32_t index = (row[bit / 8] >> (8 - dib.Bits - bit % 8)) & ((1u << dib.Bits) - 1);
        // The table may be shorter than the depth allows, so an index past it falls back to entry
        // 0 instead of reading beyond the table.
        if (index >= dib.PaletteCount) index = 0;
        const uint8_t* c = dib.Palette + index * entry;
        pixel = 0xFF000000u | (c[2] << 16) | (c[1] << 8) | c[0];
      } else if (dib.Bits == 24) {
        const uint8_t* c = row + x * 3;
        pixel = 0xFF000000u | (c[2] << 16) | (c[1] << 8) | c[0];
      } else {
        uint32_t v = dib.Bits == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
        uint8_t a = masks[3] ? MaskChannel(v, masks[3]) : 255;
        // One pixel with nonzero alpha is enough to trust the channel for the whole picture; the
        // steps after the loop depend on this.
        if (masks[3] && a) useAlpha = true;
        pixel = (uint32_t(a) << 24) | (MaskChannel(v, masks[0]) << 16) | (MaskChannel(v, masks[1]) << 8) |
                MaskChannel(v, masks[2]);
      }
      dest[x] = pixel;
    }
  }
  // 32-bit pixels whose alpha is all 0 carry no alpha: opaque.
  if (masks[3] && !useAlpha && dib.Bits == 32)
    for (size_t i = 0; i < size_t(dib.Width) * dib.Height; ++i) out[i] |= 0xFF000000u;
  // Real alpha takes precedence over the AND mask. The mask follows the colour rows directly and
  // has its own 1-bit stride.
  if (iconMask && !useAlpha) {
    const uint8_t* mask = dib.Pixels + size_t(stride) * dib.Height;
    uint32_t maskStride = DibStride(dib.Width, 1);
    // An icon cut off before the end of its mask is still accepted and shown without it.
    if (mask + size_t(maskStride) * dib.Height > end) return true;
    for (int32_t y = 0; y < dib.Height; ++y) {
      const uint8_t* row = mask + size_t(maskStride) * (dib.TopDown ? y : dib.Height - 1 - y);
      for (int32_t x = 0; x < dib.Width; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1) out[size_t(y) * dib.Width + x] = 0;
    }
  }
  return true;
}

bool BmpParse(const uint8_t* data, uint32_t size, TDib& dib) {
  // 26 bytes are the 14-byte file header plus the smallest info header, so the fixed fields read
  // here and in DibParse are present.
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return false;
  uint32_t offset = Le32(data + 10);
  if (offset >= size) return false;
  // The info header begins after the 14-byte file header, but the pixel offset counts from the
  // start of the file.
  return DibParse(data + 14, size - 14, data + offset, false, dib);
}

// ------------------------------------------------------------------ ICO

// Picks the entry with the most pixels, then the deepest colour.
bool IcoOpen(TCodec& codec) {
  const uint8_t* d = codec.Data;
  if (codec.Size < 6 || Le16(d) != 0 || Le16(d + 2) != 1) return false;
  uint32_t count = Le16(d + 4);
  // The count has 16 bits, so the product can't overflow; past this check all directory entries
  // can be read.
  if (count == 0 || 6 + 16 * count > codec.Size) return false;
  uint64_t bestScore = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + 16 * i;
    uint32_t size = Le32(e + 8), offset = Le32(e + 12);
    // The order matters: once offset is known to be inside the file, the subtraction can't wrap.
    // An entry that fails is skipped and the others still count.
    if (offset >= codec.Size || size > codec.Size - offset || size < 8) continue;
    const uint8_t* entry = d + offset;
    bool png = memcmp(entry, "\x89PNG", 4) == 0;
    // Size and depth are taken from the image itself, not from the directory's fields. A PNG
    // counts as 32 bits deep.
    int32_t w = 0, h = 0, bits = 32;
    if (png) {
      if (!PngSize(entry, size, w, h)) continue;
    } else {
      TDib dib;
      if (!DibParse(entry, size, nullptr, true, dib)) continue;
      w = dib.Width;
      h = dib.Height;
      bits = dib.Bits;
    }
    // The pixel count sits above the low 8 bits, so depth only breaks ties. 48x48 at 8 bits scores
    // 589832 and beats 32x32 at 32 bits with 262176.
    uint64_t score = (uint64_t(w) * h << 8) | uint32_t(bits);
    // Strictly greater, so of two equal entries the first one in the directory stays.
    if (score > bestScore) {
      bestScore = score;
      codec.Entry = entry;
      codec.EntrySize = size;
      codec.EntryPng = png;
      codec.Width = w;
      codec.Height = h;
    }
  }
  return codec.Entry != nullptr;
}

bool IcoDecode(const TCodec& codec, uint32_t* pixels) {
  if (codec.EntryPng) return PngDecode(codec.Entry, codec.EntrySize, pixels, codec.Width, codec.Height);
  TDib dib;
  // The header is parsed again rather than kept; it is the same data and gives the size recorded
  // by IcoOpen.
  return DibParse(codec.Entry, codec.EntrySize, nullptr, true, dib) &&
         DibDecode(dib, codec.Entry + codec.EntrySize, true, pixels);
}

// ---------------------------------------------------------------- common

int32_t Sniff(const uint8_t* d, uint32_t size) {
  // Identifies the format by content alone. Each test checks the length first, and the ICO test,
  // whose signature is the least distinctive, comes last.
  if (size >= 8 && memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return pfPng;
  if (size >= 6 && (memcmp(d, "GIF87a", 6) == 0 || memcmp(d, "GIF89a", 6) == 0)) return pfGif;
  if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return pfJpeg;
  if (size >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WEBP", 4) == 0) return pfWebp;
  if (size >= 2 && d[0] == 'B' && d[1] == 'M') return pfBmp;
  if (size >= 6 && Le16(d) == 0 && Le16(d + 2) == 1 && Le16(d + 4) > 0) return pfIco;
  return pfUnknown;
}

// Fills in the size and, for animations, the frame data. On false the codec may be half filled,
// and the caller must still run Close.
bool Open(TCodec& codec) {
  switch (codec.Format) {
    case pfPng: return PngSize(codec.Data, codec.Size, codec.Width, codec.Height);
    case pfJpeg: return JpegRun(codec.Data, codec.Size, nullptr, &codec.Width, &codec.Height);
    case pfGif: return GifOpen(codec);
    case pfWebp: return WebpOpen(codec);
    case pfIco: return IcoOpen(codec);
    case pfBmp: {
      TDib dib;
      if (!BmpParse(codec.Data, codec.Size, dib)) return false;
      codec.Width = dib.Width;
      codec.Height = dib.Height;
      return true;
    }
  }
  return false;
}

void Close(TCodec& codec) {
  int error = 0;
  if (codec.Gif.File) DGifCloseFile(codec.Gif.File, &error);
  if (codec.Webp.Decoder) WebPAnimDecoderDelete(codec.Webp.Decoder);
  if (codec.Webp.Demux) WebPDemuxDelete(codec.Webp.Demux);
  // Cleared so that a second Close finds nothing to free.
  codec.Gif.File = nullptr;
  codec.Webp.Decoder = nullptr;
  codec.Webp.Demux = nullptr;
}

// Writes Width * Height straight BGRA pixels. Only the GIF and WebP decoders use frame, and both
// change the codec's replay state.
bool Decode(TCodec& codec, int32_t frame, uint32_t* pixels) {
  switch (codec.Format) {
    case pfPng: return PngDecode(codec.Data, codec.Size, pixels, codec.Width, codec.Height);
    case pfJpeg: return JpegRun(codec.Data, codec.Size, pixels, &codec.Width, &codec.Height);
    case pfGif: return GifDecode(codec, frame, pixels);
    case pfWebp: return WebpDecode(codec, frame, pixels);
    case pfIco: return IcoDecode(codec, pixels);
    case pfBmp: {
      TDib dib;
      return BmpParse(codec.Data, codec.Size, dib) && DibDecode(dib, codec.Data + codec.Size, false, pixels);
    }
  }
  return false;
}

}  // namespace
}  // namespace pixwell

using namespace pixwell;

TPixwellHandle PixwellCodecCreate(const void* data, uint32_t size) {
  try {
    if (!data || size == 0) return 0;
    auto codec = std::make_unique<TCodec>();
    codec->Data = static_cast<const uint8_t*>(data);
    codec->Size = size;
    codec->Format = Sniff(codec->Data, size);
    // The area is computed in 64 bits, as the product may not fit 32. The limit is 67108864
    // pixels: 8192x8192 still passes, one more row does not.
    if (!Open(*codec) || codec->Width <= 0 || codec->Height <= 0 ||
        int64_t(codec->Width) * codec->Height > (int64_t(1) << 26)) {
      Close(*codec);
      return 0;
    }
    // From here the handle owns the codec, and PixwellCodecDestroy must be called to free it.
    return ToHandle(codec.release());
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellCodecDestroy(TPixwellHandle handle) {
  if (TCodec* codec = FromHandle<TCodec>(handle)) {
    Close(*codec);
    delete codec;
  }
}

TPixwellBool PixwellCodecGetInfo(TPixwellHandle handle, TCodecInfo* info) {
  TCodec* codec = FromHandle<TCodec>(handle);
  if (!codec || !info) return 0;
  info->Format = uint8_t(codec->Format);
  info->Width = codec->Width;
  info->Height = codec->Height;
  info->FrameCount = codec->FrameCount;
  info->LoopCount = codec->LoopCount;
  return 1;
}

TPixwellBool PixwellCodecGetPixels(TPixwellHandle handle, void* pixels, TPixwellBool premultiplied, int32_t frame,
                                 int32_t) {
  try {
    TCodec* codec = FromHandle<TCodec>(handle);
    // The pixel buffer has no size parameter: the caller must provide Width * Height * 4 bytes, as
    // reported by PixwellCodecGetInfo.
    if (!codec || !pixels || frame < 0 || frame >= codec->FrameCount) return 0;
    auto* out = static_cast<uint32_t*>(pixels);
    // Calls on one handle must not overlap, since decoding an animation moves its shared canvas
    // and position. After a failure the buffer may be partly written.
    if (!Decode(*codec, frame, out)) return 0;
    if (premultiplied)
      for (size_t i = 0; i < size_t(codec->Width) * codec->Height; ++i) out[i] = Premultiply(out[i]);
    return 1;
  } catch (...) {  // a failed allocation
    return 0;
  }
}

TPixwellBool PixwellCodecGetFrameInfo(TPixwellHandle handle, int32_t frame, TCodecFrameInfo* info) {
  TCodec* codec = FromHandle<TCodec>(handle);
  if (!codec || !info || frame < 0 || frame >= codec->FrameCount) return 0;
  // Names the preceding frame as the one needed first; frame 0 yields -1, meaning none.
  info->RequiredFrame = frame - 1;
  info->Duration = 0;
  info->FullyReceived = 1;
  if (codec->Format == pfGif) {
    // GIF delays are in hundredths of a second, so a delay of 7 becomes 70 milliseconds. WebP
    // durations are already in milliseconds.
    info->Duration = GifControl(codec->Gif.File, frame).DelayTime * 10;
  } else if (codec->Format == pfWebp) {
    info->Duration = codec->Webp.Durations[size_t(frame)];
  }
  return 1;
}

// With a null buffer it only reports the size needed. That still runs the whole encoder, so asking
// first and then writing encodes twice.
TPixwellBool PixwellEncodePNG(const TPixelBufferDesc* desc, void* buffer, uint32_t* size) {
  try {
    if (!desc || !desc->Pixels || desc->Width <= 0 || desc->Height <= 0 || !size) return 0;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(desc->Width);
    image.height = png_uint_32(desc->Height);
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> straight;
    const void* pixels = desc->Pixels;
    // Kind 0 marks premultiplied pixels. PNG stores straight alpha, so they are converted in a
    // copy and the caller's pixels stay untouched.
    if (desc->Kind == 0) {
      auto* p = static_cast<const uint32_t*>(desc->Pixels);
      straight.resize(size_t(desc->Width) * desc->Height);
      for (size_t i = 0; i < straight.size(); ++i) straight[i] = Unpremultiply(p[i]);
      pixels = straight.data();
    }
    // Capacity on the way in, encoded length on the way out. If the buffer is too small, libpng
    // fails but still sets the needed length, which reaches the caller through size.
    png_alloc_size_t bytes = buffer ? *size : 0;
    bool ok = png_image_write_to_memory(&image, buffer, &bytes, 0, pixels, desc->Width * 4, nullptr) != 0;
    png_image_free(&image);
    *size = uint32_t(bytes);
    return ok || (!buffer && bytes > 0);
  } catch (...) {  // a failed allocation
    return 0;
  }
}
