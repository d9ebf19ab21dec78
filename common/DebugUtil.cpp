/*
 * Turns messages, C++ exceptions and system faults into time-stamped lines appended to a log file.
 * The level methods meet in Log, which builds the line and sends it through WriteText to
 * WriteBytes; that opens, trims if needed and appends under FLock and a mutex shared between
 * processes. The first logger made global also installs the terminate handler, the fault filter
 * and the error hook, which find it through GlobalLogger. Stack listings come from registered
 * providers, and without one a report simply has no stack.
 */
#include "common/DebugUtil.h"

#include <malloc.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <typeinfo>

#include "common/FileUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/PrivateHeap.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

// Process-wide state, atomic because handlers may read it on any thread. GlobalLogger does not own
// the logger: the constructor publishes it and the destructor clears it.
std::atomic<TBaseDebug*> GlobalLogger{nullptr};
std::atomic<bool> OtherThreadLoggedFlag{false};
std::atomic<TExceptionStackProvider> ExceptionStackFn{nullptr};
std::atomic<TCurrentStackProvider> CurrentStackFn{nullptr};
std::atomic<TFaultStackProvider> FaultStackFn{nullptr};
std::atomic<TRaiseAddressProvider> RaiseAddressFn{nullptr};
std::atomic<TApplicationRunningCheck> ApplicationRunningFn{nullptr};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> PreviousFilter{nullptr};
// Set by the first reported fault and never reset, so a process writes at most one fault report.
std::atomic<bool> FaultReported{false};

// 32768 bytes, the part of the file that a trim keeps.
constexpr int64_t KeptTrimBytes = 0x8000;
constexpr int64_t NoPracticalLimit = 1111120000000LL;
constexpr int WriteTries = 4;
const std::string Utf8Bom("\xEF\xBB\xBF");
// Indexed directly by the level value, so the order must follow the enumeration; DebugLevelName
// checks the upper bound.
const wchar_t* const LevelNames[] = {
    L"Debug", L"Message", L"Error", L"Exception", L"Unhandled Exception",
    L"Exception Stack", L"StatEvent"};

// The digits are a minimum width: 0x1F gives "0000001F", and a value needing more than eight
// digits is not cut.
std::wstring Hex8(uint64_t value, int digits = 8) {
  wchar_t buffer[24];
  swprintf(buffer, 24, L"%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::wstring PointerHex(const void* p) {
  return Hex8(reinterpret_cast<uintptr_t>(p), sizeof(void*) * 2);
}

// "dd.MM.yyyy hh:mm:ss.zzz" and the same moment as a date-time.
std::wstring FormatLogTime(const SYSTEMTIME& t) {
  wchar_t buffer[32];
  swprintf(buffer, 32, L"%02u.%02u.%04u %02u:%02u:%02u.%03u", t.wDay, t.wMonth, t.wYear,
           t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buffer;
}

TDateTime SystemTimeToDateTimeValue(const SYSTEMTIME& t) {
  TDateTime result = 0;
  TryMakeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds, result);
  return result;
}

// Exceptions of the program's own base class name themselves; others are named from their run-time
// type.
std::wstring ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const ::Exception*>(&e)) return own->ClassName();
  return DemangledTypeName(typeid(e));
}

std::wstring ExceptionMessage(const std::exception& e) {
  if (auto* own = dynamic_cast<const ::Exception*>(&e)) return own->Message();
  return Utf8ToText(e.what());
}

// Accepts null, because a dynamic_cast of a null pointer gives null. IsStackOverflow below
// dereferences its argument and needs a real exception.
bool IsOutOfMemory(const std::exception* e) {
  return dynamic_cast<const EOutOfMemory*>(e) || dynamic_cast<const std::bad_alloc*>(e);
}

bool IsStackOverflow(const std::exception* e) {
  return ExceptionClassName(*e) == L"EStackOverflow";
}

void RandomPause() {
  // Seeding by thread id and tick count keeps competing writers from retrying in step. The pause
  // is 0 to 9 ms.
  thread_local std::minstd_rand random(GetCurrentThreadId() ^ GetTickCount());
  Sleep(static_cast<DWORD>(random() % 10));
}

// ---- file helpers on an open handle

bool SeekTo(HANDLE h, int64_t pos, DWORD method, int64_t* newPos = nullptr) {
  // Seeking 0 from FILE_END yields the file size in newPos, and 0 from FILE_CURRENT the present
  // position; the log writer relies on both.
  LARGE_INTEGER distance, result;
  distance.QuadPart = pos;
  if (!SetFilePointerEx(h, distance, &result, method)) return false;
  if (newPos) *newPos = result.QuadPart;
  return true;
}

