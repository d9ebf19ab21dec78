// End to end: the radio of the real client. The settings point the radio
// at a python3 MP3 server on 127.0.0.1 that repeats a 440 Hz tone, and the
// client plays through wine's ALSA driver into a WAV file (ALSA_CONFIG_PATH,
// set by CMake). A fresh settings file is muted: once the game page has
// loaded nothing connects. The radio button (the only tool button shown)
// opens the volume window; clearing "Mute" connects and the tone comes out
// at 440 Hz; setting "Mute" again ends the connection. Unmuted in the
// settings, the radio plays after the page load; taken off the air, the
// station sees the client's next attempts 11, then 21 s apart, and once
// it is back the tone plays again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

const std::wstring CaptureFile =
    std::wstring(VEL_BINARY_DIR) + L"\\fixtures\\bass\\radio-site-capture.wav";

std::wstring Mp3UnixPath() {
  return Widen(testsupport::UnixPath(std::wstring(VEL_BINARY_DIR) + L"\\fixtures\\bass\\sine440.mp3"));
}

// The first channel of the 16-bit stereo WAV written so far, and its rate.
std::vector<int16_t> CapturedLeft(int& rate) {
  std::vector<int16_t> left;
  rate = 0;
  const std::string bytes = testsupport::ReadFileBytes(CaptureFile);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return left;
  uint16_t channels = 0, bits = 0;
  uint32_t samples = 0;
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&samples, bytes.data() + 24, 4);
  std::memcpy(&bits, bytes.data() + 34, 2);
  if (channels != 2 || bits != 16) return left;
  rate = static_cast<int>(samples);
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    left.push_back(v);
  }
  return left;
}

// The median frequency (zero crossings) and peak over 100 ms windows from
// sample `from` on: a seam of the repeated file spoils a window, not the
// median.
void MeasureTone(const std::vector<int16_t>& left, int rate, size_t from, double& frequency,
                 int& peak) {
  std::vector<double> frequencies;
  std::vector<int> peaks;
  const size_t window = static_cast<size_t>(rate) / 10;
  for (size_t at = from; window > 0 && at + window <= left.size(); at += window) {
    int crossings = 0, top = 0;
    for (size_t i = at; i < at + window; ++i) {
      top = std::max(top, std::abs(static_cast<int>(left[i])));
      if (i > at && (left[i - 1] < 0) != (left[i] < 0)) ++crossings;
    }
    frequencies.push_back(crossings * 10.0 / 2);
    peaks.push_back(top);
  }
  frequency = 0;
  peak = 0;
  if (frequencies.empty()) return;
  std::sort(frequencies.begin(), frequencies.end());
  std::sort(peaks.begin(), peaks.end());
  frequency = frequencies[frequencies.size() / 2];
  peak = peaks[peaks.size() / 2];
}

class RadioSiteTest : public VelClientMainRoadTest {
 protected:
  // The radio station, the site and a client folder, with no sound captured
  // yet.
  void StartRadioAndSite() {
    DeleteFileW(CaptureFile.c_str());
    Radio = std::make_unique<testsupport::TPythonServer>(
        L"mp3_stream_server.py", std::vector<std::wstring>{L"--mp3", Mp3UnixPath()});
    StartSite(false);
    PrepareFolder();
  }
  std::string Connections() {
    return testsupport::ReadFileBytes(Radio->Folder().File(L"connections.log"));
  }
  template <class TCondition>
  static bool WaitFor(TCondition condition, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (condition()) return true;
      Sleep(100);
    }
    return condition();
  }
  // Clicks the rightmost tool button (the radio's, see ShowOnlyTheButton)
  // with the pointer over it; answers the volume window, null when none.
  HWND OpenVolumeWindow(HWND main) {
    SetForegroundWindow(main);
    for (HWND panel : VisibleChildrenOf(main, L"TPanel")) {
      RECT r;
      GetClientRect(panel, &r);
      POINT at{r.right - 14, r.bottom / 2};
      ClientToScreen(panel, &at);
      testsupport::MoveCursorTo(at.x, at.y);
      ScreenToClient(panel, &at);
      PostMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
      PostMessageW(panel, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
      for (int i = 0; i < 10; ++i) {
        if (HWND window = VisibleWindowOf(ProcessesIn(Folder.Path()), L"TVolumeForm")) return window;
        Sleep(100);
      }
    }
    return nullptr;
  }

  // The times (Unix seconds) of the radio server's log lines that start
  // with what ("cut /AD", "refused /AD").
  std::vector<double> TimesOf(const std::string& what) {
    std::vector<double> times;
    std::istringstream lines(Connections());
    std::string line;
    while (std::getline(lines, line))
      if (line.compare(0, what.size() + 1, what + " ") == 0)
        times.push_back(std::atof(line.c_str() + what.size() + 1));
    return times;
  }

  std::unique_ptr<testsupport::TPythonServer> Radio;
};

