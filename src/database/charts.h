#pragma once
// What the log's charts plot: the food totals of each logged day.
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "database/sqlite.h"

namespace fodrik::database {

struct DayFood {
  std::int64_t day = 0;  // day number
  double calories = 0, protein = 0, carbs = 0, fat = 0;
};

// The logged days from `first` to `last`, in order; days without live food
// entries are absent.
Result<std::vector<DayFood>> DailyFood(const Database& db, std::int64_t first, std::int64_t last);

}  // namespace fodrik::database
