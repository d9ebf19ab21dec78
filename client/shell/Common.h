// Common: the client's settings object TAppSettings, its settings file, the
// domain list with its URL templates, and the page classification.
//
// TAppSettings is made once by ClientMain from the product's class (with
// CreateAppSettings<T>, which runs AfterConstruction: the command line, the
// ini, the product's InitProduct and the checks) and reached through
// AppSettings(). Product behaviour comes from its virtual operations; the
// base gives defaults, the product class overrides them.
//
// The settings file is the process-wide TUnicodeIniFile beside the program
// (ClientIni); setters write a key together with its default, so a key whose
// value equals its default is removed and the file holds only what differs.
//
// Threads: main thread, except ApplyJsSubstitutions and IsAllowedCacheEntry
// (the content cache calls them on the engine's IO thread; they read only
// what is fixed after construction).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "client/services/ClientTextIds.h"
#include "client/shell/ClientIni.h"
#include "client/shell/EngineSettings.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/SettingsScheme.h"
#include "client/shell/StoredCredentials.h"
#include "common/BaseObject.h"
#include "common/DebugUtil.h"
#include "common/IniUtil.h"
#include "common/ProductVersion.h"
#include "common/Streams.h"

// ---------------------------------------------------------------- domains

class TKeyValueList : public TObject {
 public:
  std::wstring GetValue(const std::wstring& key) const;  // empty when missing
  void SetValue(const std::wstring& key, const std::wstring& value);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> FItems;
};

class TDomainDesc : public TObject {
 public:
  std::wstring GetUrl(const std::wstring& key) const { return Urls.GetValue(key); }
  void SetUrl(const std::wstring& key, const std::wstring& value) { Urls.SetValue(key, value); }

  std::wstring Host;
  TKeyValueList Urls;
  int32_t TechWorldId = 0;
  int32_t GameWorldId = 0;
  int32_t Index = 0;
  std::wstring Caption;
  std::wstring ShortName;
};

struct TGameWorld {
  int32_t GameWorldId = 0;
  std::vector<std::string> Hosts;  // UTF-8
};
using TGameWorlds = std::vector<TGameWorld>;

// Loads the domain list in use: configClient.xml (scrambled) when it parses
// and validates, else the built-in "settings.xml" resource.
void LoadDomainsSettings(TDomainsSettings& settings);
// Forgets the cached list (the next load reads the files again).
void ResetDomainsCache();
// The configClient.xml key and the module whose resource is the built-in list.
const std::string& ConfigClientKey();
void SetBuiltInSettingsModuleForTests(HMODULE module);
// Tests: configClient.xml at this path (empty: beside the program).
void SetConfigClientFileForTests(const std::wstring& path);

// ---------------------------------------------------------------- settings

enum TGamePageKind : uint8_t {
  gpkOther = 0, gpkStart = 1, gpkPlayerInfo = 2, gpkInfoPortal = 3, gpkInstance = 4,
  gpkFight = 5, gpkItem = 6, gpkAchievement = 7, gpkPet = 8, gpkCreature = 9,
  gpkTreasure = 10, gpkNotGame = 11, gpkClan = 12, gpkWorldMap = 13, gpkCompanion = 14,
  gpkFriends = 15, gpkEffect = 16, gpkPunishment = 17, gpkGameForms = 18,
};

struct TProtocolDesc {
  std::wstring Scheme;
  std::wstring DisplayName;
};

struct TSubstJsData {
  std::string Path;
  std::string Header;
  std::string Line;
  std::string Replacement;
};

// Feature bits of TAppSettings::Features.
enum TClientFeature : uint32_t {
  cfLoginSettings = 0x1, cfFightSignals = 0x2, cfInstanceSignals = 0x4,
  cfBeforeInstanceSignals = 0x8, cfMessageSignals = 0x10, cfInstancePageSignals = 0x20,
  cfPlayerInfo = 0x40, cfBugReport = 0x80, cfChatPanelHeight = 0x100, cfSoundMenu = 0x200,
  cfDomainUpdate = 0x2000, cfPartnerLauncher = 0x4000, cfPageLanguage = 0x8000,
  cfPrivateMessage = 0x10000, cfMailSignals = 0x20000, cfFarmSignals = 0x40000,
  cfEffectsInfo = 0x100000, cfUpdateLineMenu = 0x200000,
};

