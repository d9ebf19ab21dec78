/*
 * Starts the engine behind one process-wide container, hands work to its UI thread, pumps its
 * message loop and shuts it down. The container comes first, since it loads the library from which
 * the engine functions are bound. Work from other threads goes into the container's queue, a
 * posted task empties the queue on the UI thread, and the caller waits on an event that the work
 * signals. Pump requests only raise a counter, which the next pump call takes over whole.
 */
#include "client/browser/CEFUtil.h"

#include <algorithm>
#include <utility>

#include "client/browser/CEFWrapClient.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSUtil.h"

namespace {

// Written by the main thread while no engine thread runs program code; read
// by any thread that hands work over.
std::atomic<TCefContainer*> Container{nullptr};
std::atomic<int32_t> PendingPumpWork{0};
bool InMessagePump = false;  // main thread only
int32_t SubProcessExitCode = 0;

std::wstring Joined(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& item : items) text += (text.empty() ? L"" : L",") + item;
  return text;
}

// Logs an exception of a work item or task (level Exception, no tag).
void LogWorkException() {
  try {
    throw;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e);
  } catch (...) {
    GlobalDebug().Error(L"unknown exception in engine UI work");
  }
}

}  // namespace

void InitAppParams(TAppParams& params) {
  params = TAppParams();
  params.EnableFeatures = {L"TextureLayerSkipWaitForActivation"};
  params.DisableFeatures = {L"WebRtcHideLocalIpsWithMdns",     L"MediaRouter",
                            L"MediaFoundationVideoCapture",    L"TouchpadAndWheelScrollLatching",
                            L"AsyncWheelEvents",               L"SameSiteByDefaultCookies"};
  params.DisableBlinkFeatures = {L"RootLayerScrolling"};
}

// ---------------------------------------------------------------- hand-over

void TCEFUIThreadEvent::Fire(uint8_t&) {
  // Exceptions end here as a log line, so a failing item does not break off the walk over the
  // queue.
  try {
    if (Method) Method(*Event);
  } catch (...) {
    LogWorkException();
  }
}

void TCEFNotifyEventTask::Execute() {
  try {
    if (Notify) Notify(Value);
  } catch (...) {
    LogWorkException();
  }
}

void TCefContainer::PostToUIThread(std::unique_ptr<TCEFUIThreadEvent> item) {
  // Once posted, the item belongs to the queue and may be run and freed at any moment, so this
  // pointer is only compared, not followed.
  TCEFUIThreadEvent* const posted = item.get();
  const std::shared_ptr<TCEFEvent> event = item->Event;
  // The item goes in before the task is posted; the other way round, the task could find an empty
  // queue and leave the item waiting.
  UIQueue.Post(std::move(item));
  TCefPtr<ICefTask> task(new TCEFNotifyEventTask([this](int32_t) { ProcessUIQueue(); }, 0));
  if (cef_post_task(TID_UI, CefWrapArg<cef_task_t>(task)) != 0) return;
  // Refused: the item must not fire later on an event its waiter gave up.
  bool removed = false;
  UIQueue.FilterEvents([&](TThreadEvent* queued, bool& continueWalk, bool& remove) {
    if (queued != posted) return;
    remove = removed = true;
    continueWalk = false;
  });
  CefLog(L"cef_post_task refused the UI work; the work is dropped");
  // If the item had already left the queue, its own run signals the event. Refused is set before
  // the signal, so the woken waiter sees it.
  if (removed && event) {
    event->Refused = true;
    event->SetEvent();
  }
}

void TCefContainer::ProcessUIQueue() { UIQueue.ProcessAll(); }

void TCefContainer::Shutdown() {
  if (cef_currently_on(TID_UI)) cef_do_message_loop_work();
  // Waits while client objects remain, for at most CefShutdownRounds sleeps of CefShutdownStepMs
  // each; then the engine is shut down even if some are left. Pumping lets pending engine work run
  // in between.
  for (int round = 0; CefClientExCount() > 0 && round < CefShutdownRounds; ++round) {
    if (cef_currently_on(TID_UI)) cef_do_message_loop_work();
    Sleep(CefShutdownStepMs);
  }
  CefShutdown();
}

