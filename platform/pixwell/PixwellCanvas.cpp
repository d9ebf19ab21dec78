// Canvases, paints, paths, bitmaps and sampling of Pixwell.dll, drawn with
// cairo on a premultiplied scratch layer that is then blended onto the
// caller's pixels; whole-picture resampling with pixman.
#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pixwell/PixwellInternal.h"

namespace pixwell {

// Turns handle-based drawing calls into pixels in a buffer the caller owns. A shape call builds a
// cairo path, BeginLayer clears the touched box of the scratch surface, cairo renders into it, and
// EndLayerCoverage tints the resulting coverage into the buffer. Bitmap calls take the same route
// but carry real colours, so they finish with EndLayer. The transform and clip live in the cairo
// context of the canvas and persist between calls, while paints, paths and sampling options are
// plain records read at draw time. The scratch surface is shared by the draws of a canvas, so each
// layer must be finished before the next one begins. Scaling a whole picture bypasses the canvas
// and runs on temporary buffers.
constexpr double kPi = 3.14159265358979323846;

// Rounds each channel to the nearest step of 1/255. For 0x80FF0000, alpha is 128 and red becomes
// (255 * 128 + 127) / 255 = 128, which gives 0x80800000. Opaque pixels pass through unchanged, and
// fully transparent ones become 0 and lose their colour.
uint32_t Premultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  auto ch = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (ch((p >> 16) & 255) << 16) | (ch((p >> 8) & 255) << 8) | ch(p & 255);
}

// Divides the alpha back out with rounding: 0x80800000 gives (128 * 255 + 64) / 128 = 255 for red,
// so 0x80FF0000 again. Alpha 0 returns early because it would divide by zero. The cap at 255
// matters when a channel is larger than its alpha, which would otherwise spill into the
// neighbouring byte.
uint32_t Unpremultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255 || a == 0) return a == 0 ? 0 : p;
  auto ch = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (ch((p >> 16) & 255) << 16) | (ch((p >> 8) & 255) << 8) | ch(p & 255);
}

// Straight result of premultiplied source S over straight destination D:
// A = Sa + Da(1 - Sa), C = (Sc' + Dc Da (1 - Sa)) / A.
uint32_t BlendPremultipliedOverStraight(uint32_t s, uint32_t d) {
  uint32_t sa = s >> 24;
  if (sa == 0) return d;
  uint32_t da = d >> 24;
  // With an opaque source or an empty destination nothing of the destination shows through, so the
  // source only has to be converted to straight form.
  if (sa == 255 || da == 0) return Unpremultiply(s);
  uint32_t rest = da * (255 - sa);       // Da (1 - Sa), scaled by 255
  uint32_t alpha255 = sa * 255 + rest;   // A, scaled by 255
  uint32_t out = ((alpha255 + 127) / 255) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t sc = (s >> shift) & 255, dc = (d >> shift) & 255;
    // The source channel already contains its alpha, so it is multiplied by 255 twice to reach the
    // scale of dc * rest. For 0x80800000 over 0xFF0000FF, rest is 32385 and alpha255 is 65025, so
    // red comes out as 128, blue as 127, and the pixel as 0xFF80007F. alpha255 cannot be zero here
    // because sa is at least 1.
    uint32_t c = (sc * 255 * 255 + dc * rest + alpha255 / 2) / alpha255;
    out |= std::min<uint32_t>(255, c) << shift;
  }
  return out;
}

// A = Sa + Da(1 - Sa), C = (Sc Sa + Dc Da (1 - Sa)) / A.
uint32_t BlendStraightOverStraight(uint32_t s, uint32_t d) {
  uint32_t sa = s >> 24;
  if (sa == 0) return d;
  uint32_t da = d >> 24;
  if (sa == 255 || da == 0) return s;
  uint32_t rest = da * (255 - sa);
  uint32_t alpha255 = sa * 255 + rest;
  uint32_t out = ((alpha255 + 127) / 255) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t sc = (s >> shift) & 255, dc = (d >> shift) & 255;
    // Here the source channel is still straight, so sa takes the place of one of the two factors
    // of 255 used in the premultiplied variant.
    uint32_t c = (sc * sa * 255 + dc * rest + alpha255 / 2) / alpha255;
    out |= std::min<uint32_t>(255, c) << shift;
  }
  return out;
}

