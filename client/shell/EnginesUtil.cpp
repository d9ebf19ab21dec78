/*
 * Answers the engine's resource-request and request-context callbacks, and keeps two cookies in
 * step between the engine, a pair of in-memory records and the registry. RestoreCookies loads the
 * records from the registry and passes those with a value to the engine through UpdateCookie;
 * SaveCookies looks the cookies up in the engine and writes changed ones back. A save compares
 * with the in-memory records, so a restore has to come first for a later save to notice that a
 * stored cookie has gone. The engine's cookie calls finish asynchronously: visitors and callbacks
 * signal an event that the calling routine waits for, and visit results travel in an object shared
 * by both sides.
 */
#include "client/shell/EnginesUtil.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/shell/EngineSettings.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/HandleUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/UrlUtil.h"
#include "net/EncodingUtil.h"

namespace {

// Atomic because the engine may create and release handlers on different threads while the
// shutdown reads the count.
std::atomic<int32_t> GLiveContextHandlers{0};
// Slot i belongs to PersistedCookieNames[i]. There is no lock, so all access has to stay on the
// user-interface thread.
TCookieData GCookies[2];

constexpr int32_t kPluginPolicyAllow = 0;

// A missing value, a type other than REG_SZ and a failed read all give an empty text, so callers
// cannot tell these cases from a stored empty string.
std::wstring ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0)
    return std::wstring();
  // The registry does not guarantee a terminating null in stored text, so the buffer gets one
  // spare zero character. For "abc" stored with its null, size is 8, the buffer holds 5 characters
  // and wcsnlen, bounded at 4, cuts the result to 3.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  // If the value grew since the size query, this call fails with ERROR_MORE_DATA and the text
  // counts as missing.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  text.resize(wcsnlen(text.c_str(), size / sizeof(wchar_t)));
  return text;
}

bool ReadFlag(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  // Limits the read to four bytes: a longer value makes the query fail, and a value of another
  // type is turned down by the REG_DWORD test. Both read as false.
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  return value != 0;
}

void WriteText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminating null, as REG_SZ requires: "abc" is written as (3 + 1)
  // * 2 = 8 bytes. A failure throws, which stops a record's remaining writes and leaves the
  // handling to SaveCookieTo.
  if (RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    throw Exception(std::wstring(L"Cannot write the registry value ") + name);
}

void WriteFlag(HKEY key, const wchar_t* name, bool on) {
  const DWORD value = on ? 1 : 0;
  if (RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value)) != ERROR_SUCCESS)
    throw Exception(std::wstring(L"Cannot write the registry value ") + name);
}

// A record's seven values, read from or written to one open key.
void ReadRecord(HKEY handle, TCookieData& record) {
  // Absent values do not fail: they come back as empty text, 0 or false, so an existing key
  // without values yields a blank record.
  record.Name = TextToUtf8(ReadText(handle, L"Name"));
  record.Value = TextToUtf8(ReadText(handle, L"Value"));
  record.Path = TextToUtf8(ReadText(handle, L"Path"));
  record.Domain = TextToUtf8(ReadText(handle, L"Domain"));
  record.Expires = ParseCookieExpires(ReadText(handle, L"Expires"));
  record.HttpOnly = ReadFlag(handle, L"HttpOnly");
  record.Secure = ReadFlag(handle, L"Secure");
}

void WriteRecord(HKEY handle, const TCookieData& record) {
  WriteText(handle, L"Name", Utf8ToText(record.Name));
  WriteText(handle, L"Value", Utf8ToText(record.Value));
  WriteText(handle, L"Path", Utf8ToText(record.Path));
  WriteText(handle, L"Domain", Utf8ToText(record.Domain));
  WriteText(handle, L"Expires", FormatCookieExpires(record.Expires));
  WriteFlag(handle, L"HttpOnly", record.HttpOnly);
  WriteFlag(handle, L"Secure", record.Secure);
}

