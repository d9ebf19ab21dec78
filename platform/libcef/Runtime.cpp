#include "platform/libcef/Runtime.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cefapi/LibCefExports.h"
#include "platform/libcef/Chromium.h"
#include "platform/libcef/CommandLine.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/CurlFetch.h"
#include "platform/libcef/HttpCache.h"
#include "platform/libcef/Ledger.h"
#include "platform/libcef/PageFetch.h"
#include "platform/libcef/PageTargets.h"
#include "platform/libcef/ProxyScript.h"
#include "platform/libcef/StandInLog.h"
#include "platform/libcef/UrlRequest.h"

namespace standin {
namespace {

void Log(const std::wstring& text) { StandInLog("runtime: " + Utf8Of(text)); }

// A queue of engine tasks; Take hands out what was queued at the call.
class TTaskQueue {
 public:
  void Push(cef_task_t* task) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FTasks.push_back(task);
    }
    FChanged.notify_all();
  }
  std::deque<cef_task_t*> Take() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FTasks, {});
  }
  // Waits until a task is queued or stop is set; the tasks then queued.
  std::deque<cef_task_t*> Wait(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return stop || !FTasks.empty(); });
    return std::exchange(FTasks, {});
  }
  void Wake() {
    { std::lock_guard<std::mutex> guard(FLock); }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<cef_task_t*> FTasks;
};

void RunTasks(std::deque<cef_task_t*> tasks) {
  for (cef_task_t* task : tasks) {
    if (task->execute) task->execute(task);
    ReleaseOf(task);
  }
}
void DropTasks(std::deque<cef_task_t*> tasks) {
  for (cef_task_t* task : tasks) ReleaseOf(task);
}

// The runtime of the browser process. Written by the UI thread in
// cef_initialize and cef_shutdown; Running gates the other threads.
struct TRuntime {
  // Held while a post checks Running and queues, and while the shutdown
  // clears it: no task is accepted after the shutdown took the queues.
  std::mutex PostLock;
  std::atomic<bool> Running{false};
  std::atomic<DWORD> UIThreadId{0};
  std::atomic<DWORD> IOThreadId{0};
  bool ExternalPump = false;
  cef_app_t* App = nullptr;
  cef_browser_process_handler_t* Handler = nullptr;
  cef_command_line_t* GlobalLine = nullptr;
  TTaskQueue UITasks, IOTasks;
  std::atomic<bool> StopThreads{false};
  std::thread IOThread, PumpThread;
  // Pump requests for the scheduling worker.
  std::mutex PumpLock;
  std::condition_variable PumpChanged;
  int PumpRequests = 0;
  TChromium* Chromium = nullptr;  // UI thread
  TChromiumOptions Options;       // from the settings; the switches at the browser's start
  HANDLE ShutdownEvent = nullptr;
  // The watchdog process: its handle belongs to the keeper thread while
  // that runs; its command line serves every start.
  HANDLE Watchdog = nullptr;
  std::atomic<DWORD> WatchdogPid{0};
  std::wstring WatchdogLine;
  HANDLE KeeperStop = nullptr;
  std::thread Keeper;
};

// Never destroyed: a process that ends without cef_shutdown must not run the
// destructors of threads that are still joinable.
TRuntime& Rt() {
  static TRuntime* const runtime = new TRuntime;
  return *runtime;
}

std::wstring ShutdownEventName(DWORD browserPid) {
  return L"Local\\VelCefShutdown." + std::to_wstring(browserPid);
}

void RequestPump() {
  TRuntime& rt = Rt();
  if (!rt.ExternalPump || !rt.Handler) return;
  {
    std::lock_guard<std::mutex> guard(rt.PumpLock);
    ++rt.PumpRequests;
  }
  rt.PumpChanged.notify_all();
}

// Worker: tells the program that the UI thread has work, from its own thread.
void PumpWorker() {
  TRuntime& rt = Rt();
  for (;;) {
    std::unique_lock<std::mutex> lock(rt.PumpLock);
    rt.PumpChanged.wait(lock, [&] { return rt.StopThreads || rt.PumpRequests > 0; });
    if (rt.StopThreads) return;
    rt.PumpRequests = 0;
    lock.unlock();
    rt.Handler->on_schedule_message_pump_work(rt.Handler, 0);
  }
}

void IOWorker() {
  TRuntime& rt = Rt();
  rt.IOThreadId = GetCurrentThreadId();
  while (!rt.StopThreads) RunTasks(rt.IOTasks.Wait(rt.StopThreads));
}

