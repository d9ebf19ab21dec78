/*
 * Appends timed samples to the statistics log and folds a log into one summary of extremes, means,
 * and first and last values. TStatsRecord converts between its fields and the packed file layout,
 * while TStatsAccumulator keeps running sums in the summary's Mean fields until Finish divides
 * them. AppendStatsRecord opens an existing log and raises when it cannot, so ResetStatsLog must
 * have made the file first. A summary of the old samples has to be taken before that reset, which
 * discards them. RegisterClientFormStatsLog hands these routines to the main window as callbacks.
 */
#include "client/tools/StatsUtil.h"

#include <windows.h>

#include <climits>
#include <memory>

#include "client/shell/BaseClientFrm.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"

namespace {

const wchar_t LogTag[] = L"StatsUtil:";

TDateTime LocalNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  TDateTime now = 0;
  TryMakeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, now);
  return now;
}

// Maxima and minima of the float measures also take a value that does not
// compare (a NaN on either side).
void TakeFloatExtremes(double value, double& max, double& min) {
  // Comparisons with NaN are false, so the negated tests let a NaN in and also let the next sample
  // replace it. With value > max a stored NaN would stay to the end.
  if (!(value <= max)) max = value;
  if (!(value >= min)) min = value;
}

// Adds one sample; the first one sets every extreme.
class TStatsAccumulator {
 public:
  explicit TStatsAccumulator(TStatsSummary& summary) : S(summary) {}

  void Add(const TStatsRecord& r) {
    if (S.Count == 0) {
      First(r);
    } else {
      if (r.AvgLatency > S.MaxAvgLatency) S.MaxAvgLatency = r.AvgLatency;
      if (r.AvgLatency < S.MinAvgLatency) S.MinAvgLatency = r.AvgLatency;
      if (r.PingTime > S.MaxPingTime) S.MaxPingTime = r.PingTime;
      // A failed ping enters MaxPingTime above but neither the minimum nor the sum. Pings of -1,
      // 40 and 60 give maximum 60, minimum 40 and mean 100 / (3 - 1) = 50.
      if (r.PingTime < 0) {
        ++FFailedPings;
      } else {
        if (r.PingTime < S.MinPingTime) S.MinPingTime = r.PingTime;
        S.MeanPingTime += r.PingTime;
      }
      TakeFloatExtremes(r.Speed, S.MaxSpeed, S.MinSpeed);
      TakeFloatExtremes(r.CpuLoading, S.MaxCpuLoading, S.MinCpuLoading);
      if (r.MemorySize > S.MaxMemorySize) S.MaxMemorySize = r.MemorySize;
      if (r.MemorySize < S.MinMemorySize) S.MinMemorySize = r.MemorySize;
      S.MeanAvgLatency += r.AvgLatency;
      S.MeanSpeed += r.Speed;
      S.MeanCpuLoading += r.CpuLoading;
      S.MeanMemorySize += r.MemorySize;
    }
    ++S.Count;
    S.LastMoment = r.Moment;
    S.LastSourceTrafficSize = r.SourceTrafficSize;
  }

  // The accumulators become means.
  void Finish() {
    if (S.Count == 0) return;
    S.MeanAvgLatency /= S.Count;
    S.MeanSpeed /= S.Count;
    S.MeanCpuLoading /= S.Count;
    S.MeanMemorySize /= S.Count;
    // FFailedPings cannot exceed Count, so the unsigned subtraction does not wrap; the test avoids
    // a zero divisor when every ping failed.
    if (S.Count > FFailedPings) S.MeanPingTime /= S.Count - FFailedPings;
  }

