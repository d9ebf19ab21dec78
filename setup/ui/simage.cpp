/*
 * Keeps 32-bit pictures in memory and draws on them, partly with its own pixel loops and partly
 * through the Pixwell library. Pixels lie in private heap memory or, for TGDIImage, in a DIB
 * section; a library canvas is created over them on demand and dropped before they are moved or
 * freed. DrawImage and its relatives cut their work to ClipRect, and TMirrorScope turns the
 * placements of right-to-left images into buffer coordinates. InitImageFormats has to run before
 * formats are looked up by extension or sampling handles are used; until then the lookups give
 * ifUnknown or 0.
 */
#include "setup/ui/simage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/DebugUtil.h"
#include "common/FormatUtil.h"
#include "common/PathUtil.h"
#include "common/PrivateHeap.h"
#include "common/StringLists.h"
#include "common/TextUtil.h"
#include "setup/ui/PixwellAPI.h"

// Indexed by format number: InitImageFormats walks the rows from ifPng to ifWebp and stores the
// index as the format, so the row order has to follow the enum. Unused extension places are null
// and skipped.
const TImageFormatInfo ImageFormats[7] = {
    {L"", {nullptr, nullptr}},         {L"png", {L".png", nullptr}},  {L"gif", {L".gif", nullptr}},
    {L"jpg", {L".jpg", L".jpeg"}},     {L"ico", {L".ico", nullptr}},  {L"bmp", {L".bmp", nullptr}},
    {L"webp", {L".webp", nullptr}},
};

namespace {

struct TImageRegistry {
  TUnicodeStringList Extensions;
  // Indexed by the sampling mode that callers pass, 0 to 4. Shrink stands outside the array
  // because ScalePixelsFrom puts it in place of modes 3 and 4 when a picture gets narrower.
  TPixwellHandle Sampling[5] = {0, 0, 0, 0, 0};
  TPixwellHandle Shrink = 0;
  TPixwellHandle SurfaceProps = 0;
  ~TImageRegistry() {
    // The library may be gone at process end: its handles are dropped.
    if (!Pixwell.PixwellSamplingOptionsDestroy) return;
    for (TPixwellHandle h : Sampling) Pixwell.PixwellSamplingOptionsDestroy(h);
    Pixwell.PixwellSamplingOptionsDestroy(Shrink);
    if (Pixwell.PixwellSurfacePropsDestroy) Pixwell.PixwellSurfacePropsDestroy(SurfaceProps);
  }
};

// The registry is reached through a function so that it exists on first use, whatever the order of
// static initialisation. The reference lets InitImageFormats fill it and FreeImageFormats empty
// it.
std::unique_ptr<TImageRegistry>& Registry() {
  static std::unique_ptr<TImageRegistry> registry;
  return registry;
}

// A straight-alpha pixel's parts.
inline uint32_t A(uint32_t p) { return p >> 24; }
inline uint32_t R(uint32_t p) { return (p >> 16) & 255; }
inline uint32_t G(uint32_t p) { return (p >> 8) & 255; }
inline uint32_t B(uint32_t p) { return p & 255; }
// The parts have to lie in 0 to 255, because they are joined without masking: a green of 300
// (0x12C) would set the lowest bit of red. Callers clamp or divide first.
inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Fills a descriptor that borrows the pixels: the image keeps owning them, and the descriptor has
// to be made again after a resize.
TPixelBufferDesc Desc(TBGRAColor* pixels, int32_t width, int32_t height, uint8_t kind) {
  TPixelBufferDesc desc;
  desc.Pixels = pixels;
  desc.Width = width;
  desc.Height = height;
  desc.Kind = kind;
  return desc;
}

}  // namespace

// ---------------------------------------------------------------- registry

void InitImageFormats() {
  // A second call does nothing. If the library's functions were not yet bound at the first call,
  // the sampling handles stay 0 until FreeImageFormats has run and this is called again.
  if (Registry()) return;
  auto registry = std::make_unique<TImageRegistry>();
  registry->Extensions.SetSorted(true);
  // The format number itself is stored as the list's object pointer, so nothing is allocated for
  // it; ImageFormatFromExtension casts it back. Both ".jpg" and ".jpeg" lead to the same number.
  for (int f = ifPng; f <= ifWebp; ++f)
    for (const wchar_t* ext : ImageFormats[f].Extensions)
      if (ext) registry->Extensions.AddObject(ext, reinterpret_cast<void*>(intptr_t(f)));
  if (Pixwell.PixwellSamplingOptionsNormalCreate) {
    registry->Sampling[0] = Pixwell.PixwellSamplingOptionsNormalCreate(0, 0);
    registry->Sampling[1] = Pixwell.PixwellSamplingOptionsNormalCreate(1, 0);
    registry->Sampling[2] = Pixwell.PixwellSamplingOptionsNormalCreate(1, 1);
    registry->Sampling[3] = Pixwell.PixwellSamplingOptionsCubicCreate(0);
    registry->Sampling[4] = Pixwell.PixwellSamplingOptionsCubicCreate(0);
    registry->Shrink = Pixwell.PixwellSamplingOptionsNormalCreate(1, 2);
    registry->SurfaceProps = Pixwell.PixwellSurfacePropsCreate(0, 1);
  }
  Registry() = std::move(registry);
}

void FreeImageFormats() { Registry().reset(); }

// The stored keys are lower-case and carry the leading dot, so the argument should look like
// ".png". ImageFormatFromFileName lower-cases the extension before it comes here.
TImageFormat ImageFormatFromExtension(const std::wstring& extension) {
  if (!Registry()) return ifUnknown;
  int32_t index = 0;
  if (!Registry()->Extensions.Find(extension, index)) return ifUnknown;
  return TImageFormat(reinterpret_cast<intptr_t>(Registry()->Extensions.GetObject(index)));
}

TImageFormat ImageFormatFromFileName(const std::wstring& fileName) {
  return ImageFormatFromExtension(LowerCaseText(ExtractExtensionPart(fileName)));
}

// A mode outside 0 to 4, or a missing registry, gives handle 0, which the drawing code passes on
// to the library as it is.
TPixwellHandle ImageSampling(int mode) {
  return Registry() && mode >= 0 && mode < 5 ? Registry()->Sampling[mode] : 0;
}
TPixwellHandle ImageShrinkSampling() { return Registry() ? Registry()->Shrink : 0; }
TPixwellHandle ImageSurfaceProps() { return Registry() ? Registry()->SurfaceProps : 0; }

// ------------------------------------------------------------------ TImage

TImage::TImage(const std::wstring& name) : Name(name) {}

TImage::TImage(int32_t width, int32_t height, const std::wstring& name, bool noClear) : Name(name) {
  SetSize(width, height, noClear);
}

TImage::~TImage() {
  // Slot 1 of this class: a subclass has already released its own buffer.
  TImage::FreePixels();
  Canvas.reset();
}

std::unique_ptr<TImage> TImage::CreateNew(int32_t width, int32_t height, const std::wstring& name,
                                          bool noClear) const {
  return std::make_unique<TImage>(width, height, name, noClear);
}

// Negative sizes count as 0. The clip is reset to the whole image even when the size does not
// change. It is taken from Width and Height after Resize, since TGDIImage sets both to 0 when it
// cannot get a bitmap.
void TImage::SetSize(int32_t width, int32_t height, bool noClear) {
  width = std::max(0, width);
  height = std::max(0, height);
  Resize(width, height, noClear);
  ClipRect = {0, 0, Width, Height};
  UpdateCanvasClip();
}

