// Every page request through the program's handlers, with a real browser
// behind the stand-in: a 2 MB answer of the program's stream resource
// handler reaches the page byte-exact; a bridge post reaches open or
// process_request on the IO thread with its exact body and the answer the
// page; Set-Cookie of a fulfilled answer reaches the browser's jar; an HTTP
// authentication challenge is answered with the request handler's
// credentials; headers added in on_before_resource_load reach the server; a
// download reaches the download handler; a page on a fresh "*.test" name
// loads through the program's engine DNS cache (the stand-in fetches it); a
// request the server holds does not hold up the page's others; a page whose
// certificate the stand-in's fetch refuses asks the request handler, which
// fails or continues it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapClient.h"
#include "client/shell/EnginesUtil.h"
#include "common/Streams.h"
#include "net/DNSCacheUtil.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/libcef/RawClient.h"

namespace {

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

using ceftest::Narrow;

using ceftest::ReleaseArg;

// What the handlers saw, from any thread.
ceftest::TEventLines* Events = nullptr;

std::string PathOf(const std::wstring& url) {
  const size_t host = url.find(L"://");
  const size_t path = url.find(L'/', host == std::wstring::npos ? 0 : host + 3);
  return path == std::wstring::npos ? "/" : Narrow(url.substr(path));
}

// The bridge's answer to a post: its body echoed after "handled:".
// open (or, with Legacy, process_request) reads the post data.
class TBridgeHandler : public TCefResourceHandlerOwn {
 public:
  explicit TBridgeHandler(bool legacy) : FLegacy(legacy) {}
  bool Open(const TCefPtr<ICefRequest>& request, bool& handle_request,
            const TCefPtr<ICefCallback>&) override {
    if (FLegacy) {
      handle_request = false;
      return false;  // the older way: process_request
    }
    Take(request, "open");
    handle_request = true;
    return true;
  }
  bool ProcessRequest(const TCefPtr<ICefRequest>& request, const TCefPtr<ICefCallback>& callback) override {
    Take(request, "process_request");
    if (FAnswer.find("hold") != std::string::npos)
      FHeld = callback;  // never answered: the page gives up
    else
      callback->Cont();
    return true;
  }
  void GetResponseHeaders(const TCefPtr<ICefResponse>& response, int64* length, std::wstring&) override {
    response->SetStatus(200);
    response->SetMimeType(L"text/plain");
    response->SetCharset(L"utf-8");
    *length = static_cast<int64>(FAnswer.size());
  }
  bool Skip(int64, int64* skipped, const TCefPtr<ICefResourceSkipCallback>&) override {
    *skipped = -2;
    return false;
  }
  bool Read(void* data, int size, int* read, const TCefPtr<ICefResourceReadCallback>&) override {
    const int n = std::min(size, static_cast<int>(FAnswer.size() - FDone));
    memcpy(data, FAnswer.data() + FDone, static_cast<size_t>(n));
    FDone += static_cast<size_t>(n);
    *read = n;
    return n > 0;
  }
  bool ReadResponse(void*, int, int* read, const TCefPtr<ICefCallback>&) override {
    *read = -2;
    return false;
  }
  void Cancel() override { Events->Add(cef_currently_on(TID_IO) ? "cancel:io" : "cancel:not-io"); }

 private:
  void Take(const TCefPtr<ICefRequest>& request, const char* how) {
    std::string body;
    TCefPtr<ICefPostData> post = request->GetPostData();
    if (post) {
      std::vector<TCefPtr<ICefPostDataElement>> elements(post->GetElementCount());
      post->GetElements(elements);
      for (const auto& e : elements) {
        std::string bytes(e->GetBytesCount(), '\0');
        bytes.resize(e->GetBytes(bytes.size(), bytes.data()));
        body += bytes;
      }
    }
    Events->Add(std::string(how) + ":" + Narrow(request->GetMethod()) + ":" + body +
                (cef_currently_on(TID_IO) ? ":io" : ":not-io"));
    FAnswer = "handled:" + body;
  }
  bool FLegacy;
  TCefPtr<ICefCallback> FHeld;
  std::string FAnswer;
  size_t FDone = 0;
};

// Answers by path: /big.bin and /set-cookie from the program's stream
// handler, the bridge from TBridgeHandler; everything else goes on to the
// network with the header X-Vel-Added.
class TTestResourceRequestHandler : public TCefResourceRequestHandlerOwn {
 public:
  std::string Big;
  bool LegacyBridge = false;