std::wstring OwnExecutable() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return std::wstring(path, n);
}

// A process's creation time (0 when it cannot be read): with its id it
// names the process, as an id alone may already belong to another one.
unsigned long long StartTimeOf(HANDLE process) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void StartWatchdogProcess() {
  TRuntime& rt = Rt();
  std::wstring text = rt.WatchdogLine;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    Log(L"cannot start the watchdog, error " + std::to_wstring(GetLastError()));
    return;
  }
  CloseHandle(pi.hThread);  // not needed; the process handle is kept until it ends
  rt.Watchdog = pi.hProcess;
  rt.WatchdogPid = pi.dwProcessId;
}

// Worker: a watchdog that ends while the browser process runs (one that
// could not start, or one ended from outside) is started again, after a
// pause that grows each time and a few times at most, so that the browser
// process does not run unwatched: the program could then die and leave its
// Chromium behind.
void KeepWatchdog() {
  constexpr int MaxStarts = 5;
  TRuntime& rt = Rt();
  for (int starts = 0;;) {
    if (rt.Watchdog) {
      const HANDLE handles[2] = {rt.KeeperStop, rt.Watchdog};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      DWORD code = 0;
      GetExitCodeProcess(rt.Watchdog, &code);
      Log(L"the watchdog ended with " + std::to_wstring(code) + L" while the browser runs");
      CloseHandle(rt.Watchdog);
      rt.Watchdog = nullptr;
      rt.WatchdogPid = 0;
    }
    if (starts == MaxStarts) {
      Log(L"the watchdog is not started again");
      return;
    }
    ++starts;
    if (WaitForSingleObject(rt.KeeperStop, 200 * starts) == WAIT_OBJECT_0) return;
    StartWatchdogProcess();
  }
}

// The watchdog: the program's own executable with the browser command
// line's switches, "--type=watchdog" and the parent pid, after the handler's
// on_before_child_process_launch.
void LaunchWatchdog() {
  TRuntime& rt = Rt();
  cef_command_line_t* const line = TCommandLine::Create();
  TCommandLine* const c = TCommandLine::Of(line);
  c->Program = OwnExecutable();
  c->AppendSwitch(L"type", L"watchdog");
  for (const auto& s : TCommandLine::Of(rt.GlobalLine)->Switches)
    if (s.first != L"type") c->Switches.push_back(s);
  c->AppendSwitch(L"parent-pid", std::to_wstring(GetCurrentProcessId()));
  c->AppendSwitch(L"parent-start", std::to_wstring(StartTimeOf(GetCurrentProcess())));
  if (rt.Handler && rt.Handler->on_before_child_process_launch) {
    AddRefOf(line);
    rt.Handler->on_before_child_process_launch(rt.Handler, line);
  }
  rt.WatchdogLine = c->ToString();
  ReleaseOf(line);
  StartWatchdogProcess();
  rt.KeeperStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (rt.KeeperStop) rt.Keeper = std::thread(KeepWatchdog);
}

int RunWatchdog(TCommandLine& line) {
  const std::wstring pidText = line.SwitchValue(L"parent-pid");
  wchar_t* end = nullptr;
  const unsigned long pid = std::wcstoul(pidText.c_str(), &end, 10);
  if (pidText.empty() || *end != 0 || pid == 0) return kExitBadCommandLine;
  Log(L"watchdog of " + pidText + L": started");
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!parent) {
    // No process has the id (another user's would refuse access instead):
    // the browser process died before its watchdog looked, and its browser,
    // whose profile is named after that id, is nobody else's.
    const bool noSuchProcess = GetLastError() == ERROR_INVALID_PARAMETER;
    Log(L"watchdog of " + pidText + L": the browser process is gone");
    if (noSuchProcess) EndChromiumOf(pid);
    return kExitBrowserGone;
  }
  // A browser process that died before its watchdog looked may have left
  // its id to another process already: that one is not watched (nor is
  // any browser ended, since whose it is cannot be told).
  const std::wstring startText = line.SwitchValue(L"parent-start");
  if (!startText.empty() && std::wcstoull(startText.c_str(), nullptr, 10) != StartTimeOf(parent)) {
    CloseHandle(parent);  // by hand: the stand-in builds without common/
    Log(L"the browser process " + pidText + L" ended before its watchdog began");
    return kExitBrowserGone;
  }
  HANDLE shutdown = OpenEventW(SYNCHRONIZE, FALSE, ShutdownEventName(pid).c_str());
  Log(L"watchdog of " + pidText + (shutdown ? L": watching" : L": watching, no shutdown event"));
  const HANDLE handles[2] = {parent, shutdown};
  const DWORD r = WaitForMultipleObjects(shutdown ? 2 : 1, handles, FALSE, INFINITE);
  Log(L"watchdog of " + pidText + L": wait ended with " + std::to_wstring(r));
  if (shutdown) CloseHandle(shutdown);  // by hand: the stand-in builds without common/
  // The dead process's handle is held through the clean-up: while it is
  // open, its id cannot go to a new process, whose browser (profile named
  // after the same id) would be ended instead.
  if (r != WAIT_OBJECT_0 + 1) EndChromiumOf(pid);  // the browser behind a dead browser process
  Log(L"watchdog of " + pidText + L": done");
  CloseHandle(parent);  // only now: see above
  return r == WAIT_OBJECT_0 + 1 ? kExitShutdown : kExitBrowserGone;
}

