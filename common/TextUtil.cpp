/*
 * Compares, searches, splits, joins and replaces text, converts numbers and hex digits, words byte
 * sizes for display and matches file masks. Wide and raw variants share templates, so both follow
 * the same rules. Positions given to and returned by the search routines are 1-based with 0 for
 * "not found", while the code inside works with 0-based offsets. Sizes pass from the choice of a
 * unit to the number and then the unit's name. Masks are parsed into parts that a backtracking
 * loop places one after another along the name.
 */
#include "common/TextUtil.h"

#include <algorithm>

// ---------------------------------------------------------------- case, comparison

namespace {

// Maps the system's answer to -1, 0 or 1. Equality and a failed call both give 0.
int ToThreeWay(int systemResult) {
  // CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3 (0: failure).
  if (systemResult == CSTR_LESS_THAN) return -1;
  if (systemResult == CSTR_GREATER_THAN) return 1;
  return 0;
}

int CompareLocale(const std::wstring& a, const std::wstring& b, DWORD flags) {
  return ToThreeWay(::CompareStringW(LOCALE_USER_DEFAULT, flags, a.data(),
                                     static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size())));
}

// Covers the space and all control characters below it, such as tab, CR, LF and NUL.
bool IsTrimmable(wchar_t c) { return c <= L' '; }

template <class S>
typename S::size_type FindFrom(const S& s, const S& sep, bool fromEnd) {
  if (sep.empty()) return S::npos;
  return fromEnd ? s.rfind(sep) : s.find(sep);
}

// Keeps the part before the separator in s and moves the rest to right: "a=b=c" split at "=" gives
// "a" and "b=c", or "a=b" and "c" with fromEnd. Without a separator s stays whole and right is
// emptied. s and right must be different strings, as right is filled before s is cut.
template <class S>
bool SplitAtSeparatorT(const S& sep, S& s, S& right, bool fromEnd) {
  auto pos = FindFrom(s, sep, fromEnd);
  if (pos == S::npos) {
    right.clear();
    return false;
  }
  right = s.substr(pos + sep.size());
  s.resize(pos);
  return true;
}

// The mirror of SplitAtSeparatorT: the front goes to left and s keeps the rest. When nothing is
// found left is emptied, so the whole text is still in s. left must be neither s nor sep, because
// both are read again after left is written.
template <class S>
bool SplitOffAtSeparatorT(const S& sep, S& left, S& s, bool fromEnd) {
  auto pos = FindFrom(s, sep, fromEnd);
  if (pos == S::npos) {
    left.clear();
    return false;
  }
  left = s.substr(0, pos);
  s.erase(0, pos + sep.size());
  return true;
}

// Gives one piece more than there are separators, empty ones included: "a,,b," yields "a", "",
// "b", "". An empty text yields one empty piece, and an empty separator yields the text as a
// single piece.
template <class S>
std::vector<S> SplitStringT(const S& s, const S& sep) {
  std::vector<S> pieces;
  if (sep.empty()) {
    pieces.push_back(s);
    return pieces;
  }
  typename S::size_type start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == S::npos) break;
    pieces.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

// start is the first position where a match may begin: "ab" in "xabab" from 3 searches from offset
// 2 and answers 4. A start below 1 or an empty sub answers 0.
template <class S>
int PosFromT(const S& sub, const S& s, int start) {
  if (start <= 0 || sub.empty()) return 0;
  if (static_cast<size_t>(start) - 1 + sub.size() > s.size()) return 0;
  auto pos = s.find(sub, static_cast<size_t>(start) - 1);
  return pos == S::npos ? 0 : static_cast<int>(pos) + 1;
}

// start is the last position where a match may begin, and a negative one means the end of the
// text. For "ab" in "abab", start 2 limits the search to offset 1 and answers 1; start -1 answers
// 3.
template <class S>
int LastPosT(const S& sub, const S& s, int start) {
  if (sub.empty() || sub.size() > s.size()) return 0;
  size_t lastPossible = s.size() - sub.size();  // 0-based
  size_t from = lastPossible;
  if (start >= 0) {
    if (start == 0) return 0;
    // Clamped, since a match cannot begin later than lastPossible.
    from = std::min(static_cast<size_t>(start) - 1, lastPossible);
  }
  auto pos = s.rfind(sub, from);
  return pos == S::npos ? 0 : static_cast<int>(pos) + 1;
}

