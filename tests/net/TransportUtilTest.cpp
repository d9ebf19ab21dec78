/*
 * Runs THttpService against local servers and checks what its callbacks receive. A request is
 * queued with RequestUrl or QueueHttpRequest, the service is pumped, and Collect copies the
 * outcome into a TAnswer, which has to outlive the request. Most tests share one Python server,
 * one test starts nginx, and connection failures come from a loopback port without a listener.
 * Curl is bound before each test and the service singleton is freed after it, because some tests
 * install a singleton or shut curl down.
 */
#include "net/TransportUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/TextUtil.h"
#include "common/TimerUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace {

// Registered during static initialisation, before the tests start. Googletest takes ownership of
// the environment, so nothing here may delete it.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

using testsupport::CannedBytes;
using testsupport::LoopbackUrl;

// A service whose slots the tests set.
class TTestService : public THttpService {
 public:
  explicit TTestService(bool asynchronous = false, const std::wstring& logPath = L"")
      : THttpService(asynchronous, logPath, !logPath.empty()) {}

  uint8_t GetTraceLevel() override { return TraceLevel; }
  void GetDefaultHeader(std::string& text) override { text = Agent; }
  void PrepareUrl(std::wstring& url, bool& noUserProxy) override {
    // With Prepare empty, the URL and the proxy flag stay as the service passed them in.
    if (Prepare) Prepare(url, noUserProxy);
  }

  uint8_t TraceLevel = 0;
  std::string Agent;
  std::function<void(std::wstring&, bool&)> Prepare;
};

// A singleton that records what the service asks of it.
class TRecordingSingleton : public THttpServiceSingleton {
 public:
  // Only records the call. The base class's version is not called, so a transfer gets no settings
  // from this singleton.
  void SetupEasyCurl(TEasyCurl& easy, bool useUserProxy) override {
    Setups.push_back({easy.GetUrl(), useUserProxy});
  }
  void TransferSucceeded(TEasyCurl& easy) override { Succeeded.push_back(easy.GetUrl()); }

  std::vector<std::pair<std::string, bool>> Setups;
  std::vector<std::string> Succeeded;
};

// What a callback saw.
struct TAnswer {
  bool Done = false;
  int Calls = 0;
  // Code and Result start at -1 because 0 is CURLE_OK: a callback that never ran cannot pass for a
  // success.
  int32_t Code = -1;
  TCurlCode Result = -1;
  // Empty when the callback got no body stream at all, which the tests tell apart from a stream
  // without bytes.
  std::optional<std::string> Body;
  int64_t BodyPosition = -1;
  std::wstring Url;
  TRawByteStringDynArray Headers;
  std::string Trace;
  std::string ContentType;
  std::string PrimaryIp;
  int64_t FileTime = 0;
  TObject* Tag = nullptr;
};

// The returned callback holds a reference, so the answer must stay at its address until the
// request has ended. Everything but the tag is copied by value, since the context and its streams
// are not available to the test afterwards.
THttpReceivedEvent Collect(TAnswer& answer) {
  return [&answer](THttpReceiveContext& c) {
    answer.Done = true;
    // Counted rather than flagged, so a test can tell a second call for the same request.
    ++answer.Calls;
    answer.Code = c.ResponseCode;
    answer.Result = c.CurlResult;
    if (c.Body) {
      // Read before the text is taken out of the stream, as reading may move the position.
      answer.BodyPosition = c.Body->GetPosition();
      answer.Body = StreamToRawByteString(c.Body);
    }
    answer.Url = c.Url;
    answer.Headers = c.Headers;
    answer.Trace = c.Trace;
    answer.ContentType = c.ContentType;
    answer.PrimaryIp = c.PrimaryIp;
    answer.FileTime = c.FileTime;
    // Only the pointer is kept. An owned tag is freed after the callback unless the callback takes
    // it, so this may be compared later but not followed.
    answer.Tag = c.Tag;
  };
}

// Steps the service until done() holds, for 30 seconds unless told otherwise. A service that is
// not asynchronous makes no progress between these steps, so a test that stops pumping stops its
// transfers too.
bool PumpUntil(THttpService& service, const std::function<bool()>& done,
               DWORD limitMs = 30000) {
  return testsupport::StepUntil([&] { service.PumpHttpService(); }, done, limitMs);
}

// Reports its own destruction through a reference, so the flag must outlive the tag. That is why
// the flags are declared ahead of the tags and services that use them.
class TTag : public TObject {
 public:
  explicit TTag(bool& freed) : FFreed(freed) {}
  ~TTag() override { FFreed = true; }

 private:
  bool& FFreed;
};

class TransportUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started once for the whole suite. Counts kept by the server therefore carry over from test
    // to test, and tests that depend on them ask for a reset first.
    Server = std::make_unique<testsupport::TPythonServer>(L"http_canned_server.py");
  }
  static void TearDownTestSuite() { Server.reset(); }
  // Bound for each test, not once for the suite, because the end of the singleton or a call of
  // CurlGlobalCleanup ends curl for whatever runs next.
  void SetUp() override { ASSERT_TRUE(testsupport::BindTestCurl()); }
  // Runs after a failed assertion as well, so a singleton does not carry over into the next test.
  // The services are locals of the test body and are gone by then.
  void TearDown() override { FreeHttpServiceSingleton(); }

  static std::wstring Url(const std::wstring& path) { return LoopbackUrl(Server->Port(), path); }

  static std::unique_ptr<testsupport::TPythonServer> Server;
};

std::unique_ptr<testsupport::TPythonServer> TransportUtilTest::Server;

// Nothing listens on port 1 of the loopback address.
const std::wstring ClosedPortUrl = L"http://127.0.0.1:1/hello";

}  // namespace

