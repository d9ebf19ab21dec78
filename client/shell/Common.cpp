/*
 * Keeps the client's settings in one object: start-up values from the ini file and command line,
 * the list of game domains, and the questions about URLs, versions and pages that build on them.
 * AfterConstruction reads the plain values, loads the domain list into a process-wide cache, turns
 * it into domain descriptors and then throws when a required value is missing. DomainList owns the
 * descriptors while CurrentDomain merely points into it, so the two must change together. A
 * downloaded list later replaces both through SettingsDownloaded, and a visited page can move the
 * current domain. Hooks from ClientSeams are tested before use, so the code also runs where they
 * are not set.
 */
#include "client/shell/Common.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "client/shell/ClientLog.h"
#include "client/shell/ClientSeams.h"
#include "client/shell/ClientUtils.h"
#include "client/shell/EnginesUtil.h"
#include "client/shell/InterprocessWindow.h"
#include "client/shell/SelectLanguage.h"
#include "client/shell/Skin.h"
#include "client/shell/StoredCredentials.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/VersionUtil.h"
#include "net/EncodingUtil.h"

namespace {

const wchar_t LogTag[] = L"TAppSettings";

// ---------------------------------------------------------------- domain cache

TDomainsSettings GDomainsCache;
// The module whose resources hold the built-in list. It counts only while the flag below is set;
// otherwise the running program's own module is used.
HMODULE GBuiltInModule = nullptr;
bool GBuiltInModuleSet = false;

// An empty override means none: the process's real command line and the configClient.xml beside
// the program are used then.
std::wstring GCommandLineOverride;
std::wstring GConfigClientOverride;
// Not owned: SetAppSettings stores the pointer and nothing here deletes the object.
TAppSettings* GAppSettings = nullptr;

// The resource is looked up before the stream is made, so a module without it yields null, which
// LoadDomainsSettings takes as having no built-in list.
std::unique_ptr<TStream> OpenBuiltInSettings() {
  HMODULE module = GBuiltInModuleSet ? GBuiltInModule : GetModuleHandleW(nullptr);
  if (!FindResourceW(module, L"SETTINGS.XML", MAKEINTRESOURCEW(10))) return nullptr;
  return std::make_unique<TResourceStream>(module, L"SETTINGS.XML", MAKEINTRESOURCEW(10));
}

// Parses and checks a stream; false (logged) when it cannot be used.
bool ParseCheckedSettings(TStream& stream, TDomainsSettings& settings, const wchar_t* source) {
  // Parsing goes into a local record, so a refused stream leaves the caller's settings as they
  // were. LoadDomainsSettings depends on this when it passes the cache itself.
  TDomainsSettings parsed;
  if (!ParseSettingsXml(stream, parsed)) return false;
  const std::wstring problem = ValidateDomainsSettings(parsed);
  if (!problem.empty()) {
    GlobalDebug().Error(std::wstring(source) + L" refused: " + problem, LogTag);
    return false;
  }
  settings = std::move(parsed);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- TKeyValueList

std::wstring TKeyValueList::GetValue(const std::wstring& key) const {
  // Linear search with exact, case-sensitive comparison. An absent key and a key stored with empty
  // text both give an empty result.
  for (const auto& item : FItems)
    if (item.first == key) return item.second;
  return std::wstring();
}

// Overwrites in place when the key exists, which keeps keys unique and the order of first
// insertion unchanged.
void TKeyValueList::SetValue(const std::wstring& key, const std::wstring& value) {
  for (auto& item : FItems)
    if (item.first == key) {
      item.second = value;
      return;
    }
  FItems.emplace_back(key, value);
}

// ---------------------------------------------------------------- domain list loading

const std::string& ConfigClientKey() {
  // Reading in LoadDomainsSettings and writing in SettingsDownloaded must use the same key, or a
  // stored list could not be read at the next start.
  static const std::string key = "vel.configClient.2026";
  return key;
}

void SetBuiltInSettingsModuleForTests(HMODULE module) {
  GBuiltInModule = module;
  GBuiltInModuleSet = module != nullptr;
}

void SetConfigClientFileForTests(const std::wstring& path) { GConfigClientOverride = path; }

// Emptying the domain list is what makes the next LoadDomainsSettings read its sources again. The
// digest is set as well because SettingsDownloaded compares it with that of a downloaded list.
void ResetDomainsCache() {
  GDomainsCache = TDomainsSettings();
  GDomainsCache.Digest = EmptyDomainsDigest();
}

// Takes the first source that gives domains: the cache, then the scrambled configClient.xml, then
// the built-in resource. When none does, the caller receives an empty list and no exception from
// here; CheckRequiredValues notices the missing current domain later.
void LoadDomainsSettings(TDomainsSettings& settings) {
  if (GDomainsCache.Domains.empty()) {
    const std::wstring path = GConfigClientOverride.empty() ? GetExeFolder() + L"configClient.xml"
                                                            : GConfigClientOverride;
    if (auto file = OpenFileStream(path, fomRead)) {
      // A damaged file must not stop the start, so exceptions are logged and the cache, still
      // empty, leads on to the built-in list.
      try {
        if (auto plain = ReadScrambledStream(*file, ConfigClientKey()))
          ParseCheckedSettings(*plain, GDomainsCache, L"configClient.xml");
        else
          GlobalDebug().Error(L"configClient.xml is not a valid container", LogTag);
      } catch (const std::exception& e) {
        GlobalDebug().Exception(&e, LogTag);
      }
    }
    // Asks the cache again instead of a result flag, which covers a missing, unreadable, refused
    // or throwing file in one test.
    if (GDomainsCache.Domains.empty()) {
      if (auto builtIn = OpenBuiltInSettings())
        ParseCheckedSettings(*builtIn, GDomainsCache, L"built-in settings.xml");
    }
  }
  settings = GDomainsCache;
}

// ---------------------------------------------------------------- globals

TAppSettings* AppSettings() { return GAppSettings; }
// Hands the same pointer to the language, credential and engine code, which must not be left with
// different objects. A null pointer is passed on like any other.
void SetAppSettings(TAppSettings* settings) {
  GAppSettings = settings;
  SetLanguageDomains(settings);
  SetCredentialKeys(settings);
  SetEngineSettings(settings);
}

// The suffix comes from the settings object, or is empty before one is set. As the first call
// fixes the folder for the whole run, calling this too early would settle on the folder without
// the suffix.
std::wstring GetDataFolder() {
  return GetDataFolder(AppSettings() ? AppSettings()->GetDataFolderSuffix() : std::wstring());
}

void RaiseApplicationError() { throw Exception(L"ApplicationError"); }

// A text hook, when set, replaces the whole table, even for ids it has no text for. An unknown id
// gives an empty string. Entry 1 holds a %s for the caller to fill, and 506 starts with a comma
// because it reads on from 505.
std::wstring ClientText(int32_t id) {
  if (ClientSeams().Text) return ClientSeams().Text(id);
  switch (id) {
    case 1:
      return L"Unable to start application because \"%s\" component failed to load "
             L"Download installation files and reinstall program";
    case 2:
      return L"The client has found problems reaching its servers and will be restarted to "
             L"fix them.";
    case 3: return L"For the new settings to take effect the client will be restarted.";
    case 295: return L"One copy of client is already running, please use it.";
    case 296: return L"Client start canceled";
    case 297:
      return L"You do not have Windows XP Service Pack 2 installed.\r\nAs a result, the game "
             L"client will not operate properly.\r\nPlease download and install Service Pack 2 "
             L"or Service Pack 3.";
    case 298:
      return L"You do not have Windows Service Pack 1 installed.\r\nAs a result, the game "
             L"client will not operate properly.\r\nPlease download and install Service Pack 1.";
    case 505: return L"The program has no rights to modify the files in its own folder";
    case 506: return L", so it cannot continue.";
    case 507:
      return L"You need to install the program in a folder where the program will have rights "
             L"to modify files.";
    case 508: return L"Program execution is impossible";
    case 523: return L"Unknown";
    case 535: return L" Amber Dominion";
    case 536: return L" Amber Dominion";
    case 538: return L"Amber Dominion game client";
    case 524: return L"Character info";
    case 539: return L"Information portal of the online game Amber Dominion";
    case 541: return L"Amber Dominion online game - News";
    case 542: return L"Amber Dominion info portal - Creatures info";
    case 543: return L"Amber Dominion info portal - Items info";
    case 544: return L"Forum for the online game Amber Dominion";
    case 545: return L"MMORPG Amber Dominion armory - Pets infos";
    case 546: return L"MMORPG Amber Dominion armory - Achievements info";
    case 547: return L"achievements info";
    case 548: return L"creatures info";
    case 549: return L"information on pets";
    case 569: return L"items info";
    case 574: return L"Forum";
    case 575: return L"Infoportal";
    case 577: return L"News";
    case 578: return L"All news";
    case 579: return L"In-game graphics";
    case 580: return L"Infoportal graphics update";
    default: return std::wstring();
  }
}

// An empty caption becomes the product title, or stays empty while no settings object exists. The
// box is owned by the calling thread's active window, if there is one, and the result is that of
// MessageBoxW.
int ShowClientMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
  std::wstring title = caption;
  if (title.empty() && AppSettings()) title = AppSettings()->ProductTitle;
  return MessageBoxW(GetActiveWindow(), text.c_str(), title.c_str(), flags | MB_TOPMOST);
}

// ---------------------------------------------------------------- TAppSettings

TAppSettings::~TAppSettings() {
  // Plug-ins go first, while the rest of the settings still exists. The skin form's handler
  // captures this object, so the form must be gone before the object is. CurrentDomain is cleared
  // before the descriptors it points to are freed.
  FreePlugins();
  FreeSkinForm();
  CurrentDomain = nullptr;
  DomainList.clear();
}

// Has to be called before AfterConstruction, which copies the command line once into FCommandLine.
// Empty text brings the real command line back for objects made afterwards.
void TAppSettings::SetCommandLineForTests(const std::wstring& commandLine) {
  GCommandLineOverride = commandLine;
}

// The steps build on each other: the command line gives ShardParam, that decides
// CurrentDomainName, and InitProduct selects the domain by that name. The settings are complete
// only when the last step returns, as the checks near the end may throw.
void TAppSettings::AfterConstruction() {
  TUnicodeIniFile& ini = ClientIni();
  FCommandLine = GCommandLineOverride.empty() ? std::wstring(GetCommandLineW())
                                              : GCommandLineOverride;
  // 1. program and paths
  ExeFolder = GetExeFolder();
  ExeFileName = ExtractFileNamePart(GetExePath());
  PartnerInstallerUrl = L"https://launcher.vel.example/exe/PlayHarborSetup.exe";
  PartnerInstallerPath = ExeFolder + L"PlayHarborSetup.exe";
  LoggedIn = false;
  Plugins.clear();
  // 2. update line, debug level
  const int32_t line = ini.ReadInteger(L"Main", L"UMSLine", 0);
  // Only 1 and 2 are kept. With any other stored value, say 7, the line becomes 0 and the key is
  // deleted and flushed, so the ini does not keep a value the program ignores.
  if (line == 1 || line == 2) {
    UpdateLine = static_cast<uint8_t>(line);
  } else {
    UpdateLine = 0;
    if (ini.ValueExists(L"Main", L"UMSLine")) {
      ini.DeleteKey(L"Main", L"UMSLine");
      ini.FlushToFile();
    }
  }
  DebugLevel = ini.ReadInteger(L"Main", L"Operate", 0);
  // 3. a restart after an update forgets URL logging
  if (IsSwitchPresentIn(FCommandLine, L"/updated") && DebugLevel <= 3) {
    // Must run before DoLogUrls is read in step 6: with the key gone, that read gives its default
    // false in this same run. A failed delete is logged and the start goes on. A DebugLevel above
    // 3 keeps the key.
    try {
      ini.DeleteKey(L"Main", L"DoLogUrls");
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, LogTag);
    }
  }
  // 4. proxy, traffic log, command line
  UserProxy = ini.ReadString(L"Config", L"Proxy", L"");
  const int32_t traffic = ini.ReadInteger(L"Main", L"LogHttpTraffic", 0);
  LogHttpTraffic = (traffic == 1 || traffic == 2) ? static_cast<uint8_t>(traffic) : 0;
  AcceptLanguage = L"ru-RU,ru;q=0.8,en-US;q=0.6,en;q=0.4";
  PartnerWindowClass = L"PlayHarbor.AppMainWindow";
  // Each value is the rest of the first parameter that begins with the prefix: "--shard_str=w1"
  // gives "w1". An absent parameter leaves the value empty, which later code reads as not given.
  UrlParam = GetSwitchValueIn(FCommandLine, L"url:");
  ShardParam = GetSwitchValueIn(FCommandLine, L"--shard_str=");
  FirstLinkParam = GetSwitchValueIn(FCommandLine, L"-firstlink=");
  // 5. current domain name
  CurrentDomainName = !ShardParam.empty() ? ShardParam
                                          : ini.ReadString(L"Main", L"CurrentDomain", L"");
  // The name, from the command line or else from the ini, is dropped when invalid. An empty name
  // matches no host in SelectDomainByHost, so ReloadDomains then falls back to the default domain.
  if (!IsValidCurrentDomain(CurrentDomainName)) CurrentDomainName.clear();
  // 6. further values
  DebugFlashMode = ini.ReadBool(L"Main", L"DebugFlashMode", false);
  EngineLogSeverity = ini.ReadInteger(L"Chrome", L"LogSeverity", 99);
  RemoteDebuggingPort = ini.ReadInteger(L"Chrome", L"RemoteDebuggingPort", 0);
  FakeMediaDevice = ini.ReadBool(L"Chrome", L"UseFakeDeviceForMediaStream", DefaultFakeMediaDevice());
  FakeMediaUi = ini.ReadBool(L"Chrome", L"UseFakeUiForMediaStream", DefaultFakeMediaUi());
  DoLogUrls = ini.ReadBool(L"Main", L"DoLogUrls", false);
  LastMyNick = ini.ReadString(L"Main", L"LastMyNick", L"");
  LogHash = ini.ReadString(L"Main", L"LogHash", L"");
  NoContentUpdate = ini.ReadBool(L"Main", L"NoContentUpdate", false);
  DebugClient = ini.ReadBool(L"Main", L"DebugClient", false);
  Landing = ini.ReadBool(L"Main", L"Landing", false);
  // 7. side logs
  if (DoLogUrls) {
    // Opened only when logging is on at start-up; otherwise this step leaves both pointers
    // untouched, so test them before use.
    UrlLog = std::make_unique<TDebug>(GetCacheUrlLogFileName(), false, false);
    RemoteUrlLog = std::make_unique<TDebug>(GetRemoteUrlLogFileName(), false, false);
    UrlLog->Message(L"Start");
    RemoteUrlLog->Message(L"Start");
  }
  FlashLog = std::make_unique<TDebug>(GetFlashLogFileName(), false, false);
  PartnerUpdateLog = std::make_unique<TDebug>(GetPHUpdateLogFileName(), false, false);
  // 8. system values
  WindowsVersion = GetVersion();
  // Joins the locale id, its primary language, its sublanguage and a fixed tail. For 1049 (0x0419)
  // the low ten bits give 25 and the bits above give 1, so the text is "1049,25,1,1,1".
  const LCID locale = GetSystemDefaultLCID();
  SystemLocaleText = std::to_wstring(locale) + L"," + std::to_wstring(PRIMARYLANGID(LANGIDFROMLCID(locale))) +
                     L"," + std::to_wstring(SUBLANGID(LANGIDFROMLCID(locale))) + L",1,1";
  JsSubstitutions.clear();
  // 9. easy-update list
  if (auto file = OpenFileStream(ExeFolder + L"EasyList.lst", fomRead)) {
    // Lines are converted from UTF-8 and kept whole; IsAllowedCacheEntry takes the path out of
    // each. The flag is set even for an empty file, and restricted entries are then refused just
    // as without a file.
    TRawByteStringList lines;
    lines.LoadFromStream(*file);
    for (int32_t i = 0; i < lines.Count(); ++i) AllowedCacheList.push_back(Utf8ToText(lines.Get(i)));
    HasAllowedCacheList = true;
  }
  // 10. product, 11. checks, 12. fresh side logs
  InitProduct();
  // Has to follow InitProduct, since the current domain and its URL templates exist only after the
  // domains are loaded. It throws on a gap, so the side logs below are deleted only once the
  // settings have passed.
  CheckRequiredValues();
  FlashLog->DeleteLogFile();
  PartnerUpdateLog->DeleteLogFile();
}

