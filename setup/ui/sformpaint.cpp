/*
 * Paints a form into its back buffer and builds the value strings of the rounded pictures it draws
 * with. PaintBackBuffer sizes and clears the buffer and calls PaintTree, which paints the frame
 * picture or a background colour, then the child elements, then the outline. The picture makers
 * turn radii, edge width and colours into a value for the skin library, write the nine-slice
 * margins that fit it and cache the image for the form's current DPI. The border tint uses alpha 1
 * as a temporary mark in the buffer, so marking before painting and tinting after it belong
 * together.
 */
#include "setup/ui/sformpaint.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "setup/ui/scoords.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/sskins.h"

namespace {

bool AllRadiiEqual(const TScaledRect& r) { return r.Left == r.Top && r.Top == r.Right && r.Right == r.Bottom; }

[[noreturn]] void RaiseInvalidRadii(const TScaledRect& r) {
  throw Exception(L"Skin parameter is not valid, " + RectFToStr({r.Left, r.Top, r.Right, r.Bottom}));
}

std::wstring Num(int32_t value) { return std::to_wstring(value); }

// Calls step for every border pixel: row 0, the last row and, with three
// rows or more, the first and last pixel of every row between.
template <class F>
void ForEachBorderPixel(TImage& image, F step) {
  if (!image.Pixels || image.Width <= 0 || image.Height <= 0) return;
  const int32_t w = image.Width, h = image.Height;
  for (int32_t x = 0; x < w; ++x) step(image.ScanLine(0)[x]);
  // In an image of one row, row 0 is also the last; visiting it twice would run a step such as the
  // tint blend twice on the same pixels.
  if (h > 1)
    for (int32_t x = 0; x < w; ++x) step(image.ScanLine(h - 1)[x]);
  if (h >= 3)
    for (int32_t y = 1; y < h - 1; ++y) {
      TBGRAColor* row = image.ScanLine(y);
      step(row[0]);
      if (w > 1) step(row[w - 1]);
    }
}

uint8_t Alpha(TBGRAColor c) { return uint8_t(c >> 24); }
TBGRAColor WithAlpha(TBGRAColor c, uint8_t a) { return (c & 0x00FFFFFFu) | (TBGRAColor(a) << 24); }

}  // namespace

std::vector<TRect> CornerRectsFor(int32_t width, int32_t height, int32_t c) {
  // The corners must leave a gap between them: with a width of 20, c = 10 gives no rectangles,
  // while c = 9 leaves two free columns. The 64-bit product keeps a large c from overflowing.
  if (c <= 0 || int64_t(2) * c >= width || int64_t(2) * c >= height) return {};
  return {TRect{0, 0, c, c}, TRect{width - c, 0, width, c}, TRect{0, height - c, c, height},
          TRect{width - c, height - c, width, height}};
}

// Sets the alpha of opaque border pixels to 1 and keeps their colour, so that TintMarkedBorder can
// tell old pixels from those painted opaque in between.
void MarkOpaqueBorder(TImage& image) {
  ForEachBorderPixel(image, [](TBGRAColor& p) {
    if (Alpha(p) == 255) p = WithAlpha(p, 1);
  });
}

// A pixel still at alpha 1 was not painted over, so it gets its 255 back without a tint; one at
// 255 is new and is blended. This keeps a partial paint from tinting the same pixel again. Other
// alpha values stay as they are.
void TintMarkedBorder(TImage& image, TBGRAColor tint) {
  ForEachBorderPixel(image, [tint](TBGRAColor& p) {
    if (Alpha(p) == 1)
      p = WithAlpha(p, 255);
    else if (Alpha(p) == 255)
      BlendPixel(&p, tint);
  });
}

void BuildOpacityTable(uint8_t table[256], uint32_t opacity) {
  // Scales each alpha by opacity / 255, rounded down: with opacity 128, alpha 255 becomes 128 and
  // alpha 100 becomes 50. An opacity above 255 would not fit the byte.
  for (uint32_t i = 0; i < 256; ++i) table[i] = uint8_t(i * opacity / 255);
}

void ApplyOpacityTable(TImage& image, const uint8_t table[256]) {
  if (!image.Pixels) return;
  // Treats the pixels as one unbroken run of Width * Height, without padding between rows.
  const size_t count = size_t(image.Width) * size_t(image.Height);
  for (size_t i = 0; i < count; ++i) image.Pixels[i] = WithAlpha(image.Pixels[i], table[Alpha(image.Pixels[i])]);
}

