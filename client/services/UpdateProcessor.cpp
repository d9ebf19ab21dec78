/*
 * Runs the client's start-up update: a write check on the program folder, the build check and
 * patch through the QuillPatch library, then the Unity player's installation; the settings
 * download and the content packages have their own entry points. Library callbacks do not touch
 * the processor directly. They post work through TUpdateProcessorLink to a queue that the waiting
 * loops drain on the main thread, where the handlers advance FState. Progress is handed out as
 * events in FEventList. The outcome is left in the restart globals, which also decide whether the
 * later steps of RunUpdateCheck run.
 */
#include "client/services/UpdateProcessor.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "client/services/QuillPatchApi.h"
#include "client/services/i18n.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

uint8_t RestartRequested = 0;
uint8_t ElevateOnRestart = 0;
uint8_t StartupFailed = 0;
std::wstring RestartParameters;

// RunUpdateCheck does not clear these flags itself: a RestartRequested or StartupFailed left from
// an earlier run makes it skip both the build check and the Unity check.
void ResetRestartRequest() {
  RestartRequested = 0;
  ElevateOnRestart = 0;
  StartupFailed = 0;
  RestartParameters.clear();
}

namespace {

// Clears the restart parameters when the program ends.
struct TRestartParametersFinalizer {
  // Being defined after RestartParameters in the same source file, this object is destroyed before
  // it, so the string still exists when it is cleared.
  ~TRestartParametersFinalizer() { RestartParameters.clear(); }
} RestartParametersFinalizer;

TDebugRef Log() { return GlobalDebug(); }

// "?" or "&" and a random number below 0x7FFFFFFF.
std::wstring AddRandomQueryParam(const std::wstring& url) {
  // "a.xml" becomes "a.xml?123" and "a.xml?x=1" becomes "a.xml?x=1&123". The changing number gives
  // each request a different URL, so a cache on the way is unlikely to answer with an old copy.
  return url + (url.find(L'?') == std::wstring::npos ? L"?" : L"&") +
         std::to_wstring(HttpRandom(0x7FFFFFFF));
}

// Both separators count, so URLs and Windows paths work alike: "a/b\c.dat" gives "c.dat". Without
// a separator the whole text is returned; with a trailing one the result is empty.
std::wstring LastPathSegment(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The processor as the library's threads and the HTTP service's callbacks
// see it: cleared when the processor goes.
class TUpdateProcessorLink {
 public:
  explicit TUpdateProcessorLink(TUpdateProcessor* target) : FTarget(target) {}

  // Any thread: queues work for the processor's main thread and wakes it.
  // Nothing when the processor (and with it its queue) is gone.
  void Post(std::function<void()> work) { Queue->Post(std::move(work), L"TLibraryCallEvent"); }
  // Main thread.
  TUpdateProcessor* Target() {
    // The lock covers only the reading of the pointer, not its later use. Callers must therefore
    // run on the thread that destroys the processor, or it could vanish between the two.
    std::lock_guard<std::mutex> lock(FLock);
    return FTarget;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FTarget = nullptr;
  }
  // A library download asked for and not answered yet.
  std::atomic<int32_t> AwaitedDownloads{0};
  // The processor's queue to the main thread.
  std::shared_ptr<TUIThreadQueueLink> Queue;

 private:
  std::mutex FLock;
  TUpdateProcessor* FTarget;
};

const wchar_t* UpdateStateName(TUpdateState state) {
  switch (state) {
    case usChecking: return L"checking";
    case usCheckFailed: return L"check failed";
    case usUpToDate: return L"up to date";
    case usNewBuild: return L"new build";
    case usPatching: return L"patching";
    case usPatched: return L"patched";
    case usUpdateFailed: return L"update failed";
  }
  // Reached only by a value outside the enumeration, so the caller gets a printable text and not a
  // null pointer.
  return L"unknown";
}

// ---------------------------------------------------------------- shell

TUnityPlayerHelper::~TUnityPlayerHelper() = default;
TUpdateShell::~TUpdateShell() = default;

std::wstring TUpdateShell::ProgramFolder() { return GetExeFolder(); }

int TUpdateShell::ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                                 UINT flags) {
  return MessageBoxText(nullptr, text, caption, flags | MB_TOPMOST);
}

bool TUpdateShell::ProgramFolderWritable() { return IsProgramFolderWritable(); }
TProcessElevation TUpdateShell::ProcessElevation() { return GetProcessElevation(); }
uint64_t TUpdateShell::TickCount() { return GetTickCount64(); }
void TUpdateShell::Sleep(uint32_t ms) { ::Sleep(ms); }

// ---------------------------------------------------------------- creation

TUpdateProcessor::TUpdateProcessor(TUpdateShell& shell)
    : FShell(shell),
      FLibraryEvents(std::make_unique<TUIThreadQueue>(L"TUpdateProcessor")),
      FLink(std::make_shared<TUpdateProcessorLink>(this)) {
  // The queue must be in place before StartQuillPatch below, because each library callback posts
  // through it and may come from another thread as soon as the library is started.
  FLink->Queue = FLibraryEvents->Link();
  if (TCache* cache = FShell.Cache()) {
    // These two callbacks hold a plain this, unlike the library's, which hold the shared link. The
    // cache can outlive the processor, so the destructor has to take them out again.
    cache->SetProgress([this](uint8_t kind, const std::wstring& text, double fraction,
                              int64_t value) { return OnCacheProgress(kind, text, fraction, value); });
    cache->SetKeepWaiting([this] { return !IsCancelled() && FShell.HandleMessageOnce(); });
  }
  std::shared_ptr<TUpdateProcessorLink> link = FLink;
  StartQuillPatch(
      FShell.ProgramFolder(),
      [link](uint8_t error, int32_t newBuild, uint8_t available) {
        link->Post([link, error, newBuild, available] {
          if (TUpdateProcessor* target = link->Target())
            target->OnUmsCheckVersion(error, newBuild, available);
        });
      },
      [link](uint8_t result) {
        link->Post([link, result] {
          if (TUpdateProcessor* target = link->Target()) target->OnUmsUpdate(result);
        });
      },
      [link](int32_t version) {
        link->Post([link, version] {
          if (TUpdateProcessor* target = link->Target()) target->IniSetVersion(version);
        });
      },
      [link](const std::string& url) {
        // Counted before the work is queued, so the destructor also knows of a request that is
        // still waiting in the queue. The URL is captured by value because the work runs after
        // this callback has returned.
        ++link->AwaitedDownloads;
        link->Post([link, url] {
          if (TUpdateProcessor* target = link->Target()) target->DownloadRequest(url);
        });
      });
}

TUpdateProcessor::~TUpdateProcessor() {
  if (TCache* cache = FShell.Cache()) {
    cache->SetProgress(nullptr);
    cache->SetKeepWaiting(nullptr);
  }
  // Cleared before the waiting download is answered: from here on, queued work and late HTTP
  // answers find no target and do nothing, so DownloadReceived cannot answer the library a second
  // time.
  FLink->Clear();
  // The library waits for its download for minutes: tell it that none comes.
  if (FLink->AwaitedDownloads.exchange(0) > 0 && QuillPatch.DownloadCallback)
    QuillPatch.DownloadCallback(nullptr, -1);
  FLibraryEvents.reset();  // late callbacks find its link cleared
  ClearThreadListObjects(FEventList);
}

void TUpdateProcessor::ProcessLibraryEvents() { FLibraryEvents->Drain(); }

void TUpdateProcessor::AddEvent(uint8_t kind, const std::wstring& text, double fraction) {
  // The unique_ptr owns the event until the list has taken it. If Add throws, the event is freed
  // and the list unlocked before the exception goes on; otherwise an event nobody has taken out is
  // freed by the destructor.
  auto event = std::make_unique<TUpdateEvent>(kind, text, fraction);
  TList* list = FEventList.LockList();
  try {
    list->Add(event.get());
    event.release();
  } catch (...) {
    FEventList.UnlockList();
    throw;
  }
  FEventList.UnlockList();
}

void TUpdateProcessor::RequestCancel() {
  // A request made while the build check blocks cancelling is dropped, not remembered: it does not
  // take effect once the block ends.
  if (!FCancelBlocked) FCancelRequested = true;
}

// ---------------------------------------------------------------- state machine

void TUpdateProcessor::SetState(TUpdateState state) {
  Log().Message(std::wstring(L"Update state: ") + UpdateStateName(FState) + L" -> " +
                UpdateStateName(state));
  FState = state;
}

// The states in which no further callback or step is due. usNewBuild is not among them, since
// StepUpdateCheck still has to start the patch from there.
bool TUpdateProcessor::CheckFinished() const {
  return FState == usCheckFailed || FState == usUpToDate || FState == usPatched ||
         FState == usUpdateFailed;
}

void TUpdateProcessor::StepUpdateCheck() {
  switch (FState) {
    case usNewBuild:
      // Set before StartUpdate, which may fail at once and move the state to usUpdateFailed by
      // itself. Setting usPatching afterwards would overwrite that result and leave the loop
      // waiting for a callback that never comes.
      SetState(usPatching);
      StartUpdate(0);
      break;
    case usChecking:      // the check's callback will come
    case usPatching:      // the update's callback will come
    case usCheckFailed:
    case usUpToDate:
    case usPatched:
    case usUpdateFailed:
      break;
  }
}

// ---------------------------------------------------------------- update check

void TUpdateProcessor::RunUpdateCheck() {
  // Held during the whole check because the loops below handle window messages: a RunContentUpdate
  // started from such a message sees the flag and returns.
  FContentRunBusy = true;
  FCancelRequested = false;
  FCancelBlocked = false;
  try {
    CheckWriteAccess();
    // A restart for write access or a failed start-up: nothing is patched.
    if (!RestartRequested && !StartupFailed) CheckForNewBuild(I18NText(427));
    // Tested again because the build check may have set RestartRequested: after a successful patch
    // the Unity check is left to a later run.
    if (!RestartRequested && !StartupFailed && FShell.UnityHelper()) RunUnityCheck();
  } catch (...) {
    FContentRunBusy = false;
    throw;
  }
  FContentRunBusy = false;
}

// Asks for an elevated restart only when the process is known to be not elevated. With any other
// answer a restart would bring no further rights, so the start-up is marked as failed and the user
// is told.
void TUpdateProcessor::CheckWriteAccess() {
  if (FShell.ProgramFolderWritable()) return;
  if (FShell.ProcessElevation().Elevated == TElevation::NotElevated) {
    Log().Message(L"Program folder not writable: restart elevated");
    RestartRequested = 1;
    ElevateOnRestart = 1;
    RestartParameters = L"/elevatealways";
    return;
  }
  Log().Error(L"Program folder not writable");
  StartupFailed = 1;
  FShell.ShowMessageBox(I18NText(509), I18NText(13), MB_OK | MB_ICONERROR);
}

void TUpdateProcessor::CheckForNewBuild(const std::wstring& title) {
  FCancelBlocked = true;
  AddEvent(uekTitle, title);
  AddEvent(uekActivity, I18NText(429));
  // Replaces a finished state from an earlier run, which would end the loop at once. It has to
  // precede CheckVersion, which can already set usCheckFailed before it returns.
  SetState(usChecking);
  CheckVersion();
  // Each turn starts a due step, sleeps 5 ms, runs the callbacks' queued work and handles window
  // messages. Without ProcessLibraryEvents the state would never leave usChecking once the library
  // had accepted the call. There is no time limit here; only a finished state or the program's
  // termination ends the wait.
  while (!CheckFinished()) {
    StepUpdateCheck();
    FShell.Sleep(5);
    ProcessLibraryEvents();
    if (!FShell.HandleMessageOnce()) {
      Log().Message(std::wstring(L"Update check given up (application terminating) in state ") +
                    UpdateStateName(FState));
      break;
    }
  }
  WaitWithMessages(500);
  AddEvent(uekLine, L"");
  Log().Message(L"Client=");
  AddEvent(uekProgress, L"", 0);
  FCancelBlocked = false;
}

void TUpdateProcessor::CheckVersion() {
  // One library call at a time: the flag is shared with StartUpdate and cleared by the two result
  // handlers.
  if (FCallOutstanding) return;
  FCallOutstanding = true;
  std::string query = FShell.BuildUpdateQuery(0);
  uint8_t result = QuillPatch.CheckVersion ? QuillPatch.CheckVersion(query.c_str()) : 3;
  // Zero means the answer will come through the callback. Any other code is final, so it goes to
  // the same handler directly, with -1 as the build number; a library function that is not loaded
  // counts as code 3.
  if (result != 0) OnUmsCheckVersion(result, -1, 0);
}

// Mode 0 patches, mode 1 fetches the whole build. The mode is stored before the call because
// OnUmsUpdate reads it to choose between a second try and giving up, and may be called from within
// this method.
void TUpdateProcessor::StartUpdate(uint8_t mode) {
  if (FCallOutstanding) return;
  FUpdateMode = mode;
  FCallOutstanding = true;
  std::string query = FShell.BuildUpdateQuery(mode);
  uint8_t result = QuillPatch.Update ? QuillPatch.Update(query.c_str()) : 3;
  if (result != 0) OnUmsUpdate(result);
}

void TUpdateProcessor::LogClientFacts(int32_t newBuild) {
  // Zero-filled, so a failed locale query logs an empty name.
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  Log().Message(L"Client=" + FShell.GetFullVersionText() + L" Windows=" +
                IntToHexWidth8(GetVersion()) + L" Locale=" + locale +
                L" TimeBias=" + std::to_wstring(zone.Bias));
  Log().Message(L"BuildId: cur=" + std::to_wstring(FShell.GetBuildNumber()) +
                L" new=" + std::to_wstring(newBuild));
}

// Runs on the main thread, either from the queue or straight from CheckVersion. On an error
// newBuild is not used; otherwise it is only logged, and updateAvailable alone decides whether a
// patch follows.
void TUpdateProcessor::OnUmsCheckVersion(uint8_t error, int32_t newBuild,
                                         uint8_t updateAvailable) {
  FCallOutstanding = false;
  if (error != 0) {
    Log().Error(L"OnUmsCheckVersion " + std::to_wstring(error));
    AddEvent(uekOutcome, I18NText(140));
    AddEvent(uekLine, L"");
    SetState(usCheckFailed);
    return;
  }
  LogClientFacts(newBuild);
  if (updateAvailable) {
    SetState(usNewBuild);
    AddEvent(uekActivity, I18NText(430));
  } else {
    SetState(usUpToDate);
    AddEvent(uekOutcome, L" " + I18NText(139) + L".");
  }
}

void TUpdateProcessor::OnUmsUpdate(uint8_t result) {
  // Has to be cleared before the switch: the retry below goes through StartUpdate, which returns
  // without doing anything while a call is outstanding.
  FCallOutstanding = false;
  switch (result) {
    case urFailure:
      // At most two tries: a failure in mode 0 starts mode 1, and a failure in mode 1 ends in
      // usUpdateFailed. The state stays usPatching between them, so the loop in CheckForNewBuild
      // keeps waiting.
      if (FUpdateMode == 1) {
        Log().Error(L"OnUmsUpdate UPD_FAIL (reloading)");
        AddEvent(uekOutcome, I18NText(145));
        SetState(usUpdateFailed);
      } else {
        Log().Error(L"OnUmsUpdate UPD_FAIL (patching)");
        StartUpdate(1);  // the whole build once more
      }
      break;
    case urDownloadError:
      Log().Error(L"OnUmsUpdate UPD_DOWNLOAD_ERROR");
      AddEvent(uekOutcome, I18NText(140));
      SetState(usUpdateFailed);
      break;
    default:
      Log().Message(L"OnUmsUpdate OK");
      RestartRequested = 1;
      // A restart that must gain write access keeps its own parameters.
      if (!ElevateOnRestart) RestartParameters = L"/updated";
      SetState(usPatched);
      AddEvent(uekOutcome, I18NText(143));
      break;
  }
}

void TUpdateProcessor::IniSetVersion(int32_t version) {
  FShell.SetUpdateVersion(version);
  Log().Message(L"IniSetVersion " + std::to_wstring(version));
}

// Main thread. Returns 1 on both paths; success or failure reaches the library only through
// DownloadCallback, where a null buffer with length -1 means that the download failed.
int32_t TUpdateProcessor::DownloadRequest(const std::string& url) {
  Log().Message(L"Try download " + Utf8ToText(url));
  THttpService* service = FShell.HttpService();
  if (!service) {
    Log().Error(L"No HTTP service for " + Utf8ToText(url));
    --FLink->AwaitedDownloads;
    QuillPatch.DownloadCallback(nullptr, -1);
    return 1;
  }
  // The request holds the link and not the processor, so an answer that arrives after the
  // processor is gone finds no target.
  std::shared_ptr<TUpdateProcessorLink> link = FLink;
  service->RequestUrl(
      Utf8ToText(url), nullptr,
      [link](THttpReceiveContext& response) {
        if (TUpdateProcessor* target = link->Target()) target->DownloadReceived(response);
      },
      {.NoCache = true});
  return 1;
}

void TUpdateProcessor::DownloadReceived(THttpReceiveContext& response) {
  --FLink->AwaitedDownloads;
  if (response.ResponseCode == 200 && response.Body) {
    // An empty body with status 200 is passed on as length 0, which differs from the failure's -1.
    // The buffer lives only until this method returns.
    std::string buffer(static_cast<size_t>(response.Body->Size()), '\0');
    response.Body->SetPosition(0);
    if (!buffer.empty()) response.Body->ReadBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
    QuillPatch.DownloadCallback(buffer.data(), static_cast<int32_t>(buffer.size()));
  } else {
    QuillPatch.DownloadCallback(nullptr, -1);
  }
}

// ---------------------------------------------------------------- settings

void TUpdateProcessor::DownloadSettings() {
  std::wstring url = FShell.GetSettingsXmlUrl();
  if (url.empty()) return;
  THttpService* service = FShell.HttpService();
  if (!service) return;
  Log().Debug(L"Try download " + url);
  FSettingsPending = true;
  std::shared_ptr<TUpdateProcessorLink> link = FLink;
  service->RequestUrl(
      AddRandomQueryParam(url), nullptr,
      [link](THttpReceiveContext& response) {
        if (TUpdateProcessor* target = link->Target()) target->SettingsReceived(response);
      },
      {.NoCache = true});
  // The unsigned difference of two tick counts gives the time waited. After a timeout the request
  // is not withdrawn: a late answer still reaches SettingsReceived and is handed to the shell.
  uint64_t start = FShell.TickCount();
  while (FSettingsPending) {
    if (FShell.TickCount() - start > SettingsTimeoutMs) {
      Log().Debug(L"Settings not received (timeout)");
      break;
    }
    FShell.Sleep(5);
    if (!FShell.HandleMessageOnce()) break;
  }
}

void TUpdateProcessor::SettingsReceived(THttpReceiveContext& response) {
  FShell.SettingsDownloaded(response);
  FSettingsPending = false;
}

// ---------------------------------------------------------------- content

void TUpdateProcessor::RunContentUpdate() {
  // The cache's callbacks handle window messages during the run, so this method can be entered
  // again from one of them; the second call is ignored.
  if (FContentRunBusy) return;
  FContentRunBusy = true;
  FCancelRequested = false;
  FCancelBlocked = false;
  try {
    TCache* cache = FShell.Cache();
    // FContentRunDone is false on the first run and true on later ones, so the cache can tell them
    // apart.
    if (cache && !FShell.NoContentUpdate()) cache->UpdateContentPackages(FContentRunDone, false);
  } catch (...) {
    FContentRunBusy = FCancelRequested = FCancelBlocked = false;
    throw;
  }
  // Also set when there was no cache or content updates are switched off, but not after an
  // exception. From then on WaitWithMessages no longer waits.
  FContentRunDone = true;
  FContentRunBusy = FCancelRequested = FCancelBlocked = false;
}

bool TUpdateProcessor::OnCacheProgress(uint8_t kind, const std::wstring& text,
                                       double fraction, int64_t value) {
  // Read before the switch, so a cancel that arrives during the 2000 ms wait below is reported by
  // the next call, not by this one.
  bool cancelled = IsCancelled();
  switch (kind) {
    case cpkCheckStarted:
      AddEvent(uekTitle, text);
      AddEvent(uekActivity, I18NText(138));
      break;
    case cpkCheckEnded:
      if (value == 0) {
        Log().Message(L"Unable to check package: " + text);
        AddEvent(uekOutcome, I18NText(140));
        WaitWithMessages(2000);
      } else if (value == 1) {
        AddEvent(uekOutcome, I18NText(139));
      } else if (value == 2) {
        AddEvent(uekOutcome, I18NText(136));
      }
      break;
    case cpkFileObsolete:
      AddEvent(uekLine, I18NText(420) + text);
      break;
    case cpkDownloadStarted:
      AddEvent(uekActivity, I18NText(141) + L" " + LastPathSegment(text));
      break;
    case cpkDownloadEnded:
      if (value < 0) {
        Log().Message(L"Unable to download entry: " + text);
        AddEvent(uekOutcome, I18NText(140));
      } else {
        AddEvent(uekOutcome, L"[" + FormatByteSize(value) + L"]. " + I18NText(15));
      }
      break;
    case cpkEntry:
      AddEvent(uekProgress, L"", fraction);
      break;
    default:
      break;
  }
  return !cancelled;
}

// Splits the wait into ten slices to keep the window responsive: 500 ms becomes ten sleeps of 50
// ms, each followed by library work and messages. Ends early when the program is terminating.
// After the first content run it handles messages once and returns without sleeping.
void TUpdateProcessor::WaitWithMessages(uint32_t ms) {
  ProcessLibraryEvents();
  if (FContentRunDone) {
    FShell.HandleMessageOnce();
    return;
  }
  for (int i = 0; i < 10; ++i) {
    FShell.Sleep(ms / 10);
    ProcessLibraryEvents();
    if (!FShell.HandleMessageOnce()) return;
  }
}

// ---------------------------------------------------------------- Unity

void TUpdateProcessor::RunUnityCheck() {
  // The helper must exist; RunUpdateCheck tests that before calling. A failure in here is only
  // logged and shown as an event: it sets neither StartupFailed nor a restart, so the client's
  // start goes on.
  TUnityPlayerHelper& unity = *FShell.UnityHelper();
  AddEvent(uekActivity, I18NText(468));
  std::wstring version = unity.InstalledVersion();
  Log().Message(L"Unity installed=" + version);
  if (!version.empty()) {
    AddEvent(uekOutcome, I18NText(470));
    WaitWithMessages(1000);
    return;
  }
  AddEvent(uekOutcome, L"");
  AddEvent(uekActivity, I18NText(469));
  if (!unity.CheckPackage()) {
    Log().Message(L"Unity package check failed");
    AddEvent(uekFailure, I18NText(472));
    WaitWithMessages(5000);
    return;
  }
  AddEvent(uekOutcome, I18NText(470));
  WaitWithMessages(700);
  AddEvent(uekActivity, I18NText(475));
  if (!unity.Install()) {
    Log().Message(L"Unity installation is failed");
    AddEvent(uekFailure, I18NText(472));
    WaitWithMessages(5000);
    return;
  }
  AddEvent(uekOutcome, I18NText(470));
  WaitWithMessages(1500);
  AddEvent(uekActivity, I18NText(468));
  // Install reporting success is not taken as proof: the installed version is read again, and an
  // empty one counts as a failure.
  if (!unity.InstalledVersion().empty()) {
    AddEvent(uekOutcome, I18NText(470));
    WaitWithMessages(1500);
  } else {
    Log().Message(L"Unity installation verification is failed");
    AddEvent(uekFailure, I18NText(472));
    WaitWithMessages(5000);
  }
}
