#include "platform/libcef/ResourceJob.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <set>

#include "platform/libcef/Browser.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/HttpCache.h"
#include "platform/libcef/PageFetch.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("request: " + text); }

// Chromium puts the page's cookies into the request it pauses, as it would
// send them (the request's credentials mode and SameSite rules applied).
// Once a request showed that, a request without them has none to send; the
// jar's are added only for a browser that never attaches them.
std::atomic<bool> gBrowserAttachesCookies{false};

// An engine callback that answers once: Fn(ok, value) on the IO thread.
// Released without an answer it cancels, so no request waits forever.
template <class T>
struct TAnswer {
  T S{};
  std::atomic<int> Refs{1};
  std::atomic<bool> Done{false};
  std::function<void(bool ok, int64_t value)> Fn;

  ~TAnswer() { Give(false, 0); }
  void Give(bool ok, int64_t value) {
    if (Done.exchange(true) || !Fn) return;
    auto fn = std::move(Fn);
    if (!PostIOTask([fn, ok, value] { fn(ok, value); })) Log("an answer came after the shutdown");
  }
  // The caller answers itself (the handler decided at once).
  void Disarm() { Done = true; }
};

template <class T>
TAnswer<T>* NewAnswer(std::function<void(bool, int64_t)> fn) {
  auto* a = new TAnswer<T>;
  InitCounted(a);
  a->Fn = std::move(fn);
  return a;
}
template <class T>
TAnswer<T>* AnswerOf(T* s) {
  return CountedOf<TAnswer<T>>(s);
}

cef_callback_t* NewCallback(std::function<void(bool, int64_t)> fn) {
  auto* a = NewAnswer<cef_callback_t>(std::move(fn));
  a->S.cont = [](cef_callback_t* self) CEF_CALLBACK { AnswerOf(self)->Give(true, 0); };
  a->S.cancel = [](cef_callback_t* self) CEF_CALLBACK { AnswerOf(self)->Give(false, 0); };
  return &a->S;
}
cef_request_callback_t* NewRequestCallback(std::function<void(bool, int64_t)> fn) {
  auto* a = NewAnswer<cef_request_callback_t>(std::move(fn));
  a->S.cont = [](cef_request_callback_t* self, int allow) CEF_CALLBACK {
    AnswerOf(self)->Give(allow != 0, 0);
  };
  a->S.cancel = [](cef_request_callback_t* self) CEF_CALLBACK { AnswerOf(self)->Give(false, 0); };
  return &a->S;
}
cef_resource_read_callback_t* NewReadCallback(std::function<void(bool, int64_t)> fn) {
  auto* a = NewAnswer<cef_resource_read_callback_t>(std::move(fn));
  a->S.cont = [](cef_resource_read_callback_t* self, int bytes) CEF_CALLBACK {
    AnswerOf(self)->Give(bytes >= 0, bytes);
  };
  return &a->S;
}

// The answer of get_auth_credentials for a fetch of the stand-in: Fn(ok,
// user, password) on the IO thread, once; released unanswered it cancels.
struct TFetchAuth {
  cef_auth_callback_t S{};
  std::atomic<int> Refs{1};
  std::atomic<bool> Done{false};
  std::function<void(bool, std::string, std::string)> Fn;
  ~TFetchAuth() { Give(false, {}, {}); }
  void Give(bool ok, std::string user, std::string password) {
    if (Done.exchange(true) || !Fn) return;
    auto fn = std::move(Fn);
    PostIOTask([fn, ok, user, password] { fn(ok, user, password); });
  }
};
cef_auth_callback_t* NewFetchAuth(std::function<void(bool, std::string, std::string)> fn) {
  auto* a = new TFetchAuth;
  InitCounted(a);
  a->Fn = std::move(fn);
  a->S.cont = [](cef_auth_callback_t* self, const cef_string_t* user, const cef_string_t* password) CEF_CALLBACK {
    CountedOf<TFetchAuth>(self)->Give(true, Utf8Of(TextOf(user)), Utf8Of(TextOf(password)));
  };
  a->S.cancel = [](cef_auth_callback_t* self) CEF_CALLBACK { CountedOf<TFetchAuth>(self)->Give(false, {}, {}); };
  return &a->S;
}

