// Summaries over periods: weekly averages with weight change, the macro
// breakdown of a range, exercise history and the comparison of two ranges.
// A day average is always over logged days, never over calendar days.
#include <limits>

#include "database/columns.h"
#include "database/daily_totals.h"
#include "database/summaries.h"

namespace fodrik::database {

namespace {

// The live exercise calories from `first` to `last`; 0 when there are none
// or the statement fails, since a week's summary is still worth showing.
double exerciseCalories(const Database& db, std::int64_t first, std::int64_t last) {
  // The exercise index finds the rows (see log_indexes.h); they are read by
  // rowid, so they are added up in stored order.
  static constexpr std::string_view kSql = R"(
    SELECT SUM(CaloriesBurned) FROM ExerciseLogEntries
    WHERE rowid IN (SELECT rowid FROM ExerciseLogEntries WHERE Date >= ?1 AND Date <= ?2 AND Deleted + 0 = 0)
      AND Date >= ?1 AND Date <= ?2 AND Deleted = 0)";
  double total = 0;
  (void)db.queryFirst(kSql, {first, last}, [&](const Row& r) { total = r.real(0).value_or(0); });
  return total;
}

// The first weigh-in on or after `day` (which may lie after the week) and the
// last on or before `lastDay` (which may lie before it). Failures leave them
// unset, like missing weigh-ins.
void weekWeights(const Database& db, std::int64_t day, std::int64_t lastDay, WeeklySummary& w) {
  const auto start = firstWeighInFrom(db, day);
  const auto end = lastWeighInUntil(db, lastDay);
  if (start) w.start_weight_lbs = *start;
  if (end) w.end_weight_lbs = *end;
  if (start && end) w.weight_change_lbs = *end - *start;
}

constexpr std::string_view kPeriodStatsHead = R"(
    SELECT COUNT(DISTINCT Date) as days,
           COALESCE(AVG(daily_calories), 0) as avg_calories,
           COALESCE(AVG(daily_protein), 0) as avg_protein,
           COALESCE(AVG(daily_carbs), 0) as avg_carbs,
           COALESCE(AVG(daily_fat), 0) as avg_fat,
           COALESCE(AVG(daily_fiber), 0) as avg_fiber
    FROM)";

