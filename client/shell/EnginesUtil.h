// EnginesUtil: the shell's own engine handlers and the two cookies of the
// partner portal that the client keeps across runs in the registry.
//   TCefRequestContextHandlerImp  the tabs' shared request context: the
//                                 plug-in policy; its live instances are
//                                 counted (the engine shutdown waits for
//                                 them to go).
//   TCookieData, LoadCookie/SaveCookie, SaveCookiesFrom
//                                 the persisted records under the current
//                                 user's cookies key, one subkey per name.
//
// Threads: the handlers on the engine's IO thread (they touch nothing
// shared but the interlocked counter); the cookie routines on the
// user-interface thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "client/browser/CEFWrap.h"
#include "common/DateTimeConvert.h"

// ---------------------------------------------------------------- request context

class TCefRequestContextHandlerImp : public TCefRequestContextHandlerOwn {
 public:
  TCefRequestContextHandlerImp();
  ~TCefRequestContextHandlerImp() override;
  void OnRequestContextInitialized(const TCefPtr<ICefRequestContext>& context) override;
  // "application/vnd.unity" (exactly): allowed; anything else: the
  // engine's default policy.
  bool OnBeforePluginLoad(const std::wstring& mimeType, const std::wstring& pluginUrl,
                          int isMainFrame, const std::wstring& topOriginUrl,
                          const TCefPtr<ICefWebPluginInfo>& pluginInfo,
                          cef_plugin_policy_t* policy) override;
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
      const TCefPtr<ICefRequest>& request, int isNavigation, int isDownload,
      const std::wstring& requestInitiator, bool& disableDefaultHandling) override;
};

// The live instances of TCefRequestContextHandlerImp.
std::atomic<int32_t>& LiveRequestContextHandlers();

// ---------------------------------------------------------------- persisted cookies

struct TCookieData {
  std::string Name;   // UTF-8
  std::string Value;  // empty: no cookie
  TDateTime Expires = 0;  // local time; 0: none
  std::string Path;
  std::string Domain;
  bool HttpOnly = false;
  bool Secure = false;
};

bool operator==(const TCookieData& a, const TCookieData& b);

// The names of the two kept cookies and their process-wide records.
constexpr const char* PersistedCookieNames[2] = {"kestrelcom", "sstype"};
TCookieData& PersistedCookie(int index);

// The registry key of the cookies (the settings' cookies key).
std::wstring CookiesRegistryKey();
// Reads / writes the record under key + "\" + name (current user). A
// missing key leaves the record cleared; failures are logged. An empty
// cookies key (no settings) reads and writes nothing.
void LoadCookie(TCookieData& record, const std::string& name);
void SaveCookie(const TCookieData& record, const std::string& name);
void LoadCookieFrom(const std::wstring& key, TCookieData& record, const std::string& name);
void SaveCookieTo(const std::wstring& key, const TCookieData& record, const std::string& name);
// "Expires" as the registry keeps it: a decimal number with "."; 0 for a
// text that is no number.
std::wstring FormatCookieExpires(TDateTime expires);
TDateTime ParseCookieExpires(const std::wstring& text);

// The save of the two cookies: find answers the engine's cookie of a name
// (false: none). A changed value or expiry is stored; when the first
// cookie is gone but a value is stored, both records are emptied (they
// keep their names) and saved.
using TFindCookie = std::function<bool(const std::string& name, TCookieData& found)>;
// key: where the records are written (the settings' cookies key).
void SaveCookiesFrom(const TFindCookie& find, const std::wstring& key = CookiesRegistryKey());

// The engine's cookie of the record made to agree with it, for url. An
// engine without a cookie manager refuses at once (logged).
void UpdateCookie(const std::wstring& url, const TCookieData& record);
// Loads the two records (secure, HTTP-only) and hands those with a value
// to the engine for "https://" + the current domain's host.
void RestoreCookies();
