/*
 * Turns numbers, texts and dates into wide strings, driven by format strings and a settings
 * record. FormatText walks its format once, parses each specifier into a TSpec and hands the
 * argument to FormatOne, raising EConvertError on a mismatch. The date routines split a day count
 * into calendar and clock parts, then let TDateFormatter expand the pattern, calling itself for
 * specifiers that stand for another pattern in the settings. Locale settings start as a copy of
 * the defaults and are overwritten field by field with what the system answers, with time patterns
 * rewritten into the formatter's own syntax. The number, specifier and date paths all get their
 * digits from UnsignedDigits.
 */
#include "common/FormatUtil.h"

#include <windows.h>

#include <cmath>
#include <cwctype>
#include <vector>

#include "common/Exceptions.h"

// ---------------------------------------------------------------- settings

namespace {

const wchar_t* const EnglishShortMonths[12] = {
    L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
const wchar_t* const EnglishLongMonths[12] = {
    L"January", L"February", L"March",     L"April",   L"May",      L"June",
    L"July",    L"August",   L"September", L"October", L"November", L"December"};
// Sunday comes first because TDateParts::DayOfWeek, which counts from 0 = Sunday, indexes the
// settings arrays filled from here.
const wchar_t* const EnglishShortDays[7] = {L"Sun", L"Mon", L"Tue", L"Wed",
                                            L"Thu", L"Fri", L"Sat"};
const wchar_t* const EnglishLongDays[7] = {L"Sunday",   L"Monday", L"Tuesday",
                                           L"Wednesday", L"Thursday", L"Friday",
                                           L"Saturday"};

// Sets only the texts and names; the separators, currency digits and other numeric fields keep the
// initialisers of TFormatSettings.
TFormatSettings MakeDefaultSettings() {
  TFormatSettings s;
  s.CurrencyString = L"$";
  s.ShortDateFormat = L"dd.MM.yyyy";
  s.LongDateFormat = L"d MMMM yyyy";
  s.TimeAMString = L"AM";
  s.TimePMString = L"PM";
  s.ShortTimeFormat = L"hh:mm";
  s.LongTimeFormat = L"hh:mm:ss";
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = EnglishShortMonths[i];
    s.LongMonthNames[i] = EnglishLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = EnglishShortDays[i];
    s.LongDayNames[i] = EnglishLongDays[i];
  }
  return s;
}

// The locale's value, or empty when the system has none.
std::wstring LocaleText(LCID locale, LCTYPE type) {
  wchar_t buffer[256];
  // The count returned includes the terminating null: 0 means failure and 1 an empty value, so
  // both give an empty text. A value too long for the buffer also counts as a failure.
  int n = ::GetLocaleInfoW(locale, type, buffer, 256);
  return n > 1 ? std::wstring(buffer, static_cast<size_t>(n - 1)) : std::wstring();
}

void ReadLocaleText(LCID locale, LCTYPE type, std::wstring& field) {
  std::wstring value = LocaleText(locale, type);
  if (!value.empty()) field = value;
}

// Keeps only the first character, as the separator fields hold a single wchar_t.
void ReadLocaleChar(LCID locale, LCTYPE type, wchar_t& field) {
  std::wstring value = LocaleText(locale, type);
  if (!value.empty()) field = value[0];
}

// Takes plain decimal digits only; any other character leaves the field as it was, so a half-read
// number is never stored.
template <class T>
void ReadLocaleNumber(LCID locale, LCTYPE type, T& field) {
  std::wstring value = LocaleText(locale, type);
  if (value.empty()) return;
  int n = 0;
  for (wchar_t c : value) {
    if (c < L'0' || c > L'9') return;
    n = n * 10 + (c - L'0');
  }
  field = static_cast<T>(n);
}

}  // namespace

// Built on the first call. C++ guarantees that a function-local static is initialised once even
// when threads race for it, and every caller gets a reference to the same object.
const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings = MakeDefaultSettings();
  return settings;
}

