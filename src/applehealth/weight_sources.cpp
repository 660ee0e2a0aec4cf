/*
 * Picks one body mass record per local date: it scans a widened time window, keeps the earliest
 * record of each day in a map, then converts the winners in date order.
 */
#include "applehealth/weight_sources.h"

#include <map>

#include "applehealth/series.h"

namespace fodrik::applehealth {

std::vector<DayBodyMass> GetDailyBodyMass(const HealthData& data, LocalDay first, LocalDay last) {
  // A record's date is its written local date, which lies within a day of
  // its instant whatever offset it carries.
  constexpr std::chrono::days kSlack{1};
  const auto from = std::chrono::sys_days{(first - kSlack).time_since_epoch()};
  // The scan stops one second before this. With first and last both 10 March, it runs from 9 March
  // 00:00:00 to 11 March 23:59:59.
  const auto until = std::chrono::sys_days{(last + kSlack * 2).time_since_epoch()};
  const std::int64_t firstDay = first.time_since_epoch().count(), lastDay = last.time_since_epoch().count();
  struct Earliest {
    Seconds at;
    std::uint32_t pos;
  };
  std::map<std::int64_t, Earliest> byDay;
  windowOf(data, Kind::BodyMass, Seconds{from}, Seconds{until} - std::chrono::seconds(1), [&](std::uint32_t pos) {
    const auto& r = data[pos];
    const std::int64_t day = r.start().day();
    // Drops the records that only the slack let in.
    if (day < firstDay || day > lastDay) return;
    auto [it, created] = byDay.try_emplace(day, Earliest{r.startAt, pos});
    // The position breaks ties, so the result does not depend on the order of visits.
    if (!created && (r.startAt < it->second.at || (r.startAt == it->second.at && pos < it->second.pos)))
      it->second = {r.startAt, pos};
  });
  std::vector<DayBodyMass> out;
  out.reserve(byDay.size());
  for (const auto& [day, e] : byDay) {
    const auto& r = data[e.pos];
    out.push_back({LocalDay{std::chrono::days{day}}, reportedValue(data, r), std::string(data.text(r.source))});
  }
  return out;
}

}  // namespace fodrik::applehealth