// Replaces every occurrence of find located in `searched` (same length as
// s) with the replacement, copying the rest from s.
template <class S>
S ReplaceAllT(const S& s, const S& searched, const S& find,
              const S& replacement) {
  // An empty find would match at every position without moving start, and the loop would not end.
  if (find.empty() || s.empty()) return s;
  S result;
  result.reserve(s.size());
  typename S::size_type start = 0;
  for (;;) {
    auto pos = searched.find(find, start);
    if (pos == S::npos) break;
    result.append(s, start, pos - start);
    result += replacement;
    // Continues behind the match in the source, so inserted text is not searched again and matches
    // do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    start = pos + find.size();
  }
  result.append(s, start, S::npos);
  return result;
}

}  // namespace

std::wstring UpperCaseText(const std::wstring& s) {
  std::wstring result = s;
  if (!result.empty())
    ::CharUpperBuffW(result.data(), static_cast<DWORD>(result.size()));
  return result;
}

std::wstring LowerCaseText(const std::wstring& s) {
  // The letters of the game's texts (Latin and Cyrillic) are lowered here
  // exactly as the system lowers them; only runs of other characters go to
  // the system, whose call costs far more per character.
  std::wstring result = s;
  const size_t count = result.size();
  for (size_t i = 0; i < count;) {
    const wchar_t c = result[i];
    if (c < 0x80) {
      if (c >= L'A' && c <= L'Z') result[i] = static_cast<wchar_t>(c + 0x20);
      ++i;
    } else if (c >= 0x400 && c <= 0x45F) {
      // Two blocks with different distances: U+0410..U+042F lie 0x20 below their small letters
      // (U+0416 to U+0436), U+0400..U+040F lie 0x50 below (U+0401 to U+0451). The remaining units
      // up to U+045F are small letters already.
      if (c >= 0x410 && c <= 0x42F)
        result[i] = static_cast<wchar_t>(c + 0x20);
      else if (c <= 0x40F)
        result[i] = static_cast<wchar_t>(c + 0x50);
      ++i;
    } else {
      // Extends the run up to the next character that the branches above handle, so that one
      // system call covers all of it.
      size_t end = i + 1;
      while (end < count && result[end] >= 0x80 && !(result[end] >= 0x400 && result[end] <= 0x45F))
        ++end;
      ::CharLowerBuffW(result.data() + i, static_cast<DWORD>(end - i));
      i = end;
    }
  }
  return result;
}

// Changes a to z only and leaves every other character alone, so the result does not depend on the
// user's locale.
std::wstring AsciiUpperCase(const std::wstring& s) {
  std::wstring result = s;
  for (wchar_t& c : result)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return result;
}

std::string AsciiUpperCaseRaw(const std::string& s) {
  std::string result = s;
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return result;
}

int CompareTextIgnoreCase(const std::wstring& a, const std::wstring& b) {
  return CompareLocale(a, b, NORM_IGNORECASE);
}

int CompareTextExact(const std::wstring& a, const std::wstring& b) {
  return CompareLocale(a, b, 0);
}

bool StartsWith(const std::wstring& prefix, const std::wstring& s, bool exact) {
  if (s.size() < prefix.size()) return false;
  if (exact) return s.compare(0, prefix.size(), prefix) == 0;
  // Compares equally many code units on both sides. StripPrefix relies on this when it cuts
  // prefix.size() units off s.
  return CompareTextIgnoreCase(prefix, s.substr(0, prefix.size())) == 0;
}

// With trim, blanks go from both ends of what follows the prefix: "Name:  Bob " without "Name:"
// gives "Bob". A remainder of blanks only becomes empty, as begin stops at end. When the prefix
// does not match, rest is emptied.
bool StripPrefix(const std::wstring& prefix, const std::wstring& s,
                 std::wstring& rest, bool exact, bool trim) {
  if (!StartsWith(prefix, s, exact)) {
    rest.clear();
    return false;
  }
  size_t begin = prefix.size();
  size_t end = s.size();
  if (trim) {
    while (begin < end && IsTrimmable(s[begin])) ++begin;
    while (end > begin && IsTrimmable(s[end - 1])) --end;
  }
  rest = s.substr(begin, end - begin);
  return true;
}

bool EndsWithRaw(const std::string& suffix, const std::string& s) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---------------------------------------------------------------- searching

