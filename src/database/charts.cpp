/*
 * Runs one query over the daily food totals between two days and turns its rows into DayFood
 * values, or passes on the query's error.
 */
#include "database/charts.h"

#include "database/columns.h"
#include "database/daily_totals.h"
#include "database/joined_sql.h"

namespace fodrik::database {

Result<std::vector<DayFood>> DailyFood(const Database& db, std::int64_t first, std::int64_t last) {
  static constexpr std::string_view kHead = "SELECT Date, daily_calories, daily_protein, daily_carbs, daily_fat FROM ";
  static constexpr std::string_view kTail = " ORDER BY Date";
  std::vector<DayFood> out;
  auto r = db.query(kJoinedSql<kHead, kDailyFoodTotals, kTail>, {first, last}, [&](const Row& row) {
    Columns col(row);
    // Columns are read by position, so kHead's SELECT list and DayFood's fields must keep this
    // order.
    out.push_back({col.int64(0), col.real(1), col.real(2), col.real(3), col.real(4)});
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace fodrik::database
