/*
 * Checks text formatting with % specifiers, date and time formatting, locale settings and
 * fixed-point numbers, mostly through tables of format and expected text. The tests share no state
 * besides one constant sample time. Default settings have fixed separators and patterns, while
 * locale settings are requested by Windows locale number and checked on a few known values.
 */
#include "common/FormatUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "common/Exceptions.h"

namespace {

// Negative numbers under %u and %x keep the width of their type: -1 gives 8 hex digits as int and
// 16 as long long. Precision pads with zeros and does not count the sign, so -7 with %.3d is -007.
// An explicit index also moves the running position: after %0:s a plain %s takes argument 1, hence
// "b a b".
TEST(FormatTextTest, Specifiers) {
  struct Case {
    const wchar_t* format;
    // Rows differ in the number and types of their arguments, so each wraps its own call.
    std::function<std::wstring(const wchar_t*)> run;
    const wchar_t* expected;
  } cases[] = {
      {L"List index out of bounds (%d)", [](auto f) { return FormatText(f, {-1}); },
       L"List index out of bounds (-1)"},
      {L"%d|%d", [](auto f) { return FormatText(f, {INT_MIN, LLONG_MIN}); },
       L"-2147483648|-9223372036854775808"},
      {L"%u", [](auto f) { return FormatText(f, {-1}); }, L"4294967295"},
      {L"%u", [](auto f) { return FormatText(f, {ULLONG_MAX}); }, L"18446744073709551615"},
      {L"$0%x", [](auto f) { return FormatText(f, {255}); }, L"$0FF"},
      {L"%x", [](auto f) { return FormatText(f, {-1}); }, L"FFFFFFFF"},
      {L"%x", [](auto f) { return FormatText(f, {-1LL}); }, L"FFFFFFFFFFFFFFFF"},
      {L"%.8x", [](auto f) { return FormatText(f, {0xABCu}); }, L"00000ABC"},
      {L"[%5d][%-5d][%.3d]", [](auto f) { return FormatText(f, {42, 42, -7}); },
       L"[   42][42   ][-007]"},
      {L"%s and %s", [](auto f) { return FormatText(f, {L"a", std::wstring(L"b")}); },
       L"a and b"},
      {L"[%.2s][%4s]", [](auto f) { return FormatText(f, {L"abc", L"x"}); }, L"[ab][   x]"},
      {L"%1:s %0:s %s", [](auto f) { return FormatText(f, {L"a", L"b"}); }, L"b a b"},
      {L"100%% %S %D", [](auto f) { return FormatText(f, {L"s", 3}); }, L"100% s 3"},
      {L"plain", [](auto f) { return FormatText(f); }, L"plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(c.format), c.expected) << c.format;
}

// The error text quotes the whole format string, as "%d %d" with a single argument shows.
TEST(FormatTextTest, MismatchesRaiseConvertErrors) {
  struct Case {
    const wchar_t* format;
    std::function<void(const wchar_t*)> run;
    const wchar_t* expected;
  } cases[] = {
      {L"%d", [](auto f) { FormatText(f, {L"text"}); },
       L"Format '%d' invalid or incompatible with argument"},
      {L"%s", [](auto f) { FormatText(f, {5}); },
       L"Format '%s' invalid or incompatible with argument"},
      {L"%q", [](auto f) { FormatText(f, {5}); },
       L"Format '%q' invalid or incompatible with argument"},
      {L"50%", [](auto f) { FormatText(f, {5}); },
       L"Format '50%' invalid or incompatible with argument"},
      {L"%d %d", [](auto f) { FormatText(f, {5}); }, L"No argument for format '%d %d'"},
  };
  for (const Case& c : cases) {
    try {
      c.run(c.format);
      // Without this a call that raises nothing would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.format;
    }
  }
}

// 2024-03-05 (a Tuesday) 14:07:09.123.
constexpr TDateTime Sample = 45356 + (14 * 3600 + 7 * 60 + 9 + 0.123) / 86400;

// Right after hours mm means minutes, elsewhere the month: hh:mm:ss gives 14:07:09 but dd.mm gives
// 05.03. An am/pm marker switches hours to the 12-hour clock, so 14 becomes 2. Quoted text is
// copied as it stands.
TEST(FormatDateTimeTest, FormatsOfTheProgram) {
  struct Case {
    const wchar_t* format;
    const wchar_t* expected;
  } cases[] = {
      {L"hh:mm:ss", L"14:07:09"},
      {L"t", L"14:07"},
      {L"tt", L"14:07:09"},
      {L"dd.mm", L"05.03"},
      {L"DD.MM.YY HH:NN", L"05.03.24 14:07"},
      {L"HH:NN", L"14:07"},
      {L"YY-MM-DD HH:NN", L"24-03-05 14:07"},
      {L"dd.mm.yyyy hh:nn:ss.zzz", L"05.03.2024 14:07:09.123"},
      {L"d/m/yyyy", L"5.3.2024"},
      {L"ddd dddd mmm mmmm", L"Tue Tuesday Mar March"},
      {L"h:nn am/pm|h a/p|ampm", L"2:07 pm|2 p|PM"},
      {L"'dd' \"hh\" x", L"dd hh x"},
      {L"c", L"05.03.2024 14:07:09"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTimeDefault(c.format, Sample), c.expected) << c.format;
  // Day 0 of TDateTime is 30 December 1899.
  EXPECT_EQ(FormatDateTimeDefault(L"dd.mm.yyyy hh:nn:ss", 0), L"30.12.1899 00:00:00");
  // 23:59:59.9996 rounds to the next midnight.
  EXPECT_EQ(FormatDateTimeDefault(L"dd.mm hh:nn:ss.zzz", 45356 + 0.9999999999),
            L"06.03 00:00:00.000");
}

TEST(FormatSettingsTest, DefaultsAndLocales) {
  const TFormatSettings& d = DefaultFormatSettings();
  EXPECT_EQ(d.DecimalSeparator, L'.');
  EXPECT_EQ(d.ThousandSeparator, L',');
  EXPECT_EQ(d.ShortTimeFormat, L"hh:mm");
  EXPECT_EQ(GetLocaleFormatSettings(0).DecimalSeparator, L'.');
  TFormatSettings german = GetLocaleFormatSettings(0x0407);
  EXPECT_EQ(german.DecimalSeparator, L',');
  // Both name arrays start at 0: index 2 is March, and the week begins with Sunday.
  EXPECT_EQ(german.LongMonthNames[2], L"März");
  EXPECT_EQ(german.LongDayNames[0], L"Sonntag");
  EXPECT_EQ(FormatFloatFixed(1.5, 2, german), L"1,50");
  // The system's AM/PM designator ("tt") must not read as "long time" here.
  TFormatSettings english = GetLocaleFormatSettings(0x0409);
  EXPECT_EQ(english.LongTimeFormat.find(L't'), std::wstring::npos);
  // Dividing by 86400.0 matters: the seconds are the integer 51072, and integer division would
  // give 0, which is midnight.
  const TDateTime afternoon = 45356 + (14 * 3600 + 11 * 60 + 12) / 86400.0;
  EXPECT_EQ(FormatDateTimeWithSettings(L"tt", afternoon, english), L"2:11:12 PM");
}

TEST(FormatFloatFixedTest, RoundsHalfAwayFromZero) {
  const TFormatSettings& d = DefaultFormatSettings();
  EXPECT_EQ(FormatFloatFixed(1.125, 2, d), L"1.13");
  EXPECT_EQ(FormatFloatFixed(-1.125, 2, d), L"-1.13");
  EXPECT_EQ(FormatFloatFixed(0.5, 0, d), L"1");
  EXPECT_EQ(FormatFloatFixed(-0.004, 2, d), L"0.00");
  EXPECT_EQ(FormatFloatFixed(0.05, 1, d), L"0.1");
  EXPECT_EQ(FormatFloatFixed(1234.0, 1, d), L"1234.0");
  EXPECT_EQ(FormatFloatFixed(0.0625, 3, d), L"0.063");
}

}  // namespace
