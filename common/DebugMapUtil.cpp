/*
 * Reads a linker map file from a memory mapping into sorted tables and answers address lookups
 * from them. The constructor runs the whole scan: a cursor moves forward through the sections in a
 * fixed order, classes first, because later rows give segment:offset pairs that only the classes
 * can turn into addresses. A lookup finds the segment, which names the unit, and then the nearest
 * procedure, line and source entries at or below the address within that unit. Names point into
 * the mapped text and are decoded on first use, so the mapping must stay open as long as lookups
 * run.
 */
#include "common/DebugMapUtil.h"

#include <initializer_list>
#include <string_view>

#include "common/DebugModuleInfoUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"

namespace {

using std::string_view;

constexpr uint64_t FirstSectionRva = 0x1000;

// The cast keeps bytes of 0x80 and above, as in UTF-8 names, from turning negative and counting as
// blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void SkipBlanks(string_view line, size_t& i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
}

bool IsEmptyLine(string_view line) {
  size_t i = 0;
  SkipBlanks(line, i);
  return i >= line.size();
}

bool StartsWithDigit(string_view line) {
  size_t i = 0;
  SkipBlanks(line, i);
  return i < line.size() && IsDigit(line[i]);
}

// Hexadecimal digits with an optional trailing "H".
bool ReadHex(string_view line, size_t& i, uint64_t& value) {
  SkipBlanks(line, i);
  value = 0;
  const size_t start = i;
  // Stops at the first character that is no hexadecimal digit: "0000FFCCH CODE" gives 0xFFCC and
  // leaves i behind the "H".
  for (int d; i < line.size() && (d = HexDigitValue(static_cast<unsigned char>(line[i]))) >= 0; ++i)
    value = (value << 4) | static_cast<uint64_t>(d);
  if (i == start) return false;
  if (i < line.size() && (line[i] == 'H' || line[i] == 'h')) ++i;
  return true;
}

bool ReadDecimal(string_view line, size_t& i, int64_t& value) {
  SkipBlanks(line, i);
  value = 0;
  const size_t start = i;
  for (; i < line.size() && IsDigit(line[i]); ++i) value = value * 10 + (line[i] - '0');
  return i > start;
}

// "segment:offset", both hexadecimal.
bool ReadAddress(string_view line, size_t& i, uint16_t& segment, uint64_t& offset) {
  uint64_t seg = 0;
  if (!ReadHex(line, i, seg) || i >= line.size() || line[i] != ':') return false;
  ++i;
  if (!ReadHex(line, i, offset)) return false;
  segment = static_cast<uint16_t>(seg);
  return true;
}

// A token: up to a blank or "(".
string_view ReadToken(string_view line, size_t& i) {
  SkipBlanks(line, i);
  const size_t start = i;
  while (i < line.size() && !IsBlank(line[i]) && line[i] != '(') ++i;
  return line.substr(start, i - start);
}

string_view TrimRight(string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The words appear in this order, each as a whole word.
bool HasWordsInOrder(string_view line, std::initializer_list<string_view> words) {
  // Only letters next to a match spoil it, so "Name" is not found in "Names" but is in "Name:".
  // Each search starts behind the previous match, even a spoiled one.
  size_t from = 0;
  for (string_view word : words) {
    for (;;) {
      const size_t at = line.find(word, from);
      if (at == string_view::npos) return false;
      const size_t after = at + word.size();
      const bool startOk = at == 0 || !IsLetter(line[at - 1]);
      const bool endOk = after >= line.size() || !IsLetter(line[after]);
      from = after;
      if (startOk && endOk) break;
    }
  }
  return true;
}

// The value of a key ("C=", "M=") on a segment line: for the unit key the
// text up to the blank before the next key (a word followed by "="), else
// one token.
string_view KeyValue(string_view line, string_view key, bool toNextKey) {
  size_t at = 0;
  for (;;) {
    at = line.find(key, at);
    if (at == string_view::npos) return string_view();
    if (at == 0 || IsBlank(line[at - 1])) break;
    at += key.size();
  }
  size_t i = at + key.size();
  if (!toNextKey) return ReadToken(line, i);
  SkipBlanks(line, i);
  const size_t start = i;
  size_t end = line.size();
  // A blank ends the unit text only when letters and "=" follow: "M=C:\My Files\Unit1.pas ACBP=A9"
  // passes the blank before "Files" and stops before "ACBP", giving "C:\My Files\Unit1.pas".
  for (size_t j = start; j < line.size(); ++j) {
    if (!IsBlank(line[j])) continue;
    size_t k = j;
    SkipBlanks(line, k);
    size_t w = k;
    while (w < line.size() && IsLetter(line[w])) ++w;
    if (w > k && w < line.size() && line[w] == '=') {
      end = j;
      break;
    }
  }
  return TrimRight(line.substr(start, end - start));
}

TMapStringCache CacheOf(string_view s) {
  return TMapStringCache(s.data(), static_cast<uint32_t>(s.size()));
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* suffix) {
  const std::wstring_view tail(suffix);
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    wchar_t a = s[s.size() - tail.size() + i];
    if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
    if (a != tail[i]) return false;
  }
  return true;
}

}  // namespace