TProceduralPicture RoundRectPictureValue(const TScaledLength& edgeWidth, const TScaledRect& radii,
                                         TBGRAColor fill, TBGRAColor edge, const TPixelScale& scale) {
  TProceduralPicture result;
  const int32_t ew = edgeWidth.Value == 0.0 ? 0 : scale(edgeWidth.Rounding, edgeWidth.Value);
  const std::wstring colours = L"," + IntToHex8(fill) + L"," + IntToHex8(edge) + L"," + Num(ew);
  if (AllRadiiEqual(radii)) {
    int32_t r = 0, s = 1;
    if (!(std::fabs(radii.Left) < 0.0001)) {
      r = scale(radii.Rounding, radii.Left);
      s = 2 * r + 3;
    }
    // With a scaled radius of 8 and an edge of 1, s is 2 * 8 + 3 = 19, plus 2 = 21; the margins of
    // 8 leave 5 pixels in the middle to stretch.
    s += 2 * ew;
    result.Value = L"RRECT:" + Num(s) + L"," + Num(s) + L"," + Num(r) + colours;
    result.Margins = {r, r, r, r};
    return result;
  }
  if (radii.Left == 0.0 && radii.Right == 0.0) return result;  // no picture can be named
  // Unequal radii are accepted for the left and right sides alone, so top and bottom must be 0.
  if (radii.Top != 0.0 || radii.Bottom != 0.0) RaiseInvalidRadii(radii);
  const int32_t rL = scale(radii.Rounding, radii.Left);
  const int32_t rR = scale(radii.Rounding, radii.Right);
  const int32_t big = std::max(rL, rR);
  // With rL = 6, rR = 4 and an edge of 1, s is 12 + 2 + 3 = 17, both shapes are given the split 7,
  // and the margins are 7, 7, 5, 7. A negative radius on one side leaves out that side's shape.
  const int32_t s = 2 * big + 2 * ew + 3;
  result.Value = L"IMAGE:00000000," + Num(s) + L"," + Num(s);
  if (rR < 0)
    result.Value += L";LEFTRRECT:" + Num(s) + L"," + Num(rL) + colours;
  else if (rL < 0)
    result.Value += L";RIGHTRRECT:0," + Num(rR) + colours;
  else
    result.Value += L";LEFTRRECT:" + Num(rL + 1) + L"," + Num(rL) + colours + L";RIGHTRRECT:" + Num(rL + 1) +
                    L"," + Num(rR) + colours;
  result.Margins = {std::max(rL + ew, 0), big + ew, std::max(rR + ew, 0), big + ew};
  return result;
}

TProceduralPicture FramePictureValue(int32_t c, const TScaledRect& radii, TBGRAColor caption, TBGRAColor body,
                                     const TPixelScale& scale) {
  TProceduralPicture result;
  int32_t rT, rB;
  if (AllRadiiEqual(radii)) {
    rT = rB = scale(radii.Rounding, radii.Top);
  } else {
    // Here the top and bottom radii may differ and left and right must be 0, the reverse of
    // RoundRectPictureValue.
    if (radii.Left != 0.0 || radii.Right != 0.0) RaiseInvalidRadii(radii);
    rT = scale(radii.Rounding, radii.Top);
    rB = scale(radii.Rounding, radii.Bottom);
  }
  // With a caption of 30 and equal radii of 8, s is 30 + 8 + 3 = 41 and the margins are 9, 31, 9,
  // 9, which leaves one row to stretch. With a bottom radius of 0 instead, s is 33 and the margins
  // are 9, 30, 9, 1.
  const int32_t s = std::max(rT, c) + rB + 3;
  result.Value = L"IMAGE:00000000," + Num(s) + L"," + Num(s) + L";UPRRECT:" + Num(c) + L"," + Num(rT) + L"," +
                 IntToHex8(caption) + L";BOTTOMRRECT:" + Num(c) + L"," + Num(rB) + L"," + IntToHex8(body);
  if (AllRadiiEqual(radii))
    result.Margins = {rT + 1, std::max(rT, c) + 1, rT + 1, rT + 1};
  else
    result.Margins = {std::max(rT, rB) + 1, std::max(rT, c), std::max(rT, rB) + 1, rB + 1};
  return result;
}

// ================================================================ TForm painting