bool WriteAll(HANDLE h, const char* data, size_t size) {
  // WriteFile takes a 32-bit count, so large data goes in pieces of 256 MB. A successful call that
  // wrote nothing counts as failure, or the loop would never end.
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Fills the block to exactly its present size; reaching the end of the file earlier is a failure,
// so the caller must size it from the file length.
bool ReadAll(HANDLE h, std::string& block) {
  size_t done = 0;
  while (done < block.size()) {
    DWORD read = 0;
    if (!ReadFile(h, block.data() + done, static_cast<DWORD>(block.size() - done), &read,
                  nullptr) || read == 0)
      return false;
    done += read;
  }
  return true;
}

// The lock that every program appending to one log file takes around its
// seek to the end and its write (the client, its engine sub-processes and a
// second start share their log): without it one program's line could
// overwrite another's. Named by a hash of the file's full path in lower case.
HANDLE CreateAppendLock(const std::wstring& fileName) {
  if (fileName.empty()) return nullptr;
  const std::wstring full = ExpandPath(fileName);
  // When the path cannot be expanded, the name as given is hashed instead. Lower case makes two
  // spellings of one file lead to the same mutex.
  const std::wstring path = LowerCaseText(full.empty() ? fileName : full);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : path) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  // The mutex is created unowned, or opened when another process already made it. The "Local\"
  // prefix limits the sharing to one logon session.
  return CreateMutexW(nullptr, FALSE, (L"Local\\VelLogAppend." + Hex8(hash, 16)).c_str());
}

// Holds the append lock for one write. A program that died holding it
// leaves it abandoned, which counts as taken; after 2 s without it the
// write goes ahead unlocked rather than being lost.
class TAppendLockScope {
 public:
  explicit TAppendLockScope(HANDLE lock) {
    if (!lock) return;
    const DWORD r = WaitForSingleObject(lock, 2000);
    // After a timeout or a failed wait FHeld stays null, so the destructor does not release a
    // mutex this thread does not own.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) FHeld = lock;
  }
  ~TAppendLockScope() {
    if (FHeld) ReleaseMutex(FHeld);
  }
  TAppendLockScope(const TAppendLockScope&) = delete;
  TAppendLockScope& operator=(const TAppendLockScope&) = delete;

 private:
  HANDLE FHeld = nullptr;
};

// The last 32 KB of the file's whole lines: starts after a line break (or at
// the start of the file), ends after the last line break.
std::string LastWholeLines(const std::string& block, bool startsInsideLine) {
  const size_t lastLf = block.rfind('\n');
  if (lastLf == std::string::npos) return block;  // no line break: kept whole
  // For "ab\ncd\nef" starting inside a line, from is 3 and to is 6, leaving "cd\n"; when it starts
  // at a line start, "ab\ncd\n" is kept.
  size_t from = startsInsideLine ? block.find('\n') + 1 : 0;
  const size_t to = lastLf + 1;
  if (from > to) from = to;
  return block.substr(from, to - from);
}

}  // namespace

// ============================================================ free routines

void SetFaultStackProvider(TFaultStackProvider provider) { FaultStackFn = provider; }

void SetRaiseAddressProvider(TRaiseAddressProvider provider) { RaiseAddressFn = provider; }

void SetApplicationRunningCheck(TApplicationRunningCheck check) {
  ApplicationRunningFn = check;
}

// Does nothing while no global logger exists.
void ApplicationExceptionToLog(TObject* sender, const std::exception* e) {
  if (TBaseDebug* logger = GlobalLogger.load()) logger->AppException(sender, e);
}

std::wstring DebugLevelName(TBaseDebugLevel level) {
  return level <= dlStatEvent ? LevelNames[level] : L"";
}

TDebugRef GlobalDebug() { return TDebugRef(GlobalLogger.load()); }

TBaseDebug* GlobalDebugLogger() { return GlobalLogger.load(); }

bool OtherThreadLogged() { return OtherThreadLoggedFlag.load(); }

void SetStackProviders(TExceptionStackProvider exceptionStack,
                       TCurrentStackProvider currentStack) {
  ExceptionStackFn = exceptionStack;
  CurrentStackFn = currentStack;
}

std::wstring GetLogThreadPrefix() {
  const uint32_t tid = CurrentThreadId();
  // The flag is set before it is tested, so the first line from another thread already carries its
  // thread id. From then on the main thread's lines do too: "1234" becomes "1234.5678 [name]", the
  // name only when there is one.
  if (tid != GetMainThreadId()) OtherThreadLoggedFlag = true;
  std::wstring prefix = UInt64ToText(GetOwnProcessId());
  if (!OtherThreadLoggedFlag.load()) return prefix;
  prefix += L"." + UInt64ToText(tid);
  std::wstring name = GetCurrentThreadName();
  if (!name.empty()) prefix += L" [" + name + L"]";
  return prefix;
}