void TImage::Resize(int32_t width, int32_t height, bool noClear) {
  // A call with the present size keeps the old pixels even when clearing was asked for.
  // DecodeFrame depends on this: the prior frame is still in the buffer when the next one is
  // decoded.
  if (width == Width && height == Height) return;
  // The canvas was created over the old buffer, which the reallocation below may move.
  FreeCanvas();
  // Computed in 64 bits: 40000 x 40000 pixels need 6,400,000,000 bytes, more than 32 bits can
  // hold.
  int64_t size = int64_t(width) * height * 4;
  if (size == 0) {
    Pixels = nullptr;
    PrivateHeapFree(PrivateHeapImages, FRaw);
    FRaw = nullptr;
  } else {
    try {
      if (size + 15 > INTPTR_MAX) throw EOutOfMemory();
      PrivateHeapRealloc(PrivateHeapImages, FRaw, intptr_t(size + 15));
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"TImage Realloc fails " + std::to_wstring(width) + L"x" +
                                      std::to_wstring(height) + L" Mem=" + PointerToHex(FRaw) +
                                      L" AllocSize=" + std::to_wstring(size + 15));
      // Width and Height are set at the end of the method, so after this throw they still hold the
      // old size.
      throw;
    }
    // Rounds the address up to a multiple of 16, for which the 15 spare bytes were requested. An
    // FRaw of 0x1008 gives 0x1017 after the addition and 0x1010 after the mask. FRaw keeps the
    // real block address, which is the one to free.
    Pixels = reinterpret_cast<TBGRAColor*>((reinterpret_cast<uintptr_t>(FRaw) + 15) & ~uintptr_t(15));
    if (!noClear) memset(Pixels, 0, size_t(size));
  }
  Width = width;
  Height = height;
}

void TImage::FreePixels() {
  FreeCanvas();
  PrivateHeapFree(PrivateHeapImages, FRaw);
  FRaw = nullptr;
  Pixels = nullptr;
}

// Mirrors the clip together with the flag, so it still covers the same buffer pixels. With Width
// 100 a clip from 10 to 30 becomes 70 to 90, and a second switch brings it back. The library
// canvas needs no update, because UpdateCanvasClip undoes the mirroring when the flag is set.
void TImage::SetRightToLeft(bool value) {
  if (value == RightToLeft) return;
  RightToLeft = value;
  LONG left = ClipRect.left;
  ClipRect.left = Width - ClipRect.right;
  ClipRect.right = Width - left;
}

// An image has one canvas at a time, so asking for another kind destroys the present one, and
// handles fetched earlier become invalid. The result is 0 when the image has no pixels or the
// library is not bound.
TPixwellHandle TImage::GetCanvasHandle(uint8_t kind) {
  if (CanvasHandle && CanvasKind != kind) FreeCanvas();
  if (!CanvasHandle) CreateCanvas(kind);
  return CanvasHandle;
}

void TImage::CreateCanvas(uint8_t kind) {
  if (!Pixels || !Pixwell.PixwellCanvasCreate) return;
  TPixelBufferDesc desc = Desc(Pixels, Width, Height, kind);
  CanvasHandle = Pixwell.PixwellCanvasCreate(&desc, ImageSurfaceProps());
  if (!CanvasHandle) return;
  CanvasKind = kind;
  // The clip lives in a saved state, so that the next clip replaces it.
  Pixwell.PixwellCanvasSave(CanvasHandle);
  UpdateCanvasClip();
}

void TImage::FreeCanvas() {
  if (CanvasHandle && Pixwell.PixwellCanvasDestroy) Pixwell.PixwellCanvasDestroy(CanvasHandle);
  CanvasHandle = 0;
  CanvasKind = 0;
}

void TImage::UpdateCanvasClip() {
  if (!CanvasHandle) return;
  // Restoring drops the previous clip, and saving at once puts back the state that the next call
  // will restore. The pair has to stay balanced with the save in CreateCanvas.
  Pixwell.PixwellCanvasRestore(CanvasHandle);
  Pixwell.PixwellCanvasSave(CanvasHandle);
  TPixwellRectF r{float(ClipRect.left), float(ClipRect.top), float(ClipRect.right), float(ClipRect.bottom)};
  if (RightToLeft) {
    r.Left = float(Width - ClipRect.right);
    r.Right = float(Width - ClipRect.left);
  }
  Pixwell.PixwellCanvasClipRect(CanvasHandle, &r, 1, 0);
}

// ------------------------------------------------------- whole-image work

void TImage::Fill(TBGRAColor color) { std::fill_n(Pixels, size_t(Width) * Height, color); }

// Compares the whole 32-bit value including alpha, so the same colour at another opacity is left
// alone.
void TImage::ReplaceColor(TBGRAColor oldColor, TBGRAColor newColor) {
  std::replace(Pixels, Pixels + size_t(Width) * Height, oldColor, newColor);
}

void TImage::Desaturate(double amount) {
  bool full = !(amount < 1);  // also for a NaN
  // A negative amount changes nothing (k = 0).
  uint32_t k = full ? 255 : uint32_t(std::max(0.0, std::nearbyint(amount * 255)));
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i) {
    uint32_t p = Pixels[i];
    // The weights add up to 255 (77 + 127 + 51), so white stays 255 and no result exceeds it.
    uint32_t grey = (77 * R(p) + 127 * G(p) + 51 * B(p)) / 255;
    if (full) {
      Pixels[i] = Pack(A(p), grey, grey, grey);
    } else {
      // With amount 0.5, k is 128. Pure red has grey 77, so its red becomes (128 * 77 + 127 * 255)
      // / 255 = 165, and green and blue become 128 * 77 / 255 = 38.
      auto mix = [k, grey](uint32_t c) { return (k * grey + (255 - k) * c) / 255; };
      Pixels[i] = Pack(A(p), mix(R(p)), mix(G(p)), mix(B(p)));
    }
  }
}

void TImage::Brighten(int32_t delta) {
  if (delta == 0) return;
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i) BrightenPixel(&Pixels[i], delta);
}

void TImage::InvertColors() {
  // The mask flips the three colour bytes and spares alpha; inverting twice gives the old picture.
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i) Pixels[i] ^= 0x00FFFFFFu;
}

void TImage::AlphaFromGreen() {
  // Visible pixels take their green value as alpha: 0x80FF4000 becomes 0x40FF4000. Pixels with
  // alpha 0 stay fully transparent whatever their green is.
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i)
    if (A(Pixels[i])) Pixels[i] = (Pixels[i] & 0x00FFFFFFu) | (G(Pixels[i]) << 24);
}

void TImage::Assign(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  // The flag can be set directly because SetSize has just opened the clip to the full width, which
  // looks the same after mirroring.
  RightToLeft = source.RightToLeft;
  if (Pixels) memcpy(Pixels, source.Pixels, size_t(Width) * Height * 4);
}

void TImage::AssignPremultiplied(const TImage& source) {
  // With equal sizes SetSize is skipped, so unlike Assign this keeps the clip and the canvas.
  // RightToLeft is not taken over from the source.
  if (Width != source.Width || Height != source.Height) SetSize(source.Width, source.Height, true);
  if (Pixels) PremultiplyPixels(source.Pixels, Pixels, size_t(Width) * Height);
}

// Copies and premultiplies the same rectangle in both pictures. Nothing is clipped here, so the
// caller has to keep rect inside both of them; an empty or reversed rect does nothing.
void TImage::CopyRectFromGDIImage(const TImage& source, const TRect& rect) {
  int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    PremultiplyPixels(source.ScanLine(y) + rect.left, ScanLine(y) + rect.left, size_t(w));
}