bool CreateCefContainer(const TAppParams& params) {
  // A second container is refused. The new one is published only after its library is bound and
  // checked, so other threads do not see it half ready.
  if (Container) return false;
  auto container = std::make_unique<TCefContainer>();
  if (!container->CheckCefLibrary(params.EngineFolder, params.AfterLibraryLoaded)) return false;
  Container = container.release();
  SetCefTemplateLibrary(Container.load());
  return true;
}

void FreeCefContainer(bool unload) {
  // The exchange gives the pointer to one caller, so a repeated call does nothing. The template
  // library is the same object and is cleared before the delete.
  TCefContainer* const container = Container.exchange(nullptr);
  if (!container) return;
  SetCefTemplateLibrary(nullptr);
  if (unload && container->LibraryHandle) container->UnloadLibrary();
  delete container;
}

bool CefContainerExists() { return Container != nullptr; }
TCefContainer* GlobalCefContainer() { return Container; }

bool InitializeCef(const TAppParams& params, const std::wstring& cachePath,
                   const std::wstring& userDataPath, const std::wstring& userAgentTemplate,
                   const std::wstring& productVersionTemplate, const std::wstring& locale,
                   int32_t logSeverity, const std::wstring& logFile, int32_t remoteDebuggingPort) {
  if (!CreateCefContainer(params)) return false;
  // The block ends the settings record and the local app reference before a failed start unloads
  // the library below.
  bool ok;
  {
    TCefSettingsWrap settings;
    cef_settings_t& s = *settings.Record();
    s.size = sizeof(cef_settings_t);
    settings.CachePath->Assign(cachePath);
    settings.UserDataPath->Assign(userDataPath);
    settings.LogFile->Assign(logFile);
    s.log_severity = static_cast<cef_log_severity_t>(logSeverity);
    if (!params.EngineFolder.empty()) {
      settings.ResourcesDirPath->Assign(params.EngineFolder);
      settings.LocalesDirPath->Assign(params.EngineFolder);
    }
    s.remote_debugging_port = remoteDebuggingPort;
    s.windowless_rendering_enabled = 1;
    s.no_sandbox = params.SandboxInfo ? 0 : 1;
    // Expanded after the container exists, so that placeholders can take the values read from the
    // loaded library.
    settings.UserAgent->Assign(ExpandCefVersionTemplate(userAgentTemplate));
    settings.ProductVersion->Assign(ExpandCefVersionTemplate(productVersionTemplate));
    settings.Locale->Assign(locale);
    s.multi_threaded_message_loop = params.MultiThreadedMessageLoop ? 1 : 0;
    s.external_message_pump = params.ExternalMessagePump ? 1 : 0;
    TCefPtr<ICefApp> app(new TCefAppImp(params));
    ok = CefInitialize(GetModuleHandleW(nullptr), settings, app, params.SandboxInfo);
  }
  if (!ok) FreeCefContainer(true);
  return ok;
}

// ---------------------------------------------------------------- application object

