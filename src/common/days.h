#pragma once
// The service's day numbers: whole days since 2001-01-01. The log database
// stores them and the RPC requests send them, so both use this one conversion.
// Conversions follow the process's local time zone (TZ).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/time.h"

namespace fodrik {

// A calendar date in the local zone, as date arguments name it. Whole days,
// so every four-digit year has its own value: a TimePoint counts nanoseconds
// and only reaches from 1677 to 2262.
using LocalDay = std::chrono::local_days;

// Day 0 of the service's day numbers, in UTC.
inline constexpr std::chrono::sys_days kServiceEpoch{std::chrono::year{2001} / std::chrono::January / 1};

// Day number of a local calendar date. West of UTC this is one more than the
// plain count of days: the day is taken at local 23:59:59 and read in UTC,
// which is how the service numbers its days.
std::int64_t DaysSinceEpoch(LocalDay day);

// Day number of t's local calendar date.
std::int64_t DaysSinceEpoch(TimePoint t);

// The local calendar date t falls on.
LocalDay LocalDayOf(TimePoint t);

// The local calendar date at `secs`; nothing when the C library cannot say.
std::optional<LocalDay> LocalDayAt(std::time_t secs);

// The instant the local day begins (saturating outside TimePoint's range).
TimePoint LocalMidnight(LocalDay day);

// "YYYY-MM-DD".
std::string FormatDate(LocalDay day);

// "YYYY-MM-DD" of t in the local zone.
std::string LocalDate(TimePoint t);

// A look-back window: from the same local clock time `days` calendar days
// before `now`, so a daylight-saving change inside it does not shift its
// start, up to `now`. `start` is TimePoint::min() when that lies before the
// clock's range; `firstSecond` is the first whole second not before the
// start, for every year; the dates are the local calendar dates of both ends.
struct LookBackWindow {
  TimePoint start;
  std::chrono::sys_seconds firstSecond;
  LocalDay startDay;
  LocalDay endDay;
};
LookBackWindow LookBack(TimePoint now, std::int64_t days);

}  // namespace fodrik
