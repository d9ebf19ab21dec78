// Benchmark of the drawing library as the setup uses it:
//   - decoding a 1920 x 1080 PNG and a JPEG of the same picture into a
//     TImage (TImage.LoadFromMemory through Pixwell.dll);
//   - shaping a 1000-glyph paragraph of PT Sans (Cyrillic and Latin) into a
//     text blob, and drawing that blob into a 1920 x 1080 image.
// Each figure is the median of several runs.
// Usage: PixwellBench <folder with picture.png, picture.jpg> <font file> [runs]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/support/BenchTiming.h"
#include "common/OSUtil.h"
#include "setup/ui/PixwellAPI.h"
#include "setup/ui/simage.h"

namespace {

using bench::MedianMs;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Report(const char* what, double ms) {
  std::printf("%-58s median %9.2f ms\n", what, ms);
  std::fflush(stdout);
}

// About 1000 glyphs: a sentence in Russian and one in English, repeated.
std::string Paragraph() {
  const std::string ru =
      "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
      "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
      "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 "
      "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0\xB9 "
      "\xD0\xB6\xD0\xB5 \xD1\x87\xD0\xB0\xD1\x8E. ";
  const std::string en = "The quick brown fox jumps over the lazy dog. ";
  std::string text;
  while (text.size() < 1400) text += ru + en;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: PixwellBench FOLDER FONT [runs]\n");
    return 2;
  }
  std::string folder = argv[1], fontPath = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  if (!BindPixwell(GetExeFolder(), true)) {
    std::fprintf(stderr, "Pixwell.dll not bound\n");
    return 1;
  }
  InitImageFormats();

  for (const char* name : {"picture.png", "picture.jpg"}) {
    std::string bytes = ReadAll(folder + "\\" + name);
    TImage image(0, 0, L"bench");
    bool ok = true;
    double ms = MedianMs(runs, [&] { ok = ok && image.LoadFromMemory(bytes.data(), int32_t(bytes.size())); });
    if (!ok || image.Width != 1920) {
      std::fprintf(stderr, "%s did not decode\n", name);
      return 1;
    }
    Report((std::string("decode 1920x1080 ") + name + " (" + std::to_string(bytes.size() / 1024) + " KiB)").c_str(),
           ms);
  }

  std::string font = ReadAll(fontPath);
  TPixwellHandle typeface = Pixwell.PixwellTypefaceCreateFromMemory(font.data(), uint32_t(font.size()));
  TPixwellHandle pwFont = Pixwell.PixwellFontCreate(typeface, 15);
  Pixwell.PixwellFontSetSubpixel(pwFont, 1);
  Pixwell.PixwellFontSetEdging(pwFont, 1);
  TPixwellHandle shaper = Pixwell.PixwellShaperCreate();
  TPixwellHandle paint = Pixwell.PixwellPaintCreate();
  Pixwell.PixwellPaintSetAntiAlias(paint, 1);
  std::string text = Paragraph();
  TPixwellPointF origin{0, 0}, end{};
  auto shape = [&] {
    return Pixwell.PixwellShaperCreateTextBlob(shaper, text.data(), uint32_t(text.size()), &origin, pwFont, 1,
                                               2147483648.0f, &end);
  };
  TPixwellHandle blob = shape();
  int glyphs = 0;
  TTextBlobRun run{};
  Pixwell.PixwellTextBlobIterReset(blob);
  while (Pixwell.PixwellTextBlobIterNext(blob, &run)) glyphs += run.GlyphCount;
  std::printf("paragraph: %d glyphs, %.0f px long\n", glyphs, end.X);
  Report("shape the paragraph into a blob", MedianMs(runs, [&] { Pixwell.PixwellTextBlobDestroy(shape()); }));
  // The line is longer than any window: draw it as 20 rows of the image by
  // moving the origin left, so that every glyph is drawn once per run.
  TImage image(1920, 1080, L"text");
  TPixwellHandle canvas = image.GetCanvasHandle(2);
  int rows = int(end.X / 1900) + 1;
  Report("clear the 1920x1080 image, draw the paragraph", MedianMs(runs, [&] {
           image.Fill(ColorWhite);
           for (int row = 0; row < rows; ++row)
             Pixwell.PixwellCanvasDrawTextBlob(canvas, blob, -1900.0f * row, 24.0f * row, paint);
         }));
  Report("shape and draw the paragraph", MedianMs(runs, [&] {
           TPixwellHandle b = shape();
           for (int row = 0; row < rows; ++row)
             Pixwell.PixwellCanvasDrawTextBlob(canvas, b, -1900.0f * row, 24.0f * row, paint);
           Pixwell.PixwellTextBlobDestroy(b);
         }));
  Pixwell.PixwellTextBlobDestroy(blob);
  Pixwell.PixwellPaintDestroy(paint);
  Pixwell.PixwellShaperDestroy(shaper);
  Pixwell.PixwellFontDestroy(pwFont);
  Pixwell.PixwellTypefaceDestroy(typeface);
  return 0;
}