class TBaseClientSkinForm;
namespace vcl {
class TComponent;
class TCustomForm;
}  // namespace vcl

// The settings object is also what the language options, the stored
// credentials and the engine's helpers read (their interfaces below them);
// SetAppSettings registers it with each.
class TAppSettings : public TObject,
                     public TLanguageDomains,
                     public TCredentialKeys,
                     public TEngineSettings {
 public:
  TAppSettings() = default;
  ~TAppSettings() override;
  TAppSettings(const TAppSettings&) = delete;
  TAppSettings& operator=(const TAppSettings&) = delete;

  // The construction steps; raises Exception "ApplicationError" when a
  // required product value is missing.
  void AfterConstruction();

  // ---- virtual operations (product overrides)
  virtual void InitProduct();
  virtual void ReloadDomains();
  virtual void FillUrlTemplates() {}
  virtual void FillCachePackages() {}
  virtual std::wstring GetStartUrl();
  virtual bool DefaultFakeMediaDevice() { return false; }
  virtual bool DefaultFakeMediaUi() { return false; }
  virtual TProtocolDesc GetProtocolDesc() { return {}; }
  // Command 6 brings the main form to the front; others are ignored.
  virtual void CopyDataReceived(int32_t command, const std::wstring& text);
  virtual std::wstring GetWindowClassName() = 0;
  virtual std::wstring GetExternalBrowserMarker() { return L"extbrowser=1"; }
  virtual bool HasExternalBrowserMarker(const std::wstring& url);
  // The URL without the marker's query parameter (and its separator).
  virtual std::wstring RemoveExternalBrowserMarker(const std::wstring& url);
  // A social-network login page (opened in the system browser), or a URL
  // with the external-browser marker.
  virtual bool IsSocialLoginUrl(const std::wstring& url);
  virtual std::wstring GetBlockProbeUrl();
  virtual std::wstring GetNickScript();
  virtual std::wstring GetLocaleCode();
  virtual std::wstring GetLoginFieldName(int32_t kind) = 0;
  virtual std::wstring GetProjectName() = 0;
  virtual std::wstring GetUpdateUrl() = 0;
  virtual std::string BuildUpdateQuery(bool noVersion);
  virtual void SetUpdateVersion(int32_t build);
  virtual int32_t GetBuildNumber() { return VEL_VERSION_BUILD; }
  virtual int32_t GetRevision() { return VEL_VERSION_REVISION; }
  virtual bool GetGameDomainHost(const std::wstring& url, std::wstring& host);
  virtual TGamePageKind GetPageKind(const std::wstring& url);
  virtual uint8_t GetLoginState(const std::wstring& url);
  virtual void UpdateDomainFromUrl(const std::wstring& url);
  virtual void GetPageTitle(TGamePageKind, std::wstring&, std::wstring&) {}
  virtual int32_t GetMaxTabTitleLength() { return 18; }
  virtual std::wstring GetItemImageFolder() { return std::wstring(); }
  virtual void ApplyJsSubstitutions(std::unique_ptr<TStream>& content, const std::string& pathKey);
  virtual std::wstring GetUserAgentSuffix();
  virtual bool IsAllowedCacheEntry(const std::string& path, bool restricted);
  virtual bool IsValidCurrentDomain(const std::wstring&) { return true; }
  virtual bool DecodeChatEntities() { return true; }
  virtual std::wstring GetDataFolderSuffix() { return std::wstring(); }
  virtual bool IsPaymentWaitPage(const std::wstring&) { return false; }
  virtual bool IsSmallPopupUrl(const std::wstring&) { return false; }
  virtual bool SkipCachePackage(const std::wstring&) { return false; }
  virtual std::wstring GetSettingsXmlUrl() { return std::wstring(); }
  bool GetDomainForLanguage(int32_t language, std::wstring& host) override = 0;
  // Eight upper-case hex digits of the system volume's serial number XOR a
  // fixed mask; empty when the volume cannot be read.
  virtual std::wstring GetVolumeIdText();
  virtual bool UseShortNameInLogCheck() { return false; }
  virtual std::wstring GetSiteShortName() { return GetCurrentShortName(); }
  virtual std::wstring GetComplectStoreName() { return std::wstring(); }
  // Makes the product's about box (owner: the main window); empty: the
  // product has none.
  using TFormFactory = std::function<vcl::TCustomForm*(vcl::TComponent* owner)>;
  virtual TFormFactory GetAboutFormClass() { return nullptr; }
  std::wstring GetCookiesKey() override { return GetSettingsRegistryKey() + L"\\Cookies"; }
  // The signals of a page loaded in the first tab (main form, through the
  // PageSignal slot).
  virtual void CheckPageSignals(const std::wstring& url);

  // ---- domains
  TDomainDesc* AddDomain(const std::wstring& host, int32_t techWorldId, int32_t gameWorldId,
                         const std::wstring& caption, const std::wstring& shortName);
  TDomainDesc* GetDomain(int32_t index) const;
  int32_t GetDomainCount() const { return static_cast<int32_t>(DomainList.size()); }
  bool SelectDomainByHost(const std::wstring& host);
  void SetCurrentDomain(TDomainDesc* domain);
  void SwitchDomainByHost(const std::wstring& host, bool fromPage) override;
  std::wstring GetDefaultDomainHost();
  std::wstring GetCurrentShortName() override;
  TGameWorlds GetGameWorlds();
  void SetUrlTemplate(const std::wstring& key, const std::wstring& urlTemplate);
  std::wstring GetConfigClientFileName();
  std::wstring GetCurrentUrl(const std::wstring& key) const;
  std::wstring GetCheckUrlTemplate() { return GetCurrentUrl(L"CheckUrlTemplate"); }
  std::wstring GetSendLogsUrlTemplate() { return GetCurrentUrl(L"SendLogsUrlTemplate"); }
  std::wstring GetBugReportUrlTemplate() { return GetCurrentUrl(L"BugReportUrlTemplate"); }
  std::wstring GetPlayerInfoUrl() { return GetCurrentUrl(L"PlayerInfoUrl"); }
  std::wstring GetPlayerEffectsInfoUrl() { return GetCurrentUrl(L"PlayerEffectsInfoUrl"); }
  std::wstring GetSendStatsServer() { return GetCurrentUrl(L"SendStatsServer"); }
  // The answer of the domain list download (status and body). A new list is
  // parsed and checked first; only a usable list is stored and taken.
  void SettingsDownloaded(int32_t statusCode, TStream* body);
  // The per-world text: the game world of the first domain selected.
  std::wstring WorldText() const { return FWorldText; }

  // ---- other operations
  void AddPlugin(std::unique_ptr<TObject> plugin);
  void FreePlugins();
  void SetUpdateLine(int32_t line);
  void SwitchUpdateLine(int32_t line);
  bool IsTempBackEnabled();
  void SetTempBackEnabled(bool value);
  std::wstring GetChatPanelHeights();
  void SetChatPanelHeights(const std::wstring& text);
  void SetDoLogUrls(bool value);
  void SetLastMyNick(const std::wstring& nick);
  void SetLogHash(const std::wstring& hash);
  bool IsEngineStartupDialog();
  std::wstring GetSettingsRegistryKey() override;
  bool IsDeveloperLevel() const { return DebugLevel > 3; }
  void MarkFirstInstance() { FirstInstance = true; }
  // The section itself, or the fallback when asked to and only the
  // fallback exists.
  std::wstring ChooseIniSection(const std::wstring& section, bool useFallback,
                                const std::wstring& fallback);
  // When a domain switch is pending: clears it and runs the content update.
  void ApplyPendingDomainUpdate();
  void WriteFlashConfig();
  std::wstring GetSystemDriveRoot();
  // Handles one pending message; false when the application was already
  // terminating (every wait loop built on it then ends).
  bool HandleMessageOnce();
  void BringMainFormToFront();
  // The skin form (TSkinForm for the product's "TSkinForm", else the base
  // form), whose hidden window a later start finds by GetWindowClassName.
  void CreateSkinForm();
  // Frees the skin form and its window (idempotent).
  void FreeSkinForm();
  std::wstring GetVersionText();
  std::wstring GetFullVersionText();
  std::wstring EncodeNickForUrl(const std::wstring& nick);
  std::wstring GetUrlHostPath(const std::wstring& url);
  bool IsProtocolLaunch();
  // The text after scheme + "://" of the first such parameter.
  std::wstring GetProtocolCommand();
  std::wstring GetCommandLineText() const { return FCommandLine; }
  std::wstring GetAcceptLanguage() override { return AcceptLanguage; }
  std::wstring GetCurrentDomainHost() override {
    return CurrentDomain ? CurrentDomain->Host : std::wstring();
  }
  // Tests: the command line the settings read (default: the process's).
  static void SetCommandLineForTests(const std::wstring& commandLine);

  // ---- program and paths
  std::wstring ExeFileName, ExeFolder;
  std::wstring PartnerInstallerUrl, PartnerInstallerPath, PartnerWindowClass;
  std::wstring AcceptLanguage;
  std::wstring SystemLocaleText;
  uint32_t WindowsVersion = 0;
  // ---- command line
  std::wstring UrlParam, ShardParam, FirstLinkParam;
  // ---- ini values
  uint8_t UpdateLine = 0;
  int32_t DebugLevel = 0;
  bool DoLogUrls = false;
  uint8_t LogHttpTraffic = 0;
  std::wstring UserProxy;
  std::wstring CurrentDomainName;
  bool DebugFlashMode = false;
  int32_t EngineLogSeverity = 99;
  int32_t RemoteDebuggingPort = 0;
  bool FakeMediaDevice = false, FakeMediaUi = false;
  std::wstring LastMyNick, LogHash;
  bool NoContentUpdate = false, DebugClient = false, Landing = false;
  // ---- product constants
  std::wstring ProgramId, ProductTitle, ProductTitle2, ShortName, ShortName2;
  int32_t ProjectId = 0;
  std::wstring MainFormClass, SkinFormClass;
  std::wstring FlashTrustPath;
  uint32_t Features = 0;
  std::vector<TSubstJsData> JsSubstitutions;
  // ---- runtime state
  std::vector<std::unique_ptr<TObject>> Plugins;
  std::vector<std::unique_ptr<TDomainDesc>> DomainList;
  TDomainDesc* CurrentDomain = nullptr;
  bool FirstInstance = false;
  bool CleaningOnRestart = false;
  bool LoggedIn = false;
  // The user cancelled the last credential prompt (read on the engine's IO
  // thread by the probe browser).
  std::atomic<bool> AuthCancelled{false};
  // The stored game login of the current tech world, read once (by the
  // first tab) and again after a switch to another tech world.
  TLoginValues Login;
  bool LoginLoaded = false;
  void LoadLoginOnce();
  // Set by the main form while it exists: starts its cookie-restore timer
  // (a page's domain switch sets the persisted cookies a moment later).
  std::function<void()> StartCookieRestore;
  std::wstring UserIdText, FarmText;
  bool PendingDomainUpdate = false;
  bool HintsEnabled = false;
  bool TerminateOnIdle = false;
  int32_t PumpDepth = 0;
  bool IdleSeen = false;
  std::vector<std::wstring> AllowedCacheList;
  bool HasAllowedCacheList = false;
  HWND MessagingWindow = nullptr;  // the skin form's window
  TBaseClientSkinForm* SkinFormObject = nullptr;
  std::unique_ptr<TBaseDebug> UrlLog, RemoteUrlLog, FlashLog, PartnerUpdateLog;

 private:
  // Builds the domain list of a checked record (no duplicates).
  void BuildDomains(const TDomainsSettings& settings);
  void CheckRequiredValues();

  std::wstring FCommandLine;
  std::wstring FWorldText;
  std::wstring FSystemDriveRoot;
};

// Makes the settings object of a product class and runs its construction.
template <class T>
std::unique_ptr<T> CreateAppSettings() {
  auto settings = std::make_unique<T>();
  settings->AfterConstruction();
  return settings;
}

// The process's settings object (null before ClientMain made it).
TAppSettings* AppSettings();
void SetAppSettings(TAppSettings* settings);

// The client's data and cache folder with the product's suffix (see
// GetDataFolder of ClientUtils).
std::wstring GetDataFolder();

// Raises Exception "ApplicationError".
[[noreturn]] void RaiseApplicationError();
// The UTF-16 text of the shell's translated texts (the seam, else English).
// id: a TClientTextId (generated from the names in ClientTexts.txt) or a
// number from a table of the shell.
std::wstring ClientText(int32_t id);
// Exception-safe message box (the product title as caption when empty).
int ShowClientMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);
