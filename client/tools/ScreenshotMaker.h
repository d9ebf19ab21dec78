// ScreenshotMaker: pictures of the active game tab saved as JPEG files.
//   TScreenshotsInstance  the plug-in: the main window's screenshot button
//                     (click: a shot; right button: its tool menu), the
//                     hot key F9 (queued, taken on the tab list's next
//                     tick) and the automatic shots of AutoTimer every
//                     AutoPeriod seconds into a folder of their own. The
//                     [ScreenShot] settings keys, each written with its
//                     default (a value equal to it deletes the key).
//   TScreenshotMakerSettings  the settings dialog: the manual and the
//                     automatic group (folder, quality, period, on/off).
//   Numbering: each folder has its own counter; the first shot into a
//   folder (counter 0) makes the folder and scans its "*.jpg" files for the
//   highest number, so a shot never overwrites an older one. Numbers take
//   four digits with leading zeros and all their digits from 10000 on.
//   A failing automatic shot is logged and reported once and stops the
//   timer (the settings dialog's OK starts it again); a failing manual shot
//   raises its Exception to the caller.
//
// The plug-in gets the picture and the error report from its host, so
// tests run it without a main window or a screen.
//
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "client/shell/PluginInstance.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"

class TUnicodeIniFile;

namespace vcl {
class TBitmap;
class TButton;
class TCheckBox;
class TEdit;
class TGroupBox;
class TLabel;
class TPopupMenu;
class TSpinEdit;
class TTimer;
}  // namespace vcl

// F9 without modifiers.
constexpr uint16_t ScreenshotShotKey = 0x78;

// The file of a number in the folder (which ends in "\"): four digits with
// leading zeros, all digits above 9999 ("0001.jpg", "10000.jpg").
std::wstring ScreenshotFileName(const std::wstring& folder, int32_t number);
// The highest number among the folder's "*.jpg" files whose name without
// the extension is a decimal integer; 0 when there is none.
int32_t HighestScreenshotNumber(const std::wstring& folder);
// The next file of the folder: with counter 0 the folder is made (with its
// parents) and counter starts at its highest number; the counter is then
// increased. Raises Exception when no number is left.
std::wstring NextScreenshotFileName(const std::wstring& folder, int32_t& counter);
// The user's pictures folder with a trailing "\"; empty when unknown.
std::wstring GetPicturesFolder();
// The pictures folder + the product's prefix + "Screenshots\" (or
// "AutoScreenshots\"); without a pictures folder the program folder +
// "Screenshots\" (or "AutoScreenshots\").
std::wstring DefaultScreenshotFolder(bool automatic);

// Copies the active tab's browser area of the screen into a 32-bit bitmap:
// false (nothing saved, nothing said) without a tab, a window size or a
// copy.
bool CaptureActiveTabBrowser(vcl::TBitmap& bitmap);

struct TScreenshotsHost {
  // The picture to save; false: nothing is saved.
  std::function<bool(vcl::TBitmap& bitmap)> Capture;
  // Tells the player of a failed automatic shot.
  std::function<void(const std::wstring& text)> ReportError;
  // Opens a folder in the shell, making it first.
  std::function<void(const std::wstring& folder)> OpenFolder;
};

class TScreenshotMakerSettings;

class TScreenshotsInstance : public TPluginInstance {
 public:
  explicit TScreenshotsInstance(TScreenshotsHost host);
  ~TScreenshotsInstance() override;

  // ---- operations of TPluginInstance
  void RunAction(int32_t action) override;
  bool HotKey(uint16_t shortcut) override;
  // Reads the settings, makes the button, the menu item and the hot key
  // work (when the main window is there) and applies the timer.
  void Install() override;
  std::wstring GetDisplayName() override;

  // The auto timer as sender: an automatic shot; anything else: manual.
  void TakeScreenshot(::TObject* sender);
  void ApplyAutoTimer();
  void ReadSettings(TUnicodeIniFile& ini);
  void ShowSettingsDialog();
  // Stores the dialog's values, applies the timer and forgets both
  // counters (the next shots rescan their folders).
  void ApplySettings(const TScreenshotMakerSettings& dialog);
  void OpenManualFolder();
  void OpenAutoFolder();
  // The tool menu at the pointer (right button only).
  void ShowToolMenu(vcl::TMouseButton button);

  void SetPath(const std::wstring& value);
  void SetQuality(int32_t value);
  void SetAutoPath(const std::wstring& value);
  void SetAutoQuality(int32_t value);
  void SetAuto(bool value);
  void SetAutoPeriod(int32_t value);

  std::wstring Path;
  int32_t Quality = 75;
  std::wstring AutoPath;
  int32_t AutoQuality = 60;
  bool Auto = false;
  int32_t AutoPeriod = 60;
  vcl::TComponentPtr<vcl::TTimer> AutoTimer;
  vcl::TComponentPtr<vcl::TPopupMenu> ToolMenu;
  uint16_t ShotKey = ScreenshotShotKey;
  int32_t ManualCounter = 0;
  int32_t AutoCounter = 0;
  // The default folders, found when the settings are read.
  std::wstring DefaultPath, DefaultAutoPath;

 private:
  void SaveShot(bool automatic);
  TScreenshotsHost FHost;
};

class TScreenshotMakerSettings : public TBaseForm {
 public:
  TScreenshotMakerSettings(vcl::TComponent* owner, std::function<void(const std::wstring&)> openFolder);

  void Fill(const TScreenshotsInstance& plugin);
  // The automatic group's controls follow the check box.
  void UpdateAutoControls();

  vcl::TGroupBox *ManualGroup, *AutoGroup;
  vcl::TLabel *PathLabel, *QualityLabel, *AutoPathLabel, *AutoQualityLabel, *AutoPeriodLabel;
  vcl::TEdit *PathEdit, *AutoPathEdit;
  vcl::TSpinEdit *QualitySpin, *AutoQualitySpin, *AutoPeriodSpin;
  vcl::TCheckBox* AutoCheckBox;
  vcl::TButton *OpenButton, *AutoOpenButton, *OkButton, *CancelButton;

 private:
  // The folder row (at pathTop) and the quality row with the open button
  // (at qualityTop) of a group; the controls' names start with prefix.
  void PlaceFolderControls(vcl::TGroupBox* group, const std::wstring& prefix, int pathTop, int qualityTop,
                           vcl::TLabel*& pathLabel, vcl::TEdit*& pathEdit, vcl::TLabel*& qualityLabel,
                           vcl::TSpinEdit*& qualitySpin, vcl::TButton*& openButton);

  std::function<void(const std::wstring&)> FOpenFolder;
};

// The plug-in as the program makes it.
std::unique_ptr<TObject> MakeScreenshotsInstance();
