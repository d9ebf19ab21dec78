/*
 * Wraps Win32 file calls so that failures come back as false, an empty text or an invalid handle.
 * Existence checks and opens pass through a scope object that raises a shared per-kind maximum,
 * kept in atomics. Searches fill a TUnicodeSearchRec that owns a find handle until FindCloseRec;
 * the recursive folder walk is built on these three search routines. The write probes combine the
 * open, create and delete routines and leave their answer to what the disk really allows. A
 * process-wide write budget, also atomic, can make writes run short.
 */
#include "common/FileUtil.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/HandleUtil.h"
#include "common/OSDetect.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/TextUtil.h"

namespace {

// One slot for each TFileTimingKind, indexed by the enumerator's value. GetFileTimingMaxima reads
// the slots by number, so the order of the enumeration must match it.
std::atomic<uint64_t> TimingMaxima[4];

// Measures one file operation into the maximum of its kind.
class TTimedScope {
 public:
  explicit TTimedScope(TFileTimingKind kind) : FKind(kind) { FStart.Start(); }
  // Recording in the destructor covers each way out of the scope, and the time includes the whole
  // system call of a return statement.
  ~TTimedScope() { RecordFileTiming(FKind, FStart.Elapsed()); }
  TTimedScope(const TTimedScope&) = delete;
  TTimedScope& operator=(const TTimedScope&) = delete;

 private:
  TFileTimingKind FKind;
  TTickCount FStart;
};

DWORD TimedAttributes(const std::wstring& path, TFileTimingKind kind) {
  TTimedScope timed(kind);
  return GetFileAttributesW(path.c_str());
}

bool IsValidHandle(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

void FillSearchRec(TUnicodeSearchRec& rec) {
  const WIN32_FIND_DATAW& data = rec.FindData;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  rec.Size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                  data.nFileSizeLow);
  rec.Attr = data.dwFileAttributes;
  rec.Name = data.cFileName;
  if (!FileTimeToDateTime(data.ftLastWriteTime, rec.Time)) rec.Time = 0;
}

// Process and thread id together keep probes running at the same moment from using one name:
// process 12, thread 34 gives "_12_34".
std::wstring ProcessThreadSuffix() {
  return L"_" + std::to_wstring(GetOwnProcessId()) + L"_" +
         std::to_wstring(CurrentThreadId());
}

void ListEntry(const std::wstring& folder, const TUnicodeSearchRec& rec,
               TUnicodeStringList& list, TEnumerateFolderOptions options,
               int kind, int64_t* total) {
  std::wstring text =
      (options & efoNamesOnly) ? rec.Name : IncludeTrailingSlash(folder) + rec.Name;
  if (options & efoLowerCase) text = LowerCaseText(text);
  // The kind number itself is stored in the object pointer. It must never be dereferenced or
  // freed; EnumEntryKind turns it back into the number.
  list.AddObject(text, reinterpret_cast<TObject*>(static_cast<intptr_t>(kind)));
  if (total) *total += rec.Size;
}

// Walks one folder; true when the walk must stop (abort asked for it).
bool EnumerateOne(const std::wstring& folder, TUnicodeStringList& list,
                  TEnumerateFolderOptions options, const std::wstring& mask,
                  const TEnumerateAbort& abort, int64_t* total) {
  TUnicodeSearchRec rec;
  // A folder without a match, or one that cannot be read, returns false like a finished walk, so
  // the caller carries on with its next entry.
  if (!FindFirstRec(IncludeTrailingSlash(folder) + mask, rec)) return false;
  bool aborted = false;
  do {
    if (abort && abort()) {
      aborted = true;
      break;
    }
    // The test comes before the folder branch, so a hidden or system folder is not entered either.
    // The continue jumps to the loop condition, which fetches the next entry.
    if ((options & efoSkipHiddenSystem) &&
        (rec.Attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      continue;
    if (rec.Attr & FILE_ATTRIBUTE_DIRECTORY) {
      if (rec.Name == L"." || rec.Name == L"..") continue;
      // With both options the first folder is listed without entering it, and the break ends this
      // folder's walk.
      if ((options & efoFirstOnly) && (options & efoFolders)) {
        ListEntry(folder, rec, list, options, EnumEntryFolder, total);
        break;
      }
      if (options & efoRecursive) {
        // The same mask is used below, so only subfolders whose own names match it are entered. A
        // true result is passed up through each level, which stops the whole walk.
        if (EnumerateOne(IncludeTrailingSlash(folder) + rec.Name, list, options,
                         mask, abort, total)) {
          aborted = true;
          break;
        }
      }
      // Listing the folder after the recursion puts its contents ahead of it, the order needed
      // when entries are later deleted one by one.
      if (options & efoFolders)
        ListEntry(folder, rec, list, options, EnumEntryFolder, total);
    } else if (options & efoFiles) {
      ListEntry(folder, rec, list, options, EnumEntryFile, total);
      if (options & efoFirstOnly) break;
    }
  } while (FindNextRec(rec));
  // Each break in the loop leads here, so the find handle is closed after an abort as well.
  FindCloseRec(rec);
  return aborted;
}

}  // namespace

// ----------------------------------------------------------------- timings

TFileTimingMaxima GetFileTimingMaxima() {
  TFileTimingMaxima m;
  m.FileExist = TimingMaxima[0].load();
  m.DirectoryExist = TimingMaxima[1].load();
  m.FileCreate = TimingMaxima[2].load();
  m.FileStreamDestroy = TimingMaxima[3].load();
  return m;
}

void RecordFileTiming(TFileTimingKind kind, uint64_t ms) {
  std::atomic<uint64_t>& slot = TimingMaxima[static_cast<int>(kind)];
  uint64_t current = slot.load();
  // A failed exchange reloads current, so the larger value wins between threads. With 40 stored
  // and ms 50, another thread storing 60 first makes current 60 and ends the loop.
  while (ms > current && !slot.compare_exchange_weak(current, ms)) {
  }
}

// ------------------------------------------------------------ file system

bool FileExistsTimed(const std::wstring& path) {
  DWORD attrs = TimedAttributes(path, TFileTimingKind::FileExist);
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExistsTimed(const std::wstring& path) {
  DWORD attrs = TimedAttributes(path, TFileTimingKind::DirectoryExist);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would count as a folder.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnlyFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
}

bool ClearReadOnly(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY))
    return true;
  return SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY) != 0;
}