  TCefPtr<ICefCookieAccessFilter> GetCookieAccessFilter(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&) override {
    return nullptr;
  }
  cef_return_value_t OnBeforeResourceLoad(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                          const TCefPtr<ICefRequest>& request,
                                          const TCefPtr<ICefRequestCallback>&) override {
    request->SetHeaderByName(L"X-Vel-Added", L"yes", true);
    return RV_CONTINUE;
  }
  TCefPtr<ICefResourceHandler> GetResourceHandler(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                  const TCefPtr<ICefRequest>& request) override {
    const std::string path = PathOf(request->GetUrl());
    if (path == "/big.bin") {
      auto stream = std::make_unique<TMemoryStream>();
      stream->Write(Big.data(), static_cast<int32_t>(Big.size()));
      stream->SetPosition(0);
      return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(
          std::move(stream), 200, L"OK", L"application/octet-stream", {}));
    }
    if (path == "/set-cookie") {
      auto stream = std::make_unique<TMemoryStream>();
      stream->Write("set", 3);
      stream->SetPosition(0);
      return TCefPtr<ICefResourceHandler>(new TCefStreamResourceHandler(
          std::move(stream), 200, L"OK", L"text/plain", {{L"Set-Cookie", L"velc=fulfilled; Path=/"}}));
    }
    if (path == "/client_alert_bridge.htm")
      return TCefPtr<ICefResourceHandler>(new TBridgeHandler(LegacyBridge));
    return nullptr;
  }
  // A redirect to /plain goes to /redirected instead.
  void OnResourceRedirect(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                          const TCefPtr<ICefResponse>& response, std::wstring& new_url) override {
    Events->Add("redirect:" + std::to_string(response->GetStatus()) + ":" + PathOf(new_url));
    const size_t at = new_url.rfind(L"/plain");
    if (at != std::wstring::npos) new_url = new_url.substr(0, at) + L"/redirected";
  }
  // The answer of "/plain?rewrite" sends the page to /redirected.
  bool OnResourceResponse(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>& request,
                          const TCefPtr<ICefResponse>& response) override {
    const std::wstring url = request->GetUrl();
    const size_t at = url.find(L"/plain?rewrite");
    if (at == std::wstring::npos) return false;
    Events->Add("response:" + std::to_string(response->GetStatus()) + ":" + Narrow(response->GetMimeType()));
    request->SetUrl(url.substr(0, at) + L"/redirected?rewritten");
    return true;
  }
  TCefPtr<ICefResponseFilter> GetResourceResponseFilter(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                                                        const TCefPtr<ICefRequest>&,
                                                        const TCefPtr<ICefResponse>&) override {
    return nullptr;
  }
  void OnResourceLoadComplete(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&,
                              const TCefPtr<ICefRequest>& request, const TCefPtr<ICefResponse>&,
                              cef_urlrequest_status_t status, int64 length) override {
    Events->Add("complete:" + PathOf(request->GetUrl()) + ":" + std::to_string(status) + ":" +
                std::to_string(length));
  }
  void OnProtocolExecution(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefFrame>&, const TCefPtr<ICefRequest>&,
                           bool&) override {}
};

class TTestRequestHandler : public TCefRequestHandlerDefaultImp {
 public:
  TCefPtr<TTestResourceRequestHandler> Resources{new TTestResourceRequestHandler};

