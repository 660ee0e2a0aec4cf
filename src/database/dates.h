#pragma once
// Day numbers: the log database stores dates as whole days since 2001-01-01.
// Conversions follow the process's local time zone (TZ).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"

namespace fodrik::database {

using fodrik::TimePoint;

// A calendar date in the local zone, as date arguments name it. Whole days,
// so every four-digit year has its own value: a TimePoint counts nanoseconds
// and only reaches from 1677 to 2262.
using LocalDay = std::chrono::local_days;

// Day number of a local calendar date. West of UTC this is one more than the
// plain count of days: the day is taken at local 23:59:59 and read in UTC,
// which is how the service numbers its days.
std::int64_t DaysSinceEpoch(LocalDay day);

// Day number of t's local calendar date.
std::int64_t DaysSinceEpoch(TimePoint t);

// "YYYY-MM-DD" of 2001-01-01T00:00:00Z plus n days, read in the local zone;
// undoes DaysSinceEpoch for local dates. "" when n is out of range.
std::string DateFromDays(std::int64_t n);

// Strict "YYYY-MM-DD" (nothing before or after, real calendar dates only).
Result<LocalDay> ParseDate(std::string_view text);

// The local calendar date t falls on.
LocalDay LocalDayOf(TimePoint t);

// The instant the local day begins (for days within TimePoint's range).
TimePoint LocalMidnight(LocalDay day);

// "YYYY-MM-DD".
std::string FormatDate(LocalDay day);

// "YYYY-MM-DD" of t in the local zone.
std::string LocalDate(TimePoint t);

// Day number of today, given the current time.
inline std::int64_t Today(TimePoint now) { return DaysSinceEpoch(now); }

// Name shown for a stored meal type code.
std::string_view MealName(std::int64_t code);

}  // namespace fodrik::database
