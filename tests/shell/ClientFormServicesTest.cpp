// The main window's services without a window: the statistics report URL
// for a prepared state (every one of its 33 values), the access probe's
// stages, the chat panel modes, the sampler's wrap-safe interval and the
// protocol-command event that waits out the engine's pump.
#include "client/shell/ClientFormServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestLog.h"

namespace {

// Gives the report fields values that are easy to tell apart in the URL, so a swapped or dropped
// parameter shows. Tests change only the fields they examine in their own copy.
TStatsReportInput PreparedState() {
  TStatsReportInput in;
  in.Server = L"https://stats.vel.example/";
  in.ProjectId = 9;
  in.StartCounter = 41;
  in.WindowsVersion = 602932742;
  in.LocaleId = 1049;
  in.TimeZoneBias = -180;
  // Cyrillic letters and one space. The expected URL carries one windows-1251 byte for each
  // letter, so U+0412 becomes %C2, and the space becomes %20.
  in.Nick = L"\x0412\x0430\x0441\x044F \x041F\x0443\x043F\x043A\x0438\x043D";
  TStatsReportSummary& s = in.Summary;
  // Stored as local date-times, while the URL must hold Unix seconds again: the round trip has to
  // give back 1700000000 and 1700003600 in whatever time zone the test runs.
  s.FirstMoment = UnixToLocalDateTime(1700000000);
  s.LastMoment = UnixToLocalDateTime(1700003600);
  s.Count = 12;
  s.MaxAvgLatency = 250;
  s.MinAvgLatency = 40;
  s.MeanAvgLatency = 101.456L;
  s.MaxSpeed = 2048.5;
  s.MinSpeed = 0;
  s.MeanSpeed = 1000.25L;
  s.MaxPingTime = 900;
  s.MinPingTime = 2147483647;
  s.MeanPingTime = 77.126L;
  s.MaxCpuLoading = 99.999;
  s.MinCpuLoading = 0.5;
  s.MeanCpuLoading = 33.333333L;
  // Memory sizes go in as bytes and come out divided by 1048576 with two decimals: 157286400 gives
  // 150.00, 104857600 gives 100.00 and 131072000 gives 125.00.
  s.MaxMemorySize = 157286400;
  s.MinMemorySize = 104857600;
  s.MeanMemorySize = 131072000.0L;
  s.LastSourceTrafficSize = 5555;
  in.TechWorldId = 3;
  in.VersionText = L"3.0.0.0";
  in.VolumeIdText = L"1A2B3C4D";
  in.GameWorldId = 7;
  return in;
}

}  // namespace

TEST(StatsReport, PreparedStateGivesTheThirtyThreeValuesInOrder) {
  const std::wstring url = BuildStatsReportUrl(PreparedState());
  const std::wstring head = L"https://stats.vel.example/l9.php?";
  ASSERT_EQ(url.substr(0, head.size()), head) << url;
  std::vector<std::pair<std::wstring, std::wstring>> got;
  // Splits the query at each '&'. The bound includes url.size() so that a trailing '&' yields one
  // more, empty pair and breaks the size check below.
  for (size_t at = head.size(); at <= url.size();) {
    size_t end = url.find(L'&', at);
    if (end == std::wstring::npos) end = url.size();
    const std::wstring pair = url.substr(at, end - at);
    const size_t eq = pair.find(L'=');
    // Without '=' the position is npos, and npos + 1 wraps to 0, so the whole piece is taken as
    // both name and value and nothing throws.
    got.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    at = end + 1;
  }
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"sc", L"41"},        {L"lpc", L"0"},          {L"upc", L"0"},
      {L"f", L""},           {L"ov", L"602932742"},   {L"dl", L"1049"},
      {L"t", L"-180"},       {L"i", L""},
      {L"n", L"%C2%E0%F1%FF%20%CF%F3%EF%EA%E8%ED"},
      {L"fm", L"1700000000"}, {L"lm", L"1700003600"}, {L"rc", L"12"},
      {L"mxl", L"250"},      {L"mil", L"40"},         {L"avl", L"101.46"},
      {L"mxts", L"2048.50"}, {L"mits", L"0.00"},      {L"avts", L"1000.25"},
      {L"mxpt", L"900"},     {L"mipt", L"2147483647"}, {L"avpt", L"77.13"},
      {L"mxcl", L"100.00"},  {L"micl", L"0.50"},      {L"avcl", L"33.33"},
      {L"mxms", L"150.00"},  {L"mims", L"100.00"},    {L"avms", L"125.00"},
      {L"ds", L"5555"},      {L"md", L"3"},           {L"cv", L"3.0.0.0"},
      {L"ui", L"1A2B3C4D"},  {L"wi", L"7"}};
  ASSERT_EQ(got.size(), expected.size()) << url;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << "value " << i;
    EXPECT_EQ(got[i].second, expected[i].second) << expected[i].first;
  }
}

