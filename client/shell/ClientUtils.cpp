/*
 * Gives the client shell its common helpers: paths beside the program, command line switches, URL
 * and byte string work, small window and time functions, the application message hook and the
 * refresh of the address rules. Many of them come in pairs, where one function holds the logic and
 * takes the command line, time or version record as an argument, and its sibling feeds it the live
 * value. The data folder is worked out once and then remembered, and the application handlers live
 * between CreateAppHandlers and FreeAppHandlers. Address rules that arrive over HTTP pass through
 * the DNS cache first, then go to disk and to the engine's own cache.
 */
#include "client/shell/ClientUtils.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <random>

#include "client/browser/CEFUtil.h"
#include "client/shell/ClientSeams.h"
#include "common/DebugUtil.h"
#include "common/HasherUtil.h"
#include "common/ShellUtil.h"
#include "net/DNSCacheUtil.h"
#include "common/FileUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

// ---------------------------------------------------------------- folders and files

std::wstring CombinePath(const std::wstring& folder, const std::wstring& name) {
  return IncludeTrailingSlash(folder) + name;
}

std::wstring GetIniFileName() { return ReplaceExtension(GetExePath(), L".ini"); }
std::wstring GetLogFileName() { return ReplaceExtension(GetExePath(), L".log"); }
std::wstring GetPHUpdateLogFileName() { return ReplaceExtension(GetExePath(), L".PHUpdateLog"); }
std::wstring GetFlashLogFileName() { return ReplaceExtension(GetExePath(), L".FlashLog"); }
std::wstring GetCacheUrlLogFileName() { return ReplaceExtension(GetExePath(), L".CacheUrl"); }
std::wstring GetRemoteUrlLogFileName() { return ReplaceExtension(GetExePath(), L".RemoteUrl"); }

namespace {

std::wstring GDataFolder;
std::wstring GTempOverride;

std::wstring RoamingFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, buffer) != S_OK) return std::wstring();
  return buffer;
}

}  // namespace

// The first call fixes the folder for the rest of the run; later calls get the same path even if
// they pass another suffix. For Client.exe and the suffix "2" the first choice is Client2\Cache
// below the temp folder, and the roaming profile is used only when that folder cannot be made.
std::wstring GetDataFolder(const std::wstring& suffix) {
  if (!GDataFolder.empty()) return GDataFolder;
  std::wstring name = ExtractFileNamePart(GetExePath());
  name = ReplaceExtension(name, L"") + suffix;
  std::wstring temp = GTempOverride.empty() ? GetTempFolder() : GTempOverride;
  std::wstring candidate = IncludeTrailingSlash(temp) + name + L"\\Cache";
  if (!ForceFolder(candidate))
    candidate = IncludeTrailingSlash(RoamingFolder()) + L"Quarrystone\\" + name + L"\\Cache";
  GDataFolder = candidate;
  return GDataFolder;
}

// Forgets the remembered folder, so the next GetDataFolder works it out again; an empty override
// goes back to the system's temp folder.
void ResetDataFolderForTests(const std::wstring& tempOverride) {
  GDataFolder.clear();
  GTempOverride = tempOverride;
}

// ---------------------------------------------------------------- command line

namespace {

// Makes "/name" and "-name" compare equal. Only the first character changes, so later slashes in a
// value or path are kept.
std::wstring DashForm(const std::wstring& s) {
  if (!s.empty() && s[0] == L'/') return L"-" + s.substr(1);
  return s;
}

}  // namespace

// Counts from 1 because parameter 0 is the program itself. The whole parameter has to match,
// including case: "/updateonly" answers to "-updateonly", but "-updateonly2" and "-UpdateOnly" do
// not.
bool IsSwitchPresentIn(const std::wstring& commandLine, const std::wstring& switchText) {
  const std::wstring wanted = DashForm(switchText);
  const int32_t count = CommandLineParamCountOf(commandLine);
  for (int32_t i = 1; i <= count; ++i)
    if (DashForm(CommandLineParamOf(commandLine, i)) == wanted) return true;
  return false;
}

