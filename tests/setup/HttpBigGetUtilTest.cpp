/*
 * Checks the download in ranges against a local Python server, whose query string sets the file
 * size and a way to misbehave. Download runs one transfer to its end and gathers the bytes, the
 * progress and the server's request log in a TOutcome. The tests compare these with Pattern and
 * with the exact requests expected. The last test needs no server and reads header lines alone.
 */
#include "setup/HttpBigGetUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/SetupGamesMainForm.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

// Initialised before main, so the environment is registered before the tests start; gtest owns the
// object and deletes it.
const auto* const CurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::TCurlEnvironment);

// Small enough that a short file needs several requests: 2005 bytes split into 1000, 1000 and 5.
constexpr uint32_t Range = 1000;

// Must produce the same bytes as the server. The pattern repeats after 251 bytes, which does not
// divide the range size, so a block written in the wrong place shows: byte 0 is 0, byte 1000 is
// 7000 % 251 = 223.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

struct TOutcome {
  bool Done = false;
  // Empty means no error was reported, so even a code of 0 would count as a failure.
  std::optional<int32_t> ErrorCode;
  std::vector<std::pair<int64_t, int64_t>> Progress;
  std::string Output;
  // One line per request: method, path with query, and the byte range or a dash.
  std::string Requests;
};

TOutcome Download(testsupport::TPythonServer& server, const std::wstring& query) {
  TVelSetupHttpService service;
  TMemoryStream output;
  TOutcome outcome;
  // Declared after the service, the output and the outcome, so it is destroyed before them if the
  // wait runs out.
  auto get = std::make_unique<THttpBigGet>(
      testsupport::LoopbackUrl(server.Port(), L"/file?" + query), service, &output, Range, false);
  get->OnProgress = [&](int64_t received, int64_t total) {
    outcome.Progress.emplace_back(received, total);
  };
  get->OnError = [&](int32_t code, const std::wstring&, THttpReceiveContext&) {
    outcome.ErrorCode = code;
    get.reset();  // the caller frees the download from its own event
  };
  get->OnDone = [&] {
    // Set before the reset, which destroys the download and the callback stored in it.
    outcome.Done = true;
    get.reset();
  };
  get->Start();
  // The transfer advances while the service is pumped, and the wait ends at either event.
  EXPECT_TRUE(testsupport::StepUntil([&] { service.PumpHttpService(); },
                                     [&] { return outcome.Done || outcome.ErrorCode; }))
      << "the download neither ended nor failed";
  outcome.Output.assign(static_cast<const char*>(output.Memory()), output.Size());
  outcome.Requests = testsupport::ReadFileBytes(server.Folder().File(L"requests.log"));
  // Several downloads share one server, so the log must start empty for the next one.
  DeleteFileW(server.Folder().File(L"requests.log").c_str());
  return outcome;
}

// The table covers how ranges follow each other and when a single GET replaces them. In the
// short-first case the first answer holds 500 of the 1000 bytes asked for, so the next range
// starts at 500 and is again 1000 long, up to 1499.
TEST(HttpBigGet, RangesOfTheRangeSizeOrOneGet) {
  testsupport::TPythonServer server(L"range_server.py");
  struct TCase {
    const char* Name;
    std::wstring Query;
    size_t Size;
    std::string Requests;
  } cases[] = {
      {"a multiple of the range size: no empty range at the end", L"size=2000", 2000,
       "HEAD /file?size=2000 -\nGET /file?size=2000 bytes=0-999\n"
       "GET /file?size=2000 bytes=1000-1999\n"},
      {"a short last range", L"size=2005", 2005,
       "HEAD /file?size=2005 -\nGET /file?size=2005 bytes=0-999\n"
       "GET /file?size=2005 bytes=1000-1999\nGET /file?size=2005 bytes=2000-2004\n"},
      {"a short range: the next starts after the bytes received", L"size=2000&mode=short-first",
       2000,
       "HEAD /file?size=2000&mode=short-first -\nGET /file?size=2000&mode=short-first bytes=0-999\n"
       "GET /file?size=2000&mode=short-first bytes=500-1499\n"
       "GET /file?size=2000&mode=short-first bytes=1500-1999\n"},
      {"smaller than one range: one GET", L"size=999", 999,
       "HEAD /file?size=999 -\nGET /file?size=999 -\n"},
      {"no size announced: one GET", L"size=2500&mode=no-length", 2500,
       "HEAD /file?size=2500&mode=no-length -\nGET /file?size=2500&mode=no-length -\n"},
      {"the whole file answered to the first range ends the download", L"size=2500&mode=full-always",
       2500, "HEAD /file?size=2500&mode=full-always -\nGET /file?size=2500&mode=full-always bytes=0-999\n"},
  };
  for (const TCase& c : cases) {
    TOutcome outcome = Download(server, c.Query);
    EXPECT_TRUE(outcome.Done) << c.Name;
    EXPECT_FALSE(outcome.ErrorCode) << c.Name;
    EXPECT_EQ(outcome.Output, Pattern(c.Size)) << c.Name;
    EXPECT_EQ(outcome.Requests, c.Requests) << c.Name;
  }
}

