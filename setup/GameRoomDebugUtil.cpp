/*
 * Adds crash reporting to the setup's log. LineWritten passes each line on to the base logger and
 * gathers the exception lines in FReportText. ExceptionLogged then adds the state, memory and
 * build text, and has WriteReportFile put the whole on disk. FReportText is emptied when a report
 * ends, written or not, so the next one starts with its own lines. The report counter and the
 * state query are atomics shared by the loggers of the process, while SetupLogger owns the global
 * one.
 */
#include "setup/GameRoomDebugUtil.h"

#include <windows.h>

#include <atomic>
#include <memory>

#include "common/DateTimeConvert.h"
#include "common/Exceptions.h"
#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ProductVersion.h"
#include "common/StringLists.h"
#include "common/TextConvert.h"

namespace {

constexpr int32_t SetupBuild = VEL_VERSION_BUILD;
constexpr int32_t SetupRevision = VEL_VERSION_REVISION;
constexpr int32_t MaxReports = 20;
constexpr int MaxNameTries = 9;  // "_0" to "_8" after the plain name

std::atomic<int32_t> ReportCounter{0};
std::atomic<TAppStateQuery> AppStateQuery{nullptr};
std::unique_ptr<TClientDebug> SetupLogger;

}  // namespace

void SetAppStateQuery(TAppStateQuery query) { AppStateQuery = query; }
int32_t ClientDebugReportCount() { return ReportCounter.load(); }
void ResetClientDebugReportCountForTest() { ReportCounter = 0; }

TClientDebug::TClientDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen)
    : TBaseDebug(fileName, makeGlobal, keepOpen), FStartThread(GetCurrentThreadId()) {}

int64_t TClientDebug::MaxFileSize() { return Verbose ? 10000000 : 5000000; }

void TClientDebug::LineWritten(TBaseDebugLevel level, const std::wstring& text,
                               const std::wstring& line, TDateTime time) {
  TBaseDebug::LineWritten(level, text, line, time);
  if (level != dlException && level != dlUnhandledException && level != dlExceptionStack)
    return;
  // The break goes before a line, not after it, so the report has no empty last line.
  if (!FReportText.empty()) FReportText += "\r\n";
  FReportText += TextToUtf8(line);
}

void TClientDebug::GetAppStateText(std::wstring& text) {
  int32_t state = 0;
  // Loaded once, so the null test and the call use the same pointer even if SetAppStateQuery
  // changes it in between.
  TAppStateQuery query = AppStateQuery.load();
  if (query && query(state)) text += L"AppState=" + std::to_wstring(state) + L"\r\n";
}

void TClientDebug::GetReportBaseFolder(std::wstring& folder) { folder = GetExeFolder(); }

int64_t TClientDebug::ReportTime() { return GetUnixTimeNow(); }

void TClientDebug::ExceptionLogged(bool noReport, bool memoryError) {
  try {
    std::wstring text;
    // A state query that throws costs only the AppState line; the rest of the report is still
    // made.
    try {
      GetAppStateText(text);
    } catch (...) {
    }
    // Counted before noReport and the limit are looked at, so an exception without a file also
    // uses up one of the 20. The 21st gets count 21 and writes nothing.
    int32_t count = ++ReportCounter;
    TUnicodeStringList memory;
    GetMemoryReport(memory);
    text += memory.GetText() + L"\r\n";
    // The direct call at dlException puts the text into FReportText. LineWritten does not collect
    // dlMessage, so the Log call after it cannot add the text to the report again.
    LineWritten(dlException, text, text, 0);
    Log(dlMessage, text);
    TBaseDebug::ExceptionLogged(noReport, memoryError);
    std::wstring build = L"BuildId=" + std::to_wstring(SetupBuild) + L" Revision=" +
                         std::to_wstring(SetupRevision) + L" StThread=" +
                         std::to_wstring(FStartThread) + L" pid=" +
                         std::to_wstring(GetCurrentProcessId()) + L"." +
                         std::to_wstring(GetCurrentThreadId());
    LineWritten(dlException, build, build, 0);
    Log(dlMessage, build);
    if (FReportText.empty()) return;
    if (noReport || count > MaxReports) {
      FReportText.clear();
      return;
    }
    WriteReportFile();
  } catch (...) {
  }
  FReportText.clear();
}

void TClientDebug::WriteReportFile() {
  std::wstring base;
  GetReportBaseFolder(base);
  const std::wstring folder = IncludeTrailingSlash(IncludeTrailingSlash(base) + L"Except");
  const std::wstring time = std::to_wstring(ReportTime());
  const std::wstring suffix = L"build" + std::to_wstring(SetupBuild) + L"rev" +
                              std::to_wstring(SetupRevision) + L"src" +
                              std::to_wstring(SourceNumber) + L".xpt";
  std::wstring path = folder + time + suffix;
  // Each pass tests one name and prepares the next. If the plain name and "_0" exist, n=0 gives
  // "_0", n=1 gives "_1", and "_1" is used. If "_8" is taken too, n is 9 and the report is
  // dropped, so no existing report is overwritten.
  for (int n = 0; FileExistsTimed(path); ++n) {
    if (n >= MaxNameTries) return;
    path = folder + time + L"_" + std::to_wstring(n) + suffix;
  }
  ForceFolder(folder);
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file || FReportText.empty()) return;
  file->Write(FReportText.data(), static_cast<int32_t>(FReportText.size()));
}

TClientDebug* ClientDebug() { return SetupLogger.get(); }

TClientDebug* CreateClientDebug(const std::wstring& fileName) {
  // An earlier logger is destroyed once the new one is made, which ends the pointers ClientDebug
  // returned for it.
  SetupLogger = std::make_unique<TClientDebug>(fileName, true, false);
  return SetupLogger.get();
}

void FreeClientDebug() { SetupLogger.reset(); }
