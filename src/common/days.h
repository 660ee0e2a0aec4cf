#pragma once
// The service's day numbers: whole days since 2001-01-01. The log database
// stores them and the RPC requests send them, so both use this one conversion.
#include <cstdint>

#include "common/time.h"

namespace fodrik {

// Day number of t's local calendar date. West of UTC this is one more than the
// plain count of days: the day is taken at local 23:59:59 and read in UTC,
// which is how the service numbers its days.
std::int64_t DaysSinceEpoch(TimePoint t);

}  // namespace fodrik
