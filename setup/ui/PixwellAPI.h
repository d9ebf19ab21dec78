// PixwellAPI: the drawing library Pixwell.dll bound at run time.
//
// BindPixwell resets the floating-point control words for the library,
// loads "Pixwell.dll" from a folder and resolves its 93 exports, all
// required, into the pointers of Pixwell (all or nothing: every missing
// export is logged "Unable to resolve <name> from <path>" and the library
// is freed again). A second bind while bound answers false and keeps the
// binding. The declarations of the library's operations are those of
// platform/pixwell/Pixwell.h.
//
// Threads: binding and every call of the library run on the main thread.
#pragma once

#include <windows.h>

#include <string>

#include "platform/pixwell/Pixwell.h"

// Each field takes its type from the declaration of the same name in Pixwell.h, so a changed
// signature there reaches every caller through this table at compile time. The leading :: is
// needed because the field has the function's own name and would otherwise hide it. decltype never
// evaluates its operand, so naming the functions here creates no link-time dependency on the
// library. The fields have no initialisers: a local instance holds indeterminate pointers until it
// is filled or value-initialised, whereas a namespace-scope one starts out null.
struct TPixwellFunctions {
  decltype(&::PixwellSetup) PixwellSetup;
  // As with the other Create and Destroy pairs below, the matching Destroy is reached through this
  // same table. Objects must therefore be released before UnbindPixwell, since afterwards the
  // pointer is null and the library's code may be unmapped.
  decltype(&::PixwellCodecCreate) PixwellCodecCreate;
  decltype(&::PixwellCodecDestroy) PixwellCodecDestroy;
  decltype(&::PixwellCodecGetInfo) PixwellCodecGetInfo;
  decltype(&::PixwellCodecGetPixels) PixwellCodecGetPixels;
  decltype(&::PixwellCodecGetFrameInfo) PixwellCodecGetFrameInfo;
  decltype(&::PixwellEncodePNG) PixwellEncodePNG;
  decltype(&::PixwellEncodeJPEG) PixwellEncodeJPEG;
  decltype(&::PixwellEncodeWEBP) PixwellEncodeWEBP;
  decltype(&::PixwellPixmapScalePixels) PixwellPixmapScalePixels;
  decltype(&::PixwellPathCreate) PixwellPathCreate;
  decltype(&::PixwellPathDestroy) PixwellPathDestroy;
  decltype(&::PixwellPathAddPoly) PixwellPathAddPoly;
  decltype(&::PixwellPaintCreate) PixwellPaintCreate;
  decltype(&::PixwellPaintDestroy) PixwellPaintDestroy;
  // Seven paint properties, from the colour to anti-aliasing, come as a Get and Set pair, so a
  // caller can read a value, change it and put it back.
  decltype(&::PixwellPaintGetColor) PixwellPaintGetColor;
  decltype(&::PixwellPaintSetColor) PixwellPaintSetColor;
  decltype(&::PixwellPaintGetStyle) PixwellPaintGetStyle;
  decltype(&::PixwellPaintSetStyle) PixwellPaintSetStyle;
  decltype(&::PixwellPaintGetStrokeWidth) PixwellPaintGetStrokeWidth;
  decltype(&::PixwellPaintSetStrokeWidth) PixwellPaintSetStrokeWidth;
  decltype(&::PixwellPaintGetStrokeCap) PixwellPaintGetStrokeCap;
  decltype(&::PixwellPaintSetStrokeCap) PixwellPaintSetStrokeCap;
  decltype(&::PixwellPaintGetStrokeJoin) PixwellPaintGetStrokeJoin;
  decltype(&::PixwellPaintSetStrokeJoin) PixwellPaintSetStrokeJoin;
  decltype(&::PixwellPaintGetStrokeMiter) PixwellPaintGetStrokeMiter;
  decltype(&::PixwellPaintSetStrokeMiter) PixwellPaintSetStrokeMiter;
  decltype(&::PixwellPaintGetAntiAlias) PixwellPaintGetAntiAlias;
  decltype(&::PixwellPaintSetAntiAlias) PixwellPaintSetAntiAlias;
  // The two filters can be set but not read back through this table, so a caller that wants to
  // restore an earlier filter has to remember it itself.
  decltype(&::PixwellPaintSetMaskFilter) PixwellPaintSetMaskFilter;
  decltype(&::PixwellPaintSetImageFilter) PixwellPaintSetImageFilter;
  decltype(&::PixwellCanvasCreate) PixwellCanvasCreate;
  decltype(&::PixwellCanvasDestroy) PixwellCanvasDestroy;
  decltype(&::PixwellCanvasDrawBitmapRect) PixwellCanvasDrawBitmapRect;
  decltype(&::PixwellCanvasDrawBitmapNine) PixwellCanvasDrawBitmapNine;
  decltype(&::PixwellCanvasDrawLine) PixwellCanvasDrawLine;
  decltype(&::PixwellCanvasDrawRect) PixwellCanvasDrawRect;
  decltype(&::PixwellCanvasDrawRoundRect) PixwellCanvasDrawRoundRect;
  decltype(&::PixwellCanvasDrawOval) PixwellCanvasDrawOval;
  decltype(&::PixwellCanvasDrawPath) PixwellCanvasDrawPath;
  decltype(&::PixwellCanvasSave) PixwellCanvasSave;
  decltype(&::PixwellCanvasRestore) PixwellCanvasRestore;
  decltype(&::PixwellCanvasClipRect) PixwellCanvasClipRect;
  decltype(&::PixwellCanvasDrawSimpleText) PixwellCanvasDrawSimpleText;
  decltype(&::PixwellCanvasDrawTextBlob) PixwellCanvasDrawTextBlob;
  decltype(&::PixwellCanvasScale) PixwellCanvasScale;
  // Rotate and Rotate2 are separate exports with their own types, not overloads: a call has to
  // name the one it means.
  decltype(&::PixwellCanvasRotate) PixwellCanvasRotate;
  decltype(&::PixwellCanvasRotate2) PixwellCanvasRotate2;
  decltype(&::PixwellCanvasSkew) PixwellCanvasSkew;
  decltype(&::PixwellCanvasTranslate) PixwellCanvasTranslate;
  decltype(&::PixwellBitmapCreate) PixwellBitmapCreate;
  decltype(&::PixwellBitmapDestroy) PixwellBitmapDestroy;
  // Two creators, from here and from memory, share the single PixwellTypefaceDestroy.
  decltype(&::PixwellTypefaceCreate) PixwellTypefaceCreate;
  decltype(&::PixwellTypefaceCreateFromMemory) PixwellTypefaceCreateFromMemory;
  decltype(&::PixwellTypefaceDestroy) PixwellTypefaceDestroy;
  decltype(&::PixwellTypefaceGetFamilyName) PixwellTypefaceGetFamilyName;
  decltype(&::PixwellTypefaceMatchFamilyStyleCharacter) PixwellTypefaceMatchFamilyStyleCharacter;
  decltype(&::PixwellTypefaceUniqueID) PixwellTypefaceUniqueID;
  decltype(&::PixwellFontCreate) PixwellFontCreate;
  decltype(&::PixwellFontDestroy) PixwellFontDestroy;
  decltype(&::PixwellFontMeasureText) PixwellFontMeasureText;
  decltype(&::PixwellFontTextToGlyphs) PixwellFontTextToGlyphs;
  decltype(&::PixwellFontGetWidthsBounds) PixwellFontGetWidthsBounds;
  decltype(&::PixwellFontGetFontMetrics) PixwellFontGetFontMetrics;
  // Edging and subpixel are again readable and writable in pairs, which allows a temporary change
  // on a shared font.
  decltype(&::PixwellFontGetEdging) PixwellFontGetEdging;
  decltype(&::PixwellFontSetEdging) PixwellFontSetEdging;
  decltype(&::PixwellFontGetSubpixel) PixwellFontGetSubpixel;
  decltype(&::PixwellFontSetSubpixel) PixwellFontSetSubpixel;
  decltype(&::PixwellTextBlobCreate) PixwellTextBlobCreate;
  decltype(&::PixwellTextBlobDestroy) PixwellTextBlobDestroy;
  decltype(&::PixwellTextBlobIterReset) PixwellTextBlobIterReset;
  decltype(&::PixwellTextBlobIterNext) PixwellTextBlobIterNext;
  decltype(&::PixwellShaperCreate) PixwellShaperCreate;
  decltype(&::PixwellShaperDestroy) PixwellShaperDestroy;
  decltype(&::PixwellShaperCreateTextBlob) PixwellShaperCreateTextBlob;
  // Three creators for three kinds of sampling share one PixwellSamplingOptionsDestroy, so the
  // code that releases the options need not remember which one made them.
  decltype(&::PixwellSamplingOptionsNormalCreate) PixwellSamplingOptionsNormalCreate;
  decltype(&::PixwellSamplingOptionsCubicCreate) PixwellSamplingOptionsCubicCreate;
  decltype(&::PixwellSamplingOptionsAnisoCreate) PixwellSamplingOptionsAnisoCreate;
  decltype(&::PixwellSamplingOptionsDestroy) PixwellSamplingOptionsDestroy;
  decltype(&::PixwellSVGDOMCreateFromMemory) PixwellSVGDOMCreateFromMemory;
  decltype(&::PixwellSVGDOMSetContainerSize) PixwellSVGDOMSetContainerSize;
  decltype(&::PixwellSVGDOMGetContainerSize) PixwellSVGDOMGetContainerSize;
  decltype(&::PixwellSVGDOMRender) PixwellSVGDOMRender;
  decltype(&::PixwellSVGDOMDestroy) PixwellSVGDOMDestroy;
  decltype(&::PixwellDataCreateFromMemory) PixwellDataCreateFromMemory;
  decltype(&::PixwellDataDestroy) PixwellDataDestroy;
  decltype(&::PixwellMaskFilterCreateBlur) PixwellMaskFilterCreateBlur;
  decltype(&::PixwellMaskFilterDestroy) PixwellMaskFilterDestroy;
  // Both image filter creators, blur and drop shadow, are matched by the one
  // PixwellImageFilterDestroy.
  decltype(&::PixwellImageFilterCreateBlur) PixwellImageFilterCreateBlur;
  decltype(&::PixwellImageFilterCreateDropShadow) PixwellImageFilterCreateDropShadow;
  decltype(&::PixwellImageFilterDestroy) PixwellImageFilterDestroy;
  decltype(&::PixwellSurfacePropsCreate) PixwellSurfacePropsCreate;
  decltype(&::PixwellSurfacePropsDestroy) PixwellSurfacePropsDestroy;
};

// The bound operations; null while unbound.
extern TPixwellFunctions Pixwell;

// True when this call bound the library (folder + "\" + "Pixwell.dll" with
// addDelimiter, else folder is the library's path).
bool BindPixwell(const std::wstring& folder, bool addDelimiter);
// True when a bound library was freed. Also run at unit finalization.
bool UnbindPixwell();
// Tells whether the pointers of Pixwell may be called. Ask before drawing on any path that can run
// without the library, because a call through a null pointer crashes.
bool PixwellBound();
// The handle is a plain value without ownership. Passing it to FreeLibrary would leave the
// pointers of Pixwell aimed at unloaded code; UnbindPixwell is the call that ends the binding.
HMODULE PixwellModule();
