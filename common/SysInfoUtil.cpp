/*
 * Gathers facts about the machine for diagnostic reports: files, drives, processes, modules,
 * services, Windows version and Winsock providers. Most report functions append "Label: value"
 * lines to a caller's string list and leave out what cannot be read, so a refused handle costs
 * lines rather than the report. Process queries run from a toolhelp snapshot through an opened
 * handle to the image path, which then feeds the file version and hash helpers. A background
 * thread samples this process's memory and CPU load and shares the last sample under a lock.
 * TerminateApp and a Base64 codec stand apart.
 */
#include "common/SysInfoUtil.h"

// winsock2.h must come before anything that pulls in the old winsock.h.
#include <winsock2.h>
#include <ws2spi.h>
#include <windows.h>

#include <algorithm>
#include <psapi.h>
#include <tlhelp32.h>

#include <exception>
#include <memory>
#include <mutex>

#include "common/ComUtil.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/FormatUtil.h"
#include "common/HandleUtil.h"
#include "common/HasherUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/RegistryUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/VersionUtil.h"
#include "common/keelson.h"

// The 64-bit view of a native process from a WOW64 process: delayed imports
// of ntdll.dll with fallbacks (keelson.h).
extern "C" {
// Both imports return an NTSTATUS, negative on failure, which is why callers test for < 0.
// Addresses are ULONG64 because a 32-bit pointer cannot name memory above 4 GB in the target.
__declspec(dllimport) LONG WINAPI NtWow64QueryInformationProcess64(HANDLE process, ULONG infoClass,
                                                                   void* info, ULONG infoLength,
                                                                   ULONG* returnLength);
__declspec(dllimport) LONG WINAPI NtWow64ReadVirtualMemory64(HANDLE process, ULONG64 address,
                                                             void* buffer, ULONG64 size,
                                                             ULONG64* bytesRead);
}

namespace {

const wchar_t* const TerminateTag = L"TerminateApp:";
const wchar_t* const SysInfoTag = L"SysInfo:";

// A service-manager handle, closed when it goes out of scope.
struct TServiceHandleTraits {
  using THandleType = SC_HANDLE;
  // The service manager's open calls report failure as null, so null is the one invalid value
  // here.
  static SC_HANDLE Empty() { return nullptr; }
  static bool IsValid(SC_HANDLE h) { return h != nullptr; }
  // Service handles need CloseServiceHandle; CloseHandle does not accept them.
  static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using TServiceHandleOwner = TUniqueHandle<TServiceHandleTraits>;

// No "insert a disk" boxes while drives and files are probed.
class TQuietErrorMode {
 public:
  // The mode applies to the calling thread alone, so the object must be created and destroyed on
  // the thread that does the probing. The previous mode is kept in FOld.
  TQuietErrorMode() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &FOld); }
  ~TQuietErrorMode() { SetThreadErrorMode(FOld, nullptr); }
  // A copy would restore the old mode a second time, possibly while another guard is still in
  // force.
  TQuietErrorMode(const TQuietErrorMode&) = delete;
  TQuietErrorMode& operator=(const TQuietErrorMode&) = delete;

 private:
  DWORD FOld = 0;
};

// Joins the two halves into one count of 100-nanosecond units, so that times can be subtracted and
// added. High 1 with low 0 gives 4294967296.
uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A whole decimal text (optional sign) in the 32-bit range; 0 otherwise.
int32_t DecimalTextOrZero(const std::wstring& text) {
  size_t i = 0;
  bool negative = false;
  // The sign is consumed only when there is one; a text of nothing but a sign, or an empty one,
  // ends at the next check with 0.
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return 0;
    value = value * 10 + (text[i] - L'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 itself still passes, because with a minus sign it is the lowest 32-bit number.
    if (value > 0x80000000LL) return 0;
  }
  if (negative) value = -value;
  // Catches the one value the loop lets through too high: "2147483648" gives 0, while
  // "-2147483648" is returned as it stands.
  if (value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- files

void VersionTextToParts(const std::wstring& text, TFileVersionParts& parts, int* partCount) {
  // Parts the text does not supply stay 0, so "6.1" yields 6, 1, 0, 0.
  parts.fill(0);
  TUnicodeStringDynArray pieces = SplitString(text, L".");
  // The count is that of the pieces in the text, not of the parts stored, and may be larger than
  // the array. An empty text counts as 0 whatever the split returns.
  if (partCount) *partCount = text.empty() ? 0 : static_cast<int>(pieces.size());
  for (size_t i = 0; i < pieces.size() && i < parts.size(); ++i) {
    const std::wstring& piece = pieces[i];
    size_t p = piece.find_first_not_of(L' ');
    uint64_t value = 0;
    // Reads the digits after leading spaces and stops at the first other character, so a piece
    // such as "17514 (abc" still gives 17514. A piece without leading digits gives 0.
    for (; p != std::wstring::npos && p < piece.size() && piece[p] >= L'0' && piece[p] <= L'9';
         ++p) {
      value = value * 10 + static_cast<uint64_t>(piece[p] - L'0');
      // A number beyond 32 bits makes this part 0 instead of wrapping round; the pieces after it
      // are still read.
      if (value > UINT32_MAX) {
        value = 0;
        break;
      }
    }
    parts[i] = static_cast<uint32_t>(value);
  }
}

namespace {

// The "FileVersion" text of the file's version resource, empty without one.
std::wstring FileVersionString(const std::wstring& file) {
  // GetModuleVersionStrings fills four texts at once; the other three are needed only to make the
  // call.
  std::wstring version, company, product, description;
  GetModuleVersionStrings(file, version, company, product, description);
  return version;
}

// The date in the user's default short-date and long-time format.
std::wstring UserDateTimeText(TDateTime date) {
  FILETIME fileTime{};
  SYSTEMTIME time{};
  if (!TDateTimeToFileTime(fileTime, date) || !FileTimeToSystemTime(&fileTime, &time))
    return std::wstring();
  wchar_t datePart[128] = {};
  wchar_t timePart[128] = {};
  // Both halves must succeed: a date without its time is not returned, the caller gets an empty
  // text instead.
  if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, datePart, 128) ||
      !GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, timePart, 128))
    return std::wstring();
  return std::wstring(datePart) + L" " + timePart;
}

}  // namespace

// True means that the file has a version text, not that its numbers could be read: a text without
// digits gives true with four zeros.
bool GetFileVersionParts(const std::wstring& file, TFileVersionParts& parts) {
  parts.fill(0);
  std::wstring text = FileVersionString(file);
  if (text.empty()) return false;
  VersionTextToParts(text, parts);
  return true;
}