  TCefPtr<ICefResourceRequestHandler> GetResourceRequestHandler(const TCefPtr<ICefBrowser>&,
                                                                const TCefPtr<ICefFrame>&,
                                                                const TCefPtr<ICefRequest>&, int, int,
                                                                const std::wstring&, bool&) override {
    if (!cef_currently_on(TID_IO)) Events->Add("resource request handler off the IO thread");
    return Resources;
  }
  bool GetAuthCredentials(const TCefPtr<ICefBrowser>&, const std::wstring&, bool isProxy, const std::wstring& host,
                          int port, const std::wstring& realm, const std::wstring& scheme,
                          const TCefPtr<ICefAuthCallback>& callback) override {
    Events->Add("auth:" + Narrow(host) + ":" + std::to_string(port) + ":" + Narrow(realm) + ":" +
                Narrow(scheme) + ":" + (isProxy ? "proxy" : "server"));
    callback->Cont(L"vel", L"secret");
    return true;
  }
  // Taken (and continued) only when ContinueCertificates is set.
  bool ContinueCertificates = false;
  bool OnCertificateError(const TCefPtr<ICefBrowser>&, cef_errorcode_t error, const std::wstring& url,
                          const TCefPtr<ICefSslinfo>& info, const TCefPtr<ICefRequestCallback>& callback) override {
    Events->Add("certificate:" + std::to_string(error) + ":" + Narrow(url) + ":" +
                std::to_string(info ? info->GetCertStatus() : -1) + (cef_currently_on(TID_UI) ? ":ui" : ":not-ui"));
    if (!ContinueCertificates) return false;
    callback->Cont(true);
    return true;
  }
};

// Downloads go to Target once on_before_download comes.
class TTestDownloadHandler : public TCefDownloadHandlerOwn {
 public:
  std::wstring Target;
  void OnBeforeDownload(const TCefPtr<ICefBrowser>& browser, const TCefPtr<ICefDownloadItem>& item,
                        const std::wstring& suggested_name,
                        const TCefPtr<ICefBeforeDownloadCallback>& callback) override {
    Events->Add("before_download:" + Narrow(suggested_name) + ":" + PathOf(item->GetUrl()) +
                (browser ? ":browser" : ":no-browser") + (cef_currently_on(TID_UI) ? ":ui" : ":not-ui"));
    callback->Cont(Target, 0);
  }
  void OnDownloadUpdated(const TCefPtr<ICefBrowser>&, const TCefPtr<ICefDownloadItem>& item,
                         const TCefPtr<ICefDownloadItemCallback>&) override {
    if (item->IsComplete())
      Events->Add("download_complete:" + std::to_string(item->GetReceivedBytes()) + ":" +
                  std::to_string(item->GetTotalBytes()) + ":" + Narrow(item->GetFullPath()));
    if (item->IsCanceled()) Events->Add("download_canceled");
  }
};

// The engine-level client of the tests: titles and load ends as events,
// the program's request handler.
struct TTestClient : ceftest::TRawClient {
  // The program's handlers behind the raw ones of the same names.
  TCefPtr<TTestRequestHandler> Requests{new TTestRequestHandler};
  TCefPtr<TTestDownloadHandler> Downloads{new TTestDownloadHandler};
  cef_browser_t* Popup = nullptr;  // a pop-up browser, with a reference

  static TTestClient* Self() { return CurrentAs<TTestClient>(); }

