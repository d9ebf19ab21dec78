// End to end: the screen capture of the real client against the local game
// site. With only its button shown, the idle button shows its picture; a
// click on it starts a recording of the main tab's browser area (the status
// panel shows while it runs), a second click stops it after a few seconds. The movie in the
// videos folder is read by Debian's ffprobe and ffmpeg: one mpeg4 stream
// tagged XVID at the stored size and rate, every frame decodes, a frame of
// the middle (saved as a PNG) shows the game page's green block where the
// letterbox puts it and black bars where the aspect ratios differ.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "client/tools/ScreenCamUtil.h"
#include "common/FileUtil.h"
#include "common/TextConvert.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

// The recording's frame and rate (stored in the settings file).
constexpr int FrameW = 640, FrameH = 480, Rate = 10;
// How long the test lets it record.
constexpr DWORD RecordMs = 5000;

// What jpeg_probe.py tells of a picture (any format its library reads).
struct TPictureProbe {
  std::string Format;
  int Width = 0, Height = 0, Green = 0, R = -1, G = -1, B = -1;
  std::string Output;
};

std::string Quoted(const std::wstring& file) {
  return testsupport::ShellQuote(testsupport::UnixPath(file));
}

TPictureProbe ProbePicture(const std::wstring& file, int x, int y) {
  TPictureProbe probe;
  const testsupport::TUnixRunResult run = testsupport::RunUnixScript(
      "/usr/bin/python3 " + Quoted(std::wstring(VEL_SOURCE_DIR) + L"\\tests\\e2e\\jpeg_probe.py") + " " +
      Quoted(file) + " " + std::to_string(x) + " " + std::to_string(y));
  probe.Output = run.Output;
  if (run.ExitCode != 0) return probe;
  std::istringstream fields(run.Output);
  fields >> probe.Format >> probe.Width >> probe.Height >> probe.Green >> probe.R >> probe.G >> probe.B;
  return probe;
}