// Turns the picture clockwise: the source's top-left pixel lands in the top-right corner, and a
// 3x2 picture becomes 2x3. The source has to be a different image, because SetSize changes this
// one before the source is read.
void TImage::AssignRotated90(const TImage& source) {
  SetSize(source.Height, source.Width, false);
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x) ScanLine(y)[x] = source.GetPixel(y, source.Height - 1 - x);
}

void TImage::AssignRotated180(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  size_t n = size_t(Width) * Height;
  // Reading the pixels back to front reverses rows and columns in one pass, which is a half turn.
  for (size_t i = 0; i < n; ++i) Pixels[i] = source.Pixels[n - 1 - i];
}

void TImage::AssignMirrored(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  for (int32_t y = 0; y < Height; ++y) std::reverse_copy(source.ScanLine(y), source.ScanLine(y) + Width, ScanLine(y));
}

void TImage::AssignFlipped(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  for (int32_t y = 0; y < Height; ++y) memcpy(ScanLine(y), source.ScanLine(Height - 1 - y), size_t(Width) * 4);
}

// ----------------------------------------------------------------- decoding

bool TImage::DecodeFrame(TPixwellHandle codec, int32_t frame, int32_t priorFrame) {
  TCodecInfo info{};
  if (!Pixwell.PixwellCodecGetInfo(codec, &info)) return false;
  // The buffer is cleared just when the size changes, so a priorFrame other than -1 finds that
  // frame's pixels still in place.
  SetSize(info.Width, info.Height, false);
  if (!Pixels) return false;
  return Pixwell.PixwellCodecGetPixels(codec, Pixels, 0, frame, priorFrame) != 0;
}

bool TImage::LoadFromMemory(const void* data, int32_t size) {
  bool ok = false;
  if (size > 0 && Pixwell.PixwellCodecCreate) {
    if (TPixwellHandle codec = Pixwell.PixwellCodecCreate(data, uint32_t(size))) {
      ok = DecodeFrame(codec, 0, -1);
      Pixwell.PixwellCodecDestroy(codec);
    }
  }
  // A failed load leaves an empty 0x0 picture, not the previous or a half-decoded one.
  if (!ok) SetSize(0, 0, false);
  return ok;
}

// --------------------------------------------------------------- TGDIImage

TGDIImage::TGDIImage(int32_t width, int32_t height, const std::wstring& name) : TImage(name) {
  // The base constructor gets the name without a size: while it runs, virtual calls stay in
  // TImage, and a size would reserve heap memory instead of a DIB section.
  SetSize(width, height, false);
}

TGDIImage::~TGDIImage() { TGDIImage::FreePixels(); }

std::unique_ptr<TImage> TGDIImage::CreateNew(int32_t width, int32_t height, const std::wstring& name,
                                             bool) const {
  return std::make_unique<TGDIImage>(width, height, name);
}

// The order matters: the canvas goes before the pixels it was created over, and the old bitmap is
// selected back because GDI does not delete a bitmap that is still selected into a DC. Resize
// passes false to keep the DC for the next bitmap; FreePixels passes true.
void TGDIImage::ReleaseDIB(bool deleteDC) {
  FreeCanvas();
  if (FDC && FOldBitmap) SelectObject(FDC, FOldBitmap);
  FOldBitmap = nullptr;
  if (FDIB) DeleteObject(FDIB);
  FDIB = nullptr;
  Pixels = nullptr;
  if (deleteDC && FDC) {
    DeleteDC(FDC);
    FDC = nullptr;
  }
}

void TGDIImage::Resize(int32_t width, int32_t height, bool) {
  if (FDC && width == Width && height == Height) return;
  ReleaseDIB(false);
  Width = width;
  Height = height;
  if (width > 0 && height > 0) {
    if (!FDC) FDC = CreateCompatibleDC(nullptr);
    if (!FDC) {
      GlobalDebug().LastError(L"TGDIImage CreateCompatibleDC fails " + std::to_wstring(width) + L"x" +
                              std::to_wstring(height));
    } else {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = width;
      // A negative height makes the DIB top-down, so row 0 in memory is the top row, as in the
      // heap buffer of TImage.
      info.bmiHeader.biHeight = -height;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      void* bits = nullptr;
      FDIB = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (FDIB && bits) {
        Pixels = static_cast<TBGRAColor*>(bits);
        FOldBitmap = SelectObject(FDC, FDIB);
      } else {
        GlobalDebug().LastError(L"TGDIImage CreateDIBSection fails " + std::to_wstring(width) + L"x" +
                                std::to_wstring(height));
      }
    }
  }
  // Reached for an empty size and after a GDI failure alike. The image becomes 0x0 and does not
  // throw as TImage does, so callers have to test Pixels. Even a request for 5x0 ends as 0x0.
  if (!Pixels) {
    Width = Height = 0;
    ReleaseDIB(false);
  }
}

void TGDIImage::FreePixels() { ReleaseDIB(true); }

// --------------------------------------------------------- TMultiFrameImage

TMultiFrameImage::TMultiFrameImage(TPixwellHandle codec, std::unique_ptr<TObject> data,
                                   const std::wstring& name)
    : TImage(name), FCodec(codec), FData(std::move(data)) {
  // Takes over the codec and the data, both released in the destructor. Here the picture is just
  // sized; pixels arrive with SelectFrame. If the codec gives no info, no size is set and no frame
  // count is taken from it.
  TCodecInfo info{};
  if (FCodec && Pixwell.PixwellCodecGetInfo(FCodec, &info)) {
    FrameCount = info.FrameCount;
    SetSize(info.Width, info.Height, false);
  }
}

TMultiFrameImage::~TMultiFrameImage() {
  FreePixels();
  if (FCodec && Pixwell.PixwellCodecDestroy) Pixwell.PixwellCodecDestroy(FCodec);
  FData.reset();  // after the codec, which reads it
}

// Steps forward and starts again at 0 after the last frame, since SelectFrame maps an index past
// the end to 0. With a single frame it decodes that frame again.
bool TMultiFrameImage::NextFrame() { return FrameCount >= 1 && SelectFrame(CurrentFrame + 1); }

bool TMultiFrameImage::SelectFrame(int32_t index) {
  if (index >= FrameCount) index = 0;
  TCodecFrameInfo info{};
  if (!FCodec || !Pixwell.PixwellCodecGetFrameInfo(FCodec, index, &info)) return false;
  // CurrentFrame tells the codec which frame the buffer now holds. It is updated after the
  // decoding succeeds, so a failure does not move the animation on.
  if (!DecodeFrame(FCodec, index, CurrentFrame)) return false;
  CurrentFrame = index;
  Duration = info.Duration;
  return true;
}

// ---------------------------------------------------------- pixel routines

void BlendPixel(TBGRAColor* pixel, TBGRAColor color) {
  uint32_t fa = A(color), ba = A(*pixel);
  // An opaque colour hides what lies below, and an empty pixel has nothing to mix, so the colour
  // is stored unchanged in both cases.
  if (fa == 255 || ba == 0) {
    *pixel = color;
    return;
  }
  if (fa == 0) return;
  // Stretches 0..255 to 0..256 so that the shift by 8 divides exactly: 255 becomes 256, 128
  // becomes 129, 127 stays.
  fa += fa >> 7;
  ba += ba >> 7;
  uint32_t p = *pixel;
  auto t = [fa](uint32_t c) { return (c * (256 - fa)) >> 8; };
  // Alphas add up as in normal "over" blending, and the sum is at least 1 because fa is not 0
  // here, so the division below is defined. Half-transparent black (alpha 128) on opaque white: fa
  // = 129, t(255) = 126, ra = 255, and a channel gives 126 * 256 / 255 = 126, so the result is
  // 0xFF7E7E7E.
  uint32_t ra = std::min<uint32_t>(255, t(A(p)) + fa);
  auto channel = [&](uint32_t fc, uint32_t pc) { return std::min<uint32_t>(255, (fc * fa + t(pc) * ba) / ra); };
  *pixel = Pack(ra, channel(R(color), R(p)), channel(G(color), G(p)), channel(B(color), B(p)));
}