namespace {

// The values are already pixels, hence Absolute; the cached DPI of -1 drops what was worked out
// from the old margins.
void WriteMargins(TScaledRect& margins, const TRect& pixels) {
  margins.Left = pixels.left;
  margins.Top = pixels.top;
  margins.Right = pixels.right;
  margins.Bottom = pixels.bottom;
  margins.Rounding = 0;
  margins.Absolute = true;
  margins.CachedDPI = -1;
  margins.Cached = {0, 0, 0, 0};
}

}  // namespace

TImage* TForm::MakeRoundRectPicture(TSkinImage& picture, TScaledRect& margins, const TScaledLength& edgeWidth,
                                    const TScaledRect& radii, TBGRAColor fill, TBGRAColor edge) {
  // A cached null counts as a hit too: it records that there is nothing to draw at this DPI.
  if (picture.CachedDPI == FDpi) return picture.Cached;
  if (!picture.Value.empty()) return GetSkinImage(picture);
  picture.Cached = nullptr;
  picture.CachedDPI = FDpi;
  if (fill == 0 && edge == 0) return nullptr;
  // Stays at -1 until GetImage has returned, so an exception on the way does not leave a null
  // picture cached as the answer.
  picture.CachedDPI = -1;
  const TProceduralPicture made =
      RoundRectPictureValue(edgeWidth, radii, fill, edge, [this](uint8_t r, double v) { return ScaleToPixels(r, v); });
  if (!made.Value.empty()) WriteMargins(margins, made.Margins);
  TSkinLibrary* library = SkinLibrary();
  if (!library) throw Exception(ClassName() + L" has no skin library");
  picture.Cached = library->GetImage(made.Value, 4, ScaleRoutine, static_cast<TVisualElement*>(this), 0);
  picture.CachedDPI = FDpi;
  return picture.Cached;
}

// Differs from MakeRoundRectPicture in its precedence: any colour leads to a made picture even if
// the skin names one, and the named picture is used when both colours are 0. GetFramePicture
// therefore calls this for an empty Value.
TImage* TForm::MakeFramePicture(TSkinImage& picture, TScaledRect& margins, TScaledLength& captionHeight,
                                const TScaledRect& radii, TBGRAColor caption, TBGRAColor body) {
  if (picture.CachedDPI == FDpi) return picture.Cached;
  if (caption == 0 && body == 0) return GetSkinImage(picture);
  picture.Cached = nullptr;
  picture.CachedDPI = -1;
  const int32_t c = GetSkinLength(captionHeight);
  const TProceduralPicture made =
      FramePictureValue(c, radii, caption, body, [this](uint8_t r, double v) { return ScaleToPixels(r, v); });
  WriteMargins(margins, made.Margins);
  TSkinLibrary* library = SkinLibrary();
  if (!library) throw Exception(ClassName() + L" has no skin library");
  picture.Cached = library->GetImage(made.Value, 4, ScaleRoutine, static_cast<TVisualElement*>(this), 0);
  picture.CachedDPI = FDpi;
  return picture.Cached;
}

// ---------------------------------------------------------------- painting

const TSkinClassRef& TForm::RequiredSkinClass() const { return SkinClassOf<TFormSkin>(); }

void TForm::SkinChanged() {
  TFormSkin& skin = FormSkin();
  // These edits change the skin itself, so they are limited to a skin not yet in use; a repeat
  // would append the suffix a second time.
  if (!skin.InUse) {
    if (skin.WindowKind == 2)
      for (TSkinImage* value : {&skin.BackInactive, &skin.BackActive}) {
        if (value->Value.empty()) continue;
        value->Value += L"|WINDOWSBITSTRANSFORMER";
        value->CachedDPI = -1;
        value->Cached = nullptr;
      }
    if (skin.CaptionColorInactive == 0) skin.CaptionColorInactive = skin.CaptionColorActive;
    // Frame margins that are practically zero count as not set and are taken from the picture
    // margins.
    const TScaledRect& hit = skin.FrameMargins;
    if (std::fabs(hit.Left) < 0.0001 && std::fabs(hit.Top) < 0.0001 && std::fabs(hit.Right) < 0.0001 &&
        std::fabs(hit.Bottom) < 0.0001) {
      skin.FrameMargins = skin.FramePictureMargins;
      skin.FrameMargins.CachedDPI = -1;
      skin.FrameMargins.Cached = {0, 0, 0, 0};
    }
  }
  TVisualElement::SkinChanged();
  if (!FBackBuffer) {
    EdgeSnappingReady = true;
    // Starts at 0 by 0; PaintBackBuffer gives it the form's size before drawing.
    FBackBuffer = std::make_unique<TGDIImage>(0, 0, ClassName());
    FBackBuffer->SetRightToLeft(RightToLeft);
    if (TApplication* app = Application()) app->BackBufferCreated(this);
  }
  UpdateCornerRects();
}

