/*
 * Carries out HTTP(S) fetches with libcurl, one transfer for each redirect hop, and turns failures
 * into the engine's net error numbers. CurlFetch takes a handle from the pool, calls RunHop in a
 * loop and decides after each answer whether another hop follows. RunHop builds the headers and
 * options, performs the transfer and exchanges cookies with the jar, while the libcurl callbacks
 * fill the response through a THop on its stack. The process-wide settings sit in globals behind a
 * mutex or an atomic and are read anew for each hop, so a change reaches a running fetch at its
 * next hop.
 */
#include "platform/libcef/CurlFetch.h"

#include <curl/curl.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/libcef/Ascii.h"
#include "platform/libcef/NetErrors.h"
#include "platform/libcef/RootStore.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

// The count is raised before it is compared: the 20th redirect is still followed (20 > 20 is
// false), the 21st ends the fetch with ERR_TOO_MANY_REDIRECTS.
constexpr int kMaxRedirects = 20;

// Borrowed, never deleted here. A hop loads it once to send cookies and once more to store them.
std::atomic<IFetchCookieJar*> gJar{nullptr};

// Held only while settings are copied or replaced, never while a transfer or the proxy script
// runs.
std::mutex gIdentityLock;
TFetchIdentity gIdentity;
std::function<std::string(const std::string&)> gProxyScript;  // guarded by gIdentityLock

// Answers a copy, so that the caller sees fields set together and keeps no lock while it works
// with them.
TFetchIdentity Identity() {
  std::lock_guard<std::mutex> guard(gIdentityLock);
  return gIdentity;
}

// The trusted roots (PEM) and whether certificates are checked at all.
std::mutex gTrustLock;
// Null until a first read has ended. A hop holds its own reference, so a later read can replace
// the bundle while a transfer still uses the old one.
std::shared_ptr<const std::string> gRoots;
bool gRootsReading = false;            // a read StartFetchRootsRead began is under way
std::condition_variable gRootsRead;    // (gTrustLock) that read ended
// Its thread (the engine's start and shutdown only); never destroyed, so
// that a program ending without the engine's shutdown does not end in
// std::terminate.
std::thread& RootsReader() {
  static std::thread* const reader = new std::thread;
  return *reader;
}
std::atomic<bool> gIgnoreCertificates{false};

// Waits, with gTrustLock held, for a read under way.
void WaitForRootsRead(std::unique_lock<std::mutex>& lock) {
  // The wait releases the lock while it sleeps, which the reading thread needs to store its
  // result, and holds it again on return.
  gRootsRead.wait(lock, [] { return !gRootsReading; });
}

// Answers the bundle, reading the stores on the calling thread when no read has delivered one. The
// lock is given up before LoadFetchRoots, which takes the same mutex and would deadlock otherwise.
// Two hops that arrive together may both read; the result stored last stays.
std::shared_ptr<const std::string> Roots() {
  {
    std::unique_lock<std::mutex> lock(gTrustLock);
    WaitForRootsRead(lock);
    if (gRoots) return gRoots;
  }
  LoadFetchRoots();
  std::lock_guard<std::mutex> guard(gTrustLock);
  return gRoots;
}

// Must come before any other use of libcurl. Fetches may start on several threads at once, so
// call_once makes the later ones wait until the first has finished the setup.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Other 3xx answers, such as 304, count as ordinary ones: they are returned to the caller and
// their body is kept.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop's transfer: what the callbacks collect.
struct THop {
  // The pointers are borrowed from RunHop's caller, and libcurl holds the address of this struct,
  // so it must stay in place until the transfer ends.
  const TFetchRequest* Request = nullptr;
  const TFetchCancel* Cancel = nullptr;
  TFetchResponse* Response = nullptr;
  bool MayRedirect = false;  // a redirect answer will be followed
  bool FinalHop = true;      // false while the answer is a redirect to follow
  // Decoded bytes of a body that is kept; those of a followed redirect are not counted.
  int64_t Received = 0;
  std::shared_ptr<const std::string> Roots;  // the CA bundle of the hop (null: no check)
  char ErrorText[CURL_ERROR_SIZE] = {};
};

