// The content cache end to end: a package served by python3's http.server
// on 127.0.0.1, fetched through the project's HTTP service (pumped until
// each request has ended), updated, re-listed and served.
#include "client/services/CacheV2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/TransportUtil.h"
#include "tests/services/CacheV2Fixture.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

using namespace cachetest;

namespace {

// googletest takes ownership of the environment, hence the bare new. The pointer exists so that
// the registration runs during static initialization, before the tests start.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

// The content hosts "pub.test" and "game.test" are this server.
class TContentService : public THttpService {
 public:
  explicit TContentService(int port) : THttpService(false, L"", false), FPort(port) {}
  uint8_t GetTraceLevel() override { return 0; }
  void PrepareUrl(std::wstring& url, bool&) override {
    const size_t start = url.find(L"://") + 3;
    const size_t end = url.find(L'/', start);
    const std::wstring host = LowerCaseText(url.substr(start, end - start));
    if (host == L"pub.test" || host == L"game.test")
      url.replace(start, end - start, L"127.0.0.1:" + std::to_wstring(FPort));
  }

 private:
  int FPort;
};

// The cache's synchronous request over the HTTP service: queue, then pump
// until the answer came (or keepWaiting gives up).
TCacheRequestFunc OverHttpService(THttpService& service) {
  // The returned function keeps a reference to the service, so the service must outlive the cache
  // that is given it.
  return [&service](const std::wstring& url, const TCacheHeaders& headers, TStream& body,
                    const TWebUrlRequestProcess& keepWaiting) {
    struct TState {
      bool Done = false;
      TCacheFetchResult Result;
      std::string Body;
    };
    // Shared with the callback, which holds its own reference. If keepWaiting ends the wait early,
    // an answer that arrives later still writes into live memory and not into a dead stack frame.
    auto state = std::make_shared<TState>();
    THttpRequestContext context;
    InitHttpRequestContext(context);
    context.Url = url;
    for (const TCacheHeader& h : headers) context.Headers.push_back(TextToUtf8(h.Key + L": " + h.Value));
    context.OnReceived = [state](THttpReceiveContext& c) {
      state->Done = true;
      // A transfer that failed in curl becomes status -1, while an HTTP error such as 404 counts
      // as an answer and keeps its code.
      state->Result.StatusCode = c.CurlResult == 0 ? c.ResponseCode : -1;
      if (c.Body) state->Body = StreamToRawByteString(c.Body);
      for (const std::string& line : c.Headers) {
        // The split is at the first colon, so colons inside a value survive. For "Age: 5" the
        // colon is at 3 and value moves from 4 to 5, past the blank. A line without a colon, as a
        // status line would be, is skipped.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        state->Result.Headers.push_back(
            {Utf8ToText(line.substr(0, colon)), Utf8ToText(line.substr(value))});
      }
    };
    service.QueueHttpRequest(context);
    // keepWaiting is asked after each pump, and the 2 ms pause is left out once the answer is in.
    // When it gives up before that, the default result and an untouched body go back to the
    // caller.
    while (!state->Done) {
      service.PumpHttpService();
      if (keepWaiting && !keepWaiting()) break;
      if (!state->Done) Sleep(2);
    }
    // The caller's stream is written here and not in the callback, so a late answer cannot touch a
    // stream that the caller has already released.
    if (!state->Body.empty())
      body.WriteBuffer(state->Body.data(), static_cast<int32_t>(state->Body.size()));
    return state->Result;
  };
}

const std::string Gif = "GIF89a-the-picture-of-a-b";
const std::string Css = "body { margin: 0; }\n";
const std::string Js = "var loaded = true;\n";

