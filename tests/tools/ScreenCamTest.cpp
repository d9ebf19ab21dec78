// The screen-capture plug-in over a window of the test: a recording paced
// by the 20 ms tick becomes a movie that the host's ffprobe and ffmpeg read
// (one XVID stream of the chosen size and rate, every frame decodable, the
// window's colour inside the letterbox bars; at a low rate from a small
// area, the frames due within 10 %); stored rates that would
// divide by zero or capture on every tick; starts that fail with their
// message and leave no file; a compressor that fails midway ends the
// recording with its message and leaves a file that still decodes; the
// selection frame's hit zones, its clamping to the browser area and its
// right click that stores it; a recording of the stored frame shows only
// that part of the area; the driver's registration for the user when the
// machine lacks it, the compressor's two values of the user; the settings
// dialog, whose lists without a selection store the defaults; the tool
// menu's items for each state.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/tools/ScreenCamFrameFrm.h"
#include "client/tools/ScreenCamFrm.h"
#include "client/tools/ScreenCamUtil.h"
#include "common/IniUtil.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestVideoCodec.h"
#include "tests/support/UnixShell.h"
#include "tests/support/WindowShot.h"

namespace {

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The browser area of the test: a top-most window, green unless told (a
// class of its own, which owns the brush, for every window).
class TGameWindow {
 public:
  explicit TGameWindow(const RECT& r, COLORREF colour = RGB(0, 200, 0)) {
    static int made = 0;
    FClassName = L"ScreenCamTestGame" + std::to_wstring(++made);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = FClassName.c_str();
    FBrush = CreateSolidBrush(colour);
    wc.hbrBackground = FBrush;
    RegisterClassW(&wc);
    Wnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP,
                          r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                          wc.hInstance, nullptr);
    ShowWindow(Wnd, SW_SHOWNOACTIVATE);
    UpdateWindow(Wnd);
    for (int i = 0; i < 20; ++i) {
      Pump();
      Sleep(20);
    }
  }
  ~TGameWindow() {
    DestroyWindow(Wnd);
    UnregisterClassW(FClassName.c_str(), GetModuleHandleW(nullptr));
    DeleteObject(FBrush);
  }
  HWND Wnd = nullptr;

 private:
  std::wstring FClassName;
  HBRUSH FBrush = nullptr;
};

class ScreenCamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testsupport::LoadVideoCodec()); }

  void SetUp() override {
    Ini = std::make_unique<TUnicodeIniFile>(Folder.File(L"client.ini"));
    Ini->WriteString(L"ScreenCam", L"Path", Folder.Path() + L"\\Videos\\");
  }

  // The plug-in over the window; ticks come from the clock unless the test
  // sets Tick.
  std::unique_ptr<TScreenCamInstance> MakePlugin(const TGameWindow& window) {
    TScreenCamHost host;
    HWND wnd = window.Wnd;
    host.CaptureWindow = [wnd] { return wnd; };
    host.BrowserScreenRect = [wnd] {
      RECT r{};
      GetClientRect(wnd, &r);
      MapWindowPoints(wnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
      return r;
    };
    host.Ini = [this]() -> TUnicodeIniFile& { return *Ini; };
    host.ShowError = [this](int32_t text) { Errors.push_back(text); };
    if (Tick) host.TickCount = [this] { return *Tick; };
    auto plugin = std::make_unique<TScreenCamInstance>(std::move(host));
    plugin->Install();
    return plugin;
  }

  // The plug-in over the window, started recording at the stored frame
  // size and rate (the caller checks that it records).
  std::unique_ptr<TScreenCamInstance> StartRecording(const TGameWindow& window, int32_t width,
                                                     int32_t height, int32_t rate) {
    Ini->WriteInteger(L"ScreenCam", L"Width", width);
    Ini->WriteInteger(L"ScreenCam", L"Height", height);
    Ini->WriteInteger(L"ScreenCam", L"FrameRate", rate);
    auto plugin = MakePlugin(window);
    plugin->ToggleRecording();
    return plugin;
  }

  // Ticks of 20 ms for the given time while the window gets its messages.
  static void Record(TScreenCamInstance& plugin, DWORD ms) {
    const DWORD start = GetTickCount();
    while (plugin.IsRecording() && GetTickCount() - start < ms) {
      Pump();
      plugin.ProcessActions();
      Sleep(20);
    }
  }

  testsupport::TTempFolder Folder{true};
  std::unique_ptr<TUnicodeIniFile> Ini;
  std::vector<int32_t> Errors;
  std::unique_ptr<uint32_t> Tick;
};