// The first parameter that starts with the prefix wins: "-lang=de" with the prefix "-lang=" gives
// "de". Slash and dash are not treated as equal here, unlike in IsSwitchPresentIn. A missing
// switch and a switch with nothing after the prefix both give an empty text, so HasSwitchValue is
// false for both.
std::wstring GetSwitchValueIn(const std::wstring& commandLine, const std::wstring& prefix) {
  const int32_t count = CommandLineParamCountOf(commandLine);
  for (int32_t i = 1; i <= count; ++i) {
    std::wstring param = CommandLineParamOf(commandLine, i);
    if (param.compare(0, prefix.size(), prefix) == 0 && param.size() >= prefix.size())
      return param.substr(prefix.size());
  }
  return std::wstring();
}

bool IsSwitchPresent(const std::wstring& switchText) {
  return IsSwitchPresentIn(GetCommandLineW(), switchText);
}

std::wstring GetSwitchValue(const std::wstring& prefix) {
  return GetSwitchValueIn(GetCommandLineW(), prefix);
}

bool HasSwitchValue(const std::wstring& prefix) { return !GetSwitchValue(prefix).empty(); }

// ---------------------------------------------------------------- URLs and byte strings

std::wstring AddRandomQueryParam(const std::wstring& url) {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> range(0, 2147483646);
  // An existing query is extended and a URL without one gets its first: "a.com/x?y=1" becomes
  // "a.com/x?y=1&123", and "a.com/x" becomes "a.com/x?123". The search starts at index 1, so a
  // leading question mark does not count as a query.
  const size_t q = url.find(L'?', 1);
  const wchar_t* sep = (q != std::wstring::npos && !url.empty()) ? L"&" : L"?";
  return url + sep + std::to_wstring(range(generator));
}

namespace {

// Start and end of the host part of a URL.
void HostBounds(const std::wstring& url, size_t& start, size_t& end) {
  const size_t slashes = url.find(L"//");
  start = slashes == std::wstring::npos ? 0 : slashes + 2;
  end = url.find(L'/', start);
  if (end == std::wstring::npos) end = url.size();
}

}  // namespace

std::wstring GetUrlHost(const std::wstring& url) {
  size_t start = 0, end = 0;
  HostBounds(url, start, end);
  return LowerCaseText(url.substr(start, end - start));
}

// The path keeps its leading slash and the query, in lower case; a URL that ends with its host
// gives an empty text.
std::wstring GetUrlPath(const std::wstring& url) {
  size_t start = 0, end = 0;
  HostBounds(url, start, end);
  if (end >= url.size()) return std::wstring();
  return LowerCaseText(url.substr(end));
}

std::wstring GetUrlFileExt(const std::wstring& url) {
  // Only the path counts: a URL without one (its host has dots) has none.
  size_t start = 0, end = 0;
  HostBounds(url, start, end);
  std::wstring path = url.substr(end);
  // The query is cut off before the last slash and dot are searched, since it may contain both:
  // "/a.b/Pic.PNG?v=1.2" gives ".PNG". The case is kept, unlike in GetUrlHost and GetUrlPath.
  path = path.substr(0, path.find(L'?'));
  const size_t slash = path.rfind(L'/');
  std::wstring segment = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = segment.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : segment.substr(dot);
}

bool HostMatchesDomain(const std::wstring& host, const std::wstring& domain) {
  if (host.empty() || domain.empty()) return false;
  const std::wstring h = LowerCaseText(host), d = LowerCaseText(domain);
  if (h == d) return true;
  return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
         h[h.size() - d.size() - 1] == L'.';
}

std::string PercentEncodeSet(const std::string& bytes, const TByteSet& reserved) {
  return PercentEncode(bytes, reserved);
}

