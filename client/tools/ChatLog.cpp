/*
 * Keeps chat records in a list and stores them on disk as a chain of encrypted blocks. New records
 * sit at the tail of the list, from the unsaved index on; that tail is serialized, encoded and
 * appended, while loading decodes each block and parses it back into records. TChatLog drives both
 * ways and carries what the load found, such as a broken chain or an unopened file, into later
 * appends and rewrites. LoadOwnLog therefore has to run before the first write to an existing log.
 */
#include "client/tools/ChatLog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "client/tools/ToolDataFile.h"
#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/PathUtil.h"

namespace {

const wchar_t LogTag[] = L"TChatData";

// The filler of the block header: the state of a small generator, seeded
// from the clock at the first block.
std::atomic<uint32_t> FillerSeed{0};

// One step of a linear congruential generator modulo 2^32. State 0 means "not seeded yet", so the
// clock value is OR-ed with 1 to be nonzero. A state of 1 yields 134775814.
uint32_t NextFiller() {
  uint32_t seed = FillerSeed.load();
  if (seed == 0) seed = static_cast<uint32_t>(GetUnixTimeNow()) | 1;
  seed = seed * 134775813u + 1;
  FillerSeed.store(seed);
  return seed;
}

int32_t ReadInt32(TStream& stream) {
  int32_t value = 0;
  stream.ReadBuffer(&value, 4);
  return value;
}

void WriteInt32(TStream& stream, int32_t value) { stream.WriteBuffer(&value, 4); }

// Serialized size of a string: a 1-byte length below 255 units, 5 bytes from there on, then 2
// bytes per unit. 10 units take 21 bytes, 300 take 605.
size_t StringBytes(size_t units) { return (units < 255 ? 1 : 5) + units * 2; }

// Makes a memory stream hold the records from `first` on without growing
// step by step (each step copies the whole stream).
void ReserveFor(TStream& stream, const std::vector<TChatRecord*>& records, size_t first) {
  // Reserving only saves time, so a stream that is not in memory is left as it is.
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  if (!memory) return;
  // The version and the record count, 4 bytes each.
  int64_t bytes = 8;
  for (size_t i = first; i < records.size(); ++i) {
    const TChatRecord& r = *records[i];
    bytes += 8 + StringBytes(std::wcslen(ChatChannelName(r.Channel()))) +
             StringBytes(r.Msg().size()) + StringBytes(r.FromStr().size()) +
             StringBytes(r.ToStr().size());
  }
  // Room for the block header that EncodeBlock puts in front.
  memory->Reserve(memory->GetPosition() + bytes + 8);
}

// Writes the length and the encoded block at the stream's position.
void WriteBlock(TStream& file, TMemoryStream& block) {
  // The length does not count its own 4 bytes; LoadChatLogFile adds them when it steps to the next
  // block.
  WriteInt32(file, block.Size());
  file.WriteBuffer(block.Memory(), block.Size());
}

// A copy of the file under another name, through the file layer.
bool CopyWholeFile(const std::wstring& from, const std::wstring& to) {
  try {
    auto source = OpenFileStream(from, fomRead | fomShareReadWrite);
    if (!source) return false;
    auto target = OpenFileStream(to, fomOpenAlways);
    if (!target) return false;
    target->CopyFrom(*source, 0);
    // The target may be an older, longer backup that was opened without being emptied. Cutting it
    // at the end of the copy keeps old bytes from trailing the new ones.
    target->SetSize(target->GetPosition());
    return true;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TChatLog.KeepBackup");
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- checksum, RC4

uint32_t ChatBlockChecksum(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  const size_t words = length / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    // Copied rather than read through a pointer cast, because the data need not be aligned to 4
    // bytes.
    std::memcpy(&word, bytes + i * 4, 4);
    const unsigned shift = static_cast<unsigned>(i % 32);
    // Rotation by 0 is handled apart because shifting a 32-bit value by 32 is undefined. Word 1
    // with the value 1 becomes 0x80000000; word 32 is again taken unrotated.
    sum ^= shift == 0 ? word : (word >> shift) | (word << (32 - shift));
  }
  return sum;
}

// The key schedule: the state starts as the identity permutation and is shuffled by the key, which
// repeats when shorter than 256 bytes. An empty key would divide by zero in the modulo.
TRC4::TRC4(const uint8_t* key, size_t keyLength) {
  for (int i = 0; i < 256; ++i) FState[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + FState[i] + key[i % keyLength]);
    std::swap(FState[i], FState[j]);
  }
}

void TRC4::Crypt(uint8_t* data, size_t length) {
  // The position in the key stream carries over between calls, so data may be passed in pieces.
  // Decrypting needs a fresh object with the same key, not the one that encrypted.
  uint8_t i = FI;
  uint8_t j = FJ;
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + FState[i]);
    std::swap(FState[i], FState[j]);
    data[n] ^= FState[static_cast<uint8_t>(FState[i] + FState[j])];
  }
  FI = i;
  FJ = j;
}