std::wstring GetErrorCodeText(uint32_t code) {
  std::wstring result = UInt64ToText(code) + L" 0x" + Hex8(code);
  // The system allocates the text, hence LocalFree below. Inserts are ignored because messages may
  // hold placeholders such as %1, for which no arguments are passed.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  // WinINet's messages live in its own DLL, not in the system table. The DLL is only looked up,
  // not loaded; without it the system table alone is searched.
  if (code >= 12000 && code <= 12999) {
    source = GetModuleHandleW(L"wininet.dll");
    if (source) {
      result += L" WININET:";
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(flags, source, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length > 0 && buffer) {
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    result += L" " + text;
  } else {
    result += L" Unable to format last error code";
  }
  if (buffer) LocalFree(buffer);
  return result + L" {error}";
}

namespace {

void AddCrtHeapFigures(TUnicodeStringList& list) {
  int64_t allocated = 0, reserved = 0;
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  // The lock keeps other threads from changing the heap between HeapWalk steps. The loop only adds
  // numbers, and the text is built after the unlock. If the heap cannot be locked, both figures
  // stay 0.
  if (heap && HeapLock(heap)) {
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) allocated += entry.cbData;
      if (entry.wFlags & PROCESS_HEAP_REGION)
        reserved += static_cast<int64_t>(entry.Region.dwCommittedSize) +
                    entry.Region.dwUnCommittedSize;
    }
    HeapUnlock(heap);
  }
  list.Add(L"AllocatedSize=" + FormatSignedSizeWithBytes(allocated) +
           L" ReservedSize=" + FormatSignedSizeWithBytes(reserved));
}

void AddPrivateHeapFigures(TUnicodeStringList& list) {
  static const wchar_t* const names[] = {L"MemoryStream", L"Image", L"Blob"};
  // The second bound protects the table of three names if there are more slots. A slot without
  // statistics is left out.
  for (int slot = 0; slot < PrivateHeapSlotCount && slot < 3; ++slot) {
    TPrivateHeapStats stats{};
    if (!PrivateHeapStats(slot, stats)) continue;
    list.Add(std::wstring(names[slot]) +
             L" AllocatedSize=" + FormatSizeWithBytes(stats.BusySize) +
             L" CommitedSize=" + FormatSizeWithBytes(stats.CommittedSize) +
             L" UnCommitedSize=" + FormatSizeWithBytes(stats.UnCommittedSize) +
             L" BlockCount=" + UInt64ToText(stats.BlockCount));
  }
}

void AddWindowsFigures(TUnicodeStringList& list) {
  list.Add(L"Windows:");
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set first. When either query fails, its lines
  // are simply missing from the report.
  status.dwLength = sizeof(status);
  if (GlobalMemoryStatusEx(&status)) {
    list.Add(L"MemoryLoad: " + UInt64ToText(status.dwMemoryLoad));
    list.Add(L"TotalPhys: " + FormatSizeWithBytes(status.ullTotalPhys));
    list.Add(L"AvailPhys: " + FormatSizeWithBytes(status.ullAvailPhys));
    list.Add(L"TotalPageFile: " + FormatSizeWithBytes(status.ullTotalPageFile));
    list.Add(L"AvailPageFile: " + FormatSizeWithBytes(status.ullAvailPageFile));
    list.Add(L"TotalVirtual: " + FormatSizeWithBytes(status.ullTotalVirtual));
    list.Add(L"AvailVirtual: " + FormatSizeWithBytes(status.ullAvailVirtual));
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    list.Add(L"PageFaultCount: " + UInt64ToText(counters.PageFaultCount));
    list.Add(L"PeakWorkingSetSize: " + FormatSizeWithBytes(counters.PeakWorkingSetSize));
    list.Add(L"WorkingSetSize: " + FormatSizeWithBytes(counters.WorkingSetSize));
    list.Add(L"QuotaPeakPagedPoolUsage: " +
             FormatSizeWithBytes(counters.QuotaPeakPagedPoolUsage));
    list.Add(L"QuotaPagedPoolUsage: " + FormatSizeWithBytes(counters.QuotaPagedPoolUsage));
    list.Add(L"QuotaPeakNonPagedPoolUsage: " +
             FormatSizeWithBytes(counters.QuotaPeakNonPagedPoolUsage));
    list.Add(L"QuotaNonPagedPoolUsage: " +
             FormatSizeWithBytes(counters.QuotaNonPagedPoolUsage));
    list.Add(L"PagefileUsage: " + FormatSizeWithBytes(counters.PagefileUsage));
    list.Add(L"PeakPagefileUsage: " + FormatSizeWithBytes(counters.PeakPagefileUsage));
  }
}

}  // namespace

