// SetupAppUtil: the setup's start-up (RunSetup), its launcher mode, the
// framework step of its installer mode, the application base class
// TSetupApp and the settings base class TSetupSettings.
//
// RunSetup creates the settings object, the process logger and the setup
// ini file (the setup's path with ".ini", UTF-16LE), refuses Windows
// versions older than 6.0 and decides the mode: launcher mode when the
// client's application files are all in the install folder and its version
// is current (build at least 13 and, separately, revision at least 69291);
// otherwise installer mode, after an older running client was asked to
// close (window message 1044, terminated when it has not ended 5 s later).
// Launcher mode brings the client's main window (class TVelClientForm) to
// the front or starts the client without arguments.
//
// Installer mode writes the libraries and archives that the program carries
// as RCDATA resources into a new temporary folder, binds zlib, the drawing
// library, 7-Zip, the image formats, the fonts library and libcurl (with its
// global init) from there, makes the application object of the skinned
// framework (TSetupApp, with the release channel taken from the program's
// file name) and the wizard, runs the message loop, and then takes all of
// it down in reverse order: the application, the fonts library, curl and
// libcurl, 7-Zip, the drawing library and zlib, and only then deletes the
// temporary folder, so that no library of it is still loaded when it goes.
//
// Threads: everything here runs on the main thread, except that the settings'
// path operations and GetAppFiles are also read by the installation worker
// while nothing writes the settings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/IniUtil.h"
#include "common/ProductVersion.h"
#include "common/StringLists.h"
#include "common/SysInfoUtil.h"
#include "setup/ui/sapplication.h"

// The setup's build and revision: a client whose version has at least these
// as its third and fourth numbers is current.
constexpr uint32_t SetupBuild = VEL_VERSION_BUILD;
constexpr uint32_t SetupRevision = VEL_VERSION_REVISION;

class TSetupSettings : public TObject {
 public:
  // ---- virtual operations, in the order of the settings classes
  // Application files: resource names and file names in the install folder.
  virtual TUnicodeStringDynArray GetAppFiles();
  virtual std::wstring GetSetupIniPath();
  virtual std::wstring GetSetupLogPath();
  // With a trailing backslash.
  virtual std::wstring GetDefaultInstallDir();
  // Starts the client without arguments (shell verb "open", SW_SHOWNORMAL).
  virtual bool LaunchClient();
  virtual uint32_t GetCloseMessage();
  virtual int GetShowCommand();

  // ---- product values and paths
  std::wstring GetProductName();
  // The folder set in this run, else [Main] InstallPath, else the default.
  std::wstring GetInstallPath();
  // Stores the folder and writes [Main] InstallPath.
  void SetInstallPath(const std::wstring& folder);
  std::wstring GetClientExeName();
  // Install folder (a trailing backslash added when missing) + client name.
  std::wstring GetClientExePath();
  std::wstring GetClientIniPath();
  std::wstring GetClientLogPath();
  std::wstring GetChromeLogPath();
  // The install folder exists and holds every application file.
  bool IsClientInstalled();

  // ---- setup ini keys of [Main]
  bool ReadDownloadContent();
  void WriteDownloadContent(bool value);
  std::wstring GetDownloadPath();
  void SetDownloadPath(const std::wstring& path);
  bool ReadDeleteContentArc();
  void WriteDeleteContentArc(bool value);
  // Default: the user's desktop folder.
  std::wstring GetReportPath();
  void SetReportPath(const std::wstring& path);

 private:
  std::wstring FInstallPath;
};

// Makes the product's settings object (the settings class of RunSetup).
using TSetupSettingsClass = std::unique_ptr<TSetupSettings> (*)();

// The settings object and the setup ini file while RunSetup runs; null
// before and after.
TSetupSettings* SetupSettings();
TUnicodeIniFile* SetupIni();

// Step 1 of RunSetup as an object: makes the settings object, the process
// logger (when none exists) and the setup ini file; frees the ini file and
// then the settings object (not the logger) when it goes. It owns both;
// SetupSettings() and SetupIni() show them while it lives.
class TSetupSession {
 public:
  explicit TSetupSession(TSetupSettingsClass settingsClass);
  ~TSetupSession();
  TSetupSession(const TSetupSession&) = delete;
  TSetupSession& operator=(const TSetupSession&) = delete;

 private:
  std::unique_ptr<TSetupSettings> FSettings;
  std::unique_ptr<TUnicodeIniFile> FIni;
};

// The application object of installer mode: the skinned framework's
// application adapted to the setup. After its construction steps it carries
// the icon "MAINICON" of the skin library and the release channel of the
// program's file name. Main thread only.
class TSetupApp : public TApplication {
 public:
  // 0 live, 1 beta, 2 alpha; set by Create.
  uint8_t Channel = 0;

