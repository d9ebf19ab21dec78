// Benchmark of wheel scrolling in a list box of 10,000 rows with PT Sans
// through Pixwell.dll: each step turns the wheel one notch (30 pixels) and
// repaints the form (a 300 x 400 back buffer); the figure is the median
// time of one step. The same steps over a list of 20 rows show that the
// cost follows the visible rows, not the item count.
// Usage: ListBoxBench <font file> [steps]     (default 400)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bench/support/BenchTiming.h"
#include "common/OSUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/sfonts.h"
#include "setup/ui/slistbox.h"
#include "tests/setupui/FormDouble.h"

namespace {

using bench::MedianMs;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The form double with the bench's font library and a selected-row picture.
class TBenchForm : public testsupport::TFormDouble {
 public:
  TDrawingFont* GetSkinFont(TSkinFont&) override { return Fonts->GetFontBySpec(L"PT Sans_14"); }
  TImage* GetSkinImage(TSkinImage& value) override { return value.Value.empty() ? nullptr : &Selected; }
  TFontsLibrary* Fonts = nullptr;
  TImage Selected{16, 16, L"selected"};
};

double StepMs(TFontsLibrary& fonts, int32_t rows, int steps) {
  std::unique_ptr<TBenchForm> form(CreateElement<TBenchForm>(0, nullptr));
  form->Fonts = &fonts;
  form->Selected.Fill(0xFFD4D4D4);
  form->SetBoundsPx({0, 0, 300, 400});
  TListBox* list = CreateElement<TListBox>(0, form.get());
  list->ListSkin().ItemHeight.Value = 30;
  list->ListSkin().TextColor = 0xFF3D3D3D;
  list->ListSkin().TextLeftMargin.Value = 10;
  list->ListSkin().SelectedBack.Value = L"selected";
  list->ListSkin().Font.Spec = L"PT Sans_14";
  for (int32_t i = 0; i < rows; ++i) list->Items->Add(L"Row number " + std::to_wstring(i + 1) + L" of the list");
  list->SetBoundsPx({10, 10, 290, 390});
  list->SetItemIndex(3, false);
  list->ScrollBar->WheelUsesAmount = 0;
  TWheelInfo notch;
  notch.Notches = 3;
  int direction = 1;
  return MedianMs(steps, [&] {
    if (list->ScrollBar->Position >= list->ScrollBar->Maximum) direction = -1;
    if (list->ScrollBar->Position <= 0) direction = 1;
    notch.Notches = 3 * direction;
    list->MouseWheel({100, 100}, notch);
    form->PaintBackBuffer(true);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ListBoxBench FONT [steps]\n");
    return 2;
  }
  int steps = argc > 2 ? std::atoi(argv[2]) : 400;
  if (!BindPixwell(GetExeFolder(), true)) {
    std::fprintf(stderr, "Pixwell.dll not bound\n");
    return 1;
  }
  InitImageFormats();
  std::string bytes = ReadAll(argv[1]);
  TFontsLibrary fonts;
  if (!fonts.AddCustomFont(L"PT Sans", bytes.data(), uint32_t(bytes.size()), false, false)) {
    std::fprintf(stderr, "font not loaded\n");
    return 1;
  }
  for (int32_t rows : {10000, 20}) {
    double ms = StepMs(fonts, rows, steps);
    std::printf("wheel notch + repaint, %5d rows, 280 x 380 list   median %8.3f ms\n", rows, ms);
    std::fflush(stdout);
  }
  return 0;
}
