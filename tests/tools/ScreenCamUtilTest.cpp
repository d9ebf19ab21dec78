// The screen-capture engine: the letterbox arithmetic, the [ScreenCam]
// settings with their clamps and default deletion, the movie file numbers,
// the grab of a window on the display into the 32-bit frame, and whole
// recordings through the project's XVID compressor driver (checked with the
// host's ffprobe), including the starts that must fail and leave no file,
// the pool of 40 buffers that drops frames once all of them wait, and the
// writer's priority.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/tools/ScreenCamUtil.h"
#include "common/IniUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestVideoCodec.h"
#include "tests/support/UnixShell.h"

namespace {

TEST(ScreenCamUtil, LetterboxKeepsTheAspectRatio) {
  struct TCase {
    const char* Name;
    int32_t FrameW, FrameH, AreaW, AreaH;
    TLetterbox Want;
  } cases[] = {
      {"wider area, bars left and right", 1280, 720, 1000, 600, {40, 0, 1200, 720}},
      {"same ratio fills the frame", 320, 240, 640, 480, {0, 0, 320, 240}},
      {"flatter area, bars top and bottom", 320, 240, 1000, 600, {0, 24, 320, 192}},
      {"tall area", 320, 240, 600, 1000, {88, 0, 144, 240}},
      {"empty area", 320, 240, 0, 600, {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TLetterbox got = LetterboxRect(c.FrameW, c.FrameH, c.AreaW, c.AreaH);
    EXPECT_EQ(got.X, c.Want.X) << c.Name;
    EXPECT_EQ(got.Y, c.Want.Y) << c.Name;
    EXPECT_EQ(got.Width, c.Want.Width) << c.Name;
    EXPECT_EQ(got.Height, c.Want.Height) << c.Name;
  }
}

TEST(ScreenCamUtil, StoredSizesAndRatesAreClamped) {
  struct TCase {
    const char* Name;
    const wchar_t* Lines;
    int32_t Width, Height, Rate;
  } cases[] = {
      {"nothing stored", L"", 320, 240, 15},
      {"zero rate would divide by zero", L"FrameRate=0\n", 320, 240, 5},
      {"negative rate would capture every tick", L"FrameRate=-4\n", 320, 240, 5},
      {"rate above the offered ones", L"FrameRate=60\n", 320, 240, 25},
      {"offered rate", L"FrameRate=20\n", 320, 240, 20},
      {"size not offered but in range", L"Width=800\nHeight=600\n", 800, 600, 15},
      {"odd width", L"Width=801\n", 800, 240, 15},
      {"zero size", L"Width=0\nHeight=0\n", 320, 240, 15},
      {"huge size", L"Width=5000\nHeight=4000\n", 1280, 768, 15},
  };
  testsupport::TTempFolder folder;
  for (const TCase& c : cases) {
    const std::wstring file = folder.File(L"client.ini");
    testsupport::WriteFileBytes(file, "");
    {
      TUnicodeIniFile ini(file);
      std::wstring lines = c.Lines;
      size_t start = 0;
      while (start < lines.size()) {
        const size_t end = lines.find(L'\n', start);
        const std::wstring line = lines.substr(start, end - start);
        const size_t eq = line.find(L'=');
        ini.WriteString(L"ScreenCam", line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
      }
      ini.FlushToFile();
    }
    TUnicodeIniFile ini(file);
    const TScreenCamSettings s = ReadScreenCamSettings(ini, L"C:\\Videos\\", FccXVID);
    EXPECT_EQ(s.Width, c.Width) << c.Name;
    EXPECT_EQ(s.Height, c.Height) << c.Name;
    EXPECT_EQ(s.FrameRate, c.Rate) << c.Name;
    EXPECT_EQ(s.FCCHandler, FccXVID) << c.Name;
    EXPECT_EQ(s.Path, L"C:\\Videos\\") << c.Name;
  }
}

TEST(ScreenCamUtil, ValuesEqualToTheirDefaultsLeaveNoKey) {
  testsupport::TTempFolder folder;
  const std::wstring file = folder.File(L"client.ini");
  testsupport::WriteFileBytes(file, "");
  TUnicodeIniFile ini(file);
  TScreenCamSettings s;
  s.Path = L"C:\\Videos\\";
  s.FCCHandler = FccXVID;
  s.FrameRate = 20;
  WriteScreenCamSettings(ini, s, L"C:\\Videos\\", FccXVID);
  EXPECT_EQ(ini.ReadString(L"ScreenCam", L"FrameRate", L""), L"20");
  for (const wchar_t* key : {L"Path", L"FCCHandler", L"Width", L"Height", L"UseFrame",
                             L"Frame_Left", L"Frame_Right"})
    EXPECT_FALSE(ini.ValueExists(L"ScreenCam", key)) << key;
  s.FrameRate = 15;
  s.Width = 1280;
  WriteScreenCamSettings(ini, s, L"C:\\Videos\\", FccXVID);
  EXPECT_FALSE(ini.ValueExists(L"ScreenCam", L"FrameRate"));
  EXPECT_EQ(ini.ReadString(L"ScreenCam", L"Width", L""), L"1280");
}

TEST(ScreenCamUtil, MovieFilesTakeTheLowestFreeNumber) {
  struct TCase {
    const char* Name;
    std::vector<const wchar_t*> Present;
    const wchar_t* Want;
  } cases[] = {
      {"empty folder", {}, L"Movie0.avi"},
      {"0 and 1 taken", {L"Movie0.avi", L"Movie1.avi"}, L"Movie2.avi"},
      {"only 1 taken", {L"Movie1.avi"}, L"Movie0.avi"},
  };
  for (const TCase& c : cases) {
    testsupport::TTempFolder folder;
    for (const wchar_t* name : c.Present) testsupport::WriteFileBytes(folder.File(name), "x");
    EXPECT_EQ(NextMovieFileName(folder.Path()), folder.File(c.Want)) << c.Name;
    EXPECT_EQ(NextMovieFileName(folder.Path() + L"\\"), folder.File(c.Want)) << c.Name;
  }
  EXPECT_EQ(NextMovieFileName(L"C:\\no such folder here"), L"");
}

// A top-most window filled with one colour.
class TColourWindow {
 public:
  // hatch: a pattern of lines in the colour on white instead.
  TColourWindow(const RECT& r, COLORREF colour, int hatch = -1) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    FClass = hatch < 0 ? L"ScreenCamTestColour" : L"ScreenCamTestHatch";
    wc.lpszClassName = FClass;
    FBrush = hatch < 0 ? CreateSolidBrush(colour) : CreateHatchBrush(hatch, colour);
    wc.hbrBackground = FBrush;
    RegisterClassW(&wc);
    FWnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP,
                           r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           wc.hInstance, nullptr);
    ShowWindow(FWnd, SW_SHOWNOACTIVATE);
    SetWindowPos(FWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UpdateWindow(FWnd);
  }
  // The class goes too: the next window of it brings a brush of its own.
  ~TColourWindow() {
    DestroyWindow(FWnd);
    UnregisterClassW(FClass, GetModuleHandleW(nullptr));
    DeleteObject(FBrush);
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  HWND Wnd() const { return FWnd; }

 private:
  HWND FWnd = nullptr;
  HBRUSH FBrush = nullptr;
  const wchar_t* FClass = nullptr;
};

struct TBgr {
  int B, G, R;
};
TBgr PixelAt(const TFrameGrabber& g, int x, int y) {
  const BITMAPINFOHEADER& h = g.Header();
  const uint8_t* p = g.Bits() + (static_cast<size_t>(h.biHeight - 1 - y) * h.biWidth + x) * 4;
  return {p[0], p[1], p[2]};
}

TEST(ScreenCamUtil, CaptureFrameLetterboxesTheScreenArea) {
  const RECT area{100, 100, 300, 220};  // 200 x 120 into 320 x 240: 320 x 192 at y 24
  TColourWindow window(area, RGB(0, 200, 0));
  TFrameGrabber grabber(320, 240);
  ASSERT_TRUE(grabber.Valid());
  EXPECT_EQ(grabber.Header().biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(grabber.Header().biBitCount, 32);
  EXPECT_EQ(grabber.Header().biSizeImage, 320u * 240u * 4u);
  TBgr centre{};
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the window shows
    window.Pump();
    ASSERT_TRUE(grabber.CaptureFrame(area));
    centre = PixelAt(grabber, 160, 120);
    if (centre.G == 200 && centre.R == 0) break;
    Sleep(100);
  }
  EXPECT_EQ(centre.G, 200);
  EXPECT_EQ(centre.R, 0);
  struct TPoint {
    const char* Name;
    int X, Y;
    bool Bar;
  } points[] = {{"top bar", 160, 10, true},         {"bottom bar", 160, 230, true},
                {"picture top", 160, 26, false},     {"picture bottom", 160, 213, false},
                {"picture left", 2, 120, false},     {"picture right", 317, 120, false}};
  for (const TPoint& p : points) {
    const TBgr px = PixelAt(grabber, p.X, p.Y);
    if (p.Bar)
      EXPECT_TRUE(px.B == 0 && px.G == 0 && px.R == 0) << p.Name;
    else
      EXPECT_EQ(px.G, 200) << p.Name;
  }
  EXPECT_FALSE(grabber.CaptureFrame(RECT{100, 100, 100, 220})) << "an empty area";
}

// Every pixel of the frame, enlarged, reduced or at its own size, is the
// source pixel under the centre of the picture pixel (as a stretching copy
// without blending picks it) and the bars are black, also when the same
// grabber captured an area of another shape before.
TEST(ScreenCamUtil, ScaledFramesPickTheNearestSourcePixel) {
  const RECT screen{60, 60, 460, 360};
  TColourWindow window(screen, RGB(200, 30, 90), HS_DIAGCROSS);
  for (int i = 0; i < 10; ++i) {
    window.Pump();
    Sleep(50);
  }
  struct TCase {
    const char* Name;
    RECT Area;
  } cases[] = {{"enlarged", {100, 100, 300, 220}},  // 200 x 120 into 320 x 240
               {"reduced", {60, 60, 460, 360}},     // 400 x 300
               {"own size", {70, 80, 390, 320}},    // 320 x 240
               {"tall", {100, 70, 180, 350}},       // 80 x 280: bars at the sides
               {"wide again", {100, 100, 300, 220}}};
  TFrameGrabber grabber(320, 240);
  ASSERT_TRUE(grabber.Valid());
  for (const TCase& c : cases) {
    const int w = c.Area.right - c.Area.left, h = c.Area.bottom - c.Area.top;
    TFrameGrabber source(w, h);  // the area pixel for pixel
    ASSERT_TRUE(source.CaptureFrame(c.Area)) << c.Name;
    ASSERT_TRUE(grabber.CaptureFrame(c.Area)) << c.Name;
    const TLetterbox box = LetterboxRect(320, 240, w, h);
    int wrong = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        TBgr want{0, 0, 0};
        if (x >= box.X && x < box.X + box.Width && y >= box.Y && y < box.Y + box.Height)
          want = PixelAt(source, (2 * (x - box.X) + 1) * w / (2 * box.Width),
                         (2 * (y - box.Y) + 1) * h / (2 * box.Height));
        const TBgr got = PixelAt(grabber, x, y);
        if (got.B != want.B || got.G != want.G || got.R != want.R) {
          if (wrong++ == 0) firstX = x, firstY = y;
        }
      }
    EXPECT_EQ(wrong, 0) << c.Name << ": first at " << firstX << "," << firstY;
  }
}

// Read through the browser window, a frame is the one read from the
// screen; a window that covers part of the area is recorded as the screen
// shows it, and so is an area that reaches past the window.
TEST(ScreenCamUtil, TheWindowsOwnPixelsAreReadOnlyWhereTheScreenShowsThem) {
  const RECT screen{60, 60, 460, 360};
  TColourWindow window(screen, RGB(30, 90, 200), HS_DIAGCROSS);
  for (int i = 0; i < 10; ++i) {
    window.Pump();
    Sleep(50);
  }
  const RECT area{100, 100, 300, 220};
  TFrameGrabber fromScreen(320, 240), fromWindow(320, 240);
  ASSERT_TRUE(fromScreen.CaptureFrame(area));
  ASSERT_TRUE(fromWindow.CaptureFrame(area, window.Wnd()));
  const size_t bytes = fromScreen.Header().biSizeImage;
  EXPECT_EQ(std::memcmp(fromScreen.Bits(), fromWindow.Bits(), bytes), 0) << "uncovered";
  const std::vector<uint8_t> uncovered(fromWindow.Bits(), fromWindow.Bits() + bytes);

  struct TCase {
    const char* Name;
    RECT Cover;  // a window over the area (empty: none)
    RECT Area;
  } cases[] = {{"covered", {150, 130, 250, 190}, area},
               {"past the window", {}, {400, 300, 520, 372}}};
  for (const TCase& c : cases) {
    std::unique_ptr<TColourWindow> cover;
    if (!IsRectEmpty(&c.Cover)) cover = std::make_unique<TColourWindow>(c.Cover, RGB(0, 200, 0));
    for (int i = 0; i < 10; ++i) {
      window.Pump();
      Sleep(50);
    }
    ASSERT_TRUE(fromScreen.CaptureFrame(c.Area)) << c.Name;
    ASSERT_TRUE(fromWindow.CaptureFrame(c.Area, window.Wnd())) << c.Name;
    EXPECT_EQ(std::memcmp(fromScreen.Bits(), fromWindow.Bits(), bytes), 0) << c.Name;
    if (cover) {
      EXPECT_NE(std::memcmp(uncovered.data(), fromWindow.Bits(), bytes), 0) << "the cover shows";
    }
  }
}

class ScreenCamRecordingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadVideoCodec()); }
};