// The ssl_info of on_certificate_error: the status bit of the error; no
// certificate object (the refused fetch keeps none).
struct TSslInfo {
  cef_sslinfo_t S{};
  std::atomic<int> Refs{1};
  cef_cert_status_t Status = CERT_STATUS_NONE;
};
cef_cert_status_t CertStatusOf(int netError) {
  switch (netError) {
    case -200: return CERT_STATUS_COMMON_NAME_INVALID;
    case -201: return CERT_STATUS_DATE_INVALID;
    case -205: return CERT_STATUS_UNABLE_TO_CHECK_REVOCATION;
    case -206: return CERT_STATUS_REVOKED;
    case -207: return CERT_STATUS_INVALID;
    default: return CERT_STATUS_AUTHORITY_INVALID;
  }
}
cef_sslinfo_t* NewSslInfo(int netError) {
  auto* info = new TSslInfo;
  InitCounted(info);
  info->Status = CertStatusOf(netError);
  info->S.get_cert_status = [](cef_sslinfo_t* self) CEF_CALLBACK { return CountedOf<TSslInfo>(self)->Status; };
  return &info->S;
}

// Certificate errors the user let through, as "host:port error" (any
// thread; for the process's life, as the browser keeps such decisions for
// its session).
std::mutex AllowedLock;
std::set<std::string>& AllowedCertificates() {
  static auto* const allowed = new std::set<std::string>;
  return *allowed;
}
std::string AllowedKey(const std::string& url, int netError) {
  const TUrlParts parts = SplitUrl(url);
  return parts.Host + ":" + std::to_string(parts.Port) + " " + std::to_string(netError);
}
bool CertificateAllowed(const std::string& key) {
  std::lock_guard<std::mutex> guard(AllowedLock);
  return AllowedCertificates().count(key) != 0;
}
void AllowCertificate(const std::string& key) {
  std::lock_guard<std::mutex> guard(AllowedLock);
  AllowedCertificates().insert(key);
}

// The last failed main-frame navigation of each browser (its net error).
std::mutex NavigationErrorsLock;
std::map<int, int>& NavigationErrors() {
  static auto* const errors = new std::map<int, int>;
  return *errors;
}
void NoteNavigationError(cef_browser_t* browser, int netError) {
  if (!browser || !browser->get_identifier) return;
  const int id = browser->get_identifier(browser);
  std::lock_guard<std::mutex> guard(NavigationErrorsLock);
  if (netError)
    NavigationErrors()[id] = netError;
  else
    NavigationErrors().erase(id);
}

// A Location value made absolute against the URL it came from.
std::string ResolveUrl(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const TUrlParts b = SplitUrl(base);
  const std::string origin = b.Scheme + "://" + base.substr(base.find("://") + 3).substr(0, base.substr(base.find("://") + 3).find('/'));
  if (location.rfind("//", 0) == 0) return b.Scheme + ":" + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  const std::string path = b.Path.substr(0, b.Path.rfind('/') + 1);
  return origin + (path.empty() ? "/" : path) + location;
}

