// End to end: the screenshots of the real client against the local game
// site. F9 saves the main tab's browser area as "0001.jpg" in the pictures
// folder's "ADScreenshots\": decoded by python3 it has that area's size and
// the game page's green block. With automatic shots every 5 s, they go to
// "ADAutoScreenshots\" with numbers of their own. In a second run the next
// F9 shot follows the highest number present (9999, so it takes five
// digits) and the automatic shots continue after theirs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "client/tools/ScreenshotMaker.h"
#include "common/TextConvert.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

// The game page's block, rgb(0, 160, 80), covers 40..200 x 60..220 of the
// page: its centre, and the least part of its pixels a picture must hold.
constexpr int BlockX = 120, BlockY = 140, BlockPixels = 160 * 160 / 2;

struct TJpegProbe {
  std::string Format;
  int Width = 0, Height = 0, Green = 0, R = -1, G = -1, B = -1;
  std::string Output;
};

class ScreenshotSiteTest : public VelClientMainRoadTest {
 protected:
  static std::wstring Pictures() { return GetPicturesFolder(); }
  static std::wstring Manual() { return Pictures() + L"ADScreenshots\\"; }
  static std::wstring Automatic() { return Pictures() + L"ADAutoScreenshots\\"; }

  static void EmptyFolder(const std::wstring& folder) {
    for (const std::wstring& name : FilesIn(folder, L"*")) DeleteFileW((folder + name).c_str());
  }

  static bool WaitForFile(const std::wstring& path, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Sleep(500);  // written under another name and renamed: whole once there
        return true;
      }
      Sleep(100);
    }
    return false;
  }

  // The folder's file of a number: four digits at least.
  static std::wstring Numbered(const std::wstring& folder, int number) {
    std::wstring digits = std::to_wstring(number);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
    return folder + digits + L".jpg";
  }

  // The highest number among the folder's "*.jpg" files.
  static int HighestNumber(const std::wstring& folder) {
    int highest = 0;
    for (const std::wstring& name : FilesIn(folder, L"*.jpg"))
      highest = std::max(highest, _wtoi(name.c_str()));
    return highest;
  }

  // The file is copied into the build folder (which the host's tools
  // reach) under the name given, then read there by Debian's python3 (its
  // python3-pil decodes it).
  static TJpegProbe Probe(const std::wstring& file, const wchar_t* copyName) {
    TJpegProbe probe;
    const std::wstring copy = std::wstring(VEL_BINARY_DIR) + L"\\" + copyName;
    if (!CopyFileW(file.c_str(), copy.c_str(), FALSE)) return probe;
    const testsupport::TUnixRunResult run = testsupport::RunUnixScript(
        "/usr/bin/python3 " +
        testsupport::ShellQuote(testsupport::UnixPath(std::wstring(VEL_SOURCE_DIR) + L"\\tests\\e2e\\jpeg_probe.py")) +
        " " +
        testsupport::ShellQuote(testsupport::UnixPath(copy)) + " " + std::to_string(BlockX) + " " +
        std::to_string(BlockY));
    probe.Output = run.Output;
    if (run.ExitCode != 0) return probe;
    std::istringstream fields(run.Output);
    fields >> probe.Format >> probe.Width >> probe.Height >> probe.Green >> probe.R >> probe.G >> probe.B;
    return probe;
  }

  // The game page is shown (its block is in the window's picture).
  void WaitForTheBlock(HWND main) {
    WaitForPageLoad(0);
    int32_t green = 0;
    testsupport::TWindowShot shot;
    for (int i = 0; i < 150 && green < BlockPixels; ++i) {
      Sleep(200);
      shot = testsupport::ShootWindow(main);
      green = static_cast<int32_t>(std::count_if(shot.Pixels.begin(), shot.Pixels.end(), IsBlockGreen));
    }
    testsupport::SavePng(shot, std::wstring(VEL_BINARY_DIR) + L"\\ScreenshotSite-main.png");
    ASSERT_GE(green, BlockPixels) << "the game page shows";
  }

  // F9 as the main window receives it, the window in front.
  static void PressF9(HWND main) {
    SetForegroundWindow(main);
    Sleep(300);
    PostKey(main, VK_F9);
  }

  static SIZE BrowserArea(HWND main) {
    RECT r{};
    if (HWND browser = VisibleChildOf(main, L"VelCefBrowserWindow")) GetClientRect(browser, &r);
    return SIZE{r.right, r.bottom};
  }
};

TEST_F(ScreenshotSiteTest, F9AndTheTimerSaveTheBrowserAreaInFoldersNumberedApart) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  EmptyFolder(Manual());
  EmptyFolder(Automatic());
  StartSite(false);
  PrepareFolder();
  {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[ScreenShot]\r\nAuto=1\r\nAutoPeriod=5\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }

  SIZE area{};
  bool shot = false, automatic = false;
  WhileMainWindow = [&](HWND main) {
    WaitForTheBlock(main);
    area = BrowserArea(main);
    PressF9(main);
    shot = WaitForFile(Manual() + L"0001.jpg", 30);
    automatic = WaitForFile(Automatic() + L"0002.jpg", 30);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  ASSERT_TRUE(shot) << "F9 saved 0001.jpg in " << TextToUtf8(Manual()) << "\n" << Log();
  const TJpegProbe first = Probe(Manual() + L"0001.jpg", L"ScreenshotSite-0001.jpg");
  EXPECT_EQ(first.Format, "JPEG") << first.Output;
  EXPECT_GT(area.cx, 0);
  EXPECT_EQ(first.Width, area.cx) << "the browser area's width";
  EXPECT_EQ(first.Height, area.cy) << "the browser area's height";
  EXPECT_GE(first.Green, BlockPixels) << "the game page's block is in the picture\n" << first.Output;
  EXPECT_TRUE(IsBlockGreen(static_cast<uint32_t>(first.R << 16 | first.G << 8 | first.B)))
      << first.R << "," << first.G << "," << first.B;
  EXPECT_TRUE(automatic) << "automatic shots every 5 s\n" << Log();
  EXPECT_TRUE(GetFileAttributesW((Automatic() + L"0001.jpg").c_str()) != INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(FilesIn(Manual(), L"*.jpg"), std::vector<std::wstring>{L"0001.jpg"})
      << "the automatic shots have a folder of their own";
  const int autoHighest = HighestNumber(Automatic());

  // The second run: the next shots follow the highest numbers present.
  ASSERT_TRUE(CopyFileW((Manual() + L"0001.jpg").c_str(), (Manual() + L"9999.jpg").c_str(), FALSE));
  bool next = false, autoNext = false;
  WhileMainWindow = [&](HWND main) {
    WaitForTheBlock(main);
    PressF9(main);
    next = WaitForFile(Manual() + L"10000.jpg", 30);
    autoNext = WaitForFile(Numbered(Automatic(), autoHighest + 1), 30);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_TRUE(next) << "F9 after 9999.jpg saved 10000.jpg\n" << Log();
  EXPECT_EQ(GetFileAttributesW((Manual() + L"0000.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Probe(Manual() + L"10000.jpg", L"ScreenshotSite-10000.jpg").Width, first.Width);
  EXPECT_TRUE(autoNext) << "automatic shots go on after " << autoHighest << "\n" << Log();
}

}  // namespace
