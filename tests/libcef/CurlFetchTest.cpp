// The stand-in's own fetch (libcurl linked in) against python3 servers on
// 127.0.0.1: statuses and bodies, redirects followed hop by hop (or not),
// gzip and chunked answers, the request's method, headers and body on the
// wire, the net error numbers of failures, cancellation, the shared
// cookie jar asked and fed on every hop, and the server certificate checked
// against the Windows root stores.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/libcef/CurlFetch.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrustedRoot.h"

namespace {

using standin::CurlFetch;
using standin::TFetchRequest;
using standin::TFetchResponse;

// Process id, tick count and counter together keep names from repeating, even for two calls within
// one tick. The .test domain is reserved, so public DNS has no such host.
std::string FreshTestName(const char* tag) {
  static int counter = 0;
  return std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(++counter) + ".test";
}

// googletest builds a new fixture for each TEST_F, so every test here talks to a server process of
// its own and no server state passes between tests.
class CurlFetchTest : public ::testing::Test {
 protected:
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + path;
  }
  TFetchResponse Get(const std::string& path, bool follow = true) {
    TFetchRequest r;
    r.Url = Url(path);
    r.FollowRedirects = follow;
    return CurlFetch(r);
  }
  testsupport::TPythonServer Server{L"http_canned_server.py"};
};

TEST_F(CurlFetchTest, AnswersComeBackWithStatusHeadersAndDecodedBody) {
  // 1000 bytes, the text that /gzip has to yield once decoded; a body left compressed would fail
  // the comparison.
  std::string gzipText;
  for (int i = 0; i < 100; ++i) gzipText += "gzip body ";
  const struct {
    const char* Path;
    int Status;
    std::string Body;
    int Redirects;
  } cases[] = {
      {"/hello", 200, "hello", 0},
      {"/status?code=404", 404, "server error", 0},
      {"/status?code=500", 500, "server error", 0},
      {"/redirect?n=3", 200, "final", 3},
      {"/gzip", 200, gzipText, 0},
      {"/chunked-trailer", 200, "hello world", 0},
  };
  for (const auto& c : cases) {
    const TFetchResponse r = Get(c.Path);
    // Error tells only of a fetch that failed. A 404 or 500 is a complete answer, so Error stays 0
    // and the body is still delivered.
    EXPECT_EQ(r.Error, 0) << c.Path;
    EXPECT_EQ(r.Status, c.Status) << c.Path;
    EXPECT_EQ(r.Body, c.Body) << c.Path;
    EXPECT_EQ(r.Redirects, c.Redirects) << c.Path;
  }
  const TFetchResponse hello = Get("/hello");
  EXPECT_EQ(hello.StatusText, "OK");
  EXPECT_EQ(hello.MimeType(), "text/plain");
  EXPECT_EQ(hello.Header("content-length"), "5");
  const TFetchResponse hops = Get("/redirect?n=2");
  // The server counts n down on each hop, so n=2 passes n=1 and ends at n=0. Header gives an empty
  // string for a name the last answer doesn't have, which is how X-Hop shows that earlier hops'
  // headers are dropped.
  EXPECT_EQ(hops.FinalUrl, Url("/redirect?n=0"));
  EXPECT_EQ(hops.Header("X-Final"), "yes") << "the headers are the last answer's";
  EXPECT_EQ(hops.Header("X-Hop"), "");
}

// A page's many small requests to one server go over a kept connection,
// not a new one each, a redirect's hop included.
TEST_F(CurlFetchTest, FetchesOneAfterAnotherReuseTheConnection) {
  const std::string first = Get("/peer").Body;
  // Two failed fetches would both give an empty body and compare equal, so the first has to be
  // known good before the others are held against it.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Get("/peer").Body, first);
  EXPECT_EQ(Get("/redirect?n=1").Status, 200);
  EXPECT_EQ(Get("/peer").Body, first);
}