const uint8_t* TForm::GetOpacityTable() {
  // Built on first use and then kept, so a later change of FormOpacity has no effect while the
  // table exists.
  if (!FOpacityTable) {
    FOpacityTable = std::make_unique<uint8_t[]>(256);
    BuildOpacityTable(FOpacityTable.get(), FormSkin().FormOpacity);
  }
  return FOpacityTable.get();
}

void TForm::PaintBackBuffer() {
  // Leaves the repaint request standing, so a hidden form still has it when it is shown.
  if (!RepaintPending() || WindowState == wmHidden || !FBackBuffer) return;
  try {
    // Effects capture from the whole buffer, so they turn a partial repaint into a full one.
    if (!Effects.empty()) {
      FRepaintMode = 0;
      FullRepaintPending = true;
    }
    const bool partial = !FullRepaintPending && FRepaintMode != 0;
    // The request is cleared before painting, so one made during the paint stays for the next
    // pass.
    FullRepaintPending = false;
    FRepaintMode = 0;
    if (FBackBuffer->Width != GetWidthPx() || FBackBuffer->Height != GetHeightPx())
      FBackBuffer->Resize(GetWidthPx(), GetHeightPx(), true);
    FBackBuffer->ClipRect = {0, 0, FBackBuffer->Width, FBackBuffer->Height};
    FBackBuffer->UpdateCanvasClip();
    if (!partial) FBackBuffer->Fill(0);
    if (!Effects.empty()) {
      std::vector<TVisualEffectBase*> effects;
      // Works on a swapped-out list, so an effect added during the capture waits for the next
      // paint and does not disturb this loop.
      effects.swap(Effects);
      TCanvas canvas(FBackBuffer.get());
      for (TVisualEffectBase* effect : effects) effect->CaptureTargets(canvas);
      // Resets the clip to the whole buffer, in case the captures left a narrower one.
      FBackBuffer->ClipRect = {0, 0, FBackBuffer->Width, FBackBuffer->Height};
      FBackBuffer->UpdateCanvasClip();
    }
    PartialPaint = partial;
    try {
      PaintTree();
    } catch (...) {
      PartialPaint = false;
      throw;
    }
    PartialPaint = false;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, ClassName());
  }
}

void TForm::PaintTree() {
  const TBGRAColor tint = FormSkin().BorderTint;
  const bool full = !PartialPaint;
  if (tint != 0) MarkBorderPixels();
  try {
    if (full) Paint();
    BeginPaintChildren();
    // Goes by index and reads the size each time, so a child added while painting does not break
    // the loop.
    for (size_t i = 0; i < Children.size(); ++i) Children[i]->PaintTree();
    // Left out of a partial paint, which keeps old pixels: at opacity 128 an alpha of 255 would go
    // to 128 and then to 64. The outline is drawn later and so keeps its own alpha.
    if (full && !Active && OpacityApplies(FormSkin().FormOpacity)) ApplyOpacityTable(*FBackBuffer, GetOpacityTable());
  } catch (...) {
    // A failed paint still has to restore the marked pixels, or they would stay in the buffer at
    // alpha 1.
    EndPaintChildren();
    if (tint != 0) TintBorderPixels(tint);
    throw;
  }
  EndPaintChildren();
  if (tint != 0) TintBorderPixels(tint);
}

void TForm::MarkBorderPixels() {
  if (FBackBuffer) MarkOpaqueBorder(*FBackBuffer);
}

void TForm::TintBorderPixels(TBGRAColor tint) {
  if (FBackBuffer) TintMarkedBorder(*FBackBuffer, tint);
}

void TForm::Paint() {
  if (TImage* frame = GetFramePicture()) {
    FBackBuffer->StretchNineSlice(frame, GetSkinRect(FormSkin().FramePictureMargins));
    return;
  }
  TFormSkin& skin = FormSkin();
  // An inactive form without a colour of its own uses the active one.
  TBGRAColor colour = (!Active && skin.BackgroundInactive != 0) ? skin.BackgroundInactive : skin.BackgroundActive;
  if (colour != 0) FBackBuffer->Fill(colour);
}