bool DeleteFileForced(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  // The second attempt is made only when the read-only attribute was present and could be removed;
  // other causes of failure give false at once.
  if (!IsReadOnlyFile(path) || !ClearReadOnly(path)) return false;
  return DeleteFileW(path.c_str()) != 0;
}

bool MovePath(const std::wstring& from, const std::wstring& to) {
  return MoveFileW(from.c_str(), to.c_str()) != 0;
}

bool SwapInFile(const std::wstring& replacement, const std::wstring& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // Without a target there is nothing to replace and there are no attributes to keep, so a plain
  // rename is enough.
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  // The rename first: it is one step even for a program killed inside it.
  // A target another handle holds open refuses it; ReplaceFileW can swap
  // that one.
  if (!MoveFileExW(replacement.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
      !ReplaceFileW(target.c_str(), replacement.c_str(), nullptr,
                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return false;
  // Not every system carries the attributes over: put them back.
  constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD now = GetFileAttributesW(target.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attributes & kept)) {
    // The kept bits come from the old target, the rest from the file now in place. Old hidden
    // (0x2) and new archive (0x20) give 0x2. An empty result is passed as FILE_ATTRIBUTE_NORMAL,
    // the value that stands for no attributes.
    const DWORD wanted = (now & ~kept) | (attributes & kept);
    SetFileAttributesW(target.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
  }
  return true;
}

std::wstring CreateUniqueTempFile(const std::wstring& folder, const std::wstring& prefix) {
  wchar_t name[MAX_PATH + 1] = {};
  // GetTempFileNameW refuses folders longer than MAX_PATH - 14, that is 246 characters. The 0 for
  // the unique number makes it pick a free name and create the file.
  if (folder.size() > MAX_PATH - 14 ||
      GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, name) == 0)
    return std::wstring();
  return name;
}

bool CreateFolder(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool RemoveFolder(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) != 0;
}

bool ForceFolder(const std::wstring& path) {
  // The folders to create, innermost first (a loop, so that a very deep or
  // malformed path cannot exhaust the stack).
  std::vector<std::wstring> missing;
  std::wstring p = ExcludeTrailingSlash(path);
  if (p.empty()) return false;
  // Climbs until a folder exists. For "C:\a\b\c" with only "C:\a" present, missing holds c and
  // then b.
  for (;;) {
    if (FolderExistsTimed(p)) {
      if (missing.empty()) return true;
      break;
    }
    missing.push_back(p);
    std::wstring parent = ExtractFolderPart(p);
    // Ends the climb at a bare drive such as "C:" or when the parent gets no shorter, which would
    // otherwise loop forever.
    if (p.size() <= 2 || parent.empty() || parent == p) break;
    p = ExcludeTrailingSlash(parent);
    if (p.empty()) return false;
  }
  // Runs backwards, since a parent must exist before its child can be created. The test i-- > 0
  // lets the unsigned index reach 0 without wrapping.
  for (size_t i = missing.size(); i-- > 0;) {
    if (!CreateFolder(missing[i])) return false;
  }
  return true;
}

namespace {
std::atomic<int64_t> FileWriteBudget{-1};
}  // namespace

void SetFileWriteBudget(int64_t bytes) { FileWriteBudget.store(bytes < 0 ? -1 : bytes); }

int32_t TakeFileWriteBudget(int32_t count) {
  // Threads share the budget, so it is reduced by compare-and-exchange; a failed exchange reloads
  // it and the share is worked out again. From a budget of 10, three writes of 8 get 8, 2 and 0,
  // and the last one sets ERROR_DISK_FULL.
  int64_t budget = FileWriteBudget.load();
  for (;;) {
    if (budget < 0 || count <= 0) return count;
    const int64_t allowed = std::min<int64_t>(budget, count);
    if (FileWriteBudget.compare_exchange_weak(budget, budget - allowed)) {
      if (allowed == 0) SetLastError(ERROR_DISK_FULL);
      return static_cast<int32_t>(allowed);
    }
  }
}

HANDLE FileOpenByMode(const std::wstring& path, TFileOpenMode mode) {
  static const DWORD Access[5] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ,
                                  GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                  GENERIC_READ | GENERIC_WRITE};
  static const DWORD Creation[5] = {CREATE_ALWAYS, OPEN_EXISTING, OPEN_EXISTING,
                                    OPEN_EXISTING, OPEN_ALWAYS};
  static const DWORD Share[4] = {FILE_SHARE_READ, 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE};
  // Both halves index the tables above, so they are checked first. Mode 0x0301 splits into low 1
  // and high 3: read an existing file while others may read, delete or rename it.
  const unsigned low = mode & 0xFF, high = mode >> 8;
  if (low > 4 || high > 3) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (low == 4 ? FILE_FLAG_WRITE_THROUGH : 0);
  TTimedScope timed(TFileTimingKind::FileCreate);
  return CreateFileW(path.c_str(), Access[low], Share[high], nullptr,
                     Creation[low], flags, nullptr);
}

std::unique_ptr<TUnicodeFileStream> OpenFileStream(const std::wstring& path,
                                                   TFileOpenMode mode) {
  HANDLE h = FileOpenByMode(path, mode);
  if (!IsValidHandle(h)) return nullptr;
  return std::make_unique<TUnicodeFileStream>(h);
}

bool GetFileSize64(const std::wstring& path, bool compressed, int64_t& size) {
  if (compressed) {
    DWORD high = 0;
    // INVALID_FILE_SIZE can also be the genuine low half of a large size. Only the last error
    // tells the two apart, so it is cleared before the call.
    SetLastError(NO_ERROR);
    DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    size = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    return true;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
  return true;
}

int64_t FileSizeOrDefault(const std::wstring& path, bool compressed,
                          int64_t defaultValue) {
  int64_t size;
  return GetFileSize64(path, compressed, size) ? size : defaultValue;
}

bool FileTimeToDateTime(const FILETIME& fileTime, TDateTime& dt) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&fileTime, &st)) return false;
  // The calendar form ends at milliseconds, so the finer 100-nanosecond part of the file time is
  // dropped.
  return TryMakeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                         st.wSecond, st.wMilliseconds, dt);
}