// Each gap ends in an exception, so no value is guessed. GetStartUrl prefers the "url:" parameter,
// so with that parameter given the last test passes even when the domain has no StartUrl template.
void TAppSettings::CheckRequiredValues() {
  if (ProgramId.empty() || ProductTitle.empty() || ProductTitle2.empty() || ShortName.empty() ||
      ShortName2.empty() || MainFormClass.empty() || SkinFormClass.empty() || ProjectId == 0)
    RaiseApplicationError();
  if (!CurrentDomain || CurrentDomain->GetUrl(L"PlayerInfoUrl").empty()) RaiseApplicationError();
  if (GetStartUrl().empty()) RaiseApplicationError();
}

void TAppSettings::InitProduct() { ReloadDomains(); }

// The pointer is cleared first because it refers into the list being emptied. Callers must fill
// the templates and select a current domain afterwards. AddDomain throws if two entries share a
// host.
void TAppSettings::BuildDomains(const TDomainsSettings& settings) {
  CurrentDomain = nullptr;
  DomainList.clear();
  for (const TDomainSettings& d : settings.Domains)
    AddDomain(d.Host, d.TechWorldId, d.GameWorldId, d.Caption, d.ShortName);
}

// The order matters: the cache is reset so that the list is really read again, and templates are
// filled after BuildDomains because SetUrlTemplate only reaches descriptors already in DomainList.
// The content cache is cleared before its packages are filled and reset.
void TAppSettings::ReloadDomains() {
  ResetDomainsCache();
  TDomainsSettings settings;
  LoadDomainsSettings(settings);
  BuildDomains(settings);
  // The remembered name is tried first, then the list's default. When neither matches,
  // CurrentDomain stays null and CheckRequiredValues throws during start-up.
  if (!SelectDomainByHost(CurrentDomainName)) SelectDomainByHost(GetDefaultDomainHost());
  FillUrlTemplates();
  if (ClientSeams().CacheClear) ClientSeams().CacheClear();
  FillCachePackages();
  if (ClientSeams().CacheResetPackages) ClientSeams().CacheResetPackages();
}

