// bass.dll through its exports: the library's start and end, the errors of
// a stream that cannot be opened, a radio stream that plays, ends and is
// freed with its connection and threads, and the volume stage.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <tlhelp32.h>

#include <cmath>
#include <set>
#include <string>

#include "platform/bass/Bass.h"
#include "platform/bass/BassPcm.h"
#include "tests/support/TestSupport.h"

namespace {

// The MP3 the build made, as the server (a Linux program) names it.
std::wstring Mp3UnixPath() {
  const std::string path =
      testsupport::UnixPath(std::wstring(VEL_BINARY_DIR) + L"\\fixtures\\bass\\sine440.mp3");
  return std::wstring(path.begin(), path.end());
}

// The sound device when the prefix has one, else the library's no-sound
// device (which plays into nothing at the stream's rate).
int TestDevice() { return waveOutGetNumDevs() > 0 ? -1 : 0; }

std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

// Polls a condition for up to `ms` milliseconds.
template <typename F>
bool WaitFor(F condition, int ms = 10000) {
  for (int i = 0; i < ms / 50; ++i) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

class Bass : public ::testing::Test {
 protected:
  void TearDown() override { BASS_Free(); }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + path;
  }
  std::string Log() const {
    return testsupport::ReadFileBytes(Server.Folder().Path() + L"\\connections.log");
  }
  testsupport::TPythonServer Server{L"mp3_stream_server.py", {L"--mp3", Mp3UnixPath()}};
};

TEST_F(Bass, InitialisesOnceUntilFreed) {
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ERROR_INIT, BASS_ErrorGetCode());
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
  EXPECT_FALSE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ERROR_ALREADY, BASS_ErrorGetCode());
  EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ERROR_ALREADY, BASS_ErrorGetCode());
  EXPECT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Init(static_cast<int>(waveOutGetNumDevs()) + 1, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ERROR_DEVICE, BASS_ErrorGetCode());
  EXPECT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
}

TEST_F(Bass, StreamsThatCannotBeOpenedFailWithTheirError) {
  const std::string closedPort = [] {
    // A port that was free a moment ago: nothing listens on it.
    testsupport::TPythonServer gone{L"mp3_stream_server.py", {L"--mp3", L"x"}};
    return std::to_string(gone.Port());
  }();
  EXPECT_EQ(0u, BASS_StreamCreateURL(Url("/AD").c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr));
  EXPECT_EQ(BASS_ERROR_INIT, BASS_ErrorGetCode());
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  const struct {
    std::string Url;
    int Error;
  } cases[] = {
      {Url("/missing"), BASS_ERROR_FILEOPEN},
      {"http://127.0.0.1:" + closedPort + "/AD", BASS_ERROR_FILEOPEN},
      {Url("/text"), BASS_ERROR_FILEFORM},
      {"ftp://127.0.0.1/AD", BASS_ERROR_FILEOPEN},
      {"http://127.0.0.1:80x/AD", BASS_ERROR_FILEOPEN},
      {Url("/AD\r\nX-Injected: 1"), BASS_ERROR_FILEOPEN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0u, BASS_StreamCreateURL(c.Url.c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr)) << c.Url;
    EXPECT_EQ(c.Error, BASS_ErrorGetCode()) << c.Url;
  }
  EXPECT_EQ(std::string::npos, Log().find("X-Injected")) << Log();
}

