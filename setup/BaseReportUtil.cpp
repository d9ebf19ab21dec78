/*
 * Gathers facts about the program and the machine into a compressed archive in memory, then saves
 * it to disk or leaves it for the caller. Start only records a request; repeated Process calls on
 * the main thread carry it through the states, while a separate thread collects the data and
 * writes straight into the creator's pack. The two threads also share an atomic cancel flag and an
 * atomic progress counter. StepState looks at the pack's size only once the thread has finished
 * and been released, so that step needs no lock.
 */
#include "setup/BaseReportUtil.h"

#include <exception>

#include "common/DateTimeConvert.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FormatUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/ProductVersion.h"
#include "common/SysInfoUtil.h"
#include "common/TextUtil.h"
#include "net/SystemIds.h"
#include "setup/HttpBigGetUtil.h"

namespace {

constexpr uint32_t ThreadDestroyWaitMs = 2000;
constexpr int32_t ProgressSteps = 10;

// Makes a string of one character. Adding a wchar_t straight to a literal such as L"DateSeparator:
// " would be pointer arithmetic, not joining of text.
std::wstring Char(wchar_t c) { return std::wstring(1, c); }

}  // namespace

// ---- TBaseReportThread

TBaseReportThread::TBaseReportThread(TBaseReportCreator& creator, const std::string& equipment,
                                     const TUnicodeStringList&, uint16_t options)
    : TThreadEx(true, ThreadDestroyWaitMs),
      FCreator(creator),
      FOptions(options),
      FEquipment(equipment) {}

// Stops the thread while FLines and FEquipment still exist: they are destroyed after this body,
// and a thread still in Collect reads both.
TBaseReportThread::~TBaseReportThread() { StopThread(); }

// FillReport is virtual, so it is called here and not in the constructor, where an override in a
// derived class would not be reached. It must be done before the thread starts, since Collect
// reads FLines without a lock.
void TBaseReportThread::Prepare(const TUnicodeStringList& extraLines) {
  FillReport(FLines);
  for (int32_t i = 0; i < extraLines.Count(); ++i) FLines.Add(extraLines.Get(i));
}

std::wstring TBaseReportThread::ThreadClassName() const { return L"TBaseReportThread"; }

bool TBaseReportThread::IsCancelled() { return Terminated() || FCreator.CancelRequested(); }

void TBaseReportThread::FillReport(TUnicodeStringList& lines) {
  lines.Add(L"***PineWindow***");
  std::wstring id1, id3;
  GetMachineId1Text(id1);
  GetMachineId3Text(id3);
  lines.Add(L"UserId: " + id1);
  lines.Add(L"UserId2: " + GetMachineIdText());
  lines.Add(L"DeviceId: " + id3);
  lines.Add(L"BuildId: " + std::to_wstring(VEL_VERSION_BUILD));
  lines.Add(L"RevisionId: " + std::to_wstring(VEL_VERSION_REVISION));
  lines.Add(L"App: " + GetExePath());
}

void TBaseReportThread::Execute() {
  try {
    SetCurrentThreadName(ThreadClassName());
    Run();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"Report:");
  }
}

void TBaseReportThread::Run() {
  {
    TGZIPCompressionStream gzip(FCreator.Pack(), 9);
    TTarCreator tar(gzip);
    FArchive = &tar;
    try {
      // A failure in here is caught inside the block, so the archive is still closed in the normal
      // way and the pack keeps the entries written before it.
      Collect();
    } catch (const std::exception& e) {
      GlobalDebug().Exception(&e, L"Report:");
    }
    FArchive = nullptr;
  }  // the tar end, then the gzip trailer
  // Has to come after the block: closing the streams still writes to the pack, so clearing it
  // earlier would leave their last bytes behind.
  if (IsCancelled()) FCreator.Pack().Clear();
}

