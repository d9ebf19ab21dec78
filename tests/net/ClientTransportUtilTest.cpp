/*
 * Runs the client's HTTP service against loopback servers and checks how its singleton is
 * registered and which identity, proxy, certificates and log a transfer uses. Tests build a
 * TTestSingleton through MakeSingleton, register it, and send requests with Fetch or RequestUrl,
 * pumping the service until the callback has filled a TAnswer. The registered singleton, the
 * anti-block lookup and the game ids are shared by the whole process, so tests must undo what they
 * set. A singleton has to be freed before another is registered, and the loops bind the test curl
 * again after each freeing.
 */
#include "net/ClientTransportUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/OSUtil.h"
#include "common/TimerUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object and deletes it.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

using testsupport::CannedBytes;
using testsupport::LoopbackUrl;
using testsupport::NarrowText;

// A service that keeps URLs containing "direct" away from the user's proxy.
class TTestClientService : public TClientHttpService {
 public:
  using TClientHttpService::TClientHttpService;
  // Decided for each URL: "/echo?direct" refuses the user's proxy while "/echo" allows it. The URL
  // itself is left unchanged.
  void PrepareUrl(std::wstring& url, bool& noUserProxy) override {
    noUserProxy = url.find(L"direct") != std::wstring::npos;
  }
};

// The configured singleton with the Windows version check, the service and
// the statistics sender open to the tests.
class TTestSingleton : public TClientHttpServiceSingleton {
 public:
  using TClientHttpServiceSingleton::TClientHttpServiceSingleton;

  // This override can be reached only once the object is fully constructed, since a call from a
  // base constructor would not come here. MakeClientHttpServiceSingleton causes the call, so the
  // service exists before the singleton is registered.
  std::unique_ptr<TClientHttpService> CreateService() override {
    ++ServicesMade;
    return std::make_unique<TTestClientService>(*this, Asynchronous, std::wstring(), false);
  }
  // The sender transmits nothing and only notes the force flag of each call. It writes into the
  // singleton's SendCalls by reference, so a test can read the calls through its raw pointer.
  std::unique_ptr<IHttpStatSender> CreateStatSender() override {
    class TSender : public IHttpStatSender {
     public:
      explicit TSender(std::vector<bool>& calls) : FCalls(calls) {}
      void SendStatistics(bool force) override { FCalls.push_back(force); }

     private:
      std::vector<bool>& FCalls;
    };
    return std::make_unique<TSender>(SendCalls);
  }
  bool PeerVerificationWanted() override { return VerifyPeers; }

  // Static because CreateService reads it while the singleton is still being made, before a test
  // has an object to set a member on. A test that changes it must set it back, or later singletons
  // would be asynchronous too.
  static inline bool Asynchronous = false;
  int ServicesMade = 0;
  bool VerifyPeers = true;
  std::vector<bool> SendCalls;
};

// The defaults describe a plain client: no user proxy, no trace, no proxy rules and no statistics.
// An empty statUrl means that no sender is created.
std::unique_ptr<TTestSingleton> MakeSingleton(const std::string& userProxy = "",
                                              const std::string& agent = "VelTest/1",
                                              uint8_t traceLevel = 0, bool antiBlock = false,
                                              const std::wstring& statUrl = L"") {
  return MakeClientHttpServiceSingleton<TTestSingleton>(
      {.AntiBlock = antiBlock, .UserProxy = userProxy, .TraceLevel = traceLevel,
       .AgentText = agent, .StatUrl = statUrl, .BuildId = 13, .RevisionId = 7});
}

// Code and Result start at -1, which no finished transfer reports: curl's success is 0, and a
// transfer that fails before any HTTP answer gives code 0.
struct TAnswer {
  bool Done = false;
  int32_t Code = -1;
  TCurlCode Result = -1;
  std::string Body;
  TRawByteStringDynArray Headers;
};

