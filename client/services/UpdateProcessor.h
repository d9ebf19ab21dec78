// UpdateProcessor: the start-up update of the client program.
//
// TUpdateProcessor asks the update library (QuillPatchApi.h) whether a newer
// program build exists and has it patch the program, downloads the settings
// file once through the HTTP service, runs the content package update of the
// cache and turns all of it into TUpdateEvents for the splash window. It
// records whether the program must restart (after a successful patch, or to
// gain write access to its folder) in the process-wide restart variables.
//
// The version check is an explicit state machine (TUpdateState): SetState is
// the one transition routine (it logs old -> new), StepUpdateCheck the step
// routine the wait loop runs every 5 ms.
//
// What the processor needs of the client shell goes through TUpdateShell
// (the shell's settings, message handling, HTTP service, cache, message
// box); tests give their own.
//
// Threads: everything runs on the main (user-interface) thread except the
// update library's callbacks, which arrive on threads of the library. They
// are not handled there: each is posted to the processor's queue to the
// main thread (TUIThreadQueue) and runs there (the HTTP service and the
// library may only be called there). AddEvent and the event list may be used from
// any thread; the splash window drains the list on the main thread.
// Ownership: the shell owns the processor and the shell object; the list
// owns its events. Callbacks that may come after the processor is gone (a
// late library callback, a queued HTTP answer) find its link cleared and do
// nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/services/CacheV2.h"
#include "common/BaseObject.h"
#include "common/Containers.h"
#include "common/ShellUtil.h"
#include "common/UIThreadQueue.h"
#include "net/TransportUtil.h"

// Kinds of TUpdateEvent (what the splash window does with them).
enum TUpdateEventKind : uint8_t {
  uekTitle = 0,     // window title, also added as a line
  uekLine = 1,      // a new line (empty text: an empty line)
  uekActivity = 2,  // a new line: text + " ... "
  uekOutcome = 3,   // appended to the last line
  uekProgress = 4,  // progress fraction (0 hides the bar)
  uekFailure = 5,   // like uekOutcome
};

class TUpdateEvent : public TObject {
 public:
  TUpdateEvent(uint8_t kind, const std::wstring& text, double fraction)
      : Kind(kind), Text(text), Fraction(fraction) {}
  uint8_t Kind;
  std::wstring Text;
  double Fraction;
};

// The state of the version check and patch.
enum TUpdateState : uint8_t {
  usChecking = 0,     // a version check was started
  usCheckFailed = 1,  // the version check failed
  usUpToDate = 2,     // the program is up to date
  usNewBuild = 3,     // a newer build exists
  usPatching = 4,     // an update is running
  usPatched = 5,      // patched; a restart with "/updated" is requested
  usUpdateFailed = 6, // the update failed
};
// "checking", "check failed", ... for the log.
const wchar_t* UpdateStateName(TUpdateState state);

// Results of OnUmsUpdate.
constexpr uint8_t urOk = 0;
constexpr uint8_t urDownloadError = 1;
constexpr uint8_t urFailure = 2;

// Restart request, read by the client shell after the update phase.
extern uint8_t RestartRequested;
extern uint8_t ElevateOnRestart;
extern uint8_t StartupFailed;
extern std::wstring RestartParameters;  // "/updated" or "/elevatealways"
// Clears the four (the shell at start; tests).
void ResetRestartRequest();

// The optional Unity Web Player helper of the client settings.
class TUnityPlayerHelper {
 public:
  virtual ~TUnityPlayerHelper();
  virtual std::wstring InstalledVersion() = 0;  // empty: none
  virtual bool CheckPackage() = 0;
  virtual bool Install() = 0;
};

