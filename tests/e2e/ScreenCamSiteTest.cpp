// End to end: the screen capture of the real client against the local game
// site. With only its button shown, the idle button shows its picture; a
// click on it starts a recording of the main tab's browser area (the status
// panel shows while it runs), a second click stops it after a few seconds.
// The movie in the videos folder is read by Debian's ffprobe and ffmpeg: one
// mpeg4 stream tagged XVID at the stored size and rate, every frame
// decodes, a frame of the middle (saved as a PNG) shows the game page's
// green block where the letterbox puts it and black bars where the aspect
// ratios differ. F9, pressed while the recording runs, saves a screenshot
// meanwhile: a JPEG of the browser area with the block, which Debian's
// python3 decodes. The main menu opens the settings dialog; the button's
// tool menu shows the selection frame, which keeps to the browser area and
// is stored by a right click; the next recording shows only that area.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "client/tools/ScreenCamUtil.h"
#include "client/tools/ScreenshotMaker.h"
#include "common/FileUtil.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "tests/e2e/SiteFixture.h"
#include "tests/support/TestVideoCodec.h"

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

class ScreenCamSiteTest : public VelClientMainRoadTest {
 protected:
  static std::wstring Videos() { return TScreenCamInstance::GetDefaultPath(); }
  static std::wstring Screenshots() { return GetPicturesFolder() + L"ADScreenshots\\"; }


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

  // The picture of the rightmost tool button (its middle, where the glyph
  // is drawn).
  static std::vector<uint32_t> ButtonPicture(HWND main, HWND panel) {
    const testsupport::TWindowShot shot = testsupport::ShootWindow(main);
    RECT r{};
    GetClientRect(panel, &r);
    MapWindowPoints(panel, main, reinterpret_cast<POINT*>(&r), 2);
    std::vector<uint32_t> picture;
    if (r.left < 0 || r.top < 0 || r.right > shot.Width || r.bottom > shot.Height || r.right - r.left < 40)
      return picture;
    for (int y = r.top + 4; y < r.bottom - 4; ++y)
      for (int x = r.right - 23; x < r.right - 5; ++x) picture.push_back(shot.At(x, y) & 0xFFFFFF);
    return picture;
  }

