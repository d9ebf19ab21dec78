/*
 * Tests the statistics sender, first alone and then through the HTTP service. TTestSender supplies
 * the clock, the user ids and the transport: items go in through RecordStatEvent or AddStatItem,
 * SendStatistics builds a batch, SendBody stores it, and Answer hands a result back to SendResult.
 * Time moves only when a test changes Tick or UnixTime. The last test posts real batches to a
 * local Python server and reads the captured requests back from its folder.
 */
#include "net/StatRootUtil.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/SoftHasherUtil.h"
#include "common/TextConvert.h"
#include "net/EncodingUtil.h"
#include "net/SystemIds.h"
#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"

namespace {

// A sender whose clock, user ids and transport the tests hold.
class TTestSender : public TStatRootSender {
 public:
  // The send clock starts where the sender's creation stamp is.
  TTestSender() : Tick(TTickCount::Now()) {}
  void GetSendUrl(std::wstring& url) override { url = L"http://stat.test/s?x=1"; }
  void GetUserIds(const TGameIds&, uint8_t& idType, std::wstring& vid, std::wstring& firstLogin,
                  std::wstring& uid) override {
    idType = 2;
    vid = L"v";
    firstLogin = L"f";
    // The tab shows that ids are sanitised on their way into a line, where this one appears as
    // u|id.
    uid = L"u\tid";
  }
  void GetExtraText(const TGameIds&, std::wstring& text) override { text = L"p"; }
  bool IsBusy() override { return Busy; }
  uint64_t GetTick() override { return Tick; }
  int64_t GetUnixTime() override { return UnixTime; }
  // Bodies keeps a copy of the text for the checks, while InFlight owns the batch until Answer
  // gives it back to the sender.
  void SendBody(const std::wstring& url, std::unique_ptr<TStatRootSendingInfo> info) override {
    Urls.push_back(url);
    Bodies.push_back(StreamToRawByteString(info->Body.get()));
    InFlight.push_back(std::move(info));
  }
  // Answers the oldest batch in flight.
  void Answer(int32_t status, const std::string& error = std::string()) {
    // The batch leaves InFlight before SendResult runs, so a send started from there would find
    // the list in order.
    auto info = std::move(InFlight.front());
    InFlight.erase(InFlight.begin());
    SendResult(status, error, std::move(info));
  }
  std::vector<std::string> Lines(size_t i) const {
    std::vector<std::string> lines;
    std::string body = Bodies.at(i);
    size_t start = 0;
    // After the loop, start is one past the last LF. It equals the body's size only if nothing
    // follows that LF, which the check below relies on.
    for (size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(body.substr(start, nl - start));
    EXPECT_EQ(start, body.size()) << "every line ends with LF";
    return lines;
  }

  bool Busy = false;
  uint64_t Tick;
  int64_t UnixTime = 1700000000;
  std::vector<std::wstring> Urls;
  std::vector<std::string> Bodies;
  std::vector<std::unique_ptr<TStatRootSendingInfo>> InFlight;
};

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  // Searching backwards from position 0 can match only at the start of the line, so this counts
  // lines that begin with the prefix.
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

std::string Field(const std::string& line, const std::string& name) {
  size_t p = line.find("\t" + name);
  if (p == std::string::npos) return "<none>";
  size_t end = line.find('\t', p + 1);
  return line.substr(p + 1 + name.size(), end == std::string::npos ? std::string::npos : end - p - 1 - name.size());
}

TEST(StatText, Sanitize) {
  // A tab, a CR LF pair, a lone CR and a lone LF each become one bar, and the control character 7
  // is dropped. "\r\r\n" gives two bars, one for the lone CR and one for the pair. The first
  // literal is split because \x07f would be read as a single escape.
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"a\tb\r\nc\nd\re\x07" L"f", L"a|b|c|d|ef"},
      {L"", L""},
      {L"\u0416 ok", L"\u0416 ok"},
      {L"\r\r\n", L"||"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeStatText(c.in), c.out);
}

TEST(StatSender, EqualEventsMergeIntoOneLine) {
  TTestSender sender;
  // In the event line the first number comes out as gdistr:5 and the second as gtype:3.
  TGameIds ids{5, 3};
  sender.RecordStatEvent(12, ids, 1, 0, 0, 0, 7, L"x\ty");
  // The second event comes 30 seconds after the first: the merged line gives repsec 30, while clts
  // keeps the time of the first event.
  sender.UnixTime += 30;
  sender.RecordStatEvent(12, ids, 1, 0, 0, 0, 7, L"x\ty");
  // One differing argument, 2 in place of 1, is enough for a group of its own, so three calls
  // leave two groups.
  sender.RecordStatEvent(12, ids, 2, 0, 0, 0, 7, L"x\ty");
  EXPECT_EQ(sender.GroupedCount(), 2u);
  sender.SendStatistics(true);
  auto lines = sender.Lines(0);
  ASSERT_EQ(lines.size(), 3u) << "two event lines and the result line; events carry the ids";
  const std::string& merged = lines[0];
  // The first 60 characters end right after "vid:", which leaves the running scnt number out of
  // the comparison. Its order is checked further down.
  EXPECT_EQ(merged.substr(0, 60),
            std::string("EV\tgtype:3\tgdistr:5\tev:12\t1l:f\tpers:p\tuidtyp:2\tuid:u|id\tvid:v\tscnt:").substr(0, 60));
  EXPECT_EQ(Field(merged, "repcnt:"), "2");
  EXPECT_EQ(Field(merged, "repsec:"), "30");
  EXPECT_EQ(Field(merged, "clts:"), "1700000000");
  EXPECT_EQ(Field(merged, "extinf:"), "x|y");
  EXPECT_EQ(Field(merged, "tag5:"), "7");
  EXPECT_LT(std::stoi(Field(merged, "scnt:")), std::stoi(Field(lines[1], "scnt:")));
  EXPECT_EQ(Field(lines[1], "repcnt:"), "1");
  // A code of -3 stands in the result line as long as no batch has been sent before.
  EXPECT_EQ(lines[2], "LSR\tcode:-3\terr:");
}

TEST(StatSender, PlainOverflowBecomesEvent999) {
  TTestSender sender;
  // The plain queue holds 2000 items, and this loop fills it exactly without causing an overflow
  // event.
  for (int i = 0; i < 2000; ++i) sender.AddStatItem(std::make_shared<TStatDataItem>(5, 0, L"p"));
  EXPECT_EQ(sender.GroupedCount(), 0u);
  // Each item past the limit is replaced by event 999 with the item's type as its tag. Both have
  // type 6, so the two events merge into one line with repcnt 2.
  sender.AddStatItem(std::make_shared<TStatDataItem>(6, 0, L"lost"));
  sender.AddStatItem(std::make_shared<TStatDataItem>(6, 0, L"lost too"));
  EXPECT_EQ(sender.PlainCount(), 2000u);
  ASSERT_EQ(sender.GroupedCount(), 1u);
  sender.SendStatistics(true);
  auto lines = sender.Lines(0);
  EXPECT_EQ(Field(lines[0], "ev:"), "999");
  EXPECT_EQ(Field(lines[0], "tag:"), "6");
  EXPECT_EQ(Field(lines[0], "repcnt:"), "2");
  EXPECT_EQ(CountPrefix(lines, "PING\tp"), 2000u);
  EXPECT_EQ(CountPrefix(lines, "UID\t"), 0u) << "the event line carries the ids";
}

TEST(StatSender, GroupedOverflowIsDropped) {
  TTestSender sender;
  // The event numbers 0 to 1000 all differ, so nothing merges and 1001 groups are asked for; the
  // count stays at 1000.
  for (int i = 0; i < 1001; ++i)
    sender.RecordStatEvent(i, TGameIds{}, 0, 0, 0, 0, 0, std::wstring());
  EXPECT_EQ(sender.GroupedCount(), 1000u);
}

TEST(StatSender, BackOffAndRequeue) {
  TTestSender sender;
  sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"bits"));
  // Moves the clock by exactly the current interval, the shortest step after which an unforced
  // send goes out.
  auto send = [&] {
    sender.Tick += sender.SendInterval();
    sender.SendStatistics(false);
  };
  send();
  ASSERT_EQ(sender.Urls.size(), 1u);
  EXPECT_EQ(sender.Lines(0), (std::vector<std::string>{"BITS\tbits", "UID\tuidtyp:2\tuid:u|id",
                                                       "LSR\tcode:-3\terr:"}));
  sender.SendStatistics(true);
  EXPECT_EQ(sender.Urls.size(), 1u) << "nothing new to send while a batch is out";
  // The interval starts at 2000 and doubles with each failed batch.
  const uint64_t expected[] = {4000, 8000, 16000};
  for (uint64_t interval : expected) {
    // The failure puts the plain item back in the queue, which gives the next send something to
    // carry.
    sender.Answer(0, "connect failed");
    EXPECT_EQ(sender.SendInterval(), interval);
    sender.Tick += interval - 1;
    sender.SendStatistics(false);
    // Taken after the call that is one tick early. Had that call sent the only item, the next one
    // would have nothing to send and the count would not grow by one.
    size_t before = sender.Urls.size();
    sender.Tick += 1;
    sender.SendStatistics(false);
    ASSERT_EQ(sender.Urls.size(), before + 1) << "sent once the interval has passed";
  }
  auto lines = sender.Lines(sender.Bodies.size() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"BITS\tbits", "UID\tuidtyp:2\tuid:u|id",
                                             "LSR\tcode:0\terr:connect failed"}))
      << "only the plain item comes back; the id and result lines are made afresh";
  // Three failed attempts leave the order number at 1. Only the 200 below moves it on to 2 and
  // sets the interval back to 2000.
  EXPECT_NE(sender.Urls.back().find(L"&ord=1"), std::wstring::npos);
  sender.Answer(200);
  EXPECT_EQ(sender.SendInterval(), 2000u);
  EXPECT_EQ(sender.OrderNumber(), 2);
  // Six failures take the interval from 2000 to 128000. The seventh would double it to 256000, so
  // from there on the cap of 150000 holds.
  for (int i = 0; i < 20; ++i) {
    sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"bits"));
    send();
    sender.Answer(500);
  }
  EXPECT_EQ(sender.SendInterval(), 150000u) << "capped";
}

