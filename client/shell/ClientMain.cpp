#include "client/shell/ClientMain.h"

#include <objbase.h>

#include "client/services/GameClientCall.h"
#include "client/shell/ClientInterComUtil.h"
#include "client/shell/ClientLog.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/InterComSelfService.h"
#include "client/shell/InterprocessWindow.h"
#include "client/shell/PageBridge.h"
#include "client/shell/UninstallUtils.h"
#include "common/FileUtil.h"
#include "common/HandleUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/ProgramServices.h"
#include "common/ShellUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/TimerUtil.h"
#include "common/ZLibWinUtil.h"
#include "net/ClientTransportUtil.h"
#include "net/CurlAPI.h"
#include "net/DNSCacheUtil.h"
#include "net/IPRulesScheme.h"
#include "net/TransportUtil.h"
#include "platform/vcl/Forms.h"

namespace {

const wchar_t LogTag[] = L"ClientMain";

// What exists while the start runs; the shutdown frees it in its order.
struct TClientRun {
  std::unique_ptr<TAppSettings> Settings;
  std::unique_ptr<TBaseDebug> Log;
  bool Prepared = false;  // COM and the timer pools exist (step 15)
  bool ComInitialized = false;
  THandleOwner InstanceMutex;
  HANDLE RestartMutex = nullptr;
  bool AppHandlers = false;
  int32_t ExitCode = 0;
};

// An early end: thrown by a step, caught by ClientMain, which then runs the
// shutdown steps that are due.
struct TEndStart {};

std::wstring Hex8(uint32_t value) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"%08X", value);
  return buffer;
}

void LogFpu(const wchar_t* prefix) {
  GlobalDebug().Debug(std::wstring(prefix) + L" FPU " + Hex8(ReadFpuControlWord()) + L" " +
                      Hex8(ReadMxcsr()));
}

bool UsingAntiBlock() {
  if (ClientSeams().UsingAntiBlock) return ClientSeams().UsingAntiBlock();
  // The options' decision until the options unit is linked in: mode 0 the
  // remembered choice, 1 always, anything else never.
  const int32_t mode = ClientIni().ReadInteger(L"Main", L"AntiBlockMode", 0);
  if (mode == 0) return ClientIni().ReadBool(L"Main", L"AntiBlock", false);
  return mode == 1;
}

// ---------------------------------------------------------------- shutdown

void ShutdownPrepared(TClientRun& run) {
  // The pipe service ends with the window that would own it.
  StopSelfServiceServer();
  // S1
  run.InstanceMutex.reset();
  // S2
  if (run.AppHandlers && ClientSeams().FreeAppHandlers) ClientSeams().FreeAppHandlers();
  run.AppHandlers = false;
  // S3
  if (ClientSeams().ShutdownBrowserEngine) ClientSeams().ShutdownBrowserEngine();
  // S4: the HTTP service, then the rest of the program-wide services
  // (libcurl's DNS cache hook and binding, the proxy rules) newest first.
  FreeHttpServiceSingleton();
  TearDownProgramServices();
  // S5
  if (ClientSeams().KillOrphanRenderers) ClientSeams().KillOrphanRenderers();
  // S6
  if (run.Log) run.Log->Message(L"Finished");
  run.Log.reset();
  // S7, S8
  FreeTimerPools();
  if (run.ComInitialized) CoUninitialize();
  run.ComInitialized = false;
  run.Prepared = false;
}

void ShutdownAlways(TClientRun& run) {
  // An end before the prepared state (an engine sub-process, the folder
  // check) writes no "Finished": the log is just closed.
  run.Log.reset();
  // The settings object; the content cache and the render-process handler
  // belong to their units.
  if (run.Settings) run.Settings->FreeSkinForm();
  SetAppSettings(nullptr);
  run.Settings.reset();
}

void Shutdown(TClientRun& run) {
  if (run.Prepared) ShutdownPrepared(run);
  ShutdownAlways(run);
}

// ---------------------------------------------------------------- steps

