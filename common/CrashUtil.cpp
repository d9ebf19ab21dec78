/*
 * Writes a minidump when an exception goes unhandled. The work is split in two: the dump path is
 * composed in advance into fixed buffers, and installation resolves the DbgHelp function and
 * registers the filter. At the crash the filter only reads that state, picks a file name not yet
 * taken and writes the dump. An empty DumpFileName switches dumping off, so a name must be set as
 * well as the writer installed.
 */
#include "common/CrashUtil.h"

#include <dbghelp.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "common/FileUtil.h"
#include "common/HandleUtil.h"
#include "common/OSUtil.h"
#include "common/TextUtil.h"

namespace {

using TMiniDumpWriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                         PMINIDUMP_EXCEPTION_INFORMATION,
                                         PMINIDUMP_USER_STREAM_INFORMATION,
                                         PMINIDUMP_CALLBACK_INFORMATION);

// Counts the terminating null, so a text may have at most MAX_PATH characters.
constexpr size_t NameBufferSize = MAX_PATH + 1;

// Written at start-up and exit only; read by the filter without a lock.
// The name is kept as prefix ("...\dump"), number and suffix ("src0.dmp")
// so the filter can step to the next number without allocating.
wchar_t DumpFileName[NameBufferSize];
wchar_t DumpPrefix[NameBufferSize];
wchar_t DumpSuffix[NameBufferSize];
uint32_t DumpNumber = 0;
bool DumpNameSplit = false;

HMODULE DbgHelpModule = nullptr;
TMiniDumpWriteDump MiniDumpWriteDumpProc = nullptr;
std::atomic<bool> DumpWriterInstalled{false};

std::wstring DumpNameFor(const std::wstring& prefix, uint32_t n, const std::wstring& suffix) {
  return prefix + UInt64ToText(n) + suffix;
}

// Build and revision appear only when positive: source 0, build 12, revision 0 gives
// "build12src0.dmp".
std::wstring SuffixFor(uint8_t sourceCode, int32_t build, int32_t revision) {
  std::wstring suffix;
  if (build > 0) suffix += L"build" + UInt64ToText(static_cast<uint32_t>(build));
  if (revision > 0) suffix += L"rev" + UInt64ToText(static_cast<uint32_t>(revision));
  return suffix + L"src" + UInt64ToText(sourceCode) + L".dmp";
}

void CopyToBuffer(wchar_t* buffer, const std::wstring& text) {
  // Zeroing the whole buffer supplies the terminator; a text that does not fit leaves the buffer
  // empty instead of cut short.
  wmemset(buffer, 0, NameBufferSize);
  if (text.size() < NameBufferSize) wmemcpy(buffer, text.data(), text.size());
}

// Splits "<folder>\dump<N><rest>" so the filter can try further numbers.
void SplitDumpName(const std::wstring& path) {
  // Reset first, so that each early return leaves CreateDumpFile with the single full name.
  DumpNameSplit = false;
  const size_t slash = path.find_last_of(L"\\/");
  // Searches behind the last slash, so a folder with "dump" in its name is not split by mistake.
  const size_t at = path.find(L"dump", slash == std::wstring::npos ? 0 : slash + 1);
  if (at == std::wstring::npos) return;
  size_t digits = at + 4, end = digits;
  uint32_t n = 0;
  // Nine digits at most, since 999999999 still fits 32 bits; further digits stay in the suffix.
  // "dump12src0.dmp" gives number 12 and suffix "src0.dmp".
  while (end < path.size() && iswdigit(path[end]) && end - digits < 9)
    n = n * 10 + static_cast<uint32_t>(path[end++] - L'0');
  if (end == digits) return;
  CopyToBuffer(DumpPrefix, path.substr(0, digits));
  CopyToBuffer(DumpSuffix, path.substr(end));
  DumpNumber = n;
  DumpNameSplit = true;
}

// Appends the decimal digits of n to buffer at pos; false when it overflows.
bool AppendNumber(wchar_t* buffer, size_t& pos, uint32_t n) {
  // Enough for the ten digits of the largest 32-bit number. They are gathered lowest first, 120 as
  // 0, 2, 1, and copied out in reverse.
  wchar_t digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + n % 10);
    n /= 10;
  } while (n > 0);
  // An exact fit is refused too, because one place must remain for the terminator.
  if (pos + static_cast<size_t>(count) >= NameBufferSize) return false;
  while (count > 0) buffer[pos++] = digits[--count];
  return true;
}