namespace {

// Premultiplied over premultiplied (canvases of kind 0).
uint32_t BlendPremultiplied(uint32_t s, uint32_t d) {
  uint32_t inv = 255 - (s >> 24);
  uint32_t out = 0;
  // The loop runs up to shift 24 because alpha follows the same formula as the colour channels
  // when both sides are premultiplied.
  for (int shift = 0; shift <= 24; shift += 8) {
    uint32_t c = ((s >> shift) & 255) + (((d >> shift) & 255) * inv + 127) / 255;
    // The cap stops a source channel larger than its alpha from carrying into the next byte.
    out |= std::min<uint32_t>(255, c) << shift;
  }
  return out;
}

// Transforms all four corners, since after a rotation or skew any of them can be the outermost
// one. The box is returned as left, top, right, bottom in device pixels.
void DeviceBounds(cairo_t* cr, double x0, double y0, double x1, double y1, double box[4]) {
  double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  box[0] = box[1] = 1e30;
  box[2] = box[3] = -1e30;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    box[0] = std::min(box[0], xs[i]);
    box[1] = std::min(box[1], ys[i]);
    box[2] = std::max(box[2], xs[i]);
    box[3] = std::max(box[3], ys[i]);
  }
}

}  // namespace

// Intersects the drawing bounds, given in user space, with the current clip and the canvas, and
// clears just that part of the scratch surface. Pixels outside the box keep whatever earlier draws
// left there, so the caller must pass the same box to EndLayer or EndLayerCoverage. An empty box
// means nothing was cleared and nothing needs drawing.
TLayerBox BeginLayer(TCanvas& canvas, double x0, double y0, double x1, double y1) {
  double draw[4], clip[4], cx0, cy0, cx1, cy1;
  DeviceBounds(canvas.Cr, x0, y0, x1, y1, draw);
  cairo_clip_extents(canvas.Cr, &cx0, &cy0, &cx1, &cy1);
  DeviceBounds(canvas.Cr, cx0, cy0, cx1, cy1, clip);
  TLayerBox box;
  // Rounds outwards and adds one pixel of margin for antialiased edges. Bounds from 10.3 to 20.6
  // give Left 9 and Right 22, where Right is exclusive, before the canvas limits apply.
  box.Left = std::max(0, int32_t(std::floor(std::max(draw[0], clip[0]))) - 1);
  box.Top = std::max(0, int32_t(std::floor(std::max(draw[1], clip[1]))) - 1);
  box.Right = std::min(canvas.Width, int32_t(std::ceil(std::min(draw[2], clip[2]))) + 1);
  box.Bottom = std::min(canvas.Height, int32_t(std::ceil(std::min(draw[3], clip[3]))) + 1);
  if (box.Empty()) return box;
  // cairo must finish pending drawing before its pixels are touched directly, and must be told
  // afterwards through mark_dirty that they changed.
  cairo_surface_flush(canvas.Scratch);
  uint8_t* data = cairo_image_surface_get_data(canvas.Scratch);
  int stride = cairo_image_surface_get_stride(canvas.Scratch);
  for (int32_t y = box.Top; y < box.Bottom; ++y)
    memset(data + size_t(y) * stride + box.Left * 4, 0, size_t(box.Right - box.Left) * 4);
  cairo_surface_mark_dirty(canvas.Scratch);
  return box;
}

// Blends a layer holding real premultiplied colours onto the canvas. Kind 0 means the canvas
// pixels are premultiplied; any other kind is treated as straight alpha.
void EndLayer(TCanvas& canvas, const TLayerBox& box) {
  if (box.Empty()) return;
  cairo_surface_flush(canvas.Scratch);
  const uint8_t* data = cairo_image_surface_get_data(canvas.Scratch);
  int stride = cairo_image_surface_get_stride(canvas.Scratch);
  for (int32_t y = box.Top; y < box.Bottom; ++y) {
    auto* src = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    uint32_t* dst = canvas.Pixels + size_t(y) * canvas.Width;
    for (int32_t x = box.Left; x < box.Right; ++x) {
      // An all-zero premultiplied pixel leaves the destination as it is, so the untouched margin
      // of the box costs no blending.
      if (!src[x]) continue;
      dst[x] = canvas.Kind == 0 ? BlendPremultiplied(src[x], dst[x])
                                : BlendPremultipliedOverStraight(src[x], dst[x]);
    }
  }
}

// Uses only the alpha of the layer, as a coverage mask, and takes the colour from the argument. A
// straight canvas therefore receives the colour channels at full precision instead of values
// rounded by premultiplying and dividing back.
void EndLayerCoverage(TCanvas& canvas, const TLayerBox& box, uint32_t color) {
  if (box.Empty()) return;
  cairo_surface_flush(canvas.Scratch);
  const uint8_t* data = cairo_image_surface_get_data(canvas.Scratch);
  int stride = cairo_image_surface_get_stride(canvas.Scratch);
  uint32_t alpha = color >> 24, rgb = color & 0xFFFFFF;
  for (int32_t y = box.Top; y < box.Bottom; ++y) {
    auto* src = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    uint32_t* dst = canvas.Pixels + size_t(y) * canvas.Width;
    for (int32_t x = box.Left; x < box.Right; ++x) {
      uint32_t coverage = src[x] >> 24;
      if (!coverage) continue;
      // Coverage scales the alpha of the colour. Colour 0x80FF0000 at coverage 128 gives (128 *
      // 128 + 127) / 255 = 64, so the pixel blended is 0x40FF0000.
      uint32_t a = (alpha * coverage + 127) / 255;
      uint32_t s = (a << 24) | rgb;
      dst[x] = canvas.Kind == 0 ? BlendPremultiplied(Premultiply(s), dst[x]) : BlendStraightOverStraight(s, dst[x]);
    }
  }
}

