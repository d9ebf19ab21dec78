// The compressor driver xvidvfw.dll through the platform's compressor
// manager: found by enumeration and opened by its FourCC once registered
// as "vidc.XVID" under HKLM's drivers32 key (the test prefix has no such
// entry; the compressor manager does not read one under HKCU), the formats
// it accepts, key frames exactly as asked, and whole AVI files written
// through the AVI file library's compressed stream, which the host's
// ffprobe must report as mpeg4 with the tag XVID and ffmpeg must decode
// frame for frame with the picture in place.
#include <gtest/gtest.h>
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

// Exercises a video compressor driver through the Video for Windows API, from enumeration up to
// complete AVI files. The suite's setup writes the registry entry first, and each test relies on
// it, because the driver is found by its FourCC. THic holds an opened compressor for the length of
// a test, RgbHeader describes an input frame and Picture fills pixels to match, with a block whose
// position depends on the frame number. WriteAvi sends such pictures through a compressed stream,
// and the last test has outside tools decode the file and compares colours at chosen points.
constexpr DWORD Fcc(char a, char b, char c, char d) { return mmioFOURCC(a, b, c, d); }
const DWORD XvidFcc = Fcc('X', 'V', 'I', 'D');

class CompressorDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise. The entry written below is not removed
    // after the suite, so it stays in the prefix.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t name[] = L"xvidvfw.dll";
    // REG_SZ data is counted in bytes with the terminating null: 12 wide characters, 24 bytes.
    ASSERT_EQ(RegSetValueExW(key, L"vidc.XVID", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                             sizeof(name)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

// An opened compressor, closed on destruction.
struct THic {
  HIC H;
  // ICOpen answers null when no driver takes the FourCC, so tests check H before using it.
  explicit THic(UINT mode) : H(ICOpen(ICTYPE_VIDEO, XvidFcc, mode)) {}
  ~THic() {
    if (H) ICClose(H);
  }
};

BITMAPINFOHEADER RgbHeader(LONG w, LONG h, WORD bits, DWORD compression = BI_RGB) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof(b);
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  // Rows are padded to whole 32-bit words: 352 pixels of 24 bits give 264 words, 1056 bytes, and
  // 288 rows make 304128 bytes. The height's sign only tells the row order, so it is dropped here.
  b.biSizeImage = ((w * bits + 31) / 32) * 4 * std::labs(h);
  return b;
}

// The test picture of frame n: a grey field and a green 64 x 64 block whose
// left edge is at 32 + 4n and top at 48 (top-down coordinates), stored as
// the header says (bottom-up when its height is positive).
std::vector<uint8_t> Picture(const BITMAPINFOHEADER& b, int n) {
  // Needs a header of 24 or 32 bits, since three colour bytes are written for each pixel.
  const int w = b.biWidth, h = std::labs(b.biHeight), bpp = b.biBitCount / 8;
  const int row = ((w * b.biBitCount + 31) / 32) * 4;
  std::vector<uint8_t> bytes(static_cast<size_t>(row) * h);
  for (int y = 0; y < h; ++y) {
    // y counts from the top of the picture; with a height of +240, row 0 is stored as row 239.
    const int stored = b.biHeight > 0 ? h - 1 - y : y;
    for (int x = 0; x < w; ++x) {
      const bool block = x >= 32 + 4 * n && x < 96 + 4 * n && y >= 48 && y < 112;
      uint8_t* p = &bytes[static_cast<size_t>(stored) * row + x * bpp];
      p[0] = block ? 40 : 128;   // blue
      p[1] = block ? 200 : 128;  // green
      p[2] = block ? 30 : 128;   // red
      if (bpp == 4) p[3] = 0;
    }
  }
  return bytes;
}

TEST_F(CompressorDriver, EnumeratedAndOpenedByItsFourCC) {
  bool listed = false;
  for (DWORD i = 0;; ++i) {
    ICINFO info{};
    // Pins the structure's layout, because the size goes to the driver in dwSize and is compared
    // with ICGetInfo's answer below.
    static_assert(sizeof(ICINFO) == 568, "the documented ICINFO size");
    info.dwSize = sizeof(info);
    // A small number in place of a FourCC is taken as an index, and the call fails past the last
    // driver, which ends the loop.
    if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
    // Either case of the tag counts in the list, whereas the opened driver must report the
    // upper-case one.
    if (info.fccHandler == XvidFcc || info.fccHandler == Fcc('x', 'v', 'i', 'd')) listed = true;
  }
  EXPECT_TRUE(listed) << "ICInfo does not list the registered compressor";

  THic hic(ICMODE_FASTCOMPRESS);
  ASSERT_NE(hic.H, nullptr);
  ICINFO info{};
  info.dwSize = sizeof(info);
  // The answer is the number of bytes filled in, so a full structure is expected.
  ASSERT_EQ(ICGetInfo(hic.H, &info, sizeof(info)), static_cast<LRESULT>(sizeof(info)));
  EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(info.fccHandler, XvidFcc);
  EXPECT_STREQ(info.szName, L"xvid");
  // With this flag the driver keeps the previous frame itself, which is why the key frame test can
  // pass null for it.
  EXPECT_NE(info.dwFlags & VIDCF_FASTTEMPORALC, 0u);
  // Quality runs from 0 to 10000, so this is 85 percent.
  EXPECT_EQ(ICGetDefaultQuality(hic.H), 8500u);
  // These two only ask whether a dialog exists; no window is opened.
  EXPECT_EQ(ICQueryConfigure(hic.H), TRUE);
  EXPECT_EQ(ICQueryAbout(hic.H), FALSE);
}

TEST_F(CompressorDriver, AcceptsUncompressedEvenSizedFramesOnly) {
  // The odd rows change a single side, and 8192 x 16 has even sides and an accepted depth, so its
  // refusal comes from the width.
  struct TCase {
    const char* Name;
    BITMAPINFOHEADER In;
    bool Accepted;
  } cases[] = {
      {"32-bit bottom-up", RgbHeader(320, 240, 32), true},
      {"24-bit top-down", RgbHeader(352, -288, 24), true},
      {"16-bit", RgbHeader(320, 240, 16), false},
      {"8-bit", RgbHeader(320, 240, 8), false},
      {"bit fields", RgbHeader(320, 240, 32, BI_BITFIELDS), false},
      {"odd width", RgbHeader(321, 240, 32), false},
      {"odd height", RgbHeader(320, 239, 32), false},
      {"empty", RgbHeader(0, 0, 32), false},
      {"too wide", RgbHeader(8192, 16, 32), false},
  };
  THic hic(ICMODE_COMPRESS);
  ASSERT_NE(hic.H, nullptr);
  for (const TCase& c : cases) {
    const BITMAPINFO* in = reinterpret_cast<const BITMAPINFO*>(&c.In);
    // A null output format asks about the input alone. ICCompressGetFormat below must come to the
    // same verdict.
    EXPECT_EQ(ICCompressQuery(hic.H, in, nullptr) == ICERR_OK, c.Accepted) << c.Name;
    BITMAPINFOHEADER out{};
    const LRESULT rc = ICCompressGetFormat(hic.H, in, reinterpret_cast<BITMAPINFO*>(&out));
    EXPECT_EQ(rc == ICERR_OK, c.Accepted) << c.Name;
    // A refused input has no output format to examine.
    if (!c.Accepted) continue;
    EXPECT_EQ(out.biCompression, XvidFcc) << c.Name;
    EXPECT_EQ(out.biWidth, c.In.biWidth) << c.Name;
    // The compressed format has a positive height even for top-down input: -288 becomes 288.
    EXPECT_EQ(out.biHeight, std::labs(c.In.biHeight)) << c.Name;
    // The format the driver proposes must be accepted when offered back with the same input.
    EXPECT_EQ(ICCompressQuery(hic.H, in, reinterpret_cast<BITMAPINFO*>(&out)), ICERR_OK)
        << c.Name;
  }
}

TEST_F(CompressorDriver, KeyFramesComeExactlyWhenAsked) {
  THic hic(ICMODE_COMPRESS);
  ASSERT_NE(hic.H, nullptr);
  BITMAPINFOHEADER in = RgbHeader(320, 240, 32);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(ICCompressGetFormat(hic.H, reinterpret_cast<BITMAPINFO*>(&in),
                                reinterpret_cast<BITMAPINFO*>(&out)),
            ICERR_OK);
  ASSERT_EQ(ICCompressBegin(hic.H, reinterpret_cast<BITMAPINFO*>(&in),
                            reinterpret_cast<BITMAPINFO*>(&out)),
            ICERR_OK);
  // The driver's own upper bound for one compressed frame, so a single buffer serves all frames.
  std::vector<uint8_t> buffer(ICCompressGetSize(hic.H, reinterpret_cast<BITMAPINFO*>(&in),
                                                reinterpret_cast<BITMAPINFO*>(&out)));
  ASSERT_GT(buffer.size(), 0u);
  // Asked: a key frame at 0 and 3; the scene jumps at 5 (no key frame of
  // the encoder's own for it).
  const bool asked[] = {true, false, false, true, false, false, false};
  // From frame 4 to 5 the block's left edge jumps from 48 to 152, so the old and new blocks do not
  // even overlap.
  const int shift[] = {0, 1, 2, 3, 4, 30, 31};
  for (int n = 0; n < 7; ++n) {
    const std::vector<uint8_t> pixels = Picture(in, shift[n]);
    DWORD ckid = 0, flags = 0;
    // Cleared so that the size checked below comes from this call and not from the frame before.
    out.biSizeImage = 0;
    // The flag is passed just for the frames asked for. The last two nulls are the previous
    // frame's format and pixels, and the 0 after n requests no particular frame size.
    ASSERT_EQ(ICCompress(hic.H, asked[n] ? ICCOMPRESS_KEYFRAME : 0, &out, buffer.data(), &in,
                         const_cast<uint8_t*>(pixels.data()), &ckid, &flags, n, 0, ICQUALITY_DEFAULT,
                         nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK))
        << "frame " << n;
    EXPECT_GT(out.biSizeImage, 0u) << "frame " << n;
    // Compared for equality, so a missing key frame fails as well as one nobody asked for.
    EXPECT_EQ((flags & AVIIF_KEYFRAME) != 0, asked[n]) << "frame " << n;
  }
  EXPECT_EQ(ICCompressEnd(hic.H), ICERR_OK);
  // Without BEGIN there is no encoder to compress with.
  const std::vector<uint8_t> pixels = Picture(in, 0);
  DWORD flags = 0;
  // Even a key frame, which needs no earlier picture, must be refused after ICCompressEnd.
  EXPECT_NE(ICCompress(hic.H, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &in,
                       const_cast<uint8_t*>(pixels.data()), nullptr, &flags, 0, 0, 0, nullptr,
                       nullptr),
            static_cast<DWORD>(ICERR_OK));
}

// Rate is in frames per second, because WriteAvi sets the time scale to 1.
struct TAviCase {
  const char* Name;
  LONG Width, Height;  // height < 0: top-down input
  WORD Bits;
  DWORD Rate;
  int Frames;
};

// Writes the case's frames into file through a compressed stream of the
// AVI file library, as a recording program does; "" or what failed.
std::string WriteAvi(const std::wstring& file, const TAviCase& c) {
  // Paired with AVIFileExit at the end; failures are recorded in a string instead of returning
  // early, so the releases run on every path.
  AVIFileInit();
  PAVIFILE avi = nullptr;
  PAVISTREAM stream = nullptr, compressed = nullptr;
  std::string failed;
  BITMAPINFOHEADER header = RgbHeader(c.Width, c.Height, c.Bits);
  if (AVIFileOpenW(&avi, file.c_str(), OF_WRITE | OF_CREATE, nullptr) != 0) {
    failed = "AVIFileOpenW";
  } else {
    AVISTREAMINFOW info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = XvidFcc;
    // Rate divided by scale is the frame rate: 15 over 1 is what ffprobe later prints as 15/1.
    info.dwScale = 1;
    info.dwRate = c.Rate;
    // Four bytes per pixel are enough for both depths: 405504 bytes for 352 x 288, where the
    // 24-bit picture takes 304128.
    info.dwSuggestedBufferSize = c.Width * std::labs(c.Height) * 4;
    // -1 selects the driver's default quality.
    info.dwQuality = static_cast<DWORD>(-1);
    SetRect(&info.rcFrame, 0, 0, c.Width, std::labs(c.Height));
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = XvidFcc;
    options.dwKeyFrameEvery = 5;
    options.dwQuality = static_cast<DWORD>(-1);
    // The key frame interval above counts only when AVICOMPRESSF_KEYFRAMES is set.
    options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    // The order matters: the compressed stream wraps the plain one, and it must know the
    // uncompressed input format before the first frame is written to it.
    if (AVIFileCreateStreamW(avi, &stream, &info) != 0) {
      failed = "AVIFileCreateStreamW";
    } else if (AVIMakeCompressedStream(&compressed, stream, &options, nullptr) != 0) {
      failed = "AVIMakeCompressedStream";
    } else if (AVIStreamSetFormat(compressed, 0, &header, sizeof(header)) != 0) {
      failed = "AVIStreamSetFormat";
    } else {
      // Stops at the first failure, so the message names the frame that caused it.
      for (int n = 0; n < c.Frames && failed.empty(); ++n) {
        std::vector<uint8_t> pixels = Picture(header, n);
        if (AVIStreamWrite(compressed, n, 1, pixels.data(), static_cast<LONG>(pixels.size()),
                           AVIIF_KEYFRAME, nullptr, nullptr) != 0)
          failed = "AVIStreamWrite " + std::to_string(n);
      }
    }
  }
  // Released in the reverse order of creation, and only what was created. The file has to be
  // closed before returning, because the caller reads it with other programs.
  if (compressed) AVIStreamRelease(compressed);
  if (stream) AVIStreamRelease(stream);
  if (avi) AVIFileRelease(avi);
  AVIFileExit();
  return failed;
}

struct TRgb {
  int R, G, B;
};

bool Near(const TRgb& got, const TRgb& want, int tolerance) {
  return std::abs(got.R - want.R) <= tolerance && std::abs(got.G - want.G) <= tolerance &&
         std::abs(got.B - want.B) <= tolerance;
}

TEST_F(CompressorDriver, AviFilesDecodeFrameForFrame) {
  // Both cases run past the key frame interval of 5, and between them cover both row orders and
  // both pixel sizes.
  const TAviCase cases[] = {{"32-bit bottom-up 320x240 at 15", 320, 240, 32, 15, 12},
                            {"24-bit top-down 352x288 at 25", 352, -288, 24, 25, 9}};
  testsupport::TTempFolder folder(true);
  for (const TAviCase& c : cases) {
    const std::wstring avi = folder.File(L"Movie.avi");
    const std::wstring raw = folder.File(L"frames.rgb");
    // The cases share file names. Without -y and with -nostdin, ffmpeg refuses to overwrite an
    // existing output, so the earlier case's files must go.
    DeleteFileW(avi.c_str());
    DeleteFileW(raw.c_str());
    ASSERT_EQ(WriteAvi(avi, c), "") << c.Name;
    const std::string a = testsupport::ShellQuote(testsupport::UnixPath(avi));
    const std::string r = testsupport::ShellQuote(testsupport::UnixPath(raw));
    // -count_frames makes ffprobe decode the stream and count, so nb_read_frames does not rest on
    // the file's header.
    const auto probe = testsupport::RunUnixScript(
        "ffprobe -v error -select_streams v -count_frames -show_entries "
        "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames "
        "-of default=noprint_wrappers=1 " + a);
    ASSERT_EQ(probe.ExitCode, 0) << c.Name << ": " << probe.Output;
    const int w = c.Width, h = std::labs(c.Height);
    const std::string want = "codec_name=mpeg4\ncodec_tag_string=XVID\nwidth=" +
                             std::to_string(w) + "\nheight=" + std::to_string(h) +
                             "\nr_frame_rate=" + std::to_string(c.Rate) + "/1\nnb_read_frames=" +
                             std::to_string(c.Frames) + "\n";
    EXPECT_EQ(probe.Output, want) << c.Name;
    // Every frame decodes without a word from the decoder.
    const auto decode = testsupport::RunUnixScript(
        "ffmpeg -v error -nostdin -i " + a + " -f rawvideo -pix_fmt rgb24 " + r);
    ASSERT_EQ(decode.ExitCode, 0) << c.Name << ": " << decode.Output;
    EXPECT_EQ(decode.Output, "") << c.Name;
    const std::string frames = testsupport::ReadFileBytes(raw);
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    // Guards the indexing below: 320 x 240 gives 230400 bytes per frame, 2764800 for 12 frames.
    ASSERT_EQ(frames.size(), frameBytes * c.Frames) << c.Name;
    for (int n = 0; n < c.Frames; ++n) {
      // The decoded rgb24 has no row padding and its top row comes first, whatever order the input
      // had. A flipped 240-row picture would have its block at rows 128 to 191, leaving grey at
      // the row 80 sampled below.
      auto at = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uint8_t*>(frames.data()) + frameBytes * n +
                        (static_cast<size_t>(y) * w + x) * 3;
        return TRgb{p[0], p[1], p[2]};
      };
      // Red first here, while Picture stores blue first: its bytes 40, 200, 30 are this green.
      const TRgb green{30, 200, 40}, grey{128, 128, 128};
      // The first point is the block's centre, 32 pixels from each edge, and moves with it: x is
      // 64 in frame 0 and 108 in frame 11. The other two lie in the grey field.
      const TRgb inBlock = at(64 + 4 * n, 80), above = at(64 + 4 * n, 20),
                 corner = at(w - 20, h - 20);
      // Lossy compression and the colour conversion shift values a little, so colours are compared
      // within a tolerance.
      EXPECT_TRUE(Near(inBlock, green, 24)) << c.Name << " frame " << n << ": " << inBlock.R
                                            << "," << inBlock.G << "," << inBlock.B;
      EXPECT_TRUE(Near(above, grey, 12)) << c.Name << " frame " << n;
      EXPECT_TRUE(Near(corner, grey, 12)) << c.Name << " frame " << n;
    }
  }
}

}  // namespace