TEST_F(ScreenCamRecordingTest, TheCodecIsListedAsTheDefaultCandidate) {
  const std::vector<TCodecData> codecs = EnumerateCodecs();
  bool found = false;
  std::string listed;
  for (const TCodecData& c : codecs) {
    for (wchar_t ch : c.Name) listed += static_cast<char>(ch);
    listed += "; ";
    EXPECT_NE(c.fccHandler, MakeFourCC('c', 'v', 'i', 'd'));
    EXPECT_NE(c.fccHandler, MakeFourCC('M', 'R', 'L', 'E'));
    if (c.fccHandler == FccXVID) {
      found = true;
      EXPECT_EQ(c.ShortName, L"xvid");
      EXPECT_EQ(c.Name, L"XVID MPEG-4 video [xvid]");
    }
  }
  EXPECT_TRUE(found) << "listed: " << listed;
}

TEST_F(ScreenCamRecordingTest, FramesBecomeADecodableMovie) {
  testsupport::TTempFolder folder(true);
  const std::wstring file = NextMovieFileName(folder.Path());
  const BITMAPINFOHEADER header = FrameHeader(320, 240);
  std::vector<uint8_t> frame(header.biSizeImage);
  {
    TScreenCamRecording recording;
    ASSERT_TRUE(recording.Start(file, FccXVID, 10, header));
    for (int n = 0; n < 8; ++n) {
      for (size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = uint8_t(20 * n);
        frame[i + 1] = 180;
        frame[i + 2] = 40;
      }
      ASSERT_TRUE(recording.AddFrame(frame.data(), header.biSizeImage));
      // Each frame is written before the next one comes (the writer is woken
      // per frame); ending the recording drops frames still queued.
      for (int wait = 0; wait < 500 && recording.FramesWritten() <= n; ++wait) Sleep(10);
    }
    EXPECT_EQ(recording.FramesWritten(), 8);
    EXPECT_FALSE(recording.WriterFailed());
  }  // closes the file
  const auto probe = testsupport::RunUnixScript(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_name,codec_tag_string,width,height,nb_read_frames "
      "-of default=noprint_wrappers=1 " + testsupport::ShellQuote(testsupport::UnixPath(file)));
  EXPECT_EQ(probe.Output,
            "codec_name=mpeg4\ncodec_tag_string=XVID\nwidth=320\nheight=240\nnb_read_frames=8\n");
}

