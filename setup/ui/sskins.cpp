/*
 * Turns the text values that skins use for pictures, icons and fonts into objects, and keeps the
 * pictures and icons in maps so that the raw pointers handed out stay valid until the library is
 * destroyed. A picture request goes from GetImage to GetTransformedImage, which peels transformer
 * names off the end of the value, and then to LoadImage, which tries a procedural picture, an
 * animation, an SVG or a raster file. Resource bytes are looked up through FindSkinResource, so a
 * suffixed resource replaces the plain one. The constructor registers the transformers and scale
 * suffixes before it creates the first skin. Failed lookups are not cached and are tried again on
 * the next request.
 */
#include "setup/ui/sskins.h"

#include <algorithm>
#include <cwctype>
#include <exception>

#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/NOM.h"
#include "common/NOMXML.h"
#include "common/ThreadUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/sfonts.h"

namespace {

// Set by the constructor and cleared by the destructor. The free functions below cope with null,
// because they may run without a library.
TSkinLibrary* GSkinLibrary = nullptr;

// Changes only a to z, so the result does not depend on the locale. Registration and lookup of
// transformers must both use it, or their keys would not match.
std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = wchar_t(c - 32);
  return text;
}

std::unique_ptr<TImage> Copy(const TImage& source) {
  auto result = std::make_unique<TImage>(source.Width, source.Height, source.Name, true);
  result->Assign(source);
  return result;
}

std::unique_ptr<TImage> Brightened(const TImage& source, int32_t delta) {
  auto result = Copy(source);
  result->Brighten(delta);
  return result;
}

// Multiplies alpha by about k/255 and leaves the colour bytes alone. The k + 1 for the upper half
// makes up for dividing by 256: alpha 255 with k 204 gives 255 * 205 / 256 = 204. The lower half
// has no such correction, so k 102 gives 101.
std::unique_ptr<TImage> OpacityStep(const TImage& source, uint32_t k) {
  auto result = Copy(source);
  size_t count = size_t(result->Width) * result->Height;
  for (size_t i = 0; i < count; ++i) {
    TBGRAColor c = result->Pixels[i];
    uint32_t a = c >> 24;
    a = k >= 128 ? a * (k + 1) / 256 : a * k / 256;
    result->Pixels[i] = (c & 0x00FFFFFF) | a << 24;
  }
  return result;
}

// Pixel (x, y) of the result from source pixel map(x, y).
template <class Map>
std::unique_ptr<TImage> Remapped(const TImage& source, int32_t w, int32_t h, Map map) {
  // w and h are the size of the result, not of the source, and map must return a point inside the
  // source for each result pixel.
  auto result = std::make_unique<TImage>(w, h, source.Name, true);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      TPoint s = map(x, y);
      result->ScanLine(y)[x] = source.GetPixel(s.x, s.y);
    }
  return result;
}