// HTTPS through Schannel, the server's CA trusted as on a machine that
// knows it.
TEST(CurlFetchTls, HttpsAnswersThroughSchannel) {
  testsupport::TPythonServer server(L"http_canned_server.py", {L"--tls"});
  TFetchResponse answer;
  {
    // The root counts as trusted only while this object lives, and the fetch uses the roots as
    // last loaded. So the load must come after the object is made, and another after the block, or
    // later tests would go on trusting this CA.
    testsupport::TTrustedRoot ca(server.Folder().File(L"ca.pem"));
    standin::LoadFetchRoots();
    TFetchRequest r;
    r.Url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/gzip";
    answer = CurlFetch(r);
  }
  standin::LoadFetchRoots();
  EXPECT_EQ(answer.Error, 0);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body.substr(0, 10), "gzip body ");
}

// The roots read on a thread of their own while the engine starts: a fetch
// made before that read ends waits for it and trusts what it found, and a
// read made afterwards (the stores changed) is never undone by it.
TEST(CurlFetchTls, RootsReadAheadServeTheFirstFetchAndNeverUndoALaterRead) {
  testsupport::TPythonServer server(L"http_canned_server.py", {L"--tls", L"--cert", L"self-signed"});
  TFetchRequest r;
  r.Url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/hello";
  TFetchResponse first, later;
  {
    testsupport::TTrustedRoot trusted(server.Folder().File(L"self-signed.pem"));
    // The read starts while the root is in the store and the fetch follows at once, without a
    // LoadFetchRoots between them. The fetch can succeed only if it waits for that read.
    standin::StartFetchRootsRead();
    first = CurlFetch(r);
  }
  // This read starts with the root out of the store, so it may find nothing to trust. The
  // LoadFetchRoots below runs with the root back in; its result must stand even if this read ends
  // after it.
  standin::StartFetchRootsRead();
  {
    testsupport::TTrustedRoot trusted(server.Folder().File(L"self-signed.pem"));
    standin::LoadFetchRoots();
    later = CurlFetch(r);
  }
  standin::EndFetchRootsRead();
  // Loaded once more now that the root is gone, which leaves clean state for other tests. The -202
  // expected at the end shows that the two successes did depend on the root.
  standin::LoadFetchRoots();
  EXPECT_EQ(first.Error, 0);
  EXPECT_EQ(first.Body, "hello");
  EXPECT_EQ(later.Error, 0);
  EXPECT_EQ(later.Body, "hello");
  EXPECT_EQ(CurlFetch(r).Error, -202);
}

// The server's certificate against the Windows root stores: refused with
// the engine's certificate error of its fault, accepted once its root is in
// the current user's store, or when nothing is to be checked.
TEST(CurlFetchTls, CertificatesAreCheckedAgainstTheRootStore) {
  const wchar_t* kinds[] = {L"self-signed", L"issued", L"wrong-name", L"expired"};
  // One server per kind, shared by the rows that name it. The wstring key compares text, not
  // pointers. Every Cert in the rows must be listed in kinds, since operator[] would otherwise add
  // a null pointer that is then dereferenced.
  std::map<std::wstring, std::unique_ptr<testsupport::TPythonServer>> servers;
  for (const wchar_t* kind : kinds)
    servers[kind] = std::make_unique<testsupport::TPythonServer>(
        L"http_canned_server.py", std::vector<std::wstring>{L"--tls", L"--cert", kind});
  const struct {
    const char* Name;
    const wchar_t* Cert;
    const wchar_t* Trusted;  // the file put in the root store, or null
    // Ignore is set for the whole process, CheckRequest for one request; either one is enough to
    // skip the check.
    bool Ignore, CheckRequest;
    // -202 is an unknown issuer, -200 a wrong host name and -201 a date out of range. The last two
    // rows of that sort trust ca.pem, so that the issuer is in order and only the fault under test
    // is left.
    int Error;
  } rows[] = {
      {"self-signed, unknown", L"self-signed", nullptr, false, true, -202},
      {"self-signed, in the root store", L"self-signed", L"self-signed.pem", false, true, 0},
      {"unknown issuer", L"issued", nullptr, false, true, -202},
      {"another CA in the root store", L"issued", L"other-ca.pem", false, true, -202},
      {"issuer in the root store", L"issued", L"ca.pem", false, true, 0},
      {"name of another host", L"wrong-name", L"ca.pem", false, true, -200},
      {"expired", L"expired", L"ca.pem", false, true, -201},
      {"self-signed, errors ignored", L"self-signed", nullptr, true, true, 0},
      {"self-signed, not checked for this request", L"self-signed", nullptr, false, false, 0},
  };
  for (const auto& row : rows) {
    const testsupport::TPythonServer& server = *servers[row.Cert];
    std::unique_ptr<testsupport::TTrustedRoot> trusted;
    // The file comes from the folder of the very server being asked, as each server has its own
    // certificates.
    if (row.Trusted) trusted = std::make_unique<testsupport::TTrustedRoot>(server.Folder().File(row.Trusted));
    standin::LoadFetchRoots();
    standin::SetIgnoreCertificateErrors(row.Ignore);
    TFetchRequest r;
    r.Url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/hello";
    r.CheckCertificate = row.CheckRequest;
    const TFetchResponse answer = CurlFetch(r);
    // The switch, the store and the loaded roots outlive the row, so all three are put back before
    // the next one. The root must leave the store before the reload, or the reload would pick it
    // up again.
    standin::SetIgnoreCertificateErrors(false);
    trusted.reset();
    standin::LoadFetchRoots();
    EXPECT_EQ(answer.Error, row.Error) << row.Name;
    EXPECT_EQ(answer.Body, row.Error ? "" : "hello") << row.Name;
  }
}

