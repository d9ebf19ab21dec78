/*
 * Checks the statistics log from both sides: the bytes that go to disk and the summary computed
 * from them. LogBytes builds a file image without help from the code under test, as one version
 * byte followed by packed samples, so the reader and the writers are held to the same layout. The
 * table cases write such an image to a temporary folder, run AggregateStatsLog on it and compare
 * through ExpectSummary. The append cases compare the resulting file bytes or size first and then
 * aggregate the same file. The last test covers the sample interval taken from the environment.
 */
#include "client/tools/StatsUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TTempFolder;
using testsupport::WriteFileBytes;

// One sample as a test writes it.
struct TSample {
  // The field types fix the widths that Put writes: 8 + 4 + 4 + 8 + 4 + 4 = 32 bytes, and 40 with
  // Speed. Changing a type here changes the file image the tests expect.
  double Moment;
  int32_t AvgLatency;
  int32_t PingTime;
  double CpuLoading;
  uint32_t MemorySize;
  uint32_t SourceTrafficSize;
  double Speed;
};

// Appends the value's bytes as they lie in memory, with the width taken from the argument's type.
// Going field by field keeps struct padding out of the image.
template <typename T>
void Put(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

// A log file: the version byte, then the samples in the file's order (the
// speed only from version 4 on).
std::string LogBytes(uint8_t version, const std::vector<TSample>& samples) {
  std::string bytes(1, static_cast<char>(version));
  for (const TSample& s : samples) {
    Put(bytes, s.Moment);
    Put(bytes, s.AvgLatency);
    Put(bytes, s.PingTime);
    Put(bytes, s.CpuLoading);
    Put(bytes, s.MemorySize);
    Put(bytes, s.SourceTrafficSize);
    // The version is not checked here: 0 gives the short layout and 5 the long one, so a reader
    // has to refuse them by the version byte and not by the length.
    if (version >= 4) Put(bytes, s.Speed);
  }
  return bytes;
}

// The means are 20 for the latency, 60 for the ping, 5.0 for the speed and 60 MB for the memory.
// Those four have their extremes in the first two samples, so a reader that kept just the last one
// would fail.
const std::vector<TSample> ThreeSamples = {
    {46000.25, 30, 40, 12.5, 50u << 20, 100, 2.0},
    {46000.50, 10, 80, 37.5, 70u << 20, 200, 8.0},
    {46000.75, 20, 60, 5.0, 60u << 20, 300, 5.0},
};

// The same three samples with failed pings (the first among them).
const std::vector<TSample> FailedPings = {
    {46001.25, 30, -1, 12.5, 50u << 20, 100, 2.0},
    {46001.50, 10, 80, 37.5, 70u << 20, 200, 8.0},
    {46001.75, 20, -7, 5.0, 60u << 20, 300, 5.0},
    {46002.00, 20, 40, 5.0, 60u << 20, 400, 5.0},
};

// The maximum does take failed pings, so of -9 and -2 it is -2. The minimum skips them and keeps
// its starting value, the largest int32_t, and the mean is 0 because there is nothing to divide
// by.
const std::vector<TSample> AllPingsFailed = {
    {46003.0, 5, -9, 1.0, 1u << 20, 1, 0.5},
    {46003.5, 5, -2, 1.0, 1u << 20, 2, 0.5},
};

// A memory size above 2147483647 is the largest.
const std::vector<TSample> LargeMemory = {
    {46004.0, 1, 1, 1.0, 0x7FFFFFFFu, 1, 1.0},
    {46004.5, 1, 1, 1.0, 0x90000000u, 1, 1.0},
    {46005.0, 1, 1, 1.0, 0x10000000u, 1, 1.0},
};

// Expected is filled by position, with the groups in the order maximum, minimum, mean. Reordering
// the members of TStatsSummary would shift these numbers, possibly without a compile error.
struct TAggregateCase {
  const char* Name;
  std::string Bytes;
  TStatsSummary Expected;
};

// Built on the first call and kept for the run. In the row with failed pings the ping sum is
// divided by the two good ones, (80 + 40) / 2 = 60, but the CPU load by all four samples. The
// memory row adds in 64 bits because its sum, 0x11FFFFFFF, does not fit in 32. The cut row keeps 1
// + 80 + 17 = 98 bytes, and its CPU mean is 50.0 / 2 = 25.0.
const std::vector<TAggregateCase>& AggregateCases() {
  static const std::vector<TAggregateCase> cases = {
      {"version 3: 32-byte samples without speed", LogBytes(3, ThreeSamples),
       {46000.25, 46000.75, 3, 30, 10, 20, 80, 40, 60, 0, 0, 0, 37.5, 5.0, 55.0 / 3,
        70u << 20, 50u << 20, 60u << 20, 300}},
      {"version 4: 40-byte samples", LogBytes(4, ThreeSamples),
       {46000.25, 46000.75, 3, 30, 10, 20, 80, 40, 60, 8.0, 2.0, 5.0, 37.5, 5.0, 55.0 / 3,
        70u << 20, 50u << 20, 60u << 20, 300}},
      {"version 4, failed pings counted out of the ping mean", LogBytes(4, FailedPings),
       {46001.25, 46002.0, 4, 30, 10, 20, 80, 40, 60, 8.0, 2.0, 5.0, 37.5, 5.0, 60.0 / 4,
        70u << 20, 50u << 20, 60u << 20, 400}},
      {"every ping failed", LogBytes(4, AllPingsFailed),
       {46003.0, 46003.5, 2, 5, 5, 5, -2, std::numeric_limits<int32_t>::max(), 0, 0.5, 0.5, 0.5,
        1.0, 1.0, 1.0, 1u << 20, 1u << 20, 1u << 20, 2}},
      {"memory sizes compare unsigned", LogBytes(4, LargeMemory),
       {46004.0, 46005.0, 3, 1, 1, 1, 1, 1, 1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x90000000u,
        0x10000000u, (0x7FFFFFFFu + 0x90000000ull + 0x10000000u) / 3.0L, 1}},
      {"cut inside the third sample: two samples, means divided",
       LogBytes(4, ThreeSamples).substr(0, 1 + 2 * 40 + 17),
       {46000.25, 46000.50, 2, 30, 10, 20, 80, 40, 60, 8.0, 2.0, 5.0, 37.5, 12.5, 25.0,
        70u << 20, 50u << 20, 60u << 20, 200}},
      {"version 3 cut inside its first sample", LogBytes(3, ThreeSamples).substr(0, 20), {}},
      {"only the version byte", LogBytes(4, {}), {}},
      {"empty file", std::string(), {}},
      {"unknown version 5", LogBytes(5, ThreeSamples), {}},
      {"unknown version 0", LogBytes(0, ThreeSamples), {}},
  };
  return cases;
}

// EXPECT_DOUBLE_EQ allows a difference of four units in the last place, so the divided means need
// not match bit for bit. It fails on NaN, which is why the NaN test checks its fields directly.
void ExpectSummary(const TStatsSummary& a, const TStatsSummary& e, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_DOUBLE_EQ(a.FirstMoment, e.FirstMoment);
  EXPECT_DOUBLE_EQ(a.LastMoment, e.LastMoment);
  EXPECT_EQ(a.Count, e.Count);
  EXPECT_EQ(a.MaxAvgLatency, e.MaxAvgLatency);
  EXPECT_EQ(a.MinAvgLatency, e.MinAvgLatency);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.MeanAvgLatency), static_cast<double>(e.MeanAvgLatency));
  EXPECT_EQ(a.MaxPingTime, e.MaxPingTime);
  EXPECT_EQ(a.MinPingTime, e.MinPingTime);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.MeanPingTime), static_cast<double>(e.MeanPingTime));
  EXPECT_DOUBLE_EQ(a.MaxSpeed, e.MaxSpeed);
  EXPECT_DOUBLE_EQ(a.MinSpeed, e.MinSpeed);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.MeanSpeed), static_cast<double>(e.MeanSpeed));
  EXPECT_DOUBLE_EQ(a.MaxCpuLoading, e.MaxCpuLoading);
  EXPECT_DOUBLE_EQ(a.MinCpuLoading, e.MinCpuLoading);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.MeanCpuLoading), static_cast<double>(e.MeanCpuLoading));
  EXPECT_EQ(a.MaxMemorySize, e.MaxMemorySize);
  EXPECT_EQ(a.MinMemorySize, e.MinMemorySize);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.MeanMemorySize), static_cast<double>(e.MeanMemorySize));
  EXPECT_EQ(a.LastSourceTrafficSize, e.LastSourceTrafficSize);
}