void GetMemoryReport(TUnicodeStringList& list) {
  list.Add(L"Pas memory manager:");
  AddCrtHeapFigures(list);
  list.Add(L"MultiHeap:");
  // ExceptionLogged resets this figure, so a report has to be made before that call.
  list.Add(L"ErrorSize=" + FormatSignedSizeWithBytes(HeapAllocErrorSize.load()));
  AddPrivateHeapFigures(list);
  AddWindowsFigures(list);
}

// ======================================================= unhandled exceptions

namespace {

void OSLayerErrorToLog(const wchar_t* tag, const std::wstring& text) {
  // The hook passes the tag first, while Error takes it second; a null tag becomes an empty one.
  GlobalDebug().Error(text, tag ? tag : L"");
}

const void* LatestRaiseAddress() {
  TRaiseAddressProvider provider = RaiseAddressFn.load();
  return provider ? provider() : nullptr;
}

[[noreturn]] void DebugTerminate() {
  TBaseDebug* logger = GlobalLogger.load();
  if (logger) {
    // Read before the rethrow below, which is itself a raise and might change what the provider
    // reports.
    const void* address = LatestRaiseAddress();
    try {
      // Rethrowing is the way to learn the type of the current exception. When terminate was
      // called with none in flight, the entry is written with neither exception nor address.
      std::exception_ptr current = std::current_exception();
      if (current) std::rethrow_exception(current);
      logger->LogUnhandled(nullptr, nullptr);
    } catch (const std::exception& e) {
      logger->LogUnhandled(&e, address);
      logger->LogExceptionReport(false, &e);
    } catch (...) {
      logger->LogUnhandled(nullptr, address);
    }
  }
  // A terminate handler must not return.
  std::exit(1);
}

// ---- operating-system exceptions

struct TFaultClass {
  uint32_t Code;
  const wchar_t* ClassName;
  const wchar_t* Message;
};
// Searched by exception code in LogUnhandledFault; a code not listed is reported as
// EExternalException with its hexadecimal value. The messages have no full stop, as the caller
// adds one.
const TFaultClass FaultClasses[] = {
    {EXCEPTION_ACCESS_VIOLATION, L"EAccessViolation", L"Access violation"},
    {EXCEPTION_STACK_OVERFLOW, L"EStackOverflow", L"Stack overflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, L"EDivByZero", L"Division by zero"},
    {EXCEPTION_INT_OVERFLOW, L"EIntOverflow", L"Integer overflow"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"ERangeError", L"Range check error"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"EZeroDivide", L"Floating point division by zero"},
    {EXCEPTION_FLT_OVERFLOW, L"EOverflow", L"Floating point overflow"},
    {EXCEPTION_FLT_UNDERFLOW, L"EUnderflow", L"Floating point underflow"},
    {EXCEPTION_FLT_INVALID_OPERATION, L"EInvalidOp", L"Invalid floating point operation"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, L"EInvalidOp", L"Invalid floating point operation"},
    {EXCEPTION_FLT_INEXACT_RESULT, L"EInvalidOp", L"Invalid floating point operation"},
    {EXCEPTION_FLT_STACK_CHECK, L"EInvalidOp", L"Invalid floating point operation"},
    {EXCEPTION_PRIV_INSTRUCTION, L"EPrivilege", L"Privileged instruction"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, L"EExternalException", L"Illegal instruction"},
    {EXCEPTION_IN_PAGE_ERROR, L"EExternalException", L"In-page error"},
};

// The file name of the module holding the address ("" when none).
std::wstring ModuleNameAt(const void* address) {
  HMODULE module = nullptr;
  if (!address ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const wchar_t*>(address), &module))
    return std::wstring();
  std::wstring path = GetModulePath(module);
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
  // kept.
  return path.substr(path.find_last_of(L"\\/") + 1);
}

struct TFaultReport {
  // The report lives on the faulting thread's stack and only borrows its pointers, so it is valid
  // for a helper thread just while the faulting thread waits.
  TBaseDebug* Logger;
  EXCEPTION_POINTERS* Pointers;
  const void* TopOfStack;
};

void ReportFault(const TFaultReport& report) {
  // The short fault line goes first, so it is already in the log if collecting the stack fails.
  report.Logger->LogUnhandledFault(*report.Pointers->ExceptionRecord);
  report.Logger->LogFaultReport(*report.Pointers, report.TopOfStack);
}

DWORD WINAPI ReportFaultThread(void* parameter) {
  ReportFault(*static_cast<TFaultReport*>(parameter));
  return 0;
}

// The calling thread's stack top, from its thread information block.
const void* OwnStackTop() {
  return reinterpret_cast<const NT_TIB*>(NtCurrentTeb())->StackBase;
}

}  // namespace

