#include "renpho/weight_sources.h"

#include <algorithm>

namespace fodrik::renpho {

std::vector<DayWeight> GetDailyWeights(const std::vector<Measurement>& list, LocalDay first, LocalDay last) {
  // A reading's date is the one written, which the parser keeps as UTC.
  const auto dayOf = [](const Measurement& m) {
    return LocalDay{std::chrono::floor<std::chrono::days>(m.date).time_since_epoch()};
  };
  // Newest first: skip what is after `last`, stop before `first`.
  auto it = std::partition_point(list.begin(), list.end(), [&](const Measurement& m) { return dayOf(m) > last; });
  std::vector<DayWeight> out;
  for (; it != list.end() && dayOf(*it) >= first; ++it) {
    const LocalDay day = dayOf(*it);
    // Walking backwards in time, the day's earliest reading comes last; among
    // equal times the one listed last wins.
    if (!out.empty() && out.back().day == day)
      out.back().lbs = it->weight_lbs;
    else
      out.push_back({day, it->weight_lbs});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace fodrik::renpho