// A bad version or a file without a whole sample is no error to the reader: those rows expect a
// zeroed summary, not an exception.
TEST(StatsUtil, AggregatesEachKindOfFile) {
  TTempFolder folder;
  for (const TAggregateCase& c : AggregateCases()) {
    const std::wstring path = folder.File(L"StatsLog.dat");
    WriteFileBytes(path, c.Bytes);
    TStatsSummary summary;
    summary.Count = 99;  // whatever the caller had is replaced
    AggregateStatsLog(summary, path);
    ExpectSummary(summary, c.Expected, c.Name);
  }
}

// Count and MaxPingTime start non-zero, so a reader that returned on a missing file without
// clearing the summary would fail here.
TEST(StatsUtil, AbsentFileGivesZeros) {
  TTempFolder folder;
  TStatsSummary summary;
  summary.Count = 7;
  summary.MaxPingTime = 3;
  AggregateStatsLog(summary, folder.File(L"StatsLog.dat"));
  ExpectSummary(summary, TStatsSummary(), "absent file");
}

// Float extremes also take a value that does not compare.
TEST(StatsUtil, UnorderedLoadIsTakenAsBothExtremes) {
  TTempFolder folder;
  // The first sample sets both extremes to 10.0 and the NaN has to replace them. A plain "greater
  // than the maximum" test is false for NaN and would leave 10.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::wstring path = folder.File(L"StatsLog.dat");
  WriteFileBytes(path, LogBytes(4, {{46000.0, 1, 1, 10.0, 1, 1, 1.0},
                                    {46000.1, 1, 1, nan, 1, 1, 1.0}}));
  TStatsSummary summary;
  AggregateStatsLog(summary, path);
  EXPECT_TRUE(std::isnan(summary.MaxCpuLoading));
  EXPECT_TRUE(std::isnan(summary.MinCpuLoading));
}

