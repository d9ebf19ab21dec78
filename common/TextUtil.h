// TextUtil: the library's string toolbox: case conversion and comparison,
// prefix and suffix tests, searching, splitting and joining, replacing,
// hexadecimal and decimal conversion, byte sizes as readable text, the
// wildcard file-mask matcher and small point and rectangle helpers.
// UTF-16 texts are std::wstring, byte strings std::string (compared byte by
// byte). Positions are 1-based, 0 meaning "not found".
// FormatText, FormatDateTimeDefault and the format settings live in
// FormatUtil.h (included here).
//
// Threads: every routine may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FormatUtil.h"

using TUnicodeStringDynArray = std::vector<std::wstring>;
using TRawByteStringDynArray = std::vector<std::string>;

// ---------------------------------------------------------------- case, comparison

// The operating system's upper/lower casing of the whole text (per code
// unit, all of Unicode, locale-independent).
std::wstring UpperCaseText(const std::wstring& s);
std::wstring LowerCaseText(const std::wstring& s);
// Only a-z become A-Z.
std::wstring AsciiUpperCase(const std::wstring& s);
std::string AsciiUpperCaseRaw(const std::string& s);
// The system's comparison in the user's default locale: -1, 0 or 1.
int CompareTextIgnoreCase(const std::wstring& a, const std::wstring& b);
int CompareTextExact(const std::wstring& a, const std::wstring& b);

// s at least as long as prefix and beginning with it: ordinal when exact,
// else by CompareTextIgnoreCase.
bool StartsWith(const std::wstring& prefix, const std::wstring& s, bool exact);
// When StartsWith: true and rest = s after the prefix (trimmed of blanks and
// control characters at both ends when trim); else false and rest empty.
bool StripPrefix(const std::wstring& prefix, const std::wstring& s,
                 std::wstring& rest, bool exact, bool trim);
bool EndsWithRaw(const std::string& suffix, const std::string& s);

// ---------------------------------------------------------------- searching

// First occurrence of sub in s at or after start; 0 for start <= 0, an empty
// sub or no room.
int PosFrom(const std::wstring& sub, const std::wstring& s, int start);
int PosFromRaw(const std::string& sub, const std::string& s, int start);
// Last occurrence of sub beginning at or before start; a negative start (or
// one beyond the last possible position) searches from the end. 0 when
// absent or sub is empty.
int LastPos(const std::wstring& sub, const std::wstring& s, int start = -1);
int RawLastPos(const std::string& sub, const std::string& s, int start = -1);

// ---------------------------------------------------------------- splitting, joining

// Finds the first (fromEnd: last) sep in s: s = the part before, right = the
// part after, true. Otherwise right empty, s unchanged, false.
bool SplitAtSeparator(const std::wstring& sep, std::wstring& s,
                      std::wstring& right, bool fromEnd = false);
bool SplitRawAtSeparator(const std::string& sep, std::string& s,
                         std::string& right, bool fromEnd = false);
// The mirror: left = the part before, s = the part after, true. Otherwise
// left empty, s unchanged, false.
bool SplitOffAtSeparator(const std::wstring& sep, std::wstring& left,
                         std::wstring& s, bool fromEnd = false);
bool SplitOffRawAtSeparator(const std::string& sep, std::string& left,
                            std::string& s, bool fromEnd = false);
// left/right around the first sep; without sep left = s, right empty.
void SplitAtFirst(const std::wstring& s, const std::wstring& sep,
                  std::wstring& left, std::wstring& right);
// The pieces between the occurrences of sep; at least one element (the
// whole text when sep is empty or absent).
TUnicodeStringDynArray SplitString(const std::wstring& s,
                                   const std::wstring& sep);
TRawByteStringDynArray SplitRawString(const std::string& s,
                                      const std::string& sep);
std::wstring JoinStrings(const TUnicodeStringDynArray& array,
                         const std::wstring& sep);
// a + sep + b when both are non-empty, else the non-empty one (or empty).
std::wstring JoinNonEmpty(const std::wstring& a, const std::wstring& b,
                          const std::wstring& sep);
// Every non-overlapping occurrence of find, left to right. With ignoreCase
// the search runs on upper-cased copies, the output keeps the input's
// text. An empty find or s gives s.
std::wstring ReplaceAll(const std::wstring& s, const std::wstring& find,
                        const std::wstring& replacement, bool ignoreCase);
std::string ReplaceAllRaw(const std::string& s, const std::string& find,
                          const std::string& replacement);
// Removes every blank that directly follows another blank.
std::wstring CollapseSpaces(const std::wstring& s);

// ---------------------------------------------------------------- conversions

// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for anything else.
int HexDigitValue(uint32_t c);

// Copy of a NUL-terminated buffer; empty for nullptr.
std::wstring PWideCharToString(const wchar_t* p);
// Cut at the first NUL.
void TruncateAtNul(std::wstring& s);
void TruncateAtNulRaw(std::string& s);
// Converts up to count pairs of hexadecimal digits into bytes; stops at the
// first pair holding a non-hex character (or an incomplete pair); returns
// the number of bytes written.
int HexToBytes(const std::wstring& text, void* buffer, int count);
int HexToBytes(const std::string& text, void* buffer, int count);
// 8 upper-case hexadecimal digits.
std::wstring PointerToHex(const void* p);
std::wstring IntToHexWidth8(uint32_t n);
// Decimal texts.
std::wstring UInt64ToText(uint64_t n);
std::string UIntToRawString(uint32_t n);
std::string IntToRawString(int32_t n);
std::string UInt64ToRawString(uint64_t n);
std::string Int64ToRawString(int64_t n);

// x + "," + y.
std::wstring PointToText(const POINT& pt);
// Moves each side of r outwards (Inflate) or inwards (Deflate) by the margin
// of the same side.
void InflateRectByMargins(RECT& r, const RECT& margins);
void DeflateRectByMargins(RECT& r, const RECT& margins);

// ---------------------------------------------------------------- byte sizes

// Units of FormatByteSize.
enum TByteSizeUnit : int {
  bsuAuto = 0,
  bsuBytes = 1,
  bsuKB = 2,
  bsuMB = 3,
  bsuGB = 4,
  bsuTB = 5,
};

// Readable text of a byte count: "1 KB", "1.0 MB", "1.50 GB", "512" (bytes
// when forced). bsuAuto chooses KB, MB, GB or TB (never bytes); chosenUnit
// answers the unit used. Decimals use the default format settings.
std::wstring FormatByteSize(int unit, int& chosenUnit, int64_t value);
std::wstring FormatByteSize(int64_t value);
// FormatByteSize(bsuAuto) + " (" + the exact count + ")" unless the unit
// was bytes; unsigned / signed count.
std::wstring FormatSizeWithBytes(int64_t value);
std::wstring FormatSignedSizeWithBytes(int64_t value);

// ---------------------------------------------------------------- file masks

// Wildcard match of the whole name: "*" any run, "?" one character, "**" a
// run that may cross folder separators. A name without an extension is
// matched as name + "." ("*.*" matches it, "*." matches only such names).
// pathAware: "*" and "?" (but not "**") do not match "\" or "/".
// Unless caseSensitive both texts are lower-cased first. An empty mask
// matches nothing.
bool MatchesFileMask(const std::wstring& mask, const std::wstring& name,
                     bool pathAware, bool caseSensitive);
