// GetLocalTime, and the signal-safe local time the crash path relies on:
// localtime_r takes the C library's time-zone lock and may read the zone
// file, neither of which a signal handler may do.
#include "win32/time.h"

#include <time.h>

#include <atomic>

#include "win32/exceptions_internal.h"

namespace vx::win32 {
namespace {

// One stretch of constant offset from UTC, from `start` on.
struct OffsetSpan {
  int64_t start;
  long offset;
};

constexpr int kMaxSpans = 16;
constexpr int64_t kDay = 86400;

OffsetSpan spans[kMaxSpans];
std::atomic<int> spanCount{0};

long OffsetAt(time_t when) {
  tm local{};
  if (!localtime_r(&when, &local)) return 0;
  return local.tm_gmtoff;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian); the
// well-known era arithmetic, exact for every date a clock shows.
void CivilFromDays(int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<int>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
}

void FillSystemTime(int64_t localSeconds, long nanoseconds, SYSTEMTIME& time) {
  int64_t days = localSeconds / kDay;
  int64_t rest = localSeconds % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  int year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  // 1970-01-01 was a Thursday (4).
  time.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
  time.wHour = static_cast<WORD>(rest / 3600);
  time.wMinute = static_cast<WORD>(rest / 60 % 60);
  time.wSecond = static_cast<WORD>(rest % 60);
  time.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

void PrepareLocalTimeOffsets() {
  tzset();
  time_t now = time(nullptr);
  OffsetSpan found[kMaxSpans];
  int count = 0;
  found[count++] = {INT64_MIN, OffsetAt(now)};
  // A zone changes its offset at most a few times a year; a day-by-day walk
  // finds each change and a bisection places it to the second.
  for (int64_t day = 1; day <= 400 && count < kMaxSpans; ++day) {
    time_t before = static_cast<time_t>(now + (day - 1) * kDay);
    time_t after = static_cast<time_t>(now + day * kDay);
    long offset = OffsetAt(after);
    if (offset == found[count - 1].offset) continue;
    while (after - before > 1) {
      time_t middle = before + (after - before) / 2;
      if (OffsetAt(middle) == offset)
        after = middle;
      else
        before = middle;
    }
    found[count++] = {static_cast<int64_t>(after), offset};
  }
  // Readers only look at spans below the published count.
  spanCount.store(0);
  for (int i = 0; i < count; ++i) spans[i] = found[i];
  spanCount.store(count);
}

void LocalTimeFromPreparedOffsets(int64_t utcSeconds, long nanoseconds, SYSTEMTIME& time) {
  long offset = 0;
  int count = spanCount.load();
  for (int i = 0; i < count; ++i)
    if (spans[i].start <= utcSeconds) offset = spans[i].offset;
  FillSystemTime(utcSeconds + offset, nanoseconds, time);
}

}  // namespace vx::win32

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (vx::win32::handlingUnhandledException.load()) {
    vx::win32::LocalTimeFromPreparedOffsets(now.tv_sec, now.tv_nsec, *time);
    return;
  }
  time_t seconds = now.tv_sec;
  tm local{};
  if (!localtime_r(&seconds, &local)) {
    vx::win32::LocalTimeFromPreparedOffsets(now.tv_sec, now.tv_nsec, *time);
    return;
  }
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