namespace {

// A time pattern of the system ("h:mm:ss tt") in the form the formatter
// reads: a run of 't' (the AM/PM designator there, the time formats here)
// becomes "AMPM"; quoted literals stay as they are.
std::wstring LocaleTimePattern(const std::wstring& pattern) {
  std::wstring result;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    // The quotes are copied too, because TDateFormatter needs them to recognise the literal later.
    if (c == L'\'') quoted = !quoted;
    if (quoted || (c != L't' && c != L'T')) {
      result += c;
      continue;
    }
    while (i + 1 < pattern.size() && (pattern[i + 1] == L't' || pattern[i + 1] == L'T')) ++i;
    // One "AMPM" replaces the whole run, whatever its length: "h:mm tt" becomes "h:mm AMPM". Left
    // alone, "tt" would make TDateFormatter insert the long time format into itself.
    result += L"AMPM";
  }
  return result;
}

}  // namespace

TFormatSettings GetLocaleFormatSettings(uint32_t localeId) {
  // Starting from the defaults is what lets each reader below simply leave a field alone when the
  // system has no answer.
  TFormatSettings s = DefaultFormatSettings();
  if (localeId == 0) return s;
  LCID lc = localeId;
  ReadLocaleText(lc, LOCALE_SCURRENCY, s.CurrencyString);
  ReadLocaleNumber(lc, LOCALE_ICURRENCY, s.CurrencyFormat);
  ReadLocaleNumber(lc, LOCALE_ICURRDIGITS, s.CurrencyDecimals);
  ReadLocaleNumber(lc, LOCALE_INEGCURR, s.NegCurrFormat);
  ReadLocaleChar(lc, LOCALE_SDATE, s.DateSeparator);
  ReadLocaleChar(lc, LOCALE_STIME, s.TimeSeparator);
  ReadLocaleChar(lc, LOCALE_SLIST, s.ListSeparator);
  ReadLocaleChar(lc, LOCALE_STHOUSAND, s.ThousandSeparator);
  ReadLocaleChar(lc, LOCALE_SDECIMAL, s.DecimalSeparator);
  ReadLocaleText(lc, LOCALE_SSHORTDATE, s.ShortDateFormat);
  ReadLocaleText(lc, LOCALE_SLONGDATE, s.LongDateFormat);
  ReadLocaleText(lc, LOCALE_S1159, s.TimeAMString);
  ReadLocaleText(lc, LOCALE_S2359, s.TimePMString);
  ReadLocaleText(lc, LOCALE_STIMEFORMAT, s.LongTimeFormat);
  ReadLocaleText(lc, LOCALE_SSHORTTIME, s.ShortTimeFormat);
  // Must follow the two reads above. If a read failed, the default pattern is still there and
  // passes through unchanged, as it contains no "t".
  s.LongTimeFormat = LocaleTimePattern(s.LongTimeFormat);
  s.ShortTimeFormat = LocaleTimePattern(s.ShortTimeFormat);
  for (int i = 0; i < 12; ++i) {
    ReadLocaleText(lc, LOCALE_SABBREVMONTHNAME1 + i, s.ShortMonthNames[i]);
    ReadLocaleText(lc, LOCALE_SMONTHNAME1 + i, s.LongMonthNames[i]);
  }
  // The system counts days from Monday (name 1) to Sunday (name 7).
  for (int i = 0; i < 7; ++i) {
    // For i = 0 (Sunday) this gives 6, the system's seventh name; for i = 1 (Monday) it gives 0,
    // the first.
    int day = (i + 6) % 7;  // Sunday first
    ReadLocaleText(lc, LOCALE_SABBREVDAYNAME1 + day, s.ShortDayNames[i]);
    ReadLocaleText(lc, LOCALE_SDAYNAME1 + day, s.LongDayNames[i]);
  }
  return s;
}

// ---------------------------------------------------------------- FormatText

