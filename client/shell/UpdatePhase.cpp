/*
 * Connects the update processor, its splash window and the content cache to the client through
 * three adapter classes, which answer calls from the settings, the skin and the options. One state
 * record owns the adapters and the objects built on them. WireUpdatePhaseSeams has to run first:
 * it makes the cache and fills the seams. ShowSplash then makes a processor and a splash, the
 * later steps run on that processor and do nothing without one, and two more seams free the pair.
 * Page requests take a separate path, from the page bridge hook through the cache to an engine
 * resource handler.
 */
#include "client/shell/UpdatePhase.h"

#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFWrapClient.h"
#include "client/services/UpdateProcessor.h"
#include "client/services/UpdateSplashFrm.h"
#include "client/shell/ClientResourceHandler.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/Common.h"
#include "client/shell/EngineRequests.h"
#include "client/shell/Options.h"
#include "client/shell/PageBridge.h"
#include "client/shell/Skin.h"
#include "common/TextConvert.h"
#include "net/ClientTransportUtil.h"
#include "net/EncodingUtil.h"

namespace {

// The update processor's view of the client.
class TClientUpdateShell : public TUpdateShell {
 public:
  // This adapter uses AppSettings() without a null check, unlike the cache adapter further down,
  // so the processor may run only while the settings object exists.
  std::string BuildUpdateQuery(uint8_t mode) override {
    // The mode shrinks to a yes or no: 0 gives false, 1 and 2 both give true.
    return AppSettings()->BuildUpdateQuery(mode != 0);
  }
  void SetUpdateVersion(int32_t version) override { AppSettings()->SetUpdateVersion(version); }
  std::wstring GetFullVersionText() override { return AppSettings()->GetFullVersionText(); }
  int32_t GetBuildNumber() override { return AppSettings()->GetBuildNumber(); }
  std::wstring GetSettingsXmlUrl() override { return AppSettings()->GetSettingsXmlUrl(); }
  void SettingsDownloaded(THttpReceiveContext& response) override {
    // Only the status code and the body go on to the settings; nothing else of the receive context
    // is used here.
    AppSettings()->SettingsDownloaded(response.ResponseCode, response.Body);
  }
  bool HandleMessageOnce() override { return AppSettings()->HandleMessageOnce(); }
  bool NoContentUpdate() override { return AppSettings()->NoContentUpdate; }
  THttpService* HttpService() override { return GetClientHttpService(); }
  TCache* Cache() override { return ClientContentCache(); }
  int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) override {
    return ShowClientMessageBox(text, caption, flags);
  }
};