void CheckProgramFolder(TClientRun& run) {
  if (!WindowsVersionAtLeast(wvVista) || IsFolderWritable(run.Settings->ExeFolder, 1)) return;
  if (GetProcessElevation().Elevated == TElevation::NotElevated &&
      ShellExecuteElevated(GetExePath(), CommandLineParam(1), std::wstring()))
    throw TEndStart();
  ShowClientMessageBox(ClientText(ctNoRightsInOwnFolder) + L" (" + run.Settings->ExeFolder + L")" +
                           ClientText(ctSoCannotContinue) + L"\r\n" +
                           ClientText(ctInstallWhereWritable),
                       ClientText(ctExecutionImpossible), MB_ICONERROR | MB_TOPMOST);
  throw TEndStart();
}

void Prepare(TClientRun& run) {
  run.ComInitialized = SUCCEEDED(CoInitialize(nullptr));
  CreateTimerPools();
  run.Prepared = true;
}

void GlobalCleaning(TClientRun& run) {
  THandleOwner handle;
  for (int attempt = 0; attempt <= 100; ++attempt) {
    DWORD error = 0;
    handle.reset(CreateInstanceMutex(run.Settings->ProgramId, error));
    if (error == 0) break;
    if (attempt < 100) {
      handle.reset();
      Sleep(100);
    }
  }
  if (handle) {
    if (ClientSeams().ClearEngineDiskCache) ClientSeams().ClearEngineDiskCache();
    if (ClientSeams().DeleteFlashSharedObjects) ClientSeams().DeleteFlashSharedObjects();
  }
}

// The engine start; an empty slot is an engine that does not start.
bool StartEngine() {
  const bool started = ClientSeams().StartCef && ClientSeams().StartCef();
  if (!started) GlobalDebug().Error(L"No Chrome");
  return started;
}

void FreeProbeBrowser() {
  if (ClientSeams().FreeProbeBrowser) ClientSeams().FreeProbeBrowser();
}

void UpdateOnly(TClientRun& run) {
  if (!StartEngine()) {
    FreeProbeBrowser();
    // Nothing was updated: the caller must not read this as success.
    run.ExitCode = 1;
    throw TEndStart();
  }
  try {
    if (ClientSeams().SetSkipNonSilentUpdate) ClientSeams().SetSkipNonSilentUpdate(false);
    const bool easy = IsSwitchPresentIn(run.Settings->GetCommandLineText(), L"-easyupdateonly");
    run.ExitCode = ClientSeams().UpdateContentPackages
                       ? ClientSeams().UpdateContentPackages(false, easy)
                       : 1;
  } catch (...) {
    FreeProbeBrowser();
    throw;
  }
  FreeProbeBrowser();
  throw TEndStart();
}

void LogOSVersion() {
  OSVERSIONINFOEXW info{};
  GetOSVersionInfo(info);
  GlobalDebug().Message(L"Checking OS Version: Platform: " + std::to_wstring(info.dwPlatformId) +
                        L"; Version " + std::to_wstring(info.dwMajorVersion) + L"." +
                        std::to_wstring(info.dwMinorVersion) + L"." +
                        std::to_wstring(info.dwBuildNumber) + L"; CSDVersion: " +
                        info.szCSDVersion);
  if (IsXpWithoutServicePack2()) {
    ShowClientMessageBox(ClientText(ctNoXpServicePack2), std::wstring(), MB_ICONWARNING);
    GlobalDebug().Message(L"Checking OS Version: Windows XP Service Pack 2 not installed");
  } else if (IsVistaWithoutServicePack1()) {
    ShowClientMessageBox(ClientText(ctNoServicePack1), std::wstring(), MB_ICONWARNING);
    GlobalDebug().Message(L"Checking OS Version: Windows Vista Service Pack 1 not installed");
  } else {
    GlobalDebug().Message(L"Checking OS Version: All possible service packs already installed.");
  }
}

