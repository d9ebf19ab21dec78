// Pixwell.dll: the drawing and codec library of the setup's window
// framework, our own build over cairo, pixman, FreeType, HarfBuzz, libpng,
// libjpeg-turbo, libwebp, giflib and nanosvg (all linked statically).
//
// Calling convention: cdecl; the 93 exports carry the undecorated names
// below (Pixwell.def). Every object is an opaque handle; 0 means "not
// created". The creator destroys a handle with the matching Destroy
// operation. Booleans are one byte, 0 or 1.
//
// Pixels: 32-bit 0xAARRGGBB (bytes B, G, R, A in memory), straight alpha,
// rows top-down, stride = width * 4. Drawing reads and writes the caller's
// buffer in place: each shape, picture or text is drawn into a premultiplied
// scratch layer and that layer is blended onto the caller's straight-alpha
// pixels, so full coverage with a colour equals a plain "over" blend of it.
//
// Text blobs: ShaperCreateTextBlob places the glyphs so that the origin
// passed to CanvasDrawTextBlob is the top-left corner of the line: the
// baseline lies Round(-top) pixels below it, top being the (negative) top
// of the shaping font's metrics (TFontMetricsRec.Top). Glyph positions of
// a run (TextBlobIterNext) are relative to that top-left origin.
//
// Operations that the setup binds but never calls answer "not supported"
// (0 or false) unless noted: the JPEG and WebP encoders, drawing simple text,
// typeface matching, font measuring and glyph conversion, plain blob
// creation, anisotropic sampling, data objects, mask and image filters.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The exports are those of Pixwell.def (no dllexport attributes).
#define PIXWELL_API
#define PIXWELL_CALL __cdecl

typedef uintptr_t TPixwellHandle;
typedef uint8_t TPixwellBool;

#pragma pack(push, 1)
// A pixel buffer: Kind 2 = straight-alpha BGRA (the only kind the setup
// passes); Kind 0 = premultiplied BGRA.
typedef struct TPixelBufferDesc {
  void* Pixels;
  int32_t Width;
  int32_t Height;
  uint8_t Kind;
} TPixelBufferDesc;

typedef struct TCodecInfo {
  uint8_t Format;  // TPixwellFormat
  int32_t Width;
  int32_t Height;
  int32_t FrameCount;
  int32_t LoopCount;  // 0 = forever
} TCodecInfo;

typedef struct TCodecFrameInfo {
  int32_t RequiredFrame;  // frame this one is drawn over, -1 for none
  int32_t Duration;       // milliseconds
  uint8_t FullyReceived;
} TCodecFrameInfo;

typedef struct TTypefaceStyle {
  int32_t Weight;  // 400 normal, 700 bold
  int32_t Width;   // 5 normal
  uint8_t Slant;   // 0 upright, 1 italic
} TTypefaceStyle;
#pragma pack(pop)

// Metrics in pixels relative to the baseline, up negative.
typedef struct TFontMetricsRec {
  uint32_t Flags;
  float Top, Ascent, Descent, Bottom, Leading, AvgCharWidth, MaxCharWidth, XMin, XMax,
      XHeight, CapHeight, UnderlineThickness, UnderlinePosition, StrikeoutThickness,
      StrikeoutPosition;
} TFontMetricsRec;

// One run of a text blob; the arrays belong to the blob.
typedef struct TTextBlobRun {
  TPixwellHandle Font;
  int32_t GlyphCount;
  const uint16_t* Glyphs;
  const float* Positions;  // x, y per glyph
  const int32_t* Clusters;  // byte offset in the UTF-8 text per glyph
} TTextBlobRun;

typedef struct TPixwellRectF {
  float Left, Top, Right, Bottom;
} TPixwellRectF;

typedef struct TPixwellRect {
  int32_t Left, Top, Right, Bottom;
} TPixwellRect;

typedef struct TPixwellPointF {
  float X, Y;
} TPixwellPointF;

enum TPixwellFormat { pfUnknown = 0, pfPng, pfGif, pfJpeg, pfIco, pfBmp, pfWebp };

// Paint styles, caps, joins.
enum { psFill = 0, psStroke = 1 };
enum { pcButt = 0, pcRound = 1, pcSquare = 2 };
enum { pjMiter = 0, pjRound = 1, pjBevel = 2 };

// Font edging: 0 aliased, 1 anti-aliased, 2 subpixel anti-aliased (drawn as
// 1: the buffers have no fixed subpixel order).
enum { feAlias = 0, feAntiAlias = 1, feSubpixelAntiAlias = 2 };

#define PW(ret) PIXWELL_API ret PIXWELL_CALL

PW(TPixwellBool) PixwellSetup(void);