// The splash window's view of the client: the skin's pictures, values and
// tray icon, the application's title and language.
class TClientSplashShell : public TUpdateSplashShell {
 public:
  // Releases the icon that FindIcon made. FindIcon lends its handle out, so a caller must not
  // destroy it.
  ~TClientSplashShell() override {
    if (FTrayIcon) DestroyIcon(FTrayIcon);
  }
  int32_t ReadSkinInteger(const std::wstring& section, const std::wstring& key,
                          int32_t defaultValue) override {
    return SkinForm() ? SkinForm()->ReadSkinInteger(section, key, defaultValue) : defaultValue;
  }
  HBITMAP FindImage(const std::wstring& name) override {
    // The result is null when the skin form is gone or has no image of that name, so the splash
    // has to cope with a null bitmap.
    TSkinImage* image = SkinForm() ? SkinForm()->FindImage(name) : nullptr;
    return image ? image->Picture.Handle() : nullptr;
  }
  // The skin's values where it has them; the design otherwise.
  bool SkinBounds(const std::wstring& section, const std::wstring& name, RECT& bounds) override {
    // The _Left key alone decides whether the skin places this element. Without it bounds stays
    // untouched and false sends the caller to its own layout; with it, a missing top, width or
    // height counts as 0.
    if (!HasSkinValue(section, name + L"_Left")) return false;
    const int32_t left = ReadSkinInteger(section, name + L"_Left", 0);
    const int32_t top = ReadSkinInteger(section, name + L"_Top", 0);
    // RECT holds edges, not sizes: left 10, top 20, width 100 and height 30 give {10, 20, 110,
    // 50}.
    bounds = {left, top, left + ReadSkinInteger(section, name + L"_Width", 0),
              top + ReadSkinInteger(section, name + L"_Height", 0)};
    return true;
  }
  bool SkinFont(const std::wstring& section, const std::wstring& name, LOGFONTW& font,
                COLORREF& color) override {
    // The size key plays the same part as _Left above: without it neither font nor color is
    // written.
    if (!HasSkinValue(section, name + L"_Font_Size")) return false;
    color = static_cast<COLORREF>(ReadSkinInteger(section, name + L"_Font_Color", 0));
    // Points become pixels at 96 dpi: size 9 gives 9 * 96 / 72 = 12 and so lfHeight -12. The minus
    // sign makes Windows take the value as character height instead of cell height.
    font.lfHeight = -MulDiv(ReadSkinInteger(section, name + L"_Font_Size", 0), 96, 72);
    // SkinForm() needs no check here, because HasSkinValue could not have returned true without
    // it.
    font.lfWeight = SkinForm()->ReadSkinBool(section, name + L"_Font_Bold", false) ? FW_BOLD : FW_NORMAL;
    return true;
  }
  // The skin's tray picture as an icon (made once, kept for the phase).
  HICON FindIcon(const std::wstring& name) override {
    // The member below holds a single icon, so any other name must be turned away or it would get
    // the tray picture.
    if (name != L"TrayIcon") return nullptr;
    // If making the icon fails, the member stays null and the next call tries again.
    if (!FTrayIcon) FTrayIcon = MakeSkinIcon(name);
    return FTrayIcon;
  }
  std::wstring ApplicationTitle() override {
    return AppSettings() ? AppSettings()->ProductTitle : std::wstring();
  }
  std::wstring LanguageCode() override { return GetLanguageCode(); }
  uint8_t MinimizeToTrayNoIcon() override { return GetOptions().MinimizeToTrayNoIcon ? 1 : 0; }

 private:
  static std::wstring GetLanguageCode();
  // Also false when there is no skin form or it has no values, which is how SkinBounds and
  // SkinFont fall back to the design.
  static bool HasSkinValue(const std::wstring& section, const std::wstring& key) {
    return SkinForm() && SkinForm()->SkinValues && SkinForm()->SkinValues->ValueExists(section, key);
  }
  HICON FTrayIcon = nullptr;
};

std::wstring TClientSplashShell::GetLanguageCode() {
  const std::wstring code = AppSettings() ? AppSettings()->GetLocaleCode() : std::wstring();
  // Keeps at most two characters, so "ru_RU" gives "ru"; without settings or with an empty code
  // the answer is "en".
  return code.empty() ? L"en" : code.substr(0, 2);
}

// The content cache's view of the client settings. The settings may be
// gone (before and after ClientMain): then the plain defaults answer.
class TClientCacheSettings : public TCacheSettings {
 public:
  bool NoContentUpdate() override { return AppSettings() && AppSettings()->NoContentUpdate; }
  bool Landing() override { return AppSettings() && AppSettings()->Landing; }
  bool DoLogUrls() override { return AppSettings() && AppSettings()->DoLogUrls; }
  std::wstring CurrentDomainHost() override {
    TAppSettings* settings = AppSettings();
    return settings && settings->CurrentDomain ? settings->CurrentDomain->Host : std::wstring();
  }
  int32_t CurrentDomainNumber() override {
    TAppSettings* settings = AppSettings();
    // Counts from 1, so that 0 is free to mean "no current domain": index 0 gives 1.
    return settings && settings->CurrentDomain ? settings->CurrentDomain->Index + 1 : 0;
  }
  std::wstring GetDomainUrl(const std::wstring& key) override {
    return AppSettings() ? AppSettings()->GetCurrentUrl(key) : std::wstring();
  }
  void ApplyJsSubstitutions(TCacheHandleParams& params) override {
    // Without settings or without a stream the content passes through unchanged.
    if (AppSettings() && params.Stream) AppSettings()->ApplyJsSubstitutions(params.Stream, params.PathKey);
  }
  bool IsAllowedCacheEntry(const std::string& path, bool restricted) override {
    // Without settings an unrestricted request is allowed and a restricted one refused.
    return AppSettings() ? AppSettings()->IsAllowedCacheEntry(path, restricted) : !restricted;
  }
  bool SkipCachePackage(const std::wstring& listUrlKey) override {
    return AppSettings() && AppSettings()->SkipCachePackage(listUrlKey);
  }
  bool SkipNonSilentUpdate() override { return GetOptions().SkipNonSilentUpdate; }
  void ProcessMessages() override {
    if (AppSettings()) AppSettings()->HandleMessageOnce();
  }
};