namespace {

[[noreturn]] void RaiseInvalidFormat(const std::wstring& format) {
  throw EConvertError(L"Format '" + format +
                      L"' invalid or incompatible with argument");
}

[[noreturn]] void RaiseArgumentMissing(const std::wstring& format) {
  throw EConvertError(L"No argument for format '" + format + L"'");
}

// Fills the buffer from its end, so the digits need no reversing. The do loop runs at least once,
// which makes 0 come out as "0". The longest 64-bit value has 20 decimal digits, so 24 characters
// are enough for bases 10 and 16.
std::wstring UnsignedDigits(uint64_t v, unsigned base) {
  const wchar_t* digits = L"0123456789ABCDEF";
  wchar_t buffer[24];
  int pos = 24;
  do {
    buffer[--pos] = digits[v % base];
    v /= base;
  } while (v != 0);
  return std::wstring(buffer + pos, buffer + 24);
}

// A Width or Precision of -1 means "not given"; it never exceeds a text's length, so the padding
// tests need no extra case.
struct TSpec {
  int Width = -1;
  int Precision = -1;
  bool LeftAlign = false;
  wchar_t Type = 0;
};

// Reads a decimal number at format[pos]; -1 when there is no digit.
int ReadNumber(const std::wstring& format, size_t& pos) {
  if (pos >= format.size() || format[pos] < L'0' || format[pos] > L'9')
    return -1;
  int n = 0;
  while (pos < format.size() && format[pos] >= L'0' && format[pos] <= L'9') {
    n = n * 10 + (format[pos] - L'0');
    // The cap keeps n from overflowing on long digit runs; the loop still consumes the remaining
    // digits, so pos ends after the number.
    if (n > 100000) n = 100000;
    ++pos;
  }
  return n;
}

std::wstring FormatInteger(const TFormatArg& arg, const TSpec& spec) {
  int64_t v = arg.Int();
  uint64_t magnitude;
  bool negative = false;
  if (spec.Type == L'd') {
    negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
    // counterpart does not fit the signed type.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else {
    // FInt holds 32-bit arguments widened to 64 bits, so the sign extension has to be cut off: an
    // int of -1 prints as FFFFFFFF with x, a 64-bit -1 as sixteen F's.
    magnitude = arg.Is64Bit() ? static_cast<uint64_t>(v)
                              : static_cast<uint32_t>(static_cast<int32_t>(v));
  }
  std::wstring digits = UnsignedDigits(magnitude, spec.Type == L'x' ? 16 : 10);
  // Zeros are added before the sign, so the precision counts digits only: -42 with "%.5d" gives
  // "-00042".
  if (spec.Precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(spec.Precision) - digits.size(), L'0');
  return negative ? L"-" + digits : digits;
}

// Precision is applied before width. "%8.3d" with -7 first gives "-007" and then four blanks in
// front. A text longer than the width is never cut by it.
std::wstring FormatOne(const std::wstring& format, const TFormatArg& arg,
                       const TSpec& spec) {
  std::wstring text;
  if (spec.Type == L's') {
    if (arg.Kind() != TFormatArg::TKind::Text) RaiseInvalidFormat(format);
    text.assign(arg.Text());
    if (spec.Precision >= 0 && static_cast<size_t>(spec.Precision) < text.size())
      text.resize(static_cast<size_t>(spec.Precision));
  } else {
    if (arg.Kind() != TFormatArg::TKind::Integer) RaiseInvalidFormat(format);
    text = FormatInteger(arg, spec);
  }
  if (spec.Width > static_cast<int>(text.size())) {
    size_t pad = static_cast<size_t>(spec.Width) - text.size();
    if (spec.LeftAlign)
      text.append(pad, L' ');
    else
      text.insert(0, pad, L' ');
  }
  return text;
}

// Parses the specifier after a "%" at format[pos] (pos past it on return);
// updates the argument index when the specifier names one.
TSpec ParseSpec(const std::wstring& format, size_t& pos, size_t& argIndex) {
  TSpec spec;
  size_t start = pos;
  // A leading number is an index only if ":" follows; otherwise pos goes back and the same digits
  // are read again as the width. "%1:5d" selects argument 1 with width 5, while "%12d" is just
  // width 12. A leading zero has no meaning of its own: "%05d" pads with blanks.
  int number = ReadNumber(format, pos);
  if (number >= 0 && pos < format.size() && format[pos] == L':') {
    argIndex = static_cast<size_t>(number);
    ++pos;
  } else {
    pos = start;
  }
  if (pos < format.size() && format[pos] == L'-') {
    spec.LeftAlign = true;
    ++pos;
  }
  spec.Width = ReadNumber(format, pos);
  if (pos < format.size() && format[pos] == L'.') {
    ++pos;
    spec.Precision = ReadNumber(format, pos);
    // A "." must be followed by at least one digit, so "%.d" is refused.
    if (spec.Precision < 0) RaiseInvalidFormat(format);
  }
  if (pos >= format.size()) RaiseInvalidFormat(format);
  wchar_t type = format[pos++];
  // Upper-case type letters are accepted as well; "%X" and "%x" give the same upper-case digits.
  if (type >= L'A' && type <= L'Z') type = static_cast<wchar_t>(type + 32);
  if (type != L'd' && type != L'u' && type != L'x' && type != L's')
    RaiseInvalidFormat(format);
  spec.Type = type;
  return spec;
}

}  // namespace

