// CEFUtil: the engine's life in the client process. The start parameters
// (TAppParams), the one engine container of the process (TCefContainer: the
// checked library and the queue of work for the engine's UI thread), the
// browser-process start (InitializeCef), the application object that adds
// the program's switches to every engine process (TCefAppImp), the entry of
// the engine's sub-processes (the same executable started with "--type="),
// the external message pump, the hand-over of work to the engine's UI thread
// with a wait for it, and the shutdown that waits for live clients.
//
// Threads: the main thread calls everything here except
// ScheduleCefMessageLoopWork (any engine thread), PostToUIThread and the
// run-and-wait (any thread) and ProcessUIQueue (the engine's UI thread,
// through a posted task). The global container is created and freed by the
// main thread only, while no engine thread runs program code.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFAPI.h"
#include "client/browser/CEFWrap.h"
#include "common/Sync.h"
#include "common/ThreadEvents.h"

// ---------------------------------------------------------------- start parameters

struct TAppParams {
  std::wstring EngineFolder;  // empty: the program folder
  bool DisablePluginsDiscovery = false;
  bool DisableGpu = false;
  bool DisableGpuCompositing = false;
  bool DisableSmoothScrolling = false;
  bool UseFakeDeviceForMediaStream = false;
  bool UseFakeUiForMediaStream = false;
  int32_t RenderProcessLimit = -1;
  TCefPtr<ICefBrowserProcessHandler> BrowserProcessHandler;
  TCefPtr<ICefRenderProcessHandler> RenderProcessHandler;
  TAfterLibraryLoaded AfterLibraryLoaded = nullptr;
  std::wstring FlashPath;
  std::wstring FlashVersion;
  int32_t IgnoreCertificateErrors = 0;  // low byte tested
  void* SandboxInfo = nullptr;
  std::wstring ProxyPacUrl;
  bool ExternalMessagePump = false;
  bool LogSubProcessExceptions = false;
  bool DisableGpuProcessForDx12VulkanInfo = false;
  bool MultiThreadedMessageLoop = false;
  std::vector<std::wstring> EnableFeatures;
  std::vector<std::wstring> DisableFeatures;
  std::vector<std::wstring> DisableBlinkFeatures;
  bool AutoplayWithoutGesture = false;
};

// Every field to its default, the three feature lists included.
void InitAppParams(TAppParams& params);

// ---------------------------------------------------------------- hand-over

// Completion signal of one piece of work run on the engine's UI thread
// (manual reset, unsignalled). Shared by the waiter and the work, so a wait
// that gives up never leaves the work a freed event. Refused is set (before
// the signal) when the engine refused the task that would have run it.
class TCEFEvent : public TEvent {
 public:
  std::atomic<bool> Refused{false};
};

class TCEFCreateBrowserEvent : public TCEFEvent {
 public:
  std::wstring Url;  // the start URL of the browser to create
};

using TCEFUIThreadMethod = std::function<void(TCEFEvent& event)>;

// A work item of the container's UI queue: firing it calls Method with Event
// (when assigned); exceptions are logged, never passed on.
class TCEFUIThreadEvent : public TThreadEvent {
 public:
  TCEFUIThreadEvent(std::shared_ptr<TCEFEvent> event, TCEFUIThreadMethod method)
      : Event(std::move(event)), Method(std::move(method)) {}
  void Fire(uint8_t& disposition) override;

  const std::shared_ptr<TCEFEvent> Event;
  const TCEFUIThreadMethod Method;
};

// An engine task that calls Notify(Value) on the thread that runs it;
// exceptions are logged, never passed to the engine.
class TCEFNotifyEventTask : public TCefTaskOwn {
 public:
  TCEFNotifyEventTask(std::function<void(int32_t)> notify, int32_t value)
      : Notify(std::move(notify)), Value(value) {}
  void Execute() override;

  const std::function<void(int32_t)> Notify;
  const int32_t Value;
};

// ---------------------------------------------------------------- container

class TCefContainer : public TCefLibrary {
 public:
  // Any thread: queues item, then posts one engine task that processes the
  // queue on the UI thread. When the engine refuses the task (it is shutting
  // down), the item is taken out of the queue unfired, the refusal logged,
  // and its event marked refused and signalled.
  void PostToUIThread(std::unique_ptr<TCEFUIThreadEvent> item);
  // Engine UI thread: fires the items queued at entry, in order.
  void ProcessUIQueue();
  // Main thread: pumps once, waits up to 250 x 20 ms while clients live
  // (pumping on the UI thread), then cef_shutdown.
  void Shutdown();