std::wstring GetFileVersionText(const std::wstring& file, const std::wstring& defaultText) {
  TFileVersionParts parts;
  if (!GetFileVersionParts(file, parts)) return defaultText;
  return FormatText(L"%u.%u.%u.%u", {parts[0], parts[1], parts[2], parts[3]});
}

// Returns true only when both size and date were read. After false, size may still hold the real
// length if only the date failed; -1 means it was not read.
bool GetFileInfo(const std::wstring& file, TDateTime& lastWrite, int64_t& size) {
  lastWrite = 0;
  size = -1;
  // Sharing for read and write lets files be examined while another program has them open for
  // writing.
  HANDLE handle = FileOpenByMode(file, fomRead | fomShareReadWrite);
  if (handle == INVALID_HANDLE_VALUE) return false;
  TFileHandleOwner guard(handle);
  LARGE_INTEGER length{};
  bool ok = GetFileSizeEx(handle, &length) != FALSE;
  if (ok) size = length.QuadPart;
  FILETIME written{};
  // The call stands before "&& ok" so that the time is asked for even when the size failed, while
  // the result still remembers that failure.
  ok = GetFileTime(handle, nullptr, nullptr, &written) != FALSE && ok;
  ok = ok && FileTimeToDateTime(written, lastWrite);
  return ok;
}

// The path line is added in any case; size, date and version follow only when they can be read, so
// a missing file leaves a report of one line.
void GetFileReport(TUnicodeStringList& list, const std::wstring& file) {
  list.Add(L"Path: " + file);
  TDateTime lastWrite = 0;
  int64_t size = -1;
  if (GetFileInfo(file, lastWrite, size)) {
    // The cast is sound because GetFileInfo returned true, which rules out the -1 it starts with.
    list.Add(L"File Size: " + UInt64ToText(static_cast<uint64_t>(size)));
    list.Add(L"Last Modified: " + UserDateTimeText(lastWrite));
  }
  const std::wstring version = GetFileVersionText(file, std::wstring());
  if (!version.empty()) list.Add(L"File Version: " + version);
}

void GetFileHashReport(TUnicodeStringList& list, const std::wstring& file) {
  std::unique_ptr<TUnicodeFileStream> stream = OpenFileStream(file, fomRead | fomShareReadWrite);
  if (!stream) {
    list.Add(L"File SHA256: not opened");
    return;
  }
  // Reading can fail halfway through the file. The error then goes to the debug log and the list
  // gets no hash line, so the rest of the report goes on.
  try {
    TSHA256Digest digest = ThreadSHA256Hasher().HashStream(*stream, 0x100000);
    list.Add(L"File SHA256: " + SHA256DigestToHex(digest));
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"GetFileHashReport " + file);
  }
}

// ---------------------------------------------------------------- volumes

std::wstring GetVolumePathText(const std::wstring& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  // The length passed is one less than the zero-filled buffer, so the text stays terminated.
  if (!GetVolumePathNameW(path.c_str(), buffer, MAX_PATH)) return std::wstring();
  return PWideCharToString(buffer);
}