TEST(StatSender, ForcedSendsAndGating) {
  TTestSender sender;
  sender.SendStatistics(true);
  EXPECT_TRUE(sender.Urls.empty()) << "nothing was ever queued";
  sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"a"));
  // One tick short of the first interval of 2000, counted from the sender's creation.
  sender.Tick += 1999;
  sender.SendStatistics(false);
  EXPECT_TRUE(sender.Urls.empty()) << "the interval has not passed";
  sender.Busy = true;
  // The interval has now passed, so Busy alone holds the send back.
  sender.Tick += 1;
  sender.SendStatistics(false);
  EXPECT_TRUE(sender.Urls.empty()) << "busy";
  sender.SendStatistics(true);
  ASSERT_EQ(sender.Urls.size(), 1u) << "a forced send ignores both";
  EXPECT_EQ(sender.Urls[0].find(L"&ord="), std::wstring::npos);
  sender.Answer(200);
  EXPECT_EQ(sender.OrderNumber(), 1) << "forced batches do not count";
  // The result line of the next batch: -2 while one is in flight.
  sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"b"));
  sender.SendStatistics(true);
  sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"c"));
  sender.SendStatistics(true);
  // This batch was built after the first one had been answered with 200; the one after it was
  // built while this one was still out.
  EXPECT_EQ(sender.Lines(1).back(), "LSR\tcode:200\terr:");
  EXPECT_EQ(sender.Lines(2).back(), "LSR\tcode:-2\terr:");
}