TEST_F(TransportUtilTest, AsynchronousServiceIsPumpedByTheTimerPool) {
  // The pools exist before the service and are freed after it, since the service enters itself in
  // TimerPool45 while it is busy.
  CreateTimerPools();
  auto service = std::make_unique<TTestService>(true);
  EXPECT_TRUE(service->Asynchronous());
  EXPECT_EQ(TimerPool45()->RegistrationCount(service.get()), 0) << "idle: nothing wakes it";
  EXPECT_FALSE(service->SelfPumping());
  TAnswer answer;
  service->RequestUrl(Url(L"/hello"), nullptr, Collect(answer));
  EXPECT_FALSE(answer.Done) << "never answered from the queueing call";
  EXPECT_EQ(TimerPool45()->RegistrationCount(service.get()), 1) << "busy: on the pool";
  EXPECT_TRUE(service->SelfPumping()) << "busy: its own shorter timer as well";
  // Only window messages are handled here and PumpHttpService is not called, so the transfer can
  // finish only if the service is driven by its timers or its wake window.
  EXPECT_TRUE(testsupport::PumpMessagesUntil([&] { return answer.Done; }));
  EXPECT_FALSE(service->SelfPumping()) << "idle again once the last answer is out";
  EXPECT_EQ(TimerPool45()->RegistrationCount(service.get()), 0) << "and off the pool";
  EXPECT_EQ(answer.Result, CURLE_OK);
  EXPECT_EQ(answer.Code, 200);
  EXPECT_EQ(answer.Body, "hello");
  // Position 0 means the callback can read the body from its start without seeking.
  EXPECT_EQ(answer.BodyPosition, 0);
  EXPECT_EQ(answer.Url, Url(L"/hello"));
  EXPECT_EQ(answer.ContentType, "text/plain");
  EXPECT_EQ(answer.PrimaryIp, "127.0.0.1");
  ASSERT_FALSE(answer.Headers.empty());
  EXPECT_EQ(answer.Headers.front(), "HTTP/1.1 200 OK");
  // Kept only as the key for the count. It is not followed after the service has gone.
  const void* key = service.get();
  service.reset();
  EXPECT_EQ(TimerPool45()->RegistrationCount(key), 0);
  FreeTimerPools();
}

// Between ticks the service's sockets drive its transfers: with nothing but
// its wake window's messages handled (neither the pool's nor its own timer
// ticks), a request that the server answers late still connects, is sent
// and is answered, a body of several megabytes included.
TEST_F(TransportUtilTest, SocketsWakeTheServiceBetweenTicks) {
  CreateTimerPools();
  {
    // The inner scope ends the service before the pools are freed.
    TTestService service(true);
    ASSERT_NE(service.WakeWindow(), nullptr);
    const auto wakesOnly = [&](const std::function<bool()>& done) {
      // The difference of two unsigned tick counts stays right even when the counter wraps round
      // to zero.
      const DWORD start = GetTickCount();
      while (!done() && GetTickCount() - start < 20000) {
        MSG msg;
        // The window filter is what makes the test strict: messages for other windows stay in the
        // queue, so no timer tick is dispatched and only the wakes can move the transfer.
        if (PeekMessageW(&msg, service.WakeWindow(), 0, 0, PM_REMOVE)) {
          DispatchMessageW(&msg);
        } else {
          // Waits for posted messages, but for 50 ms at most, so done() and the 20 second limit
          // are looked at again even when nothing arrives.
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
        }
      }
      return done();
    };
    // Size 0 means the body is not compared. The first row tests an answer that comes late, the
    // second one that arrives in many pieces.
    const struct {
      const wchar_t* Path;
      size_t Size;
    } rows[] = {{L"/hold?ms=300", 0}, {L"/file?size=5000000", 5000000}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.Path);
      TAnswer answer;
      service.RequestUrl(Url(row.Path), nullptr, Collect(answer));
      // This one direct pump starts the transfer. From here on only wake messages advance it.
      service.PumpHttpService();  // starts it: the socket is made and watched
      EXPECT_TRUE(wakesOnly([&] { return answer.Done; }));
      EXPECT_EQ(answer.Result, CURLE_OK);
      EXPECT_EQ(answer.Code, 200);
      EXPECT_TRUE(row.Size == 0 || answer.Body == CannedBytes(0, row.Size));
    }
  }
  FreeTimerPools();
}

// A body whose length the answer announces is received into a block of
// that size made once; bodies without a length, after a redirect or cut
// short arrive as before.
TEST_F(TransportUtilTest, BodyBlockSizedFromTheAnnouncedLength) {
  SetHttpServiceSingleton(std::make_unique<TRecordingSingleton>());
  TTestService service;
  // An empty Body means the text is not compared, not that none is expected: a row with CURLE_OK
  // must still bring some bytes.
  struct Row {
    const wchar_t* Path;
    TCurlCode Result;
    std::string Body;
    bool Exact;  // the block is exactly the body's size
  } rows[] = {
      {L"/file?size=3000000", CURLE_OK, CannedBytes(0, 3000000), true},
      {L"/file?size=1", CURLE_OK, CannedBytes(0, 1), true},
      {L"/redirect?n=1", CURLE_OK, "final", true},
      {L"/chunked-trailer", CURLE_OK, "", false},
      {L"/close-early", CURLE_PARTIAL_FILE, "", false},
  };
  for (const Row& row : rows) {
    // Both are read inside the callback, where the stream is at hand, and stay empty if it came
    // without a body.
    std::optional<int32_t> size, capacity;
    TAnswer answer;
    THttpReceivedEvent collect = Collect(answer);
    service.RequestUrl(Url(row.Path), nullptr,
                       [&](THttpReceiveContext& c) {
                         collect(c);
                         if (c.Body) {
                           size = c.Body->Size();
                           capacity = c.Body->Capacity();
                         }
                       });
    ASSERT_TRUE(PumpUntil(service, [&] { return answer.Done; })) << row.Path;
    EXPECT_EQ(answer.Result, row.Result) << row.Path;
    // For the answer cut short only the result code counts; it has no complete body to measure.
    if (row.Result != CURLE_OK) continue;
    ASSERT_TRUE(answer.Body && size && capacity) << row.Path;
    if (!row.Body.empty()) {
      EXPECT_EQ(*answer.Body, row.Body) << row.Path;
    }
    EXPECT_FALSE(answer.Body->empty()) << row.Path;
    if (row.Exact) {
      // Equal values show that the block was not grown in steps: a body of 3000000 bytes sits in a
      // block of 3000000.
      EXPECT_EQ(*capacity, *size) << row.Path;
    }
  }
}