// Hosts are unique without regard to case; a second "W1" beside "w1" throws. The returned pointer
// stays valid while the list grows, because the list holds owning pointers and not the descriptors
// themselves.
TDomainDesc* TAppSettings::AddDomain(const std::wstring& host, int32_t techWorldId,
                                     int32_t gameWorldId, const std::wstring& caption,
                                     const std::wstring& shortName) {
  for (const auto& d : DomainList)
    if (CompareTextIgnoreCase(d->Host, host) == 0) throw Exception(L"domain already exists");
  auto domain = std::make_unique<TDomainDesc>();
  domain->Host = host;
  domain->TechWorldId = techWorldId;
  domain->GameWorldId = gameWorldId;
  // Taken before the descriptor is added, so it equals its position in the list: the first domain
  // gets 0.
  domain->Index = GetDomainCount();
  domain->Caption = caption;
  domain->ShortName = shortName;
  DomainList.push_back(std::move(domain));
  return DomainList.back().get();
}

// An index out of range gives null, which SettingsDownloaded relies on when it tries the default
// index of a new list.
TDomainDesc* TAppSettings::GetDomain(int32_t index) const {
  if (index < 0 || index >= GetDomainCount()) return nullptr;
  return DomainList[static_cast<size_t>(index)].get();
}

