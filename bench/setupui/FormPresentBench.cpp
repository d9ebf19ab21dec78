// Benchmark of a form's frame: the full repaint of its back buffer and its
// presentation as a layered window, at 640 x 480 and 1280 x 960, against the
// floors under them: a memcpy of the buffer, premultiplying it, and a bare
// UpdateLayeredWindowIndirect of a ready bitmap.
//   - full repaint: background, 24 opaque panels, the border tint and the
//     inactive opacity (TForm.PaintBackBuffer);
//   - kind-2 presentation: that repaint plus the update straight from the
//     back buffer; kind-0 presentation adds the premultiplied copy.
// Each figure is the median of several runs.
// Usage: FormPresentBench [runs]     (default 60)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTiming.h"
#include "setup/ui/sformwindow.h"
#include "setup/ui/simage.h"

namespace {

using bench::MedianMs;

void Report(const std::string& what, double ms) {
  std::printf("%-52s median %8.3f ms\n", what.c_str(), ms);
  std::fflush(stdout);
}

class TBenchApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelBench"; }
  TSkinLibraryClass SkinLibraryClass() override { return nullptr; }
};

class TPanel : public TVisualElement {
 public:
  std::wstring ClassName() const override { return L"TPanel"; }
  const TSkinClassRef& RequiredSkinClass() const override { return SkinClassOf<TControlSkin>(); }
  void Paint() override { ImageCanvas(*Form->BackBuffer()).FillRect(BoundsRect, Colour, true); }
  TBGRAColor Colour = 0xFFFFFFFF;
};

class TBenchForm : public TForm {
 public:
  static inline uint8_t Kind = 2;
  std::wstring ClassName() const override { return L"TBenchForm"; }
  void SkinChanged() override {
    TFormSkin& s = FormSkin();
    s.WindowKind = Kind;
    s.BackgroundActive = 0xFFF0F0F0;
    s.BorderTint = 0x24202020;
    s.FormOpacity = 230;
    TForm::SkinChanged();
  }
};

void RunSize(int32_t w, int32_t h, int runs) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const size_t count = size_t(w) * h;
  std::vector<TBGRAColor> source(count, 0x80406080), dest(count);
  Report(size + " memcpy", MedianMs(runs, [&] { std::memcpy(dest.data(), source.data(), count * 4); }));
  Report(size + " premultiply", MedianMs(runs, [&] { PremultiplyPixels(source.data(), dest.data(), count); }));

  for (uint8_t kind : {uint8_t(2), uint8_t(0)}) {
    TBenchForm::Kind = kind;
    std::unique_ptr<TBenchForm> form(CreateForm<TBenchForm>(0, nullptr));
    form->SetWindowBounds({40, 40, 40 + w, 40 + h}, true);
    for (int i = 0; i < 24; ++i) {
      TPanel* panel = CreateElement<TPanel>(0, form.get());
      const int32_t x = 10 + (i % 6) * (w - 20) / 6, y = 10 + (i / 6) * (h - 20) / 4;
      panel->SetBoundsPx({x, y, x + (w - 20) / 6 - 8, y + (h - 20) / 4 - 8});
      panel->Colour = 0xFF000000 | (0x1F3F5F * (i + 1));
    }
    form->Show();
    form->SetActive(false);
    if (kind == 2) {
      Report(size + " full repaint", MedianMs(runs, [&] {
               form->Invalidate();
               form->PaintBackBuffer();
             }));
      HWND window = form->WindowHandle();
      TGDIImage ready(w, h, L"ready");
      ready.Fill(0x80406080);
      POINT src{0, 0}, dst{40, 40};
      SIZE sz{w, h};
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      UPDATELAYEREDWINDOWINFO info{sizeof info, nullptr, &dst, &sz, ready.DC(), &src, 0, &blend, ULW_ALPHA, nullptr};
      Report(size + " bare UpdateLayeredWindowIndirect",
             MedianMs(runs, [&] { UpdateLayeredWindowIndirect(window, &info); }));
    }
    Report(size + " repaint + kind-" + std::to_string(kind) + " presentation",
           MedianMs(runs, [&] { form->InvalidateAndPresent(); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  StartApplication(std::make_unique<TBenchApp>());
  RunSize(640, 480, runs);
  RunSize(1280, 960, runs);
  FreeApplication();
  return 0;
}
