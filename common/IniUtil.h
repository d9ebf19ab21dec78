// IniUtil: the settings file of both programs (TUnicodeIniFile) and the
// hashed string list it is built from.
//
// TUnicodeIniFile reads the whole file when it is made, keeps it as sections
// of text lines and writes it back whole: at once after each change when
// auto-save is on, otherwise on FlushToFile / UpdateFile or when the object
// is freed. Written form, for each section in order:
//   "[" name "]" CR LF, the section's lines each followed by CR LF, CR LF
// without the last section's closing empty line; nothing before the first
// section. Encodings: ANSI (system code page, no mark), UTF-16 LE (FF FE),
// UTF-8 (EF BB BF); decoding always follows the file's own mark, the
// encoding field only chooses how the next save writes.
//
// Lines: a line whose trimmed text is "[name]" opens a section (also when
// one of that name exists: duplicates are kept, lookups find the last one);
// any other non-empty line belongs to the current section, with the part
// before its first "=" trimmed when it holds blanks. A key is the text
// before the first "="; the value is everything after it, never trimmed or
// unquoted. Names compare without regard to case (the system's upper-casing).
// Keys whose first non-blank character is "#" or ";" are comment keys: reads
// never find them. Within a section the last line of a key wins.
//
// Tamper check: a save writes the 16 raw bytes of the MD5 digest of the file
// into the stream "<file>:Tamper"; a load with the check on sets Tampered()
// when that stream is missing or does not match the file's bytes.
//
// Threads: any thread may use an object. Reads take the object's read lock
// (several threads read at once); writes, loading and saving take its write
// lock. The lock is re-entrant, so Changed (called under the write lock) may
// read the object. The MD5 digests use the calling thread's own hasher.
// Errors: bad bytes are never an error (any byte sequence loads); a missing
// or unreadable file leaves the object empty; a save that cannot open,
// write or cut the file writes nothing more, reports nothing and leaves the
// object modified for the next save. Operating-system failures other than
// those (and hasher errors) pass to the caller, except in the destructor,
// which logs them.
// Saving: the bytes go to a new file in the same folder, written through to
// the disk, which then replaces the file in one step, so a save that is cut
// short (a crash, a full disk) leaves the old file whole. When the file
// cannot be replaced (another process holds it without delete sharing or
// has it mapped) it is rewritten in place instead: written through, cut at
// the new end, or, when the cut is refused because the file is mapped, its
// old tail overwritten with zero bytes (a zero byte ends the text).
// Locked files: when an existing file stays locked through all load
// attempts, the object starts empty and remembers this run's changes. A
// save first reads the file again: once it can be read, its settings are
// loaded, the remembered changes are made on them and the result is saved,
// so neither the file's settings nor this run's changes are lost. While it
// still cannot be read, the save writes nothing (an error line in the log)
// and the object stays modified.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BaseObject.h"
#include "common/StringLists.h"
#include "common/Sync.h"

// The text up to (not including) its first CR, LF, VT, FF, U+2028, U+2029 or
// NUL; the whole text when it holds none.
std::wstring CutAtLineBreak(const std::wstring& text);

// One entry of a TUnicodeStringHash bucket chain.
struct TUnicodeHashItem {
  std::unique_ptr<TUnicodeHashItem> Next;
  std::wstring Text;
  int32_t Index = 0;
};

// Chained hash table of (text, index) with 256 buckets; texts are compared
// exactly (callers upper-case them). Within a bucket the newest item comes
// first. Owns its items. One thread at a time.
class TUnicodeStringHash : public TObject {
 public:
  TUnicodeStringHash() = default;
  TUnicodeStringHash(const TUnicodeStringHash&) = delete;
  TUnicodeStringHash& operator=(const TUnicodeStringHash&) = delete;
  ~TUnicodeStringHash() override;

  // h = c XOR (h rotated left by 2) over the UTF-16 code units, from 0; the
  // bucket is the low byte.
  static uint32_t HashOf(const std::wstring& text);

  // New item at the head of the text's bucket.
  void Add(const std::wstring& text, int32_t index);
  // The link (bucket head or an item's Next) pointing at the first item of
  // the bucket whose text equals text, or at the end of the chain (null).
  std::unique_ptr<TUnicodeHashItem>* Find(const std::wstring& text);
  // The found item's index; -1 when absent.
  int32_t ValueOf(const std::wstring& text);
  void Clear();

 private:
  std::array<std::unique_ptr<TUnicodeHashItem>, 256> FBuckets;
};