  void Create() override;
  TSkinLibraryClass SkinLibraryClass() override;                                  // 18
  // [Scale] ForceDPI of the setup ini when it is not 0.
  void GetDpiOverride(int32_t& dpi, int32_t referenceDpi, const RECT& workArea) override;  // 19
  bool IsDpiAware() override { return true; }                                     // 20
  // The class name: window class names and the autorun value begin with it.
  std::wstring GetAppName() override { return ClassName(); }                      // 34
  std::wstring GetResourceSuffix() override { return L"1"; }                      // 35
  std::wstring ClassName() const override { return L"TSetupApp"; }
};

// The application class of installer mode as RunSetup uses it: its name
// (the temporary folder is "~" + the name), its virtual constructor, and the
// maker of the wizard, which makes the main form (owned by the application
// from then on) or answers null when the product has no wizard window.
struct TSetupAppClass {
  std::wstring Name;
  std::unique_ptr<TSetupApp> (*Create)() = nullptr;
  IApplicationForm* (*CreateMainForm)() = nullptr;
};

// The whole life of the setup process. An exception of steps before the
// installer mode leaves RunSetup after the ini file and the settings are
// freed; installer mode logs its own and ends through its clean-up.
void RunSetup(const TSetupAppClass& appClass, TSetupSettingsClass settingsClass);
// The application object while installer mode runs its framework; null
// before and after.
TSetupApp* SetupApp();

// Logs a faked Windows version, removes "__COMPAT_LAYER" from the process's
// environment; true when the real major version is at least 6.
bool CheckRealOSVersion();
// The launcher-mode test; an older client that runs is closed.
bool IsInstalledClientCurrent();
// Its version half, without closing anything: the installed client's build
// and revision are at least the setup's.
bool InstalledClientVersionIsCurrent();
bool GetInstalledClientVersion(uint32_t& major, uint32_t& minor, uint32_t& build,
                               uint32_t& revision);
// True when no client process is left running.
bool CloseRunningClient();
HWND FindClientWindow();
void ActivateWindow(HWND window, int showCommand);
bool ActivateRunningClient();
void ShowLaunchError(const std::wstring& text);

// Release channel from the setup's file name: 0 live, 1 beta, 2 alpha.
uint8_t SetupChannelFromFileName(const std::wstring& fileName);
uint8_t GetSetupChannel();

// ---- installer files (the temporary folder of installer mode)
// A new folder under the user's temporary folder (name, or name~2 ...
// name~9999); false when none could be made (logged).
bool PrepareInstallerFilesPath(const std::wstring& folderName);
// The folder of PrepareInstallerFilesPath with a trailing backslash, or empty.
std::wstring InstallerFilesPath();
// Writes the program's RCDATA resource of that name to folder + name: whole
// under the file's side name first, then renamed into place, so that the
// name never stands for a cut file.
bool ExtractResourceFile(const std::wstring& resourceName, const std::wstring& folder);
// The side name a file is written under until it is whole: path + ".part".
std::wstring SideFilePath(const std::wstring& path);
// The first half of ExtractResourceFile: the resource whole under the side
// name of folder + name, which stays there; a cut one is removed.
bool ExtractResourceFileAside(const std::wstring& resourceName, const std::wstring& folder);
// The second half: the side file of path renamed into place (replacing an
// earlier file); on failure the side file is removed. Both halves log
// their failures.
bool PutSideFileInPlace(const std::wstring& path);
bool ExtractInstallerFiles();
// For tests that end the setup in the middle of an installation: the
// environment variable VEL_SETUP_STEP_PAUSE_MS, digits up to 5000, is a
// pause before each program file, at each progress report of the engine's
// unpacking and before each step of the window's tick; 0 without it.
uint32_t InstallPauseMs();
// ExtractResourceFile for each name (after the test pause); keptAside names one file that is only
// written under its side name (the installation moves it into place last).
bool ExtractAppFiles(const std::wstring& folder, const TUnicodeStringDynArray& names,
                     const std::wstring& keptAside = L"");
void DeleteInstallerFiles();
void ShowStartupError(const std::wstring& componentName);

// ---- seams of the start-up (tests; the program keeps the defaults)
struct TSetupStartupHooks {
  // The system message box.
  int (*MessageBox)(HWND owner, const std::wstring& text, const std::wstring& caption,
                    UINT style) = nullptr;
  // The real Windows version (GetRealWindowsVersion).
  bool (*RealWindowsVersion)(TRealWindowsVersion& version) = nullptr;
};
TSetupStartupHooks& SetupStartupHooks();
