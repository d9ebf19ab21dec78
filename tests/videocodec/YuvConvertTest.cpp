// The BGR to YUV 4:2:0 conversion: the BT.601 limited-range values of the
// primaries, chroma as the mean of each 2 x 2 block, the row order of
// bottom-up bitmaps (negative stride), 24- and 32-bit pixels and odd edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/videocodec/YuvConvert.h"

namespace {

using videocodec::BgrToYuv;
using videocodec::ConvertBgrToI420;
using videocodec::TYuvPlanes;

struct TColour {
  const char* Name;
  int R, G, B;
  int Y, U, V;  // the standard's values, to within one step
};

TEST(YuvConvert, PrimariesHaveTheStandardValues) {
  const TColour rows[] = {
      {"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 128, 128},
      {"red", 255, 0, 0, 81, 90, 240},      {"green", 0, 255, 0, 145, 54, 34},
      {"blue", 0, 0, 255, 41, 240, 110},    {"grey", 128, 128, 128, 126, 128, 128},
      {"yellow", 255, 255, 0, 210, 16, 146}};
  for (const TColour& c : rows) {
    const auto yuv = BgrToYuv(c.B, c.G, c.R);
    EXPECT_LE(std::abs(yuv.Y - c.Y), 1) << c.Name << " Y " << int(yuv.Y);
    EXPECT_LE(std::abs(yuv.U - c.U), 1) << c.Name << " U " << int(yuv.U);
    EXPECT_LE(std::abs(yuv.V - c.V), 1) << c.Name << " V " << int(yuv.V);
  }
}

// A picture of width x height, given as one colour per pixel (top row
// first), stored with bytesPerPixel and DIB row padding, bottom-up or not.
struct TPicture {
  std::vector<uint8_t> Bytes;
  const uint8_t* First = nullptr;  // what the converter gets
  ptrdiff_t Stride = 0;
};

TPicture Store(const std::vector<TColour>& pixels, int width, int height, int bpp,
               bool bottomUp) {
  TPicture p;
  const int row = ((width * bpp + 3) / 4) * 4;
  p.Bytes.assign(static_cast<size_t>(row) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    const int stored = bottomUp ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const TColour& c = pixels[y * width + x];
      uint8_t* px = &p.Bytes[static_cast<size_t>(stored) * row + x * bpp];
      px[0] = uint8_t(c.B);
      px[1] = uint8_t(c.G);
      px[2] = uint8_t(c.R);
      if (bpp == 4) px[3] = 0x55;
    }
  }
  p.First = bottomUp ? p.Bytes.data() + static_cast<size_t>(row) * (height - 1) : p.Bytes.data();
  p.Stride = bottomUp ? -row : row;
  return p;
}

struct TPlanes {
  std::vector<uint8_t> Y, U, V;
  TYuvPlanes Out;
  TPlanes(int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    Y.assign(size_t(w) * h, 0);
    U.assign(size_t(cw) * ch, 0);
    V.assign(size_t(cw) * ch, 0);
    Out.Y = Y.data();
    Out.U = U.data();
    Out.V = V.data();
    Out.StrideY = w;
    Out.StrideU = cw;
    Out.StrideV = cw;
  }
};

TEST(YuvConvert, LayoutsGiveTheSamePlanes) {
  // 3 x 3: a red top-left 2 x 2 block, a blue right column, a white bottom
  // row: odd edges in both directions.
  const TColour r{"r", 255, 0, 0, 0, 0, 0}, b{"b", 0, 0, 255, 0, 0, 0},
      w{"w", 255, 255, 255, 0, 0, 0};
  const std::vector<TColour> pixels = {r, r, b, r, r, b, w, w, w};
  struct TLayout {
    const char* Name;
    int Bpp;
    bool BottomUp;
  };
  const TLayout layouts[] = {{"32-bit top-down", 4, false}, {"32-bit bottom-up", 4, true},
                             {"24-bit top-down", 3, false}, {"24-bit bottom-up", 3, true}};
  for (const TLayout& l : layouts) {
    const TPicture pic = Store(pixels, 3, 3, l.Bpp, l.BottomUp);
    TPlanes planes(3, 3);
    ConvertBgrToI420(pic.First, pic.Stride, l.Bpp, 3, 3, planes.Out);
    const auto red = BgrToYuv(0, 0, 255), blue = BgrToYuv(255, 0, 0),
               white = BgrToYuv(255, 255, 255);
    const std::vector<uint8_t> wantY = {red.Y, red.Y, blue.Y, red.Y,  red.Y,
                                        blue.Y, white.Y, white.Y, white.Y};
    EXPECT_EQ(planes.Y, wantY) << l.Name;
    // Chroma: the red block; the blue column's two pixels; the white row's
    // two; the white corner alone.
    EXPECT_EQ(planes.U, (std::vector<uint8_t>{red.U, blue.U, white.U, white.U})) << l.Name;
    EXPECT_EQ(planes.V, (std::vector<uint8_t>{red.V, blue.V, white.V, white.V})) << l.Name;
  }
}

TEST(YuvConvert, ChromaIsTheMeanOfItsBlock) {
  // One 2 x 2 block: black, white, red, blue. The mean colour is
  // ((0+255+255+0)/4, (0+255+0+0)/4, (0+255+0+255)/4) in R, G, B.
  const std::vector<TColour> pixels = {{"k", 0, 0, 0, 0, 0, 0},
                                       {"w", 255, 255, 255, 0, 0, 0},
                                       {"r", 255, 0, 0, 0, 0, 0},
                                       {"b", 0, 0, 255, 0, 0, 0}};
  const TPicture pic = Store(pixels, 2, 2, 4, true);
  TPlanes planes(2, 2);
  ConvertBgrToI420(pic.First, pic.Stride, 4, 2, 2, planes.Out);
  const auto mean = BgrToYuv(128, 64, 128);
  EXPECT_EQ(planes.U[0], mean.U);
  EXPECT_EQ(planes.V[0], mean.V);
  EXPECT_EQ(planes.Y[0], BgrToYuv(0, 0, 0).Y);
  EXPECT_EQ(planes.Y[3], BgrToYuv(255, 0, 0).Y);
}

}  // namespace