// What the processor uses of the client shell (main thread). The defaults
// are the shell's own answers where they come from the common units.
class TUpdateShell {
 public:
  virtual ~TUpdateShell();
  // The program's folder (the update library works in it): GetExeFolder.
  virtual std::wstring ProgramFolder();
  // The library's query URL for mode 0 (patch) or 1 (reload).
  virtual std::string BuildUpdateQuery(uint8_t mode) = 0;
  // Stores the installed version number in the client INI file.
  virtual void SetUpdateVersion(int32_t version) = 0;
  virtual std::wstring GetFullVersionText() = 0;
  virtual int32_t GetBuildNumber() = 0;
  // URL of the settings file; empty: none.
  virtual std::wstring GetSettingsXmlUrl() = 0;
  // Takes the settings file's response.
  virtual void SettingsDownloaded(THttpReceiveContext& response) = 0;
  // Handles one pending application message; false once the application is
  // terminating.
  virtual bool HandleMessageOnce() = 0;
  // [Main] NoContentUpdate.
  virtual bool NoContentUpdate() = 0;
  // The client HTTP service (GetClientHttpService); null: none.
  virtual THttpService* HttpService() = 0;
  // The content cache; null: none.
  virtual TCache* Cache() = 0;
  // The settings' Unity Web Player helper; null: none.
  virtual TUnityPlayerHelper* UnityHelper() { return nullptr; }
  // The application's message box (always topmost).
  virtual int ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                             UINT flags);
  // IsProgramFolderWritable and GetProcessElevation of the common units.
  virtual bool ProgramFolderWritable();
  virtual TProcessElevation ProcessElevation();
  // The clock of the waits: milliseconds and a pause.
  virtual uint64_t TickCount();
  virtual void Sleep(uint32_t ms);
};

class TUpdateProcessorLink;

class TUpdateProcessor : public TObject {
 public:
  // Creation: the event list, the cache's progress and keep-waiting
  // callbacks, StartQuillPatch with this processor's callbacks. shell: not
  // owned, outlives the processor.
  explicit TUpdateProcessor(TUpdateShell& shell);
  // Removes the cache's callbacks, answers the library's outstanding
  // downloads with a failure (so that it does not wait for them), frees the
  // events left in the list.
  ~TUpdateProcessor() override;
  TUpdateProcessor(const TUpdateProcessor&) = delete;
  TUpdateProcessor& operator=(const TUpdateProcessor&) = delete;

  // Write-access check, program version check and patch, Unity check.
  void RunUpdateCheck();
  // The settings file download with a 30-second limit.
  void DownloadSettings();
  // The package update of the cache (a second call while one runs returns).
  void RunContentUpdate();
  // Pauses while keeping the window alive.
  void WaitWithMessages(uint32_t ms);
  // Sets cancel requested unless cancel is blocked (main thread).
  void RequestCancel();
  bool IsCancelled() const { return FCancelRequested && !FCancelBlocked; }
  // Any thread.
  void AddEvent(uint8_t kind, const std::wstring& text, double fraction = 0);
  TThreadList& EventList() { return FEventList; }

  // The library's callbacks, on the main thread (posted there by the
  // handlers given to the library).
  virtual void CheckVersion();
  virtual void OnUmsCheckVersion(uint8_t error, int32_t newBuild, uint8_t updateAvailable);
  virtual void OnUmsUpdate(uint8_t result);
  virtual int32_t DownloadRequest(const std::string& url);
  void IniSetVersion(int32_t version);

  // The cache's progress callback: false asks the run to stop.
  bool OnCacheProgress(uint8_t kind, const std::wstring& text, double fraction, int64_t value);

  // Runs the events the library's threads posted (also done by the queue's
  // window when it is woken). Main thread.
  void ProcessLibraryEvents();

  TUpdateState State() const { return FState; }
  uint8_t UpdateMode() const { return FUpdateMode; }
  bool CallOutstanding() const { return FCallOutstanding; }
  bool ContentRunDone() const { return FContentRunDone; }
  bool SettingsPending() const { return FSettingsPending; }
  // Limit of the settings download.
  static constexpr uint64_t SettingsTimeoutMs = 30000;

 protected:
  // The one transition routine: logs "Update state: old -> new".
  void SetState(TUpdateState state);
  // One step of the check's wait loop: starts the patch of a new build.
  void StepUpdateCheck();
  bool CheckFinished() const;
  void StartUpdate(uint8_t mode);

 private:
  friend class TUpdateProcessorLink;
  void CheckWriteAccess();
  void CheckForNewBuild(const std::wstring& title);
  void RunUnityCheck();
  void DownloadReceived(THttpReceiveContext& response);
  void SettingsReceived(THttpReceiveContext& response);
  void LogClientFacts(int32_t newBuild);

  TUpdateShell& FShell;
  TUpdateState FState = usChecking;
  bool FCallOutstanding = false;
  uint8_t FUpdateMode = 0;
  TThreadList FEventList;
  bool FCancelRequested = false;
  bool FCancelBlocked = false;
  bool FContentRunDone = false;
  bool FContentRunBusy = false;
  bool FSettingsPending = false;
  int32_t FDownloadsPending = 0;  // library downloads not yet answered
  // The library's callbacks on their way to the main thread.
  std::unique_ptr<TUIThreadQueue> FLibraryEvents;
  std::shared_ptr<TUpdateProcessorLink> FLink;
};