// A save writes the record whole into the subkey "Pending" of the record's
// key, marks it complete (its value "Complete" written last), then writes
// the record's own values and deletes the subkey. The seven values are
// seven writes: a program ended between two of them leaves a mix of two
// records in the key, but then a complete "Pending" record is there, and it
// is the one read, until the next save finishes it.
constexpr const wchar_t* PendingCookieKey = L"Pending";

// The complete pending record of an open record key; false when there is
// none (no subkey, or one that a save left before its end).
bool ReadPendingRecord(HKEY handle, TCookieData& record) {
  HKEY pending = nullptr;
  if (RegOpenKeyExW(handle, PendingCookieKey, 0, KEY_READ, &pending) != ERROR_SUCCESS) return false;
  TRegKeyOwner owner(pending);
  // Tested before anything is read, so a false return leaves record untouched and the caller can
  // go on to read the key's own values.
  if (!ReadFlag(pending, L"Complete")) return false;
  ReadRecord(pending, record);
  return true;
}

// Ends the save that a kill cut: a complete pending record is written to
// the key, then the subkey is deleted (an incomplete one at once).
void FinishPendingRecord(HKEY handle) {
  TCookieData pending;
  // The copy has to come before the deletion: until the key's own values are all written, the
  // subkey holds the only whole record. A throw from WriteRecord leaves the subkey in place for
  // the next attempt.
  if (ReadPendingRecord(handle, pending)) WriteRecord(handle, pending);
  const LSTATUS deleted = RegDeleteKeyW(handle, PendingCookieKey);
  // A missing subkey is the normal case, left by a save that ran to its end, so it is no error.
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
    throw Exception(L"Cannot delete the registry key Pending");
}

// Stores the found cookie when its value or expiry differs from the record.
void StoreWhenChanged(const std::wstring& key, int index, const TCookieData& found) {
  TCookieData& stored = GCookies[index];
  // Path, domain and flags are not compared: a cookie that differs only in those causes no write
  // and leaves the in-memory record as it was.
  if (found.Value == stored.Value && found.Expires == stored.Expires) return;
  stored = found;
  SaveCookieTo(key, stored, PersistedCookieNames[index]);
}

}  // namespace

// ---------------------------------------------------------------- resource requests

TCefPtr<ICefCookieAccessFilter> TClientResourceRequestHandler::GetCookieAccessFilter(
    const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&) {
  return nullptr;
}

cef_return_value_t TClientResourceRequestHandler::OnBeforeResourceLoad(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const TCefPtr<ICefRequest>& request, const TCefPtr<ICefRequestCallback>& callback) {
  // Read once into a local, so the test and the hook call use the same pointer even if Disconnect
  // clears the field in between. The other callbacks follow the same pattern.
  TObject* control = FControl.load();
  if (!control || !BeforeResourceLoadHook) return RV_CONTINUE;
  return BeforeResourceLoadHook(control, browser, frame, request, callback);
}

TCefPtr<ICefResourceHandler> TClientResourceRequestHandler::GetResourceHandler(
    const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefFrame>& frame,
    const TCefPtr<ICefRequest>& request) {
  TObject* control = FControl.load();
  if (!control || !ResourceHandlerHook) return nullptr;
  return ResourceHandlerHook(control, browser, frame, request);
}

void TClientResourceRequestHandler::OnResourceRedirect(const TCefPtr<ICefBrowser>&,
                                                       const TCefPtr<ICefFrame>&,
                                                       const TCefPtr<ICefRequest>& request,
                                                       const TCefPtr<ICefResponse>& response,
                                                       std::wstring& newUrl) {
  TObject* control = FControl.load();
  if (control && ResourceRedirectHook) ResourceRedirectHook(control, request, response, newUrl);
}

bool TClientResourceRequestHandler::OnResourceResponse(const TCefPtr<ICefBrowser>&,
                                                       const TCefPtr<ICefFrame>&,
                                                       const TCefPtr<ICefRequest>& request,
                                                       const TCefPtr<ICefResponse>& response) {
  TObject* control = FControl.load();
  // False tells the engine that the request was not changed and the response can proceed.
  if (!control || !ResourceResponseHook) return false;
  return ResourceResponseHook(control, request, response);
}