TUnicodeStringDynArray GetLogicalDriveList() {
  TUnicodeStringDynArray drives;
  // Asked with no buffer, the system returns the room it needs for a block such as "C:\", nul,
  // "D:\", nul, nul.
  DWORD length = GetLogicalDriveStringsW(0, nullptr);
  if (length == 0) return drives;
  std::wstring buffer(length + 1, L'\0');
  DWORD written = GetLogicalDriveStringsW(length, &buffer[0]);
  // A result above the buffer length means that drives were added between the two calls and
  // nothing usable was copied; the list then comes back empty.
  if (written == 0 || written > length) return drives;
  // Cuts the block at its nuls: for "C:\" and "D:\", start 0 finds the nul at 3, adds "C:\" and
  // goes on at 4.
  for (size_t start = 0; start < written;) {
    size_t end = buffer.find(L'\0', start);
    // Without a nul inside the written range the last name ends where the written text ends, which
    // keeps the spare buffer characters out of it.
    if (end == std::wstring::npos || end > written) end = written;
    if (end > start) drives.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return drives;
}

std::wstring QueryDosDeviceText(const std::wstring& drive) {
  wchar_t buffer[1024] = {};
  // The name must come without a trailing backslash ("C:", not "C:\"). The system answers with a
  // block of nul-separated targets, of which the first is the mapping in force.
  if (!QueryDosDeviceW(drive.c_str(), buffer, 1024)) return std::wstring();
  buffer[1023] = L'\0';
  return PWideCharToString(buffer);
}

// Swaps a device prefix for its drive: with "C:" mapped to "\Device\HarddiskVolume1", the path
// "\Device\HarddiskVolume1\a\b.exe" becomes "C:\a\b.exe". The first matching entry wins, the
// comparison is case-sensitive, and no match gives an empty text.
std::wstring MapDevicePath(const std::wstring& devicePath, const TDriveDeviceList& devices) {
  for (const TDriveDevice& entry : devices) {
    const std::wstring& device = entry.Device;
    // An empty device would be a prefix of every path. GetDriveDevices does produce such entries,
    // when a drive's query fails.
    if (device.empty() || devicePath.compare(0, device.size(), device) != 0) continue;
    // "\Device\HarddiskVolume1" must not claim "\Device\HarddiskVolume10\x".
    if (devicePath.size() > device.size() && devicePath[device.size()] != L'\\') continue;
    return entry.Drive + devicePath.substr(device.size());
  }
  return std::wstring();
}

TDriveDeviceList GetDriveDevices() {
  TDriveDeviceList devices;
  for (const std::wstring& root : GetLogicalDriveList()) {
    // Turns the root "C:\" into "C:", the form QueryDosDeviceText needs and the one MapDevicePath
    // can put in front of "\a\b.exe" without doubling the backslash.
    std::wstring drive = root.substr(0, 2);
    devices.push_back({drive, QueryDosDeviceText(drive)});
  }
  return devices;
}

// Builds the drive table anew on each call, so changed mappings are seen. To translate many paths,
// take GetDriveDevices once and call MapDevicePath with it.
std::wstring DevicePathToDosPath(const std::wstring& devicePath) {
  return MapDevicePath(devicePath, GetDriveDevices());
}

// ---------------------------------------------------------------- processes

HANDLE OpenProcessWithAccessList(std::initializer_list<DWORD> accessList, uint32_t processId) {
  // The order of the list is the order of preference: the first access the system grants wins, and
  // the caller is not told which one it was. The caller owns the handle and must close it.
  for (DWORD access : accessList) {
    HANDLE handle = OpenProcess(access, FALSE, processId);
    if (handle) return handle;
  }
  return nullptr;
}

namespace {

// Opens a process for the queries of the reports: query + VM read first,
// then the limited forms. Null when none works.
HANDLE OpenProcessForQuery(uint32_t processId) {
  // A handle from the last two forms cannot read the target's memory. The command line then comes
  // back empty, and the image path needs the fallback in GetProcessImagePath.
  return OpenProcessWithAccessList({PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                    PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ,
                                    PROCESS_QUERY_INFORMATION, PROCESS_QUERY_LIMITED_INFORMATION},
                                   processId);
}

}  // namespace

// A null module stands for the program file itself. The result is empty when the path cannot be
// found, otherwise in long form where GetLongPath can give one.
std::wstring GetProcessImagePath(HANDLE process, HMODULE module) {
  std::wstring buffer(0x8000, L'\0');
  std::wstring path;
  DWORD length = GetModuleFileNameExW(process, module, &buffer[0], 0x8000);
  // A length equal to the buffer size means that the path was cut off, so it is treated as a
  // failure.
  if (length > 0 && length < 0x8000) {
    path = buffer.substr(0, length);
  } else if (!module) {
    // The fallback works with limited query rights but knows only the process's own image, hence
    // the test for a null module. It answers with a device path, which must be mapped to a drive
    // letter first.
    length = GetProcessImageFileNameW(process, &buffer[0], 0x8000);
    if (length > 0 && length < 0x8000) path = DevicePathToDosPath(buffer.substr(0, length));
  }
  TruncateAtNul(path);
  if (path.empty()) return path;
  std::wstring longPath = GetLongPath(path);
  // If the long form cannot be had, for example because the file is gone, the path found so far is
  // better than none.
  return longPath.empty() ? path : longPath;
}

namespace {

using TNtQueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// ntdll's NtQueryInformationProcess; null when it cannot be found.
TNtQueryInformationProcess NtQueryInformationProcessEntry() {
  // GetModuleHandleW takes no reference, so there is nothing to free; ntdll.dll stays loaded for
  // the life of the process.
  return GetProcAs<TNtQueryInformationProcess>(GetModuleHandleW(L"ntdll.dll"),
                                               "NtQueryInformationProcess");
}

#if defined(_WIN64)
// The 64-bit build (tests only) reads a 64-bit process's own layout: PEB at
// offset 8 of the basic information, its parameters at 0x20, the command
// line's UNICODE_STRING at 0x70 of those (length, then the buffer at +8).
std::wstring ReadCommandLineNative64(HANDLE process) {
  const TNtQueryInformationProcess query = NtQueryInformationProcessEntry();
  if (!query) return std::wstring();
  uint8_t basic[48] = {};
  // Information class 0 is the basic information, 48 bytes in its 64-bit layout. A negative status
  // means failure.
  if (query(process, 0, basic, sizeof(basic), nullptr) < 0) return std::wstring();
  uint64_t peb = 0;
  memcpy(&peb, basic + 8, sizeof(peb));
  uint64_t parameters = 0;
  SIZE_T read = 0;
  // Each pointer in the chain must arrive whole: following a half-read address would read
  // unrelated memory.
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(peb + 0x20), &parameters, 8,
                         &read) ||
      read != 8)
    return std::wstring();
  uint8_t commandLine[16] = {};
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(parameters + 0x70), commandLine,
                         16, &read) ||
      read != 16)
    return std::wstring();
  uint16_t bytes = 0;
  uint64_t address = 0;
  memcpy(&bytes, commandLine, 2);
  memcpy(&address, commandLine + 8, 8);
  // The string length counts bytes, not characters: 14 bytes are 7 characters. Zero is handled
  // here because &text[0] must point at real room for the read below.
  if (bytes / 2 == 0) return std::wstring();
  std::wstring text(bytes / 2, L'\0');
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(address), &text[0],
                         (bytes / 2) * 2, &read))
    return std::wstring();
  // Keeps only the characters that really arrived.
  text.resize(read / 2);
  return text;
}
#else
// The 64-bit process parameters of a native process, read from a WOW64
// process.
std::wstring ReadCommandLine64(HANDLE process) {
  // The walk goes from basic information to PEB to parameters to command line, with 64-bit
  // pointers throughout. ReadProcessMemory in a 32-bit process takes 32-bit addresses, so the
  // reads go through the NtWow64 calls.
  uint8_t basic[48] = {};
  if (NtWow64QueryInformationProcess64(process, 0, basic, sizeof(basic), nullptr) < 0)
    return std::wstring();
  ULONG64 peb = 0;
  memcpy(&peb, basic + 8, sizeof(peb));
  ULONG64 parameters = 0;
  if (NtWow64ReadVirtualMemory64(process, peb + 0x20, &parameters, 8, nullptr) < 0)
    return std::wstring();
  uint8_t commandLine[16] = {};
  if (NtWow64ReadVirtualMemory64(process, parameters + 0x70, commandLine, 16, nullptr) < 0)
    return std::wstring();
  uint16_t bytes = 0;
  ULONG64 address = 0;
  memcpy(&bytes, commandLine, 2);
  memcpy(&address, commandLine + 8, 8);
  std::wstring text(bytes / 2, L'\0');
  if (bytes / 2 == 0) return std::wstring();
  // Dividing and multiplying by 2 drops an odd last byte, so the read never exceeds the string's
  // room. No read count is asked for; the status alone decides.
  if (NtWow64ReadVirtualMemory64(process, address, &text[0], (bytes / 2) * 2, nullptr) < 0)
    return std::wstring();
  return text;
}

// The same walk in the 32-bit layout, where pointers take 4 bytes: PEB at offset 4 of the 24-byte
// basic information, parameters at 0x10 of the PEB, the command line's UNICODE_STRING at 0x40 of
// those, with its buffer pointer at +4.
std::wstring ReadCommandLine32(HANDLE process) {
  const TNtQueryInformationProcess query = NtQueryInformationProcessEntry();
  if (!query) return std::wstring();
  uint8_t basic[24] = {};
  if (query(process, 0, basic, sizeof(basic), nullptr) < 0) return std::wstring();
  uint32_t peb = 0;
  memcpy(&peb, basic + 4, 4);
  uint32_t parameters = 0;
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t{peb} + 0x10),
                         &parameters, 4, &read) ||
      read != 4)
    return std::wstring();
  uint8_t commandLine[8] = {};
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t{parameters} + 0x40),
                         commandLine, 8, &read) ||
      read != 8)
    return std::wstring();
  uint16_t bytes = 0;
  uint32_t address = 0;
  memcpy(&bytes, commandLine, 2);
  memcpy(&address, commandLine + 4, 4);
  if (bytes / 2 == 0) return std::wstring();
  std::wstring text(bytes / 2, L'\0');
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t{address}), &text[0],
                         (bytes / 2) * 2, &read))
    return std::wstring();
  text.resize(read / 2);
  return text;
}
#endif

}  // namespace