std::string PercentEncode(const std::string& bytes) {
  static const TByteSet reserved = [] {
    TByteSet set;
    for (char c : std::string("%&*+<=>?[]")) set.set(static_cast<uint8_t>(c));
    return set;
  }();
  return PercentEncodeSet(bytes, reserved);
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An escape that is cut short or
// has no hex digits is copied unchanged: "%41%4" gives "A%4". A plus sign stays a plus sign.
std::string PercentDecode(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int hi = HexDigitValue(static_cast<uint8_t>(bytes[i + 1]));
      const int lo = HexDigitValue(static_cast<uint8_t>(bytes[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += bytes[i];
  }
  return out;
}

// Takes "a" from "a;b;c" and leaves "b;c" in source. When the separator is empty or not found,
// source is untouched and the result is empty, so the last piece has to be read from source
// itself. An empty token looks the same in the result, but source does get shorter.
std::string SplitOffAnsiToken(const std::string& separator, std::string& source) {
  const size_t at = separator.empty() ? std::string::npos : source.find(separator);
  if (at == std::string::npos) return std::string();
  std::string token = source.substr(0, at);
  source.erase(0, at + separator.size());
  return token;
}

// Accepts a relative name with forward slashes, such as "img/a.png", and also an empty name.
// Refused are a leading slash or backslash, control and non-ASCII bytes, the listed marks, and a
// "." or ".." segment anywhere, as in "img/../a".
bool IsSafeFileName(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (bytes[0] == '/' || bytes[0] == '\\') return false;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b >= 0x80) return false;
    if (std::string("%&*+<>?:\\").find(c) != std::string::npos) return false;
  }
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('/', start);
    // The last segment has no slash after it; taking the end of the text puts start one past the
    // size, which ends the loop.
    if (end == std::string::npos) end = bytes.size();
    const std::string segment = bytes.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string AnsiUpperCaseAscii(const std::string& bytes) { return AsciiUpperCaseRaw(bytes); }

// On false, rest keeps its former value; on true it may be empty, when the text equals the prefix.
bool SplitAfterPrefix(const std::wstring& text, const std::wstring& prefix, std::wstring& rest) {
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) return false;
  rest = text.substr(prefix.size());
  return true;
}

// ---------------------------------------------------------------- small helpers

int32_t NotIfNegative(int32_t n) { return n >= 0 ? n : -n - 1; }

// An empty hook means the real shell call is made; a filled one takes its place and supplies the
// result of ShellOpenFolder.
std::function<bool(HWND owner, const std::wstring& folder)>& ShellOpenFolderForTests() {
  static std::function<bool(HWND owner, const std::wstring& folder)> hook;
  return hook;
}

bool ShellOpenFolder(HWND owner, const std::wstring& folder, bool create) {
  const std::wstring path = IncludeTrailingSlash(folder);
  if (create) ForceFolder(path);
  if (ShellOpenFolderForTests()) return ShellOpenFolderForTests()(owner, path);
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; lower values are error codes, not
  // handles.
  return result > 32;
}

// The menu is passed as the owner and frees the item, so the caller may keep the returned pointer
// only while the menu lives and must not delete it.
vcl::TMenuItem* AddPopupMenuItem(vcl::TPopupMenu* menu, const std::wstring& caption, bool isDefault,
                                 vcl::TNotifyEvent onClick) {
  auto* item = new vcl::TMenuItem(menu);
  item->SetCaption(caption);
  item->SetDefault(isDefault);
  if (onClick) item->OnClick = std::move(onClick);
  menu->Items()->Add(item);
  return item;
}

std::function<void(const FLASHWINFO& info)>& FlashWindowForTests() {
  static std::function<void(const FLASHWINFO& info)> hook;
  return hook;
}

void FlashMainWindow(int32_t interval) {
  const DWORD timeout = interval > 0 ? static_cast<DWORD>(interval) : 1000;
  // The slot is asked first, then the application's own main form. HandleAllocated is checked
  // before Handle because reading Handle would otherwise create the window just to flash it.
  HWND mainWindow = ClientSeams().MainFormWindow ? ClientSeams().MainFormWindow() : nullptr;
  if (!mainWindow) {
    vcl::TCustomForm* form = vcl::Application ? vcl::Application->MainForm() : nullptr;
    if (form && form->HandleAllocated()) mainWindow = form->Handle();
  }
  for (HWND window : {mainWindow, vcl::Application ? vcl::Application->Handle() : nullptr}) {
    if (!window) continue;
    FLASHWINFO info{sizeof info, window, FLASHW_ALL | FLASHW_TIMERNOFG, 20, timeout};
    if (FlashWindowForTests())
      FlashWindowForTests()(info);
    else
      FlashWindowEx(&info);
  }
}

TDateTime DateOfDayTimeAt(const std::wstring& timeText, TDateTime now) {
  const TDateTime today = std::floor(now);
  const size_t colon = timeText.find(L':');
  if (colon == std::wstring::npos) return today;
  std::wstring hourText = timeText.substr(0, colon);
  // If the part before the colon is only blanks, this erase empties it; the search in the next
  // step then finds nothing, and npos + 1 wraps to 0, a valid position in an empty string.
  hourText.erase(0, hourText.find_first_not_of(L' '));
  hourText.erase(hourText.find_last_not_of(L' ') + 1);
  if (hourText.empty() || hourText.size() > 2) return today;
  int hour = 0;
  for (wchar_t c : hourText) {
    if (c < L'0' || c > L'9') return today;
    hour = hour * 10 + (c - L'0');
  }
  if (hour > 23) return today;
  const double dayPart = now - today;
  if (dayPart > hour / 24.0 + 0.5) return today + 1;
  if (dayPart < hour / 24.0 - 0.5) return today - 1;
  return today;
}

TDateTime DateOfDayTime(const std::wstring& timeText) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  TDateTime now = 0;
  TryMakeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, now);
  return DateOfDayTimeAt(timeText, now);
}

