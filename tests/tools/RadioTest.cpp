// The radio: nothing plays before the start page or "/main.php" loaded;
// a stream that cannot be made is retried 1, 11, 21 ... 291 s later and
// then from 1 s again; mute and volume in [Radio]; muting frees the stream
// as a stream; the library is freed only by the program that initialised
// it; the main form's radio button and the volume window (on the Xvfb
// display, driven by window messages; its picture is saved in the build
// folder). The audio library is a stand-in that records its calls.
#include "client/tools/Radio.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/ClientIni.h"
#include "client/tools/VolumeFrm.h"
#include "common/IniUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestZLib.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

namespace {

const auto* const ZLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TZLibEnvironment);

using testsupport::TTempFolder;

// The stand-in library: what it answers and what it was asked.
struct TFakeBass {
  BOOL InitResult = TRUE;
  int InitError = 0;
  bool CreateFails = false;
  bool PlayFails = false;
  DWORD State = BASS_ACTIVE_PLAYING;
  HSTREAM NextStream = 100;
  std::vector<HSTREAM> Live;
  std::vector<HSTREAM> Freed;
  std::vector<std::string> Urls;
  std::vector<float> Volumes;
  int FreeCalls = 0;
  int Creates = 0;
};
TFakeBass* Fake = nullptr;

BOOL WINAPI FakeInit(int, DWORD, DWORD, HWND, const GUID*) { return Fake->InitResult; }
int WINAPI FakeErrorGetCode() { return Fake->InitError; }
BOOL WINAPI FakeFree() {
  ++Fake->FreeCalls;
  return TRUE;
}
HSTREAM WINAPI FakeStreamCreateURL(const char* url, DWORD, DWORD, DOWNLOADPROC*, void*) {
  ++Fake->Creates;
  Fake->Urls.emplace_back(url);
  if (Fake->CreateFails) return 0;
  Fake->Live.push_back(Fake->NextStream);
  return Fake->NextStream++;
}
DWORD WINAPI FakeChannelIsActive(DWORD) { return Fake->State; }
BOOL WINAPI FakeChannelPlay(DWORD, BOOL) {
  if (Fake->PlayFails) return FALSE;
  Fake->State = BASS_ACTIVE_PLAYING;
  return TRUE;
}
BOOL WINAPI FakeChannelSetAttribute(DWORD, DWORD attrib, float value) {
  if (attrib == BASS_ATTRIB_VOL) Fake->Volumes.push_back(value);
  return TRUE;
}
BOOL WINAPI FakeStreamFree(HSTREAM handle) {
  Fake->Freed.push_back(handle);
  std::erase(Fake->Live, handle);
  return TRUE;
}

TBassApi FakeApi() {
  TBassApi api;
  api.Init = FakeInit;
  api.ErrorGetCode = FakeErrorGetCode;
  api.Free = FakeFree;
  api.StreamCreateURL = FakeStreamCreateURL;
  api.ChannelIsActive = FakeChannelIsActive;
  api.ChannelPlay = FakeChannelPlay;
  api.ChannelSetAttribute = FakeChannelSetAttribute;
  api.StreamFree = FakeStreamFree;
  return api;
}

// A timer ticked by hand: Elapse runs its ticks for the given seconds.
class THandTimer : public TRadioTimer {
 public:
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  uint32_t Interval() const override { return FInterval; }
  void SetInterval(uint32_t value) override { FInterval = value; }
  // Ticks once the interval passed; gives the interval waited (0: disabled).
  uint32_t Tick() {
    if (!FEnabled) return 0;
    const uint32_t waited = FInterval;
    OnTick();
    return waited;
  }

 private:
  bool FEnabled = true;
  uint32_t FInterval = 12345;
};

const std::wstring StartUrl = L"http://www.vel.example/";

class RadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = &FFake;
    // The radio's settings are the client settings file, where the volume
    // window also finds its bounds.
    SetClientIniFileForTests(Folder.File(L"Client.ini"));
    Ini = &ClientIni();
  }
  void TearDown() override {
    Radio.reset();
    Fake = nullptr;
    SetClientIniFileForTests(L"");
  }
  TRadioInstance& Make() {
    auto timer = std::make_unique<THandTimer>();
    Timer = timer.get();
    Radio = std::make_unique<TVelRadioInstance>(
        L"TVelRadioInstance", FakeApi(), std::move(timer),
        [this]() -> TUnicodeIniFile& { return *Ini; }, [] { return StartUrl; },
        [this] { return MainForm; });
    return *Radio;
  }
  // Installs, unmutes and loads the game page.
  TRadioInstance& Playing() {
    Ini->WriteBool(L"Radio", L"Mute", false);
    TRadioInstance& radio = Make();
    radio.Install();
    radio.PageLoaded(L"http://www.vel.example/Main.php?world=1");
    Timer->Tick();
    return radio;
  }

  TFakeBass FFake;
  TTempFolder Folder;
  TUnicodeIniFile* Ini = nullptr;
  std::unique_ptr<TRadioInstance> Radio;
  THandTimer* Timer = nullptr;
  // The form that holds the radio button (none outside the window tests).
  vcl::TComponent* MainForm = nullptr;
};

TEST_F(RadioTest, PlaysOnlyAfterTheStartPageOrTheMainPageLoaded) {
  struct TCase {
    const wchar_t* Url;
    bool Plays;
  };
  const TCase cases[] = {
      {L"http://www.vel.example/", true},
      {L"HTTP://WWW.VEL.EXAMPLE/", true},
      {L"http://w1.vel.example/main.php", true},
      {L"http://w1.vel.example/MAIN.PHP?x=1", true},
      {L"http://www.vel.example/index.php", false},
      {L"http://www.vel.example/main.html", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Url);
    FFake = {};
    Ini->WriteBool(L"Radio", L"Mute", false);
    TRadioInstance& radio = Make();
    radio.Install();
    EXPECT_FALSE(Timer->Enabled());
    radio.PageLoaded(c.Url);
    Timer->Tick();
    EXPECT_EQ(c.Plays, radio.Stream != 0);
    EXPECT_EQ(c.Plays, !FFake.Urls.empty());
    Radio.reset();
  }
}

TEST_F(RadioTest, AStreamThatCannotBeMadeIsRetriedOnAGrowingScheduleThatStartsAgain) {
  FFake.CreateFails = true;
  TRadioInstance& radio = Playing();
  ASSERT_EQ(0u, radio.Stream);
  // The first attempt came 1 s after the page; the next ones wait
  // 11, 21 ... 291 s, then 1 s again and 11 s.
  std::vector<uint32_t> waits;
  for (int i = 0; i < 32; ++i) waits.push_back(Timer->Tick());
  std::vector<uint32_t> expected;
  for (uint32_t s = 11; s <= 291; s += 10) expected.push_back(s * 1000);
  expected.push_back(1000);
  expected.push_back(11000);
  expected.push_back(21000);
  EXPECT_EQ(expected, waits);

  // The server back: the next attempt plays, and it is watched each second.
  FFake.CreateFails = false;
  Timer->Tick();
  EXPECT_NE(0u, radio.Stream);
  EXPECT_EQ(1000u, Timer->Interval());
}

TEST_F(RadioTest, AStreamThatStopsAndCannotBeStartedIsFreedAndRetried) {
  TRadioInstance& radio = Playing();
  const HSTREAM first = radio.Stream;
  ASSERT_NE(0u, first);
  FFake.State = BASS_ACTIVE_STOPPED;
  FFake.PlayFails = true;
  Timer->Tick();
  EXPECT_EQ(0u, radio.Stream);
  EXPECT_EQ(std::vector<HSTREAM>{first}, FFake.Freed);
  EXPECT_EQ(11000u, Timer->Interval());
  // A stalled stream that starts again is kept.
  FFake.PlayFails = false;
  Timer->Tick();
  const HSTREAM second = radio.Stream;
  FFake.State = BASS_ACTIVE_STALLED;
  Timer->Tick();
  EXPECT_EQ(second, radio.Stream);
  EXPECT_EQ(1000u, Timer->Interval());
}