// Without a match the current domain stays as it was, so a caller can try another name next, as
// ReloadDomains does.
bool TAppSettings::SelectDomainByHost(const std::wstring& host) {
  if (host.empty()) return false;
  for (const auto& d : DomainList)
    if (CompareTextIgnoreCase(d->Host, host) == 0) {
      SetCurrentDomain(d.get());
      return true;
    }
  return false;
}

void TAppSettings::SetCurrentDomain(TDomainDesc* domain) {
  CurrentDomain = domain;
  if (!domain) return;
  // Filled from the first domain selected and kept after that, so later switches to another game
  // world do not change it.
  if (FWorldText.empty()) FWorldText = std::to_wstring(domain->GameWorldId);
  if (IsValidCurrentDomain(domain->Host))
    ClientIni().WriteStringDef(L"Main", L"CurrentDomain", domain->Host, L"");
}

// Looks for the whole host, ignoring case. An unknown host or the current one returns before
// anything changes, so repeated calls for the same domain set no pending update and touch no
// cookies.
void TAppSettings::SwitchDomainByHost(const std::wstring& host, bool fromPage) {
  TDomainDesc* target = nullptr;
  for (const auto& d : DomainList)
    if (CompareTextIgnoreCase(d->Host, host) == 0) target = d.get();
  if (!target || target == CurrentDomain) return;
  PendingDomainUpdate = true;
  // Read before the switch, while CurrentDomain still names the old domain. Without an old domain
  // the target's own id is used, so the login is not read again below.
  const int32_t oldTechWorld = CurrentDomain ? CurrentDomain->TechWorldId : target->TechWorldId;
  SetCurrentDomain(target);
  // The persisted cookies go to the new domain: after a page's switch a
  // moment later by the main form (which reloads its main tab then), else
  // at once.
  if (fromPage && StartCookieRestore)
    StartCookieRestore();
  else
    RestoreCookies();
  // The stored login belongs to a tech world.
  if (target->TechWorldId != oldTechWorld) {
    // Clearing the flag is what lets LoadLoginOnce read again. Moving from tech world 1 to 2
    // reloads the login; moving between two domains of world 1 keeps it.
    LoginLoaded = false;
    LoadLoginOnce();
  }
}

void TAppSettings::LoadLoginOnce() {
  if (LoginLoaded) return;
  // Set before loading, so a load that throws is not repeated by the next call.
  LoginLoaded = true;
  Login = LoadLoginValues();
}

// Reads the cache and not DomainList, so the cache must be loaded first. A default index outside
// the list gives an empty host, which selects nothing.
std::wstring TAppSettings::GetDefaultDomainHost() {
  if (GDomainsCache.DefaultIndex < 0 ||
      GDomainsCache.DefaultIndex >= static_cast<int32_t>(GDomainsCache.Domains.size()))
    return std::wstring();
  return GDomainsCache.Domains[static_cast<size_t>(GDomainsCache.DefaultIndex)].Host;
}

std::wstring TAppSettings::GetCurrentShortName() {
  return CurrentDomain ? CurrentDomain->ShortName : std::wstring();
}

// Groups the hosts by game world in order of first appearance. Domains with world ids 1, 2, 1 give
// two worlds, the first with two hosts.
TGameWorlds TAppSettings::GetGameWorlds() {
  TGameWorlds worlds;
  for (const TDomainSettings& d : GDomainsCache.Domains) {
    auto it = std::find_if(worlds.begin(), worlds.end(),
                           [&](const TGameWorld& w) { return w.GameWorldId == d.GameWorldId; });
    if (it == worlds.end()) {
      worlds.push_back(TGameWorld{d.GameWorldId, {}});
      // The iterator is taken anew because push_back may have moved the vector's elements.
      it = worlds.end() - 1;
    }
    it->Hosts.push_back(TextToUtf8(d.Host));
  }
  return worlds;
}

void TAppSettings::SetUrlTemplate(const std::wstring& key, const std::wstring& urlTemplate) {
  // Each domain gets its own copy with the host filled in: "{Domain}/main.php" becomes
  // "w1/main.php" for host w1. Domains added later are not reached.
  for (const auto& d : DomainList) d->SetUrl(key, ReplaceAll(urlTemplate, L"{Domain}", d->Host, false));
}

std::wstring TAppSettings::GetConfigClientFileName() {
  return GConfigClientOverride.empty() ? GetExeFolder() + L"configClient.xml" : GConfigClientOverride;
}

std::wstring TAppSettings::GetCurrentUrl(const std::wstring& key) const {
  return CurrentDomain ? CurrentDomain->GetUrl(key) : std::wstring();
}

