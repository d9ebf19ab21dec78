// FileUtil: the thin file-system layer: existence checks, attributes, file
// and folder creation, opening by TFileOpenMode, sizes and times, searches
// and folder enumeration, write-access probes.
//
// Threads: every routine may be called from any thread.
// Failures give false / empty / the invalid handle; nothing raises (the file
// stream returned by OpenFileStream raises on its own errors later).
// The existence checks, the file opens and the file-stream destruction record
// the longest time they took (milliseconds) for the diagnostic reports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/DateTimeConvert.h"
#include "common/Streams.h"
#include "common/StringLists.h"

// Low byte: access / creation / flags; high byte: sharing.
//   low 0 read+write, create always (truncate)   high 0 others may read
//   low 1 read, open existing                    high 1 exclusive
//   low 2 write, open existing                   high 2 others may read+write
//   low 3 read+write, open existing
//   low 4 read+write, open always, write-through  high 3 others may read
//                                                        and delete or rename
// Any other value is no mode: the open fails without touching the disk.
using TFileOpenMode = uint16_t;
constexpr TFileOpenMode fomCreate = 0x0000;
constexpr TFileOpenMode fomRead = 0x0001;
constexpr TFileOpenMode fomWrite = 0x0002;
constexpr TFileOpenMode fomReadWrite = 0x0003;
constexpr TFileOpenMode fomOpenAlways = 0x0004;
constexpr TFileOpenMode fomShareRead = 0x0000;
constexpr TFileOpenMode fomShareExclusive = 0x0100;
constexpr TFileOpenMode fomShareReadWrite = 0x0200;
constexpr TFileOpenMode fomShareReadDelete = 0x0300;

bool FileExistsTimed(const std::wstring& path);
bool FolderExistsTimed(const std::wstring& path);
bool IsReadOnlyFile(const std::wstring& path);
// True when nothing was needed (also for a missing path) or it worked.
bool ClearReadOnly(const std::wstring& path);
// Deletes a file; a read-only file is made writable and tried once more.
bool DeleteFileForced(const std::wstring& path);
// Renames a file or folder; never replaces an existing target.
bool MovePath(const std::wstring& from, const std::wstring& to);
// Puts the file replacement under the name target in one step, so that a
// reader, and a program killed during the call, sees either the old or the
// new file, never a part: a rename with MoveFileExW (replacing, with
// write-through); the target's attributes are kept. ReplaceFileW only when
// another handle holds the target open and the rename is refused (it can
// leave an empty target when the process ends inside it). False (nothing
// changed) when the target is in use without delete sharing, mapped, or
// both refuse.
bool SwapInFile(const std::wstring& replacement, const std::wstring& target);
// Creates an empty file with a new unique name ("<prefix>XXXX.tmp") in the
// folder; empty when it cannot.
std::wstring CreateUniqueTempFile(const std::wstring& folder, const std::wstring& prefix);
// One level; CreateFolder fails when the folder exists.
bool CreateFolder(const std::wstring& path);
bool RemoveFolder(const std::wstring& path);
// Creates the folder and any missing parents; false for an empty path.
bool ForceFolder(const std::wstring& path);

// Failure mode of the file layer for tests (any thread): a budget of bytes
// that writes through file streams (THandleStream.Write) may still write in
// this process. A write beyond it writes what the budget allows and then
// fails with ERROR_DISK_FULL, as a full disk does. -1 (the default) turns
// the mode off.
void SetFileWriteBudget(int64_t bytes);
// How many of count bytes the budget lets a write put on disk (count when
// the mode is off); takes them from the budget. 0 sets ERROR_DISK_FULL.
int32_t TakeFileWriteBudget(int32_t count);

// The handle, or INVALID_HANDLE_VALUE. The caller closes it.
HANDLE FileOpenByMode(const std::wstring& path, TFileOpenMode mode);
// A stream owning the opened handle; none when the open failed.
std::unique_ptr<TUnicodeFileStream> OpenFileStream(const std::wstring& path,
                                                   TFileOpenMode mode);

