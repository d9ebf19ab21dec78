// simage: the skinned framework's bitmaps.
//
// TImage is a 32-bit picture in the program's own memory (private heap 1,
// one 16-byte aligned block): pixels 0xAARRGGBB with straight alpha (bytes
// B, G, R, A), rows top-down, Width * 4 bytes each. It has a clip
// rectangle, a right-to-left mode (placements mirrored, never pixels) and a
// drawing-library canvas over its pixels made on demand and dropped on
// every resize. TGDIImage keeps its pixels in a top-down DIB section
// selected into its own memory device context (the windows' back buffers).
// TMultiFrameImage decodes animated pictures frame by frame.
//
// The image-format registry (InitImageFormats, after BindPixwell) also
// holds the drawing library's sampling options and surface properties.
//
// Threads: main thread only. An image without pixels (0 x 0) is valid;
// every operation on it does nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "platform/pixwell/Pixwell.h"

using TBGRAColor = uint32_t;
using TColorDynArray = std::vector<TBGRAColor>;
// Right- and bottom-exclusive pixel rectangle.
using TRect = RECT;
// Two 32-bit signed integers (a position or a size).
using TPoint = POINT;

class TImage;

// Per-pixel routines of the drawing loops: (destination pixel, source
// colour, parameter) and (destination pixel, source colour, destination x,
// destination y in buffer coordinates, parameter).
using TPixelOp3 = void (*)(TBGRAColor* pixel, TBGRAColor color, intptr_t param);
using TPixelOp5 = void (*)(TBGRAColor* pixel, TBGRAColor color, int32_t x, int32_t y, intptr_t param);

// The parameter of MaskedBlendOp (passed as its address).
struct TNinePatchMaskParams {
  TImage* Dest;
  TImage* Mask;
  int32_t MaskLeft, MaskTop;  // destination buffer coordinates
  int32_t MaskWidth, MaskHeight;
  TRect MaskMargins;
  uint8_t Threshold;
};

constexpr TBGRAColor ColorTransparent = 0x00000000;
constexpr TBGRAColor ColorBlack = 0xFF000000;
constexpr TBGRAColor ColorRed = 0xFFFF0000;
constexpr TBGRAColor ColorGreen = 0xFF00FF00;
constexpr TBGRAColor ColorBlue = 0xFF0000FF;
constexpr TBGRAColor ColorYellow = 0xFFFFFF00;
constexpr TBGRAColor ColorWhite = 0xFFFFFFFF;
constexpr TBGRAColor ColorGray = 0xFF808080;
constexpr TBGRAColor ColorSilver = 0xFFC0C0C0;
constexpr TBGRAColor ColorPurple = 0xFF800080;
constexpr TBGRAColor ColorOrange = 0xFFF49C20;

enum TImageFormat : uint8_t { ifUnknown, ifPng, ifGif, ifJpg, ifIco, ifBmp, ifWebp };

struct TImageFormatInfo {
  const wchar_t* Name;           // "" for ifUnknown
  const wchar_t* Extensions[2];  // with the dot; nullptr when absent
};
// One row per TImageFormat value.
extern const TImageFormatInfo ImageFormats[7];

// Builds the registry once (extensions, sampling options 0-4, the shrinking
// sampling, surface properties); needs the bound drawing library.
void InitImageFormats();
void FreeImageFormats();
// Exact look-up of an extension with its dot (no case folding).
TImageFormat ImageFormatFromExtension(const std::wstring& extension);
// The file name's extension, lower-cased, looked up.
TImageFormat ImageFormatFromFileName(const std::wstring& fileName);
// Sampling options of the modes 0-4, the shrinking options and the surface
// properties made by InitImageFormats (0 before).
TPixwellHandle ImageSampling(int mode);
TPixwellHandle ImageShrinkSampling();
TPixwellHandle ImageSurfaceProps();

