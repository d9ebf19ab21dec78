/*
 * Takes the browser engine through its life in the process: parameters, sub-process run, start,
 * shutdown and the cleaning of files and processes around it. WireEngineSeams puts these routines
 * into the client's seam table. InitCefParams serves both RunEngineSubProcess and StartCef, so
 * browser and child processes get their settings from the same code, and its AfterLibraryLoaded
 * callback loads and patches Flash in plugin processes. StartCef cleans the disk cache before the
 * engine is initialized, and ShutdownBrowserEngine pumps, shuts down, waits and only then
 * terminates children that remain.
 */
#include "client/shell/EngineStart.h"

#include <cwctype>
#include <exception>
#include <functional>
#include <vector>

#include "client/browser/CEFAPI.h"
#include "client/browser/CEFWrap.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/PopupBrowserUtil.h"
#include "client/shell/Common.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/UpdatePhase.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/HandleUtil.h"
#include "common/InjectUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ShellUtil.h"
#include "common/SysInfoUtil.h"
#include "net/DNSCacheUtil.h"
#include "net/IPRulesScheme.h"

namespace {

// FlashVersionFromFileName reads the plugin version out of this name, so the underscore-separated
// numbers have to stay in it.
const wchar_t kFlashFileName[] = L"pepflashplayer32_32_0_0_223.dll";
const wchar_t kFlashTag[] = L"scef:";
const wchar_t kProductVersionTemplate[] =
    L"Chrome/%CHROME_VERSION_MAJOR%.%CHROME_VERSION_MINOR%.%CHROME_VERSION_BUILD%."
    L"%CHROME_VERSION_PATCH% ";

using TCreateProcessA = decltype(&CreateProcessA);
// The import patch of the Flash module; the OldValue of its first entry is the routine that
// GuardedCreateProcessA passes calls on to.
TIATPatchDatas GFlashPatch;

std::wstring LowerText(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// An empty folder stays empty, since a lone backslash would name the root of the current drive.
std::wstring WithSlash(const std::wstring& folder) {
  if (!folder.empty() && folder.back() != L'\\') return folder + L"\\";
  return folder;
}

// Calls visit with the name and attributes of every entry directly in the
// folder ("." and ".." left out).
void ForEachEntry(const std::wstring& folder,
                  const std::function<void(const std::wstring&, DWORD)>& visit) {
  WIN32_FIND_DATAW data{};
  TFindHandleOwner find(FindFirstFileW((WithSlash(folder) + L"*").c_str(), &data));
  if (!find) return;
  // FindFirstFileW has already delivered the first entry, so it is visited before the next one is
  // fetched.
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") visit(name, data.dwFileAttributes);
  } while (FindNextFileW(find.get(), &data));
}

// The part is looked for in the whole path and not just in the file name, so a folder whose name
// contains it loses all files below it. The comparison is case-sensitive, and the folders
// themselves stay.
void DeleteMatchingBelow(const std::wstring& folder, const std::wstring& part) {
  ForEachEntry(folder, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring path = WithSlash(folder) + name;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      DeleteMatchingBelow(path, part);
    } else if (path.find(part) != std::wstring::npos) {
      DeleteFileForced(path);
    }
  });
}

// The local date with its time set to zero, so each call on the same day gives the same number and
// RunDailyCleaning can compare for equality.
int64_t TodayUnixMidnight() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  TDateTime today = 0;
  TryMakeDateTime(now.wYear, now.wMonth, now.wDay, 0, 0, 0, 0, today);
  return DateTimeToUnix(today);
}

// The message box is modal, so the process goes no further with the engine until it is closed.
void ShowEngineInfoBox(const TAppParams& params, const std::wstring& processType) {
  const std::wstring text = L"Chrome\r\nProcessId: " + std::to_wstring(GetCurrentProcessId()) +
                            L"\r\nPath: " + params.EngineFolder + L"\r\n" + processType;
  MessageBoxW(nullptr, text.c_str(), L"Chrome", MB_OK | MB_ICONINFORMATION);
}

bool UsingAntiBlock() {
  return ClientSeams().UsingAntiBlock && ClientSeams().UsingAntiBlock();
}

}  // namespace

