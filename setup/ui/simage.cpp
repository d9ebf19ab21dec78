#include "setup/ui/simage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/DebugUtil.h"
#include "common/PathUtil.h"
#include "common/PrivateHeap.h"
#include "common/StringLists.h"
#include "common/TextUtil.h"
#include "setup/ui/PixwellAPI.h"

const TImageFormatInfo ImageFormats[7] = {
    {L"", {nullptr, nullptr}},         {L"png", {L".png", nullptr}},  {L"gif", {L".gif", nullptr}},
    {L"jpg", {L".jpg", L".jpeg"}},     {L"ico", {L".ico", nullptr}},  {L"bmp", {L".bmp", nullptr}},
    {L"webp", {L".webp", nullptr}},
};

namespace {

struct TImageRegistry {
  TUnicodeStringList Extensions;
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

std::unique_ptr<TImageRegistry>& Registry() {
  static std::unique_ptr<TImageRegistry> registry;
  return registry;
}

// A straight-alpha pixel's parts.
inline uint32_t A(uint32_t p) { return p >> 24; }
inline uint32_t R(uint32_t p) { return (p >> 16) & 255; }
inline uint32_t G(uint32_t p) { return (p >> 8) & 255; }
inline uint32_t B(uint32_t p) { return p & 255; }
inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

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
  if (Registry()) return;
  auto registry = std::make_unique<TImageRegistry>();
  registry->Extensions.SetSorted(true);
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

TImageFormat ImageFormatFromExtension(const std::wstring& extension) {
  if (!Registry()) return ifUnknown;
  int32_t index = 0;
  if (!Registry()->Extensions.Find(extension, index)) return ifUnknown;
  return TImageFormat(reinterpret_cast<intptr_t>(Registry()->Extensions.GetObject(index)));
}

TImageFormat ImageFormatFromFileName(const std::wstring& fileName) {
  return ImageFormatFromExtension(LowerCaseText(ExtractExtensionPart(fileName)));
}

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

void TImage::SetSize(int32_t width, int32_t height, bool noClear) {
  width = std::max(0, width);
  height = std::max(0, height);
  Resize(width, height, noClear);
  ClipRect = {0, 0, Width, Height};
  UpdateCanvasClip();
}

void TImage::Resize(int32_t width, int32_t height, bool noClear) {
  if (width == Width && height == Height) return;
  FreeCanvas();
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
      throw;
    }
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

void TImage::SetRightToLeft(bool value) {
  if (value == RightToLeft) return;
  RightToLeft = value;
  LONG left = ClipRect.left;
  ClipRect.left = Width - ClipRect.right;
  ClipRect.right = Width - left;
}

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

void TImage::ReplaceColor(TBGRAColor oldColor, TBGRAColor newColor) {
  std::replace(Pixels, Pixels + size_t(Width) * Height, oldColor, newColor);
}

void TImage::Desaturate(double amount) {
  bool full = !(amount < 1);  // also for a NaN
  // A negative amount changes nothing (k = 0).
  uint32_t k = full ? 255 : uint32_t(std::max(0.0, std::nearbyint(amount * 255)));
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i) {
    uint32_t p = Pixels[i];
    uint32_t grey = (77 * R(p) + 127 * G(p) + 51 * B(p)) / 255;
    if (full) {
      Pixels[i] = Pack(A(p), grey, grey, grey);
    } else {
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
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i) Pixels[i] ^= 0x00FFFFFFu;
}

void TImage::AlphaFromGreen() {
  for (size_t i = 0, n = size_t(Width) * Height; i < n; ++i)
    if (A(Pixels[i])) Pixels[i] = (Pixels[i] & 0x00FFFFFFu) | (G(Pixels[i]) << 24);
}

void TImage::Assign(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  RightToLeft = source.RightToLeft;
  if (Pixels) memcpy(Pixels, source.Pixels, size_t(Width) * Height * 4);
}

void TImage::AssignPremultiplied(const TImage& source) {
  if (Width != source.Width || Height != source.Height) SetSize(source.Width, source.Height, true);
  if (Pixels) PremultiplyPixels(source.Pixels, Pixels, size_t(Width) * Height);
}

void TImage::CopyRectFromGDIImage(const TImage& source, const TRect& rect) {
  int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    PremultiplyPixels(source.ScanLine(y) + rect.left, ScanLine(y) + rect.left, size_t(w));
}

void TImage::AssignRotated90(const TImage& source) {
  SetSize(source.Height, source.Width, false);
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x) ScanLine(y)[x] = source.GetPixel(y, source.Height - 1 - x);
}

void TImage::AssignRotated180(const TImage& source) {
  SetSize(source.Width, source.Height, true);
  size_t n = size_t(Width) * Height;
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
  if (!ok) SetSize(0, 0, false);
  return ok;
}

// --------------------------------------------------------------- TGDIImage

TGDIImage::TGDIImage(int32_t width, int32_t height, const std::wstring& name) : TImage(name) {
  SetSize(width, height, false);
}

TGDIImage::~TGDIImage() { TGDIImage::FreePixels(); }

std::unique_ptr<TImage> TGDIImage::CreateNew(int32_t width, int32_t height, const std::wstring& name,
                                             bool) const {
  return std::make_unique<TGDIImage>(width, height, name);
}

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

bool TMultiFrameImage::NextFrame() { return FrameCount >= 1 && SelectFrame(CurrentFrame + 1); }

bool TMultiFrameImage::SelectFrame(int32_t index) {
  if (index >= FrameCount) index = 0;
  TCodecFrameInfo info{};
  if (!FCodec || !Pixwell.PixwellCodecGetFrameInfo(FCodec, index, &info)) return false;
  if (!DecodeFrame(FCodec, index, CurrentFrame)) return false;
  CurrentFrame = index;
  Duration = info.Duration;
  return true;
}

// ---------------------------------------------------------- pixel routines

void BlendPixel(TBGRAColor* pixel, TBGRAColor color) {
  uint32_t fa = A(color), ba = A(*pixel);
  if (fa == 255 || ba == 0) {
    *pixel = color;
    return;
  }
  if (fa == 0) return;
  fa += fa >> 7;
  ba += ba >> 7;
  uint32_t p = *pixel;
  auto t = [fa](uint32_t c) { return (c * (256 - fa)) >> 8; };
  uint32_t ra = std::min<uint32_t>(255, t(A(p)) + fa);
  auto channel = [&](uint32_t fc, uint32_t pc) { return std::min<uint32_t>(255, (fc * fa + t(pc) * ba) / ra); };
  *pixel = Pack(ra, channel(R(color), R(p)), channel(G(color), G(p)), channel(B(color), B(p)));
}

void BlendPixelOpacity(TBGRAColor* pixel, TBGRAColor color, uint8_t opacity) {
  if (opacity != 255) {
    uint32_t o = opacity >= 128 ? opacity + 1u : opacity;
    color = (color & 0x00FFFFFFu) | (((A(color) * o) >> 8) << 24);
  }
  BlendPixel(pixel, color);
}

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
  auto add = [delta](uint32_t c) { return uint32_t(std::clamp(int32_t(c) + delta, 0, 255)); };
  *pixel = Pack(A(p), add(R(p)), add(G(p)), add(B(p)));
}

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
  if (count == 0 || count == n) return;
  uint32_t average = Pack(0, uint32_t(r / count), uint32_t(g / count), uint32_t(b / count));
  for (size_t i = 0; i < n; ++i)
    if (!A(image.Pixels[i])) image.Pixels[i] = average;
}
