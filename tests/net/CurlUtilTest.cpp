/*
 * Drives the curl wrappers through whole transfers against a local canned HTTP server and checks
 * the results from both ends. A test builds a perform object, configures its easy handle, runs it
 * with the shared RunToEnd helper and then reads body, header lines, trace pieces or log text. The
 * server is started once for the suite, while curl itself is set up by a global test environment.
 * The last test shuts curl's global state down and must bring it back for whatever runs after it.
 */
#include "net/CurlUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/DebugUtil.h"
#include "common/TextUtil.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

// The pointer exists so that its initialiser registers the environment during static
// initialisation, before the tests run. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

std::string Body(TEasyCurl& easy) { return StreamToRawByteString(easy.OwnResponse()); }

bool HasLine(const TRawByteStringDynArray& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Searching backwards from position 0 can only match at the very start, so "Range" matches "Range:
// bytes=0-99" but not "Accept-Ranges: bytes".
bool HasPrefix(const TRawByteStringDynArray& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class CurlUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = std::make_unique<testsupport::TPythonServer>(L"http_canned_server.py");
  }
  static void TearDownTestSuite() { Server.reset(); }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(Server->Port()) + path;
  }

  // Starts the transfer, performs it to its end and finishes it.
  static TCurlCode RunToEnd(TPerformEasyCurl& perform) {
    // -1 is no curl result code, so a refused start can't be mistaken for CURLE_OK by the callers'
    // assertions.
    if (!perform.StartPerform()) return -1;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms. After 20 seconds the loop gives up, so a stuck transfer fails the test instead
    // of hanging it.
    DWORD start = GetTickCount();
    while (perform.Perform() && GetTickCount() - start < 20000) Sleep(2);
    // Runs after a timeout too, and comes before the result is read.
    perform.FinishPerform();
    return perform.Easy()->TransferResult();
  }

  static std::unique_ptr<testsupport::TPythonServer> Server;
};

std::unique_ptr<testsupport::TPythonServer> CurlUtilTest::Server;

}  // namespace

TEST_F(CurlUtilTest, ShareKeepsIdleMultiHandlesInOrder) {
  TCurlShare share;
  ASSERT_NE(share.Handle(), nullptr);
  EXPECT_EQ(share.PopMulti(), nullptr);
  TCurlMultiHandle* a = Curl.curl_multi_init();
  TCurlMultiHandle* b = Curl.curl_multi_init();
  share.PushMulti(a);
  share.PushMulti(b);
  // The pool is first in, first out: a went in first and comes out first. The two pops leave it
  // empty, so both handles are pushed again for the second half.
  EXPECT_EQ(share.PopMulti(), a);
  EXPECT_EQ(share.PopMulti(), b);
  share.PushMulti(a);
  share.PushMulti(b);
  {
    // The constructor takes a out of the pool, which leaves b as the one pooled handle. The
    // closing brace destroys the object, and the count goes from 1 back to 2.
    TPerformEasyCurl perform(&share, -1, nullptr);
    EXPECT_EQ(perform.Multi(), a) << "the oldest pooled handle is reused";
    EXPECT_EQ(share.PooledCount(), 1);
  }
  EXPECT_EQ(share.PooledCount(), 2) << "the perform object gives its handle back";
}

TEST_F(CurlUtilTest, ConnectionsOutliveTheirTransferInTheShare) {
  TCurlShare share;
  // Declared outside the loop so that it collects the info texts of both transfers.
  std::vector<std::string> infos;
  for (int i = 0; i < 2; ++i) {
    // Each round has its own perform object, destroyed before the next round starts, so a
    // connection can only survive between the rounds through the share.
    TPerformEasyCurl perform(&share, -1, nullptr);
    ASSERT_NE(perform.Easy(), nullptr);
    perform.Easy()->SetUrl(Url("/hello"));
    perform.Easy()->OnTrace = [&](TEasyCurl&, TCurlEasyHandle*, int32_t type,
                                  const std::string& text) {
      // Type 0 is the "Info" kind, where libcurl reports its connection handling. The check below
      // relies on libcurl's own wording of that message.
      if (type == 0) infos.push_back(text);
    };
    perform.Easy()->SetTrace(true);
    ASSERT_EQ(RunToEnd(perform), CURLE_OK);
    EXPECT_EQ(Body(*perform.Easy()), "hello");
  }
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string& s) {
    return s.find("Re-using existing connection") != std::string::npos;
  })) << "the second transfer (another multi handle) reuses the first one's connection";
}