bool TDateTimeToFileTime(FILETIME& fileTime, TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  // FILETIME counts from the year 1601, so earlier dates have no value in it.
  if (!TryDecodeDateTime(dt, y, mo, d, h, mi, s, ms) || y < 1601) return false;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return SystemTimeToFileTime(&st, &fileTime) != 0;
}

bool SetHandleFileTime(HANDLE handle, TDateTime dt) {
  FILETIME ft;
  if (!IsValidHandle(handle) || !TDateTimeToFileTime(ft, dt)) return false;
  return SetFileTime(handle, &ft, &ft, &ft) != 0;
}

bool SetFileDateTime(const std::wstring& path, TDateTime dt) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; FILE_WRITE_ATTRIBUTES is
  // all that SetFileTime needs.
  TFileHandleOwner h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h && SetHandleFileTime(h.get(), dt);
}

std::wstring GetFinalPathByHandle(HANDLE handle) {
  if (!IsValidHandle(handle)) return std::wstring();
  return CallBufferApi(MAX_PATH, [&](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetFinalPathNameByHandleW(handle, b, n, 0));
  });
}

std::wstring GetFinalPath(const std::wstring& path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  TFileHandleOwner h(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Resolving a path needs no read access, so after a refusal the open is repeated asking for
  // none.
  if (!h && GetLastError() == ERROR_ACCESS_DENIED)
    h.reset(CreateFileW(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::wstring();
  return GetFinalPathByHandle(h.get());
}

std::wstring GetCurrentFolder() {
  return CallBufferApi(MAX_PATH, [](wchar_t* b, uint32_t n) {
    return static_cast<int64_t>(GetCurrentDirectoryW(n, b));
  });
}

bool SetCurrentFolder(const std::wstring& path) {
  return SetCurrentDirectoryW(path.c_str()) != 0;
}

// ------------------------------------------------------------------ search

bool FindFirstRec(const std::wstring& pattern, TUnicodeSearchRec& rec) {
  // The basic information level, which leaves out short names, and the large fetch both need
  // Windows 7; older systems get the plain search.
  if (WindowsVersionAtLeast(wv7))
    rec.FindHandle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &rec.FindData,
                                      FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
  else
    rec.FindHandle = FindFirstFileW(pattern.c_str(), &rec.FindData);
  if (rec.FindHandle == INVALID_HANDLE_VALUE) return false;
  FillSearchRec(rec);
  return true;
}

bool FindNextRec(TUnicodeSearchRec& rec) {
  // The end of the search leaves the handle open, so FindCloseRec must still follow.
  if (rec.FindHandle == INVALID_HANDLE_VALUE || !FindNextFileW(rec.FindHandle, &rec.FindData))
    return false;
  FillSearchRec(rec);
  return true;
}

void FindCloseRec(TUnicodeSearchRec& rec) {
  if (rec.FindHandle != INVALID_HANDLE_VALUE) FindClose(rec.FindHandle);
  rec.FindHandle = INVALID_HANDLE_VALUE;
}

void EnumerateFolder(const std::wstring& folder, TUnicodeStringList& list,
                     TEnumerateFolderOptions options, const std::wstring& mask,
                     const TEnumerateAbort& abort, int64_t* total) {
  EnumerateOne(folder, list, options, mask, abort, total);
}

// ---------------------------------------------------------- write probes

bool ProbeWriteAccess(const std::wstring& path, int mode) {
  if (mode == 0) {
    std::wstring name = path + ProcessThreadSuffix();
    TFileHandleOwner h(FileOpenByMode(name, fomCreate));
    if (!h) return false;
    const char byte = 0;
    DWORD written = 0;
    WriteFile(h.get(), &byte, 1, &written, nullptr);
    // The handle shares reading only, so DeleteFileW would be refused while it is open. It must be
    // closed first.
    h.reset();
    DeleteFileW(name.c_str());
    return written == 1;
  }
  if (mode != 1) return false;
  std::wstring p = ExcludeTrailingSlash(path);
  // Climbs to the nearest existing folder: "C:\data\new\sub" with only "C:\data" present probes in
  // "C:\data". The size test below stops a path that gets no shorter.
  while (p.size() >= 3 && !IsRootPath(p) && !FolderExistsTimed(p)) {
    std::wstring up = ExcludeTrailingSlash(ExtractFolderPart(p));
    if (up.size() >= p.size()) break;
    p = up;
  }
  std::wstring probe = IncludeTrailingSlash(p) + L"dirtest" + ProcessThreadSuffix();
  if (!CreateFolder(probe)) return false;
  RemoveFolder(probe);
  return true;
}

bool IsFolderWritable(const std::wstring& folder, uint32_t tests) {
  bool ok = true;
  if (tests & fwtWriteFile)
    ok = ProbeWriteAccess(IncludeTrailingSlash(folder) + L"writefiletest", 0);
  // The folder probe is skipped once the file probe has failed, as the answer is already false.
  if (ok && (tests & fwtCreateFolder)) ok = ProbeWriteAccess(folder, 1);
  return ok;
}

bool IsProgramFolderWritable() {
  return IsFolderWritable(GetExeFolder(), fwtWriteFile | fwtCreateFolder);
}