TEST(HttpBigGet, ProgressReportsReceivedAndTotal) {
  testsupport::TPythonServer server(L"range_server.py");
  TOutcome ranged = Download(server, L"size=2005");
  // One report at the start and one after each block, the last block adding 5 bytes.
  std::vector<std::pair<int64_t, int64_t>> expected = {
      {0, 2005}, {1000, 2005}, {2000, 2005}, {2005, 2005}};
  EXPECT_EQ(ranged.Progress, expected);
  TOutcome unknown = Download(server, L"size=10&mode=no-length");
  // Without an announced size both numbers stay 0, even though ten bytes arrive.
  expected = {{0, 0}, {0, 0}};
  EXPECT_EQ(unknown.Progress, expected) << "no size announced";
}

// The second range is answered with the whole file. Appending that after the first 1000 bytes
// would spoil the output, so the download has to fail.
TEST(HttpBigGet, AWholeFileAfterEarlierBlocksFailsWithoutAppending) {
  testsupport::TPythonServer server(L"range_server.py");
  TOutcome outcome = Download(server, L"size=3000&mode=full-after-first");
  EXPECT_FALSE(outcome.Done);
  EXPECT_EQ(outcome.ErrorCode, THttpBigGet::ErrorBlock);
  EXPECT_EQ(outcome.Output, Pattern(1000)) << "only the first block, no second copy";
}

TEST(HttpBigGet, AnEmpty206IsAskedAgainThreeTimesThenFails) {
  testsupport::TPythonServer server(L"range_server.py");
  TOutcome outcome = Download(server, L"size=3000&mode=empty-206");
  EXPECT_FALSE(outcome.Done);
  EXPECT_EQ(outcome.ErrorCode, THttpBigGet::ErrorBlock);
  const std::string range = "GET /file?size=3000&mode=empty-206 bytes=0-999\n";
  // The first request and three repeats make four equal lines; the range does not move, since no
  // bytes came in.
  EXPECT_EQ(outcome.Requests, "HEAD /file?size=3000&mode=empty-206 -\n" + range + range + range +
                                  range);
}

TEST(HttpBigGet, AWholeFileErrorAnswerFailsWithCode4) {
  testsupport::TPythonServer server(L"range_server.py");
  // Ten bytes are less than one range, so this takes the path of the single GET, and the body of
  // the error answer must not reach the output.
  TOutcome outcome = Download(server, L"size=10&mode=404");
  EXPECT_FALSE(outcome.Done);
  EXPECT_EQ(outcome.ErrorCode, THttpBigGet::ErrorWholeFile);
  EXPECT_TRUE(outcome.Output.empty());
}

// 5000000000 does not fit into 32 bits. An unreadable last line leaves the 34 before it standing,
// and X-Content-Length must not match by its ending.
TEST(HttpBigGet, ContentLengthOfHeaders) {
  struct TCase {
    const char* Name;
    TRawByteStringDynArray Headers;
    int64_t Total;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK", "Content-Length: 5000000000"}, 5000000000},
      {"any case, the last readable line wins",
       {"content-LENGTH:  12 ", "Content-Length: 34", "Content-Length: x"}, 34},
      {"none", {"HTTP/1.1 200 OK", "X-Content-Length: 5"}, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(ContentLengthOfHeaders(c.Headers), c.Total) << c.Name;
}

}  // namespace