// Runs one GET through the registered service.
TAnswer Fetch(const std::wstring& url, const TRawByteStringDynArray& headers = {}) {
  // A client singleton must be registered by now; without one this is null and the next use would
  // fail.
  TClientHttpService* service = GetClientHttpService();
  TAnswer answer;
  THttpRequestContext context;
  // Sets up the context first, so that the caller's URL, headers and callback are put on top of
  // the defaults.
  service->InitRequestContext(context);
  context.Url = url;
  context.Headers = headers;
  // The callback writes into a local variable, so Fetch keeps stepping the service until the
  // answer is there. A missing body stream becomes an empty string.
  context.OnReceived = [&](THttpReceiveContext& c) {
    answer.Done = true;
    answer.Code = c.ResponseCode;
    answer.Result = c.CurlResult;
    answer.Body = c.Body ? StreamToRawByteString(c.Body) : std::string();
    answer.Headers = c.Headers;
  };
  service->QueueHttpRequest(context);
  EXPECT_TRUE(testsupport::StepUntil([&] { service->PumpHttpService(); },
                                     [&] { return answer.Done; }));
  return answer;
}

// Compares whole lines, so a header that merely contains the text does not count.
bool HasLine(const TRawByteStringDynArray& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

class ClientTransportUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::BindTestCurl()); }
  // Frees the singleton even when a test stopped at a failed assertion. The lookup is cleared too,
  // because the tests' lambdas capture locals that are gone by now.
  void TearDown() override {
    FreeHttpServiceSingleton();
    SetAntiBlockRuleLookup(nullptr);
  }
};

}  // namespace

TEST_F(ClientTransportUtilTest, OneRegisteredSingletonOwnsTheService) {
  EXPECT_EQ(GetClientHttpService(), nullptr);
  auto singleton = MakeSingleton();
  // Moving the unique_ptr hands over ownership but leaves the object where it is, so raw stays
  // valid until the singleton is freed.
  TTestSingleton* raw = singleton.get();
  EXPECT_EQ(raw->ServicesMade, 1);
  EXPECT_EQ(raw->StatSender(), nullptr) << "no statistics URL, no sender";
  EXPECT_EQ(raw->Service()->TrafficLogFileName(), GetExeFolder() + L"HttpTraffic.log");
  SetHttpServiceSingleton(std::move(singleton));
  EXPECT_EQ(GetHttpServiceSingleton(), raw);
  EXPECT_EQ(GetClientHttpService(), raw->Service());
  try {
    // The refused registration must leave the first singleton in place, which the check after the
    // handler confirms.
    SetHttpServiceSingleton(MakeSingleton());
    ADD_FAILURE() << "a second singleton was registered";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"HttpServiceSingleton already assigned");
  }
  EXPECT_EQ(GetHttpServiceSingleton(), raw) << "the first one stays";
  FreeHttpServiceSingleton();
  EXPECT_EQ(GetHttpServiceSingleton(), nullptr);

  // Derives from the general singleton class, not the client one. With no singleton registered
  // GetClientHttpService gives null, but with one of the wrong kind it throws.
  class TOtherSingleton : public THttpServiceSingleton {
    void SetupEasyCurl(TEasyCurl&, bool) override {}
  };
  SetHttpServiceSingleton(std::make_unique<TOtherSingleton>());
  try {
    GetClientHttpService();
    ADD_FAILURE() << "a foreign singleton was taken for a client one";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Invalid class typecast");
  }
}