void BlendPixelOpacity(TBGRAColor* pixel, TBGRAColor color, uint8_t opacity) {
  if (opacity != 255) {
    // The same stretch to 256 as in BlendPixel. An opaque colour at opacity 128 gets alpha 255 *
    // 129 >> 8 = 128. Opacity 255 skips the step, so the colour's alpha stays exact.
    uint32_t o = opacity >= 128 ? opacity + 1u : opacity;
    color = (color & 0x00FFFFFFu) | (((A(color) * o) >> 8) << 24);
  }
  BlendPixel(pixel, color);
}

// Scales the colour parts by alpha, rounding down: 200 at alpha 128 gives 100. Source and dest may
// be the same buffer, as a pixel is read before it is written.
void PremultiplyPixels(const TBGRAColor* source, TBGRAColor* dest, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = source[i], a = A(p);
    if (a == 0) {
      dest[i] = 0;
    } else if (a == 255) {
      dest[i] = p;
    } else {
      dest[i] = Pack(a, a * R(p) / 255, a * G(p) / 255, a * B(p) / 255);
    }
  }
}

void BrightenPixel(TBGRAColor* pixel, int32_t delta) {
  uint32_t p = *pixel;
  // Clamping keeps a sum from spilling into the next channel: 250 + 10 gives 255 and 5 - 10 gives
  // 0.
  auto add = [delta](uint32_t c) { return uint32_t(std::clamp(int32_t(c) + delta, 0, 255)); };
  *pixel = Pack(A(p), add(R(p)), add(G(p)), add(B(p)));
}

// Gives fully transparent pixels the average colour of the others and leaves their alpha at 0, so
// the picture looks the same. It matters for sampling, which mixes neighbours: without it the
// hidden colour, often black, would tint the edges. One red and one blue visible pixel give
// 0x007F007F. It writes into the image passed in.
void FillTransparentWithAverage(TImage& image) {
  size_t n = size_t(image.Width) * image.Height, count = 0;
  uint64_t r = 0, g = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t p = image.Pixels[i];
    if (!A(p)) continue;
    ++count;
    r += R(p);
    g += G(p);
    b += B(p);
  }
  // Without visible pixels there is no average and the division would be by 0; without transparent
  // ones there is nothing to fill.
  if (count == 0 || count == n) return;
  uint32_t average = Pack(0, uint32_t(r / count), uint32_t(g / count), uint32_t(b / count));
  for (size_t i = 0; i < n; ++i)
    if (!A(image.Pixels[i])) image.Pixels[i] = average;
}

void BlendPixelOp(TBGRAColor* pixel, TBGRAColor color, intptr_t) { BlendPixel(pixel, color); }

// Fits BlendPixelOpacity to the TPixelOp3 form; the opacity travels in the low 8 bits of param.
void BlendPixelOpacityOp(TBGRAColor* pixel, TBGRAColor color, intptr_t param) {
  BlendPixelOpacity(pixel, color, uint8_t(param));
}

// ------------------------------------------------------------- compositing

namespace {

// Mirrors a right-to-left image's placements for one drawing: the flag is
// cleared (ClipRect goes to buffer coordinates) and set again on the way
// out, also when the drawing raises.
class TMirrorScope {
 public:
  explicit TMirrorScope(TImage& image) : FImage(image), FActive(image.RightToLeft) {
    if (FActive) FImage.SetRightToLeft(false);
  }
  ~TMirrorScope() {
    if (FActive) FImage.SetRightToLeft(true);
  }
  bool Active() const { return FActive; }
  TMirrorScope(const TMirrorScope&) = delete;
  TMirrorScope& operator=(const TMirrorScope&) = delete;

 private:
  TImage& FImage;
  bool FActive;
};

TRect MirrorRect(const TRect& r, int32_t width) { return {width - r.right, r.top, width - r.left, r.bottom}; }

// The clip rectangle inside the image.
TRect EffectiveClip(const TImage& image) {
  return {std::max<LONG>(image.ClipRect.left, 0), std::max<LONG>(image.ClipRect.top, 0),
          std::min<LONG>(image.ClipRect.right, image.Width), std::min<LONG>(image.ClipRect.bottom, image.Height)};
}

// A source block cut to the clip: source offset, destination place, size.
struct TCopyArea {
  int32_t SourceX = 0, SourceY = 0, X = 0, Y = 0, W = 0, H = 0;
};

// Moves the start into the clip and skips as many source pixels. With the clip starting at 0, x =
// -5 and w = 20 give SourceX 5, X 0 and W 15. A block wholly outside ends with a width or height
// of 0 or less and returns false, so callers must not use the area then.
bool ClipCopy(const TRect& clip, int32_t x, int32_t y, int32_t w, int32_t h, TCopyArea& area) {
  area = TCopyArea();
  if (x < clip.left) {
    area.SourceX = clip.left - x;
    w -= area.SourceX;
    x = clip.left;
  }
  if (y < clip.top) {
    area.SourceY = clip.top - y;
    h -= area.SourceY;
    y = clip.top;
  }
  if (int64_t(x) + w > clip.right) w = clip.right - x;
  if (int64_t(y) + h > clip.bottom) h = clip.bottom - y;
  area.X = x;
  area.Y = y;
  area.W = w;
  area.H = h;
  return w > 0 && h > 0;
}

// One axis of the nearest-neighbour nine-slice map.
struct TNineAxis {
  int32_t A, B, C, N, D, SourceLast;
  // Maps a drawn position to a source position: the lead is copied one to one, the middle is
  // scaled by N / D, and the trail is shifted by C. With lead and trail 4, source 12 and drawn
  // length 20, A is 4, B 16, C -8, N 4 and D 12: position 3 gives 3, 10 gives 6 * 4 / 12 + 4 = 6,
  // and 18 gives 10.
  int32_t Map(int32_t j) const {
    int32_t v = j < A ? j : j < B ? int32_t(int64_t(j - A) * N / D) + A : j + C;
    return std::clamp(v, 0, SourceLast);  // margins wider than the source
  }
};

// Fits (lead, trail) to a length: a lead longer than it takes it all,
// otherwise the trail gets what is left.
void FitNineLength(int32_t& lead, int32_t& trail, int32_t length) {
  // For margins 6 and 6, a length of 8 gives 6 and 2, and a length of 5 gives 5 and 0.
  if (length >= lead + trail) return;
  if (length < lead) {
    lead = length;
    trail = 0;
  } else {
    trail = length - lead;
  }
}

TNineAxis MakeNineAxis(int32_t lead, int32_t trail, int32_t sourceLen, int32_t drawLen) {
  TNineAxis axis;
  axis.A = lead >= sourceLen ? sourceLen - 1 : lead;
  axis.B = std::max(0, drawLen - trail);
  axis.C = sourceLen - drawLen;
  axis.N = std::max(0, sourceLen - lead - trail);
  // At least 1, so that Map does not divide by 0 when the margins fill the whole length.
  axis.D = std::max(1, drawLen - lead - trail);
  axis.SourceLast = sourceLen - 1;
  return axis;
}

const uint8_t DrawModeKinds[2] = {2, 0};

// Bit 0 of the mode picks the pixel kind for the library; the other bits are ignored, which also
// keeps the index inside the table.
uint8_t DrawModeKind(uint8_t mode) { return DrawModeKinds[mode & 1]; }

bool InvalidNineLogged = false;

}  // namespace

