/*
 * Builds pictures from skin value strings. CreateProceduralImage splits a value at its semicolons,
 * makes the base picture from the first piece and lets ProcessSubResources draw the remaining
 * pieces over it in order. The base is tried as a created image, then as a bare colour or
 * gradient, then as a rounded rectangle. For the prefixed forms, false means the text is of
 * another kind, while bad parameters after a matching prefix throw. Lengths read from the text go
 * through ScaleLength before drawing.
 */
#include "setup/ui/sskindef.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "common/Exceptions.h"
#include "common/si18n.h"

namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (towupper(text[i]) != towupper(prefix[i])) return false;
  return true;
}

// The value is written only on success. A lone sign, a space or any other character that is not a
// digit fails the parse.
bool TryParseInt(const std::wstring& text, int32_t& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    v = v * 10 + (text[i] - L'0');
    // Checking after each digit keeps the 64-bit sum from overflowing on long input. 2147483648 is
    // let through here because it is valid with a minus sign; the later check against INT32_MAX
    // rejects it without one.
    if (v > 2147483648LL) return false;
  }
  if (text[0] == L'-') v = -v;
  if (v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

[[noreturn]] void RaiseRoundRect(const std::wstring& text, const std::wstring& reason) {
  throw Exception(L"TryParseRoundRect failed, " + text + L": " + reason);
}

[[noreturn]] void RaiseSub(const std::wstring& text, const std::wstring& reason) {
  throw Exception(L"ParseSubResourceParams failed, " + text + L": " + reason);
}

TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  // Areas that do not meet collapse to zero size instead of turning inside out: 0 to 10 against 20
  // to 30 gives left 20 and right 10, and right is then raised to 20.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void SetClip(TImage& picture, const TRect& clip) {
  picture.ClipRect = Intersect({0, 0, picture.Width, picture.Height}, clip);
  // The canvas has its own clip, which must be brought in line after ClipRect changes.
  picture.UpdateCanvasClip();
}

TBGRAColor InterpolateColor(int32_t p, int32_t from, int32_t to, TBGRAColor c1, TBGRAColor c2) {
  double t = double(p - from) / double(to - from);
  // A span of a single row or column divides 0 by 0, and the result is then the second colour.
  if (std::isnan(t)) t = 1;
  t = std::clamp(t, 0.0, 1.0);
  TBGRAColor result = 0;
  // Each byte is blended by itself, alpha included: from 0 to 255 at half way gives 127.5, which
  // rounds to 128.
  for (int shift = 0; shift < 32; shift += 8) {
    double a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
    result |= TBGRAColor(std::lround(a + (b - a) * t)) << shift;
  }
  return result;
}

// Fills the rounded rectangle with the fill: a plain colour directly, a
// gradient through a coverage mask.
void FillSkinShape(TImage& picture, const TSkinFill& fill, float l, float t, float r, float b, float radius) {
  TCanvas& canvas = ImageCanvas(picture);
  if (fill.Kind == 0) {
    // The top byte is alpha, so a plain colour with alpha 0 has nothing to draw.
    if ((fill.Color1 >> 24) == 0) return;
    canvas.SetColor(fill.Color1);
    canvas.SetStrokeWidth(0);
    canvas.DrawRoundRect(true, l, t, r, b, radius);
    return;
  }
  // The shape is first drawn opaque into a mask of the picture's size. The alpha found there tells
  // how much of each pixel the shape covers, so the gradient gets the same smooth edges as a plain
  // fill.
  TImage mask(picture.Width, picture.Height, L"");
  SetClip(mask, picture.ClipRect);
  TCanvas& maskCanvas = ImageCanvas(mask);
  maskCanvas.SetAntiAlias(true);
  maskCanvas.SetColor(0xFF000000);
  maskCanvas.SetStrokeWidth(0);
  maskCanvas.DrawRoundRect(true, l, t, r, b, radius);
  const TRect& clip = picture.ClipRect;
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    for (int32_t x = clip.left; x < clip.right; ++x) {
      uint8_t coverage = uint8_t(mask.GetPixel(x, y) >> 24);
      if (!coverage) continue;
      // The gradient runs over the clip area and not over the shape: with a clip of rows 0 to 10,
      // row 0 has Color1 and row 9 has Color2. Moving the clip therefore shifts the colours.
      TBGRAColor color = fill.Kind == 1 ? InterpolateColor(y, clip.top, clip.bottom - 1, fill.Color1, fill.Color2)
                                        : InterpolateColor(x, clip.left, clip.right - 1, fill.Color1, fill.Color2);
      BlendPixelOpacity(picture.ScanLine(y) + x, color, coverage);
    }
  }
}

