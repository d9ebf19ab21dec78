// ChatLog: the chat log file and the record lists of the chat log windows.
//   ChatBlockChecksum  the checksum of a block's plain body.
//   TRC4               the RC4 stream cipher (encrypting and decrypting are
//                      the same operation).
//   TChatData          a list of chat records (owning or a view), with the
//                      block coding of the log file.
//   LoadChatLogFile / AppendChatLogBlock / SaveChatLogFile
//                      read a whole log file, append the records not yet
//                      written as one block, write a list as a whole file
//                      of one block (put in place in one step).
//   TChatLog           the main log window's own log file: load, the
//                      minute's append, the rewrite at closing (without the
//                      records older than the retention period), import and
//                      clear.
//
// File: a chain of (4-byte block length L, L bytes of block); a block is an
// 8-byte header (checksum of the plain body, filler) and the body encrypted
// with RC4 keyed by the header's first byte. The plain body is the version
// (2 written, 1 and 2 read), the record count and the records. A block whose
// checksum does not match, or whose length is below 8, is skipped and the
// reading goes on with the next one; a length that is negative or runs past
// the end of the file ends the reading (the chain is broken there).
// A log that did not load completely is copied to its name + ".bak" before
// it is first written to (appended, cut or rewritten), so that nothing
// unread is lost.
//
// Threads: user-interface thread only (the windows' timers and commands).
// Ownership: an owning TChatData frees its records; a view only refers to
// records another list owns and must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/tools/ChatRecord.h"
#include "common/BaseObject.h"
#include "common/DateTimeConvert.h"
#include "common/Streams.h"

// XOR of the body's little-endian 32-bit words, word i rotated right by
// i mod 32 bits; the last length mod 4 bytes take no part (0 below 4 bytes).
uint32_t ChatBlockChecksum(const void* data, size_t length);

class TRC4 {
 public:
  // keyLength 1..256 bytes.
  TRC4(const uint8_t* key, size_t keyLength);
  // XORs the next length bytes of the key stream into data.
  void Crypt(uint8_t* data, size_t length);

 private:
  uint8_t FState[256];
  uint8_t FI = 0;
  uint8_t FJ = 0;
};

// The version of the plain body the program writes.
constexpr int32_t ChatLogVersion = 2;

class TChatData : public TObject {
 public:
  explicit TChatData(bool isRecsOwner);
  ~TChatData() override;
  TChatData(const TChatData&) = delete;
  TChatData& operator=(const TChatData&) = delete;

  // An owning list takes the record over; a view only refers to it.
  void Add(TChatRecord* record);
  int GetCount() const { return static_cast<int>(FList.size()); }
  TChatRecord* GetChatRecord(int index) const { return FList[static_cast<size_t>(index)]; }
  // Some record Compare-equals this one. Looked up in a hash of the compared
  // fields, built at the first call and kept up to date by Add.
  bool Exists(const TChatRecord& record);
  // Ascending by time (stable: records of one second keep their order).
  void Sort();
  // Removes (and frees, when owning) every record.
  void Clear();

  // Reads one plain body: version, count, records. Records that Exists
  // already are skipped when importing (ImportRecCount counts the added
  // ones); otherwise every record is added and all count as saved. A record
  // that fails to read is dropped, logged, and ends the block. False when
  // the block did not read completely (unknown version, a failing record).
  // Only an owning list loads (a view reads nothing and answers false).
  bool LoadBlock(TStream& stream, bool import);
  // Version 2, the count and every record.
  void SaveAll(TStream& stream) const;
  // Version 2, the count and the records from UnsavedRecIndex on; the
  // number of records written (0: none, and nothing worth writing).
  int SaveNewData(TStream& stream) const;
  void IncrementSavedRecCount(int delta) { FUnsavedRecIndex += delta; }
  // The stream (a whole block) becomes the plain body, positioned at 0;
  // false (the stream emptied) when it is shorter than the header or its
  // checksum does not match.
  static bool DecodeBlock(TMemoryStream& stream);
  // The stream (a whole plain body) becomes header + encrypted body,
  // positioned at 0.
  static void EncodeBlock(TMemoryStream& stream);
  // Removes every record whose Day is before today − obsoletePeriod (today:
  // a local date, whole days); the index of the first unsaved record moves
  // with the records removed before it.
  void RemoveObsoleteRecs(int obsoletePeriod, TDateTime today);

  int UnsavedRecIndex() const { return FUnsavedRecIndex; }
  void SetUnsavedRecIndex(int index) { FUnsavedRecIndex = index; }
  int ImportRecCount() const { return FImportRecCount; }
  void SetImportRecCount(int count) { FImportRecCount = count; }
  int TotalNewRecCount() const { return FTotalNewRecCount; }
  void SetTotalNewRecCount(int count) { FTotalNewRecCount = count; }

