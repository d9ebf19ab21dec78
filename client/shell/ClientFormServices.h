// ClientFormServices: the logic of the main window's services that runs
// without a window: the connection-statistics report URL, the access probe
// that decides whether the client needs its anti-block proxy, the chat
// panel modes, the protocol-command event and the send-logs unit's view of
// the client (TClientSendLogsShell). The main window
// (BaseClientFrm) runs them on its timers.
//
// Threads: user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "client/services/SendLogsFrm.h"
#include "common/DateTimeConvert.h"
#include "common/ThreadEvents.h"
#include "net/TransportUtil.h"

// The previous run's connection statistics as the report sends them (the
// statistics log's summary, field for field).
struct TStatsReportSummary {
  TDateTime FirstMoment = 0;
  TDateTime LastMoment = 0;
  uint32_t Count = 0;
  int32_t MaxAvgLatency = 0, MinAvgLatency = 0;
  long double MeanAvgLatency = 0;
  int32_t MaxPingTime = 0, MinPingTime = 0;
  long double MeanPingTime = 0;
  double MaxSpeed = 0, MinSpeed = 0;
  long double MeanSpeed = 0;
  double MaxCpuLoading = 0, MinCpuLoading = 0;
  long double MeanCpuLoading = 0;
  uint32_t MaxMemorySize = 0, MinMemorySize = 0;
  long double MeanMemorySize = 0;
  uint32_t LastSourceTrafficSize = 0;
};

// Everything the report URL is made of.
struct TStatsReportInput {
  std::wstring Server;  // the domain's "SendStatsServer" template
  int32_t ProjectId = 0;
  int32_t StartCounter = 0;  // before this start
  uint32_t WindowsVersion = 0;  // GetVersion
  uint32_t LocaleId = 0;  // GetUserDefaultLCID
  int32_t TimeZoneBias = 0;  // minutes
  std::wstring Nick;
  TStatsReportSummary Summary;
  int32_t TechWorldId = 0;
  std::wstring VersionText;
  std::wstring VolumeIdText;
  int32_t GameWorldId = 0;
  bool SeveralDomains = false;
  std::wstring ShortName;  // of the current domain
};

// The report URL: the 33 values in their fixed order and formats.
std::wstring BuildStatsReportUrl(const TStatsReportInput& input);
// Fixed-point with 2 decimals and "." (scientific notation when the whole
// part has more digits than precision), as the report writes floats.
std::wstring FormatReportFloat(long double value, int precision);
// Code page 1251, then bytes above 0x7F and below 0x21 percent-encoded.
std::wstring EncodeReportText(const std::wstring& text);

// The access probe: a direct request for the probe URL, then one through
// the anti-block proxy rules when that failed, then a direct one again.
// The outcome is the settings' access problem type (3 direct works, 4 only
// the proxy works, 0 neither, 1 while trying the proxy).
class TAccessProbe {
 public:
  static constexpr uint32_t FirstIntervalMs = 300;
  static constexpr uint32_t IntervalMs = 180000;

  // The probe timer's state (the window's timer follows it).
  uint32_t Interval = FirstIntervalMs;
  bool TimerEnabled = true;
  int32_t Stage = 0;
  bool Pending = false;

  std::function<void(int32_t problemType)> SetProblemType;
  std::function<int32_t()> GetProblemType;

  // A timer tick: false when a probe is still waiting; else the request to
  // send, with the anti-block choice of this stage (on only in stage 1),
  // and the probe is pending.
  bool Tick(THttpAntiBlock& antiBlock);
  // The probe's answer: success = status 200 with a body.
  void Answered(bool success);

 private:
  void SetStage(int32_t stage);
};

// F7 (key 2) and F8 (key 3): the next chat panel mode.
int32_t ToggleChatMode(int32_t current, int32_t key);
// The height of a mode (0, 1, 2) in a "200;1;360" text; false when the text
// has no more than two parts or the part is not a number.
bool ChatPanelHeightFor(const std::wstring& heights, int32_t mode, int32_t& height);
// Whether a statistics sample is due (interval ms since the last; wrap-safe).
constexpr DWORD StatsSampleIntervalMs = 300000;
bool StatsSampleDue(DWORD now, DWORD last, DWORD interval = StatsSampleIntervalMs);

// A protocol command handed over by a later start. It waits while the
// engine's message pump runs (posted again) and then runs the action once.
class TProcessProtocolCommandEvent : public TThreadEvent {
 public:
  TProcessProtocolCommandEvent(std::wstring command, std::function<bool()> inPump,
                               std::function<void(const std::wstring&)> run);
  void Fire(uint8_t& disposition) override;
  std::wstring ClassName() const override { return L"TProcessProtocolCommandEvent"; }

  const std::wstring Command;

 private:
  std::function<bool()> FInPump;
  std::function<void(const std::wstring&)> FRun;
};

// The bug report's and the log check's view of the client: the engine's
// synchronous request, the settings' templates and values, the data
// folder, the dialog over the main window.
class TClientSendLogsShell : public TSendLogsShell {
 public:
  int32_t ExecuteWebUrlRequest(const std::wstring& url, const std::string& method,
                               const std::string& postData, TStream& response) override;
  std::wstring GetSendLogsUrlTemplate() override;
  std::wstring GetCheckUrlTemplate() override;
  std::wstring GetVersionText() override;
  std::wstring GetCurrentShortName() override;
  std::wstring LastNick() override;
  std::wstring LogHash() override;
  void SetLogHash(const std::wstring& hash) override;
  std::wstring DataFolder() override;
  int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) override;
  void ShowSendLogsDialog(const std::wstring& nick, bool sendAtOnce) override;
  void ProcessMessages() override;
};