TEST_F(RadioTest, MuteAndVolumeSettings) {
  struct TCase {
    const wchar_t* Mute;    // nullptr: no key
    const wchar_t* Volume;  // nullptr: no key
    bool ExpectMute;
    int32_t ExpectVolume;
  };
  const TCase cases[] = {
      {nullptr, nullptr, true, 50},  // a fresh file: muted, nothing plays
      {L"0", L"25", false, 25},
      {L"1", L"100", true, 100},
      {L"0", L"250", false, 100},
      {L"0", L"-5", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Mute ? c.Mute : L"-") << "/" << (c.Volume ? c.Volume : L"-"));
    FFake = {};
    Ini->EraseSection(L"Radio");
    if (c.Mute) Ini->WriteString(L"Radio", L"Mute", c.Mute);
    if (c.Volume) Ini->WriteString(L"Radio", L"Volume", c.Volume);
    TRadioInstance& radio = Make();
    radio.Install();
    radio.PageLoaded(StartUrl);
    Timer->Tick();
    EXPECT_EQ(c.ExpectMute, radio.Mute);
    EXPECT_EQ(c.ExpectVolume, radio.Volume);
    EXPECT_EQ(!c.ExpectMute, radio.Stream != 0);
    if (!c.ExpectMute) {
      ASSERT_FALSE(FFake.Volumes.empty());
      EXPECT_FLOAT_EQ(c.ExpectVolume / 100.0f, FFake.Volumes.back());
    }
    // Both keys are written on every apply.
    EXPECT_EQ(c.ExpectMute, Ini->ReadBool(L"Radio", L"Mute", !c.ExpectMute));
    EXPECT_EQ(c.ExpectVolume, Ini->ReadInteger(L"Radio", L"Volume", -1));
    Radio.reset();
  }
}

TEST_F(RadioTest, MutingFreesTheStreamAndUnmutingMakesItAnew) {
  TRadioInstance& radio = Playing();
  const HSTREAM first = radio.Stream;
  ASSERT_NE(0u, first);
  radio.SetMute(true);
  EXPECT_EQ(0u, radio.Stream);
  EXPECT_EQ(std::vector<HSTREAM>{first}, FFake.Freed);
  EXPECT_TRUE(FFake.Live.empty());
  EXPECT_FLOAT_EQ(0.0f, FFake.Volumes.back());
  EXPECT_TRUE(Ini->ReadBool(L"Radio", L"Mute", false));

  // Moving the volume while muted saves it but starts nothing.
  radio.SetVolume(30);
  EXPECT_EQ(0u, radio.Stream);
  EXPECT_EQ(30, Ini->ReadInteger(L"Radio", L"Volume", -1));

  radio.SetMute(false);
  EXPECT_NE(0u, radio.Stream);
  EXPECT_NE(first, radio.Stream);
  EXPECT_FLOAT_EQ(0.3f, FFake.Volumes.back());
}

TEST_F(RadioTest, TheStreamUrlIsTheProductsUnlessTheSettingsReplaceIt) {
  TRadioInstance& radio = Make();
  EXPECT_EQ("http://radio.vel.example:8000/AD", radio.GetStreamUrl());
  Ini->WriteString(L"Radio", L"Url", L"http://127.0.0.1:4567/AD");
  EXPECT_EQ("http://127.0.0.1:4567/AD", radio.GetStreamUrl());
}

TEST_F(RadioTest, TheLibraryIsFreedOnlyByTheProgramThatInitialisedIt) {
  struct TCase {
    BOOL InitResult;
    int Error;
    bool Ready;
    int FreeCalls;
  };
  const TCase cases[] = {
      {TRUE, 0, true, 1},
      {FALSE, BASS_ERROR_ALREADY, true, 0},   // another part of the process owns it
      {FALSE, BASS_ERROR_DRIVER, false, 0},  // no device: the radio stays silent
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    FFake = {};
    FFake.InitResult = c.InitResult;
    FFake.InitError = c.Error;
    Ini->WriteBool(L"Radio", L"Mute", false);
    TRadioInstance& radio = Make();
    radio.Install();
    EXPECT_EQ(c.Ready, IsBassReady());
    radio.PageLoaded(StartUrl);
    Timer->Tick();
    EXPECT_EQ(c.Ready, radio.Stream != 0);
    const HSTREAM stream = radio.Stream;
    Radio.reset();
    EXPECT_EQ(c.FreeCalls, FFake.FreeCalls);
    EXPECT_FALSE(IsBassReady());
    // A stream left at the end is freed as a stream.
    if (stream != 0) {
      EXPECT_EQ(std::vector<HSTREAM>{stream}, FFake.Freed);
    }
  }
}

// ---------------------------------------------------------------- the volume window

