// The screenshots plug-in without a main window: its host hands it a
// picture. The file names with four and more digits, the rescan of a folder
// (the highest number wins, other names are ignored), manual and automatic
// shots numbered apart at their own qualities, a failing automatic shot
// (a file where its folder should be) that is reported once and stops the
// timer, the settings dialog (a picture of it is saved), and the screenshot
// button's tool menu, opened at the pointer and chosen from with its keys.
#include "client/tools/ScreenshotMaker.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/ClientIni.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Pictures.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/TestLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowShot.h"
#include "tests/tools/ChatTestSupport.h"

using namespace vcl;

namespace {

// A directory of that name does not count, so a folder that takes the place of a picture fails the
// check.
bool FileThere(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns -1 for a path that cannot be read, which a real size never equals. The high half is
// widened before the shift, since shifting the 32-bit value by 32 would be undefined.
int64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Numbers are padded to at least four digits and never cut: 42 gives 0042, while 10000 keeps its
// five digits.
TEST(ScreenshotNumbers, FileNamesKeepEveryDigit) {
  const struct {
    int32_t Number;
    const wchar_t* Name;
  } rows[] = {{1, L"0001.jpg"},   {42, L"0042.jpg"},    {9999, L"9999.jpg"},
              {10000, L"10000.jpg"}, {123456, L"123456.jpg"}};
  for (const auto& row : rows)
    EXPECT_EQ(ScreenshotFileName(L"C:\\Shots\\", row.Number), std::wstring(L"C:\\Shots\\") + row.Name);
}

TEST(ScreenshotNumbers, TheFirstShotMakesTheFolderAndFollowsTheHighestNumber) {
  testsupport::TTempFolder temp;
  const std::wstring folder = temp.File(L"a\\b\\");
  // Zero stands for an unknown number and makes the next call scan the folder. The call advances
  // the counter through the reference.
  int32_t counter = 0;
  EXPECT_EQ(NextScreenshotFileName(folder, counter), folder + L"0001.jpg");
  EXPECT_TRUE(FolderExistsTimed(folder)) << "made with its parents";

  // Numbers of five digits are read back; names that are no whole number,
  // other extensions, negative and too large numbers do not count.
  for (const wchar_t* name : {L"0003.jpg", L"10000.jpg", L"0200.jpg", L"notes.jpg", L"12.5.jpg",
                              L"99999.txt", L"-7.jpg", L"4294967296.jpg", L"7a.jpg"})
    testsupport::WriteFileBytes(folder + name, "x");
  // 99999.txt would win if the extension were ignored, and 4294967296 is 2 to the power of 32, one
  // past the unsigned 32-bit range, so it must be rejected and not wrapped.
  EXPECT_EQ(HighestScreenshotNumber(folder), 10000);
  // The first call left the counter set, so without this reset the files just written would not be
  // looked at.
  counter = 0;
  EXPECT_EQ(NextScreenshotFileName(folder, counter), folder + L"10001.jpg");
  // A known counter goes on without looking at the folder again.
  testsupport::WriteFileBytes(folder + L"20000.jpg", "x");
  // The counter stands at 10001 from the call before, so the result is 10002 although 20000.jpg is
  // now the highest on disk.
  EXPECT_EQ(NextScreenshotFileName(folder, counter), folder + L"10002.jpg");
  // The shot after 9999 does not land on "0000.jpg".
  counter = 9999;
  EXPECT_EQ(NextScreenshotFileName(folder, counter), folder + L"10000.jpg");
}

// Each test gets a new temporary folder, settings file and plug-in. The host's callbacks capture
// the fixture, so a test steers the capture through Picture, Width and Height and reads the
// outcome from Reports and Opened.
class ScreenshotsPlugin : public ::testing::Test {
 protected:
  // The static flag outlives the suite, so Application is initialised once per process even when
  // the suite is run repeatedly.
  static void SetUpTestSuite() {
    static bool initialized = false;
    if (!initialized) Application->Initialize();
    initialized = true;
  }
  void SetUp() override {
    // The settings file is redirected before the plug-in exists, so the plug-in works on the
    // temporary file from its construction on.
    SetClientIniFileForTests(Folder.File(L"VelClient.ini"));
    TScreenshotsHost host;
    // Returning false means that there is no picture to take, which the plug-in must treat as a
    // quiet skip and not as an error.
    host.Capture = [this](TBitmap& bitmap) {
      if (!Picture) return false;
      bitmap.SetPixelFormat(pf32bit);
      bitmap.SetSize(Width, Height);
      // Green with noise, so the quality shows in the file's size.
      std::mt19937 random(7);
      // One random step of 0 to 23 is added to all three channels: red runs from 0 to 23, green
      // from 160 to 183 and blue from 80 to 103, so none carries into the next. The generator is
      // seeded anew for each capture, so all shots of one size show the same picture.
      for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < Width; ++x) row[x] = 0x00A050 + (random() % 24) * 0x010101;
      }
      return true;
    };
    host.ReportError = [this](const std::wstring& text) { Reports.push_back(text); };
    host.OpenFolder = [this](const std::wstring& folder) { Opened.push_back(folder); };
    Plugin = std::make_unique<TScreenshotsInstance>(std::move(host));
  }
  // The plug-in goes first, while its settings and the fixture members its callbacks use still
  // exist. The settings object is freed before the file name is changed.
  void TearDown() override {
    Plugin.reset();
    FreeClientIni();
    SetClientIniFileForTests(L"");
  }
  // Call this before Install. The loaded settings object is dropped before the file is replaced,
  // so the next read takes the new lines and the old object cannot write over them.
  void Settings(const std::wstring& lines) {
    FreeClientIni();
    testsupport::WriteFileBytes(Folder.File(L"VelClient.ini"), "[ScreenShot]\r\n" + ToUtf8(lines));
  }
  // Turns each wide character into one byte, which is valid UTF-8 for ASCII text only.
  static std::string ToUtf8(const std::wstring& text) { return std::string(text.begin(), text.end()); }
  // Frees the loaded settings first, so the text returned is what the file on disk holds.
  std::string Ini() {
    FreeClientIni();
    return testsupport::ReadFileBytes(Folder.File(L"VelClient.ini"));
  }

