// SevenZipUtil: TSevenZipDecompress, a reader of 7z archives over the 7-Zip
// extraction library (SevenZipApi). It opens an archive from a file, from
// its numbered volumes (a.7z.001, a.7z.002, ...) or from streams, reads the
// properties of every item, and extracts the selected items into a folder.
// Its companion objects implement the library's stream and callback
// interfaces; its events let the caller choose output paths, observe
// progress, cancel, and take over file creation.
//
// A file item whose extraction did not reach its end (a cancel, an aborted
// extraction) counts as failed (result 255) and its file is deleted, like an
// item the library reports as damaged.
//
// Item paths are checked before anything is written: an absolute path, a
// drive or stream colon, a ".." part, or an output path that resolves
// outside the destination folder is refused (the item fails, nothing is
// written outside the folder).
//
// Calling order: create; OpenFile or Open (a successful open cannot be
// repeated; a failed one can); set Selected; Extract (may run again); free.
// Threads: one object is used by one thread at a time (the setup's
// installation worker); the events run on that thread inside the library's
// calls, or on the library's own decoder threads for progress, and must not
// touch user-interface objects. Failures are logged (tag "SevenZip:") and
// answered as false; nothing raises out of the public operations.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/Streams.h"
#include "common/StringLists.h"
#include "setup/SevenZipApi.h"

struct TSevenZipDecompressOpenParams {
  // Passwords tried in order at open; empty: one open with no password.
  TUnicodeStringDynArray Passwords;
  // The reader property "MT"; 0 leaves it unset.
  uint32_t Threads = 0;
};
void InitSevenZipOpenParams(TSevenZipDecompressOpenParams& params);

// One archive item, read at open (7-Zip item property in brackets).
struct TSevenZipDecompressItem {
  std::wstring Path;             // [3] path inside the archive
  std::wstring Extension;        // [5]
  uint32_t Attributes = 0;       // [9]
  bool IsFolder = false;         // [6]
  uint64_t Size = 0;             // [7]
  uint64_t PackedSize = 0;       // [8]
  FILETIME CreationTime{};       // [10]
  FILETIME LastAccessTime{};     // [11]
  FILETIME ModificationTime{};   // [12] zero: the item has none
  std::wstring Comment;          // [28]
  std::wstring HostOS;           // [23]
  std::wstring FileSystem;       // [24]
  std::wstring User;             // [25]
  std::wstring Group;            // [26]
  uint32_t CRC = 0;              // [19]
  std::wstring Method;           // [22]
  bool Encrypted = false;        // [15]
};
using TSevenZipDecompressItems = std::vector<TSevenZipDecompressItem>;
using TStreamDynArray = std::vector<std::unique_ptr<TStream>>;

// Reads one item property into a field of the item's type. An empty value
// gives the zero value; a type that does not fit the field fails (false).
// An unsigned 32-bit field takes every integer value of 0..4294967295.
bool SevenZipPropToText(const PROPVARIANT& value, std::wstring& out);
bool SevenZipPropToUInt32(const PROPVARIANT& value, uint32_t& out);
bool SevenZipPropToUInt64(const PROPVARIANT& value, uint64_t& out);
bool SevenZipPropToBool(const PROPVARIANT& value, bool& out);
bool SevenZipPropToFileTime(const PROPVARIANT& value, FILETIME& out);

// True when itemPath may be written below destFolder (with its trailing
// backslash): relative, no drive or stream colon, no "." or ".." part, not
// empty.
bool IsSafeArchiveItemPath(const std::wstring& itemPath);
// True when the full form of path lies inside the full form of destFolder.
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& destFolder);

