/*
 * Pins down the results of the text helpers for case, search, splitting, replacing, number and
 * size formatting and file masks by calling them with fixed inputs. Many tests loop over a local
 * table of cases and stream the inputs into the failure message, so that the failing row can be
 * told. Where a second source exists, the expected value comes from there: CharLowerBuffW for
 * lowering, std::to_string for decimal numbers. Several helpers write their results through
 * reference arguments, and the variables carry over from one call to the next, so the order of
 * statements within a test matters.
 */
#include "common/TextUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>


namespace {

// Lowering takes shortcuts for Latin and Cyrillic letters: every character
// of the basic plane, alone and inside a run of others, comes out as the
// system lowers it.
TEST(TextCaseTest, LoweringEqualsTheSystemsForEveryCharacter) {
  std::wstring all;
  // NUL and the lone surrogate halves D800 to DFFF are left out, which leaves 63487 single-unit
  // characters.
  for (uint32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<wchar_t>(c));
  all += L"\U0001F600\U00010400";  // surrogate pairs (the second has a lower case)
  std::wstring expected = all;
  // Lowers in place and goes by the length passed, hence the copy made before; all itself must
  // stay unchanged as the input.
  CharLowerBuffW(expected.data(), static_cast<DWORD>(expected.size()));
  EXPECT_TRUE(LowerCaseText(all) == expected);
  // The two surrogate pairs take four UTF-16 units at the end; i + 4 < size stops before them, so
  // that no pair is cut in half by substr.
  for (size_t i = 0; i + 4 < all.size(); ++i)  // the basic plane, one by one
    ASSERT_EQ(LowerCaseText(all.substr(i, 1)), expected.substr(i, 1)) << "U+" << std::hex << int(all[i]);
}

TEST(TextCaseTest, ConversionAndComparison) {
  EXPECT_EQ(UpperCaseText(L"abc привет ä"), L"ABC ПРИВЕТ Ä");
  EXPECT_EQ(LowerCaseText(L"ABC ПРИВЕТ Ä"), L"abc привет ä");
  // The explicit length keeps the NUL inside the string; the conversion must go by length and
  // still reach the b behind it.
  EXPECT_EQ(UpperCaseText(std::wstring(L"a\0b", 3)), std::wstring(L"A\0B", 3));
  EXPECT_EQ(AsciiUpperCase(L"az\u00e4\u0431"), L"AZ\u00e4\u0431");
  // '{' directly follows 'z' in ASCII, so this catches a range check that is one too wide; the
  // byte E4 lies outside ASCII and must stay.
  EXPECT_EQ(AsciiUpperCaseRaw("az{\xE4"), "AZ{\xE4");

  EXPECT_EQ(CompareTextIgnoreCase(L"Hello", L"hELLO"), 0);
  EXPECT_EQ(CompareTextIgnoreCase(L"ПРИВЕТ", L"привет"), 0);
  // By plain code units 'a' (0x61) would sort after 'B' (0x42); -1 shows that case is folded
  // before the order is decided. The result is exactly -1, 0 or 1, not just a sign.
  EXPECT_EQ(CompareTextIgnoreCase(L"a", L"B"), -1);
  EXPECT_EQ(CompareTextIgnoreCase(L"b", L"A"), 1);
  EXPECT_EQ(CompareTextIgnoreCase(L"", L""), 0);
  EXPECT_NE(CompareTextExact(L"a", L"A"), 0);
  EXPECT_EQ(CompareTextExact(L"abc", L"abc"), 0);
  EXPECT_EQ(CompareTextExact(L"abc", L"abd"), -1);
}

TEST(TextPrefixTest, StartsWithStripPrefixEndsWith) {
  // The prefix comes first in the call, then the text. With exact false the case is ignored, also
  // for Cyrillic; a prefix longer than the text does not match, and an empty one does.
  struct Case {
    const wchar_t* prefix;
    const wchar_t* s;
    bool exact;
    bool expected;
  } cases[] = {
      {L"ab", L"abc", true, true},   {L"AB", L"abc", true, false},
      {L"AB", L"abc", false, true},  {L"abcd", L"abc", false, false},
      {L"", L"abc", true, true},     {L"Пр", L"привет", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StartsWith(c.prefix, c.s, c.exact), c.expected)
        << "prefix '" << testing::PrintToString(std::wstring(c.prefix)) << "' exact " << c.exact;

  std::wstring rest = L"old";
  // The fourth argument asks for an exact-case match, the fifth for trimming the rest. Here "Key="
  // accepts "key=", and both the spaces and the tab around "value" go.
  EXPECT_TRUE(StripPrefix(L"Key=", L"key=  value \t", rest, false, true));
  EXPECT_EQ(rest, L"value");
  EXPECT_TRUE(StripPrefix(L"Key=", L"Key= value ", rest, true, false));
  EXPECT_EQ(rest, L" value ");
  // On a mismatch rest is cleared; it does not keep " value " from the call before.
  EXPECT_FALSE(StripPrefix(L"Key=", L"key=value", rest, true, true));
  EXPECT_EQ(rest, L"");

  EXPECT_TRUE(EndsWithRaw(".gz", "a.tar.gz"));
  EXPECT_TRUE(EndsWithRaw("", "a"));
  EXPECT_FALSE(EndsWithRaw(".GZ", "a.gz"));
  // A suffix longer than the text must give false instead of comparing from before the text's
  // start.
  EXPECT_FALSE(EndsWithRaw("long.gz", ".gz"));
}

TEST(TextSearchTest, PosFromAndLastPos) {
  // Positions count from 1 and 0 means not found. PosFrom takes the first match that begins at or
  // after start; a start below 1 finds nothing. LastPos takes the last match that begins at or
  // before start, with -1 or a start past the end meaning the whole text. In "xabyab", "ab" sits
  // at 2 and 5: start 3 gives 5 going forward and 2 going back. An empty sub is not found.
  struct Case {
    const wchar_t* sub;
    const wchar_t* s;
    int start;
    int from;  // PosFrom
    int last;  // LastPos
  } cases[] = {
      {L"ab", L"xabyab", 1, 2, 0},   {L"ab", L"xabyab", 3, 5, 2},
      {L"ab", L"xabyab", 5, 5, 5},   {L"ab", L"xabyab", 6, 0, 5},
      {L"ab", L"xabyab", 0, 0, 0},   {L"ab", L"xabyab", -1, 0, 5},
      {L"ab", L"xabyab", 99, 0, 5},  {L"", L"xabyab", 1, 0, 0},
      {L"zz", L"xabyab", 1, 0, 0},   {L"xabyabx", L"xabyab", 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::string label = testing::PrintToString(std::wstring(c.sub)) + " start " + std::to_string(c.start);
    EXPECT_EQ(PosFrom(c.sub, c.s, c.start), c.from) << label;
    EXPECT_EQ(LastPos(c.sub, c.s, c.start), c.last) << label;
    // Narrowing unit by unit is enough because the table holds only ASCII; the raw versions must
    // then give the same positions.
    std::string rawSub(c.sub, c.sub + wcslen(c.sub)), rawS(c.s, c.s + wcslen(c.s));
    EXPECT_EQ(PosFromRaw(rawSub, rawS, c.start), c.from) << label;
    EXPECT_EQ(RawLastPos(rawSub, rawS, c.start), c.last) << label;
  }
}

TEST(TextSplitTest, SplitAtSeparators) {
  std::wstring s = L"a=b=c", right = L"x";
  // The text is split in place: s keeps what is before the separator and right gets what is behind
  // it. The last argument picks the last separator instead of the first.
  EXPECT_TRUE(SplitAtSeparator(L"=", s, right, false));
  EXPECT_EQ(s, L"a");
  EXPECT_EQ(right, L"b=c");
  s = L"a=b=c";
  EXPECT_TRUE(SplitAtSeparator(L"=", s, right, true));
  EXPECT_EQ(s, L"a=b");
  EXPECT_EQ(right, L"c");
  s = L"abc";
  // Without a separator s stays whole and right is cleared, so the "c" of the previous split does
  // not linger.
  EXPECT_FALSE(SplitAtSeparator(L"=", s, right, false));
  EXPECT_EQ(s, L"abc");
  EXPECT_EQ(right, L"");

  std::wstring left = L"x";
  s = L"k::v::w";
  // Mirror image of SplitAtSeparator: here s keeps the part behind the separator and left receives
  // the part cut off. A separator of two characters is skipped as a whole.
  EXPECT_TRUE(SplitOffAtSeparator(L"::", left, s, false));
  EXPECT_EQ(left, L"k");
  EXPECT_EQ(s, L"v::w");
  s = L"k::v::w";
  EXPECT_TRUE(SplitOffAtSeparator(L"::", left, s, true));
  EXPECT_EQ(left, L"k::v");
  EXPECT_EQ(s, L"w");
  // Not found clears left and leaves s alone, so the text stays in s for both directions of
  // splitting.
  EXPECT_FALSE(SplitOffAtSeparator(L";", left, s, false));
  EXPECT_EQ(left, L"");
  EXPECT_EQ(s, L"w");

  std::string raw = "GET /x HTTP", rawRight;
  EXPECT_TRUE(SplitRawAtSeparator(" ", raw, rawRight, true));
  EXPECT_EQ(raw, "GET /x");
  EXPECT_EQ(rawRight, "HTTP");
  std::string rawLeft;
  raw = "GET /x HTTP";
  EXPECT_TRUE(SplitOffRawAtSeparator(" ", rawLeft, raw, false));
  EXPECT_EQ(rawLeft, "GET");
  EXPECT_EQ(raw, "/x HTTP");

  // Takes its text by itself and fills both halves, so the input is not consumed. Without a
  // separator the whole text goes left.
  SplitAtFirst(L"a: b: c", L": ", left, right);
  EXPECT_EQ(left, L"a");
  EXPECT_EQ(right, L"b: c");
  SplitAtFirst(L"abc", L":", left, right);
  EXPECT_EQ(left, L"abc");
  EXPECT_EQ(right, L"");
}

TEST(TextSplitTest, SplitStringAndJoin) {
  struct Case {
    const wchar_t* s;
    const wchar_t* sep;
    TUnicodeStringDynArray expected;
  } cases[] = {
      {L"a,,b", L",", {L"a", L"", L"b"}},
      {L"", L",", {L""}},
      {L"abc", L",", {L"abc"}},
      {L"abc", L"", {L"abc"}},
      {L",a,", L",", {L"", L"a", L""}},
      {L"a<>b<>c", L"<>", {L"a", L"b", L"c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.s, c.sep), c.expected) << testing::PrintToString(std::wstring(c.s));
    // Joining must undo the split, which works only if empty parts survive: ",a," becomes "", "a",
    // "" and back. An empty separator does not split at all and is left out.
    if (*c.sep) {
      EXPECT_EQ(JoinStrings(c.expected, c.sep), c.s);
    }
  }
  EXPECT_EQ(SplitRawString("a,,b", ","), (TRawByteStringDynArray{"a", "", "b"}));
  // An empty list and a list with one empty string both join to "", while SplitString turns ""
  // into one empty part; a join followed by a split therefore does not bring back an empty list.
  EXPECT_EQ(JoinStrings({}, L","), L"");
  EXPECT_EQ(JoinNonEmpty(L"a", L"b", L" "), L"a b");
  EXPECT_EQ(JoinNonEmpty(L"", L"b", L" "), L"b");
  EXPECT_EQ(JoinNonEmpty(L"a", L"", L" "), L"a");
  EXPECT_EQ(JoinNonEmpty(L"", L"", L" "), L"");
}

TEST(TextReplaceTest, ReplaceAllAndCollapse) {
  // Matches are taken from left to right without overlap, so "aaa" with "aa" becomes "ba".
  // Inserted text is not searched again: replacing x by xx in "xx" ends at four x. An empty find
  // string changes nothing.
  struct Case {
    const wchar_t* s;
    const wchar_t* find;
    const wchar_t* replacement;
    bool ignoreCase;
    const wchar_t* expected;
  } cases[] = {
      {L"aXbx", L"x", L"-", true, L"a-b-"},
      {L"aXbx", L"x", L"-", false, L"aXb-"},
      {L"aaa", L"aa", L"b", false, L"ba"},
      {L"abc", L"", L"-", false, L"abc"},
      {L"", L"a", L"-", false, L""},
      {L"Привет ПРИВЕТ", L"привет", L"hi", true, L"hi hi"},
      {L"xx", L"x", L"xx", false, L"xxxx"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceAll(c.s, c.find, c.replacement, c.ignoreCase), c.expected)
        << testing::PrintToString(std::wstring(c.s)) << " ignore case " << c.ignoreCase;
  EXPECT_EQ(ReplaceAllRaw("aXbx", "x", "-"), "aXb-");
  EXPECT_EQ(ReplaceAllRaw("a..b", ".", ""), "ab");
  // Only runs of spaces shrink, each to one space; the leading run is not trimmed away, and the
  // tab breaks a run, so the space on either side of it stays.
  EXPECT_EQ(CollapseSpaces(L"  a   b \t c "), L" a b \t c ");
}

TEST(TextConversionTest, NulHexAndPoints) {
  EXPECT_EQ(PWideCharToString(nullptr), L"");
  EXPECT_EQ(PWideCharToString(L"abc"), L"abc");
  std::wstring w(L"ab\0cd", 5);
  TruncateAtNul(w);
  EXPECT_EQ(w, L"ab");
  std::string r("x\0y", 3);
  TruncateAtNulRaw(r);
  EXPECT_EQ(r, "x");

  uint8_t bytes[4] = {0, 0, 0, 0};
  // The third argument is the most bytes to write, the result the number written. Conversion stops
  // at the first pair that is not hex, so "zz" leaves two bytes.
  EXPECT_EQ(HexToBytes(L"0aFFzz", bytes, 3), 2);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  // The text has four pairs but the limit is 2; a third byte would put 0x56 into bytes[2], which
  // is still zero from its initialization.
  EXPECT_EQ(HexToBytes(std::string("12345678"), bytes, 2), 2);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x00);  // count respected
  EXPECT_EQ(HexToBytes(L"abc", bytes, 4), 1);  // incomplete last pair

  EXPECT_EQ(IntToHexWidth8(0xBEEF), L"0000BEEF");
  EXPECT_EQ(IntToHexWidth8(0xFFFFFFFF), L"FFFFFFFF");
  EXPECT_EQ(PointerToHex(reinterpret_cast<void*>(0x12AB)), L"000012AB");
  EXPECT_EQ(UInt64ToText(UINT64_MAX), L"18446744073709551615");

  EXPECT_EQ(PointToText(POINT{-3, 17}), L"-3,17");
  RECT rect{10, 20, 30, 40};
  // The second RECT holds four widths, not a position: left 10 - 1 = 9, top 20 - 2 = 18, right 30
  // + 3 = 33, bottom 40 + 4 = 44. Deflating by the same margins must undo it.
  InflateRectByMargins(rect, RECT{1, 2, 3, 4});
  EXPECT_EQ(rect.left, 9);
  EXPECT_EQ(rect.top, 18);
  EXPECT_EQ(rect.right, 33);
  EXPECT_EQ(rect.bottom, 44);
  DeflateRectByMargins(rect, RECT{1, 2, 3, 4});
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 40);
}

TEST(TextConversionTest, DecimalRawStringsMatchOrdinaryFormatting) {
  std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX, INT32_MIN, INT32_MAX};
  // The digit count changes around powers of ten, as from 99 to 100, so their neighbours are
  // tried. The bound lets p reach 10^17 in the body; the last multiplication gives 10^18, which
  // still fits, as does p * 7 + 3.
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, -p, -(p - 1), p * 7 + 3}) values.push_back(v);
  }
  for (int64_t v : values) {
    EXPECT_EQ(Int64ToRawString(v), std::to_string(v)) << v;
    // Negative values wrap to large unsigned ones, so -1 also tests the 20-digit
    // 18446744073709551615.
    EXPECT_EQ(UInt64ToRawString(static_cast<uint64_t>(v)),
              std::to_string(static_cast<uint64_t>(v))) << v;
    // Keeps the low 32 bits, so the large values serve as further 32-bit samples.
    auto v32 = static_cast<int32_t>(v);
    EXPECT_EQ(IntToRawString(v32), std::to_string(v32)) << v;
    EXPECT_EQ(UIntToRawString(static_cast<uint32_t>(v32)),
              std::to_string(static_cast<uint32_t>(v32))) << v;
  }
  // The longest signed result: 19 digits and the minus sign.
  EXPECT_EQ(Int64ToRawString(INT64_MIN).size(), 20u);
}