std::string Quoted(const std::wstring& file) {
  return testsupport::ShellQuote(testsupport::UnixPath(file));
}

TEST_F(ScreenCamTest, ARecordingOfTheWindowDecodesWithItsSizeRateAndColours) {
  // 400 x 200 into 352 x 288: a picture of 352 x 176 between bars of 56.
  TGameWindow window(RECT{120, 120, 520, 320});
  auto plugin = StartRecording(window, 352, 288, 10);
  ASSERT_TRUE(plugin->IsRecording()) << "errors shown: " << Errors.size();
  EXPECT_EQ(plugin->DefaultFcc(), FccXVID);
  EXPECT_EQ(plugin->Settings().FCCHandler, FccXVID);
  EXPECT_EQ(plugin->StatusText().substr(0, 6), L"xvid: ");
  Record(*plugin, 4000);
  const std::wstring file = plugin->FileName();
  plugin->ToggleRecording();
  EXPECT_FALSE(plugin->IsRecording());
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(file, Folder.File(L"Videos\\Movie0.avi"));

  const auto probe = testsupport::RunUnixScript(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames "
      "-of default=noprint_wrappers=1 " + Quoted(file));
  ASSERT_EQ(probe.ExitCode, 0) << probe.Output;
  EXPECT_NE(probe.Output.find("codec_name=mpeg4\ncodec_type=video\ncodec_tag_string=XVID\n"
                              "width=352\nheight=288\nr_frame_rate=10/1\n"),
            std::string::npos)
      << probe.Output;
  EXPECT_EQ(probe.Output.find("codec_type", probe.Output.find("codec_type") + 1), std::string::npos)
      << "one stream only: " << probe.Output;
  const size_t at = probe.Output.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos);
  const int frames = std::stoi(probe.Output.substr(at + 15));
  // 4 s at 10 frames per second. A frame is taken on the first tick at
  // least 100 ms after the last one, so the late ticks of a loaded machine
  // stretch the period; never more frames than due, though.
  EXPECT_GE(frames, 30) << "4 s at 10 frames per second";
  EXPECT_LE(frames, 44);

  // Every frame decodes; a frame of the middle is saved for a person to see
  // and its pixels read back.
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::string png = Quoted(std::wstring(here) + L"\\ScreenCamRecording.png");
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - && "
      "ffmpeg -nostdin -v error -y -i " + Quoted(file) + " -vf select='eq(n\\,20)' -frames:v 1 " +
      png + " && ffmpeg -nostdin -v error -i " + png +
      " -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 | sed -n '" +
      std::to_string(144 * 352 + 176 + 1) + "p;" + std::to_string(20 * 352 + 176 + 1) + "p'");
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  int r = -1, g = -1, b = -1, br = -1, bg = -1, bb = -1;
  ASSERT_EQ(sscanf(decode.Output.c_str(), "%d %d %d %d %d %d", &br, &bg, &bb, &r, &g, &b), 6)
      << decode.Output;
  EXPECT_TRUE(r < 40 && g > 160 && b < 40) << "centre " << r << "," << g << "," << b;
  EXPECT_TRUE(br < 24 && bg < 24 && bb < 24) << "bar " << br << "," << bg << "," << bb;
}