class TImage : public TObject {
 public:
  TImage(int32_t width, int32_t height, const std::wstring& name, bool noClear = false);
  ~TImage() override;
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  // Virtual operations (slot order): Resize, FreePixels, GetBits, the
  // virtual constructor CreateNew.
  virtual void Resize(int32_t width, int32_t height, bool noClear);
  virtual void FreePixels();
  virtual TBGRAColor* GetBits() { return Pixels; }
  virtual std::unique_ptr<TImage> CreateNew(int32_t width, int32_t height, const std::wstring& name,
                                            bool noClear) const;
  // Slot 4: the alpha at (x, y) of this picture stretched as a nine-patch
  // to size with the margins (left, top, right, bottom widths); 0 for an
  // empty picture, coordinates outside it are held at its edges.
  virtual uint8_t GetAlphaAt(int32_t x, int32_t y, TPoint size, const TRect& margins) const;

  // Negative sizes count as 0; ClipRect becomes the whole image.
  void SetSize(int32_t width, int32_t height, bool noClear);
  TBGRAColor* ScanLine(int32_t y) const { return Pixels + size_t(y) * Width; }
  TBGRAColor GetPixel(int32_t x, int32_t y) const { return Pixels[size_t(y) * Width + x]; }
  void SetRightToLeft(bool value);

  // The drawing-library canvas over the pixels (kept until the size or the
  // kind changes), or 0.
  TPixwellHandle GetCanvasHandle(uint8_t kind);
  void FreeCanvas();
  void UpdateCanvasClip();

  void Fill(TBGRAColor color);
  void ReplaceColor(TBGRAColor oldColor, TBGRAColor newColor);
  void Desaturate(double amount);
  void Brighten(int32_t delta);
  void InvertColors();
  void AlphaFromGreen();
  void Assign(const TImage& source);
  void AssignPremultiplied(const TImage& source);
  // Premultiplies the rectangle of source into the same rectangle here
  // (same size; the rectangle inside both).
  void CopyRectFromGDIImage(const TImage& source, const TRect& rect);
  void AssignRotated90(const TImage& source);
  void AssignRotated180(const TImage& source);
  void AssignMirrored(const TImage& source);
  void AssignFlipped(const TImage& source);

  // Compositing. Positions and rectangles are logical: in a right-to-left
  // image they are mirrored to buffer coordinates (the source's pixels keep
  // their order). Everything is cut to ClipRect; a null source draws
  // nothing.
  //
  // Copies the source's pixels at the position (no blending).
  void DrawImage(TPoint pos, const TImage* source);
  void DrawImagePixelOp(TPoint pos, const TImage* source, TPixelOp3 op, intptr_t param);
  void DrawImagePixelOpXY(TPoint pos, const TImage* source, TPixelOp5 op, intptr_t param);
  // The routine for every pixel of the rectangle (buffer coordinates, never
  // mirrored) with the value as source colour.
  void ForEachPixelOp(const TRect& rect, TPixelOp5 op, TBGRAColor value, intptr_t param);
  // Nearest-neighbour nine-slice of the source over (pos, size): corners
  // one to one, the middle bands stretched or shrunk; through op3, else
  // op5, else plain copy. Reuses ColumnMap (allocates only when it grows).
  void DrawNineSliceOp(TPoint pos, TPoint size, const TRect& margins, const TImage* source, TPixelOp3 op3,
                       TPixelOp5 op5, intptr_t param);
  // The picture as a nine-patch over (pos, size); with a mask, only where
  // the mask (stretched as a nine-patch over maskRect) has an alpha above
  // the threshold, blended at that alpha.
  void DrawNinePatchMasked(TPoint pos, TPoint size, const TRect& margins, const TImage* picture,
                           const TImage* mask, const TRect& maskRect, const TRect& maskMargins,
                           uint8_t threshold);
  // Fills this whole image from the source by the nine-slice maps (margins
  // fitted to the source), plain copy, no clip.
  void StretchNineSlice(const TImage* source, const TRect& margins);
  // The drawing library's nine-slice (mode 0: canvas and bitmap of kind 2).
  void DrawBitmapNine(const TImage* picture, const TRect& margins, const TRect& dest, bool smooth,
                      uint8_t mode);
  void DrawNinePatch(const TRect& dest, const TRect& margins, const TImage* picture, uint8_t mode);
  // Scaled drawing with a sampling mode 0-4 (see ImageSampling).
  void StretchDrawRect(TImage* picture, const TRect& source, const TRect& dest, uint8_t sampling,
                       uint8_t mode, TPixwellHandle paint);
  void StretchDraw(const TRect& dest, TImage* picture, uint8_t sampling, uint8_t mode);
  // Resamples the whole source into this image's whole size.
  bool ScalePixelsFrom(TImage* source, uint8_t sampling);