void EndWatchdog() {
  TRuntime& rt = Rt();
  // The keeper first: the watchdog's end is not to be taken for a failure.
  if (rt.KeeperStop) SetEvent(rt.KeeperStop);
  if (rt.Keeper.joinable()) rt.Keeper.join();
  if (rt.KeeperStop) CloseHandle(rt.KeeperStop);
  rt.KeeperStop = nullptr;
  if (rt.ShutdownEvent) SetEvent(rt.ShutdownEvent);
  if (rt.Watchdog) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(rt.Watchdog, 5000) == WAIT_OBJECT_0)
      GetExitCodeProcess(rt.Watchdog, &code);
    Log(L"watchdog ended with " + std::to_wstring(code));
    CloseHandle(rt.Watchdog);  // the runtime's handles end here, in this order
  }
  if (rt.ShutdownEvent) CloseHandle(rt.ShutdownEvent);  // (set at start, not scoped)
  rt.Watchdog = rt.ShutdownEvent = nullptr;
  rt.WatchdogPid = 0;
}

// An engine task that runs a function.
struct TFnTask {
  cef_task_t S{};
  std::atomic<int> Refs{1};
  std::function<void()> Fn;
  static TFnTask* Of(void* self) { return reinterpret_cast<TFnTask*>(self); }
  static void CEF_CALLBACK Execute(cef_task_t* self) {
    try {
      Of(self)->Fn();
    } catch (const std::exception&) {
      Log(L"a stand-in task failed");
    }
  }
};

}  // namespace

bool PostTaskTo(cef_thread_id_t thread, std::function<void()> fn) {
  auto* task = new TFnTask;
  InitCounted(task);
  task->S.execute = &TFnTask::Execute;
  task->Fn = std::move(fn);
  return cef_post_task(thread, &task->S) != 0;
}

bool PostUITask(std::function<void()> fn) { return PostTaskTo(TID_UI, std::move(fn)); }
bool PostIOTask(std::function<void()> fn) { return PostTaskTo(TID_IO, std::move(fn)); }

bool OnUIThread() { return Rt().Running && GetCurrentThreadId() == Rt().UIThreadId; }
bool OnIOThread() { return Rt().Running && GetCurrentThreadId() == Rt().IOThreadId; }

TChromium* SharedChromium() {
  TRuntime& rt = Rt();
  if (!OnUIThread()) return nullptr;
  if (!rt.Chromium) rt.Chromium = new TChromium;
  if (!rt.Chromium->Running()) {
    // The program's command line as it stands now (its handler may still
    // have changed the global line after the start).
    TChromiumOptions options = rt.Options;
    if (rt.GlobalLine) options.Switches = TCommandLine::Of(rt.GlobalLine)->Switches;
    if (!rt.Chromium->Start(options)) return nullptr;
  }
  return rt.Chromium;
}

std::string EngineUserAgent() { return Utf8Of(Rt().Options.UserAgent); }
std::string EngineAcceptLanguage() { return Utf8Of(Rt().Options.AcceptLanguage); }

std::wstring DefaultUserAgent(const std::wstring& productVersion) {
#ifdef _WIN64
  const wchar_t* platform = L"Win64; x64";
#else
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  const wchar_t* platform = wow64 ? L"WOW64" : L"";
#endif
  std::wstring text = L"Mozilla/5.0 (Windows NT 10.0";
  if (*platform) text += std::wstring(L"; ") + platform;
  return text + L") AppleWebKit/537.36 (KHTML, like Gecko) " +
         (productVersion.empty() ? std::wstring(L"Chrome/87.0.4280.141") : productVersion) +
         L" Safari/537.36";
}