// At 5 frames per second from a small area, each frame costs the tick
// little and the schedule has 200 ms to absorb a late tick, so even a
// loaded machine records 5 s as 25 frames within 10 %. (The recordings of
// larger areas at higher rates only bound the count loosely.)
TEST_F(ScreenCamTest, FiveSecondsAtALowRateFromASmallAreaGiveTheFramesDue) {
  TGameWindow window(RECT{140, 140, 300, 260});
  auto plugin = StartRecording(window, 320, 240, 5);
  ASSERT_TRUE(plugin->IsRecording()) << "errors shown: " << Errors.size();
  Record(*plugin, 5000);
  const std::wstring file = plugin->FileName();
  plugin->ToggleRecording();
  EXPECT_TRUE(Errors.empty());

  const auto probe = testsupport::RunUnixScript(
      "ffprobe -v error -count_frames -show_entries stream=r_frame_rate,nb_read_frames "
      "-of default=noprint_wrappers=1 " + Quoted(file));
  ASSERT_EQ(probe.ExitCode, 0) << probe.Output;
  EXPECT_NE(probe.Output.find("r_frame_rate=5/1\n"), std::string::npos) << probe.Output;
  const size_t at = probe.Output.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos) << probe.Output;
  const int frames = std::stoi(probe.Output.substr(at + 15));
  EXPECT_GE(frames, 23) << "5 s at 5 frames per second, less 10 %";
  EXPECT_LE(frames, 27) << "5 s at 5 frames per second, plus 10 %";
}

// With the stored selection frame in use, only that part of the browser
// area is recorded, letterboxed into the frame: the red window over the
// rest of the area stays out of the picture.
TEST_F(ScreenCamTest, ARecordingWithTheSelectionFrameShowsOnlyThatArea) {
  // The area is 600 x 400, its left half covered in red; the frame is its
  // right half, 300 x 400, which lands in 320 x 240 as 180 x 240 at x 70.
  // The whole area would land as 320 x 213, its left half red.
  TGameWindow window(RECT{100, 100, 700, 500});
  TGameWindow cover(RECT{100, 100, 400, 500}, RGB(220, 0, 0));
  Ini->WriteBool(L"ScreenCam", L"UseFrame", true);
  Ini->WriteInteger(L"ScreenCam", L"Frame_Left", 300);
  Ini->WriteInteger(L"ScreenCam", L"Frame_Top", 0);
  Ini->WriteInteger(L"ScreenCam", L"Frame_Right", 600);
  Ini->WriteInteger(L"ScreenCam", L"Frame_Bottom", 400);
  auto plugin = StartRecording(window, 320, 240, 10);
  ASSERT_TRUE(plugin->IsRecording()) << "errors shown: " << Errors.size();
  EXPECT_TRUE(plugin->Settings().UseFrame);
  Record(*plugin, 2500);
  const std::wstring file = plugin->FileName();
  plugin->ToggleRecording();
  EXPECT_TRUE(Errors.empty());

  // A frame of the middle, saved for a person to see; the pixels of its
  // row 120 at x 30 and 290 (bars) and 90 and 230 (the picture's edges).
  wchar_t here[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::string png = Quoted(std::wstring(here) + L"\\ScreenCamSelection.png");
  std::string rows;
  for (int x : {30, 90, 230, 290}) rows += std::to_string(120 * 320 + x + 1) + "p;";
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - && "
      "ffmpeg -nostdin -v error -y -i " + Quoted(file) + " -vf select='eq(n\\,10)' -frames:v 1 " +
      png + " && ffmpeg -nostdin -v error -i " + png +
      " -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 | sed -n '" + rows + "'");
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  int px[4][3];
  ASSERT_EQ(sscanf(decode.Output.c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d", &px[0][0],
                   &px[0][1], &px[0][2], &px[1][0], &px[1][1], &px[1][2], &px[2][0], &px[2][1],
                   &px[2][2], &px[3][0], &px[3][1], &px[3][2]),
            12)
      << decode.Output;
  const char* names[] = {"left bar", "left of the picture", "right of the picture", "right bar"};
  for (int i : {0, 3})
    EXPECT_TRUE(px[i][0] < 24 && px[i][1] < 24 && px[i][2] < 24)
        << names[i] << " " << px[i][0] << "," << px[i][1] << "," << px[i][2];
  for (int i : {1, 2})
    EXPECT_TRUE(px[i][0] < 60 && px[i][1] > 150 && px[i][2] < 60)
        << names[i] << " " << px[i][0] << "," << px[i][1] << "," << px[i][2];
}