using L = TSkinLibrary;
using S = const TImage;
using V = const std::wstring;
// The built-in transformers, registered by the constructor under their upper-case names. Each
// routine builds a new picture, because the source belongs to a cache and other values may share
// it. The brightness and desaturation routines read the library's fields when they run, so
// changing a field later does not alter pictures already cached.
const struct {
  const wchar_t* Name;
  TImageTransformer Routine;
} Transformers[] = {
    {L"ActiveToInactiveTransformer",
     [](L& l, S& s, V&) { auto r = Copy(s); r->Desaturate(l.InactiveDesaturation); return r; }},
    {L"NormalToActiveTransformer", [](L& l, S& s, V&) { return Brightened(s, l.ActiveBrightness); }},
    {L"NormalToPressedTransformer", [](L& l, S& s, V&) { return Brightened(s, l.PressedBrightness); }},
    {L"NormalToActiveDarkTransformer", [](L& l, S& s, V&) { return Brightened(s, l.ActiveDarkBrightness); }},
    {L"NormalToPressedDarkTransformer", [](L& l, S& s, V&) { return Brightened(s, l.PressedDarkBrightness); }},
    {L"NormalToDisabledDesaturateInvTransformer",
     [](L&, S& s, V&) { auto r = Copy(s); r->InvertColors(); r->Desaturate(1); r->Brighten(-50); return r; }},
    {L"NormalToDisabledDesaturateTransformer",
     [](L&, S& s, V&) { auto r = Copy(s); r->Desaturate(1); r->Brighten(50); return r; }},
    {L"InversionTransformer", [](L&, S& s, V&) { auto r = Copy(s); r->InvertColors(); return r; }},
    {L"WindowsBitsTransformer",
     [](L&, S& s, V&) {
       auto r = std::make_unique<TImage>(s.Width, s.Height, s.Name, true);
       r->AssignPremultiplied(s);
       return r;
     }},
    {L"MirrorBothTransformer",
     [](L&, S& s, V&) {
       return Remapped(s, s.Width, s.Height, [&](int32_t x, int32_t y) {
         return TPoint{s.Width - 1 - x, s.Height - 1 - y};
       });
     }},
    {L"Rotate90CWTransformer",
     [](L&, S& s, V&) {
       // Width and height swap. For a source 3 wide and 2 high the result is 2 by 3, and its top
       // left pixel comes from (0, 1), the bottom left of the source.
       return Remapped(s, s.Height, s.Width, [&](int32_t x, int32_t y) { return TPoint{y, s.Height - 1 - x}; });
     }},
    {L"NormalToOpacity80Transformer", [](L&, S& s, V&) { return OpacityStep(s, 204); }},
    {L"NormalToOpacity60Transformer", [](L&, S& s, V&) { return OpacityStep(s, 153); }},
    {L"NormalToOpacity10Transformer", [](L&, S& s, V&) { return OpacityStep(s, 26); }},
    {L"NormalToOpacity40Transformer", [](L&, S& s, V&) { return OpacityStep(s, 102); }},
    {L"NormalToOpacity30Transformer", [](L&, S& s, V&) { return OpacityStep(s, 76); }},
    {L"DoubleOpacityTransformer",
     [](L&, S& s, V&) {
       auto r = std::make_unique<TImage>(s.Width, s.Height, s.Name);
       r->DrawImage({0, 0}, &s);
       r->DrawImagePixelOp({0, 0}, &s, BlendPixelOp, 0);
       return r;
     }},
    {L"MirrorXTransformer",
     [](L&, S& s, V&) {
       return Remapped(s, s.Width, s.Height, [&](int32_t x, int32_t y) { return TPoint{s.Width - 1 - x, y}; });
     }},
    {L"MirrorYTransformer",
     [](L&, S& s, V&) {
       return Remapped(s, s.Width, s.Height, [&](int32_t x, int32_t y) { return TPoint{x, s.Height - 1 - y}; });
     }},
};

// Maps a picture mode to the sampling number ScalePixelsFrom takes. Modes 0, 4 and 5 share the
// default; mode 4 can still get here when only a scale variant of a picture exists and has to be
// brought to the 100 percent size.
uint8_t SamplingForMode(uint8_t mode) {
  switch (mode) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return 4;
  }
}

std::unique_ptr<TImage> Resampled(std::unique_ptr<TImage> source, TPoint size, uint8_t mode) {
  auto result = std::make_unique<TImage>(size.x, size.y, source->Name);  // cleared: a failed scale stays empty
  result->ScalePixelsFrom(source.get(), SamplingForMode(mode));
  return result;  // the resampled picture is freed with source
}

// Callback for pictures named inside procedural values. It is a plain function pointer without a
// library argument, so it goes through the global. It calls LoadImage directly, so transformer
// chains are not applied to such names.
TImage* ResolveFilePicture(const std::wstring& name, const TImageScaleContext& context) {
  return GSkinLibrary ? GSkinLibrary->LoadImage(name, context) : nullptr;
}

// Clamps each channel separately so that none spills into its neighbour. For example 0xFF102030
// with delta -20 becomes 0xFF000C1C: 16 stops at 0, 32 becomes 12 and 48 becomes 28.
TBGRAColor AddBrightness(TBGRAColor color, int32_t delta) {
  TBGRAColor result = color & 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8)
    result |= TBGRAColor(std::clamp(int32_t((color >> shift) & 0xFF) + delta, 0, 255)) << shift;
  return result;
}

}  // namespace

