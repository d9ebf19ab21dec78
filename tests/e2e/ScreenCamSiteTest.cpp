// End to end: the screen capture of the real client against the local game
// site. The ScreenCam button records the game page for a few seconds (a
// picture of the window with its status panel is saved meanwhile); the
// movie in the Videos folder is one XVID stream at the default size and
// rate that Debian's ffmpeg decodes whole, and a frame of it shows the
// page's green block between black bars.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/tools/ScreenCamUtil.h"
#include "common/FileUtil.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

class ScreenCamSiteTest : public VelClientMainRoadTest {
 protected:
  // The codec beside the program (the client loads it at start) and its
  // driver registered in the prefix.
  void PrepareCodec() {
    for (const wchar_t* dll : {L"xvidcore.dll", L"xvidvfw.dll"})
      ASSERT_TRUE(CopyFileW((GetExeFolder() + dll).c_str(), Folder.File(dll).c_str(), FALSE));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t name[] = L"xvidvfw.dll";
    RegSetValueExW(key, L"vidc.XVID", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   sizeof(name));
    RegCloseKey(key);
  }

  // A click on the main window's tool button that far from the right edge
  // of its panel (the buttons are packed from the right, 29 pixels each).
  static bool ClickToolButton(HWND main, int fromRight) {
    for (HWND panel : VisibleChildrenOf(main, L"TPanel")) {
      RECT r;
      GetClientRect(panel, &r);
      POINT origin{0, 0};
      MapWindowPoints(panel, main, &origin, 1);
      if (r.bottom < 25 || r.bottom > 40 || origin.y > 2 || r.right < 300) continue;
      const LPARAM at = MAKELPARAM(r.right - fromRight + 13, 16);
      PostMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, at);
      PostMessageW(panel, WM_LBUTTONUP, 0, at);
      return true;
    }
    return false;
  }
};

// Full screen is the rightmost tool button, the screen capture's next to it.
constexpr int ScreenCamFromRight = 56;

TEST_F(ScreenCamSiteTest, TheButtonRecordsTheGamePageIntoADecodableMovie) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const std::wstring videos = TScreenCamInstance::GetDefaultPath();
  ForceFolder(videos);
  for (int n = 0; n < 20; ++n) DeleteFileW((videos + L"Movie" + std::to_wstring(n) + L".avi").c_str());
  StartSite(false);
  PrepareFolder();
  PrepareCodec();
  RECT browserArea{};
  DWORD recorded = 0;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    SetForegroundWindow(main);
    Sleep(1500);
    if (HWND browser = VisibleChildOf(main, L"VelCefBrowserWindow")) GetClientRect(browser, &browserArea);
    ASSERT_TRUE(ClickToolButton(main, ScreenCamFromRight)) << Log();
    const DWORD start = GetTickCount();
    Sleep(4000);
    testsupport::SavePng(testsupport::ShootWindow(main),
                         std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-recording.png");
    ASSERT_TRUE(ClickToolButton(main, ScreenCamFromRight));
    recorded = GetTickCount() - start;
    Sleep(1000);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();

  const std::wstring movie = videos + L"Movie0.avi";
  ASSERT_NE(GetFileAttributesW(movie.c_str()), INVALID_FILE_ATTRIBUTES) << Log();
  const std::string quoted = testsupport::ShellQuote(testsupport::UnixPath(movie));
  const auto probe = testsupport::RunUnixScript(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames "
      "-of default=noprint_wrappers=1 " + quoted);
  ASSERT_EQ(probe.ExitCode, 0) << probe.Output;
  EXPECT_NE(probe.Output.find("codec_name=mpeg4\ncodec_type=video\ncodec_tag_string=XVID\n"
                              "width=320\nheight=240\nr_frame_rate=15/1\n"),
            std::string::npos)
      << probe.Output;
  const size_t at = probe.Output.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos) << probe.Output;
  const double frames = std::stod(probe.Output.substr(at + 15));
  const double expected = recorded / 1000.0 * 15;
  EXPECT_GE(frames, expected * 0.9) << "recorded for " << recorded << " ms";
  EXPECT_LE(frames, expected * 1.1 + 1) << "recorded for " << recorded << " ms";

  // Every frame decodes; the middle frame, saved as a picture, shows the
  // block's green, and black bars where the aspect ratios differ.
  const std::wstring png = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-frame.png";
  const std::wstring raw = std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSite-frame.rgb";
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + quoted + " -f null - && ffmpeg -nostdin -v error -y -i " +
      quoted + " -vf select='eq(n\\,30)' -frames:v 1 " +
      testsupport::ShellQuote(testsupport::UnixPath(png)) + " && ffmpeg -nostdin -v error -y -i " +
      testsupport::ShellQuote(testsupport::UnixPath(png)) + " -f rawvideo -pix_fmt rgb24 " +
      testsupport::ShellQuote(testsupport::UnixPath(raw)));
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  const std::string pixels = testsupport::ReadFileBytes(raw);
  ASSERT_EQ(pixels.size(), 320u * 240u * 3u);
  auto rgb = [&](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + (y * 320 + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  bool green = false;
  for (int y = 0; y < 240 && !green; y += 2)
    for (int x = 0; x < 320 && !green; x += 2) {
      const std::vector<int> c = rgb(x, y);
      green = c[0] < 40 && c[1] > 130 && c[1] < 190 && c[2] > 50 && c[2] < 110;
    }
  EXPECT_TRUE(green) << "the page's block in the frame";
  ASSERT_GT(browserArea.bottom, 0);
  const double aspect = static_cast<double>(browserArea.right) / browserArea.bottom;
  if (aspect > 4.0 / 3.0 + 0.05) {
    for (int y : {1, 238}) {
      const std::vector<int> c = rgb(160, y);
      EXPECT_TRUE(c[0] < 24 && c[1] < 24 && c[2] < 24) << "bar at row " << y;
    }
  } else if (aspect < 4.0 / 3.0 - 0.05) {
    for (int x : {1, 318}) {
      const std::vector<int> c = rgb(x, 120);
      EXPECT_TRUE(c[0] < 24 && c[1] < 24 && c[2] < 24) << "bar at column " << x;
    }
  }
}

}  // namespace