// The unsigned subtraction stays right when the tick counter wraps between the two readings: then
// = 0xFFFFFFFB and now = 5 gives 10.
bool TimeElapsed(uint32_t now, uint32_t then, uint32_t span) {
  return static_cast<uint32_t>(now - then) >= span;
}

uint16_t NormalizeHotKey(uint16_t shortcut) {
  constexpr uint16_t shift = 0x2000, ctrl = 0x4000, alt = 0x8000;
  if (shortcut == 0) return 0;
  // Ctrl or Shift alone is widened to Ctrl+Shift, so 0x4041 and 0x2041 both become 0x6041. A key
  // without modifiers gets Alt, so 0x0041 becomes 0x8041. Ctrl together with Alt is refused with
  // 0, the same value as for no hot key, while Alt+Shift passes unchanged.
  if ((shortcut & ctrl) && !(shortcut & alt) && !(shortcut & shift)) shortcut |= shift;
  if ((shortcut & shift) && !(shortcut & ctrl) && !(shortcut & alt)) shortcut |= ctrl;
  if ((shortcut & ctrl) && (shortcut & alt)) return 0;
  if (!(shortcut & (shift | ctrl | alt))) shortcut |= alt;
  return shortcut;
}

// ---------------------------------------------------------------- Windows version

bool IsXpWithoutServicePack2Of(const OSVERSIONINFOEXW& info) {
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT || info.dwMajorVersion != 5 ||
      info.dwMinorVersion != 1)
    return false;
  const std::wstring sp = info.szCSDVersion;
  // An empty service pack text means none is installed, so it counts as being without Service Pack
  // 2, as does "Service Pack 1".
  return sp != L"Service Pack 2" && sp != L"Service Pack 3" && sp != L"Service Pack 4";
}

bool IsVistaWithoutServicePack1Of(const OSVERSIONINFOEXW& info) {
  // Version 6.0 is shared by all Vista releases, so the build number decides: 6000 is the first
  // release and Service Pack 1 reports 6001.
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6 &&
         info.dwMinorVersion == 0 && info.dwBuildNumber <= 6000;
}

bool IsXpWithoutServicePack2() {
  OSVERSIONINFOEXW info{};
  GetOSVersionInfo(info);
  return IsXpWithoutServicePack2Of(info);
}