TEST(ByteSizeTest, FormatByteSize) {
  // With bsuAuto the function picks the unit from the size and reports it in chosen; a fixed unit
  // is reported back unchanged. Fractions are cut, not rounded: 1536 bytes give 1 KB, 1048575 give
  // 1023 KB, and 10240 bytes are 0.00 MB although 0.0098 would round up. MB begins at exactly
  // 1048576. Negative sizes show as 0 KB.
  struct Case {
    int unit;
    int64_t value;
    const wchar_t* expected;
    int chosen;
  } cases[] = {
      {bsuAuto, 0, L"0 KB", bsuKB},
      {bsuAuto, 5, L"0 KB", bsuKB},
      {bsuAuto, 10, L"1 KB", bsuKB},
      {bsuAuto, 512, L"1 KB", bsuKB},
      {bsuAuto, 1536, L"1 KB", bsuKB},
      {bsuAuto, 1048575, L"1023 KB", bsuKB},
      {bsuAuto, 1048576, L"1.0 MB", bsuMB},
      {bsuAuto, 1610612736, L"1.50 GB", bsuGB},
      {bsuAuto, 1099511627776LL * 3, L"3.00 TB", bsuTB},
      {bsuAuto, -5, L"0 KB", bsuKB},
      {bsuMB, 1048576000, L"1000 MB", bsuMB},
      {bsuMB, 524288, L"0.50 MB", bsuMB},
      {bsuMB, 52429, L"0.05 MB", bsuMB},
      {bsuMB, 10240, L"0.00 MB", bsuMB},
      {bsuMB, 500, L"0.001 MB", bsuMB},
      {bsuGB, 1024LL * 1048576 * 1500, L"1500.00 GB", bsuGB},
      {bsuBytes, 512, L"512", bsuBytes},
      {bsuBytes, 0, L"0", bsuBytes},
  };
  for (const Case& c : cases) {
    int chosen = -1;
    EXPECT_EQ(FormatByteSize(c.unit, chosen, c.value), c.expected)
        << "unit " << c.unit << " value " << c.value;
    EXPECT_EQ(chosen, c.chosen) << "unit " << c.unit << " value " << c.value;
  }
  EXPECT_EQ(FormatByteSize(2048), L"2 KB");
  EXPECT_EQ(FormatSizeWithBytes(2048), L"2 KB (2048)");
  // Only the number in parentheses differs from the signed variant: -1 is read there as 2^64 - 1.
  EXPECT_EQ(FormatSizeWithBytes(-1), L"0 KB (18446744073709551615)");
  EXPECT_EQ(FormatSignedSizeWithBytes(-1), L"0 KB (-1)");
  EXPECT_EQ(FormatSignedSizeWithBytes(1610612736), L"1.50 GB (1610612736)");
}