// Ignores anything but a 200 answer with a body. A list that passes the checks and differs by
// digest takes effect at once and is also stored for the next start; a refused one changes nothing
// that lasts.
void TAppSettings::SettingsDownloaded(int32_t statusCode, TStream* body) {
  if (statusCode != 200 || !body || body->GetStreamSize() == 0) return;
  GlobalDebug().Debug(L"Got settings", LogTag);
  TDomainsSettings parsed;
  if (!ParseCheckedSettings(*body, parsed, L"downloaded settings.xml")) return;
  if (parsed.Digest == GDomainsCache.Digest) return;
  // The new list is built beside the old one and taken only when its
  // current domain has the templates the client needs; otherwise the old
  // list stays and nothing is stored.
  std::vector<std::unique_ptr<TDomainDesc>> oldList;
  // After the swap oldList owns the former descriptors, so oldCurrent stays valid for the way
  // back. They are freed when this function returns, after which pointers to them held elsewhere
  // must not be used.
  oldList.swap(DomainList);
  TDomainDesc* oldCurrent = CurrentDomain;
  TDomainsSettings oldCache = GDomainsCache;
  const std::wstring current = oldCurrent ? oldCurrent->Host : CurrentDomainName;
  GDomainsCache = parsed;
  BuildDomains(parsed);
  FillUrlTemplates();
  TDomainDesc* next = nullptr;
  // The current host is looked for in the new list so that the user stays on the same domain. Only
  // when it is gone does the list's default take over.
  for (const auto& d : DomainList)
    if (CompareTextIgnoreCase(d->Host, current) == 0) next = d.get();
  if (!next) next = GetDomain(parsed.DefaultIndex);
  if (!next || next->GetUrl(L"PlayerInfoUrl").empty()) {
    GlobalDebug().Error(L"downloaded settings.xml refused: no usable current domain", LogTag);
    // List, pointer and cache go back together. Restoring only some of them would leave
    // CurrentDomain pointing into a freed list, or the cache describing domains that are not in
    // use.
    DomainList.swap(oldList);
    CurrentDomain = oldCurrent;
    GDomainsCache = oldCache;
    return;
  }
  try {
    // Parsing has moved the position, so the body is rewound before the downloaded bytes are
    // scrambled and written. If saving fails it is only logged: the new list still serves this
    // run.
    body->SetPosition(0);
    auto scrambled = WriteScrambledStream(*body, ConfigClientKey());
    auto file = OpenFileStream(GetConfigClientFileName(), fomCreate);
    if (!file) throw Exception(L"Unable to create " + GetConfigClientFileName());
    scrambled->SetPosition(0);
    file->CopyFrom(*scrambled, 0);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
  CurrentDomain = nullptr;
  SetCurrentDomain(next);
  if (ClientSeams().CacheClear) ClientSeams().CacheClear();
  FillCachePackages();
  if (ClientSeams().CacheResetPackages) ClientSeams().CacheResetPackages();
}

// ---------------------------------------------------------------- start URL, pages

std::wstring TAppSettings::GetStartUrl() {
  // A "url:" parameter wins outright. Otherwise "-firstlink=42" turns a start URL ending in
  // "/main.php" into one ending in "/main.php?site_id=42", so the StartUrl template must have no
  // query of its own.
  if (!UrlParam.empty()) return UrlParam;
  const std::wstring start = GetCurrentUrl(L"StartUrl");
  if (!FirstLinkParam.empty()) return start + L"?site_id=" + FirstLinkParam;
  return start;
}

// The host is filled in even when the answer is false, and it keeps a port if the URL has one.
bool TAppSettings::GetGameDomainHost(const std::wstring& url, std::wstring& host) {
  // Whole-label matching: the host itself or a subdomain of a configured
  // host, never a host that merely contains one. A configured host with a
  // port ("127.0.0.1:8080") matches only on that port; one without matches
  // on any.
  host = GetUrlHost(url);
  // Where a host's port begins (npos without one; a bracketed IPv6 address
  // has colons of its own).
  const auto portAt = [](const std::wstring& h) {
    // Only a last colon with no "]" after it starts a port: "[::1]" has none, while "[::1]:8080"
    // has one after the bracket.
    const size_t colon = h.rfind(L':');
    return colon != std::wstring::npos && h.find(L']', colon) == std::wstring::npos ? colon
                                                                                   : std::wstring::npos;
  };
  const std::wstring bare = host.substr(0, portAt(host));
  for (const auto& d : DomainList)
    if (HostMatchesDomain(portAt(d->Host) != std::wstring::npos ? host : bare, d->Host)) return true;
  return false;
}

TGamePageKind TAppSettings::GetPageKind(const std::wstring& url) {
  std::wstring host;
  if (!GetGameDomainHost(url, host)) return gpkNotGame;
  struct TRule {
    std::vector<const wchar_t*> Texts;
    TGamePageKind Kind;
  };
  static const TRule rules[] = {
      {{L"/clan_info.php"}, gpkClan},
      {{L"/world_map.php"}, gpkWorldMap},
      {{L"/user_info.php", L"/persInfo/?login=", L"/riot/userview.html?nick="}, gpkPlayerInfo},
      {{L"/instance_map.php", L"/instance_stat.php"}, gpkInstance},
      {{L"/action_form.php", L"/navigator.php", L"/user_iframe.php?external=1"}, gpkGameForms},
      {{L"/fight_info.php", L"/bg_info.php"}, gpkFight},
      {{L"/info/forum/", L"/info/news/", L"/info/info/", L"/info/library/"}, gpkInfoPortal},
      {{L"/index.php", L"/main.php"}, gpkStart},
      {{L"/artifact_info.php", L"/gift_info.php"}, gpkItem},
      {{L"/achievement_info.php"}, gpkAchievement},
      {{L"/pet_info.php"}, gpkPet},
      {{L"/bot_info.php"}, gpkCreature},
      {{L"/companion_info.php"}, gpkCompanion},
      {{L"/friend_list.php"}, gpkFriends},
      {{L"/effect_info.php"}, gpkEffect},
      {{L"/treasure.php"}, gpkTreasure},
      {{L"/punishment_info.php"}, gpkPunishment},
  };
  // The first matching rule wins and the text may stand anywhere in the URL, query included, so
  // the order of the table counts. A URL with "/world_map.php?back=/main.php" is gpkWorldMap
  // because that rule comes before gpkStart.
  for (const TRule& rule : rules)
    for (const wchar_t* text : rule.Texts)
      if (url.find(text) != std::wstring::npos) return rule.Kind;
  return gpkOther;
}

uint8_t TAppSettings::GetLoginState(const std::wstring& url) {
  // A missing template is empty, and an empty prefix would match every URL, hence the test for it
  // below. The start URL must match exactly, the login URL only at the beginning.
  const std::wstring login = GetCurrentUrl(L"LoginStartUrl2");
  if (url == GetStartUrl()) return 1;
  if (!login.empty() && url.compare(0, login.size(), login) == 0) return 1;
  return 0;
}

// GetGameDomainHost also accepts subdomains, but SwitchDomainByHost wants a configured host in
// full, so a page on a mere subdomain leaves the domain unchanged. The true marks a switch made by
// a page, which may delay the cookies.
void TAppSettings::UpdateDomainFromUrl(const std::wstring& url) {
  std::wstring host;
  if (GetGameDomainHost(url, host)) SwitchDomainByHost(host, true);
}

bool TAppSettings::HasExternalBrowserMarker(const std::wstring& url) {
  // The marker must not be empty, as empty text is found in every URL.
  return url.find(GetExternalBrowserMarker()) != std::wstring::npos;
}

std::wstring TAppSettings::GetLocaleCode() {
  const std::wstring code = GetLanguageOptions().CurrentLanguage();
  return code == L"en" ? L"en-US" : code;
}

void TAppSettings::CopyDataReceived(int32_t command, const std::wstring& /*text*/) {
  GlobalDebug().Debug(L"CopyData command " + std::to_wstring(command), LogTag);
  if (command == 6) BringMainFormToFront();
}

// ---------------------------------------------------------------- update query, versions

std::string TAppSettings::BuildUpdateQuery(bool noVersion) {
  // Indexed by UpdateLine, with anything above 2 sent as the empty name. A request without a
  // version carries -1, and backdisabled is the reverse of TempBackEnabled: 0 when going back is
  // enabled, 1 when it is not.
  static const char* const lines[] = {"", "beta", "alpha"};
  std::string url = TextToCodePage(1251, GetUpdateUrl());
  url += "?project=" + TextToCodePage(1251, GetProjectName());
  url += "&version=" + std::to_string(noVersion ? -1 : GetBuildNumber());
  url += "&revision=" + std::to_string(GetRevision());
  url += "&line=" + std::string(lines[UpdateLine <= 2 ? UpdateLine : 0]);
  url += "&backdisabled=" + std::to_string(1 - (IsTempBackEnabled() ? 1 : 0));
  return url;
}

// Stored under the project's name, so projects sharing an ini keep separate numbers, and flushed
// at once instead of waiting for a later write.
void TAppSettings::SetUpdateVersion(int32_t build) {
  ClientIni().WriteIntegerDef(L"QryUpdateService", GetProjectName(), build, -1);
  ClientIni().FlushToFile();
}

namespace {

// The four numbers of the program's file version; false when unreadable.
bool ReadVersionNumbers(int32_t (&numbers)[4]) {
  std::wstring version, company, product, description;
  if (!GetModuleVersionStrings(GetExePath(), version, company, product, description))
    return false;
  // Missing parts count as 0, so "5.2" gives 5, 2, 0, 0. _wtoi also gives 0 for a part that does
  // not start with a number.
  TUnicodeStringDynArray parts = SplitString(version, L".");
  for (int i = 0; i < 4; ++i)
    numbers[i] = i < static_cast<int>(parts.size()) ? _wtoi(parts[static_cast<size_t>(i)].c_str()) : 0;
  return true;
}

}  // namespace

std::wstring TAppSettings::GetVersionText() {
  int32_t n[4] = {};
  if (!ReadVersionNumbers(n)) return ClientText(ctUnknown);
  if (n[2] == 0) n[2] = GetBuildNumber();
  return std::to_wstring(n[0]) + L"." + std::to_wstring(n[1]) + L"." + std::to_wstring(n[2]);
}

std::wstring TAppSettings::GetFullVersionText() {
  int32_t n[4] = {};
  if (!ReadVersionNumbers(n)) return ClientText(ctUnknown);
  if (n[2] == 0) n[2] = GetBuildNumber();
  if (n[3] == 0) n[3] = GetRevision();
  std::wstring text = std::to_wstring(n[0]) + L"." + std::to_wstring(n[1]) + L"." +
                      std::to_wstring(n[2]) + L"." + std::to_wstring(n[3]);
  if (UpdateLine == 1) text += L" (beta)";
  if (UpdateLine == 2) text += L" (alpha)";
  return text;
}

std::wstring TAppSettings::GetUserAgentSuffix() {
  // Starts with a blank so that it can be appended directly to a user agent. The extopen part
  // appears only for a product with a protocol scheme.
  std::wstring suffix;
  if (!GetProtocolDesc().Scheme.empty()) suffix = L" extopen/1";
  return suffix + L" Client/" + GetVersionText();
}

// ---------------------------------------------------------------- cache helpers

void TAppSettings::ApplyJsSubstitutions(std::unique_ptr<TStream>& content,
                                        const std::string& pathKey) {
  // The content is split into lines only at the first substitution for this path and then shared
  // by the following ones, so each sees the changes of those before it.
  std::vector<std::string> lines;
  bool read = false, matched = false;
  for (const TSubstJsData& subst : JsSubstitutions) {
    if (subst.Path != pathKey) continue;
    matched = true;
    if (!read) {
      std::string bytes(static_cast<size_t>(content->GetStreamSize()), '\0');
      content->SetPosition(0);
      if (!bytes.empty()) content->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      // Accepts both line endings and drops them; the rebuilt text has CR LF between lines and
      // none at the end. "a\r\nb\n" becomes the lines "a" and "b" and is written as "a\r\nb".
      size_t start = 0;
      while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
      }
      read = true;
    }
    // The header line anchors the change: only the first line equal to subst.Line after it is
    // replaced. Both must match a whole line exactly; if either is absent, this substitution
    // changes nothing.
    auto header = std::find(lines.begin(), lines.end(), subst.Header);
    if (header == lines.end()) continue;
    auto target = std::find(header + 1, lines.end(), subst.Line);
    if (target != lines.end()) *target = subst.Replacement;
  }
  // Content of other paths is neither read nor replaced. After a path match the stream is rebuilt
  // even if no line changed.
  if (!matched) return;
  auto replaced = std::make_unique<TMemoryStream>();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
    if (!line.empty()) replaced->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
  }
  replaced->SetPosition(0);
  content = std::move(replaced);
}

