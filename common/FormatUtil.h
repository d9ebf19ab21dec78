// FormatUtil: the program's format settings and the formatting routines
// that use them: FormatText (the printf-like formatter of the library's
// messages), FormatDateTimeDefault and fixed-point number text.
//
// Threads: all routines may be called from any thread; the default settings
// are fixed at start and never change.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

using TDateTime = double;  // days since 1899-12-30, the fraction the time

struct TFormatSettings {
  std::wstring CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t CurrencyDecimals = 2;
  wchar_t DateSeparator = L'.';
  wchar_t TimeSeparator = L':';
  wchar_t ListSeparator = L',';
  std::wstring ShortDateFormat;
  std::wstring LongDateFormat;
  std::wstring TimeAMString;
  std::wstring TimePMString;
  std::wstring ShortTimeFormat;
  std::wstring LongTimeFormat;
  std::wstring ShortMonthNames[12];
  std::wstring LongMonthNames[12];
  std::wstring ShortDayNames[7];  // Sunday first
  std::wstring LongDayNames[7];
  wchar_t ThousandSeparator = L',';
  wchar_t DecimalSeparator = L'.';
  uint16_t TwoDigitYearCenturyWindow = 50;
  uint8_t NegCurrFormat = 0;
};

// The program's default settings: decimal separator ".", thousands ",",
// date separator ".", time separator ":", short date "dd.MM.yyyy", short
// time "hh:mm", long time "hh:mm:ss", English month and day names.
const TFormatSettings& DefaultFormatSettings();
// The settings of a Windows locale (its LCID); 0 gives the default settings.
// Fields the system does not answer keep their default values.
TFormatSettings GetLocaleFormatSettings(uint32_t localeId);

// One argument of FormatText: an integer (32- or 64-bit, signed or not) or a
// text. A text argument only refers to its characters: it must outlive the
// FormatText call (temporaries in the call expression do).
class TFormatArg {
 public:
  enum class TKind : uint8_t { Integer, Text };

  TFormatArg(int v) : FKind(TKind::Integer), FInt(v), F64Bit(false) {}
  TFormatArg(unsigned v) : FKind(TKind::Integer), FInt(v), F64Bit(false) {}
  TFormatArg(long v) : FKind(TKind::Integer), FInt(v), F64Bit(sizeof(long) == 8) {}
  TFormatArg(unsigned long v)
      : FKind(TKind::Integer), FInt(static_cast<int64_t>(v)), F64Bit(sizeof(long) == 8) {}
  TFormatArg(long long v) : FKind(TKind::Integer), FInt(v), F64Bit(true) {}
  TFormatArg(unsigned long long v)
      : FKind(TKind::Integer), FInt(static_cast<int64_t>(v)), F64Bit(true) {}
  TFormatArg(const wchar_t* v)
      : FKind(TKind::Text), FText(v ? std::wstring_view(v) : std::wstring_view()) {}
  TFormatArg(const std::wstring& v) : FKind(TKind::Text), FText(v) {}
  TFormatArg(std::wstring_view v) : FKind(TKind::Text), FText(v) {}

  TKind Kind() const { return FKind; }
  int64_t Int() const { return FInt; }
  bool Is64Bit() const { return F64Bit; }
  std::wstring_view Text() const { return FText; }

 private:
  TKind FKind;
  int64_t FInt = 0;
  bool F64Bit = false;
  std::wstring_view FText;
};

// Formats like the run time's Format routine:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d (signed decimal), u (unsigned decimal), x (upper-case
// hexadecimal; 32-bit arguments as their 32-bit pattern) and s (text), and
// "%%" for "%". The precision is the minimum digit count of d, u and x and
// the maximum length of s; the width pads with blanks on the left (on the
// right with "-"). An index selects the argument, later ones follow it.
// Raises EConvertError "Format '%s' invalid or incompatible with argument"
// for a bad specifier or a kind mismatch, "No argument for format '%s'" when
// the arguments run out.
//   FormatText(L"List index out of bounds (%d)", {index})
std::wstring FormatText(const std::wstring& format,
                        std::initializer_list<TFormatArg> args = {});

// The run time's date formatting with the default settings. Specifiers (case
// does not matter): c, d, dd, ddd, dddd, ddddd (short date), dddddd (long
// date), m, mm, mmm, mmmm (months; m right after an hour means minutes), yy,
// yyyy, h, hh, n, nn, s, ss, z, zzz, t (short time), tt (long time), am/pm,
// a/p, ampm, "/" (date separator), ":" (time separator), quoted '..' and
// "..." literals; other characters are copied.
std::wstring FormatDateTimeDefault(const std::wstring& format, TDateTime dt);
std::wstring FormatDateTimeWithSettings(const std::wstring& format,
                                        TDateTime dt,
                                        const TFormatSettings& settings);

// value with exactly `decimals` digits after the settings' decimal separator
// (0..18), rounded half away from zero; no thousands separators.
std::wstring FormatFloatFixed(double value, int decimals,
                              const TFormatSettings& settings);
