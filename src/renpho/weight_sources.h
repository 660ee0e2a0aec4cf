#pragma once
// What the weight-sources tools read from the scale export: one weight a day
// over a range of calendar dates as the export writes them.
#include <vector>

#include "common/days.h"
#include "renpho/parser.h"

namespace fodrik::renpho {

struct DayWeight {
  LocalDay day;
  double lbs = 0;
};

// Each date from `first` to `last` with a reading, oldest first: the day's
// earliest weighing, as a morning weight is the one people compare. `list` is
// newest first, as the client hands it out.
std::vector<DayWeight> GetDailyWeights(const std::vector<Measurement>& list, LocalDay first, LocalDay last);

}  // namespace fodrik::renpho