std::wstring AcceptLanguageHeader(const std::wstring& list) {
  // As the browser sends it: the first language plain, then each with a
  // weight 0.1 lower, down to 0.1.
  std::wstring header;
  int weight = 10;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(L',', pos);
    if (end == std::wstring::npos) end = list.size();
    const std::wstring item = list.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    if (!header.empty()) header += L",";
    header += item;
    if (weight < 10) header += L";q=0." + std::to_wstring(weight);
    if (weight > 1) --weight;
  }
  return header;
}

std::wstring AcceptLanguageOf(const std::wstring& list, const std::wstring& locale) {
  if (!list.empty()) return list;
  if (locale.empty() || locale == L"en-US") return L"en-US,en";
  const std::wstring base = locale.substr(0, locale.find(L'-'));
  return base == locale ? locale + L",en-US,en" : locale + L"," + base + L",en-US,en";
}

unsigned long WatchdogProcessId() { return Rt().WatchdogPid; }

}  // namespace standin

using standin::Rt;

LIBCEF_EXPORT cef_command_line_t* cef_command_line_get_global() {
  cef_command_line_t* const line = Rt().GlobalLine;
  standin::AddRefOf(line);
  return line;
}

LIBCEF_EXPORT int cef_initialize(const cef_main_args_t*, const cef_settings_t* settings,
                                 cef_app_t* application, void*) {
  standin::TRuntime& rt = Rt();
  if (rt.Running || !settings || settings->size != sizeof(cef_settings_t)) {
    standin::Log(L"cef_initialize refused: already running or a settings record of another size");
    standin::ReleaseOf(application);
    return 0;
  }
  rt.App = application;
  rt.ExternalPump = settings->external_message_pump != 0;
  standin::TChromiumOptions& o = rt.Options;
  o = standin::TChromiumOptions();
  const std::wstring agent = standin::TextOf(&settings->user_agent);
  o.UserAgent = agent.empty() ? standin::DefaultUserAgent(standin::TextOf(&settings->product_version))
                              : agent;
  o.Locale = standin::TextOf(&settings->locale);
  o.AcceptLanguage = standin::AcceptLanguageOf(standin::TextOf(&settings->accept_language_list), o.Locale);
  // The pages' disk cache (the stand-in fetches them; Chromium keeps none).
  standin::SetHttpCacheFolder(standin::TextOf(&settings->cache_path));
  o.LogFile = standin::TextOf(&settings->log_file);
  o.LogSeverity = settings->log_severity;
  o.DebuggingPort = settings->remote_debugging_port;
  rt.UIThreadId = GetCurrentThreadId();
  rt.GlobalLine = standin::TCommandLine::Create();
  standin::TCommandLine::Of(rt.GlobalLine)->InitFromString(GetCommandLineW());
  if (rt.App && rt.App->on_before_command_line_processing) {
    cef_string_t empty = {};
    standin::AddRefOf(rt.GlobalLine);
    rt.App->on_before_command_line_processing(rt.App, &empty, rt.GlobalLine);
  }
  // The own fetches speak as the pages do, through the program's proxy.
  const standin::TCommandLine& global = *standin::TCommandLine::Of(rt.GlobalLine);
  standin::SetFetchIdentity({standin::Utf8Of(o.UserAgent),
                             standin::Utf8Of(standin::AcceptLanguageHeader(o.AcceptLanguage)),
                             standin::Utf8Of(global.SwitchValue(L"proxy-server")),
                             standin::Utf8Of(global.SwitchValue(L"proxy-bypass-list"))});
  const std::string pacUrl = standin::Utf8Of(global.SwitchValue(L"proxy-pac-url"));
  standin::LoadProxyScript(pacUrl);
  standin::SetFetchProxyScript(pacUrl.empty() ? nullptr : &standin::ProxyOfUrl);
  // They check certificates against the system's roots as they are now,
  // unless the program lets every certificate through.
  const bool ignoreCertificates =
      settings->ignore_certificate_errors != 0 || global.HasSwitch(L"ignore-certificate-errors");
  standin::SetIgnoreCertificateErrors(ignoreCertificates);
  if (!ignoreCertificates) standin::StartFetchRootsRead();
  if (rt.App && rt.App->get_browser_process_handler)
    rt.Handler = rt.App->get_browser_process_handler(rt.App);
  rt.StopThreads = false;
  rt.Running = true;
  rt.IOThread = std::thread(standin::IOWorker);
  while (rt.IOThreadId == 0) Sleep(1);
  rt.PumpThread = std::thread(standin::PumpWorker);
  rt.ShutdownEvent = CreateEventW(nullptr, TRUE, FALSE,
                                  standin::ShutdownEventName(GetCurrentProcessId()).c_str());
  standin::LaunchWatchdog();
  if (rt.Handler && rt.Handler->on_context_initialized)
    rt.Handler->on_context_initialized(rt.Handler);
  return 1;
}

