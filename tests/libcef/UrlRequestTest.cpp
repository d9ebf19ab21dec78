// The engine's URL requests through the real stand-in and the binding's
// wrappers (TCefUrlrequestRef, TCefUrlrequestClientOwn, ICefResponse), served
// by python3 servers on 127.0.0.1: 200 with its body, 404, redirects, gzip
// and chunked bodies, a name that cannot be resolved, cancel, callbacks on
// the creating thread (UI or IO; other threads are refused), and a fresh
// "*.test" name reaching the server through the program's engine DNS cache
// installed on libcef.dll. Also the request context's resolve_host, whose
// look-ups pass through the same cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/browser/CEFUtil.h"
#include "client/browser/CEFWrapOwn.h"
#include "common/Streams.h"
#include "net/DNSCacheUtil.h"
#include "tests/browser/CefTestSupport.h"
#include "tests/browser/StandInEngine.h"
#include "tests/support/UnixShell.h"

namespace {

using ceftest::StandInFolder;

// This program is also the watchdog sub-process of the stand-in.
const int SubProcessHook =
    testsupport::RunAsEngineSubProcess(IsCefSubProcess(), ceftest::StandInFolder());

// Each byte becomes one wide character with no decoding, so this suits only ASCII text such as the
// URLs and host names built in these tests.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The process id and tick count keep names of separate runs apart, and the counter separates calls
// made within one tick. A result looks like "engine-4120-987654-1.test". Freshness matters because
// an earlier answer remembered by a resolver or cache would hide which path served the name.
std::string FreshTestName(const char* tag) {
  static int counter = 0;
  return std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(++counter) + ".test";
}

// A request of the program's own (the engine reads it through its members).
struct TFakeRequest : ceftest::TFake<cef_request_t> {
  std::wstring Url, Method = L"GET";
  int Flags = 0;
  TFakeRequest() {
    // The engine calls plain C function pointers, so these lambdas capture nothing and get back to
    // their object through the struct pointer and Me.
    S.get_url = [](cef_request_t* s) CEF_CALLBACK { return Alloc(Me(s)->Url); };
    S.get_method = [](cef_request_t* s) CEF_CALLBACK { return Alloc(Me(s)->Method); };
    // k and v borrow the two local strings and carry a null destructor, so nothing frees them
    // through the structs and they must not be used after this function returns.
    S.get_header_map = [](cef_request_t*, cef_string_multimap_t map) CEF_CALLBACK {
      const std::wstring key = L"X-Probe", value = L"urlreq";
      cef_string_t k = {const_cast<char16*>(key.c_str()), key.size(), nullptr};
      cef_string_t v = {const_cast<char16*>(value.c_str()), value.size(), nullptr};
      cef_string_multimap_append(map, &k, &v);
    };
    S.get_post_data = [](cef_request_t*) CEF_CALLBACK -> cef_post_data_t* { return nullptr; };
    S.get_flags = [](cef_request_t* s) CEF_CALLBACK { return Me(s)->Flags; };
  }
  // The downcast holds only because these callbacks are installed by the TFakeRequest constructor,
  // so the struct they receive sits inside a TFakeRequest.
  static TFakeRequest* Me(cef_request_t* s) { return static_cast<TFakeRequest*>(Of(s)); }
  // The last argument 1 makes the engine's string a copy, independent of the member it came from.
  // The receiver takes over the returned string and has to free it.
  static cef_string_userfree_t Alloc(const std::wstring& text) {
    cef_string_userfree_t s = cef_string_userfree_utf16_alloc();
    cef_string_utf16_set(text.c_str(), text.size(), s, 1);
    return s;
  }
};

// Records what the engine tells the client, and on which thread.
class TRecordingClient : public TCefUrlrequestClientOwn {
 public:
  // Status and error come from the request itself, while the HTTP fields come from its response.
  // When there is no response, those fields keep their initial values, so HttpStatus stays 0.
  void OnRequestComplete(const TCefPtr<ICefUrlrequest>& request) override {
    Note();
    ++Completions;
    Status = request->GetRequestStatus();
    Error = request->GetRequestError();
    TCefPtr<ICefResponse> response = request->GetResponse();
    if (response) {
      HttpStatus = response->GetStatus();
      StatusText = response->GetStatusText();
      MimeType = response->GetMimeType();
      TCefStringMultimapWrap map;
      response->GetHeaderMap(&map);
      HeaderCount = map.Size();
    }
    if (CancelOnComplete) CancelOnComplete();
  }
  void OnUploadProgress(const TCefPtr<ICefUrlrequest>&, int64, int64) override {}
  // Keeps the newest total instead of adding up, so after a full download it can be compared
  // directly with the body size.
  void OnDownloadProgress(const TCefPtr<ICefUrlrequest>&, int64 current, int64) override {
    Note();
    LastProgress = current;
  }
  // The body may arrive in several pieces and may hold zero bytes, so each piece is appended by
  // its size and not as a C string.
  void OnDownloadData(const TCefPtr<ICefUrlrequest>& request, const void* data,
                      size_t size) override {
    Note();
    Body.append(static_cast<const char*>(data), size);
    // The cancel is issued from inside the engine's own data callback, while the answer is still
    // arriving.
    if (CancelOnData) request->Cancel();
  }
  // False means that no credentials are supplied, so the callback object is left unused.
  bool GetAuthCredentials(bool, const std::wstring&, int, const std::wstring&, const std::wstring&,
                          const TCefPtr<ICefAuthCallback>&) override {
    return false;
  }
  // Called by the completion, progress and data callbacks. Exactly one counter rises per call, so
  // a test proves that callbacks kept to one thread by checking that the other two counters are
  // zero.
  void Note() {
    if (cef_currently_on(TID_UI)) ++OnUI;
    else if (cef_currently_on(TID_IO)) ++OnIO;
    else ++Elsewhere;
  }

