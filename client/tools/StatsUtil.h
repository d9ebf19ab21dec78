// StatsUtil: the connection statistics log "StatsLog.dat" beside the
// program and its summary. The main window summarises the previous run's
// log once when it is created (AggregateStatsLog), keeps the summary for the
// statistics report it sends to the game site, starts a fresh log
// (ResetStatsLog) and appends one sample every five minutes while the
// client runs (AppendStatsRecord).
//
// The file: one version byte (4 for files written now), then the samples
// back to back, 40 bytes each (32 below version 4, without the speed), all
// numbers little-endian, floats IEEE 754:
//   0 Moment (8, days since 1899-12-30, local time)  8 AvgLatency (4)
//   12 PingTime (4, negative: a failed ping)         16 CpuLoading (8)
//   24 MemorySize (4)  28 SourceTrafficSize (4)      32 Speed (8, version 4)
//
// Contracts: AggregateStatsLog never raises. A file that ends inside a
// sample is summarised up to its last whole sample; a file with an unknown
// version (0, or above 4) or without its version byte gives a summary of
// zeros. ResetStatsLog and AppendStatsRecord raise EFilerError when the
// file cannot be created or opened and the stream's error when a write
// fails; the caller's handling applies.
//
// RegisterClientFormStatsLog fills the main window's statistics log slots
// (BaseClientFrm) with these routines; the program block calls it once
// before the main window is created.
//
// Threads: user-interface thread (the main window's creation and its
// quality timer); the routines keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/Streams.h"

constexpr uint8_t StatsLogVersion = 4;

// One sample as the file holds it, in file order.
#pragma pack(push, 1)
struct TStatsRecordData {
  double Moment;
  int32_t AvgLatency;
  int32_t PingTime;
  double CpuLoading;
  uint32_t MemorySize;
  uint32_t SourceTrafficSize;
  double Speed;  // version 4 and later
};
#pragma pack(pop)
static_assert(sizeof(TStatsRecordData) == 40);
static_assert(offsetof(TStatsRecordData, CpuLoading) == 16);
static_assert(offsetof(TStatsRecordData, MemorySize) == 24);
static_assert(offsetof(TStatsRecordData, Speed) == 32);
// The size of one sample in a file of that version.
constexpr int32_t StatsRecordSize(uint8_t version) {
  return version < 4 ? static_cast<int32_t>(offsetof(TStatsRecordData, Speed))
                     : static_cast<int32_t>(sizeof(TStatsRecordData));
}
static_assert(StatsRecordSize(3) == 32 && StatsRecordSize(4) == 40);

// One sample.
class TStatsRecord : public TObject {
 public:
  TDateTime Moment = 0;
  int32_t AvgLatency = 0;
  int32_t PingTime = 0;  // negative: the ping failed
  double Speed = 0;
  double CpuLoading = 0;  // percent of all processors
  uint32_t MemorySize = 0;  // working set in bytes, the low 32 bits
  uint32_t SourceTrafficSize = 0;

  // The 40 bytes of the sample in file order.
  void Save(TStream& stream) const;
  // One sample of a file of that version (32 bytes below 4, Speed 0);
  // raises EReadError when the stream ends first.
  void Load(TStream& stream, uint8_t version);
};

// The summary of one log; the caller owns it.
struct TStatsSummary {
  TDateTime FirstMoment = 0;
  TDateTime LastMoment = 0;
  uint32_t Count = 0;
  int32_t MaxAvgLatency = 0, MinAvgLatency = 0;
  long double MeanAvgLatency = 0;
  int32_t MaxPingTime = 0;  // every ping, failed ones included
  int32_t MinPingTime = 0;  // successful pings; 2147483647 when none came first
  long double MeanPingTime = 0;  // over the successful pings
  double MaxSpeed = 0, MinSpeed = 0;
  long double MeanSpeed = 0;
  double MaxCpuLoading = 0, MinCpuLoading = 0;
  long double MeanCpuLoading = 0;
  uint32_t MaxMemorySize = 0, MinMemorySize = 0;
  long double MeanMemorySize = 0;
  uint32_t LastSourceTrafficSize = 0;
};

// "StatsLog.dat" in the program's folder.
std::wstring StatsLogFileName();

// Creates the log anew (an existing one is truncated) holding only the
// version byte 4.
void ResetStatsLog(const std::wstring& path = StatsLogFileName());
// Appends one sample stamped with the current local date and time to the
// existing log, after its last whole sample (a part of a sample at the end
// is dropped; an empty log gets its version byte first).
void AppendStatsRecord(int32_t avgLatency, int32_t pingTime, uint32_t memorySize, double speed,
                       double cpuLoading, uint32_t sourceTrafficSize,
                       const std::wstring& path = StatsLogFileName());
// The summary of the log (all zero without one); never raises.
void AggregateStatsLog(TStatsSummary& summary, const std::wstring& path = StatsLogFileName());
// The summary of the log's bytes (the version byte first).
void AggregateStatsBytes(TStream& stream, TStatsSummary& summary);

// The summary as the main window's statistics report keeps it.
struct TStatsReportSummary;
void CopyStatsSummary(const TStatsSummary& summary, TStatsReportSummary& report);
// The main window's log slots: aggregate, reset and append on
// StatsLogFileName (speed, latency, ping and traffic 0), every five
// minutes unless the environment variable VEL_STATS_SAMPLE_MS asks for a
// shorter interval (the end-to-end tests' hook).
void RegisterClientFormStatsLog();
// The variable's text (empty when unset or too long) and the interval it
// gives: a whole number of milliseconds from 1000 up to the usual interval;
// anything else gives the usual interval.
std::wstring StatsSampleIntervalVariable();
uint32_t StatsSampleIntervalFrom(const std::wstring& text);