// What the phase keeps between two seam calls. The order of the members matters: the cache, the
// processor and the splash are built on the adapters, so these come first, and the splash follows
// the processor it is built on.
struct TUpdatePhaseState {
  TClientUpdateShell Shell;
  TClientSplashShell SplashShell;
  TClientCacheSettings CacheSettings;
  std::unique_ptr<TCache> Cache;
  std::unique_ptr<TUpdateProcessor> Processor;
  std::unique_ptr<TUpdateSplashForm> Splash;
  // The seams' copies of the processor's restart state.
  bool RestartRequested = false;
  bool StartAborted = false;
  bool RestartElevated = false;
  std::wstring RestartParameters;
};

// The seams store the addresses of the flags in this record, so it must neither move nor be freed.
// Leaving it undeleted also keeps it out of the destruction order of static objects.
TUpdatePhaseState& PhaseState() {
  static TUpdatePhaseState* state = new TUpdatePhaseState();  // lives to the process end
  return *state;
}

// Adds what the processor decided to the seams' flags (a restart that the
// main window asked for stays).
void CopyRestartState() {
  TUpdatePhaseState& state = PhaseState();
  // The unqualified names are the globals, the state members the seams' copies. A false global
  // leaves a true copy standing, so this can run after any step; within this unit only ShowSplash
  // lowers the copies.
  if (RestartRequested) state.RestartRequested = true;
  if (StartupFailed) state.StartAborted = true;
  if (ElevateOnRestart) state.RestartElevated = true;
  // An empty text does not wipe parameters that were set earlier.
  if (!::RestartParameters.empty()) state.RestartParameters = ::RestartParameters;
}

TUpdateProcessor* Processor() { return PhaseState().Processor.get(); }

// Starts a phase from a clean state. Both the globals and the copies are cleared, since a global
// left over from before would return with the next CopyRestartState.
void ShowSplash() {
  TUpdatePhaseState& state = PhaseState();
  ResetRestartRequest();
  state.RestartRequested = state.StartAborted = state.RestartElevated = false;
  state.RestartParameters.clear();
  // The splash takes the processor by dereferencing it, so the processor has to exist first.
  state.Processor = std::make_unique<TUpdateProcessor>(state.Shell);
  state.Splash = std::make_unique<TUpdateSplashForm>(state.SplashShell, *state.Processor);
  state.Splash->Show();
}

// Turns the shell's package description into a cache package: hosts and path prefix change from
// wide text to UTF-8, and the content folder gets a closing backslash. Without a cache the
// description is dropped.
void AddCachePackage(const TCachePackageDesc& desc) {
  TCache* cache = ClientContentCache();
  if (!cache) return;
  std::vector<std::string> hosts;
  for (const std::wstring& host : desc.Hosts) hosts.push_back(TextToUtf8(host));
  cache->AddPackage(std::make_unique<TFileSystemCachePackage>(
      desc.Name, hosts, desc.VersionFileBase, desc.BuildUrlKey, desc.ListUrlKey,
      TextToUtf8(desc.PathPrefix), desc.ContentFolder + L"\\", 0, std::string()));
}