int PosFrom(const std::wstring& sub, const std::wstring& s, int start) {
  return PosFromT(sub, s, start);
}

int PosFromRaw(const std::string& sub, const std::string& s, int start) {
  return PosFromT(sub, s, start);
}

int LastPos(const std::wstring& sub, const std::wstring& s, int start) {
  return LastPosT(sub, s, start);
}

int RawLastPos(const std::string& sub, const std::string& s, int start) {
  return LastPosT(sub, s, start);
}

// ---------------------------------------------------------------- splitting, joining

bool SplitAtSeparator(const std::wstring& sep, std::wstring& s,
                      std::wstring& right, bool fromEnd) {
  return SplitAtSeparatorT(sep, s, right, fromEnd);
}

bool SplitRawAtSeparator(const std::string& sep, std::string& s,
                         std::string& right, bool fromEnd) {
  return SplitAtSeparatorT(sep, s, right, fromEnd);
}

bool SplitOffAtSeparator(const std::wstring& sep, std::wstring& left,
                         std::wstring& s, bool fromEnd) {
  return SplitOffAtSeparatorT(sep, left, s, fromEnd);
}

bool SplitOffRawAtSeparator(const std::string& sep, std::string& left,
                            std::string& s, bool fromEnd) {
  return SplitOffAtSeparatorT(sep, left, s, fromEnd);
}

// Unlike SplitOffAtSeparator, a missing separator puts the whole text into left.
void SplitAtFirst(const std::wstring& s, const std::wstring& sep,
                  std::wstring& left, std::wstring& right) {
  size_t pos = sep.empty() ? std::wstring::npos : s.find(sep);
  if (pos == std::wstring::npos) {
    left = s;
    right.clear();
    return;
  }
  std::wstring before = s.substr(0, pos);  // s may alias left or right
  right = s.substr(pos + sep.size());
  left = std::move(before);
}

TUnicodeStringDynArray SplitString(const std::wstring& s,
                                   const std::wstring& sep) {
  return SplitStringT(s, sep);
}

TRawByteStringDynArray SplitRawString(const std::string& s,
                                      const std::string& sep) {
  return SplitStringT(s, sep);
}

// Empty items keep their separators, so "a", "", "b" joined by "," gives "a,,b", which SplitString
// takes apart again into the same items.
std::wstring JoinStrings(const TUnicodeStringDynArray& array,
                         const std::wstring& sep) {
  size_t length = 0;
  for (const std::wstring& item : array) length += item.size() + sep.size();
  std::wstring result;
  result.reserve(length);
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) result += sep;
    result += array[i];
  }
  return result;
}

std::wstring JoinNonEmpty(const std::wstring& a, const std::wstring& b,
                          const std::wstring& sep) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + sep + b;
}

std::wstring ReplaceAll(const std::wstring& s, const std::wstring& find,
                        const std::wstring& replacement, bool ignoreCase) {
  if (find.empty() || s.empty()) return s;
  if (!ignoreCase) return ReplaceAllT(s, s, find, replacement);
  // The system's casing maps code unit to code unit, so positions in the
  // upper-cased copy are positions in s.
  return ReplaceAllT(s, UpperCaseText(s), UpperCaseText(find), replacement);
}

std::string ReplaceAllRaw(const std::string& s, const std::string& find,
                          const std::string& replacement) {
  return ReplaceAllT(s, s, find, replacement);
}

// Only U+0020 counts as a space; tabs and line ends are copied as they are. A run at the start or
// end shrinks to one space and is not removed.
std::wstring CollapseSpaces(const std::wstring& s) {
  std::wstring result;
  result.reserve(s.size());
  for (wchar_t c : s)
    if (c != L' ' || result.empty() || result.back() != L' ') result += c;
  return result;
}

// ---------------------------------------------------------------- conversions

std::wstring PWideCharToString(const wchar_t* p) {
  return p ? std::wstring(p) : std::wstring();
}

void TruncateAtNul(std::wstring& s) {
  size_t pos = s.find(L'\0');
  if (pos != std::wstring::npos) s.resize(pos);
}

void TruncateAtNulRaw(std::string& s) {
  size_t pos = s.find('\0');
  if (pos != std::string::npos) s.resize(pos);
}

