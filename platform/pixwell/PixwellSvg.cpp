// SVG documents of Pixwell.dll: parsed by nanosvg (shapes in pixels, the
// viewBox already applied), drawn with cairo through the canvas's scratch
// layer: solid colours, linear and radial gradients.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include "platform/pixwell/PixwellNanoSvg.h"
}
#include "platform/pixwell/PixwellInternal.h"

namespace pixwell {
namespace {

// Owns Image until PixwellSVGDOMDestroy frees it: there is no destructor, so deleting a TSvg alone
// would leak the picture. Width and Height start as the parsed size and are only the target size
// that PixwellSVGDOMRender scales to.
struct TSvg {
  NSVGimage* Image = nullptr;
  float Width = 0, Height = 0;
};

// The straight colour of a solid paint (nanosvg colours are 0xAABBGGRR).
uint32_t PaintColor(uint32_t c, float opacity) {
  // The clamp keeps the rounded product within 0 to 255, so the shift below cannot spill: alpha
  // 128 at opacity 0.5 gives 64.
  uint32_t alpha = uint32_t(std::lround((c >> 24) * std::clamp(opacity, 0.0f, 1.0f)));
  // Red and blue change places and green stays: opaque red 0xFF0000FF becomes 0xFFFF0000.
  return (alpha << 24) | ((c & 255) << 16) | (c & 0xFF00) | ((c >> 16) & 255);
}

// GradientPattern dereferences paint.gradient without a check, so a paint has to pass this test
// first.
bool IsGradient(const NSVGpaint& paint) {
  return (paint.type == NSVG_PAINT_LINEAR_GRADIENT || paint.type == NSVG_PAINT_RADIAL_GRADIENT) &&
         paint.gradient && paint.gradient->nstops > 0;
}

// A cairo pattern of a gradient: nanosvg's transform (inverted when the
// viewBox is applied) maps the picture into the gradient's unit space
// (linear along y from 0 to 1, radial in the unit circle around the
// origin), as a pattern matrix does.
cairo_pattern_t* GradientPattern(const NSVGpaint& paint, float opacity) {
  const NSVGgradient& g = *paint.gradient;
  // The radial form starts from a circle of radius 0 at the focal point, so the first stop begins
  // there and the last one ends on the unit circle.
  cairo_pattern_t* pattern = paint.type == NSVG_PAINT_LINEAR_GRADIENT
                                 ? cairo_pattern_create_linear(0, 0, 0, 1)
                                 : cairo_pattern_create_radial(g.fx, g.fy, 0, 0, 0, 1);
  for (int i = 0; i < g.nstops; ++i) {
    uint32_t c = g.stops[i].color;
    // The opacity is multiplied into each stop because EndLayer, unlike EndLayerCoverage, is given
    // no colour or alpha to apply later.
    cairo_pattern_add_color_stop_rgba(pattern, g.stops[i].offset, (c & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                                      ((c >> 16) & 255) / 255.0, (c >> 24) / 255.0 * opacity);
  }
  cairo_matrix_t m;
  cairo_matrix_init(&m, g.xform[0], g.xform[1], g.xform[2], g.xform[3], g.xform[4], g.xform[5]);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_extend(pattern, g.spread == NSVG_SPREAD_REFLECT  ? CAIRO_EXTEND_REFLECT
                                    : g.spread == NSVG_SPREAD_REPEAT ? CAIRO_EXTEND_REPEAT
                                                                     : CAIRO_EXTEND_PAD);
  return pattern;
}

// Paints the current path (fill or stroke) in a solid colour by coverage,
// or a gradient through the premultiplied layer.
void PaintPath(TCanvas& canvas, const NSVGpaint& paint, float opacity, bool stroke) {
  cairo_t* cr = canvas.Cr;
  double x0, y0, x1, y1;
  if (stroke) {
    // Stroke extents depend on line width, caps, joins and miter limit, so DrawShape sets those
    // before it calls here. Neither extents call consumes the path, which the drawing below still
    // needs.
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  } else {
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
  }
  TLayerBox box = BeginLayer(canvas, x0, y0, x1, y1);
  cairo_pattern_t* pattern = IsGradient(paint) ? GradientPattern(paint, opacity) : nullptr;
  if (pattern) {
    cairo_set_source(cr, pattern);
  } else {
    // Only the alpha of this opaque black matters: the layer collects coverage, and
    // EndLayerCoverage receives the real colour.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
  }
  if (stroke) {
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  if (pattern) {
    // The context holds its own reference to its source, so this gives up only the one from
    // GradientPattern.
    cairo_pattern_destroy(pattern);
    EndLayer(canvas, box);
  } else {
    EndLayerCoverage(canvas, box, PaintColor(paint.color, opacity));
  }
}

void ShapePath(cairo_t* cr, const NSVGshape& shape) {
  cairo_new_path(cr);
  // All subpaths go into one cairo path, so that the fill rule works across them and an inner
  // contour can cut a hole.
  for (const NSVGpath* path = shape.paths; path; path = path->next) {
    if (path->npts < 1) continue;
    cairo_move_to(cr, path->pts[0], path->pts[1]);
    // After the start point, three points (two control points and an end point) make one curve.
    // With npts 7 the loop runs for i = 1 and 4; a trailing incomplete group is left out.
    for (int i = 1; i + 2 < path->npts; i += 3) {
      const float* p = &path->pts[i * 2];
      cairo_curve_to(cr, p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    if (path->closed) cairo_close_path(cr);
  }
}

void DrawShape(TCanvas& canvas, const NSVGshape& shape) {
  cairo_t* cr = canvas.Cr;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  if (shape.fill.type != NSVG_PAINT_NONE) {
    ShapePath(cr, shape);
    cairo_set_fill_rule(cr, shape.fillRule == NSVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD
                                                                     : CAIRO_FILL_RULE_WINDING);
    PaintPath(canvas, shape.fill, shape.opacity, false);
  }
  if (shape.stroke.type != NSVG_PAINT_NONE && shape.strokeWidth > 0) {
    // The path is built again because cairo_fill cleared it. The stroke comes after the fill and
    // so lies on top of it.
    ShapePath(cr, shape);
    cairo_set_line_width(cr, shape.strokeWidth);
    cairo_set_line_cap(cr, shape.strokeLineCap == NSVG_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                           : shape.strokeLineCap == NSVG_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                                    : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, shape.strokeLineJoin == NSVG_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
                            : shape.strokeLineJoin == NSVG_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                                      : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, shape.miterLimit);
    PaintPath(canvas, shape.stroke, shape.opacity, true);
  }
}

}  // namespace
}  // namespace pixwell

using namespace pixwell;

TPixwellHandle PixwellSVGDOMCreateFromMemory(const void* data, uint32_t size) {
  try {
    if (!data || size == 0) return 0;
    // nanosvg parses a NUL-terminated copy in place.
    std::string text(static_cast<const char*>(data), size);
    NSVGimage* image = nsvgParse(text.data(), "px", 96.0f);
    if (!image) return 0;
    // A picture with neither shapes nor a width counts as a failed parse. One that has shapes but
    // no width is kept, and rendering then leaves it unscaled.
    if (!image->shapes && image->width <= 0) {
      nsvgDelete(image);
      return 0;
    }
    auto* svg = new TSvg{image, image->width, image->height};
    return ToHandle(svg);
  } catch (...) {  // a failed allocation
    return 0;
  }
}

void PixwellSVGDOMSetContainerSize(TPixwellHandle handle, const TPixwellPointF* size) {
  if (handle && size) {
    FromHandle<TSvg>(handle)->Width = size->X;
    FromHandle<TSvg>(handle)->Height = size->Y;
  }
}

void PixwellSVGDOMGetContainerSize(TPixwellHandle handle, TPixwellPointF* size) {
  if (!size) return;
  TSvg* svg = FromHandle<TSvg>(handle);
  *size = svg ? TPixwellPointF{svg->Width, svg->Height} : TPixwellPointF{0, 0};
}

void PixwellSVGDOMRender(TPixwellHandle handle, TPixwellHandle canvasHandle) {
  try {
    TSvg* svg = FromHandle<TSvg>(handle);
    TCanvas* canvas = FromHandle<TCanvas>(canvasHandle);
    if (!svg || !canvas) return;
    cairo_t* cr = canvas->Cr;
    cairo_save(cr);
    // Each axis is scaled on its own, so the aspect ratio may change: a 24 by 24 picture in a 48
    // by 24 container is scaled by 2 and 1. Testing the parsed size first avoids a division by
    // zero.
    if (svg->Image->width > 0 && svg->Image->height > 0 &&
        (svg->Width != svg->Image->width || svg->Height != svg->Image->height))
      cairo_scale(cr, svg->Width / svg->Image->width, svg->Height / svg->Image->height);
    // The list is walked from its head, so later shapes paint over earlier ones.
    for (NSVGshape* shape = svg->Image->shapes; shape; shape = shape->next)
      if (shape->flags & NSVG_FLAGS_VISIBLE) DrawShape(*canvas, *shape);
    cairo_restore(cr);
  } catch (...) {  // a failed allocation: nothing drawn
  }
}

void PixwellSVGDOMDestroy(TPixwellHandle handle) {
  if (TSvg* svg = FromHandle<TSvg>(handle)) {
    nsvgDelete(svg->Image);
    delete svg;
  }
}
