/*
 * Turns the main window's data and timer events into results without touching a window. The report
 * half is a chain: BuildStatsReportUrl formats its values through Num, Float and UnixOf, while the
 * nick has an encoder of its own. The access probe is a state machine driven in turns by Tick,
 * which marks a request as pending, and Answered, which clears that mark and picks the next stage.
 * The rest covers chat modes, the sampling test, and adapters that give the event queue and the
 * send-logs unit access to the client.
 */
#include "client/shell/ClientFormServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "client/shell/ClientUtils.h"
#include "client/shell/Common.h"
#include "client/shell/EngineRequests.h"
#include "common/DebugUtil.h"
#include "common/OSUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "net/EncodingUtil.h"

namespace {

std::wstring Num(int64_t value) { return std::to_wstring(value); }

std::wstring Float(long double value, int precision) {
  return EncodeReportText(FormatReportFloat(value, precision));
}

std::wstring UnixOf(TDateTime local) {
  return Num(DateTimeToUnix(local));
}

}  // namespace

std::wstring FormatReportFloat(long double value, int precision) {
  // The C library's printf of this tool chain knows no long double.
  const double v = static_cast<double>(value);
  char text[128];
  // The sign and the fraction do not count as digits. A whole part of 0 is taken as one digit,
  // because log10(0) has no finite value; 1234.5 gives floor(3.09) + 1 = 4.
  const long double whole = std::fabs(std::trunc(value));
  const int digits = whole < 1 ? 1 : static_cast<int>(std::floor(std::log10(whole))) + 1;
  if (digits > precision) {
    // The E format counts digits after the point, so precision - 1 keeps precision significant
    // digits in all: 1e15 at precision 15 has 16 digits and becomes "1.00000000000000E+15".
    std::snprintf(text, sizeof text, "%.*E", precision - 1, v);
  } else {
    // Rounded to the significant digits first, then to two decimals.
    const int decimals = std::min(2, precision - digits);
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    // Pads back to two decimals when the precision left room for fewer. 123456789012345 at
    // precision 15 leaves 0 decimals, so printf writes no point, and "." and "00" are added.
    if (decimals < 2) {
      std::string s = text;
      if (decimals == 0) s += ".";
      s.append(static_cast<size_t>(2 - decimals), '0');
      return std::wstring(s.begin(), s.end());
    }
  }
  std::string s = text;
  return std::wstring(s.begin(), s.end());
}

// Converting to the single-byte code page first makes a Cyrillic letter one escape, such as "%DF"
// for "Я", where UTF-8 would give two.
std::wstring EncodeReportText(const std::wstring& text) {
  return Utf8ToText(PercentEncodeSet(TextToCodePage(1251, text), TByteSet()));
}

namespace {

// The nick is the one value the player chose: its "&", "=", "+", "%" and
// "#" would end or change the query, so they are percent-encoded too.
std::wstring EncodeReportNick(const std::wstring& nick) {
  TByteSet reserved;
  for (unsigned char c : std::string("&=+%#")) reserved.set(c);
  return Utf8ToText(PercentEncodeSet(TextToCodePage(1251, nick), reserved));
}

}  // namespace

