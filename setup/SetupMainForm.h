// SetupMainForm: the installation of the client, as the installer wizard
// drives it. TSetupMainForm is the installer's dialog form; its window is
// made only by CreateForm, so the installation's state works without one:
// the wizard (which derives from it) starts the work, calls ExtractionTick
// on every tick and reads the progress counters and the result; a test
// does the same headless on an object that never got a window.
//
// With a window the form also shows the progress on "ProgressGauge", asks
// before cancelling (Yes ends the application), and tells a failure with
// ShowSetupError, which offers a problem report.
//
// The installation, ordered so that the launcher's condition (every program
// file present and VelClient.exe's version current) holds only once all of
// it is done; a setup ended at any moment leaves a folder that either is
// complete or makes the next start install again:
//   1. the thread removes the client program of an earlier installation;
//   2. it unpacks the engine archive "bin.7z" into the engine folder
//      (install folder + "Chrome\87.4280.2292") and the Flash archive
//      "binFlash.7z" into its "Flash\" folder, both from the installer
//      files folder;
//   3. it writes the client's program files from the program's resources,
//      each whole under its side name and renamed into place, except that
//      VelClient.exe stays under its side name;
// then the tick, one step per tick (TInstallStep):
//   4. the two shortcuts;
//   5. the per-user uninstall entry (the version read from the side file);
//   6. the client's ini values (CreateClientIniFile);
//   7. VelClient.exe renamed into place, and FinishSetup.
//
// Cancelling (StopClientInstallation, or freeing the form) asks the thread
// to stop: the unpacking stops at its next progress report (the 7-Zip
// library gets E_ABORT) and the thread ends as failed; no thread is ended
// inside the library unless it ignores the request for the destruction
// wait.
//
// Threads: the form's operations belong to the main thread; the thread
// writes the progress counters under the progress lock (SetExtractProgress)
// and its result flags once at its end. A thread that ends by an exception
// counts as failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/IniUtil.h"
#include "common/Sync.h"
#include "common/ThreadUtil.h"
#include "setup/SetupAppUtil.h"
#include "setup/SevenZipUtil.h"
#include "setup/Skin.h"
#include "setup/ui/spanels.h"

class TSetupMainForm;

// The browser engine's version folder below the install folder.
extern const wchar_t* const EngineVersionFolder;  // "Chrome\87.4280.2292"
extern const wchar_t* const UninstallKeyPath;
extern const wchar_t* const PublisherName;        // "Kestrel LLC"
extern const wchar_t* const PublisherPortalUrl;

// One archive of the installation; reports its progress, shifted by the
// bytes of the archives before it, to the form. A false answer of the
// progress report (the thread was asked to stop) cancels the unpacking.
class TChromeEngineDecompress : public TSevenZipDecompress {
 public:
  TChromeEngineDecompress(TSetupMainForm& form, TBaseThread& thread);
  int64_t BaseOffset = 0;

 private:
  TSetupMainForm& FForm;
};

class TClientFilesExtractThread : public TThreadEx {
 public:
  // Starts at once; waits up to 2000 ms for the thread when freed.
  TClientFilesExtractThread(const std::wstring& installFolder, TSetupMainForm& form);
  ~TClientFilesExtractThread() override;

  bool Failed() const { return FFailed.load(); }
  bool Succeeded() const { return FSucceeded.load(); }
  // For the user; empty unless an archive failed. Read after a flag is set.
  const std::wstring& ErrorText() const { return FErrorText; }

 protected:
  void Execute() override;

 private:
  bool Extract();
  bool OpenArchive(TChromeEngineDecompress& archive, const std::wstring& path,
                   int64_t& total);

  TSetupMainForm& FForm;
  std::wstring FInstallFolder;
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FSucceeded{false};
  std::wstring FErrorText;
};

// The state of the installation as the wizard polls it.
enum TClientInstallState : uint8_t {
  cisIdle = 0,       // not started
  cisExtracting = 1, // the thread or the tick's steps run
  cisInstalled = 2,  // every step done; FinishSetup called
  cisFailed = 3,     // SetupError holds the message for the user
};

// The steps of the installation (see the unit comment), in their order.
enum TInstallStep : uint8_t {
  isNone = 0,
  isFiles = 1,           // the thread: steps 1 to 3
  isShortcuts = 2,
  isUninstallEntry = 3,
  isClientSettings = 4,
  isClientInPlace = 5,
  isDone = 6,
};
const wchar_t* InstallStepName(TInstallStep step);

// The client size of the installer's window, in logical pixels.
constexpr double SetupFormWidth = 637;
constexpr double SetupFormHeight = 488;

// Checks a folder typed for the installation or the download: trimmed,
// valid syntax, a drive or share, not a system folder, and writable or
// creatable (a missing folder is made with its missing parents for the test
// and removed again). On success path becomes the expanded folder with a
// trailing backslash; otherwise error holds the setup text of the problem
// and path is unchanged.
bool ValidateInstallPath(std::wstring& path, std::wstring& error);

