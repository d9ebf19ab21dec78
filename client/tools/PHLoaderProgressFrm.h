// PHLoaderProgressFrm: the partner game launcher from the main menu.
//   PHMenuItemClick        the menu item's handler: the launcher's catalogue
//                          when it is installed, else the loader window;
//   TPHLoaderProgressForm  the loader window: waits (dots animating) until
//                          the installer is on disk, starts it silently and
//                          polls every 500 ms until the launcher is found,
//                          then opens the catalogue and closes;
//   TPHDownloadThread      the self-freeing worker that downloads the
//                          installer, one at a time in the process.
//
// The installer is downloaded into memory, written to a temporary file
// beside its final path and renamed only when the whole file is on disk,
// so a file under the installer's name is always complete; a failed
// download or write leaves no file.
//
// Threads: the window and PHMenuItemClick on the user-interface thread; the
// download thread touches only its own stream, the installer's files and
// the two process-wide flags, which are atomic. Closing the window early
// leaves a running download to finish on its own; its file makes the next
// opening start the installer at the first tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/shell/ModalBaseFrm.h"
#include "common/DebugUtil.h"
#include "common/ThreadUtil.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

// The launcher's catalogue, handed to the shell.
extern const wchar_t* const PartnerCatalogueUrl;  // "kestrelplay://catalog/0"
// The installer's parameters before the interface language code.
extern const wchar_t* const PartnerSilentInstallParameters;  // "-silentinstall ext="

// What the menu item and the loader work with.
struct TPartnerLauncher {
  std::wstring InstallerUrl;
  std::wstring InstallerPath;
  // Whether the launcher is installed.
  std::function<bool()> Detect;
  // Opens the catalogue URL through the shell.
  std::function<void(const std::wstring& url)> OpenCatalogue;
  // Starts the installer with the parameters through the shell verb
  // "open"; whether it started.
  std::function<bool(const std::wstring& file, const std::wstring& parameters)> StartInstaller;
  // The current interface language code ("en", "ru" ...).
  std::function<std::wstring()> LanguageCode;
  // The side log of the launcher's download and start (not owned; it must
  // outlive a download thread; null: the process log only).
  TBaseDebug* Log = nullptr;
};

// The product's: the settings' installer URL and path, the detection under
// the user's local application data folder, the shell, the current
// language, the settings' ".PHUpdateLog" side log.
TPartnerLauncher ProductPartnerLauncher();

// ---------------------------------------------------------------- download

// Process-wide flags: a download thread exists; the installer file is
// present or was just downloaded.
bool PartnerDownloadRunning();
bool PartnerInstallerReady();
void SetPartnerInstallerReady(bool value);

// Downloads url and puts the body under path through a temporary file in
// path's folder. True when the complete file is under path; on false
// nothing new is under path and no temporary file is left. The outcome is
// also written to log when given. Any thread.
bool DownloadPartnerInstaller(const std::wstring& url, const std::wstring& path,
                              TBaseDebug* log = nullptr);

class TPHDownloadThread : public TBaseThread {
 public:
  // Made suspended; sets the download-running flag.
  TPHDownloadThread(const std::wstring& url, const std::wstring& path, TBaseDebug* log);
  // Starts a self-freeing download unless one runs; whether it started one.
  static bool StartOnce(const std::wstring& url, const std::wstring& path,
                        TBaseDebug* log = nullptr);

 protected:
  // Stores the result in the installer-ready flag, then clears the
  // download-running flag.
  void Execute() override;

 private:
  std::wstring FUrl;
  std::wstring FPath;
  TBaseDebug* FLog;
};

// ---------------------------------------------------------------- window

class TPHLoaderProgressForm : public TBaseForm {
 public:
  TPHLoaderProgressForm(vcl::TComponent* owner, TPartnerLauncher launcher);

  void FormShow(::TObject* sender);
  void PHLaunchTimer(::TObject* sender);

  vcl::TLabel* lProgress;
  vcl::TLabel* lTest;
  vcl::TButton* bControl;
  vcl::TTimer* PHLaunch;
  int32_t countprogress = 0;  // animation step 0-3
  bool isRun = false;         // the installer was started

 private:
  void CentreLabel();

  TPartnerLauncher FLauncher;
};

// The handler of the main menu's partner launcher item: opens the catalogue
// when the launcher is installed, else shows the loader window modally.
void PHMenuItemClick(const TPartnerLauncher& launcher);