TEST(StatsReport, SeveralDomainsAppendTheShortName) {
  TStatsReportInput in = PreparedState();
  in.SeveralDomains = true;
  in.ShortName = L"vel2";
  const std::wstring url = BuildStatsReportUrl(in);
  // The tail is 5 + 8 = 13 characters. The name wi appears twice, first with GameWorldId and then
  // with the short name, so the order matters.
  EXPECT_EQ(url.substr(url.size() - 13), L"&wi=7&wi=vel2") << url;
}

// A nick with the query's own characters stays one value.
TEST(StatsReport, NickWithQueryCharactersStaysOneValue) {
  TStatsReportInput in = PreparedState();
  in.Nick = L"a&b=c+d%e#f g";
  const std::wstring url = BuildStatsReportUrl(in);
  // The neighbours &n= and &fm= are part of the searched text, so the value must match from end to
  // end. A space becomes %20, while a real '+' becomes %2B.
  EXPECT_NE(url.find(L"&n=a%26b%3Dc%2Bd%25e%23f%20g&fm="), std::wstring::npos) << url;
}

TEST(StatsReport, FloatFormats) {
  struct TRow {
    long double Value;
    int Precision;
    const wchar_t* Text;
  };
  // Two decimals in every row, whatever the precision argument: 0.005 rounds up to 0.01, zero
  // still prints its decimals, and at precision 15 a whole number of 15 digits loses none of them.
  const TRow rows[] = {{2.5L, 18, L"2.50"},
                       {-3.14159L, 18, L"-3.14"},
                       {0, 15, L"0.00"},
                       {0.005L, 18, L"0.01"},
                       {123456789012345.0L, 15, L"123456789012345.00"}};
  for (const TRow& row : rows)
    EXPECT_EQ(FormatReportFloat(row.Value, row.Precision), row.Text)
        << static_cast<double>(row.Value);
}

// Each scenario: the answers the probe gets in turn; after them the
// problem types it set, the request's anti-block choice of every stage,
// its stage and whether its timer still runs.
TEST(AccessProbe, StagesDecideTheProblemType) {
  struct TRow {
    const char* Name;
    std::vector<bool> Answers;
    std::vector<int32_t> Types;
    std::vector<THttpAntiBlock> Routes;
    int32_t Stage;
    bool Running;
  };
  using A = THttpAntiBlock;
  // In the second row the direct try fails and sets 1, the proxy try succeeds and sets 4, and the
  // last direct try fails without setting anything, so 4 stands. In the third row that last try
  // succeeds and sets 3.
  const std::vector<TRow> rows = {
      {"direct works", {true}, {3}, {A::Off}, 0, false},
      {"only the proxy works", {false, true, false}, {1, 4}, {A::Off, A::On, A::Off}, 2, false},
      {"proxy works, then direct too", {false, true, true}, {1, 4, 3}, {A::Off, A::On, A::Off}, 2,
       false},
      {"both fail", {false, false}, {1, 0}, {A::Off, A::On}, 0, false},
      {"still trying the proxy", {false}, {1}, {A::Off}, 1, true},
  };
  testsupport::TCapturingDebug log;
  log.Verbose = true;
  for (const TRow& row : rows) {
    TAccessProbe probe;
    int32_t type = -1;
    std::vector<int32_t> types;
    std::vector<THttpAntiBlock> routes;
    probe.SetProblemType = [&](int32_t t) {
      type = t;
      types.push_back(t);
    };
    probe.GetProblemType = [&] { return type; };
    EXPECT_EQ(probe.Interval, 300u) << row.Name;
    for (bool answer : row.Answers) {
      ASSERT_TRUE(probe.TimerEnabled) << row.Name;
      THttpAntiBlock route = A::Default;
      ASSERT_TRUE(probe.Tick(route)) << row.Name;
      EXPECT_EQ(probe.Interval, 180000u) << row.Name;
      // No answer has arrived yet, so this second Tick must refuse; Answered then frees the probe
      // for the next stage.
      THttpAntiBlock again = A::Default;
      EXPECT_FALSE(probe.Tick(again)) << row.Name << ": one probe at a time";
      routes.push_back(route);
      probe.Answered(answer);
    }
    EXPECT_EQ(types, row.Types) << row.Name;
    EXPECT_EQ(routes, row.Routes) << row.Name;
    EXPECT_EQ(probe.Stage, row.Stage) << row.Name;
    EXPECT_EQ(probe.TimerEnabled, row.Running) << row.Name;
    if (row.Running) {
      EXPECT_EQ(probe.Interval, 300u) << row.Name << ": the next stage at once";
    }
  }
  EXPECT_TRUE(log.Has(L"### SetInetAccessCheckingMode = 1"));
  EXPECT_TRUE(log.Has(L"### SetInetAccessCheckingMode = 2"));
}

