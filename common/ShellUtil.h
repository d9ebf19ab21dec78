// ShellUtil: starting documents and programs through the Windows shell,
// shell links, process elevation, starting a program as the standard user
// through a Task Scheduler task, and the shell-folder table of the setup.
//
// Every shell execution runs ShellExecuteExW on a short-lived worker thread
// of its own (TShellExecuteExWThread, with its own single-threaded COM
// apartment) while the caller waits without a time limit.
//
// Threads: the executions and look-ups may be called from any thread;
// InitComOnMainThread acts only on the main thread; the busy counter is
// meant for the main thread. The shell-folder cache is guarded.
// Failures: shell failures come back as results; exceptions are logged
// (tag "ShellUtil:"), never raised to the caller.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <taskschd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/ThreadUtil.h"

#if defined(__i386__)
static_assert(sizeof(SHELLEXECUTEINFOW) == 60);
#endif

// Masks of the records this unit fills.
constexpr uint32_t ShellExecuteMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // 0x500
constexpr uint32_t ShellExecuteProcessMask = ShellExecuteMask | SEE_MASK_NOCLOSEPROCESS;  // 0x540

// The record as this unit fills it: verb and file always, parameters and
// folder only when not empty, no window. The texts must outlive the record.
SHELLEXECUTEINFOW MakeShellExecuteInfo(uint32_t mask, const std::wstring& verb,
                                       const std::wstring& file, const std::wstring& parameters,
                                       const std::wstring& folder, int showCommand);

// Runs ShellExecuteExW on the borrowed record (the caller owns it and keeps
// it alive until the thread is destroyed). Made through NewThread, it
// starts at once; destruction waits at most 2000 ms.
class TShellExecuteExWThread : public TThreadEx {
 public:
  explicit TShellExecuteExWThread(SHELLEXECUTEINFOW* info);
  ~TShellExecuteExWThread() override;

  // Read after the thread has finished.
  bool Succeeded() const { return FSucceeded.load(); }
  uint32_t CallLastError() const { return FLastError.load(); }

 protected:
  void Execute() override;

 private:
  SHELLEXECUTEINFOW* FInfo;
  std::atomic<bool> FSucceeded{false};
  std::atomic<uint32_t> FLastError{0};
};

// Runs the record on a TShellExecuteExWThread and waits for it; whether
// ShellExecuteExW succeeded; lastError receives the thread's error value.
bool ShellExecuteWait(SHELLEXECUTEINFOW& info, uint32_t* lastError = nullptr);
// The record's hInstApp after the call: above 32 on success, else the
// shell's error code; 0 when the thread failed before the call.
intptr_t ShellExecuteSafe(const std::wstring& verb, const std::wstring& file,
                          const std::wstring& parameters, const std::wstring& folder,
                          int showCommand);
// Whether a ShellExecuteSafe / ShellExecuteGetProcess / ShellExecuteProcess
// call is in progress.
bool IsShellExecuteBusy();
// 0 on success, else the thread's error value. process receives the
// process handle (possibly null), which the caller closes.
uint32_t ShellExecuteGetProcess(const std::wstring& verb, const std::wstring& file,
                                const std::wstring& parameters, const std::wstring& folder,
                                int showCommand, HANDLE& process);

// Makes a shell link. savedPath receives the saved link's path, or stays
// empty when nothing was saved (also when the link object refuses the
// working folder). The link file's folder is created first.
void CreateShortcut(const std::wstring& linkFile, const std::wstring& description,
                    const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& workingFolder, const std::wstring& iconFile,
                    int iconIndex, int showCommand, uint16_t hotKey, std::wstring& savedPath);

// Initialises COM on the main thread once (undone at unit finalisation);
// on another thread only logs "Non mainthread call" at the Debug level.
void InitComOnMainThread();
// ShellExecuteExW with SW_SHOWNORMAL; whether it succeeded. processId, when
// given, receives the started process's id (0 when none).
bool ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                         const std::wstring& parameters, const std::wstring& folder,
                         uint32_t* processId = nullptr);
bool ShellExecuteOpen(const std::wstring& file, const std::wstring& parameters,
                      const std::wstring& folder, uint32_t* processId = nullptr);
// "runas" from Windows Vista on, else "open".
bool ShellExecuteElevated(const std::wstring& file, const std::wstring& parameters,
                          const std::wstring& folder);

// The token's elevation type; the numbers are the system's
// TOKEN_ELEVATION_TYPE values, Unknown when it could not be read.
enum class TElevationType : uint8_t { Unknown = 0, Default = 1, Full = 2, Limited = 3 };
// Whether the token is elevated.
enum class TElevation : uint8_t { Unknown = 0, NotElevated = 1, Elevated = 2 };

// The process token's elevation.
struct TProcessElevation {
  TElevationType ElevationType = TElevationType::Unknown;
  TElevation Elevated = TElevation::Unknown;
};
static_assert(sizeof(TProcessElevation) == 2);
TProcessElevation GetProcessElevation();

// The elevation query ShellExecuteAsStandardUser asks; tests give their
// own. Null restores GetProcessElevation.
using TProcessElevationQuery = std::function<TProcessElevation()>;
void SetProcessElevationQuery(TProcessElevationQuery query);

// Starts a program as the standard user. With a full, elevated token
// through a scheduled task (RunAsScheduledTask); when that fails (it
// always does where the Task Scheduler is partial) the failure is logged
// and the program is opened directly, so a restart is never skipped.
// Otherwise opens it directly. True when something was started.
bool ShellExecuteAsStandardUser(const std::wstring& file, const std::wstring& parameters,
                                const std::wstring& folder, const std::wstring& taskSuffix);
// Registers the task "RunAsStdUser_" + suffix in the root folder with a
// registration trigger (the Task Scheduler starts the program as soon as
// the task is registered) under the interactive user's limited token. The
// arguments get " /unique=<unix time>_<tick count>" added. True when the
// task was registered.
bool RunAsScheduledTask(const std::wstring& file, const std::wstring& parameters,
                        const std::wstring& folder, const std::wstring& taskSuffix);
// Deletes the task of that exact name from the root folder; true also when
// there is none. A deletion failure is logged and gives false, as does a
// collection that cannot be counted.
bool RemoveScheduledTask(const std::wstring& taskName, ITaskFolder* rootFolder,
                         IRegisteredTaskCollection* tasks);

int MessageBoxText(HWND owner, const std::wstring& text, const std::wstring& caption,
                   UINT type);

// ---------------------------------------------------------------- shell folders

// SHGetFolderPathW of the CSIDL (with create, CSIDL_FLAG_CREATE; from Vista
// on first tried without it), made absolute and long; empty on failure.
std::wstring GetShellFolderPath(int32_t csidl, bool create);
// The shell folder of a row (all users or the current user) and kind 0-11
// (desktop, start menu, programs, startup, send-to, fonts, application
// data, documents, templates, favourites, local application data, common
// application data), cached for the process once known.
std::wstring GetCachedShellFolder(bool allUsers, int kind, bool doNotCreate);
// GetCachedShellFolder; for all users an empty answer falls back to the
// current user's folder.
std::wstring GetSpecialFolder(bool allUsers, int kind, bool doNotCreate);
// The user's roaming application-data folder.
std::wstring GetRoamingAppDataFolder();
