#pragma once
// RFC 3339 time stamps as this program writes and reads them.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fodrik {

using TimePoint = std::chrono::system_clock::time_point;

// Answers "what time is it"; code that asks takes one so tests can fix "now".
// An empty Clock means the system clock.
using Clock = std::function<TimePoint()>;
inline TimePoint nowFrom(const Clock& clock) { return clock ? clock() : std::chrono::system_clock::now(); }

// Local time with the zone offset ("Z" when the local zone is UTC) and the
// fraction of the second trimmed of trailing zeros (left out when zero).
std::string formatRFC3339(std::chrono::system_clock::time_point t);

// Any RFC 3339 time stamp: "T" or "t", an optional fraction, "Z" or an offset.
Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace fodrik