LONG WINAPI DebugUnhandledFilter(EXCEPTION_POINTERS* pointers) {
  TBaseDebug* logger = GlobalLogger.load();
  // The exchange stands last, so the one report is not used up when there is no logger or no
  // record. Later faults, including one raised while reporting, go straight to the previous
  // filter.
  if (logger && pointers && pointers->ExceptionRecord && pointers->ContextRecord &&
      !FaultReported.exchange(true)) {
    try {
      // The stack top has to be taken here, on the faulting thread; the helper would find its own.
      TFaultReport report{logger, pointers, OwnStackTop()};
      if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        // After a stack overflow hardly any stack is left, so the report runs on a new thread with
        // a reserve of 1 << 20 bytes (1 MB). The wait ends after 30 s, so a helper blocked on a
        // lock held by this thread cannot keep the process alive.
        THandleOwner helper(
            CreateThread(nullptr, 1 << 20, ReportFaultThread, &report, 0, nullptr));
        if (helper) WaitForSingleObject(helper.get(), 30000);
        // No further filter can run on this stack (a second fault there
        // ends the process as if it had succeeded): end it here.
        TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
      } else {
        ReportFault(report);
      }
    } catch (...) {
      // The report is lost; the exception still goes on to the next filter.
    }
  }
  LPTOP_LEVEL_EXCEPTION_FILTER previous = PreviousFilter.load();
  // With no earlier filter, EXCEPTION_EXECUTE_HANDLER lets the process end without the system's
  // error dialog.
  return previous ? previous(pointers) : EXCEPTION_EXECUTE_HANDLER;
}

// ================================================================ TBaseDebug

TBaseDebug::TBaseDebug(const std::wstring& fileName, bool makeGlobal, bool keepOpen)
    : FFileName(fileName), FKeepOpen(keepOpen), FAppendLock(CreateAppendLock(fileName)) {
  if (makeGlobal) {
    TBaseDebug* expected = nullptr;
    // Only one logger can be global at a time. A later one that asks for it still writes its own
    // file, but installs no handlers and leaves FIsGlobal false.
    if (GlobalLogger.compare_exchange_strong(expected, this)) {
      FIsGlobal = true;
      FSavedTerminate = std::set_terminate(DebugTerminate);
      FSavedFilter = SetUnhandledExceptionFilter(DebugUnhandledFilter);
      // The filter is a free function without access to the logger's fields, so it reads its
      // successor from this global.
      PreviousFilter = FSavedFilter;
      LogErrorHook = OSLayerErrorToLog;
    }
  }
}

TBaseDebug::~TBaseDebug() {
  if (FIsGlobal) {
    // The ways into this logger are closed before its file is. Only the logger that installed the
    // handlers removes them.
    LogErrorHook = nullptr;
    GlobalLogger = nullptr;
    std::set_terminate(FSavedTerminate);
    // Put the previous filter back only while ours is the installed one.
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(FSavedFilter);
    // The installed filter can be learned only by replacing it. If another component set its own
    // after ours, that one is put back.
    if (current != DebugUnhandledFilter) SetUnhandledExceptionFilter(current);
  }
  std::lock_guard<std::recursive_mutex> lock(FLock);
  CloseFile();
}

std::wstring TBaseDebug::LastErrorText() const {
  // This text has its own lock, so a reader does not wait for a file write in progress.
  std::lock_guard<std::mutex> lock(FLastErrorLock);
  return FLastErrorText;
}

// WriteBytes trims only when the file exceeds this value, so with this default of about 1.1 TB a
// log in practice just grows.
int64_t TBaseDebug::MaxFileSize() { return NoPracticalLimit; }

// Log calls this under FLock once the line has been handed to WriteText; here it does nothing.
void TBaseDebug::LineWritten(TBaseDebugLevel, const std::wstring&, const std::wstring&,
                             TDateTime) {}

// Clearing the figure makes the next memory report show only what is recorded after this
// exception.
void TBaseDebug::ExceptionLogged(bool, bool) { HeapAllocErrorSize = 0; }

void TBaseDebug::Debug(const std::wstring& message, const std::wstring& tag) {
  // Log makes the same test, but checking here saves joining the text when debug lines are off.
  if (!Verbose.load()) return;
  Log(dlDebug, JoinNonEmpty(tag, message, L" "));
}

