// Time of day. GetLocalTime reads the clock in the host's time zone. While
// the unhandled-exception filter runs it answers from offsets taken when the
// filter was installed, so that it stays usable from a signal handler.
#pragma once

#include "win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

void GetLocalTime(LPSYSTEMTIME time);

namespace vx::win32 {

// Takes the time zone's offsets for the coming year (its changes to and from
// summer time included), which the signal-safe form of GetLocalTime uses.
void PrepareLocalTimeOffsets();

// The local time of a UTC moment from the prepared offsets, without locks or
// allocation. Before any preparation the offset is 0 (UTC).
void LocalTimeFromPreparedOffsets(int64_t utcSeconds, long nanoseconds, SYSTEMTIME& time);

}  // namespace vx::win32