// The second colour counts only for gradients, since a plain fill does not use it.
bool EdgeVisible(const TSkinFill& edge) {
  return (edge.Color1 >> 24) != 0 || (edge.Kind != 0 && (edge.Color2 >> 24) != 0);
}

}  // namespace

int32_t RoundByKind(double value, uint8_t kind) {
  switch (kind) {
    case 1: return int32_t(std::trunc(value));
    case 2: return int32_t(std::ceil(value));
    case 3: return int32_t(std::floor(value));
    default: return int32_t(std::nearbyint(value));
  }
}

int32_t ScaleLength(const TImageScaleContext& context, double value) {
  // Without a scale callback, or in picture mode 4, the length is only rounded.
  if (context.PictureMode == 4 || !context.Scale) return RoundByKind(value, context.Rounding);
  return context.Scale(context.Scaler, context.Rounding, value);
}

bool HexPairToByte(wchar_t high, wchar_t low, uint8_t& value) {
  auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
  };
  int h = digit(high), l = digit(low);
  if (h < 0 || l < 0) return false;
  value = uint8_t(h * 16 + l);
  return true;
}

bool TryParseSkinColor(const std::wstring& text, TBGRAColor& color) {
  // Empty text counts as a valid, fully transparent colour, so a colour parameter may be left
  // blank between its commas.
  if (text.empty()) {
    color = 0;
    return true;
  }
  if (text.size() != 8) return false;
  TBGRAColor result = 0;
  for (size_t i = 0; i < 8; i += 2) {
    uint8_t byte = 0;
    if (!HexPairToByte(text[i], text[i + 1], byte)) return false;
    // The first pair ends up in the top byte: 80FF0000 becomes 0x80FF0000, with alpha 0x80. The
    // caller's colour is changed only after all eight digits have been read.
    result = result << 8 | byte;
  }
  color = result;
  return true;
}

bool TryParseSkinFill(const std::wstring& text, TSkinFill& fill) {
  InitSkinFill(fill);
  for (auto [prefix, kind] : {std::pair{L"vgrad-", 1}, std::pair{L"hgrad-", 2}}) {
    if (!StartsWithNoCase(text, prefix)) continue;
    // Both prefixes are six characters long. From vgrad-FF102030-FF405060 this leaves the two
    // colours, split at the dash; if there is no second dash, the second colour is empty and thus
    // transparent.
    std::wstring rest = text.substr(6);
    size_t dash = rest.find(L'-');
    std::wstring first = rest.substr(0, dash);
    std::wstring second = dash == std::wstring::npos ? std::wstring() : rest.substr(dash + 1);
    fill.Kind = uint8_t(kind);
    return TryParseSkinColor(first, fill.Color1) && TryParseSkinColor(second, fill.Color2);
  }
  return TryParseSkinColor(text, fill.Color1);
}

std::wstring IntToHex8(uint32_t value) {
  wchar_t text[12];
  swprintf(text, 12, L"%08X", value);
  return text;
}