  testsupport::TTempFolder Folder;
  testsupport::TCapturingDebug Log;
  chattest::TEnglishTexts English;
  std::unique_ptr<TScreenshotsInstance> Plugin;
  bool Picture = true;
  int Width = 96, Height = 64;
  std::vector<std::wstring> Reports, Opened;
};

TEST_F(ScreenshotsPlugin, ManualAndAutomaticShotsNumberTheirFoldersApart) {
  const std::wstring manual = Folder.File(L"Manual\\"), automatic = Folder.File(L"Auto\\");
  // The two qualities lie far apart so that the file sizes compared below differ clearly.
  Settings(L"Path=" + manual + L"\r\nQuality=100\r\nAutoPath=" + automatic + L"\r\nAutoQuality=5\r\n");
  ASSERT_TRUE(ForceFolder(manual));
  // With 0005.jpg present the manual series must go on at 6, while the automatic one starts at 1;
  // a shared counter would show at once.
  testsupport::WriteFileBytes(manual + L"0005.jpg", "x");
  Plugin->Install();
  EXPECT_FALSE(Plugin->AutoTimer->Enabled()) << "automatic shots are off by default";

  // F9 queues the shot for the next tick; other keys are not taken.
  EXPECT_FALSE(Plugin->HotKey(0x79));
  EXPECT_TRUE(Plugin->ActionQueue.empty());
  EXPECT_TRUE(Plugin->HotKey(ScreenshotShotKey));
  // The key press has only queued the shot; the file appears when ProcessActions works through the
  // queue.
  EXPECT_FALSE(FileThere(manual + L"0006.jpg"));
  Plugin->ProcessActions();
  ASSERT_TRUE(FileThere(manual + L"0006.jpg"));
  // The sender selects the series: passing the automatic timer uses the automatic folder, quality
  // and counter.
  Plugin->TakeScreenshot(Plugin->AutoTimer.get());
  Plugin->TakeScreenshot(Plugin->AutoTimer.get());
  EXPECT_TRUE(FileThere(automatic + L"0001.jpg"));
  EXPECT_TRUE(FileThere(automatic + L"0002.jpg"));
  // Action 0 is the manual shot, run here without the queue. It gets 7 because the automatic shots
  // in between left the manual counter alone.
  Plugin->RunAction(0);
  EXPECT_TRUE(FileThere(manual + L"0007.jpg"));

  TJPEGImage decoded;
  decoded.LoadFromFile(manual + L"0006.jpg");
  EXPECT_EQ(decoded.Width(), Width);
  EXPECT_EQ(decoded.Height(), Height);
  // The mask drops the unused top byte, leaving red in bits 16 to 23 and green in bits 8 to 15.
  const uint32_t centre =
      reinterpret_cast<uint32_t*>(decoded.Bitmap().ScanLine(Height / 2))[Width / 2] & 0xFFFFFF;
  // The source has red up to 23 and green from 160, so the limits 48 and 140 leave room for JPEG
  // loss. Swapped red and blue would still fail, as blue starts at 80.
  EXPECT_LT(static_cast<int>(centre >> 16), 48) << std::hex << centre;
  EXPECT_GT(static_cast<int>(centre >> 8 & 0xFF), 140) << std::hex << centre;
  EXPECT_GT(SizeOf(manual + L"0006.jpg"), 2 * SizeOf(automatic + L"0001.jpg"))
      << "quality 100 against 5";

  // No picture: no file, no message.
  Picture = false;
  Plugin->RunAction(0);
  Plugin->TakeScreenshot(Plugin->AutoTimer.get());
  EXPECT_FALSE(FileThere(manual + L"0008.jpg"));
  EXPECT_FALSE(FileThere(automatic + L"0003.jpg"));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(ScreenshotsPlugin, AFailingAutomaticShotIsReportedOnceAndStopsTheTimer) {
  // A file where the folders should be.
  testsupport::WriteFileBytes(Folder.File(L"blocker"), "x");
  // The path runs through an existing file, so the folder can neither be found nor created.
  const std::wstring blocked = Folder.File(L"blocker\\");
  Settings(L"Path=" + blocked + L"\r\nAutoPath=" + blocked + L"\r\nAuto=1\r\nAutoPeriod=5\r\n");
  Plugin->Install();
  ASSERT_TRUE(Plugin->AutoTimer->Enabled());
  // AutoPeriod is in seconds and the timer's interval in milliseconds: 5 becomes 5000.
  EXPECT_EQ(Plugin->AutoTimer->Interval(), 5000u);

  // The handler is called directly instead of waiting five seconds. It has to catch the failure
  // itself, or the exception would end the test here.
  Plugin->AutoTimer->OnTimer()(Plugin->AutoTimer.get());
  EXPECT_FALSE(Plugin->AutoTimer->Enabled()) << "the timer stops at the failure";
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find(L"blocker"), std::wstring::npos) << Reports[0];
  EXPECT_TRUE(Log.Has(L"Automatic screenshot failed")) << "logged";
  // A manual shot's failure goes to the caller.
  EXPECT_THROW(Plugin->RunAction(0), Exception);
  // Still the one report from the timer: a manual failure is thrown and not passed to ReportError
  // as well.
  EXPECT_EQ(Reports.size(), 1u);
  EXPECT_TRUE(Plugin->ActionQueue.empty());
}