// Good and bad answers, all queued at once: each reaches its callback with
// the result the service promises, none crashes or hangs.
TEST_F(TransportUtilTest, AnswersGoodAndBad) {
  // bcNone asks for no body stream at all, bcExact for the whole text, and bcPrefix for its
  // beginning only, as for packed data of which just the first two bytes are known here.
  enum TBodyCheck { bcNone, bcExact, bcPrefix };
  struct TCase {
    const char* Name;
    std::wstring Path;  // a full URL when it starts with "http"
    std::function<void(THttpRequestContext&)> Setup;
    TCurlCode Result;
    int32_t Code;
    TBodyCheck Check;
    std::string Body;
  };
  auto none = [](THttpRequestContext&) {};
  // An HTTP error is still CURLE_OK as a result: 404 and 500 arrive as the code, without a body.
  // When the transfer itself fails, the result names the failure and the code is 0, even if, as
  // with the answer cut short, a server did reply.
  const std::vector<TCase> cases = {
      {"get", L"/hello", none, CURLE_OK, 200, bcExact, "hello"},
      {"head", L"/file?size=10", [](THttpRequestContext& c) { c.NoBody = true; }, CURLE_OK,
       200, bcNone, ""},
      {"range", L"/file?size=1000",
       [](THttpRequestContext& c) {
         // Both ends are included, so 10 to 19 are ten bytes: CannedBytes(10, 10).
         c.RangeFrom = 10;
         c.RangeTo = 19;
       },
       CURLE_OK, 206, bcExact, CannedBytes(10, 10)},
      {"not modified", L"/file?lm=1600000000",
       [](THttpRequestContext& c) { c.IfModifiedSince = 1600000000; }, CURLE_OK, 304, bcNone,
       ""},
      {"condition ignored, older file", L"/ignore-ims?lm=1600000000",
       [](THttpRequestContext& c) { c.IfModifiedSince = 1600000100; }, CURLE_OK, 304, bcNone,
       ""},
      {"condition ignored, same file time", L"/ignore-ims?lm=1600000000",
       [](THttpRequestContext& c) { c.IfModifiedSince = 1600000000; }, CURLE_OK, 200, bcExact,
       "fresh"},
      {"condition ignored, newer file", L"/ignore-ims?lm=1600000000",
       [](THttpRequestContext& c) { c.IfModifiedSince = 1599999000; }, CURLE_OK, 200, bcExact,
       "fresh"},
      {"redirect followed", L"/redirect?n=1", none, CURLE_OK, 200, bcExact, "final"},
      {"too many redirects", L"/redirect?n=2", none, CURLE_TOO_MANY_REDIRECTS, 0, bcNone, ""},
      {"redirect not followed", L"/redirect?n=1",
       [](THttpRequestContext& c) { c.MaxRedirects = 0; }, CURLE_OK, 302, bcNone, ""},
      {"gzip", L"/gzip", none, CURLE_OK, 200, bcExact, [] {
         // The expected text is the unpacked one, 100 times 10 characters. The next case turns
         // Gzip off and gets the packed bytes, recognised by the gzip mark 1f 8b.
         std::string s;
         for (int i = 0; i < 100; ++i) s += "gzip body ";
         return s;
       }()},
      {"gzip not accepted", L"/gzip", [](THttpRequestContext& c) { c.Gzip = false; }, CURLE_OK,
       200, bcPrefix, "\x1f\x8b"},
      {"chunked with trailer", L"/chunked-trailer", none, CURLE_OK, 200, bcExact,
       "hello world"},
      {"not found", L"/nowhere", none, CURLE_OK, 404, bcNone, ""},
      {"server error", L"/status?code=500", none, CURLE_OK, 500, bcNone, ""},
      {"closed early", L"/close-early", none, CURLE_PARTIAL_FILE, 0, bcNone, ""},
      {"length shorter than the body", L"/short-length", none, CURLE_OK, 200, bcExact,
       "01234"},
      {"no HTTP answer", L"/garbage", none, CURLE_UNSUPPORTED_PROTOCOL, 0, bcNone, ""},
      {"header line without a colon", L"/bad-header", none, CURLE_WEIRD_SERVER_REPLY, 0,
       bcNone, ""},
      {"closed port", ClosedPortUrl, none, CURLE_COULDNT_CONNECT, 0, bcNone, ""},
      {"trickle below the speed limit", L"/trickle?n=20&delay=0.5",
       [](THttpRequestContext& c) {
         // The server sends one byte every half second, about 2 bytes a second. That is far below
         // 100, so the transfer ends after about a second and not after the full ten.
         c.LowSpeedTime = 1;
         c.LowSpeedLimit = 100;
       },
       CURLE_OPERATION_TIMEDOUT, 0, bcNone, ""},
      {"trickle to the end", L"/trickle?n=3&delay=0.1", none, CURLE_OK, 200, bcExact, "xxx"},
  };
  TTestService service;
  // Given its full size at once: the callbacks hold references to the elements, which would dangle
  // if the vector had to grow.
  std::vector<TAnswer> answers(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    THttpRequestContext context;
    // Fills in the defaults first; the lines below and the case's Setup then replace single
    // fields. In the other order the defaults would overwrite them.
    service.InitRequestContext(context);
    context.Url = cases[i].Path.rfind(L"http", 0) == 0 ? cases[i].Path : Url(cases[i].Path);
    context.OnReceived = Collect(answers[i]);
    cases[i].Setup(context);
    service.QueueHttpRequest(context);
  }
  ASSERT_TRUE(PumpUntil(service, [&] {
    return std::all_of(answers.begin(), answers.end(), [](const TAnswer& a) { return a.Done; });
  }));
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const TAnswer& a = answers[i];
    // Exactly one call is expected, for failures just as for successes.
    EXPECT_EQ(a.Calls, 1) << c.Name;
    EXPECT_EQ(a.Result, c.Result) << c.Name;
    EXPECT_EQ(a.Code, c.Code) << c.Name;
    // A present but empty body would fail this check, because the callback must get no stream.
    if (c.Check == bcNone) {
      EXPECT_FALSE(a.Body.has_value()) << c.Name << ": " << a.Body.value_or("");
    } else {
      ASSERT_TRUE(a.Body.has_value()) << c.Name;
      if (c.Check == bcExact)
        EXPECT_EQ(*a.Body, c.Body) << c.Name;
      else
        EXPECT_EQ(a.Body->rfind(c.Body, 0), 0u) << c.Name;
    }
  }
}