std::wstring BuildStatsReportUrl(const TStatsReportInput& in) {
  const TStatsReportSummary& s = in.Summary;
  // Bytes per megabyte: a memory size of 1572864 is reported as "1.50".
  const long double mb = 1048576.0L;
  // Each name carries its own separators, and the list order is the URL order. The first two
  // entries also finish the path: ProjectId 5 and StartCounter 12 append "l5.php?sc=12" to Server.
  const std::vector<std::pair<const wchar_t*, std::wstring>> values = {
      {L"l", Num(in.ProjectId)},
      {L".php?sc=", Num(in.StartCounter)},
      {L"&lpc=", L"0"},
      {L"&upc=", L"0"},
      {L"&f=", L""},
      {L"&ov=", Num(in.WindowsVersion)},
      {L"&dl=", Num(in.LocaleId)},
      {L"&t=", Num(in.TimeZoneBias)},
      {L"&i=", L""},
      {L"&n=", EncodeReportNick(in.Nick)},
      {L"&fm=", UnixOf(s.FirstMoment)},
      {L"&lm=", UnixOf(s.LastMoment)},
      {L"&rc=", Num(s.Count)},
      {L"&mxl=", Num(s.MaxAvgLatency)},
      {L"&mil=", Num(s.MinAvgLatency)},
      {L"&avl=", Float(s.MeanAvgLatency, 18)},
      {L"&mxts=", Float(s.MaxSpeed, 18)},
      {L"&mits=", Float(s.MinSpeed, 18)},
      {L"&avts=", Float(s.MeanSpeed, 18)},
      {L"&mxpt=", Num(s.MaxPingTime)},
      {L"&mipt=", Num(s.MinPingTime)},
      {L"&avpt=", Float(s.MeanPingTime, 18)},
      {L"&mxcl=", Float(s.MaxCpuLoading, 15)},
      {L"&micl=", Float(s.MinCpuLoading, 15)},
      {L"&avcl=", Float(s.MeanCpuLoading, 18)},
      {L"&mxms=", Float(s.MaxMemorySize / mb, 18)},
      {L"&mims=", Float(s.MinMemorySize / mb, 18)},
      {L"&avms=", Float(s.MeanMemorySize / mb, 18)},
      {L"&ds=", Num(s.LastSourceTrafficSize)},
      {L"&md=", Num(in.TechWorldId)},
      {L"&cv=", in.VersionText},
      {L"&ui=", in.VolumeIdText},
      {L"&wi=", Num(in.GameWorldId)},
  };
  std::wstring url = in.Server;
  for (const auto& [name, value] : values) url += name + value;
  // This adds a second "wi" after the numeric one from the list, so the order of the two matters
  // to whoever reads the query.
  if (in.SeveralDomains) url += L"&wi=" + in.ShortName;
  return url;
}

// ---------------------------------------------------------------- TAccessProbe

bool TAccessProbe::Tick(THttpAntiBlock& antiBlock) {
  // Every tick restores the long interval, even while a probe waits, so the short one set by
  // Answered lasts for a single tick.
  Interval = IntervalMs;
  // Only one probe is out at a time; ticks are refused, with antiBlock left untouched, until
  // Answered clears Pending.
  if (Pending) return false;
  antiBlock = Stage == 1 ? THttpAntiBlock::On : THttpAntiBlock::Off;
  Pending = true;
  return true;
}

void TAccessProbe::SetStage(int32_t stage) {
  Stage = stage;
  GlobalDebug().Debug(L"### SetInetAccessCheckingMode = " + std::to_wstring(stage));
}

// Must follow a Tick that returned true, as the answer is judged by the stage that request was
// sent in. A client that gets through only by proxy goes: stage 0 fails, type 1; stage 1 succeeds,
// type 4; stage 2 fails directly, type 4 stays and the timer stops.
void TAccessProbe::Answered(bool success) {
  Pending = false;
  auto problem = [this](int32_t type) {
    if (SetProblemType) SetProblemType(type);
  };
  switch (Stage) {
    case 0:
      if (success) {
        problem(3);
        TimerEnabled = false;
      } else {
        // Tick has just set three minutes; without this the proxy attempt would wait that long
        // instead of 300 ms.
        Interval = FirstIntervalMs;
        SetStage(1);
        problem(1);
      }
      break;
    case 1:
      if (success) {
        Interval = FirstIntervalMs;
        problem(4);
        // The proxy works, but the direct failure may have been momentary, so stage 2 asks
        // directly once more before the result stands.
        SetStage(2);
      } else {
        problem(0);
        SetStage(0);
        TimerEnabled = false;
      }
      break;
    default:
      if (success) {
        // The direct route has recovered, so type 3 replaces the 4 set in stage 1.
        problem(3);
      } else if (!GetProblemType || GetProblemType() != 4) {
        problem(0);
        SetStage(0);
      }
      TimerEnabled = false;
      break;
  }
}

// ---------------------------------------------------------------- chat modes, sampler

int32_t ToggleChatMode(int32_t current, int32_t key) {
  // Pressing the key of the current mode returns to 0, while the other key switches straight over:
  // mode 1 with key 3 gives 2.
  const int32_t mode = key == 3 ? 2 : 1;
  return current == mode ? 0 : mode;
}

