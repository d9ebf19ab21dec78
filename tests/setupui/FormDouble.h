// Shared by the element-tree tests: a top-level form without a window (a
// plain back buffer, a settable DPI, counters of the requests the tree makes
// of its form), an element that paints a filled rectangle with an optional
// anti-aliased rounded frame, and an application host that counts serials.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/ui/SkinGen.h"
#include "setup/ui/sforms.h"
#include "setup/ui/simage.h"

namespace testsupport {

class TFormDouble : public TVisualElement, public TElementForm {
 public:
  explicit TFormDouble(int32_t dpi = 96) : FDpi(dpi), Buffer(0, 0, L"TFormDouble") {}
  ~TFormDouble() override { DestroyChildren(); }

  std::wstring ClassName() const override { return L"TFormDouble"; }
  TElementForm* AsForm() override { return this; }
  const TSkinClassRef& RequiredSkinClass() const override { return SkinClassOf<TFormSkin>(); }

  TVisualElement& FormElement() override { return *this; }
  int32_t Dpi() const override { return FDpi; }
  TImage* BackBuffer() override { return &Buffer; }
  void SetRepaintFlag() override { ++RepaintRequests; }
  void SetRepaintMode(int32_t mode) override { RepaintMode = mode; }
  void RequestHotCheck() override { ++HotChecks; }
  TVisualElement* FocusedControl() override { return Focused; }
  void SetFocusedControl(TVisualElement* element) override { Focused = element; }
  TVisualElement* HotElement() override { return Hot; }
  bool IsActive() const override { return Active; }
  void ForgetElement(TVisualElement& element) override {
    if (Focused == &element) Focused = nullptr;
    if (Hot == &element) Hot = nullptr;
  }
  TImage* GetSkinImage(TSkinImage&) override { return nullptr; }
  TDrawingFont* GetSkinFont(TSkinFont&) override { return nullptr; }
  int32_t GetSkinLength(TScaledLength& value) override {
    return value.Absolute ? RoundByKind(value.Value, value.Rounding) : ScaleToPixels(value.Rounding, value.Value);
  }
  TRect GetSkinRect(TScaledRect& value) override {
    auto s = [&](double v) {
      return value.Absolute ? RoundByKind(v, value.Rounding) : ScaleToPixels(value.Rounding, v);
    };
    return {s(value.Left), s(value.Top), s(value.Right), s(value.Bottom)};
  }

  // The form's DPI change: the DPI first, then the tree.
  void ChangeDpi(int32_t dpi) {
    int32_t old = FDpi;
    FDpi = dpi;
    ChangeScale(old);
  }

  // Paints the tree: full (the buffer cleared first) or partial (only the
  // elements with a pending repaint mode and what lies above them).
  void PaintBackBuffer(bool full) {
    Buffer.SetSize(GetWidthPx(), GetHeightPx(), true);
    Buffer.ClipRect = {0, 0, Buffer.Width, Buffer.Height};
    Buffer.UpdateCanvasClip();
    Buffer.SetRightToLeft(RightToLeft);
    if (full) Buffer.Fill(0);
    PartialPaint = !full;
    RepaintMode = 0;
    PaintTree();
    PartialPaint = false;
  }

  // The form's own part of the paint: its picture in a full repaint only,
  // the children as they ask.
  void PaintTree() override {
    if (!PartialPaint) Paint();
    BeginPaintChildren();
    for (TVisualElement* child : Children) child->PaintTree();
    EndPaintChildren();
  }
  void Paint() override {
    if (Background) ImageCanvas(Buffer).FillRect(BoundsRect, Background, true);
  }

  int32_t FDpi;
  TImage Buffer;
  TBGRAColor Background = 0;
  TVisualElement* Focused = nullptr;
  TVisualElement* Hot = nullptr;
  bool Active = true;
  int32_t RepaintRequests = 0;
  int32_t HotChecks = 0;
};

// A plain element: paints its fill over its bounds and, when Frame is set,
// an anti-aliased rounded frame inside them. Records every paint.
class TProbe : public TVisualElement {
 public:
  std::wstring ClassName() const override { return L"TProbe"; }
  const TSkinClassRef& RequiredSkinClass() const override { return SkinClassOf<TControlSkin>(); }
  void Paint() override {
    if (PaintLog) PaintLog->push_back(Name);
    TCanvas& canvas = ImageCanvas(*Form->BackBuffer());
    if (Fill) canvas.FillRect(BoundsRect, Fill, false);
    if (Frame) {
      canvas.SetAntiAlias(true);
      float inset = 2.5f;
      canvas.DrawFramedRoundRect(Frame, 0xFF000000, BoundsRect.left + inset, BoundsRect.top + inset,
                                 BoundsRect.right - inset, BoundsRect.bottom - inset, 6, 1.5f);
    }
  }
  void SetBoundsPx(const TRect& rect) override {
    if (BoundsLog) BoundsLog->push_back(Name);
    TVisualElement::SetBoundsPx(rect);
    if (OnBounds) OnBounds(*this);
  }

  TBGRAColor Fill = 0;
  TBGRAColor Frame = 0;
  std::vector<std::wstring>* PaintLog = nullptr;
  std::vector<std::wstring>* BoundsLog = nullptr;
  // Runs after every bounds change.
  std::function<void(TProbe&)> OnBounds;
};

// An element whose class is named like a button and wants button skins.
class TTestButton : public TProbe {
 public:
  std::wstring ClassName() const override { return L"TButton"; }
  const TSkinClassRef& RequiredSkinClass() const override { return SkinClassOf<TButtonSkin>(); }
};

class THostDouble : public TElementHost {
 public:
  THostDouble() { SetElementHost(this); }
  ~THostDouble() override { SetElementHost(nullptr); }
  THostDouble(const THostDouble&) = delete;
  THostDouble& operator=(const THostDouble&) = delete;
  int32_t NextElementSerial() override { return ++Counter; }
  void CheckMainThread() override { ++ThreadChecks; }
  int32_t Counter = 0;
  int32_t ThreadChecks = 0;
};

inline TProbe* Probe(TVisualElement* parent, TRect bounds, TBGRAColor fill = 0) {
  TProbe* probe = CreateElement<TProbe>(0, parent);
  probe->SetBoundsPx(bounds);
  probe->Fill = fill;
  return probe;
}

inline std::unique_ptr<TFormDouble> MakeForm(int32_t width, int32_t height, int32_t dpi = 96) {
  std::unique_ptr<TFormDouble> form(CreateElement<TFormDouble>(0, nullptr, dpi));
  form->SetBoundsPx({0, 0, width, height});
  return form;
}

}  // namespace testsupport