void TBaseDebug::Message(const std::wstring& message, const std::wstring& tag) {
  Log(dlMessage, JoinNonEmpty(tag, message, L" "));
}

void TBaseDebug::Error(const std::wstring& message, const std::wstring& tag) {
  Log(dlError, JoinNonEmpty(tag, message, L" "));
}

void TBaseDebug::Exception(const std::exception* e, const std::wstring& tag, bool noReport) {
  // A null exception still leaves a line, but no stack or memory report follows.
  Log(dlException, JoinNonEmpty(tag, e ? ExceptionMessage(*e) : L"Exception = nil", L" "));
  if (e) LogExceptionReport(noReport, e);
}

void TBaseDebug::ErrorCode(TBaseDebugLevel level, uint32_t code, const std::wstring& text) {
  // The code follows the text without a separator, so callers end theirs suitably, as LastError
  // does with "GetLastError=".
  Log(level, text + GetErrorCodeText(code));
}

void TBaseDebug::LastError(const std::wstring& message, const std::wstring& tag,
                           bool withStack) {
  // Taken first, because almost any later system call can overwrite the thread's error code.
  const uint32_t code = GetLastError();
  ErrorCode(dlError, code, JoinNonEmpty(tag, message + L" GetLastError=", L" "));
  if (!withStack) return;
  TUnicodeStringList list;
  list.Add(L"Start stack");
  if (TCurrentStackProvider provider = CurrentStackFn.load()) provider(list);
  list.Add(L"Finish stack");
  // The stack is a second error entry: it counts as an error again and becomes the text
  // LastErrorText returns. The start and finish lines appear even without a provider.
  Log(dlError, list.GetText());
}

void TBaseDebug::RaiseAndLog(const std::wstring& message, const std::wstring& tag) {
  try {
    // The exception is really thrown, so that it has a raise for the stack provider to find, and
    // is caught here, so nothing reaches the caller. The leading :: is needed because inside the
    // class the plain name means the method.
    throw ::Exception(message);
  } catch (const ::Exception& e) {
    Exception(&e, tag, false);
  }
}

// Writes the bytes as they are: no level, time or error count, and no byte order mark even in an
// empty file.
void TBaseDebug::Raw(const std::string& bytes) { WriteBytes(bytes, std::string()); }

void TBaseDebug::WriteText(const std::wstring& text) {
  WriteBytes(TextToUtf8(text), Utf8Bom);
}

void TBaseDebug::LogUnhandled(const std::exception* e, const void* address) {
  // Without an address: the program's own module.
  const void* inModule =
      address ? address : reinterpret_cast<const void*>(GetModuleHandleW(nullptr));
  // Only the module name falls back to the program; the address printed below stays the given one,
  // all zeros when it is null.
  const std::wstring moduleName = ModuleNameAt(inModule);
  std::wstring text = L"Exception " + (e ? ExceptionClassName(*e) : L"(unknown)") +
                      L" in module " + moduleName + L" at " + PointerHex(address) + L".\r\n" +
                      (e ? ExceptionMessage(*e) : L"An exception of an unknown type") + L".";
  // The limit counts characters of the text alone; Log puts the level, time and thread in front
  // afterwards.
  if (text.size() > 1023) text.resize(1023);
  Log(dlUnhandledException, text);
}

void TBaseDebug::LogUnhandledFault(const EXCEPTION_RECORD& record) {
  const TFaultClass* kind = nullptr;
  for (const TFaultClass& row : FaultClasses)
    if (row.Code == record.ExceptionCode) kind = &row;
  const void* address = record.ExceptionAddress;
  const std::wstring moduleName = ModuleNameAt(address);
  std::wstring message;
  if (!kind) {
    message = L"External exception " + Hex8(record.ExceptionCode);
  } else if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
             record.NumberParameters >= 2) {
    // For an access violation the system puts the kind of access first and the address touched
    // second. With 1 and 0x10 a 32-bit program logs "Write of address 00000010".
    const ULONG_PTR access = record.ExceptionInformation[0];
    const wchar_t* verb = access == 1 ? L"Write" : access == 8 ? L"Execute" : L"Read";
    message = L"Access violation at address " + PointerHex(address) + L" in module '" +
              moduleName + L"'. " + verb + L" of address " +
              PointerHex(reinterpret_cast<const void*>(record.ExceptionInformation[1]));
  } else {
    message = kind->Message;
  }
  const std::wstring className = kind ? kind->ClassName : L"EExternalException";
  std::wstring text = L"Exception " + className + L" in module " + moduleName + L" at " +
                      PointerHex(address) + L".\r\n" + message + L".";
  if (text.size() > 1023) text.resize(1023);
  Log(dlUnhandledException, text);
}