TEST(StatSender, ChecksumIsLowerCaseCrcOfTheBody) {
  TTestSender sender;
  sender.AddStatItem(std::make_shared<TStatDataItem>(1, 0, L"checksum"));
  sender.SendStatistics(true);
  TCRC32SoftHasher crc;
  const std::string& body = sender.Bodies[0];
  wchar_t hex[16];
  // %x writes lower-case digits without leading zeros, which is the form the URL must carry.
  swprintf(hex, 16, L"%x", crc.HashBuffer(body.data(), body.size()));
  EXPECT_EQ(sender.Urls[0], L"http://stat.test/s?x=1&chksum=" + std::wstring(hex));
  // The check above uses the same hasher on both sides, so a known CRC-32 value confirms the
  // hasher itself.
  EXPECT_EQ(crc.HashRawString("abc"), 0x352441C2u);
}

// ---------------------------------------------------------------- through the HTTP service


struct TCaptured {
  std::string RequestLine;
  std::string Head;
  std::string Body;
};

// Splits the file of request n at its first line end and its first blank line. If either is
// absent, all three parts stay empty and the checks on them fail.
TCaptured ReadCapture(const testsupport::TPythonServer& server, int n) {
  std::string raw = testsupport::ReadFileBytes(server.Folder().File(L"req-" + std::to_wstring(n) + L".txt"));
  TCaptured c;
  size_t eol = raw.find("\r\n");
  size_t split = raw.find("\r\n\r\n");
  if (eol == std::string::npos || split == std::string::npos) return c;
  c.RequestLine = raw.substr(0, eol);
  // The CR LF of the last header line is kept, so a search for a whole header line with its line
  // end also finds the last one.
  c.Head = raw.substr(eol + 2, split + 2 - eol - 2);
  c.Body = raw.substr(split + 4);
  return c;
}