TSkinLibrary* SkinLibrary() { return GSkinLibrary; }

TBGRAColor AdjustActiveColor(TBGRAColor color) {
  // Without a library the value equals the default of the ActiveBrightness field; the pressed
  // variant below does the same with -50.
  return AddBrightness(color, GSkinLibrary ? GSkinLibrary->ActiveBrightness : -20);
}

TBGRAColor AdjustPressedColor(TBGRAColor color) {
  return AddBrightness(color, GSkinLibrary ? GSkinLibrary->PressedBrightness : -50);
}

TSkinId SkinIdByClassName(const std::string& className) {
  // The underscore closes the name, so a class whose name merely begins with className does not
  // match.
  std::string prefix = className + "_";
  for (TSkinId id = 1; id <= 62; ++id)
    if (std::string(SkinClasses[id].Name).compare(0, prefix.size(), prefix) == 0) return id;
  return 0;
}

// The two units always come last and have a fixed length, so different values cannot run into each
// other. Percent 150, mode 4 and rounding 1 append 0x0096 and 0x0104. Percent 0 appends a null
// character, so the key must be handled as a wstring and not as a C string.
std::wstring SkinCacheKey(const std::wstring& value, int32_t percent, uint8_t mode, uint8_t rounding) {
  std::wstring key = value;
  key += wchar_t(uint16_t(percent) & 0xFFFF);
  key += wchar_t(mode | rounding << 8);
  return key;
}

TSkinLibrary::TSkinLibrary(const std::wstring& resourceSuffix) {
  // Set first, so that code running while skin 11 is created below already finds this library
  // through SkinLibrary().
  GSkinLibrary = this;
  for (int i = 0; i < 7; ++i)
    FormatExtensions[i] = ImageFormats[i].Extensions[0] ? ImageFormats[i].Extensions[0] : L"";
  for (const auto& t : Transformers) RegisterTransformer(t.Name, t.Routine, this);
  // The order of registration is the order of search in ScaledRasterLoad, so the largest variant
  // is tried first.
  RegisterScaleSuffix(L"x400", 400);
  RegisterScaleSuffix(L"x200", 200);
  RegisterScaleSuffix(L"x150", 150);
  RegisterScaleSuffix(L"x125", 125);
  // Must be set before GetSkin, because FindSkinResource reads it for any resource requested from
  // then on.
  ResourceSuffix = resourceSuffix;
  // The cast relies on id 11 creating a TCommonSkin; changing the numbering of the skin ids would
  // break it.
  auto* common = static_cast<TCommonSkin*>(GetSkin(11));
  // A negative percentage means not set and keeps the default. Brightness may itself be negative,
  // so there the largest 32-bit integer marks an unset value instead.
  if (common->InactiveDesaturationPercent >= 0) InactiveDesaturation = common->InactiveDesaturationPercent / 100.0;
  if (common->ActiveDarkBrightness != 2147483647) ActiveDarkBrightness = common->ActiveDarkBrightness;
  if (common->PressedDarkBrightness != 2147483647) PressedDarkBrightness = common->PressedDarkBrightness;
  if (common->FontSizePercent > 0 && FontsLibrary()) FontsLibrary()->FontSizePercent = common->FontSizePercent;
}

TSkinLibrary::~TSkinLibrary() {
  // Skins go first, while the pictures that their cached pointers refer to still exist.
  for (auto& skin : FSkins) skin.reset();
  FLoaded.clear();
  FTransformed.clear();
  FIcons.clear();
  FTransformers.clear();
  // The check keeps the pointer intact if another library has been constructed since.
  if (GSkinLibrary == this) GSkinLibrary = nullptr;
}

// Creates the skin on first request and returns the same object from then on; the library owns it.
// Slot 0 of the array stays unused, since 0 stands for no id.
TSkin* TSkinLibrary::GetSkin(TSkinId id) {
  if (id < 1 || id > 62) throw Exception(L"Invalid skin id " + SkinIdToStr(id));
  if (!FSkins[id]) FSkins[id] = SkinClasses[id].Create(true);
  return FSkins[id].get();
}

