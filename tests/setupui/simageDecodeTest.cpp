// Decoding through the drawing library: files made by PIL and ImageMagick
// (tests/setupui/make_image_fixtures.py) must decode to the straight BGRA
// pixels those tools give.
#include "setup/ui/simage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/setupui/PixwellTestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

// The object that holds a picture's bytes for its codec.
struct TBytes : TObject {
  // The codec is created over this buffer, so the object has to live as long as the codec does.
  std::string Bytes;
};

struct TFrame {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // BGRA as the images hold them
};

// The fixture files are made once for the whole suite and kept in static members, because gtest
// builds a new fixture object for each test. SetUp then checks the script's result for every test.
class SImageDecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Fixtures = new testsupport::TTempFolder(true);
    // The command goes through a Unix shell, so both paths are converted to Unix form and quoted.
    testsupport::TUnixRunResult r = testsupport::RunUnixScript(
        "/usr/bin/python3 " +
        testsupport::ShellQuote(testsupport::UnixPath(testsupport::SourcePath(L"tests\\setupui\\make_image_fixtures.py"))) +
        " " + testsupport::ShellQuote(testsupport::UnixPath(Fixtures->Path())));
    // Kept so that SetUp can show the script's own message when it failed.
    FixturesOutput = r.Output;
    FixturesMade = r.ExitCode == 0;
  }
  static void TearDownTestSuite() {
    delete Fixtures;
    Fixtures = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on files that were not
    // made.
    ASSERT_TRUE(FixturesMade) << FixturesOutput;
    testsupport::BindPixwellForTests();
  }

  static std::string File(const std::wstring& name) { return testsupport::ReadFileBytes(Fixtures->File(name)); }

  // Reads the raw pixels stored beside a fixture as name.rgba: for each frame a 4-byte width, a
  // 4-byte height, then four bytes R, G, B, A per pixel. Frames follow one another until fewer
  // than 8 bytes are left, so a still picture gives one entry and an empty file none.
  static std::vector<TFrame> Reference(const std::wstring& name) {
    std::string bytes = File(name + L".rgba");
    std::vector<TFrame> frames;
    for (size_t pos = 0; pos + 8 <= bytes.size();) {
      TFrame f;
      memcpy(&f.Width, &bytes[pos], 4);
      memcpy(&f.Height, &bytes[pos + 4], 4);
      pos += 8;
      for (int32_t i = 0; i < f.Width * f.Height; ++i, pos += 4) {
        // Through uint8_t first: where char is signed, a byte of 0xFF would widen to 0xFFFFFFFF
        // and spill into the other channels.
        auto b = [&](int k) { return uint32_t(uint8_t(bytes[pos + k])); };
        // The bytes 10 20 30 FF become 0xFF102030, the layout of TImage::Pixels.
        f.Pixels.push_back((b(3) << 24) | (b(0) << 16) | (b(1) << 8) | b(2));
      }
      frames.push_back(f);
    }
    return frames;
  }

  // Every channel within tolerance; a transparent reference pixel needs only
  // alpha 0.
  static void ExpectPixels(const TImage& image, const TFrame& ref, int tolerance, const std::string& what) {
    // A failed ASSERT leaves only this function, not the test; it also keeps the loop from reading
    // past a smaller image.
    ASSERT_EQ(image.Width, ref.Width) << what;
    ASSERT_EQ(image.Height, ref.Height) << what;
    int bad = 0;
    // Stops after five wrong pixels, so a wholly wrong picture does not flood the output.
    for (int32_t i = 0; i < ref.Width * ref.Height && bad < 5; ++i) {
      uint32_t got = image.Pixels[i], want = ref.Pixels[size_t(i)];
      bool ok = (want >> 24) == 0 ? (got >> 24) == 0 : true;
      // Compares byte by byte, alpha included, so that a small difference in one channel cannot
      // borrow from the next.
      for (int shift = 0; shift < 32 && (want >> 24) != 0; shift += 8)
        ok = ok && std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) <= tolerance;
      if (!ok) {
        ++bad;
        ADD_FAILURE() << what << " pixel " << i % ref.Width << "," << i / ref.Width << std::hex << ": got " << got
                      << " want " << want;
      }
    }
  }

  static testsupport::TTempFolder* Fixtures;
  static bool FixturesMade;
  static std::string FixturesOutput;
};