// An empty result covers both a process without a command line and one that could not be read. The
// handle needs query and VM read access for anything to be found.
std::wstring GetProcessCommandLine(HANDLE process) {
  std::wstring text;
  try {
#if defined(_WIN64)
    text = ReadCommandLineNative64(process);
#else
    // Under WOW64 the target may be of either width and its layout must be chosen to match. If
    // this process is not under WOW64, the 32-bit build runs on 32-bit Windows, where only the
    // 32-bit layout exists.
    if (IsWow64()) {
      BOOL targetWow64 = FALSE;
      if (!IsWow64Process(process, &targetWow64)) return std::wstring();
      text = targetWow64 ? ReadCommandLine32(process) : ReadCommandLine64(process);
    } else {
      text = ReadCommandLine32(process);
    }
#endif
  } catch (const std::exception&) {
    return std::wstring();
  }
  // The target can write to its own parameters, so the text may hold nuls; it is cut at the first
  // one.
  TruncateAtNul(text);
  return text;
}

namespace {

// Null selects the system's TerminateProcess.
TTerminateProcessHook TerminateProcessHook = nullptr;

}  // namespace

// Returns the hook it replaces, so that a test can put it back. The pointer is a plain global
// without a lock, so change it only while no TerminateApp is running.
TTerminateProcessHook SetTerminateProcessHookForTest(TTerminateProcessHook hook) {
  TTerminateProcessHook previous = TerminateProcessHook;
  TerminateProcessHook = hook;
  return previous;
}

// True means that termination was accepted or that the process already appears to be gone.
// TerminateProcess only starts the end of a process, so a caller who needs it finished must wait
// for it.
bool TerminateApp(uint32_t processId) {
  const TTerminateProcessHook terminate = TerminateProcessHook ? TerminateProcessHook
                                                               : &TerminateProcess;
  const std::wstring id = UInt64ToText(processId);
  // Up to three tries, with pauses of 400, 800 and 1200 ms after the failed ones. The process is
  // opened anew each time, so its disappearance during a pause is noticed.
  for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
    THandleOwner process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (!process.Valid()) {
      // Failure on the first try says that the process is out of reach, so the answer is false. On
      // a later try the same id could be opened a moment ago, so failure is taken to mean that the
      // process has ended.
      if (attempt == 1) {
        GlobalDebug().LastError(L"OpenProcess failed. PID=" + id, TerminateTag);
        return false;
      }
      GlobalDebug().Message(L"Unable to open process handle on > 1 iteration PID=" + id,
                            TerminateTag);
      return true;
    }
    // A handle opened for PROCESS_TERMINATE alone need not allow queries, so a second one is
    // opened for them. It may be invalid: the queries only refine the log and the early exit, and
    // termination is tried without them.
    THandleOwner query(OpenProcessWithAccessList({PROCESS_QUERY_INFORMATION,
                                                  PROCESS_QUERY_LIMITED_INFORMATION},
                                                 processId));
    DWORD exitCode = 0;
    bool haveCode = GetExitCodeProcess(process.get(), &exitCode) != FALSE;
    if (!haveCode && query.Valid()) haveCode = GetExitCodeProcess(query.get(), &exitCode) != FALSE;
    if (!haveCode) {
      GlobalDebug().LastError(L"GetExitCodeProcess PID=" + id, TerminateTag);
    } else if (exitCode != STILL_ACTIVE) {
      // A process object outlives its process while anyone holds a handle to it, so opening can
      // succeed on a dead one. An exit code other than STILL_ACTIVE shows that, and there is
      // nothing left to terminate.
      GlobalDebug().Message(
          L"Open handle for dead process PID=" + id + L" ExitCode=" + IntToHexWidth8(exitCode),
          TerminateTag);
      return true;
    }
    // An attached debugger is only logged, as a possible reason why the process lingers; the
    // attempt goes on regardless.
    BOOL debugged = FALSE;
    bool checked = CheckRemoteDebuggerPresent(process.get(), &debugged) != FALSE;
    if (!checked && query.Valid())
      checked = CheckRemoteDebuggerPresent(query.get(), &debugged) != FALSE;
    if (!checked)
      GlobalDebug().LastError(L"CheckRemoteDebuggerPresent PID=" + id, TerminateTag);
    else if (debugged)
      GlobalDebug().Error(L"Process has debugger PID=" + id, TerminateTag);
    if (terminate(process.get(), 0)) {
      GlobalDebug().Message(L"Process terminated. PID=" + id, TerminateTag);
      return true;
    }
    GlobalDebug().LastError(L"Process termination failed. PID=" + id, TerminateTag);
    Sleep(attempt * 400);
  }
  return false;
}

namespace {

// Module reports of one process, each line but the empty ones indented.
void AddModulesReport(TUnicodeStringList& list, HANDLE process, uint32_t processId) {
  // A failed snapshot is INVALID_HANDLE_VALUE, not null, hence the file-handle owner here, while
  // OpenProcess results go into THandleOwner.
  TFileHandleOwner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
  if (!snapshot.Valid()) return;
  // Collected apart from the caller's list, so that the heading appears only when at least one
  // module has a path, and so that the lines can be indented afterwards.
  TUnicodeStringList modules;
  MODULEENTRY32W entry{};
  // The size must be set before the first call, or the enumeration fails.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
       more = Module32NextW(snapshot.get(), &entry)) {
    std::wstring path = GetProcessImagePath(process, entry.hModule);
    if (path.empty()) continue;
    if (modules.Count() > 0) modules.Add(std::wstring());
    GetFileReport(modules, path);
  }
  if (modules.Count() == 0) return;
  list.Add(L"Modules:");
  for (int32_t i = 0; i < modules.Count(); ++i) {
    const std::wstring& line = modules.Get(i);
    list.Add(line.empty() ? line : L"  " + line);
  }
}

// When the process cannot be opened nothing is added, and its block keeps just the caption and id
// lines of the caller.
void AddProcessDetails(TUnicodeStringList& list, uint32_t processId) {
  THandleOwner process(OpenProcessForQuery(processId));
  if (!process.Valid()) return;
  std::wstring path = GetProcessImagePath(process.get(), nullptr);
  if (!path.empty()) {
    GetFileReport(list, path);
    GetFileHashReport(list, path);
  }
  std::wstring commandLine = GetProcessCommandLine(process.get());
  if (!commandLine.empty()) list.Add(L"Command Line: " + commandLine);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)))
    list.Add(L"Working set: " + FormatSizeWithBytes(static_cast<int64_t>(counters.WorkingSetSize)));
  AddModulesReport(list, process.get(), processId);
}

}  // namespace