  bool DecodeFrame(TPixwellHandle codec, int32_t frame, int32_t priorFrame);
  // False (and 0 x 0) when nothing was decoded.
  bool LoadFromMemory(const void* data, int32_t size);

  // Fields, as the framework reads and sets them.
  bool RightToLeft = false;
  TRect ClipRect{0, 0, 0, 0};
  std::wstring Name;
  // The canvas object of the image (made by its first user; freed with the
  // image).
  std::unique_ptr<TObject> Canvas;
  std::vector<int32_t> ColumnMap;
  TPixwellHandle CanvasHandle = 0;
  uint8_t CanvasKind = 0;
  int32_t Height = 0;
  int32_t Width = 0;
  TBGRAColor* Pixels = nullptr;

 protected:
  // For subclasses that set the size up themselves.
  explicit TImage(const std::wstring& name);
  void CreateCanvas(uint8_t kind);

 private:
  void* FRaw = nullptr;
};

// Narrows an image's clip, and its drawing canvas's (text and shapes go
// through the canvas), for its lifetime; the clip it found comes back.
class TImageClip {
 public:
  TImageClip(TImage& image, const TRect& rect) : FImage(image), FSaved(image.ClipRect) {
    TRect clip;
    if (!IntersectRect(&clip, &FSaved, &rect)) clip = {0, 0, 0, 0};
    FImage.ClipRect = clip;
    FImage.UpdateCanvasClip();
  }
  ~TImageClip() {
    FImage.ClipRect = FSaved;
    FImage.UpdateCanvasClip();
  }
  TImageClip(const TImageClip&) = delete;
  TImageClip& operator=(const TImageClip&) = delete;

 private:
  TImage& FImage;
  TRect FSaved;
};

class TGDIImage : public TImage {
 public:
  TGDIImage(int32_t width, int32_t height, const std::wstring& name);
  ~TGDIImage() override;

  void Resize(int32_t width, int32_t height, bool noClear) override;
  void FreePixels() override;
  std::unique_ptr<TImage> CreateNew(int32_t width, int32_t height, const std::wstring& name,
                                    bool noClear) const override;

  HDC DC() const { return FDC; }
  HBITMAP DIB() const { return FDIB; }

 private:
  // Frees the canvas and the DIB section; keeps the device context unless
  // told otherwise.
  void ReleaseDIB(bool deleteDC);

  HDC FDC = nullptr;
  HBITMAP FDIB = nullptr;
  HGDIOBJ FOldBitmap = nullptr;
};

class TMultiFrameImage : public TImage {
 public:
  // Takes ownership of the codec and of the object holding the bytes it
  // reads (a memory or resource stream); decodes nothing.
  TMultiFrameImage(TPixwellHandle codec, std::unique_ptr<TObject> data, const std::wstring& name);
  ~TMultiFrameImage() override;

  bool NextFrame();
  // An index at or past the frame count selects frame 0.
  bool SelectFrame(int32_t index);

  int32_t FrameCount = 0;
  int32_t CurrentFrame = -1;
  int32_t Duration = -1;

 private:
  TPixwellHandle FCodec = 0;
  std::unique_ptr<TObject> FData;
};