TEST_F(ScreenCamTest, StoredRatesNeitherDivideByZeroNorCaptureEveryTick) {
  struct TCase {
    const char* Name;
    int32_t Stored;
    int32_t Rate;
  } cases[] = {{"zero", 0, 5},      {"negative", -7, 5}, {"too high", 500, 25},
               {"offered", 10, 10}, {"off the tick", 15, 15}};
  TGameWindow window(RECT{120, 120, 440, 360});
  for (const TCase& c : cases) {
    Ini->WriteInteger(L"ScreenCam", L"FrameRate", c.Stored);
    Tick = std::make_unique<uint32_t>(100000);
    auto plugin = MakePlugin(window);
    EXPECT_EQ(plugin->Settings().FrameRate, c.Rate) << c.Name;
    ASSERT_TRUE(plugin->StartRecording()) << c.Name;
    // One second of ticks: the first frame at once, then one per period
    // (15 per second too, whose period is no whole number of ticks).
    for (int i = 0; i < 50; ++i, *Tick += 20) plugin->ProcessActions();
    const int64_t handed = plugin->Recorder()->FramesAdded() + plugin->Recorder()->FramesDropped();
    EXPECT_GE(handed, c.Rate - 1) << c.Name;
    EXPECT_LE(handed, c.Rate + 1) << c.Name;
    plugin->StopRecording();
    Tick.reset();
  }
}

TEST_F(ScreenCamTest, AStartThatFailsShowsItsMessageAndLeavesNoFile) {
  TGameWindow window(RECT{120, 120, 440, 360});
  struct TCase {
    const char* Name;
    uint32_t Fcc;
    std::wstring Path;
  } cases[] = {
      {"compressor not installed", MakeFourCC('Q', 'Q', 'Q', 'Q'), Folder.Path() + L"\\Videos\\"},
      {"folder cannot be made", FccXVID, L"Q:\\no drive\\Videos\\"},
  };
  for (const TCase& c : cases) {
    Errors.clear();
    Ini->WriteInteger(L"ScreenCam", L"FCCHandler", static_cast<int32_t>(c.Fcc));
    Ini->WriteString(L"ScreenCam", L"Path", c.Path);
    auto plugin = MakePlugin(window);
    plugin->ToggleRecording();
    EXPECT_FALSE(plugin->IsRecording()) << c.Name;
    EXPECT_EQ(Errors, std::vector<int32_t>{438}) << c.Name;
    EXPECT_EQ(GetFileAttributesW((c.Path + L"Movie0.avi").c_str()), INVALID_FILE_ATTRIBUTES)
        << c.Name;
  }
}

TEST_F(ScreenCamTest, AFailingCompressorEndsTheRecordingAndTheFileStillDecodes) {
  TGameWindow window(RECT{120, 120, 440, 360});
  SetEnvironmentVariableW(L"VEL_XVID_FAIL_AFTER", L"6");
  auto plugin = MakePlugin(window);
  plugin->ToggleRecording();
  SetEnvironmentVariableW(L"VEL_XVID_FAIL_AFTER", nullptr);
  ASSERT_TRUE(plugin->IsRecording());
  Record(*plugin, 10000);
  EXPECT_FALSE(plugin->IsRecording()) << "the recording goes on after the compressor failed";
  EXPECT_EQ(Errors, std::vector<int32_t>{439});
  const auto decode = testsupport::RunUnixScript(
      "ffmpeg -nostdin -v error -i " + Quoted(plugin->FileName()) +
      " -f null - && ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
      "-of csv=p=0 " + Quoted(plugin->FileName()));
  ASSERT_EQ(decode.ExitCode, 0) << decode.Output;
  EXPECT_EQ(decode.Output, "6\n");
}