// ================================================================ TMapStringCache

const std::wstring& TMapStringCache::Get() const {
  // Decoding happens once, inside a const method and without a lock; callers on several threads
  // need one of their own, as the source list's lock in GetLocationInfo provides.
  if (!FDecoded) {
    FValue = Utf8ToText(std::string_view(FText, FLength));
    FDecoded = true;
  }
  return FValue;
}

// ================================================================ cursor

// Walks the mapped text line by line.
class TMapScanner::TCursor {
 public:
  TCursor(const char* begin, const char* end) : FPos(begin), FEnd(end) {}
  bool AtEnd() const { return FPos >= FEnd; }
  // The next line without its line break; the cursor moves behind it.
  string_view Take() {
    // Both "\n" and "\r\n" end a line, and the last line needs neither. At the end of the text the
    // result is an empty line, so loops test AtEnd to stop.
    const char* start = FPos;
    while (FPos < FEnd && *FPos != '\n') ++FPos;
    string_view line(start, static_cast<size_t>(FPos - start));
    if (FPos < FEnd) ++FPos;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // The next line without moving.
  string_view Peek() const {
    TCursor copy = *this;
    return copy.Take();
  }
  // Moves behind the first line holding the words; false (at the end) when
  // there is none.
  bool FindHeader(std::initializer_list<string_view> words) {
    // Lines passed on the way are gone for later searches, so headers must be looked for in the
    // order the file has them.
    while (!AtEnd())
      if (HasWordsInOrder(Take(), words)) return true;
    return false;
  }
  void SkipEmptyLines() {
    while (!AtEnd() && IsEmptyLine(Peek())) Take();
  }

 private:
  const char* FPos;
  const char* FEnd;
};

// ================================================================ scanning

TMapScanner::TMapScanner(const std::wstring& mapFileName, HMODULE module) : FModule(module) {
  // Without a stream the tables stay empty and LocationInfo answers false for each address.
  FStream = OpenFileMappingStream(mapFileName, fomRead | fomShareRead);
  if (FStream) Scan();
}

void TMapScanner::Scan() {
  const char* begin = static_cast<const char*>(FStream->Memory());
  TCursor c(begin, begin + FStream->Size());
  // Each step leaves the cursor where the next one searches on, and a missing section skips the
  // steps after it. The sort runs in either case, because lookups on the tables filled so far rely
  // on it.
  if (ScanClasses(c) && ScanSegments(c) && ScanPublicsByName(c) && ScanPublicsByValue(c))
    ScanLineNumbers(c);
  SortTables();
}

bool TMapScanner::ScanClasses(TCursor& c) {
  if (!c.FindHeader({"Start", "Length", "Name", "Class"})) return false;
  c.SkipEmptyLines();
  while (!c.AtEnd() && StartsWithDigit(c.Peek())) {
    const string_view line = c.Take();
    size_t i = 0;
    TMapSegmentClass cls;
    if (!ReadAddress(line, i, cls.Segment, cls.Start) || !ReadHex(line, i, cls.Length))
      continue;
    cls.SectionName = CacheOf(ReadToken(line, i));
    const string_view group = ReadToken(line, i);
    cls.GroupName = CacheOf(group);
    // Setting bit 0x20 folds ASCII letters to lower case, so "TLS" and "tls" both match.
    // Thread-local data has no fixed place in the image, so its offsets are kept bare.
    cls.Tls = group.size() >= 3 && (group[0] | 0x20) == 't' && (group[1] | 0x20) == 'l' &&
              (group[2] | 0x20) == 's';
    FClasses.push_back(cls);
  }
  for (TMapSegmentClass& cls : FClasses) cls.VA = cls.Tls ? 0 : MapToVA(cls.Start);
  ApplySectionHeaders();
  return true;
}

// Takes section positions from the loaded module's headers so that the tables agree with
// ModuleOffset: a section at RVA 0x5000 gets VA 0x4000. Without a module, or a matching section,
// the values from the map file stay.
void TMapScanner::ApplySectionHeaders() {
  if (!FModule) return;
  for (TMapSegmentClass& cls : FClasses) {
    const IMAGE_SECTION_HEADER* section = PeFindSection(FModule, cls.SectionName.Get());
    if (!section) section = PeFindSection(FModule, cls.GroupName.Get());
    if (!section) continue;
    cls.StartInMemory = reinterpret_cast<uintptr_t>(FModule) + section->VirtualAddress;
    if (!cls.Tls) cls.VA = section->VirtualAddress - FirstSectionRva;
  }
}

bool TMapScanner::ScanSegments(TCursor& c) {
  if (!c.FindHeader({"Detailed", "map", "of", "segments"})) return false;
  c.SkipEmptyLines();
  FSegments.reserve(16);
  while (!c.AtEnd() && StartsWithDigit(c.Peek())) {
    const string_view line = c.Take();
    size_t i = 0;
    TMapSegment segment;
    uint64_t offset = 0, length = 0;
    if (!ReadAddress(line, i, segment.Segment, offset) || !ReadHex(line, i, length)) continue;
    // Rows outside the known classes are dropped. EndVA is exclusive: start 0x100 and length 0x40
    // cover 0x100 to 0x13F.
    if (!AddressToVA(segment.Segment, offset, segment.StartVA)) continue;
    segment.EndVA = segment.StartVA + length;
    segment.UnitToken = CacheOf(KeyValue(line, "M=", true));
    if (FSegments.size() == FSegments.capacity()) FSegments.reserve(FSegments.size() + 16);
    FSegments.push_back(segment);
  }
  return true;
}

// Nothing is kept here, as lookups need names by address; but the header must be present, or the
// scan ends before the next table.
bool TMapScanner::ScanPublicsByName(TCursor& c) {
  if (!c.FindHeader({"Address", "Publics", "by", "Name"})) return false;
  c.SkipEmptyLines();
  while (!c.AtEnd() && StartsWithDigit(c.Peek())) c.Take();
  return true;
}

bool TMapScanner::ScanPublicsByValue(TCursor& c) {
  if (!c.FindHeader({"Address", "Publics", "by", "Value"})) return false;
  c.SkipEmptyLines();
  while (!c.AtEnd() && StartsWithDigit(c.Peek())) {
    const string_view line = c.Take();
    size_t i = 0;
    TMapProcName proc;
    uint64_t offset = 0;
    if (!ReadAddress(line, i, proc.Segment, offset)) continue;
    if (!AddressToVA(proc.Segment, offset, proc.VA)) continue;  // no class: dropped
    SkipBlanks(line, i);
    // The name ends before a parameter list and may hold blanks itself: "Unit1.Add(Integer)" is
    // kept as "Unit1.Add".
    size_t end = line.find('(', i);
    if (end == string_view::npos) end = line.size();
    proc.Name = CacheOf(TrimRight(line.substr(i, end - i)));
    if (FProcNames.size() == FProcNames.capacity())
      FProcNames.reserve(FProcNames.size() < 512 ? FProcNames.size() + 512
                                                 : FProcNames.size() * 2);
    FProcNames.push_back(proc);
  }
  return true;
}

void TMapScanner::ScanLineNumbers(TCursor& c) {
  static constexpr string_view BlockStart = "Line numbers for";
  for (;;) {
    c.SkipEmptyLines();
    if (c.AtEnd()) return;
    string_view header = c.Peek();
    size_t i = 0;
    SkipBlanks(header, i);
    if (header.substr(i, BlockStart.size()) != BlockStart) return;
    c.Take();
    string_view source;
    // For "Line numbers for Unit1(Unit1.pas) segment .text" the source is "Unit1.pas"; without
    // parentheses it stays empty and SourceNameFromAddr falls back to the segment's unit text.
    const size_t open = header.find('(');
    if (open != string_view::npos) {
      size_t close = header.find(')', open + 1);
      if (close == string_view::npos) close = header.size();
      source = header.substr(open + 1, close - open - 1);
    }
    bool first = true;
    c.SkipEmptyLines();
    while (!c.AtEnd() && StartsWithDigit(c.Peek())) {
      const string_view line = c.Take();
      size_t j = 0;
      int64_t number = 0;
      TMapLineNumber entry;
      uint64_t offset = 0;
      while (ReadDecimal(line, j, number) && ReadAddress(line, j, entry.Segment, offset)) {
        entry.LineNumber = static_cast<int32_t>(number);
        if (!AddressToVA(entry.Segment, offset, entry.VA)) {
          ++FLineNumberErrors;
          continue;
        }
        if (FLineNumbers.size() == FLineNumbers.capacity())
          FLineNumbers.reserve(FLineNumbers.size() < 512 ? FLineNumbers.size() + 512
                                                         : FLineNumbers.size() * 2);
        FLineNumbers.push_back(entry);
        // One source entry per block, placed at the first line that has an address; lookups apply
        // it from there up to the next entry.
        if (first) FSourceNames.push_back({entry.Segment, entry.VA, CacheOf(source)});
        first = false;
      }
    }
  }
}

void TMapScanner::SortTables() {
  auto byVA = [](const auto& a, const auto& b) -> int64_t {
    return a.VA < b.VA ? -1 : (a.VA > b.VA ? 1 : 0);
  };
  SortArray(FLineNumbers, byVA);
  SortArray(FProcNames, byVA);
  SortArray(FSourceNames, byVA);
  SortArray(FSegments, [](const TMapSegment& a, const TMapSegment& b) -> int64_t {
    // SegmentIndex searches by end, so the end is the main key here and the start only breaks
    // ties.
    if (a.EndVA != b.EndVA) return a.EndVA < b.EndVA ? -1 : 1;
    return a.StartVA < b.StartVA ? -1 : (a.StartVA > b.StartVA ? 1 : 0);
  });
}

uint64_t TMapScanner::MapToVA(uint64_t x) const {
  // Turns absolute starts into offsets from the first class: with a first start of 0x401000,
  // 0x402000 becomes 0x1000. Values below it stay as they are, as does any value when the first
  // start is 0.
  if (!FClasses.empty() && FClasses[0].Start != 0 && x >= FClasses[0].Start)
    return x - FClasses[0].Start;
  return x;
}

bool TMapScanner::AddressToVA(uint16_t segment, uint64_t offset, uint64_t& va) const {
  bool found = false;
  for (const TMapSegmentClass& cls : FClasses) {
    if (cls.Segment != segment || cls.Length <= offset) continue;
    va = cls.Tls ? offset : cls.VA + offset;
    found = true;
    if (va != 0) break;  // a VA of 0 is looked up in further classes
  }
  return found;
}

// ================================================================ lookups

int32_t TMapScanner::SegmentIndex(uint64_t va) const {
  auto holds = [&](int32_t i) {
    const TMapSegment& s = FSegments[static_cast<size_t>(i)];
    return s.StartVA <= va && va < s.EndVA;
  };
  if (FLastSegment >= 0 && FLastSegment < static_cast<int32_t>(FSegments.size()) &&
      holds(FLastSegment))
    return FLastSegment;
  // Sorted by end: the first segment ending after the VA, then onwards.
  int32_t lo = 0, hi = static_cast<int32_t>(FSegments.size());
  // With ends 0x100, 0x200 and 0x300, address 0x200 lands on the third segment, as ends are
  // exclusive. Segments from there on may still start above the address or overlap, hence the
  // check of each one that follows.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (FSegments[static_cast<size_t>(mid)].EndVA <= va)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int32_t i = lo; i < static_cast<int32_t>(FSegments.size()); ++i)
    if (holds(i)) return FLastSegment = i;
  return -1;
}

std::wstring TMapScanner::UnitNameOf(const TMapSegment& segment) const {
  std::wstring name = segment.UnitToken.Get();
  // The extension goes first, then the path: "C:\src\Unit1.pas" becomes "Unit1", while
  // "System.SysUtils" stays whole.
  if (EndsWithNoCase(name, L".pas") || EndsWithNoCase(name, L".obj")) name.resize(name.size() - 4);
  const size_t slash = name.find_last_of(L'\\');
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return name;
}

std::wstring TMapScanner::ModuleNameFromAddr(uint64_t va) const {
  const int32_t i = SegmentIndex(va);
  return i < 0 ? std::wstring() : UnitNameOf(FSegments[static_cast<size_t>(i)]);
}

int64_t TMapScanner::ModuleStartFromAddr(uint64_t va) const {
  const int32_t i = SegmentIndex(va);
  return i < 0 ? -1 : static_cast<int64_t>(FSegments[static_cast<size_t>(i)].StartVA);
}

namespace {

// Index of the last entry at or below the VA that does not lie below the
// unit's start (-1: no unit start known); -1 when none.
template <class T>
int32_t EntryAtOrBelow(const std::vector<T>& table, uint64_t va, int64_t unitStart) {
  const int32_t i = SearchSortedArray(
      table,
      [](const T& entry, uint64_t key) -> int64_t {
        return entry.VA < key ? -1 : (entry.VA > key ? 1 : 0);
      },
      true, va);
  if (i < 0) return -1;
  // Keeps an address from being credited to the unit before: with the unit starting at 0x500,
  // address 0x520 and nearest entry 0x4F0 there is no answer. The sign is tested first because -1
  // cast to unsigned would reject nearly any entry.
  if (unitStart >= 0 && table[static_cast<size_t>(i)].VA < static_cast<uint64_t>(unitStart))
    return -1;
  return i;
}

}  // namespace

std::wstring TMapScanner::ProcNameFromAddr(uint64_t va, int32_t& offset) const {
  offset = 0;
  // The distance is taken from the nearest entry below, so code without an entry of its own is
  // reported under the preceding one of the unit.
  const int32_t i = EntryAtOrBelow(FProcNames, va, ModuleStartFromAddr(va));
  if (i < 0) return std::wstring();
  const TMapProcName& proc = FProcNames[static_cast<size_t>(i)];
  offset = static_cast<int32_t>(va - proc.VA);
  return proc.Name.Get();
}

int32_t TMapScanner::LineNumberFromAddr(uint64_t va, int32_t& offset) const {
  offset = 0;
  const int32_t i = EntryAtOrBelow(FLineNumbers, va, ModuleStartFromAddr(va));
  if (i < 0) return 0;
  const TMapLineNumber& line = FLineNumbers[static_cast<size_t>(i)];
  offset = static_cast<int32_t>(va - line.VA);
  return line.LineNumber;
}

std::wstring TMapScanner::SourceNameFromAddr(uint64_t va) const {
  const int32_t i = EntryAtOrBelow(FSourceNames, va, ModuleStartFromAddr(va));
  if (i >= 0) {
    const std::wstring& name = FSourceNames[static_cast<size_t>(i)].Name.Get();
    if (!name.empty()) return name;
  }
  const int32_t s = SegmentIndex(va);
  return s < 0 ? std::wstring() : FSegments[static_cast<size_t>(s)].UnitToken.Get();
}

bool TMapScanner::LocationInfo(uint64_t va, TLocationInfo& info) const {
  // The unit decides the result: without one the lookup fails, while a missing procedure or line
  // only leaves its field empty or 0.
  info.UnitName = ModuleNameFromAddr(va);
  if (info.UnitName.empty()) return false;
  info.ProcedureName = ProcNameFromAddr(va, info.OffsetFromProcName);
  info.LineNumber = LineNumberFromAddr(va, info.OffsetFromLineNumber);
  info.SourceName = SourceNameFromAddr(va);
  return true;
}
