/*
 * Checks the conversions between TDateTime, which counts days from 1899-12-30 with the time of day
 * as a fraction, and RFC date texts, zone offsets, Unix seconds and the server's clock. Most tests
 * are tables of inputs and expected values, built with MakeDate and compared through
 * ExpectSameTime. MakeDate itself relies on TryMakeDateTime, so an error there shows up in many
 * tests at once. The Unix tests also need the process to run in UTC.
 */
#include "common/DateTimeConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A date that TryMakeDateTime refuses is recorded as a failure but does not stop the test, so the
// caller still gets a value back.
TDateTime MakeDate(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                   int ms = 0) {
  TDateTime result = 0;
  EXPECT_TRUE(TryMakeDateTime(y, mo, d, h, mi, s, ms, result))
      << y << "-" << mo << "-" << d << " " << h << ":" << mi << ":" << s;
  return result;
}

// Dates compared to the millisecond.
void ExpectSameTime(TDateTime expected, TDateTime actual, const std::string& what) {
  // Most times of day have no exact binary fraction, so two routes to the same moment may differ
  // in the last bits. Whole milliseconds remove that difference.
  EXPECT_EQ(DateTimeToMilliseconds(expected), DateTimeToMilliseconds(actual)) << what;
}

}  // namespace

TEST(DateTimeConvert, ParsesRfc822DatesToUtc) {
  const TDateTime gmt = MakeDate(1994, 11, 6, 8, 49, 37);
  // The expected value is the written time minus its zone offset: 08:49:37 at +0300 is 05:49:37
  // UTC, and at -0130 it is 10:19:37. NZDT is 13 hours ahead, which takes the result back to
  // 19:49:37 on the previous day.
  struct Row {
    const char* text;
    TDateTime expected;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", gmt},
      {"Sun,06 Nov 1994 08:49:37 GMT", gmt},
      {"   Sun, 06 Nov 1994 08:49:37 UTC", gmt},
      {"Sun, 06 Nov 1994 08:49:37 +0300", MakeDate(1994, 11, 6, 5, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 -0130", MakeDate(1994, 11, 6, 10, 19, 37)},
      {"Sun, 06 Nov 1994 08:49:37 EST", MakeDate(1994, 11, 6, 13, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 NZDT", MakeDate(1994, 11, 5, 19, 49, 37)},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", gmt},
  };
  for (const Row& row : rows) ExpectSameTime(row.expected, ParseRFC822Date(row.text), row.text);
}

TEST(DateTimeConvert, RejectsMalformedRfc822Dates) {
  const char* rows[] = {
      "",
      "Sun, 06  Nov 1994 08:49:37 GMT",     // doubled separator
      "Sunday, 06 Nov 1994 08:49:37 GMT",   // day name in full
      "sun, 06 Nov 1994 08:49:37 GMT",      // lower case
      "Sun 06 Nov 1994 08:49:37 GMT",       // no comma
      "Sun, 06 nov 1994 08:49:37 GMT",      // month in lower case
      "Sun, 31 Nov 1994 08:49:37 GMT",      // no such day
      "Sun, 06 Nov 1994 24:00:00 GMT",      // no such hour
      "Sun, 06 Nov 1994 08:49:37",          // no zone
      "Sun, 06 Nov 1994 08:49:37 Z",        // one-letter zone
      "Sun, 06 Nov 1994 08:49:37 GMT+0300", // name with an offset
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 GMT ",     // trailing blank
      "Sun, +6 Nov 1994 08:49:37 GMT",      // sign in a number
      "Sun, 06 Nov 99999999999 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49",
  };
  // 0.0 is the answer for a text that cannot be parsed, so the comparison is exact.
  for (const char* text : rows) EXPECT_EQ(0.0, ParseRFC822Date(text)) << text;
}

TEST(DateTimeConvert, ParsesTimeZones) {
  // Minutes are positive east of UTC: "+0530" is 5 * 60 + 30 = 330. A numeric offset may be
  // followed by other text, while a name must match completely and in upper case. Hours stop below
  // 24 and minutes below 60.
  struct Row {
    const char* zone;
    bool ok;
    int32_t minutes;
  } rows[] = {
      {"GMT", true, 0},      {"UT", true, 0},      {"JST", true, 540},
      {"CEST", true, 120},   {"BST", true, -60},   {"IDLW", true, -720},
      {"+0530", true, 330},  {"-0800", true, -480}, {"+0100xyz", true, 60},
      {"+2400", false, 0},   {"+0060", false, 0},  {"+01", false, 0},
      {"+1a00", false, 0},   {"Z", false, 0},      {"", false, 0},
      {"est", false, 0},     {"ESTX", false, 0},
  };
  for (const Row& row : rows) {
    // No row expects 12345, so a success that leaves the output unset is noticed.
    int32_t minutes = 12345;
    EXPECT_EQ(row.ok, TryParseTimeZone(row.zone, minutes)) << row.zone;
    // For a refused zone only the return value is checked, not what the output holds.
    if (row.ok) {
      EXPECT_EQ(row.minutes, minutes) << row.zone;
    }
  }
}

TEST(DateTimeConvert, FormatsRfc1123Dates) {
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT",
            FormatRFC1123Date(MakeDate(1994, 11, 6, 8, 49, 37)));
  // Dates outside the supported range are written as its nearest end, here five days below the
  // minimum and far above the maximum.
  EXPECT_EQ("Fri, 01 Jan 0100 00:00:00 GMT", FormatRFC1123Date(MinDateTimeValue - 5));
  EXPECT_EQ("Fri, 31 Dec 9999 23:59:59 GMT", FormatRFC1123Date(1e12));
  TDateTime sample = MakeDate(2021, 2, 28, 23, 59, 59);
  ExpectSameTime(sample, ParseRFC822Date(FormatRFC1123Date(sample)), "round trip");
}

TEST(DateTimeConvert, MillisecondFormAndClamping) {
  // Day 3652059 is 9999-12-31, and 3652059 * 86400000 + 86399136 gives this number: the largest
  // value lies 864 ms before midnight.
  EXPECT_EQ(315537983999136LL, DateTimeToMilliseconds(MaxDateTimeValue));
  EXPECT_EQ(DateTimeToMilliseconds(MaxDateTimeValue), DateTimeToMilliseconds(1e300));
  EXPECT_EQ(DateTimeToMilliseconds(MinDateTimeValue), DateTimeToMilliseconds(-1e300));
  // 0001-01-01 is day 1: 0100-01-01 is day 36160.
  EXPECT_EQ(36160LL * 86400000, DateTimeToMilliseconds(MinDateTimeValue));
  // One day, one hour, one minute and one second: 86400 + 3600 + 60 + 1.
  EXPECT_EQ(90061, SecondsBetweenDates(MakeDate(2000, 1, 1), MakeDate(2000, 1, 2, 1, 1, 1)));

  EXPECT_EQ(MaxDateTimeValue, IncMilliSecondClamped(MakeDate(9999, 12, 31), 86400000LL * 2));
  // The extreme increments show that the addition must not wrap around before the clamp is
  // applied.
  EXPECT_EQ(MaxDateTimeValue, IncMilliSecondClamped(MakeDate(9999, 12, 31), INT64_MAX));
  EXPECT_EQ(MinDateTimeValue, IncMilliSecondClamped(MakeDate(100, 1, 1), -1000000000000LL));
  // One day and one millisecond back from 0100-01-02 is just 1 ms below the minimum.
  EXPECT_EQ(MinDateTimeValue, IncMilliSecondClamped(MakeDate(100, 1, 2), -86400001LL));
  EXPECT_EQ(MinDateTimeValue, IncMilliSecondClamped(MakeDate(100, 1, 1), INT64_MIN));
  // A start value already below the range ends at the minimum too, although the increment is
  // positive.
  EXPECT_EQ(MinDateTimeValue, IncMilliSecondClamped(-1e9, 5));
  // 23:59:59 plus 1500 ms is 00:00:00.500 of the next day, which is 1 March because 2000 has a 29
  // February.
  ExpectSameTime(MakeDate(2000, 3, 1, 0, 0, 0, 500),
                 IncMilliSecondClamped(MakeDate(2000, 2, 29, 23, 59, 59), 1500), "leap day");
  // Before 1899-12-30 the fraction still counts forward within the day.
  ExpectSameTime(MakeDate(1899, 12, 29, 6), IncMilliSecondClamped(MakeDate(1899, 12, 29), 21600000),
                 "negative date");
  // 1899-12-29 is day -1 and 06:00 is a quarter of a day, stored as -1.25 and not as -0.75.
  EXPECT_DOUBLE_EQ(-1.25, MakeDate(1899, 12, 29, 6));
}

TEST(DateTimeConvert, CalendarHelpers) {
  TDateTime d;
  EXPECT_FALSE(TryMakeDateTime(2023, 2, 29, 0, 0, 0, 0, d));
  EXPECT_FALSE(TryMakeDateTime(2024, 1, 1, 24, 0, 0, 0, d));
  EXPECT_FALSE(TryMakeDateTime(0, 1, 1, 0, 0, 0, 0, d));
  EXPECT_FALSE(TryMakeDateTime(2024, 1, 1, 0, 0, 0, 1000, d));
  // A year divisible by 100 is a leap year only when 400 divides it as well: 2000 is one, 1900 is
  // not.
  EXPECT_EQ(29, DaysInMonthOf(2000, 2));
  EXPECT_EQ(28, DaysInMonthOf(1900, 2));
  EXPECT_EQ(0, DaysInMonthOf(2024, 13));
  // Days run from 1 for Monday to 7 for Sunday, and 0 means the date is out of range.
  EXPECT_EQ(7, DayOfWeekISO(MakeDate(1994, 11, 6, 23, 59)));
  EXPECT_EQ(1, DayOfWeekISO(MakeDate(2024, 1, 1)));
  // MakeDate accepts the year 1, but it lies before MinDateTimeValue, so it has no weekday here.
  EXPECT_EQ(0, DayOfWeekISO(MakeDate(1, 1, 1)));
  EXPECT_EQ(5, DayOfWeekISO(MinDateTimeValue));
  EXPECT_EQ(0, DayOfWeekISO(MaxDateTimeValue + 1));
  // 31 March 2024 is itself a Sunday, so nothing is subtracted; October 2023 ends on a Tuesday and
  // the answer is two days earlier.
  ExpectSameTime(MakeDate(2024, 3, 31), LastSundayOfMonth(2024, 3), "March 2024");
  ExpectSameTime(MakeDate(2023, 10, 29), LastSundayOfMonth(2023, 10), "October 2023");
  EXPECT_EQ(0.0, LastSundayOfMonth(2023, 0));
}

TEST(DateTimeConvert, UnixSeconds) {
  // The tests run with TZ=UTC: local time equals UTC.
  EXPECT_EQ(0, GetLocalTimeBias());
  EXPECT_EQ(1, DateTimeToUnix(MakeDate(1970, 1, 1, 0, 0, 1)));
  // Moments before 1970 count as negative seconds.
  EXPECT_EQ(-86400, DateTimeToUnix(MakeDate(1969, 12, 31)));
  EXPECT_EQ(1700000000, DateTimeToUnix(UnixToLocalDateTime(1700000000)));
  EXPECT_EQ(MaxDateTimeValue, UnixToLocalDateTime(INT64_MAX));
  EXPECT_EQ(MinDateTimeValue, UnixToLocalDateTime(INT64_MIN));
  int64_t now = GetUnixTimeNow();
  // The clock moves, so only a plausible range can be checked.
  EXPECT_GT(now, 1600000000);
  EXPECT_LT(now, 32535244799LL);
}

TEST(DateTimeConvert, ServerClock) {
  // The server runs three hours ahead of UTC, and four within the summer range. The rows sit on
  // both sides of each end of that range, at noon.
  struct Row {
    TDateTime utc;
    int serverHour;
  } rows[] = {
      {MakeDate(2013, 7, 1, 12), 16},   // inside the fixed summer range
      {MakeDate(2020, 7, 1, 12), 15},   // after it
      {MakeDate(2011, 3, 26, 12), 15},  // the day before the range
      {MakeDate(2011, 3, 27, 12), 16},
      {MakeDate(2014, 10, 25, 12), 16},
      {MakeDate(2014, 10, 26, 12), 15},
  };
  for (const Row& row : rows) {
    TDateTime server = UTCToServerTime(row.utc);
    // A serverHour of 15 is the plain three-hour shift; 16 adds (16 - 15) / 24 of a day.
    ExpectSameTime(row.utc + 3.0 / 24 + (row.serverHour - 15) / 24.0, server,
                   FormatRFC1123Date(row.utc));
    ExpectSameTime(row.utc, ServerTimeToUTC(server), "back " + FormatRFC1123Date(row.utc));
  }
}
