/*
 * Checks the conversion of UTF-16 text to and from UTF-8 and Windows code pages. A table of byte
 * and text pairs drives the main test, which sends each row through the direct UTF-8 functions or
 * the code page functions and requires both routes to agree for UTF-8. Results are compared as hex
 * dumps, so that NULs and invalid units show up in failure messages. Further tests cover the
 * limits of single code points, a round trip across the Unicode range and an unknown code page.
 */
#include "common/TextConvert.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Hexadecimal bytes or code units, for failure messages.
std::string Hex(const std::string& bytes) {
  std::string out;
  // Room for two digits, a blank and the terminating NUL.
  char buffer[4];
  for (char c : bytes) {
    // Without the cast a negative char would be widened with its sign and print as FFFFFF and two
    // more digits, cut off by the buffer.
    snprintf(buffer, sizeof buffer, "%02X ", static_cast<uint8_t>(c));
    out += buffer;
  }
  return out;
}

// The same for UTF-16 code units, with four digits each. A surrogate pair therefore shows as two
// groups, such as "D83D DE00".
std::string Hex(const std::wstring& text) {
  std::string out;
  char buffer[6];
  for (wchar_t c : text) {
    snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(static_cast<uint16_t>(c)));
    out += buffer;
  }
  return out;
}

// How a row is checked: bytes -> text, text -> bytes, or both ways.
enum class TWay { Decode, Encode, Both };

// Bytes and Text are input and expected output in turn, depending on the direction. Rows with
// replaced characters run one way only, as the replacement cannot be undone: a stray 80 decodes to
// U+FFFD, which encodes as EF BF BD.
struct TCase {
  const char* Name;
  uint32_t CodePage;
  std::string Bytes;
  std::wstring Text;
  TWay Way;
};

// A maximal subpart is the longest start of a sequence that could still have become valid. E2 82
// before "A" is such a start and gives one U+FFFD, whereas in E0 80 AF the 80 may not follow E0,
// so each byte gives its own. Literals are split where the next letter is a hex digit, and strings
// with NULs need an explicit length.
const TCase Cases[] = {
    // UTF-8, well-formed: the shortest and longest form of each length.
    {"empty", CP_UTF8, "", L"", TWay::Both},
    {"ASCII", CP_UTF8, "plain text", L"plain text", TWay::Both},
    {"embedded NULs", CP_UTF8, std::string("a\0b\0", 4), std::wstring(L"a\0b\0", 4), TWay::Both},
    {"two bytes", CP_UTF8, "\xC2\x80\xDF\xBF", L"\x0080\x07FF", TWay::Both},
    {"three bytes", CP_UTF8, "\xE0\xA0\x80\xEF\xBF\xBD\xEF\xBF\xBF", L"\x0800\xFFFD\xFFFF",
     TWay::Both},
    {"next to the surrogates", CP_UTF8, "\xED\x9F\xBF\xEE\x80\x80", L"\xD7FF\xE000", TWay::Both},
    {"four bytes", CP_UTF8, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", L"\xD800\xDC00\xDBFF\xDFFF",
     TWay::Both},
    {"Latin letters", CP_UTF8, "Gr\xC3\xBC\xC3\x9F" "e", L"Gr\x00FC\x00DF" "e", TWay::Both},
    {"Cyrillic and an emoji", CP_UTF8, "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80",
     L"\x041F\x0440\x0438 \xD83D\xDE00", TWay::Both},
    // UTF-8, ill-formed: one U+FFFD per maximal subpart.
    {"stray continuation bytes", CP_UTF8, "a\x80\xBF" "b", L"a\xFFFD\xFFFD" "b", TWay::Decode},
    {"bytes that never lead", CP_UTF8, "\xC0\xC1\xF5\xFF", L"\xFFFD\xFFFD\xFFFD\xFFFD",
     TWay::Decode},
    {"overlong two bytes", CP_UTF8, "\xC0\x80", L"\xFFFD\xFFFD", TWay::Decode},
    {"overlong three bytes", CP_UTF8, "\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD", TWay::Decode},
    {"overlong four bytes", CP_UTF8, "\xF0\x80\x80\xAF", L"\xFFFD\xFFFD\xFFFD\xFFFD",
     TWay::Decode},
    {"encoded surrogate", CP_UTF8, "\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD", TWay::Decode},
    {"encoded surrogate pair", CP_UTF8, "\xED\xA0\xBD\xED\xB8\x80",
     L"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD", TWay::Decode},
    {"above U+10FFFF", CP_UTF8, "\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD", TWay::Decode},
    {"cut three-byte sequence", CP_UTF8, "\xE2\x82" "A", L"\xFFFD" "A", TWay::Decode},
    {"cut four-byte sequence", CP_UTF8, "\xF0\x9F\x98" "x\xF0\x9F", L"\xFFFD" "x\xFFFD",
     TWay::Decode},
    {"cut at the end", CP_UTF8, "x\xC3", L"x\xFFFD", TWay::Decode},
    {"lead byte where a continuation belongs", CP_UTF8, "\xC3\xC3\xA9", L"\xFFFD\x00E9",
     TWay::Decode},
    {"NUL inside a sequence", CP_UTF8, std::string("\xE2\0\x82", 3),
     std::wstring(L"\xFFFD\0\xFFFD", 3), TWay::Decode},
    // UTF-16, lone surrogates: U+FFFD.
    {"lone high surrogate", CP_UTF8, "\xEF\xBF\xBD" "a", L"\xD800" "a", TWay::Encode},
    {"lone high surrogate at the end", CP_UTF8, "a\xEF\xBF\xBD", L"a\xDBFF", TWay::Encode},
    {"lone low surrogate", CP_UTF8, "\xEF\xBF\xBD", L"\xDC00", TWay::Encode},
    {"pair in the wrong order", CP_UTF8, "\xEF\xBF\xBD\xEF\xBF\xBD", L"\xDE00\xD83D",
     TWay::Encode},
    {"two high halves then a low one", CP_UTF8, "\xEF\xBF\xBD\xF0\x9F\x98\x80",
     L"\xD83D\xD83D\xDE00", TWay::Encode},
    // Code page 1251 through the system.
    {"1251 empty", 1251, "", L"", TWay::Both},
    {"1251 Cyrillic", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xA8 \xDF\xFF",
     L"\x041F\x0440\x0438\x0432\x0435\x0442, \x0451\x0401 \x042F\x044F", TWay::Both},
    {"1251 embedded NUL", 1251, std::string("\xC0\0\xE0", 3), std::wstring(L"\x0410\0\x0430", 3),
     TWay::Both},
    {"1251 best fit", 1251, "ae", L"a\x00E9", TWay::Encode},
    {"1251 without the character", 1251, "a?", L"a\x4E2D", TWay::Encode},
};