  TThreadEventManager UIQueue;
};

// False (nothing changed) when a container exists; else creates one and
// keeps it when its library passes the checks.
bool CreateCefContainer(const TAppParams& params);
// Clears the global, frees the container, unloads libcef.dll when unload is
// set and it was loaded.
void FreeCefContainer(bool unload);
bool CefContainerExists();
// The container (null for none).
TCefContainer* GlobalCefContainer();

// The browser-process start: container, settings record, application
// object, cef_initialize. False leaves no container (and no library when
// cef_initialize failed).
bool InitializeCef(const TAppParams& params, const std::wstring& cachePath,
                   const std::wstring& userDataPath, const std::wstring& userAgentTemplate,
                   const std::wstring& productVersionTemplate, const std::wstring& locale,
                   int32_t logSeverity, const std::wstring& logFile, int32_t remoteDebuggingPort);

// ---------------------------------------------------------------- application object

// The application handler of every engine process. Adds the program's
// switches to each command line; hands out the handlers of its parameters.
class TCefAppImp : public TCefAppOwn {
 public:
  explicit TCefAppImp(const TAppParams& params) : FParams(params) {}
  void OnBeforeCommandLineProcessing(const std::wstring& process_type,
                                     const TCefPtr<ICefCommandLine>& command_line) override;
  void OnRegisterCustomSchemes(const TCefPtr<ICefSchemeRegistrar>& registrar) override;
  TCefPtr<ICefBase> GetResourceBundleHandler() override;
  TCefPtr<ICefBrowserProcessHandler> GetBrowserProcessHandler() override;
  TCefPtr<ICefRenderProcessHandler> GetRenderProcessHandler() override;

 private:
  const TAppParams FParams;
};

// ---------------------------------------------------------------- sub-processes

// The rest of the first parameter that starts with "--type=" (case-
// sensitive); empty in the browser process.
std::wstring GetProcessTypeSwitch();
bool IsCefSubProcess();
// "ppapi" or "plugin".
bool IsPluginSubProcess();
// False in the browser process. In a sub-process: container, application
// object, cef_execute_process, whose code becomes CefSubProcessExitCode;
// true in every sub-process, also when the library failed its check (the
// code stays 0). The caller leaves the program with CefSubProcessExitCode.
bool ExecuteCefSubProcess(const TAppParams& params);
int32_t CefSubProcessExitCode();

// ---------------------------------------------------------------- message pump

// Any thread: one more pump request; the new count.
int32_t ScheduleCefMessageLoopWork();
// Main thread: max(n, 1) calls of cef_do_message_loop_work for the n
// pending requests (counter back to 0); true when n > 0. Re-entry from
// inside the pump answers false and calls nothing.
bool DoCefMessageLoopWork();
bool IsInCefMessagePump();
// The pump requests not yet taken (for tests).
int32_t PendingCefPumpWork();

// ---------------------------------------------------------------- waits

// The bound of a wait off the main thread.
constexpr uint32_t CefOffMainThreadWaitMs = 60000;

// On the main thread (with a container): waits in 10 ms steps until the
// event is signalled. Elsewhere (or without a container): waits at most
// CefOffMainThreadWaitMs and logs when it gives up. True when signalled
// and not refused.
bool WaitCefEventOnMainThread(TCEFEvent& event);
// On the engine UI thread: waits in 10 ms steps, pumping after every step
// that timed out; elsewhere WaitCefEventOnMainThread.
bool WaitForCefEvent(TCEFEvent& event);
// The run-and-wait pattern: on the engine UI thread method runs at once;
// elsewhere it is posted to the UI thread and waited for. method must set
// the event when it ends (RunOnCefUIThread sets it when method raises).
// True when the work ran.
bool RunOnCefUIThread(const std::shared_ptr<TCEFEvent>& event, const TCEFUIThreadMethod& method);

// Raises an Exception "Wrong cookie thread usage" on the engine's IO thread.
void CheckCookieThread();

// ---------------------------------------------------------------- shutdown

// With a container: its Shutdown, then (also on an exception) the container
// is freed; the library stays loaded.
void ShutdownCef();

// The rounds and the step of the wait for live clients.
constexpr int CefShutdownRounds = 250;
constexpr DWORD CefShutdownStepMs = 20;
