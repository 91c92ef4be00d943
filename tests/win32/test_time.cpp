// GetLocalTime, and the local time the crash path computes from offsets
// prepared in advance, against the C library's localtime_r.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/exceptions_internal.h"
#include "win32/time.h"

namespace {

// Sets TZ for the test's lifetime.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneSetting() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Empty when the two agree, else what differs.
std::string Differences(const SYSTEMTIME& st, const tm& local) {
  std::string out;
  auto check = [&out](const char* field, int ours, int theirs) {
    if (ours != theirs) out += std::string(field) + " " + std::to_string(ours) + " != " + std::to_string(theirs) + "; ";
  };
  check("year", st.wYear, local.tm_year + 1900);
  check("month", st.wMonth, local.tm_mon + 1);
  check("day", st.wDay, local.tm_mday);
  check("weekday", st.wDayOfWeek, local.tm_wday);
  check("hour", st.wHour, local.tm_hour);
  check("minute", st.wMinute, local.tm_min);
  check("second", st.wSecond, local.tm_sec);
  return out;
}

std::string CompareAt(time_t when) {
  SYSTEMTIME st{};
  vx::win32::LocalTimeFromPreparedOffsets(when, 0, st);
  tm local{};
  localtime_r(&when, &local);
  return Differences(st, local);
}

const char* const kZones[] = {
    "UTC",
    "Asia/Shanghai",
    "America/New_York",     // summer time, changes at 02:00 local
    "Europe/Berlin",        // summer time, changes at 01:00 UTC
    "Australia/Lord_Howe",  // a half-hour summer shift, southern seasons
    "Asia/Kolkata",         // half-hour offset
    "America/St_Johns",     // -3:30 with summer time
};

TEST(LocalTime, PreparedOffsetsAgreeWithTheZoneForTheComingYear) {
  for (size_t i = 0; i < std::size(kZones); ++i) {
    ZoneSetting zone(kZones[i]);
    vx::win32::PrepareLocalTimeOffsets();
    time_t start = time(nullptr);
    int failures = 0;
    long previousOffset = 0;
    for (time_t t = start; t < start + 365 * 86400 && failures < 5; t += 3600) {
      std::string diff = CompareAt(t);
      if (!diff.empty()) {
        ++failures;
        ADD_FAILURE() << kZones[i] << " at " << t << ": " << diff;
      }
      tm local{};
      localtime_r(&t, &local);
      // Around each change of offset, every second of the hour before.
      if (t != start && local.tm_gmtoff != previousOffset) {
        for (time_t s = t - 3600; s <= t && failures < 5; ++s) {
          std::string around = CompareAt(s);
          if (!around.empty()) {
            ++failures;
            ADD_FAILURE() << kZones[i] << " at the change " << s << ": " << around;
          }
        }
      }
      previousOffset = local.tm_gmtoff;
    }
  }
}

TEST(LocalTime, GetLocalTimeIsTheZonesTimeInBothModes) {
  for (size_t i = 0; i < std::size(kZones); ++i) {
    ZoneSetting zone(kZones[i]);
    vx::win32::PrepareLocalTimeOffsets();
    for (bool crashing : {false, true}) {
      // Read again when a second boundary falls between the two readings.
      std::string diff;
      for (int attempt = 0; attempt < 3; ++attempt) {
        SYSTEMTIME st;
        std::memset(&st, 0xAB, sizeof st);
        vx::win32::handlingUnhandledException.store(crashing);
        GetLocalTime(&st);
        vx::win32::handlingUnhandledException.store(false);
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        diff = Differences(st, local);
        EXPECT_LT(st.wMilliseconds, 1000) << kZones[i];
        if (diff.empty()) break;
      }
      EXPECT_EQ(diff, "") << kZones[i] << (crashing ? " (crash path)" : "");
    }
  }
}

TEST(LocalTime, CivilDatesAcrossLeapYearsAndCenturies) {
  ZoneSetting zone("UTC");
  vx::win32::PrepareLocalTimeOffsets();
  static const time_t moments[] = {
      0,           // 1970-01-01 Thursday
      951782400,   // 2000-02-29
      951868799,   // 2000-02-29 23:59:59
      1709596023,  // 2024-03-05 09:07:03
      4107542400,  // 2100-03-01 (2100 is no leap year)
      4102444799,  // 2099-12-31 23:59:59
  };
  for (size_t i = 0; i < std::size(moments); ++i) EXPECT_EQ(CompareAt(moments[i]), "") << "case " << i;
}

}  // namespace