void TCefAppImp::OnBeforeCommandLineProcessing(const std::wstring&,
                                               const TCefPtr<ICefCommandLine>& line) {
  if (!line) return;
  const TAppParams& p = FParams;
  // Adds a switch only when the command line lacks it, so a value that is already there wins. True
  // only when it was added; the feature lists below skip this check.
  const auto add = [&](bool when, const wchar_t* name, const std::wstring& value = L"") {
    if (!when || line->HasSwitch(name)) return false;
    if (value.empty()) {
      line->AppendSwitch(name);
    } else {
      line->AppendSwitchWithValue(name, value);
    }
    return true;
  };
  const auto append = [&](const std::vector<std::wstring>& items, const wchar_t* name) {
    if (!items.empty()) line->AppendSwitchWithValue(name, Joined(items));
  };
  add(p.UseFakeDeviceForMediaStream, L"use-fake-device-for-media-stream");
  add(p.UseFakeUiForMediaStream, L"use-fake-ui-for-media-stream");
  // Only the low byte counts: 1 switches it on, 256 (0x100) leaves it off.
  add((p.IgnoreCertificateErrors & 0xFF) != 0, L"ignore-certificate-errors");
  add(p.DisableGpuProcessForDx12VulkanInfo, L"disable-gpu-process-for-dx12-vulkan-info-collection");
  add(p.DisableGpu, L"disable-gpu");
  add(p.DisableGpuCompositing, L"disable-gpu-compositing");
  add(p.DisableSmoothScrolling, L"disable-smooth-scrolling");
  add(true, L"disable-threaded-scrolling", L"1");
  add(true, L"disable-site-isolation-trials");
  add(true, L"override-plugin-power-saver-for-testing", L"never");
  add(p.AutoplayWithoutGesture, L"autoplay-policy", L"no-user-gesture-required");
  add(true, L"allow-outdated-plugins");
  append(p.EnableFeatures, L"enable-features");
  append(p.DisableFeatures, L"disable-features");
  append(p.DisableBlinkFeatures, L"disable-blink-features");
  add(true, L"enable-media-stream");
  add(p.RenderProcessLimit > 0, L"renderer-process-limit", std::to_wstring(p.RenderProcessLimit));
  add(p.DisablePluginsDiscovery, L"disable-plugins-discovery");
  add(!p.ProxyPacUrl.empty(), L"proxy-pac-url", p.ProxyPacUrl);
  // The version follows only a path added here. When the command line already had a path, no
  // version is added to it.
  if (add(!p.FlashPath.empty() && !p.FlashVersion.empty(), L"ppapi-flash-path", p.FlashPath))
    add(true, L"ppapi-flash-version", p.FlashVersion);
}

void TCefAppImp::OnRegisterCustomSchemes(const TCefPtr<ICefSchemeRegistrar>&) {}
TCefPtr<ICefBase> TCefAppImp::GetResourceBundleHandler() { return nullptr; }
TCefPtr<ICefBrowserProcessHandler> TCefAppImp::GetBrowserProcessHandler() {
  return FParams.BrowserProcessHandler;
}
TCefPtr<ICefRenderProcessHandler> TCefAppImp::GetRenderProcessHandler() {
  return FParams.RenderProcessHandler;
}

// ---------------------------------------------------------------- sub-processes

std::wstring GetProcessTypeSwitch() {
  // The first match wins: "--type=renderer" gives "renderer". A bare "--type=" gives an empty
  // text, so IsCefSubProcess treats it like no switch.
  static const std::wstring kType = L"--type=";
  const int32_t count = CommandLineParamCount();
  for (int32_t i = 1; i <= count; ++i) {
    const std::wstring param = CommandLineParam(i);
    if (param.compare(0, kType.size(), kType) == 0) return param.substr(kType.size());
  }
  return std::wstring();
}

bool IsCefSubProcess() { return !GetProcessTypeSwitch().empty(); }

bool IsPluginSubProcess() {
  const std::wstring type = GetProcessTypeSwitch();
  return type == L"ppapi" || type == L"plugin";
}

bool ExecuteCefSubProcess(const TAppParams& params) {
  if (!IsCefSubProcess()) return false;
  // True tells the caller that this was a sub-process, even when the library failed to load; the
  // exit code then stays 0.
  if (!CreateCefContainer(params)) return true;
  try {
    TCefPtr<ICefApp> app(new TCefAppImp(params));
    SubProcessExitCode = CefExecuteProcess(GetModuleHandleW(nullptr), app, params.SandboxInfo);
    GlobalDebug().Debug(L"CefExecuteProcess " + std::to_wstring(SubProcessExitCode));
  } catch (const std::exception& e) {
    if (params.LogSubProcessExceptions) GlobalDebug().Exception(&e, L"CEF:");
  }
  FreeCefContainer(false);
  return true;
}