LIBCEF_EXPORT int cef_currently_on(cef_thread_id_t threadId) {
  const standin::TRuntime& rt = Rt();
  if (!rt.Running) return 0;
  const DWORD self = GetCurrentThreadId();
  return (threadId == TID_UI && self == rt.UIThreadId) ||
         (threadId == TID_IO && self == rt.IOThreadId);
}

LIBCEF_EXPORT int cef_post_task(cef_thread_id_t threadId, cef_task_t* task) {
  standin::TRuntime& rt = Rt();
  if (!task) return 0;
  std::unique_lock<std::mutex> lock(rt.PostLock);
  if (!rt.Running || (threadId != TID_UI && threadId != TID_IO)) {
    lock.unlock();
    standin::ReleaseOf(task);
    return 0;
  }
  if (threadId == TID_IO) {
    rt.IOTasks.Push(task);
  } else {
    rt.UITasks.Push(task);
    standin::RequestPump();
  }
  return 1;
}

LIBCEF_EXPORT void cef_do_message_loop_work() {
  standin::TRuntime& rt = Rt();
  if (!rt.Running || GetCurrentThreadId() != rt.UIThreadId) return;
  standin::RunTasks(rt.UITasks.Take());
}

LIBCEF_EXPORT int cef_execute_process(const cef_main_args_t*, cef_app_t* application, void*) {
  cef_command_line_t* const line = standin::TCommandLine::Create();
  standin::TCommandLine& c = *standin::TCommandLine::Of(line);
  c.InitFromString(GetCommandLineW());
  const std::wstring type = c.SwitchValue(L"type");
  int code = -1;
  if (!type.empty()) {
    if (application && application->on_before_command_line_processing) {
      const std::wstring typeText = type;
      cef_string_t t = {};
      cef_string_utf16_set(reinterpret_cast<const char16*>(typeText.data()), typeText.size(), &t,
                           0);
      standin::AddRefOf(line);
      application->on_before_command_line_processing(application, &t, line);
    }
    if (type == L"watchdog") {
      code = standin::RunWatchdog(c);
      // After the clean-up of a dead browser process the watchdog, this
      // stand-in's own helper, ends here: a wine process that started a
      // console program (the clean-up's kill) can stay in its ordinary exit
      // for ever, holding the output handles it inherited. After an
      // ordinary shutdown it returns, and the program logs its code.
      if (code == standin::kExitBrowserGone) TerminateProcess(GetCurrentProcess(), code);
    } else {
      code = standin::kExitBadCommandLine;
    }
  }
  standin::ReleaseOf(line);
  standin::ReleaseOf(application);
  return code;
}

LIBCEF_EXPORT void cef_shutdown() {
  standin::TRuntime& rt = Rt();
  if (rt.Running) {
    {
      std::lock_guard<std::mutex> guard(rt.PostLock);
      rt.Running = false;  // from here every post is refused
    }
    standin::CancelUrlRequests();
    standin::CancelPageFetches();
    standin::CloseFetchConnections();
    standin::ForgetSpareTarget();
    if (rt.Chromium) {
      rt.Chromium->Stop();
      delete rt.Chromium;
      rt.Chromium = nullptr;
    }
    rt.StopThreads = true;
    rt.IOTasks.Wake();
    rt.PumpChanged.notify_all();
    if (rt.IOThread.joinable()) rt.IOThread.join();
    if (rt.PumpThread.joinable()) rt.PumpThread.join();
    standin::DropTasks(rt.UITasks.Take());
    standin::DropTasks(rt.IOTasks.Take());
    standin::EndWatchdog();
    standin::EndFetchRootsRead();
    standin::ReleaseOf(rt.Handler);
    standin::ReleaseOf(rt.App);
    standin::ReleaseOf(rt.GlobalLine);
    rt.Handler = nullptr;
    rt.App = nullptr;
    rt.GlobalLine = nullptr;
    rt.UIThreadId = rt.IOThreadId = 0;
  }
  ledger::WriteReport();
}
