// sskindef: the skin object base class, the value records skin objects are
// made of, and the text language in which a skin names its pictures: file
// pictures, pictures made from colours (plain fills, rounded rectangles,
// gradients) and pictures composed of such layers ("base;sub;sub").
//
// Threads: main thread only. Malformed values raise Exception with fixed
// texts; nothing is logged here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "setup/ui/simage.h"

class TDrawingFont;

class TSkin : public TObject {
 public:
  explicit TSkin(bool shared) : Shared(shared) {}
  // Fills the values; every skin class first calls its parent's.
  virtual void AfterConstruction() {}
  void MarkUsed() { InUse = true; }
  // The class name the skin library resolves skin ids by.
  virtual const char* SkinClassName() const { return "TSkin"; }

  bool Shared;
  bool InUse = false;
};

struct TSkinFill {
  TBGRAColor Color1 = 0;
  TBGRAColor Color2 = 0;
  uint8_t Kind = 0;  // 0 plain, 1 vertical gradient, 2 horizontal gradient
};

struct TSkinImage {
  std::wstring Value;
  uint8_t PictureMode = 0;  // 0-3 scaled (sampling), 4 unscaled, 5 SVG kept as vector
  uint8_t Rounding = 0;
  int32_t CachedDPI = -1;
  TImage* Cached = nullptr;  // owned by the skin library's caches
};

struct TSkinFont {
  std::wstring Spec;
  uint8_t Rounding = 0;
  int32_t CachedDPI = -1;
  TDrawingFont* Cached = nullptr;  // owned by the fonts library
};

struct TScaledLength {
  double Value = 0;
  uint8_t Rounding = 0;
  bool Absolute = false;
  int32_t CachedDPI = -1;
  int32_t CachedPixels = 0;
};

struct TScaledRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  uint8_t Rounding = 0;
  bool Absolute = false;
  int32_t CachedDPI = -1;
  TRect Cached{0, 0, 0, 0};
};

// (scaler, rounding kind, logical value) -> device pixels.
using TScaleRoutine = int32_t (*)(TObject* scaler, uint8_t rounding, double value);

struct TImageScaleContext {
  uint8_t PictureMode = 0;
  uint8_t Rounding = 0;
  TObject* Scaler = nullptr;
  TScaleRoutine Scale = nullptr;
};

// Rounding kinds: 0 nearest (ties to even), 1 toward zero, 2 up, 3 down.
int32_t RoundByKind(double value, uint8_t kind);
// A logical length in pixels for the context (picture mode 4 and a context
// without a routine keep the value, rounded).
int32_t ScaleLength(const TImageScaleContext& context, double value);

bool HexPairToByte(wchar_t high, wchar_t low, uint8_t& value);
// Empty -> 0; otherwise exactly eight hexadecimal digits AARRGGBB.
bool TryParseSkinColor(const std::wstring& text, TBGRAColor& color);
// "vgrad-C1-C2", "hgrad-C1-C2" or one colour.
bool TryParseSkinFill(const std::wstring& text, TSkinFill& fill);
std::wstring IntToHex8(uint32_t value);
// Starts with the prefix (any case); the rest split at every ",".
bool TryParsePrefixedList(const std::wstring& text, const std::wstring& prefix,
                          std::vector<std::wstring>& params);
// Split at every ";": the base and the sub-resource texts.
void SplitPictureValue(const std::wstring& text, std::wstring& base, std::vector<std::wstring>& subs);
void InitSkinFill(TSkinFill& fill);

// "CREATEIMAGE:"/"IMAGE:" fill,width,height,radius (logical). False when
// the prefix is missing; raises on a malformed parameter.
bool TryParseCreateImage(const std::wstring& text, TSkinFill& fill, int32_t& width, int32_t& height,
                         int32_t& radius);
// "RRECT:" width,height,r,fill[,edge fill[,edge width]] (logical).
bool TryParseRoundRect(const std::wstring& text, int32_t& width, int32_t& height, int32_t& radius,
                       TSkinFill& fill, TSkinFill& edge, int32_t& edgeWidth);

struct TRoundRectSubParams {
  int32_t Cut = 0, Radius = 0, EdgeWidth = 0;  // scaled
  TSkinFill Fill, Edge;
};
// The rounded-rectangle sub-resources: cut coordinate, r, fill[, edge
// fill[, edge width]]; raises "ParseSubResourceParams failed, ...".
TRoundRectSubParams ParseSubResourceParams(const TImageScaleContext& context, const std::wstring& subText,
                                           const std::vector<std::wstring>& params, const std::wstring& cutName);
// "FILE:" originX, originY, resourcename.
void ParseSubResourceParams(const TImageScaleContext& context, const std::wstring& subText,
                            const std::vector<std::wstring>& params, TPoint& origin, std::wstring& name);

// Resolves the pictures "FILE:" sub-resources name (the skin library's
// plain picture request); may be null, then they draw nothing.
using TSubPictureResolver = TImage* (*)(const std::wstring& name, const TImageScaleContext& context);

// A procedural picture with its sub-resources drawn, or null when the base
// is no procedural value (the value then names a picture resource).
std::unique_ptr<TImage> CreateProceduralImage(const std::wstring& value, const TImageScaleContext& context,
                                              TSubPictureResolver resolver = nullptr);
void ProcessSubResources(TImage& picture, const std::vector<std::wstring>& subs,
                         const TImageScaleContext& context, TSubPictureResolver resolver = nullptr);
// The rounded rectangle with fill and edge as the skins draw it.
void DrawSkinRoundRect(TImage& picture, const TSkinFill& fill, const TSkinFill& edge, int32_t edgeWidth,
                       int32_t radius, const TRect& rect);