TImage* TForm::GetFramePicture() {
  TFormSkin& skin = FormSkin();
  struct TCandidate {
    TSkinImage* Picture;
    bool ActivePicture;
    bool Maximised;
  };
  std::vector<TCandidate> candidates;
  auto addPair = [&](TSkinImage& inactive, TSkinImage& active, bool maximised) {
    if (Active) {
      candidates.push_back({&active, true, maximised});
      candidates.push_back({&inactive, false, maximised});
    } else {
      candidates.push_back({&inactive, false, maximised});
      candidates.push_back({&active, true, maximised});
    }
  };
  // The order is the preference: an inactive maximised form tries MaximizedBackInactive,
  // MaximizedBackActive, BackInactive and BackActive, and the first that yields a picture wins.
  if (WindowState == wmMaximized) addPair(skin.MaximizedBackInactive, skin.MaximizedBackActive, true);
  addPair(skin.BackInactive, skin.BackActive, false);
  static const TScaledRect SquareCorners{};
  for (const TCandidate& c : candidates) {
    TImage* picture = nullptr;
    if (c.Picture->CachedDPI == FDpi && c.Picture->Cached) return c.Picture->Cached;
    // FrameColors holds the body colours at 0 (inactive) and 1 (active) and the caption colours at
    // 2 and 3; the index follows the candidate's state, not the form's.
    const TBGRAColor body = skin.FrameColors[c.ActivePicture ? 1 : 0];
    const TBGRAColor caption = skin.FrameColors[c.ActivePicture ? 3 : 2];
    if (!c.Picture->Value.empty())
      picture = GetSkinImage(*c.Picture);
    else if (body != 0 || caption != 0)
      picture = MakeFramePicture(*c.Picture, skin.FramePictureMargins, skin.CaptionHeight,
                                 c.Maximised ? SquareCorners : skin.FrameRadii, caption, body);
    if (picture) return picture;
  }
  return nullptr;
}

TImage* TForm::GetBackgroundPicture() {
  // The built-in form skins name no background pictures apart from the
  // frame; a form draws its own background over the frame when it needs one.
  return nullptr;
}

void TForm::EndPaintChildren() {
  // A partial paint keeps the outline already in the buffer; stroking it again would build up its
  // half-transparent edge pixels.
  if (WindowState == wmMaximized || PartialPaint || !FBackBuffer) return;
  TFormSkin& skin = FormSkin();
  const TBGRAColor colour = Active ? skin.FrameOutlineActive : skin.FrameOutlineInactive;
  if (colour == 0) return;
  const float w = float(GetSkinLength(skin.FrameOutlineWidth));
  const TRect radii = GetSkinRect(skin.FrameRadii);
  TCanvas& canvas = ImageCanvas(*FBackBuffer);
  canvas.SetStrokeWidth(w);
  canvas.SetAntiAlias(true);
  canvas.SetColor(colour);
  const float width = float(GetWidthPx()), height = float(GetHeightPx());
  if (radii.top == radii.bottom) {
    // The stroke is centred on its path, so the path moves in by half the width: a width of 2 runs
    // at 1 and covers 0 to 2.
    canvas.StrokeRoundRect(w / 2, w / 2, width - w / 2, height - w / 2, float(radii.top));
    return;
  }
  const TRect saved = FBackBuffer->ClipRect;
  // With unequal radii, two full outlines are stroked, each clipped to its own part: for a top
  // radius of 8, rows 0 to 7 show the first and the rows from 8 on the second. The minimum keeps
  // the split inside a lower buffer.
  FBackBuffer->ClipRect = {0, 0, FBackBuffer->Width, std::min<int32_t>(radii.top, FBackBuffer->Height)};
  FBackBuffer->UpdateCanvasClip();
  canvas.StrokeRoundRect(0, 0, width, height, float(radii.top));
  FBackBuffer->ClipRect = {0, std::min<int32_t>(radii.top, FBackBuffer->Height), FBackBuffer->Width, FBackBuffer->Height};
  FBackBuffer->UpdateCanvasClip();
  canvas.StrokeRoundRect(0, 0, width, height, float(radii.bottom));
  FBackBuffer->ClipRect = saved;
  FBackBuffer->UpdateCanvasClip();
}
