// ClientSeams: the places where the client shell calls units that are built
// separately (the engine start, the main window, the update processor and
// its splash, the content cache, the uninstall, the protocol hand-over, the
// translated texts, the WM_COPYDATA sender). Each seam is a function slot
// that the program block fills when the unit is linked in; an empty slot
// means the unit is not part of this build, and the step that needs it is
// left out (an empty engine start is a failed engine start).
//
// Threads: filled before ClientMain runs; read on the main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One content package the product asks the content cache for.
struct TCachePackageDesc {
  std::wstring Name;
  std::wstring ContentFolder;
  std::wstring PathPrefix;
  std::wstring ListUrlKey;
  std::wstring BuildUrlKey;
  std::wstring VersionFileBase;  // + ".ver" / ".lst"
  std::vector<std::wstring> Hosts;
};

// A page signal of the first tab (the main form acts on it).
enum class TPageSignal : int32_t {
  InstanceEntered = 0,
  InstanceFinished = 1,
  FightStarted = 2,
  FightFinished = 3
};

// The outcome of handing a protocol command to a running client.
enum class THandOverResult : int32_t {
  NoCommand = 0,     // nothing to hand over
  Failed = 2,        // not sent or not acknowledged (logged)
  Acknowledged = 3,  // sent and acknowledged: this start ends
};

struct TClientSeams {
  // ---- translated texts: the text of an id in the current language; empty
  // slot: the shell's own English texts of the ids it uses.
  std::function<std::wstring(int32_t id)> Text;
  std::function<void(int32_t languageIndex)> SetLanguage;

  // ---- engine (start parameters and housekeeping)
  std::function<bool()> RunEngineSubProcess;  // true: this was an engine sub-process
  std::function<int32_t()> EngineExitCode;
  std::function<bool()> StartCef;
  std::function<void()> FreeProbeBrowser;
  std::function<void()> ShutdownBrowserEngine;
  std::function<void()> KillOrphanRenderers;
  std::function<void()> DeleteTempFolders;
  std::function<void()> WaitForRestartMutex;
  std::function<HANDLE()> CreateRestartMutex;
  std::function<void()> ClearEngineDiskCache;
  std::function<void()> DeleteFlashSharedObjects;

  // ---- application hook (created at start, freed first at shutdown)
  std::function<void()> CreateAppHandlers;
  std::function<void()> FreeAppHandlers;

  // ---- content cache
  std::function<void()> CacheClear;
  std::function<void(const TCachePackageDesc&)> CacheAddPackage;
  std::function<void()> CacheResetPackages;
  // The cleaning commands' check of every package (unless skipped) and
  // clean-up of the package folders.
  std::function<void(bool skipCheck)> VerifyContentPackages;
  // The content update of "-updateonly": its result code (0 success).
  std::function<int32_t(bool checkOnly, bool easy)> UpdateContentPackages;

  // ---- update phase; the restart state is read back after it
  std::function<bool()> BindUpdateLibrary;  // QuillPatch.dll; empty: not bound
  std::function<void()> RunUpdatePhaseCheck;      // the self-update check
  std::function<void()> DownloadSettings;         // the domain list download
  std::function<void()> RunContentUpdate;
  std::function<void(uint32_t ms)> WaitWithMessages;
  std::function<void()> ShowSplash;
  std::function<void()> FreeSplash;
  std::function<void()> FreeUpdateProcessor;
  bool* RestartRequested = nullptr;
  bool* StartAborted = nullptr;
  bool* RestartElevated = nullptr;
  std::wstring* RestartParameters = nullptr;

  // ---- main window
  // Page signals of the first tab.
  std::function<void(TPageSignal signal)> PageSignal;
  // The page bridge's snippet that posts "ClientAlert:" + prefix + the
  // expression's value (UTF-8 script text).
  std::function<std::string(const std::string& prefix, const std::string& expression)>
      BuildClientAlertScript;
  std::function<void()> UpdateClientProtocol;
  std::function<void()> RunMainForm;  // create, first show, message loop, free
  std::function<HWND()> MainFormWindow;
  // The main menu's partner launcher item (empty: the item does nothing).
  std::function<void()> PHMenuItemClick;

  // ---- maintenance and hand-over
  std::function<void()> RunUninstall;
  // Acknowledged: handed over, this start ends; anything else: it goes on.
  std::function<THandOverResult()> TryActivateRunningInstance;
  // A protocol URL handed over by a later start (checked already: http or
  // https on a game-domain host); the main tab opens it. Empty slot: the
  // URL is only logged.
  std::function<void(const std::wstring& url)> ProcessProtocolCommand;
  // Options of the client window (TOptions).
  std::function<bool()> UsingAntiBlock;
  std::function<void(bool)> SetSkipNonSilentUpdate;
};

// The process's seams (filled by the program block, read by the shell).
TClientSeams& ClientSeams();
// A named slot outside the seams and whether it is filled.
using TNamedSlot = std::pair<const wchar_t*, bool>;
// The names of the program's slots that nothing filled (the main form's
// page signal, filled by the form itself, is not among them), then those of
// the caller's further slots; the start logs each as "Unset hook: " + name.
std::vector<std::wstring> UnsetClientHooks(const std::vector<TNamedSlot>& furtherSlots);

// The application's terminating state (set by WM_QUIT seen in a wait loop,
// by the idle terminate, or by the main form's unit through the slot).
bool ApplicationTerminated();
void MarkApplicationTerminated();
void ResetApplicationTerminated();