TCefPtr<ICefResponseFilter> TClientResourceRequestHandler::GetResourceResponseFilter(
    const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
    const TCefPtr<ICefResponse>&) {
  return nullptr;
}

void TClientResourceRequestHandler::OnProtocolExecution(const TCefPtr<ICefBrowser>&,
                                                        const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>& request,
                                                        bool& allowOsExecution) {
  TObject* control = FControl.load();
  // Without a control, a hook or a request, allowOsExecution keeps the value the engine passed in.
  if (control && ProtocolExecutionHook && request)
    ProtocolExecutionHook(control, request->GetUrl(), allowOsExecution);
}

TKeyValueRecordDynArray WithAcceptLanguage(TKeyValueRecordDynArray headers,
                                           const std::wstring& language) {
  headers.push_back({L"Accept-Language", language});
  return headers;
}

cef_return_value_t AddAcceptLanguageHeader(const TCefPtr<ICefRequest>& request) {
  if (!request) return RV_CONTINUE;
  const std::wstring language =
      EngineSettings() ? EngineSettings()->GetAcceptLanguage() : std::wstring();
  TCefStringMultimapWrap map;
  request->GetHeaderMap(&map);
  TCefStringMultimapWrap changed;
  // SetHeaderMap replaces the request's whole header set, so the existing pairs are copied along
  // with the new one; passing only the new pair would drop the others.
  changed.AppendAll(WithAcceptLanguage(map.Pairs(), language));
  request->SetHeaderMap(&changed);
  return RV_CONTINUE;
}

void TChromeBrowserProcessHandler::OnScheduleMessagePumpWork(int64) {
  // The delay the engine asks for is not passed on.
  ScheduleCefMessageLoopWork();
}

// ---------------------------------------------------------------- request context

std::atomic<int32_t>& LiveRequestContextHandlers() { return GLiveContextHandlers; }

TCefRequestContextHandlerImp::TCefRequestContextHandlerImp() { ++GLiveContextHandlers; }
TCefRequestContextHandlerImp::~TCefRequestContextHandlerImp() { --GLiveContextHandlers; }

void TCefRequestContextHandlerImp::OnRequestContextInitialized(
    const TCefPtr<ICefRequestContext>&) {}

bool TCefRequestContextHandlerImp::OnBeforePluginLoad(const std::wstring& mimeType,
                                                      const std::wstring&, int,
                                                      const std::wstring&,
                                                      const TCefPtr<ICefWebPluginInfo>&,
                                                      cef_plugin_policy_t* policy) {
  // The comparison is case-sensitive. True means that policy holds the answer, so a null policy
  // pointer has to take the false path as well.
  if (mimeType != L"application/vnd.unity" || !policy) return false;
  *policy = static_cast<cef_plugin_policy_t>(kPluginPolicyAllow);
  return true;
}

TCefPtr<ICefResourceRequestHandler> TCefRequestContextHandlerImp::GetResourceRequestHandler(
    const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&, int, int,
    const std::wstring&, bool&) {
  return nullptr;
}

// ---------------------------------------------------------------- persisted cookies

bool operator==(const TCookieData& a, const TCookieData& b) {
  // Compares all seven fields, with names matched by case. This is stricter than the test that
  // decides on a save, which looks at value and expiry only.
  return a.Name == b.Name && a.Value == b.Value && a.Expires == b.Expires && a.Path == b.Path &&
         a.Domain == b.Domain && a.HttpOnly == b.HttpOnly && a.Secure == b.Secure;
}

// The mask keeps any index inside the two-element array: 2 gives record 0 and -1 gives record 1.
TCookieData& PersistedCookie(int index) { return GCookies[index & 1]; }

std::wstring CookiesRegistryKey() {
  return EngineSettings() ? EngineSettings()->GetCookiesKey() : std::wstring();
}