void TBaseDebug::LogFaultReport(const EXCEPTION_POINTERS& pointers, const void* topOfStack) {
  const bool overflow = pointers.ExceptionRecord &&
                        pointers.ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  TUnicodeStringList list;
  if (TFaultStackProvider provider = FaultStackFn.load())
    provider(list, pointers, topOfStack, overflow);
  if (list.Count() > 0) {
    // The markers are added only around a stack that was found. HInstance is the executable's load
    // address, needed to relate the listed addresses to its image.
    list.InsertObject(0, L"Start stack HInstance=" + PointerHex(GetModuleHandleW(nullptr)),
                      nullptr);
    list.Add(L"Finish stack");
    Log(dlExceptionStack, list.GetText());
  }
  // Runs even when no stack was found, so the work that follows an exception is not skipped.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  ExceptionLogged(false, false);
}

void TBaseDebug::AppException(TObject*, const std::exception* e) {
  TApplicationRunningCheck running = ApplicationRunningFn.load();
  // Without a registered check, or while it answers false, the exception is not logged here.
  if (!running || !running()) return;
  LogUnhandled(e, LatestRaiseAddress());
  LogExceptionReport(false, e);
}

void TBaseDebug::LogExceptionReport(bool noReport, const std::exception* e) {
  TUnicodeStringList list;
  if (e) {
    if (TExceptionStackProvider provider = ExceptionStackFn.load())
      provider(list, e, IsStackOverflow(e));
  }
  if (list.Count() > 0) {
    list.InsertObject(0, L"Start stack HInstance=" + PointerHex(GetModuleHandleW(nullptr)),
                      nullptr);
    list.Add(L"Finish stack");
    Log(dlExceptionStack, list.GetText());
  }
  // An invalid pointer also counts as a memory error for ExceptionLogged, but only running out of
  // memory adds the memory report below.
  const bool memoryError =
      e && (IsOutOfMemory(e) || dynamic_cast<const EInvalidPointer*>(e) != nullptr);
  if (e && IsOutOfMemory(e)) {
    list.Clear();
    GetMemoryReport(list);
    Log(dlException, L"OOM:\r\n" + list.GetText());
  }
  // This must follow the memory report, because ExceptionLogged clears the error size shown there.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  ExceptionLogged(noReport, memoryError);
}

void TBaseDebug::Log(TBaseDebugLevel level, const std::wstring& text) {
  if (level == dlDebug && !Verbose.load()) return;
  if (level == dlError) {
    std::lock_guard<std::mutex> lock(FLastErrorLock);
    FLastErrorText = text;
  }
  // The time is taken before the file lock, so lines from two threads can stand in the file
  // slightly out of time order.
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring line = DebugLevelName(level) + L": " + FormatLogTime(now) + L" " +
                            GetLogThreadPrefix() + L" " + text;
  if (EchoToDebugger.load()) OutputDebugStringW(line.c_str());
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Counts the levels from error to unhandled exception, so the separate stack listing after an
  // exception does not add to the count.
  if (level >= dlError && level <= dlUnhandledException) ++FErrorCount;
  // WriteBytes takes FLock again, which works because the mutex is recursive. Holding it here
  // keeps LineWritten calls in the same order as the lines in the file.
  WriteText(line + L"\r\n");
  LineWritten(level, text, line, SystemTimeToDateTimeValue(now));
}

void TBaseDebug::CloseFile() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The logger stays usable: the next write opens the file again.
  FFileHandle.reset();
}

void TBaseDebug::DeleteLogFile() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FFileName.empty()) DeleteFileForced(FFileName);
}