// With following turned off a redirect is no error: the 302 comes back with its own body, and
// Location is left relative as the server sent it.
TEST_F(CurlFetchTest, RedirectNotFollowedIsTheAnswer) {
  const TFetchResponse r = Get("/redirect?n=1", false);
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Status, 302);
  EXPECT_EQ(r.Header("Location"), "/redirect?n=0");
  EXPECT_EQ(r.Body, "moved");
}

TEST_F(CurlFetchTest, MethodHeadersAndBodyReachTheServer) {
  TFetchRequest r;
  r.Method = "POST";
  r.Url = Url("/echo");
  // libcurl drops a header given as "Name:" with nothing after it, so an empty value needs special
  // handling to reach the wire; X-Empty checks that.
  r.Headers = {{"X-Probe", "one"}, {"Content-Type", "text/plain"}, {"X-Empty", ""}};
  // The length is given because the text holds a NUL: built from the pointer alone, the string
  // would stop after 13 of its 15 bytes.
  r.Body = std::string("ClientAlert:a\0b", 15);
  const TFetchResponse answer = CurlFetch(r);
  ASSERT_EQ(answer.Status, 200);
  const std::string& echo = answer.Body;
  // rfind with position 0 looks only at the start of the text, so this checks that the echo begins
  // with the request line.
  EXPECT_EQ(echo.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echo;
  EXPECT_NE(echo.find("X-Probe: one\r\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("X-Empty:"), std::string::npos) << echo;
  EXPECT_NE(echo.find("Content-Type: text/plain\r\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("Content-Length: 15\r\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.substr(echo.size() - 15), r.Body);
}

// The program's agent and languages go with every fetch whose request
// names none; its proxy carries the fetch (loopback only when the bypass
// list says "<-loopback>", as in the browser).
TEST_F(CurlFetchTest, ProgramIdentityAndProxyGoWithEveryFetch) {
  testsupport::TPythonServer proxy(L"http_proxy_server.py");
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  const struct {
    const char* Name;
    // In the "per scheme" row the https entry points at port 1, so taking the wrong entry for an
    // http URL would not bring the answer back through the proxy.
    std::string Proxy, Bypass;
    bool ThroughProxy;
  } rows[] = {
      {"direct", "", "", false},
      {"loopback bypassed implicitly", proxyAddress, "", false},
      {"loopback through the proxy", proxyAddress, "a.test;<-loopback>", true},
      {"per scheme", "https=127.0.0.1:1;http=" + proxyAddress, "<-loopback>", true},
  };
  for (const auto& row : rows) {
    // The identity holds for the whole process and for every later fetch, so each row replaces it
    // and the empty one after the loop restores direct fetches.
    standin::SetFetchIdentity({"VelTest/2.0 (agent)", "de-DE,de", row.Proxy, row.Bypass});
    TFetchRequest r;
    r.Url = Url("/echo");
    const TFetchResponse plain = CurlFetch(r);
    r.Headers = {{"User-Agent", "Own/1"}};
    const TFetchResponse own = CurlFetch(r);
    EXPECT_EQ(plain.Status, 200) << row.Name;
    EXPECT_NE(plain.Body.find("User-Agent: VelTest/2.0 (agent)\r\n"), std::string::npos) << row.Name << plain.Body;
    EXPECT_NE(plain.Body.find("Accept-Language: de-DE,de\r\n"), std::string::npos) << row.Name << plain.Body;
    EXPECT_NE(own.Body.find("User-Agent: Own/1\r\n"), std::string::npos) << row.Name << own.Body;
    // The request's own agent must replace the program's and not be sent beside it, so the
    // program's name may appear nowhere in the echo.
    EXPECT_EQ(own.Body.find("VelTest"), std::string::npos) << row.Name << own.Body;
    // Comparing the two booleans checks both directions: the proxy's Via header must be there when
    // the proxy is expected and absent when it isn't.
    EXPECT_EQ(plain.Header("Via") == "vel-test-proxy", row.ThroughProxy) << row.Name;
  }
  standin::SetFetchIdentity({});
}

// Only the string functions are tested here, with no fetch. A bare server value serves every
// scheme; in a per-scheme list the URL's scheme picks the entry, "socks" steps in when that scheme
// has none, and an empty result means no proxy.
TEST(CurlFetchProxy, ProxyServerAndBypassValues) {
  const struct {
    const char* Server;
    const char* Url;
    const char* Proxy;
  } proxies[] = {
      {"", "http://a.test/", ""},
      {"127.0.0.1:8080", "https://a.test/", "127.0.0.1:8080"},
      {"http://p.test:3128", "http://a.test/", "http://p.test:3128"},
      {"http=p.test:1;https=q.test:2", "https://a.test/x", "q.test:2"},
      {"http=p.test:1", "https://a.test/x", ""},
      {"http=p.test:1;socks=s.test:9", "https://a.test/x", "socks4://s.test:9"},
      {"direct://", "http://a.test/", ""},
  };
  for (const auto& p : proxies) EXPECT_EQ(standin::ProxyFor(p.Server, p.Url), p.Proxy) << p.Server;
  EXPECT_EQ(standin::NoProxyList(""), "localhost,127.0.0.1,::1");
  // The result is in libcurl's comma-separated form. libcurl already matches subdomains of a
  // listed name, so "*.a.test" becomes "a.test"; names are lower-cased, "<local>" is left out, and
  // the loopback names are added unless "<-loopback>" is present.
  EXPECT_EQ(standin::NoProxyList("*.a.test, B.test;<local>"), "a.test,b.test,localhost,127.0.0.1,::1");
  EXPECT_EQ(standin::NoProxyList("<-loopback>"), "");
}

TEST_F(CurlFetchTest, StreamedBodyAndProgressReplaceTheCollectedBody) {
  TFetchRequest r;
  r.Url = Url("/file?size=300000");
  std::string streamed;
  int64_t lastCurrent = 0, lastTotal = 0;
  // The callbacks write to locals by reference, which works because CurlFetch returns only when
  // the fetch is over. With OnData set, the data goes there and Body stays empty.
  r.OnData = [&](const char* data, size_t size) { streamed.append(data, size); };
  r.OnProgress = [&](int64_t current, int64_t total) {
    lastCurrent = current;
    lastTotal = total;
  };
  const TFetchResponse answer = CurlFetch(r);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(answer.Body.empty());
  ASSERT_EQ(streamed.size(), 300000u);
  // A zero byte inside the data shows that pieces are passed on by size and not cut at a NUL.
  EXPECT_EQ(static_cast<unsigned char>(streamed[251]), 0u);
  EXPECT_EQ(lastCurrent, 300000);
  EXPECT_EQ(lastTotal, 300000);
}

// Binding to port 0 makes the system pick a free port, which is read back before the socket is
// closed. Nothing listens there afterwards, so a connection is refused. Winsock must already be
// started by the caller.
int ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

TEST_F(CurlFetchTest, FailuresGiveTheEngineNetErrors) {
  WSADATA wsa;
  // Has to come before the table, because ClosedPort uses sockets while the table is being built.
  // The WSACleanup at the end pairs with it.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const struct {
    const char* Name;
    std::string Url;
    int TimeoutMs;
    // Each way of failing has its own number; for example, a 300 ms limit against an answer held
    // for 5000 ms gives -7. The ftp row expects the scheme itself to be refused, although libcurl
    // can speak ftp.
    int Error;
  } cases[] = {
      {"unresolvable name", "http://" + FreshTestName("nowhere") + "/", 0, -105},
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 0, -102},
      {"timed out", Url("/hold?ms=5000"), 300, -7},
      {"no answer", Url("/close-early"), 0, -355},
      {"not http", "ftp://127.0.0.1/x", 0, -302},
  };
  for (const auto& c : cases) {
    TFetchRequest r;
    r.Url = c.Url;
    r.TimeoutMs = c.TimeoutMs;
    const TFetchResponse answer = CurlFetch(r);
    EXPECT_EQ(answer.Error, c.Error) << c.Name;
  }
  WSACleanup();
}

// 100 pieces 0.1 s apart take about 10 s, and the cancel comes after 0.3 s. Ending within 8 s
// therefore shows that the fetch was cut short.
TEST_F(CurlFetchTest, CancelEndsARunningFetchAsAborted) {
  standin::TFetchCancel cancel;
  TFetchRequest r;
  r.Url = Url("/trickle?n=100&delay=0.1");
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    Sleep(300);
    cancel.Cancel();
  });
  const TFetchResponse answer = CurlFetch(r, &cancel);
  // The thread uses cancel by reference, so it must end before cancel goes out of scope;
  // destroying a thread that is still joinable would also terminate the program.
  canceller.join();
  EXPECT_EQ(answer.Error, -3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A jar of whole lines by host: answers "name=value" of every line stored.
class TFakeJar : public standin::IFetchCookieJar {
 public:
  // The URL is only recorded; every stored line goes into the header. Each line is cut at its
  // first ';', so "early=1; Path=/" gives "early=1", and a line without one is taken whole.
  std::string CookieHeaderFor(const std::string& url) override {
    std::lock_guard<std::mutex> guard(FLock);
    Asked.push_back(url);
    std::string header;
    for (const std::string& line : Lines) {
      if (!header.empty()) header += "; ";
      header += line.substr(0, line.find(';'));
    }
    return header;
  }
  void StoreSetCookies(const std::string& url, const std::vector<std::string>& lines) override {
    std::lock_guard<std::mutex> guard(FLock);
    StoredFrom.push_back(url);
    Lines.insert(Lines.end(), lines.begin(), lines.end());
  }
  // Guards the vectors in both overrides. The test reads them without it, once its fetches have
  // returned.
  std::mutex FLock;
  std::vector<std::string> Asked, StoredFrom, Lines;
};

TEST(CurlFetchCookies, EveryHopAsksTheJarAndFeedsIt) {
  testsupport::TPythonServer server(L"cookie_server.py");
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  TFakeJar jar;
  jar.Lines = {"early=1; Path=/"};
  // The jar is set for the whole process by plain pointer, so it must be unset before this local
  // goes out of scope.
  standin::SetFetchCookieJar(&jar);
  TFetchRequest r;
  // Decoded, c is "hop=2; Path=/", the Set-Cookie line that the first hop answers with before it
  // redirects to /cookie.
  r.Url = base + "/hop-set?c=hop%3D2%3B%20Path%3D%2F";
  const TFetchResponse answer = CurlFetch(r);
  TFetchRequest without;
  without.Url = base + "/cookie";
  // This fetch must leave the jar alone: no cookie is sent, and Asked below still holds just the
  // two hops of the first fetch.
  without.UseCookieJar = false;
  const TFetchResponse bare = CurlFetch(without);
  standin::SetFetchCookieJar(nullptr);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "early=1; hop=2") << "the cookie of the first hop goes with the second";
  EXPECT_EQ(jar.Asked, (std::vector<std::string>{r.Url, base + "/cookie"}));
  // Only the first hop's answer sets a cookie, and an answer without one doesn't call the jar's
  // store at all.
  EXPECT_EQ(jar.StoredFrom, std::vector<std::string>{r.Url});
  EXPECT_EQ(jar.Lines.back(), "hop=2; Path=/");
  EXPECT_EQ(bare.Body, "");
}

}  // namespace
