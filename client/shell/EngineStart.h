// EngineStart: the engine's start parameters from the settings file, the
// engine sub-process entry, the engine start in the client process with the
// daily cleaning, the ordered engine shutdown, the leftover engine child
// processes, the restart mutex, the cleaning routines, and the guard that
// keeps the Flash plug-in from starting unsandboxed processes.
//
// Threads: the main thread, except the Flash fix-up and the process guard,
// which run in whichever engine process loads the engine library.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "client/browser/CEFUtil.h"

// "pepflashplayer32_32_0_0_223.dll" -> "32.0.0.223"; empty when the name
// splits into four parts or fewer.
std::wstring FlashVersionFromFileName(const std::wstring& fileName);
// The engine folder of this installation and the files below it.
std::wstring EngineFolder();
std::wstring FlashPluginPath();
std::wstring EngineLogPath();

void InitCefParams(TAppParams& params);
bool RunEngineSubProcess();
// False when the engine did not start (the caller logs "No Chrome").
bool StartCef();
void ShutdownBrowserEngine();
void KillFrozenRenderers();
void KillOrphanRenderers();
// The probe browser: a hidden form with one browser that loads a small
// page of the current domain ("/robots.txt?" + a random number) and waits
// for its load end (an error page ends it too), at most ProbeLoadWaitMs
// and not past the application's end. Exceptions are logged, not raised.
void CreateProbeBrowser();
// Frees the control, then its form (each global cleared first); the
// browser closes with the control.
void FreeProbeBrowser();
// The probe's objects while they live (null otherwise). The probe routines
// live in FakeBrowser.cpp beside its classes.
class TFakeBrowser;
class TfakeBrowserForm;
TFakeBrowser* ProbeBrowser();
TfakeBrowserForm* ProbeBrowserForm();

// The bound of the wait for the probe page.
constexpr uint32_t ProbeLoadWaitMs = 30000;
// Handles application messages until loadCount() differs from start, the
// application terminates, or limitMs passes. True when the load ended.
bool WaitForProbeLoad(const std::function<int32_t()>& loadCount, int32_t start,
                      uint32_t limitMs = ProbeLoadWaitMs);

HANDLE CreateRestartMutex();
void WaitForRestartMutex(bool wait);

// Cleaning routines (files that cannot be deleted are left).
void DeleteTempFolders();
void DeleteDumpFiles();
void DeleteFlashSharedObjects();
void ClearEngineDiskCache();
// The same over a given program folder / roaming folder (tests).
void DeleteTempFoldersIn(const std::wstring& programFolder);
void DeleteDumpFilesIn(const std::wstring& programFolder);
void DeleteFlashSharedObjectsIn(const std::wstring& roamingFolder, const std::wstring& trustPath);
// [Main] CheckCache against today's local midnight: when it differs, the
// engine disk cache and the Flash shared objects are cleared and the day
// written. True when it cleaned.
bool RunDailyCleaning();

// The Flash fix-up: the name lookups through the client's cache, and in a
// plug-in sub-process the guard over the plug-in's CreateProcessA import.
void FlashAfterLibraryLoaded(HMODULE module);
// Patches module's kernel32.dll "CreateProcessA" import with the guard.
bool InstallCreateProcessGuard(HMODULE module);
// The guard: a command line holding "NOT SANDBOXED" after its first
// character fails with ERROR_ACCESS_DENIED; anything else goes to the
// system's CreateProcessA.
BOOL WINAPI GuardedCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                  LPSECURITY_ATTRIBUTES processAttributes,
                                  LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                  DWORD creationFlags, LPVOID environment,
                                  LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                                  LPPROCESS_INFORMATION processInformation);

// Fills the engine slots of the client's seams with the routines here.
void WireEngineSeams();