// The dump path for number n, built into buffer without allocating.
bool ComposeDumpName(wchar_t* buffer, uint32_t n) {
  size_t pos = wcslen(DumpPrefix);
  wmemcpy(buffer, DumpPrefix, pos);
  if (!AppendNumber(buffer, pos, n)) return false;
  const size_t suffixLength = wcslen(DumpSuffix);
  if (pos + suffixLength >= NameBufferSize) return false;
  // The extra character is the suffix's terminating null.
  wmemcpy(buffer + pos, DumpSuffix, suffixLength + 1);
  return true;
}

// Creates the dump file under a name nobody has taken (create-new).
HANDLE CreateDumpFile() {
  if (!DumpNameSplit)
    return CreateFileW(DumpFileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  wchar_t name[NameBufferSize];
  // Starts at the prepared number, which may have been taken since, and tries it plus the next
  // MaxCrashDumpNumber numbers.
  for (uint32_t n = DumpNumber; n <= DumpNumber + MaxCrashDumpNumber; ++n) {
    if (!ComposeDumpName(name, n)) break;
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    // Only a taken name is worth another number; an error such as a missing folder would recur for
    // each of them.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  return INVALID_HANDLE_VALUE;
}

void ClearAtExit() { ClearCrashDumpFileName(); }

}  // namespace

void InstallCrashDumpWriter() {
  if (DumpWriterInstalled.load()) return;
  HMODULE module = LoadDllWithOptions(L"DbgHelp.dll", ldoQuietKeepFpu);
  if (!module) return;
  FARPROC proc = GetProcAddressAnsi(module, "MiniDumpWriteDump");
  if (!proc) {
    FreeDll(module);
    return;
  }
  // The module stays loaded from here on, because the filter calls into it.
  DbgHelpModule = module;
  MiniDumpWriteDumpProc =
      reinterpret_cast<TMiniDumpWriteDump>(reinterpret_cast<void*>(proc));
  // Registered after the function pointer is set, since the filter gives up without it.
  SetUnhandledExceptionFilter(WriteCrashDump);
  DumpWriterInstalled = true;
  // No message box of the run time when it aborts; registered first, the
  // exit hook runs after every later one, just before the process ends.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  std::atexit(ClearAtExit);
}

bool CrashDumpWriterInstalled() { return DumpWriterInstalled.load(); }

// Takes the first number from 0 whose file does not exist. If all below MaxCrashDumpNumber are
// taken, that number itself is used without a check, and CreateDumpFile steps on from it if
// necessary.
void PrepareCrashDumpName(uint8_t sourceCode, int32_t build, int32_t revision) {
  const std::wstring prefix = GetExeFolder() + L"dump";
  const std::wstring suffix = SuffixFor(sourceCode, build, revision);
  uint32_t n = 0;
  while (n < MaxCrashDumpNumber && FileExistsTimed(DumpNameFor(prefix, n, suffix))) ++n;
  SetCrashDumpFileName(DumpNameFor(prefix, n, suffix));
}

void SetCrashDumpFileName(const std::wstring& path) {
  // A path too long for the buffer turns dumping off, so an earlier name is not used in its place.
  if (path.size() >= NameBufferSize) {
    ClearCrashDumpFileName();
    return;
  }
  CopyToBuffer(DumpFileName, path);
  SplitDumpName(path);
}

// Clearing the first character is enough: the filter tests it before it looks at the split parts.
void ClearCrashDumpFileName() { DumpFileName[0] = 0; }

std::wstring GetCrashDumpFileName() { return DumpFileName; }

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* pointers) {
  // Every path returns EXCEPTION_EXECUTE_HANDLER, so the process ends the same way whether or not
  // a dump was written.
  if (DumpFileName[0] == 0 || !MiniDumpWriteDumpProc) return EXCEPTION_EXECUTE_HANDLER;
  TFileHandleOwner file(CreateDumpFile());
  if (!file) return EXCEPTION_EXECUTE_HANDLER;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  // The system runs the filter on the thread that raised the exception, so the current id is the
  // one to record.
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pointers;
  // FALSE because the exception pointers belong to this same process, not to another one being
  // dumped.
  info.ClientPointers = FALSE;
  // Without exception pointers the dump is still requested, just without the exception record.
  MiniDumpWriteDumpProc(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal,
                        pointers ? &info : nullptr, nullptr, nullptr);
  return EXCEPTION_EXECUTE_HANDLER;
}