// The setup asks the registered singleton for the game ids: the base answers
// a copy of the process's record, a descendant may answer its own.
TEST_F(ClientTransportUtilTest, GameIdsComeFromTheRegisteredSingleton) {
  // The record belongs to the whole process, so it is saved here and put back at the end.
  const TGameIds saved = CurrentGameIds();
  SetHttpServiceSingleton(MakeSingleton());
  auto* registered = static_cast<TClientHttpServiceSingleton*>(GetHttpServiceSingleton());
  // Non-zero values to begin with, so the zeros checked below show that GetGameIds really
  // overwrites both fields.
  TGameIds ids{99, 9};
  CurrentGameIds() = TGameIds{};
  registered->GetGameIds(ids);
  EXPECT_EQ(ids.DistributionId, 0) << "all zero in the client";
  EXPECT_EQ(ids.GameType, 0);
  CurrentGameIds() = TGameIds{1234, 5};
  registered->GetGameIds(ids);
  EXPECT_EQ(ids.DistributionId, 1234);
  EXPECT_EQ(ids.GameType, 5);
  ids.DistributionId = 1;
  EXPECT_EQ(CurrentGameIds().DistributionId, 1234) << "the answer is a copy";
  // Makes room for the next singleton; registering it while this one is in place would throw.
  FreeHttpServiceSingleton();

  class TSetupSingleton : public TTestSingleton {
   public:
    using TTestSingleton::TTestSingleton;
    void GetGameIds(TGameIds& out) override { out = TGameIds{77, 2}; }
  };
  SetHttpServiceSingleton(
      MakeClientHttpServiceSingleton<TSetupSingleton>({.AgentText = "VelTest/1"}));
  static_cast<TClientHttpServiceSingleton*>(GetHttpServiceSingleton())->GetGameIds(ids);
  EXPECT_EQ(ids.DistributionId, 77);
  EXPECT_EQ(ids.GameType, 2);
  CurrentGameIds() = saved;
}

// The agent text goes out unchanged: its leading space gives two spaces after "User-Agent:". As
// soon as a request brings header lines of its own, no agent line is added at all.
TEST_F(ClientTransportUtilTest, AgentLineOnlyForRequestsWithoutHeaderLines) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  SetHttpServiceSingleton(MakeSingleton("", " extopen/1 Client/1.2.3"));
  TAnswer plain = Fetch(LoopbackUrl(server.Port(), L"/echo"));
  EXPECT_NE(plain.Body.find("\r\nUser-Agent:  extopen/1 Client/1.2.3\r\n"), std::string::npos)
      << plain.Body;
  TAnswer own = Fetch(LoopbackUrl(server.Port(), L"/echo"), {"X-Own: 1"});
  EXPECT_NE(own.Body.find("\r\nX-Own: 1\r\n"), std::string::npos) << own.Body;
  EXPECT_EQ(own.Body.find("User-Agent"), std::string::npos) << own.Body;
}