// The writer raises itself to the highest priority when it starts and
// reads it back on its own thread before it reports the start; the
// recording tells what it read.
TEST_F(ScreenCamRecordingTest, TheWriterRunsAtTheHighestPriority) {
  testsupport::TTempFolder folder(true);
  TScreenCamRecording recording;
  EXPECT_EQ(recording.WriterPriority(), THREAD_PRIORITY_ERROR_RETURN) << "no writer yet";
  ASSERT_TRUE(recording.Start(NextMovieFileName(folder.Path()), FccXVID, 10, FrameHeader(320, 240)));
  EXPECT_EQ(recording.WriterPriority(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL)
      << "the user-interface thread keeps its own";
}

// The pool holds 40 frames: with a writer that gives none back (its
// compressor failed on the first frame, which it keeps), 39 more frames
// find a free buffer and the next one is dropped, not queued without bound.
TEST_F(ScreenCamRecordingTest, FramesBeyondTheFortyBuffersAreDropped) {
  testsupport::TTempFolder folder(true);
  const BITMAPINFOHEADER header = FrameHeader(320, 240);
  const std::vector<uint8_t> frame(header.biSizeImage, 90);
  SetEnvironmentVariableW(L"VEL_XVID_FAIL_AFTER", L"0");
  TScreenCamRecording recording;
  const bool started = recording.Start(NextMovieFileName(folder.Path()), FccXVID, 10, header);
  SetEnvironmentVariableW(L"VEL_XVID_FAIL_AFTER", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(recording.AddFrame(frame.data(), header.biSizeImage));
  for (int wait = 0; wait < 500 && !recording.WriterFailed(); ++wait) Sleep(10);
  ASSERT_TRUE(recording.WriterFailed()) << "the compressor failed on the first frame";
  for (int n = 1; n < TScreenCamRecording::PoolSize; ++n)
    EXPECT_TRUE(recording.AddFrame(frame.data(), header.biSizeImage)) << "frame " << n;
  EXPECT_FALSE(recording.AddFrame(frame.data(), header.biSizeImage)) << "all 40 buffers wait";
  EXPECT_EQ(recording.FramesAdded(), 40);
  EXPECT_EQ(recording.FramesDropped(), 1);
  EXPECT_EQ(recording.FramesWritten(), 0);
}

// A writer that dies in its set-up, before it reports its start either
// way, ends the start's wait through its thread handle, long before the
// wait's limit; the driver and the AVI library serve the next recording.
// (The dead writer still holds its file open, so that one may stay.)
TEST_F(ScreenCamRecordingTest, AWriterThatDiesBeforeItStartsEndsTheWait) {
  testsupport::TTempFolder folder(true);
  const BITMAPINFOHEADER header = FrameHeader(320, 240);
  {
    TScreenCamRecording recording;
    SetEnvironmentVariableW(L"VEL_XVID_EXIT_ON_FORMAT", L"1");
    const DWORD start = GetTickCount();
    const bool started = recording.Start(folder.File(L"Movie0.avi"), FccXVID, 10, header);
    const DWORD waited = GetTickCount() - start;
    SetEnvironmentVariableW(L"VEL_XVID_EXIT_ON_FORMAT", nullptr);
    EXPECT_FALSE(started);
    EXPECT_LT(waited, TScreenCamRecording::StartWaitMs / 2) << "the start did not wait for its limit";
    std::vector<uint8_t> frame(header.biSizeImage);
    EXPECT_FALSE(recording.AddFrame(frame.data(), header.biSizeImage)) << "nothing records";
  }
  TScreenCamRecording next;
  ASSERT_TRUE(next.Start(folder.File(L"Movie1.avi"), FccXVID, 10, header));
  EXPECT_EQ(next.WriterPriority(), THREAD_PRIORITY_HIGHEST);
}

TEST_F(ScreenCamRecordingTest, AFailedStartLeavesNoFile) {
  struct TCase {
    const char* Name;
    uint32_t Fcc;
    int32_t Rate;
    bool MissingFolder;
  } cases[] = {
      {"compressor not installed", MakeFourCC('Q', 'Q', 'Q', 'Q'), 15, false},
      {"folder missing", FccXVID, 15, true},
      {"no frame rate", FccXVID, 0, false},
  };
  testsupport::TTempFolder folder;
  for (const TCase& c : cases) {
    const std::wstring file =
        c.MissingFolder ? folder.File(L"gone\\Movie0.avi") : folder.File(L"Movie0.avi");
    TScreenCamRecording recording;
    EXPECT_FALSE(recording.Start(file, c.Fcc, c.Rate, FrameHeader(320, 240))) << c.Name;
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << c.Name;
    EXPECT_FALSE(recording.AddFrame(nullptr, 0)) << c.Name;
  }
}

}  // namespace
