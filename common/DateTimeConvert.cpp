/*
 * Converts TDateTime values between local time, UTC, Unix seconds, HTTP date text and the server
 * clock. Splitting a date, taking differences and adding milliseconds go through
 * DateTimeToMilliseconds, whose count runs forward even before 1899-12-30, where the double's
 * fraction grows away from zero. TryMakeDateTime works the other way, checking calendar parts and
 * joining day and time. The zone rules and summer-time dates sit in one static TTimeZoneState
 * guarded by StateLock; State() fills it on first use and hands out copies, so conversions run
 * without holding the lock. Until InitTimeZone is called again, a change of the machine's zone or
 * season goes unseen.
 */
#include "common/DateTimeConvert.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr int64_t MSecsPerDay = 86400000;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1.
constexpr int64_t DateDelta = 693594;

// Sunday has index 0, hence the % 7 on DayOfWeekISO results. The texts are fixed, so parsing and
// formatting do not depend on the locale.
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                 "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Hours is positive for a zone ahead of UTC; TryParseTimeZone multiplies it by 60, so EST with -5
// gives -300 minutes.
struct TZoneName {
  const char* Name;
  int Hours;
};
const TZoneName ZoneTable[] = {
    {"GMT", 0},   {"UT", 0},     {"UTC", 0},   {"WET", 0},   {"NZDT", 13},
    {"IDLE", 12}, {"NZST", 12},  {"NZT", 12},  {"EADT", 11}, {"GST", 10},
    {"JST", 9},   {"CCT", 8},    {"WADT", 8},  {"WAST", 7},  {"ZP6", 6},
    {"ZP5", 5},   {"ZP4", 4},    {"BT", 3},    {"EET", 2},   {"MEST", 2},
    {"MESZ", 2},  {"SST", 2},    {"FST", 2},   {"CEST", 2},  {"CET", 1},
    {"FWT", 1},   {"MET", 1},    {"MEWT", 1},  {"SWT", 1},   {"WAT", -1},
    {"BST", -1},  {"AT", -2},    {"ADT", -3},  {"AST", -4},  {"EDT", -4},
    {"EST", -5},  {"CDT", -5},   {"CST", -6},  {"MDT", -6},  {"MST", -7},
    {"PDT", -7},  {"PST", -8},   {"YDT", -8},  {"YST", -9},  {"HDT", -9},
    {"AHST", -10}, {"CAT", -10}, {"HST", -10}, {"EAST", -10}, {"NT", -11},
    {"IDLW", -12},
};

// Fixed range of the server clock's summer time: 2011-03-27 .. 2014-10-26.
constexpr TDateTime ServerSummerStart = 40629.0;
constexpr TDateTime ServerSummerEnd = 41938.0;

// Result decides how Info is used: it selects the bias in GetLocalTimeBias, and
// TIME_ZONE_ID_INVALID makes the conversions skip the zone rules.
struct TTimeZoneState {
  TIME_ZONE_INFORMATION Info{};
  DWORD Result = 0;  // TIME_ZONE_ID_*, or TIME_ZONE_ID_INVALID
  // Taken from the year the local clock showed at the last read; these dates do not move on by
  // themselves when the year changes.
  TDateTime MarchThisYear = 0;
  TDateTime OctoberThisYear = 0;
  TDateTime MarchLastYear = 0;
  TDateTime OctoberLastYear = 0;
};

// Must be held while the reference from StateRef() is in use. It is not recursive, so State() must
// not be called under it.
std::mutex StateLock;

TTimeZoneState& StateRef() {
  static TTimeZoneState state;
  return state;
}

void ReadZoneInfo(TTimeZoneState& s) {
  std::memset(&s.Info, 0, sizeof(s.Info));
  s.Result = GetTimeZoneInformation(&s.Info);
}

// Runs with StateLock held, so nothing it calls may use State(). LastSundayOfMonth needs calendar
// arithmetic only.
void ReadDSTDates(TTimeZoneState& s) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  int year = now.wYear;
  s.MarchThisYear = LastSundayOfMonth(year, 3);
  s.OctoberThisYear = LastSundayOfMonth(year, 10);
  s.MarchLastYear = LastSundayOfMonth(year - 1, 3);
  s.OctoberLastYear = LastSundayOfMonth(year - 1, 10);
}