 private:
  void First(const TStatsRecord& r) {
    S.FirstMoment = r.Moment;
    S.MaxAvgLatency = S.MinAvgLatency = r.AvgLatency;
    S.MeanAvgLatency = r.AvgLatency;
    S.MaxPingTime = r.PingTime;
    if (r.PingTime < 0) {
      // Starting at the largest value lets the first successful ping become the minimum.
      S.MinPingTime = INT32_MAX;
      ++FFailedPings;
    } else {
      S.MinPingTime = r.PingTime;
      S.MeanPingTime = r.PingTime;
    }
    S.MaxSpeed = S.MinSpeed = r.Speed;
    S.MeanSpeed = r.Speed;
    S.MaxCpuLoading = S.MinCpuLoading = r.CpuLoading;
    S.MeanCpuLoading = r.CpuLoading;
    S.MaxMemorySize = S.MinMemorySize = r.MemorySize;
    S.MeanMemorySize = r.MemorySize;
  }

  TStatsSummary& S;
  uint32_t FFailedPings = 0;
};

}  // namespace

void TStatsRecord::Save(TStream& stream) const {
  // The initialisers follow TStatsRecordData, whose order is the file's, not the member order of
  // TStatsRecord. Swapping two of the same type would compile and corrupt the log.
  const TStatsRecordData data{Moment,     AvgLatency, PingTime, CpuLoading,
                              MemorySize, SourceTrafficSize, Speed};
  stream.WriteBuffer(&data, sizeof data);
}

void TStatsRecord::Load(TStream& stream, uint8_t version) {
  TStatsRecordData data{};
  // Below version 4 this fills only the first 32 bytes; the zeroed structure covers the rest.
  stream.ReadBuffer(&data, StatsRecordSize(version));
  Moment = data.Moment;
  AvgLatency = data.AvgLatency;
  PingTime = data.PingTime;
  CpuLoading = data.CpuLoading;
  MemorySize = data.MemorySize;
  SourceTrafficSize = data.SourceTrafficSize;
  Speed = version < 4 ? 0 : data.Speed;
}

std::wstring StatsLogFileName() { return GetExeFolder() + L"StatsLog.dat"; }

void ResetStatsLog(const std::wstring& path) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file) throw EFilerError(L"Cannot create file " + path);
  file->WriteBuffer(&StatsLogVersion, 1);
}

void AppendStatsRecord(int32_t avgLatency, int32_t pingTime, uint32_t memorySize, double speed,
                       double cpuLoading, uint32_t sourceTrafficSize, const std::wstring& path) {
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomWrite);
  if (!file) throw EFilerError(L"Cannot open file " + path);
  TStatsRecord record;
  record.Moment = LocalNow();
  record.AvgLatency = avgLatency;
  record.PingTime = pingTime;
  record.MemorySize = memorySize;
  record.Speed = speed;
  record.CpuLoading = cpuLoading;
  record.SourceTrafficSize = sourceTrafficSize;
  // A sample cut at the end (a full disk, a run ended while writing) is
  // dropped, so that the new one starts where a reader expects a sample; a
  // log that lost its version byte gets it again.
  const int64_t size = file->GetStreamSize();
  // The version byte is taken off before dividing. A size of 100 gives 99 / 40 = 2 whole samples
  // and end = 81, so 19 bytes are cut; a size of 1 gives end = 1 and cuts nothing.
  const int64_t whole = size > 0 ? (size - 1) / StatsRecordSize(StatsLogVersion) : 0;
  const int64_t end = size > 0 ? 1 + whole * StatsRecordSize(StatsLogVersion) : 0;
  if (end != size) file->SetSize(end);
  file->Seek(end, soBeginning);
  if (end == 0) file->WriteBuffer(&StatsLogVersion, 1);
  record.Save(*file);
}