TEST(ChatModes, TogglesAndHeights) {
  // The first argument is the present mode, the second picks the target: 2 leads to mode 1 and 3
  // to mode 2. Being in the target already leads back to 0.
  EXPECT_EQ(ToggleChatMode(0, 2), 1);
  EXPECT_EQ(ToggleChatMode(1, 2), 0);
  EXPECT_EQ(ToggleChatMode(2, 2), 1);
  EXPECT_EQ(ToggleChatMode(0, 3), 2);
  EXPECT_EQ(ToggleChatMode(2, 3), 0);
  EXPECT_EQ(ToggleChatMode(1, 3), 2);
  struct TRow {
    const wchar_t* Text;
    int32_t Mode;
    bool Ok;
    int32_t Height;
  };
  // The mode is a zero-based index into the list split at ';'. A missing, empty or non-numeric
  // entry gives false and the height is still -1; a fourth entry is ignored.
  const TRow rows[] = {{L"200;1;360", 0, true, 200}, {L"200;1;360", 1, true, 1},
                       {L"200;1;360", 2, true, 360}, {L"200;1", 2, false, -1},
                       {L"200;x;360", 1, false, -1}, {L"200;;360", 1, false, -1},
                       {L"200;1;360;9", 2, true, 360}};
  for (const TRow& row : rows) {
    int32_t height = -1;
    EXPECT_EQ(ChatPanelHeightFor(row.Text, row.Mode, height), row.Ok) << row.Text << " " << row.Mode;
    EXPECT_EQ(height, row.Height) << row.Text << " " << row.Mode;
  }
}

TEST(QualitySampler, IntervalIsWrapSafe) {
  EXPECT_FALSE(StatsSampleDue(1000, 0));
  EXPECT_TRUE(StatsSampleDue(300000, 0));
  // The start lies 256 before the 32-bit wrap, so at 100 only 356 have passed, and at 299800 it is
  // 300056, more than the 300000 that was enough above.
  EXPECT_FALSE(StatsSampleDue(100, 0xFFFFFF00u));
  EXPECT_TRUE(StatsSampleDue(299800, 0xFFFFFF00u));
}

TEST(ProtocolCommand, WaitsOutThePumpAndRunsOnce) {
  TThreadEventManager manager;
  bool inPump = true;
  std::vector<std::wstring> runs;
  manager.Post(std::make_unique<TProcessProtocolCommandEvent>(
      L"https://game.vel.example/news", [&] { return inPump; },
      [&](const std::wstring& command) { runs.push_back(command); }));
  manager.ProcessAll();
  manager.ProcessAll();
  EXPECT_TRUE(runs.empty()) << "nothing while the engine pumps";
  inPump = false;
  // The first pass runs the command that stayed queued until now; the second must not run it
  // again.
  manager.ProcessAll();
  manager.ProcessAll();
  EXPECT_EQ(runs, std::vector<std::wstring>{L"https://game.vel.example/news"});
}