// Takes the kept handle, or opens (or creates) the file, and seeks to its
// end; false when no handle.
bool TBaseDebug::OpenForAppend(TFileHandleOwner& handle, int64_t& size) {
  // The kept handle is moved out of the field and returns there only after a complete write, so a
  // failed seek or a trim does not leave a closed one behind.
  handle = std::move(FFileHandle);
  if (handle.get() == INVALID_HANDLE_VALUE) {
    // A read-only attribute would make opening for writing fail.
    ClearReadOnly(FFileName);
    handle.reset(FileOpenByMode(FFileName, fomReadWrite | fomShareReadWrite));
    // Creation is tried only for a missing file. An existing one that could not be opened, perhaps
    // because it is in use, is left to the caller's retries.
    if (handle.get() == INVALID_HANDLE_VALUE && !FileExistsTimed(FFileName)) {
      // Open-always: a file another process has just created is not cut.
      handle.reset(CreateFileW(FFileName.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    }
  }
  if (handle.get() == INVALID_HANDLE_VALUE) return false;
  // The seek is needed for a kept handle too, since other processes may have appended since the
  // last write.
  if (!SeekTo(handle.get(), 0, FILE_END, &size)) {
    handle.reset();
    return false;
  }
  return true;
}

void TBaseDebug::WriteBytes(const std::string& data, const std::string& header) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FFileName.empty()) return;
  // Declared before the file handle, so on leaving the function a handle that is not kept is
  // closed before the mutex is released.
  TAppendLockScope appendLock(FAppendLock.get());
  TFileHandleOwner handle;
  bool trimmed = false;
  for (int tries = 0;;) {
    int64_t size = 0;
    if (!OpenForAppend(handle, size)) {
      // The fourth failed open gives up, after at most three pauses of up to 9 ms each, so logging
      // cannot hold up the program for long.
      if (++tries >= WriteTries) return;  // dropped; the logger never logs itself
      RandomPause();
      continue;
    }
    if (size == 0) {
      if (!header.empty()) WriteAll(handle.get(), header.data(), header.size());
      break;
    }
    // One cut per write at most: a limit below the kept block cannot loop.
    if (trimmed || size <= MaxFileSize()) break;
    // TrimFile closes the handle, so the loop goes round once more to reopen the file and find its
    // new end.
    TrimFile(std::move(handle), header);
    trimmed = true;
  }
  if (!data.empty()) WriteAll(handle.get(), data.data(), data.size());
  if (FKeepOpen) FFileHandle = std::move(handle);
}

// Keeps the last 32 KB of whole lines (behind the header); closes the handle.
// The cut lines go to a file beside the log that then replaces it in one
// step, so that a program ended in the middle leaves the old log or the cut
// one, never the newest lines followed by the rest of the old ones. Where
// another process holds the log open and the swap is refused, the log is cut
// in place. A cut that fails deletes the file, which the next pass creates
// anew.
void TBaseDebug::TrimFile(TFileHandleOwner owned, const std::string& header) {
  // Runs while WriteBytes holds both locks, so cooperating loggers cannot append between the read
  // and the swap.
  HANDLE handle = owned.get();
  bool ok = false;
  int64_t end = 0;
  // With an end of 100000 the start is 67231 and the block 32769 bytes; dropping the extra byte
  // leaves 32768. A file of 32768 bytes or less is read whole from 0.
  if (SeekTo(handle, 0, FILE_END, &end)) {
    // One byte more in front tells whether the block starts at a line start.
    const int64_t start = end > KeptTrimBytes ? end - KeptTrimBytes - 1 : 0;
    std::string block(static_cast<size_t>(end - start), '\0');
    if (SeekTo(handle, start, FILE_BEGIN) && ReadAll(handle, block)) {
      bool insideLine = false;
      if (start > 0) {
        insideLine = block[0] != '\n';
        block.erase(0, 1);
      }
      block = LastWholeLines(block, insideLine);
      // A block read from the start of the file still has its header, which must not be doubled.
      if (!header.empty() && block.compare(0, header.size(), header) != 0)
        block.insert(0, header);
      // Our own open handle would stand in the way of replacing the file.
      owned.reset();
      const std::wstring cut = FFileName + L"~cut";
      {
        TFileHandleOwner file(CreateFileW(cut.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        // The new content is flushed to disk before it may take the log's name.
        ok = file.get() != INVALID_HANDLE_VALUE && WriteAll(file.get(), block.data(), block.size()) &&
             FlushFileBuffers(file.get());
      }
      if (ok && SwapInFile(cut, FFileName)) return;
      DeleteFileW(cut.c_str());
      owned.reset(FileOpenByMode(FFileName, fomReadWrite | fomShareReadWrite));
      handle = owned.get();
      int64_t pos = -1;
      // Each step runs only if the one before succeeded. SetEndOfFile cuts at the current
      // position, so it has to come right after the write; the last seek confirms that the file
      // ends no later than the block.
      ok = handle != INVALID_HANDLE_VALUE && SeekTo(handle, 0, FILE_BEGIN) &&
           WriteAll(handle, block.data(), block.size()) && SetEndOfFile(handle) &&
           SeekTo(handle, 0, FILE_CURRENT, &pos) && pos <= static_cast<int64_t>(block.size());
    }
  }
  owned.reset();
  // Also reached when the first seek or the read failed, since ok is still false then; the handle
  // is closed first so that it does not hinder the deletion.
  if (!ok) DeleteFileForced(FFileName);
}