// ---------------------------------------------------------------- TChatData

TChatData::TChatData(bool isRecsOwner) : FIsRecsOwner(isRecsOwner) {}

TChatData::~TChatData() { FreeRecords(); }

// FIndex is not touched and may still refer to freed records afterwards, which is why Clear
// empties it right after this call.
void TChatData::FreeRecords() {
  if (FIsRecsOwner)
    for (TChatRecord* record : FList) delete record;
  FList.clear();
}

// Equal records must hash equally, so only fields that Compare looks at may enter here.
// Multiplying between the fields makes their order count: swapping sender and receiver normally
// gives another hash.
size_t TChatData::RecordHash(const TChatRecord& record) {
  const std::hash<std::wstring_view> text;
  size_t h = text(record.Msg());
  h = h * 1000003u ^ std::hash<int64_t>()(record.When());
  h = h * 1000003u ^ static_cast<size_t>(record.Channel());
  h = h * 1000003u ^ text(record.ToStr());
  h = h * 1000003u ^ text(record.FromStr());
  return h;
}

void TChatData::Add(TChatRecord* record) {
  FList.push_back(record);
  // Before the first Exists there is no index to maintain. Once a record is in it, changing a
  // hashed field would make the record unfindable.
  if (FIndexBuilt) FIndex.emplace(RecordHash(*record), record);
}

// The hash only narrows the search; Compare decides, since different records may share a hash. A
// plain load does not call this and so does not pay for the index.
bool TChatData::Exists(const TChatRecord& record) {
  if (!FIndexBuilt) {
    FIndex.clear();
    FIndex.reserve(FList.size() * 2 + 16);
    for (TChatRecord* r : FList) FIndex.emplace(RecordHash(*r), r);
    FIndexBuilt = true;
  }
  const auto range = FIndex.equal_range(RecordHash(record));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->Compare(record)) return true;
  return false;
}

// Moves only pointers, so FIndex stays valid. The unsaved index is a position and is not adjusted;
// ImportChatLogFile and Rewrite both go on to write the whole list after sorting.
void TChatData::Sort() {
  std::stable_sort(FList.begin(), FList.end(), [](const TChatRecord* a, const TChatRecord* b) {
    return a->When() < b->When();
  });
}

// The counters stay as they are; ClearLog resets the unsaved index itself.
void TChatData::Clear() {
  FreeRecords();
  FIndex.clear();
  FIndexBuilt = false;
}

bool TChatData::LoadBlock(TStream& stream, bool import) {
  if (!FIsRecsOwner) return false;
  const int64_t dataEnd = stream.GetStreamSize();
  int added = 0;
  bool complete = true;
  try {
    const int32_t version = ReadInt32(stream);
    if (version != 1 && version != 2) {
      GlobalDebug().Error(L"unknown chat log block version " + std::to_wstring(version), LogTag);
      complete = false;
    } else {
      const int32_t count = ReadInt32(stream);
      for (int32_t i = 0; i < count; ++i) {
        // Held by a unique_ptr until the list takes it, so a record that fails to read or is
        // already present gets freed.
        auto record = std::make_unique<TChatRecord>();
        try {
          record->LoadFromStream(stream, version, dataEnd);
        } catch (const std::exception& e) {
          GlobalDebug().Exception(&e, L"TChatData.LoadBlock", true);
          complete = false;
          // After a failed record the start of the next one is unknown, so the rest of the block
          // cannot be read. The records added before it stay.
          break;
        }
        // Add keeps the index current, so a record that occurs twice within the imported file is
        // also added only once. A skipped duplicate does not make the block incomplete.
        if (import && Exists(*record)) continue;
        Add(record.release());
        ++added;
      }
    }
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"TChatData.LoadBlock", true);
    complete = false;
  }
  if (import)
    FImportRecCount += added;
  else
    FUnsavedRecIndex = GetCount();
  return complete;
}

void TChatData::SaveAll(TStream& stream) const {
  ReserveFor(stream, FList, 0);
  WriteInt32(stream, ChatLogVersion);
  WriteInt32(stream, GetCount());
  for (const TChatRecord* record : FList) record->SaveToStream(stream);
}