// An id of 0 asks for a lookup by class name. The result can still be 0, which GetSkin rejects
// with an exception.
TSkinId TSkinLibrary::ResolveSkinId(TSkinId id, const std::string& skinClassName) const {
  return id != 0 ? id : SkinIdByClassName(skinClassName);
}

void TSkinLibrary::RegisterTransformer(const std::wstring& name, TImageTransformer routine, TSkinLibrary* data) {
  std::wstring key = UpperAscii(name);
  // A second registration raises instead of replacing the first, even if the names differ only in
  // the case of ASCII letters.
  if (FTransformers.count(key)) throw Exception(L"String list does not allow duplicates");
  FTransformers[key] = {key, routine, data};
}

void TSkinLibrary::RegisterScaleSuffix(const std::wstring& suffix, int32_t percent) {
  // A repeated suffix is ignored and keeps its first percentage. ScaleSuffixes and ScalePercents
  // are matched by index, so they must grow together.
  if (std::find(ScaleSuffixes.begin(), ScaleSuffixes.end(), suffix) != ScaleSuffixes.end()) return;
  ScaleSuffixes.push_back(suffix);
  ScalePercents.push_back(percent);
}

std::unique_ptr<TResourceData> TSkinLibrary::FindSkinResource(const std::wstring& name) const {
  // The suffix goes after the whole name, extension included: "ok.png" with the suffix "_b" is
  // looked up as "ok.png_b" first.
  if (!ResourceSuffix.empty())
    if (auto data = LoadResourceData(name + ResourceSuffix)) return data;
  return LoadResourceData(name);
}

// Scaling the length 100 gives the percentage: a routine that enlarges by half returns 150. This
// number goes into the cache keys and into the names of exact scale variants.
int32_t TSkinLibrary::ScalePercent(const TImageScaleContext& context) const {
  if (context.PictureMode == 4 || !context.Scale) return 100;
  return context.Scale(context.Scaler, context.Rounding, 100);
}

TImage* TSkinLibrary::GetImage(const std::wstring& value, uint8_t pictureMode, TScaleRoutine scale,
                               TObject* scaler, uint8_t rounding) {
  TImageScaleContext context{pictureMode, rounding, scaler, scale};
  TImage* picture = GetTransformedImage(value, context);
  if (!picture) throw Exception(LibraryClassName() + L" unable to find transformed image " + value);
  return picture;
}

// The last bar splits off the outermost transformer and the recursion resolves the rest, so
// "a.png|X|Y" applies X first and then Y. Each stage gets its own entry in FTransformed, while the
// plain picture goes into FLoaded. An unknown transformer raises; a source that cannot be found
// gives null.
TImage* TSkinLibrary::GetTransformedImage(const std::wstring& value, const TImageScaleContext& context) {
  size_t bar = value.rfind(L'|');
  if (bar == std::wstring::npos) return LoadImage(value, context);
  std::wstring key = SkinCacheKey(value, ScalePercent(context), context.PictureMode, context.Rounding);
  auto hit = FTransformed.find(key);
  if (hit != FTransformed.end()) return hit->second.get();
  std::wstring name = UpperAscii(value.substr(bar + 1));
  auto item = FTransformers.find(name);
  if (item == FTransformers.end()) throw Exception(L"Unknown transformer " + name + L": " + value);
  TImage* source = GetTransformedImage(value.substr(0, bar), context);
  if (!source) return nullptr;
  // The routine receives the whole value and the library it was registered with, not necessarily
  // this one.
  std::unique_ptr<TImage> result = item->second.Routine(*item->second.Data, *source, value);
  return (FTransformed[key] = std::move(result)).get();
}

