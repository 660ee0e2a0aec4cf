#pragma once
// What goes into our own copy of the downloaded log before anyone reads it.
#include <string_view>

#include "database/sqlite.h"

namespace fodrik::database {

// An index may change the order a query meets its rows in, so each read
// query's plan was checked with these: a range or day of dates meets them by
// date and then in stored order, which is the order a scan and the (stable)
// sort for GROUP BY or ORDER BY gave before; the food index serves only joins
// whose answer no row order changes, and the food search, whose order is
// spelled out. Queries whose answers depend on the stored order in another way
// read the table NOT INDEXED.
// The weigh-in and exercise indexes are partial on "Deleted + 0 = 0", which
// holds for the same rows as "Deleted = 0" but which no statement states by
// chance: only the statements that name it (next to "Deleted = 0") can use
// them, and every other statement on those tables keeps its plan.
// The meal totals are what a whole-log ranking of meals would add up on every
// call, added up once by the same statement. One transaction: a copy has all
// of these or none, and `logIndexed` tells which.
inline constexpr std::string_view kLogIndexes = R"(
    BEGIN;
    CREATE INDEX IF NOT EXISTS fodrik_food_date ON FoodLogEntries (Date, Deleted);
    CREATE INDEX IF NOT EXISTS fodrik_food_entry ON FoodLogEntries (FoodUniqueId, Deleted, Date);
    CREATE INDEX IF NOT EXISTS fodrik_weight_date ON RecordedWeights (Date) WHERE Deleted + 0 = 0;
    CREATE INDEX IF NOT EXISTS fodrik_exercise_date ON ExerciseLogEntries (Date) WHERE Deleted + 0 = 0;
    CREATE TABLE IF NOT EXISTS fodrik_meal_totals AS
      SELECT Date, MealType, SUM(Calories) as meal_total
      FROM FoodLogEntries NOT INDEXED
      WHERE Deleted = 0
      GROUP BY Date, MealType;
    COMMIT;)";

// Whether kLogIndexes went in; a copy without them answers the same, slower.
Result<bool> logIndexed(const Database& db);

}  // namespace fodrik::database
