// What bass.dll plays, as the sound system receives it: this test program
// runs with an ALSA configuration (ALSA_CONFIG_PATH, set by CMake) whose
// default device writes everything wine plays to a WAV file. The radio
// server's 440 Hz tone must come out at 440 Hz, and volume 0.25 must give a
// quarter of the amplitude of volume 1.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bass/Bass.h"
#include "tests/support/TestSupport.h"

namespace {

const std::wstring Capture = std::wstring(VEL_BINARY_DIR) + L"\\fixtures\\bass\\alsa-capture.wav";

std::wstring Mp3UnixPath() {
  const std::string path =
      testsupport::UnixPath(std::wstring(VEL_BINARY_DIR) + L"\\fixtures\\bass\\sine440.mp3");
  return std::wstring(path.begin(), path.end());
}

struct TCapture {
  int Rate = 0;
  std::vector<int16_t> Left;  // the first channel of the 16-bit stereo data
};

// The WAV file as written so far (its sizes are filled in only at the end).
TCapture ReadCapture() {
  TCapture c;
  const std::string bytes = testsupport::ReadFileBytes(Capture);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return c;
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&bits, bytes.data() + 34, 2);
  if (channels != 2 || bits != 16) return c;
  c.Rate = static_cast<int>(rate);
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    c.Left.push_back(v);
  }
  return c;
}

struct TTone {
  double Frequency = 0;  // the median over 100 ms windows (a loop seam spoils a window)
  int Peak = 0;          // the median peak of those windows
};

TTone Measure(const TCapture& c, size_t from, size_t to) {
  std::vector<double> frequencies;
  std::vector<int> peaks;
  const size_t window = static_cast<size_t>(c.Rate) / 10;
  for (size_t at = from; at + window <= to; at += window) {
    int crossings = 0, peak = 0;
    for (size_t i = at; i < at + window; ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(c.Left[i])));
      if (i > at && (c.Left[i - 1] < 0) != (c.Left[i] < 0)) ++crossings;
    }
    frequencies.push_back(crossings * 10.0 / 2);
    peaks.push_back(peak);
  }
  TTone tone;
  if (frequencies.empty()) return tone;
  std::sort(frequencies.begin(), frequencies.end());
  std::sort(peaks.begin(), peaks.end());
  tone.Frequency = frequencies[frequencies.size() / 2];
  tone.Peak = peaks[peaks.size() / 2];
  return tone;
}

// Waits (up to 20 s) until the capture holds at least `samples` samples.
TCapture WaitForCapture(size_t samples) {
  TCapture c;
  for (int i = 0; i < 400; ++i) {
    c = ReadCapture();
    if (c.Rate > 0 && c.Left.size() >= samples) break;
    Sleep(50);
  }
  return c;
}

TEST(BassAudio, ToneComesOutAtItsFrequencyScaledByTheVolume) {
  DeleteFileW(Capture.c_str());
  testsupport::TPythonServer server(L"mp3_stream_server.py", {L"--mp3", Mp3UnixPath()});
  ASSERT_GT(waveOutGetNumDevs(), 0u) << "the ALSA file device is missing";
  ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/AD";
  HSTREAM stream = BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
  ASSERT_NE(0u, stream) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 1.0f));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

  TCapture full = WaitForCapture(44100 * 3);
  ASSERT_GT(full.Rate, 0);
  const size_t second = static_cast<size_t>(full.Rate);
  ASSERT_GE(full.Left.size(), 3 * second);
  const TTone loud = Measure(full, second, full.Left.size());
  EXPECT_NEAR(440.0, loud.Frequency, 5.0);
  EXPECT_GT(loud.Peak, 1000);

  // Audio given to the device before the change still plays at the old
  // volume: the quarter is measured well after it.
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.25f));
  const size_t changedAt = full.Left.size();
  TCapture quarter = WaitForCapture(changedAt + 5 * second);
  ASSERT_GE(quarter.Left.size(), changedAt + 5 * second);
  const TTone quiet = Measure(quarter, changedAt + 3 * second, quarter.Left.size());
  EXPECT_NEAR(440.0, quiet.Frequency, 5.0);
  EXPECT_NEAR(0.25, static_cast<double>(quiet.Peak) / loud.Peak, 0.03)
      << quiet.Peak << " against " << loud.Peak;
  EXPECT_TRUE(BASS_Free());
}

}  // namespace