TEST(TextConvertTest, EncodingsBothWays) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    // Both counts as Decode here and as Encode below, so such a row runs through both blocks.
    if (c.Way != TWay::Encode) {
      const std::wstring text = c.CodePage == CP_UTF8 ? Utf8ToText(c.Bytes)
                                                      : CodePageToText(c.CodePage, c.Bytes);
      EXPECT_EQ(Hex(c.Text), Hex(text));
      // Code page 65001 takes the same road.
      EXPECT_EQ(text, CodePageToText(c.CodePage, c.Bytes));
    }
    if (c.Way != TWay::Decode) {
      const std::string bytes = c.CodePage == CP_UTF8 ? TextToUtf8(c.Text)
                                                      : TextToCodePage(c.CodePage, c.Text);
      // For code page 1251 this also pins the system's substitutions: U+00E9 becomes a plain "e",
      // and U+4E2D, which has no near match, becomes "?".
      EXPECT_EQ(Hex(c.Bytes), Hex(bytes));
      EXPECT_EQ(bytes, TextToCodePage(c.CodePage, c.Text));
    }
  }
}

TEST(TextConvertTest, SingleCodePoints) {
  // The rows take the first and last value of each encoded length, then both ends of the surrogate
  // range and the first value beyond Unicode.
  const struct {
    uint32_t CodePoint;
    std::string Bytes;
  } rows[] = {
      {0, std::string(1, '\0')}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not characters: U+FFFD.
      {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    // The initial "x" proves that AppendUtf8 adds to the string and does not replace it.
    std::string out = "x";
    AppendUtf8(out, row.CodePoint);
    EXPECT_EQ(Hex("x" + row.Bytes), Hex(out)) << std::hex << row.CodePoint;
  }
}

TEST(TextConvertTest, EveryScalarValueMakesTheRoundTrip) {
  std::wstring text;
  // Tests each value below 0x3000 and then about one in 97, which keeps the text short while still
  // reaching far into the four-byte range.
  for (uint32_t c = 1; c <= 0x10FFFF; c += c < 0x3000 ? 1 : 97) {
    // Lone surrogates would come back as U+FFFD and break the comparison.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c >= 0x10000) {
      // 0xD7C0 is 0xD800 minus 0x40, which takes off the 0x10000 offset in the same step. For
      // U+1F600 the shift gives 0x7D, so the high half is D83D, and the low ten bits, 0x200, give
      // DE00.
      text += static_cast<wchar_t>(0xD7C0 + (c >> 10));
      text += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      text += static_cast<wchar_t>(c);
    }
  }
  // Compared with == inside EXPECT_TRUE so that a failure does not print the whole text.
  EXPECT_TRUE(Utf8ToText(TextToUtf8(text)) == text);
}

// Failure shows as an empty result, which a caller cannot tell from the result for empty input.
TEST(TextConvertTest, UnknownCodePageGivesNothing) {
  EXPECT_EQ(L"", CodePageToText(12345, "abc"));
  EXPECT_EQ("", TextToCodePage(12345, L"abc"));
}

}  // namespace