TEST(ScreenCamFrame, HitZonesOfTheFrame) {
  const RECT b{100, 100, 400, 300};
  struct TCase {
    const char* Name;
    POINT At;
    LRESULT Want;
  } cases[] = {
      {"outside", {99, 150}, HTNOWHERE},       {"inside", {250, 200}, HTCAPTION},
      {"just inside", {103, 103}, HTCAPTION},  {"top left", {100, 100}, HTTOPLEFT},
      {"top right", {399, 101}, HTTOPRIGHT},   {"bottom left", {101, 299}, HTBOTTOMLEFT},
      {"bottom right", {399, 299}, HTBOTTOMRIGHT}, {"top", {250, 101}, HTTOP},
      {"bottom", {250, 298}, HTBOTTOM},        {"left", {100, 200}, HTLEFT},
      {"right", {398, 200}, HTRIGHT},          {"left end of the top", {109, 100}, HTTOPLEFT},
  };
  for (const TCase& c : cases) EXPECT_EQ(FrameHitTest(b, c.At), c.Want) << c.Name;
}

TEST(ScreenCamFrame, ThePositionStaysInsideTheBrowserArea) {
  const RECT browser{100, 50, 900, 650};  // 800 x 600
  const RECT current{200, 100, 500, 400};
  struct TCase {
    const char* Name;
    WINDOWPOS Asked;
    RECT Want;  // x, y, cx, cy
  } cases[] = {
      {"inside", {nullptr, nullptr, 300, 200, 250, 250, 0}, {300, 200, 250, 250}},
      {"dragged past the right", {nullptr, nullptr, 800, 200, 300, 300, 0}, {600, 200, 300, 300}},
      {"dragged past the top left", {nullptr, nullptr, 20, -40, 300, 300, 0}, {100, 50, 300, 300}},
      {"too small", {nullptr, nullptr, 300, 200, 100, 50, 0}, {300, 200, 200, 200}},
      {"too large", {nullptr, nullptr, 100, 50, 1000, 900, 0}, {100, 50, 800, 600}},
      {"moved only", {nullptr, nullptr, 700, 500, 0, 0, SWP_NOSIZE}, {600, 350, 0, 0}},
  };
  for (const TCase& c : cases) {
    WINDOWPOS pos = c.Asked;
    ClampFramePos(pos, current, browser);
    EXPECT_EQ(pos.x, c.Want.left) << c.Name;
    EXPECT_EQ(pos.y, c.Want.top) << c.Name;
    EXPECT_EQ(pos.cx, c.Want.right) << c.Name;
    EXPECT_EQ(pos.cy, c.Want.bottom) << c.Name;
  }
}

TEST_F(ScreenCamTest, TheSelectionFrameKeepsToTheBrowserAreaAndARightClickStoresIt) {
  TGameWindow window(RECT{100, 100, 700, 500});
  Ini->WriteInteger(L"ScreenCam", L"Frame_Right", 100);
  Ini->WriteInteger(L"ScreenCam", L"Frame_Bottom", 100);
  auto plugin = MakePlugin(window);
  plugin->UseSelectionFrame();
  ASSERT_NE(plugin->FrameForm, nullptr);
  HWND frame = plugin->FrameForm->Handle();
  Pump();
  RECT r;
  GetWindowRect(frame, &r);
  EXPECT_EQ(r.right - r.left, 200) << "the least width";
  EXPECT_EQ(r.bottom - r.top, 200) << "the least height";
  BYTE alpha = 0;
  GetLayeredWindowAttributes(frame, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 180);
  SetWindowPos(frame, nullptr, 650, 20, 250, 220, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  GetWindowRect(frame, &r);
  EXPECT_EQ(r.left, 700 - 250) << "stops at the right edge";
  EXPECT_EQ(r.top, 100) << "stops at the top edge";
  EXPECT_EQ(r.right - r.left, 250);
  SendMessageW(frame, WM_NCRBUTTONUP, HTCAPTION, MAKELPARAM(500, 200));
  EXPECT_FALSE(IsWindowVisible(frame));
  EXPECT_TRUE(plugin->Settings().UseFrame);
  const RECT stored = plugin->Settings().FrameRect;
  EXPECT_EQ(stored.left, 350);
  EXPECT_EQ(stored.top, 0);
  EXPECT_EQ(stored.right, 600);
  EXPECT_EQ(stored.bottom, 220);
  EXPECT_EQ(Ini->ReadInteger(L"ScreenCam", L"Frame_Left", -1), 350);
  EXPECT_TRUE(Ini->ReadBool(L"ScreenCam", L"UseFrame", false));
}

// A registry value of the user or the machine as text (DWORD values in
// decimal); empty when it is missing.
std::wstring RegistryValue(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t text[MAX_PATH] = {};
  DWORD size = sizeof(text), type = 0;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text, &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<const DWORD*>(text));
  return text;
}