// Appends one block per process, parted by empty lines; a list that already holds text gets an
// empty line before the first block too. With namesOnly no process is opened, which spares the
// file hashing and module listing.
void GetProcessesReport(TUnicodeStringList& list, bool namesOnly) {
  TFileHandleOwner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (list.Count() > 0) list.Add(std::wstring());
    list.Add(L"Caption: " + PWideCharToString(entry.szExeFile));
    list.Add(L"Process Id: " + UInt64ToText(entry.th32ProcessID));
    if (!namesOnly) AddProcessDetails(list, entry.th32ProcessID);
  }
}

// Processes that cannot be opened or whose image path is unknown are left out, so the result can
// be shorter than the system's list. The two flags switch off the costlier parts: reading each
// file's version resource and each process's memory.
TDiagProcessInfoList GetDiagProcessList(bool withVersions, bool withCommandLines) {
  TDiagProcessInfoList result;
  TFileHandleOwner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return result;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // Id 0 is the system idle process, which cannot be opened.
    if (entry.th32ProcessID == 0) continue;
    THandleOwner process(OpenProcessForQuery(entry.th32ProcessID));
    if (!process.Valid()) continue;
    TDiagProcessInfo info;
    info.ImagePath = GetProcessImagePath(process.get(), nullptr);
    if (info.ImagePath.empty()) continue;
    info.ProcessId = entry.th32ProcessID;
    // The parent may have ended already and its id may belong to another process by now, so this
    // number alone does not prove the relation.
    info.ParentProcessId = entry.th32ParentProcessID;
    if (withVersions) info.FileVersion = GetFileVersionText(info.ImagePath, std::wstring());
    if (withCommandLines) info.CommandLine = GetProcessCommandLine(process.get());
    result.push_back(std::move(info));
  }
  return result;
}

// Takes the paths from the snapshot itself, so no process handle is needed. Only the path and
// version are filled in; a failed snapshot gives an empty list.
TDiagProcessInfoList GetModuleList(uint32_t processId) {
  TDiagProcessInfoList result;
  TFileHandleOwner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
  if (!snapshot.Valid()) return result;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
       more = Module32NextW(snapshot.get(), &entry)) {
    TDiagProcessInfo info;
    info.ImagePath = PWideCharToString(entry.szExePath);
    info.FileVersion = GetFileVersionText(info.ImagePath, std::wstring());
    result.push_back(std::move(info));
  }
  return result;
}

TDiagProcessInfoList GetOwnModuleList() { return GetModuleList(GetCurrentProcessId()); }

// ---------------------------------------------------------------- services

std::wstring ServiceTypeText(uint32_t typeBits) {
  // The type is a set of bits, and several names may apply: 0x110 gives "SERVICE_WIN32_OWN_PROCESS
  // SERVICE_INTERACTIVE_PROCESS". Bits outside the table are dropped, and with none known the text
  // is empty.
  static const struct {
    uint32_t Bit;
    const wchar_t* Name;
  } names[] = {
      {0x001, L"SERVICE_KERNEL_DRIVER"},       {0x002, L"SERVICE_FILE_SYSTEM_DRIVER"},
      {0x008, L"SERVICE_RECOGNIZER_DRIVER"},   {0x010, L"SERVICE_WIN32_OWN_PROCESS"},
      {0x020, L"SERVICE_WIN32_SHARE_PROCESS"}, {0x100, L"SERVICE_INTERACTIVE_PROCESS"},
  };
  std::wstring text;
  for (const auto& name : names)
    if (typeBits & name.Bit) text = JoinNonEmpty(text, name.Name, L" ");
  return text;
}

std::wstring ServiceStateText(uint32_t state) {
  // The names stand in the order of the state numbers, which begin at 1: state 4 picks names[3],
  // SERVICE_RUNNING. An unknown state is shown as its number.
  static const wchar_t* const names[] = {
      L"SERVICE_STOPPED",          L"SERVICE_START_PENDING", L"SERVICE_STOP_PENDING",
      L"SERVICE_RUNNING",          L"SERVICE_CONTINUE_PENDING", L"SERVICE_PAUSE_PENDING",
      L"SERVICE_PAUSED"};
  if (state >= 1 && state <= 7) return names[state - 1];
  return UInt64ToText(state);
}

std::wstring ServiceStartTypeText(uint32_t startType) {
  // Unlike the states, start types begin at 0, so the number is the index itself: 2 is
  // SERVICE_AUTO_START.
  static const wchar_t* const names[] = {L"SERVICE_BOOT_START", L"SERVICE_SYSTEM_START",
                                         L"SERVICE_AUTO_START", L"SERVICE_DEMAND_START",
                                         L"SERVICE_DISABLED"};
  if (startType <= 4) return names[startType];
  return UInt64ToText(startType);
}

