#include "setup/ui/PixwellAPI.h"

#include "common/DynLoadUtil.h"
#include "common/OSDetect.h"

TPixwellFunctions Pixwell{};

namespace {

// The binding of Pixwell.dll: its 93 exports in their fixed order.
class TPixwellBinding : public TDllBinding {
 public:
  TPixwellBinding() : TDllBinding(L"Pixwell.dll") {
    AddExport("PixwellSetup", Pixwell.PixwellSetup);
    AddExport("PixwellCodecCreate", Pixwell.PixwellCodecCreate);
    AddExport("PixwellCodecDestroy", Pixwell.PixwellCodecDestroy);
    AddExport("PixwellCodecGetInfo", Pixwell.PixwellCodecGetInfo);
    AddExport("PixwellCodecGetPixels", Pixwell.PixwellCodecGetPixels);
    AddExport("PixwellCodecGetFrameInfo", Pixwell.PixwellCodecGetFrameInfo);
    AddExport("PixwellEncodePNG", Pixwell.PixwellEncodePNG);
    AddExport("PixwellEncodeJPEG", Pixwell.PixwellEncodeJPEG);
    AddExport("PixwellEncodeWEBP", Pixwell.PixwellEncodeWEBP);
    AddExport("PixwellPixmapScalePixels", Pixwell.PixwellPixmapScalePixels);
    AddExport("PixwellPathCreate", Pixwell.PixwellPathCreate);
    AddExport("PixwellPathDestroy", Pixwell.PixwellPathDestroy);
    AddExport("PixwellPathAddPoly", Pixwell.PixwellPathAddPoly);
    AddExport("PixwellPaintCreate", Pixwell.PixwellPaintCreate);
    AddExport("PixwellPaintDestroy", Pixwell.PixwellPaintDestroy);
    AddExport("PixwellPaintGetColor", Pixwell.PixwellPaintGetColor);
    AddExport("PixwellPaintSetColor", Pixwell.PixwellPaintSetColor);
    AddExport("PixwellPaintGetStyle", Pixwell.PixwellPaintGetStyle);
    AddExport("PixwellPaintSetStyle", Pixwell.PixwellPaintSetStyle);
    AddExport("PixwellPaintGetStrokeWidth", Pixwell.PixwellPaintGetStrokeWidth);
    AddExport("PixwellPaintSetStrokeWidth", Pixwell.PixwellPaintSetStrokeWidth);
    AddExport("PixwellPaintGetStrokeCap", Pixwell.PixwellPaintGetStrokeCap);
    AddExport("PixwellPaintSetStrokeCap", Pixwell.PixwellPaintSetStrokeCap);
    AddExport("PixwellPaintGetStrokeJoin", Pixwell.PixwellPaintGetStrokeJoin);
    AddExport("PixwellPaintSetStrokeJoin", Pixwell.PixwellPaintSetStrokeJoin);
    AddExport("PixwellPaintGetStrokeMiter", Pixwell.PixwellPaintGetStrokeMiter);
    AddExport("PixwellPaintSetStrokeMiter", Pixwell.PixwellPaintSetStrokeMiter);
    AddExport("PixwellPaintGetAntiAlias", Pixwell.PixwellPaintGetAntiAlias);
    AddExport("PixwellPaintSetAntiAlias", Pixwell.PixwellPaintSetAntiAlias);
    AddExport("PixwellPaintSetMaskFilter", Pixwell.PixwellPaintSetMaskFilter);
    AddExport("PixwellPaintSetImageFilter", Pixwell.PixwellPaintSetImageFilter);
    AddExport("PixwellCanvasCreate", Pixwell.PixwellCanvasCreate);
    AddExport("PixwellCanvasDestroy", Pixwell.PixwellCanvasDestroy);
    AddExport("PixwellCanvasDrawBitmapRect", Pixwell.PixwellCanvasDrawBitmapRect);
    AddExport("PixwellCanvasDrawBitmapNine", Pixwell.PixwellCanvasDrawBitmapNine);
    AddExport("PixwellCanvasDrawLine", Pixwell.PixwellCanvasDrawLine);
    AddExport("PixwellCanvasDrawRect", Pixwell.PixwellCanvasDrawRect);
    AddExport("PixwellCanvasDrawRoundRect", Pixwell.PixwellCanvasDrawRoundRect);
    AddExport("PixwellCanvasDrawOval", Pixwell.PixwellCanvasDrawOval);
    AddExport("PixwellCanvasDrawPath", Pixwell.PixwellCanvasDrawPath);
    AddExport("PixwellCanvasSave", Pixwell.PixwellCanvasSave);
    AddExport("PixwellCanvasRestore", Pixwell.PixwellCanvasRestore);
    AddExport("PixwellCanvasClipRect", Pixwell.PixwellCanvasClipRect);
    AddExport("PixwellCanvasDrawSimpleText", Pixwell.PixwellCanvasDrawSimpleText);
    AddExport("PixwellCanvasDrawTextBlob", Pixwell.PixwellCanvasDrawTextBlob);
    AddExport("PixwellCanvasScale", Pixwell.PixwellCanvasScale);
    AddExport("PixwellCanvasRotate", Pixwell.PixwellCanvasRotate);
    AddExport("PixwellCanvasRotate2", Pixwell.PixwellCanvasRotate2);
    AddExport("PixwellCanvasSkew", Pixwell.PixwellCanvasSkew);
    AddExport("PixwellCanvasTranslate", Pixwell.PixwellCanvasTranslate);
    AddExport("PixwellBitmapCreate", Pixwell.PixwellBitmapCreate);
    AddExport("PixwellBitmapDestroy", Pixwell.PixwellBitmapDestroy);
    AddExport("PixwellTypefaceCreate", Pixwell.PixwellTypefaceCreate);
    AddExport("PixwellTypefaceCreateFromMemory", Pixwell.PixwellTypefaceCreateFromMemory);
    AddExport("PixwellTypefaceDestroy", Pixwell.PixwellTypefaceDestroy);
    AddExport("PixwellTypefaceGetFamilyName", Pixwell.PixwellTypefaceGetFamilyName);
    AddExport("PixwellTypefaceMatchFamilyStyleCharacter", Pixwell.PixwellTypefaceMatchFamilyStyleCharacter);
    AddExport("PixwellTypefaceUniqueID", Pixwell.PixwellTypefaceUniqueID);
    AddExport("PixwellFontCreate", Pixwell.PixwellFontCreate);
    AddExport("PixwellFontDestroy", Pixwell.PixwellFontDestroy);
    AddExport("PixwellFontMeasureText", Pixwell.PixwellFontMeasureText);
    AddExport("PixwellFontTextToGlyphs", Pixwell.PixwellFontTextToGlyphs);
    AddExport("PixwellFontGetWidthsBounds", Pixwell.PixwellFontGetWidthsBounds);
    AddExport("PixwellFontGetFontMetrics", Pixwell.PixwellFontGetFontMetrics);
    AddExport("PixwellFontGetEdging", Pixwell.PixwellFontGetEdging);
    AddExport("PixwellFontSetEdging", Pixwell.PixwellFontSetEdging);
    AddExport("PixwellFontGetSubpixel", Pixwell.PixwellFontGetSubpixel);
    AddExport("PixwellFontSetSubpixel", Pixwell.PixwellFontSetSubpixel);
    AddExport("PixwellTextBlobCreate", Pixwell.PixwellTextBlobCreate);
    AddExport("PixwellTextBlobDestroy", Pixwell.PixwellTextBlobDestroy);
    AddExport("PixwellTextBlobIterReset", Pixwell.PixwellTextBlobIterReset);
    AddExport("PixwellTextBlobIterNext", Pixwell.PixwellTextBlobIterNext);
    AddExport("PixwellShaperCreate", Pixwell.PixwellShaperCreate);
    AddExport("PixwellShaperDestroy", Pixwell.PixwellShaperDestroy);
    AddExport("PixwellShaperCreateTextBlob", Pixwell.PixwellShaperCreateTextBlob);
    AddExport("PixwellSamplingOptionsNormalCreate", Pixwell.PixwellSamplingOptionsNormalCreate);
    AddExport("PixwellSamplingOptionsCubicCreate", Pixwell.PixwellSamplingOptionsCubicCreate);
    AddExport("PixwellSamplingOptionsAnisoCreate", Pixwell.PixwellSamplingOptionsAnisoCreate);
    AddExport("PixwellSamplingOptionsDestroy", Pixwell.PixwellSamplingOptionsDestroy);
    AddExport("PixwellSVGDOMCreateFromMemory", Pixwell.PixwellSVGDOMCreateFromMemory);
    AddExport("PixwellSVGDOMSetContainerSize", Pixwell.PixwellSVGDOMSetContainerSize);
    AddExport("PixwellSVGDOMGetContainerSize", Pixwell.PixwellSVGDOMGetContainerSize);
    AddExport("PixwellSVGDOMRender", Pixwell.PixwellSVGDOMRender);
    AddExport("PixwellSVGDOMDestroy", Pixwell.PixwellSVGDOMDestroy);
    AddExport("PixwellDataCreateFromMemory", Pixwell.PixwellDataCreateFromMemory);
    AddExport("PixwellDataDestroy", Pixwell.PixwellDataDestroy);
    AddExport("PixwellMaskFilterCreateBlur", Pixwell.PixwellMaskFilterCreateBlur);
    AddExport("PixwellMaskFilterDestroy", Pixwell.PixwellMaskFilterDestroy);
    AddExport("PixwellImageFilterCreateBlur", Pixwell.PixwellImageFilterCreateBlur);
    AddExport("PixwellImageFilterCreateDropShadow", Pixwell.PixwellImageFilterCreateDropShadow);
    AddExport("PixwellImageFilterDestroy", Pixwell.PixwellImageFilterDestroy);
    AddExport("PixwellSurfacePropsCreate", Pixwell.PixwellSurfacePropsCreate);
    AddExport("PixwellSurfacePropsDestroy", Pixwell.PixwellSurfacePropsDestroy);
  }
};

TPixwellBinding& Binding() {
  static TPixwellBinding binding;
  return binding;
}

}  // namespace

bool BindPixwell(const std::wstring& folder, bool addDelimiter) {
  if (Binding().IsBound()) return false;
  // The library's floating-point code expects the default control words.
  ResetFPUControlWords();
  return Binding().Bind(folder, addDelimiter);
}

bool UnbindPixwell() {
  if (!Binding().IsBound()) return false;
  Binding().Unbind();
  return true;
}

bool PixwellBound() { return Binding().IsBound(); }

HMODULE PixwellModule() { return Binding().Module(); }