// Takes a value without transformers. The order matters: procedural values are recognised first,
// and only then does the extension choose a loader.
TImage* TSkinLibrary::LoadImage(const std::wstring& value, const TImageScaleContext& context) {
  int32_t percent = ScalePercent(context);
  std::wstring key = SkinCacheKey(value, percent, context.PictureMode, context.Rounding);
  auto hit = FLoaded.find(key);
  if (hit != FLoaded.end()) return hit->second.get();
  // May call LoadImage again for pictures named in sub-resources, which adds their own entries to
  // FLoaded before this one is stored.
  std::unique_ptr<TImage> picture = CreateProceduralImage(value, context, ResolveFilePicture);
  if (!picture) {
    size_t dot = value.rfind(L'.');
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : value.substr(dot);
    for (wchar_t& c : ext) c = wchar_t(towlower(c));
    // Gives null for a WebP with a single frame, which then takes the raster path below. An
    // animation keeps its own frame size, because LoadAnimated knows nothing of the scale.
    if (ext == L".webp") picture = LoadAnimated(value);
    if (ext == L".svg") {
      // An SVG that fails to load does not fall through to the raster loader.
      picture = LoadSvg(value, context);
    } else if (!picture) {
      TImageFormat format = ImageFormatFromFileName(value);
      if (format == ifUnknown) return nullptr;
      picture = ScaledRasterLoad(value, percent, context, format);
    }
  }
  if (!picture) return nullptr;
  return (FLoaded[key] = std::move(picture)).get();
}

// Renders the document at its scaled size. Only picture mode 5 keeps the document alive
// afterwards; in the other modes it is destroyed on each path out of the method.
std::unique_ptr<TImage> TSkinLibrary::LoadSvg(const std::wstring& value, const TImageScaleContext& context) {
  std::unique_ptr<TResourceData> data = FindSkinResource(value);
  if (!data) return nullptr;
  TPixwellHandle document = Pixwell.PixwellSVGDOMCreateFromMemory(data->Memory(), uint32_t(data->Size()));
  if (!document) return nullptr;
  TPixwellPointF container{0, 0};
  Pixwell.PixwellSVGDOMGetContainerSize(document, &container);
  int32_t w = RoundByKind(container.X, 0), h = RoundByKind(container.Y, 0);
  // Without a usable size there is nothing to allocate, and the division by the container size
  // below would have no meaning.
  if (w <= 0 || h <= 0) {
    Pixwell.PixwellSVGDOMDestroy(document);
    return nullptr;
  }
  if (context.PictureMode != 4) {
    w = ScaleLength(context, w);
    h = ScaleLength(context, h);
  }
  std::unique_ptr<TImage> picture;
  if (context.PictureMode == 5)
    picture = std::make_unique<TImageWithSvg>(w, h, value, document, container);
  else
    picture = std::make_unique<TImage>(w, h, value);
  TPixwellHandle canvas = picture->GetCanvasHandle(2);
  if (canvas) {
    // Each axis has its own factor, because both lengths are rounded separately. A container of 24
    // by 24 at 150 percent becomes 36 by 36 with factors of 1.5.
    if (w != RoundByKind(container.X, 0) || h != RoundByKind(container.Y, 0))
      Pixwell.PixwellCanvasScale(canvas, float(w / container.X), float(h / container.Y));
    Pixwell.PixwellSVGDOMRender(document, canvas);
  }
  picture->FreeCanvas();
  if (context.PictureMode != 5) Pixwell.PixwellSVGDOMDestroy(document);
  return picture;
}

// Returns null for anything that is not an animation, which tells LoadImage to try the raster
// loader.
std::unique_ptr<TImage> TSkinLibrary::LoadAnimated(const std::wstring& value) {
  std::unique_ptr<TResourceData> data = FindSkinResource(value);
  if (!data) return nullptr;
  TPixwellHandle codec = Pixwell.PixwellCodecCreate(data->Memory(), uint32_t(data->Size()));
  if (!codec) return nullptr;
  TCodecInfo info{};
  if (!Pixwell.PixwellCodecGetInfo(codec, &info) || info.FrameCount <= 1) {
    Pixwell.PixwellCodecDestroy(codec);
    return nullptr;
  }
  // The codec was created on these bytes, so both are handed to the picture together.
  auto picture = std::make_unique<TMultiFrameImage>(codec, std::move(data), value);
  picture->NextFrame();  // the first frame
  return picture;
}

TImageWithSvg::TImageWithSvg(int32_t width, int32_t height, const std::wstring& name, TPixwellHandle document,
                             TPixwellPointF containerSize)
    : TImage(width, height, name),
      ContainerWidth(float(containerSize.X)),
      ContainerHeight(float(containerSize.Y)),
      Document(document) {}