  TTestClient() {
    Load.Offered = Display.Offered = Life.Offered = true;
    TRawClient::Requests.Instead = [this] { return static_cast<cef_request_handler_t*>(Requests->Wrap()); };
    TRawClient::Downloads.Instead = [this] { return static_cast<cef_download_handler_t*>(Downloads->Wrap()); };
    Load.S.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int status) CEF_CALLBACK {
      Events->Add("end:" + std::to_string(status));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Load.S.on_load_error = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_errorcode_t error,
                              const cef_string_t* text, const cef_string_t*) CEF_CALLBACK {
      Events->Add("load_error:" + std::to_string(error) + ":" + Narrow(text));
      ReleaseArg(b);
      ReleaseArg(f);
    };
    Display.S.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* title) CEF_CALLBACK {
      Events->Add("title:" + Narrow(title));
      ReleaseArg(b);
    };
    Life.S.on_after_created = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      if (b->is_popup(b) && !Self()->Popup) {
        Self()->Popup = b;  // keeps the reference
        return;
      }
      ReleaseArg(b);
    };
    Life.S.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) CEF_CALLBACK {
      Events->Add("before_close");
      ReleaseArg(b);
    };
  }
};

class Interception : public ::testing::Test {
 protected:
  // The program's engine parameters before the engine starts.
  virtual void Configure(TAppParams&) {}
  void SetUp() override {
    Events = &FEvents;
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    Params.ExternalMessagePump = true;
    Configure(Params);
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
    Parent = ceftest::CreateParentWindow(L"Interception test", 500, 400);
    ASSERT_NE(nullptr, Parent);
  }
  void TearDown() override {
    if (Client->Popup) {
      ceftest::CloseBrowser(Client->Popup);
      Pump([&] { return FEvents.Count("before_close") == 1; }, 10000);
      ReleaseArg(Client->Popup);
      Client->Popup = nullptr;
    }
    if (Browser) {
      ceftest::CloseBrowser(Browser);
      const int want = FEvents.Count("before_close") + 1;
      Pump([&] { return FEvents.Count("before_close") == want; }, 10000);
      ReleaseArg(Browser);
    }
    if (IsWindow(Parent)) DestroyWindow(Parent);
    Client.reset();
    ShutdownCef();
    FreeCefContainer(false);
    Events = nullptr;
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  bool WaitFor(const std::string& line) {
    return Pump([&] { return FEvents.Has(line); });
  }
  void Open(const std::string& path, const std::string& host = "127.0.0.1") {
    OpenUrl("http://" + host + ":" + std::to_string(Server.Port()) + path);
  }
  void OpenUrl(const std::string& url) {
    Browser = ceftest::CreateBrowser(ceftest::ChildBrowserInfo(Parent), *Client, std::wstring(url.begin(), url.end()));
    ASSERT_NE(nullptr, Browser);
  }
  void Navigate(const std::string& path) { NavigateUrl("http://127.0.0.1:" + std::to_string(Server.Port()) + path); }
  void NavigateUrl(const std::string& url) {
    ceftest::NavigateMainFrame(Browser, std::wstring(url.begin(), url.end()));
  }
  std::string ServerLog() const { return testsupport::ReadFileBytes(Server.Folder().File(L"requests.log")); }

  ceftest::TEventLines FEvents;
  TAppParams Params;
  testsupport::TPythonServer Server{L"intercept_server.py"};
  std::unique_ptr<TTestClient> Client = std::make_unique<TTestClient>();
  HWND Parent = nullptr;
  cef_browser_t* Browser = nullptr;
};

uint32_t Fnv1a(const std::string& bytes) {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

TEST_F(Interception, StreamHandlerServesTwoMegabytesByteExact) {
  std::string big(2 * 1024 * 1024, '\0');
  uint32_t x = 12345;
  for (char& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  Client->Requests->Resources->Big = big;
  char want[64];
  snprintf(want, sizeof want, "title:hash:%x:%u", Fnv1a(big), static_cast<unsigned>(big.size()));
  Open("/big");
  EXPECT_TRUE(WaitFor(want)) << FEvents.Joined(200);
  EXPECT_TRUE(FEvents.Has("complete:/big.bin:1:2097152")) << FEvents.Joined(200);
  const std::string log = ServerLog();
  EXPECT_NE(std::string::npos, log.find("GET /big cookie= added=yes")) << "the added header reached the server: " << log;
  EXPECT_EQ(std::string::npos, log.find("/big.bin")) << "the handler answered, not the server: " << log;
  EXPECT_FALSE(FEvents.Has("resource request handler off the IO thread"));
}

// Beyond what one protocol message can carry the answer fails (rather than
// losing the browser's connection and every page with it); the next one
// comes as before.
TEST_F(Interception, AnswerTooLargeForTheProtocolFailsAndTheBrowserGoesOn) {
  Client->Requests->Resources->Big.assign(80u * 1024 * 1024, 'b');
  Open("/big");
  EXPECT_TRUE(Pump([&] { return FEvents.Joined(200).find("title:failed:") != std::string::npos; }))
      << FEvents.Joined(200);
  Client->Requests->Resources->Big = "small";
  Navigate("/big?again");
  char want[64];
  snprintf(want, sizeof want, "title:hash:%x:5", Fnv1a("small"));
  EXPECT_TRUE(WaitFor(want)) << FEvents.Joined(200);
}

TEST_F(Interception, BridgePostReachesTheHandlerOnTheIOThreadAndItsAnswerThePage) {
  const std::string body = "ClientAlert:hello \xc3\xa9t\xc3\xa9 &=%";
  struct TCase {
    bool Legacy;
    const char* How;
  };
  for (const TCase& c : {TCase{false, "open"}, TCase{true, "process_request"}}) {
    SCOPED_TRACE(c.How);
    Client->Requests->Resources->LegacyBridge = c.Legacy;
    if (!Browser) Open("/bridge"); else Navigate("/bridge?again");
    EXPECT_TRUE(WaitFor(std::string(c.How) + ":POST:" + body + ":io")) << FEvents.Joined(200);
    EXPECT_TRUE(WaitFor("title:bridge:200:handled:ClientAlert:hello ?t? &=%")) << FEvents.Joined(200);
    EXPECT_EQ(std::string::npos, ServerLog().find("POST")) << "the post never reached the server";
    FEvents.Add("-- next");
    Pump([] { return false; }, 200);
  }
  // A body too large for the browser's event comes all the same.
  Navigate("/bridge?big");
  const std::string big = "ClientAlert:" + std::string(300000, 'x');
  EXPECT_TRUE(WaitFor("process_request:POST:" + big + ":io")) << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("title:bridge:200:handled:" + big)) << FEvents.Joined(200);
  // A body made of a blob, bytes of every value.
  Navigate("/bridge?blob");
  EXPECT_TRUE(WaitFor("process_request:POST:ClientAlert:" + std::string("\0\1\2\xff", 4) + "blob:io"))
      << FEvents.Joined(200);
}

TEST_F(Interception, SetCookieOfAFulfilledAnswerReachesTheBrowsersJar) {
  Open("/cookie");
  EXPECT_TRUE(WaitFor("title:cookie:velc=fulfilled")) << FEvents.Joined(200);
  EXPECT_NE(std::string::npos, ServerLog().find("GET /echo cookie=velc=fulfilled")) << ServerLog();
}

TEST_F(Interception, AuthenticationChallengeIsAnsweredWithTheHandlersCredentials) {
  Open("/auth");
  EXPECT_TRUE(WaitFor("title:Authed")) << FEvents.Joined(200);
  EXPECT_TRUE(FEvents.Has("auth:127.0.0.1:" + std::to_string(Server.Port()) + ":Vel realm:basic:server"))
      << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("end:200")) << FEvents.Joined(200);
}

}  // namespace

