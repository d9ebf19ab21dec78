// The engine's time functions. A cef_time_t is a UTC calendar time; the
// conversions go through FILETIME, which also validates the calendar parts.
#include <windows.h>

#include "platform/cefapi/LibCefExports.h"

namespace {

// A FILETIME tick is 100 ns, so 10,000 of them make one millisecond.
constexpr long long kTicksPerMs = 10000;
constexpr long long kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 in FILETIME ticks

// Gives the 100 ns ticks since 1601 in UTC. day_of_week is not used, and ticks is set only on
// success.
bool ToTicks(const cef_time_t* t, long long& ticks) {
  if (!t) return false;
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(t->year);
  st.wMonth = static_cast<WORD>(t->month);
  st.wDay = static_cast<WORD>(t->day_of_month);
  st.wHour = static_cast<WORD>(t->hour);
  st.wMinute = static_cast<WORD>(t->minute);
  st.wSecond = static_cast<WORD>(t->second);
  st.wMilliseconds = static_cast<WORD>(t->millisecond);
  // Tests the original ints, because the casts to WORD can wrap: year 67556 would otherwise pass
  // as 2020.
  if (t->year < 1601 || t->year > 30827 || t->month < 1 || t->month > 12) return false;
  FILETIME ft;
  // Rejects days the month does not have, such as 30 February.
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

// Negative ticks would lie before 1601 and are refused. On failure t is left unchanged; anything
// finer than a millisecond is dropped.
bool FromTicks(long long ticks, cef_time_t* t) {
  if (!t || ticks < 0) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  t->year = st.wYear;
  t->month = st.wMonth;
  t->day_of_week = st.wDayOfWeek;
  t->day_of_month = st.wDay;
  t->hour = st.wHour;
  t->minute = st.wMinute;
  t->second = st.wSecond;
  t->millisecond = st.wMilliseconds;
  return true;
}

}  // namespace

// Whole seconds, cut toward zero: 1.5 s after the epoch gives 1, and half a second before it gives
// 0.
LIBCEF_EXPORT int cef_time_to_timet(const cef_time_t* cef_time, int64* time) {
  long long ticks;
  if (!time || !ToTicks(cef_time, ticks)) return 0;
  *time = static_cast<int64>((ticks - kUnixEpochTicks) / (kTicksPerMs * 1000));
  return 1;
}

// Time 0 becomes exactly kUnixEpochTicks, which is 1970-01-01 00:00:00.
LIBCEF_EXPORT int cef_time_from_timet(int64 time, cef_time_t* cef_time) {
  return FromTicks(static_cast<long long>(time) * kTicksPerMs * 1000 + kUnixEpochTicks, cef_time);
}

// Like cef_time_to_timet, but dividing as double keeps the milliseconds: 1.5 s after the epoch
// gives 1.5.
LIBCEF_EXPORT int cef_time_to_doublet(const cef_time_t* cef_time, double* time) {
  long long ticks;
  if (!time || !ToTicks(cef_time, ticks)) return 0;
  *time = static_cast<double>(ticks - kUnixEpochTicks) / (kTicksPerMs * 1000.0);
  return 1;
}

LIBCEF_EXPORT int cef_time_from_doublet(double time, cef_time_t* cef_time) {
  const double ticks = time * kTicksPerMs * 1000.0 + static_cast<double>(kUnixEpochTicks);
  // Written as a negated test so that NaN fails too. The upper bound stays below the long long
  // maximum of about 9.22e18, which keeps the cast below defined.
  if (!(ticks >= 0 && ticks < 9.2e18)) return 0;
  return FromTicks(static_cast<long long>(ticks + 0.5), cef_time);
}

LIBCEF_EXPORT int cef_time_now(cef_time_t* cef_time) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FromTicks((static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, cef_time);
}

// Milliseconds from cef_time1 to cef_time2.
LIBCEF_EXPORT int cef_time_delta(const cef_time_t* cef_time1, const cef_time_t* cef_time2,
                                 long long* delta) {
  long long a, b;
  // Both times must convert before delta is written; it is negative when cef_time2 is the earlier
  // one.
  if (!delta || !ToTicks(cef_time1, a) || !ToTicks(cef_time2, b)) return 0;
  *delta = (b - a) / kTicksPerMs;
  return 1;
}