TEST_F(Bass, RadioStreamPlaysUntilFreedAndItsConnectionCloses) {
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  HSTREAM stream = BASS_StreamCreateURL(Url("/AD").c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
  ASSERT_NE(0u, stream) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ACTIVE_STOPPED, BASS_ChannelIsActive(stream));
  EXPECT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.25f));
  EXPECT_FALSE(BASS_ChannelSetAttribute(stream, 99, 1.0f));
  EXPECT_EQ(BASS_ERROR_ILLTYPE, BASS_ErrorGetCode());
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE)) << BASS_ErrorGetCode();
  // Plays on for longer than the file and the library's buffer: the stream
  // is read as it plays.
  Sleep(3000);
  EXPECT_EQ(BASS_ACTIVE_PLAYING, BASS_ChannelIsActive(stream));
  EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));  // already playing: nothing changes
  EXPECT_EQ(std::string::npos, Log().find("closed /AD")) << Log();

  EXPECT_TRUE(BASS_StreamFree(stream));
  EXPECT_TRUE(WaitFor([&] { return Log().find("closed /AD") != std::string::npos; })) << Log();
  EXPECT_EQ(BASS_ACTIVE_STOPPED, BASS_ChannelIsActive(stream));
  EXPECT_EQ(BASS_ERROR_HANDLE, BASS_ErrorGetCode());
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ERROR_HANDLE, BASS_ErrorGetCode());
  EXPECT_FALSE(BASS_StreamFree(stream));
}

TEST_F(Bass, StreamWhoseConnectionEndedOrFellSilentStopsAndCannotPlayAgain) {
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  // The two seconds of the file play out, then the channel stops: at once
  // when the server closed, after the five-second network limit when it
  // keeps the connection but sends nothing more (which then closes).
  for (const char* path : {"/short", "/hang"}) {
    HSTREAM stream = BASS_StreamCreateURL(Url(path).c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(0u, stream) << path << " " << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_EQ(BASS_ACTIVE_PLAYING, BASS_ChannelIsActive(stream)) << path;
    EXPECT_TRUE(WaitFor([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 30000))
        << path;
    EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE)) << path;
    EXPECT_EQ(BASS_ERROR_ENDED, BASS_ErrorGetCode()) << path;
    EXPECT_TRUE(WaitFor([&] { return Log().find(std::string("closed ") + path) != std::string::npos; }))
        << Log();
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

TEST_F(Bass, FreeEndsEveryStreamWithItsThreadsAndConnections) {
  auto playTwo = [&] {
    for (int i = 0; i < 2; ++i) {
      HSTREAM stream = BASS_StreamCreateURL(Url("/AD").c_str(), 0, 0, nullptr, nullptr);
      ASSERT_NE(0u, stream) << BASS_ErrorGetCode();
      ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    }
  };
  // A first round lets the system start the threads it keeps (the sound
  // system's own); a second one must leave none of its own behind.
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  playTwo();
  ASSERT_TRUE(BASS_Free());
  const std::set<DWORD> before = ThreadsOfThisProcess();
  ASSERT_TRUE(BASS_Init(TestDevice(), 44100, 0, nullptr, nullptr));
  playTwo();
  Sleep(500);
  ASSERT_TRUE(BASS_Free());
  std::set<DWORD> left;
  EXPECT_TRUE(WaitFor([&] {
    left.clear();
    for (DWORD id : ThreadsOfThisProcess())
      if (!before.count(id)) left.insert(id);
    return left.empty();
  })) << left.size() << " threads left";
  std::string log;
  EXPECT_TRUE(WaitFor([&] {
    log = Log();
    size_t opened = 0, closed = 0;
    for (size_t at = 0; (at = log.find("open /AD", at)) != std::string::npos; ++at) ++opened;
    for (size_t at = 0; (at = log.find("closed /AD", at)) != std::string::npos; ++at) ++closed;
    return opened == 4 && closed == 4;
  })) << log;
  EXPECT_EQ(BASS_ACTIVE_STOPPED, BASS_ChannelIsActive(0x10000));
}

TEST(BassVolume, ScalesSamplesByTheVolume) {
  const struct {
    float Volume;
    int16_t In, Out;
  } cases[] = {
      {1.0f, 20000, 20000},  {1.0f, -32768, -32768}, {0.25f, 20000, 5000},
      {0.25f, -32768, -8192}, {0.5f, -3, -2},         {0.5f, 3, 2},
      {0.0f, 32767, 0},      {-1.0f, 1000, 0},       {NAN, 1000, 0},
      {4.0f, 20000, 20000},
  };
  for (const auto& c : cases) {
    int16_t sample = c.In;
    bass::ScalePcm(&sample, 1, c.Volume);
    EXPECT_EQ(c.Out, sample) << c.Volume << " " << c.In;
  }
}

}  // namespace