namespace {

TEST_F(Interception, DownloadReachesTheDownloadHandlerAndItsFile) {
  testsupport::TTempFolder folder;
  const std::wstring target = folder.Path() + L"\\saved.bin";
  Client->Downloads->Target = target;
  Open("/links");
  ASSERT_TRUE(WaitFor("download_complete:5000:5000:" + Narrow(target))) << FEvents.Joined(200);
  EXPECT_TRUE(FEvents.Has("before_download:data.bin:/download.bin:browser:ui")) << FEvents.Joined(200);
  std::string want;
  for (int i = 0; i < 5000; ++i) want += static_cast<char>(i % 251);
  EXPECT_EQ(want, testsupport::ReadFileBytes(target));
}

}  // namespace

namespace {

TEST_F(Interception, PageOnAFreshTestNameLoadsThroughTheEngineDnsCache) {
  HMODULE engine = GetModuleHandleW(L"libcef.dll");
  ASSERT_TRUE(engine);
  InstallChromeAddrInfoCache(false, true, engine, "");
  TChromeAddrInfoCache* cache = ChromeAddrInfoCache();
  ASSERT_TRUE(cache);
  const std::string name = "page-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + ".test";
  const std::string scheme = "<Root><IP4FailHost><Domain>" + name + "</Domain><Port>" +
                             std::to_string(Server.Port()) + "</Port><IP>127.0.0.1</IP></IP4FailHost></Root>";
  TMemoryStream stream;
  stream.WriteBuffer(scheme.data(), static_cast<int32_t>(scheme.size()));
  stream.SetPosition(0);
  ASSERT_TRUE(cache->LoadScheme(stream));
  Open("/plain", name);
  EXPECT_TRUE(WaitFor("title:Plain")) << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("end:200")) << FEvents.Joined(200);
  EXPECT_GE(cache->AnswerCount(), 1u);
  UninstallAddrInfoCaches();
}

}  // namespace

