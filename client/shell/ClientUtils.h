// ClientUtils: the client's small free routines shared by many parts: file
// names beside the program, the data folder, command-line look-ups, URL and
// byte-string routines of the content cache and the page code, a few text
// and time helpers, the Windows version checks of the start-up, and the
// application's message hook with the engine's pump timer, and the client's
// HTTP service with its refresh of the IP rules.
//
// Threads: the URL and byte-string routines touch no shared state and are
// also called on the engine's IO thread; GetDataFolder caches its answer on
// the main thread (first call); the rest is for the user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/DateTimeConvert.h"
#include "net/ClientTransportUtil.h"
#include "net/EncodingUtil.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

// ---------------------------------------------------------------- folders and files

// folder with a trailing "\" + name.
std::wstring CombinePath(const std::wstring& folder, const std::wstring& name);
// The program's path with its extension replaced.
std::wstring GetIniFileName();              // ".ini"
std::wstring GetLogFileName();              // ".log"
std::wstring GetPHUpdateLogFileName();      // ".PHUpdateLog"
std::wstring GetFlashLogFileName();         // ".FlashLog"
std::wstring GetCacheUrlLogFileName();      // ".CacheUrl"
std::wstring GetRemoteUrlLogFileName();     // ".RemoteUrl"

// Opens the folder (a trailing "\" added) in the shell ("open",
// SW_SHOWNORMAL); create: makes it with its parents first. Whether the
// shell took it.
bool ShellOpenFolder(HWND owner, const std::wstring& folder, bool create);
// Tests: receives each folder in place of the shell (empty: the shell).
std::function<bool(HWND owner, const std::wstring& folder)>& ShellOpenFolderForTests();

// The data and cache folder: temp + program name + suffix + "\Cache"
// (created), else roaming "Quarrystone\" + name + suffix + "\Cache" (not
// created). Computed once per run; the suffix of the first call counts.
std::wstring GetDataFolder(const std::wstring& suffix);
// Tests only: forget the cached folder; tempOverride (when not empty) is used
// in place of the system's temporary folder.
void ResetDataFolderForTests(const std::wstring& tempOverride);

// ---------------------------------------------------------------- command line

// Some parameter (1 .. count) equals the switch after a leading "/" of
// either has been turned into "-"; case-sensitive.
bool IsSwitchPresent(const std::wstring& switchText);
// The rest of the first parameter that begins with the prefix; empty when
// none does.
std::wstring GetSwitchValue(const std::wstring& prefix);
bool HasSwitchValue(const std::wstring& prefix);
// The same over a given command line (program name first), for tests and
// for the hand-over of another process's command line.
bool IsSwitchPresentIn(const std::wstring& commandLine, const std::wstring& switchText);
std::wstring GetSwitchValueIn(const std::wstring& commandLine, const std::wstring& prefix);

// ---------------------------------------------------------------- URLs and byte strings

// URL + "?" (or "&" when the URL holds "?" after its first character) + a
// random number below 2147483647.
std::wstring AddRandomQueryParam(const std::wstring& url);
// Lower-cased host: after "//" (or from the start) up to the next "/".
std::wstring GetUrlHost(const std::wstring& url);
// Lower-cased rest from the first "/" after the host, query included.
std::wstring GetUrlPath(const std::wstring& url);
// Extension with its dot of the last path segment (query cut off at "?").
std::wstring GetUrlFileExt(const std::wstring& url);
// True when host equals domain or ends with "." + domain; both compared
// lower-cased. An empty host or domain never matches.
bool HostMatchesDomain(const std::wstring& host, const std::wstring& domain);

// Every byte in the reserved set (TByteSet of the network layer), >= 0x80
// or <= 0x20 becomes "%" and two upper-case hex digits.
std::string PercentEncodeSet(const std::string& bytes, const TByteSet& reserved);
// Reserved: % & * + < = > ? [ ] (plus every byte <= 0x20 or >= 0x80).
std::string PercentEncode(const std::string& bytes);
std::string PercentDecode(const std::string& bytes);
// Text before the separator, removed from source with the separator; empty
// (source unchanged) when the separator is missing.
std::string SplitOffAnsiToken(const std::string& separator, std::string& source);
// A content path that may be used as a file name below the cache folder:
// none of % & * + < > ? : \ , no byte >= 0x80 or < 0x20, no leading "/",
// and no "." or ".." segment.
bool IsSafeFileName(const std::string& bytes);
std::string AnsiUpperCaseAscii(const std::string& bytes);
// True with the rest after the prefix when text begins with it.
bool SplitAfterPrefix(const std::wstring& text, const std::wstring& prefix, std::wstring& rest);

// ---------------------------------------------------------------- small helpers