TEST(StatsUtil, RecordsGoToDiskInFileOrder) {
  // The negative latency and the memory size above 2147483647 show that the sign and the top bit
  // reach the stream unchanged.
  const TSample s{46010.5, -3, 250, 42.25, 0xCAFEBABEu, 77, 1.5};
  TStatsRecord record;
  record.Moment = s.Moment;
  record.AvgLatency = s.AvgLatency;
  record.PingTime = s.PingTime;
  record.CpuLoading = s.CpuLoading;
  record.MemorySize = s.MemorySize;
  record.SourceTrafficSize = s.SourceTrafficSize;
  record.Speed = s.Speed;
  TMemoryStream stream;
  record.Save(stream);
  // Save writes the bare sample, so the version byte that LogBytes puts in front is cut off before
  // comparing.
  const std::string expected = LogBytes(4, {s}).substr(1);
  ASSERT_EQ(stream.Size(), 40);
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 40), expected);

  // Read back as version 4, and the first 32 bytes as version 3.
  for (uint8_t version : {uint8_t(4), uint8_t(3)}) {
    SCOPED_TRACE(version);
    // Save and the previous Load both moved the position. Version 3 has to stop after 32 bytes and
    // leave Speed at 0, although 8 more bytes follow in the stream.
    stream.SetPosition(0);
    TStatsRecord loaded;
    loaded.Load(stream, version);
    EXPECT_EQ(stream.GetPosition(), version < 4 ? 32 : 40);
    EXPECT_DOUBLE_EQ(loaded.Moment, s.Moment);
    EXPECT_EQ(loaded.PingTime, s.PingTime);
    EXPECT_EQ(loaded.MemorySize, s.MemorySize);
    EXPECT_DOUBLE_EQ(loaded.Speed, version < 4 ? 0.0 : s.Speed);
  }
}

// The version byte holds for the whole file, so 40-byte samples cannot follow the 32-byte ones of
// a version 3 log. Reset drops the old samples and leaves the byte 4 alone.
TEST(StatsUtil, ResetTruncatesAndAppendAddsStampedSamples) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"StatsLog.dat");
  WriteFileBytes(path, LogBytes(3, ThreeSamples));
  ResetStatsLog(path);
  EXPECT_EQ(ReadFileBytes(path), std::string(1, '\x04'));

  SYSTEMTIME t{};
  GetLocalTime(&t);
  TDateTime before = 0;
  // Passing 0 milliseconds rounds the time down to the second, so the stamps made below should not
  // come before it.
  ASSERT_TRUE(TryMakeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0, before));
  // The third argument is the memory size and the fifth the CPU loading, which is not the order in
  // the file. The mean load is (12.5 + 50.0) / 2 = 31.25.
  AppendStatsRecord(0, 0, 123456789u, 0, 12.5, 0, path);
  AppendStatsRecord(0, 0, 0xF0000000u, 0, 50.0, 0, path);
  ASSERT_EQ(ReadFileBytes(path).size(), 1u + 2 * 40);

  TStatsSummary summary;
  AggregateStatsLog(summary, path);
  EXPECT_EQ(summary.Count, 2u);
  EXPECT_EQ(summary.MaxMemorySize, 0xF0000000u);
  EXPECT_EQ(summary.MinMemorySize, 123456789u);
  EXPECT_DOUBLE_EQ(static_cast<double>(summary.MeanCpuLoading), 31.25);
  // Stamped now, in local time (within a minute of the test's clock).
  EXPECT_GE(summary.FirstMoment, before - 1.0 / 86400);
  // TDateTime counts in days, so 60.0 / 86400 is one minute.
  EXPECT_LE(summary.LastMoment - before, 60.0 / 86400);
}