void AggregateStatsBytes(TStream& stream, TStatsSummary& summary) {
  summary = TStatsSummary();
  TStatsAccumulator accumulator(summary);
  try {
    uint8_t version = 0;
    if (stream.Read(&version, 1) != 1) return;
    if (version == 0 || version > StatsLogVersion) {
      GlobalDebug().Error(L"unknown statistics log version " + std::to_wstring(version), LogTag);
      return;
    }
    // Only whole samples: a run that ended while writing leaves a part.
    const int64_t samples = (stream.GetStreamSize() - 1) / StatsRecordSize(version);
    TStatsRecord record;
    for (int64_t i = 0; i < samples; ++i) {
      record.Load(stream, version);
      accumulator.Add(record);
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
  // Runs after a caught read error too, so the samples added before it get real means instead of
  // bare sums.
  accumulator.Finish();
}

void AggregateStatsLog(TStatsSummary& summary, const std::wstring& path) {
  summary = TStatsSummary();
  // A missing log gives zeros silently; one that exists but does not open gives zeros and an error
  // entry.
  if (!FileExistsTimed(path)) return;
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomRead | fomShareReadWrite);
  if (!file) {
    GlobalDebug().Error(L"cannot open " + path, LogTag);
    return;
  }
  AggregateStatsBytes(*file, summary);
}

// Copies field by field between two separate types, so a measure added to the summary reaches the
// report only with a line here.
void CopyStatsSummary(const TStatsSummary& s, TStatsReportSummary& r) {
  r.FirstMoment = s.FirstMoment;
  r.LastMoment = s.LastMoment;
  r.Count = s.Count;
  r.MaxAvgLatency = s.MaxAvgLatency;
  r.MinAvgLatency = s.MinAvgLatency;
  r.MeanAvgLatency = s.MeanAvgLatency;
  r.MaxPingTime = s.MaxPingTime;
  r.MinPingTime = s.MinPingTime;
  r.MeanPingTime = s.MeanPingTime;
  r.MaxSpeed = s.MaxSpeed;
  r.MinSpeed = s.MinSpeed;
  r.MeanSpeed = s.MeanSpeed;
  r.MaxCpuLoading = s.MaxCpuLoading;
  r.MinCpuLoading = s.MinCpuLoading;
  r.MeanCpuLoading = s.MeanCpuLoading;
  r.MaxMemorySize = s.MaxMemorySize;
  r.MinMemorySize = s.MinMemorySize;
  r.MeanMemorySize = s.MeanMemorySize;
  r.LastSourceTrafficSize = s.LastSourceTrafficSize;
}

void RegisterClientFormStatsLog() {
  TClientFormStatsLog& log = ClientFormStatsLog();
  log.Aggregate = [](TStatsReportSummary& report) {
    TStatsSummary summary;
    AggregateStatsLog(summary);
    CopyStatsSummary(summary, report);
  };
  log.Reset = [] { ResetStatsLog(); };
  log.Append = [](uint32_t memorySize, double cpuLoading) {
    AppendStatsRecord(0, 0, memorySize, 0, cpuLoading, 0);
  };
  // The variable is read once, at registration; changing it later has no effect on the stored
  // interval.
  log.SampleInterval = StatsSampleIntervalFrom(StatsSampleIntervalVariable());
}

std::wstring StatsSampleIntervalVariable() {
  wchar_t value[16] = {};
  // On success the result is the length without the terminator. When the buffer is too small it is
  // the needed size with the terminator, at least 16 here, so the test below rejects a cut-off
  // value.
  const DWORD length = GetEnvironmentVariableW(L"VEL_STATS_SAMPLE_MS", value, 16);
  return length > 0 && length < 16 ? std::wstring(value, length) : std::wstring();
}

uint32_t StatsSampleIntervalFrom(const std::wstring& text) {
  // Digits only, at least 1000 and below the usual interval; anything else
  // (empty, a sign, a number too large to hold) keeps the five minutes.
  if (text.empty() || text.size() > 6) return StatsSampleIntervalMs;
  // Six digits reach at most 999999, so the sum cannot overflow. "1500" gives 1500, while "999"
  // and "15s" give the usual interval.
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return StatsSampleIntervalMs;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  return value >= 1000 && value < StatsSampleIntervalMs ? value : StatsSampleIntervalMs;
}
