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
#include <vector>

#include "client/browser/CEFWrap.h"
#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"

// ---------------------------------------------------------------- resource requests

// The resource-request handler of every tab and pop-up window. Each hook
// runs only while the handler serves its browser control (until
// Disconnect) and is set; the sender is the control's client.
class TClientResourceRequestHandler : public TCefResourceRequestHandlerOwn {
 public:
  using TResourceHandlerHook = std::function<TCefPtr<ICefResourceHandler>(
      TObject* sender, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
      const TCefPtr<ICefRequest>&)>;
  using TBeforeResourceLoadHook = std::function<cef_return_value_t(
      TObject* sender, const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
      const TCefPtr<ICefRequest>&, const TCefPtr<ICefRequestCallback>&)>;
  using TProtocolExecutionHook =
      std::function<void(TObject* sender, const std::wstring& url, bool& allow)>;
  using TResourceResponseHook = std::function<bool(TObject* sender, const TCefPtr<ICefRequest>&,
                                                   const TCefPtr<ICefResponse>&)>;
  using TResourceRedirectHook = std::function<void(TObject* sender, const TCefPtr<ICefRequest>&,
                                                   const TCefPtr<ICefResponse>&, std::wstring&)>;

  explicit TClientResourceRequestHandler(TObject* control) : FControl(control) {}
  // The control goes: no hook runs any more.
  void Disconnect() { FControl = nullptr; }

  TCefPtr<ICefCookieAccessFilter> GetCookieAccessFilter(const TCefPtr<ICefBrowser>&,
                                                        const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&) override;
  cef_return_value_t OnBeforeResourceLoad(const TCefPtr<ICefBrowser>& browser,
                                          const TCefPtr<ICefFrame>& frame,
                                          const TCefPtr<ICefRequest>& request,
                                          const TCefPtr<ICefRequestCallback>& callback) override;
  TCefPtr<ICefResourceHandler> GetResourceHandler(const TCefPtr<ICefBrowser>& browser,
                                                  const TCefPtr<ICefFrame>& frame,
                                                  const TCefPtr<ICefRequest>& request) override;
  void OnResourceRedirect(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                          const TCefPtr<ICefRequest>& request,
                          const TCefPtr<ICefResponse>& response, std::wstring& newUrl) override;
  bool OnResourceResponse(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                          const TCefPtr<ICefRequest>& request,
                          const TCefPtr<ICefResponse>& response) override;
  TCefPtr<ICefResponseFilter> GetResourceResponseFilter(const TCefPtr<ICefBrowser>&,
                                                        const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&,
                                                        const TCefPtr<ICefResponse>&) override;
  void OnResourceLoadComplete(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                              const TCefPtr<ICefRequest>&, const TCefPtr<ICefResponse>&,
                              cef_urlrequest_status_t, int64) override {}
  void OnProtocolExecution(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                           const TCefPtr<ICefRequest>& request, bool& allowOsExecution) override;

  TResourceHandlerHook ResourceHandlerHook;
  TBeforeResourceLoadHook BeforeResourceLoadHook;
  TProtocolExecutionHook ProtocolExecutionHook;
  TResourceResponseHook ResourceResponseHook;
  TResourceRedirectHook ResourceRedirectHook;

 private:
  std::atomic<TObject*> FControl;
};

// The tabs' before-load hook: the request's headers get "Accept-Language"
// with the settings' text; the load continues.
cef_return_value_t AddAcceptLanguageHeader(const TCefPtr<ICefRequest>& request);
// The header list with "Accept-Language: language" appended.
TKeyValueRecordDynArray WithAcceptLanguage(TKeyValueRecordDynArray headers,
                                           const std::wstring& language);

// The request handler with default answers (base of the pop-up handlers;
// the browser client's forwarding handler has the shorter name).
class TCefRequestHandlerDefaultImp : public TCefRequestHandlerOwn {
 public:
  bool OnBeforeBrowse(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                      const TCefPtr<ICefRequest>&, bool, bool) override {
    return false;
  }
  bool OnOpenUrlfromTab(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                        const std::wstring&, cef_window_open_disposition_t, bool) override {
    return false;
  }
  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(
      const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&, int,
      int, const std::wstring&, bool&) override {
    return nullptr;
  }
  bool GetAuthCredentials(const TCefPtr<ICefBrowser>&, const std::wstring&, bool,
                          const std::wstring&, int, const std::wstring&, const std::wstring&,
                          const TCefPtr<ICefAuthCallback>&) override {
    return false;
  }
  bool OnQuotaRequest(const TCefPtr<ICefBrowser>&, const std::wstring&, int64,
                      const TCefPtr<ICefRequestCallback>&) override {
    return false;
  }
  bool OnCertificateError(const TCefPtr<ICefBrowser>&, cef_errorcode_t, const std::wstring&,
                          const TCefPtr<ICefSslinfo>&,
                          const TCefPtr<ICefRequestCallback>&) override {
    return false;
  }
  bool OnSelectClientCertificate(const TCefPtr<ICefBrowser>&, bool, const std::wstring&, int,
                                 const std::vector<TCefPtr<ICefX509certificate>>&,
                                 const TCefPtr<ICefSelectClientCertificateCallback>&) override {
    return false;
  }
  void OnPluginCrashed(const TCefPtr<ICefBrowser>&, const std::wstring&) override {}
  void OnRenderViewReady(const TCefPtr<ICefBrowser>&) override {}
  void OnRenderProcessTerminated(const TCefPtr<ICefBrowser>&, cef_termination_status_t) override {}
  void OnDocumentAvailableInMainFrame(const TCefPtr<ICefBrowser>&) override {}
};

// The browser-process handler base: the engine's pump requests go to the
// client's external pump.
class TChromeBrowserProcessHandler : public TCefBrowserProcessHandlerOwn {
 public:
  void GetCookieableSchemes(TCefStringListWrap*, bool&) override {}
  void OnContextInitialized() override {}
  void OnBeforeChildProcessLaunch(const TCefPtr<ICefCommandLine>&) override {}
  TCefPtr<ICefBase> GetPrintHandler() override { return nullptr; }
  void OnScheduleMessagePumpWork(int64) override;
  TCefPtr<ICefClient> GetDefaultClient() override { return nullptr; }
};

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
// cookies key (no settings) reads and writes nothing. A save that the
// program's end cuts leaves the old record or the new one, whole: the new
// record goes first to the subkey "Pending" of the record's key, marked
// complete, which a load prefers and the next save finishes.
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

// The engine's cookie of the record made to agree with it, for url: a
// record without value deletes the engine's cookie of its name, an equal
// value is left alone, otherwise the cookie is set (a record whose Domain
// does not hold url's host is refused, logged). Waits for the engine,
// pumping its work. An engine without a cookie manager refuses at once
// (logged). User-interface thread.
void UpdateCookie(const std::wstring& url, const TCookieData& record);
// The first of the engine's cookies for url named name (case-insensitive)
// that has a value; false when there is none. FindCookie asks for "https://"
// + the current domain's host. User-interface thread.
bool FindCookieFor(const std::wstring& url, const std::string& name, TCookieData& found);
bool FindCookie(const std::string& name, TCookieData& found);
// The main form's save of the two cookies: SaveCookiesFrom with FindCookie.
void SaveCookies();
// Loads the two records (secure, HTTP-only) and hands those with a value
// to the engine for "https://" + the current domain's host.
void RestoreCookies();