std::wstring FormatText(const std::wstring& format,
                        std::initializer_list<TFormatArg> args) {
  std::wstring result;
  result.reserve(format.size() + 16);
  size_t argIndex = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    wchar_t c = format[pos++];
    if (c != L'%') {
      result += c;
      continue;
    }
    if (pos < format.size() && format[pos] == L'%') {
      result += L'%';
      ++pos;
      continue;
    }
    // ParseSpec may change argIndex, and the increment below continues from there: "%1:s %s" uses
    // argument 1 and then argument 2. A single "%" at the end of the format raises inside
    // ParseSpec.
    TSpec spec = ParseSpec(format, pos, argIndex);
    // Has to come before the argument is fetched, since an explicit index can point past the list.
    if (argIndex >= args.size()) RaiseArgumentMissing(format);
    result += FormatOne(format, *(args.begin() + argIndex), spec);
    ++argIndex;
  }
  return result;
}

// ---------------------------------------------------------------- numbers

std::wstring FormatFloatFixed(double value, int decimals,
                              const TFormatSettings& settings) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  if (!std::isfinite(value)) return std::isnan(value) ? L"NAN" : (value < 0 ? L"-INF" : L"INF");
  bool negative = value < 0;
  // Rounding works on the absolute value, so halves move away from zero on both sides: with no
  // decimals 2.5 gives 3 and -2.5 gives -3.
  double scaled = std::floor(std::fabs(value) * std::pow(10.0, decimals) + 0.5);
  std::wstring digits;
  // The limit lies just below 2^64 (about 1.845e19), so the conversion to uint64_t stays in range;
  // larger values are written out by swprintf.
  if (scaled < 1.8e19) {
    digits = UnsignedDigits(static_cast<uint64_t>(scaled), 10);
  } else {
    wchar_t buffer[400];
    swprintf(buffer, 400, L"%.0f", scaled);
    digits = buffer;
  }
  // Guarantees at least one digit before the separator. For 0.05 with 2 decimals the digits "5"
  // become "005", and the separator then makes "0.05".
  if (static_cast<int>(digits.size()) <= decimals)
    digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), L'0');
  if (decimals > 0)
    digits.insert(digits.size() - static_cast<size_t>(decimals), 1,
                  settings.DecimalSeparator);
  // Drops the sign when everything was rounded away: -0.001 with 2 decimals gives "0.00", not
  // "-0.00".
  bool allZero = scaled == 0;
  return negative && !allZero ? L"-" + digits : digits;
}

// ---------------------------------------------------------------- dates