// compressed: the on-disk size. False when it cannot be read.
bool GetFileSize64(const std::wstring& path, bool compressed, int64_t& size);
int64_t FileSizeOrDefault(const std::wstring& path, bool compressed,
                          int64_t defaultValue);
// Through the calendar form; no time-zone conversion. False on failure.
bool FileTimeToDateTime(const FILETIME& fileTime, TDateTime& dt);
bool TDateTimeToFileTime(FILETIME& fileTime, TDateTime dt);
// Sets creation, last-access and last-write time of an open handle.
bool SetHandleFileTime(HANDLE handle, TDateTime dt);
// The same by path (files and folders); false when it cannot be opened.
bool SetFileDateTime(const std::wstring& path, TDateTime dt);
// Resolved path of an existing file or folder; empty when it cannot be had.
std::wstring GetFinalPath(const std::wstring& path);
std::wstring GetFinalPathByHandle(HANDLE handle);
std::wstring GetCurrentFolder();
bool SetCurrentFolder(const std::wstring& path);

// One directory entry of a search.
struct TUnicodeSearchRec {
  int64_t Size = 0;
  uint32_t Attr = 0;
  std::wstring Name;  // without folder
  TDateTime Time = 0;  // last-write time, UTC; 0 when not convertible
  HANDLE FindHandle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW FindData{};
};

// False when nothing matches (the handle then stays invalid).
bool FindFirstRec(const std::wstring& pattern, TUnicodeSearchRec& rec);
bool FindNextRec(TUnicodeSearchRec& rec);
// Closes the search; safe to call twice.
void FindCloseRec(TUnicodeSearchRec& rec);

using TEnumerateFolderOptions = uint8_t;
constexpr TEnumerateFolderOptions efoFolders = 0x01;
constexpr TEnumerateFolderOptions efoFiles = 0x02;
constexpr TEnumerateFolderOptions efoRecursive = 0x04;
constexpr TEnumerateFolderOptions efoLowerCase = 0x08;
constexpr TEnumerateFolderOptions efoFirstOnly = 0x10;
constexpr TEnumerateFolderOptions efoSkipHiddenSystem = 0x20;
constexpr TEnumerateFolderOptions efoNamesOnly = 0x40;

// The list object of each listed entry is a kind marker, not an object.
constexpr int EnumEntryFile = 0;
constexpr int EnumEntryFolder = 1;
inline int EnumEntryKind(TObject* marker) {
  return static_cast<int>(reinterpret_cast<intptr_t>(marker));
}

// Asked before every entry; true stops the enumeration.
using TEnumerateAbort = std::function<bool()>;

// Adds the entries matching mask to list (a folder's contents come before the
// folder itself). total, when given, accumulates the listed entries' sizes.
void EnumerateFolder(const std::wstring& folder, TUnicodeStringList& list,
                     TEnumerateFolderOptions options, const std::wstring& mask,
                     const TEnumerateAbort& abort = nullptr,
                     int64_t* total = nullptr);

// Mode 0: writes one byte to path + "_pid_tid" and deletes it. Mode 1: in the
// nearest existing folder above path creates and removes "dirtest_pid_tid".
bool ProbeWriteAccess(const std::wstring& path, int mode);
// Test bits of IsFolderWritable.
constexpr uint32_t fwtWriteFile = 1;
constexpr uint32_t fwtCreateFolder = 2;
// True when every asked test passed (no bits: true).
bool IsFolderWritable(const std::wstring& folder, uint32_t tests);
bool IsProgramFolderWritable();

// Longest times (milliseconds) taken by the timed file operations.
struct TFileTimingMaxima {
  uint64_t FileExist = 0;           // FileExistsTimed
  uint64_t DirectoryExist = 0;      // FolderExistsTimed
  uint64_t FileCreate = 0;          // FileOpenByMode
  uint64_t FileStreamDestroy = 0;   // TUnicodeFileStream destruction
};
enum class TFileTimingKind { FileExist, DirectoryExist, FileCreate,
                             FileStreamDestroy };
TFileTimingMaxima GetFileTimingMaxima();
// Raises the recorded maximum of kind to ms when ms is larger.
void RecordFileTiming(TFileTimingKind kind, uint64_t ms);
