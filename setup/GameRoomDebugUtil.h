// GameRoomDebugUtil: TClientDebug, the setup's process logger: a TBaseDebug
// with a size limit of 5000000 bytes (10000000 in verbose mode) and an
// exception report file for each of the first 20 exceptions of the
// process, written into the folder "Except" beside the program:
//   <report folder><unix time>[_<n>]build13rev69291src<source number>.xpt
// holding the UTF-8 log lines of the levels "Exception", "Unhandled
// Exception" and "Exception Stack" collected since the last report, the
// memory report and the build line.
//
// Threads: any thread logs; the report text is kept under the logger's own
// lock (LineWritten and ExceptionLogged run under it), the report counter is
// interlocked. A report that cannot be written is lost; nothing raises.
// Lifetime: made by RunSetup as the global logger; freed by FreeClientDebug
// at program end, after everything else of the setup has ended.
#pragma once

#include <cstdint>
#include <string>

#include "common/DebugUtil.h"

class TClientDebug : public TBaseDebug {
 public:
  TClientDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen);

  // Id of the thread that made the logger.
  uint32_t StartThread() const { return FStartThread; }
  // Part of the report file name; 0 in the setup.
  int32_t SourceNumber = 0;

  int64_t MaxFileSize() override;

 protected:
  void LineWritten(TBaseDebugLevel level, const std::wstring& text, const std::wstring& line,
                   TDateTime time) override;
  void ExceptionLogged(bool noReport, bool memoryError) override;
  // Appends "AppState=<n>\r\n" while the application object exists.
  virtual void GetAppStateText(std::wstring& text);
  // The program's folder with a trailing backslash.
  virtual void GetReportBaseFolder(std::wstring& folder);
  // Seconds since 1970 used in the report file name.
  virtual int64_t ReportTime();

 private:
  void WriteReportFile();

  uint32_t FStartThread;
  std::string FReportText;
};

// The application object's state number, asked by the exception reports;
// false while no application object exists. Set by the application object
// of installer mode; none by default.
using TAppStateQuery = bool (*)(int32_t& state);
void SetAppStateQuery(TAppStateQuery query);

// Exception reports made so far by this process (all loggers).
int32_t ClientDebugReportCount();
// Tests only: starts the count again.
void ResetClientDebugReportCountForTest();

// The setup's process logger made by CreateClientDebug, or null.
TClientDebug* ClientDebug();
// Makes the global logger on the file (the setup's ".log" path).
TClientDebug* CreateClientDebug(const std::wstring& fileName);
// Frees it (program end).
void FreeClientDebug();