TImageWithSvg::~TImageWithSvg() {
  if (Document) Pixwell.PixwellSVGDOMDestroy(Document);
}

// Renders from the document instead of stretching the finished pixels. If the target gives no
// canvas, nothing is drawn.
void TImageWithSvg::DrawSvg(TImage& target, TPoint point, float xScale, float yScale) const {
  TPixwellHandle canvas = target.GetCanvasHandle(2);
  if (!canvas) return;
  Pixwell.PixwellCanvasScale(canvas, xScale, yScale);
  Pixwell.PixwellCanvasTranslate(canvas, float(point.x), float(point.y));
  Pixwell.PixwellSVGDOMRender(Document, canvas);
  target.FreeCanvas();
}

// found separates two kinds of null: false means there is no such resource, true means that it
// exists but cannot be decoded.
std::unique_ptr<TImage> TSkinLibrary::DecodeResource(const std::wstring& name, bool& found) const {
  std::unique_ptr<TResourceData> data = FindSkinResource(name);
  found = data != nullptr;
  if (!data) return nullptr;
  auto picture = std::make_unique<TImage>(0, 0, name);
  if (!picture->LoadFromMemory(data->Memory(), data->Size())) return nullptr;
  return picture;
}

// Looks for the best source for a display scale: the base if it already fits, then a variant made
// for exactly this percentage, then the first registered variant that decodes, and last the base
// resampled. With a base 16 wide at 150 percent the target is 24, and an x400 variant 64 wide
// would be shrunk to it.
std::unique_ptr<TImage> TSkinLibrary::ScaledRasterLoad(const std::wstring& value, int32_t percent,
                                                       const TImageScaleContext& context, TImageFormat format) {
  try {
    bool found = false;
    std::unique_ptr<TImage> base = DecodeResource(value, found);
    // A base that exists but cannot be decoded ends the search; the variants are tried only when
    // the base is good or absent.
    if (found && !base) return nullptr;
    TPoint target{0, 0};
    if (base) {
      target = context.PictureMode == 4 ? TPoint{base->Width, base->Height}
                                        : TPoint{ScaleLength(context, base->Width), ScaleLength(context, base->Height)};
      if (target.x == base->Width && target.y == base->Height) return base;
    }
    // The stem keeps its dot, so "ok.png" at 150 percent is looked up as "ok.x150" plus the first
    // extension listed for the format, which may differ from the one in the value.
    std::wstring stem = value.substr(0, value.rfind(L'.') + 1);
    const std::wstring& ext = FormatExtensions[format];
    if (percent != 100) {
      std::unique_ptr<TImage> exact = DecodeResource(stem + L"x" + std::to_wstring(percent) + ext, found);
      // Returned at its own size, without comparing it with the target.
      if (exact) return exact;  // the base picture is freed here
    }
    for (size_t i = 0; i < ScaleSuffixes.size(); ++i) {
      std::unique_ptr<TImage> variant = DecodeResource(stem + ScaleSuffixes[i] + ext, found);
      if (!variant) continue;
      // Without a base the target comes from the variant: 32 pixels in an x200 picture at 150
      // percent give 32 * 150 / 200 = 24. Multiplying first keeps the precision, and the division
      // drops any fraction.
      if (!base) target = {variant->Width * percent / ScalePercents[i], variant->Height * percent / ScalePercents[i]};
      if (variant->Width == target.x && variant->Height == target.y) return variant;
      return Resampled(std::move(variant), target, context.PictureMode);
    }
    if (!base) return nullptr;
    return Resampled(std::move(base), target, context.PictureMode);
  } catch (const Exception& e) {
    // A failure while loading is logged and then counts as no picture, so only callers of GetImage
    // see an exception for it.
    GlobalDebug().Exception(&e, L"SSkins:");
    return nullptr;
  }
}

// Scales the size named in the spec and leaves the other parameters as parsed. Returns null when
// there is no fonts library, which GetFont turns into an exception.
TDrawingFont* TSkinLibrary::FindFont(const std::wstring& spec, uint8_t rounding, TScaleRoutine scale,
                                     TObject* scaler) {
  if (!FontsLibrary()) return nullptr;
  TRasterFontParams params = ParseFontSpec(spec);
  int32_t size = scale ? scale(scaler, rounding, params.Size) : params.Size;
  // Checked before the narrowing cast, which would otherwise turn 70000 into 4464 without notice.
  if (size < 0 || size > 65535) throw ERangeError();
  params.Size = uint16_t(size);
  return FontsLibrary()->GetFontByParams(params);
}