// Install registers the driver for the user only when the machine lacks
// it (the compressor manager then does not list it: the plug-in falls back
// to "MSVC"); with the compressor listed it prefers it and gives the user
// its two values once, keeping values the user has.
TEST_F(ScreenCamTest, InstallRegistersTheDriverForTheUserAndPrefersTheCodec) {
  const wchar_t* drivers = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers32";
  const wchar_t* codecKey = L"Software\\GNU\\XviD";
  TGameWindow window(RECT{120, 120, 440, 360});
  RegDeleteKeyValueW(HKEY_CURRENT_USER, drivers, L"vidc.XVID");
  RegDeleteTreeW(HKEY_CURRENT_USER, codecKey);

  // Registered for the machine: nothing for the user; the two values.
  MakePlugin(window);
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, drivers, L"vidc.XVID"), L"");
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, codecKey, L"quality"), L"Real-time");
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, codecKey, L"display_status"), L"0");

  // The user's own values are kept.
  RegSetKeyValueW(HKEY_CURRENT_USER, codecKey, L"quality", REG_SZ, L"Quality", sizeof(L"Quality"));
  const DWORD on = 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, codecKey, L"display_status", REG_DWORD, &on, sizeof(on));
  EXPECT_EQ(MakePlugin(window)->DefaultFcc(), FccXVID);
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, codecKey, L"quality"), L"Quality");
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, codecKey, L"display_status"), L"1");

  // Not registered for the machine: registered for the user.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, drivers, L"vidc.XVID");
  RegDeleteTreeW(HKEY_CURRENT_USER, codecKey);
  const uint32_t fallback = MakePlugin(window)->DefaultFcc();
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, drivers, L"vidc.XVID"), L"xvidvfw.dll");
  EXPECT_EQ(fallback, FccMSVC) << "the compressor manager reads the machine's drivers only";
  EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, codecKey, L"quality"), L"");
  ASSERT_TRUE(testsupport::RegisterVideoCodecDriver());
}