// Codecs: PNG, GIF (animated: frames composited), JPEG, ICO (the largest,
// deepest entry; PNG or DIB), BMP (1, 4, 8, 16, 24 and 32 bits, plain or
// bit fields; run-length compressed ones are refused), WebP (animated too). Pictures of more
// than 8192 x 8192 pixels are refused. The codec reads the caller's bytes
// while it lives: they must stay valid until CodecDestroy.
PW(TPixwellHandle) PixwellCodecCreate(const void* data, uint32_t size);
PW(void) PixwellCodecDestroy(TPixwellHandle codec);
PW(TPixwellBool) PixwellCodecGetInfo(TPixwellHandle codec, TCodecInfo* info);
// Fills width * height pixels (straight, or premultiplied when asked) of
// the frame; priorFrame is a hint (-1 none).
PW(TPixwellBool) PixwellCodecGetPixels(TPixwellHandle codec, void* pixels, TPixwellBool premultiplied,
                                     int32_t frame, int32_t priorFrame);
PW(TPixwellBool) PixwellCodecGetFrameInfo(TPixwellHandle codec, int32_t frame, TCodecFrameInfo* info);
// Encoders: with buffer null, *size receives the bytes needed; otherwise
// the picture is written into buffer (*size bytes long) and *size becomes
// the bytes written. PNG only; JPEG and WebP answer false.
PW(TPixwellBool) PixwellEncodePNG(const TPixelBufferDesc* pixels, void* buffer, uint32_t* size);
PW(TPixwellBool) PixwellEncodeJPEG(const TPixelBufferDesc* pixels, int32_t quality, void* buffer,
                                 uint32_t* size);
PW(TPixwellBool) PixwellEncodeWEBP(const TPixelBufferDesc* pixels, float quality, void* buffer,
                                 uint32_t* size);

// Resamples the whole source into the whole destination.
PW(TPixwellBool) PixwellPixmapScalePixels(const TPixelBufferDesc* source, const TPixelBufferDesc* dest,
                                        TPixwellHandle sampling);

PW(TPixwellHandle) PixwellPathCreate(void);
PW(void) PixwellPathDestroy(TPixwellHandle path);
// Adds a polygon (moved to the first point, lines to the others).
PW(void) PixwellPathAddPoly(TPixwellHandle path, const TPixwellPointF* points, int32_t count,
                          TPixwellBool close);

// A paint: colour (default opaque black), style, stroke width (0 = a
// hairline of one device pixel), cap, join, miter limit, anti-aliasing.
PW(TPixwellHandle) PixwellPaintCreate(void);
PW(void) PixwellPaintDestroy(TPixwellHandle paint);
PW(uint32_t) PixwellPaintGetColor(TPixwellHandle paint);
PW(void) PixwellPaintSetColor(TPixwellHandle paint, uint32_t color);
PW(int32_t) PixwellPaintGetStyle(TPixwellHandle paint);
PW(void) PixwellPaintSetStyle(TPixwellHandle paint, int32_t style);
PW(float) PixwellPaintGetStrokeWidth(TPixwellHandle paint);
PW(void) PixwellPaintSetStrokeWidth(TPixwellHandle paint, float width);
PW(int32_t) PixwellPaintGetStrokeCap(TPixwellHandle paint);
PW(void) PixwellPaintSetStrokeCap(TPixwellHandle paint, int32_t cap);
PW(int32_t) PixwellPaintGetStrokeJoin(TPixwellHandle paint);
PW(void) PixwellPaintSetStrokeJoin(TPixwellHandle paint, int32_t join);
PW(float) PixwellPaintGetStrokeMiter(TPixwellHandle paint);
PW(void) PixwellPaintSetStrokeMiter(TPixwellHandle paint, float miter);
PW(TPixwellBool) PixwellPaintGetAntiAlias(TPixwellHandle paint);
PW(void) PixwellPaintSetAntiAlias(TPixwellHandle paint, TPixwellBool antiAlias);
PW(void) PixwellPaintSetMaskFilter(TPixwellHandle paint, TPixwellHandle filter);
PW(void) PixwellPaintSetImageFilter(TPixwellHandle paint, TPixwellHandle filter);

// A canvas over the caller's pixels (kept by the caller while the canvas
// lives) with a transformation and a clip; properties may be 0.
PW(TPixwellHandle) PixwellCanvasCreate(const TPixelBufferDesc* pixels, TPixwellHandle props);
PW(void) PixwellCanvasDestroy(TPixwellHandle canvas);
// Draws the source part of the bitmap into the destination rectangle with
// the sampling (0: nearest); the paint's alpha is the opacity (paint 0:
// opaque). Edge pixels of the source part are extended, never blended with
// what lies outside it.
PW(void) PixwellCanvasDrawBitmapRect(TPixwellHandle canvas, TPixwellHandle bitmap,
                                   const TPixwellRectF* source, const TPixwellRectF* dest,
                                   TPixwellHandle sampling, TPixwellHandle paint, int32_t constraint);