// A copy of the state, filled once when the unit is first used.
TTimeZoneState State() {
  // Threads arriving together wait until one has run this initialiser. Its lock ends with the
  // lambda, before the one below is taken.
  static const bool initialised = [] {
    std::lock_guard<std::mutex> lock(StateLock);
    ReadZoneInfo(StateRef());
    ReadDSTDates(StateRef());
    return true;
  }();
  (void)initialised;
  std::lock_guard<std::mutex> lock(StateLock);
  return StateRef();
}

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so the leap day comes last and one formula covers the month
  // lengths; January and February belong to the year before. For 1970-01-01: y 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  // Inverse of DaysFromCivil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1,
  // month 1 and, with the January carry, 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

TDateTime ClampDate(TDateTime x) {
  // NaN compares false with everything, so it needs its own test.
  if (std::isnan(x) || x < MinDateTimeValue) return MinDateTimeValue;
  if (x > MaxDateTimeValue) return MaxDateTimeValue;
  return x;
}

// The date whose millisecond form is t (t within the representable range).
TDateTime MillisecondsToDateTime(int64_t t) {
  // Undoes DateTimeToMilliseconds. Before 1899-12-30 the time is subtracted: day -1 with 21600000
  // ms gives -108000000, thus -1.25.
  int64_t temp = (t / MSecsPerDay - DateDelta) * MSecsPerDay;
  int64_t time = t % MSecsPerDay;
  temp = temp >= 0 ? temp + time : temp - time;
  return static_cast<double>(temp) / static_cast<double>(MSecsPerDay);
}

struct TDateParts {
  int Year, Month, Day, Hour, Minute, Second, MSec;
};

TDateParts DecodeDate(TDateTime x) {
  // DateTimeToMilliseconds clamps, so ms is positive (the lowest date is day 36160) and the
  // divisions below need no care for signs.
  int64_t ms = DateTimeToMilliseconds(x);
  int64_t dayNumber = ms / MSecsPerDay;  // 0001-01-01 = 1
  int64_t msOfDay = ms % MSecsPerDay;
  TDateParts p{};
  // Day 719163 (from 0001-01-01 as 1) is 1970-01-01.
  CivilFromDays(dayNumber - 719163, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msOfDay / 3600000);
  p.Minute = static_cast<int>(msOfDay / 60000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.MSec = static_cast<int>(msOfDay % 1000);
  return p;
}

SYSTEMTIME DateTimeToSystemTimeRec(TDateTime x) {
  TDateParts p = DecodeDate(x);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(p.Year);
  st.wMonth = static_cast<WORD>(p.Month);
  st.wDay = static_cast<WORD>(p.Day);
  // SYSTEMTIME counts Sunday as 0, DayOfWeekISO as 7.
  st.wDayOfWeek = static_cast<WORD>(DayOfWeekISO(x) % 7);
  st.wHour = static_cast<WORD>(p.Hour);
  st.wMinute = static_cast<WORD>(p.Minute);
  st.wSecond = static_cast<WORD>(p.Second);
  st.wMilliseconds = static_cast<WORD>(p.MSec);
  return st;
}

bool SystemTimeRecToDateTime(const SYSTEMTIME& st, TDateTime& x) {
  return TryMakeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                         st.wSecond, st.wMilliseconds, x);
}

// Decimal digits only (at most 9), for the strict date parser.
bool TryParseDecimal(const std::string& s, int& value) {
  // Nine digits reach at most 999999999, which fits an int, so the loop cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// Takes the text up to separator off source (with the separator); false
// when the separator is missing or the token is empty.
bool TakeToken(std::string& source, char separator, std::string& token) {
  // On failure source stays as it was. Since an empty token fails, a doubled space between two
  // date fields makes the parse fail.
  size_t pos = source.find(separator);
  if (pos == std::string::npos || pos == 0) return false;
  token = source.substr(0, pos);
  source.erase(0, pos + 1);
  return true;
}

void DropLeadingSpaces(std::string& s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  s.erase(0, n);
}

std::string TwoDigits(int v) {
  char buf[8];
  buf[0] = static_cast<char>('0' + v / 10 % 10);
  buf[1] = static_cast<char>('0' + v % 10);
  return std::string(buf, 2);
}

}  // namespace