// n when n >= 0, else -n - 1.
int32_t NotIfNegative(int32_t n);
// (now - then) >= span on unsigned 32-bit ticks (wrap-safe).
bool TimeElapsed(uint32_t now, uint32_t then, uint32_t span);
// Hot-key normalisation (Shift 0x2000, Ctrl 0x4000, Alt 0x8000).
uint16_t NormalizeHotKey(uint16_t shortcut);
// Flashes the main form's window and then the application's window (caption
// and task-bar button) until the window comes to the foreground; interval
// in ms, 1000 when 0 or negative. The main form is the one the program
// names (ClientSeams' MainFormWindow), else the application's main form.
// Any caller on the user-interface thread (the plug-ins' notices).
void FlashMainWindow(int32_t interval = 0);
// Tests: receives each FlashWindowEx call in place of the system (empty:
// the system's).
std::function<void(const FLASHWINFO& info)>& FlashWindowForTests();

// The day a chat time stamp of the server's clock belongs to: the hour
// before the first ":" of timeText puts the stamp on yesterday, today or
// tomorrow, whichever places it within 12 hours of now (a local
// date-time); today when the hour is not a number of 0 to 23. The whole
// date (midnight).
TDateTime DateOfDayTimeAt(const std::wstring& timeText, TDateTime now);
// The same at the current local time.
TDateTime DateOfDayTime(const std::wstring& timeText);

// A new item owned by the menu and appended to it, with the caption, the
// default flag and, when given, the click handler.
vcl::TMenuItem* AddPopupMenuItem(vcl::TPopupMenu* menu, const std::wstring& caption, bool isDefault,
                                 vcl::TNotifyEvent onClick);

// ---------------------------------------------------------------- Windows version

bool IsXpWithoutServicePack2();
bool IsVistaWithoutServicePack1();
// The decisions over a given version record (tests).
bool IsXpWithoutServicePack2Of(const OSVERSIONINFOEXW& info);
bool IsVistaWithoutServicePack1Of(const OSVERSIONINFOEXW& info);

// ---------------------------------------------------------------- application hooks

// The application's message hook and the engine's pump timer. Once the
// engine exists every message is dispatched here (the tab list sees it
// first) and hidden from the application's own processing; before that the
// application processes messages as usual. One instance, made by the
// start-up after the application object and freed first at shutdown.
class TAppHandlers : public vcl::TCustomApplicationEvents {
 public:
  // updatePhaseRunning: the update phase runs under its splash window;
  // showSplashAgain: shows that window again (the application restored
  // from minimised during the phase).
  TAppHandlers(vcl::TComponent* owner, std::function<bool()> updatePhaseRunning,
               std::function<void()> showSplashAgain);
  // Enables the 10 ms pump timer (the engine start, once the engine runs).
  void StartPump();
  vcl::TTimer* PumpTimer() const { return FPumpTimer; }
  void OnMessageHandler(MSG& msg, bool& handled);
  void OnRestoreHandler(TObject* sender);

  // The tab list's first look at a message (empty: no tab list).
  std::function<void(MSG& msg)> TabListHandleKey;
 private:
  vcl::TTimer* FPumpTimer = nullptr;
  std::function<bool()> FUpdatePhaseRunning;
  std::function<void()> FShowSplashAgain;
};

// The process's hook (null before CreateAppHandlers / after FreeAppHandlers).
TAppHandlers* AppHandlers();
// Makes the hook once, with the update phase's questions (UpdatePhase's
// UpdatePhaseRunning and ShowUpdateSplashAgain in the program).
void CreateAppHandlers(std::function<bool()> updatePhaseRunning,
                       std::function<void()> showSplashAgain);
void FreeAppHandlers();

// Minimise/restore animation of the system.
bool IsWindowAnimationOn();
void SetWindowAnimation(bool on);
void ShowWindowNoAnimation(HWND window, int showCommand);

// Opens the URL in the system's default browser (ShellExecuteSafe "open").
bool OpenInSystemBrowser(const std::wstring& url);

// ---------------------------------------------------------------- the client's HTTP service

// The IP rules file on the publisher's content network.
constexpr const wchar_t* IpSpecUrl = L"http://cdn.vel.example/torrents/ipspec.xml";
// How often the main window asks for it.
constexpr uint32_t IpSpecRefreshMs = 7200000;

// The client's HTTP service: its refresh of the IP rules. Only the answer
// to the latest request counts; an unchanged file (same MD5 as the rules
// loaded) is skipped; a file the name cache refuses is not stored; an
// accepted one is saved scrambled and handed to the engine's cache too.
class TBrowserClientHttpService : public TClientHttpService {
 public:
  using TClientHttpService::TClientHttpService;
  // Nothing without the libcurl name cache.
  void RequestIpSpec();
  void IpSpecReceived(THttpReceiveContext& context);
  int32_t IpSpecRequests() const { return FIpSpecRequests; }

  std::wstring SpecUrl = IpSpecUrl;
  std::wstring SavePath;  // empty: GetConfigIPRulesPath

 private:
  int32_t FIpSpecRequests = 0;
};

class TBrowserClientHttpServiceSingleton : public TClientHttpServiceSingleton {
 public:
  using TClientHttpServiceSingleton::TClientHttpServiceSingleton;
  std::unique_ptr<TClientHttpService> CreateService() override;
  TBrowserClientHttpService* BrowserService() const {
    return static_cast<TBrowserClientHttpService*>(Service());
  }
};

// The IP rules' refresh through the program's HTTP service (nothing when
// the service is not the client's own).
void RequestIpSpecRefresh();
