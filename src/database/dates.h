#pragma once
// Day numbers: the log database stores dates as whole days since 2001-01-01.
// Conversions follow the process's local time zone (TZ).
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/days.h"
#include "common/error.h"
#include "common/time.h"

namespace fodrik::database {

// "YYYY-MM-DD" of 2001-01-01T00:00:00Z plus n days, read in the local zone;
// undoes DaysSinceEpoch for local dates. "" when n is out of range.
std::string DateFromDays(std::int64_t n);

// Strict "YYYY-MM-DD" (nothing before or after, real calendar dates only).
Result<LocalDay> ParseDate(std::string_view text);

// Day number of today, given the current time.
inline std::int64_t Today(TimePoint now) { return DaysSinceEpoch(now); }

// First day number of a window of `days` days ending on `today`; held at the
// ends of the range where a far-out `days` would overflow.
inline std::int64_t WindowStart(std::int64_t today, std::int64_t days) {
  std::int64_t first = 0;
  if (!__builtin_sub_overflow(today, days, &first)) return first;
  return days < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace fodrik::database