// Nine-slice: corners unscaled (scaled down together when the destination
// is smaller), edges stretched one way, the centre both ways.
PW(void) PixwellCanvasDrawBitmapNine(TPixwellHandle canvas, TPixwellHandle bitmap,
                                   const TPixwellRect* center, const TPixwellRectF* dest,
                                   TPixwellBool smooth, TPixwellHandle paint);
PW(void) PixwellCanvasDrawLine(TPixwellHandle canvas, float x0, float y0, float x1, float y1,
                             TPixwellHandle paint);
PW(void) PixwellCanvasDrawRect(TPixwellHandle canvas, const TPixwellRectF* rect, TPixwellHandle paint);
PW(void) PixwellCanvasDrawRoundRect(TPixwellHandle canvas, const TPixwellRectF* rect, float rx, float ry,
                                  TPixwellHandle paint);
PW(void) PixwellCanvasDrawOval(TPixwellHandle canvas, const TPixwellRectF* rect, TPixwellHandle paint);
PW(void) PixwellCanvasDrawPath(TPixwellHandle canvas, TPixwellHandle path, TPixwellHandle paint);
PW(void) PixwellCanvasSave(TPixwellHandle canvas);
PW(void) PixwellCanvasRestore(TPixwellHandle canvas);
// op 1 = intersect (the only one); antiAlias 0 = whole pixels.
PW(void) PixwellCanvasClipRect(TPixwellHandle canvas, const TPixwellRectF* rect, int32_t op,
                             TPixwellBool antiAlias);
PW(void) PixwellCanvasDrawSimpleText(TPixwellHandle canvas, const void* text, uint32_t bytes, float x,
                                   float y, TPixwellHandle font, TPixwellHandle paint);
// Draws the blob with its top-left origin at (x, y) in the paint's colour.
PW(void) PixwellCanvasDrawTextBlob(TPixwellHandle canvas, TPixwellHandle blob, float x, float y,
                                 TPixwellHandle paint);
PW(void) PixwellCanvasScale(TPixwellHandle canvas, float sx, float sy);
PW(void) PixwellCanvasRotate(TPixwellHandle canvas, float degrees);
PW(void) PixwellCanvasRotate2(TPixwellHandle canvas, float degrees, float px, float py);
PW(void) PixwellCanvasSkew(TPixwellHandle canvas, float sx, float sy);
PW(void) PixwellCanvasTranslate(TPixwellHandle canvas, float dx, float dy);

// A bitmap over the caller's pixels (share = 1; kept by the caller while
// the bitmap lives) or over a copy of them (share = 0).
PW(TPixwellHandle) PixwellBitmapCreate(const TPixelBufferDesc* pixels, TPixwellBool share);
PW(void) PixwellBitmapDestroy(TPixwellHandle bitmap);

// The system's nearest face (through GDI's font mapper) or a font file's
// first face. The family name belongs to the typeface (UTF-8).
PW(TPixwellHandle) PixwellTypefaceCreate(const char* family, const TTypefaceStyle* style);
PW(TPixwellHandle) PixwellTypefaceCreateFromMemory(const void* data, uint32_t size);
PW(void) PixwellTypefaceDestroy(TPixwellHandle typeface);
PW(const char*) PixwellTypefaceGetFamilyName(TPixwellHandle typeface);
PW(TPixwellHandle) PixwellTypefaceMatchFamilyStyleCharacter(const char* family, const TTypefaceStyle* style,
                                                        int32_t character);
PW(uint32_t) PixwellTypefaceUniqueID(TPixwellHandle typeface);

// A font: a typeface (kept by the caller while the font lives) at a pixel
// size; unhinted outlines.
PW(TPixwellHandle) PixwellFontCreate(TPixwellHandle typeface, float size);
PW(void) PixwellFontDestroy(TPixwellHandle font);
PW(float) PixwellFontMeasureText(TPixwellHandle font, const void* text, uint32_t bytes, int32_t encoding,
                               TPixwellRectF* bounds, TPixwellHandle paint);
PW(int32_t) PixwellFontTextToGlyphs(TPixwellHandle font, const void* text, uint32_t bytes,
                                  int32_t encoding, uint16_t* glyphs, int32_t maxGlyphs);
// Advances of the glyphs (widths may be null; bounds are not supported
// and left untouched).
PW(void) PixwellFontGetWidthsBounds(TPixwellHandle font, const uint16_t* glyphs, int32_t count,
                                  float* widths, TPixwellRectF* bounds, TPixwellHandle paint);