namespace {

// Returns the number of bytes written, at most count. It stops at the first pair that holds a
// non-digit, keeping the bytes before it, and ignores an odd last digit: "1F2" writes 0x1F and
// returns 1. Callers that need a full buffer must compare the result with count.
template <class S>
int HexToBytesT(const S& text, void* buffer, int count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int written = 0;
  for (size_t i = 0; written < count && i + 1 < text.size(); i += 2) {
    using U = std::make_unsigned_t<typename S::value_type>;
    int high = HexDigitValue(static_cast<U>(text[i]));
    int low = HexDigitValue(static_cast<U>(text[i + 1]));
    if (high < 0 || low < 0) break;
    out[written++] = static_cast<uint8_t>(high * 16 + low);
  }
  return written;
}

const char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798"
    "99";

int DecimalDigitCount(uint64_t n) {
  int digits = 1;
  // The limit of 20 digits ends the loop for values from 10^19 on, where the next power no longer
  // fits 64 bits and the comparison would mean nothing.
  for (uint64_t power = 10; digits < 20 && n >= power; power *= 10) ++digits;
  return digits;
}

// Writes the digits of n right-aligned ending at `end`, two at a time.
void WriteDigits32(char* end, uint32_t n) {
  while (n >= 100) {
    uint32_t pair = n % 100;
    n /= 100;
    *--end = DigitPairs[pair * 2 + 1];
    *--end = DigitPairs[pair * 2];
  }
  if (n >= 10) {
    *--end = DigitPairs[n * 2 + 1];
    *--end = DigitPairs[n * 2];
  } else {
    *--end = static_cast<char>('0' + n);
  }
}

// The string is sized exactly first and then filled from the right, so DecimalDigitCount must
// agree with the digits written below.
std::string DecimalRaw(uint64_t magnitude, bool negative) {
  int digits = DecimalDigitCount(magnitude);
  std::string result(static_cast<size_t>(digits + (negative ? 1 : 0)), '0');
  if (negative) result[0] = '-';
  char* end = result.data() + result.size();
  // A 64-bit value: the lower eight digits, then the rest.
  while (magnitude > 0xFFFFFFFFu) {
    uint32_t low = static_cast<uint32_t>(magnitude % 100000000u);
    magnitude /= 100000000u;
    char buffer[8];
    // The zeros stand for leading digits that WriteDigits32 leaves out. 5000000000 splits into low
    // = 0 and a rest of 50; without the fill, the seven places before the last would be undefined.
    std::fill(buffer, buffer + 8, '0');
    WriteDigits32(buffer + 8, low);
    end -= 8;
    std::copy(buffer, buffer + 8, end);
  }
  WriteDigits32(end, static_cast<uint32_t>(magnitude));
  return result;
}

}  // namespace

int HexToBytes(const std::wstring& text, void* buffer, int count) {
  return HexToBytesT(text, buffer, count);
}

int HexToBytes(const std::string& text, void* buffer, int count) {
  return HexToBytesT(text, buffer, count);
}

std::wstring IntToHexWidth8(uint32_t n) {
  return FormatText(L"%.8x", {n});
}