namespace {

void AddServiceConfig(TUnicodeStringList& list, SC_HANDLE manager, const wchar_t* name) {
  TServiceHandleOwner service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (!service.get()) return;
  DWORD needed = 0;
  // The first call is made to fail: only ERROR_INSUFFICIENT_BUFFER with a size in needed is the
  // expected answer, and anything else ends the configuration lines here.
  if (QueryServiceConfigW(service.get(), nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return;
  // 64-bit elements give the alignment the structure's pointers need, and the extra element makes
  // up for the division: 300 bytes become 38 elements, 304 bytes.
  std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return;
  list.Add(L"StartType: " + ServiceStartTypeText(config->dwStartType));
  const struct {
    const wchar_t* Label;
    const wchar_t* Value;
  } lines[] = {
      {L"PathName: ", config->lpBinaryPathName},
      {L"LoadOrderGroup: ", config->lpLoadOrderGroup},
      // The dependency list is a block of names; its first name stands for it.
      {L"Dependencies: ", config->lpDependencies},
      {L"ServiceStartName: ", config->lpServiceStartName},
  };
  // The values point into buffer, which must therefore live until this loop has copied them.
  for (const auto& line : lines) {
    std::wstring value = PWideCharToString(line.Value);
    if (!value.empty()) list.Add(line.Label + value);
  }
}

void AddServiceBlock(TUnicodeStringList& list, SC_HANDLE manager, const ENUM_SERVICE_STATUSW& s) {
  if (list.Count() > 0) list.Add(std::wstring());
  list.Add(L"ServiceName: " + PWideCharToString(s.lpServiceName));
  list.Add(L"DisplayName: " + PWideCharToString(s.lpDisplayName));
  std::wstring type = ServiceTypeText(s.ServiceStatus.dwServiceType);
  // A type without a known bit gets no line, whereas the state always has one, if need be as a
  // number.
  if (!type.empty()) list.Add(L"ServiceType: " + type);
  list.Add(L"State: " + ServiceStateText(s.ServiceStatus.dwCurrentState));
  AddServiceConfig(list, manager, s.lpServiceName);
}

}  // namespace

void GetServicesReport(TUnicodeStringList& list) {
  TServiceHandleOwner manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  if (!manager.get()) return;
  std::vector<uint64_t> buffer;
  DWORD size = 0;
  DWORD resume = 0;
  // The first pass has no buffer and learns the size needed; later passes fetch entries. The
  // resume value carries the position from call to call, so a list that does not fit is continued,
  // not started again.
  for (;;) {
    DWORD needed = 0;
    DWORD count = 0;
    auto* services = size ? reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()) : nullptr;
    BOOL ok = EnumServicesStatusW(manager.get(), 0x13F, SERVICE_STATE_ALL, services, size,
                                  &needed, &count, &resume);
    // ERROR_MORE_DATA is the normal answer while entries remain. Other errors end the report with
    // the blocks added so far.
    if (!ok && GetLastError() != ERROR_MORE_DATA) break;
    // The entries' names lie in the same buffer, so they are written out before it is refilled or
    // resized below.
    for (DWORD i = 0; services && i < count; ++i) AddServiceBlock(list, manager.get(), services[i]);
    if (ok) break;
    // A call that neither returned entries nor asks for more room would
    // repeat itself for ever.
    if (count == 0 && needed <= size) break;
    // The buffer only grows. If the remaining entries need no more room than it has, the next call
    // reuses it.
    if (needed > size) {
      size = needed;
      buffer.assign(size / sizeof(uint64_t) + 1, 0);
    }
  }
}

// ---------------------------------------------------------------- system

bool GetRealWindowsVersion(TRealWindowsVersion& version) {
  // The version is taken from the file version of kernel32.dll and compared with the one the
  // system reports. True means that the two differ in major or minor number; a different build
  // alone does not count. On false the record may be filled in or still at its defaults.
  version = TRealWindowsVersion();
  try {
    OSVERSIONINFOEXW reported{};
    GetOSVersionInfo(reported);
    if (reported.dwMajorVersion == 0) return false;
    std::wstring text =
        FileVersionString(IncludeTrailingSlash(GetSystemFolder()) + L"kernel32.dll");
    if (text.empty()) return false;
    TFileVersionParts parts;
    int count = 0;
    VersionTextToParts(text, parts, &count);
    // One number alone is not accepted as a version, so major and minor are both set to zero.
    if (count < 2) parts[0] = parts[1] = 0;
    version.Major = parts[0];
    version.Minor = parts[1];
    if (count > 2) version.Build = parts[2];
    return version.Major != reported.dwMajorVersion || version.Minor != reported.dwMinorVersion;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"GetRealWindowsVersion");
    return false;
  }
}

// Works on the given facts alone and asks the system nothing, so the same record always gives the
// same text, such as "Windows 10.0 sp0.0 b19045 pt1 pi48 x64". Optional parts are left out when
// zero or empty.
std::wstring OSVersionTextOf(const TOSVersionFacts& facts) {
  const OSVERSIONINFOEXW& r = facts.Record;
  // Major version 0 marks a record that was never filled in.
  if (r.dwMajorVersion == 0) return L"Unknown Windows OS";
  std::wstring text = FormatText(
      L"Windows %u.%u sp%u.%u b%u pt%u",
      {r.dwMajorVersion, r.dwMinorVersion, static_cast<unsigned>(r.wServicePackMajor),
       static_cast<unsigned>(r.wServicePackMinor), r.dwBuildNumber,
       static_cast<unsigned>(r.wProductType)});
  if (facts.ProductType != 0) text += L" pi" + UInt64ToText(facts.ProductType);
  text += facts.Is64Bit ? L" x64" : L" x86";
  if (facts.Server) text += L" server";
  if (!facts.HypervisorVendor.empty()) text += L" Hypervisor " + facts.HypervisorVendor;
  if (!facts.WineVersion.empty()) {
    text += L" WINE " + facts.WineVersion;
    if (!facts.WineHostSystem.empty()) text += L" " + facts.WineHostSystem;
    if (!facts.WineHostRelease.empty()) text += L" " + facts.WineHostRelease;
  }
  return text;
}

TOSVersionFacts GetOSVersionFacts() {
  TOSVersionFacts facts;
  GetOSVersionInfo(facts.Record);
  facts.ProductType = GetProductType();
  facts.Is64Bit = Is64BitWindows();
  facts.Server = IsServerOS();
  facts.HypervisorVendor = GetHypervisorVendorText();
  // A null version text becomes an empty one, and an empty one means that Windows is not being
  // provided by Wine; the host queries below are then skipped.
  facts.WineVersion = Utf8ToText(wine_get_version() ? wine_get_version() : "");
  if (!facts.WineVersion.empty()) {
    const char* system = nullptr;
    const char* release = nullptr;
    wine_get_host_version(&system, &release);
    facts.WineHostSystem = Utf8ToText(system ? system : "");
    facts.WineHostRelease = Utf8ToText(release ? release : "");
  }
  return facts;
}

std::wstring GetOSVersionText() {
  try {
    return OSVersionTextOf(GetOSVersionFacts());
  } catch (const std::exception& e) {
    // The program's own exception type carries a wide message, which is used as it is; other
    // exceptions offer only narrow text, which is read as UTF-8. The caller gets a text either
    // way.
    auto* own = dynamic_cast<const Exception*>(&e);
    return L"exception: " + (own ? own->Message() : Utf8ToText(e.what()));
  }
}