  // The starting Status of -1 is none of the engine's status values, so a client that was never
  // told of completion cannot pass for one that was.
  int Completions = 0, Status = -1, Error = 0, HttpStatus = 0, HeaderCount = 0;
  int OnUI = 0, OnIO = 0, Elsewhere = 0;
  int64 LastProgress = 0;
  bool CancelOnData = false;
  std::function<void()> CancelOnComplete;
  std::wstring StatusText, MimeType;
  std::string Body;
};

// Each test gets its own running engine and its own server. Both Server and Requests are members,
// so they are destroyed only after TearDown has shut the engine down.
class UrlRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitAppParams(Params);
    Params.EngineFolder = StandInFolder();
    // The test drives the engine's message loop itself. Callbacks meant for the UI thread
    // therefore run only while a test is inside Pump, which lets it inspect the state between
    // starting a request and its first callback.
    Params.ExternalMessagePump = true;
    ASSERT_TRUE(InitializeCef(Params, L"", L"", L"", L"", L"", 0, L"", 0));
  }
  // ShutdownCef comes before the container is freed. A test may already have shut the engine down
  // itself, as ShutdownCancelsARunningRequest does, so this call has to work a second time.
  void TearDown() override {
    ShutdownCef();
    FreeCefContainer(false);
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return ceftest::PumpEngine(done, timeoutMs);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Server.Port()) + path;
  }
  // Starts a GET of url on this (the UI) thread; the client and request live
  // in the test.
  TCefPtr<ICefUrlrequest> Start(TFakeRequest& request, TRecordingClient* client,
                                const std::string& url) {
    request.Url = Wide(url);
    // The reference handed over with the pointer is given up by the receiving side. Counting it
    // here first leaves the test's own reference in place.
    ++request.Refs;
    return TCefUrlrequestRef::New(TCefRequestRef::UnWrap(&request.S),
                                  TCefPtr<ICefUrlrequestClient>(client), nullptr);
  }
  // Runs a GET to completion; the client's record.
  TRecordingClient& Run(const std::string& url, TCefPtr<TRecordingClient>& keep) {
    // keep owns the client and the returned reference points into it. Calling Run again with the
    // same keep replaces the client, so a reference from the earlier call must not be used after
    // that.
    keep = TCefPtr<TRecordingClient>(new TRecordingClient);
    TCefPtr<ICefUrlrequest> r = Start(NewRequest(), keep.get(), url);
    EXPECT_TRUE(r) << url;
    if (r) {
      // The request has to be pending still, because its callbacks need the UI thread and nothing
      // has been pumped yet.
      EXPECT_EQ(r->GetRequestStatus(), UR_IO_PENDING) << url;
      EXPECT_TRUE(Pump([&] { return keep->Completions > 0; })) << url;
    }
    return *keep;
  }

  // Requests outlive the engine's last reference (the shutdown waits for it).
  TFakeRequest& NewRequest() { return Requests.emplace_back(); }

  TAppParams Params;
  testsupport::TPythonServer Server{L"http_canned_server.py"};
  // A deque leaves its elements in place when it grows at the end. The engine holds raw pointers
  // to these requests, and a container that moves its elements would break them.
  std::deque<TFakeRequest> Requests;
};