namespace {

struct TDateParts {
  int Year, Month, Day, DayOfWeek;  // DayOfWeek 0 = Sunday
  int Hour, Minute, Second, MilliSecond;
};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of the
  // year, so month lengths follow one regular pattern. Day 0 of the input becomes 719468.
  z += 719468;
  // An era is 400 years of 146097 days. The adjustment for negative z makes the division round
  // down, so doe stays within 0 to 146096. For 719468 the era is 4 and doe 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections remove the leap days before dividing by 365: 135080 - 92 + 3 - 0 = 134991,
  // which gives year 369 of the era, and doy below becomes 306.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March = 0. For doy 306 it is 10, which the next lines turn into day 1 of
  // month 1.
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra 1: 369 + 1600 + 1
  // = 1970.
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

TDateParts DecodeDateTime(TDateTime dt) {
  double dayPart = std::trunc(dt);
  int64_t days = static_cast<int64_t>(dayPart);
  // The fraction counts forward from midnight even for negative values: -1.25 is day -1 plus a
  // quarter day, 1899-12-29 06:00.
  int64_t ms = static_cast<int64_t>(std::floor(std::fabs(dt - dayPart) * 86400000.0 + 0.5));
  if (ms >= 86400000) {  // rounded up into the next day
    ms -= 86400000;
    days += dt < 0 ? -1 : 1;
  }
  TDateParts p{};
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, the day CivilFromDays counts from.
  CivilFromDays(days - 25569, p.Year, p.Month, p.Day);
  // 1899-12-30 was a Saturday.
  p.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

// The width is a minimum and does not count the minus sign; longer numbers are not cut.
std::wstring Padded(int value, int width) {
  std::wstring digits = UnsignedDigits(static_cast<uint64_t>(value < 0 ? -value : value), 10);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), L'0');
  return value < 0 ? L"-" + digits : digits;
}