void GetDrivesReport(TUnicodeStringList& list) {
  const TFileTimingMaxima timings = GetFileTimingMaxima();
  list.Add(L"UnicodeFileExistMaxTime: " + UInt64ToText(timings.FileExist));
  list.Add(L"UnicodeDirectoryExistMaxTime: " + UInt64ToText(timings.DirectoryExist));
  list.Add(L"UnicodeFileCreateMaxTime: " + UInt64ToText(timings.FileCreate));
  list.Add(L"UnicodeFileStreamDestroyMaxTime: " + UInt64ToText(timings.FileStreamDestroy));
  list.Add(std::wstring());
  // Must stand before the loop: empty card readers and optical drives would otherwise raise a box
  // at the volume queries. The old mode returns when the function ends.
  TQuietErrorMode quiet;
  for (const std::wstring& root : GetLogicalDriveList()) {
    list.Add(root);
    list.Add(L" DriveType: " + UInt64ToText(GetDriveTypeW(root.c_str())));
    wchar_t volumeName[MAX_PATH + 1] = {};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD serial = 0, componentLength = 0, flags = 0;
    // Fails for a drive without a medium; only these lines are then missing, and the queries below
    // are still tried.
    if (GetVolumeInformationW(root.c_str(), volumeName, MAX_PATH + 1, &serial, &componentLength,
                              &flags, fileSystem, MAX_PATH + 1)) {
      list.Add(L" VolumeName: " + PWideCharToString(volumeName));
      list.Add(L" SerialNumber: 0x" + IntToHexWidth8(serial));
      list.Add(L" ComponentLength: " + UInt64ToText(componentLength));
      list.Add(L" FileSystemFlags: " + IntToHexWidth8(flags));
      list.Add(L" FileSystem: " + PWideCharToString(fileSystem));
    }
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) {
      // The first value is what the current user may still use; under disk quotas it can be
      // smaller than the total free space in the third.
      const ULARGE_INTEGER* values[] = {&available, &total, &totalFree};
      const wchar_t* const labels[] = {L" FreeAvailable: ", L" TotalSpace: ", L" TotalFree: "};
      for (int i = 0; i < 3; ++i)
        list.Add(labels[i] + FormatSignedSizeWithBytes(static_cast<int64_t>(values[i]->QuadPart)));
    }
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &totalClusters)) {
      list.Add(L" SectorsPerCluster: " + UInt64ToText(sectorsPerCluster));
      list.Add(L" BytesPerSector: " + UInt64ToText(bytesPerSector));
      list.Add(L" NumberOfFreeClusters: " + UInt64ToText(freeClusters));
      list.Add(L" TotalNumberOfClusters: " + UInt64ToText(totalClusters));
    }
    list.Add(std::wstring());
  }
}

// ---------------------------------------------------------------- Winsock, troubles

TWinsockLayerProviders EnumWinsockProviders() {
  TWinsockLayerProviders providers;
  DWORD size = 0;
  INT error = 0;
  // With no buffer the call is expected to fail with WSAENOBUFS and leave the needed size in size;
  // only other errors are logged and end the work.
  if (WSCEnumProtocols(nullptr, nullptr, &size, &error) == SOCKET_ERROR && error != WSAENOBUFS) {
    GlobalDebug().Error(L"Unable to WSCEnumProtocols " + UInt64ToText(static_cast<uint32_t>(error)),
                        SysInfoTag);
    return providers;
  }
  if (size == 0) return providers;
  std::vector<uint64_t> buffer(size / sizeof(uint64_t) + 1);
  auto* protocols = reinterpret_cast<WSAPROTOCOL_INFOW*>(buffer.data());
  int count = WSCEnumProtocols(nullptr, protocols, &size, &error);
  if (count == SOCKET_ERROR) {
    GlobalDebug().Error(L"Unable to WSCEnumProtocols " + UInt64ToText(static_cast<uint32_t>(error)),
                        SysInfoTag);
    return providers;
  }
  for (int i = 0; i < count; ++i) {
    wchar_t path[MAX_PATH] = {};
    INT length = MAX_PATH;
    // A copy, because the call takes a pointer to a GUID it may write to.
    GUID id = protocols[i].ProviderId;
    // One provider without a path is logged and skipped; the others are still listed. Paths may
    // come with unexpanded variables such as %SystemRoot%, a form that AddLspLines counts on.
    if (WSCGetProviderPath(&id, path, &length, &error) == SOCKET_ERROR) {
      const std::wstring code = UInt64ToText(static_cast<uint32_t>(error));
      GlobalDebug().Error(L"Unable to WSCGetProviderPath " + code, SysInfoTag);
      continue;
    }
    path[MAX_PATH - 1] = L'\0';
    providers.push_back({id, PWideCharToString(protocols[i].szProtocol), PWideCharToString(path)});
  }
  return providers;
}

void AddLspLines(TUnicodeStringList& list, const TWinsockLayerProviders& providers,
                 bool skipStandard) {
  // Written in lower case and with the variable unexpanded, to match the lowered provider path:
  // "%SystemRoot%\system32\mswsock.dll" is recognised, while a full path to the same file is
  // listed.
  static const wchar_t* const standard[] = {L"%systemroot%\\system32\\mswsock.dll",
                                            L"%systemroot%\\system32\\rsvpsp.dll"};
  for (const TWinsockLayerProvider& provider : providers) {
    if (skipStandard) {
      std::wstring lower = LowerCaseText(provider.ProviderPath);
      if (lower == standard[0] || lower == standard[1]) continue;
    }
    list.Add(L"Protocol: " + provider.ProtocolName);
    list.Add(L"GUID: " + GuidToText(provider.ProviderId));
    list.Add(L"Path: " + provider.ProviderPath);
    // Closes each block, the last one included, so an empty list means that no provider was left
    // to report.
    list.Add(std::wstring());
  }
}

void GetLspReport(TUnicodeStringList& list, bool skipStandard) {
  AddLspLines(list, EnumWinsockProviders(), skipStandard);
}

std::wstring KnownModuleProduct(const std::wstring& modulePath) {
  // Rows must be in lower case, because the file name is lowered before an exact comparison:
  // "C:\X\IMON.DLL" finds "imon.dll". The folder plays no part.
  static const struct {
    const wchar_t* Module;
    const wchar_t* Product;
  } known[] = {
      {L"hmipcore.dll", L"Hide My IP"},
      {L"adguard.dll", L"InternetGuard AdGuard"},
      {L"radhslib.dll", L"Naomi Web Filter"},
      {L"mipro.dll", L"MouseImp PRO"},
      {L"mimp.dll", L"MouseImp"},
      {L"imon.dll", L"NOD32 Antivirus <= 2.7"},
      {L"pr_imon.dll", L"NOD32 Antivirus <= 2.7"},
      {L"sarah.dll", L"Fritz!"},
      {L"niphk.dll", L"Norman Virus Control"},
      {L"ifw_xfilter.dll", L"System Mechanic"},
      {L"mxavlsp.dll", L"VCom Fix-It"},
      {L"nvlsp.dll", L"NVIDIA Application filter"},
      {L"nvappfilter.dll", L"NVIDIA Firewall"},
  };
  std::wstring name = LowerCaseText(ExtractFileNamePart(modulePath));
  for (const auto& row : known)
    if (name == row.Module) return row.Product;
  return std::wstring();
}

void AddKnownModuleLines(TUnicodeStringList& list, const TDiagProcessInfoList& modules) {
  for (const TDiagProcessInfo& module : modules) {
    std::wstring product = KnownModuleProduct(module.ImagePath);
    if (product.empty()) continue;
    std::wstring line = L"Found " + module.ImagePath + L" : " + product;
    // The same module can come up more than once, so a line already in the list is not added
    // again.
    if (list.IndexOf(line) < 0) list.Add(line);
  }
}

