/*
 * Starts programs and documents through the Windows shell, writes shell links, reads the process
 * token's elevation and looks up shell folders. The start functions fill a SHELLEXECUTEINFOW and
 * pass it to ShellExecuteWait, which lends it to a worker thread and reads the results back once
 * that thread has ended. ShellExecuteAsStandardUser first asks for the elevation and, for a full
 * elevated token, goes through a Task Scheduler task before falling back to a direct start. State
 * shared between threads consists of the busy counter, the replaceable elevation query under its
 * lock, the main thread's COM flag and the folder cache under its own lock.
 */
#include "common/ShellUtil.h"

#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <array>
#include <memory>
#include <mutex>

#include "common/ComUtil.h"
#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FolderUtil.h"
#include "common/HandleUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

using Microsoft::WRL::ComPtr;

namespace {

const wchar_t* const LogTag = L"ShellUtil:";

// A count, not a flag, because calls on several threads can overlap: two calls take it 0, 1, 2, 1,
// 0, and IsShellExecuteBusy stays true until the last one ends.
std::atomic<int32_t> BusyCount{0};

// Raises the busy counter for the life of a call.
class TBusyScope {
 public:
  TBusyScope() { ++BusyCount; }
  ~TBusyScope() { --BusyCount; }
  // A copy would lower the counter a second time without having raised it.
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

// COM on the main thread, initialised by InitComOnMainThread and undone
// once at unit finalisation.
class TMainThreadCom {
 public:
  ~TMainThreadCom() {
    // exchange reads and clears the flag in one step, so CoUninitialize runs only when
    // InitComOnMainThread recorded a successful initialisation.
    if (FInitialized.exchange(false)) CoUninitialize();
  }
  std::atomic<bool> FInitialized{false};
};
TMainThreadCom MainThreadCom;

// Guards ElevationQuery, which one thread may replace while another reads it.
std::mutex ElevationQueryLock;
TProcessElevationQuery ElevationQuery;

TProcessElevation QueryElevation() {
  // The query is copied under the lock and called after its release. A query that itself calls
  // SetProcessElevationQuery would otherwise block on the non-recursive mutex.
  TProcessElevationQuery query;
  {
    std::lock_guard<std::mutex> lock(ElevationQueryLock);
    query = ElevationQuery;
  }
  return query ? query() : GetProcessElevation();
}

// COM for one call on the calling thread, balanced when it succeeded.
class TComScope {
 public:
  TComScope() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~TComScope() {
    // S_FALSE (COM was already initialised on this thread) counts as success and needs its own
    // CoUninitialize. A failure such as RPC_E_CHANGED_MODE added no reference, so nothing may be
    // undone. Declare the scope before any ComPtr, so that the pointers are released while COM is
    // still up.
    if (SUCCEEDED(FResult)) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  HRESULT FResult;
};

// Missing from the toolchain's Task Scheduler declarations.
struct IRegistrationTriggerIntf : public ITrigger {
  // COM calls go by position in the method table, so these two methods must stay in this order
  // directly after those of ITrigger.
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
};
// The locally declared interface has no id attached to it, so AddRegistrationTrigger passes this
// one to QueryInterface by hand instead of using ComPtr::As.
constexpr IID InterfaceIdRegistrationTrigger = {
    0x4C8FEC3A, 0xC218, 0x4E0C, {0xB2, 0x3D, 0x62, 0x90, 0x24, 0xDB, 0x91, 0xA2}};
constexpr CLSID ClassIdTaskScheduler = {
    0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
constexpr CLSID ClassIdShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const wchar_t* const TaskPrefix = L"RunAsStdUser";

void FillRegistrationAndPrincipal(ITaskDefinition* definition) {
  ComPtr<IRegistrationInfo> registration;
  CheckOleResult(definition->get_RegistrationInfo(&registration));
  CheckOleResult(registration->put_Author(TBstr(TaskPrefix)));
  ComPtr<IPrincipal> principal;
  CheckOleResult(definition->get_Principal(&principal));
  CheckOleResult(principal->put_Id(TBstr(std::wstring(TaskPrefix) + L"_Principal")));
  // The interactive token needs no stored password, but the user must be logged on. The LUA run
  // level below is what makes the task run with least privileges, even though an elevated process
  // registers it.
  CheckOleResult(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN));
  CheckOleResult(principal->put_RunLevel(TASK_RUNLEVEL_LUA));
}

void FillSettings(ITaskDefinition* definition) {
  ComPtr<ITaskSettings> settings;
  CheckOleResult(definition->get_Settings(&settings));
  CheckOleResult(settings->put_StartWhenAvailable(VARIANT_TRUE));
  // By default the Task Scheduler neither starts a task on battery power nor lets it go on when
  // the power changes to battery. Both are switched off so that the program also runs on a laptop.
  CheckOleResult(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE));
  CheckOleResult(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE));
  // An ISO 8601 duration of 400 days. Without it the scheduler's default limit of three days would
  // end a program that runs longer.
  CheckOleResult(settings->put_ExecutionTimeLimit(TBstr(L"P400D")));
  CheckOleResult(settings->put_RunOnlyIfNetworkAvailable(VARIANT_FALSE));
}

void AddRegistrationTrigger(ITaskDefinition* definition, const std::wstring& suffix) {
  ComPtr<ITriggerCollection> triggers;
  CheckOleResult(definition->get_Triggers(&triggers));
  ComPtr<ITrigger> trigger;
  CheckOleResult(triggers->Create(TASK_TRIGGER_REGISTRATION, &trigger));
  ComPtr<IRegistrationTriggerIntf> registration;
  CheckOleResult(trigger->QueryInterface(InterfaceIdRegistrationTrigger,
                                         reinterpret_cast<void**>(registration.GetAddressOf())));
  CheckOleResult(registration->put_ExecutionTimeLimit(TBstr(L"P400D")));
  // The prefix is joined without an underscore: the suffix "Setup" gives
  // "RunAsStdUserTrigger_Setup".
  CheckOleResult(registration->put_Id(TBstr(std::wstring(TaskPrefix) + L"Trigger_" + suffix)));
  // A delay of zero seconds, so the start follows the registration at once.
  CheckOleResult(registration->put_Delay(TBstr(L"PT0S")));
}

void AddExecAction(ITaskDefinition* definition, const std::wstring& file,
                   const std::wstring& parameters, const std::wstring& folder) {
  ComPtr<IActionCollection> actions;
  CheckOleResult(definition->get_Actions(&actions));
  ComPtr<IAction> action;
  CheckOleResult(actions->Create(TASK_ACTION_EXEC, &action));
  ComPtr<IExecAction> exec;
  CheckOleResult(action.As(&exec));
  CheckOleResult(exec->put_Path(TBstr(file)));
  // Makes the arguments differ from one registration to the next: "/x" becomes, for example, "/x
  // /unique=1700000000_123456". The started program receives this extra switch and has to accept
  // it. With empty parameters the text begins with the joining space.
  const std::wstring unique = L"/unique=" + std::to_wstring(GetUnixTimeNow()) + L"_" +
                              UInt64ToText(TTickCount::Now());
  CheckOleResult(exec->put_Arguments(TBstr(parameters + L" " + unique)));
  CheckOleResult(exec->put_WorkingDirectory(TBstr(folder)));
}

// Registers the definition; whether a registered task came back.
bool RegisterTask(ITaskFolder* root, const std::wstring& name, ITaskDefinition* definition) {
  // An empty VARIANT for user and password; the logon type already names the interactive user's
  // token, so no credentials are passed.
  VARIANT none;
  VariantInit(&none);
  VARIANT security;
  VariantInit(&security);
  security.vt = VT_BSTR;
  security.bstrVal = SysAllocString(L"");
  ComPtr<IRegisteredTask> task;
  const HRESULT result =
      root->RegisterTaskDefinition(TBstr(name), definition, TASK_CREATE_OR_UPDATE, none, none,
                                   TASK_LOGON_INTERACTIVE_TOKEN, security, &task);
  // Frees the BSTR before the result is checked, because an exception from the check would skip
  // any later clean-up.
  VariantClear(&security);
  CheckOleResult(result);
  return task != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- executions

SHELLEXECUTEINFOW MakeShellExecuteInfo(uint32_t mask, const std::wstring& verb,
                                       const std::wstring& file, const std::wstring& parameters,
                                       const std::wstring& folder, int showCommand) {
  // Zeroing the record leaves the unset texts null and makes hInstApp and hProcess read as 0 when
  // the call is never reached. The text pointers are borrowed from the parameters, not copied.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  info.lpVerb = verb.c_str();
  info.lpFile = file.c_str();
  if (!parameters.empty()) info.lpParameters = parameters.c_str();
  if (!folder.empty()) info.lpDirectory = folder.c_str();
  info.nShow = showCommand;
  return info;
}

TShellExecuteExWThread::TShellExecuteExWThread(SHELLEXECUTEINFOW* info)
    : TThreadEx(false, 2000), FInfo(info) {}

// Stops the thread here and not in the base class, since Execute uses members of this class that
// no longer exist once the base destructor runs.
TShellExecuteExWThread::~TShellExecuteExWThread() { StopThread(); }

void TShellExecuteExWThread::Execute() {
  try {
    SetCurrentThreadName(L"TShellExecuteExWThread");
    const HRESULT com = CoInitialize(nullptr);
    FSucceeded = ShellExecuteExW(FInfo) != FALSE;
    // Taken directly after the call, before CoUninitialize can overwrite it. It is stored after a
    // success too, so it means something only when the call failed.
    FLastError = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TShellExecuteExWThread.Execute");
  }
}

bool ShellExecuteWait(SHELLEXECUTEINFOW& info, uint32_t* lastError) {
  std::unique_ptr<TShellExecuteExWThread> thread = NewThread<TShellExecuteExWThread>(&info);
  // The worker writes into the caller's record, so hInstApp and hProcess may be read only after
  // this wait.
  thread->WaitFor();
  if (lastError) *lastError = thread->CallLastError();
  return thread->Succeeded();
}

intptr_t ShellExecuteSafe(const std::wstring& verb, const std::wstring& file,
                          const std::wstring& parameters, const std::wstring& folder,
                          int showCommand) {
  SHELLEXECUTEINFOW info =
      MakeShellExecuteInfo(ShellExecuteMask, verb, file, parameters, folder, showCommand);
  TBusyScope busy;
  ShellExecuteWait(info);
  return reinterpret_cast<intptr_t>(info.hInstApp);
}

bool IsShellExecuteBusy() { return BusyCount.load() > 0; }

uint32_t ShellExecuteGetProcess(const std::wstring& verb, const std::wstring& file,
                                const std::wstring& parameters, const std::wstring& folder,
                                int showCommand, HANDLE& process) {
  SHELLEXECUTEINFOW info =
      MakeShellExecuteInfo(ShellExecuteProcessMask, verb, file, parameters, folder, showCommand);
  uint32_t lastError = 0;
  {
    TBusyScope busy;
    ShellExecuteWait(info, &lastError);
  }
  process = info.hProcess;
  // The shell reports success as a value above 32: 42 gives 0, while 2 (file not found) gives the
  // last error kept by the thread.
  return reinterpret_cast<intptr_t>(info.hInstApp) > 32 ? 0 : lastError;
}

void CreateShortcut(const std::wstring& linkFile, const std::wstring& description,
                    const std::wstring& target, const std::wstring& arguments,
                    const std::wstring& workingFolder, const std::wstring& iconFile,
                    int iconIndex, int showCommand, uint16_t hotKey, std::wstring& savedPath) {
  savedPath.clear();
  try {
    ForceFolder(ExcludeTrailingSlash(ExtractFolderPart(linkFile)));
    // Declared before the interface pointers and so destroyed after them, on the early returns as
    // well.
    TComScope com;
    ComPtr<IShellLinkW> link;
    CheckOleResult(CreateComObject(ClassIdShellLink).As(&link));
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    // Of the setters, only a refused working folder ends the call; savedPath is still empty then.
    if (!workingFolder.empty() && FAILED(link->SetWorkingDirectory(workingFolder.c_str())))
      return;
    if (!iconFile.empty()) link->SetIconLocation(iconFile.c_str(), iconIndex);
    link->SetShowCmd(showCommand);
    if (!description.empty()) link->SetDescription(description.c_str());
    if (hotKey != 0) link->SetHotkey(hotKey);
    ComPtr<IPersistFile> file;
    CheckOleResult(link.As(&file));
    if (FAILED(file->Save(linkFile.c_str(), TRUE))) return;
    wchar_t* current = nullptr;
    // GetCurFile answers S_FALSE with a default file name pattern when the object has no file, so
    // only S_OK gives a real path. The text is freed in both cases.
    if (file->GetCurFile(&current) == S_OK && current) savedPath = current;
    if (current) CoTaskMemFree(current);
    if (savedPath.empty()) savedPath = linkFile;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
}

void InitComOnMainThread() {
  if (CurrentThreadId() != GetMainThreadId()) {
    GlobalDebug().Debug(L"Non mainthread call", LogTag);
    return;
  }
  // Keeps the initialisation to a single one, which the single CoUninitialize in MainThreadCom
  // balances.
  if (MainThreadCom.FInitialized.load()) return;
  const HRESULT result = CoInitialize(nullptr);
  if (result == S_OK) GlobalDebug().Debug(L"First CoInitialize call", LogTag);
  // S_FALSE also added a reference that must be undone. After any other result the flag stays
  // false and the next call tries again.
  if (result == S_OK || result == S_FALSE) MainThreadCom.FInitialized = true;
}

bool ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                         const std::wstring& parameters, const std::wstring& folder,
                         uint32_t* processId) {
  // On other threads this only logs and the start goes on, since the worker thread initialises COM
  // for itself.
  InitComOnMainThread();
  SHELLEXECUTEINFOW info =
      MakeShellExecuteInfo(ShellExecuteProcessMask, verb, file, parameters, folder, SW_SHOWNORMAL);
  bool started;
  {
    TBusyScope busy;
    started = ShellExecuteWait(info);
  }
  // Closes the handle on return, so the id is read first. The handle can be null although the
  // start succeeded, for example when a running program takes over the document; the id is then 0.
  THandleOwner process(info.hProcess);
  if (processId) *processId = process ? GetProcessId(process.get()) : 0;
  return started;
}

bool ShellExecuteOpen(const std::wstring& file, const std::wstring& parameters,
                      const std::wstring& folder, uint32_t* processId) {
  return ShellExecuteProcess(L"open", file, parameters, folder, processId);
}

bool ShellExecuteElevated(const std::wstring& file, const std::wstring& parameters,
                          const std::wstring& folder) {
  const wchar_t* verb = WindowsVersionAtLeast(wvVista) ? L"runas" : L"open";
  return ShellExecuteProcess(verb, file, parameters, folder);
}

// ---------------------------------------------------------------- elevation

TProcessElevation GetProcessElevation() {
  // Both fields begin as Unknown and keep that value when their own query fails, so one can be
  // known without the other.
  TProcessElevation elevation;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return elevation;
  THandleOwner owner(token);
  DWORD value = 0;
  DWORD length = 0;
  // The size and the range 1 to 3 are checked before the cast, so that the enum holds none but its
  // declared values.
  if (GetTokenInformation(token, TokenElevationType, &value, sizeof(value), &length) &&
      length == sizeof(value) && value >= 1 && value <= 3)
    elevation.ElevationType = static_cast<TElevationType>(value);
  value = 0;
  length = 0;
  if (GetTokenInformation(token, TokenElevation, &value, sizeof(value), &length) &&
      length == sizeof(value))
    elevation.Elevated = value != 0 ? TElevation::Elevated : TElevation::NotElevated;
  return elevation;
}

void SetProcessElevationQuery(TProcessElevationQuery query) {
  std::lock_guard<std::mutex> lock(ElevationQueryLock);
  ElevationQuery = std::move(query);
}

bool ShellExecuteAsStandardUser(const std::wstring& file, const std::wstring& parameters,
                                const std::wstring& folder, const std::wstring& taskSuffix) {
  const TProcessElevation elevation = QueryElevation();
  // Full marks the elevated half of a split token, the case in which the user also has a limited
  // token for the task to use. Default, Limited or Unknown leads to the direct start below.
  if (elevation.ElevationType == TElevationType::Full &&
      elevation.Elevated == TElevation::Elevated) {
    if (RunAsScheduledTask(file, parameters, folder, taskSuffix)) return true;
    GlobalDebug().Error(L"No scheduled task for " + file + L", opening it directly", LogTag);
  }
  return ShellExecuteProcess(L"open", file, parameters, folder);
}

bool RemoveScheduledTask(const std::wstring& taskName, ITaskFolder* rootFolder,
                         IRegisteredTaskCollection* tasks) {
  LONG count = 0;
  if (!rootFolder || !tasks || FAILED(tasks->get_Count(&count))) return false;
  // Task Scheduler collections count from 1, so the last index is count itself.
  for (LONG i = 1; i <= count; ++i) {
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = i;
    ComPtr<IRegisteredTask> task;
    BSTR name = nullptr;
    // A task that cannot be read or named is passed over and does not fail the search.
    if (FAILED(tasks->get_Item(index, &task)) || !task || FAILED(task->get_Name(&name))) continue;
    // An exact, case-sensitive comparison; the name is freed right after it, before either way out
    // of the loop body.
    const bool same = name && taskName == name;
    SysFreeString(name);
    if (!same) continue;
    if (FAILED(rootFolder->DeleteTask(TBstr(taskName), 0))) {
      GlobalDebug().RaiseAndLog(L"Failed to remove task: " + taskName, LogTag);
      return false;
    }
    return true;
  }
  return true;
}

bool RunAsScheduledTask(const std::wstring& file, const std::wstring& parameters,
                        const std::wstring& folder, const std::wstring& taskSuffix) {
  InitComOnMainThread();
  try {
    TComScope com;
    ComPtr<ITaskService> service;
    CheckOleResult(CreateComObject(ClassIdTaskScheduler).As(&service));
    VARIANT none;
    VariantInit(&none);
    // Four empty values connect to the local computer as the current user.
    CheckOleResult(service->Connect(none, none, none, none));
    std::wstring taskName = std::wstring(TaskPrefix) + L"_" + taskSuffix;
    ComPtr<ITaskFolder> root;
    CheckOleResult(service->GetFolder(TBstr(L"\\"), &root));
    ComPtr<IRegisteredTaskCollection> tasks;
    CheckOleResult(root->GetTasks(0, &tasks));
    // An old task of this name has to go first. If that gives false, a time-stamped name is tried
    // once: "RunAsStdUser_A" becomes "RunAsStdUser_A_1700000000".
    if (!RemoveScheduledTask(taskName, root.Get(), tasks.Get())) {
      taskName += L"_" + std::to_wstring(GetUnixTimeNow());
      if (!RemoveScheduledTask(taskName, root.Get(), tasks.Get())) return false;
    }
    ComPtr<ITaskDefinition> definition;
    CheckOleResult(service->NewTask(0, &definition));
    FillRegistrationAndPrincipal(definition.Get());
    FillSettings(definition.Get());
    AddRegistrationTrigger(definition.Get(), taskSuffix);
    AddExecAction(definition.Get(), file, parameters, folder);
    // Must come last: registering fires the trigger, so settings, trigger and action have to be
    // complete by now.
    const bool registered = RegisterTask(root.Get(), taskName, definition.Get());
    GlobalDebug().Message(L"TaskCreated: " + taskName + L" " + (registered ? L"True" : L"False"),
                          LogTag);
    return registered;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
    return false;
  }
}

int MessageBoxText(HWND owner, const std::wstring& text, const std::wstring& caption,
                   UINT type) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// ---------------------------------------------------------------- shell folders

namespace {

// The column count of the table and the row stride of the cache. Send-to, fonts, local and common
// application data have the same CSIDL in both rows but are cached separately.
constexpr int ShellFolderKinds = 12;

// Row 0: the current user; row 1: all users.
constexpr int ShellFolderTable[2][ShellFolderKinds] = {
    {CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU, CSIDL_PROGRAMS, CSIDL_STARTUP, CSIDL_SENDTO,
     CSIDL_FONTS, CSIDL_APPDATA, CSIDL_PERSONAL, CSIDL_TEMPLATES, CSIDL_FAVORITES,
     CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA},
    {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU, CSIDL_COMMON_PROGRAMS,
     CSIDL_COMMON_STARTUP, CSIDL_SENDTO, CSIDL_FONTS, CSIDL_COMMON_APPDATA,
     CSIDL_COMMON_DOCUMENTS, CSIDL_COMMON_TEMPLATES, CSIDL_COMMON_FAVORITES,
     CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA},
};

struct TShellFolderCache {
  // Guards both arrays; GetCachedShellFolder holds it during the look-up too, so a slow folder
  // query makes other callers wait.
  std::mutex Lock;
  std::array<std::wstring, 2 * ShellFolderKinds> Texts;
  std::array<bool, 2 * ShellFolderKinds> Known{};
};

TShellFolderCache& ShellFolderCache() {
  static TShellFolderCache cache;
  return cache;
}

}  // namespace

std::wstring GetShellFolderPath(int32_t csidl, bool create) {
  wchar_t buffer[MAX_PATH + 1] = {};
  HRESULT result = E_FAIL;
  // Asks for an existing folder first; the second call, with the create flag, follows only if this
  // one fails.
  if (create && WindowsVersionAtLeast(wvVista))
    result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  // S_FALSE means a valid CSIDL whose folder does not exist, so the test is for S_OK and not for
  // SUCCEEDED.
  if (result != S_OK)
    result = SHGetFolderPathW(nullptr, create ? (csidl | CSIDL_FLAG_CREATE) : csidl, nullptr,
                              SHGFP_TYPE_CURRENT, buffer);
  if (result != S_OK) return std::wstring();
  return ExpandPath(buffer);
}

std::wstring GetCachedShellFolder(bool allUsers, int kind, bool doNotCreate) {
  if (kind < 0 || kind >= ShellFolderKinds) return std::wstring();
  TShellFolderCache& cache = ShellFolderCache();
  std::lock_guard<std::mutex> lock(cache.Lock);
  const int row = allUsers ? 1 : 0;
  // Rows lie one after the other: all users (row 1) with kind 7 gives 1 * 12 + 7 = 19, the common
  // documents folder.
  const size_t index = static_cast<size_t>(row * ShellFolderKinds + kind);
  if (!cache.Known[index]) {
    cache.Texts[index] = GetShellFolderPath(ShellFolderTable[row][kind], !doNotCreate);
    // An empty answer is final only when creating was allowed. With doNotCreate it stays unknown,
    // so a later call looks again and finds a folder made in the meantime.
    cache.Known[index] = !doNotCreate || !cache.Texts[index].empty();
  }
  return cache.Texts[index];
}

std::wstring GetSpecialFolder(bool allUsers, int kind, bool doNotCreate) {
  std::wstring path = GetCachedShellFolder(allUsers, kind, doNotCreate);
  // A kind out of range is empty for both rows, so the result stays empty.
  if (allUsers && path.empty()) path = GetCachedShellFolder(false, kind, doNotCreate);
  return path;
}

std::wstring GetRoamingAppDataFolder() { return GetKnownPath(kpkRoamingAppData); }