// The drawing surface of one TImage: one-pixel lines, pixels and frames by
// the program's own loops (BlendPixel, inside ClipRect), rectangle fills,
// and anti-aliased rounded rectangles and triangles through the drawing
// library's canvas of kind 2 with one paint kept between calls (it holds
// the colour, style and stroke width the last operation set). Coordinates
// are buffer coordinates; only FillRect mirrors in a right-to-left image.
class TCanvas : public TObject {
 public:
  explicit TCanvas(TImage* image) : Image(image) {}
  ~TCanvas() override { FreePaint(); }
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  void SetColor(TBGRAColor color);
  // 0 is a hairline.
  void SetStrokeWidth(float width);
  // Answers the previous flag.
  bool SetAntiAlias(bool on);

  // Both ends included; x1 > x2 draws nothing.
  void HorzLine(int32_t x1, int32_t y, int32_t x2, TBGRAColor color);
  void VertLine(int32_t x, int32_t y1, int32_t y2, TBGRAColor color);
  void SetPixel(int32_t x, int32_t y, TBGRAColor color);
  // The outline includes column Right and row Bottom where they lie inside
  // the clip.
  void FrameRect(const TRect& rect, TBGRAColor color);
  // Opaque colours and overwrite store; other colours blend.
  void FillRect(const TRect& rect, TBGRAColor color, bool overwrite);

  void DrawRoundRect(bool filled, float left, float top, float right, float bottom, float radius);
  void StrokeRoundRect(float left, float top, float right, float bottom, float radius);
  void FillRoundRectInset(TBGRAColor color, float left, float top, float right, float bottom, float radius,
                          float inset);
  void DrawRoundRectBorder(TBGRAColor color, float left, float top, float right, float bottom, float radius,
                           float width);
  void DrawFramedRoundRect(TBGRAColor fill, TBGRAColor border, float left, float top, float right, float bottom,
                           float radius, float width);
  void DrawTriangleUp(TBGRAColor fill, TBGRAColor border, float left, float top, float right, float bottom,
                      float width);

  TPixwellHandle Paint = 0;
  TImage* Image;

 private:
  TPixwellHandle EnsurePaint();
  void FreePaint();
  // The inset that puts a stroke of the paint's width on whole pixels.
  float StrokeInset();
  void RoundRect(int32_t style, TPixwellRectF rect, float radius);
  void Triangle(TBGRAColor color, int32_t style, float left, float top, float right, float bottom, float d);
};

// The image's canvas, made on first use.
TCanvas& ImageCanvas(TImage& image);
// A dotted outline on the rectangle's own border pixels.
void DrawDottedFrame(TCanvas& canvas, const TRect& rect, TBGRAColor color);

void BlendPixel(TBGRAColor* pixel, TBGRAColor color);
void BlendPixelOpacity(TBGRAColor* pixel, TBGRAColor color, uint8_t opacity);
// BlendPixel with the parameter unused; BlendPixelOpacity with the
// parameter as opacity 0..255.
void BlendPixelOp(TBGRAColor* pixel, TBGRAColor color, intptr_t param);
void BlendPixelOpacityOp(TBGRAColor* pixel, TBGRAColor color, intptr_t param);
// param: the address of a TNinePatchMaskParams.
void MaskedBlendOp(TBGRAColor* pixel, TBGRAColor color, int32_t x, int32_t y, intptr_t param);
// A coordinate of a picture of length target stretched as a nine-patch to
// space, mapped back into the picture.
int32_t MapNinePatchCoord(int32_t a, int32_t lead, int32_t trail, int32_t target, int32_t space);
void MapNinePatchPoint(TPoint point, const TRect& margins, TPoint target, TPoint space, TPoint& out);
// Shrinks a margin pair until it fits the length (at most four steps).
bool FitNineMargins(int32_t& lead, int32_t& trail, int32_t available);
void PremultiplyPixels(const TBGRAColor* source, TBGRAColor* dest, size_t count);
void BrightenPixel(TBGRAColor* pixel, int32_t delta);
void FillTransparentWithAverage(TImage& image);