// Which proxy a transfer takes: the first matching IP rule
// when anti-block is on, the user's proxy over any rule when
// the service lets it.
TEST_F(ClientTransportUtilTest, ProxyChoice) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  testsupport::TPythonServer proxy(L"http_proxy_server.py");
  const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
  // A transfer sent to this proxy fails, so the cases that name it also prove that it was not
  // chosen.
  const std::string unusedProxy = "127.0.0.1:1";  // nothing listens there
  struct TCase {
    const char* Name;
    bool AntiBlock;
    std::optional<TAntiBlockProxyRule> Rule;
    std::string UserProxy;
    const wchar_t* Path;  // "direct" in it: the service refuses the user's proxy
    bool ExpectProxy;
  };
  // In "user proxy wins over a rule" the rule names the dead proxy and the user the live one, so
  // only the right choice gets an answer. The case after it swaps the two and adds "direct" to the
  // path, so the rule's proxy must serve it.
  const std::vector<TCase> cases = {
      {"nothing set", false, std::nullopt, "", L"/echo", false},
      {"user proxy", false, std::nullopt, proxyText, L"/echo", true},
      {"user proxy refused by the service", false, std::nullopt, unusedProxy,
       L"/echo?direct", false},
      {"rule proxy", true, TAntiBlockProxyRule{false, proxyText}, "", L"/echo", true},
      {"rules ignored without anti-block", false, TAntiBlockProxyRule{false, unusedProxy}, "",
       L"/echo", false},
      {"direct rule", true, TAntiBlockProxyRule{true, unusedProxy}, "", L"/echo", false},
      {"user proxy wins over a rule", true, TAntiBlockProxyRule{false, unusedProxy}, proxyText,
       L"/echo", true},
      {"rule kept when the user's proxy is refused", true,
       TAntiBlockProxyRule{false, proxyText}, unusedProxy, L"/echo?direct", true},
      {"no matching rule", true, std::nullopt, "", L"/echo", false},
  };
  std::string expectedLog;
  for (const TCase& c : cases) {
    std::vector<std::string> looked;
    // Captures the current case and its list by reference, so it is valid for this pass only; the
    // next pass installs a new lookup before it makes its singleton.
    SetAntiBlockRuleLookup([&](const TUrlData& parts, TAntiBlockProxyRule& rule) {
      looked.push_back(parts.Scheme + "|" + parts.Host);
      if (c.Rule) rule = *c.Rule;
      return c.Rule.has_value();
    });
    SetHttpServiceSingleton(MakeSingleton(c.UserProxy, "", 0, c.AntiBlock));
    TAnswer answer = Fetch(LoopbackUrl(server.Port(), c.Path));
    EXPECT_EQ(answer.Result, CURLE_OK) << c.Name;
    EXPECT_EQ(HasLine(answer.Headers, "Via: vel-test-proxy"), c.ExpectProxy) << c.Name;
    // A proxy receives the full URL in the request line, not just the path, so the expected log
    // line is built from the whole address.
    if (c.ExpectProxy)
      expectedLog += "GET " + NarrowText(LoopbackUrl(server.Port(), c.Path)) + " HTTP/1.1\n";
    // With anti-block on, the rules are consulted exactly once per request, even when the user's
    // proxy wins in the end; with it off they are not consulted at all.
    EXPECT_EQ(looked, c.AntiBlock ? std::vector<std::string>{"http|127.0.0.1"}
                                  : std::vector<std::string>{})
        << c.Name;
    FreeHttpServiceSingleton();
    ASSERT_TRUE(testsupport::BindTestCurl());
  }
  // The log is compared once, after all cases, so both the order and the number of lines count.
  // Four of the nine cases expect the proxy, which gives four lines.
  EXPECT_EQ(testsupport::ReadFileBytes(proxy.Folder().File(L"proxy.log")), expectedLog)
      << "the proxy saw exactly the proxied requests";
}

// A request's own anti-block choice overrides the singleton's for that
// request alone: the access probe sends one request through the proxy
// rules while the program runs without them, and one past them.
TEST_F(ClientTransportUtilTest, PerRequestAntiBlockChoice) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  testsupport::TPythonServer proxy(L"http_proxy_server.py");
  const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
  // This rule matches every URL, so whether the proxy is used depends only on the anti-block
  // choice.
  SetAntiBlockRuleLookup([&](const TUrlData&, TAntiBlockProxyRule& rule) {
    rule = TAntiBlockProxyRule{false, proxyText};
    return true;
  });
  struct TCase {
    const char* Name;
    bool SingletonAntiBlock;
    THttpAntiBlock Request;
    bool ExpectProxy;
  };
  const std::vector<TCase> cases = {
      {"off, request default", false, THttpAntiBlock::Default, false},
      {"off, request on", false, THttpAntiBlock::On, true},
      {"on, request default", true, THttpAntiBlock::Default, true},
      {"on, request off", true, THttpAntiBlock::Off, false},
  };
  std::string expectedLog;
  for (const TCase& c : cases) {
    SetHttpServiceSingleton(MakeSingleton("", "", 0, c.SingletonAntiBlock));
    TClientHttpService* service = GetClientHttpService();
    const std::wstring url = LoopbackUrl(server.Port(), L"/echo");
    TAnswer answer;
    // Fetch has no way to pass options, so the request is made directly and its callback fills
    // only the fields checked below.
    service->RequestUrl(
        url, nullptr,
        [&](THttpReceiveContext& r) {
          answer.Done = true;
          answer.Result = r.CurlResult;
          answer.Headers = r.Headers;
        },
        {.TagOwned = true, .NoCache = true, .AntiBlock = c.Request});
    ASSERT_TRUE(testsupport::StepUntil([&] { service->PumpHttpService(); },
                                       [&] { return answer.Done; }))
        << c.Name;
    EXPECT_EQ(answer.Result, CURLE_OK) << c.Name;
    EXPECT_EQ(HasLine(answer.Headers, "Via: vel-test-proxy"), c.ExpectProxy) << c.Name;
    if (c.ExpectProxy) expectedLog += "GET " + NarrowText(url) + " HTTP/1.1\n";
    // A later request of the same service goes by the singleton again.
    TAnswer later = Fetch(url);
    EXPECT_EQ(HasLine(later.Headers, "Via: vel-test-proxy"), c.SingletonAntiBlock) << c.Name;
    // Each case sends two requests and the log grows by the proxied ones: 0, 1, 2 and 1 lines over
    // the four cases, so 4 in all.
    if (c.SingletonAntiBlock) expectedLog += "GET " + NarrowText(url) + " HTTP/1.1\n";
    FreeHttpServiceSingleton();
    ASSERT_TRUE(testsupport::BindTestCurl());
  }
  EXPECT_EQ(testsupport::ReadFileBytes(proxy.Folder().File(L"proxy.log")), expectedLog)
      << "the proxy saw exactly the proxied requests";
}