// Copies pixels including alpha without blending, so transparent source pixels erase what was
// there. DrawImagePixelOp with BlendPixelOp is the blending counterpart.
void TImage::DrawImage(TPoint pos, const TImage* source) {
  if (!source || !source->Pixels || !Pixels) return;
  TMirrorScope mirror(*this);
  // Measures the place from the right edge: at Width 100, a 20 wide source at x = 10 goes to 100 -
  // 10 - 20 = 70. The source's own pixels are not mirrored.
  if (mirror.Active()) pos.x = Width - pos.x - source->Width;
  TCopyArea a;
  if (!ClipCopy(EffectiveClip(*this), pos.x, pos.y, source->Width, source->Height, a)) return;
  for (int32_t row = 0; row < a.H; ++row)
    memcpy(ScanLine(a.Y + row) + a.X, source->ScanLine(a.SourceY + row) + a.SourceX, size_t(a.W) * 4);
}

void TImage::DrawImagePixelOp(TPoint pos, const TImage* source, TPixelOp3 op, intptr_t param) {
  if (!source || !source->Pixels || !Pixels || !op) return;
  TMirrorScope mirror(*this);
  if (mirror.Active()) pos.x = Width - pos.x - source->Width;
  TCopyArea a;
  if (!ClipCopy(EffectiveClip(*this), pos.x, pos.y, source->Width, source->Height, a)) return;
  for (int32_t row = 0; row < a.H; ++row) {
    TBGRAColor* d = ScanLine(a.Y + row) + a.X;
    const TBGRAColor* s = source->ScanLine(a.SourceY + row) + a.SourceX;
    for (int32_t i = 0; i < a.W; ++i) op(d + i, s[i], param);
  }
}

void TImage::DrawImagePixelOpXY(TPoint pos, const TImage* source, TPixelOp5 op, intptr_t param) {
  if (!source || !source->Pixels || !Pixels || !op) return;
  TMirrorScope mirror(*this);
  if (mirror.Active()) pos.x = Width - pos.x - source->Width;
  TCopyArea a;
  if (!ClipCopy(EffectiveClip(*this), pos.x, pos.y, source->Width, source->Height, a)) return;
  for (int32_t row = 0; row < a.H; ++row) {
    TBGRAColor* d = ScanLine(a.Y + row) + a.X;
    const TBGRAColor* s = source->ScanLine(a.SourceY + row) + a.SourceX;
    // The op also gets the pixel's place in the buffer, already mirrored, which MaskedBlendOp
    // needs to find the matching mask pixel.
    for (int32_t i = 0; i < a.W; ++i) op(d + i, s[i], a.X + i, a.Y + row, param);
  }
}

// Runs op on the clipped part of rect with one fixed value. There is no mirroring here: rect is
// compared with ClipRect as it stands.
void TImage::ForEachPixelOp(const TRect& rect, TPixelOp5 op, TBGRAColor value, intptr_t param) {
  if (!op || !Pixels || rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0) return;
  TCopyArea a;
  if (!ClipCopy(EffectiveClip(*this), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, a))
    return;
  for (int32_t y = a.Y; y < a.Y + a.H; ++y) {
    TBGRAColor* d = ScanLine(y);
    for (int32_t x = a.X; x < a.X + a.W; ++x) op(d + x, value, x, y, param);
  }
}

void TImage::DrawNineSliceOp(TPoint pos, TPoint size, const TRect& margins, const TImage* source, TPixelOp3 op3,
                             TPixelOp5 op5, intptr_t param) {
  if (size.x < 1 || size.y < 1 || !source || !source->Pixels || !Pixels) return;
  TMirrorScope mirror(*this);
  if (mirror.Active()) pos.x = Width - pos.x - size.x;
  // At the source's own size the margins change nothing, so the plain drawing does the job. The
  // mirror scope above has already cleared the flag, so the scopes inside these calls are inactive
  // and pos is not mirrored twice. If both ops are given, op3 is used.
  if (size.x == source->Width && size.y == source->Height) {
    if (op3) {
      DrawImagePixelOp(pos, source, op3, param);
    } else if (op5) {
      DrawImagePixelOpXY(pos, source, op5, param);
    } else {
      DrawImage(pos, source);
    }
    return;
  }
  int32_t l = margins.left, t = margins.top, r = margins.right, b = margins.bottom;
  FitNineLength(l, r, size.x);
  FitNineLength(t, b, size.y);
  TNineAxis cols = MakeNineAxis(l, r, source->Width, size.x);
  TNineAxis rows = MakeNineAxis(t, b, source->Height, size.y);
  TRect clip = EffectiveClip(*this);
  // The loops run over positions relative to pos, cut to the clip beforehand, so the inner loops
  // need no test. A clip from 10 with pos.y = 4 makes rows start at 6.
  int32_t i0 = std::max<int32_t>(0, clip.top - pos.y), i1 = std::min<int32_t>(clip.bottom - pos.y - 1, size.y - 1);
  int32_t j0 = std::max<int32_t>(0, clip.left - pos.x), j1 = std::min<int32_t>(clip.right - pos.x - 1, size.x - 1);
  if (i1 < i0 || j1 < j0) return;
  // The map is kept in the image and grows as needed, so repeated drawing does not allocate.
  // Columns are mapped once here instead of again for each row.
  if (ColumnMap.size() < size_t(size.x)) ColumnMap.resize(size_t(size.x));
  int32_t* map = ColumnMap.data();
  for (int32_t j = j0; j <= j1; ++j) map[j] = cols.Map(j);
  for (int32_t i = i0; i <= i1; ++i) {
    const TBGRAColor* s = source->ScanLine(rows.Map(i));
    TBGRAColor* d = ScanLine(pos.y + i) + pos.x;
    if (op3) {
      for (int32_t j = j0; j <= j1; ++j) op3(d + j, s[map[j]], param);
    } else if (op5) {
      for (int32_t j = j0; j <= j1; ++j) op5(d + j, s[map[j]], pos.x + j, pos.y + i, param);
    } else {
      for (int32_t j = j0; j <= j1; ++j) d[j] = s[map[j]];
    }
  }
}

// Fills the whole image from the source without blending, and looks at neither ClipRect nor
// RightToLeft. The pixels have to be allocated beforehand, since their size is the size drawn.
void TImage::StretchNineSlice(const TImage* source, const TRect& margins) {
  if (!source || !source->Pixels || !Pixels) return;
  // The margins are fitted to the source's own size.
  int32_t l = margins.left, t = margins.top, r = margins.right, b = margins.bottom;
  FitNineLength(l, r, source->Width);
  FitNineLength(t, b, source->Height);
  TNineAxis cols = MakeNineAxis(l, r, source->Width, Width);
  TNineAxis rows = MakeNineAxis(t, b, source->Height, Height);
  if (ColumnMap.size() < size_t(Width)) ColumnMap.resize(size_t(Width));
  for (int32_t j = 0; j < Width; ++j) ColumnMap[j] = cols.Map(j);
  for (int32_t i = 0; i < Height; ++i) {
    const TBGRAColor* s = source->ScanLine(rows.Map(i));
    TBGRAColor* d = ScanLine(i);
    for (int32_t j = 0; j < Width; ++j) d[j] = s[ColumnMap[j]];
  }
}