// State() comes before the lock because on first use it takes StateLock itself and would deadlock.
void InitTimeZone() {
  (void)State();
  std::lock_guard<std::mutex> lock(StateLock);
  ReadZoneInfo(StateRef());
  ReadDSTDates(StateRef());
}

void InitDSTDates() {
  (void)State();
  std::lock_guard<std::mutex> lock(StateLock);
  ReadDSTDates(StateRef());
}

int32_t GetLocalTimeBias() {
  TTimeZoneState s = State();
  // Bias alone serves a zone without summer time; otherwise the part for the season of the last
  // read is added. With -60 and a DaylightBias of -60 the result is -120, so 12:00 local is 10:00
  // UTC.
  switch (s.Result) {
    case TIME_ZONE_ID_UNKNOWN:
      return s.Info.Bias;
    case TIME_ZONE_ID_STANDARD:
      return s.Info.Bias + s.Info.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT:
      return s.Info.Bias + s.Info.DaylightBias;
    default:
      return 0;
  }
}

// Applies the one stored bias to whatever date is given, while LocalTimeToUTC lets the zone rules
// pick the season of that date.
TDateTime LocalToUTCByBias(TDateTime date) {
  return date + GetLocalTimeBias() / 1440.0;
}

TDateTime UTCToLocalByBias(TDateTime date) {
  return date - GetLocalTimeBias() / 1440.0;
}

TDateTime LocalTimeToUTC(TDateTime localDate) {
  TTimeZoneState s = State();
  // The clamped date also feeds the fallback, so both ways out work on the same range.
  TDateTime x = ClampDate(localDate);
  if (s.Result != TIME_ZONE_ID_INVALID) {
    SYSTEMTIME local = DateTimeToSystemTimeRec(x), utc{};
    TDateTime result;
    if (TzSpecificLocalTimeToSystemTime(&s.Info, &local, &utc) &&
        SystemTimeRecToDateTime(utc, result))
      return result;
  }
  return LocalToUTCByBias(x);
}

TDateTime UTCToLocalDateTime(TDateTime utcDate) {
  TTimeZoneState s = State();
  TDateTime x = ClampDate(utcDate);
  if (s.Result != TIME_ZONE_ID_INVALID) {
    SYSTEMTIME utc = DateTimeToSystemTimeRec(x), local{};
    TDateTime result;
    if (SystemTimeToTzSpecificLocalTime(&s.Info, &utc, &local) &&
        SystemTimeRecToDateTime(local, result))
      return result;
  }
  return UTCToLocalByBias(x);
}

int64_t DateTimeToMilliseconds(TDateTime date) {
  TDateTime x = ClampDate(date);
  // Rounding before the split lets a time just under midnight carry into the next day:
  // 0.9999999999 becomes 86400000 ms, which is day 1 at 00:00.
  int64_t t = std::llround(x * static_cast<double>(MSecsPerDay));
  int64_t day = t / MSecsPerDay;  // truncated toward zero
  // The remainder is taken from the absolute value because the time counts forward on both sides
  // of day 0: -1.25 gives day -1 and 21600000 ms, which is 1899-12-29 06:00.
  int64_t time = (t < 0 ? -t : t) % MSecsPerDay;
  return (DateDelta + day) * MSecsPerDay + time;
}

int64_t SecondsBetweenDates(TDateTime a, TDateTime b) {
  // Subtracting the doubles would go wrong below day 0, where the fraction runs backwards. Part
  // seconds are dropped: 1999 ms count as 1.
  int64_t d = DateTimeToMilliseconds(a) - DateTimeToMilliseconds(b);
  return (d < 0 ? -d : d) / 1000;
}

TDateTime IncMilliSecondClamped(TDateTime date, int64_t ms) {
  // A date out of range returns its limit at once and ms is not applied, even when it points back
  // into the range.
  if (std::isnan(date) || date < MinDateTimeValue) return MinDateTimeValue;
  if (date > MaxDateTimeValue) return MaxDateTimeValue;
  int64_t t;
  if (__builtin_add_overflow(DateTimeToMilliseconds(date), ms, &t))
    return ms < 0 ? MinDateTimeValue : MaxDateTimeValue;
  // Below 0100-01-01 (not only below 0001-01-01) is clamped as well.
  if (t <= DateTimeToMilliseconds(MinDateTimeValue)) return MinDateTimeValue;
  if (t > DateTimeToMilliseconds(MaxDateTimeValue)) return MaxDateTimeValue;
  return MillisecondsToDateTime(t);
}