testsupport::TTempFolder* SImageDecodeTest::Fixtures = nullptr;
bool SImageDecodeTest::FixturesMade = false;
std::string SImageDecodeTest::FixturesOutput;

}  // namespace

// Still pictures of every format; JPEG within 2 levels of PIL's decoding
// (the same libjpeg-turbo release, but not necessarily the same build
// options), 5- and 6-bit channels within 1 level (scaled, not bit-copied),
// the other lossless formats exactly.
TEST_F(SImageDecodeTest, StillPicturesDecodeToTheToolsPixels) {
  struct {
    const wchar_t* Name;
    int Tolerance;
  } files[] = {{L"rgba.png", 0},    {L"palette.png", 0},     {L"photo.jpg", 2},       {L"grey.jpg", 2},
               {L"rgb24.bmp", 0},   {L"pal8.bmp", 0},        {L"alpha32.bmp", 0},     {L"pal4.bmp", 0},
               {L"mono.bmp", 0},    {L"rgb565.bmp", 1},      {L"png-entries.ico", 0},
               {L"dib-entries.ico", 0}, {L"still.webp", 0}};
  for (const auto& f : files) {
    // Narrows character by character, which is enough for these ASCII names.
    std::string what(f.Name, f.Name + wcslen(f.Name));
    std::string bytes = File(f.Name);
    ASSERT_FALSE(bytes.empty()) << what;
    // Starts at 3 x 3, so the size checked later must come from the file.
    TImage image(3, 3, L"decoded");
    ASSERT_TRUE(image.LoadFromMemory(bytes.data(), int32_t(bytes.size()))) << what;
    ExpectPixels(image, Reference(f.Name)[0], f.Tolerance, what);
    if (std::wstring(f.Name) == L"photo.jpg") testsupport::SavePicture(image, L"decoded-photo");
  }
}

// Walks each animation forwards, past its end and by index, comparing the fully composited picture
// each time. Frames may depend on earlier ones, so a jump is only right if the missing frames are
// replayed.
TEST_F(SImageDecodeTest, AnimatedPicturesCompositeTheirFrames) {
  struct {
    const wchar_t* Name;
    std::vector<int32_t> Durations;
  } files[] = {{L"anim.gif", {0, 100, 200, 300, 400}}, {L"anim.webp", {100, 200, 300}}};
  for (const auto& f : files) {
    std::string what(f.Name, f.Name + wcslen(f.Name));
    auto data = std::make_unique<TBytes>();
    data->Bytes = File(f.Name);
    TPixwellHandle codec = Pixwell.PixwellCodecCreate(data->Bytes.data(), uint32_t(data->Bytes.size()));
    ASSERT_NE(codec, 0u) << what;
    // Moving the unique_ptr hands over the object without moving it, so the address given to the
    // codec stays valid.
    TMultiFrameImage image(codec, std::move(data), L"anim");
    std::vector<TFrame> reference = Reference(f.Name);
    ASSERT_EQ(image.FrameCount, int32_t(reference.size())) << what;
    // No frame is decoded yet; from -1 the first NextFrame arrives at frame 0.
    EXPECT_EQ(image.CurrentFrame, -1);
    for (size_t i = 0; i < reference.size(); ++i) {
      ASSERT_TRUE(image.NextFrame()) << what << " frame " << i;
      EXPECT_EQ(image.CurrentFrame, int32_t(i));
      EXPECT_EQ(image.Duration, f.Durations[i]) << what << " frame " << i;
      ExpectPixels(image, reference[i], 0, what + " frame " + std::to_string(i));
    }
    ASSERT_TRUE(image.NextFrame()) << "past the last frame comes frame 0";
    EXPECT_EQ(image.CurrentFrame, 0);
    ExpectPixels(image, reference[0], 0, what + " frame 0 again");
    // From frame 0 straight to 2, without asking for frame 1.
    ASSERT_TRUE(image.SelectFrame(2)) << "a jump back and forth re-composites";
    ExpectPixels(image, reference[2], 0, what + " frame 2 by jump");
    ASSERT_TRUE(image.SelectFrame(image.FrameCount)) << "the frame count selects frame 0";
    EXPECT_EQ(image.CurrentFrame, 0);
    ExpectPixels(image, reference[0], 0, what + " frame 0 by index");
  }
}