// Converts a position in a drawn length (space) back to the picture's length (target), keeping the
// margins one to one. With margins 4 and 4, space 40 and target 12, position 20 gives 4 + 16 * 4 /
// 32 = 6 and position 38 gives 10. The middle case is reached when lead <= a < space - trail, so
// its divisor is above 0.
int32_t MapNinePatchCoord(int32_t a, int32_t lead, int32_t trail, int32_t target, int32_t space) {
  if (a < lead) return a;
  if (a < space - trail) return lead + int32_t(int64_t(a - lead) * (target - lead - trail) / (space - lead - trail));
  return a + target - space;
}

void MapNinePatchPoint(TPoint point, const TRect& margins, TPoint target, TPoint space, TPoint& out) {
  out.x = MapNinePatchCoord(point.x, margins.left, margins.right, target.x, space.x);
  out.y = MapNinePatchCoord(point.y, margins.top, margins.bottom, target.y, space.y);
}

uint8_t TImage::GetAlphaAt(int32_t x, int32_t y, TPoint size, const TRect& margins) const {
  if (!Pixels) return 0;
  // The clamp catches points outside size and margins wider than the picture. Its bounds are valid
  // because an image with pixels is at least 1 wide and 1 high.
  int32_t mx = std::clamp(MapNinePatchCoord(x, margins.left, margins.right, Width, size.x), 0, Width - 1);
  int32_t my = std::clamp(MapNinePatchCoord(y, margins.top, margins.bottom, Height, size.y), 0, Height - 1);
  return uint8_t(A(GetPixel(mx, my)));
}

void MaskedBlendOp(TBGRAColor* pixel, TBGRAColor color, int32_t x, int32_t y, intptr_t param) {
  // param is the address of the TNinePatchMaskParams that DrawNinePatchMasked keeps on its stack
  // while the drawing runs.
  const auto& p = *reinterpret_cast<const TNinePatchMaskParams*>(param);
  int32_t mx = x - p.MaskLeft, my = y - p.MaskTop;
  if (mx < 0 || my < 0 || mx >= p.MaskWidth || my >= p.MaskHeight) return;
  uint8_t a = p.Mask->GetAlphaAt(mx, my, TPoint{p.MaskWidth, p.MaskHeight}, p.MaskMargins);
  // The mask's alpha serves as the opacity of the picture pixel. The threshold itself does not
  // pass: with 10, an alpha of 10 leaves the pixel alone and 11 blends it.
  if (a > p.Threshold) BlendPixelOpacity(pixel, color, a);
}

void TImage::DrawNinePatchMasked(TPoint pos, TPoint size, const TRect& margins, const TImage* picture,
                                 const TImage* mask, const TRect& maskRect, const TRect& maskMargins,
                                 uint8_t threshold) {
  if (!picture) return;
  if (!mask) {
    DrawNinePatch({pos.x, pos.y, pos.x + size.x, pos.y + size.y}, margins, picture, 0);
    return;
  }
  TNinePatchMaskParams params{this, const_cast<TImage*>(mask), maskRect.left, maskRect.top,
                              maskRect.right - maskRect.left, maskRect.bottom - maskRect.top, maskMargins,
                              threshold};
  // DrawNineSliceOp mirrors pos, but it knows nothing of the mask, so the mask's left edge is
  // mirrored here. At Width 100, a mask 30 wide at 10 moves to 60.
  if (RightToLeft) params.MaskLeft = Width - params.MaskLeft - params.MaskWidth;
  DrawNineSliceOp(pos, size, margins, picture, nullptr, MaskedBlendOp, reinterpret_cast<intptr_t>(&params));
}

// Takes single pixels off the larger margin until at least one pixel is left for the centre; on
// equal margins the trail gives way. Margins 5 and 5 for 10 become 5 and 4. The test comes before
// the cut, so four rounds allow three useful cuts: a sum of 12 for 10 still succeeds, 13 fails.
// The margins stay changed after a failure.
bool FitNineMargins(int32_t& lead, int32_t& trail, int32_t available) {
  for (int round = 0; round < 4; ++round) {
    if (lead + trail < available) return true;
    if (lead > 0 && lead > trail) {
      --lead;
    } else if (trail > 0) {
      --trail;
    } else {
      return false;
    }
  }
  return false;
}

namespace {

// The centre rectangle of a library nine-slice in picture pixels.
TPixwellRect NineCentre(const TImage& picture, const TRect& m) {
  int32_t w = picture.Width, h = picture.Height;
  // The library needs a centre of at least one pixel both ways, hence the strict comparison.
  if (m.left + m.right < w && m.top + m.bottom < h) return {m.left, m.top, w - m.right, h - m.bottom};
  int32_t l = m.left, r = m.right, t = m.top, b = m.bottom;
  if (FitNineMargins(l, r, w) && FitNineMargins(t, b, h)) return {l, t, w - r, h - b};
  if (!InvalidNineLogged) {
    // Set before the report, so the message comes at most once per process even if reporting it
    // leaves this function by an exception. Later bad margins quietly use the whole picture as
    // centre.
    InvalidNineLogged = true;
    GlobalDebug().RaiseAndLog(FormatText(L"DrawBitmapNine called with invalid params: margins=(%d,%d,%d,%d), "
                                         L"image=(%d,%d,%s)",
                                         {m.left, m.top, m.right, m.bottom, w, h, picture.Name}));
  }
  return {0, 0, w, h};
}

// A library bitmap over the picture's pixels, destroyed with the object.
class TLibraryBitmap {
 public:
  TLibraryBitmap(const TImage& picture, uint8_t kind) {
    TPixelBufferDesc desc = Desc(picture.Pixels, picture.Width, picture.Height, kind);
    if (picture.Pixels) FHandle = Pixwell.PixwellBitmapCreate(&desc, 1);
  }
  ~TLibraryBitmap() {
    if (FHandle) Pixwell.PixwellBitmapDestroy(FHandle);
  }
  // Not copyable, because two objects with one handle would destroy it twice.
  TLibraryBitmap(const TLibraryBitmap&) = delete;
  TLibraryBitmap& operator=(const TLibraryBitmap&) = delete;
  TPixwellHandle Handle() const { return FHandle; }

 private:
  TPixwellHandle FHandle = 0;
};

TPixwellRectF RectF(const TRect& r) { return {float(r.left), float(r.top), float(r.right), float(r.bottom)}; }

}  // namespace

void TImage::DrawBitmapNine(const TImage* picture, const TRect& margins, const TRect& dest, bool smooth,
                            uint8_t mode) {
  if (!picture || !picture->Pixels) return;
  TMirrorScope mirror(*this);
  TRect place = mirror.Active() ? MirrorRect(dest, Width) : dest;
  // Canvas and bitmap are made with the same kind, so the library reads both pixel buffers in the
  // same way.
  TPixwellHandle canvas = GetCanvasHandle(DrawModeKind(mode));
  if (!canvas) return;
  TPixwellRect centre = NineCentre(*picture, margins);
  TLibraryBitmap bitmap(*picture, DrawModeKind(mode));
  if (!bitmap.Handle()) return;
  TPixwellRectF target = RectF(place);
  Pixwell.PixwellCanvasDrawBitmapNine(canvas, bitmap.Handle(), &centre, &target, smooth, 0);
}

void TImage::DrawNinePatch(const TRect& dest, const TRect& margins, const TImage* picture, uint8_t mode) {
  DrawBitmapNine(picture, margins, dest, false, mode);
}