bool IsVistaWithoutServicePack1() {
  OSVERSIONINFOEXW info{};
  GetOSVersionInfo(info);
  return IsVistaWithoutServicePack1Of(info);
}

// ---------------------------------------------------------------- application hooks

namespace {

TAppHandlers* GAppHandlers = nullptr;

}  // namespace

// Both callbacks must be callable, because OnRestoreHandler calls them without testing. The timer
// is owned by this object and freed with it, which matches the lifetime of the this pointer
// captured in the handlers. It is created switched off and ticks only after StartPump.
TAppHandlers::TAppHandlers(vcl::TComponent* owner, std::function<bool()> updatePhaseRunning,
                           std::function<void()> showSplashAgain)
    : vcl::TCustomApplicationEvents(owner),
      FUpdatePhaseRunning(std::move(updatePhaseRunning)),
      FShowSplashAgain(std::move(showSplashAgain)) {
  OnMessage = [this](MSG& msg, bool& handled) { OnMessageHandler(msg, handled); };
  OnRestore = [this](TObject* sender) { OnRestoreHandler(sender); };
  FPumpTimer = new vcl::TTimer(this);
  FPumpTimer->SetEnabled(false);
  FPumpTimer->SetInterval(10);
  FPumpTimer->SetOnTimer([](TObject*) {
    // A tick can come before the engine's container exists or after it is gone; it then does
    // nothing.
    if (CefContainerExists()) DoCefMessageLoopWork();
  });
}

void TAppHandlers::StartPump() { FPumpTimer->SetEnabled(true); }