// The cache's answer to a page's resource request as the engine's resource
// handler: a stored file (200 or 304) streams from memory; a package file
// that is missing on disk is fetched through the engine, served to the page
// and stored when it arrived whole.
TCefPtr<ICefResourceHandler> ServeFromContentCache(const TCefPtr<ICefBrowser>&,
                                                   const TCefPtr<ICefFrame>&,
                                                   const TCefPtr<ICefRequest>& request) {
  TCache* cache = ClientContentCache();
  if (!cache || !request) return nullptr;
  TCacheHeaders requestHeaders;
  for (const TKeyValueRecord& header : GetRequestHeaders(request))
    requestHeaders.push_back({header.Key, header.Value});
  TCacheAnswer answer;
  // Null leaves the request without an answer from here; it is also the result when there is no
  // cache or no request.
  if (!cache->ServeResourceRequest(request->GetUrl(), requestHeaders, answer)) return nullptr;
  if (answer.Kind == TCacheAnswerKind::Fetch) {
    // The handler works after this function has returned, and its callback holds the bare cache
    // pointer. The cache must therefore outlive every such handler that can still deliver a body.
    return TCefPtr<ICefResourceHandler>(new TCefClientResourceHandler(
        answer.Url, answer.HostKey, answer.PathKey,
        [cache](const std::string& hostKey, const std::string& pathKey, TStream& body, TDateTime time) {
          return cache->PutStream(hostKey, pathKey, body, time);
        }));
  }
  TKeyValueRecordDynArray headers;
  for (const TCacheHeader& header : answer.Headers) headers.push_back({header.Key, header.Value});
  // The stream moves out of the answer into the handler, so the answer must not be used for
  // reading afterwards.
  return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(
      std::move(answer.Stream), answer.StatusCode, answer.StatusText,
      Utf8ToText(answer.MimeType), headers));
}

}  // namespace

TCache* ClientContentCache() { return PhaseState().Cache.get(); }

bool UpdatePhaseRunning() {
  const TUpdatePhaseState& state = PhaseState();
  // Both are needed, because the seams free the splash and the processor separately; the phase
  // counts as over once either is gone.
  return state.Processor && state.Splash;
}

void ShowUpdateSplashAgain() {
  if (UpdatePhaseRunning()) PhaseState().Splash->Show();
}

// The hook and the cache seams stay set after this. Each asks for the cache anew, finds null and
// takes its branch for a missing cache.
void FreeContentCache() { PhaseState().Cache.reset(); }

void WireUpdatePhaseSeams() {
  TUpdatePhaseState& state = PhaseState();
  // A second call keeps the existing cache with its packages and only sets the hook and the seams
  // again.
  if (!state.Cache) state.Cache = std::make_unique<TCache>(&EngineCacheRequest, state.CacheSettings);
  PageBridgeHooks().ServeFromCache = &ServeFromContentCache;
  TClientSeams& seams = ClientSeams();
  seams.CacheClear = [] {
    if (TCache* cache = ClientContentCache()) cache->Clear();
  };
  seams.CacheAddPackage = &AddCachePackage;
  seams.CacheResetPackages = [] {
    if (TCache* cache = ClientContentCache()) cache->ResetPackages();
  };
  seams.VerifyContentPackages = [](bool skipCheck) {
    if (TCache* cache = ClientContentCache()) cache->VerifyPackages(skipCheck);
  };
  seams.UpdateContentPackages = [](bool checkOnly, bool easy) {
    TCache* cache = ClientContentCache();
    // A missing cache is reported as a failed package, so the caller cannot take it for a finished
    // update. Both returns are cast because the lambda must have one return type.
    if (!cache) return static_cast<int32_t>(TCacheUpdateResult::PackageFailed);
    cache->UpdateContentPackages(checkOnly, easy);
    return static_cast<int32_t>(cache->UpdateResult());
  };
  seams.ShowSplash = &ShowSplash;
  seams.RunUpdatePhaseCheck = [] {
    if (Processor()) Processor()->RunUpdateCheck();
    // Copied right after the check, so that a restart decided there is visible to the shell before
    // its next step.
    CopyRestartState();
  };
  seams.DownloadSettings = [] {
    if (Processor()) Processor()->DownloadSettings();
  };
  seams.RunContentUpdate = [] {
    if (Processor()) Processor()->RunContentUpdate();
  };
  seams.WaitWithMessages = [](uint32_t ms) {
    if (Processor()) Processor()->WaitWithMessages(ms);
  };
  seams.FreeSplash = [] { PhaseState().Splash.reset(); };
  seams.FreeUpdateProcessor = [] {
    // The globals outlive the processor, so copying after its destruction works and also takes in
    // anything set on the way down.
    PhaseState().Processor.reset();
    CopyRestartState();
  };
  // The seams get addresses, not values: whatever CopyRestartState or ShowSplash writes later is
  // seen through them at once.
  seams.RestartRequested = &state.RestartRequested;
  seams.StartAborted = &state.StartAborted;
  seams.RestartElevated = &state.RestartElevated;
  seams.RestartParameters = &state.RestartParameters;
}