TEST_F(ClientTransportUtilTest, TlsPeersAreCheckedAgainstTheCertificatesGiven) {
  testsupport::TPythonServer server(L"http_canned_server.py", {L"--tls"});
  const std::string ca = testsupport::ReadFileBytes(server.Folder().File(L"ca.pem"));
  const std::string otherCa = testsupport::ReadFileBytes(server.Folder().File(L"other-ca.pem"));
  ASSERT_FALSE(ca.empty());
  ASSERT_FALSE(otherCa.empty());
  struct TCase {
    const char* Name;
    const std::string* Certificates;
    bool VerifyPeers;
    bool Accepted;
  };
  // The unrelated CA appears twice: it is refused while peers are verified and accepted when they
  // are not, so the difference comes from VerifyPeers alone.
  for (const TCase& c : {TCase{"the server's CA", &ca, true, true},
                         TCase{"an unrelated CA", &otherCa, true, false},
                         TCase{"no verification before Vista", &otherCa, false, true}}) {
    auto singleton = MakeSingleton();
    // The certificates and the verification choice are set before the singleton is registered, and
    // so before its first transfer.
    singleton->SetCACertificates(*c.Certificates);
    singleton->VerifyPeers = c.VerifyPeers;
    SetHttpServiceSingleton(std::move(singleton));
    TAnswer answer = Fetch(LoopbackUrl(server.Port(), L"/hello", L"https"));
    if (c.Accepted) {
      EXPECT_EQ(answer.Result, CURLE_OK) << c.Name;
      EXPECT_EQ(answer.Body, "hello") << c.Name;
    } else {
      EXPECT_EQ(answer.Result, CURLE_PEER_FAILED_VERIFICATION) << c.Name;
      // The connection ended in the TLS handshake, so no HTTP status exists and the code is 0, not
      // the initial -1.
      EXPECT_EQ(answer.Code, 0) << c.Name;
    }
    FreeHttpServiceSingleton();
    ASSERT_TRUE(testsupport::BindTestCurl());
  }
}