TEST_F(TransportUtilTest, RequestsCarryTheirHeaderLinesAndBody) {
  TTestService service;
  service.Agent = "TestAgent/1";
  service.CacheBuster = true;
  TAnswer noCache, own, prepared, post;
  service.RequestUrl(Url(L"/echo?x=1"), nullptr, Collect(noCache),
                     {.IfModifiedSince = 1600000000, .NoCache = true});

  THttpRequestContext context;
  service.InitRequestContext(context);
  context.Url = Url(L"/echo");
  context.Headers = {"X-Own: 1"};
  context.IfModifiedSince = 1600000000;
  context.OnReceived = Collect(own);
  service.QueueHttpRequest(context);

  service.Prepare = [](std::wstring& url, bool&) { url += L"b"; };
  service.InitRequestContext(context);
  context.Url = Url(L"/hello?q=");
  // Traced: /hello?q= becomes /echo?q=a here, and Prepare then appends b, so the server sees
  // /echo?q=ab. The answer still reports the URL as first given.
  context.OnPrepareUrl = [](std::wstring& url, THttpService&) {
    url = ReplaceAll(url, L"/hello", L"/echo", false) + L"a";
  };
  context.OnReceived = Collect(prepared);
  service.QueueHttpRequest(context);
  // Taken away before the first pump, and yet the b is expected in the request: the URL is
  // prepared while the request is queued, not when its transfer starts.
  service.Prepare = nullptr;

  service.InitRequestContext(context);
  context.Url = Url(L"/echo");
  {
    TMemoryStream body;
    body.WriteBuffer("a=1&b=2", 7);
    context.Body = &body;
    context.OnReceived = Collect(post);
    service.QueueHttpRequest(context);
  }  // the caller's stream is gone before the transfer starts

  ASSERT_TRUE(PumpUntil(service, [&] { return noCache.Done && own.Done && prepared.Done && post.Done; }));
  TRawByteStringDynArray lines = SplitRawString(noCache.Body.value_or(""), "\r\n");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("GET /echo?x=1&_c_", 0), 0u) << lines[0];
  // "GET /echo?x=1&_c_" has 17 characters, so position 17 is where the number begins. The first
  // character that is no digit must be the blank before HTTP/1.1.
  EXPECT_EQ(lines[0].find_first_not_of("0123456789", 17), lines[0].find(" HTTP/1.1"))
      << "the cache buster is a bare number: " << lines[0];
  const TRawByteStringDynArray expected = {
      "Host: 127.0.0.1:" + std::to_string(Server->Port()), "Accept: */*",
      "Accept-Encoding: gzip", "User-Agent: TestAgent/1", "Pragma: no-cache", ""};
  EXPECT_EQ(TRawByteStringDynArray(lines.begin() + 1, lines.begin() + 7), expected)
      << noCache.Body.value_or("");
  EXPECT_EQ(noCache.Url, Url(L"/echo?x=1")) << "the URL as given";

  std::string ownText = own.Body.value_or("");
  EXPECT_NE(ownText.find("\r\nX-Own: 1\r\n"), std::string::npos);
  // This is 1600000000 seconds after 1970 written as an HTTP date.
  EXPECT_NE(ownText.find("\r\nIf-Modified-Since: Sun, 13 Sep 2020 12:26:40 GMT\r\n"),
            std::string::npos);
  EXPECT_EQ(ownText.find("User-Agent"), std::string::npos) << "own lines replace the agent";

  EXPECT_EQ(prepared.Body.value_or("").rfind("GET /echo?q=ab HTTP/1.1", 0), 0u)
      << "OnPrepareUrl first, then PrepareUrl";
  EXPECT_EQ(prepared.Url, Url(L"/hello?q="));

  std::string postText = post.Body.value_or("");
  EXPECT_EQ(postText.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << postText;
  EXPECT_NE(postText.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  // The last 11 characters are the 4 of the blank line and the 7 of the body, so nothing follows
  // the body.
  EXPECT_EQ(postText.substr(postText.size() - 11), "\r\n\r\na=1&b=2");
}

TEST_F(TransportUtilTest, AtMostFiftyTransfersRunAtOnce) {
  TTestService service;
  TAnswer reset;
  // The server is shared by the suite, so counts left by earlier tests are reset before this one
  // relies on them.
  service.RequestUrl(Url(L"/stats?reset=1"), nullptr, Collect(reset), {.NoCache = true});
  ASSERT_TRUE(PumpUntil(service, [&] { return reset.Done; }));

  std::vector<TAnswer> answers(60);
  // The server holds its answers until 50 requests are in, which keeps all 50 places taken at the
  // same time.
  for (TAnswer& a : answers)
    service.RequestUrl(Url(L"/hold?ms=15000&until=50"), nullptr, Collect(a));
  service.PumpHttpService();
  // One pump run is enough to fill the places: of 60 requests 50 are started and 10 wait.
  EXPECT_EQ(service.ActiveCount(), 50u);
  EXPECT_EQ(service.QueuedCount(), 10u) << "the 51st request waits";
  // Counted from the first run on: the server answers all 50 at once, so
  // the next run may already see fewer.
  size_t peak = service.ActiveCount();
  ASSERT_TRUE(PumpUntil(service, [&] {
    // Looked at after each pump step, so a moment in which the waiting ten pushed the count over
    // 50 would show in the peak.
    peak = std::max(peak, service.ActiveCount());
    return std::all_of(answers.begin(), answers.end(), [](const TAnswer& a) { return a.Done; });
  }));
  EXPECT_EQ(peak, 50u);
  for (const TAnswer& a : answers) EXPECT_EQ(a.Code, 200);

  TAnswer stats;
  service.RequestUrl(Url(L"/stats?reset=1"), nullptr, Collect(stats), {.NoCache = true});
  ASSERT_TRUE(PumpUntil(service, [&] { return stats.Done; }));
  EXPECT_EQ(stats.Body, "peak=50 total=60") << "as the server saw it";
}

// Transfers that ran side by side leave their connections open for the
// next batch to the same host, rather than each new transfer connecting
// anew once the batch before has ended.
TEST_F(TransportUtilTest, ParallelTransfersLeaveTheirConnectionsToTheNext) {
  TTestService service;
  // Runs count requests for one path at the same time and hands back their answers. It uses EXPECT
  // because the ASSERT macros return without a value, which a lambda with a result cannot do.
  auto fetch = [&](const std::wstring& path, size_t count) {
    std::vector<TAnswer> answers(count);
    for (TAnswer& a : answers)
      service.RequestUrl(Url(path), nullptr, Collect(a), {.NoCache = true});
    EXPECT_TRUE(PumpUntil(service, [&] {
      return std::all_of(answers.begin(), answers.end(), [](const TAnswer& a) { return a.Done; });
    }));
    return answers;
  };
  fetch(L"/holders?reset=1", 1);
  constexpr size_t Batch = 20;
  // Held until all of a batch are in: each of its transfers needs a
  // connection of its own.
  const std::wstring held = L"/hold?ms=15000&until=" + std::to_wstring(Batch);
  for (int batch = 0; batch < 2; ++batch) {
    fetch(L"/stats?reset=1", 1);
    for (const TAnswer& a : fetch(held, Batch)) EXPECT_EQ(a.Code, 200);
  }
  // Two batches of 20 on 20 connections: the second batch used those of the first. Had each
  // transfer connected anew, the server would have counted 40.
  EXPECT_EQ(fetch(L"/holders", 1)[0].Body, std::to_string(Batch))
      << "connections that served the two batches";
}

TEST_F(TransportUtilTest, HostLimitsQueueTheirHostOnly) {
  struct TCase {
    int32_t Limit;
    const char* ServerPeak;
  };
  // The limit counts the transfers allowed beside the first: 0 lets one run at a time and 1 lets
  // two, which is the peak the server reports.
  for (const TCase& c : {TCase{0, "peak=1 total=3"}, TCase{1, "peak=2 total=3"}}) {
    TTestService service;
    TAnswer reset;
    service.RequestUrl(Url(L"/stats?reset=1"), nullptr, Collect(reset), {.NoCache = true});
    ASSERT_TRUE(PumpUntil(service, [&] { return reset.Done; }));

    std::vector<TAnswer> held(3);
    std::vector<int> order;
    for (size_t i = 0; i < held.size(); ++i) {
      THttpRequestContext context;
      service.InitRequestContext(context);
      context.Url = Url(L"/hold?ms=300");
      // The limit goes by this key and not by the address in the URL. The /hello request below
      // goes to the same server without the key, and so is not held back.
      context.HostKey = "held.test";
      context.HostLimit = c.Limit;
      // The index is captured by value, since the loop variable is gone by the time the callback
      // runs.
      context.OnReceived = [&, i](THttpReceiveContext& r) {
        Collect(held[i])(r);
        order.push_back(static_cast<int>(i));
      };
      service.QueueHttpRequest(context);
    }
    TAnswer other;
    service.RequestUrl(Url(L"/hello"), nullptr,
                       [&](THttpReceiveContext& r) {
                         Collect(other)(r);
                         order.push_back(-1);
                       });
    service.PumpHttpService();
    // Of the three held requests limit + 1 are running and 2 - limit wait: 1 and 2 for limit 0, 2
    // and 1 for limit 1.
    EXPECT_EQ(service.HostActiveCount("held.test"), c.Limit + 1) << "limit " << c.Limit;
    EXPECT_EQ(service.QueuedCount(), static_cast<size_t>(2 - c.Limit))
        << "the other host overtakes the held ones";
    // Four entries are the three held requests and the other one.
    ASSERT_TRUE(PumpUntil(service, [&] { return order.size() == 4; }));
    // The request queued last finishes first, because it does not wait behind the held ones.
    EXPECT_EQ(order.front(), -1) << "limit " << c.Limit;
    EXPECT_EQ(service.HostActiveCount("held.test"), 0);

    TAnswer stats;
    service.RequestUrl(Url(L"/stats"), nullptr, Collect(stats), {.NoCache = true});
    ASSERT_TRUE(PumpUntil(service, [&] { return stats.Done; }));
    EXPECT_EQ(stats.Body, c.ServerPeak) << "limit " << c.Limit;
  }
}

TEST_F(TransportUtilTest, ListenersHearTheNetworkGoAndComeBackOnce) {
  TTestService service;
  std::vector<bool> heard;
  service.NetworkStateListeners.push_back([&](TObject* sender) {
    EXPECT_EQ(sender, &service);
    // The flag already has its new value when the listeners run, so the list holds the state after
    // each change: true for a failure, false once an answer gets through.
    heard.push_back(service.NetworkFailure);
  });
  TAnswer first, second, back;
  service.RequestUrl(ClosedPortUrl, nullptr, Collect(first));
  service.RequestUrl(ClosedPortUrl, nullptr, Collect(second));
  ASSERT_TRUE(PumpUntil(service, [&] { return first.Done && second.Done; }));
  EXPECT_EQ(first.Result, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(heard, std::vector<bool>({true})) << "a run of failures is heard once";
  service.RequestUrl(Url(L"/hello"), nullptr, Collect(back));
  ASSERT_TRUE(PumpUntil(service, [&] { return back.Done; }));
  EXPECT_EQ(heard, std::vector<bool>({true, false}));
  EXPECT_FALSE(service.NetworkFailure);
}

TEST_F(TransportUtilTest, SingletonConfiguresEveryTransferAndHearsSuccesses) {
  auto owned = std::make_unique<TRecordingSingleton>();
  // Moving the owner leaves the object where it is, so this pointer stays valid until
  // FreeHttpServiceSingleton below.
  TRecordingSingleton* singleton = owned.get();
  SetHttpServiceSingleton(std::move(owned));
  {
    TTestService service;
    service.Prepare = [](std::wstring& url, bool& noUserProxy) {
      // The flag arrives inverted at the singleton: noUserProxy set to true here is recorded as
      // useUserProxy false for the "direct" URL.
      noUserProxy = url.find(L"direct") != std::wstring::npos;
    };
    TAnswer a, b, c;
    service.RequestUrl(Url(L"/hello"), nullptr, Collect(a));
    service.RequestUrl(Url(L"/hello?direct"), nullptr, Collect(b));
    service.RequestUrl(ClosedPortUrl, nullptr, Collect(c));
    ASSERT_TRUE(PumpUntil(service, [&] { return a.Done && b.Done && c.Done; }));
    // Sorted so that the order in which transfers start does not matter. The closed port comes
    // first, because after its "1" follows a slash, which sorts before any digit of a longer port
    // number.
    std::sort(singleton->Setups.begin(), singleton->Setups.end());
    std::string ha = testsupport::NarrowText(Url(L"/hello"));
    std::string hb = testsupport::NarrowText(Url(L"/hello?direct"));
    std::string hc = testsupport::NarrowText(ClosedPortUrl);
    EXPECT_EQ(singleton->Setups, (std::vector<std::pair<std::string, bool>>{
                                     {hc, true}, {ha, true}, {hb, false}}));
    std::sort(singleton->Succeeded.begin(), singleton->Succeeded.end());
    // The request to the closed port was set up like the others but is absent here, since its
    // transfer failed.
    EXPECT_EQ(singleton->Succeeded, (std::vector<std::string>{ha, hb}));
  }
  FreeHttpServiceSingleton();
  EXPECT_EQ(GetHttpServiceSingleton(), nullptr);
  EXPECT_FALSE(CurlGlobalInitDone()) << "the singleton's end cleans curl up";
}

TEST_F(TransportUtilTest, ARequestThatCannotStartIsStillAnswered) {
  TTestService service;
  TAnswer answer;
  // Queued while curl still works, so that it is the start in the pump run that fails and not the
  // queueing.
  service.RequestUrl(Url(L"/hello"), nullptr, Collect(answer));
  CurlGlobalCleanup();  // no easy handle can be made now
  service.PumpHttpService();
  EXPECT_TRUE(answer.Done) << "answered by the same pump run";
  EXPECT_EQ(answer.Result, CURLE_FAILED_INIT);
  EXPECT_EQ(answer.Code, 0);
  EXPECT_FALSE(answer.Body.has_value());
  EXPECT_EQ(answer.Url, Url(L"/hello"));
}

TEST_F(TransportUtilTest, ServerTimeFollowsTheDateHeaderWhateverItsCase) {
  TTestService service;
  // Zero stands for no server time known yet.
  EXPECT_EQ(service.ServerTime(), 0);
  TAnswer lower;
  service.RequestUrl(Url(L"/lower-date"), nullptr, Collect(lower));
  ASSERT_TRUE(PumpUntil(service, [&] { return lower.Done; }));
  TDateTime expected = 0;
  ASSERT_TRUE(TryMakeDateTime(1994, 11, 15, 8, 12, 31, 0, expected));
  // A TDateTime counts days, so 1 / 86400 is a second and the tolerance is half of one.
  EXPECT_NEAR(service.ServerTime(), expected, 1.0 / 86400 / 2);

  TAnswer now;
  service.RequestUrl(Url(L"/hello"), nullptr, Collect(now));
  ASSERT_TRUE(PumpUntil(service, [&] { return now.Done; }));
  TDateTime utcNow = UnixEpochDateTime + GetUnixTimeNow() / 86400.0;
  // The later Date header replaces the one from 1994. A minute of tolerance leaves room for the
  // time the request takes.
  EXPECT_NEAR(service.ServerTime(), utcNow, 60.0 / 86400);
}

TEST_F(TransportUtilTest, TrafficLogRecordsEveryRequest) {
  testsupport::TTempFolder folder;
  // Locals are destroyed in reverse order: the service goes first, then the logger, then the
  // folder that holds both log files.
  auto logger = std::make_unique<TBaseDebug>(folder.File(L"process.log"), true, false);
  TTestService service(false, folder.File(L"traffic.log"));
  EXPECT_EQ(service.TrafficLogFileName(), folder.File(L"traffic.log"));
  // Level 1 writes requests and answers to the traffic log without curl's own trace. Level 2 adds
  // the trace, both to the log and to the answer, and level 0 ends the log.
  service.TraceLevel = 1;

  TAnswer post, get;
  THttpRequestContext context;
  service.InitRequestContext(context);
  context.Url = Url(L"/status?code=201");
  TMemoryStream body;
  body.WriteBuffer("abc", 3);
  context.Body = &body;
  context.OnReceived = Collect(post);
  service.QueueHttpRequest(context);
  ASSERT_TRUE(PumpUntil(service, [&] { return post.Done; }));
  service.RequestUrl(Url(L"/hello"), nullptr, Collect(get));
  ASSERT_TRUE(PumpUntil(service, [&] { return get.Done; }));
  EXPECT_TRUE(get.Trace.empty()) << "no curl trace at level 1";

  std::string log = testsupport::ReadFileBytes(folder.File(L"traffic.log"));
  std::string postUrl = testsupport::NarrowText(Url(L"/status?code=201"));
  std::string getUrl = testsupport::NarrowText(Url(L"/hello"));
  // Each part is searched for from the start of the log, so only its presence is checked, not the
  // order. The numbers in brackets are byte counts: "server error" has 12 and "hello" has 5.
  for (const std::string& part :
       {std::string("Name: ; Duration: "), "Request Url: " + postUrl + "\r\nRequest Headers:\r\n",
        std::string("Request Body(3):\r\n"), std::string("\r\nabc\r\n"),
        std::string("Response Code: 201 CURLE:0"), std::string("Response Headers("),
        std::string("\r\nHTTP/1.1 201 Created\r\n"), std::string("Response Body(12):"),
        std::string("server error"),
        "Request Url: " + getUrl + "\r\nRequest Headers:\r\nRequest Body(0):\r\n"
        "Response Code: 200 CURLE:0",
        std::string("Response Body(5):"), std::string("hello")})
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n---\n" << log;
  std::string processLog = testsupport::ReadFileBytes(folder.File(L"process.log"));
  EXPECT_NE(processLog.find("Traffic Url:" + getUrl + " Result:200 Size:5"), std::string::npos)
      << processLog;

  service.TraceLevel = 2;
  TAnswer traced;
  service.RequestUrl(Url(L"/hello"), nullptr, Collect(traced));
  ASSERT_TRUE(PumpUntil(service, [&] { return traced.Done; }));
  EXPECT_NE(traced.Trace.find("CURL: Header Out\r\nGET /hello HTTP/1.1\r\n"), std::string::npos)
      << traced.Trace;
  EXPECT_NE(traced.Trace.find("CURL: Data In\r\nhello"), std::string::npos) << traced.Trace;
  log = testsupport::ReadFileBytes(folder.File(L"traffic.log"));
  EXPECT_NE(log.find("CURL: Header Out\r\nGET /hello HTTP/1.1\r\n"), std::string::npos) << log;

  service.TraceLevel = 0;
  // At level 0 the update answers false and leaves no log object behind.
  EXPECT_FALSE(service.UpdateTrafficLog());
  EXPECT_EQ(service.TrafficLog(), nullptr);
}

TEST_F(TransportUtilTest, OwnedTagsAreFreedUnlessTheCallbackTakesThem) {
  bool freedKept = false, freedTaken = false, freedSilent = false, freedDropped = false;
  // Starts as true so that the check further down also fails when the callback has never run.
  bool freedDuringCallback = true;
  bool notOwnedFreed = false;
  // Lives on the stack, so the service must leave it alone. It is queued without TagOwned, and its
  // flag has to be false at the end.
  TTag notOwned(notOwnedFreed);
  // Declared outside the service's scope, so the tag taken by the callback outlives the service.
  std::unique_ptr<TObject> taken;
  {
    TTestService service;
    TAnswer a, b, c;
    service.RequestUrl(Url(L"/hello"), new TTag(freedKept),
                       [&](THttpReceiveContext& context) {
                         freedDuringCallback = freedKept;
                         Collect(a)(context);
                       },
                       {.TagOwned = true});
    service.RequestUrl(Url(L"/hello"), new TTag(freedTaken),
                       [&](THttpReceiveContext& context) {
                         // Moving the tag out of the context passes the ownership to the test. The
                         // plain Tag pointer stays set, and Collect records it for the comparison
                         // below.
                         taken = std::move(context.OwnedTag);
                         Collect(b)(context);
                       },
                       {.TagOwned = true});
    // Without a callback, the freed tag is the only sign that this request has ended, which is why
    // the wait below includes its flag.
    service.RequestUrl(Url(L"/hello"), new TTag(freedSilent), nullptr, {.TagOwned = true});
    service.RequestUrl(Url(L"/hello"), &notOwned, Collect(c));
    ASSERT_TRUE(PumpUntil(service, [&] { return a.Done && b.Done && c.Done && freedSilent; }));
    EXPECT_FALSE(freedDuringCallback) << "the tag lives during its callback";
    EXPECT_TRUE(freedKept);
    EXPECT_FALSE(freedTaken);
    EXPECT_EQ(b.Tag, taken.get());
    EXPECT_EQ(c.Tag, &notOwned);

  }
  {
    auto service = std::make_unique<TTestService>();
    bool calledBack = false;
    service->RequestUrl(Url(L"/hold?ms=300"), new TTag(freedDropped),
                        [&](THttpReceiveContext&) { calledBack = true; }, {.TagOwned = true});
    service->PumpHttpService();
    EXPECT_EQ(service->ActiveCount(), 1u);
    service.reset();  // ends with the request running: no callback, the tag freed
    EXPECT_FALSE(calledBack);
    EXPECT_TRUE(freedDropped);
  }
  EXPECT_FALSE(notOwnedFreed);
  // Freed only now, long after the service has ended, which shows that the service had given up
  // its ownership.
  taken.reset();
  EXPECT_TRUE(freedTaken);
}

TEST_F(TransportUtilTest, ProgressCallbackCanEndATransfer) {
  TTestService service;
  THttpRequestContext context;
  service.InitRequestContext(context);
  context.Url = Url(L"/trickle?n=50&delay=0.1");
  int steps = 0;
  // Returning false ends the transfer. The first two calls answer true and the third false, and
  // since no call may follow, steps stays at 3.
  context.OnProgress = [&](TEasyCurl& easy) {
    EXPECT_TRUE(easy.Busy());
    return ++steps < 3;
  };
  TAnswer answer;
  context.OnReceived = Collect(answer);
  service.QueueHttpRequest(context);
  DWORD start = GetTickCount();
  ASSERT_TRUE(PumpUntil(service, [&] { return answer.Done; }));
  // 50 pieces at 0.1 seconds would take 5 seconds, so ending in under 3 means the transfer was cut
  // off.
  EXPECT_LT(GetTickCount() - start, 3000u) << "ended long before the server's 5 s";
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(answer.Result, CURLE_ABORTED_BY_CALLBACK) << "not reported as a success";
}

// Starts Debian's nginx on 127.0.0.1 with a free port, serving file.txt
// (file time 1600000000) and ignoring every time condition. Answers the
// script's exit code: 0 started (port in the file "port"), 3 no nginx.
const char* const NginxIgnoringConditions = R"(
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "no nginx"; exit 3; }
mkdir -p www temp
printf 'nginx body' > www/file.txt
touch -d @1600000000 www/file.txt
chmod -R a+rX .
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > nginx.conf <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $PWD/nginx.pid;
error_log $PWD/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $PWD/temp/body;
  proxy_temp_path $PWD/temp/proxy;
  fastcgi_temp_path $PWD/temp/fastcgi;
  uwsgi_temp_path $PWD/temp/uwsgi;
  scgi_temp_path $PWD/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $PWD/www;
    if_modified_since off;
  }
}
CONF
"$nginx" -c "$PWD/nginx.conf" -p "$PWD" >/dev/null 2>&1 &
echo $! > server.pid
python3 - "$port" <<'PY' || exit 4
import socket, sys, time
for _ in range(300):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
echo "$port" > port
)";