// A log whose last sample was cut (a full disk, a run ended while writing)
// or that lost its version byte: the next sample goes where a reader looks
// for it, and every whole sample before it stays.
TEST(StatsUtil, AppendAfterACutSampleStartsOnASampleBoundary) {
  // The first string is 1 + 80 = 81 bytes and the second a bare 40-byte sample. Cut after 17 bytes
  // the file has 98 bytes, cut after 39 it has 120; either way the new sample has to begin at
  // offset 81 and the file to end at 121.
  const std::string two = LogBytes(4, {ThreeSamples[0], ThreeSamples[1]});
  const std::string third = LogBytes(4, {ThreeSamples[2]}).substr(1);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Kept;  // the bytes before the new sample
    uint32_t Count;
    // The new sample has latency 7, so 30 shows that the older samples still count, and 7 that the
    // new one stands alone.
    int32_t MaxAvgLatency;
  } cases[] = {
      {"a sample cut after 17 bytes", two + third.substr(0, 17), two, 3, 30},
      {"a sample cut after 39 bytes", two + third.substr(0, 39), two, 3, 30},
      {"whole samples", two, two, 3, 30},
      {"no version byte", "", "\x04", 1, 7},
  };
  for (const auto& c : cases) {
    TTempFolder folder;
    const std::wstring path = folder.File(L"StatsLog.dat");
    WriteFileBytes(path, c.Bytes);
    AppendStatsRecord(7, 8, 99u, 1.5, 2.5, 3u, path);
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 1u + c.Count * 40) << c.Name;
    EXPECT_EQ(bytes.substr(0, c.Kept.size()), c.Kept) << c.Name;
    TStatsSummary summary;
    AggregateStatsLog(summary, path);
    EXPECT_EQ(summary.Count, c.Count) << c.Name;
    EXPECT_EQ(summary.MaxAvgLatency, c.MaxAvgLatency) << c.Name;
    EXPECT_EQ(summary.LastSourceTrafficSize, 3u) << c.Name << ": the new sample is read whole";
  }
}

// AppendStatsRecord does not create a log, so ResetStatsLog has to come first; that one creates
// the file but not a missing folder.
TEST(StatsUtil, AppendWithoutALogRaises) {
  TTempFolder folder;
  const std::wstring path = folder.File(L"StatsLog.dat");
  EXPECT_THROW(AppendStatsRecord(0, 0, 1, 0, 1, 0, path), EFilerError);
  EXPECT_THROW(ResetStatsLog(folder.File(L"missing\\StatsLog.dat")), EFilerError);
}

// The end-to-end tests shorten the five minutes between samples through
// the environment; only a plain number from a second up is taken.
TEST(StatsUtil, SampleIntervalFromTheEnvironment) {
  // The variable can shorten the interval but not lengthen it: 299999 is taken, 900000 gives
  // 300000. A sign or trailing letters refuse the whole text instead of using its digits, and so
  // does a number too large for 32 bits.
  const struct {
    const wchar_t* Text;
    uint32_t Interval;
  } cases[] = {
      {L"", 300000},      {L"2000", 2000},     {L"1000", 1000},  {L"999", 300000},
      {L"0", 300000},     {L"-2000", 300000},  {L"2000ms", 300000}, {L"299999", 299999},
      {L"300000", 300000}, {L"900000", 300000}, {L"4294967296000", 300000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatsSampleIntervalFrom(c.Text), c.Interval) << testing::PrintToString(std::wstring(c.Text));
  SetEnvironmentVariableW(L"VEL_STATS_SAMPLE_MS", L"1500");
  EXPECT_EQ(StatsSampleIntervalVariable(), L"1500");
  // Passing nullptr removes the variable, which also keeps 1500 from reaching later tests in this
  // process. Unset reads as empty text, and the table above maps that to 300000.
  SetEnvironmentVariableW(L"VEL_STATS_SAMPLE_MS", nullptr);
  EXPECT_EQ(StatsSampleIntervalVariable(), L"");
}

}  // namespace
