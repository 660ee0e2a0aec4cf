#include "database/weight_sources.h"

#include "database/columns.h"
#include "database/daily_totals.h"
#include "database/joined_sql.h"

namespace fodrik::database {

namespace {

// Day numbers run one a calendar day, so a range's numbers map back to dates
// by their distance from its first.
struct DayNumbers {
  LocalDay first;
  std::int64_t firstNumber;
  explicit DayNumbers(LocalDay f) : first(f), firstNumber(DaysSinceEpoch(f)) {}
  LocalDay dayOf(std::int64_t n) const { return first + std::chrono::days(n - firstNumber); }
};

constexpr std::string_view kCaloriesHead = R"(
    SELECT Date, daily_calories FROM)";
constexpr std::string_view kCaloriesTail = R"(
    ORDER BY Date)";

}  // namespace

Result<std::vector<DayWeighIn>> GetDailyWeighIns(const Database& db, LocalDay first, LocalDay last) {
  // "Deleted + 0 = 0" lets the weigh-in index find the range (see
  // log_indexes.h); rowid keeps a day's weigh-ins in stored order.
  static constexpr std::string_view kSql = R"(
    SELECT Date, Weight FROM RecordedWeights
    WHERE Date BETWEEN ? AND ? AND Deleted = 0 AND Deleted + 0 = 0
    ORDER BY Date, rowid)";
  const DayNumbers numbers(first);
  std::vector<DayWeighIn> out;
  auto r = db.query(kSql, {numbers.firstNumber, DaysSinceEpoch(last)}, [&](const Row& row) {
    Columns c(row);
    const LocalDay day = numbers.dayOf(c.int64(0));
    const double lbs = c.real(1);
    if (out.empty() || out.back().day != day) out.push_back({day, lbs});
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<DayCalories>> GetDailyCalories(const Database& db, LocalDay first, LocalDay last) {
  const DayNumbers numbers(first);
  std::vector<DayCalories> out;
  auto r = db.query(kJoinedSql<kCaloriesHead, kDailyFoodTotals, kCaloriesTail>,
                    {numbers.firstNumber, DaysSinceEpoch(last)}, [&](const Row& row) {
                      Columns c(row);
                      out.push_back({numbers.dayOf(c.int64(0)), c.real(1)});
                      return c.status();
                    });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace fodrik::database