// Unrestricted entries pass without a look at the list. GetUrlPath gives a lower-cased path with
// its leading slash and query, so the path passed in must have that form to match.
bool TAppSettings::IsAllowedCacheEntry(const std::string& path, bool restricted) {
  if (!restricted) return true;
  if (!HasAllowedCacheList) return false;
  const std::wstring wanted = Utf8ToText(path);
  for (const std::wstring& line : AllowedCacheList)
    if (GetUrlPath(line) == wanted) return true;
  return false;
}

// ---------------------------------------------------------------- ini accessors

void TAppSettings::AddPlugin(std::unique_ptr<TObject> plugin) { Plugins.push_back(std::move(plugin)); }

// Freed one by one in the order added. The entries stay in the list as null until the last is
// gone, so a destructor that walks the list meets null and not a freed plug-in.
void TAppSettings::FreePlugins() {
  for (auto& plugin : Plugins) plugin.reset();
  Plugins.clear();
}

void TAppSettings::SetUpdateLine(int32_t line) {
  UpdateLine = (line == 1 || line == 2) ? static_cast<uint8_t>(line) : 0;
  ClientIni().WriteIntegerDef(L"Main", L"UMSLine", UpdateLine, 0);
  ClientIni().FlushToFile();
}

// Also enables going back to an earlier version, so the next update query carries backdisabled=0
// together with the new line.
void TAppSettings::SwitchUpdateLine(int32_t line) {
  SetUpdateLine(line);
  SetTempBackEnabled(true);
}