TEST_F(CurlUtilTest, RedirectChainLeavesOnlyTheFinalAnswer) {
  TPerformEasyCurl perform(nullptr, -1, nullptr);
  TEasyCurl& easy = *perform.Easy();
  easy.SetUrl(Url("/redirect?n=2"));
  easy.SetRedirect(5);
  ASSERT_EQ(RunToEnd(perform), CURLE_OK);
  EXPECT_EQ(easy.GetResponseCode(), 200);
  EXPECT_EQ(Body(easy), "final");
  TRawByteStringDynArray lines = easy.GetHeaderLines();
  ASSERT_FALSE(lines.empty());
  // The first line is the status line of the final answer, so the lines gathered for the redirects
  // must have been thrown away. The empty line that ends a header block is kept as the last
  // element.
  EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK");
  EXPECT_EQ(lines.back(), "");
  EXPECT_TRUE(HasLine(lines, "X-Final: yes"));
  EXPECT_FALSE(HasPrefix(lines, "X-Hop")) << "headers of the redirects are dropped";
  EXPECT_FALSE(HasPrefix(lines, "Location")) << "headers of the redirects are dropped";
}

// Counterpart of the redirect test. libcurl hands trailers to the same header callback after the
// body, and here the lines gathered earlier must stay: a collector that started afresh would lose
// the status line and X-Before.
TEST_F(CurlUtilTest, TrailersAfterAChunkedBodyKeepBodyAndHeaders) {
  TPerformEasyCurl perform(nullptr, -1, nullptr);
  TEasyCurl& easy = *perform.Easy();
  easy.SetUrl(Url("/chunked-trailer"));
  ASSERT_EQ(RunToEnd(perform), CURLE_OK);
  EXPECT_EQ(Body(easy), "hello world");
  TRawByteStringDynArray lines = easy.GetHeaderLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(HasLine(lines, "X-Before: 1"));
  EXPECT_TRUE(HasLine(lines, "X-Checksum: abc"));
}