// Fills the metrics; answers the line spacing.
PW(float) PixwellFontGetFontMetrics(TPixwellHandle font, TFontMetricsRec* metrics);
PW(int32_t) PixwellFontGetEdging(TPixwellHandle font);
PW(void) PixwellFontSetEdging(TPixwellHandle font, int32_t edging);
PW(TPixwellBool) PixwellFontGetSubpixel(TPixwellHandle font);
PW(void) PixwellFontSetSubpixel(TPixwellHandle font, TPixwellBool subpixel);

PW(TPixwellHandle) PixwellTextBlobCreate(const void* text, uint32_t bytes, TPixwellHandle font);
PW(void) PixwellTextBlobDestroy(TPixwellHandle blob);
PW(void) PixwellTextBlobIterReset(TPixwellHandle blob);
PW(TPixwellBool) PixwellTextBlobIterNext(TPixwellHandle blob, TTextBlobRun* run);

// Shapes UTF-8 text with HarfBuzz, split into runs by script and by font:
// characters the font lacks are shaped with a system fallback face that has
// them. width is ignored (no wrapping); endPoint receives the pen position
// after the last glyph.
PW(TPixwellHandle) PixwellShaperCreate(void);
PW(void) PixwellShaperDestroy(TPixwellHandle shaper);
PW(TPixwellHandle) PixwellShaperCreateTextBlob(TPixwellHandle shaper, const char* text, uint32_t bytes,
                                           const TPixwellPointF* origin, TPixwellHandle font,
                                           TPixwellBool leftToRight, float width,
                                           TPixwellPointF* endPoint);

// Sampling: normal (filter 0 nearest / 1 linear, mipmap 0 none / 1 nearest
// level / 2 linear between levels: any mipmap makes a shrink average the
// covered source pixels), cubic (the Mitchell-Netravali kernel).
PW(TPixwellHandle) PixwellSamplingOptionsNormalCreate(int32_t filter, int32_t mipmap);
PW(TPixwellHandle) PixwellSamplingOptionsCubicCreate(int32_t kind);
PW(TPixwellHandle) PixwellSamplingOptionsAnisoCreate(int32_t maxAniso);
PW(void) PixwellSamplingOptionsDestroy(TPixwellHandle sampling);

// SVG documents (nanosvg: shapes in solid colours and linear or radial
// gradients; the container size comes from width/height or the viewBox,
// and rendering scales the document to a container size set).
PW(TPixwellHandle) PixwellSVGDOMCreateFromMemory(const void* data, uint32_t size);
PW(void) PixwellSVGDOMSetContainerSize(TPixwellHandle svg, const TPixwellPointF* size);
PW(void) PixwellSVGDOMGetContainerSize(TPixwellHandle svg, TPixwellPointF* size);
PW(void) PixwellSVGDOMRender(TPixwellHandle svg, TPixwellHandle canvas);
PW(void) PixwellSVGDOMDestroy(TPixwellHandle svg);

PW(TPixwellHandle) PixwellDataCreateFromMemory(const void* data, uint32_t size);
PW(void) PixwellDataDestroy(TPixwellHandle data);
PW(TPixwellHandle) PixwellMaskFilterCreateBlur(int32_t style, float sigma);
PW(void) PixwellMaskFilterDestroy(TPixwellHandle filter);
PW(TPixwellHandle) PixwellImageFilterCreateBlur(float sigmaX, float sigmaY, TPixwellHandle input);
PW(TPixwellHandle) PixwellImageFilterCreateDropShadow(float dx, float dy, float sigmaX, float sigmaY,
                                                  uint32_t color, TPixwellHandle input);
PW(void) PixwellImageFilterDestroy(TPixwellHandle filter);
PW(TPixwellHandle) PixwellSurfacePropsCreate(uint32_t flags, int32_t pixelGeometry);
PW(void) PixwellSurfacePropsDestroy(TPixwellHandle props);

#undef PW

#ifdef __cplusplus
}

static_assert(sizeof(TPixelBufferDesc) == 9 + sizeof(void*), "pixel buffer descriptor");
static_assert(sizeof(TCodecInfo) == 17, "codec information");
static_assert(sizeof(TCodecFrameInfo) == 9, "frame information");
static_assert(sizeof(TTypefaceStyle) == 9, "typeface style");
static_assert(sizeof(TFontMetricsRec) == 64, "font metrics");
#if defined(__i386__)
static_assert(sizeof(TPixelBufferDesc) == 13, "pixel buffer descriptor, 32-bit");
static_assert(sizeof(TPixwellHandle) == 4, "handles are 32-bit");
#endif
#endif