bool TAppSettings::IsTempBackEnabled() { return ClientIni().ReadBool(L"Main", L"TempBackEnabled", false); }

void TAppSettings::SetTempBackEnabled(bool value) {
  ClientIni().WriteBoolDef(L"Main", L"TempBackEnabled", value, false);
  ClientIni().FlushToFile();
}

std::wstring TAppSettings::GetChatPanelHeights() {
  // The same default text stands in SetChatPanelHeights; change both together.
  return ClientIni().ReadString(L"Main", L"ChatPanelHeights", L"200;1;360");
}

void TAppSettings::SetChatPanelHeights(const std::wstring& text) {
  ClientIni().WriteStringDef(L"Main", L"ChatPanelHeights", text, L"200;1;360");
}

void TAppSettings::SetDoLogUrls(bool value) {
  // An unchanged value does not touch the ini. A changed one alters the flag and the stored entry
  // only; the log files themselves are opened in AfterConstruction.
  if (value == DoLogUrls) return;
  DoLogUrls = value;
  ClientIni().WriteBoolDef(L"Main", L"DoLogUrls", value, false);
}

void TAppSettings::SetLastMyNick(const std::wstring& nick) {
  if (nick == LastMyNick) return;
  LastMyNick = nick;
  ClientIni().WriteStringDef(L"Main", L"LastMyNick", nick, L"");
}

void TAppSettings::SetLogHash(const std::wstring& hash) {
  if (hash == LogHash) return;
  LogHash = hash;
  ClientIni().WriteStringDef(L"Main", L"LogHash", hash, L"");
}

bool TAppSettings::IsEngineStartupDialog() { return ClientIni().ReadBool(L"Chrome", L"StartupDialog", false); }

std::wstring TAppSettings::GetSettingsRegistryKey() {
  return L"Software\\Quarrystone\\Proj" + std::to_wstring(ProjectId);
}

std::wstring TAppSettings::GetSystemDriveRoot() {
  // Worked out once and kept. The trailing slash is needed because GetVolumeInformationW expects a
  // root such as "c:\", not a bare drive.
  if (FSystemDriveRoot.empty()) {
    std::wstring drive = GetEnvVar(L"SystemDrive");
    if (drive.empty()) drive = L"c:";
    FSystemDriveRoot = IncludeTrailingSlash(drive);
  }
  return FSystemDriveRoot;
}

void TAppSettings::WriteFlashConfig() {
  static const std::string content = "EOLUinstallDisable=1\r\nAllowListUrlPattern=*:*\r\n";
  const std::wstring folder =
      GetDataFolder() + L"\\Pepper Data\\Shockwave Flash\\System";
  ForceFolder(folder);
  const std::wstring path = folder + L"\\mms.cfg";
  if (auto existing = OpenFileStream(path, fomRead)) {
    // The size is compared first so that the buffer fits the file exactly. An identical file is
    // left alone; a different or missing one is written whole. Failures are logged and not thrown.
    if (existing->GetStreamSize() == static_cast<int64_t>(content.size())) {
      std::string bytes(content.size(), '\0');
      existing->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      if (bytes == content) return;
    }
  }
  auto file = OpenFileStream(path, fomCreate);
  if (!file) {
    GlobalDebug().Error(L"Unable to create " + path, LogTag);
    return;
  }
  if (file->Write(content.data(), static_cast<int32_t>(content.size())) !=
      static_cast<int32_t>(content.size()))
    GlobalDebug().Error(L"Unable to write " + path, LogTag);
}

std::wstring TAppSettings::EncodeNickForUrl(const std::wstring& nick) {
  // The nick is encoded as code page 1251 bytes, not UTF-8: Cyrillic capital A, byte 0xC0, becomes
  // "%C0", and a blank becomes "%20".
  return Utf8ToText(PercentEncodeSet(TextToCodePage(1251, nick), TByteSet()));
}

// Drops everything up to the first "//" and from the first "?" or "#" on. Without either the rest
// is returned whole, in its original case.
std::wstring TAppSettings::GetUrlHostPath(const std::wstring& url) {
  std::wstring rest = url;
  const size_t slashes = rest.find(L"//");
  if (slashes != std::wstring::npos) rest = rest.substr(slashes + 2);
  return rest.substr(0, rest.find_first_of(L"?#"));
}

bool TAppSettings::IsProtocolLaunch() {
  const std::wstring scheme = GetProtocolDesc().Scheme;
  if (scheme.empty()) return false;
  const std::wstring prefix = scheme + L"://";
  const std::wstring value = GetSwitchValueIn(FCommandLine, prefix);
  return !value.empty();
}

std::wstring TAppSettings::GetProtocolCommand() {
  const std::wstring scheme = GetProtocolDesc().Scheme;
  if (scheme.empty()) return std::wstring();
  return GetSwitchValueIn(FCommandLine, scheme + L"://");
}

// ---------------------------------------------------------------- messages

bool TAppSettings::HandleMessageOnce() {
  // Read before the message is handled, so the call that meets WM_QUIT still returns true and the
  // next one returns false.
  const bool terminating = ApplicationTerminated();
  // Dispatching a message can lead back into this method, so the depth counts the nested calls now
  // running.
  ++PumpDepth;
  IdleSeen = false;
  MSG message;
  if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      MarkApplicationTerminated();
    } else {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } else {
    // Checked only when the queue is empty, so waiting messages are dealt with before the
    // application is marked as terminated.
    if (TerminateOnIdle) MarkApplicationTerminated();
    IdleSeen = true;
  }
  --PumpDepth;
  // The short pause keeps a loop around this method from using a whole processor core while idle;
  // after a handled message there is none.
  if (IdleSeen) Sleep(1);
  return !terminating;
}

