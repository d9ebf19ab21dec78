// Benchmark of the memo's word wrap: one character typed in the middle of a
// wrapped memo of 10,000 paragraphs (each about 100 characters, two or
// three lines at 400 pixels of PT Sans 15), followed by the rewrap the next
// paint would run: only the changed paragraph, against a wrap of the whole
// text. Each figure is the median of several runs.
// Usage: EditWrapBench <font file> [runs]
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
#include "setup/ui/sapplication.h"
#include "setup/ui/sedit.h"
#include "setup/ui/sfonts.h"
#include "tests/setupui/FormDouble.h"

namespace {

class TBenchApp : public TApplication {
 public:
  std::wstring GetAppName() override { return L"VelBench"; }
};

// A form without a window whose skin fonts come from the fonts library.
class TBenchForm : public testsupport::TFormDouble {
 public:
  TDrawingFont* GetSkinFont(TSkinFont& value) override { return FontsLibrary()->GetFontBySpec(value.Spec); }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Report(const char* what, double ms) {
  std::printf("%-62s median %10.3f ms\n", what, ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: EditWrapBench FONT [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!BindPixwell(GetExeFolder(), true)) {
    std::fprintf(stderr, "Pixwell.dll not bound\n");
    return 1;
  }
  std::string font = ReadAll(argv[1]);
  StartApplication(std::make_unique<TBenchApp>());
  if (font.empty() || !CreateFontsLibrary().AddCustomFont(L"PT Sans", font.data(), uint32_t(font.size()), false, false)) {
    std::fprintf(stderr, "font not loaded\n");
    return 1;
  }
  std::unique_ptr<TBenchForm> form(CreateElement<TBenchForm>(0, nullptr));
  form->SetBoundsPx({0, 0, 800, 600});
  TMemo* memo = CreateElement<TMemo>(0, form.get());
  memo->EditSkin().Font = SkinFont(L"PT Sans_15");
  memo->EditSkin().TextFlags = 9;
  memo->SetBoundsPx({10, 10, 410, 510});

  std::wstring text;
  const std::wstring words = L"the licence grants the right to install and run the client on one computer ";
  for (int i = 0; i < 10000; ++i) text += std::to_wstring(i) + L" " + words + L"\r\n";
  memo->SetText(text);
  memo->Rewrap();
  std::printf("EditWrapBench: 10000 paragraphs, %d wrapped lines\n", memo->Text.Count());
  const TPoint middle{5, memo->Text.Count() / 2};

  Report("one key in the middle, changed paragraph rewrapped", bench::MedianMs(runs, [&] {
           memo->MoveCaret(middle);
           memo->KeyChar(L'x');
           memo->Rewrap();
         }));
  Report("one key in the middle, whole text rewrapped", bench::MedianMs(std::max(1, runs / 2), [&] {
           memo->MoveCaret(middle);
           memo->KeyChar(L'x');
           memo->NeedWholeRewrap();
           memo->Rewrap();
         }));
  form.reset();
  FreeFontsLibrary();
  FreeApplication();
  return 0;
}