int64_t DateTimeToUnix(TDateTime localDate) {
  TDateTime utc = LocalTimeToUTC(localDate);
  // SecondsBetweenDates has no sign, so it is put back below. Part seconds go toward zero: 1.5
  // seconds before the epoch gives -1.
  int64_t seconds = SecondsBetweenDates(utc, UnixEpochDateTime);
  return utc < UnixEpochDateTime ? -seconds : seconds;
}

TDateTime UnixToLocalDateTime(int64_t unixSeconds) {
  int64_t ms;
  // A product that does not fit is set to the extreme value, which IncMilliSecondClamped turns
  // into a limit: INT64_MAX overflows its sum and gives the highest date, INT64_MIN lands below
  // the lowest.
  if (__builtin_mul_overflow(unixSeconds, int64_t{1000}, &ms))
    ms = unixSeconds < 0 ? INT64_MIN : INT64_MAX;
  return UTCToLocalDateTime(IncMilliSecondClamped(UnixEpochDateTime, ms));
}

int64_t GetUnixTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100 ns steps from 1601. The constant subtracted below is 1970-01-01 in that
  // count, and 10000000 steps make one second.
  int64_t fileTime = static_cast<int64_t>(
      (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  int64_t seconds = (fileTime - 116444736000000000LL) / 10000000;
  if (seconds > 32535244799LL) return -1;
  return seconds == 0 ? 1 : seconds;
}

bool TryMakeDateTime(int year, int month, int day, int hour, int minute,
                     int second, int millisecond, TDateTime& date) {
  // DaysInMonthOf answers 0 for a bad year or month, which must be caught before the casts to
  // unsigned. Years 1 to 99 pass and give dates below MinDateTimeValue, which TryDecodeDateTime
  // and DayOfWeekISO refuse.
  int days = DaysInMonthOf(year, month);
  if (days == 0 || day < 1 || day > days) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59 || millisecond < 0 || millisecond > 999)
    return false;
  // Day 25569 of TDateTime is 1970-01-01.
  double datePart = static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month),
                    static_cast<unsigned>(day)) + 25569);
  double timePart =
      (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
      static_cast<double>(MSecsPerDay);
  // Below day 0 the time is subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25.
  date = datePart >= 0 ? datePart + timePart : datePart - timePart;
  return true;
}

bool TryDecodeDateTime(TDateTime date, int& year, int& month, int& day,
                       int& hour, int& minute, int& second, int& millisecond) {
  // Tested before DecodeDate, which would clamp a bad date and return parts that look valid.
  if (std::isnan(date) || date < MinDateTimeValue || date > MaxDateTimeValue)
    return false;
  TDateParts p = DecodeDate(date);
  year = p.Year;
  month = p.Month;
  day = p.Day;
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  millisecond = p.MSec;
  return true;
}

int DaysInMonthOf(int year, int month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return Days[month - 1];
}

int DayOfWeekISO(TDateTime date) {
  if (std::isnan(date) || date < MinDateTimeValue || date > MaxDateTimeValue)
    return 0;
  // Day 1 is a Monday, so the remainder is 0 on Mondays. 1970-01-01 is day 719163: 719162 % 7 = 3,
  // thus 4, a Thursday.
  int64_t dayNumber = DateTimeToMilliseconds(date) / MSecsPerDay;
  return static_cast<int>((dayNumber - 1) % 7 + 1);
}

TDateTime LastSundayOfMonth(int year, int month) {
  TDateTime d;
  if (!TryMakeDateTime(year, month, DaysInMonthOf(year, month), 0, 0, 0, 0, d))
    return 0;
  // Steps back from the month's last day. In October 2014 the 31st is a Friday, so five steps
  // reach the 26th.
  for (int tries = 0; tries < 8; ++tries) {
    if (DayOfWeekISO(d) == 7) break;
    d -= 1;
  }
  return d;
}