class TSetupMainForm : public TDialogForm {
 public:
  // settings: the setup's settings object (not owned); channel: 0 live,
  // 1 beta, 2 alpha. Raises the text-shaping caches' capacity for every
  // form made afterwards.
  TSetupMainForm(TSetupSettings& settings, uint8_t channel);
  // Frees a thread that is still there (see the unit comment).
  ~TSetupMainForm() override;
  TSetupMainForm(const TSetupMainForm&) = delete;
  TSetupMainForm& operator=(const TSetupMainForm&) = delete;

  std::wstring ClassName() const override { return L"TSetupMainForm"; }
  uint32_t GetFormFlags() override { return ffAppWindow; }           // 65
  // The inherited tick, then ExtractionTick unless the busy flag is set.
  void Tick() override;                                              // 78
  // Asks whether to leave the setup; Yes closes the form and ends the
  // application.
  void CancelForm() override;                                        // 105

  // ---- the window's dialogs (main thread, with a window)
  // The error dialog with the report offer; Yes makes a report. Answers the
  // dialog's result (2 = Yes).
  virtual int32_t ShowSetupError(const std::wstring& text);
  // The report dialog with the last report folder; true when it saved.
  bool CreateSetupReport();
  // Closes the form and ends the application.
  void EndSetup();

  // ---- installation (main thread)
  // Starts the extraction thread into the settings' install folder.
  void StartClientInstallation();
  // One tick of the installation phase; see TClientInstallState.
  virtual void ExtractionTick();
  // Asks the thread to stop; the next tick sees it failed.
  void StopClientInstallation();
  TClientInstallState InstallState() const { return FInstallState; }
  // The step that the next tick runs (isDone once installed).
  TInstallStep InstallStep() const { return FInstallStep; }
  // Setup text 17, and the thread's error text on a second line.
  const std::wstring& SetupError() const { return FSetupError; }

  // ---- progress (any thread, under the progress lock)
  // A negative value leaves its counter unchanged.
  void SetExtractProgress(int64_t done, int64_t total);
  void GetExtractProgress(int64_t& done, int64_t& total);

  // ---- paths and the client's settings
  // Install folder + EngineVersionFolder (no trailing backslash).
  std::wstring GetEngineFolder();
  // The folder of bin.7z and binFlash.7z (with a trailing backslash).
  virtual std::wstring GetInstallerFilesFolder();
  // Writes the client ini values (auto-save, automatic encoding).
  void CreateClientIniFile();
  // [Main] UMSLine = channel (removed for 0); for the alpha channel flag 3
  // is added to [Main] DebugMode (the wizard replaces this).
  virtual void PrepareClientIniFile(TUnicodeIniFile& ini);

  TSetupSettings& Settings() { return FSettings; }
  uint8_t Channel() const { return FChannel; }

  // Re-entry guard of the tick; set until the Progress page opens.
  bool Busy = false;
  TLabel* ProgressTitleLabel = nullptr;
  TAnimatedGauge* ProgressGauge = nullptr;
  TButton* NextBtn = nullptr;

 protected:
  // After the installation: the content download or the last page.
  virtual void FinishSetup();
  void FreeExtractThread();
  // The step after the thread: runs the current one and goes to the next.
  void RunInstallStep();
  // Logs "Installation step: <old> -> <new>".
  void SetInstallStep(TInstallStep step);
  // Ends the installation as failed: setup text 17, with detail on a
  // second line when given; the window tells it and ends the setup.
  void InstallFailed(const std::wstring& detail);
  // Moves a gauge to the counters (-1: not known yet); a new maximum
  // repaints the form.
  void ShowGaugeProgress(TAnimatedGauge& gauge, int64_t done, int64_t total);

 private:
  TSetupSettings& FSettings;
  uint8_t FChannel;
  TCriticalSection FProgressLock;
  int64_t FExtractDone = -1;
  int64_t FExtractTotal = -1;
  std::unique_ptr<TClientFilesExtractThread> FExtractThread;
  TClientInstallState FInstallState = cisIdle;
  TInstallStep FInstallStep = isNone;
  uint32_t FInstallStepTick = 0;  // when FInstallStep was set (for the test pause)
  std::wstring FSetupError;
};

// The two links (desktop, then Start-menu programs of the current user):
// folder + "\" + name + ".lnk" to target, with target's first icon.
void CreateShortcuts(const std::wstring& name, const std::wstring& target);
// HKCU\...\Uninstall\Vel with the values of the installed client, its
// version read from versionFile (the client program, or its side file
// before it is in place); failures are logged ("RegInstallation") and
// change nothing else.
void WriteUninstallEntry(const std::wstring& versionFile);
