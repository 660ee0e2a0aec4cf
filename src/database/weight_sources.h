#pragma once
// What the weight-sources tools read from the log: one weigh-in a day and the
// calories logged each day, over a range of local calendar dates. Only live
// rows (Deleted = 0) count; weights are in pounds as logged.
#include <vector>

#include "common/days.h"
#include "common/error.h"
#include "database/sqlite.h"

namespace fodrik::database {

struct DayWeighIn {
  LocalDay day;
  double lbs = 0;
};

// Each day from `first` to `last` with a weigh-in, oldest first. Of several
// on one day the first stored is taken, as the other weight analyses do.
Result<std::vector<DayWeighIn>> GetDailyWeighIns(const Database& db, LocalDay first, LocalDay last);

struct DayCalories {
  LocalDay day;
  double calories = 0;  // a missing value counts as 0
};

// Each day from `first` to `last` with live food entries, oldest first.
Result<std::vector<DayCalories>> GetDailyCalories(const Database& db, LocalDay first, LocalDay last);

}  // namespace fodrik::database