// "Basic realm="x"" → scheme "basic", realm "x".
void ReadChallenge(const std::string& header, std::string& scheme, std::string& realm) {
  scheme = header.substr(0, header.find(' '));
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t at = header.find("realm=");
  if (at == std::string::npos) return;
  size_t start = at + 6;
  const bool quoted = start < header.size() && header[start] == '"';
  if (quoted) ++start;
  const size_t end = header.find(quoted ? '"' : ',', start);
  realm = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Hands out one more reference of p (an argument the callee releases).
template <class T>
T* Ref(T* p) {
  AddRefOf(p);
  return p;
}

constexpr int kReadChunk = 64 * 1024;
// The largest body handed over in one protocol message: its base64 text
// must stay below the browser's limit of 100 MB per message.
constexpr size_t kMaxAnswerBytes = 72u * 1024 * 1024;

class TJob;

// The running jobs by Network id, for aborts.
std::mutex JobsLock;
std::map<std::string, std::weak_ptr<TJob>>& Jobs() {
  static auto* const jobs = new std::map<std::string, std::weak_ptr<TJob>>;
  return *jobs;
}

class TJob : public std::enable_shared_from_this<TJob> {
 public:
  explicit TJob(TPausedRequest paused) : P(std::move(paused)) {}
  void Abort();
  ~TJob() {
    if (!P.NetworkId.empty()) {
      std::lock_guard<std::mutex> guard(JobsLock);
      auto it = Jobs().find(P.NetworkId);
      if (it != Jobs().end() && it->second.expired()) Jobs().erase(it);
    }
    ReleaseOf(FHandler);
    ReleaseOf(FRequestHandler);
    ReleaseOf(FResponse);
    ReleaseOf(FRequest);
    ReleaseOf(FFrame);
    ReleaseOf(P.Browser);
  }
  void Start();

 private:
  void AfterBeforeLoad();
  void Open();
  void AfterOpen(bool ok);
  void Headers();
  void ReadMore();
  bool TakeRead(bool ok, int bytes);  // true: read on
  void Fulfill();
  void ContinueToNetwork();
  void ContinueInChromium(const TRequestData& now);
  void Fetch(const THeaderList& extraHeaders);
  void AfterFetch(const TFetchResponse& r);
  void OnCertificateError(int error);
  void AskAboutCertificate(int error, const std::string& url);  // UI thread
  void OnCertificateAnswer(int error, const std::string& key, bool allow);
  void FailWithError(int error);
  void OnRedirect(const TFetchResponse& r);
  bool ResponseRestarts();
  bool AskCredentials(const TFetchResponse& r);
  void Fail(const std::string& reason, bool cancelHandler);
  void Complete(cef_urlrequest_status_t status);
  std::function<void(bool, int64_t)> Then(void (TJob::*step)(bool, int64_t)) {
    auto self = shared_from_this();
    return [self, step](bool ok, int64_t value) { ((*self).*step)(ok, value); };
  }
  void OnBeforeLoadAnswer(bool ok, int64_t) { ok ? AfterBeforeLoad() : Fail("Aborted", false); }
  void OnOpenAnswer(bool ok, int64_t) { AfterOpen(ok); }
  void OnReadAnswer(bool ok, int64_t bytes) {
    if (!FDone && TakeRead(ok, static_cast<int>(bytes))) ReadMore();
  }

  TPausedRequest P;
  cef_frame_t* FFrame = nullptr;
  cef_request_t* FRequest = nullptr;
  cef_resource_request_handler_t* FRequestHandler = nullptr;
  cef_resource_handler_t* FHandler = nullptr;
  cef_response_t* FResponse = nullptr;
  std::string FBody;
  size_t FBodyUsed = 0;
  std::string FRedirect;
  TRequestData FSent;       // the request as it went to the network
  bool FAuthAsked = false;  // one challenge per request
  bool FCheckCertificate = true;  // false once the user let the certificate through
  bool FDone = false;       // answered, failed, continued or aborted (IO thread)
  int FRetries = 0;         // fetches again asked by on_resource_response
};

void TJob::Abort() {
  if (FDone) return;
  FDone = true;
  if (FHandler && FHandler->cancel) FHandler->cancel(FHandler);
  Complete(UR_CANCELED);
  // A handler that keeps its callback keeps this job: let it go.
  ReleaseOf(std::exchange(FHandler, nullptr));
}

void TJob::Start() {
  if (!P.NetworkId.empty()) {
    std::lock_guard<std::mutex> guard(JobsLock);
    Jobs()[P.NetworkId] = weak_from_this();
  }
  FRequest = NewRequest(P.Request);
  if (P.Request.ResourceType == RT_MAIN_FRAME) NoteNavigationError(P.Browser, 0);
  FFrame = P.Browser ? P.Browser->get_main_frame(P.Browser) : nullptr;
  cef_request_handler_t* rh = RequestHandlerOf(P.Browser);
  if (rh && rh->get_resource_request_handler) {
    const std::wstring initiator = WideOf(P.Initiator);
    const cef_string_t i = ViewOf(initiator);
    int disable = 0;
    FRequestHandler = rh->get_resource_request_handler(rh, Ref(P.Browser), Ref(FFrame), Ref(FRequest),
                                                       P.IsNavigation, 0, &i, &disable);
  }
  ReleaseOf(rh);
  if (!FRequestHandler || !FRequestHandler->on_before_resource_load) {
    AfterBeforeLoad();
    return;
  }
  cef_request_callback_t* cb = NewRequestCallback(Then(&TJob::OnBeforeLoadAnswer));
  const cef_return_value_t rv = FRequestHandler->on_before_resource_load(
      FRequestHandler, Ref(P.Browser), Ref(FFrame), Ref(FRequest), Ref(cb));
  if (rv != RV_CONTINUE_ASYNC) AnswerOf(cb)->Disarm();
  ReleaseOf(cb);
  if (rv == RV_CONTINUE) AfterBeforeLoad();
  if (rv == RV_CANCEL) Fail("Aborted", false);
}

void TJob::AfterBeforeLoad() {
  if (FDone) return;
  if (FRequestHandler && FRequestHandler->get_resource_handler)
    FHandler = FRequestHandler->get_resource_handler(FRequestHandler, Ref(P.Browser), Ref(FFrame), Ref(FRequest));
  if (!FHandler) {
    ContinueToNetwork();
    return;
  }
  Open();
}

void TJob::Open() {
  cef_callback_t* cb = NewCallback(Then(&TJob::OnOpenAnswer));
  int handle = 0;
  const int ok = FHandler->open ? FHandler->open(FHandler, Ref(FRequest), &handle, Ref(cb)) : 0;
  if (handle || ok) {
    if (handle) AnswerOf(cb)->Disarm();
    ReleaseOf(cb);
    if (handle) AfterOpen(ok != 0);  // else the callback decides
    return;
  }
  // The older way: process_request, which answers through its callback.
  AnswerOf(cb)->Disarm();
  ReleaseOf(cb);
  cb = NewCallback(Then(&TJob::OnOpenAnswer));
  const int taken = FHandler->process_request ? FHandler->process_request(FHandler, Ref(FRequest), Ref(cb)) : 0;
  if (!taken) AnswerOf(cb)->Disarm();
  ReleaseOf(cb);
  if (!taken) Fail("Aborted", false);
}

void TJob::AfterOpen(bool ok) {
  if (FDone) return;
  if (!ok) {
    Fail("Aborted", true);
    return;
  }
  Headers();
}

void TJob::Headers() {
  FResponse = NewResponse();
  int64 length = -1;
  cef_string_t redirect = {};
  if (FHandler->get_response_headers)
    FHandler->get_response_headers(FHandler, Ref(FResponse), &length, &redirect);
  FRedirect = Utf8Of(TextOf(&redirect));
  cef_string_utf16_clear(&redirect);
  if (!FRedirect.empty()) {
    Fulfill();
    return;
  }
  if (length > 0 && length < (1LL << 30)) FBody.reserve(static_cast<size_t>(length));
  ReadMore();
}

void TJob::ReadMore() {
  for (;;) {
    if (FBody.size() < FBodyUsed + kReadChunk) FBody.resize(std::max(FBody.capacity(), FBodyUsed + kReadChunk));
    int got = 0;
    cef_resource_read_callback_t* cb = NewReadCallback(Then(&TJob::OnReadAnswer));
    const int ok = FHandler->read ? FHandler->read(FHandler, FBody.data() + FBodyUsed, kReadChunk, &got, Ref(cb)) : 0;
    const bool waits = ok && got == 0;
    if (!waits) AnswerOf(cb)->Disarm();
    ReleaseOf(cb);
    if (waits) return;  // the callback brings the bytes into the same buffer
    if (!ok && got == -1 && FHandler->read_response) {
      // The older way: read_response.
      cef_callback_t* more = NewCallback([self = shared_from_this()](bool more, int64_t) {
        if (more) self->ReadMore(); else self->Fail("Failed", true);
      });
      const int r = FHandler->read_response(FHandler, FBody.data() + FBodyUsed, kReadChunk, &got, Ref(more));
      if (!(r && got == 0)) AnswerOf(more)->Disarm();
      ReleaseOf(more);
      if (r && got == 0) return;
      if (!TakeRead(r != 0, r ? got : 0)) return;
      continue;
    }
    if (!TakeRead(ok != 0, got)) return;
  }
}

// Takes what one read gave; false when the job went on elsewhere (done or failed).
bool TJob::TakeRead(bool, int bytes) {
  if (bytes > 0) {
    FBodyUsed += static_cast<size_t>(std::min(bytes, kReadChunk));
    return true;
  }
  if (bytes == 0) {  // the end (a read that waits never comes here)
    FBody.resize(FBodyUsed);
    Fulfill();
    return false;
  }
  Fail("Failed", true);
  return false;
}

// on_resource_response: true with a changed URL redirects there; true
// with the same URL fetches the request again (network answers, a few
// times at most). False when the answer goes to the page.
bool TJob::ResponseRestarts() {
  if (!FRequestHandler || !FRequestHandler->on_resource_response || !FResponse) return false;
  const std::string before = ReadRequest(FRequest).Url;
  if (!FRequestHandler->on_resource_response(FRequestHandler, Ref(P.Browser), Ref(FFrame), Ref(FRequest),
                                             Ref(FResponse)))
    return false;
  const TRequestData now = ReadRequest(FRequest);
  if (now.Url != before) {
    FRedirect = now.Url;
    return false;
  }
  if (FHandler || ++FRetries > 3) return false;
  FSent = now;
  ReleaseOf(std::exchange(FResponse, nullptr));
  FBody.clear();
  Fetch({});
  return true;
}

void TJob::Fulfill() {
  if (FDone || ResponseRestarts()) return;
  if (FBody.size() > kMaxAnswerBytes) {
    // The browser closes its protocol connection on a larger message (and
    // every page with it): a network answer is fetched by Chromium itself,
    // a handler's fails.
    Log("an answer of " + std::to_string(FBody.size()) + " bytes is too large to hand over: " + P.Request.Url);
    if (!FHandler && !FSent.Url.empty()) {
      ContinueInChromium(FSent);
      return;
    }
    Fail("Failed", true);
    return;
  }
  FDone = true;
  TResponseData response = ReadResponse(FResponse);
  int status = response.Status > 0 ? response.Status : 200;
  if (!FRedirect.empty()) {
    status = 302;
    response.Headers.emplace_back("Location", FRedirect);
    FBody.clear();
  }
  const std::string params = FulfillParams(P.RequestId, status, response.StatusText, response, FBody);
  P.Session->SendRaw("Fetch.fulfillRequest", params, P.SessionId, [](const json& reply) {
    if (reply.contains("error")) Log("fulfilling failed: " + reply["error"].dump());
  });
  Complete(UR_SUCCESS);
}

void TJob::ContinueToNetwork() {
  FSent = ReadRequest(FRequest);
  if (FetchesItself(FSent.Url))
    Fetch({});
  else
    ContinueInChromium(FSent);
}

void TJob::Fetch(const THeaderList& extraHeaders) {
  TFetchRequest f;
  f.Method = FSent.Method;
  f.Url = FSent.Url;
  f.Headers = FSent.Headers;
  f.Headers.insert(f.Headers.end(), extraHeaders.begin(), extraHeaders.end());
  f.Body = FSent.Body;
  f.FollowRedirects = false;  // the page follows them, each hop intercepted again
  f.CheckCertificate = FCheckCertificate;
  if (!HeaderValue(f.Headers, "Cookie").empty()) gBrowserAttachesCookies = true;
  f.SendJarCookies = !gBrowserAttachesCookies;
  if (std::optional<TFetchResponse> kept = CachedAnswer(f)) {
    AfterFetch(*kept);
    return;
  }
  auto self = shared_from_this();
  TFetchRequest asked = f;
  StartPageFetch(std::move(f), [self, asked](const TFetchResponse& r) {
    KeepAnswer(asked, r);
    self->AfterFetch(r);
  });
}

void TJob::AfterFetch(const TFetchResponse& r) {
  if (FDone) return;
  if (r.Error != 0) {
    if (IsCertificateError(r.Error) && FCheckCertificate)
      OnCertificateError(r.Error);
    else
      FailWithError(r.Error);
    return;
  }
  if ((r.Status == 401 || r.Status == 407) && !FAuthAsked && AskCredentials(r)) return;
  TResponseData d;
  d.Status = r.Status;
  d.StatusText = r.StatusText;
  d.MimeType = r.MimeType();
  d.Url = r.FinalUrl;
  for (const auto& h : r.Headers) {
    std::string name = h.first;
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The body comes decoded and whole.
    if (name != "content-encoding" && name != "content-length" && name != "transfer-encoding")
      d.Headers.push_back(h);
  }
  FResponse = NewResponse(d);
  FBody = r.Body;
  if (r.Status >= 300 && r.Status < 400 && !r.Header("Location").empty()) OnRedirect(r);
  Fulfill();
}

// A certificate the fetch refused: one let through before is fetched
// again at once; for the main frame's navigation the request handler is
// asked; anything else fails, as in the engine.
void TJob::OnCertificateError(int error) {
  const std::string key = AllowedKey(FSent.Url, error);
  if (CertificateAllowed(key)) {
    FCheckCertificate = false;
    Fetch({});
    return;
  }
  const std::string url = FSent.Url;
  auto self = shared_from_this();
  if (P.Request.ResourceType != RT_MAIN_FRAME || !PostUITask([self, error, url] { self->AskAboutCertificate(error, url); }))
    FailWithError(error);
}

void TJob::AskAboutCertificate(int error, const std::string& url) {
  const std::string key = AllowedKey(url, error);
  auto self = shared_from_this();
  cef_request_callback_t* cb = NewRequestCallback([self, error, key](bool allow, int64_t) {
    self->OnCertificateAnswer(error, key, allow);
  });
  cef_request_handler_t* rh = RequestHandlerOf(P.Browser);
  int handled = 0;
  if (rh && rh->on_certificate_error) {
    const std::wstring wide = WideOf(url);
    const cef_string_t u = ViewOf(wide);
    handled = rh->on_certificate_error(rh, Ref(P.Browser), static_cast<cef_errorcode_t>(error), &u,
                                       NewSslInfo(error), Ref(cb));
  }
  ReleaseOf(rh);
  if (!handled) AnswerOf(cb)->Give(false, 0);
  ReleaseOf(cb);
}

void TJob::OnCertificateAnswer(int error, const std::string& key, bool allow) {
  if (FDone) return;
  if (!allow) {
    FailWithError(error);
    return;
  }
  Log("certificate error " + std::to_string(error) + " let through for " + key);
  AllowCertificate(key);
  FCheckCertificate = false;
  Fetch({});
}

// Fails the request with a net error of the fetch; the main frame's
// navigation keeps the number for the load error.
void TJob::FailWithError(int error) {
  if (FDone) return;
  if (P.Request.ResourceType == RT_MAIN_FRAME) NoteNavigationError(P.Browser, error);
  Fail(FetchErrorReason(error), false);
}

// A redirect of the network: the request handler may change where it goes;
// the page then follows it (that request is intercepted again).
void TJob::OnRedirect(const TFetchResponse& r) {
  if (!FRequestHandler || !FRequestHandler->on_resource_redirect) return;
  const std::string location = ResolveUrl(FSent.Url, r.Header("Location"));
  const std::wstring wide = WideOf(location);
  cef_string_t newUrl = {};
  cef_string_utf16_set(wide.c_str(), wide.size(), &newUrl, 1);
  FRequestHandler->on_resource_redirect(FRequestHandler, Ref(P.Browser), Ref(FFrame), Ref(FRequest), Ref(FResponse),
                                        &newUrl);
  const std::string chosen = Utf8Of(TextOf(&newUrl));
  cef_string_utf16_clear(&newUrl);
  if (chosen == location || chosen.empty()) return;
  TResponseData d = ReadResponse(FResponse);
  for (auto& h : d.Headers)
    if (h.first.size() == 8 && _stricmp(h.first.c_str(), "Location") == 0) h.second = chosen;
  ReleaseOf(FResponse);
  FResponse = NewResponse(d);
}

// Asks the client's request handler for credentials; false when it does
// not answer (the challenge goes to the page as it came).
bool TJob::AskCredentials(const TFetchResponse& r) {
  const bool proxy = r.Status == 407;
  std::string scheme, realm;
  ReadChallenge(r.Header(proxy ? "Proxy-Authenticate" : "WWW-Authenticate"), scheme, realm);
  if (scheme != "basic") return false;  // only basic credentials can be sent by the stand-in
  cef_request_handler_t* rh = RequestHandlerOf(P.Browser);
  if (!rh || !rh->get_auth_credentials) {
    ReleaseOf(rh);
    return false;
  }
  FAuthAsked = true;
  const TUrlParts url = SplitUrl(FSent.Url);
  const std::string origin = url.Scheme + "://" + url.Host + ":" + std::to_string(url.Port);
  const std::wstring o = WideOf(origin), h = WideOf(url.Host), rl = WideOf(realm), s = WideOf(scheme);
  const cef_string_t os = ViewOf(o), hs = ViewOf(h), rs = ViewOf(rl), ss = ViewOf(s);
  auto self = shared_from_this();
  const TFetchResponse challenge = r;
  cef_auth_callback_t* cb = NewFetchAuth([self, challenge, proxy](bool ok, std::string user, std::string password) {
    if (!ok) {
      self->AfterFetch(challenge);
      return;
    }
    self->Fetch({{proxy ? "Proxy-Authorization" : "Authorization", "Basic " + EncodeBase64(user + ":" + password)}});
  });
  const int handled = rh->get_auth_credentials(rh, Ref(P.Browser), &os, proxy, &hs, url.Port, &rs, &ss, Ref(cb));
  ReleaseOf(rh);
  if (!handled) CountedOf<TFetchAuth>(cb)->Give(false, {}, {});
  ReleaseOf(cb);
  return true;
}

void TJob::ContinueInChromium(const TRequestData& now) {
  if (FDone) return;
  FDone = true;
  json params = {{"requestId", P.RequestId}};
  if (now.Url != P.Request.Url) params["url"] = now.Url;
  if (now.Method != P.Request.Method) params["method"] = now.Method;
  if (now.Headers != P.Request.Headers) {
    json headers = json::array();
    for (const auto& h : now.Headers) headers.push_back({{"name", h.first}, {"value", h.second}});
    params["headers"] = headers;
  }
  if (now.HasBody && now.Body != P.Request.Body) params["postData"] = EncodeBase64(now.Body);
  P.Session->Send("Fetch.continueRequest", params, P.SessionId);
}

void TJob::Fail(const std::string& reason, bool cancelHandler) {
  if (FDone) return;
  FDone = true;
  if (cancelHandler && FHandler && FHandler->cancel) FHandler->cancel(FHandler);
  P.Session->Send("Fetch.failRequest", {{"requestId", P.RequestId}, {"errorReason", reason}}, P.SessionId);
  Complete(reason == "Aborted" ? UR_CANCELED : UR_FAILED);
}

void TJob::Complete(cef_urlrequest_status_t status) {
  if (FRequestHandler && FRequestHandler->on_resource_load_complete)
    FRequestHandler->on_resource_load_complete(FRequestHandler, Ref(P.Browser), Ref(FFrame), Ref(FRequest),
                                               Ref(FResponse), status, static_cast<int64>(FBody.size()));
}

}  // namespace