namespace {

TEST_F(Interception, RedirectsCanBeChangedAndMadeByTheHandler) {
  Open("/go");
  EXPECT_TRUE(WaitFor("title:Redirected")) << FEvents.Joined(200);
  EXPECT_TRUE(FEvents.Has("redirect:302:/plain")) << FEvents.Joined(200);
  EXPECT_NE(std::string::npos, ServerLog().find("GET /redirected")) << ServerLog();
  EXPECT_EQ(std::string::npos, ServerLog().find("GET /plain")) << ServerLog();
  // on_resource_response changing the request's URL redirects the page.
  Navigate("/plain?rewrite");
  EXPECT_TRUE(WaitFor("response:200:text/html")) << FEvents.Joined(200);
  EXPECT_TRUE(Pump([&] { return ServerLog().find("GET /redirected?rewritten") != std::string::npos; }))
      << ServerLog();
}

}  // namespace

namespace {

TEST_F(Interception, RequestGivenUpByThePageCancelsItsHandler) {
  Client->Requests->Resources->LegacyBridge = true;
  Open("/abort");
  ASSERT_TRUE(WaitFor("process_request:POST:ClientAlert:hold:io")) << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("title:aborted")) << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("cancel:io")) << FEvents.Joined(200);
  EXPECT_TRUE(WaitFor("complete:/client_alert_bridge.htm:3:0")) << FEvents.Joined(200);
}

}  // namespace

namespace {

// A request the server holds does not hold up the page's other requests:
// the fetches the stand-in makes itself run on workers of their own.
TEST_F(Interception, RequestsGoOnWhileTheServerHoldsOne) {
  Open("/parallel");
  EXPECT_TRUE(WaitFor("title:parallel:4")) << FEvents.Joined(200) << ServerLog();
  EXPECT_TRUE(WaitFor("title:after:held")) << FEvents.Joined(200) << ServerLog();
}

// As in the browser, at most six of a page's requests talk to one server at
// once; the others wait for them, and every one is answered.
TEST_F(Interception, AtMostSixRequestsTalkToOneServerAtOnce) {
  Open("/burst");
  EXPECT_TRUE(WaitFor("title:most:6")) << FEvents.Joined(200) << ServerLog();
}

// The page's cookies go with its requests once, as the browser sends them,
// never older than the one the page set just before the request.
TEST_F(Interception, ARequestCarriesThePagesCookiesOnce) {
  Open("/cookie-steps");
  ASSERT_TRUE(WaitFor("title:steps:done")) << FEvents.Joined(200) << ServerLog();
  const std::string log = ServerLog();
  for (int i = 1; i <= 40; ++i) {
    const std::string head = "GET /echo?step" + std::to_string(i) + " cookie=step=";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << i << "\n" << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find(" + "), std::string::npos) << line;  // one Cookie header
    EXPECT_GE(std::atoi(line.c_str() + head.size()), i) << line;
  }
}

}  // namespace