// The service reads with a 1 MiB buffer, and the TLS layer keeps its own
// receive buffers far smaller than that: bodies several times larger than
// both arrive whole, and a second answer on the same kept-alive connection
// too.
TEST_F(ClientTransportUtilTest, TlsBodiesLargerThanTheReadBufferArriveWhole) {
  testsupport::TPythonServer server(L"http_canned_server.py", {L"--tls"});
  auto singleton = MakeSingleton();
  singleton->SetCACertificates(testsupport::ReadFileBytes(server.Folder().File(L"ca.pem")));
  SetHttpServiceSingleton(std::move(singleton));
  // Fetched again after the large bodies. Equal answers are taken as proof that all the requests
  // used one connection.
  const TAnswer peer = Fetch(LoopbackUrl(server.Port(), L"/peer", L"https"));
  // The second size is 3145745 bytes: three times 1 MiB plus 17, so the body does not end on a
  // buffer boundary.
  for (const size_t size : {size_t{70000}, size_t{3 * 1024 * 1024 + 17}}) {
    const TAnswer large =
        Fetch(LoopbackUrl(server.Port(), L"/file?size=" + std::to_wstring(size), L"https"));
    EXPECT_EQ(large.Result, CURLE_OK) << size;
    ASSERT_EQ(large.Body.size(), size);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(large.Body == CannedBytes(0, size))
        << "the body of " << size << " bytes differs";
  }
  EXPECT_EQ(Fetch(LoopbackUrl(server.Port(), L"/peer", L"https")).Body, peer.Body)
      << "the connection was kept alive through the large answers";
}

TEST_F(ClientTransportUtilTest, TraceLevelWritesTheTrafficLogBesideTheProgram) {
  testsupport::TPythonServer server(L"http_canned_server.py");
  const std::wstring logPath = GetExeFolder() + L"HttpTraffic.log";
  // Removes the log of an earlier run, so the text found below can only come from this one.
  DeleteFileW(logPath.c_str());
  SetHttpServiceSingleton(MakeSingleton("", "VelTest/1", 1));
  TAnswer answer = Fetch(LoopbackUrl(server.Port(), L"/hello"));
  EXPECT_EQ(answer.Code, 200);
  FreeHttpServiceSingleton();  // closes the log
  std::string log = testsupport::ReadFileBytes(logPath);
  EXPECT_NE(log.find("Request Url: " + NarrowText(LoopbackUrl(server.Port(), L"/hello"))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nUser-Agent: VelTest/1\r\n"), std::string::npos) << log;
  DeleteFileW(logPath.c_str());
}

TEST_F(ClientTransportUtilTest, TimerPoolsPumpTheServiceAndFlushStatistics) {
  // The pools must exist before the singleton is made, because it registers itself with the 500
  // pool while being created.
  CreateTimerPools();
  testsupport::TPythonServer server(L"http_canned_server.py");
  TTestSingleton::Asynchronous = true;
  auto singleton = MakeSingleton("", "VelTest/1", 0, false, L"http://127.0.0.1:1/stat");
  // Reset at once, since the service has already taken the value and later tests expect a
  // synchronous one.
  TTestSingleton::Asynchronous = false;
  TTestSingleton* raw = singleton.get();
  ASSERT_NE(raw->StatSender(), nullptr);
  EXPECT_EQ(TimerPool500()->RegistrationCount(raw), 1);
  SetHttpServiceSingleton(std::move(singleton));

  bool done = false;
  int32_t code = 0;
  GetClientHttpService()->RequestUrl(LoopbackUrl(server.Port(), L"/hello"), nullptr,
                                     [&](THttpReceiveContext& c) {
                                       done = true;
                                       code = c.ResponseCode;
                                     });
  // Nothing calls PumpHttpService here; only messages are dispatched, so both the answer and the
  // two statistics calls must be driven by timers.
  EXPECT_TRUE(testsupport::PumpMessagesUntil([&] { return done && raw->SendCalls.size() >= 2; }));
  EXPECT_EQ(code, 200);
  EXPECT_EQ(raw->SendCalls[0], false) << "the timer flushes without force";
  FreeHttpServiceSingleton();
  // Freeing the singleton has to remove its timer registration. That is why the pools are freed
  // only after it; otherwise a pool could still refer to a destroyed object.
  EXPECT_EQ(TimerPool500()->RegistrationCount(raw), 0);
  FreeTimerPools();
}
