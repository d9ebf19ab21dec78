// sskins: the skin library. Hands out the shared skin object of each skin
// id, resolves picture values into pictures for a display scale (scale
// variants of picture resources, procedural pictures, transformer chains),
// loads icons and fonts.xml, and caches every result for its lifetime.
//
// Threads: main thread only. One library per process, reached through
// SkinLibrary(); the application creates and frees it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "setup/ui/SkinGen.h"
#include "setup/ui/sicons.h"
#include "setup/ui/sresload.h"
#include "setup/ui/sskindef.h"

class TSkinLibrary;
class TDrawingFont;

// (routine data, source, whole value) -> a new picture; the source is
// never changed.
using TImageTransformer = std::unique_ptr<TImage> (*)(TSkinLibrary& library, const TImage& source,
                                                      const std::wstring& value);

// A picture that keeps the SVG document it was rendered from (picture
// mode 5), so buttons can render it again at their own place.
class TImageWithSvg : public TImage {
 public:
  // Takes the document.
  TImageWithSvg(int32_t width, int32_t height, const std::wstring& name, TPixwellHandle document,
                TPixwellPointF containerSize);
  ~TImageWithSvg() override;
  // Renders the document into the target's canvas: scaled, then moved to
  // the point.
  void DrawSvg(TImage& target, TPoint point, float xScale, float yScale) const;

  float ContainerWidth, ContainerHeight;
  TPixwellHandle Document;
};

class TSkinLibrary : public TObject {
 public:
  struct TImageTransformerItem {
    std::wstring Name;  // upper case
    TImageTransformer Routine;
    TSkinLibrary* Data;
  };

  explicit TSkinLibrary(const std::wstring& resourceSuffix);
  ~TSkinLibrary() override;
  TSkinLibrary(const TSkinLibrary&) = delete;
  TSkinLibrary& operator=(const TSkinLibrary&) = delete;
  // The class name in error texts.
  virtual std::wstring LibraryClassName() const { return L"TSkinLibrary"; }

  // Ids 1..62.
  TSkin* GetSkin(TSkinId id);
  TSkinId ResolveSkinId(TSkinId id, const std::string& skinClassName) const;
  static std::wstring SkinIdToStr(TSkinId id) { return std::to_wstring(id); }

  // Raises "<class> unable to find transformed image <value>" when nothing
  // resolves. The library owns the picture.
  TImage* GetImage(const std::wstring& value, uint8_t pictureMode, TScaleRoutine scale, TObject* scaler,
                   uint8_t rounding);
  TImage* GetTransformedImage(const std::wstring& value, const TImageScaleContext& context);
  TImage* LoadImage(const std::wstring& value, const TImageScaleContext& context);

  TDrawingFont* GetFont(const std::wstring& spec, uint8_t rounding, TScaleRoutine scale, TObject* scaler);
  // A scaled size outside 0..65535 raises ERangeError.
  TDrawingFont* FindFont(const std::wstring& spec, uint8_t rounding, TScaleRoutine scale, TObject* scaler);
  TIconImage* GetIcon(const std::wstring& name);
  TIconImage* FindIcon(const std::wstring& name);

  // A missing resource does nothing; one that gives no tree is logged.
  void LoadFontsXml(const std::wstring& resourceName);
  // The font list itself: "Alias" (Face, AltFace) and "Custom" (Face,
  // Source: a skin resource, Bold, Italic) children of the root; other
  // children are skipped.
  void ReadFontsXml(TStream& data);
  // name + suffix first, then the name.
  std::unique_ptr<TResourceData> FindSkinResource(const std::wstring& name) const;

  void RegisterTransformer(const std::wstring& name, TImageTransformer routine, TSkinLibrary* data);
  void RegisterScaleSuffix(const std::wstring& suffix, int32_t percent);

  double InactiveDesaturation = 0.75;
  int32_t ActiveBrightness = -20;
  int32_t PressedBrightness = -50;
  int32_t ActiveDarkBrightness = 25;
  int32_t PressedDarkBrightness = 50;
  std::wstring ResourceSuffix;
  std::vector<std::wstring> ScaleSuffixes;
  std::vector<int32_t> ScalePercents;
  std::wstring FormatExtensions[7];

 private:
  int32_t ScalePercent(const TImageScaleContext& context) const;
  std::unique_ptr<TImage> ScaledRasterLoad(const std::wstring& value, int32_t percent,
                                           const TImageScaleContext& context, TImageFormat format);
  std::unique_ptr<TImage> LoadSvg(const std::wstring& value, const TImageScaleContext& context);
  // With its first frame decoded.
  std::unique_ptr<TImage> LoadAnimated(const std::wstring& value);
  std::unique_ptr<TImage> DecodeResource(const std::wstring& name, bool& found) const;

  std::unique_ptr<TSkin> FSkins[63];
  std::map<std::wstring, std::unique_ptr<TImage>> FTransformed;
  std::map<std::wstring, std::unique_ptr<TImage>> FLoaded;
  std::map<std::wstring, std::unique_ptr<TIconImage>> FIcons;
  std::map<std::wstring, TImageTransformerItem> FTransformers;
};

// The process's skin library, or null.
TSkinLibrary* SkinLibrary();
// The first id 1..62 whose class name begins with className + "_"; 0 when
// none.
TSkinId SkinIdByClassName(const std::string& className);
// The cache key: value + two code units (scale percent low byte first,
// picture mode, rounding kind).
std::wstring SkinCacheKey(const std::wstring& value, int32_t percent, uint8_t mode, uint8_t rounding);
// The colour with the library's active (pressed) brightness added to red,
// green and blue, clamped; alpha unchanged.
TBGRAColor AdjustActiveColor(TBGRAColor color);
TBGRAColor AdjustPressedColor(TBGRAColor color);