TEST_F(ScreenshotsPlugin, SettingsDialogStoresItsValuesAndTheNextShotsRescan) {
  // Only the section header is written, so the values checked next are the defaults.
  Settings(L"");
  Plugin->Install();
  EXPECT_NE(Plugin->Path.find(L"Screenshots\\"), std::wstring::npos) << Plugin->Path;
  EXPECT_NE(Plugin->AutoPath.find(L"AutoScreenshots\\"), std::wstring::npos) << Plugin->AutoPath;
  EXPECT_EQ(Plugin->Quality, 75);
  EXPECT_EQ(Plugin->AutoQuality, 60);
  EXPECT_EQ(Plugin->AutoPeriod, 60);
  // Counters other than zero make the reset by ApplySettings visible.
  Plugin->ManualCounter = 12;
  Plugin->AutoCounter = 3;

  std::vector<std::wstring> openedByDialog;
  TComponentPtr<TScreenshotMakerSettings> dialog(new TScreenshotMakerSettings(
      Application, [&](const std::wstring& folder) { openedByDialog.push_back(folder); }));
  dialog->AfterConstruction();
  dialog->Fill(*Plugin);
  dialog->Show();
  Application->ProcessMessages();
  // Paints the dialog and its child controls at once, so that the saved picture does not show
  // half-drawn ones.
  RedrawWindow(dialog->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  testsupport::SavePng(testsupport::ShootWindow(dialog->Handle(), true),
                       std::wstring(VEL_BINARY_DIR) + L"\\ScreenshotSettings.png");
  // Both groups' folder controls go by their own names.
  const std::pair<const wchar_t*, TComponent*> named[] = {
      {L"PathLabel", dialog->PathLabel},         {L"PathEdit", dialog->PathEdit},
      {L"QualityLabel", dialog->QualityLabel},   {L"QualitySpin", dialog->QualitySpin},
      {L"OpenButton", dialog->OpenButton},       {L"AutoPathLabel", dialog->AutoPathLabel},
      {L"AutoPathEdit", dialog->AutoPathEdit},   {L"AutoQualityLabel", dialog->AutoQualityLabel},
      {L"AutoQualitySpin", dialog->AutoQualitySpin}, {L"AutoOpenButton", dialog->AutoOpenButton},
  };
  for (const auto& [name, control] : named)
    EXPECT_EQ(dialog->FindComponent(name), control) << TextToUtf8(name);
  EXPECT_FALSE(dialog->AutoPathEdit->Enabled()) << "automatic controls follow the check box";
  dialog->AutoCheckBox->SetChecked(true);
  // The click handler is called by hand, so the check does not depend on whether SetChecked raises
  // it.
  dialog->AutoCheckBox->OnClick(dialog->AutoCheckBox);
  EXPECT_TRUE(dialog->AutoPathEdit->Enabled());
  EXPECT_TRUE(dialog->AutoPeriodSpin->Enabled());
  dialog->PathEdit->SetText(Folder.File(L"Mine"));
  dialog->AutoPathEdit->SetText(Folder.File(L"MineAuto"));
  dialog->AutoPeriodSpin->SetValue(7);
  dialog->QualitySpin->SetValue(90);
  // The buttons open what the edit fields hold at that moment, before anything is stored; hence
  // the expected paths have no trailing backslash yet.
  dialog->OpenButton->OnClick(dialog->OpenButton);
  dialog->AutoOpenButton->OnClick(dialog->AutoOpenButton);
  EXPECT_EQ(openedByDialog, (std::vector<std::wstring>{Folder.File(L"Mine"), Folder.File(L"MineAuto")}));

  Plugin->ApplySettings(*dialog);
  EXPECT_EQ(Plugin->Path, Folder.File(L"Mine\\")) << "a trailing backslash is added";
  EXPECT_EQ(Plugin->AutoPath, Folder.File(L"MineAuto\\"));
  // Zero makes the next shot scan its folder, which is needed because the path may now be a
  // different one.
  EXPECT_EQ(Plugin->ManualCounter, 0);
  EXPECT_EQ(Plugin->AutoCounter, 0);
  EXPECT_TRUE(Plugin->AutoTimer->Enabled());
  EXPECT_EQ(Plugin->AutoTimer->Interval(), 7000u);
  const std::string ini = Ini();
  EXPECT_NE(ini.find("Quality=90"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Auto=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AutoPeriod=7"), std::string::npos) << ini;
  // The automatic quality was left at its default of 60, while the changed values were written.
  EXPECT_EQ(ini.find("AutoQuality="), std::string::npos) << "a default value leaves no key\n" << ini;

  Plugin->OpenManualFolder();
  Plugin->OpenAutoFolder();
  EXPECT_EQ(Opened, (std::vector<std::wstring>{Folder.File(L"Mine\\"), Folder.File(L"MineAuto\\")}));
}

// Drives the open tool menu from inside its loop: once the menu shows, it
// is photographed and its items read, then Down goes Downs times and Enter
// chooses; a settings dialog that opens afterwards goes to OnDialog.
struct TMenuDriver {
  TScreenshotsInstance* Plugin = nullptr;
  // The first Down selects the first item and the separator is skipped, so 1 is the settings, 2
  // the manual folder and 3 the automatic one.
  int Downs = 0;
  std::function<void(TScreenshotMakerSettings&)> OnDialog;
  bool MenuSeen = false, DialogSeen = false;
  int Ticks = 0;
  RECT MenuRect{};
  testsupport::TWindowShot Shot;
  std::vector<std::wstring> Texts;
  std::vector<bool> Separators;
};
// A timer callback gets no pointer of the caller's, so the running case is passed through this
// global. It is null between cases.
TMenuDriver* Driver = nullptr;

// Runs on the test's own thread, called by whichever message loop is active: the menu's first,
// then the dialog's. Each tick either finds its window and acts once, or returns and tries again
// at the next.
void CALLBACK DriveMenu(HWND, UINT, UINT_PTR, DWORD) {
  if (!Driver) return;
  TMenuDriver& d = *Driver;
  // Closing the menu lets ShowToolMenu return, so a case that goes wrong fails in its checks
  // instead of hanging.
  if (++d.Ticks > 100) {  // five seconds: nothing more is coming
    EndMenu();
    return;
  }
  if (!d.MenuSeen) {
    // #32768 is the window class Windows uses for popup menus.
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu) || !d.Plugin->ToolMenu) return;
    // Set before the keys are posted, so later ticks do not send them a second time.
    d.MenuSeen = true;
    GetWindowRect(menu, &d.MenuRect);
    d.Shot = testsupport::ShootWindow(menu);
    const HMENU items = d.Plugin->ToolMenu->Handle();
    for (int i = 0; i < GetMenuItemCount(items); ++i) {
      // The cleared buffer gives a separator, which has no text, an empty string.
      wchar_t text[128] = {};
      GetMenuStringW(items, i, text, 128, MF_BYPOSITION);
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE;
      GetMenuItemInfoW(items, i, TRUE, &info);
      d.Texts.push_back(text);
      d.Separators.push_back((info.fType & MFT_SEPARATOR) != 0);
    }
    // The keys are posted, not sent: the menu's loop takes them in order once this callback has
    // returned, the Downs before the Enter.
    for (int i = 0; i < d.Downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_CHAR, L'\r', 0);
    return;
  }
  if (!d.OnDialog || d.DialogSeen) return;
  // The window is found by its title and mapped back to its control; the cast gives null if it is
  // missing or of another type, and the next tick tries again.
  auto* dialog = dynamic_cast<TScreenshotMakerSettings*>(
      TWinControl::FindControl(FindWindowW(nullptr, L"Screenshot settings")));
  if (!dialog || !IsWindowVisible(dialog->Handle())) return;
  // Set before the call, so the handler runs once even if ticks follow while the dialog is
  // closing.
  d.DialogSeen = true;
  d.OnDialog(*dialog);
}

// The button's right click opens the menu at the pointer: the settings, a
// separator, the manual and the automatic folder; each item, chosen with
// the menu's keys, does its own work. The left button opens nothing.
TEST_F(ScreenshotsPlugin, TheToolMenuOpensAtThePointerAndItsItemsDoTheirWork) {
  const std::wstring manual = Folder.File(L"Manual\\"), automatic = Folder.File(L"Auto\\");
  Settings(L"Path=" + manual + L"\r\nAutoPath=" + automatic + L"\r\n");
  Plugin->Install();
  ASSERT_TRUE(testsupport::MoveCursorTo(300, 260));
  Plugin->ShowToolMenu(mbLeft);
  EXPECT_EQ(Plugin->ToolMenu, nullptr) << "the left button opens no menu";

  // The click is posted so that this timer callback returns before the dialog acts on it and
  // closes.
  const auto pressOk = [](TScreenshotMakerSettings& dialog) {
    dialog.QualitySpin->SetValue(90);
    PostMessageW(dialog.OkButton->Handle(), BM_CLICK, 0, 0);
  };
  // The changed value must be discarded: the last case still expects an automatic quality of 60.
  const auto pressCancel = [](TScreenshotMakerSettings& dialog) {
    dialog.AutoQualitySpin->SetValue(20);
    PostMessageW(dialog.CancelButton->Handle(), BM_CLICK, 0, 0);
  };
  // The cases share one plug-in and build on each other: the quality of 90 stored by OK is still
  // expected after Cancel.
  struct TCase {
    const char* Item;
    int Downs;
    std::function<void(TScreenshotMakerSettings&)> OnDialog;
    std::vector<std::wstring> Opened;
    int32_t Quality, AutoQuality, ManualCounter;
  } cases[] = {
      {"open screenshots folder", 2, nullptr, {manual}, 75, 60, 5},
      {"open auto-screenshots folder", 3, nullptr, {automatic}, 75, 60, 5},
      {"settings, OK", 1, pressOk, {}, 90, 60, 0},
      {"settings, Cancel", 1, pressCancel, {}, 90, 60, 5},
  };
  for (const TCase& c : cases) {
    Opened.clear();
    // Set anew for each case, so 0 afterwards shows that the settings were applied and 5 that they
    // were not.
    Plugin->ManualCounter = 5;
    TMenuDriver driver;
    driver.Plugin = Plugin.get();
    driver.Downs = c.Downs;
    driver.OnDialog = c.OnDialog;
    Driver = &driver;
    // Without a window the timer gets an id of its own, which KillTimer needs later.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, DriveMenu);
    Plugin->ShowToolMenu(mbRight);
    // The chosen item's command comes after the menu closed; a dialog it
    // opens runs its own loop until the driver presses a button.
    const DWORD start = GetTickCount();
    // Ends as soon as the dialog has been handled or a folder opened, and after 1.5 seconds at the
    // latest.
    while (GetTickCount() - start < 1500 && (!c.OnDialog || !driver.DialogSeen) && Opened.empty())
      testsupport::PumpFor(50);
    // Leaves time for the posted button click to close the dialog and for its values to be stored.
    testsupport::PumpFor(200);
    // The timer and the pointer are cleared before the first ASSERT, which may leave the test
    // while the driver is a local about to be destroyed.
    KillTimer(nullptr, timer);
    Driver = nullptr;

    ASSERT_TRUE(driver.MenuSeen) << c.Item;
    EXPECT_EQ(driver.MenuRect.left, 300) << c.Item << ": the menu opens at the pointer";
    EXPECT_EQ(driver.MenuRect.top, 260) << c.Item;
    EXPECT_EQ(driver.Texts, (std::vector<std::wstring>{L"Screenshot settings", L"", L"Open screenshots folder",
                                                       L"Open auto-screenshots folder"}))
        << c.Item;
    EXPECT_EQ(driver.Separators, (std::vector<bool>{false, true, false, false})) << c.Item;
    // Also checks that the folder items open no settings dialog, as their OnDialog is empty.
    EXPECT_EQ(driver.DialogSeen, c.OnDialog != nullptr) << c.Item;
    EXPECT_EQ(Opened, c.Opened) << c.Item;
    EXPECT_EQ(Plugin->Quality, c.Quality) << c.Item;
    EXPECT_EQ(Plugin->AutoQuality, c.AutoQuality) << c.Item;
    EXPECT_EQ(Plugin->ManualCounter, c.ManualCounter) << c.Item << ": OK makes the next shot rescan";
    if (&c == &cases[0])
      testsupport::SavePng(driver.Shot, std::wstring(VEL_BINARY_DIR) + L"\\ScreenshotToolMenu.png");
  }
  EXPECT_NE(Ini().find("Quality=90"), std::string::npos) << "OK wrote the new quality";
}

}  // namespace
