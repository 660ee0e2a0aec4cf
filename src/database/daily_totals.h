#pragma once
// What several log analyses read the same way: the food totals of each
// logged day, the average exercise day, and the weigh-ins that bound a
// window. Day numbers in, nothing rounded.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "database/joined_sql.h"
#include "database/sqlite.h"

namespace fodrik::database {

// A FROM-clause source of one row per logged day of live food entries, from
// the day bound first to the day bound second: Date, daily_calories,
// daily_protein, daily_carbs, daily_fat and daily_fiber, each a sum in which
// a missing value counts as 0.
inline constexpr std::string_view kDailyFoodTotals = R"(
    (SELECT Date,
            SUM(COALESCE(Calories, 0)) as daily_calories,
            SUM(COALESCE(Protein, 0)) as daily_protein,
            SUM(COALESCE(Carbohydrates, 0)) as daily_carbs,
            SUM(COALESCE(Fat, 0)) as daily_fat,
            SUM(COALESCE(Fiber, 0)) as daily_fiber
     FROM FoodLogEntries
     WHERE Date BETWEEN ? AND ? AND Deleted = 0
     GROUP BY Date))";

// The logged days from `first` to `last` and their average calories.
struct DailyIntake {
  std::int64_t days = 0;
  double avgCalories = 0;
};
Result<DailyIntake> dailyIntake(const Database& db, std::int64_t first, std::int64_t last);

// Average calories burned per day with exercise (not per logged food day)
// from `first` to `last`. 0 when there is none or the statement fails: the
// analyses are still worth having without it.
double exerciseAverage(const Database& db, std::int64_t first, std::int64_t last);

// The earliest weigh-in on or after `day` and the latest on or before it;
// absent when there is none or the statement fails, like a missing weigh-in.
std::optional<double> firstWeighInFrom(const Database& db, std::int64_t day);
std::optional<double> lastWeighInUntil(const Database& db, std::int64_t day);

}  // namespace fodrik::database