 private:
  static size_t RecordHash(const TChatRecord& record);
  void FreeRecords();

  int FUnsavedRecIndex = 0;
  bool FIsRecsOwner;
  int FImportRecCount = 0;
  int FTotalNewRecCount = 0;
  std::vector<TChatRecord*> FList;
  // Exists's index: hash of the compared fields -> records.
  std::unordered_multimap<size_t, TChatRecord*> FIndex;
  bool FIndexBuilt = false;
};

// What a load found.
struct TChatLogLoadInfo {
  // The file could be opened for reading.
  bool Opened = false;
  // The block chain reached the end of the file.
  bool ReadToEnd = false;
  // ReadToEnd, and every block and record was read.
  bool Complete = false;
  // Where the chain ends: the file size, or the offset of the length that
  // broke it.
  int64_t ChainEnd = 0;
  int SkippedBlocks = 0;
};

// Reads every block of the file into data (LoadBlock with import). True
// when the chain reached the end of the file; false when the file cannot be
// opened (nothing read) or the chain broke (the records before stay).
// A plain load sets TotalNewRecCount to 0; an import leaves it.
bool LoadChatLogFile(const std::wstring& path, TChatData& data, bool import,
                     TChatLogLoadInfo* info = nullptr);
// Appends the records from UnsavedRecIndex on as one block at the end of
// the file (created, with its folder, when missing; first cut at cutAt when
// cutAt >= 0). Counts them as saved and adds them to TotalNewRecCount. The
// number appended: 0 when there was nothing to write, -1 when the write
// failed (the file is cut back to its old size, the records stay unsaved).
int AppendChatLogBlock(const std::wstring& path, TChatData& data, int64_t cutAt = -1);
// Writes every record of data as a whole file of one block: into path +
// "~tmp" in the same folder, then put in the place of path in one step (a
// read-only old file is made writable first). False when anything failed;
// the old file is then untouched.
bool SaveChatLogFile(const std::wstring& path, const TChatData& data);

// The log file of a world: "ChatLog.chat" + "w" + world id, in the chat
// plug-in's data folder.
std::wstring ChatLogFileName(int worldId);

// Unix seconds of "now" (injectable for tests).
using TChatLogClock = std::function<int64_t()>;

// Seconds between two appends of the main log window's save timer.
constexpr int64_t ChatLogSaveIntervalSeconds = 60;

// The main log window's own log file and its all-records list.
class TChatLog {
 public:
  // records: the window's owning all-records list (outlives this object).
  // clock: now for the save interval and the retention; the system clock
  // when empty.
  TChatLog(std::wstring path, TChatData& records, TChatLogClock clock = nullptr);

  const std::wstring& Path() const { return FPath; }
  std::wstring BackupPath() const { return FPath + L".bak"; }
  // The file did not load completely (a skipped block or record, a broken
  // chain) and has not been rewritten since.
  bool LoadedIncomplete() const { return FIncomplete; }

  // Loads the file when it exists; every record counts as saved. False when
  // it is missing or did not read to its end.
  bool LoadOwnLog();
  // The save timer: appends when ChatLogSaveIntervalSeconds have passed
  // since the load or the last append; the number appended.
  int SaveTick();
  // Appends the records not yet written as one block; the number appended
  // (0 none, -1 failed).
  int AppendNewRecords();
  // At the window's destruction: appends, then, when anything was written
  // since the load (or could not be), rewrites the file as one block
  // without the records older than obsoletePeriod days. False when a write
  // failed.
  bool FlushChatLog(int obsoletePeriod);
  // Merges another log file: only records not present are added; when any
  // were, the list is sorted by time and the file rewritten. The number
  // added; -1 when the rewrite failed (the flush tries again).
  int ImportChatLogFile(const std::wstring& path);
  // Removes every record and writes the file as one empty block.
  bool ClearLog();

 private:
  int64_t Now() const;
  // Copies the file to BackupPath once when it did not load completely.
  void KeepBackup();
  bool Rewrite();

  std::wstring FPath;
  TChatData& FRecords;
  TChatLogClock FClock;
  bool FIncomplete = false;
  bool FBackupKept = false;
  bool FRewritePending = false;
  // The file existed but could not be read at the load (held by another
  // program): appends go to its end, and it is rewritten only once a copy
  // of it was kept.
  bool FUnreadable = false;
  bool FBackupFailed = false;
  // Where a broken chain ends (-1: intact); the next append cuts there.
  int64_t FBrokenChainAt = -1;
  int64_t FLastSave = 0;
};