int TChatData::SaveNewData(TStream& stream) const {
  // With 10 records and an unsaved index of 7, records 7 to 9 are written and 3 is returned. An
  // index past the end gives a negative count, which is written and returned as 0.
  const int first = std::max(FUnsavedRecIndex, 0);
  const int count = GetCount() - first;
  ReserveFor(stream, FList, static_cast<size_t>(std::min(first, GetCount())));
  WriteInt32(stream, ChatLogVersion);
  WriteInt32(stream, std::max(count, 0));
  for (int i = first; i < GetCount(); ++i) FList[static_cast<size_t>(i)]->SaveToStream(stream);
  return std::max(count, 0);
}

bool TChatData::DecodeBlock(TMemoryStream& stream) {
  const int32_t size = stream.Size();
  if (size < 8) {
    stream.Clear();
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(stream.Memory());
  uint32_t checksum = 0;
  std::memcpy(&checksum, bytes, 4);
  // The key is the first header byte, which is part of the stored checksum, so it can be read
  // before anything is decrypted.
  TRC4 cipher(bytes, 1);
  cipher.Crypt(bytes + 8, static_cast<size_t>(size - 8));
  // The checksum covers the plain body, so it can only be compared after decrypting. An 8-byte
  // block has an empty body and needs a checksum of 0.
  if (ChatBlockChecksum(bytes + 8, static_cast<size_t>(size - 8)) != checksum) {
    stream.Clear();
    return false;
  }
  std::memmove(bytes, bytes + 8, static_cast<size_t>(size - 8));
  stream.SetSize(size - 8);
  stream.SetPosition(0);
  return true;
}

void TChatData::EncodeBlock(TMemoryStream& stream) {
  const int32_t size = stream.Size();
  stream.SetSize(static_cast<int64_t>(size) + 8);
  // Fetched after SetSize, since growing the stream may move its memory.
  auto* bytes = static_cast<uint8_t*>(stream.Memory());
  // Source and target overlap, which memmove allows and memcpy does not. A 100-byte body becomes a
  // 108-byte block, or 112 bytes in the file with its length.
  std::memmove(bytes + 8, bytes, static_cast<size_t>(size));
  // Taken before encryption and stored before the cipher is built, because the cipher's key is the
  // first byte of the stored checksum.
  const uint32_t checksum = ChatBlockChecksum(bytes + 8, static_cast<size_t>(size));
  const uint32_t filler = NextFiller();
  std::memcpy(bytes, &checksum, 4);
  std::memcpy(bytes + 4, &filler, 4);
  TRC4 cipher(bytes, 1);
  cipher.Crypt(bytes + 8, static_cast<size_t>(size));
  stream.SetPosition(0);
}

void TChatData::RemoveObsoleteRecs(int obsoletePeriod, TDateTime today) {
  // With a period of 30 and today at day 45000 the limit is 44970; records of day 44970 itself are
  // kept.
  const TDateTime oldest = std::floor(today) - obsoletePeriod;
  std::vector<TChatRecord*> kept;
  kept.reserve(FList.size());
  int removedBeforeUnsaved = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    TChatRecord* record = FList[i];
    if (record->Day() >= oldest) {
      kept.push_back(record);
      continue;
    }
    // Keeps the unsaved index on the same record: if it was 5 and two of the first five records
    // go, it becomes 3.
    if (static_cast<int>(i) < FUnsavedRecIndex) ++removedBeforeUnsaved;
    if (FIsRecsOwner) delete record;
  }
  FList.swap(kept);
  FUnsavedRecIndex -= removedBeforeUnsaved;
  // The index may hold pointers to records just deleted; the next Exists builds it anew.
  FIndex.clear();
  FIndexBuilt = false;
}

// ---------------------------------------------------------------- the file