Result<PeriodStats> getPeriodStats(const Database& db, LocalDay start, LocalDay end) {
  static constexpr std::string_view kSql = kJoinedSql<kPeriodStatsHead, kDailyFoodTotals>;
  const auto first = DaysSinceEpoch(start);
  const auto last = DaysSinceEpoch(end);
  PeriodStats p{.start_date = DateFromDays(first), .end_date = DateFromDays(last)};
  auto r = db.queryFirst(kSql, {first, last}, [&](const Row& row) {
    Columns c(row);
    p.days = c.int64(0);
    p.avg_calories = c.real(1);
    p.avg_protein_g = c.real(2);
    p.avg_carbohydrates_g = c.real(3);
    p.avg_fat_g = c.real(4);
    p.avg_fiber_g = c.real(5);
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return p;
}

double percentChange(double a, double b) { return a != 0 ? (b - a) / a * 100 : 0; }

}  // namespace

Result<std::vector<WeeklySummary>> GetWeeklySummaries(const Database& db, std::int64_t weeks) {
  static constexpr std::string_view kSql = R"(
    SELECT (f.Date / 7) as week_num,
           MIN(f.Date) as week_start,
           MAX(f.Date) as week_end,
           COALESCE(AVG(daily_cals), 0) as avg_cals,
           COALESCE(AVG(daily_protein), 0) as avg_protein,
           COALESCE(AVG(daily_carbs), 0) as avg_carbs,
           COALESCE(AVG(daily_fat), 0) as avg_fat,
           COUNT(DISTINCT f.Date) as days_logged
    FROM (SELECT Date,
                 SUM(COALESCE(Calories, 0)) as daily_cals,
                 SUM(COALESCE(Protein, 0)) as daily_protein,
                 SUM(COALESCE(Carbohydrates, 0)) as daily_carbs,
                 SUM(COALESCE(Fat, 0)) as daily_fat
          FROM FoodLogEntries
          WHERE Deleted = 0 AND Date >= ?
          GROUP BY Date) f
    GROUP BY (f.Date / 7)
    ORDER BY week_num DESC
    LIMIT ?)";
  // The newest weeks hold at most 13 days each (week 0 runs from day -6 to
  // day 6), all of them among the newest logged days: the days before those
  // cannot reach the answer.
  static constexpr std::string_view kFirstDaySql = R"(
    SELECT MIN(Date) FROM (SELECT DISTINCT Date FROM FoodLogEntries WHERE Deleted = 0 ORDER BY Date DESC LIMIT ?))";
  struct Week {
    std::int64_t first = 0, last = 0;
    WeeklySummary summary;
  };
  std::int64_t firstDay = std::numeric_limits<std::int64_t>::min();
  if (weeks >= 0 && weeks < std::numeric_limits<std::int64_t>::max() / 13) {
    auto bounded = db.queryFirst(kFirstDaySql, {weeks * 13}, [&](const Row& row) {
      if (auto day = row.int64(0)) firstDay = *day;
    });
    if (!bounded) return std::unexpected(bounded.error());
  }
  std::vector<Week> rows;
  auto r = db.query(kSql, {firstDay, weeks}, [&](const Row& row) {
    Columns c(row);
    Week w{.first = c.int64(1), .last = c.int64(2), .summary = {}};
    w.summary.avg_calories = c.real(3);
    w.summary.avg_protein_g = c.real(4);
    w.summary.avg_carbohydrates_g = c.real(5);
    w.summary.avg_fat_g = c.real(6);
    w.summary.days_logged = c.int64(7);
    rows.push_back(std::move(w));
    return c.status();
  });
  if (!r) return std::unexpected(r.error());

  // Per-week look-ups run after the main statement: a statement holds its
  // connection until it is done.
  std::vector<WeeklySummary> out;
  out.reserve(rows.size());
  for (auto& w : rows) {
    w.summary.week_start = DateFromDays(w.first);
    w.summary.week_end = DateFromDays(w.last);
    w.summary.total_exercise_calories = exerciseCalories(db, w.first, w.last);
    weekWeights(db, w.first, w.last, w.summary);
    out.push_back(std::move(w.summary));
  }
  return out;
}

Result<MacroBreakdown> GetMacroBreakdown(const Database& db, LocalDay start, LocalDay end) {
  // The day's calorie sum has no zero substituted: a day whose entries all
  // lack calories counts in total_days but not in avg_calories.
  static constexpr std::string_view kSql = R"(
    SELECT COUNT(DISTINCT Date) as days,
           COALESCE(AVG(daily_cals), 0) as avg_cals,
           COALESCE(AVG(daily_protein), 0) as avg_protein,
           COALESCE(AVG(daily_carbs), 0) as avg_carbs,
           COALESCE(AVG(daily_fat), 0) as avg_fat,
           COALESCE(AVG(daily_fiber), 0) as avg_fiber,
           COALESCE(AVG(daily_sodium), 0) as avg_sodium
    FROM (SELECT Date,
                 SUM(Calories) as daily_cals,
                 SUM(COALESCE(Protein, 0)) as daily_protein,
                 SUM(COALESCE(Carbohydrates, 0)) as daily_carbs,
                 SUM(COALESCE(Fat, 0)) as daily_fat,
                 SUM(COALESCE(Fiber, 0)) as daily_fiber,
                 SUM(COALESCE(Sodium, 0)) as daily_sodium
          FROM FoodLogEntries
          WHERE Date >= ? AND Date <= ? AND Deleted = 0
          GROUP BY Date))";
  MacroBreakdown m{.start_date = FormatDate(start), .end_date = FormatDate(end)};
  auto r = db.queryFirst(kSql, {DaysSinceEpoch(start), DaysSinceEpoch(end)}, [&](const Row& row) {
    Columns c(row);
    m.total_days = c.int64(0);
    m.avg_calories = c.real(1);
    m.avg_protein_g = c.real(2);
    m.avg_carbohydrates_g = c.real(3);
    m.avg_fat_g = c.real(4);
    m.avg_fiber_g = c.real(5);
    m.avg_sodium_mg = c.real(6);
    return c.status();
  });
  if (!r) return std::unexpected(r.error());

  // Energy shares from the macros alone (4, 4 and 9 kcal per gram); the
  // logged calories play no part.
  const double p = m.avg_protein_g * 4;
  const double c = m.avg_carbohydrates_g * 4;
  const double f = m.avg_fat_g * 9;
  const double total = (p + c) + f;
  if (total > 0) {
    m.protein_pct = p / total * 100;
    m.carbohydrates_pct = c / total * 100;
    m.fat_pct = f / total * 100;
  }
  return m;
}