// The codec beside the program, and its driver registered for the machine
// (the platform reads the drivers of the machine only).
void PrepareCodec(const testsupport::TTempFolder& folder) {
  for (const wchar_t* dll : {L"xvidcore.dll", L"xvidvfw.dll"})
    ASSERT_TRUE(CopyFileW((GetExeFolder() + dll).c_str(), folder.File(dll).c_str(), FALSE))
        << testsupport::UnixPath(GetExeFolder() + dll);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t name[] = L"xvidvfw.dll";
  RegSetValueExW(key, L"vidc.XVID", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
  RegCloseKey(key);
}

class ScreenCamSiteTest : public VelClientMainRoadTest {
 protected:
  static std::wstring Videos() { return TScreenCamInstance::GetDefaultPath(); }


  // The visible panels of the main window that are 190 pixels wide (the
  // status panel of a recording).
  static int StatusPanelsShown(HWND main) {
    int shown = 0;
    for (HWND panel : VisibleChildrenOf(main, L"TPanel")) {
      RECT r;
      GetWindowRect(panel, &r);
      if (r.right - r.left == 190) ++shown;
    }
    return shown;
  }

  // The pixels of the rightmost tool button (26 x 31, 1 pixel from the
  // panel's right edge) that differ from the panel beside it: a button
  // without a picture is a blank flat square that a player cannot see.
  static int ButtonPixelsDrawn(HWND main, HWND panel) {
    const testsupport::TWindowShot shot = testsupport::ShootWindow(main);
    RECT r{};
    GetClientRect(panel, &r);
    MapWindowPoints(panel, main, reinterpret_cast<POINT*>(&r), 2);
    if (r.left < 0 || r.top < 0 || r.right > shot.Width || r.bottom > shot.Height || r.right - r.left < 40)
      return 0;
    const uint32_t background = shot.At(r.right - 32, (r.top + r.bottom) / 2) & 0xFFFFFF;
    int drawn = 0;
    for (int y = r.top + 4; y < r.bottom - 4; ++y)
      for (int x = r.right - 23; x < r.right - 5; ++x)
        if ((shot.At(x, y) & 0xFFFFFF) != background) ++drawn;
    return drawn;
  }

  // A click on the rightmost tool button (the only one shown), as the
  // panel that holds it receives it.
  static void ClickTheButton(HWND panel) {
    RECT r;
    GetClientRect(panel, &r);
    const LPARAM at = MAKELPARAM(r.right - 14, r.bottom / 2);
    PostMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(panel, WM_LBUTTONUP, 0, at);
  }
};

TEST_F(ScreenCamSiteTest, TheButtonRecordsTheGamePageIntoAMovieThatDecodes) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  ForceFolder(Videos());
  for (const std::wstring& name : FilesIn(Videos(), L"Movie*.avi")) DeleteFileW((Videos() + name).c_str());
  StartSite(false);
  PrepareFolder();
  PrepareCodec(Folder);
  ShowOnlyTheButton("ScreenCamSpeedButton");
  {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[ScreenCam]\r\nWidth=" + std::to_string(FrameW) + "\r\nHeight=" + std::to_string(FrameH) +
           "\r\nFrameRate=" + std::to_string(Rate) + "\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }

  SIZE area{};
  bool panelWhileRecording = false, panelAfter = true;
  DWORD recorded = 0;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    int32_t green = 0;
    testsupport::TWindowShot shot;
    for (int i = 0; i < 150 && green < 160 * 160 / 2; ++i) {
      Sleep(200);
      shot = testsupport::ShootWindow(main);
      green = static_cast<int32_t>(std::count_if(shot.Pixels.begin(), shot.Pixels.end(), IsBlockGreen));
    }
    ASSERT_GE(green, 160 * 160 / 2) << "the game page shows";
    if (HWND browser = VisibleChildOf(main, L"VelCefBrowserWindow")) {
      RECT r{};
      GetClientRect(browser, &r);
      area = SIZE{r.right, r.bottom};
    }
    HWND panel = ToolButtonsPanel(main);
    ASSERT_NE(panel, nullptr) << "the main window's tool buttons";
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-idle.png");
    EXPECT_GE(ButtonPixelsDrawn(main, panel), 40) << "the idle button shows its picture";
    SetForegroundWindow(main);
    ClickTheButton(panel);
    const DWORD start = GetTickCount();
    for (int i = 0; i < 50 && !panelWhileRecording; ++i) {
      Sleep(100);
      panelWhileRecording = StatusPanelsShown(main) > 0;
    }
    Sleep(RecordMs - std::min<DWORD>(RecordMs, GetTickCount() - start));
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-recording.png");
    ClickTheButton(panel);
    for (int i = 0; i < 50 && panelAfter; ++i) {
      Sleep(100);
      panelAfter = StatusPanelsShown(main) > 0;
    }
    recorded = GetTickCount() - start;
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(panelWhileRecording) << "the status panel shows while the recording runs\n" << Log();
  EXPECT_FALSE(panelAfter) << "the status panel hides when it stops";

  const std::vector<std::wstring> movies = FilesIn(Videos(), L"Movie*.avi");
  ASSERT_EQ(movies, std::vector<std::wstring>{L"Movie0.avi"}) << TextToUtf8(Videos()) << "\n" << Log();
  // Copied into the build folder, which the host's tools reach.
  const std::wstring movie = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-Movie0.avi";
  ASSERT_TRUE(CopyFileW((Videos() + movies.front()).c_str(), movie.c_str(), FALSE));
  const auto probe = testsupport::RunUnixScript(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames "
      "-of default=noprint_wrappers=1 " + Quoted(movie));
  ASSERT_EQ(probe.ExitCode, 0) << probe.Output;
  EXPECT_NE(probe.Output.find("codec_name=mpeg4\ncodec_type=video\ncodec_tag_string=XVID\nwidth=" +
                              std::to_string(FrameW) + "\nheight=" + std::to_string(FrameH) +
                              "\nr_frame_rate=" + std::to_string(Rate) + "/1\n"),
            std::string::npos)
      << probe.Output;
  EXPECT_EQ(Count(probe.Output, "codec_type="), 1u) << "one stream: " << probe.Output;
  const size_t at = probe.Output.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos) << probe.Output;
  const int frames = std::stoi(probe.Output.substr(at + 15));
  // The frames due between the two clicks, as the test's clock saw them;
  // the client's clicks may come a little later than the test's messages.
  const int due = static_cast<int>(recorded * Rate / 1000);
  EXPECT_GE(frames, due / 2) << "recorded for " << recorded << " ms";
  EXPECT_LE(frames, due + Rate) << "recorded for " << recorded << " ms";

  // Every frame decodes; one of the middle is saved for a person to see.
  const std::wstring png = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-frame.png";
  DeleteFileW(png.c_str());
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + Quoted(movie) + " -f null - && ffmpeg -nostdin -v error -y -i " +
      Quoted(movie) + " -vf select='eq(n\\," + std::to_string(frames / 2) + ")' -frames:v 1 " +
      Quoted(png));
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  ASSERT_EQ(decode.Output, "") << "every frame decodes without an error";

  // The block of the page (40..200 x 60..220) where the letterbox puts it.
  ASSERT_GT(area.cx, 0);
  const TLetterbox box = LetterboxRect(FrameW, FrameH, area.cx, area.cy);
  const double scale = static_cast<double>(box.Width) / area.cx;
  const int blockX = box.X + static_cast<int>(std::lround(120 * scale));
  const int blockY = box.Y + static_cast<int>(std::lround(140 * scale));
  const TPictureProbe frame = ProbePicture(png, blockX, blockY);
  EXPECT_EQ(frame.Format, "PNG") << frame.Output;
  EXPECT_EQ(frame.Width, FrameW);
  EXPECT_EQ(frame.Height, FrameH);
  EXPECT_GE(frame.Green, static_cast<int>(160 * 160 * scale * scale / 2)) << frame.Output;
  EXPECT_TRUE(frame.R <= 40 && frame.G >= 130 && frame.G <= 190 && frame.B >= 50 && frame.B <= 110)
      << "the block's centre " << frame.R << "," << frame.G << "," << frame.B;
  // A bar, where the aspect ratios differ: the middle of the wider one.
  if (box.X >= 8 || box.Y >= 8) {
    const int barX = box.X >= 8 ? box.X / 2 : FrameW / 2, barY = box.X >= 8 ? FrameH / 2 : box.Y / 2;
    const TPictureProbe bar = ProbePicture(png, barX, barY);
    EXPECT_TRUE(bar.R < 24 && bar.G < 24 && bar.B < 24)
        << "the bar at " << barX << "," << barY << ": " << bar.R << "," << bar.G << "," << bar.B;
  }
}

}  // namespace