// libcurl calls this once for each complete header line, the status line included. A line without
// a colon, such as the empty one that ends the headers, is ignored.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  THop& hop = *static_cast<THop*>(user);
  const std::string line = TrimBlanks(std::string(data, size * count));
  TFetchResponse& r = *hop.Response;
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after 100 Continue, or an auth retry)
    // Only the headers of the last answer may remain, else those of an interim answer would mix
    // with them.
    r.Headers.clear();
    // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the status reads 404 and the
    // text "Not Found". "HTTP/2 200" has no second blank and leaves the text empty.
    const size_t sp = line.find(' ');
    const size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    r.StatusText = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    // The body of a redirect that is followed is dropped: the status line
    // comes before any body byte.
    const int status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    hop.FinalHop = !(hop.MayRedirect && IsRedirect(status));
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    r.Headers.emplace_back(TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1)));
  }
  // Any other number would make libcurl end the transfer with a write error.
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  THop& hop = *static_cast<THop*>(user);
  const size_t n = size * count;
  // The full size is still reported as taken, since a smaller one would fail the transfer and the
  // redirect could not be followed.
  if (!hop.FinalHop) return n;  // a redirect's own body is dropped
  hop.Received += static_cast<int64_t>(n);
  if (hop.Request->OnData)
    hop.Request->OnData(data, n);
  else
    hop.Response->Body.append(data, n);
  if (hop.Request->OnProgress) {
    // The total is known for a body that is not decoded on the way.
    const TFetchResponse& r = *hop.Response;
    const std::string length = r.Header("Content-Length");
    // Content-Length counts the bytes on the wire while Received counts decoded ones, so an
    // encoded body has no total to compare with and reports -1.
    const int64_t total =
        length.empty() || !r.Header("Content-Encoding").empty() ? -1 : std::atoll(length.c_str());
    hop.Request->OnProgress(hop.Received, total);
  }
  return n;
}

// libcurl calls this repeatedly during a transfer, also while no data moves. A nonzero answer ends
// it with CURLE_ABORTED_BY_CALLBACK, which NetErrorOfCurlCode turns into ERR_ABORTED.
int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const THop& hop = *static_cast<const THop*>(user);
  return hop.Cancel && hop.Cancel->Cancelled() ? 1 : 0;
}

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;
using TSlist = std::unique_ptr<curl_slist, TCurlDeleter>;

// Handles between fetches. A handle keeps its connections open (HTTP/1.1
// keep-alive) and its TLS sessions, so the next fetch that takes it talks
// to the same server without a new connection; a page's many small
// requests otherwise paid a connect each. A handle serves one fetch at a
// time.
class THandlePool {
 public:
  // The handle given back last goes out first, as its connections are the likeliest to be still
  // open. A new one is made outside the lock; the result is null when libcurl cannot make one.
  TCurl Take() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FIdle.empty()) {
        TCurl c = std::move(FIdle.back());
        FIdle.pop_back();
        return c;
      }
    }
    return TCurl(curl_easy_init());
  }
  void Give(TCurl c) {
    std::lock_guard<std::mutex> guard(FLock);
    // With eight handles idle already, this one is not kept and is closed with its connections
    // when the parameter goes.
    if (FIdle.size() < kMaxIdle) FIdle.push_back(std::move(c));
  }
  void CloseAll() {
    // Declared before the guard and so destroyed after it: the connections close once the lock is
    // free. Handles out on a running fetch are not touched and come back to the pool later.
    std::vector<TCurl> idle;
    std::lock_guard<std::mutex> guard(FLock);
    idle.swap(FIdle);
  }

 private:
  // About the connections a browser keeps to one host.
  static constexpr size_t kMaxIdle = 8;
  std::mutex FLock;
  std::vector<TCurl> FIdle;
};