// The first instance serves the folder's pipe, so later protocol starts
// hand their URL over to it.
void StartPipeService(TClientRun& run) {
  TAppSettings& settings = *run.Settings;
  StartSelfServiceServer(GetSelfServicePipeName(settings.GetProjectName(), settings.ExeFolder),
                         settings, [](const std::wstring& url) {
                           if (ClientSeams().ProcessProtocolCommand)
                             ClientSeams().ProcessProtocolCommand(url);
                         });
}

// The user-interface layer's application object: the product's title, the
// common controls and the hint pauses.
void InitApplication(const std::wstring& title) {
  vcl::Application->SetTitle(title);
  vcl::Application->Initialize();
  vcl::Application->SetHintPause(200);
  vcl::Application->SetHintHidePause(5000);
}

void SingleInstance(TClientRun& run) {
  TAppSettings& settings = *run.Settings;
  DWORD error = 0;
  run.InstanceMutex.reset(CreateInstanceMutex(settings.ProgramId, error));
  if (error == 0 && run.InstanceMutex) settings.MarkFirstInstance();
  if (settings.IsProtocolLaunch()) {
    GlobalDebug().Debug(settings.GetCommandLineText(), L"protocol:");
    if (ClientSeams().TryActivateRunningInstance &&
        ClientSeams().TryActivateRunningInstance() == THandOverResult::Acknowledged)
      throw TEndStart();
  }
  if (settings.FirstInstance && !settings.GetProtocolDesc().Scheme.empty()) StartPipeService(run);
  if (settings.DebugLevel == 0 && !settings.FirstInstance) {
    HWND window = FindWindowW(settings.GetWindowClassName().c_str(), nullptr);
    ShowClientMessageBox(ClientText(ctStartCanceled) + L"\r\n" + ClientText(ctAlreadyRunning),
                         std::wstring(), MB_ICONWARNING);
    if (window) SendCopyDataMessage(nullptr, window, CopyDataBringToFront, 0, 0, std::wstring(), true);
    throw TEndStart();
  }
}

void BindLibraries(TClientRun& run) {
  const std::wstring folder = run.Settings->ExeFolder;
  // A library bound already (an earlier run in this process) counts.
  if (!ZLibBound() && !BindZLib(folder, true)) {
    ReportMissingLibrary(L"zlib1.dll");
    throw TEndStart();
  }
  if (!CurlApiBound() && !BindCurlApi(folder, true)) {
    ReportMissingLibrary(L"libcurl.dll");
    throw TEndStart();
  }
  InstallCurlAddrInfoCache(UsingAntiBlock(), false, std::string());
  CurlGlobalInit();
  if (ClientSeams().BindUpdateLibrary && !ClientSeams().BindUpdateLibrary()) {
    ReportMissingLibrary(L"QuillPatch.dll");
    throw TEndStart();
  }
  for (const wchar_t* codec : {L"xvidcore.dll", L"xvidvfw.dll"})
    LoadDllWithOptions(folder + codec, 1);
}

void CreateHttpService(TClientRun& run) {
  TAppSettings& settings = *run.Settings;
  const bool antiBlock = UsingAntiBlock();
  SetHttpServiceSingleton(MakeClientHttpServiceSingleton<TBrowserClientHttpServiceSingleton>(
      {.AntiBlock = antiBlock,
       .UserProxy = TextToCodePage(CP_ACP, settings.UserProxy),
       .TraceLevel = settings.LogHttpTraffic,
       .AgentText = TextToCodePage(CP_ACP, settings.GetUserAgentSuffix()),
       .BuildId = settings.GetBuildNumber(),
       .RevisionId = settings.GetRevision(),
       .ExtraValue = static_cast<int32_t>(settings.UpdateLine)}));
  // The client's own downloads follow the proxy rules as the engine does.
  if (antiBlock) InstallAntiBlockRuleLookup();
}

bool RestartPending() {
  const TClientSeams& seams = ClientSeams();
  return (seams.RestartRequested && *seams.RestartRequested) ||
         (seams.StartAborted && *seams.StartAborted);
}