std::wstring PointerToHex(const void* p) {
  // Keeps the low 32 bits of the address only.
  return IntToHexWidth8(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

std::wstring UInt64ToText(uint64_t n) {
  std::string raw = UInt64ToRawString(n);
  return std::wstring(raw.begin(), raw.end());
}

std::string UIntToRawString(uint32_t n) { return DecimalRaw(n, false); }

std::string IntToRawString(int32_t n) {
  // Negating in unsigned arithmetic also covers the smallest value: -2147483648 gives the
  // magnitude 2147483648, which int32_t cannot hold.
  return DecimalRaw(n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n),
                    n < 0);
}

std::string UInt64ToRawString(uint64_t n) { return DecimalRaw(n, false); }

std::string Int64ToRawString(int64_t n) {
  return DecimalRaw(n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                    n < 0);
}

std::wstring PointToText(const POINT& pt) {
  return FormatText(L"%d,%d", {static_cast<int32_t>(pt.x), static_cast<int32_t>(pt.y)});
}

void InflateRectByMargins(RECT& r, const RECT& margins) {
  r.left -= margins.left;
  r.top -= margins.top;
  r.right += margins.right;
  r.bottom += margins.bottom;
}

// Undoes InflateRectByMargins for the same margins. Nothing is clamped, so margins larger than the
// rectangle leave its edges crossed.
void DeflateRectByMargins(RECT& r, const RECT& margins) {
  r.left += margins.left;
  r.top += margins.top;
  r.right -= margins.right;
  r.bottom -= margins.bottom;
}

// ---------------------------------------------------------------- byte sizes

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = KB * 1024;
constexpr int64_t GB = MB * 1024;
constexpr int64_t TB = GB * 1024;

std::wstring Decimal(int64_t value) {
  std::string raw = Int64ToRawString(value);
  return std::wstring(raw.begin(), raw.end());
}

// Below one whole unit the digits are cut, not rounded: 512 KB in MB is 524288 * 100 / 1048576 =
// 50, giving "0.50". Less than one smaller unit shows as 0.001, so that a size above zero does not
// read as nothing.
std::wstring SizeFraction(int64_t value, int64_t unit, int64_t smaller,
                          bool twoDecimals) {
  const TFormatSettings& settings = DefaultFormatSettings();
  std::wstring point(1, settings.DecimalSeparator);
  if (value < smaller) return L"0" + point + L"001";
  if (value < unit) {
    // The extra "0" guarantees two digits: 5 hundredths become "05", while "050" is cut back to
    // "50".
    std::wstring digits = L"0" + Decimal(value * 100 / unit);
    return L"0" + point + digits.substr(digits.size() - 2);
  }
  double units = static_cast<double>(value) / static_cast<double>(unit);
  // Megabytes get one decimal up to 1000 and none from there on; gigabytes and terabytes get two
  // throughout.
  int decimals = twoDecimals ? 2 : (units < 1000 ? 1 : 0);
  return FormatFloatFixed(units, decimals, settings);
}

// Picks the largest unit that the value fills at least once, with KB as the smallest choice:
// 1572864 bytes are MB, 1048575 bytes still KB. Plain bytes appear only when a caller asks for
// them.
int AutomaticUnit(int64_t value) {
  if (value / MB == 0) return bsuKB;
  if (value / GB == 0) return bsuMB;
  if (value / TB == 0) return bsuGB;
  return bsuTB;
}

std::wstring SizeNumber(int unit, int64_t value) {
  if (value <= 0) return L"0";
  switch (unit) {
    case bsuBytes:
      return Decimal(value);
    case bsuKB:
      // 10 to 1023 bytes show as 1; from 1024 on the division cuts, so 2047 also gives 1.
      return (value >= 10 && value < KB) ? L"1" : Decimal(value / KB);
    case bsuMB:
      return SizeFraction(value, MB, KB, false);
    case bsuGB:
      return SizeFraction(value, GB, MB, true);
    default:
      return SizeFraction(value, TB, GB, true);
  }
}

const wchar_t* UnitText(int unit) {
  switch (unit) {
    case bsuKB:
      return L"KB";
    case bsuMB:
      return L"MB";
    case bsuGB:
      return L"GB";
    case bsuTB:
      return L"TB";
    default:
      return L"";
  }
}

}  // namespace

// A unit outside bsuBytes..bsuTB asks for the automatic choice, and chosenUnit reports what was
// used. For bytes the unit text is empty, and JoinNonEmpty then adds no trailing space.
std::wstring FormatByteSize(int unit, int& chosenUnit, int64_t value) {
  if (unit < bsuBytes || unit > bsuTB) unit = AutomaticUnit(value);
  chosenUnit = unit;
  return JoinNonEmpty(SizeNumber(unit, value), UnitText(unit), L" ");
}

std::wstring FormatByteSize(int64_t value) {
  int chosen = 0;
  return FormatByteSize(bsuAuto, chosen, value);
}

std::wstring FormatSizeWithBytes(int64_t value) {
  int chosen = 0;
  std::wstring text = FormatByteSize(bsuAuto, chosen, value);
  if (chosen != bsuBytes) text += L" (" + UInt64ToText(static_cast<uint64_t>(value)) + L")";
  return text;
}

std::wstring FormatSignedSizeWithBytes(int64_t value) {
  int chosen = 0;
  std::wstring text = FormatByteSize(bsuAuto, chosen, value);
  if (chosen != bsuBytes) text += L" (" + Decimal(value) + L")";
  return text;
}

// ---------------------------------------------------------------- file masks

