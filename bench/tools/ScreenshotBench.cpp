// Benchmark of the screenshots plug-in:
//   - a manual screenshot at quality 75 of a 1000 x 600 browser area (the
//     picture handed over by the plug-in's host, then the JPEG file written
//     and renamed into the numbered folder), per shot;
//   - the copy of a 1000 x 600 area of the screen into a 32-bit bitmap, as
//     the program's host makes it, per copy.
// The picture is a page-like test picture (gradients, blocks, text); its
// pixels are also written as "screen.ppm" into the data folder so that a
// reference encoder can compress the same pixels, and the last shot is
// kept as "ours.jpg".
// Figures are printed as "<name> <value> <unit>" (medians of the rounds).
// Usage: ScreenshotBench <rounds> <data folder>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/BenchTiming.h"
#include "client/tools/ScreenshotMaker.h"
#include "common/FileUtil.h"
#include "platform/vcl/Graphics.h"

namespace {

constexpr int Width = 1000, Height = 600;

void Report(const char* name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

// Gradients, coloured blocks and lines of text, as a game page shows them.
void PaintPage(vcl::TBitmap& bitmap) {
  bitmap.SetPixelFormat(vcl::pf32bit);
  bitmap.SetSize(Width, Height);
  for (int y = 0; y < Height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < Width; ++x) {
      const uint32_t r = 200 + (x * 40 / Width), g = 190 + (y * 50 / Height), b = 160 + ((x + y) % 64);
      row[x] = r << 16 | g << 8 | b;
    }
  }
  HDC dc = bitmap.Canvas().Handle();
  const COLORREF colours[] = {RGB(0, 160, 80), RGB(160, 40, 30), RGB(40, 60, 160), RGB(90, 90, 90)};
  for (int i = 0; i < 24; ++i) {
    HBRUSH brush = CreateSolidBrush(colours[i % 4]);
    const RECT block{40 + (i % 6) * 150, 60 + (i / 6) * 130, 140 + (i % 6) * 150, 150 + (i / 6) * 130};
    FillRect(dc, &block, brush);
    DeleteObject(brush);
  }
  SetBkMode(dc, TRANSPARENT);
  for (int line = 0; line < 30; ++line) {
    const std::wstring text = L"Line " + std::to_wstring(line) +
                              L": the warrior enters the arena, a fight begins, 12 damage, 7 armour";
    TextOutW(dc, 20 + (line % 3) * 8, 8 + line * 19, text.c_str(), static_cast<int>(text.size()));
  }
}

bool WritePpm(vcl::TBitmap& bitmap, const std::wstring& path) {
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (!out) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", Width, Height);
  std::string row(static_cast<size_t>(Width) * 3, '\0');
  for (int y = 0; y < Height; ++y) {
    const auto* pixels = reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < Width; ++x) {
      row[x * 3] = static_cast<char>(pixels[x] >> 16 & 0xFF);
      row[x * 3 + 1] = static_cast<char>(pixels[x] >> 8 & 0xFF);
      row[x * 3 + 2] = static_cast<char>(pixels[x] & 0xFF);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const int rounds = std::atoi(argv[1]);
  std::wstring data;
  for (const char* c = argv[2]; *c; ++c) data += static_cast<wchar_t>(*c);
  data += L"\\";

  vcl::TBitmap page;
  PaintPage(page);
  if (!WritePpm(page, data + L"screen.ppm")) return 2;

  TScreenshotsHost host;
  host.Capture = [&page](vcl::TBitmap& bitmap) {
    bitmap.Assign(page);
    return true;
  };
  TScreenshotsInstance plugin(std::move(host));
  plugin.Path = data + L"shots\\";
  plugin.Quality = 75;
  plugin.RunAction(0);  // makes the folder and finds its numbers
  Report("screenshot-q75-1000x600", bench::MedianMs(rounds, [&] { plugin.RunAction(0); }), "ms");
  const std::wstring last = ScreenshotFileName(plugin.Path, plugin.ManualCounter);
  CopyFileW(last.c_str(), (data + L"ours.jpg").c_str(), FALSE);

  HWND desktop = GetDesktopWindow();
  vcl::TBitmap copy;
  copy.SetPixelFormat(vcl::pf32bit);
  copy.SetSize(Width, Height);
  Report("screen-copy-1000x600", bench::MedianMs(rounds, [&] {
           HDC screen = GetDC(desktop);
           BitBlt(copy.Canvas().Handle(), 0, 0, Width, Height, screen, 0, 0, SRCCOPY);
           ReleaseDC(desktop, screen);
         }),
         "ms");
  return 0;
}