// Folds ASCII letters only, so matching specifiers does not depend on the locale.
wchar_t Lower(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

// The word must be given in lower case, as only the pattern's characters are folded.
bool MatchesAt(const std::wstring& f, size_t pos, const wchar_t* word) {
  for (size_t i = 0; word[i]; ++i)
    if (pos + i >= f.size() || Lower(f[pos + i]) != word[i]) return false;
  return true;
}

// Result collects the output of all nested Append calls, while FAmPm belongs to the pattern being
// expanded at the moment.
class TDateFormatter {
 public:
  TDateFormatter(const TDateParts& parts, const TFormatSettings& settings)
      : P(parts), S(settings) {}

  void Append(const std::wstring& format, int depth);
  std::wstring Result;

 private:
  bool HasAmPm(const std::wstring& format) const;
  int Hour12(int hour) const { return hour % 12 == 0 ? 12 : hour % 12; }

  const TDateParts& P;
  const TFormatSettings& S;
  bool FAmPm = false;
};

// Looks through the whole pattern beforehand, because the designator usually comes after the hour
// it affects: in "h:mm AMPM" 15:04 must already start with "3".
bool TDateFormatter::HasAmPm(const std::wstring& format) const {
  for (size_t i = 0; i < format.size(); ++i)
    if (MatchesAt(format, i, L"am/pm") || MatchesAt(format, i, L"a/p") ||
        MatchesAt(format, i, L"ampm"))
      return true;
  return false;
}

void TDateFormatter::Append(const std::wstring& f, int depth) {
  // Patterns are expanded at depths 0, 1 and 2; anything deeper adds nothing, which ends the
  // recursion.
  if (depth > 2) return;  // settings that name themselves
  // Saved and restored so that a nested pattern chooses its own 12- or 24-hour clock without
  // changing the hours that follow in the outer one.
  bool savedAmPm = FAmPm;
  FAmPm = HasAmPm(f);
  bool lastWasHour = false;
  size_t i = 0;
  while (i < f.size()) {
    wchar_t c = f[i];
    wchar_t lc = Lower(c);
    size_t run = 1;
    while (i + run < f.size() && Lower(f[i + run]) == lc) ++run;
    bool isHour = false;
    if (c == L'\'' || c == L'"') {
      // The literal ends at the same kind of quote, so one kind may enclose the other; without a
      // closing quote it runs to the end. Skipping the end of the loop keeps lastWasHour, so in
      // "h'x'm" the m still means minutes.
      size_t end = f.find(c, i + 1);
      if (end == std::wstring::npos) end = f.size();
      Result.append(f, i + 1, end - i - 1);
      i = end < f.size() ? end + 1 : end;
      continue;
    }
    // The designators are tested before the switch, which would copy the "a" as text and read the
    // "m" as a month. This form and "a/p" copy their letters from the pattern and so keep its
    // case; "ampm" uses the settings' texts.
    if (MatchesAt(f, i, L"am/pm")) {
      Result += P.Hour < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
      i += 5;
      continue;
    }
    if (MatchesAt(f, i, L"a/p")) {
      Result += P.Hour < 12 ? f[i] : f[i + 2];
      i += 3;
      continue;
    }
    if (MatchesAt(f, i, L"ampm")) {
      Result += P.Hour < 12 ? S.TimeAMString : S.TimePMString;
      i += 4;
      continue;
    }
    switch (lc) {
      case L'y':
        Result += run <= 2 ? Padded(P.Year % 100, 2) : Padded(P.Year, 4);
        break;
      case L'm':
        // In "hh:mm" this run means minutes. It then clears lastWasHour, so a second "mm" in the
        // same pattern is the month; three or more letters mean a month name even after an hour.
        if (lastWasHour && run <= 2) {
          Result += Padded(P.Minute, static_cast<int>(run));
        } else if (run <= 2) {
          Result += Padded(P.Month, static_cast<int>(run));
        } else {
          Result += run == 3 ? S.ShortMonthNames[P.Month - 1]
                             : S.LongMonthNames[P.Month - 1];
        }
        break;
      case L'd':
        if (run <= 2)
          Result += Padded(P.Day, static_cast<int>(run));
        else if (run == 3)
          Result += S.ShortDayNames[P.DayOfWeek];
        else if (run == 4)
          Result += S.LongDayNames[P.DayOfWeek];
        else
          Append(run == 5 ? S.ShortDateFormat : S.LongDateFormat, depth + 1);
        break;
      case L'h':
        Result += Padded(FAmPm ? Hour12(P.Hour) : P.Hour, run >= 2 ? 2 : 1);
        isHour = true;
        break;
      case L'n':
        Result += Padded(P.Minute, run >= 2 ? 2 : 1);
        break;
      case L's':
        Result += Padded(P.Second, run >= 2 ? 2 : 1);
        break;
      case L'z':
        // "z" and "zz" are not padded, so 7 ms prints as "7"; from "zzz" on it is "007".
        Result += Padded(P.MilliSecond, run >= 3 ? 3 : 1);
        break;
      case L't':
        Append(run == 1 ? S.ShortTimeFormat : S.LongTimeFormat, depth + 1);
        break;
      case L'c':
        // With the default settings, 1.5 comes out as "31.12.1899 12:00:00". The time is written
        // even at midnight.
        Append(S.ShortDateFormat, depth + 1);
        Result += L' ';
        Append(S.LongTimeFormat, depth + 1);
        break;
      case L'/':
        Result.append(run, S.DateSeparator);
        break;
      case L':':
        Result.append(run, S.TimeSeparator);
        break;
      default:
        Result.append(f, i, run);
        break;
    }
    // Separators and blanks keep the memory of an hour alive, while any other letter ends it:
    // "hh:mm" reads minutes, but in "hh dd mm" the last run is the month.
    lastWasHour = isHour || (lastWasHour && !std::iswalpha(c));
    i += run;
  }
  FAmPm = savedAmPm;
}

}  // namespace

std::wstring FormatDateTimeWithSettings(const std::wstring& format,
                                        TDateTime dt,
                                        const TFormatSettings& settings) {
  TDateFormatter formatter(DecodeDateTime(dt), settings);
  formatter.Append(format.empty() ? L"c" : format, 0);
  return formatter.Result;
}

std::wstring FormatDateTimeDefault(const std::wstring& format, TDateTime dt) {
  return FormatDateTimeWithSettings(format, dt, DefaultFormatSettings());
}