Result<ExerciseHistory> GetExerciseHistory(const Database& db, std::int64_t days, TimePoint now) {
  static constexpr std::string_view kTotalsSql = R"(
    SELECT COALESCE(SUM(CaloriesBurned), 0), COALESCE(SUM(Minutes), 0), COUNT(*)
    FROM ExerciseLogEntries
    WHERE Date >= ? AND Date <= ? AND Deleted = 0)";
  // Rows without a name are shown as the day log shows them, "Exercise".
  static constexpr std::string_view kByNameSql = R"(
    SELECT COALESCE(ExerciseName, 'Exercise'), SUM(Minutes), SUM(CaloriesBurned), COUNT(*)
    FROM ExerciseLogEntries
    WHERE Date >= ? AND Date <= ? AND Deleted = 0
    GROUP BY COALESCE(ExerciseName, 'Exercise')
    ORDER BY SUM(CaloriesBurned) DESC)";
  const auto today = DaysSinceEpoch(now);
  const auto first = today - days;
  ExerciseHistory h{.start_date = DateFromDays(first), .end_date = DateFromDays(today), .by_exercise = {}};
  auto totals = db.queryFirst(kTotalsSql, {first, today}, [&](const Row& row) {
    Columns c(row);
    h.total_calories_burned = c.real(0);
    h.total_minutes = c.real(1);
    h.total_sessions = c.int64(2);
    return c.status();
  });
  if (!totals) return std::unexpected(totals.error());
  auto byName = db.query(kByNameSql, {first, today}, [&](const Row& row) {
    Columns c(row);
    h.by_exercise.push_back(ExerciseEntry{
        .name = c.text(0), .total_minutes = c.real(1), .total_calories = c.real(2), .session_count = c.int64(3)});
    return c.status();
  });
  if (!byName) return std::unexpected(byName.error());
  return h;
}

Result<NutritionComparison> GetNutritionComparison(const Database& db, LocalDay startA, LocalDay endA,
                                                   LocalDay startB, LocalDay endB) {
  auto a = getPeriodStats(db, startA, endA);
  if (!a) return std::unexpected(a.error());
  auto b = getPeriodStats(db, startB, endB);
  if (!b) return std::unexpected(b.error());
  NutritionComparison n{.period_a = *a, .period_b = *b, .differences = {}, .percent_differences = {}};
  auto& d = n.differences;
  auto& pct = n.percent_differences;
  d.avg_calories = b->avg_calories - a->avg_calories;
  d.avg_protein_g = b->avg_protein_g - a->avg_protein_g;
  d.avg_carbohydrates_g = b->avg_carbohydrates_g - a->avg_carbohydrates_g;
  d.avg_fat_g = b->avg_fat_g - a->avg_fat_g;
  d.avg_fiber_g = b->avg_fiber_g - a->avg_fiber_g;
  pct.avg_calories = percentChange(a->avg_calories, b->avg_calories);
  pct.avg_protein_g = percentChange(a->avg_protein_g, b->avg_protein_g);
  pct.avg_carbohydrates_g = percentChange(a->avg_carbohydrates_g, b->avg_carbohydrates_g);
  pct.avg_fat_g = percentChange(a->avg_fat_g, b->avg_fat_g);
  pct.avg_fiber_g = percentChange(a->avg_fiber_g, b->avg_fiber_g);
  return n;
}

}  // namespace fodrik::database