int32_t GetNvidiaNetworkVersion() {
  int32_t result = -1;
  try {
    TUnicodeRegistry registry(0x20019);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(L"SOFTWARE\\NVIDIA Corporation\\nForce\\network management\\Settings",
                          false))
      return -1;
    std::wstring value = registry.ReadString(L"Version");
    GlobalDebug().Message(L"NVIDIA Network Access Management Version " + value);
    if (value.empty()) return -1;
    value = ReplaceAll(value, L"1.00.", L"", false);
    value = ReplaceAll(value, L".", L"", false);
    // A text that is not a plain number gives 0, which differs from -1: the software is present,
    // and GetTroublesReport still names it.
    result = DecimalTextOrZero(value);
  } catch (const std::exception&) {
  }
  return result;
}

void GetTroublesReport(TUnicodeStringList& list) {
  AddKnownModuleLines(list, GetOwnModuleList());
  int32_t nvidia = GetNvidiaNetworkVersion();
  if (nvidia >= 0)
    list.Add(L"NVIDIA network management : " + UInt64ToText(static_cast<uint32_t>(nvidia)));
  // A list of its own, so that the heading is written only when a provider outside the standard
  // ones was found.
  TUnicodeStringList lsp;
  GetLspReport(lsp, true);
  if (lsp.Count() > 0) {
    list.Add(L"Unknown LSP:");
    for (int32_t i = 0; i < lsp.Count(); ++i) list.Add(lsp.Get(i));
  }
}

// ---------------------------------------------------------------- sampler

TSysInfoThread::TSysInfoThread() : TThreadEx(false, 2000) { SetPriority(tpLowest); }

TSysInfoThread::~TSysInfoThread() {
  // The thread must be stopped before the members it uses, among them FLock and FSample, are
  // destroyed.
  StopThread();
  // The body has ended; let the low-priority thread also leave the system
  // (thread detach, run-time clean-up) before its owner goes on, possibly
  // to end the process.
  if (Handle()) WaitForSingleObject(Handle(), DestroyWait());
}

// Copies the whole sample under the lock, so its figures belong to one measurement. Before the
// first round is complete it returns the initial values.
void TSysInfoThread::GetInfo(TSysInfoSample& sample) {
  std::lock_guard<TCriticalSection> lock(FLock);
  sample = FSample;
}

void TSysInfoThread::Execute() {
  SetCurrentThreadName(L"TSysInfoThread");
  SetPriority(tpLowest);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // Never 0, since the load is divided by it.
  FProcessorCount = system.dwNumberOfProcessors ? system.dwNumberOfProcessors : 1;
  FILETIME now{}, creation{}, exitTime{}, kernel{}, user{};
  GetSystemTimeAsFileTime(&now);
  // The starting point for the first round: its load is the share used since this moment, not
  // since the process began.
  FLastSystemTime = FileTimeValue(now);
  if (GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user))
    FLastProcessTime = FileTimeValue(kernel) + FileTimeValue(user);
  // Figures are worked out in a local copy and published at the end of a round, so the lock is
  // held for the copying alone.
  TSysInfoSample sample = FSample;
  // The wait comes first, so that each round has an interval to measure. The loop and the thread's
  // work end when WaitWake returns false.
  while (WaitWake(5000)) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
      sample.WorkingSetSize = counters.WorkingSetSize;
      sample.PagefileUsage = counters.PagefileUsage;
    } else {
      sample.WorkingSetSize = 0;
      sample.PagefileUsage = 0;
    }
    GetSystemTimeAsFileTime(&now);
    const uint64_t systemTime = FileTimeValue(now);
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user)) {
      const uint64_t processTime = FileTimeValue(kernel) + FileTimeValue(user);
      // The system clock can be set back. The last load is then kept, and the new time becomes the
      // starting point for the next round.
      if (systemTime > FLastSystemTime) {
        // Example: in 5 seconds (50,000,000 units) the process used 1 second of processor time
        // (10,000,000), which is 20 % of one processor and, with four of them, a load of 5 %.
        const double elapsed = static_cast<double>(systemTime - FLastSystemTime);
        // The process times advance in scheduler ticks: over a short
        // interval one tick can exceed the interval itself. A share of all
        // processors is never above 100 %.
        sample.CpuLoad = std::min(100.0, static_cast<double>(processTime - FLastProcessTime) *
                                             100.0 / elapsed / FProcessorCount);
      }
      FLastProcessTime = processTime;
    }
    FLastSystemTime = systemTime;
    // The guard ends with the loop body, so the lock is free again before the next wait.
    std::lock_guard<TCriticalSection> lock(FLock);
    FSample = sample;
  }
}

// ---------------------------------------------------------------- Base64

namespace {

// A character's position is its 6-bit value; Base64Value is the reverse and must be kept in step.
const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks characters outside the alphabet, among them the padding sign '='.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64EncodeBytes(const std::string& bytes) {
  std::string text;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t rest = bytes.size() - i;
    // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended into the
    // upper bits of the group.
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest > 1) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (rest > 2) group |= static_cast<uint8_t>(bytes[i + 2]);
    text += Base64Alphabet[(group >> 18) & 63];
    text += Base64Alphabet[(group >> 12) & 63];
    // Missing bytes count as zero bits and their characters are replaced by padding: "Ma" is
    // 0x4D6100 and gives "TWE=".
    text += rest > 1 ? Base64Alphabet[(group >> 6) & 63] : '=';
    text += rest > 2 ? Base64Alphabet[group & 63] : '=';
  }
  return text;
}

std::string Base64DecodeBytes(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    int value = Base64Value(static_cast<unsigned char>(c));
    // Whatever is not in the alphabet is passed over, so line breaks and padding do no harm, and
    // text without padding decodes as well. Bad characters are not reported.
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes += static_cast<char>((group >> 16) & 0xFF);
      bytes += static_cast<char>((group >> 8) & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Three characters left over hold 18 bits, of which the top 16 are two bytes and the last 2 are
  // filler: "TWE" gives "Ma".
  if (count == 3) {
    bytes += static_cast<char>((group >> 10) & 0xFF);
    bytes += static_cast<char>((group >> 2) & 0xFF);
  } else if (count == 2) {
    // Two characters hold 12 bits, one byte and 4 bits of filler: "TQ" gives "M". A single one has
    // only 6 bits, too few for a byte, and is dropped.
    bytes += static_cast<char>((group >> 4) & 0xFF);
  }
  return bytes;
}