namespace {

// One stretch of wildcards and the literal text behind it. Min and Max bound how many characters
// the wildcards may cover; both are 0 where the mask has no wildcard. LastTriedAt and Skip hold
// the backtracking state, so a parsed mask serves one match only.
struct TPatternElem {
  bool DoubleStar = false;
  int Min = 0;
  int Max = 0;  // -1: unlimited
  std::wstring Literal;
  int LastTriedAt = 0;  // 1-based position of the last try, 0 never
  int Skip = 0;
};

// "a*b?.txt" becomes three parts: "a" with 0 to 0 characters before it, "b" with 0 or more, ".txt"
// with exactly 1. Each round takes at least one character, so the loop ends; an empty mask gives
// no parts.
std::vector<TPatternElem> ParseMask(const std::wstring& mask) {
  std::vector<TPatternElem> parts;
  size_t i = 0;
  while (i < mask.size()) {
    TPatternElem part;
    if (mask.compare(i, 2, L"**") == 0) {
      part.DoubleStar = true;
      // Steps over the first star only; the loop below reads the second and sets unlimited.
      ++i;
    }
    bool unlimited = false;
    for (; i < mask.size() && (mask[i] == L'*' || mask[i] == L'?'); ++i) {
      if (mask[i] == L'*')
        unlimited = true;
      else
        ++part.Min;
    }
    part.Max = unlimited ? -1 : part.Min;
    size_t end = mask.find_first_of(L"*?", i);
    if (end == std::wstring::npos) end = mask.size();
    part.Literal = mask.substr(i, end - i);
    i = end;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Tries part at p (1-based); on success p moves past its literal.
bool TryPart(TPatternElem& part, const std::wstring& name, int& p,
             bool pathAware) {
  // Coming back to the same position means that the earlier placement led nowhere, so the search
  // starts one character further on. At a new position the count restarts at Min.
  if (part.LastTriedAt == p) {
    ++part.Skip;
  } else {
    part.LastTriedAt = p;
    part.Skip = part.Min;
  }
  int from = p + part.Skip;  // 1-based
  int c;
  if (part.Literal.empty()) {
    // The position just behind the last character is allowed, so that a trailing "*" can reach the
    // end of the name.
    if (from > static_cast<int>(name.size()) + 1) return false;
    c = from;
  } else {
    c = PosFrom(part.Literal, name, from);
    if (c == 0) return false;
  }
  // PosFrom finds the literal at any distance, so this is what holds "?" to its exact count and a
  // part without wildcards to position p itself.
  if (part.Max >= 0 && c - p > part.Max) return false;
  if (pathAware && !part.DoubleStar) {
    // Checks only the characters covered by the wildcards; delimiters written in the literal are
    // allowed.
    for (int k = p; k < c; ++k)
      if (name[k - 1] == L'\\' || name[k - 1] == L'/') return false;
  }
  p = c + static_cast<int>(part.Literal.size());
  return true;
}

}  // namespace

bool MatchesFileMask(const std::wstring& mask, const std::wstring& name,
                     bool pathAware, bool caseSensitive) {
  std::wstring m = caseSensitive ? mask : LowerCaseText(mask);
  std::wstring n = caseSensitive ? name : LowerCaseText(name);
  size_t lastDelimiter = n.find_last_of(L"\\:");
  size_t lastDot = n.rfind(L'.');
  // A last name component without a dot gets one at the end, so "*.*" matches "readme" and "*."
  // matches only names without an extension. A dot in a folder name does not count.
  if (lastDot == std::wstring::npos ||
      (lastDelimiter != std::wstring::npos && lastDot < lastDelimiter))
    n += L'.';
  std::vector<TPatternElem> parts = ParseMask(m);
  if (parts.empty()) return false;
  const int end = static_cast<int>(n.size()) + 1;
  int i = 0;
  int p = 1;
  // For "*a" on "ba.a" the first try finds the "a" at 2 and leaves p at 3, short of end = 5. The
  // part is retried at 1 with a growing Skip until it finds the "a" at 4 and p becomes 5.
  for (;;) {
    if (TryPart(parts[i], n, p, pathAware)) {
      if (++i < static_cast<int>(parts.size())) continue;
      if (p == end) return true;
    }
    // Back to the previous part (after a full match that stopped short of
    // the end: the last part) and retry it where it was last tried.
    if (--i < 0) return false;
    // Setting p to the remembered position is what makes TryPart treat the call as a retry.
    p = parts[i].LastTriedAt;
  }
}

int HexDigitValue(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}