// Unsorted string list of (text, object) with two lazily rebuilt indexes:
// one over the whole texts and one over the names (text before the first
// "="), both upper-cased. Any insertion, deletion or replacement makes both
// stale; a lookup that may rebuild does so in one pass. The list does not own
// the objects (FreeObjectsAndClear deletes them). One thread at a time, or
// the owner guards it: a lookup with hashedOnly set never writes anything.
class THashedUnicodeStringList : public TObject {
 public:
  THashedUnicodeStringList();
  THashedUnicodeStringList(const THashedUnicodeStringList&) = delete;
  THashedUnicodeStringList& operator=(const THashedUnicodeStringList&) = delete;
  ~THashedUnicodeStringList() override;

  int32_t Count() const { return FList->Count(); }
  const std::wstring& Get(int32_t index) const { return FList->Get(index); }
  TObject* GetObject(int32_t index) const { return FList->GetObject(index); }

  // Appends; the index of the new item.
  int32_t AddObject(const std::wstring& text, TObject* object);
  // Replaces the text of an item.
  void Put(int32_t index, const std::wstring& text);
  void Delete(int32_t index);
  // Deletes every item's object, then empties the list.
  void FreeObjectsAndClear();

  // Index of the last item whose text (IndexOf) or name (IndexOfName)
  // equals the given one without regard to case; -1 when absent. With
  // hashedOnly set and the index stale: -2, and nothing is touched.
  int32_t IndexOf(const std::wstring& text, bool hashedOnly);
  int32_t IndexOfName(const std::wstring& name, bool hashedOnly);
  // Rebuild a stale index (the name index holds only items with "=").
  void UpdateValueHash();
  void UpdateNameHash();

 private:
  void Invalidate() { FValueHashValid = FNameHashValid = false; }

  std::unique_ptr<TUnicodeStringList> FList;
  std::unique_ptr<TUnicodeStringHash> FValueHash;
  std::unique_ptr<TUnicodeStringHash> FNameHash;
  bool FValueHashValid = false;
  bool FNameHashValid = false;
};

// How the next save writes the file.
enum TIniEncoding : uint8_t {
  ieDetect = 0,   // takes the encoding of the loaded file; ANSI when none
  ieAnsi = 1,     // system code page, no mark
  ieUtf16LE = 2,  // FF FE, UTF-16 LE
  ieUtf8 = 3,     // EF BB BF, UTF-8
};

// Kinds of TUnicodeIniFile::Changed.
enum TIniChangeKind : uint8_t {
  ickAdded = 0,     // a line was added (old line empty)
  ickReplaced = 1,  // a line was replaced (old line = the previous line)
  ickDeleted = 2,   // a key (value, old line empty) or a section (key too)
};

// How a TUnicodeIniFile works with its file.
struct TIniFileOptions {
  bool AutoSave = false;
  TIniEncoding Encoding = ieDetect;
  bool ReadOnly = false;  // never written; a read-only file stays so
  bool TamperCheck = false;
};

class TUnicodeIniFile : public TObject {
 public:
  // fileName empty: the object lives in memory only and never touches a
  // file. Unless ReadOnly, a file with the read-only attribute is made
  // writable. Loads the file (see the unit comment).
  explicit TUnicodeIniFile(const std::wstring& fileName, const TIniFileOptions& options = {});
  // Saves when modified (nothing for a read-only object), then frees all.
  ~TUnicodeIniFile() override;
  TUnicodeIniFile(const TUnicodeIniFile&) = delete;
  TUnicodeIniFile& operator=(const TUnicodeIniFile&) = delete;

  std::wstring GetIniFileName();