void TAppSettings::BringMainFormToFront() {
  // Does nothing until the program supplies a main form window. A minimised window is restored
  // before it is shown and raised.
  HWND window = ClientSeams().MainFormWindow ? ClientSeams().MainFormWindow() : nullptr;
  if (!window) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  if (GetForegroundWindow() != window) {
    DWORD timeout = 0;
    // Windows may refuse SetForegroundWindow while its lock timeout runs, so the timeout is saved,
    // set to 0 for the call and put back. The value itself travels in the pointer argument, hence
    // the casts, and without SPIF_UPDATEINIFILE it is not written to the user's profile.
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), SPIF_SENDCHANGE);
  }
  SetActiveWindow(window);
  SetFocus(window);
}

void TAppSettings::CreateSkinForm() {
  if (SkinFormObject) return;
  // The handler captures this object, so the form must not outlive it; the destructor calls
  // FreeSkinForm for that reason.
  TInterprocessHandler handler = [this](int32_t command, const std::wstring& text) {
    CopyDataReceived(command, text);
  };
  SkinFormObject = SkinFormClass == L"TSkinForm"
                       ? new TSkinForm(GetWindowClassName(), std::move(handler))
                       : new TBaseClientSkinForm(GetWindowClassName(), std::move(handler));
  // C++ does not call this by itself as part of new, so it is called by hand, before the window
  // handle is read and the form is made known to others.
  SkinFormObject->AfterConstruction();
  MessagingWindow = SkinFormObject->Handle();
  SetSkinForm(SkinFormObject);
}

void TAppSettings::FreeSkinForm() {
  if (!SkinFormObject) return;
  // The shared pointer is cleared before the form is freed, and only if it still names this form,
  // so another form set in the meantime stays.
  if (SkinForm() == SkinFormObject) SetSkinForm(nullptr);
  vcl::TComponent::Free(SkinFormObject);
  SkinFormObject = nullptr;
  MessagingWindow = nullptr;
}

// ---------------------------------------------------------------- further product questions

std::wstring TAppSettings::RemoveExternalBrowserMarker(const std::wstring& url) {
  // Takes the marker out with its separator and keeps the URL well formed. With marker "m=1",
  // "p?a=2&m=1#t" becomes "p?a=2#t", and "p?m=1&a=2" becomes "p?a=2" because the following "&"
  // turns into "?".
  const std::wstring marker = GetExternalBrowserMarker();
  for (const wchar_t* sep : {L"&", L"?"}) {
    const size_t at = url.find(sep + marker);
    if (at == std::wstring::npos) continue;
    const size_t end = at + 1 + marker.size();
    // The marker must end at "&", "#" or the end of the URL. "m=10" is thus a different parameter
    // and is left in place.
    if (end < url.size() && url[end] != L'&' && url[end] != L'#') continue;
    std::wstring rest = url.substr(end);
    if (*sep == L'?' && !rest.empty() && rest[0] == L'&') rest[0] = L'?';
    return url.substr(0, at) + rest;
  }
  return url;
}

bool TAppSettings::IsSocialLoginUrl(const std::wstring& url) {
  static const wchar_t* const locations[] = {L"oauth.social-a.example/", L"login.social-b.example/",
                                             L"connect.social-c.example/", L"id.social-d.example/"};
  // The query is cut off first, so a login address carried there as a return target does not
  // count. A URL with the external browser marker counts as well.
  const std::wstring hostPath = GetUrlHostPath(url);
  for (const wchar_t* location : locations)
    if (hostPath.find(location) != std::wstring::npos) return true;
  return HasExternalBrowserMarker(url);
}

std::wstring TAppSettings::GetBlockProbeUrl() { return L"https://cdn.vel.example/torrents/settings.xml"; }

std::wstring TAppSettings::GetNickScript() {
  const std::wstring expression = GetLoginFieldName(3);
  // Without the script hook there is nothing to build. The "if" put around the script keeps the
  // page from reporting a nick while the expression is empty.
  if (!ClientSeams().BuildClientAlertScript) return std::wstring();
  return L"if (" + expression + L") " +
         Utf8ToText(ClientSeams().BuildClientAlertScript("Nick:", TextToUtf8(expression)));
}

std::wstring TAppSettings::GetVolumeIdText() {
  constexpr uint32_t mask = 0x5A17C3E9;
  DWORD serial = 0;
  // Keeps Windows from showing its own error box when the drive is not ready. The mode belongs to
  // the whole process, so the old one is put back right after the call.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  const BOOL ok = GetVolumeInformationW(GetSystemDriveRoot().c_str(), nullptr, 0, &serial, nullptr,
                                        nullptr, nullptr, 0);
  SetErrorMode(old);
  if (!ok) return std::wstring();
  wchar_t text[16];
  // Eight upper-case hex digits of the serial XOR the mask; serial 0 gives "5A17C3E9". Changing
  // the mask would change the text for each volume. A failed query returned empty text above.
  swprintf(text, 16, L"%08X", static_cast<unsigned>(serial ^ mask));
  return text;
}

void TAppSettings::CheckPageSignals(const std::wstring& url) {
  auto signal = [](TPageSignal kind) {
    if (ClientSeams().PageSignal) ClientSeams().PageSignal(kind);
  };
  // The two feature groups are independent, and each sends at most one signal per URL. A
  // statistics page of an instance without "finish=1" sends none.
  if (Features & cfInstancePageSignals) {
    if (url.find(L"/instance.php") != std::wstring::npos)
      signal(TPageSignal::InstanceEntered);
    else if (url.find(L"/instance_stat.php") != std::wstring::npos &&
             url.find(L"finish=1") != std::wstring::npos)
      signal(TPageSignal::InstanceFinished);
  }
  if (Features & cfFightSignals) {
    if (url.find(L"/fight.php") != std::wstring::npos)
      signal(TPageSignal::FightStarted);
    else if (url.find(L"/fight_finish.php") != std::wstring::npos)
      signal(TPageSignal::FightFinished);
  }
}

std::wstring TAppSettings::ChooseIniSection(const std::wstring& section, bool useFallback,
                                            const std::wstring& fallback) {
  // The fallback is taken only when the wanted section is absent and the fallback exists. With
  // neither present the wanted name is returned, so a later write creates that section.
  if (useFallback && !ClientIni().SectionExists(section) && ClientIni().SectionExists(fallback))
    return fallback;
  return section;
}

void TAppSettings::ApplyPendingDomainUpdate() {
  if (!PendingDomainUpdate) return;
  // Cleared before the update runs, so a domain switch during the update sets it again and is not
  // lost.
  PendingDomainUpdate = false;
  if (ClientSeams().RunContentUpdate) ClientSeams().RunContentUpdate();
}