namespace {

TEST_F(Interception, PopupRequestsGoThroughTheHandlersToo) {
  Open("/plain");
  ASSERT_TRUE(WaitFor("end:200")) << FEvents.Joined(200);
  ceftest::ExecuteInMainFrame(Browser, L"window.open('/plain?popup', 'second', 'width=300,height=200')");
  EXPECT_TRUE(Pump([&] { return ServerLog().find("GET /plain?popup cookie= added=yes") != std::string::npos; }))
      << ServerLog();
  EXPECT_TRUE(Pump([&] { return Client->Popup != nullptr; })) << FEvents.Joined(200);
}

}  // namespace

namespace {

// A page whose certificate no root vouches for: the request handler hears
// of it on the UI thread with the error and its status bit; declined, the
// load fails with that error; continued, the page loads, and the next load
// from that server is not asked about again.
TEST_F(Interception, CertificateErrorAsksTheRequestHandlerWhichFailsOrContinuesTheLoad) {
  testsupport::TPythonServer tls(L"http_canned_server.py", {L"--tls", L"--cert", L"self-signed"});
  const std::string base = "https://127.0.0.1:" + std::to_string(tls.Port());
  const struct {
    const char* Name;
    const char* Path;
    bool Continue;
    int Questions;      // on_certificate_error calls so far
    const char* Event;  // the load's end
  } rows[] = {
      {"declined", "/hello", false, 1, "load_error:-202:net::ERR_CERT_AUTHORITY_INVALID"},
      {"continued", "/hello?again", true, 2, "end:200"},
      {"let through before", "/status?code=201", false, 2, "end:201"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Client->Requests->ContinueCertificates = row.Continue;
    if (!Browser) OpenUrl(base + row.Path); else NavigateUrl(base + row.Path);
    EXPECT_TRUE(WaitFor(row.Event)) << FEvents.Joined(200);
    const std::string joined = FEvents.Joined(200);
    int questions = 0;
    for (size_t at = joined.find("certificate:-202:" + base); at != std::string::npos;
         at = joined.find("certificate:-202:" + base, at + 1))
      ++questions;
    EXPECT_EQ(questions, row.Questions) << joined;
    FEvents.Add("-- next");
  }
  EXPECT_TRUE(FEvents.Has("certificate:-202:" + base + "/hello:4:ui")) << FEvents.Joined(200);
  EXPECT_TRUE(FEvents.Has("certificate:-202:" + base + "/hello?again:4:ui")) << FEvents.Joined(200);
  EXPECT_EQ(FEvents.Count("load_error:-202:net::ERR_CERT_AUTHORITY_INVALID"), 1) << FEvents.Joined(200);
}

}  // namespace

namespace {

// The program's "ignore-certificate-errors": nothing is checked, nobody asked.
class InterceptionIgnoringCertificates : public Interception {
 protected:
  void Configure(TAppParams& params) override { params.IgnoreCertificateErrors = 1; }
};

TEST_F(InterceptionIgnoringCertificates, EveryCertificateLoadsWithoutAQuestion) {
  testsupport::TPythonServer tls(L"http_canned_server.py", {L"--tls", L"--cert", L"self-signed"});
  OpenUrl("https://127.0.0.1:" + std::to_string(tls.Port()) + "/status?code=202");
  EXPECT_TRUE(WaitFor("end:202")) << FEvents.Joined(200);
  EXPECT_EQ(FEvents.Joined(200).find("certificate:"), std::string::npos) << FEvents.Joined(200);
}

}  // namespace
