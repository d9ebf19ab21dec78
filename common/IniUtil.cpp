/*
 * Keeps settings in memory as a list of sections, where the object of each entry is that section's
 * own list of lines, and moves them to and from a file. Loading decodes bytes, splits them and
 * hands them to ParseLines; saving goes back through GetLines and EncodeIniText to a file swap or
 * a rewrite in place. Lookups use hash indexes that a change makes stale and a later lookup under
 * the write lock rebuilds. FModified drives saving, while FLoadFailed and FPendingChanges hold it
 * back until an unread file can be merged.
 */
#include "common/IniUtil.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "common/DebugUtil.h"
#include "common/FileUtil.h"
#include "common/HasherUtil.h"
#include "common/OSUtil.h"
#include "common/PathUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

const wchar_t* const IniTag = L"TUnicodeIniFile";
const wchar_t* const TamperStreamSuffix = L":Tamper";
// Load sleeps 3 * i milliseconds after failed attempt i, so ten attempts on a locked file add at
// least 3 * 55 = 165 ms, spent while the constructor holds the write lock.
constexpr int LoadAttempts = 10;
constexpr int32_t ZeroBlockSize = 0x10000;

// ---------------------------------------------------------------- lock guards

class TReadLock {
 public:
  explicit TReadLock(IReadWriteSync& sync) : FSync(sync) { FSync.BeginRead(); }
  ~TReadLock() { FSync.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  IReadWriteSync& FSync;
};

class TWriteLock {
 public:
  // Also used by a thread that already holds the read or write lock of the same object, as when
  // WriteStringDef calls WriteString, so the sync object must allow such nesting.
  explicit TWriteLock(IReadWriteSync& sync) : FSync(sync) { FSync.BeginWrite(); }
  ~TWriteLock() { FSync.EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  IReadWriteSync& FSync;
};

// ---------------------------------------------------------------- text helpers

bool IsLineBreak(wchar_t c) {
  return c == 0 || c == 10 || c == 11 || c == 12 || c == 13 || c == 0x2028 ||
         c == 0x2029;
}

// Trimmed of characters up to U+0020 at both ends.
std::wstring TrimControl(const std::wstring& s) {
  size_t first = 0, last = s.size();
  while (first < last && s[first] <= L' ') ++first;
  while (last > first && s[last - 1] <= L' ') --last;
  return s.substr(first, last - first);
}

// Appends a line as it is stored: when blanks occur before its first "=",
// the part before that "=" is trimmed.
void AddStoredLine(THashedUnicodeStringList& lines, const std::wstring& line) {
  const size_t eq = line.find(L'=');
  if (eq != std::wstring::npos)
    for (size_t i = 0; i < eq; ++i)
      if (line[i] <= L' ') {
        // "  Name = x" is stored as "Name= x": the key is then found by its bare name, and the
        // blank after "=" stays part of the value. A blank inside the key, as in "My Key=1", also
        // leads here and comes out unchanged.
        lines.AddObject(TrimControl(line.substr(0, eq)) + line.substr(eq), nullptr);
        return;
      }
  lines.AddObject(line, nullptr);
}

// The text of a file's bytes by its mark, and the encoding found. The two
// bytes FF FE alone are an empty UTF-16 file (what a save of a UTF-16 object
// without sections writes), so such a file keeps its encoding.
std::wstring DecodeIniBytes(const std::string& bytes, TIniEncoding& found) {
  // Plain char may be signed; a mark byte such as 0xFF would then compare as -1 and not match.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    found = ieUtf16LE;
    // An odd byte at the end is dropped: 7 bytes are the mark, two code units and one byte left
    // over.
    std::wstring text((n - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<wchar_t>(b[2 + 2 * i] | (b[3 + 2 * i] << 8));
    return text;
  }
  if (n > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    found = ieUtf8;
    return Utf8ToText(std::string_view(bytes.data() + 3, n - 3));
  }
  // Nothing is guessed from the content, so UTF-8 text without its mark is read in the system code
  // page.
  found = ieAnsi;
  return CodePageToText(CP_ACP, std::string_view(bytes.data(), n));
}

std::string EncodeIniText(const std::wstring& text, TIniEncoding encoding) {
  switch (encoding) {
    case ieUtf16LE: {
      std::string bytes("\xFF\xFE", 2);
      bytes.reserve(2 + text.size() * 2);
      for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
      }
      return bytes;
    }
    case ieUtf8:
      return "\xEF\xBB\xBF" + TextToUtf8(text);
    // Also takes ieDetect, which stays in FEncoding when there was no file to load.
    default:
      return TextToCodePage(CP_ACP, text);
  }
}

// Blanks, a sign, decimal digits or "$" and hexadecimal digits, nothing
// after. bits is 32 or 64: decimal values must fit the signed range; a
// hexadecimal value may use every bit (it is read as the bit pattern).
bool ParseIniInteger(const std::wstring& s, int bits, int64_t& result) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && (s[i] == L' ' || s[i] == L'\t')) ++i;
  bool negative = false;
  if (i < n && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  const bool hex = i < n && s[i] == L'$';
  if (hex) ++i;
  // Rejects an empty text, a sign alone and "$" alone. A missing key arrives here as an empty text
  // and so ends in the caller's default.
  if (i >= n) return false;
  const uint64_t hexMax = bits == 64 ? ~uint64_t{0} : 0xFFFFFFFFull;
  // A negative number may be one larger in magnitude: for 32 bits the limit is 2147483647, or
  // 2147483648 after a minus sign.
  const uint64_t decMax = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  uint64_t v = 0;
  for (; i < n; ++i) {
    int d = hex ? HexDigitValue(s[i]) : (s[i] >= L'0' && s[i] <= L'9' ? s[i] - L'0' : -1);
    if (d < 0) return false;
    if (hex) {
      if (v > (hexMax >> 4)) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    } else {
      // Tested before multiplying, so v cannot wrap. For 32 bits with v = 214748364, digit 7 gives
      // (2147483647 - 7) / 10 = 214748364 and passes; digit 8 gives 214748363 and is refused,
      // unless the number is negative.
      if (v > (decMax - static_cast<uint64_t>(d)) / 10) return false;
      v = v * 10 + static_cast<uint64_t>(d);
    }
  }
  // Widens the 32-bit pattern with its sign, so "$FFFFFFFF" gives -1 and not 4294967295.
  if (hex && bits == 32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
  // Two's complement negation also covers the lowest value.
  result = static_cast<int64_t>(negative ? (~v + 1) : v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- free helpers

std::wstring CutAtLineBreak(const std::wstring& text) {
  // WriteString relies on this to keep a value on one line: a break left in would be split by the
  // next load, and the rest could be taken for another key or section.
  for (size_t i = 0; i < text.size(); ++i)
    if (IsLineBreak(text[i])) return text.substr(0, i);
  return text;
}

// Only U+0020 is skipped, so a tab before "#" makes an ordinary key. An empty key, or one of
// spaces alone, is no comment key.
bool IsCommentKey(const std::wstring& key) {
  for (wchar_t c : key)
    if (c != L' ') return c == L'#' || c == L';';
  return false;
}

// ---------------------------------------------------------------- TUnicodeStringHash

TUnicodeStringHash::~TUnicodeStringHash() { Clear(); }

// For "AB", h is 0x41 after the first character, then 0x42 xor 0x104 = 0x146, which Add and Find
// mask to bucket 0x46.
uint32_t TUnicodeStringHash::HashOf(const std::wstring& text) {
  uint32_t h = 0;
  for (wchar_t c : text)
    h = static_cast<uint32_t>(static_cast<uint16_t>(c)) ^ ((h << 2) | (h >> 30));
  return h;
}

// Does not look for an equal text: duplicates stay in the chain, and the one added last is found
// first.
void TUnicodeStringHash::Add(const std::wstring& text, int32_t index) {
  auto item = std::make_unique<TUnicodeHashItem>();
  item->Text = text;
  item->Index = index;
  std::unique_ptr<TUnicodeHashItem>& head = FBuckets[HashOf(text) & 0xFF];
  item->Next = std::move(head);
  head = std::move(item);
}

// The returned pointer itself is not null; callers test what it points at. It must not be kept
// across Clear, which may free the item holding the link.
std::unique_ptr<TUnicodeHashItem>* TUnicodeStringHash::Find(const std::wstring& text) {
  std::unique_ptr<TUnicodeHashItem>* link = &FBuckets[HashOf(text) & 0xFF];
  while (*link && (*link)->Text != text) link = &(*link)->Next;
  return link;
}

int32_t TUnicodeStringHash::ValueOf(const std::wstring& text) {
  std::unique_ptr<TUnicodeHashItem>* link = Find(text);
  return *link ? (*link)->Index : -1;
}

void TUnicodeStringHash::Clear() {
  // Unlinks item by item: a long chain must not free itself recursively.
  for (std::unique_ptr<TUnicodeHashItem>& head : FBuckets)
    while (head) head = std::move(head->Next);
}

// ---------------------------------------------------------------- THashedUnicodeStringList

THashedUnicodeStringList::THashedUnicodeStringList()
    : FList(std::make_unique<TUnicodeStringList>()),
      FValueHash(std::make_unique<TUnicodeStringHash>()),
      FNameHash(std::make_unique<TUnicodeStringHash>()) {}

// Objects still in the list are not deleted here; the owner calls FreeObjectsAndClear first, as
// TUnicodeIniFile does through Clear.
THashedUnicodeStringList::~THashedUnicodeStringList() = default;

int32_t THashedUnicodeStringList::AddObject(const std::wstring& text, TObject* object) {
  // Marking the indexes stale before the change means that one which throws halfway costs a
  // rebuild and leaves no wrong positions in use.
  Invalidate();
  return FList->AddObject(text, object);
}

void THashedUnicodeStringList::Put(int32_t index, const std::wstring& text) {
  Invalidate();
  FList->Put(index, text);
}

void THashedUnicodeStringList::Delete(int32_t index) {
  Invalidate();
  FList->Delete(index);
}

void THashedUnicodeStringList::FreeObjectsAndClear() {
  Invalidate();
  FList->FreeObjectsAndClear();
}

int32_t THashedUnicodeStringList::IndexOf(const std::wstring& text, bool hashedOnly) {
  // -2 means "cannot tell yet", unlike -1 for "absent". Readers ask this way under the read lock,
  // where a rebuild would alter the table beneath other readers, and then ask again with the write
  // lock.
  if (hashedOnly && !FValueHashValid) return -2;
  UpdateValueHash();
  return FValueHash->ValueOf(UpperCaseText(text));
}

int32_t THashedUnicodeStringList::IndexOfName(const std::wstring& name, bool hashedOnly) {
  if (hashedOnly && !FNameHashValid) return -2;
  UpdateNameHash();
  return FNameHash->ValueOf(UpperCaseText(name));
}

void THashedUnicodeStringList::UpdateValueHash() {
  if (FValueHashValid) return;
  FValueHash->Clear();
  // Ascending order matters: Add puts newer items in front, so of two equal texts at 2 and 5 the
  // lookup gives 5.
  for (int32_t i = 0; i < FList->Count(); ++i)
    FValueHash->Add(UpperCaseText(FList->Get(i)), i);
  FValueHashValid = true;
}

void THashedUnicodeStringList::UpdateNameHash() {
  if (FNameHashValid) return;
  FNameHash->Clear();
  for (int32_t i = 0; i < FList->Count(); ++i) {
    const std::wstring& text = FList->Get(i);
    size_t eq = text.find(L'=');
    // A line without "=" gets no entry and cannot be found by name; an empty name finds a line
    // such as "=x".
    if (eq != std::wstring::npos) FNameHash->Add(UpperCaseText(text.substr(0, eq)), i);
  }
  FNameHashValid = true;
}

// ---------------------------------------------------------------- TUnicodeIniFile: life

TUnicodeIniFile::TUnicodeIniFile(const std::wstring& fileName, const TIniFileOptions& options)
    : FSync(CreateMREWSync()),
      FSections(std::make_unique<THashedUnicodeStringList>()),
      FAutoSave(options.AutoSave),
      FReadOnly(options.ReadOnly),
      FFileName(fileName),
      FEncoding(options.Encoding),
      FTamperCheck(options.TamperCheck) {
  TWriteLock lock(*FSync);
  if (!FReadOnly && !FFileName.empty() && IsReadOnlyFile(FFileName))
    ClearReadOnly(FFileName);
  Load();
}

TUnicodeIniFile::~TUnicodeIniFile() {
  TWriteLock lock(*FSync);
  // An exception leaving a destructor would end the program. There is no second try after this
  // one: changes that could not be saved are freed with the object.
  try {
    if (FModified) UpdateFile();
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, IniTag);
  }
  Clear();
}

void TUnicodeIniFile::Clear() { FSections->FreeObjectsAndClear(); }

THashedUnicodeStringList* TUnicodeIniFile::AddSection(const std::wstring& name) {
  auto lines = std::make_unique<THashedUnicodeStringList>();
  // The smart pointer keeps ownership until AddObject has succeeded, so a throw there does not
  // leak the new list.
  FSections->AddObject(name, lines.get());
  return lines.release();
}

// ---------------------------------------------------------------- loading

void TUnicodeIniFile::Load() {
  Clear();
  if (FFileName.empty()) return;
  std::unique_ptr<TUnicodeFileStream> stream;
  for (int i = 1; i <= LoadAttempts; ++i) {
    stream = OpenFileStream(FFileName, fomRead);
    // A missing file is a normal empty start and ends the loop at once; waiting is for a file that
    // exists but will not open.
    if (stream || !FileExistsTimed(FFileName)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * i));
  }
  if (!stream) {
    if (FileExistsTimed(FFileName)) {
      // From here on changes are recorded in FPendingChanges, and UpdateFile writes nothing until
      // ReloadUnreadFile succeeds. Otherwise a save built from the empty list would wipe the
      // file's settings.
      FLoadFailed = true;
      GlobalDebug().Error(L"cannot read " + FFileName +
                              L"; the file will not be saved over",
                          IniTag);
    }
    return;
  }
  std::string bytes = StreamToRawByteString(stream.get());
  stream.reset();
  if (FTamperCheck) {
    // Counts as tampered until a full, matching digest has been read. When the main file is
    // missing or unreadable the method has already returned, so Tampered() stays false.
    FTampered = true;
    std::unique_ptr<TUnicodeFileStream> tamper =
        OpenFileStream(FFileName + TamperStreamSuffix, fomRead);
    if (tamper) {
      TMD5Digest digest = ThreadMD5Hasher().HashRawString(bytes);
      TMD5Digest stored{};
      if (tamper->GetStreamSize() >= 16 &&
          tamper->Read(stored.data(), 16) == 16 && SameMD5Digest(stored, digest))
        FTampered = false;
    }
  }
  LoadFromBytes(bytes);
}

void TUnicodeIniFile::LoadFromBytes(const std::string& bytes) {
  // Detection settles FEncoding the first time. A value from the options or SetEncoding is kept
  // for the next save, while decoding follows the file's mark either way.
  TIniEncoding found = ieAnsi;
  std::wstring text = DecodeIniBytes(bytes, found);
  // A UTF-8 file is kept UTF-8 as well: an ANSI save could lose characters.
  if (FEncoding == ieDetect) FEncoding = found;
  TUnicodeStringList lines;
  lines.SetText(text);
  ParseLines(lines);
}

void TUnicodeIniFile::ParseLines(const TUnicodeStringList& lines) {
  TWriteLock lock(*FSync);
  Clear();
  // Stays null until the first section line. Lines before that are dropped, so a later save writes
  // the file without them.
  THashedUnicodeStringList* current = nullptr;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    // SetText splits at every character IsLineBreak knows, so no line holds
    // one.
    const std::wstring& line = lines.Get(i);
    const std::wstring trimmed = TrimControl(line);
    if (trimmed.empty()) continue;
    // "[ Main ]" opens "Main", and "[]" opens a section with an empty name.
    if (trimmed.size() >= 2 && trimmed.front() == L'[' && trimmed.back() == L']')
      current = AddSection(TrimControl(trimmed.substr(1, trimmed.size() - 2)));
    else if (current)
      AddStoredLine(*current, line);
  }
}

// ---------------------------------------------------------------- reading

int32_t TUnicodeIniFile::FindSection(const std::wstring& section, bool hashedOnly) {
  return FSections->IndexOf(section, hashedOnly);
}

int32_t TUnicodeIniFile::FindValue(const std::wstring& section, const std::wstring& key,
                                   bool hashedOnly, THashedUnicodeStringList*& lines) {
  // Cleared first, so a missing section hands back null and not the list of an earlier try. The
  // list stays the section's property and may be used while the caller holds the lock.
  lines = nullptr;
  int32_t s = FindSection(section, hashedOnly);
  if (s < 0) return s;
  lines = static_cast<THashedUnicodeStringList*>(FSections->GetObject(s));
  return lines->IndexOfName(key, hashedOnly);
}

bool TUnicodeIniFile::TryReadString(const std::wstring& section, const std::wstring& key,
                                    std::wstring& value) {
  value.clear();
  if (IsCommentKey(key)) return false;
  TReadLock lock(*FSync);
  THashedUnicodeStringList* lines = nullptr;
  int32_t i = FindValue(section, key, true, lines);
  if (i == -2) {
    // Either index may be the stale one, so the whole lookup is repeated with rebuilding allowed.
    // The write lock ends with this block; the read lock above still covers the use of lines
    // below.
    TWriteLock write(*FSync);
    i = FindValue(section, key, false, lines);
  }
  if (i < 0) return false;
  // The stored name differs from key in case at most, so the value starts after key.size()
  // characters and the "=": for "Width=80" and key "WIDTH" that is position 6.
  value = lines->Get(i).substr(key.size() + 1);
  return true;
}

std::wstring TUnicodeIniFile::ReadString(const std::wstring& section,
                                         const std::wstring& key,
                                         const std::wstring& defaultValue) {
  std::wstring value;
  return TryReadString(section, key, value) ? value : defaultValue;
}

bool TUnicodeIniFile::ValueExists(const std::wstring& section, const std::wstring& key) {
  std::wstring value;
  return TryReadString(section, key, value);
}

std::wstring TUnicodeIniFile::ReadIntegerText(const std::wstring& section,
                                              const std::wstring& key) {
  std::wstring text = ReadString(section, key, std::wstring());
  // "0x1F" becomes "$1F" and reads as 31. The prefix counts at the very start alone: "-0x1F" stays
  // as it is, fails to parse and gives the default, while "-$1F" works.
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
    text = L"$" + text.substr(2);
  return text;
}

int32_t TUnicodeIniFile::ReadInteger(const std::wstring& section, const std::wstring& key,
                                     int32_t defaultValue) {
  int64_t v = 0;
  return ParseIniInteger(ReadIntegerText(section, key), 32, v) ? static_cast<int32_t>(v)
                                                               : defaultValue;
}

int64_t TUnicodeIniFile::ReadInt64(const std::wstring& section, const std::wstring& key,
                                   int64_t defaultValue) {
  int64_t v = 0;
  return ParseIniInteger(ReadIntegerText(section, key), 64, v) ? v : defaultValue;
}

bool TUnicodeIniFile::ReadBool(const std::wstring& section, const std::wstring& key,
                               bool defaultValue) {
  // Text such as "true" is not a number and gives the default; "2" and "-1" give true.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TUnicodeIniFile::ReadSection(const std::wstring& section, TUnicodeStringList& keys) {
  keys.Clear();
  TReadLock lock(*FSync);
  int32_t s = FindSection(section, true);
  if (s == -2) {
    TWriteLock write(*FSync);
    s = FindSection(section, false);
  }
  if (s < 0) return;
  const auto* lines = static_cast<THashedUnicodeStringList*>(FSections->GetObject(s));
  for (int32_t i = 0; i < lines->Count(); ++i) {
    const std::wstring& line = lines->Get(i);
    size_t eq = line.find(L'=');
    // An empty name is no comment key, so even a line "; note" adds "", and SectionExists is true
    // for a section holding nothing else.
    std::wstring name = eq == std::wstring::npos ? std::wstring() : line.substr(0, eq);
    if (!IsCommentKey(name)) keys.Add(name);
  }
}

bool TUnicodeIniFile::SectionExists(const std::wstring& section) {
  TUnicodeStringList keys;
  ReadSection(section, keys);
  return keys.Count() > 0;
}

bool TUnicodeIniFile::IsEmpty() {
  TReadLock lock(*FSync);
  return FSections->Count() == 0;
}

std::wstring TUnicodeIniFile::GetIniFileName() {
  TReadLock lock(*FSync);
  return FFileName;
}

bool TUnicodeIniFile::Modified() {
  TReadLock lock(*FSync);
  return FModified;
}

void TUnicodeIniFile::ForgetChanges() {
  TWriteLock lock(*FSync);
  // The changed lines stay in memory, so after another change a save writes the forgotten ones
  // too.
  FModified = false;
}

bool TUnicodeIniFile::Tampered() {
  TReadLock lock(*FSync);
  return FTampered;
}

TIniEncoding TUnicodeIniFile::Encoding() {
  TReadLock lock(*FSync);
  return FEncoding;
}

bool TUnicodeIniFile::LoadFailed() {
  TReadLock lock(*FSync);
  return FLoadFailed;
}

// ---------------------------------------------------------------- writing

void TUnicodeIniFile::Changed(TIniChangeKind, const std::wstring&, const std::wstring&,
                              const std::wstring&, const std::wstring&) {}

void TUnicodeIniFile::NotifyChanged(TIniChangeKind kind, const std::wstring& section,
                                    const std::wstring& key, const std::wstring& value,
                                    const std::wstring& oldLine) {
  if (!FReplaying) Changed(kind, section, key, value, oldLine);
}

void TUnicodeIniFile::RememberChange(TPendingKind kind, const std::wstring& section,
                                     const std::wstring& key, const std::wstring& value) {
  // Not recorded during a replay: ReloadUnreadFile is then walking FPendingChanges, and adding to
  // the vector could invalidate its iterators.
  if (FLoadFailed && !FReplaying) FPendingChanges.push_back({kind, section, key, value});
}

void TUnicodeIniFile::WriteString(const std::wstring& section, const std::wstring& key,
                                  const std::wstring& value) {
  TWriteLock lock(*FSync);
  RememberChange(pkWrite, section, key, value);
  const std::wstring s = CutAtLineBreak(section);
  const std::wstring k = CutAtLineBreak(key);
  const std::wstring v = CutAtLineBreak(value);
  const std::wstring line = k + L"=" + v;
  int32_t si = FindSection(s, false);
  if (si < 0) {
    AddSection(s)->AddObject(line, nullptr);
    FModified = true;
    NotifyChanged(ickAdded, s, k, v, std::wstring());
  } else {
    auto* lines = static_cast<THashedUnicodeStringList*>(FSections->GetObject(si));
    int32_t li = lines->IndexOfName(k, false);
    if (li < 0) {
      lines->AddObject(line, nullptr);
      FModified = true;
      NotifyChanged(ickAdded, s, k, v, std::wstring());
    } else if (lines->Get(li) != line) {
      // Copied before Put, since Get returns a reference to the text that Put replaces.
      std::wstring old = lines->Get(li);
      lines->Put(li, line);
      FModified = true;
      NotifyChanged(ickReplaced, s, k, v, old);
    }
  }
  // Reached even when nothing changed here: a failed save leaves FModified set, so with auto-save
  // on a later write tries it again.
  AutoSave();
}

void TUnicodeIniFile::WriteInteger(const std::wstring& section, const std::wstring& key,
                                   int32_t value) {
  WriteString(section, key, std::to_wstring(value));
}

void TUnicodeIniFile::WriteInt64(const std::wstring& section, const std::wstring& key,
                                 int64_t value) {
  WriteString(section, key, std::to_wstring(value));
}

void TUnicodeIniFile::WriteBool(const std::wstring& section, const std::wstring& key,
                                bool value) {
  WriteString(section, key, value ? L"1" : L"0");
}

void TUnicodeIniFile::WriteStringDef(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& value,
                                     const std::wstring& defaultValue) {
  // The call below locks again and does the recording, notification and auto-save itself.
  TWriteLock lock(*FSync);
  if (value == defaultValue)
    DeleteKey(section, key);
  else
    WriteString(section, key, value);
}

void TUnicodeIniFile::WriteIntegerDef(const std::wstring& section, const std::wstring& key,
                                      int32_t value, int32_t defaultValue) {
  TWriteLock lock(*FSync);
  if (value == defaultValue)
    DeleteKey(section, key);
  else
    WriteInteger(section, key, value);
}

void TUnicodeIniFile::WriteBoolDef(const std::wstring& section, const std::wstring& key,
                                   bool value, bool defaultValue) {
  TWriteLock lock(*FSync);
  if (value == defaultValue)
    DeleteKey(section, key);
  else
    WriteBool(section, key, value);
}

void TUnicodeIniFile::DeleteKey(const std::wstring& section, const std::wstring& key) {
  TWriteLock lock(*FSync);
  RememberChange(pkDeleteKey, section, key, std::wstring());
  THashedUnicodeStringList* lines = nullptr;
  // Unlike the reads, this does not ask IsCommentKey, so a key such as ";Name" can be deleted.
  // When a key has two lines the last one goes, and the next read finds the earlier one.
  int32_t li = FindValue(section, key, false, lines);
  if (li >= 0) {
    lines->Delete(li);
    FModified = true;
    NotifyChanged(ickDeleted, section, key, std::wstring(), std::wstring());
  }
  AutoSave();
}

void TUnicodeIniFile::EraseSection(const std::wstring& section) {
  TWriteLock lock(*FSync);
  RememberChange(pkEraseSection, section, std::wstring(), std::wstring());
  int32_t si = FindSection(section, false);
  if (si >= 0) {
    // FSections does not own its objects, so the section's list is taken over before its entry
    // goes. It is freed at the end of this block, after Changed has run.
    std::unique_ptr<TObject> lines(FSections->GetObject(si));
    FSections->Delete(si);
    FModified = true;
    NotifyChanged(ickDeleted, section, std::wstring(), std::wstring(), std::wstring());
  }
  AutoSave();
}

// ---------------------------------------------------------------- saving

void TUnicodeIniFile::SetEncoding(TIniEncoding encoding) {
  TWriteLock lock(*FSync);
  // FModified is left alone: the new encoding reaches the file with the next change that is saved
  // or a direct UpdateFile, not through FlushToFile on an unmodified object.
  FEncoding = encoding;
}

void TUnicodeIniFile::AutoSave() {
  // Off during a replay: FLoadFailed is still set then, and UpdateFile would enter
  // ReloadUnreadFile again from inside it.
  if (FModified && FAutoSave && !FReplaying) UpdateFile();
}

void TUnicodeIniFile::FlushToFile() {
  TReadLock lock(*FSync);
  if (!FModified) return;
  TWriteLock write(*FSync);
  // Tested again so that the decision to save is made under the lock that the save itself needs.
  if (FModified) UpdateFile();
}

std::wstring TUnicodeIniFile::GetLines() {
  TReadLock lock(*FSync);
  std::wstring text;
  for (int32_t s = 0; s < FSections->Count(); ++s) {
    // The empty line goes before every section but the first: A with x=1 and B with y=2 give
    // "[A]", "x=1", "", "[B]", "y=2", each ended by CR LF. ParseLines skips empty lines, so they
    // do not pile up over repeated saves.
    if (s > 0) text += L"\r\n";
    text += L"[" + FSections->Get(s) + L"]\r\n";
    const auto* lines = static_cast<THashedUnicodeStringList*>(FSections->GetObject(s));
    for (int32_t i = 0; i < lines->Count(); ++i) {
      text += lines->Get(i);
      text += L"\r\n";
    }
  }
  return text;
}

void TUnicodeIniFile::UpdateFile() {
  TWriteLock lock(*FSync);
  if (FFileName.empty() || FReadOnly) return;
  if (FLoadFailed && !ReloadUnreadFile()) {
    GlobalDebug().Error(L"not saved: " + FFileName +
                            L" could not be read when it was opened and still cannot",
                        IniTag);
    return;
  }
  // Built after the reload, which may have replaced both the lines and FEncoding.
  const std::string bytes = EncodeIniText(GetLines(), FEncoding);
  // On failure FModified stays set, so a later flush, write or the destructor can try again.
  if (!WriteBytes(bytes)) return;
  FModified = false;
  if (FTamperCheck) WriteTamperDigest();
}

bool TUnicodeIniFile::ReloadUnreadFile() {
  std::unique_ptr<TUnicodeFileStream> stream = OpenFileStream(FFileName, fomRead);
  // No stream and no file means the file is gone: the base is then empty, and the recorded changes
  // alone make up the new one.
  if (!stream && FileExistsTimed(FFileName)) return false;
  std::string bytes = stream ? StreamToRawByteString(stream.get()) : std::string();
  stream.reset();
  // What is in memory grew from an empty start; it is dropped here and rebuilt by replaying the
  // changes on the file's contents.
  Clear();
  LoadFromBytes(bytes);
  FReplaying = true;
  try {
    for (const TPendingChange& change : FPendingChanges) {
      switch (change.Kind) {
        case pkWrite:
          WriteString(change.Section, change.Key, change.Value);
          break;
        case pkDeleteKey:
          DeleteKey(change.Section, change.Key);
          break;
        case pkEraseSection:
          EraseSection(change.Section);
          break;
      }
    }
  } catch (...) {
    // Left set, the flag would keep recording, notification and auto-save off. FPendingChanges and
    // FLoadFailed stay as they are, so the next save starts the merge over.
    FReplaying = false;
    throw;
  }
  FReplaying = false;
  FPendingChanges.clear();
  FLoadFailed = false;
  FModified = true;
  GlobalDebug().Message(L"read " + FFileName + L" at a save; this run's changes made on it",
                        IniTag);
  return true;
}

bool TUnicodeIniFile::WriteBytes(const std::string& bytes) {
  // Rewriting in place runs when the swap returned false, which leaves the old file as it was.
  // With the tamper check on, whichever way succeeds leaves the thread's hasher fed for
  // WriteTamperDigest.
  return WriteBySwap(bytes) || WriteInPlace(bytes);
}

bool TUnicodeIniFile::WriteBySwap(const std::string& bytes) {
  const std::wstring temp = CreateUniqueTempFile(ExtractFolderPart(FFileName), L"ini");
  if (temp.empty()) return false;
  bool written = false;
  {
    // The enclosing block closes the new file before it is swapped in or deleted.
    std::unique_ptr<TUnicodeFileStream> stream = OpenFileStream(temp, fomOpenAlways);
    const int32_t count = static_cast<int32_t>(bytes.size());
    written = stream && (count == 0 || stream->Write(bytes.data(), count) == count);
  }
  if (!written || !SwapInFile(temp, FFileName)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  if (FTamperCheck) {
    ThreadMD5Hasher().Reset();
    ThreadMD5Hasher().Update(bytes.data(), bytes.size());
  }
  return true;
}

bool TUnicodeIniFile::WriteInPlace(const std::string& bytes) {
  std::unique_ptr<TUnicodeFileStream> stream = OpenFileStream(FFileName, fomOpenAlways);
  if (!stream) return false;
  // The digest must match the file as a later load reads it, so zero bytes written over an old
  // tail are hashed as well as the text.
  TMD5BaseHasher* hasher = FTamperCheck ? &ThreadMD5Hasher() : nullptr;
  if (hasher) {
    hasher->Reset();
    hasher->Update(bytes.data(), bytes.size());
  }
  const int32_t count = static_cast<int32_t>(bytes.size());
  if (stream->Seek(0, soBeginning) != 0) return false;
  if (count > 0 && stream->Write(bytes.data(), count) != count) return false;
  // A refused cut of a mapped file has a fallback below; any other refusal with an EOSError ends
  // the save as failed.
  try {
    stream->SetSize(count);
  } catch (const EOSError& e) {
    if (e.ErrorCode != ERROR_USER_MAPPED_FILE) return false;
  }
  // A mapped file cannot be cut: its old tail is overwritten with zero bytes,
  // and a zero byte ends the text when the file is read again.
  int64_t end = stream->Seek(0, soEnd);
  if (end > count) {
    if (stream->Seek(count, soBeginning) != count) return false;
    const std::string zeros(static_cast<size_t>(std::min<int64_t>(end - count, ZeroBlockSize)), '\0');
    // Cutting 200000 bytes down to 50000 leaves 150000, written as blocks of 65536, 65536 and
    // 18928. After a successful SetSize the end equals count and this is not reached.
    for (int64_t left = end - count; left > 0;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, ZeroBlockSize));
      if (hasher) hasher->Update(zeros.data(), static_cast<size_t>(n));
      if (stream->Write(zeros.data(), n) != n) return false;
      left -= n;
    }
  }
  return true;
}

void TUnicodeIniFile::WriteTamperDigest() {
  // Finishes the hash begun by WriteBySwap or WriteInPlace, so it must run on the same thread with
  // no other use of that hasher in between.
  TMD5Digest digest = ThreadMD5Hasher().Final();
  std::unique_ptr<TUnicodeFileStream> tamper =
      OpenFileStream(FFileName + TamperStreamSuffix, fomOpenAlways);
  if (tamper) tamper->Write(digest.data(), static_cast<int32_t>(digest.size()));
}