TEST(FileMaskTest, MatchesFileMask) {
  // A name without an extension is matched as if it ended in a dot. That is why "abc" fails on abc
  // while "abc." and "*.*" match, and why "*." selects names without an extension; a dot in a
  // folder name does not count. With pathAware a single * stays within one folder, and ** goes
  // across separators.
  struct Case {
    const wchar_t* mask;
    const wchar_t* name;
    bool pathAware;
    bool caseSensitive;
    bool expected;
  } cases[] = {
      {L"*.txt", L"a.txt", false, false, true},
      {L"*.txt", L"a.txt.bak", false, false, false},
      {L"*.TXT", L"A.txt", false, false, true},
      {L"*.TXT", L"A.txt", false, true, false},
      {L"a?c.txt", L"abc.txt", false, false, true},
      {L"a?c.txt", L"ac.txt", false, false, false},
      {L"a??", L"abc", false, false, false},  // tried as "abc."
      {L"a??.", L"abc", false, false, true},
      {L"*.txt", L"dir\\a.txt", true, false, false},
      {L"*.txt", L"dir\\a.txt", false, false, true},
      {L"**.txt", L"dir\\a.txt", true, false, true},
      {L"dir\\?.txt", L"dir\\a.txt", true, false, true},
      {L"d?r*", L"d/r\\x", true, false, false},
      {L"*", L"anything.at.all", false, false, true},
      {L"*", L"", false, false, true},
      {L"abc", L"abc", false, false, false},
      {L"abc*", L"abc", false, false, true},
      {L"abc.", L"abc", false, false, true},
      {L"*.*", L"abc", false, false, true},
      {L"*.", L"abc", false, false, true},
      {L"*.", L"a.txt", false, false, false},
      {L"*.", L"c:\\x.d\\file", false, false, true},
      {L"*a", L"a.a", false, false, true},         // retries the last part
      {L"*a?c", L"abc.axc", false, false, true},   // backs up to the first
      {L"*a?c", L"abc.axxc", false, false, false},
      {L"", L"a", false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFileMask(c.mask, c.name, c.pathAware, c.caseSensitive), c.expected)
        << "mask " << testing::PrintToString(std::wstring(c.mask)) << " name "
        << testing::PrintToString(std::wstring(c.name)) << " path aware " << c.pathAware;
}

}  // namespace
