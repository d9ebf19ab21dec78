// Shared by the control tests: the form double with the input side of a
// top-level form (capture, pressed element, cursor position, modal result),
// pictures looked up by their skin value in a table the test fills, and the
// PT Sans face scaled to the form's DPI; an application whose clock the
// test sets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "setup/ui/sapplication.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/sinput.h"
#include "common/Exceptions.h"
#include "setup/ui/sskins.h"
#include "tests/setupui/FormDouble.h"
#include "tests/setupui/PixwellTestSupport.h"

namespace testsupport {

class TControlFormDouble : public TFormDouble, public TInputForm {
 public:
  explicit TControlFormDouble(int32_t dpi = 96) : TFormDouble(dpi) {}
  std::wstring ClassName() const override { return L"TControlFormDouble"; }

  TImage* GetSkinImage(TSkinImage& value) override {
    if (value.CachedDPI == FDpi && value.Cached) return value.Cached;
    auto found = Pictures.find(value.Value);
    TImage* picture = found != Pictures.end() ? found->second.get() : nullptr;
    if (!picture && SkinLibrary()) {
      try {
        picture = SkinLibrary()->GetImage(value.Value, value.PictureMode, &ScaleByForm, this, value.Rounding);
      } catch (const Exception&) {
        picture = nullptr;
      }
    }
    value.Cached = picture;
    value.CachedDPI = picture ? FDpi : -1;
    return picture;
  }
  static int32_t ScaleByForm(TObject* scaler, uint8_t rounding, double value) {
    return static_cast<TControlFormDouble*>(static_cast<TVisualElement*>(scaler))->ScaleToPixels(rounding, value);
  }
  // "Face_Size": the size scaled to the DPI (rounded to nearest).
  TDrawingFont* GetSkinFont(TSkinFont& value) override {
    if (!Fonts || value.Spec.empty()) return nullptr;
    size_t bar = value.Spec.rfind(L'_');
    if (bar == std::wstring::npos) return nullptr;
    int32_t size = ScaleToPixels(0, std::stod(value.Spec.substr(bar + 1)));
    return Fonts->GetFontBySpec(value.Spec.substr(0, bar) + L"_" + std::to_wstring(size));
  }

  TVisualElement* CapturedElement() override { return Captured; }
  void SetCapturedElement(TVisualElement* element) override { Captured = element; }
  TVisualElement* PressedElement() override { return Pressed; }
  TPoint GetCursorClientPos() override { return Cursor; }
  bool AcceptsModalResult() override { return TopModal; }
  void SetModalResult(int32_t result) override { ModalResult = result; }
  void ForgetElement(TVisualElement& element) override {
    TFormDouble::ForgetElement(element);
    if (Captured == &element) Captured = nullptr;
    if (Pressed == &element) Pressed = nullptr;
  }

  // The form's routing of a left press and release at a point: the hot
  // element follows the cursor; the press goes to the element, the release
  // to the captured element (or the one under the cursor).
  void MoveTo(TVisualElement* over, TPoint point) {
    Cursor = point;
    if (Hot != over) {
      TVisualElement* old = Hot;
      Hot = over;
      if (old) old->HotChanged();
      if (over) over->HotChanged();
    }
    if (Captured) Captured->MouseMove(point, {Pressed ? 1 : 0, false});
  }
  void Press(TVisualElement& element, TPoint point, int32_t button = 1, bool doubleClick = false) {
    MoveTo(&element, point);
    Pressed = &element;
    element.MouseDown(point, {button, doubleClick});
  }
  void Release(TVisualElement* over, TPoint point, int32_t button = 1) {
    MoveTo(over, point);
    TVisualElement* target = Captured ? Captured : over;
    if (target) target->MouseUp(point, {button, false});
    Pressed = nullptr;
  }
  void Tick() {
    TVisualElementDynArray list = TimerElements;
    for (TVisualElement* element : list) element->TimerTick();
  }

  std::map<std::wstring, std::unique_ptr<TImage>> Pictures;
  TFontsLibrary* Fonts = nullptr;
  TVisualElement* Captured = nullptr;
  TVisualElement* Pressed = nullptr;
  TPoint Cursor{0, 0};
  bool TopModal = true;
  int32_t ModalResult = 0;
};

inline std::unique_ptr<TControlFormDouble> MakeControlForm(int32_t width, int32_t height, int32_t dpi = 96) {
  std::unique_ptr<TControlFormDouble> form(CreateElement<TControlFormDouble>(0, nullptr, dpi));
  form->SetBoundsPx({0, 0, width, height});
  return form;
}

// An application whose clock is Now (read by UpdateClock); it makes the
// skin library, so skin ids resolve.
class TClockApp : public TApplication {
 public:
  TClockApp() { SetTickSource([this] { return Now; }); }
  std::wstring GetAppName() override { return L"VelTests"; }
  // The setup's suffix: the built-in skin's pictures resolve where a test
  // carries them.
  std::wstring GetResourceSuffix() override { return L"1"; }
  void SetNow(uint64_t now) {
    Now = now;
    UpdateClock();
  }
  uint64_t Now = 1000000;
};

// A picture of one colour, or a colour inside a transparent border.
inline std::unique_ptr<TImage> SolidPicture(int32_t width, int32_t height, TBGRAColor color, int32_t clearBorder = 0) {
  auto picture = std::make_unique<TImage>(width, height, L"Solid");
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      bool border = x < clearBorder || y < clearBorder || x >= width - clearBorder || y >= height - clearBorder;
      picture->ScanLine(y)[x] = border ? 0 : color;
    }
  return picture;
}

}  // namespace testsupport