// A match yields at least one entry, even if nothing follows the prefix, so callers may read the
// first entry without a size check. Blank entries are kept: 10,,4 gives three, the middle one
// empty.
bool TryParsePrefixedList(const std::wstring& text, const std::wstring& prefix,
                          std::vector<std::wstring>& params) {
  params.clear();
  if (!StartsWithNoCase(text, prefix)) return false;
  std::wstring rest = text.substr(prefix.size());
  size_t start = 0;
  for (;;) {
    size_t comma = rest.find(L',', start);
    // If no comma is left, the count wraps to a huge number and substr stops at the end of the
    // text.
    params.push_back(rest.substr(start, comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return true;
}

// A;B;C gives base A with the subs B and C. A trailing semicolon adds an empty sub, which matches
// no prefix in DrawSubResource and draws nothing.
void SplitPictureValue(const std::wstring& text, std::wstring& base, std::vector<std::wstring>& subs) {
  subs.clear();
  size_t semi = text.find(L';');
  base = text.substr(0, semi);
  while (semi != std::wstring::npos) {
    size_t next = text.find(L';', semi + 1);
    subs.push_back(text.substr(semi + 1, next - semi - 1));
    semi = next;
  }
}

void InitSkinFill(TSkinFill& fill) { fill = TSkinFill{}; }

bool TryParseCreateImage(const std::wstring& text, TSkinFill& fill, int32_t& width, int32_t& height,
                         int32_t& radius) {
  std::vector<std::wstring> p;
  if (!TryParsePrefixedList(text, L"CREATEIMAGE:", p) && !TryParsePrefixedList(text, L"IMAGE:", p)) return false;
  // These sizes hold if only a fill is given. Width and height are read as a pair, so they take
  // effect only from three parameters on.
  width = height = 1;
  radius = 0;
  bool ok = TryParseSkinFill(p[0], fill);
  if (ok && p.size() >= 3) ok = TryParseInt(p[1], width) && TryParseInt(p[2], height);
  if (ok && p.size() >= 4) ok = TryParseInt(p[3], radius);
  // The prefix has already matched, so bad parameters are an error in the skin text and not a
  // reason to try another form.
  if (!ok) throw Exception(L"TryParseCreateImage failed, " + text);
  return true;
}

bool TryParseRoundRect(const std::wstring& text, int32_t& width, int32_t& height, int32_t& radius,
                       TSkinFill& fill, TSkinFill& edge, int32_t& edgeWidth) {
  std::vector<std::wstring> p;
  if (!TryParsePrefixedList(text, L"RRECT:", p)) return false;
  if (p.size() < 4)
    RaiseRoundRect(text, L"round rect must have at least 4 params (width,heigth,r,fillcolor[,edgecolor[,edgewidth]])");
  if (!TryParseInt(p[0], width)) RaiseRoundRect(text, L"invalid width, " + p[0]);
  if (!TryParseInt(p[1], height)) RaiseRoundRect(text, L"invalid height, " + p[1]);
  if (!TryParseInt(p[2], radius)) RaiseRoundRect(text, L"invalid r, " + p[2]);
  if (!TryParseSkinFill(p[3], fill)) RaiseRoundRect(text, L"invalid fillcolor, " + p[3]);
  // The edge and its width are optional, so both are reset before the optional parameters are
  // read.
  InitSkinFill(edge);
  edgeWidth = 0;
  if (p.size() >= 5 && !TryParseSkinFill(p[4], edge)) RaiseRoundRect(text, L"invalid edgecolor, " + p[4]);
  if (p.size() >= 6 && !TryParseInt(p[5], edgeWidth)) RaiseRoundRect(text, L"invalid edgewidth, " + p[5]);
  return true;
}

// Serves the rounded pieces and the triangle, which share one parameter order. The cut name is
// used only in error messages.
TRoundRectSubParams ParseSubResourceParams(const TImageScaleContext& context, const std::wstring& subText,
                                           const std::vector<std::wstring>& p, const std::wstring& cutName) {
  if (p.size() < 3)
    RaiseSub(subText, L"must have at least 3 params (" + cutName + L",r,fillcolor[,edgecolor[,edgewidth]])");
  TRoundRectSubParams result;
  if (!TryParseInt(p[0], result.Cut)) RaiseSub(subText, L"invalid " + cutName + L", " + p[0]);
  if (!TryParseInt(p[1], result.Radius)) RaiseSub(subText, L"invalid r, " + p[1]);
  if (!TryParseSkinFill(p[2], result.Fill)) RaiseSub(subText, L"invalid fillcolor, " + p[2]);
  if (p.size() >= 4 && !TryParseSkinFill(p[3], result.Edge)) RaiseSub(subText, L"invalid edgecolor, " + p[3]);
  if (p.size() >= 5 && !TryParseInt(p[4], result.EdgeWidth)) RaiseSub(subText, L"invalid edgewidth, " + p[4]);
  // The numbers are in unscaled units up to here. RoundSubGeometry compares them with the
  // picture's real size, so they must be scaled first.
  result.Cut = ScaleLength(context, result.Cut);
  result.Radius = ScaleLength(context, result.Radius);
  result.EdgeWidth = ScaleLength(context, result.EdgeWidth);
  return result;
}

void ParseSubResourceParams(const TImageScaleContext& context, const std::wstring& subText,
                            const std::vector<std::wstring>& p, TPoint& origin, std::wstring& name) {
  if (p.size() < 3)
    RaiseSub(subText, L"FILE must have at least 3 params (originX,originY,resourcename");
  int32_t x = 0, y = 0;
  if (!TryParseInt(p[0], x)) RaiseSub(subText, L"invalid originX, " + p[0]);
  if (!TryParseInt(p[1], y)) RaiseSub(subText, L"invalid originY, " + p[1]);
  origin = {ScaleLength(context, x), ScaleLength(context, y)};
  name = p[2];
}

// With both a fill and an edge, the whole shape is painted in the edge colour and the fill is laid
// over it, inset by the edge width: a rectangle from 0 to 20 with edge 2 gets its fill from 2 to
// 18. Without a fill only the border is stroked, so the inside keeps what was there.
void DrawSkinRoundRect(TImage& picture, const TSkinFill& fill, const TSkinFill& edge, int32_t edgeWidth,
                       int32_t radius, const TRect& rect) {
  float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
  bool fillPresent = (fill.Color1 >> 24) != 0;
  if (!EdgeVisible(edge)) {
    FillSkinShape(picture, fill, l, t, r, b, float(radius));
    return;
  }
  // A visible edge with width 0 is drawn one pixel wide.
  float e = float(edgeWidth ? edgeWidth : 1);
  if (fillPresent) {
    FillSkinShape(picture, edge, l, t, r, b, float(radius));
    FillSkinShape(picture, fill, l + e, t + e, r - e, b - e, float(radius));
  } else {
    ImageCanvas(picture).DrawRoundRectBorder(edge.Color1, l, t, r, b, float(radius), e);
  }
}

namespace {

struct TRoundSub {
  const wchar_t* Prefix;
  const wchar_t* CutName;
};
// The index of an entry is the kind that RoundSubGeometry switches on, so the order here, its
// cases and the loop bound in DrawSubResource must change together.
const TRoundSub RoundSubs[] = {{L"UPRRECT:", L"bottom-coord"},   {L"BOTTOMRRECT:", L"top-coord"},
                               {L"LEFTRRECT:", L"right-coord"},  {L"RIGHTRRECT:", L"left-coord"},
                               {L"FULLRRECT:", L"none"}};

// Clip and rectangle of one rounded-rectangle sub-resource.
void RoundSubGeometry(int kind, const TRoundRectSubParams& p, int32_t w, int32_t h, TRect& clip, TRect& rect) {
  // The rectangle runs past the cut by this much, so the rounded corners on that side fall outside
  // the clip and the cut looks straight. With cut 10, radius 4 and edge 1 the reach is 10: kind 0
  // shows rows 0 to 10 of a shape that ends at 20, with its lower corners starting at 16.
  int32_t s = p.Cut, reach = 2 * p.Radius + p.EdgeWidth + 1;
  bool rtl = SI18NIsRightToLeft();
  switch (kind) {
    case 0: clip = {0, 0, w, s}; rect = {0, 0, w, s + reach}; break;
    case 1: clip = {0, s, w, h}; rect = {0, s - reach, w, h}; break;
    case 2:
      // Right-to-left layouts mirror the side pieces: with width 100 and cut 30, the left piece
      // covers 70 to 100 instead of 0 to 30.
      if (rtl) { clip = {w - s, 0, w, h}; rect = {w - s - reach, 0, w, h}; }
      else { clip = {0, 0, s, h}; rect = {0, 0, s + reach, h}; }
      break;
    case 3:
      if (rtl) { clip = {0, 0, w - s, h}; rect = {0, 0, w - s + reach, h}; }
      else { clip = {s, 0, w, h}; rect = {s - reach, 0, w, h}; }
      break;
    // Here the cut is an inset from all four sides, and the shape keeps its four rounded corners.
    default: clip = {s, s, w - s, h - s}; rect = clip; break;
  }
}

void DrawSubResource(TImage& picture, const std::wstring& sub, const TImageScaleContext& context,
                     TSubPictureResolver resolver) {
  std::vector<std::wstring> p;
  for (int kind = 0; kind < 5; ++kind) {
    if (!TryParsePrefixedList(sub, RoundSubs[kind].Prefix, p)) continue;
    TRoundRectSubParams params = ParseSubResourceParams(context, sub, p, RoundSubs[kind].CutName);
    TRect clip, rect;
    RoundSubGeometry(kind, params, picture.Width, picture.Height, clip, rect);
    // The clip must be in place before drawing, because it cuts the shape and also sets the span
    // of a gradient.
    SetClip(picture, clip);
    DrawSkinRoundRect(picture, params.Fill, params.Edge, params.EdgeWidth, params.Radius, rect);
    return;
  }
  if (TryParsePrefixedList(sub, L"TRIANGLEUP:", p)) {
    TRoundRectSubParams params = ParseSubResourceParams(context, sub, p, L"none");
    bool edge = EdgeVisible(params.Edge);
    float k = edge ? float(params.EdgeWidth ? params.EdgeWidth : 1) : 1.0f;
    // The base reaches past both sides of the picture by k: width 20 with edge 2 gives -2 to 22.
    // Without a visible edge k is 1 and the stroke width is 0.
    ImageCanvas(picture).DrawTriangleUp(params.Fill.Color1, edge ? params.Edge.Color1 : 0, -k, 0,
                                        float(picture.Width) + k, float(picture.Height), edge ? k : 0);
    return;
  }
  if (TryParsePrefixedList(sub, L"FILE:", p)) {
    TPoint origin{};
    std::wstring name;
    ParseSubResourceParams(context, sub, p, origin, name);
    // The resolver's picture is borrowed and not freed here. With no resolver, or a null answer,
    // the piece is left out silently.
    TImage* source = resolver ? resolver(name, context) : nullptr;
    if (source) picture.DrawImagePixelOp(origin, source, BlendPixelOp, 0);
  }
}

}  // namespace

void ProcessSubResources(TImage& picture, const std::vector<std::wstring>& subs,
                         const TImageScaleContext& context, TSubPictureResolver resolver) {
  ImageCanvas(picture).SetAntiAlias(true);
  for (const std::wstring& sub : subs) DrawSubResource(picture, sub, context, resolver);
  // Rounded pieces leave their own clip on the picture, so the full area is restored for later
  // drawing.
  SetClip(picture, {0, 0, picture.Width, picture.Height});
}

std::unique_ptr<TImage> CreateProceduralImage(const std::wstring& value, const TImageScaleContext& context,
                                              TSubPictureResolver resolver) {
  std::wstring base;
  std::vector<std::wstring> subs;
  SplitPictureValue(value, base, subs);
  TSkinFill fill, edge;
  int32_t width = 0, height = 0, radius = 0, edgeWidth = 0;
  std::unique_ptr<TImage> picture;
  bool plain = TryParseCreateImage(base, fill, width, height, radius);
  // A bare colour or gradient has no size of its own and gets 2 by 2 before scaling. Empty text is
  // also a valid colour, so an empty base gives a transparent picture and not null.
  if (!plain && TryParseSkinFill(base, fill)) {
    plain = true;
    width = height = 2;
    radius = 0;
  }
  if (plain) {
    picture = std::make_unique<TImage>(ScaleLength(context, width), ScaleLength(context, height), value);
    int32_t r = ScaleLength(context, radius);
    TCanvas& canvas = ImageCanvas(*picture);
    // The test uses the scaled radius, so a small radius that rounds down to 0 also takes the
    // plain rectangle path.
    if (r == 0) {
      canvas.FillRect({0, 0, picture->Width, picture->Height}, fill.Color1, true);
    } else {
      canvas.SetColor(fill.Color1);
      canvas.SetAntiAlias(true);
      canvas.SetStrokeWidth(0);
      canvas.DrawRoundRect(true, 0, 0, float(picture->Width), float(picture->Height), float(r));
    }
  } else if (TryParseRoundRect(base, width, height, radius, fill, edge, edgeWidth)) {
    picture = std::make_unique<TImage>(ScaleLength(context, width), ScaleLength(context, height), value);
    TCanvas& canvas = ImageCanvas(*picture);
    canvas.SetAntiAlias(true);
    canvas.DrawFramedRoundRect(fill.Color1, edge.Color1, 0, 0, float(picture->Width), float(picture->Height),
                               float(ScaleLength(context, radius)), float(ScaleLength(context, edgeWidth)));
  } else {
    return nullptr;
  }
  // The pieces come last because their geometry depends on the scaled size of the finished base.
  if (!subs.empty()) ProcessSubResources(*picture, subs, context, resolver);
  return picture;
}