  // A click on the rightmost tool button (the only one shown), as the
  // panel that holds it receives it; with the right button when told.
  static void ClickTheButton(HWND panel, bool right = false) {
    RECT r;
    GetClientRect(panel, &r);
    const LPARAM at = MAKELPARAM(r.right - 14, r.bottom / 2);
    PostMessageW(panel, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, at);
    PostMessageW(panel, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
  }

  // The settings of the tools come after "Login and password..." in the
  // first menu of the main window: the favourites', the screenshots', then
  // the screen capture's.
  static constexpr int SettingsMenuPosition = LoginMenuPosition + 3;

  // The tool menu's items as keys reach them (the separators are skipped):
  // video settings, full screen, selection frame.
  static constexpr int ToolMenuSelectionFrame = 3;

  // The visible window of the client of that class, waited for.
  HWND WaitForWindow(const wchar_t* className) {
    HWND window = nullptr;
    for (int i = 0; i < 100 && !window; ++i) {
      Sleep(100);
      window = VisibleWindowOf(ProcessesIn(Folder.Path()), className);
    }
    return window;
  }

  static void WaitUntilHidden(HWND window) {
    for (int i = 0; i < 100 && IsWindow(window) && IsWindowVisible(window); ++i) Sleep(100);
  }

  // The client with only the screen capture's button, the codec beside
  // it and the test's frame size and rate; no movies and no screenshots
  // left from before.
  void PrepareTheClient() {
    ForceFolder(Videos());
    for (const std::wstring& name : FilesIn(Videos(), L"Movie*.avi")) DeleteFileW((Videos() + name).c_str());
    for (const std::wstring& name : FilesIn(Screenshots(), L"*")) DeleteFileW((Screenshots() + name).c_str());
    StartSite(false);
    PrepareFolder();
    ASSERT_TRUE(testsupport::InstallVideoCodec(Folder.Path()));
    ShowOnlyTheButton("ScreenCamSpeedButton");
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[ScreenCam]\r\nWidth=" + std::to_string(FrameW) + "\r\nHeight=" + std::to_string(FrameH) +
           "\r\nFrameRate=" + std::to_string(Rate) + "\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }

  // The game page is shown (its block is in the window's picture).
  static void WaitForTheBlock(HWND main) {
    int32_t green = 0;
    testsupport::TWindowShot shot;
    for (int i = 0; i < 150 && green < 160 * 160 / 2; ++i) {
      Sleep(200);
      shot = testsupport::ShootWindow(main);
      green = static_cast<int32_t>(std::count_if(shot.Pixels.begin(), shot.Pixels.end(), IsBlockGreen));
    }
    ASSERT_GE(green, 160 * 160 / 2) << "the game page shows";
  }
};

TEST_F(ScreenCamSiteTest, TheButtonRecordsTheGamePageIntoAMovieThatDecodes) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  PrepareTheClient();

  SIZE area{};
  bool panelWhileRecording = false, panelAfter = true, shotSaved = false, recordingAtShot = false;
  size_t glyphs = 0;
  DWORD recorded = 0;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    WaitForTheBlock(main);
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
    // A screenshot meanwhile (written under another name and renamed: whole
    // once there).
    PostKey(main, VK_F9);
    for (int i = 0; i < 100 && !shotSaved; ++i) {
      Sleep(100);
      shotSaved = GetFileAttributesW((Screenshots() + L"0001.jpg").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    recordingAtShot = StatusPanelsShown(main) > 0;
    // The button's picture cycles while it records (a new one every 250 ms).
    std::vector<std::vector<uint32_t>> seen;
    for (int i = 0; i < 8; ++i) {
      const std::vector<uint32_t> picture = ButtonPicture(main, panel);
      if (!picture.empty() && std::find(seen.begin(), seen.end(), picture) == seen.end())
        seen.push_back(picture);
      Sleep(150);
    }
    glyphs = seen.size();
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
  EXPECT_TRUE(shotSaved) << "F9 saved 0001.jpg in " << TextToUtf8(Screenshots()) << "\n" << Log();
  EXPECT_TRUE(recordingAtShot) << "the recording went on after the screenshot";
  EXPECT_GE(glyphs, 2u) << "the button's picture changes while it records";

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

  // The screenshot taken meanwhile decodes: the browser area with the block.
  if (shotSaved) {
    const std::wstring jpeg = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-0001.jpg";
    ASSERT_TRUE(CopyFileW((Screenshots() + L"0001.jpg").c_str(), jpeg.c_str(), FALSE));
    const TPictureProbe shot = ProbePicture(jpeg, 120, 140);
    EXPECT_EQ(shot.Format, "JPEG") << shot.Output;
    EXPECT_EQ(shot.Width, area.cx) << "the browser area's width";
    EXPECT_EQ(shot.Height, area.cy) << "the browser area's height";
    EXPECT_GE(shot.Green, 160 * 160 / 2) << "the game page's block\n" << shot.Output;
    EXPECT_TRUE(IsBlockGreen(static_cast<uint32_t>(shot.R << 16 | shot.G << 8 | shot.B)))
        << "the block's centre " << shot.R << "," << shot.G << "," << shot.B;
  }
}


// The settings dialog opens from the main window's menu; the button's tool
// menu (its right click) puts the selection frame over the browser area,
// where a drag past either edge stops at it; a right click stores the
// frame, and the button's recording then shows only that area: its top
// left 320 x 200, which holds most of the game page's block, twice as large.
TEST_F(ScreenCamSiteTest, TheMenusReachTheSettingsAndTheSelectionFrameThatTheRecordingKeepsTo) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  PrepareTheClient();

  RECT browser{}, pastBottomRight{}, pastTopLeft{};
  bool settingsOpened = false, settingsClosed = false, menuShown = false, frameShown = false;
  bool frameStored = false;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    WaitForTheBlock(main);
    if (HWND window = VisibleChildOf(main, L"VelCefBrowserWindow")) GetWindowRect(window, &browser);

    // The main menu's route: the settings dialog, closed again.
    const HWND dialog = OpenFromMainMenu(main, SettingsMenuPosition, L"TScreenCamForm");
    settingsOpened = dialog != nullptr;
    if (dialog) {
      Sleep(300);
      testsupport::SavePng(testsupport::ShootWindow(dialog),
                           std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-settings.png");
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      WaitUntilHidden(dialog);
      settingsClosed = !IsWindow(dialog) || !IsWindowVisible(dialog);
    }

    // The tool menu's route: the selection frame.
    HWND panel = ToolButtonsPanel(main);
    ASSERT_NE(panel, nullptr) << "the main window's tool buttons";
    SetForegroundWindow(main);
    ClickTheButton(panel, true);
    const HWND menu = WaitForWindow(L"#32768");
    menuShown = menu != nullptr;
    ASSERT_TRUE(menuShown) << "the tool menu shows\n" << Log();
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(menu),
                         std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-toolmenu.png");
    for (int i = 0; i < ToolMenuSelectionFrame; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    const HWND frame = WaitForWindow(L"TScreenCamFrameForm");
    frameShown = frame != nullptr;
    ASSERT_TRUE(frameShown) << "the selection frame shows\n" << Log();

    // Dragged past the bottom right, then past the top left of the area.
    SetWindowPos(frame, nullptr, browser.right + 100, browser.bottom + 100, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(300);
    GetWindowRect(frame, &pastBottomRight);
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-selection.png");
    SetWindowPos(frame, nullptr, browser.left - 300, browser.top - 300, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(300);
    GetWindowRect(frame, &pastTopLeft);
    PostMessageW(frame, WM_NCRBUTTONUP, HTCAPTION, MAKELPARAM(pastTopLeft.left + 50, pastTopLeft.top + 50));
    WaitUntilHidden(frame);
    frameStored = !IsWindowVisible(frame);

    // The button's recording, of the frame only.
    SetForegroundWindow(main);
    ClickTheButton(panel);
    Sleep(3000);
    ClickTheButton(panel);
    for (int i = 0; i < 50 && StatusPanelsShown(main) > 0; ++i) Sleep(100);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(settingsOpened) << "the settings dialog opens from the main menu\n" << Log();
  EXPECT_TRUE(settingsClosed);
  ASSERT_TRUE(menuShown && frameShown);
  EXPECT_EQ(pastBottomRight.right, browser.right) << "stops at the right edge";
  EXPECT_EQ(pastBottomRight.bottom, browser.bottom) << "stops at the bottom edge";
  EXPECT_EQ(pastTopLeft.left, browser.left) << "stops at the left edge";
  EXPECT_EQ(pastTopLeft.top, browser.top) << "stops at the top edge";
  EXPECT_EQ(pastTopLeft.right - pastTopLeft.left, 320) << "the stored frame's width";
  EXPECT_EQ(pastTopLeft.bottom - pastTopLeft.top, 200) << "the stored frame's height";
  EXPECT_TRUE(frameStored) << "a right click closes the frame";
  {
    // The client's settings file (UTF-16) as the client reads it.
    TUnicodeIniFile ini(Folder.File(L"VelClient.ini"));
    EXPECT_TRUE(ini.ReadBool(L"ScreenCam", L"UseFrame", false));
    // The frame at the top left, 320 x 200: every key equals its default.
    for (const wchar_t* key : {L"Frame_Left", L"Frame_Top", L"Frame_Right", L"Frame_Bottom"})
      EXPECT_FALSE(ini.ValueExists(L"ScreenCam", key)) << TextToUtf8(key);
  }

  const std::vector<std::wstring> movies = FilesIn(Videos(), L"Movie*.avi");
  ASSERT_EQ(movies, std::vector<std::wstring>{L"Movie0.avi"}) << TextToUtf8(Videos()) << "\n" << Log();
  const std::wstring movie = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-FrameMovie0.avi";
  ASSERT_TRUE(CopyFileW((Videos() + movies.front()).c_str(), movie.c_str(), FALSE));
  const std::wstring png = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-selection-frame.png";
  DeleteFileW(png.c_str());
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + Quoted(movie) + " -f null - && ffmpeg -nostdin -v error -y -i " +
      Quoted(movie) + " -vf select='eq(n\\,10)' -frames:v 1 " + Quoted(png));
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  ASSERT_EQ(decode.Output, "") << "every frame decodes without an error";
  // 320 x 200 into 640 x 480: twice as large, at y 40 between bars of 40.
  // The block (40..200 x 60..220 of the page) fills 80..400 x 160..440; the
  // whole browser area would have shown it at less than half its size.
  const TPictureProbe shown = ProbePicture(png, 240, 40 + 2 * 140);
  EXPECT_EQ(shown.Width, FrameW);
  EXPECT_EQ(shown.Height, FrameH);
  EXPECT_GE(shown.Green, 320 * 280 / 2) << shown.Output;
  EXPECT_TRUE(shown.R <= 40 && shown.G >= 130 && shown.G <= 190 && shown.B >= 50 && shown.B <= 110)
      << "the block's centre " << shown.R << "," << shown.G << "," << shown.B;
  const TPictureProbe bar = ProbePicture(png, FrameW / 2, 20);
  EXPECT_TRUE(bar.R < 24 && bar.G < 24 && bar.B < 24) << "the top bar " << bar.R << "," << bar.G << "," << bar.B;
}

}  // namespace
