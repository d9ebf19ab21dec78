// The stand-in's own HTTP(S) fetch: libcurl linked into libcef.dll, with
// Schannel for TLS, the system resolver (getaddrinfo of WS2_32.dll, so the
// program's engine DNS cache sees every look-up), gzip/deflate and chunked
// answers, and redirects followed hop by hop.
//
// Certificates: an https fetch accepts a server whose certificate chain
// leads to a root of the Windows root stores (RootStore.h; as the last
// read of them found them, the first https fetch reads them when nothing
// did) and names the host; revocation is not checked, as in the
// browser. A refused certificate ends the fetch with the engine's
// certificate error (see CertificateErrorOf).
//
// Cookies: every hop sends the cookies the shared jar holds for its URL and
// stores the Set-Cookie lines of its answer there (the jar the pages use;
// see SetFetchCookieJar), unless the request says otherwise.
//
// Threads: CurlFetch blocks the calling thread until the answer is complete,
// the request failed or it was cancelled; any thread may call it, several at
// once. Cancel may be called from any thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// The cookie jar the fetches share with the pages. Any thread.
class IFetchCookieJar {
 public:
  virtual ~IFetchCookieJar() = default;
  // The value of the Cookie header for url ("" for none).
  virtual std::string CookieHeaderFor(const std::string& url) = 0;
  // Stores the Set-Cookie lines of an answer from url.
  virtual void StoreSetCookies(const std::string& url, const std::vector<std::string>& lines) = 0;
};

// Sets the process's jar (null: fetches send and keep no cookies). The jar
// must outlive every fetch that may use it.
void SetFetchCookieJar(IFetchCookieJar* jar);

// What every fetch says of the program unless its request says otherwise:
// its user agent and accepted languages; and the proxy from the program's
// switches ("" direct; "host:port", "scheme://host:port", or per scheme
// "http=host:port;https=host:port"). Set by the engine's start; any thread.
// ProxyBypass: the hosts that go direct ("proxy-bypass-list": "a.test,
// *.b.test"); loopback hosts always do, unless it holds "<-loopback>", as
// in the browser.
struct TFetchIdentity {
  std::string UserAgent;
  std::string AcceptLanguage;
  std::string Proxy;
  std::string ProxyBypass;
};
void SetFetchIdentity(const TFetchIdentity& identity);
// The program's proxy script, asked for each URL when no fixed proxy is set
// (its answer in libcurl's form, "" direct); empty: none. Any thread.
void SetFetchProxyScript(std::function<std::string(const std::string& url)> proxyOfUrl);
// Reads the system's root certificates for the fetches that follow (a
// test that changed the stores). Any thread.
void LoadFetchRoots();
// The same read on a thread of its own, so that the engine's start does not
// wait for it (wine reads the stores in a few hundred milliseconds): a fetch
// that needs the roots before it ends waits for it. EndFetchRootsRead waits
// for the read to end (the engine's shutdown: the thread runs this
// library's code). Both on the engine's start-up thread only.
void StartFetchRootsRead();
void EndFetchRootsRead();
// ignore: no fetch checks a certificate (the program's
// "ignore-certificate-errors"). Set by the engine's start; any thread.
void SetIgnoreCertificateErrors(bool ignore);
// True for the engine's certificate errors (-200 ... -219).
bool IsCertificateError(int netError);
// The engine's certificate error for libcurl's message on a refused
// server certificate (Schannel's chain and name checks): -200 for a name
// that is not the host's, -201 outside its validity, -206 revoked, -207
// a bad signature or use, else -202 (no trusted root).
int CertificateErrorOf(const std::string& curlMessage);

// The proxy of a proxy-server value for a URL ("" direct).
std::string ProxyFor(const std::string& proxyServer, const std::string& url);
// libcurl's no-proxy list of a bypass list.
std::string NoProxyList(const std::string& bypass);

struct TFetchRequest {
  std::string Method = "GET";
  std::string Url;
  THeaderList Headers;  // sent as given (a Cookie header here is sent too)
  std::string Body;     // sent when not empty, or for POST/PUT
  bool FollowRedirects = true;
  // The shared jar: its cookies are sent and the answer's Set-Cookie lines
  // kept there; SendJarCookies false keeps the answer's only (the headers
  // hold the cookies to send already).
  bool UseCookieJar = true;
  bool SendJarCookies = true;
  int TimeoutMs = 0;           // the whole fetch; 0: no limit
  int ConnectTimeoutMs = 30000;
  // False: any server certificate is accepted (one the user let through).
  bool CheckCertificate = true;
  // Optional: each piece of the (decoded) body as it arrives; when set, the
  // answer's Body stays empty. Runs on the fetching thread.
  std::function<void(const char* data, size_t size)> OnData;
  // Optional: body bytes received so far (decoded) and the expected total
  // (-1: unknown, also for an encoded body). Runs on the fetching thread.
  std::function<void(int64_t current, int64_t total)> OnProgress;
};

struct TFetchResponse {
  int Error = 0;  // 0, or the engine's net error number (-105 name not resolved...)
  int Status = 0; // HTTP status of the last answer (0 when there was none)
  std::string StatusText;
  // Headers of the last answer in order, every Set-Cookie line kept. The
  // body is decoded: Content-Encoding and Content-Length describe the bytes
  // on the wire, not Body.
  THeaderList Headers;
  std::string Body;
  std::string FinalUrl;  // after the redirects followed
  int Redirects = 0;

  // The first value of a header (case-insensitive name), "" if absent.
  std::string Header(const std::string& name) const;
  // "text/html" of "text/html; charset=utf-8"; "" if absent.
  std::string MimeType() const;
};

// Set from any thread to stop a running fetch; it then ends with -3
// (ERR_ABORTED) within about a second.
class TFetchCancel {
 public:
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }

 private:
  std::atomic<bool> FCancelled{false};
};

TFetchResponse CurlFetch(const TFetchRequest& request, const TFetchCancel* cancel = nullptr);

// Closes the connections kept open between fetches (at the shutdown).
void CloseFetchConnections();

// The engine's net error number for a libcurl result code (0 for success).
int NetErrorOfCurlCode(int curlCode);

// Parts of a URL the jar needs ("" when absent); lower-case host.
struct TUrlParts {
  std::string Scheme, Host, Path;
  int Port = 0;
};
TUrlParts SplitUrl(const std::string& url);

}  // namespace standin
