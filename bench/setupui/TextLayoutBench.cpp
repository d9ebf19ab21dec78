// Benchmark of the setup's text layout (sfonts) with PT Sans through
// Pixwell.dll: measuring, wrapping and drawing a 200-word paragraph into a
// 480-pixel-wide column, once with an empty shaped-text cache (every
// segment shaped) and once from the cache filled by an earlier run.
// Drawing shapes each visible line on every paint, as the framework does.
// Each figure is the median of several runs.
// Usage: TextLayoutBench <font file> [runs]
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
#include "setup/ui/simage.h"

namespace {

using bench::MedianMs;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Report(const char* what, double ms) {
  std::printf("%-62s median %9.3f ms\n", what, ms);
  std::fflush(stdout);
}

// 200 words of mixed length.
std::wstring Paragraph() {
  const wchar_t* words[] = {L"The",      L"installer", L"unpacks",  L"the",     L"client",   L"files",
                            L"into",     L"the",       L"chosen",   L"folder,", L"creates",  L"shortcuts",
                            L"and",      L"downloads", L"content;", L"please",  L"wait",     L"until",
                            L"it",       L"finishes",  L"before",   L"closing", L"window.",  L"Thank",
                            L"you",      L"for",       L"playing",  L"with",    L"friends",  L"today!"};
  std::wstring text;
  for (int i = 0; i < 200; ++i) {
    if (i) text += L' ';
    text += words[(i * 7) % 30];
  }
  return text;
}

// One pass: the height of the block, the wrapped lines, the paint.
void LayoutAndDraw(TDrawingFont& font, TImage& image, const std::wstring& text) {
  int32_t fit = 0;
  TPoint size{};
  TDrawingFont::MeasureAny(&font, text, fit, 0, 480, 100000, size);
  bool cut = false;
  TLineCharInds lines;
  font.MeasureWrapped(text, 480, size, &lines, true, cut, fit, 100000);
  font.DrawText(image, {10, 10, 490, 1190}, 0xFF202020, text, tfLeft | tfTop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: TextLayoutBench FONT [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (!BindPixwell(GetExeFolder(), true)) {
    std::fprintf(stderr, "Pixwell.dll not bound\n");
    return 1;
  }
  InitImageFormats();
  std::string bytes = ReadAll(argv[1]);
  TFontsLibrary library;
  if (!library.AddCustomFont(L"PT Sans", bytes.data(), uint32_t(bytes.size()), false, false)) {
    std::fprintf(stderr, "font not loaded\n");
    return 1;
  }
  TDrawingFont& font = *library.GetFontBySpec(L"PT Sans_15");
  const std::wstring text = Paragraph();
  TImage image(500, 1200, L"bench");
  TextBlobCacheCapacity = 100000;

  Report("measure+wrap+draw, 200 words, cold cache", MedianMs(runs, [&] {
           TTextBlobCaches fresh;
           SetActiveTextBlobCaches(&fresh);
           LayoutAndDraw(font, image, text);
           ClearActiveTextBlobCaches(&fresh);
         }));
  TTextBlobCaches warm;
  SetActiveTextBlobCaches(&warm);
  LayoutAndDraw(font, image, text);
  Report("measure+wrap+draw, 200 words, from the cache", MedianMs(runs, [&] { LayoutAndDraw(font, image, text); }));
  Report("measure+wrap only, 200 words, from the cache", MedianMs(runs, [&] {
           int32_t fit = 0;
           TPoint size{};
           bool cut = false;
           TLineCharInds lines;
           TDrawingFont::MeasureAny(&font, text, fit, 0, 480, 100000, size);
           font.MeasureWrapped(text, 480, size, &lines, true, cut, fit, 100000);
         }));
  ClearActiveTextBlobCaches(&warm);
  Report("measure+wrap only, 200 words, cold cache", MedianMs(runs, [&] {
           TTextBlobCaches fresh;
           SetActiveTextBlobCaches(&fresh);
           int32_t fit = 0;
           TPoint size{};
           bool cut = false;
           TLineCharInds lines;
           TDrawingFont::MeasureAny(&font, text, fit, 0, 480, 100000, size);
           font.MeasureWrapped(text, 480, size, &lines, true, cut, fit, 100000);
           ClearActiveTextBlobCaches(&fresh);
         }));
  std::printf("(%d lines of PT Sans 15 px in 480 px)\n", font.Lines.Count);
  return 0;
}