// A failed load returns false and also drops the old content: the 4 x 4 image ends as 0 x 0 with
// null Pixels, so a caller cannot go on showing the previous picture.
TEST_F(SImageDecodeTest, BadInputGivesAnEmptyImage) {
  std::string png = File(L"rgba.png");
  struct {
    std::string Bytes;
    const char* Name;
  } cases[] = {{File(L"garbage.png"), "PNG signature, no picture"},
               {File(L"huge.png"), "20000 x 20000 pixels claimed: refused before any allocation"},
               {png.substr(0, png.size() / 2), "truncated PNG"},
               {File(L"photo.jpg").substr(0, 200), "truncated JPEG"},
               {"BM" + std::string(60, '\xFF'), "BMP with a nonsense header"},
               {std::string("\0\0\1\0\1\0", 6) + std::string(16, '\xFF'), "ICO entry outside the file"},
               {"RIFF\x10\0\0\0WEBPVP8 ", "truncated WebP"},
               {"GIF89a", "GIF header only"},
               {"plain text", "no known signature"}};
  for (const auto& c : cases) {
    TImage image(4, 4, L"bad");
    EXPECT_FALSE(image.LoadFromMemory(c.Bytes.data(), int32_t(c.Bytes.size()))) << c.Name;
    EXPECT_EQ(image.Width, 0) << c.Name;
    EXPECT_EQ(image.Pixels, nullptr) << c.Name;
  }
  TImage image(4, 4, L"none");
  // The pointer is good but the length is 0: this counts as a failure too.
  EXPECT_FALSE(image.LoadFromMemory(png.data(), 0));
  EXPECT_EQ(image.Width, 0);
}

// Damaged files of every format (bytes changed, files cut short) never
// crash the decoders; whatever decodes has the size the codec reports.
TEST_F(SImageDecodeTest, DamagedFilesNeverCrash) {
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped; with them,
    // the remainders taken below would hardly vary.
    return seed >> 8;
  };
  for (const wchar_t* name : {L"rgba.png", L"photo.jpg", L"anim.gif", L"pal8.bmp", L"rgb565.bmp",
                              L"dib-entries.ico", L"png-entries.ico", L"still.webp", L"anim.webp"}) {
    std::string original = File(name);
    for (int round = 0; round < 400; ++round) {
      std::string bytes = original;
      // One round in three cuts the file; the others keep its length and overwrite bytes.
      if (round % 3 == 0) {
        // The remainder is below the old size, so the file always gets shorter and may become
        // empty.
        bytes.resize(next() % bytes.size());
      } else {
        // One to eight writes; a position can be hit twice or get the value it already had.
        for (int k = 0, n = 1 + int(next() % 8); k < n; ++k) bytes[next() % bytes.size()] = char(next());
      }
      TImage image(2, 2, L"damaged");
      if (image.LoadFromMemory(bytes.data(), int32_t(bytes.size()))) {
        ASSERT_GT(image.Width, 0);
        ASSERT_NE(image.Pixels, nullptr);
      } else {
        ASSERT_EQ(image.Width, 0);
      }
      // Goes to the codec directly as well, to reach the later frames of the animations.
      TPixwellHandle codec = Pixwell.PixwellCodecCreate(bytes.data(), uint32_t(bytes.size()));
      if (codec) {
        TCodecInfo info{};
        ASSERT_TRUE(Pixwell.PixwellCodecGetInfo(codec, &info));
        // Widened before multiplying, since a damaged header may claim sides whose product exceeds
        // 32 bits.
        std::vector<uint32_t> pixels(size_t(info.Width) * info.Height);
        // At most four frames, to bound the time over 9 files * 400 rounds. The buffer carries
        // over from frame to frame, with -1 as the previous index at frame 0. The result is not
        // checked: a damaged frame may fail, but must not crash.
        for (int32_t frame = 0; frame < std::min(info.FrameCount, 4); ++frame)
          Pixwell.PixwellCodecGetPixels(codec, pixels.data(), 0, frame, frame - 1);
        // Destroyed within the round, while the bytes it was created over still exist.
        Pixwell.PixwellCodecDestroy(codec);
      }
    }
  }
}