bool LoadChatLogFile(const std::wstring& path, TChatData& data, bool import,
                     TChatLogLoadInfo* info) {
  TChatLogLoadInfo found;
  auto file = OpenFileStream(path, fomRead | fomShareRead);
  if (!file) {
    if (info) *info = found;
    return false;
  }
  found.Opened = true;
  bool complete = true;
  int64_t position = 0;
  try {
    const int64_t size = file->GetStreamSize();
    while (position < size) {
      // Bytes remaining after the 4-byte length. With fewer than 4 bytes left this is negative,
      // length stays -1, and the tail is reported as a broken chain.
      const int64_t left = size - position - 4;
      int32_t length = -1;
      if (left >= 0) length = ReadInt32(*file);
      if (length < 0 || length > left) {
        GlobalDebug().Error(L"chat log " + path + L": block length " + std::to_wstring(length) +
                                L" at " + std::to_wstring(position) + L" runs past the end",
                            LogTag);
        // The position still points at the bad length, so ChainEnd tells the next append where to
        // cut.
        break;
      }
      TMemoryStream block;
      block.SetSize(length);
      if (length > 0) file->ReadBuffer(block.Memory(), length);
      // Advanced before decoding, so that a damaged block can be stepped over and the next one
      // read.
      position += 4 + static_cast<int64_t>(length);
      if (!TChatData::DecodeBlock(block)) {
        GlobalDebug().Error(L"chat log " + path + L": damaged block skipped before " +
                                std::to_wstring(position),
                            LogTag);
        ++found.SkippedBlocks;
        complete = false;
        continue;
      }
      if (!data.LoadBlock(block, import)) complete = false;
    }
    // Not reached after an exception, so ReadToEnd stays false and ChainEnd is the start of the
    // block that could not be read.
    found.ReadToEnd = position >= size;
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"LoadChatLogFile", true);
  }
  found.ChainEnd = position;
  found.Complete = found.ReadToEnd && complete;
  if (!import) data.SetTotalNewRecCount(0);
  if (info) *info = found;
  return found.ReadToEnd;
}

int AppendChatLogBlock(const std::wstring& path, TChatData& data, int64_t cutAt) {
  TMemoryStream block;
  const int n = data.SaveNewData(block);
  // Returns before the file is opened, so nothing is created when there is nothing to write.
  if (n <= 0) return 0;
  TChatData::EncodeBlock(block);
  ForceFolder(ExcludeTrailingSlash(ExtractFolderPart(path)));
  auto file = OpenFileStream(path, fomOpenAlways | fomShareRead);
  if (!file) {
    GlobalDebug().LastError(L"cannot open the chat log " + path, LogTag);
    return -1;
  }
  int64_t oldSize = -1;
  try {
    oldSize = file->Seek(0, soEnd);
    if (cutAt >= 0 && cutAt < oldSize) {
      file->SetSize(cutAt);
      // From here on the cut size is the old size, so a failed write falls back to the end of the
      // intact chain and the broken tail does not return.
      oldSize = file->Seek(0, soEnd);
    }
    WriteBlock(*file, block);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, L"AppendChatLogBlock");
    try {
      // Still -1 if the first seek failed; nothing was written then, so there is nothing to undo.
      if (oldSize >= 0) file->SetSize(oldSize);
    } catch (const std::exception& e2) {
      GlobalDebug().Exception(&e2, L"AppendChatLogBlock");
    }
    return -1;
  }
  // Advanced only after the write succeeded, so records of a failed append go out with the next
  // one.
  data.IncrementSavedRecCount(n);
  data.SetTotalNewRecCount(data.TotalNewRecCount() + n);
  return n;
}

// Lays out the same bytes as WriteBlock, but in a string, because WriteToolDataFile takes the
// whole content at once. The unsaved index is left to the caller.
bool SaveChatLogFile(const std::wstring& path, const TChatData& data) {
  TMemoryStream block;
  data.SaveAll(block);
  TChatData::EncodeBlock(block);
  // The block's length, then the block, swapped in whole like every tool file.
  std::string bytes(sizeof(int32_t) + size_t(block.Size()), '\0');
  const int32_t length = block.Size();
  std::memcpy(bytes.data(), &length, sizeof length);
  std::memcpy(bytes.data() + sizeof length, block.Memory(), size_t(block.Size()));
  return WriteToolDataFile(path, bytes, false, LogTag);
}

// World 5 gives "ChatLog.chatw5".
std::wstring ChatLogFileName(int worldId) {
  return L"ChatLog.chat" + std::wstring(L"w") + std::to_wstring(worldId);
}

// ---------------------------------------------------------------- TChatLog

TChatLog::TChatLog(std::wstring path, TChatData& records, TChatLogClock clock)
    : FPath(std::move(path)), FRecords(records), FClock(std::move(clock)) {
  FLastSave = Now();
}

int64_t TChatLog::Now() const { return FClock ? FClock() : GetUnixTimeNow(); }

bool TChatLog::LoadOwnLog() {
  FLastSave = Now();
  if (!FileExistsTimed(FPath)) return false;
  TChatLogLoadInfo info;
  const bool readToEnd = LoadChatLogFile(FPath, FRecords, false, &info);
  FIncomplete = !info.Complete;
  FBackupKept = false;
  FBackupFailed = false;
  // An unopened file is not a broken chain: cutting it at 0 would empty it.
  FUnreadable = !info.Opened;
  // If a 500-byte file breaks at offset 300, the next append cuts there and drops the last 200
  // bytes.
  FBrokenChainAt = info.ReadToEnd || !info.Opened ? -1 : info.ChainEnd;
  return readToEnd;
}

