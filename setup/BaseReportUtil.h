// BaseReportUtil: problem-report packs. TBaseReportCreator runs one request
// at a time as a state machine that the caller advances with Process on the
// main thread; TBaseReportThread writes the pack (a tar inside gzip) into
// the creator's memory stream: Report.txt, EquipmentStat.txt, then what the
// option bits ask for (drives, format settings, dumps, processes, memory,
// the log file, the settings file, services, the other logs, the extra
// files), each step followed by a progress report (10 in all).
//
// States: 0 idle, 1 requested, 2 waiting for CanStart, 3 thread running,
// 4 pack ready, 5 upload running, 6 finishing (events), then 0.
// Results: 0 failed or empty, 1 done, 2 cancelled (the pack is then empty).
//
// Threads: Start, Process, Cancel, SaveToFile and the finishing events run
// on the main thread; the thread writes the pack and calls Progress, so
// OnProgress runs on the report thread and must only store its values.
// Entry times are UTC seconds since 1970 (never negative).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/BaseObject.h"
#include "common/Streams.h"
#include "common/StringLists.h"
#include "common/ThreadUtil.h"
#include "setup/PackUtil.h"

constexpr uint16_t roLogFiles = 0x0002;
constexpr uint16_t roSystem = 0x0004;
constexpr uint16_t roProcesses = 0x0008;
constexpr uint16_t roServices = 0x0010;
constexpr uint16_t roNothing = 0x0020;
constexpr uint16_t roSettings = 0x0100;
constexpr uint16_t roLogFile = 0x0200;
constexpr uint16_t roMemInfo = 0x0400;
constexpr uint16_t roSave = 0x1000;
constexpr uint16_t roKeepInMemory = 0x2000;
constexpr uint16_t DefaultReportOptions = 0x033C;

class TBaseReportCreator;

class TBaseReportThread : public TThreadEx {
 public:
  // Made suspended; the creator calls Prepare, then Start.
  TBaseReportThread(TBaseReportCreator& creator, const std::string& equipment,
                    const TUnicodeStringList& extraLines, uint16_t options);
  ~TBaseReportThread() override;

  // On the caller's thread: Report.txt's lines (FillReport), then the extra
  // lines.
  void Prepare(const TUnicodeStringList& extraLines);
  // Asked to stop, or the creator's cancel flag is set.
  bool IsCancelled();

  // ---- virtual operations after those of the thread
  virtual void FillReport(TUnicodeStringList& lines);
  virtual void Collect();
  // The thread's name for debuggers and the log.
  virtual std::wstring ThreadClassName() const;

 protected:
  void Execute() override;
  void Run();
  void WriteFormatSettings(TUnicodeStringList& lines);
  // The dumps (".DMP", ".GRB") or the other "*.log" files of the log folder.
  void AddFolderFiles(bool dumpsOnly);

  TBaseReportCreator& FCreator;
  uint16_t FOptions;
  TAbstractArchiveCreator* FArchive = nullptr;
  TUnicodeStringList FLines;
  std::string FEquipment;
};

// Makes the (suspended) report thread of a request.
using TReportThreadClass = std::unique_ptr<TBaseReportThread> (*)(
    TBaseReportCreator& creator, const std::string& equipment,
    const TUnicodeStringList& extraLines, uint16_t options);

class TBaseReportCreator : public TObject {
 public:
  using TProgressEvent = std::function<void(int32_t step, int32_t total)>;

  explicit TBaseReportCreator(TReportThreadClass threadClass);
  // Frees a running thread (waiting up to 2000 ms) and the pack.
  ~TBaseReportCreator() override;

  // ---- main thread
  void Start(const TUnicodeStringList* extraLines, uint16_t options, uint32_t upload1,
             uint32_t upload2);
  void Process();
  void Cancel();
  // Folder empty: the log folder. False for an empty pack or a file that
  // cannot be made (logged).
  bool SaveToFile(const std::wstring& folder);

  // The class name its log lines carry as tag.
  virtual std::wstring CreatorClassName() const { return L"TBaseReportCreator"; }

  // ---- virtual operations, in order
  virtual bool CanStart() = 0;
  virtual void Starting() = 0;
  virtual void Finished(bool success) = 0;
  virtual int64_t Query64() = 0;
  virtual void Uploaded(uint32_t value1, uint32_t value2) = 0;
  virtual void BuildReportPackName(std::wstring& name);
  virtual void GetSettingsFile(std::wstring& path) = 0;
  virtual int32_t GetChannelId() = 0;
  virtual uint8_t GetChannel() = 0;
  virtual void GetPackPrefix(std::wstring& text) = 0;
  // Counter + 1, then OnProgress(counter, 10) (report thread).
  virtual void Progress();
  virtual void GetExtraFiles(TUnicodeStringList& files);

  // The folder of the process log (with a trailing backslash); the
  // program's folder when there is no log.
  static std::wstring GetReportLogFolder();
  // The "*.log" files of the log folder.
  void GetLogFiles(TUnicodeStringList& files);

  uint8_t State() const { return FState; }
  uint8_t Result() const { return FResult; }
  bool CancelRequested() const { return FCancel.load(); }
  TMemoryStream& Pack() { return FPack; }
  const std::string& Equipment() const { return FEquipment; }
  void SetEquipment(const std::string& text) { FEquipment = text; }

  TProgressEvent OnProgress;
  // Seams to the application (the report form sets them): whether the
  // application is closing (drops a request), and how a saved pack is
  // shown ("explorerfile://" + path). Unset: never closing, nothing shown.
  std::function<bool()> ApplicationClosing;
  std::function<void(const std::wstring& url)> OpenUrl;

 private:
  bool StepState();
  bool WaitThread();
  void FinishRequest();

  std::atomic<bool> FCancel{false};
  TMemoryStream FPack;
  std::unique_ptr<TBaseReportThread> FThread;
  TReportThreadClass FThreadClass;
  bool FBusy = false;
  uint8_t FResult = 0;
  uint8_t FState = 0;
  uint16_t FOptions = 0;
  uint32_t FUpload1 = 0;
  uint32_t FUpload2 = 0;
  TUnicodeStringList FExtraLines;
  std::atomic<int32_t> FProgressCounter{0};
  std::string FEquipment;
};