std::string EncodeBase64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = kDigits[v >> 18];
    o[1] = kDigits[(v >> 12) & 63];
    o[2] = kDigits[(v >> 6) & 63];
    o[3] = kDigits[v & 63];
  }
  if (i < n) {
    const unsigned v = (in[i] << 16) | (i + 1 < n ? in[i + 1] << 8 : 0);
    o[0] = kDigits[v >> 18];
    o[1] = kDigits[(v >> 12) & 63];
    if (i + 1 < n) o[2] = kDigits[(v >> 6) & 63];
  }
  return out;
}

std::string FulfillParams(const std::string& requestId, int status, const std::string& statusText,
                          const TResponseData& response, const std::string& body) {
  json headers = json::array();
  for (const auto& h : response.Headers) headers.push_back({{"name", h.first}, {"value", h.second}});
  if (HeaderValue(response.Headers, "Content-Type").empty() && !response.MimeType.empty()) {
    std::string type = response.MimeType;
    if (!response.Charset.empty()) type += "; charset=" + response.Charset;
    headers.push_back({{"name", "Content-Type"}, {"value", type}});
  }
  json head = {{"requestId", requestId}, {"responseCode", status}, {"responseHeaders", headers}};
  if (!statusText.empty()) head["responsePhrase"] = statusText;
  std::string text = head.dump();
  text.pop_back();
  const std::string encoded = EncodeBase64(body);
  text.reserve(text.size() + encoded.size() + 16);
  text += ",\"body\":\"";
  text += encoded;
  text += "\"}";
  return text;
}

int TakeNavigationError(int browserId) {
  std::lock_guard<std::mutex> guard(NavigationErrorsLock);
  auto it = NavigationErrors().find(browserId);
  if (it == NavigationErrors().end()) return 0;
  const int error = it->second;
  NavigationErrors().erase(it);
  return error;
}

void AbortResourceJob(const std::string& networkId) {
  std::shared_ptr<TJob> job;
  {
    std::lock_guard<std::mutex> guard(JobsLock);
    auto it = Jobs().find(networkId);
    if (it == Jobs().end()) return;
    job = it->second.lock();
  }
  if (job) PostIOTask([job] { job->Abort(); });
}

void StartResourceJob(TPausedRequest paused) {
  auto job = std::make_shared<TJob>(paused);
  if (!PostIOTask([job] { job->Start(); })) {
    // The runtime is gone: the page's request goes on unchanged.
    paused.Session->Send("Fetch.continueRequest", {{"requestId", paused.RequestId}}, paused.SessionId);
  }
}

}  // namespace standin
