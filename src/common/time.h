#pragma once
// RFC 3339 time stamps as this program writes and reads them.
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fodrik {

// Local time with the zone offset ("Z" when the local zone is UTC) and the
// fraction of the second trimmed of trailing zeros (left out when zero).
std::string formatRFC3339(std::chrono::system_clock::time_point t);

// Any RFC 3339 time stamp: "T" or "t", an optional fraction, "Z" or an offset.
Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace fodrik