bool TryParseTimeZone(const std::string& zone, int32_t& offsetMinutes) {
  if (zone.size() < 2) return false;
  if (zone[0] == '+' || zone[0] == '-') {
    int hours, minutes;
    // "-0330" gives 3 * 60 + 30 = 210, then -210. Characters after the fifth are not looked at.
    if (zone.size() < 5 || !TryParseDecimal(zone.substr(1, 2), hours) ||
        !TryParseDecimal(zone.substr(3, 2), minutes) || hours >= 24 ||
        minutes >= 60)
      return false;
    offsetMinutes = hours * 60 + minutes;
    if (zone[0] == '-') offsetMinutes = -offsetMinutes;
    return true;
  }
  for (const TZoneName& z : ZoneTable) {
    if (zone == z.Name) {
      offsetMinutes = z.Hours * 60;
      return true;
    }
  }
  return false;
}

// Each TakeToken cuts one field off the front of a copy, so the order of the calls is the expected
// order of the text, and what is left at the end must be the zone. The day name must be one of the
// seven but is not compared with the date.
TDateTime ParseRFC822Date(const std::string& text) {
  std::string s = text, dayName, day, month, year, hour, minute, second;
  DropLeadingSpaces(s);
  if (!TakeToken(s, ',', dayName)) return 0;
  bool knownDay = false;
  for (const char* name : DayNames) knownDay = knownDay || dayName == name;
  if (!knownDay) return 0;
  DropLeadingSpaces(s);
  if (!TakeToken(s, ' ', day) || !TakeToken(s, ' ', month) ||
      !TakeToken(s, ' ', year) || !TakeToken(s, ':', hour) ||
      !TakeToken(s, ':', minute) || !TakeToken(s, ' ', second))
    return 0;
  int monthNumber = 0;
  for (int i = 0; i < 12; ++i)
    if (month == MonthNames[i]) monthNumber = i + 1;
  int d, y, h, mi, sec;
  int32_t offset;
  TDateTime result;
  if (monthNumber == 0 || !TryParseDecimal(day, d) ||
      !TryParseDecimal(year, y) || !TryParseDecimal(hour, h) ||
      !TryParseDecimal(minute, mi) || !TryParseDecimal(second, sec) ||
      !TryParseTimeZone(s, offset) ||
      !TryMakeDateTime(y, monthNumber, d, h, mi, sec, 0, result))
    return 0;
  // A zone ahead of UTC has a positive offset, so it is subtracted: 10:00 +0200 gives 08:00.
  return result - offset / 1440.0;
}

std::string FormatRFC1123Date(TDateTime utcDate) {
  TDateParts p = DecodeDate(utcDate);
  std::string year = TwoDigits(p.Year / 100) + TwoDigits(p.Year % 100);
  // DecodeDate clamps by itself but DayOfWeekISO answers 0 out of range, so the date is clamped
  // here to keep weekday and date in step.
  return std::string(DayNames[DayOfWeekISO(ClampDate(utcDate)) % 7]) + ", " +
         TwoDigits(p.Day) + " " + MonthNames[p.Month - 1] + " " + year + " " +
         TwoDigits(p.Hour) + ":" + TwoDigits(p.Minute) + ":" +
         TwoDigits(p.Second) + " GMT";
}

std::string FormatHttpDate(TDateTime localDate) {
  return FormatRFC1123Date(LocalToUTCByBias(localDate));
}

bool IsServerSummerTime(TDateTime x) {
  TTimeZoneState s = State();
  // The fixed range is tested first, so the stored March and October dates matter only before
  // 2011-03-27. Starts are inclusive, ends exclusive.
  if (x >= ServerSummerEnd) return false;
  if (x >= ServerSummerStart) return true;
  if (x >= s.MarchThisYear) return x < s.OctoberThisYear;
  if (x >= s.MarchLastYear) return x < s.OctoberLastYear;
  return false;
}

TDateTime UTCToServerTime(TDateTime utcDate) {
  // For 41000.0, inside the fixed range, 180 minutes and one hour are added, giving 04:00 of that
  // day. The range is tested on the date before the shift.
  TDateTime result = utcDate + ServerTimeOffsetMinutes / 1440.0;
  if (IsServerSummerTime(utcDate)) result += 1.0 / 24;
  return result;
}

TDateTime ServerTimeToUTC(TDateTime serverDate) {
  TDateTime result = serverDate - ServerTimeOffsetMinutes / 1440.0;
  if (IsServerSummerTime(serverDate)) result -= 1.0 / 24;
  return result;
}