void TBaseReportThread::WriteFormatSettings(TUnicodeStringList& lines) {
  const TFormatSettings& f = DefaultFormatSettings();
  lines.Add(L"Default");
  lines.Add(L"CurrencyString: " + f.CurrencyString);
  lines.Add(L"CurrencyFormat: " + std::to_wstring(f.CurrencyFormat));
  lines.Add(L"CurrencyDecimals: " + std::to_wstring(f.CurrencyDecimals));
  lines.Add(L"DateSeparator: " + Char(f.DateSeparator));
  lines.Add(L"TimeSeparator: " + Char(f.TimeSeparator));
  lines.Add(L"ListSeparator: " + Char(f.ListSeparator));
  lines.Add(L"ShortDateFormat: " + f.ShortDateFormat);
  lines.Add(L"LongDateFormat: " + f.LongDateFormat);
  lines.Add(L"TimeAMString: " + f.TimeAMString);
  lines.Add(L"TimePMString: " + f.TimePMString);
  lines.Add(L"ShortTimeFormat: " + f.ShortTimeFormat);
  lines.Add(L"LongTimeFormat: " + f.LongTimeFormat);
  for (int i = 0; i < 12; ++i)
    lines.Add(L"ShortMonthNames" + std::to_wstring(i + 1) + L": " + f.ShortMonthNames[i]);
  for (int i = 0; i < 12; ++i)
    lines.Add(L"LongMonthNames" + std::to_wstring(i + 1) + L": " + f.LongMonthNames[i]);
  for (int i = 0; i < 7; ++i)
    lines.Add(L"ShortDayNames" + std::to_wstring(i + 1) + L": " + f.ShortDayNames[i]);
  for (int i = 0; i < 7; ++i)
    lines.Add(L"LongDayNames" + std::to_wstring(i + 1) + L": " + f.LongDayNames[i]);
  lines.Add(L"ThousandSeparator: " + Char(f.ThousandSeparator));
  lines.Add(L"DecimalSeparator: " + Char(f.DecimalSeparator));
  lines.Add(L"TwoDigitYearCenturyWindow: " + std::to_wstring(f.TwoDigitYearCenturyWindow));
  lines.Add(L"NegCurrFormat: " + std::to_wstring(f.NegCurrFormat));
}

void TBaseReportThread::AddFolderFiles(bool dumpsOnly) {
  TUnicodeStringList files;
  if (dumpsOnly) {
    EnumerateFolder(TBaseReportCreator::GetReportLogFolder(), files, efoFiles, L"*");
  } else {
    FCreator.GetLogFiles(files);
  }
  TBaseDebug* logger = GlobalDebugLogger();
  for (int32_t i = 0; i < files.Count(); ++i) {
    if (IsCancelled()) return;
    const std::wstring& path = files.Get(i);
    if (dumpsOnly) {
      const std::wstring ext = AsciiUpperCase(ExtractExtensionPart(path));
      if (ext != L".DMP" && ext != L".GRB") continue;
    } else if ((FOptions & roLogFile) && logger &&
               CompareFileNames(path, logger->FileName()) == 0) {
      // An earlier step of Collect has already added the current log; taking it from the folder as
      // well would pack it twice.
      continue;
    }
    FArchive->AddFile(path, L"");
  }
}

