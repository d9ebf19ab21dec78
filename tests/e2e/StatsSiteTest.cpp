// The connection statistics log of the real VelClient.exe against the local
// game site: a "StatsLog.dat" that an earlier run left beside the program
// (written by tests/e2e/make_stats_log.py) is summarised when the main
// window is created, the statistics report the site receives once the page
// has reported the player carries that summary (count, extremes, means),
// and the log then holds only what this run wrote: the samples of the
// sampler, every 2 s through the environment's hook.
#include <cstring>
#include <map>

#include "client/tools/StatsUtil.h"
#include "tests/e2e/SiteFixture.h"

using namespace e2etest;

namespace {

struct TStatsLogCase {
  const char* Kind;  // the fixture script's argument
  TDateTime FirstMoment, LastMoment;
  std::map<std::string, std::string> Report;  // query values the site must see
};

const TStatsLogCase StatsLogCases[] = {
    {"v3", 46000.25, 46000.75,
     {{"rc", "3"}, {"mxl", "30"}, {"mil", "10"}, {"avl", "20.00"}, {"mxts", "0.00"},
      {"mits", "0.00"}, {"avts", "0.00"}, {"mxpt", "80"}, {"mipt", "40"}, {"avpt", "60.00"},
      {"mxcl", "37.50"}, {"micl", "5.00"}, {"avcl", "18.33"}, {"mxms", "70.00"},
      {"mims", "50.00"}, {"avms", "60.00"}, {"ds", "300"}}},
    // Two failed pings (the first sample's among them) stay out of the ping
    // mean and minimum; the part of a fifth sample at the end is left out.
    {"v4-failed-pings", 46001.25, 46002.0,
     {{"rc", "4"}, {"mxl", "30"}, {"mil", "10"}, {"avl", "20.00"}, {"mxts", "8.00"},
      {"mits", "2.00"}, {"avts", "5.00"}, {"mxpt", "80"}, {"mipt", "40"}, {"avpt", "60.00"},
      {"mxcl", "37.50"}, {"micl", "5.00"}, {"avcl", "15.00"}, {"mxms", "70.00"},
      {"mims", "50.00"}, {"avms", "60.00"}, {"ds", "400"}}},
};

std::map<std::string, std::string> QueryValues(const std::string& query) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) values.emplace(pair.substr(0, eq), pair.substr(eq + 1));
    start = end + 1;
  }
  return values;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);
  return out;
}

class StatsSiteTest : public VelClientMainRoadTest,
                      public ::testing::WithParamInterface<TStatsLogCase> {
 protected:
  std::string StatsReports() { return testsupport::ReadFileBytes(Site->Folder().File(L"stats-report.log")); }
};

TEST_P(StatsSiteTest, EarlierRunsLogReachesTheReportAndANewLogStarts) {
  if (!MainWindowWithTabs) GTEST_SKIP() << "VelClient.exe has no main window with tabs yet";
  const TStatsLogCase& c = GetParam();
  StartSite(false);
  PrepareFolder();
  const std::wstring statsLog = Folder.File(L"StatsLog.dat");
  const testsupport::TUnixRunResult written = testsupport::RunUnixScript(
      Narrow(testsupport::PythonCommand(L"tests\\e2e\\make_stats_log.py")) + " " +
      testsupport::ShellQuote(testsupport::UnixPath(statsLog)) + " " + c.Kind);
  ASSERT_EQ(written.ExitCode, 0) << written.Output;
  ASSERT_FALSE(testsupport::ReadFileBytes(statsLog).empty());

  std::string logWhileRunning;
  WhileMainWindow = [&](HWND) {
    WaitForPageLoad(0);
    // The report goes once the page has reported the player (the log
    // check's timer, 20 s after the window's creation); by then the
    // shortened interval has given the new log a few samples.
    for (int i = 0; i < 900; ++i) {
      logWhileRunning = testsupport::ReadFileBytes(statsLog);
      if (!StatsReports().empty() && logWhileRunning.size() >= 1 + 3 * 40) break;
      Sleep(100);
    }
  };
  // The client samples every 2 s instead of every five minutes.
  SetEnvironmentVariableW(L"VEL_STATS_SAMPLE_MS", L"2000");
  RunToTheEnd(GamePageSwitch());
  SetEnvironmentVariableW(L"VEL_STATS_SAMPLE_MS", nullptr);
  ExpectNothingLeft();

  const std::string reports = StatsReports();
  ASSERT_FALSE(reports.empty()) << Requests() << "\n" << Log();
  EXPECT_EQ(Count(reports, "\n"), 1u) << "one report per start:\n" << reports;
  const std::map<std::string, std::string> values = QueryValues(LastLine(reports));
  for (const auto& [key, expected] : c.Report) {
    const auto found = values.find(key);
    ASSERT_NE(found, values.end()) << key << " in " << reports;
    EXPECT_EQ(found->second, expected) << key << " in " << reports;
  }
  EXPECT_EQ(values.at("fm"), std::to_string(DateTimeToUnix(c.FirstMoment))) << reports;
  EXPECT_EQ(values.at("lm"), std::to_string(DateTimeToUnix(c.LastMoment))) << reports;

  // The new log: the version byte 4 and whole 40-byte samples of this run
  // only (none of the earlier run's moments).
  for (const std::string& bytes : {logWhileRunning, testsupport::ReadFileBytes(statsLog)}) {
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], '\x04');
    EXPECT_EQ((bytes.size() - 1) % 40, 0u) << bytes.size();
    for (size_t at = 1; at + 40 <= bytes.size(); at += 40) {
      TDateTime moment = 0;
      memcpy(&moment, bytes.data() + at, sizeof moment);
      EXPECT_GT(moment, c.LastMoment + 1) << "a sample of this run at " << at;
    }
  }
  // This run's samples: the sampler's working set and processor load, the
  // connection measures 0.
  ASSERT_GE(logWhileRunning.size(), 1u + 3 * 40) << "samples while the client ran";
  TStatsRecordData last;
  memcpy(&last, logWhileRunning.data() + logWhileRunning.size() - 40, sizeof last);
  EXPECT_GT(last.MemorySize, 1000000u) << "the client's working set";
  EXPECT_GE(last.CpuLoading, 0.0);
  EXPECT_LE(last.CpuLoading, 100.0);
  EXPECT_EQ(last.AvgLatency, 0);
  EXPECT_EQ(last.PingTime, 0);
  EXPECT_EQ(last.Speed, 0.0);
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EarlierRuns, StatsSiteTest, ::testing::ValuesIn(StatsLogCases),
                         [](const ::testing::TestParamInfo<TStatsLogCase>& info) {
                           return info.index == 0 ? std::string("Version3")
                                                  : std::string("Version4WithFailedPings");
                         });

}  // namespace