TEST(ClientStatSender, PostsBatchesToTheStatisticsUrl) {
  ASSERT_TRUE(testsupport::BindTestCurl());
  // Curl takes proxies from the environment, and one set there could divert the loopback requests.
  SetEnvironmentVariableW(L"http_proxy", nullptr);
  SetEnvironmentVariableW(L"https_proxy", nullptr);
  SetSystemUuidText(L"{11111111-2222-3333-4444-555555555555}");
  testsupport::TPythonServer server(L"stats_capture_server.py");
  const std::wstring base = testsupport::LoopbackUrl(server.Port(), L"");
  SetHttpServiceSingleton(MakeClientHttpServiceSingleton<TClientHttpServiceSingleton>(
      {.AgentText = "VelTest/1", .StatUrl = base + L"/fail", .BuildId = 7, .RevisionId = 8,
       .ChannelId = 9}));
  auto* singleton = static_cast<TClientHttpServiceSingleton*>(GetHttpServiceSingleton());
  auto* sender = static_cast<TClientStatSender*>(singleton->StatSender());
  ASSERT_TRUE(sender);
  // Outstanding drops to 0 only when the answer has been handled, so the result code and the
  // interval can be read afterwards.
  auto pumpUntilIdle = [&] {
    return testsupport::StepUntil([&] { singleton->Service()->PumpHttpService(); },
                                  [&] { return sender->Outstanding() == 0; });
  };

  sender->RecordStatEvent(3, TGameIds{}, 0, 0, 0, 0, 0, L"first");
  singleton->FlushStatistics(true);
  EXPECT_EQ(sender->Outstanding(), 1);
  ASSERT_TRUE(pumpUntilIdle());
  EXPECT_EQ(sender->LastResultCode(), 500);
  EXPECT_EQ(sender->SendInterval(), 4000u);

  // No event is added before this flush: the batch that failed with 500 came back to the queue and
  // is what goes out now, to the new URL.
  singleton->StatUrl = base + L"/stat";
  singleton->FlushStatistics(true);
  ASSERT_TRUE(pumpUntilIdle());
  EXPECT_EQ(sender->LastResultCode(), 200);

  // A transport failure (nothing listens on port 1) reports the end of
  // curl's trace with the next batch.
  singleton->StatUrl = L"http://127.0.0.1:1/stat";
  sender->RecordStatEvent(4, TGameIds{}, 0, 0, 0, 0, 0, L"second");
  singleton->FlushStatistics(true);
  ASSERT_TRUE(pumpUntilIdle());
  EXPECT_EQ(sender->LastResultCode(), 0);
  singleton->StatUrl = base + L"/stat";
  singleton->FlushStatistics(true);
  ASSERT_TRUE(pumpUntilIdle());
  // This is request 3 although four batches were sent, because the one to the closed port never
  // reached the server.
  TCaptured afterFailure = ReadCapture(server, 3);
  size_t lsr = afterFailure.Body.find("LSR\tcode:0\terr:");
  ASSERT_NE(lsr, std::string::npos) << afterFailure.Body;
  // "LSR", the code and "err:" take 15 characters, so a line end beyond position 20 means more
  // than five characters of trace.
  EXPECT_GT(afterFailure.Body.find('\n', lsr), lsr + 20) << "the trace's last lines";
  EXPECT_NE(afterFailure.Body.find("extinf:second"), std::string::npos);

  TCaptured failed = ReadCapture(server, 1), sent = ReadCapture(server, 2);
  TCRC32SoftHasher crc;
  wchar_t hex[16];
  // Computed from the body as the server received it, so the match covers both the checksum and
  // the bytes that arrived.
  swprintf(hex, 16, L"%x", crc.HashBuffer(sent.Body.data(), sent.Body.size()));
  const std::string expectedPath = "/stat?user_id2=" + TextToUtf8(GetMachineIdText()) +
                                   "&build_id=7&revision_id=8&stand=3&os=0&channel_id=9&chksum=" +
                                   TextToUtf8(hex);
  EXPECT_EQ(sent.RequestLine, "POST " + expectedPath + " HTTP/1.1");
  EXPECT_NE(sent.Head.find("User-Agent: VelTest/1\r\n"), std::string::npos) << sent.Head;
  EXPECT_NE(sent.Head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(sent.Head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(sent.Head.find("Expect:"), std::string::npos);
  EXPECT_NE(failed.Body.find("extinf:first"), std::string::npos);
  EXPECT_NE(sent.Body.find("extinf:first"), std::string::npos) << "the failed event came back";
  // A batch answered with an HTTP status reports the code alone; the error text stays empty.
  EXPECT_NE(sent.Body.find("LSR\tcode:500\terr:\n"), std::string::npos) << sent.Body;
  FreeHttpServiceSingleton();
}

}  // namespace
