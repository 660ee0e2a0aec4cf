#pragma once
// The service's day numbers: whole days since 2001-01-01. The log database
// stores them and the RPC requests send them, so both use this one conversion.
// Conversions follow the process's local time zone (TZ).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

#include "common/time.h"

namespace fodrik {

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

// The local calendar date t falls on.
LocalDay LocalDayOf(TimePoint t);

// The local calendar date at `secs`; nothing when the C library cannot say.
std::optional<LocalDay> LocalDayAt(std::time_t secs);

// The instant the local day begins (saturating outside TimePoint's range).
TimePoint LocalMidnight(LocalDay day);

}  // namespace fodrik