std::wstring FlashVersionFromFileName(const std::wstring& fileName) {
  std::wstring text = fileName;
  for (wchar_t& c : text)
    if (c == L'_') c = L'.';
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find(L'.', start);
    // For the last part dot is npos, and npos as a length takes the rest of the text.
    parts.push_back(text.substr(start, dot == std::wstring::npos ? dot : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  if (parts.size() <= 4) return std::wstring();
  return parts[1] + L"." + parts[2] + L"." + parts[3] + L"." + parts[4];
}

std::wstring EngineFolder() { return CefEngineFolderOf(GetExeFolder()); }
std::wstring FlashPluginPath() { return EngineFolder() + L"\\Flash\\" + kFlashFileName; }
// The log name is appended directly, so GetExeFolder has to end in a backslash; EngineFolder has
// none at its end, which is why the Flash path adds one.
std::wstring EngineLogPath() { return GetExeFolder() + L"Chrome.log"; }

// ---------------------------------------------------------------- Flash guard

BOOL WINAPI GuardedCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                  LPSECURITY_ATTRIBUTES processAttributes,
                                  LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                  DWORD creationFlags, LPVOID environment,
                                  LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                                  LPPROCESS_INFORMATION processInformation) {
  // A command line with this text after its first character is refused the way a failing
  // CreateProcessA would do it, with FALSE and a last error, so the calling module sees an
  // ordinary failure. Other calls go through unchanged.
  if (commandLine) {
    const std::string line = commandLine;
    const size_t at = line.find("NOT SANDBOXED");
    if (at != std::string::npos && at > 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // The direct address serves as long as no patch is recorded. Once one is, the call goes to the
  // address that the patched import held before.
  TCreateProcessA original = &CreateProcessA;
  if (!GFlashPatch.empty() && GFlashPatch.front().OldValue)
    original = reinterpret_cast<TCreateProcessA>(GFlashPatch.front().OldValue);
  return original(applicationName, commandLine, processAttributes, threadAttributes,
                  inheritHandles, creationFlags, environment, currentDirectory, startupInfo,
                  processInformation);
}

bool InstallCreateProcessGuard(HMODULE module) {
  TIATPatchDatas patches;
  if (!PatchModuleImport(module, "kernel32.dll", "CreateProcessA",
                         reinterpret_cast<uintptr_t>(&GuardedCreateProcessA), patches, false, 0))
    return false;
  // The system's routine stays the one the guard hands on to; a slot that
  // held the guard already keeps the earlier record.
  if (GFlashPatch.empty() ||
      patches.front().OldValue != reinterpret_cast<uintptr_t>(&GuardedCreateProcessA))
    GFlashPatch = patches;
  return true;
}

// Runs in whichever process has loaded the engine library. The address cache is installed in each
// of them, while Flash is loaded only in a plugin process. Its handle is not released here, so the
// module stays loaded with the patched import. A failure is logged and the process goes on.
void FlashAfterLibraryLoaded(HMODULE module) {
  InstallChromeAddrInfoCache(UsingAntiBlock(), false, module, std::string());
  if (!IsPluginSubProcess()) return;
  const std::wstring path = FlashPluginPath();
  GlobalDebug().Debug(L"Loading " + path, kFlashTag);
  HMODULE flash = LoadDllWithOptions(path, ldoQuietKeepFpu);
  if (!flash) {
    GlobalDebug().Error(L"Unable to load " + path, kFlashTag);
    return;
  }
  if (!InstallCreateProcessGuard(flash)) GlobalDebug().Error(L"Unable to fix pepper flash", kFlashTag);
}

// ---------------------------------------------------------------- start

void InitCefParams(TAppParams& params) {
  // The defaults come first, because the assignments below are meant to replace them.
  InitAppParams(params);
  TUnicodeIniFile& ini = ClientIni();
  params.EngineFolder = EngineFolder();
  params.DisablePluginsDiscovery = false;
  params.DisableGpu = ini.ReadBool(L"Chrome", L"DisableGPU", false);
  params.DisableGpuCompositing = ini.ReadBool(L"Chrome", L"DisableGPUCompositing", false);
  params.RenderProcessLimit = ini.ReadInteger(L"Chrome", L"RenderProcessLimit", -1);
  params.IgnoreCertificateErrors = ini.ReadBool(L"Chrome", L"IgnoreCertificateErrors", false);
  params.BrowserProcessHandler =
      TCefPtr<ICefBrowserProcessHandler>(new TEngineBrowserProcessHandler());
  params.RenderProcessHandler =
      TCefPtr<ICefRenderProcessHandler>(new TCustomRenderProcessHandler());
  params.AfterLibraryLoaded = &FlashAfterLibraryLoaded;
  // With an external pump the engine does its work only when the application calls for it, which
  // is why StartCef starts the pump right after initialization and ShutdownBrowserEngine drives
  // the message loop by hand.
  params.ExternalMessagePump = true;
  if (TAppSettings* settings = AppSettings()) {
    params.UseFakeDeviceForMediaStream = settings->FakeMediaDevice;
    params.UseFakeUiForMediaStream = settings->FakeMediaUi;
  }
  params.FlashPath = FlashPluginPath();
  params.FlashVersion = FlashVersionFromFileName(kFlashFileName);
  if (UsingAntiBlock()) BuildProxyAutoConfig(params.ProxyPacUrl);
}

// The result begins with what the process type says, so a sub-process whose run throws is logged
// and still reported as one. ExecuteCefSubProcess can turn a false into true but not the other way
// round.
bool RunEngineSubProcess() {
  bool result = IsCefSubProcess();
  TAppParams params;
  InitCefParams(params);
  try {
    if (AppSettings() && AppSettings()->IsEngineStartupDialog())
      ShowEngineInfoBox(params, GetProcessTypeSwitch());
    if (ExecuteCefSubProcess(params)) result = true;
  } catch (const std::exception&) {
    GlobalDebug().Debug(L"Failed LoadCEFSubProcess");
  }
  return result;
}

// The stored day is tested for equality, so a clock that was set back also starts a cleaning. The
// day is written after both deletions; a process that ends in between cleans again at its next
// start.
bool RunDailyCleaning() {
  const int64_t today = TodayUnixMidnight();
  if (ClientIni().ReadInt64(L"Main", L"CheckCache", 0) == today) return false;
  ClearEngineDiskCache();
  DeleteFlashSharedObjects();
  ClientIni().WriteInt64(L"Main", L"CheckCache", today);
  return true;
}

bool StartCef() {
  // ClearEngineDiskCache works in the same data folder that InitializeCef receives below, so it
  // has to run before the engine opens its cache files there.
  RunDailyCleaning();
  TAppParams params;
  InitCefParams(params);
  TAppSettings* settings = AppSettings();
  if (settings && settings->IsEngineStartupDialog()) ShowEngineInfoBox(params, std::wstring());
  const std::wstring productVersion =
      kProductVersionTemplate + (settings ? settings->GetUserAgentSuffix() : std::wstring());
  // When the engine does not initialize, the function leaves before the pump, the cookies and the
  // probe browser, all of which need a running engine.
  if (!InitializeCef(params, GetDataFolder(), std::wstring(), std::wstring(), productVersion,
                     settings ? settings->GetLocaleCode() : std::wstring(),
                     settings ? settings->EngineLogSeverity : 99, EngineLogPath(),
                     settings ? settings->RemoteDebuggingPort : 0))
    return false;
  if (AppHandlers()) AppHandlers()->StartPump();
  // Cookies are restored only when settings exist and hold no UrlParam.
  if (settings && settings->UrlParam.empty()) RestoreCookies();
  CefRefreshWebPlugins();
  CreateProbeBrowser();
  return true;
}

// Handles messages until loadCount differs from start, which the caller reads beforehand. Returns
// false when the application is terminating or the limit has passed; the log line treats neither
// as a reason to stop the start.
bool WaitForProbeLoad(const std::function<int32_t()>& loadCount, int32_t start,
                      uint32_t limitMs) {
  const DWORD began = GetTickCount();
  while (loadCount() == start) {
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    if (ApplicationTerminated() || GetTickCount() - began >= limitMs) {
      GlobalDebug().Message(L"Probe page not loaded; the start goes on");
      return false;
    }
    if (AppSettings()) {
      AppSettings()->HandleMessageOnce();
    } else {
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PM_REMOVE has taken WM_QUIT off the queue, so it has to be recorded here; the next pass
        // then ends the wait.
        if (msg.message == WM_QUIT) MarkApplicationTerminated();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      } else {
        // Gives up the processor while the queue is empty, so the wait does not spin.
        Sleep(1);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- shutdown

void ShutdownBrowserEngine() {
  // The message loop may be driven only on the engine's UI thread. The passes end as soon as one
  // reports no more work and take at most 100 times 20 ms in sleeps, about 2 s.
  if (CefContainerExists() && cef_currently_on(TID_UI)) {
    Sleep(20);
    DoCefMessageLoopWork();
    for (int pass = 0; pass < 100; ++pass) {
      Sleep(20);
      if (!DoCefMessageLoopWork()) break;
    }
  }
  ShutdownCef();
  // Gives request context handlers that are still alive up to another 2 s to go away before child
  // processes are terminated.
  for (int round = 0; round < 100 && LiveRequestContextHandlers().load() > 0; ++round) Sleep(20);
  KillFrozenRenderers();
}

// Terminates the direct children of this process that have "--type=" anywhere in their command
// line, the switch by which the engine marks its sub-processes. Other children are left running.
// It belongs after ShutdownCef, since before it the children still at work would match too.
void KillFrozenRenderers() {
  const uint32_t self = GetCurrentProcessId();
  for (const TDiagProcessInfo& process : GetDiagProcessList(false, true)) {
    if (process.ParentProcessId != self) continue;
    if (process.CommandLine.find(L"--type=") == std::wstring::npos) continue;
    const bool done = TerminateApp(process.ProcessId);
    GlobalDebug().Message(L"Chrome frozen process " +
                          std::wstring(done ? L"terminated" : L"termination failed") +
                          L". PID: " + std::to_wstring(process.ProcessId));
  }
}

void KillOrphanRenderers() {
  const uint32_t self = GetCurrentProcessId();
  const std::wstring program = GetExePath();
  for (const TDiagProcessInfo& process : GetDiagProcessList(false, true)) {
    if (process.ParentProcessId != self) continue;
    if (CompareFileNames(process.ImagePath, program) != 0) continue;
    // The program's name first, then the first two parameters.
    std::wstring token;
    std::wstring_view rest = ParseNextParam(process.CommandLine, token);
    bool engineChild = false;
    for (int i = 0; i < 2 && !engineChild; ++i) {
      rest = ParseNextParam(rest, token);
      engineChild = LowerText(token).rfind(L"--type=", 0) == 0;
    }
    if (!engineChild) continue;
    const std::wstring id = std::to_wstring(process.ProcessId);
    GlobalDebug().Message(L"Found orphan chrome process " + id + L" " + process.CommandLine);
    if (TerminateApp(process.ProcessId)) GlobalDebug().Message(L"Successfully terminated " + id);
  }
}

// ---------------------------------------------------------------- restart mutex

HANDLE CreateRestartMutex() {
  // An existing mutex of this name is opened, not refused: the handle is valid in both cases and
  // only GetLastError tells them apart. The caller owns the handle, and the name exists as long as
  // some process keeps one open.
  const std::wstring name = (AppSettings() ? AppSettings()->ProgramId : std::wstring()) +
                            L"_restart";
  return CreateMutexW(nullptr, TRUE, name.c_str());
}

// Tries up to 100 times with 50 ms between, about 5 s, and then returns even if the mutex still
// exists. On success nothing is held, since the handle is closed before the return.
void WaitForRestartMutex(bool wait) {
  if (!wait) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    THandleOwner handle(CreateRestartMutex());
    // Read at once, because closing the handle may change the last error.
    const DWORD error = GetLastError();
    // Closed before the next try; a handle kept open here would itself keep the mutex alive and
    // make every later attempt find it.
    handle.reset();
    if (error == 0) return;
    Sleep(50);
  }
}

// ---------------------------------------------------------------- cleaning

void DeleteTempFolders() { DeleteTempFoldersIn(GetExeFolder()); }

// Clears folders whose name starts with "tmp" in any case. Only files directly inside are deleted,
// and RemoveDirectoryW fails on a folder that is not empty, so one with subfolders remains.
void DeleteTempFoldersIn(const std::wstring& folder) {
  const std::wstring program = WithSlash(folder);
  ForEachEntry(program, [&](const std::wstring& name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || LowerText(name).rfind(L"tmp", 0) != 0) return;
    const std::wstring folder = program + name;
    ForEachEntry(folder, [&](const std::wstring& file, DWORD fileAttributes) {
      if (!(fileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileForced(folder + L"\\" + file);
    });
    RemoveDirectoryW(folder.c_str());
  });
}

void DeleteDumpFiles() { DeleteDumpFilesIn(GetExeFolder()); }

void DeleteDumpFilesIn(const std::wstring& folder) {
  // The crash-dump writer names its files "dump" + a number + ".dmp".
  const std::wstring program = WithSlash(folder);
  ForEachEntry(program, [&](const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
    const std::wstring lower = LowerText(name);
    // Eight characters is the shortest match, "dump.dmp". What stands between the two ends is not
    // checked, so "dump_a.dmp" is deleted as well as "dump12.dmp".
    if (lower.size() >= 8 && lower.rfind(L"dump", 0) == 0 &&
        lower.compare(lower.size() - 4, 4, L".dmp") == 0)
      DeleteFileForced(program + name);
  });
}

void DeleteFlashSharedObjects() {
  TAppSettings* settings = AppSettings();
  if (!settings || settings->FlashTrustPath.empty()) return;
  DeleteFlashSharedObjectsIn(GetRoamingAppDataFolder(), settings->FlashTrustPath);
}

void DeleteFlashSharedObjectsIn(const std::wstring& roaming, const std::wstring& trustPath) {
  // An empty text is found in every path, so without this check all shared objects would be
  // deleted.
  if (trustPath.empty()) return;
  const std::wstring folder = WithSlash(roaming) + L"Macromedia\\Flash Player\\#SharedObjects\\";
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  DeleteMatchingBelow(folder, trustPath);
}

// The names are those of Chromium's disk cache: index, data_0 and its siblings, and f_ files for
// larger entries. Only files directly in the data folder are matched, so subfolders stay
// untouched.
void ClearEngineDiskCache() {
  const std::wstring folder = WithSlash(GetDataFolder());
  ForEachEntry(folder, [&](const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
    const std::wstring lower = LowerText(name);
    if (lower == L"index" || lower.rfind(L"f_", 0) == 0 || lower.rfind(L"data_", 0) == 0)
      DeleteFileForced(folder + name);
  });
}

// ---------------------------------------------------------------- seams

void WireEngineSeams() {
  // Has to run before the seams are first called. Entries whose routine takes arguments are
  // wrapped in lambdas that fix them, such as the true that makes WaitForRestartMutex really wait.
  TClientSeams& seams = ClientSeams();
  seams.RunEngineSubProcess = &RunEngineSubProcess;
  seams.EngineExitCode = &CefSubProcessExitCode;
  seams.StartCef = &StartCef;
  seams.FreeProbeBrowser = &FreeProbeBrowser;
  seams.ShutdownBrowserEngine = &ShutdownBrowserEngine;
  seams.KillOrphanRenderers = &KillOrphanRenderers;
  seams.DeleteTempFolders = &DeleteTempFolders;
  seams.WaitForRestartMutex = [] { WaitForRestartMutex(true); };
  seams.CreateRestartMutex = &CreateRestartMutex;
  seams.ClearEngineDiskCache = &ClearEngineDiskCache;
  seams.DeleteFlashSharedObjects = &DeleteFlashSharedObjects;
  seams.CreateAppHandlers = [] { CreateAppHandlers(&UpdatePhaseRunning, &ShowUpdateSplashAgain); };
  seams.FreeAppHandlers = &FreeAppHandlers;
}