// While the engine container exists, this handler does the application loop's work for each
// message itself: the filters, then translation and dispatch. Without the container it returns
// with handled untouched, and the normal loop goes on.
void TAppHandlers::OnMessageHandler(MSG& msg, bool& handled) {
  if (!CefContainerExists()) return;
  vcl::TApplication* app = vcl::Application;
  // The filters run in order and the first that consumes the message stops the chain, so neither
  // the tab key hook nor the window procedure sees that message.
  if (!app->IsPreProcessMessage(msg) && !app->IsHintMsg(msg) && !app->IsMDIMsg(msg) &&
      !app->IsKeyMsg(msg) && !app->IsDlgMsg(msg)) {
    if (TabListHandleKey) TabListHandleKey(msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The message has been dealt with by now, so it is blanked and marked as handled; otherwise the
  // application loop would dispatch it a second time.
  msg.message = WM_NULL;
  handled = true;
}

void TAppHandlers::OnRestoreHandler(TObject*) {
  // With a main form present there is no splash to bring back, and the update phase callback is
  // not even asked.
  if (vcl::Application->MainForm() || !FUpdatePhaseRunning()) return;
  ShowWindowNoAnimation(vcl::Application->Handle(), SW_RESTORE);
  FShowSplashAgain();
}

TAppHandlers* AppHandlers() { return GAppHandlers; }

// While handlers exist, a further call changes nothing and its callbacks are not used; new ones
// take effect only after FreeAppHandlers.
void CreateAppHandlers(std::function<bool()> updatePhaseRunning,
                       std::function<void()> showSplashAgain) {
  if (!GAppHandlers)
    GAppHandlers = new TAppHandlers(nullptr, std::move(updatePhaseRunning),
                                    std::move(showSplashAgain));
}

void FreeAppHandlers() {
  TAppHandlers* handlers = GAppHandlers;
  // The pointer is cleared before the delete, so AppHandlers() gives null while the destructor
  // runs, and a second call deletes nothing.
  GAppHandlers = nullptr;
  delete handlers;
}

bool IsWindowAnimationOn() {
  ANIMATIONINFO info{};
  info.cbSize = sizeof(info);
  static_assert(sizeof(ANIMATIONINFO) == 8);
  // A failed query counts as animation off, which makes ShowWindowNoAnimation leave the setting
  // alone.
  return SystemParametersInfoW(SPI_GETANIMATION, sizeof(info), &info, 0) && info.iMinAnimate != 0;
}

void SetWindowAnimation(bool on) {
  ANIMATIONINFO info{};
  info.cbSize = sizeof(info);
  info.iMinAnimate = on ? 1 : 0;
  // The last argument 0 changes the setting for the running session only, without writing it to
  // the user's profile or broadcasting the change.
  SystemParametersInfoW(SPI_SETANIMATION, sizeof(info), &info, 0);
}

void ShowWindowNoAnimation(HWND window, int showCommand) {
  // The animation setting belongs to the whole desktop, so it is switched off just around the one
  // call. If it was off already, this early path keeps the code below from turning it on.
  if (!IsWindowAnimationOn()) {
    ShowWindow(window, showCommand);
    return;
  }
  SetWindowAnimation(false);
  ShowWindow(window, showCommand);
  SetWindowAnimation(true);
}

bool OpenInSystemBrowser(const std::wstring& url) {
  return ShellExecuteSafe(L"open", url, L"", L"", SW_SHOWNORMAL) > 32;
}

// ---------------------------------------------------------------- the client's HTTP service

void TBrowserClientHttpService::RequestIpSpec() {
  if (!CurlAddrInfoCache()) return;
  // Each request takes a new number and only the newest is accepted: if a second one starts before
  // the first is answered, the counter is 2 and the answer tagged 1 is dropped.
  ++FIpSpecRequests;
  GlobalDebug().Debug(L"Load " + SpecUrl);
  // The tag carries the request's number; it is never dereferenced.
  RequestUrl(SpecUrl, reinterpret_cast<TObject*>(static_cast<uintptr_t>(FIpSpecRequests)),
             [this](THttpReceiveContext& context) { IpSpecReceived(context); }, {.NoCache = true});
}

// The order matters: late answers are dropped first, unchanged rules next, and only rules the DNS
// cache could load are saved and passed to the engine's cache. The body is rewound before each use
// because every reader leaves the position behind it.
void TBrowserClientHttpService::IpSpecReceived(THttpReceiveContext& context) {
  if (reinterpret_cast<uintptr_t>(context.Tag) != static_cast<uintptr_t>(FIpSpecRequests)) return;
  GlobalDebug().Debug(L"Got ipspec");
  TCurlAddrInfoCache* cache = CurlAddrInfoCache();
  if (!context.Body || !cache) return;
  context.Body->SetPosition(0);
  // Rules with the digest of those already loaded end here, so the file is not written again and
  // the engine's cache is not reloaded.
  if (ThreadMD5Hasher().HashStream(*context.Body, 4096) == cache->LoadedDigest()) return;
  context.Body->SetPosition(0);
  if (!cache->LoadScheme(*context.Body)) return;
  // A failed save is only logged; the new rules are already in use, and the engine's cache still
  // gets them below.
  try {
    context.Body->SetPosition(0);
    std::unique_ptr<TMemoryStream> scrambled =
        WriteScrambledStream(*context.Body, IPRulesContainerKey());
    scrambled->SaveToFile(SavePath.empty() ? GetConfigIPRulesPath() : SavePath);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TBrowserClientHttpService.IpSpecReceived");
  }
  if (TChromeAddrInfoCache* engineCache = ChromeAddrInfoCache()) {
    context.Body->SetPosition(0);
    engineCache->LoadScheme(*context.Body);
  }
}

void RequestIpSpecRefresh() {
  // The cast gives null when there is no singleton or it is of another type, and the refresh is
  // then silently skipped.
  auto* singleton = dynamic_cast<TBrowserClientHttpServiceSingleton*>(GetHttpServiceSingleton());
  if (singleton && singleton->BrowserService()) singleton->BrowserService()->RequestIpSpec();
}

std::unique_ptr<TClientHttpService> TBrowserClientHttpServiceSingleton::CreateService() {
  // Asynchronous (the timer pool pumps it), its traffic log beside the program.
  return std::make_unique<TBrowserClientHttpService>(*this, true, std::wstring(), false);
}
