#include "database/daily_totals.h"

#include "database/columns.h"

namespace fodrik::database {

namespace {

constexpr std::string_view kIntakeHead = R"(
    SELECT COUNT(DISTINCT Date), COALESCE(AVG(daily_calories), 0)
    FROM)";

}  // namespace

Result<DailyIntake> dailyIntake(const Database& db, std::int64_t first, std::int64_t last) {
  DailyIntake in;
  auto r = db.queryFirst(kJoinedSql<kIntakeHead, kDailyFoodTotals>, {first, last}, [&](const Row& row) {
    Columns col(row);
    in.days = col.int64(0);
    in.avgCalories = col.real(1);
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  return in;
}

double exerciseAverage(const Database& db, std::int64_t first, std::int64_t last) {
  // "Deleted + 0 = 0" lets the exercise index find the days (see
  // log_indexes.h); a day's rows still come in stored order.
  static constexpr std::string_view kSql = R"(
    SELECT COALESCE(AVG(daily_exercise), 0)
    FROM (SELECT Date, SUM(COALESCE(CaloriesBurned, 0)) as daily_exercise
          FROM ExerciseLogEntries
          WHERE Date BETWEEN ? AND ? AND Deleted = 0 AND Deleted + 0 = 0
          GROUP BY Date))";
  double avg = 0;
  (void)db.queryFirst(kSql, {first, last}, [&](const Row& r) { avg = r.real(0).value_or(0); });
  return avg;
}

// Both look-ups walk the weigh-in index (named by "Deleted + 0 = 0", see
// log_indexes.h). Of several weigh-ins on the day found, the first stored
// is taken, as the table always answered.
std::optional<double> firstWeighInFrom(const Database& db, std::int64_t day) {
  static constexpr std::string_view kSql = R"(
    SELECT Weight FROM RecordedWeights WHERE Date >= ? AND Deleted = 0 AND Deleted + 0 = 0
    ORDER BY Date, rowid LIMIT 1)";
  std::optional<double> w;
  (void)db.queryFirst(kSql, {day}, [&](const Row& r) { w = r.real(0); });
  return w;
}

std::optional<double> lastWeighInUntil(const Database& db, std::int64_t day) {
  static constexpr std::string_view kSql = R"(
    SELECT Weight FROM RecordedWeights WHERE Date <= ? AND Deleted = 0 AND Deleted + 0 = 0
    ORDER BY Date DESC, rowid LIMIT 1)";
  std::optional<double> w;
  (void)db.queryFirst(kSql, {day}, [&](const Row& r) { w = r.real(0); });
  return w;
}

}  // namespace fodrik::database