cairo_surface_t* SurfaceFromBitmap(const TBitmap& bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height) {
  // The caller owns the returned surface and must destroy it. cairo reports a failed creation
  // through a surface in an error state rather than a null pointer, so that surface is handed back
  // as well. The requested rectangle must lie inside the bitmap, since the copy loop does not
  // check it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int32_t row = 0; row < height; ++row) {
    // Bitmap rows are packed without padding, so the row step is Width pixels, whereas the cairo
    // surface has its own stride in bytes.
    const uint32_t* src = bitmap.Pixels + size_t(y + row) * bitmap.Width + x;
    auto* dst = reinterpret_cast<uint32_t*>(data + size_t(row) * stride);
    for (int32_t col = 0; col < width; ++col)
      dst[col] = bitmap.Premultiplied ? src[col] : Premultiply(src[col]);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

namespace {

// Fills or strokes the current path of the canvas with the paint.
void DrawCurrentPath(TCanvas& canvas, const TPaint& paint) {
  cairo_t* cr = canvas.Cr;
  // Expects the path to be built already in the user space of the canvas, and leaves the context
  // with no current path on return. Any style other than psStroke fills.
  cairo_set_antialias(cr, paint.AntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  double x0, y0, x1, y1;
  bool stroke = paint.Style == psStroke;
  if (stroke) {
    double width = paint.StrokeWidth, dy = 0;
    if (width <= 0) {  // hairline: one device pixel
      width = 1;
      // Converts a one-pixel device distance to user units, because line widths are subject to the
      // transform. At a scale of 2 this gives 0.5, which cairo draws one pixel wide.
      cairo_device_to_user_distance(cr, &width, &dy);
      width = std::hypot(width, dy);
    }
    cairo_set_line_width(cr, width);
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND,
                                              CAIRO_LINE_JOIN_BEVEL};
    // The setters store cap and join unchecked, so they are limited here before indexing the
    // tables: -1 becomes butt and 7 becomes square.
    cairo_set_line_cap(cr, caps[std::clamp(paint.Cap, 0, 2)]);
    cairo_set_line_join(cr, joins[std::clamp(paint.Join, 0, 2)]);
    cairo_set_miter_limit(cr, paint.Miter);
    // The extents depend on width, cap, join and miter limit, so those have to be set first;
    // otherwise the layer box could cut off parts of the stroke.
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  } else {
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
  }
  TLayerBox box = BeginLayer(canvas, x0, y0, x1, y1);
  if (box.Empty()) {
    // Drops the path, as the stroke or fill that would have consumed it is skipped.
    cairo_new_path(cr);
    return;
  }
  // Opaque black makes the layer alpha equal to the coverage; the paint colour is applied
  // afterwards by EndLayerCoverage.
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (stroke) {
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  EndLayerCoverage(canvas, box, paint.Color);
}

void RoundRectPath(cairo_t* cr, const TPixwellRectF& r, double rx, double ry) {
  double w = r.Right - r.Left, h = r.Bottom - r.Top;
  // Each radius is limited to half the side, so opposite corners meet at most in the middle and
  // never overlap.
  rx = std::min(std::max(rx, 0.0), w / 2);
  ry = std::min(std::max(ry, 0.0), h / 2);
  // Besides being the plain rectangle case, this keeps a zero radius away from cairo_scale, which
  // would put the context into an error state.
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, r.Left, r.Top, w, h);
    return;
  }
  // Draws an arc of the unit circle under a scale of rx by ry, which makes it elliptical. Path
  // points are transformed as they are added, so restoring the matrix keeps the arc but prevents
  // the scale from distorting the stroke width later.
  auto corner = [cr, rx, ry](double cx, double cy, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  // Starts without a current point, so no line leads into the first arc. The arcs then run
  // clockwise from the top right, and cairo_arc joins each one to the previous end with a straight
  // line, which forms the sides.
  cairo_new_sub_path(cr);
  corner(r.Right - rx, r.Top + ry, -kPi / 2, 0);
  corner(r.Right - rx, r.Bottom - ry, 0, kPi / 2);
  corner(r.Left + rx, r.Bottom - ry, kPi / 2, kPi);
  corner(r.Left + rx, r.Top + ry, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

cairo_filter_t CairoFilter(const TSampling* sampling) {
  // The order of the tests sets the priority: cubic wins over mipmap, and mipmap over the plain
  // filter. The cubic test must come first because cubic options also carry Filter = 1. Missing
  // options mean nearest.
  if (!sampling) return CAIRO_FILTER_NEAREST;
  if (sampling->Cubic) return CAIRO_FILTER_BEST;
  if (sampling->Mipmap) return CAIRO_FILTER_GOOD;
  return sampling->Filter ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST;
}

// Paints part of a bitmap (source rectangle, bitmap pixels) into a
// destination rectangle of the canvas, within an open layer.
void PaintBitmapPart(TCanvas& canvas, const TBitmap& bitmap, const TPixwellRectF& src,
                     const TPixwellRectF& dst, cairo_filter_t filter, double alpha) {
  // Rounds the source rectangle outwards to whole pixels and limits it to the bitmap. Only this
  // part is copied, so filtering cannot pull in neighbouring pixels from beyond it.
  int32_t x0 = std::clamp(int32_t(std::floor(src.Left)), 0, bitmap.Width);
  int32_t y0 = std::clamp(int32_t(std::floor(src.Top)), 0, bitmap.Height);
  int32_t x1 = std::clamp(int32_t(std::ceil(src.Right)), 0, bitmap.Width);
  int32_t y1 = std::clamp(int32_t(std::ceil(src.Bottom)), 0, bitmap.Height);
  double sw = src.Right - src.Left, sh = src.Bottom - src.Top;
  double dw = dst.Right - dst.Left, dh = dst.Bottom - dst.Top;
  // Rejects empty or inverted rectangles, which also protects the divisions by dw and dh below.
  if (x1 <= x0 || y1 <= y0 || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_surface_t* surface = SurfaceFromBitmap(bitmap, x0, y0, x1 - x0, y1 - y0);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  cairo_matrix_t m;
  // A pattern matrix maps the destination to the source, and the step added last applies first.
  // With source 10 to 20 and destination 100 to 140, x = 120 becomes 20, then 5 after the scale of
  // 0.25, which is bitmap column 15 because the copy starts at column 10.
  cairo_matrix_init_translate(&m, src.Left - x0, src.Top - y0);
  cairo_matrix_scale(&m, sw / dw, sh / dh);
  cairo_matrix_translate(&m, -dst.Left, -dst.Top);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_filter(pattern, filter);
  // Samples past the edge repeat the border pixel; without this, filtering would fade the edges
  // into transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_t* cr = canvas.Cr;
  cairo_save(cr);
  // The clip edge is kept hard so that adjoining parts, as in a nine-part bitmap, meet without
  // half-covered seams.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr, dst.Left, dst.Top, dw, dh);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint_with_alpha(cr, alpha);
  // Removes the temporary clip, source and antialias mode, so they do not affect later draws.
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(surface);
}

// Fits two corner sizes into a length: scaled down together when they do
// not fit.
void FitCorners(double& a, double& b, double length) {
  // Both sizes shrink by the same factor and keep their ratio: 30 and 10 in a length of 20 become
  // 15 and 5. Sizes that fit stay unchanged, leaving the rest for the middle.
  if (a + b > length && a + b > 0) {
    double k = length / (a + b);
    a *= k;
    b *= k;
  }
}

}  // namespace
}  // namespace pixwell

using namespace pixwell;

// ------------------------------------------------------------------ paint

TPixwellHandle PixwellPaintCreate(void) { return ToHandle(new (std::nothrow) TPaint); }
void PixwellPaintDestroy(TPixwellHandle paint) { delete FromHandle<TPaint>(paint); }
uint32_t PixwellPaintGetColor(TPixwellHandle paint) { return paint ? FromHandle<TPaint>(paint)->Color : 0; }
void PixwellPaintSetColor(TPixwellHandle paint, uint32_t color) {
  if (paint) FromHandle<TPaint>(paint)->Color = color;
}
int32_t PixwellPaintGetStyle(TPixwellHandle paint) { return paint ? FromHandle<TPaint>(paint)->Style : 0; }
void PixwellPaintSetStyle(TPixwellHandle paint, int32_t style) {
  // The value is stored unchecked; when drawing, only psStroke is told apart and everything else
  // fills.
  if (paint) FromHandle<TPaint>(paint)->Style = style;
}
float PixwellPaintGetStrokeWidth(TPixwellHandle paint) {
  return paint ? FromHandle<TPaint>(paint)->StrokeWidth : 0;
}
void PixwellPaintSetStrokeWidth(TPixwellHandle paint, float width) {
  // Negative widths and NaN fail the comparison and leave the old width in place. Zero is accepted
  // and selects the one-pixel hairline.
  if (paint && width >= 0) FromHandle<TPaint>(paint)->StrokeWidth = width;
}
int32_t PixwellPaintGetStrokeCap(TPixwellHandle paint) { return paint ? FromHandle<TPaint>(paint)->Cap : 0; }
void PixwellPaintSetStrokeCap(TPixwellHandle paint, int32_t cap) {
  if (paint) FromHandle<TPaint>(paint)->Cap = cap;
}
int32_t PixwellPaintGetStrokeJoin(TPixwellHandle paint) { return paint ? FromHandle<TPaint>(paint)->Join : 0; }
void PixwellPaintSetStrokeJoin(TPixwellHandle paint, int32_t join) {
  if (paint) FromHandle<TPaint>(paint)->Join = join;
}
float PixwellPaintGetStrokeMiter(TPixwellHandle paint) { return paint ? FromHandle<TPaint>(paint)->Miter : 0; }
void PixwellPaintSetStrokeMiter(TPixwellHandle paint, float miter) {
  if (paint) FromHandle<TPaint>(paint)->Miter = miter;
}
TPixwellBool PixwellPaintGetAntiAlias(TPixwellHandle paint) {
  return paint && FromHandle<TPaint>(paint)->AntiAlias;
}
void PixwellPaintSetAntiAlias(TPixwellHandle paint, TPixwellBool antiAlias) {
  if (paint) FromHandle<TPaint>(paint)->AntiAlias = antiAlias != 0;
}
void PixwellPaintSetMaskFilter(TPixwellHandle, TPixwellHandle) {}
void PixwellPaintSetImageFilter(TPixwellHandle, TPixwellHandle) {}

// ------------------------------------------------------------------- path

TPixwellHandle PixwellPathCreate(void) { return ToHandle(new (std::nothrow) TPath); }
void PixwellPathDestroy(TPixwellHandle path) { delete FromHandle<TPath>(path); }
void PixwellPathAddPoly(TPixwellHandle handle, const TPixwellPointF* points, int32_t count, TPixwellBool close) {
  try {
    TPath* path = FromHandle<TPath>(handle);
    // Refusing empty polygons keeps every stored polygon at one point or more, which
    // PixwellCanvasDrawPath relies on when it reads the first point without a check.
    if (!path || !points || count <= 0) return;
    // The points are copied, so the caller may release its array after the call.
    path->Polys.push_back({std::vector<TPixwellPointF>(points, points + count), close != 0});
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

// ----------------------------------------------------------------- bitmap

TPixwellHandle PixwellBitmapCreate(const TPixelBufferDesc* desc, TPixwellBool share) {
  try {
    if (!desc || !desc->Pixels || desc->Width <= 0 || desc->Height <= 0) return 0;
    auto* bitmap = new (std::nothrow) TBitmap;
    if (!bitmap) return 0;
    bitmap->Width = desc->Width;
    bitmap->Height = desc->Height;
    bitmap->Premultiplied = desc->Kind == 0;
    bitmap->Pixels = static_cast<const uint32_t*>(desc->Pixels);
    // When shared, the bitmap reads the caller's pixels directly, so they must outlive it and
    // later changes to them show up in draws. Otherwise it takes its own copy and Pixels is
    // pointed at that.
    if (!share) {
      bitmap->Copy.assign(bitmap->Pixels, bitmap->Pixels + size_t(desc->Width) * desc->Height);
      bitmap->Pixels = bitmap->Copy.data();
    }
    return ToHandle(bitmap);
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellBitmapDestroy(TPixwellHandle bitmap) { delete FromHandle<TBitmap>(bitmap); }

// --------------------------------------------------------------- sampling

TPixwellHandle PixwellSamplingOptionsNormalCreate(int32_t filter, int32_t mipmap) {
  auto* sampling = new (std::nothrow) TSampling;
  if (sampling) {
    sampling->Filter = filter;
    sampling->Mipmap = mipmap;
  }
  return ToHandle(sampling);
}

TPixwellHandle PixwellSamplingOptionsCubicCreate(int32_t kind) {
  auto* sampling = new (std::nothrow) TSampling;
  if (sampling) {
    sampling->Cubic = true;
    sampling->CubicKind = kind;
    // Sets a nonzero filter too, so the options do not look like nearest to code that tests
    // Filter.
    sampling->Filter = 1;
  }
  return ToHandle(sampling);
}

TPixwellHandle PixwellSamplingOptionsAnisoCreate(int32_t) { return 0; }
void PixwellSamplingOptionsDestroy(TPixwellHandle sampling) { delete FromHandle<TSampling>(sampling); }

TPixwellHandle PixwellSurfacePropsCreate(uint32_t flags, int32_t geometry) {
  auto* props = new (std::nothrow) TSurfaceProps;
  if (props) *props = {flags, geometry};
  return ToHandle(props);
}
void PixwellSurfacePropsDestroy(TPixwellHandle props) { delete FromHandle<TSurfaceProps>(props); }

// ----------------------------------------------------------------- canvas

TPixwellHandle PixwellCanvasCreate(const TPixelBufferDesc* desc, TPixwellHandle) {
  try {
    if (!desc || !desc->Pixels || desc->Width <= 0 || desc->Height <= 0) return 0;
    auto canvas = std::make_unique<TCanvas>();
    // The canvas borrows the caller's pixels and writes every finished draw straight into them, so
    // the buffer must stay valid until the canvas is destroyed. Rows are taken as packed 32-bit
    // pixels.
    canvas->Pixels = static_cast<uint32_t*>(desc->Pixels);
    canvas->Width = desc->Width;
    canvas->Height = desc->Height;
    canvas->Kind = desc->Kind;
    // The scratch surface has the size of the canvas, so device coordinates index both buffers
    // alike.
    canvas->Scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, desc->Width, desc->Height);
    // cairo returns an error surface instead of null, so the status is what tells failure; even
    // that surface is released.
    if (cairo_surface_status(canvas->Scratch) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(canvas->Scratch);
      return 0;
    }
    canvas->Cr = cairo_create(canvas->Scratch);
    return ToHandle(canvas.release());
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellCanvasDestroy(TPixwellHandle handle) {
  if (TCanvas* canvas = FromHandle<TCanvas>(handle)) {
    // The context and the surface are released by hand here, before the object that holds them.
    cairo_destroy(canvas->Cr);
    cairo_surface_destroy(canvas->Scratch);
    delete canvas;
  }
}

void PixwellCanvasSave(TPixwellHandle canvas) {
  if (canvas) cairo_save(FromHandle<TCanvas>(canvas)->Cr);
}

void PixwellCanvasRestore(TPixwellHandle canvas) {
  // A restore without a save is ignored (cairo would put the context into
  // an error state).
  if (!canvas) return;
  cairo_t* cr = FromHandle<TCanvas>(canvas)->Cr;
  cairo_restore(cr);
  if (cairo_status(cr) == CAIRO_STATUS_INVALID_RESTORE) {
    TCanvas* c = FromHandle<TCanvas>(canvas);
    // An error status in a cairo context is permanent, so the context is replaced. The new one
    // starts with the identity transform and no clip.
    cairo_destroy(c->Cr);
    c->Cr = cairo_create(c->Scratch);
  }
}

void PixwellCanvasClipRect(TPixwellHandle canvas, const TPixwellRectF* r, int32_t, TPixwellBool antiAlias) {
  if (!canvas || !r) return;
  cairo_t* cr = FromHandle<TCanvas>(canvas)->Cr;
  cairo_new_path(cr);
  // Negative sizes become zero, so an inverted rectangle clips everything away; cairo would
  // otherwise accept it as a rectangle extending the other way. The clip intersects with the one
  // in force and can widen again only through a restore.
  cairo_rectangle(cr, r->Left, r->Top, std::max(0.0f, r->Right - r->Left), std::max(0.0f, r->Bottom - r->Top));
  cairo_antialias_t old = cairo_get_antialias(cr);
  cairo_set_antialias(cr, antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
  cairo_set_antialias(cr, old);
}

void PixwellCanvasScale(TPixwellHandle canvas, float sx, float sy) {
  // A zero factor would make the matrix impossible to invert, and cairo would stop drawing with
  // this context, so such a call is ignored.
  if (canvas && sx != 0 && sy != 0) cairo_scale(FromHandle<TCanvas>(canvas)->Cr, sx, sy);
}

void PixwellCanvasTranslate(TPixwellHandle canvas, float dx, float dy) {
  if (canvas) cairo_translate(FromHandle<TCanvas>(canvas)->Cr, dx, dy);
}

void PixwellCanvasRotate(TPixwellHandle canvas, float degrees) {
  if (canvas) cairo_rotate(FromHandle<TCanvas>(canvas)->Cr, degrees * kPi / 180);
}

void PixwellCanvasRotate2(TPixwellHandle canvas, float degrees, float px, float py) {
  if (!canvas) return;
  cairo_t* cr = FromHandle<TCanvas>(canvas)->Cr;
  // Points pass through these steps in reverse: pivot to the origin, rotate, move back. A turn of
  // 90 degrees about (10, 10) takes (20, 10) to (10, 0), then (0, 10), and finally (10, 20).
  cairo_translate(cr, px, py);
  cairo_rotate(cr, degrees * kPi / 180);
  cairo_translate(cr, -px, -py);
}

void PixwellCanvasSkew(TPixwellHandle canvas, float sx, float sy) {
  if (!canvas) return;
  cairo_matrix_t m;
  // cairo takes the matrix column by column, hence sy before sx. The result is x' = x + sx * y and
  // y' = y + sy * x, so sx = 0.5 moves (0, 10) to (5, 10).
  cairo_matrix_init(&m, 1, sy, sx, 1, 0, 0);
  cairo_transform(FromHandle<TCanvas>(canvas)->Cr, &m);
}

void PixwellCanvasDrawRoundRect(TPixwellHandle canvas, const TPixwellRectF* r, float rx, float ry,
                              TPixwellHandle paint) {
  try {
    if (!canvas || !r || !paint || r->Right <= r->Left || r->Bottom <= r->Top) return;
    TCanvas& c = *FromHandle<TCanvas>(canvas);
    cairo_new_path(c.Cr);
    RoundRectPath(c.Cr, *r, rx, ry);
    DrawCurrentPath(c, *FromHandle<TPaint>(paint));
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellCanvasDrawRect(TPixwellHandle canvas, const TPixwellRectF* r, TPixwellHandle paint) {
  PixwellCanvasDrawRoundRect(canvas, r, 0, 0, paint);
}

void PixwellCanvasDrawOval(TPixwellHandle canvas, const TPixwellRectF* r, TPixwellHandle paint) {
  // Radii of half the sides make the four corner arcs meet, which gives an ellipse. The null test
  // is needed here because the rectangle is read before the call that checks it.
  if (r) PixwellCanvasDrawRoundRect(canvas, r, (r->Right - r->Left) / 2, (r->Bottom - r->Top) / 2, paint);
}

void PixwellCanvasDrawLine(TPixwellHandle canvas, float x0, float y0, float x1, float y1, TPixwellHandle paint) {
  try {
    if (!canvas || !paint) return;
    TCanvas& c = *FromHandle<TCanvas>(canvas);
    // Works on a copy, so forcing the stroke style does not alter the caller's paint; filling a
    // single line would cover no area.
    TPaint stroke = *FromHandle<TPaint>(paint);
    stroke.Style = psStroke;
    cairo_new_path(c.Cr);
    cairo_move_to(c.Cr, x0, y0);
    cairo_line_to(c.Cr, x1, y1);
    DrawCurrentPath(c, stroke);
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellCanvasDrawPath(TPixwellHandle canvas, TPixwellHandle path, TPixwellHandle paint) {
  try {
    if (!canvas || !path || !paint) return;
    TCanvas& c = *FromHandle<TCanvas>(canvas);
    cairo_new_path(c.Cr);
    // All polygons join one path and are drawn in a single pass. Overlaps therefore do not darken
    // with a translucent colour, and under cairo's default winding rule a polygon running the
    // opposite way cuts a hole.
    for (const TPath::TPoly& poly : FromHandle<TPath>(path)->Polys) {
      cairo_move_to(c.Cr, poly.Points[0].X, poly.Points[0].Y);
      for (size_t i = 1; i < poly.Points.size(); ++i) cairo_line_to(c.Cr, poly.Points[i].X, poly.Points[i].Y);
      if (poly.Closed) cairo_close_path(c.Cr);
    }
    DrawCurrentPath(c, *FromHandle<TPaint>(paint));
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellCanvasDrawBitmapRect(TPixwellHandle canvas, TPixwellHandle bitmap, const TPixwellRectF* src,
                               const TPixwellRectF* dst, TPixwellHandle sampling, TPixwellHandle paint,
                               int32_t) {
  try {
    if (!canvas || !bitmap || !src || !dst) return;
    TCanvas& c = *FromHandle<TCanvas>(canvas);
    // Only the alpha of the paint counts for bitmaps, as an overall opacity: 128 gives about 0.5.
    // No paint means fully opaque.
    double alpha = paint ? (FromHandle<TPaint>(paint)->Color >> 24) / 255.0 : 1.0;
    TLayerBox box = BeginLayer(c, dst->Left, dst->Top, dst->Right, dst->Bottom);
    if (box.Empty()) return;
    PaintBitmapPart(c, *FromHandle<TBitmap>(bitmap), *src, *dst, CairoFilter(FromHandle<TSampling>(sampling)),
                    alpha);
    EndLayer(c, box);
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellCanvasDrawBitmapNine(TPixwellHandle canvas, TPixwellHandle bitmap, const TPixwellRect* center,
                               const TPixwellRectF* dst, TPixwellBool smooth, TPixwellHandle paint) {
  try {
    if (!canvas || !bitmap || !center || !dst) return;
    TCanvas& c = *FromHandle<TCanvas>(canvas);
    const TBitmap& b = *FromHandle<TBitmap>(bitmap);
    // The margins around the centre rectangle, in bitmap pixels, set the fixed corner sizes. A
    // centre reaching outside the bitmap gives a margin of 0 on that side.
    double left = std::max(0, center->Left), top = std::max(0, center->Top);
    double right = std::max(0, b.Width - center->Right), bottom = std::max(0, b.Height - center->Bottom);
    double dw = dst->Right - dst->Left, dh = dst->Bottom - dst->Top;
    if (dw <= 0 || dh <= 0) return;
    double dl = left, dr = right, dt = top, db = bottom;
    FitCorners(dl, dr, dw);
    FitCorners(dt, db, dh);
    // The source and destination grid lines pair up by index. With a bitmap 30 wide, a centre from
    // 10 to 20 and a destination from 0 to 100, source columns 0, 10, 20, 30 map to 0, 10, 90,
    // 100, so only the middle one stretches. At a destination width of 12 the corners shrink to 6
    // each and the middle column vanishes.
    double sx[4] = {0, left, double(b.Width) - right, double(b.Width)};
    double sy[4] = {0, top, double(b.Height) - bottom, double(b.Height)};
    double dx[4] = {dst->Left, dst->Left + dl, dst->Right - dr, dst->Right};
    double dy[4] = {dst->Top, dst->Top + dt, dst->Bottom - db, dst->Bottom};
    double alpha = paint ? (FromHandle<TPaint>(paint)->Color >> 24) / 255.0 : 1.0;
    // One layer holds all nine parts, so they reach the canvas in a single blend.
    TLayerBox box = BeginLayer(c, dst->Left, dst->Top, dst->Right, dst->Bottom);
    if (box.Empty()) return;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        TPixwellRectF s{float(sx[col]), float(sy[row]), float(sx[col + 1]), float(sy[row + 1])};
        TPixwellRectF d{float(dx[col]), float(dy[row]), float(dx[col + 1]), float(dy[row + 1])};
        // Parts with no width or height, such as a vanished middle, are skipped inside this call.
        PaintBitmapPart(c, b, s, d, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST, alpha);
      }
    EndLayer(c, box);
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

// --------------------------------------------------------------- scaling

TPixwellBool PixwellPixmapScalePixels(const TPixelBufferDesc* src, const TPixelBufferDesc* dst,
                                    TPixwellHandle samplingHandle) {
  try {
    if (!src || !dst || !src->Pixels || !dst->Pixels || src->Width <= 0 || src->Height <= 0 ||
        dst->Width <= 0 || dst->Height <= 0)
      return 0;
    const TSampling* sampling = FromHandle<TSampling>(samplingHandle);
    // Filtering runs on premultiplied copies, so the hidden colour of transparent pixels does not
    // bleed into visible ones. The destination is written only after scaling is done, so both
    // descriptors may refer to the same pixels.
    std::vector<uint32_t> in(size_t(src->Width) * src->Height), out(size_t(dst->Width) * dst->Height);
    auto* srcPixels = static_cast<const uint32_t*>(src->Pixels);
    for (size_t i = 0; i < in.size(); ++i) in[i] = src->Kind == 0 ? srcPixels[i] : Premultiply(srcPixels[i]);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, src->Width, src->Height, in.data(),
                                                    src->Width * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, dst->Width, dst->Height, out.data(),
                                                  dst->Width * 4);
    if (!from || !to) {
      if (from) pixman_image_unref(from);
      if (to) pixman_image_unref(to);
      return 0;
    }
    // pixman transforms map the destination back to the source, hence source size over destination
    // size: shrinking 100 to 50 gives 2, and values above 1 mean shrinking.
    double kx = double(src->Width) / dst->Width, ky = double(src->Height) / dst->Height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(kx), pixman_double_to_fixed(ky));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    bool shrink = kx > 1 || ky > 1;
    if (!sampling || (!sampling->Cubic && sampling->Filter == 0 && !sampling->Mipmap)) {
      pixman_image_set_filter(from, PIXMAN_FILTER_NEAREST, nullptr, 0);
    } else if (!sampling->Cubic && (!sampling->Mipmap || !shrink)) {
      // Mipmap options also come here when neither axis shrinks, since there are no source pixels
      // to average.
      pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    } else {
      // Separable convolution: a box over the covered source pixels when
      // shrinking, the cubic or linear kernel for the reconstruction.
      pixman_kernel_t reconstruct = sampling->Cubic ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_LINEAR;
      // Each axis is decided by itself, so a picture can be averaged in one direction and only
      // interpolated in the other. Going from 400 to 100 gives a factor of 4, and the box then
      // averages about four source pixels.
      pixman_kernel_t sampleX = kx > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
      pixman_kernel_t sampleY = ky > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
      int count = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &count, pixman_double_to_fixed(std::max(1.0, kx)), pixman_double_to_fixed(std::max(1.0, ky)),
          reconstruct, reconstruct, sampleX, sampleY, 4, 4);
      pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
      // pixman keeps its own copy of the filter parameters, so this array can be freed right away.
      free(params);
    }
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, dst->Width, dst->Height);
    // The images only wrap the two vectors and do not own their memory, so they are released while
    // the vectors still exist.
    pixman_image_unref(from);
    pixman_image_unref(to);
    auto* dstPixels = static_cast<uint32_t*>(dst->Pixels);
    for (size_t i = 0; i < out.size(); ++i) dstPixels[i] = dst->Kind == 0 ? out[i] : Unpremultiply(out[i]);
    return 1;
  } catch (...) {  // a failed allocation
    return 0;
  }
}