bool ChatPanelHeightFor(const std::wstring& heights, int32_t mode, int32_t& height) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  // Empty parts are kept so that positions still match modes: "200;;360" has three parts, and only
  // mode 1 fails. On every false return height keeps its old value.
  for (;;) {
    const size_t at = heights.find(L';', start);
    parts.push_back(heights.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) break;
    start = at + 1;
  }
  if (parts.size() <= 2 || mode < 0 || mode > 2) return false;
  const std::wstring& part = parts[static_cast<size_t>(mode)];
  if (part.empty()) return false;
  size_t used = 0;
  try {
    const long value = std::stol(part, &used, 10);
    // stol stops at the first character it cannot use: "36px" leaves used at 2 of 4, so the part
    // is refused.
    if (used != part.size()) return false;
    height = static_cast<int32_t>(value);
  } catch (const std::exception&) {
    // stol throws when there is no number or it does not fit a long.
    return false;
  }
  return true;
}

bool StatsSampleDue(DWORD now, DWORD last, DWORD interval) {
  // The unsigned difference stays right when the counter wraps: last 0xFFFFFF00 and now 0x100 give
  // 512.
  return static_cast<DWORD>(now - last) >= interval;
}

// ---------------------------------------------------------------- protocol commands

TProcessProtocolCommandEvent::TProcessProtocolCommandEvent(
    std::wstring command, std::function<bool()> inPump,
    std::function<void(const std::wstring&)> run)
    : Command(std::move(command)), FInPump(std::move(inPump)), FRun(std::move(run)) {}

void TProcessProtocolCommandEvent::Fire(uint8_t& disposition) {
  // Without an FInPump callback the event runs at once. While the pump is active the command is
  // neither logged nor run, so posting it again repeats nothing.
  if (FInPump && FInPump()) {
    disposition = edPostAgain;
    return;
  }
  GlobalDebug().Debug(Command, L"ProcessFire:");
  if (FRun) FRun(Command);
}

// ---------------------------------------------------------------- TClientSendLogsShell

int32_t TClientSendLogsShell::ExecuteWebUrlRequest(const std::wstring& url,
                                                   const std::string& method,
                                                   const std::string& postData,
                                                   TStream& response) {
  TWebUrlRequestParams params;
  ResetWebUrlRequestParams(params);
  params.Url = url;
  params.Method = method.empty() ? std::wstring(L"GET") : Utf8ToText(method);
  params.PostData = postData;
  params.ResponseStream = &response;
  // The single-file sender asks from its own thread: it must not pump the
  // user-interface thread's messages while it waits, and waits two minutes
  // at most.
  if (GetCurrentThreadId() != GetMainThreadId()) {
    const DWORD start = GetTickCount();
    params.KeepWaiting = [start] {
      Sleep(10);
      // The unsigned subtraction survives a wrap of the tick count during the wait; returning
      // false ends the waiting.
      return GetTickCount() - start < 120000;
    };
  }
  ::ExecuteWebUrlRequest(params);
  return params.StatusCode;
}

// AppSettings() is null outside the span that ClientMain sets up, so this getter and those below
// then answer an empty text.
std::wstring TClientSendLogsShell::GetSendLogsUrlTemplate() {
  return AppSettings() ? AppSettings()->GetSendLogsUrlTemplate() : std::wstring();
}

std::wstring TClientSendLogsShell::GetCheckUrlTemplate() {
  return AppSettings() ? AppSettings()->GetCheckUrlTemplate() : std::wstring();
}

std::wstring TClientSendLogsShell::GetVersionText() {
  return AppSettings() ? AppSettings()->GetVersionText() : std::wstring();
}

std::wstring TClientSendLogsShell::GetCurrentShortName() {
  return AppSettings() ? AppSettings()->GetCurrentShortName() : std::wstring();
}

std::wstring TClientSendLogsShell::LastNick() {
  return AppSettings() ? AppSettings()->LastMyNick : std::wstring();
}

std::wstring TClientSendLogsShell::LogHash() {
  return AppSettings() ? AppSettings()->LogHash : std::wstring();
}

void TClientSendLogsShell::SetLogHash(const std::wstring& hash) {
  // Without a settings object the new hash is dropped silently.
  if (AppSettings()) AppSettings()->SetLogHash(hash);
}

std::wstring TClientSendLogsShell::DataFolder() { return GetDataFolder(); }

int TClientSendLogsShell::ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                                         UINT flags) {
  return ShowClientMessageBox(text, caption, flags);
}

void TClientSendLogsShell::ShowSendLogsDialog(const std::wstring& nick, bool sendAtOnce) {
  ::ShowSendLogsDialog(*this, vcl::Application ? vcl::Application->MainForm() : nullptr, nick,
                       sendAtOnce);
}

void TClientSendLogsShell::ProcessMessages() {
  if (AppSettings()) AppSettings()->HandleMessageOnce();
}
