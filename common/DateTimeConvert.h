// DateTimeConvert: conversions between local time, UTC, Unix seconds, the
// date texts of HTTP headers and the game server's clock.
//
// All dates are TDateTime values: days since 1899-12-30 00:00 as a double,
// the fraction being the time of day (for dates before 1899-12-30 the
// fraction still counts forward from midnight of the day).
//
// Threads: the time-zone state is read once when the unit starts and again on
// InitTimeZone (main thread only); every other routine only reads it and may
// be called from any thread.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

// 0100-01-01 00:00 and 9999-12-31 (last fraction of a second).
constexpr TDateTime MinDateTimeValue = -657434.0;
constexpr TDateTime MaxDateTimeValue = 2958465.99999;
// 1970-01-01 00:00, the Unix epoch.
constexpr TDateTime UnixEpochDateTime = 25569.0;
// The game server's clock runs this many minutes ahead of UTC (plus one hour
// inside its summer ranges).
constexpr int ServerTimeOffsetMinutes = 180;

// Re-reads the machine's time-zone information and the summer-time dates of
// the server clock (the last Sundays of March and October of this year and
// the year before). Runs automatically before the first conversion.
void InitTimeZone();
void InitDSTDates();

// Minutes such that UTC = local + bias; 0 when the zone could not be read.
int32_t GetLocalTimeBias();
TDateTime LocalToUTCByBias(TDateTime date);
TDateTime UTCToLocalByBias(TDateTime date);
// Through the stored zone rules (dates clamped to 0100..9999); falls back to
// the bias arithmetic when the system refuses the conversion.
TDateTime LocalTimeToUTC(TDateTime localDate);
TDateTime UTCToLocalDateTime(TDateTime utcDate);

// Day number (0001-01-01 = day 1) x 86,400,000 + rounded milliseconds of the
// day, for the date clamped to 0100-01-01 .. 9999-12-31.
int64_t DateTimeToMilliseconds(TDateTime date);
// Absolute difference of the two millisecond forms, in whole seconds.
int64_t SecondsBetweenDates(TDateTime a, TDateTime b);
// date + ms, clamped to the lowest and highest date.
TDateTime IncMilliSecondClamped(TDateTime date, int64_t ms);

// Local date -> signed seconds since 1970-01-01 UTC.
int64_t DateTimeToUnix(TDateTime localDate);
// Signed Unix seconds -> local date (clamped).
TDateTime UnixToLocalDateTime(int64_t unixSeconds);
// Current Unix seconds; never 0 (0 becomes 1); -1 beyond 3000-12-31 23:59:59.
int64_t GetUnixTimeNow();

// False (date untouched) when the calendar date or the time is invalid.
bool TryMakeDateTime(int year, int month, int day, int hour, int minute,
                     int second, int millisecond, TDateTime& date);
// The calendar parts of a date; false (parts untouched) outside
// 0100-01-01 .. 9999-12-31.
bool TryDecodeDateTime(TDateTime date, int& year, int& month, int& day,
                       int& hour, int& minute, int& second, int& millisecond);
// 28..31; 0 for a month outside 1..12 or a year outside 1..9999.
int DaysInMonthOf(int year, int month);
// 1 = Monday .. 7 = Sunday; 0 outside 0100-01-01 .. 9999-12-31.
int DayOfWeekISO(TDateTime date);
// The month's last Sunday at 00:00 (0 for an invalid year or month).
TDateTime LastSundayOfMonth(int year, int month);

// Zone of an RFC 822 date: "+hhmm" / "-hhmm" or one of the zone names of the
// table (exact, case-sensitive). offsetMinutes is the zone's offset from UTC.
bool TryParseTimeZone(const std::string& zone, int32_t& offsetMinutes);
// Strict RFC 822 parser ("Sun, 06 Nov 1994 08:49:37 GMT"); the UTC date, or 0
// when the text does not parse.
TDateTime ParseRFC822Date(const std::string& text);
// "Sun, 06 Nov 1994 08:49:37 GMT" of a UTC date.
std::string FormatRFC1123Date(TDateTime utcDate);
// FormatRFC1123Date of a local date converted by the bias.
std::string FormatHttpDate(TDateTime localDate);

// The game server's clock: UTC + 180 minutes, plus one hour inside the summer
// ranges.
bool IsServerSummerTime(TDateTime date);
TDateTime UTCToServerTime(TDateTime utcDate);
TDateTime ServerTimeToUTC(TDateTime serverDate);