TEST_F(RadioSiteTest, TheVolumeWindowUnmutesTheRadioWhichPlaysTheStream) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartRadioAndSite();
  ShowOnlyTheButton("RadioSpeedButton");
  {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[Radio]\r\nUrl=http://127.0.0.1:" + std::to_string(Radio->Port()) + "/AD\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }
  std::string mutedConnections = "<not reached>", playingConnections, mutedAgain;
  double frequency = 0;
  int peak = 0;
  bool checkedShown = false, checkedAfter = true;
  WhileMainWindow = [&](HWND main) {
    WaitForPageLoad(0);
    // Watched every second from the page load on, but muted: nothing comes.
    Sleep(3000);
    mutedConnections = Connections();

    HWND volume = OpenVolumeWindow(main);
    ASSERT_NE(volume, nullptr) << "the radio button opens the volume window\n" << Log();
    const std::vector<HWND> boxes = ChildrenOf(volume, L"TCheckBox");
    ASSERT_EQ(boxes.size(), 1u);
    checkedShown = SendMessageW(boxes[0], BM_GETCHECK, 0, 0) == BST_CHECKED;
    SendMessageW(boxes[0], BM_CLICK, 0, 0);
    checkedAfter = SendMessageW(boxes[0], BM_GETCHECK, 0, 0) == BST_CHECKED;
    Sleep(300);
    testsupport::SavePng(testsupport::ShootWindow(volume, true),
                         std::wstring(VEL_BINARY_DIR) + L"\\RadioSite-volume.png");

    // Unmuting connects at once; three seconds of the tone come out.
    WaitFor([&] { return Connections().find("open /AD") != std::string::npos; }, 20);
    playingConnections = Connections();
    int rate = 0;
    WaitFor([&] { return CapturedLeft(rate).size() > 4u * 44100; }, 30);
    const std::vector<int16_t> left = CapturedLeft(rate);
    MeasureTone(left, rate, static_cast<size_t>(rate), frequency, peak);

    // Muting again ends the connection.
    SendMessageW(boxes[0], BM_CLICK, 0, 0);
    WaitFor([&] { return Connections().find("closed /AD") != std::string::npos; }, 20);
    mutedAgain = Connections();
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  EXPECT_EQ(mutedConnections, "") << "a fresh settings file is muted";
  EXPECT_TRUE(checkedShown) << "the window shows the radio muted";
  EXPECT_FALSE(checkedAfter);
  EXPECT_NE(playingConnections.find("open /AD"), std::string::npos)
      << "unmuting connects to the stream\n" << Log();
  EXPECT_NEAR(440.0, frequency, 5.0) << "the stream's tone is played";
  EXPECT_GT(peak, 1000);
  EXPECT_NE(mutedAgain.find("closed /AD"), std::string::npos) << "muting ends the connection";
  const std::string ini = Ini();
  EXPECT_EQ(IniValue(ini, "Mute"), "1") << ini;
  EXPECT_EQ(IniValue(ini, "Volume"), "50") << ini;
}

TEST_F(RadioSiteTest, OffTheAirTheRadioRetriesOnItsScheduleAndPlaysWhenTheStationIsBack) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  StartRadioAndSite();
  {
    std::string ini = testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
    ini += "[Radio]\r\nUrl=http://127.0.0.1:" + std::to_string(Radio->Port()) +
           "/AD\r\nMute=0\r\nVolume=100\r\n";
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), ini);
  }
  const std::wstring down = Radio->Folder().File(L"down");
  std::vector<double> cut, refused;
  size_t reopened = std::string::npos;
  double frequency = 0;
  int peak = 0;
  WhileMainWindow = [&](HWND) {
    WaitForPageLoad(0);
    ASSERT_TRUE(WaitFor([&] { return Connections().find("open /AD") != std::string::npos; }, 20))
        << "unmuted, the radio connects after the page load\n" << Log();
    Sleep(2000);

    // Off the air: the stream is cut, then two attempts are refused.
    testsupport::WriteFileBytes(down, "");
    WaitFor([&] { return TimesOf("refused /AD").size() >= 2; }, 60);
    cut = TimesOf("cut /AD");
    refused = TimesOf("refused /AD");
    int rate = 0;
    const size_t before = CapturedLeft(rate).size();

    // Back: the next attempt (31 s later) plays the tone again.
    const size_t logged = Connections().size();
    DeleteFileW(down.c_str());
    WaitFor([&] { return Connections().find("open /AD", logged) != std::string::npos; }, 45);
    reopened = Connections().find("open /AD", logged);
    if (reopened == std::string::npos) return;
    // Wine's driver either starts the capture file anew or goes on in it.
    std::vector<int16_t> left;
    WaitFor([&] {
      left = CapturedLeft(rate);
      return rate > 0 && (left.size() < before ? left.size() > 3u * rate
                                               : left.size() > before + 3u * rate);
    }, 30);
    const size_t from = left.size() < before ? static_cast<size_t>(rate) : before + rate;
    MeasureTone(left, rate, from, frequency, peak);
  };
  RunToTheEnd(GamePageSwitch());
  ExpectNothingLeft();
  ASSERT_EQ(cut.size(), 1u) << Connections();
  ASSERT_GE(refused.size(), 2u) << Connections();
  // The stream is found stopped once its buffered sound has played (a few
  // seconds at most); the next attempt waits 11 s, the one after it 21 s.
  EXPECT_GE(refused[0] - cut[0], 10.5) << Connections();
  EXPECT_LE(refused[0] - cut[0], 11.0 + 6.0) << Connections();
  EXPECT_NEAR(refused[1] - refused[0], 21.0, 1.5) << Connections();
  EXPECT_NE(reopened, std::string::npos) << "the station back, the radio connects\n"
                                         << Connections();
  EXPECT_NEAR(440.0, frequency, 5.0) << "the tone plays again";
  EXPECT_GT(peak, 1000);
}

}  // namespace