// Each step reports progress even when its option bit is off, so the counter reaches 10 unless the
// run fails or is cancelled. With options 0x033C, for example, roLogFiles (0x0002) is off: step 9
// adds no files but still counts. Cancelling is noticed between steps and between files, so a
// listing under way is completed first.
void TBaseReportThread::Collect() {
  const int64_t now = GetUnixTimeNow();
  TAbstractArchiveCreator& archive = *FArchive;
  archive.AddStringList(FLines, L"Report.txt", now);
  FCreator.Progress();
  // 2
  if (IsCancelled()) return;
  if (!FEquipment.empty()) archive.AddText(FEquipment, L"EquipmentStat.txt", now);
  FCreator.Progress();
  if (IsCancelled()) return;
  // 3
  if (FOptions & roSystem) {
    TUnicodeStringList drives, format;
    GetDrivesReport(drives);
    archive.AddStringList(drives, L"Drives.txt", now);
    WriteFormatSettings(format);
    archive.AddStringList(format, L"FormatSettings.txt", now);
    AddFolderFiles(true);
  }
  FCreator.Progress();
  if (IsCancelled()) return;
  // 4
  if (FOptions & roProcesses) {
    TUnicodeStringList processes;
    GetProcessesReport(processes, true);
    archive.AddStringList(processes, L"ProcessList.txt", now);
  }
  FCreator.Progress();
  if (IsCancelled()) return;
  // 5
  if (FOptions & (roSystem | roMemInfo)) {
    // Either bit asks for this entry: 0x033C has roSystem (0x0004) but not roMemInfo (0x0400) and
    // still gets it. Both bits together give one entry, not two.
    TUnicodeStringList memory;
    GetMemoryReport(memory);
    archive.AddStringList(memory, L"MemInfo.txt", now);
  }
  FCreator.Progress();
  if (IsCancelled()) return;
  // 6
  TBaseDebug* logger = GlobalDebugLogger();
  if ((FOptions & roLogFile) && logger && !logger->FileName().empty())
    archive.AddFile(logger->FileName(), L"");
  FCreator.Progress();
  if (IsCancelled()) return;
  // 7
  if (FOptions & roSettings) {
    std::wstring settings;
    FCreator.GetSettingsFile(settings);
    if (!settings.empty()) archive.AddFile(settings, L"");
  }
  FCreator.Progress();
  if (IsCancelled()) return;
  // 8
  if (FOptions & roServices) {
    TUnicodeStringList services;
    GetServicesReport(services);
    archive.AddStringList(services, L"ServiceList.txt", now);
  }
  FCreator.Progress();
  if (IsCancelled()) return;
  // 9
  if (FOptions & roLogFiles) AddFolderFiles(false);
  FCreator.Progress();
  if (IsCancelled()) return;
  // 10
  if (FOptions & roSystem) {
    TUnicodeStringList extra;
    FCreator.GetExtraFiles(extra);
    for (int32_t i = 0; i < extra.Count(); ++i) {
      if (FileExistsTimed(extra.Get(i))) archive.AddFile(extra.Get(i), L"");
      if (IsCancelled()) return;
    }
  }
  FCreator.Progress();
}

// ---- TBaseReportCreator

TBaseReportCreator::TBaseReportCreator(TReportThreadClass threadClass)
    : FThreadClass(threadClass) {}

TBaseReportCreator::~TBaseReportCreator() { FThread.reset(); }

std::wstring TBaseReportCreator::GetReportLogFolder() {
  TBaseDebug* logger = GlobalDebugLogger();
  if (logger && !logger->FileName().empty())
    return IncludeTrailingSlash(ExtractFolderPart(logger->FileName()));
  return GetExeFolder();
}

void TBaseReportCreator::GetLogFiles(TUnicodeStringList& files) {
  EnumerateFolder(GetReportLogFolder(), files, efoFiles, L"*.log");
}

void TBaseReportCreator::GetExtraFiles(TUnicodeStringList&) {}

void TBaseReportCreator::BuildReportPackName(std::wstring& name) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  wchar_t text[64];
  swprintf(text, 64, L"logs_%04u-%02u-%02u_%02u-%02u.tar.gz", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute);
  name = text;
}

void TBaseReportCreator::Progress() {
  const int32_t counter = ++FProgressCounter;
  if (OnProgress) OnProgress(counter, ProgressSteps);
}

void TBaseReportCreator::Start(const TUnicodeStringList* extraLines, uint16_t options,
                               uint32_t upload1, uint32_t upload2) {
  if (GetCurrentThreadId() != GetMainThreadId()) {
    GlobalDebug().Error(L"Might be called from main thread only", CreatorClassName());
    return;
  }
  if (FState != 0) {
    GlobalDebug().Error(L"Previous report is in process", CreatorClassName());
    return;
  }
  // The thread is made later, in state 2, perhaps many Process calls from now, so the request
  // keeps its own list. A null list means no extra lines.
  FExtraLines.Clear();
  if (extraLines)
    for (int32_t i = 0; i < extraLines->Count(); ++i) FExtraLines.Add(extraLines->Get(i));
  FOptions = options;
  FUpload1 = upload1;
  FUpload2 = upload2;
  FResult = 0;
  FState = 1;
}