class CacheV2UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"http_proxy", nullptr);
    SetEnvironmentVariableW(L"https_proxy", nullptr);
    // The order is fixed: the service needs the port of the running server, and the cache's
    // request function needs the service.
    Server = std::make_unique<testsupport::TPythonServer>(L"cache_content_server.py");
    Service = std::make_unique<TContentService>(Server->Port());
    Cache = std::make_unique<TCache>(OverHttpService(*Service), Settings);
    Cache->AddPackage(std::make_unique<TFileSystemCachePackage>(
        L"Pub1", std::vector<std::string>{"pub.test"}, Root.File(L"Build1"), L"GameBuildList",
        L"GameFileList", "/", Root.File(L"Pub1"), 0, ""));
    Cache->SetProgress([this](uint8_t kind, const std::wstring& text, double, int64_t value) {
      if (kind == cpkFileObsolete) Obsolete.push_back(text + L" " + std::to_wstring(value));
      return true;
    });
  }
  void TearDown() override {
    // The cache goes first because its request function refers to the service and its progress
    // handler writes to Obsolete, which is declared after Cache and would otherwise be destroyed
    // before it.
    Cache.reset();
    Service.reset();
  }

  // A file of the served folder with its time (the answer's Last-Modified).
  void Serve(const std::wstring& relative, const std::string& content, int64_t time = 0) {
    // A failed ASSERT returns from this helper alone, so the test body carries on after it. Time 0
    // is handed on as 0 instead of being converted.
    ASSERT_TRUE(PutFile(Server->Folder().File(relative), content, time ? UtcOf(time) : 0));
  }
  std::wstring Cached(const std::wstring& relative) const { return Root.File(L"Pub1\\" + relative); }

  // The request lines the server saw since the last call.
  std::vector<std::string> TakeRequests() {
    const std::wstring log = Server->Folder().File(L"requests.log");
    std::string text = testsupport::ReadFileBytes(log);
    DeleteFileForced(log);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // "GET /buildver.txt?5" becomes "GET /buildver.txt"; in a line without '?' find gives npos
      // and the line is kept whole.
      lines.push_back(line.substr(0, line.find('?')));  // without the cache breaker
      start = end + 1;
    }
    return lines;
  }

  // A look-up does not download by itself: for a missing file the answer has the kind Fetch and
  // must be passed to FetchMissing.
  TCacheAnswer Lookup(const std::wstring& url, const TCacheHeaders& headers = {}) {
    TCacheAnswer answer;
    Cache->ServeResourceRequest(url, headers, answer);
    return answer;
  }

  testsupport::TTempFolder Root;
  TTestCacheSettings Settings;
  std::unique_ptr<testsupport::TPythonServer> Server;
  std::unique_ptr<TContentService> Service;
  std::unique_ptr<TCache> Cache;
  std::vector<std::wstring> Obsolete;
};

}  // namespace