class TSevenZipDecompress : public TObject {
 public:
  // A false answer of an event cancels (the library gets E_ABORT).
  // Totals and progress values the library leaves out arrive as -1.
  using TTotalEvent = std::function<bool(int64_t count, int64_t bytes)>;
  using TProgressEvent = std::function<bool(int64_t fileOrItem, int64_t bytes)>;
  // Before an output file is created: false fails the item; true with a
  // stream uses it; true with none lets the default creation run.
  using TCreateFileEvent =
      std::function<bool(const std::wstring& path, std::unique_ptr<TStream>& stream)>;
  // When the library releases an item's stream; taking the stream away
  // (reset or release) keeps it from being stamped and freed here.
  using TFileDoneEvent = std::function<void(std::unique_ptr<TStream>& stream)>;
  using TGetItemPathEvent = std::function<void(
      const std::wstring& folder, const TSevenZipDecompressItem& item, std::wstring& path)>;
  // After a short write: true retries, false gives up.
  using TWriteErrorEvent = std::function<bool(TStream& stream, bool notDiskFull)>;
  // Before a folder is created: false fails it; the path may be changed.
  using TCreateFolderEvent = std::function<bool(std::wstring& path)>;
  // For a failed file item before its file is deleted; clearing the path
  // keeps the file.
  using TItemFailedEvent = std::function<void(std::wstring& path)>;

  TSevenZipDecompress();
  ~TSevenZipDecompress() override;
  TSevenZipDecompress(const TSevenZipDecompress&) = delete;
  TSevenZipDecompress& operator=(const TSevenZipDecompress&) = delete;

  bool OpenFile(const std::wstring& fileName, const TSevenZipDecompressOpenParams& params);
  // Takes the streams over in every case (freed on failure).
  bool Open(TStreamDynArray streams, const TSevenZipDecompressOpenParams& params);
  // True when every selected item was extracted.
  bool Extract(const std::wstring& destFolder);
  // The output path of an item; empty for an invalid index.
  std::wstring GetItemPath(int32_t index);

  int32_t Count() const { return FCount; }
  const TSevenZipDecompressItems& Items() const { return FItems; }
  // An index outside 0..Count-1 is ignored.
  void SetSelected(int32_t index, bool selected);
  bool Selected(int32_t index) const;
  // The library's result of an item of the last extraction (0 = success).
  uint8_t OperationResult(int32_t index) const;

  TTotalEvent OnTotal;
  TProgressEvent OnProgress;
  TCreateFileEvent OnCreateFile;
  TFileDoneEvent OnFileDone;
  TGetItemPathEvent OnGetItemPath;
  TWriteErrorEvent OnWriteError;
  TCreateFolderEvent OnCreateFolder;
  TItemFailedEvent OnItemFailed;

  // ---- used by the companion objects (the library's threads)
  const std::wstring& CurrentPassword() const { return FCurrentPassword; }
  const std::wstring& DestFolder() const { return FDestFolder; }
  HRESULT MakeItemStream(uint32_t index, ISequentialOutStream** stream);
  bool MakeFolder(const std::wstring& path, const TSevenZipDecompressItem* item);
  void SetItemResult(uint32_t index, int32_t result);
  void FileDone(std::unique_ptr<TStream>& stream, uint32_t index);
  bool CallTotal(int64_t count, int64_t bytes);
  bool CallProgress(int64_t item, int64_t bytes);
  bool CallWriteError(TStream& stream, bool notDiskFull);

 private:
  bool CreateInArchive();
  bool ApplyProperties(const TSevenZipDecompressOpenParams& params);
  bool OpenArchiveStream(IInStream* stream, const TSevenZipDecompressOpenParams& params);
  bool ReadItems();
  bool ReadItem(uint32_t index, TSevenZipDecompressItem& item);
  void SetItemCount(int32_t count);
  void ReportFailedItems(bool& allOk);
  void ReleaseReader();

  GUID FClassId;
  IArchiveOpenCallback* FOpenCallback = nullptr;
  IArchiveExtractCallback* FExtractCallback = nullptr;
  IInArchive* FReader = nullptr;
  TSevenZipDecompressItems FItems;
  std::wstring FDestFolder;
  std::vector<uint8_t> FSelected;
  std::vector<uint32_t> FIndexBuffer;
  int32_t FCount = 0;
  std::wstring FCurrentPassword;
  std::vector<uint8_t> FResults;
  // Items whose output was refused or could not be made.
  std::vector<uint8_t> FRefused;
};