void TChatLog::KeepBackup() {
  if (!FIncomplete || FBackupKept) return;
  if (CopyWholeFile(FPath, BackupPath()))
    GlobalDebug().Message(L"the incompletely read chat log was kept as " + BackupPath(), LogTag);
  else {
    GlobalDebug().Error(L"cannot keep the chat log as " + BackupPath(), LogTag);
    FBackupFailed = true;
  }
  // Set even when the copy failed, so that it is not retried at each append; FBackupFailed records
  // the outcome for Rewrite.
  FBackupKept = true;
}

// After a save at second 1000, a tick at 1059 does nothing and one at 1060 appends. A failed
// append also restarts the interval, because AppendNewRecords sets FLastSave first.
int TChatLog::SaveTick() {
  if (Now() - FLastSave < ChatLogSaveIntervalSeconds) return 0;
  return AppendNewRecords();
}

int TChatLog::AppendNewRecords() {
  FLastSave = Now();
  if (FRecords.UnsavedRecIndex() >= FRecords.GetCount()) return 0;
  // Must come before the append, which may cut off the unread tail.
  KeepBackup();
  const int n = AppendChatLogBlock(FPath, FRecords, FBrokenChainAt);
  // A failed append keeps the offset, so the next one cuts there again.
  if (n > 0) FBrokenChainAt = -1;
  return n;
}

bool TChatLog::Rewrite() {
  if (FUnreadable) {
    // Read now what could not be read at the load, so that the rewrite
    // keeps it.
    TChatLogLoadInfo info;
    const int imported = FRecords.ImportRecCount();
    // Read as an import, because records appended since the load are in both the file and the list
    // and would otherwise be doubled.
    LoadChatLogFile(FPath, FRecords, true, &info);
    if (info.Opened) {
      FUnreadable = false;
      if (FRecords.ImportRecCount() != imported) FRecords.Sort();
      // These records come from the log itself, so they must not count towards an import that
      // called this.
      FRecords.SetImportRecCount(imported);
    }
  }
  KeepBackup();
  if (FUnreadable && FBackupFailed) {
    // Its records were never read: writing this list over it would lose
    // them, and no copy of them exists.
    FBackupKept = false;
    // With both flags down, the next KeepBackup tries the copy again.
    FBackupFailed = false;
    GlobalDebug().Error(L"the unread chat log " + FPath + L" is not rewritten", LogTag);
    FRewritePending = true;
    return false;
  }
  if (!SaveChatLogFile(FPath, FRecords)) {
    FRewritePending = true;
    return false;
  }
  // The file now holds the whole list; with the old index the next append would write its tail a
  // second time.
  FRecords.SetUnsavedRecIndex(FRecords.GetCount());
  FIncomplete = false;
  FUnreadable = false;
  FBrokenChainAt = -1;
  FRewritePending = false;
  return true;
}

bool TChatLog::FlushChatLog(int obsoletePeriod) {
  // Appending first puts new records on disk even if the rewrite below fails.
  const bool appended = AppendNewRecords() >= 0;
  const bool unsaved = FRecords.UnsavedRecIndex() < FRecords.GetCount();
  // If nothing was written since the load, the file is left alone, and obsolete records stay in it
  // until a later session writes some.
  if (FRecords.TotalNewRecCount() <= 0 && !unsaved && !FRewritePending) return appended;
  FRecords.RemoveObsoleteRecs(obsoletePeriod, std::floor(UnixToLocalDateTime(Now())));
  // The append's result no longer matters here: a successful rewrite contains the records it
  // failed to write.
  return Rewrite();
}

int TChatLog::ImportChatLogFile(const std::wstring& path) {
  FRecords.SetImportRecCount(0);
  // The result is ignored on purpose of merging what can be read: records before a broken chain
  // still count. A file that cannot be opened adds none and gives 0.
  LoadChatLogFile(path, FRecords, true);
  const int added = FRecords.ImportRecCount();
  if (added <= 0) return 0;
  FRecords.Sort();
  const bool written = Rewrite();
  FRecords.SetImportRecCount(0);
  if (!written) return -1;
  // The rewrite has just stored everything, so FlushChatLog need not rewrite again for the earlier
  // appends.
  FRecords.SetTotalNewRecCount(0);
  return added;
}

bool TChatLog::ClearLog() {
  FRecords.Clear();
  // Rewrite sets the index only on success. Left at 10 after a failed one, the next 10 records
  // would pass for saved.
  FRecords.SetUnsavedRecIndex(0);
  return Rewrite();
}