void UpdatePhase(TClientRun& run) {
  TClientSeams& seams = ClientSeams();
  if (run.Settings->DebugLevel > 0)
    GlobalDebug().Message(run.Settings->GetCommandLineText(), L"start:");
  GlobalDebug().Message(L"----START UPDATE----");
  bool engineFailed = false;
  try {
    if (seams.ShowSplash) seams.ShowSplash();
    if (seams.RunUpdatePhaseCheck) seams.RunUpdatePhaseCheck();
    if (run.Settings->IsTempBackEnabled()) run.Settings->SetTempBackEnabled(false);
    if (!RestartPending()) {
      if (seams.DownloadSettings) seams.DownloadSettings();
      if (!StartEngine()) {
        engineFailed = true;
      } else if (seams.RunContentUpdate) {
        seams.RunContentUpdate();
      }
    }
    if (!engineFailed && seams.WaitWithMessages) seams.WaitWithMessages(300);
  } catch (...) {
    FreeProbeBrowser();
    GlobalDebug().Message(L"----END UPDATE----");
    if (seams.FreeSplash) seams.FreeSplash();
    throw;
  }
  FreeProbeBrowser();
  GlobalDebug().Message(L"----END UPDATE----");
  if (seams.FreeSplash) seams.FreeSplash();
  if (engineFailed) throw TEndStart();
}

// The application's hints show only while the main window's loop runs.
void SetHintsEnabled(TAppSettings& settings, bool enabled) {
  settings.HintsEnabled = enabled;
  vcl::Application->SetShowHint(enabled);
}

void MainWindow(TClientRun& run) {
  if (RestartPending()) return;
  if (run.Settings->FirstInstance && ClientSeams().UpdateClientProtocol)
    ClientSeams().UpdateClientProtocol();
  if (!ClientSeams().RunMainForm) {
    GlobalDebug().Message(L"No main window in this build", LogTag);
    return;
  }
  SetHintsEnabled(*run.Settings, true);
  try {
    ClientSeams().RunMainForm();
  } catch (...) {
    SetHintsEnabled(*run.Settings, false);
    throw;
  }
  SetHintsEnabled(*run.Settings, false);
}

void Restart(TClientRun& run) {
  TClientSeams& seams = ClientSeams();
  if (!seams.RestartRequested || !*seams.RestartRequested) return;
  if (seams.CreateRestartMutex) run.RestartMutex = seams.CreateRestartMutex();
  std::wstring parameters = seams.RestartParameters ? *seams.RestartParameters : std::wstring();
  bool elevated = seams.RestartElevated && *seams.RestartElevated;
  if (IsSwitchPresentIn(run.Settings->GetCommandLineText(), L"/elevatealways")) {
    parameters = JoinNonEmpty(parameters, L"/elevatealways", L" ");
    elevated = true;
  }
  if (run.Settings->CleaningOnRestart)
    parameters = JoinNonEmpty(parameters, L"-globalcleaning", L" ");
  // The standard-user route falls back to a plain start itself when its
  // task cannot be made, so the restart is never lost.
  const bool started = elevated
                           ? ShellExecuteElevated(GetExePath(), parameters, std::wstring())
                           : ShellExecuteAsStandardUser(GetExePath(), parameters, std::wstring(),
                                                        run.Settings->ProgramId);
  if (!started) GlobalDebug().Error(L"Restart failed: " + GetExePath() + L" " + parameters, LogTag);
}