TDrawingFont* TSkinLibrary::GetFont(const std::wstring& spec, uint8_t rounding, TScaleRoutine scale,
                                    TObject* scaler) {
  TDrawingFont* font = FindFont(spec, rounding, scale, scaler);
  if (!font) throw Exception(LibraryClassName() + L" unable to find font " + spec);
  return font;
}

// Icons are cached by name alone, as no display scale is involved. A name with a known image
// extension is first looked up as a skin resource; if that gives no data, the name is tried as an
// icon resource, with the suffix and then without.
TIconImage* TSkinLibrary::FindIcon(const std::wstring& name) {
  if (name.empty()) return nullptr;
  auto hit = FIcons.find(name);
  if (hit != FIcons.end()) return hit->second.get();
  try {
    std::unique_ptr<TIconImage> icon;
    TImageFormat format = ImageFormatFromFileName(name);
    std::unique_ptr<TResourceData> data = format != ifUnknown ? FindSkinResource(name) : nullptr;
    if (data) {
      icon = std::make_unique<TIconImage>();
      // Data that is found but cannot be decoded ends the search, without trying an icon resource
      // of the same name.
      if (!icon->LoadFromMemory(format, *data, false)) return nullptr;
    } else {
      icon = TIconImage::CreateFromResource(name + ResourceSuffix);
      if (!icon) icon = TIconImage::CreateFromResource(name);
    }
    if (!icon) return nullptr;
    return (FIcons[name] = std::move(icon)).get();
  } catch (const Exception& e) {
    GlobalDebug().Exception(&e, L"SSkins:");
    return nullptr;
  }
}

TIconImage* TSkinLibrary::GetIcon(const std::wstring& name) {
  TIconImage* icon = FindIcon(name);
  if (!icon) throw Exception(LibraryClassName() + L" unable to find icon " + name);
  return icon;
}

void TSkinLibrary::LoadFontsXml(const std::wstring& resourceName) {
  std::unique_ptr<TResourceData> data = FindSkinResource(resourceName);
  if (data) ReadFontsXml(*data);
}

// Each entry is applied as it is read, so one that fails does not undo those before it or stop
// those after it.
void TSkinLibrary::ReadFontsXml(TStream& data) {
  std::wstring error;
  std::unique_ptr<TNOMNode> root = LoadNOMTree(data, error, nullptr, 0, 0);
  if (!root) {
    GlobalDebug().Error(L"Unable to parse: " + error, LibraryClassName());
    return;
  }
  auto attr = [](const TNOMNode* node, const wchar_t* name) {
    TNOMAttr* a = node->FindAttr(name);
    return a ? a->Value : std::wstring();
  };
  // True only for an integer other than 0; a missing attribute or a word such as "true" counts as
  // false.
  auto flag = [&](const TNOMNode* node, const wchar_t* name) {
    TNOMAttr* a = node->FindAttr(name);
    return a && a->IsInteger() && a->AsInteger() != 0;
  };
  for (int32_t i = 0; i < root->ChildCount(); ++i) {
    const TNOMNode* node = root->Child(i);
    if (node->Name == L"Alias") {
      if (FontsLibrary()) FontsLibrary()->AddAlias(attr(node, L"Face"), attr(node, L"AltFace"));
    } else if (node->Name == L"Custom") {
      std::wstring source = attr(node, L"Source");
      std::unique_ptr<TResourceData> font = FindSkinResource(source);
      // A missing font resource or fonts library skips the entry without a log line; only a
      // refused font is reported.
      if (!font || !FontsLibrary()) continue;
      if (!FontsLibrary()->AddCustomFont(attr(node, L"Face"), font->Memory(), uint32_t(font->Size()),
                                         flag(node, L"Bold"), flag(node, L"Italic")))
        GlobalDebug().Error(L"Unable to add custom font " + source, LibraryClassName());
    }
  }
}