// The request as the server received it, for each setter.
TEST_F(CurlUtilTest, SettersShapeTheRequest) {
  // Setup runs after the URL is set and before the transfer starts. Present holds complete lines
  // that must match exactly, while AbsentPrefixes holds only line beginnings, so a header is
  // caught whatever its value.
  struct TCase {
    const char* Name;
    std::function<void(TEasyCurl&)> Setup;
    std::vector<std::string> Present;
    std::vector<std::string> AbsentPrefixes;
  };
  // The last case calls no method setter: writing 7 bytes into the request body is enough to turn
  // the GET into a POST with Content-Length 7.
  const std::vector<TCase> cases = {
      {"plain get", [](TEasyCurl&) {}, {"GET /echo HTTP/1.1", "Accept: */*"},
       {"Range", "If-Modified-Since", "Accept-Encoding", "User-Agent"}},
      {"range", [](TEasyCurl& e) { e.SetRange(0, 99); }, {"Range: bytes=0-99"}, {}},
      {"range cleared",
       [](TEasyCurl& e) {
         e.SetRange(0, 99);
         // A negative start removes the range set just before, whatever the end value is.
         e.SetRange(-1, 5);
       },
       {}, {"Range"}},
      {"if-modified-since", [](TEasyCurl& e) { e.SetIfModifiedSince(1600000000); },
       {"If-Modified-Since: Sun, 13 Sep 2020 12:26:40 GMT"}, {}},
      {"condition line of the caller kept",
       [](TEasyCurl& e) {
         e.SetHeaders({"If-Modified-Since: Thu, 01 Jan 1998 00:00:00 GMT"});
         // The caller's own line has to win, and only one condition may be sent. The date made
         // from 1600000000 begins with "Sun", so the absent prefix tells the two apart.
         e.SetIfModifiedSince(1600000000);
       },
       {"If-Modified-Since: Thu, 01 Jan 1998 00:00:00 GMT"}, {"If-Modified-Since: Sun"}},
      {"condition cleared",
       [](TEasyCurl& e) {
         e.SetIfModifiedSince(1600000000);
         // Zero means no condition and takes back the earlier one, rather than asking for changes
         // since 1970.
         e.SetIfModifiedSince(0);
       },
       {}, {"If-Modified-Since"}},
      {"gzip", [](TEasyCurl& e) { e.SetGzip(); }, {"Accept-Encoding: gzip"}, {}},
      {"header lines", [](TEasyCurl& e) { e.SetHeaders({"X-One: 1", "X-Two: 2"}); },
       {"X-One: 1", "X-Two: 2"}, {}},
      {"post body",
       [](TEasyCurl& e) { e.OwnRequestBody()->WriteBuffer("a=1&b=2", 7); },
       {"POST /echo HTTP/1.1", "Content-Length: 7", "a=1&b=2"}, {}},
  };
  for (const TCase& c : cases) {
    // A fresh object for each case keeps the settings of one from leaking into the next.
    TPerformEasyCurl perform(nullptr, -1, nullptr);
    TEasyCurl& easy = *perform.Easy();
    easy.SetUrl(Url("/echo"));
    c.Setup(easy);
    ASSERT_EQ(RunToEnd(perform), CURLE_OK) << c.Name;
    // The echoed request comes back as the response body. Splitting at CRLF makes the request
    // line, each header and the posted data separate elements.
    TRawByteStringDynArray request = SplitRawString(Body(easy), "\r\n");
    for (const std::string& line : c.Present)
      EXPECT_TRUE(HasLine(request, line)) << c.Name << ": " << line << "\n" << Body(easy);
    for (const std::string& prefix : c.AbsentPrefixes)
      EXPECT_FALSE(HasPrefix(request, prefix)) << c.Name << ": " << prefix;
  }
}

TEST_F(CurlUtilTest, HeadersOnlyAndAnswerDetails) {
  TPerformEasyCurl head(nullptr, -1, nullptr);
  head.Easy()->SetUrl(Url("/file?size=100"));
  // With no stream and the flag set, only headers are fetched: the answer announces 100 bytes, yet
  // the response stream stays empty.
  head.Easy()->SetResponseStream(nullptr, true);
  ASSERT_EQ(RunToEnd(head), CURLE_OK);
  EXPECT_EQ(head.Easy()->GetResponseCode(), 200);
  EXPECT_TRUE(HasLine(head.Easy()->GetHeaderLines(), "Content-Length: 100"));
  EXPECT_EQ(head.Easy()->OwnResponse()->Size(), 0);
  EXPECT_EQ(head.Easy()->GetFileTime(), 1600000000);

  TPerformEasyCurl get(nullptr, -1, nullptr);
  get.Easy()->SetUrl(Url("/hello"));
  ASSERT_EQ(RunToEnd(get), CURLE_OK);
  EXPECT_EQ(get.Easy()->GetContentType(), "text/plain");
  EXPECT_EQ(get.Easy()->GetPrimaryIp(), "127.0.0.1");
  EXPECT_EQ(get.Easy()->GetFileTime(), -1) << "no Last-Modified";
}

TEST_F(CurlUtilTest, PerformInsideACallbackAnswersRunningWithoutTouchingCurl) {
  TPerformEasyCurl outer(nullptr, -1, nullptr);
  // Never started, so a true answer from its Perform can only come from the re-entrancy check, not
  // from a running transfer. The last line confirms it: the same call outside a callback answers
  // false.
  TPerformEasyCurl other(nullptr, -1, nullptr);
  bool sawInside = false;
  bool innerAnswer = false;
  outer.Easy()->SetUrl(Url("/hello"));
  outer.Easy()->OnWrite = [&](TEasyCurl&) {
    sawInside = InsideCurlMultiPerform();
    innerAnswer = other.Perform();
  };
  ASSERT_EQ(RunToEnd(outer), CURLE_OK);
  EXPECT_TRUE(sawInside);
  EXPECT_TRUE(innerAnswer) << "re-entered Perform answers still running";
  EXPECT_FALSE(InsideCurlMultiPerform());
  EXPECT_FALSE(other.Perform()) << "outside a callback: nothing is running there";
}