void TImage::StretchDrawRect(TImage* picture, const TRect& source, const TRect& dest, uint8_t sampling,
                             uint8_t mode, TPixwellHandle paint) {
  if (!picture || !picture->Pixels) return;
  TMirrorScope mirror(*this);
  TRect place = mirror.Active() ? MirrorRect(dest, Width) : dest;
  TImage* from = picture;
  TPixwellRectF sourceRect = RectF(source);
  // Declared outside the block below because the bitmap is made over its pixels, which have to
  // last until the draw call at the end.
  std::unique_ptr<TImage> shrunk;
  int32_t destW = place.right - place.left, destH = place.bottom - place.top;
  // Modes 3 and 4 get narrower in two steps: ScalePixelsFrom makes a copy of the destination's
  // size with the shrink sampling, then that copy is drawn one to one. If the scaling fails, from
  // and sourceRect are untouched and the picture is drawn directly.
  if ((sampling == 3 || sampling == 4) && destW < source.right - source.left && source.left == 0 &&
      source.top == 0 && destW > 0 && destH > 0) {
    shrunk = std::make_unique<TImage>(destW, destH, L"");
    if (shrunk->ScalePixelsFrom(picture, sampling)) {
      from = shrunk.get();
      sourceRect = {0, 0, float(destW), float(destH)};
    }
  }
  TPixwellHandle canvas = GetCanvasHandle(DrawModeKind(mode));
  if (!canvas) return;
  TLibraryBitmap bitmap(*from, DrawModeKind(mode));
  if (!bitmap.Handle()) return;
  if (sampling == 4) FillTransparentWithAverage(*from);
  TPixwellRectF target = RectF(place);
  Pixwell.PixwellCanvasDrawBitmapRect(canvas, bitmap.Handle(), &sourceRect, &target, ImageSampling(sampling),
                                      paint, 0);
}

void TImage::StretchDraw(const TRect& dest, TImage* picture, uint8_t sampling, uint8_t mode) {
  if (!picture) return;
  StretchDrawRect(picture, {0, 0, picture->Width, picture->Height}, dest, sampling, mode, 0);
}

bool TImage::ScalePixelsFrom(TImage* source, uint8_t sampling) {
  if (!source || !source->Pixels || !Pixels || !Pixwell.PixwellPixmapScalePixels) return false;
  // This writes into the source's transparent pixels, which is why source is not const here.
  if (sampling == 4) FillTransparentWithAverage(*source);
  TPixwellHandle options = ImageSampling(sampling);
  // The width alone decides: going from 100 to 50 uses the shrink sampling, while 50 to 100 keeps
  // the one for the mode.
  if ((sampling == 3 || sampling == 4) && Width < source->Width) options = ImageShrinkSampling();
  TPixelBufferDesc from = Desc(source->Pixels, source->Width, source->Height, 2);
  TPixelBufferDesc to = Desc(Pixels, Width, Height, 2);
  return Pixwell.PixwellPixmapScalePixels(&from, &to, options) != 0;
}

// ------------------------------------------------------------------ TCanvas

TCanvas& ImageCanvas(TImage& image) {
  // Created at first use and owned by the image, which releases it in its destructor; the
  // reference must not outlive the image.
  if (!image.Canvas) image.Canvas = std::make_unique<TCanvas>(&image);
  return static_cast<TCanvas&>(*image.Canvas);
}

// The paint is made at first use and kept, so colour, width and style carry over from one call to
// the next. It is 0 when the library is not bound, and callers have to test for that before they
// use Paint.
TPixwellHandle TCanvas::EnsurePaint() {
  if (!Paint && Pixwell.PixwellPaintCreate) Paint = Pixwell.PixwellPaintCreate();
  return Paint;
}

void TCanvas::FreePaint() {
  if (Paint && Pixwell.PixwellPaintDestroy) Pixwell.PixwellPaintDestroy(Paint);
  Paint = 0;
}

void TCanvas::SetColor(TBGRAColor color) {
  if (EnsurePaint()) Pixwell.PixwellPaintSetColor(Paint, color);
}

void TCanvas::SetStrokeWidth(float width) {
  if (EnsurePaint()) Pixwell.PixwellPaintSetStrokeWidth(Paint, width);
}

bool TCanvas::SetAntiAlias(bool on) {
  if (!EnsurePaint()) return false;
  // The old setting is returned so that the caller can put it back afterwards; false may also mean
  // that there is no paint.
  bool previous = Pixwell.PixwellPaintGetAntiAlias(Paint) != 0;
  Pixwell.PixwellPaintSetAntiAlias(Paint, on);
  return previous;
}

// Both ends belong to the line: x1 = 2 and x2 = 5 blend four pixels. Coordinates are taken as they
// stand, without mirroring, and a line left of the clip ends with x2 below x1 and paints nothing.
void TCanvas::HorzLine(int32_t x1, int32_t y, int32_t x2, TBGRAColor color) {
  TRect clip = EffectiveClip(*Image);
  if (y < clip.top || y >= clip.bottom || x1 >= clip.right) return;
  x1 = std::max<int32_t>(x1, clip.left);
  x2 = std::min<int32_t>(x2, clip.right - 1);
  TBGRAColor* row = Image->ScanLine(y);
  for (int32_t x = x1; x <= x2; ++x) BlendPixel(row + x, color);
}

void TCanvas::VertLine(int32_t x, int32_t y1, int32_t y2, TBGRAColor color) {
  TRect clip = EffectiveClip(*Image);
  if (x < clip.left || x >= clip.right || y1 >= clip.bottom) return;
  // As in HorzLine, y2 is the last row painted, so the clip's exclusive bottom becomes bottom - 1.
  y1 = std::max<int32_t>(y1, clip.top);
  y2 = std::min<int32_t>(y2, clip.bottom - 1);
  for (int32_t y = y1; y <= y2; ++y) BlendPixel(Image->ScanLine(y) + x, color);
}

void TCanvas::SetPixel(int32_t x, int32_t y, TBGRAColor color) {
  TRect clip = EffectiveClip(*Image);
  if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) BlendPixel(Image->ScanLine(y) + x, color);
}