// A 404 still counts as UR_SUCCESS, since the transfer itself worked; only the name that does not
// resolve gives UR_FAILED, with -105 (name not resolved) and HTTP status 0. Redirects are followed
// to the final answer, and the gzip body must arrive unpacked.
TEST_F(UrlRequest, AnswersReachTheClientOnTheCreatingThread) {
  std::string gzipText;
  for (int i = 0; i < 100; ++i) gzipText += "gzip body ";
  const struct {
    std::string Url;
    int Status, Error, HttpStatus;
    std::string Body;
  } cases[] = {
      {Url("/hello"), UR_SUCCESS, 0, 200, "hello"},
      {Url("/status?code=404"), UR_SUCCESS, 0, 404, "server error"},
      {Url("/redirect?n=2"), UR_SUCCESS, 0, 200, "final"},
      {Url("/gzip"), UR_SUCCESS, 0, 200, gzipText},
      {Url("/chunked-trailer"), UR_SUCCESS, 0, 200, "hello world"},
      {"http://" + FreshTestName("nowhere") + "/", UR_FAILED, -105, 0, ""},
  };
  for (const auto& c : cases) {
    TCefPtr<TRecordingClient> keep;
    TRecordingClient& client = Run(c.Url, keep);
    EXPECT_EQ(client.Completions, 1) << c.Url;
    EXPECT_EQ(client.Status, c.Status) << c.Url;
    EXPECT_EQ(client.Error, c.Error) << c.Url;
    EXPECT_EQ(client.HttpStatus, c.HttpStatus) << c.Url;
    EXPECT_EQ(client.Body, c.Body) << c.Url;
    EXPECT_EQ(client.OnIO + client.Elsewhere, 0) << c.Url;
    if (c.HttpStatus == 200) {
      // Progress is counted in unpacked bytes: the gzip case expects 100 times the 10 characters
      // of "gzip body ", so 1000.
      EXPECT_EQ(client.LastProgress, static_cast<int64>(c.Body.size())) << c.Url;
      EXPECT_GT(client.HeaderCount, 0) << c.Url;
    }
  }
  TCefPtr<TRecordingClient> keep;
  TRecordingClient& hello = Run(Url("/hello"), keep);
  EXPECT_EQ(hello.StatusText, L"OK");
  EXPECT_EQ(hello.MimeType, L"text/plain");
}

TEST_F(UrlRequest, RequestHeadersAndFlagsAreHonoured) {
  TCefPtr<TRecordingClient> keep;
  TRecordingClient& echo = Run(Url("/echo"), keep);
  // The server sends back the request it received, so this line shows that the header added by
  // get_header_map went over the wire.
  EXPECT_NE(echo.Body.find("X-Probe: urlreq\r\n"), std::string::npos) << echo.Body;

  // UR_FLAG_STOP_ON_REDIRECT answers the redirect itself.
  auto client = TCefPtr<TRecordingClient>(new TRecordingClient);
  TFakeRequest& request = NewRequest();
  // The flag must be in place before Start, because the engine reads the request from there on.
  request.Flags = UR_FLAG_STOP_ON_REDIRECT;
  TCefPtr<ICefUrlrequest> r = Start(request, client.get(), Url("/redirect?n=1"));
  ASSERT_TRUE(Pump([&] { return client->Completions > 0; }));
  // With the flag set, the client sees the 302 and its own body, where the plain redirect case in
  // the test above ends at 200 and "final".
  EXPECT_EQ(client->HttpStatus, 302);
  EXPECT_EQ(client->Body, "moved");
}