TEST_F(CurlUtilTest, TraceReportsEveryPieceByType) {
  TPerformEasyCurl perform(nullptr, -1, nullptr);
  std::vector<std::pair<int32_t, std::string>> pieces;
  perform.Easy()->SetUrl(Url("/hello"));
  perform.Easy()->OnTrace = [&](TEasyCurl&, TCurlEasyHandle* handle, int32_t type,
                                const std::string& text) {
    EXPECT_EQ(handle, perform.Easy()->Handle());
    pieces.emplace_back(type, text);
  };
  ASSERT_TRUE(perform.Easy()->SetTrace(true));
  ASSERT_EQ(RunToEnd(perform), CURLE_OK);
  // Asks whether some piece of the given type contains the text, so the checks don't depend on how
  // curl divides the data or on the order of pieces.
  auto has = [&](int32_t type, const std::string& part) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const auto& p) {
      return p.first == type && p.second.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(has(2, "GET /hello HTTP/1.1")) << "Header Out";
  EXPECT_TRUE(has(1, "HTTP/1.1 200 OK")) << "Header In";
  EXPECT_TRUE(has(3, "hello")) << "Data In";

  // The values 7 and -1 lie just outside the known range 0 to 6 and must give an empty name.
  const std::vector<std::pair<int32_t, std::wstring>> names = {
      {0, L"Info"},    {1, L"Header In"},   {2, L"Header Out"},   {3, L"Data In"},
      {4, L"Data Out"}, {5, L"SSL Data In"}, {6, L"SSL Data Out"}, {7, L""}, {-1, L""}};
  for (const auto& [type, name] : names) EXPECT_EQ(TEasyCurl::InfoTypeName(type), name) << type;
}

TEST_F(CurlUtilTest, FailuresAreLoggedNotRaised) {
  testsupport::TTempFolder folder;
  // Declared after the folder, so the logger is destroyed before the folder that holds its file.
  auto logger = std::make_unique<TBaseDebug>(folder.File(L"curl.log"), true, false);
  auto log = [&] { return testsupport::ReadFileBytes(logger->FileName()); };

  TEasyCurl refusing;
  // 999 is no TLS version, and the logged 43 is libcurl's CURLE_BAD_FUNCTION_ARGUMENT. The setter
  // reports it by returning false and logging.
  EXPECT_FALSE(refusing.SetSSLVersion(999));
  EXPECT_NE(log().find("TEasyCurl curl_easy_setopt CURLOPT_SSLVERSION 43"), std::string::npos)
      << log();

  // From here on the wrappers can't get curl handles. Each must still be constructible, answer
  // with null, false or 0, and log its own message.
  CurlGlobalCleanup();
  {
    TEasyCurl easy;
    EXPECT_EQ(easy.Handle(), nullptr);
    EXPECT_FALSE(easy.SetUrl("http://127.0.0.1/"));
    EXPECT_EQ(easy.GetResponseCode(), 0);
    TPerformEasyCurl perform(nullptr, -1, nullptr);
    EXPECT_EQ(perform.Easy(), nullptr);
    EXPECT_FALSE(perform.StartPerform());
    TCurlShare share;
    EXPECT_EQ(share.Handle(), nullptr);
    EXPECT_EQ(share.PopMulti(), nullptr);
  }
  // The objects of the block above are gone by now. Global init has to be restored because later
  // tests in this process need working handles.
  ASSERT_TRUE(CurlGlobalInit());
  std::string text = log();
  for (const char* expected :
       {"TEasyCurl CURL not initialized", "TEasyCurl SetUrl Handle is nil",
        "TEasyCurl GetResponseCode Handle is nil", "TPerformEasyCurl CURL not initialized",
        "TPerformEasyCurl StartPerform Handle is nil", "TCurlShare CURL not initialized"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}