std::wstring FormatCookieExpires(TDateTime expires) {
  char text[64];
  // Fifteen significant digits keep a date to well below a second: with five digits for the day
  // number, ten remain for the fraction of the day. Half past noon-style fractions stay short, so
  // 45000.5 is written as "45000.5".
  std::snprintf(text, sizeof text, "%.15g", static_cast<double>(expires));
  return Utf8ToText(text);
}

TDateTime ParseCookieExpires(const std::wstring& text) {
  const std::string bytes = TextToUtf8(text);
  if (bytes.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(bytes.c_str(), &end);
  // The whole text has to be consumed. "45000.5" gives 45000.5, while "45000.5x" stops at the "x"
  // and "abc" stops at its first character, so both give 0, which means no expiry.
  if (!end || *end != '\0') return 0;
  return value;
}

void LoadCookie(TCookieData& record, const std::string& name) {
  LoadCookieFrom(CookiesRegistryKey(), record, name);
}

void SaveCookie(const TCookieData& record, const std::string& name) {
  SaveCookieTo(CookiesRegistryKey(), record, name);
}

void LoadCookieFrom(const std::wstring& key, TCookieData& record, const std::string& name) {
  // Cleared before any early return, so the caller never keeps values of an earlier load. This
  // empties Name too, which RestoreCookies sets again.
  record = TCookieData();
  if (key.empty()) return;
  HKEY handle = nullptr;
  const std::wstring path = key + L"\\" + Utf8ToText(name);
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return;
  TRegKeyOwner owner(handle);
  try {
    // A complete pending record wins over the key's own values, because those may be a mix of old
    // and new after a save was cut short.
    if (!ReadPendingRecord(handle, record)) ReadRecord(handle, record);
  } catch (const std::exception& e) {
    // The exception may come halfway through the fields, so the partly filled record is dropped
    // rather than returned.
    record = TCookieData();
    GlobalDebug().Exception(&e, L"LoadCookie");
  }
}

void SaveCookieTo(const std::wstring& key, const TCookieData& record, const std::string& name) {
  if (key.empty()) return;
  HKEY handle = nullptr;
  const std::wstring path = key + L"\\" + Utf8ToText(name);
  // Read access is needed besides write access because FinishPendingRecord reads the subkey
  // through this handle.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    GlobalDebug().Error(L"Unable to save cookie " + Utf8ToText(name));
    return;
  }
  TRegKeyOwner owner(handle);
  try {
    // Has to run before the new pending record is written. A leftover subkey may still carry
    // Complete = 1, and overwriting its values in place would let a half-written record pass as a
    // complete one.
    FinishPendingRecord(handle);
    HKEY pending = nullptr;
    if (RegCreateKeyExW(handle, PendingCookieKey, 0, nullptr, 0, KEY_WRITE, nullptr, &pending,
                        nullptr) != ERROR_SUCCESS)
      throw Exception(L"Cannot create the registry key Pending");
    {
      // The block ends the owner's life before the subkey is deleted below; Windows removes a
      // deleted key only once its last open handle is closed.
      TRegKeyOwner pendingOwner(pending);
      WriteRecord(pending, record);
      WriteFlag(pending, L"Complete", true);
    }
    // Starts only after the pending copy is marked complete. If this write fails or is cut, the
    // subkey stays, loads read it, and the next save repeats this step.
    WriteRecord(handle, record);
    if (RegDeleteKeyW(handle, PendingCookieKey) != ERROR_SUCCESS)
      throw Exception(L"Cannot delete the registry key Pending");
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"SaveCookie");
  }
}