class RadioWindowTest : public RadioTest {
 protected:
  static void SetUpTestSuite() {
    static bool initialized = false;
    if (!initialized) vcl::Application->Initialize();
    initialized = true;
  }
  void SetUp() override {
    RadioTest::SetUp();
    // A main form with the radio button hidden and disabled, as the shell
    // leaves the buttons of the tools until their plug-ins take them.
    Form.reset(new vcl::TForm(nullptr));
    Form->SetBounds(100, 100, 400, 300);
    Button = new vcl::TSpeedButton(Form.get());
    Button->SetName(L"RadioSpeedButton");
    Button->SetParent(Form.get());
    Button->SetBounds(300, 8, 24, 24);
    Button->SetVisible(false);
    Button->SetEnabled(false);
    Form->Show();
    MainForm = Form.get();
  }
  void TearDown() override {
    RadioTest::TearDown();
    Form.reset();
  }

  TVolumeForm& Window() { return *Radio->VolumeForm; }
  int Position() {
    return static_cast<int>(SendMessageW(Window().TrackBar->Handle(), TBM_GETPOS, 0, 0));
  }
  bool Checked() {
    return SendMessageW(Window().MuteCheckBox->Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  // A key on the track bar, as the player presses it.
  void Key(WORD key) {
    SendMessageW(Window().TrackBar->Handle(), WM_KEYDOWN, key, 0);
    SendMessageW(Window().TrackBar->Handle(), WM_KEYUP, key, 0);
  }

  chattest::TEnglishTexts English;
  vcl::TComponentPtr<vcl::TForm> Form;
  vcl::TSpeedButton* Button = nullptr;
};

TEST_F(RadioWindowTest, TheRadioButtonOpensTheVolumeWindowThatUnmutesAndSetsTheVolume) {
  // A fresh settings file: muted, volume 50, nothing plays.
  TRadioInstance& radio = Make();
  radio.Install();
  EXPECT_TRUE(Button->Visible());
  EXPECT_TRUE(Button->Enabled());
  radio.PageLoaded(StartUrl);
  Timer->Tick();
  EXPECT_EQ(0u, radio.Stream);
  Ini->EraseSection(L"Radio");

  ASSERT_TRUE(testsupport::MoveCursorTo(500, 200));
  Button->Click();
  vcl::Application->ProcessMessages();
  ASSERT_TRUE(IsWindowVisible(Window().Handle()));
  RECT box{};
  GetWindowRect(Window().Handle(), &box);
  EXPECT_EQ(500, box.right) << "the right edge at the cursor";
  EXPECT_EQ(200, box.top) << "the top at the cursor";
  EXPECT_EQ(L"Radio", Window().Caption());
  EXPECT_EQ(50, Position());
  EXPECT_TRUE(Checked());
  EXPECT_FALSE(Ini->ValueExists(L"Radio", L"Volume")) << "filling the controls changes nothing";

  // Clearing "Mute" plays at once, at the stored volume.
  SendMessageW(Window().MuteCheckBox->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(radio.Mute);
  EXPECT_NE(0u, radio.Stream);
  ASSERT_FALSE(FFake.Volumes.empty());
  EXPECT_FLOAT_EQ(0.5f, FFake.Volumes.back());
  EXPECT_FALSE(Ini->ReadBool(L"Radio", L"Mute", true));

  // The top of the bar is loud; each change is applied and saved.
  const struct {
    WORD Key;
    int Volume;
  } moves[] = {{VK_HOME, 100}, {VK_NEXT, 80}, {VK_END, 0}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Volume);
    Key(move.Key);
    EXPECT_EQ(move.Volume, radio.Volume);
    EXPECT_FLOAT_EQ(move.Volume / 100.0f, FFake.Volumes.back());
    EXPECT_EQ(move.Volume, Ini->ReadInteger(L"Radio", L"Volume", -1));
  }
  Key(VK_PRIOR);
  vcl::Application->ProcessMessages();
  testsupport::SavePng(testsupport::ShootWindow(Window().Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\RadioVolumeWindow.png");

  // Muting again frees the stream; the window shows what was chosen when
  // opened next.
  SendMessageW(Window().MuteCheckBox->Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(radio.Mute);
  EXPECT_EQ(0u, radio.Stream);
  EXPECT_TRUE(FFake.Live.empty());

  // Another window taking the activation hides the volume window.
  SetForegroundWindow(Form->Handle());
  SetActiveWindow(Form->Handle());
  vcl::Application->ProcessMessages();
  EXPECT_FALSE(IsWindowVisible(Window().Handle()));

  radio.ShowVolumeWindow();
  EXPECT_EQ(100 - radio.Volume, Position());
  EXPECT_TRUE(Checked());
}

}  // namespace
