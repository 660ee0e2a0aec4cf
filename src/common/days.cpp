#include "common/days.h"

#include <ctime>

namespace fodrik {

namespace {
constexpr std::time_t kEpoch = 978307200;  // 2001-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;
}  // namespace

std::int64_t DaysSinceEpoch(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  std::tm endOfDay{};
  endOfDay.tm_year = local.tm_year;
  endOfDay.tm_mon = local.tm_mon;
  endOfDay.tm_mday = local.tm_mday;
  endOfDay.tm_hour = 23;
  endOfDay.tm_min = 59;
  endOfDay.tm_sec = 59;
  endOfDay.tm_isdst = -1;
  const std::time_t instant = std::mktime(&endOfDay);
  std::tm utc{};
  gmtime_r(&instant, &utc);
  utc.tm_hour = utc.tm_min = utc.tm_sec = 0;
  const std::time_t utcMidnight = timegm(&utc);
  // Both instants are UTC midnights, so the division is exact; truncation
  // only matters for dates before the epoch.
  return (static_cast<std::int64_t>(utcMidnight) - kEpoch) / kDay;
}

}  // namespace fodrik