THandlePool& Handles() {
  static auto* const pool = new THandlePool;  // used up to the process's end
  return *pool;
}

// Keeps each line apart. Set-Cookie values cannot be joined with commas, because their expiry
// dates contain commas.
std::vector<std::string> SetCookieLines(const THeaderList& headers) {
  std::vector<std::string> lines;
  for (const auto& h : headers)
    if (AsciiLower(h.first) == "set-cookie") lines.push_back(h.second);
  return lines;
}

// The request as sent on one hop.
struct THopRequest {
  std::string Method, Url, Body;
  // Kept apart from Body because a POST with an empty body still sends one of length 0.
  bool HasBody = false;
};

// libcurl copies string options such as the URL and the proxy, so temporaries will do for them. It
// does not copy the header list, the body, the error buffer or hop: these must live until
// curl_easy_perform has returned.
void SetupHop(CURL* c, const TFetchRequest& request, const THopRequest& hr, curl_slist* headers,
              THop& hop) {
  curl_easy_setopt(c, CURLOPT_URL, hr.Url.c_str());
  // Every hop passes here, so a redirect to another scheme, such as "file:", is refused as well.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which does not go with fetches on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The program's proxy, never one from the environment.
  const TFetchIdentity identity = Identity();
  std::function<std::string(const std::string&)> script;
  {
    std::lock_guard<std::mutex> guard(gIdentityLock);
    // Copied, so that the script runs without the lock: a slow one does not hold up other fetches,
    // and it may itself change these settings.
    script = gProxyScript;
  }
  // A fixed proxy before the script, as in the browser.
  const std::string proxy =
      !identity.Proxy.empty() || !script ? ProxyFor(identity.Proxy, hr.Url) : script(hr.Url);
  // Set even when empty: an empty string turns proxies off, whereas an option left unset lets
  // libcurl look at variables such as http_proxy.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  // The bypass list holds for a proxy named by the script too.
  if (!proxy.empty())
    curl_easy_setopt(c, CURLOPT_NOPROXY, NoProxyList(identity.ProxyBypass).c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip and deflate, decoded
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
  // Progress calls are off by default; without this OnTransferInfo would not run and a cancel
  // would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, hop.ErrorText);
  if (hop.Roots) {
    // Schannel checks the chain against this bundle, then the host name.
    curl_blob roots{const_cast<char*>(hop.Roots->data()), hop.Roots->size(), CURL_BLOB_NOCOPY};
    // The bundle's bytes are not copied (CURL_BLOB_NOCOPY); hop.Roots keeps them alive through the
    // transfer. The curl_blob itself may go at the end of this block.
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  } else {
    // Reached when RunHop asked for no check: the request or the process waives it, or the URL is
    // not https. The pointer decides, not the size, so an empty bundle still means checking.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectTimeoutMs));
  if (request.TimeoutMs > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeoutMs));
  const std::string method = hr.Method.empty() ? "GET" : hr.Method;
  if (method == "HEAD") {
    // Besides sending HEAD, this tells libcurl to expect no body. With a mere change of the
    // method's name it would wait for the bytes that Content-Length announces.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (hr.HasBody) {
    // The explicit size lets a body contain zero bytes; without it libcurl would measure the text
    // up to the first one.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hr.Body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hr.Body.data());
  }
  // Replaces only the method's name in the request: a PUT with a body runs through libcurl's POST
  // handling, a DELETE without one through its GET handling.
  if (method != "GET" && method != "HEAD" && !(method == "POST" && hr.HasBody))
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
}

// Built anew for each hop, since the cookies depend on the URL and a redirect may have dropped the
// body. The program's user agent and languages are added only where the request names none.
TSlist HopHeaders(const TFetchRequest& request, const std::string& url, bool hasBody) {
  curl_slist* list = nullptr;
  bool hasContentType = false, hasAgent = false, hasLanguage = false;
  for (const auto& h : request.Headers) {
    const std::string name = AsciiLower(h.first);
    if (name == "content-type") hasContentType = true;
    hasAgent = hasAgent || name == "user-agent";
    hasLanguage = hasLanguage || name == "accept-language";
    // After a redirect turned a POST into a GET, these would describe a body that is no longer
    // sent.
    if (!hasBody && (name == "content-type" || name == "content-length")) continue;
    // "Name;" sends a header with an empty value, "Name:" would remove it.
    const std::string line = h.second.empty() ? h.first + ";" : h.first + ": " + h.second;
    list = curl_slist_append(list, line.c_str());
  }
  if (hasBody && !hasContentType)
    list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
  const TFetchIdentity identity = Identity();
  if (!hasAgent && !identity.UserAgent.empty())
    list = curl_slist_append(list, ("User-Agent: " + identity.UserAgent).c_str());
  if (!hasLanguage && !identity.AcceptLanguage.empty())
    list = curl_slist_append(list, ("Accept-Language: " + identity.AcceptLanguage).c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  IFetchCookieJar* jar = gJar.load();
  // The jar is asked with the hop's own URL, so after a redirect to another host the cookies are
  // the ones it holds for that host.
  if (request.UseCookieJar && request.SendJarCookies && jar) {
    const std::string cookies = jar->CookieHeaderFor(url);
    if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
  }
  return TSlist(list);
}

// Runs one hop; answers the curl code and its message ("" when none).
CURLcode RunHop(CURL* c, const TFetchRequest& request, const THopRequest& hr,
                const TFetchCancel* cancel, TFetchResponse& response, bool mayRedirect,
                std::string& message) {
  // Clears the options of the previous hop or fetch, among them pointers to objects that no longer
  // exist. Open connections and TLS sessions survive the reset, which is what makes pooling
  // handles worthwhile.
  curl_easy_reset(c);
  TSlist headers = HopHeaders(request, hr.Url, hr.HasBody);
  THop hop;
  hop.Request = &request;
  hop.Cancel = cancel;
  hop.Response = &response;
  // The response is shared by all hops; what an earlier redirect left must not show in the final
  // answer. Redirects is not cleared, as CurlFetch counts in it across hops.
  response.Headers.clear();
  response.Body.clear();
  response.StatusText.clear();
  hop.MayRedirect = mayRedirect;
  const bool check = request.CheckCertificate && !gIgnoreCertificates && SplitUrl(hr.Url).Scheme == "https";
  // May block while the root stores are read; hops that need no check do not wait for it.
  if (check) hop.Roots = Roots();
  SetupHop(c, request, hr, headers.get(), hop);
  const CURLcode code = curl_easy_perform(c);
  message = hop.ErrorText;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.Status = static_cast<int>(status);
  IFetchCookieJar* jar = gJar.load();
  // Done for redirect answers as well, before the next hop builds its headers: a cookie set along
  // with a redirect can be sent to its target. Status 0 means that no answer came.
  if (request.UseCookieJar && jar && status > 0) {
    const std::vector<std::string> lines = SetCookieLines(response.Headers);
    if (!lines.empty()) jar->StoreSetCookies(hr.Url, lines);
  }
  return code;
}

}  // namespace

void SetFetchCookieJar(IFetchCookieJar* jar) { gJar = jar; }

void CloseFetchConnections() { Handles().CloseAll(); }

void LoadFetchRoots() {
  {
    // A read begun earlier must not end after this one with older stores.
    std::unique_lock<std::mutex> lock(gTrustLock);
    WaitForRootsRead(lock);
  }
  // The stores are read without the lock, so fetches can meanwhile go on with the bundle already
  // there.
  auto roots = std::make_shared<const std::string>(SystemRootsPem());
  std::lock_guard<std::mutex> guard(gTrustLock);
  gRoots = std::move(roots);
}

void StartFetchRootsRead() {
  // Assigning to a std::thread that is still joinable ends the process, so an earlier reader is
  // joined first.
  EndFetchRootsRead();
  {
    std::lock_guard<std::mutex> guard(gTrustLock);
    // Raised before the thread starts: a fetch that comes right after this call then waits for the
    // read instead of beginning its own.
    gRootsReading = true;
  }
  RootsReader() = std::thread([] {
    auto roots = std::make_shared<const std::string>(SystemRootsPem());
    // Bundle and flag change under one lock, so whoever wakes up finds the new roots in place.
    std::lock_guard<std::mutex> guard(gTrustLock);
    gRoots = std::move(roots);
    gRootsReading = false;
    gRootsRead.notify_all();
  });
}

void EndFetchRootsRead() {
  // A reader never started or already joined is not joinable, so repeated calls do nothing. The
  // thread object has no lock of its own, hence the rule that one thread makes these calls.
  if (RootsReader().joinable()) RootsReader().join();
}

void SetIgnoreCertificateErrors(bool ignore) { gIgnoreCertificates = ignore; }

bool IsCertificateError(int netError) { return netError <= -200 && netError >= -219; }

int CertificateErrorOf(const std::string& curlMessage) {
  // The messages of libcurl's Schannel check (schannel_verify.c): the
  // chain's first trust error by name, or its whole error mask; then the
  // host name.
  const struct {
    const char* Part;
    const char* Error;
  } kCauses[] = {
      {"CERT_TRUST_IS_REVOKED", "ERR_CERT_REVOKED"},
      {"CERT_TRUST_IS_PARTIAL_CHAIN", "ERR_CERT_AUTHORITY_INVALID"},
      {"CERT_TRUST_IS_UNTRUSTED_ROOT", "ERR_CERT_AUTHORITY_INVALID"},
      {"CERT_TRUST_IS_NOT_TIME_VALID", "ERR_CERT_DATE_INVALID"},
      {"CERT_TRUST_REVOCATION_STATUS_UNKNOWN", "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
      {"against server certificate names", "ERR_CERT_COMMON_NAME_INVALID"},
      {"name verification failed", "ERR_CERT_COMMON_NAME_INVALID"},
      {"no certificate name information", "ERR_CERT_COMMON_NAME_INVALID"},
  };
  // The order of the table decides: when a message contains several of these texts, the earliest
  // entry wins.
  for (const auto& cause : kCauses)
    if (curlMessage.find(cause.Part) != std::string::npos) return NetErrorCode(cause.Error);
  const size_t mask = curlMessage.find("error mask: 0x");
  if (mask != std::string::npos) {
    // 14 is the length of "error mask: 0x", so reading starts at the first hex digit. A mask of
    // 0x21 has both the untrusted root bit (0x20) and the validity bit (0x1) set; the root is
    // tested first and gives ERR_CERT_AUTHORITY_INVALID.
    const unsigned long bits = std::strtoul(curlMessage.c_str() + mask + 14, nullptr, 16);
    if (bits & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
      return NetErrorCode("ERR_CERT_AUTHORITY_INVALID");
    if (bits & CERT_TRUST_IS_NOT_TIME_VALID) return NetErrorCode("ERR_CERT_DATE_INVALID");
    if (bits & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE))
      return NetErrorCode("ERR_CERT_INVALID");
  }
  // An unknown message still belongs to a refused certificate, so it must not come out as success.
  return NetErrorCode("ERR_CERT_AUTHORITY_INVALID");
}

void SetFetchIdentity(const TFetchIdentity& identity) {
  std::lock_guard<std::mutex> guard(gIdentityLock);
  gIdentity = identity;
}

void SetFetchProxyScript(std::function<std::string(const std::string& url)> proxyOfUrl) {
  std::lock_guard<std::mutex> guard(gIdentityLock);
  // An empty function turns the script off. A hop that has already copied the old one still uses
  // it.
  gProxyScript = std::move(proxyOfUrl);
}

std::string NoProxyList(const std::string& bypass) {
  std::string list;
  bool loopback = true;
  size_t pos = 0;
  // The position may equal the size, so that an empty last entry still gets its turn; one step
  // further ends the loop.
  while (pos <= bypass.size()) {
    size_t end = bypass.find_first_of(",;", pos);
    if (end == std::string::npos) end = bypass.size();
    std::string host = AsciiLower(TrimBlanks(bypass.substr(pos, end - pos)));
    // Moved on before the continue statements below, which would otherwise repeat the same entry
    // forever.
    pos = end + 1;
    if (host == "<-loopback>") {
      loopback = false;
      continue;
    }
    if (host.empty() || host[0] == '<') continue;  // "<local>" has no libcurl form
    while (!host.empty() && (host[0] == '*' || host[0] == '.')) host.erase(0, 1);
    if (!host.empty()) list += (list.empty() ? "" : ",") + host;
  }
  if (loopback) list += std::string(list.empty() ? "" : ",") + "localhost,127.0.0.1,::1";
  return list;
}

std::string ProxyFor(const std::string& proxyServer, const std::string& url) {
  const std::string value = TrimBlanks(proxyServer);
  // Without a "=" the value is a single proxy for all URLs.
  if (value.find('=') == std::string::npos) return value == "direct://" ? std::string() : value;
  // Rules per scheme: the URL's scheme, else the one for every scheme.
  const std::string scheme = AsciiLower(url.substr(0, url.find(':')));
  std::string any;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find(';', pos);
    if (end == std::string::npos) end = value.size();
    const std::string rule = TrimBlanks(value.substr(pos, end - pos));
    const size_t eq = rule.find('=');
    if (eq != std::string::npos) {
      const std::string key = AsciiLower(TrimBlanks(rule.substr(0, eq)));
      const std::string proxy = TrimBlanks(rule.substr(eq + 1));
      if (key == scheme) return proxy == "direct://" ? std::string() : proxy;
      if (key == "socks") any = "socks4://" + proxy;
    }
    pos = end + 1;
  }
  return any;
}

std::string TFetchResponse::Header(const std::string& name) const {
  const std::string key = AsciiLower(name);
  for (const auto& h : Headers)
    if (AsciiLower(h.first) == key) return h.second;
  return {};
}

std::string TFetchResponse::MimeType() const {
  const std::string type = Header("Content-Type");
  // "Text/HTML; charset=utf-8" gives "text/html"; without a ";" the whole value is taken.
  return AsciiLower(TrimBlanks(type.substr(0, type.find(';'))));
}

int NetErrorOfCurlCode(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST: return NetErrorCode("ERR_NAME_NOT_RESOLVED");
    case CURLE_COULDNT_CONNECT: return NetErrorCode("ERR_CONNECTION_REFUSED");
    case CURLE_OPERATION_TIMEDOUT: return NetErrorCode("ERR_TIMED_OUT");
    case CURLE_ABORTED_BY_CALLBACK: return NetErrorCode("ERR_ABORTED");
    case CURLE_URL_MALFORMAT: return NetErrorCode("ERR_INVALID_URL");
    case CURLE_UNSUPPORTED_PROTOCOL: return NetErrorCode("ERR_UNKNOWN_URL_SCHEME");
    case CURLE_GOT_NOTHING: return NetErrorCode("ERR_EMPTY_RESPONSE");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return NetErrorCode("ERR_CONNECTION_RESET");
    case CURLE_TOO_MANY_REDIRECTS: return NetErrorCode("ERR_TOO_MANY_REDIRECTS");
    case CURLE_BAD_CONTENT_ENCODING: return -330;  // ERR_CONTENT_DECODING_FAILED
    case CURLE_PARTIAL_FILE: return -355;          // ERR_INCOMPLETE_CHUNKED_ENCODING
    case CURLE_SSL_CONNECT_ERROR: return NetErrorCode("ERR_SSL_PROTOCOL_ERROR");
    // The general answer for a bare code. CurlFetch has libcurl's message as well and asks
    // CertificateErrorOf instead.
    case CURLE_PEER_FAILED_VERIFICATION: return NetErrorCode("ERR_CERT_AUTHORITY_INVALID");
    case CURLE_WEIRD_SERVER_REPLY: return NetErrorCode("ERR_INVALID_RESPONSE");
    case CURLE_OUT_OF_MEMORY: return NetErrorCode("ERR_OUT_OF_MEMORY");
    default: return NetErrorCode("ERR_FAILED");
  }
}