bool TBaseReportCreator::WaitThread() {
  if (!FThread->Finished()) return false;
  FThread.reset();
  // A cancel counts even when the thread managed to complete its pack: the result is 2, and state
  // 4, which would save the pack, is skipped.
  if (FCancel.load()) {
    FResult = 2;
    FState = 6;
  } else {
    FState = 4;
  }
  return true;
}

// Finished runs before the pack is cleared, so its handler can still read it; results 0 and 2 both
// reach it as false. State 0 is set last, so a Start made from inside these events is refused as
// still in process.
void TBaseReportCreator::FinishRequest() {
  Finished(FResult == 1);
  if (FResult == 1 && (FUpload1 != 0 || FUpload2 != 0)) Uploaded(FUpload1, FUpload2);
  if (!(FOptions & roKeepInMemory)) FPack.Clear();
  FState = 0;
}

// One state; false when the machine must wait for the next call.
bool TBaseReportCreator::StepState() {
  switch (FState) {
    case 1:
      Starting();
      FState = 2;
      return true;
    case 2:
      if (!CanStart()) return false;
      if (FThread) {
        FState = 6;
        return true;
      }
      // A pack kept by roKeepInMemory, an old cancel flag and the old count would otherwise carry
      // over into this request. They are reset before the new thread exists to use them.
      FPack.Clear();
      FCancel.store(false);
      FProgressCounter.store(0);
      FThread = FThreadClass(*this, FEquipment, FExtraLines, FOptions);
      FThread->Prepare(FExtraLines);
      FThread->Start();
      FState = 3;
      return true;
    case 3:
      return WaitThread();
    case 4:
      if (FPack.Size() == 0) {
        FState = 6;
      } else if (FOptions & roSave) {
        // With roKeepInMemory the request counts as done without a file: the short circuit skips
        // SaveToFile, and FinishRequest then leaves the pack in place.
        if ((FOptions & roKeepInMemory) || SaveToFile(L"")) FResult = 1;
        FState = 6;
      } else {
        // The setup has no uploader: nothing can send the pack.
        GlobalDebug().Error(L"No uploader for the report", CreatorClassName());
        FState = 6;
      }
      return true;
    case 6:
      FinishRequest();
      return false;
    default:
      return false;
  }
}

void TBaseReportCreator::Process() {
  // FBusy turns away a nested call, such as one made by an event handler, which would otherwise
  // run the current state a second time.
  if (FState == 0 || FBusy) return;
  if (ApplicationClosing && ApplicationClosing()) {
    FState = 0;
    return;
  }
  FBusy = true;
  try {
    // Passes through as many states as it can in one call: when CanStart agrees at once, states 1
    // and 2 run back to back, and the loop then pauses in state 3 until the thread has finished.
    while (FState != 0 && StepState()) {
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, CreatorClassName());
  }
  FBusy = false;
}

void TBaseReportCreator::Cancel() {
  if (GetCurrentThreadId() != GetMainThreadId() || FState == 0) return;
  if (FState == 3) {
    FCancel.store(true);
    // Gives the thread about 100 ms (10 tries, 10 ms apart) to notice the flag, and drives the
    // states itself because the main thread is held here. If that is too short, the flag stays set
    // and a later Process still ends the request with result 2.
    for (int i = 0; i < 10; ++i) {
      Process();
      if (FState == 0) return;
      Sleep(10);
    }
  }
  GlobalDebug().Error(L"Failed to interrupt current report creation", CreatorClassName());
}

bool TBaseReportCreator::SaveToFile(const std::wstring& folder) {
  if (FPack.Size() == 0) {
    GlobalDebug().Error(L"Empty log", CreatorClassName());
    return false;
  }
  std::wstring name;
  BuildReportPackName(name);
  const std::wstring path =
      IncludeTrailingSlash(folder.empty() ? GetReportLogFolder() : folder) + name;
  std::unique_ptr<TUnicodeFileStream> file = OpenFileStream(path, fomCreate);
  if (!file) {
    GlobalDebug().Error(L"Unable to create " + path, CreatorClassName());
    return false;
  }
  file->WriteBuffer(FPack.Memory(), FPack.Size());
  // Closes the file before it is shown, so that whatever opens it finds it complete.
  file.reset();
  if (OpenUrl) OpenUrl(L"explorerfile://" + path);
  return true;
}