void TCanvas::FrameRect(const TRect& rect, TBGRAColor color) {
  TRect clip = EffectiveClip(*Image);
  TRect r{std::max(rect.left, clip.left), std::max(rect.top, clip.top), std::min(rect.right, clip.right),
          std::min(rect.bottom, clip.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  // The right and bottom sides lie on rect.right and rect.bottom themselves, so {0, 0, 4, 3}
  // covers columns 0 to 4 and rows 0 to 3 inside a larger clip. The vertical lines leave out the
  // corner rows, which the horizontal ones have painted; otherwise a translucent colour would be
  // blended twice there.
  HorzLine(r.left, r.top, r.right, color);
  HorzLine(r.left, r.bottom, r.right, color);
  VertLine(r.left, r.top + 1, r.bottom - 1, color);
  VertLine(r.right, r.top + 1, r.bottom - 1, color);
}

void DrawDottedFrame(TCanvas& canvas, const TRect& rect, TBGRAColor color) {
  // Here the right and bottom edges are exclusive, unlike in FrameRect, so the last column is
  // right - 1.
  int32_t l = rect.left, t = rect.top, r = rect.right - 1, b = rect.bottom - 1;
  // With an even span both ways the corners are left out: a 3x3 frame gets one dot in the middle
  // of each side. Otherwise the top-left corner is a dot, and a 4x4 frame starts with dot, gap,
  // dot, gap.
  bool skip = (r - l) % 2 == 0 && (b - t) % 2 == 0;
  auto dot = [&](int32_t x, int32_t y) {
    if (!skip) canvas.SetPixel(x, y, color);
    skip = !skip;
  };
  // Every edge after the first flips the phase once more, so a corner
  // pixel gets the same decision from both of its edges.
  bool first = true;
  auto edge = [&](int32_t count, auto at) {
    if (count <= 0) return;
    if (!first) skip = !skip;
    first = false;
    for (int32_t i = 0; i < count; ++i) at(i);
  };
  edge(r - l + 1, [&](int32_t i) { dot(l + i, t); });
  edge(b - t + 1, [&](int32_t i) { dot(r, t + i); });
  edge(r - l + 1, [&](int32_t i) { dot(r - i, b); });
  edge(b - t + 1, [&](int32_t i) { dot(l, b - i); });
}

void TCanvas::FillRect(const TRect& rect, TBGRAColor color, bool overwrite) {
  TMirrorScope mirror(*Image);
  TRect r = mirror.Active() ? MirrorRect(rect, Image->Width) : rect;
  // Read after the mirror scope has begun, because ClipRect is then in the same buffer coordinates
  // as r.
  TRect clip = EffectiveClip(*Image);
  r = {std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
       std::min(r.bottom, clip.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  // An opaque colour gives the same result stored or blended, so the quicker fill is used.
  // overwrite stores a translucent colour as it is, replacing what lies below.
  bool store = overwrite || (color >> 24) == 255;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    TBGRAColor* row = Image->ScanLine(y);
    if (store) {
      std::fill(row + r.left, row + r.right, color);
    } else {
      for (int32_t x = r.left; x < r.right; ++x) BlendPixel(row + x, color);
    }
  }
}

// Distance from an outer edge to the middle of the stroke, so that the line falls inside the
// rectangle on whole pixels for odd widths: width 1 gives 0.5 and width 3 gives 1.5. Paint has to
// exist, so callers run EnsurePaint first.
float TCanvas::StrokeInset() { return std::trunc(Pixwell.PixwellPaintGetStrokeWidth(Paint) / 2) + 0.5f; }

void TCanvas::RoundRect(int32_t style, TPixwellRectF rect, float radius) {
  TPixwellHandle canvas = Image->GetCanvasHandle(2);
  if (!canvas || !EnsurePaint()) return;
  // Fills and strokes share one paint, so the style is set for each shape; otherwise the last one
  // drawn would decide. Colour and stroke width have to be set before the call.
  Pixwell.PixwellPaintSetStyle(Paint, style);
  Pixwell.PixwellCanvasDrawRoundRect(canvas, &rect, radius, radius, Paint);
}

namespace {

TPixwellRectF Inset(float l, float t, float r, float b, float m) { return {l + m, t + m, r - m, b - m}; }

bool Visible(TBGRAColor color) { return (color >> 24) != 0; }

}  // namespace

void TCanvas::DrawRoundRect(bool filled, float left, float top, float right, float bottom, float radius) {
  // EnsurePaint has to come before StrokeInset, which reads the width from the paint. The colour
  // and width are those set last.
  if (!Image->GetCanvasHandle(2) || !EnsurePaint()) return;
  if (filled) {
    RoundRect(psFill, {left, top, right, bottom}, radius);
  } else {
    RoundRect(psStroke, Inset(left, top, right, bottom, StrokeInset()), radius);
  }
}

void TCanvas::StrokeRoundRect(float left, float top, float right, float bottom, float radius) {
  // No inset here: the given edges are the middle of the stroke, so half of its width falls
  // outside them. DrawRoundRect keeps the stroke inside.
  RoundRect(psStroke, {left, top, right, bottom}, radius);
}

void TCanvas::FillRoundRectInset(TBGRAColor color, float left, float top, float right, float bottom, float radius,
                                 float inset) {
  if (!Visible(color)) return;
  SetColor(color);
  // The inset moves the four edges in but leaves the radius as given; a negative inset enlarges
  // the shape.
  RoundRect(psFill, Inset(left, top, right, bottom, inset), radius);
}

void TCanvas::DrawRoundRectBorder(TBGRAColor color, float left, float top, float right, float bottom, float radius,
                                  float width) {
  if (!Visible(color) || !EnsurePaint()) return;
  // The width has to be set first, because StrokeInset reads it back from the paint.
  SetStrokeWidth(width);
  SetColor(color);
  RoundRect(psStroke, Inset(left, top, right, bottom, StrokeInset()), radius);
}

void TCanvas::DrawFramedRoundRect(TBGRAColor fill, TBGRAColor border, float left, float top, float right,
                                  float bottom, float radius, float width) {
  if (!EnsurePaint()) return;
  if (Visible(fill)) {
    // With a visible border and width 0 the border is still moved in by 1 pixel. In this branch
    // the paint's stroke width is 0 and k just gives the border's distance from the edge.
    float k = Visible(border) && width == 0 ? 1 : width;
    SetStrokeWidth(0);
    SetColor(fill);
    // The fill goes first, so that the border is drawn over it and stays visible.
    RoundRect(psFill, {left, top, right, bottom}, radius);
    if (Visible(border)) {
      SetColor(border);
      RoundRect(psStroke, Inset(left, top, right, bottom, k), radius);
    }
  } else if (Visible(border)) {
    SetStrokeWidth(width);
    SetColor(border);
    RoundRect(psStroke, Inset(left, top, right, bottom, StrokeInset()), radius);
  }
}

// Draws an upward triangle with its sides and top moved in by d, while the base stays on bottom.
// For 0, 0, 10, 6 and d = 1 the corners are (1, 6), (5, 1) and (9, 6). The first point is repeated
// to close the outline, and the path is destroyed after the drawing.
void TCanvas::Triangle(TBGRAColor color, int32_t style, float left, float top, float right, float bottom, float d) {
  TPixwellHandle canvas = Image->GetCanvasHandle(2);
  if (!canvas || !EnsurePaint()) return;
  TPixwellHandle path = Pixwell.PixwellPathCreate();
  if (!path) return;
  const TPixwellPointF points[4] = {{left + d, bottom},
                                    {left + d + std::fabs(right - left - 2 * d) / 2, top + d},
                                    {right - d, bottom},
                                    {left + d, bottom}};
  Pixwell.PixwellPathAddPoly(path, points, 4, 1);
  SetColor(color);
  Pixwell.PixwellPaintSetStyle(Paint, style);
  Pixwell.PixwellCanvasDrawPath(canvas, path, Paint);
  Pixwell.PixwellPathDestroy(path);
}

void TCanvas::DrawTriangleUp(TBGRAColor fill, TBGRAColor border, float left, float top, float right, float bottom,
                             float width) {
  if (!EnsurePaint()) return;
  if (Visible(fill)) {
    float k = Visible(border) && width == 0 ? 1 : width;
    SetStrokeWidth(0);
    if (Visible(border)) {
      // The border is the rim left between two filled triangles: the full one in the border
      // colour, then a smaller one in the fill colour on top. Since Triangle does not raise the
      // base, the rim shows on the two slanted sides and not below. Swapping the calls would hide
      // the fill.
      Triangle(border, psFill, left, top, right, bottom, 0);
      Triangle(fill, psFill, left, top, right, bottom, k);
    } else {
      Triangle(fill, psFill, left, top, right, bottom, 0);
    }
  } else if (Visible(border)) {
    // The width goes into the paint before StrokeInset reads it for the last argument below.
    SetStrokeWidth(width);
    Triangle(border, psStroke, left, top, right, bottom, StrokeInset());
  }
}