TUrlParts SplitUrl(const std::string& url) {
  TUrlParts parts;
  GlobalInit();
  CURLU* u = curl_url();
  if (!u) return parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto get = [u](CURLUPart part, CURLUcode& rc) {
      char* text = nullptr;
      // The flag supplies the scheme's usual port when the URL names none.
      rc = curl_url_get(u, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0);
      std::string s = rc == CURLUE_OK && text ? text : "";
      // The text belongs to the caller and has been copied into s by now; curl_free accepts null.
      curl_free(text);
      return s;
    };
    CURLUcode rc;
    parts.Scheme = AsciiLower(get(CURLUPART_SCHEME, rc));
    parts.Host = AsciiLower(get(CURLUPART_HOST, rc));
    parts.Path = get(CURLUPART_PATH, rc);
    const std::string port = get(CURLUPART_PORT, rc);
    parts.Port = port.empty() ? 0 : std::atoi(port.c_str());
  }
  curl_url_cleanup(u);
  return parts;
}

TFetchResponse CurlFetch(const TFetchRequest& request, const TFetchCancel* cancel) {
  GlobalInit();
  TFetchResponse response;
  TCurl c = Handles().Take();
  if (!c) {
    response.Error = NetErrorCode("ERR_OUT_OF_MEMORY");
    return response;
  }
  // Returns the handle to the pool on every way out below. It is declared after c and so destroyed
  // before it, while c still holds the handle.
  struct TGiveBack {
    TCurl& C;
    ~TGiveBack() { Handles().Give(std::move(C)); }
  } giveBack{c};
  // POST and PUT count as having a body even when it is empty, so that its length of 0 is sent.
  THopRequest hr{request.Method.empty() ? "GET" : request.Method, request.Url, request.Body,
                 !request.Body.empty() || request.Method == "POST" || request.Method == "PUT"};
  for (;;) {
    std::string message;
    const CURLcode code = RunHop(c.get(), request, hr, cancel, response, request.FollowRedirects, message);
    // Set before the error check, so a failed fetch names the hop it failed on.
    response.FinalUrl = hr.Url;
    if (code != CURLE_OK) {
      response.Error = code == CURLE_PEER_FAILED_VERIFICATION ? CertificateErrorOf(message) : NetErrorOfCurlCode(code);
      StandInLog("fetch " + hr.Url + " failed: " + curl_easy_strerror(code) + (message.empty() ? "" : ": " + message));
      return response;
    }
    char* next = nullptr;
    // libcurl gives the Location resolved against the current URL, or null without one. The text
    // belongs to the handle, so it is copied into hr.Url before the next hop resets it.
    curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &next);
    if (!request.FollowRedirects || !IsRedirect(response.Status) || !next) return response;
    if (++response.Redirects > kMaxRedirects) {
      response.Error = NetErrorCode("ERR_TOO_MANY_REDIRECTS");
      return response;
    }
    // 301/302 turn a POST into a GET, 303 anything but HEAD; 307/308 keep it.
    const int s = response.Status;
    // A PUT answered with 302 stays a PUT with its body; answered with 303 it becomes a GET
    // without one.
    if ((s == 303 && hr.Method != "HEAD") || ((s == 301 || s == 302) && hr.Method == "POST")) {
      hr.Method = "GET";
      hr.Body.clear();
      hr.HasBody = false;
    }
    hr.Url = next;
  }
}

}  // namespace standin