// The dialog selects the stored values where they are offered; a list
// without a selection stores its default on OK (320 x 240, 15 frames per
// second, the default compressor), and a value equal to its default
// deletes its key.
TEST_F(ScreenCamTest, TheSettingsDialogStoresTheDefaultsOfListsWithoutASelection) {
  TGameWindow window(RECT{120, 120, 440, 360});
  Ini->WriteInteger(L"ScreenCam", L"Width", 800);
  Ini->WriteInteger(L"ScreenCam", L"Height", 600);
  Ini->WriteInteger(L"ScreenCam", L"FrameRate", 20);
  Ini->WriteInteger(L"ScreenCam", L"FCCHandler", static_cast<int32_t>(MakeFourCC('Q', 'Q', 'Q', 'Q')));
  auto plugin = MakePlugin(window);
  ASSERT_EQ(plugin->Settings().Width, 800);
  vcl::TComponentPtr<TScreenCamForm> form(new TScreenCamForm(nullptr, plugin.get()));
  form->AfterConstruction();
  form->LoadSettings();
  EXPECT_EQ(form->ResolutionsComboBox->Count(), 8);
  EXPECT_EQ(form->FrameRatesComboBox->Count(), 5);
  EXPECT_EQ(form->ResolutionsComboBox->ItemIndex(), -1) << "800 x 600 is not offered";
  EXPECT_EQ(form->CodecsComboBox->ItemIndex(), -1) << "the compressor is not installed";
  ASSERT_EQ(form->FrameRatesComboBox->ItemIndex(), 3);
  EXPECT_EQ(form->FrameRatesComboBox->Items(3), L"20");
  EXPECT_EQ(form->PathEdit->Text(), Folder.Path() + L"\\Videos\\");
  form->Show();
  Pump();
  testsupport::SavePng(testsupport::ShootWindow(form->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\ScreenCamSettings.png");

  form->FrameRatesComboBox->SetItemIndex(2);  // 15
  form->StoreSettings();
  EXPECT_EQ(plugin->Settings().Width, 320);
  EXPECT_EQ(plugin->Settings().Height, 240);
  EXPECT_EQ(plugin->Settings().FrameRate, 15);
  EXPECT_EQ(plugin->Settings().FCCHandler, FccXVID);
  for (const wchar_t* key : {L"Width", L"Height", L"FrameRate", L"FCCHandler"})
    EXPECT_FALSE(Ini->ValueExists(L"ScreenCam", key)) << "equal to its default";

  // Another choice: the rate 20 and 640 x 480 are written.
  form->LoadSettings();
  EXPECT_EQ(form->ResolutionsComboBox->ItemIndex(), 0);
  ASSERT_GE(form->CodecsComboBox->ItemIndex(), 0);
  EXPECT_EQ(form->CodecsComboBox->Items(form->CodecsComboBox->ItemIndex()), L"XVID MPEG-4 video [xvid]");
  form->FrameRatesComboBox->SetItemIndex(3);
  form->ResolutionsComboBox->SetItemIndex(3);
  form->StoreSettings();
  EXPECT_EQ(Ini->ReadInteger(L"ScreenCam", L"FrameRate", 0), 20);
  EXPECT_EQ(Ini->ReadInteger(L"ScreenCam", L"Width", 0), 640);
  EXPECT_EQ(Ini->ReadInteger(L"ScreenCam", L"Height", 0), 480);
}

// The tool menu: full screen and the frame are radio items, one checked;
// the frame's adjustment shows only with the frame in use and no
// recording; settings, full screen and frame are disabled while recording.
TEST_F(ScreenCamTest, TheToolMenuFollowsTheFrameChoiceAndTheRecording) {
  TGameWindow window(RECT{120, 120, 440, 360});
  auto plugin = MakePlugin(window);
  struct TCase {
    const char* Name;
    bool UseFrame, Record;
  } cases[] = {{"full screen, idle", false, false},
               {"frame, idle", true, false},
               {"frame, recording", true, true},
               {"full screen, recording", false, true}};
  for (const TCase& c : cases) {
    plugin->SetUseFrame(c.UseFrame);
    if (c.Record) {
      ASSERT_TRUE(plugin->StartRecording()) << c.Name;
    }
    plugin->UpdateToolMenu();
    ASSERT_NE(plugin->ToolMenu, nullptr);
    EXPECT_TRUE(plugin->FullScreenItem->RadioItem() && plugin->UseFrameItem->RadioItem()) << c.Name;
    EXPECT_EQ(plugin->UseFrameItem->Checked(), c.UseFrame) << c.Name;
    EXPECT_EQ(plugin->FullScreenItem->Checked(), !c.UseFrame) << c.Name;
    EXPECT_EQ(plugin->AdjustFrameItem->Visible(), c.UseFrame && !c.Record) << c.Name;
    for (vcl::TMenuItem* item : {plugin->SettingsItem, plugin->FullScreenItem, plugin->UseFrameItem})
      EXPECT_EQ(item->Enabled(), !c.Record) << c.Name;
    plugin->StopRecording();
  }
}

}  // namespace