int32_t CefSubProcessExitCode() { return SubProcessExitCode; }

// ---------------------------------------------------------------- message pump

int32_t ScheduleCefMessageLoopWork() { return PendingPumpWork.fetch_add(1) + 1; }

bool DoCefMessageLoopWork() {
  // A call from inside a running pass returns without pumping, so engine work that waits through
  // WaitForCefEvent cannot re-enter the loop.
  if (InMessagePump) return false;
  InMessagePump = true;
  struct TClear {
    ~TClear() { InMessagePump = false; }
  } clear;
  // Requests that arrive during the passes count for the next call. With 3 pending it runs 3
  // passes and returns true; with 0 it runs one and returns false.
  const int32_t n = PendingPumpWork.exchange(0);
  for (int32_t i = 0; i < std::max(n, 1); ++i) cef_do_message_loop_work();
  return n > 0;
}

bool IsInCefMessagePump() { return InMessagePump; }
int32_t PendingCefPumpWork() { return PendingPumpWork.load(); }

// ---------------------------------------------------------------- waits

bool WaitCefEventOnMainThread(TCEFEvent& event) {
  // The main thread waits without a limit, other threads give up after CefOffMainThreadWaitMs.
  // Giving up does not cancel the work, so after a timeout it may still run.
  if (CurrentThreadId() == GetMainThreadId() && Container.load()) {
    while (event.WaitFor(10) == wrTimeout) {
    }
  } else if (event.WaitFor(CefOffMainThreadWaitMs) != wrSignaled) {
    CefLog(L"Gave up waiting for work on the engine's UI thread after " +
           std::to_wstring(CefOffMainThreadWaitMs) + L" ms");
    return false;
  }
  return !event.Refused;
}

bool WaitForCefEvent(TCEFEvent& event) {
  // On the UI thread a plain wait would hold up the thread that has to do the work, so the loop
  // below pumps between waits.
  if (!cef_currently_on(TID_UI)) return WaitCefEventOnMainThread(event);
  while (event.WaitFor(10) == wrTimeout) DoCefMessageLoopWork();
  return !event.Refused;
}

bool RunOnCefUIThread(const std::shared_ptr<TCEFEvent>& event, const TCEFUIThreadMethod& method) {
  // A method that returns normally has to set the event itself. The wrapper sets it only for one
  // that throws, then rethrows for Fire to log; a true result therefore does not mean that the
  // method succeeded.
  const TCEFUIThreadMethod guarded = [method](TCEFEvent& e) {
    try {
      method(e);
    } catch (...) {
      e.SetEvent();
      throw;
    }
  };
  // Queueing here and then waiting would block the work behind its own caller, so it runs at once
  // and the event is not waited for.
  if (cef_currently_on(TID_UI)) {
    uint8_t disposition = edFreeEvent;
    TCEFUIThreadEvent(event, guarded).Fire(disposition);
    return true;
  }
  TCefContainer* const container = Container.load();
  if (!container) {
    CefLog(L"No engine container for work on the engine's UI thread");
    return false;
  }
  container->PostToUIThread(std::make_unique<TCEFUIThreadEvent>(event, guarded));
  return WaitCefEventOnMainThread(*event);
}

void CheckCookieThread() {
  if (cef_currently_on(TID_IO)) throw Exception(L"Wrong cookie thread usage");
}

// ---------------------------------------------------------------- shutdown

void ShutdownCef() {
  TCefContainer* const container = Container.load();
  if (!container) return;
  // The container stays published during the shutdown, so work handed over meanwhile still finds
  // it. It is freed on success and failure alike, with the library left loaded.
  try {
    container->Shutdown();
  } catch (...) {
    FreeCefContainer(false);
    throw;
  }
  FreeCefContainer(false);
}