// Debian's nginx with "if_modified_since off" answers every conditional
// request in full: the service turns only an older file into 304; a file
// time equal to the condition time is the body itself.
TEST_F(TransportUtilTest, NginxIgnoringTheConditionGivesTheBodyForTheSameFileTime) {
  using testsupport::RunUnixScript;
  using testsupport::ShellQuote;
  testsupport::TTempFolder work(true);
  const std::string dir = testsupport::UnixPath(work.Path());
  // The script returns once nginx accepts connections and leaves it running in the background. It
  // tries up to 300 times, each with at most 0.2 seconds for the connection and 0.1 of sleep, so
  // about 90 seconds at worst, within the 120 allowed here.
  const testsupport::TUnixRunResult started =
      RunUnixScript("cd " + ShellQuote(dir) + "\n" + NginxIgnoringConditions, 120000);
  if (started.ExitCode == 3) GTEST_SKIP() << "Debian's nginx is not installed";
  // Set up before the exit code is asserted, so an nginx that was started but did not answer in
  // time, exit code 4, is stopped too. It is also destroyed before the folder that holds
  // server.pid.
  struct TStop {
    std::string Dir;
    ~TStop() {
      RunUnixScript("kill $(cat " + ShellQuote(Dir + "/server.pid") + ") 2>/dev/null; sleep 0.2",
                    10000);
    }
  } stop{dir};
  ASSERT_EQ(started.ExitCode, 0) << started.Output;
  // The file ends with a line feed from echo; std::stoi stops at it.
  const int port = std::stoi(testsupport::ReadFileBytes(work.File(L"port")));
  const std::wstring url = LoopbackUrl(port, L"/file.txt");

  // An IfModifiedSince of 0 sends no condition. With 1600000100 the file is 100 seconds older than
  // the condition, so nginx's full answer is turned into a 304 without a body.
  struct TCase {
    const char* Name;
    int64_t IfModifiedSince;
    int32_t Code;
    std::optional<std::string> Body;
  } cases[] = {
      {"same file time", 1600000000, 200, "nginx body"},
      {"older file", 1600000100, 304, std::nullopt},
      {"newer file", 1599999000, 200, "nginx body"},
      {"unconditional", 0, 200, "nginx body"},
  };
  TTestService service;
  // Sized before the loop, as the callbacks keep references to its elements.
  std::vector<TAnswer> answers(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    service.RequestUrl(url, nullptr, Collect(answers[i]),
                       {.IfModifiedSince = cases[i].IfModifiedSince});
  ASSERT_TRUE(PumpUntil(service, [&] {
    return std::all_of(answers.begin(), answers.end(), [](const TAnswer& a) { return a.Done; });
  }));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].Result, CURLE_OK) << cases[i].Name;
    EXPECT_EQ(answers[i].Code, cases[i].Code) << cases[i].Name;
    EXPECT_EQ(answers[i].Body, cases[i].Body) << cases[i].Name;
    // The file time is reported in all four cases, also for the answer turned into 304.
    EXPECT_EQ(answers[i].FileTime, 1600000000) << cases[i].Name;
  }
}