// Steps 15 to 34 (the caller runs the shutdown).
void RunPrepared(TClientRun& run) {
  TAppSettings& settings = *run.Settings;
  settings.WriteFlashConfig();
  if (ClientSeams().CacheResetPackages) ClientSeams().CacheResetPackages();
  if (IsSwitchPresentIn(settings.GetCommandLineText(), L"-uninstall")) {
    if (ClientSeams().RunUninstall) ClientSeams().RunUninstall();
    if (ProgramFolderRemoved()) {
      // Nothing may be recreated in the removed folder: no settings file,
      // no closing log line.
      DiscardClientIni();
      run.Log.reset();
    }
    throw TEndStart();
  }
  if (IsSwitchPresentIn(settings.GetCommandLineText(), L"/updated") &&
      ClientSeams().WaitForRestartMutex)
    ClientSeams().WaitForRestartMutex();
  InitApplication(settings.ProductTitle);
  if (ClientSeams().CreateAppHandlers) {
    ClientSeams().CreateAppHandlers();
    run.AppHandlers = true;
  }
  if (IsSwitchPresentIn(settings.GetCommandLineText(), L"-globalcleaning")) GlobalCleaning(run);
  if (IsSwitchPresentIn(settings.GetCommandLineText(), L"-updateonly")) UpdateOnly(run);
  LogOSVersion();
  SingleInstance(run);
  settings.CreateSkinForm();
  BindLibraries(run);
  CreateHttpService(run);
  try {
    UpdatePhase(run);
    MainWindow(run);
  } catch (...) {
    if (ClientSeams().FreeUpdateProcessor) ClientSeams().FreeUpdateProcessor();
    Restart(run);
    throw;
  }
  if (ClientSeams().FreeUpdateProcessor) ClientSeams().FreeUpdateProcessor();
  Restart(run);
}

// Steps 1 to 14 and the hand-over to RunPrepared.
void RunClient(TClientRun& run, const TSettingsFactory& createSettings) {
  SetFpuControl();
  SetGlobalDebugFlag(ClientIni().ReadBool(L"Main", L"Debug", false));
  run.Log = std::make_unique<TDebug>(GetLogFileName(), true, false);
  run.Settings = createSettings();
  SetAppSettings(run.Settings.get());
  if (ClientSeams().RunEngineSubProcess && ClientSeams().RunEngineSubProcess()) {
    // The browser process owns the settings file: a sub-process that ends
    // after it would otherwise put back the copy it read at its start.
    DiscardClientIni();
    run.ExitCode = ClientSeams().EngineExitCode ? ClientSeams().EngineExitCode() : 0;
    throw TEndStart();
  }
  GlobalDebug().Message(L"Starting " + GetExePath());
  const std::vector<TNamedSlot> bridgeSlots = {
      {L"ServeFromCache", static_cast<bool>(PageBridgeHooks().ServeFromCache)}};
  for (const std::wstring& name : UnsetClientHooks(bridgeSlots))
    GlobalDebug().Message(L"Unset hook: " + name);
  SetFpuControl();
  if (ClientSeams().DeleteTempFolders) ClientSeams().DeleteTempFolders();
  SetCurrentThreadName(L"MainClientThread");
  SetCurrentFolder(run.Settings->ExeFolder);
  CheckProgramFolder(run);
  Prepare(run);
  RunPrepared(run);
}

}  // namespace

// ---------------------------------------------------------------- public pieces

void SetFpuControl() {
  LogFpu(L"Default");
  WriteFpuControlWord(0x027F);
  if (IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE))
    WriteMxcsr((ReadMxcsr() | 0x1F80) & 0xFFC0);
  LogFpu(L"Set");
}

HANDLE CreateInstanceMutex(const std::wstring& programId, DWORD& lastError) {
  GlobalDebug().Debug(programId, L"mutex:");
  HANDLE handle = CreateMutexW(nullptr, TRUE, programId.c_str());
  lastError = GetLastError();
  return handle;
}

void ReportMissingLibrary(const std::wstring& fileName) {
  ShowClientMessageBox(ReplaceAll(ClientText(ctComponentLoadFailed), L"%s", fileName, false),
                       std::wstring(), MB_ICONERROR);
  DeleteFileW((GetExeFolder() + fileName).c_str());
}

int32_t ClientMain(const TSettingsFactory& createSettings) {
  TClientRun run;
  try {
    RunClient(run, createSettings);
  } catch (const TEndStart&) {
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    if (!run.ExitCode) run.ExitCode = 1;
  }
  Shutdown(run);
  if (run.RestartMutex) {
    // Held until the process ends, so the new process waits for this one.
  }
  return run.ExitCode;
}