// The stages build on each other: build 2 updates the files that build 1 left, and the look-ups
// read what build 2 left. Moving a stage changes the requests and files expected after it.
TEST_F(CacheV2UpdateTest, APackageIsUpdatedReListedAndServed) {
  const std::string list1 = ListOf({ListLine("img/a b.gif", T0, Gif),
                                    ListLine("css/site.css", T0 + 60, Css),
                                    ListLine("js/app.js", T0 + 120, Js)});
  Serve(L"buildver.txt", "1\r\n");
  Serve(L"hashlist.txt", list1);
  Serve(L"img\\a b.gif", Gif, T0);
  Serve(L"css\\site.css", Css, T0 + 60);
  Serve(L"js\\app.js", Js, T0 + 120);

  // First run: everything is downloaded and stamped with the list's times.
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  EXPECT_EQ(Gif, testsupport::ReadFileBytes(Cached(L"img\\a%20b.gif")));
  EXPECT_EQ(Md5Hex(Gif), Md5Hex(testsupport::ReadFileBytes(Cached(L"img\\a%20b.gif"))));
  // Times are counted in days, so 0.5 / 86400 tolerates half a second. The listed times lie 60
  // seconds apart, so a stamp taken from the wrong entry fails.
  EXPECT_NEAR(UtcOf(T0), FileTimeOf(Cached(L"img\\a%20b.gif")), 0.5 / 86400);
  EXPECT_NEAR(UtcOf(T0 + 60), FileTimeOf(Cached(L"css\\site.css")), 0.5 / 86400);
  EXPECT_EQ(list1, testsupport::ReadFileBytes(Root.File(L"Build1.lst")));
  EXPECT_EQ("1\r\n1\r\n", testsupport::ReadFileBytes(Root.File(L"Build1.ver")));
  std::vector<std::string> requests = TakeRequests();
  // Sorted because the order of the downloads is left open here; the request lists of the later
  // runs are compared unsorted.
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ((std::vector<std::string>{"GET /buildver.txt", "GET /css/site.css",
                                      "GET /hashlist.txt", "GET /img/a%20b.gif",
                                      "GET /js/app.js"}),
            requests);

  // Second run: nothing to download.
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  // The build number is unchanged, so not even the list is requested again.
  EXPECT_EQ((std::vector<std::string>{"GET /buildver.txt"}), TakeRequests());

  // Build 2 renames the picture and drops the style sheet: the picture is
  // copied by its digest (the server does not even have it under the new
  // name), the style sheet's file goes.
  const std::string list2 = ListOf({ListLine("img/renamed b.gif", T0 + 300, Gif),
                                    ListLine("js/app.js", T0 + 120, Js)});
  Serve(L"buildver.txt", "2\r\n");
  Serve(L"hashlist.txt", list2);
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());
  // The build number has to be asked for before the list. A download of the renamed picture would
  // show up as a third request.
  EXPECT_EQ((std::vector<std::string>{"GET /buildver.txt", "GET /hashlist.txt"}), TakeRequests());
  EXPECT_EQ(Gif, testsupport::ReadFileBytes(Cached(L"img\\renamed%20b.gif")));
  EXPECT_NEAR(UtcOf(T0 + 300), FileTimeOf(Cached(L"img\\renamed%20b.gif")), 0.5 / 86400)
      << "checked by digest once, then stamped";
  EXPECT_FALSE(FileExistsTimed(Cached(L"css\\site.css")));
  EXPECT_FALSE(FileExistsTimed(Cached(L"img\\a%20b.gif")));
  // The order of the reports is left open too. The " 1" is the progress value that the handler
  // from SetUp appends to the path.
  std::sort(Obsolete.begin(), Obsolete.end());
  EXPECT_EQ((std::vector<std::wstring>{Cached(L"css\\site.css") + L" 1",
                                       Cached(L"img\\a%20b.gif") + L" 1"}),
            Obsolete);
  EXPECT_EQ(list2, testsupport::ReadFileBytes(Root.File(L"Build1.lst")));
  EXPECT_EQ("2\r\n2\r\n", testsupport::ReadFileBytes(Root.File(L"Build1.ver")));

  // Look-ups: 200 with the header list, 304 by ETag or date.
  TCacheAnswer answer = Lookup(L"http://pub.test/img/renamed%20b.gif");
  ASSERT_EQ(TCacheAnswerKind::Stream, answer.Kind);
  EXPECT_EQ(200, answer.StatusCode);
  EXPECT_EQ(Gif, ReadAll(answer.Stream.get()));
  std::vector<std::wstring> names;
  for (const TCacheHeader& h : answer.Headers) names.push_back(h.Key);
  EXPECT_EQ((std::vector<std::wstring>{L"From-Client-Cache", L"Server", L"Cache-Control", L"Date",
                                       L"Last-Modified", L"ETag"}),
            names);
  // The indexes rely on the header order compared just above. Each value is sent back exactly as
  // received and in a request of its own, so either one must be enough for a 304.
  const std::wstring etag = answer.Headers[5].Value, lastModified = answer.Headers[4].Value;
  EXPECT_EQ(304, Lookup(L"http://pub.test/img/renamed%20b.gif", {{L"If-None-Match", etag}}).StatusCode);
  EXPECT_EQ(304, Lookup(L"http://pub.test/img/renamed%20b.gif",
                        {{L"If-Modified-Since", lastModified}}).StatusCode);

  // A missing file is fetched, stored and served.
  ASSERT_TRUE(DeleteFileForced(Cached(L"js\\app.js")));
  answer = Lookup(L"http://pub.test/js/app.js");
  ASSERT_EQ(TCacheAnswerKind::Fetch, answer.Kind);
  // Completes the same answer object: the status and stream checked next come from this call.
  Cache->FetchMissing(answer);
  EXPECT_EQ(200, answer.StatusCode);
  EXPECT_EQ(Js, ReadAll(answer.Stream.get()));
  EXPECT_EQ(Js, testsupport::ReadFileBytes(Cached(L"js\\app.js")));
  answer = Lookup(L"http://pub.test/js/app.js");
  EXPECT_EQ(TCacheAnswerKind::Stream, answer.Kind);
  EXPECT_EQ("application/x-javascript", answer.MimeType);
  EXPECT_EQ(L"1", answer.Headers.at(0).Value);
}

// An HTML error page in place of the list keeps the old list, its entries
// and files; the run reports the failed check.
TEST_F(CacheV2UpdateTest, AnHtmlAnswerInPlaceOfTheListChangesNothing) {
  const std::string list1 = ListOf({ListLine("img/a b.gif", T0, Gif)});
  Serve(L"buildver.txt", "1\r\n");
  Serve(L"hashlist.txt", list1);
  Serve(L"img\\a b.gif", Gif, T0);
  Cache->UpdateContentPackages(false, false);
  ASSERT_EQ(TCacheUpdateResult::AllGood, Cache->UpdateResult());

  // The number has to change, since with the same number the list is not requested (see the second
  // run in the test above) and the HTML page would never be read.
  Serve(L"buildver.txt", "2\r\n");
  Serve(L"hashlist.txt", "<html><head><title>502 Bad Gateway</title></head></html>\r\n");
  Cache->UpdateContentPackages(false, false);
  EXPECT_EQ(TCacheUpdateResult::CheckFailed, Cache->UpdateResult());
  EXPECT_EQ(list1, testsupport::ReadFileBytes(Root.File(L"Build1.lst")));
  // Both lines stay at 1, in step with the list on disk, which is still that of build 1.
  EXPECT_EQ("1\r\n1\r\n", testsupport::ReadFileBytes(Root.File(L"Build1.ver")));
  EXPECT_EQ(Gif, testsupport::ReadFileBytes(Cached(L"img\\a%20b.gif")));
  EXPECT_TRUE(Obsolete.empty());
  EXPECT_EQ(200, Lookup(L"http://pub.test/img/a%20b.gif").StatusCode);
}