// A request built the client's way: engine request, post data with one
// bytes element, a header map.
TEST_F(UrlRequest, PostedBytesAndHeadersOfAnEngineRequestReachTheServer) {
  TCefPtr<ICefRequest> request = TCefRequestRef::New();
  ASSERT_TRUE(request);
  request->SetUrl(Wide(Url("/echo")));
  request->SetMethod(L"POST");
  // The explicit length keeps the zero byte in the body; building the string from a plain C string
  // would stop at it.
  const std::string body("ClientAlert:\x01\x00end", 17);
  TCefPtr<ICefPostData> post = TCefPostDataRef::New();
  TCefPtr<ICefPostDataElement> element = TCefPostDataElementRef::New();
  element->SetToBytes(body.size(), body.data());
  post->AddElement(element);
  request->SetPostData(post);
  TCefStringMultimapWrap headers;
  headers.Append(L"X-Engine", L"yes");
  request->SetHeaderMap(&headers);
  auto client = TCefPtr<TRecordingClient>(new TRecordingClient);
  TCefPtr<ICefUrlrequest> r =
      TCefUrlrequestRef::New(request, TCefPtr<ICefUrlrequestClient>(client.get()), nullptr);
  ASSERT_TRUE(r);
  ASSERT_TRUE(Pump([&] { return client->Completions > 0; }));
  EXPECT_EQ(r->GetRequest()->GetUrl(), Wide(Url("/echo")));
  const std::string& echo = client->Body;
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check.
  EXPECT_EQ(echo.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << echo;
  EXPECT_NE(echo.find("X-Engine: yes\r\n"), std::string::npos) << echo;
  // The posted bytes come last in the echo, so its tail of the same length is compared, zero byte
  // included.
  EXPECT_EQ(echo.substr(echo.size() - body.size()), body);
}

// A cancelled request still completes: the client is told once the cancel takes effect, with
// UR_CANCELED and error -3 (aborted), and the request object reports the same status afterwards.
TEST_F(UrlRequest, CancelEndsTheRequestAsCanceled) {
  auto client = TCefPtr<TRecordingClient>(new TRecordingClient);
  client->CancelOnData = true;
  TCefPtr<ICefUrlrequest> r = Start(NewRequest(), client.get(), Url("/trickle?n=200&delay=0.05"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(Pump([&] { return client->Completions > 0; }));
  EXPECT_EQ(client->Status, UR_CANCELED);
  EXPECT_EQ(client->Error, -3);
  EXPECT_EQ(r->GetRequestStatus(), UR_CANCELED);
}

// The engine's shutdown does not wait for a slow answer: it cancels the
// request, and no callback comes afterwards.
TEST_F(UrlRequest, ShutdownCancelsARunningRequest) {
  auto client = TCefPtr<TRecordingClient>(new TRecordingClient);
  TCefPtr<ICefUrlrequest> r = Start(NewRequest(), client.get(), Url("/trickle?n=600&delay=0.05"));
  ASSERT_TRUE(r);
  // Waiting for the first bytes makes sure the shutdown hits a request in the middle of its body,
  // not one that has yet to connect.
  ASSERT_TRUE(Pump([&] { return !client->Body.empty(); }));
  const DWORD started = GetTickCount();
  ShutdownCef();
  // The difference of two unsigned tick counts stays right even when the counter wraps between
  // them.
  EXPECT_LT(GetTickCount() - started, 8000u);
  const size_t received = client->Body.size();
  // Nothing is pumped here; the pause gives a stray callback from another thread time to show up
  // in the counts below.
  Sleep(300);
  // Unlike a cancel by the client, the shutdown does not even report completion.
  EXPECT_EQ(client->Completions, 0);
  EXPECT_EQ(client->Body.size(), received);
}

TEST_F(UrlRequest, IOThreadRequestsAnswerThereAndOtherThreadsAreRefused) {
  auto client = TCefPtr<TRecordingClient>(new TRecordingClient);
  TFakeRequest& request = NewRequest();
  request.Url = Wide(Url("/hello"));
  TCefPtr<ICefUrlrequest> fromIO;
  // A task that carries a std::function. Its execute callback cannot capture, so it finds Fn
  // through the struct pointer, as the fake request does.
  struct TCreate : ceftest::TFake<cef_task_t> {
    std::function<void()> Fn;
  } task;
  // The request must be created inside the task, because the creating thread decides where the
  // client's callbacks arrive.
  task.Fn = [&] {
    ++request.Refs;
    fromIO = TCefUrlrequestRef::New(TCefRequestRef::UnWrap(&request.S),
                                    TCefPtr<ICefUrlrequestClient>(client.get()), nullptr);
  };
  task.S.execute = [](cef_task_t* self) CEF_CALLBACK { static_cast<TCreate*>(TCreate::Of(self))->Fn(); };
  ++task.Refs;
  ASSERT_TRUE(cef_post_task(TID_IO, &task.S));
  // The UI thread only waits here. The task and its captures live on this stack frame, so the
  // function must not go on before the posted work has run.
  ASSERT_TRUE(Pump([&] { return client->Completions > 0; }));
  EXPECT_EQ(client->Body, "hello");
  EXPECT_GT(client->OnIO, 0);
  EXPECT_EQ(client->OnUI + client->Elsewhere, 0);

  auto other = TCefPtr<TRecordingClient>(new TRecordingClient);
  TCefPtr<ICefUrlrequest> fromWorker;
  // The join comes before the check, so fromWorker is final and the worker no longer touches the
  // fixture when this thread reads it. The refusal shows as an empty pointer.
  std::thread([&] { fromWorker = Start(NewRequest(), other.get(), Url("/hello")); }).join();
  EXPECT_FALSE(fromWorker);
  fromIO = nullptr;
}

// Writing leaves the position at the end, so it is set back to 0; otherwise a reader would find
// nothing left.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// libcef.dll resolves names through its own getaddrinfo import, which the
// program's engine DNS cache patches: a fresh name that no resolver knows
// reaches the loopback server through the cache's rules.
TEST_F(UrlRequest, FreshTestNameResolvesThroughTheEngineDnsCache) {
  // GetModuleHandleW finds only modules already loaded and adds no reference, so this relies on
  // SetUp having started the engine.
  HMODULE engine = GetModuleHandleW(L"libcef.dll");
  ASSERT_TRUE(engine);
  InstallChromeAddrInfoCache(false, true, engine, "");
  TChromeAddrInfoCache* cache = ChromeAddrInfoCache();
  ASSERT_TRUE(cache);
  const std::string name = FreshTestName("engine");
  ASSERT_TRUE(cache->LoadScheme(*StreamOf("<Root><IP4FailHost><Domain>" + name +
                                          "</Domain><Port>" + std::to_string(Server.Port()) +
                                          "</Port><IP>127.0.0.1</IP></IP4FailHost></Root>")));
  TCefPtr<TRecordingClient> keep;
  TRecordingClient& client =
      Run("http://" + name + ":" + std::to_string(Server.Port()) + "/hello", keep);
  EXPECT_EQ(client.Status, UR_SUCCESS);
  EXPECT_EQ(client.HttpStatus, 200);
  EXPECT_EQ(client.Body, "hello");
  // Shows that the cache gave at least one answer, so the success above did not come from some
  // other resolver.
  EXPECT_GE(cache->AnswerCount(), 1u);
  // With the cache removed, a new name must fail again, which shows that the patched import was
  // put back. The run below reuses keep and so replaces the first client; all checks on it are
  // done by now.
  UninstallAddrInfoCaches();
  TRecordingClient& after =
      Run("http://" + FreshTestName("after") + ":" + std::to_string(Server.Port()) + "/hello", keep);
  EXPECT_EQ(after.Error, -105) << "the real resolver again";
}

// What a resolve callback heard.
struct TResolveCallback : ceftest::TFake<cef_resolve_callback_t> {
  TResolveCallback() {
    S.on_resolve_completed = [](cef_resolve_callback_t* s, cef_errorcode_t result,
                                cef_string_list_t ips) CEF_CALLBACK {
      auto* me = static_cast<TResolveCallback*>(Of(s));
      ++me->Calls;
      me->OnUI = cef_currently_on(TID_UI) != 0;
      me->Result = result;
      // Told apart from an empty Ips, because a failed look-up must still deliver a list, only one
      // without entries.
      me->HadList = ips != nullptr;
      // The null test on ips guards the size call as well, so a missing list simply yields no
      // addresses. Each string is fetched into ip, copied into Ips and then cleared, or its buffer
      // would leak.
      for (size_t i = 0; ips && i < cef_string_list_size(ips); ++i) {
        cef_string_t ip = {};
        cef_string_list_value(ips, i, &ip);
        me->Ips.emplace_back(ip.str, ip.length);
        cef_string_utf16_clear(&ip);
      }
    };
  }
  int Calls = 0;
  bool OnUI = false, HadList = false;
  // Starts at 1, which is neither the success value 0 nor -105, so an untouched result matches no
  // case.
  int Result = 1;
  std::vector<std::wstring> Ips;
};

// resolve_host looks names up through libcef.dll's own getaddrinfo import
// too (a fresh name reaches the cache's rules) and answers on the UI thread:
// ERR_NONE with the addresses, or -105 with an empty list.
TEST_F(UrlRequest, ResolveHostAnswersOnTheUIThroughTheEngineDnsCache) {
  HMODULE engine = GetModuleHandleW(L"libcef.dll");
  ASSERT_TRUE(engine);
  InstallChromeAddrInfoCache(false, true, engine, "");
  TChromeAddrInfoCache* cache = ChromeAddrInfoCache();
  ASSERT_TRUE(cache);
  const std::string fresh = FreshTestName("resolve");
  ASSERT_TRUE(cache->LoadScheme(*StreamOf("<Root><IP4FailHost><Domain>" + fresh +
                                          "</Domain><Port>80</Port><IP>127.0.0.1</IP>"
                                          "</IP4FailHost></Root>")));
  const struct {
    std::wstring Origin;
    int Result;
    std::vector<std::wstring> Ips;  // all of them, or (localhost) among them
    bool Exact;
  } cases[] = {
      {L"127.0.0.1", 0, {L"127.0.0.1"}, true},
      {L"http://127.0.0.1:8080/page?q=1", 0, {L"127.0.0.1"}, true},
      {L"localhost", 0, {L"127.0.0.1"}, false},
      {Wide(fresh), 0, {L"127.0.0.1"}, true},
      {L"https://" + Wide(fresh) + L"/", 0, {L"127.0.0.1"}, true},
      {L"no-such-host.invalid", -105, {}, true},
      {L"", -105, {}, true},
  };
  cef_request_context_t* context = cef_request_context_get_global_context();
  ASSERT_TRUE(context);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Origin);
    TResolveCallback callback;
    const cef_string_t origin = {const_cast<char16*>(c.Origin.c_str()), c.Origin.size(), nullptr};
    ++callback.Refs;  // the engine's
    context->resolve_host(context, &origin, &callback.S);
    EXPECT_EQ(callback.Calls, 0) << "told afterwards, on the UI thread";
    // The callback object lives on the stack of this loop pass. Waiting until Refs is back to 1
    // makes sure the engine has dropped its reference before the object goes away.
    ASSERT_TRUE(Pump([&] { return callback.Calls > 0 && callback.Refs == 1; }));
    EXPECT_EQ(callback.Calls, 1);
    EXPECT_TRUE(callback.OnUI);
    EXPECT_EQ(callback.Result, c.Result);
    EXPECT_TRUE(callback.HadList);
    if (c.Exact) {
      EXPECT_EQ(callback.Ips, c.Ips);
    } else {
      for (const std::wstring& ip : c.Ips)
        EXPECT_NE(std::find(callback.Ips.begin(), callback.Ips.end(), ip), callback.Ips.end()) << ip;
    }
  }
  // Gives back the reference obtained with the global context, which has to happen before TearDown
  // shuts the engine down.
  context->base.release(&context->base);
  UninstallAddrInfoCaches();
}

}  // namespace