  // ---- reads (read lock; the write lock briefly to rebuild an index)
  // The value, or the default when the section or key is missing or the key
  // is a comment key. Section and key are used as given.
  std::wstring ReadString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& defaultValue);
  // False and an empty value when ReadString would give the default.
  bool TryReadString(const std::wstring& section, const std::wstring& key,
                     std::wstring& value);
  bool ValueExists(const std::wstring& section, const std::wstring& key);
  // Optional leading blanks, an optional sign, then decimal digits, or "$"
  // (or a leading "0x") and hexadecimal digits, nothing after; anything else
  // (also out of range) gives the default.
  int32_t ReadInteger(const std::wstring& section, const std::wstring& key,
                      int32_t defaultValue);
  int64_t ReadInt64(const std::wstring& section, const std::wstring& key,
                    int64_t defaultValue);
  // ReadInteger with default 0 or 1, then non-zero.
  bool ReadBool(const std::wstring& section, const std::wstring& key,
                bool defaultValue);
  // Clears the list, then adds the key name of every line of the section in
  // file order ("" for a line without "="), comment keys left out.
  void ReadSection(const std::wstring& section, TUnicodeStringList& keys);
  // ReadSection gives at least one name.
  bool SectionExists(const std::wstring& section);
  // No section at all (a section without lines counts as one).
  virtual bool IsEmpty();

  // ---- writes (write lock; each saves at once when auto-save is on)
  // Section, key and value are cut at their first line break. Replaces the
  // last line of the key in the last section of that name, or appends (a new
  // section at the end when needed). An identical line changes nothing; a
  // difference of case alone counts as a change.
  void WriteString(const std::wstring& section, const std::wstring& key,
                   const std::wstring& value);
  void WriteInteger(const std::wstring& section, const std::wstring& key,
                    int32_t value);
  void WriteInt64(const std::wstring& section, const std::wstring& key,
                  int64_t value);
  // "1" or "0".
  void WriteBool(const std::wstring& section, const std::wstring& key,
                 bool value);
  // DeleteKey when the value equals the default (case-sensitive), else the
  // plain write.
  void WriteStringDef(const std::wstring& section, const std::wstring& key,
                      const std::wstring& value, const std::wstring& defaultValue);
  void WriteIntegerDef(const std::wstring& section, const std::wstring& key,
                       int32_t value, int32_t defaultValue);
  void WriteBoolDef(const std::wstring& section, const std::wstring& key,
                    bool value, bool defaultValue);
  // Removes the key's (last) line; section and key used as given.
  void DeleteKey(const std::wstring& section, const std::wstring& key);
  // Removes the (last) section of that name with its lines.
  void EraseSection(const std::wstring& section);

  // ---- saving
  void SetEncoding(TIniEncoding encoding);
  // UpdateFile when modified.
  void FlushToFile();
  // Writes the file through to the disk (see the unit comment); does
  // nothing for an object without a file name or a read-only one.
  void UpdateFile();

  // ---- state
  bool Modified();
  // Forgets that the object changed: nothing is saved (not even when it is
  // freed) unless it changes again.
  void ForgetChanges();
  bool Tampered();
  TIniEncoding Encoding();
  // An existing file could not be opened for reading, neither when the
  // object was made nor at any save since: saves write nothing yet.
  bool LoadFailed();

 protected:
  // Called under the write lock after a change. ickAdded / ickReplaced: the
  // caller's section, key and value after cutting at line breaks; a deleted
  // key: value and old line empty; a deleted section: only the section.
  virtual void Changed(TIniChangeKind kind, const std::wstring& section,
                       const std::wstring& key, const std::wstring& value,
                       const std::wstring& oldLine);

 private:
  void Load();
  void LoadFromBytes(const std::string& bytes);
  void ParseLines(const TUnicodeStringList& lines);
  std::wstring GetLines();
  void Clear();
  THashedUnicodeStringList* AddSection(const std::wstring& name);
  // The line index of the key, lines = its section's list; -1 when absent,
  // -2 when hashedOnly and an index is stale.
  int32_t FindValue(const std::wstring& section, const std::wstring& key,
                    bool hashedOnly, THashedUnicodeStringList*& lines);
  // The section's list index; -1 / -2 as FindValue.
  int32_t FindSection(const std::wstring& section, bool hashedOnly);
  std::wstring ReadIntegerText(const std::wstring& section, const std::wstring& key);
  void AutoSave();
  // The write steps after the bytes are ready; false when a step stopped.
  bool WriteBytes(const std::string& bytes);
  // Writes a new file beside the old one and swaps it in; false (nothing
  // changed) when any step fails.
  bool WriteBySwap(const std::string& bytes);
  bool WriteInPlace(const std::string& bytes);
  // After a failed load: reads the file now and makes this run's changes on
  // its settings; false while it still cannot be read.
  bool ReloadUnreadFile();
  // A change made while the file could not be read, to be made again on the
  // file's settings once they are read.
  enum TPendingKind : uint8_t { pkWrite, pkDeleteKey, pkEraseSection };
  struct TPendingChange {
    TPendingKind Kind;
    std::wstring Section, Key, Value;
  };
  void RememberChange(TPendingKind kind, const std::wstring& section,
                      const std::wstring& key, const std::wstring& value);
  void NotifyChanged(TIniChangeKind kind, const std::wstring& section,
                     const std::wstring& key, const std::wstring& value,
                     const std::wstring& oldLine);
  void WriteTamperDigest();

  std::shared_ptr<IReadWriteSync> FSync;
  std::unique_ptr<THashedUnicodeStringList> FSections;
  bool FModified = false;
  bool FAutoSave = false;
  bool FReadOnly = false;
  std::wstring FFileName;
  TIniEncoding FEncoding = ieDetect;
  bool FTamperCheck = false;
  bool FTampered = false;
  bool FLoadFailed = false;
  std::vector<TPendingChange> FPendingChanges;  // while FLoadFailed
  bool FReplaying = false;  // making the pending changes again
};

// A key whose first character other than U+0020 is "#" or ";".
bool IsCommentKey(const std::wstring& key);
