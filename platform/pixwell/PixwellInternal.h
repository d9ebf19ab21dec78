// Objects behind the handles of Pixwell.dll and the helpers its parts
// share. Internal to the DLL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pixwell/Pixwell.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pixwell {

template <class T>
T* FromHandle(TPixwellHandle handle) {
  return reinterpret_cast<T*>(handle);
}

template <class T>
TPixwellHandle ToHandle(T* object) {
  return reinterpret_cast<TPixwellHandle>(object);
}

struct TPaint {
  uint32_t Color = 0xFF000000;
  int32_t Style = psFill;
  float StrokeWidth = 0;
  int32_t Cap = pcButt;
  int32_t Join = pjMiter;
  float Miter = 4;
  bool AntiAlias = false;
};

struct TPath {
  struct TPoly {
    std::vector<TPixwellPointF> Points;
    bool Closed = false;
  };
  std::vector<TPoly> Polys;
};

// Pixels of a bitmap: the caller's, or a copy of them.
struct TBitmap {
  const uint32_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Premultiplied = false;
  std::vector<uint32_t> Copy;
};

struct TSampling {
  int32_t Filter = 0;  // 0 nearest, 1 linear
  int32_t Mipmap = 0;  // 0 none, else shrinking averages
  bool Cubic = false;
  int32_t CubicKind = 0;
};

struct TSurfaceProps {
  uint32_t Flags = 0;
  int32_t Geometry = 0;
};

// A canvas: the caller's pixels and a premultiplied scratch layer of the
// same size on which cairo draws (with the canvas's matrix and clip).
struct TCanvas {
  uint32_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Kind = 2;
  cairo_surface_t* Scratch = nullptr;
  cairo_t* Cr = nullptr;
};

// A region of the scratch layer in device pixels (right/bottom exclusive).
struct TLayerBox {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
};

// Clears the part of the scratch layer that drawing within the user-space
// box (x0, y0)-(x1, y1) can reach (inside the clip and the canvas).
TLayerBox BeginLayer(TCanvas& canvas, double x0, double y0, double x1, double y1);
// Blends that part of the scratch layer onto the caller's pixels.
void EndLayer(TCanvas& canvas, const TLayerBox& box);
// For a layer drawn in opaque black as a coverage mask: blends the straight
// colour with its alpha scaled by each pixel's coverage, so that partly
// covered pixels keep the exact colour.
void EndLayerCoverage(TCanvas& canvas, const TLayerBox& box, uint32_t color);

// "Over" of one premultiplied source pixel onto a straight-alpha pixel.
uint32_t BlendPremultipliedOverStraight(uint32_t source, uint32_t dest);
// "Over" of a straight-alpha colour onto a straight-alpha pixel.
uint32_t BlendStraightOverStraight(uint32_t source, uint32_t dest);
uint32_t Premultiply(uint32_t pixel);
uint32_t Unpremultiply(uint32_t pixel);

// A premultiplied cairo image surface holding a copy of part of a bitmap
// (x, y, width, height in bitmap pixels, already inside it).
cairo_surface_t* SurfaceFromBitmap(const TBitmap& bitmap, int32_t x, int32_t y, int32_t width,
                                   int32_t height);

}  // namespace pixwell