void SaveCookiesFrom(const TFindCookie& find, const std::wstring& key) {
  TCookieData found;
  // The first cookie decides. When it is found, a missing second cookie leaves the second record
  // as it is; when it is not found, both records are handled together below.
  if (find && find(PersistedCookieNames[0], found)) {
    StoreWhenChanged(key, 0, found);
    TCookieData second;
    if (find(PersistedCookieNames[1], second)) StoreWhenChanged(key, 1, second);
    return;
  }
  // Nothing is stored for the first cookie, so there is nothing to empty. This also keeps repeated
  // saves from rewriting blank records each time.
  if (GCookies[0].Value.empty()) return;
  for (int i = 0; i < 2; ++i) {
    GCookies[i] = TCookieData();
    GCookies[i].Name = PersistedCookieNames[i];
    SaveCookieTo(key, GCookies[i], PersistedCookieNames[i]);
  }
}

namespace {

bool SameCookieName(const std::string& a, const std::string& b, bool wildcard) {
  const std::wstring wa = Utf8ToText(a), wb = Utf8ToText(b);
  // Both visits in this code pass wildcard as false, so names are compared by the ordinal,
  // case-insensitive test: "SSTYPE" matches "sstype".
  if (wildcard) return MatchesFileMask(wb, wa, false, false);
  return CompareStringOrdinal(wa.c_str(), -1, wb.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TCookieData CookieFromEngine(TCefCookieWrap& cookie) {
  TCookieData c;
  c.Name = TextToUtf8(cookie.Name->ToString());
  c.Value = TextToUtf8(cookie.Value->ToString());
  c.Path = TextToUtf8(cookie.Path->ToString());
  c.Domain = TextToUtf8(cookie.Domain->ToString());
  const cef_cookie_t& r = *cookie.Record();
  c.HttpOnly = r.httponly != 0;
  c.Secure = r.secure != 0;
  // The expires field means something only when has_expires is set; a session cookie gets 0. The
  // true flag matches the one SetEngineCookie passes for the reverse conversion.
  c.Expires = r.has_expires ? CefTimeToDateTime(r.expires, true) : 0;
  return c;
}

// What the visitors hand back; shared with the waiting caller, so a late
// release never writes into a caller that stopped waiting.
struct TCookieVisitResult {
  bool SetNeeded = false;
  std::vector<TCookieData> Found;
};

// Signals its event when the engine releases it (the visit is over).
class TEngineBaseCookieVisitor : public TCefCookieVisitorOwn {
 public:
  TEngineBaseCookieVisitor(const std::wstring& url, const TCookieData& wanted,
                           std::shared_ptr<TCEFEvent> event,
                           std::shared_ptr<TCookieVisitResult> result, bool wildcard)
      : FUrl(url), FWanted(wanted), FEvent(std::move(event)), FResult(std::move(result)),
        FWildcard(wildcard) {}
  // Runs after the derived destructor, so a result written there is in place before the waiting
  // caller wakes.
  ~TEngineBaseCookieVisitor() override { FEvent->SetEvent(); }

 protected:
  bool Matches(TCefCookieWrap& cookie) const {
    // An empty wanted name matches nothing. The update visitor relies on this to switch itself
    // off.
    return !FWanted.Name.empty() &&
           SameCookieName(TextToUtf8(cookie.Name->ToString()), FWanted.Name, FWildcard);
  }
  std::wstring FUrl;
  TCookieData FWanted;
  std::shared_ptr<TCEFEvent> FEvent;
  std::shared_ptr<TCookieVisitResult> FResult;
  bool FWildcard;
};

// Makes the engine's cookie agree with the record: deletes it for a record
// without value, finds that no set is needed when the value is the same.
class TEngineUpdateCookieVisitor : public TEngineBaseCookieVisitor {
 public:
  using TEngineBaseCookieVisitor::TEngineBaseCookieVisitor;
  bool Visit(TCefCookieWrap* cookie, int, int, bool& deleteCookie) override {
    deleteCookie = false;
    if (!cookie || !Matches(*cookie)) return true;
    // With a stored value "a1", an engine cookie "a1" clears FWanted, so later cookies no longer
    // match and no set follows. An engine cookie "b2" changes nothing here and the set goes ahead.
    // With an empty stored value, each matching cookie is marked for deletion. Returning true
    // carries the visit on to the next cookie.
    if (FWanted.Value.empty())
      deleteCookie = true;
    else if (TextToUtf8(cookie->Value->ToString()) == FWanted.Value)
      FWanted = TCookieData();
    return true;
  }
  ~TEngineUpdateCookieVisitor() override {
    // Decided here rather than in Visit, because the engine does not call Visit when the url has
    // no cookies, and that is a case where the cookie must be set. A record emptied by an equal
    // value, or one that came without a value, gives false.
    FResult->SetNeeded = !FWanted.Name.empty() && !FWanted.Value.empty();
  }
};

// Collects the engine's cookies of the wanted name.
class TEngineGetCookieVisitor : public TEngineBaseCookieVisitor {
 public:
  using TEngineBaseCookieVisitor::TEngineBaseCookieVisitor;
  bool Visit(TCefCookieWrap* cookie, int, int, bool& deleteCookie) override {
    deleteCookie = false;
    if (cookie && Matches(*cookie)) FResult->Found.push_back(CookieFromEngine(*cookie));
    return true;
  }
};

class TEngineSetCookieCallback : public TCefSetCookieCallbackOwn {
 public:
  explicit TEngineSetCookieCallback(std::shared_ptr<TCEFEvent> event) : FEvent(std::move(event)) {}
  void OnComplete(bool success) override {
    if (!success) GlobalDebug().Error(L"TEngineSetCookieCallback");
    // Signalled on failure too, since the caller waits for completion and not for success.
    FEvent->SetEvent();
  }

 private:
  std::shared_ptr<TCEFEvent> FEvent;
};

// Visits the engine's cookies of url (HTTP-only ones included) and waits
// until the engine released the visitor.
void VisitAndWait(const TCefPtr<ICefCookieManager>& manager, const std::wstring& url,
                  TCefPtr<ICefCookieVisitor> visitor, const std::shared_ptr<TCEFEvent>& event) {
  // The event is set by the visitor's destructor, so a reference kept on this side would hold back
  // the signal. That is why the visitor is taken by value and released before the wait. If the
  // visit did not start, there is nothing to wait for.
  const bool started = manager->VisitUrlCookies(url, true, visitor);
  visitor = nullptr;  // the engine holds the last reference
  if (started) WaitForCefEvent(*event);
}

void SetEngineCookie(const TCefPtr<ICefCookieManager>& manager, const std::wstring& url,
                     const TCookieData& record) {
  TCefCookieWrap cookie;
  cookie.Name->Assign(Utf8ToText(record.Name));
  cookie.Value->Assign(Utf8ToText(record.Value));
  cookie.Path->Assign(Utf8ToText(record.Path));
  // Only a domain with a leading dot is passed on, for example ".example.com". For "example.com"
  // the field stays empty and the engine makes a cookie for the url's host alone.
  if (!record.Domain.empty() && record.Domain[0] == '.')
    cookie.Domain->Assign(Utf8ToText(record.Domain));
  cef_cookie_t& r = *cookie.Record();
  r.secure = record.Secure;
  r.httponly = record.HttpOnly;
  // An expiry of 100 or less, which includes the 0 for none, makes a session cookie.
  r.has_expires = record.Expires > 100;
  if (r.has_expires) DateTimeToCefTime(true, r.expires, record.Expires);
  cef_time_now(&r.creation);
  r.last_access = r.creation;
  auto event = std::make_shared<TCEFEvent>();
  TCefPtr<ICefSetCookieCallback> callback(new TEngineSetCookieCallback(event));
  // A refused call is logged and left without waiting on the event.
  if (!manager->SetCookie(url, &cookie, callback)) {
    GlobalDebug().Error(L"Unable to set cookie: \"" + Utf8ToText(record.Name) + L"\" for Url: " +
                        url);
    return;
  }
  // Unlike a cookie visit, the signal here comes from OnComplete and not from the release of the
  // object.
  callback = nullptr;
  WaitForCefEvent(*event);
}

TCefPtr<ICefCookieManager> CookieManagerOrLog(const std::wstring& url, const std::string& name) {
  TCefPtr<ICefCookieManager> manager;
  // The engine's container has to exist before the global manager is requested; without it the
  // manager stays null and is logged like a failed request.
  if (CefContainerExists()) {
    CheckCookieThread();
    manager = TCefCookieManagerRef::Global(nullptr);
  }
  if (!manager)
    GlobalDebug().Error(L"Unable to set cookie: \"" + Utf8ToText(name) + L"\" for Url: " + url);
  return manager;
}

}  // namespace

// Works in two rounds: a visit that deletes or compares the engine's cookie, then a set if the
// visit found it necessary. Each round waits for the engine before the next step.
void UpdateCookie(const std::wstring& url, const TCookieData& record) {
  TCefPtr<ICefCookieManager> manager = CookieManagerOrLog(url, record.Name);
  if (!manager) return;
  auto event = std::make_shared<TCEFEvent>();
  auto result = std::make_shared<TCookieVisitResult>();
  VisitAndWait(manager, url,
               TCefPtr<ICefCookieVisitor>(
                   new TEngineUpdateCookieVisitor(url, record, event, result, false)),
               event);
  if (!result->SetNeeded) return;
  if (!record.Domain.empty()) {
    const std::string host = ParseUrl(TextToUtf8(url)).Host;
    if (record.Domain.find(host) == std::string::npos) {
      GlobalDebug().Error(L"Unable to set cookie " + Utf8ToText(record.Name) + L" for wrong url " +
                          url + L" domain " + Utf8ToText(record.Domain));
      return;
    }
  }
  SetEngineCookie(manager, url, record);
}

bool FindCookieFor(const std::wstring& url, const std::string& name, TCookieData& found) {
  // Cleared first, so a false return leaves no values of an earlier search. A missing manager
  // returns false without a log entry, unlike in UpdateCookie.
  found = TCookieData();
  TCefPtr<ICefCookieManager> manager;
  if (CefContainerExists()) {
    CheckCookieThread();
    manager = TCefCookieManagerRef::Global(nullptr);
  }
  if (!manager) return false;
  TCookieData wanted;
  wanted.Name = name;
  auto event = std::make_shared<TCEFEvent>();
  auto result = std::make_shared<TCookieVisitResult>();
  VisitAndWait(manager, url,
               TCefPtr<ICefCookieVisitor>(
                   new TEngineGetCookieVisitor(url, wanted, event, result, false)),
               event);
  for (const TCookieData& c : result->Found) {
    // A cookie of the right name but without a value does not end the search; the first one with a
    // value wins, in the order the engine visited them.
    if (c.Value.empty()) continue;
    found = c;
    return true;
  }
  return false;
}

bool FindCookie(const std::string& name, TCookieData& found) {
  const std::wstring host =
      EngineSettings() ? EngineSettings()->GetCurrentDomainHost() : std::wstring();
  // Without a host there is no url to ask for, so the engine is not called.
  if (host.empty()) return false;
  return FindCookieFor(L"https://" + host, name, found);
}

void SaveCookies() { SaveCookiesFrom(&FindCookie); }

void RestoreCookies() {
  const std::wstring host =
      EngineSettings() ? EngineSettings()->GetCurrentDomainHost() : std::wstring();
  for (int i = 0; i < 2; ++i) {
    TCookieData& record = GCookies[i];
    LoadCookie(record, PersistedCookieNames[i]);
    // Set again because the load clears the record and a missing key leaves the name empty, which
    // would match no cookie in the engine.
    record.Name = PersistedCookieNames[i];
    // Both flags are forced on, whatever the registry held, before the record goes to the engine.
    record.Secure = true;
    record.HttpOnly = true;
    // A record without a value is held back, because UpdateCookie would take it as an order to
    // delete the engine's cookie of that name.
    if (!record.Value.empty() && !host.empty()) UpdateCookie(L"https://" + host, record);
  }
}
