// Eating patterns and streaks: the most frequent foods, the largest meals,
// meals and nutrition by weekday, and runs of logged days.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "common/meals.h"
#include "database/columns.h"
#include "database/daily_totals.h"
#include "database/eating_patterns.h"
#include "database/log_indexes.h"

namespace fodrik::database {

namespace {

// Current and longest run of consecutive day numbers in `days` (newest first).
// The current run counts only when its newest day is today or yesterday.
std::pair<std::int64_t, std::int64_t> runs(const std::vector<std::int64_t>& days, std::int64_t today) {
  if (days.empty()) return {0, 0};
  std::int64_t current = 0;
  if (days.front() >= today - 1) {
    current = 1;
    for (std::size_t i = 1; i < days.size() && days[i] == days[i - 1] - 1; ++i) ++current;
  }
  std::int64_t longest = 1, run = 1;
  for (std::size_t i = 1; i < days.size(); ++i) {
    run = days[i] == days[i - 1] - 1 ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return {current, longest};
}

Result<std::vector<std::int64_t>> distinctDays(const Database& db, std::string_view sql) {
  std::vector<std::int64_t> days;
  auto r = db.query(sql, {}, [&](const Row& row) {
    Columns col(row);
    days.push_back(col.int64(0));
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  return days;
}

// Day averages by weekday, over the daily food totals.
constexpr std::string_view kWeekdayHead = R"(
    SELECT strftime('%w', datetime(Date * 86400 + 978307200, 'unixepoch')) as dow,
           COUNT(DISTINCT Date) as count,
           COALESCE(AVG(daily_calories), 0) as avg_calories,
           COALESCE(AVG(daily_protein), 0) as avg_protein,
           COALESCE(AVG(daily_carbs), 0) as avg_carbs,
           COALESCE(AVG(daily_fat), 0) as avg_fat
    FROM)";
constexpr std::string_view kWeekdayTail = R"(
    GROUP BY dow
    ORDER BY dow)";

}  // namespace

Result<std::vector<FoodFrequency>> GetFoodFrequency(const Database& db, std::int64_t days, std::int64_t limit,
                                                    TimePoint now) {
  // The inner statement collapses ActiveFoods rows that repeat an identifier
  // with the same name, so a food's entries are not counted twice. The sums
  // add a food's entries in stored order, which walking the date index would
  // change (and so the last digits): the index only finds the window's rows,
  // which are then read by rowid, in stored order.
  static constexpr std::string_view kSql = R"(
    SELECT a.Name, COUNT(*) as count,
           COALESCE(AVG(f.Calories), 0) as avg_calories,
           COALESCE(SUM(f.Calories), 0) as total_calories
    FROM FoodLogEntries f NOT INDEXED
    LEFT JOIN (SELECT UniqueId, Name, MIN(ROWID) as min_rowid FROM ActiveFoods GROUP BY UniqueId, Name) a
      ON f.FoodUniqueId = a.UniqueId
    WHERE f.rowid IN (SELECT rowid FROM FoodLogEntries WHERE Date BETWEEN ?1 AND ?2 AND Deleted = 0)
      AND f.Date BETWEEN ?1 AND ?2 AND f.Deleted = 0
    GROUP BY f.FoodUniqueId, a.Name
    ORDER BY count DESC
    LIMIT ?3)";
  const auto today = Today(now);
  std::vector<FoodFrequency> out;
  auto r = db.query(kSql, {WindowStart(today, days), today, limit}, [&](const Row& row) {
    Columns col(row);
    out.push_back(FoodFrequency{.food_name = row.text(0).value_or("Unknown Food"),
                                .count = col.int64(1),
                                .total_days = days,
                                .avg_calories_per_serving = col.real(2),
                                .total_calories = col.real(3)});
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<TopMeal>> GetTopMeals(const Database& db, std::int64_t limit) {
  // The whole log is grouped: a scan is faster than walking the date index.
  // Our copy holds these totals already, added up by the same statement and
  // stored in its order, so ties rank alike.
  static constexpr std::string_view kMealsSql = R"(
    SELECT Date, MealType, SUM(Calories) as meal_total
    FROM FoodLogEntries NOT INDEXED
    WHERE Deleted = 0
    GROUP BY Date, MealType
    ORDER BY meal_total DESC
    LIMIT ?)";
  static constexpr std::string_view kStoredMealsSql = R"(
    SELECT Date, MealType, meal_total FROM fodrik_meal_totals
    ORDER BY meal_total DESC
    LIMIT ?)";
  // The foods of all the meals at once, `?` listing them as [day, meal code]
  // pairs in rank order. Within a meal the rows reach the (stable) sort in
  // stored order, as when each meal was read by itself, so equal calories keep
  // their order; the first two columns are read as that per-meal statement
  // read them.
  static constexpr std::string_view kFoodsSql = R"(
    SELECT COALESCE(a.Name, 'Unknown'), f.Calories, m.key
    FROM json_each(?) m
    JOIN FoodLogEntries f ON f.Date = json_extract(m.value, '$[0]') AND f.MealType = json_extract(m.value, '$[1]')
    LEFT JOIN ActiveFoods a ON f.FoodUniqueId = a.UniqueId
    WHERE f.Deleted = 0
    ORDER BY m.key, f.Calories DESC)";
  struct Meal {
    std::int64_t day = 0;
    std::int64_t code = 0;
    double calories = 0;
  };
  auto indexed = logIndexed(db);
  if (!indexed) return std::unexpected(indexed.error());
  std::vector<Meal> meals;
  auto r = db.query(*indexed ? kStoredMealsSql : kMealsSql, {limit}, [&](const Row& row) {
    Columns col(row);
    meals.push_back({.day = col.int64(0), .code = col.int64(1), .calories = col.real(2)});
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  if (meals.empty()) return std::vector<TopMeal>{};

  std::vector<TopMeal> out;
  out.reserve(meals.size());
  std::string keys = "[";
  for (const auto& m : meals) {
    out.push_back(TopMeal{
        .date = DateFromDays(m.day), .meal_type = std::string(MealName(m.code)), .calories = m.calories, .foods = {}});
    if (keys.size() > 1) keys += ',';
    keys += "[" + std::to_string(m.day) + "," + std::to_string(m.code) + "]";
  }
  keys += "]";
  // Read after the meal list is complete: a statement holds its connection
  // until it is done.
  auto foods = db.query(kFoodsSql, {keys}, [&](const Row& row) {
    Columns col(row);
    const std::string name = col.text(0);
    char cal[64];
    std::snprintf(cal, sizeof cal, " (%.0f cal)", col.real(1));
    const auto rank = row.int64(2).value_or(-1);
    if (auto ok = col.status(); !ok) return ok;
    if (rank < 0 || rank >= std::ssize(out)) return Result<void>(fail("meal rank out of range"));
    out[static_cast<std::size_t>(rank)].foods.push_back(name + cal);
    return Result<void>{};
  });
  if (!foods) return std::unexpected(foods.error());
  return out;
}

Result<MealPatterns> GetMealPatterns(const Database& db, std::int64_t days, TimePoint now) {
  static constexpr std::string_view kSql = R"(
    SELECT MealType, COUNT(DISTINCT Date) as days_with_meal, COALESCE(AVG(meal_cals), 0) as avg_cals
    FROM (SELECT Date, MealType, SUM(COALESCE(Calories, 0)) as meal_cals
          FROM FoodLogEntries
          WHERE Date >= ? AND Date <= ? AND Deleted = 0
          GROUP BY Date, MealType)
    GROUP BY MealType)";
  static constexpr std::string_view kDaysSql = R"(
    SELECT COUNT(DISTINCT Date) FROM FoodLogEntries WHERE Date >= ? AND Date <= ? AND Deleted = 0)";
  const auto today = Today(now);
  const auto first = WindowStart(today, days);
  MealPatterns p{.start_date = DateFromDays(first), .end_date = DateFromDays(today)};
  struct Slot {
    std::int64_t* days;
    double* avg;
  };
  const Slot slots[] = {{&p.breakfast_days, &p.avg_breakfast_calories},
                        {&p.lunch_days, &p.avg_lunch_calories},
                        {&p.dinner_days, &p.avg_dinner_calories},
                        {&p.snack_days, &p.avg_snack_calories}};
  auto r = db.query(kSql, {first, today}, [&](const Row& row) {
    Columns col(row);
    const auto code = col.int64(0);
    const auto count = col.int64(1);
    const auto avg = col.real(2);
    if (code >= 0 && code < 4) {  // other codes are no meal of the four
      *slots[code].days = count;
      *slots[code].avg = avg;
    }
    return col.status();
  });
  if (!r) return std::unexpected(r.error());
  // Only a count for the summary line; a failure leaves it at 0.
  (void)db.queryFirst(kDaysSql, {first, today},
                      [&](const Row& row) { p.total_days_analyzed = row.int64(0).value_or(0); });
  return p;
}

Result<std::vector<DayOfWeekPattern>> GetDayOfWeekPatterns(const Database& db, std::int64_t weeks, TimePoint now) {
  // The weekday is that of the day number's UTC date (978307200 is
  // 2001-01-01T00:00:00Z), the way the log numbers its days.
  static constexpr std::string_view kSql = kJoinedSql<kWeekdayHead, kDailyFoodTotals, kWeekdayTail>;
  static constexpr std::string_view kExerciseSql = R"(
    SELECT COALESCE(AVG(daily_exercise), 0)
    FROM (SELECT Date, SUM(COALESCE(CaloriesBurned, 0)) as daily_exercise
          FROM ExerciseLogEntries
          WHERE Date BETWEEN ? AND ? AND Deleted = 0 AND Deleted + 0 = 0
            AND strftime('%w', datetime(Date * 86400 + 978307200, 'unixepoch')) = ?
          GROUP BY Date))";
  // The weigh-in index finds the rows; they are read by rowid, so they are
  // averaged in stored order (see log_indexes.h).
  static constexpr std::string_view kWeightSql = R"(
    SELECT AVG(Weight) FROM RecordedWeights
    WHERE rowid IN (SELECT rowid FROM RecordedWeights WHERE Date BETWEEN ?1 AND ?2 AND Deleted + 0 = 0)
      AND Date BETWEEN ?1 AND ?2 AND Deleted = 0
      AND strftime('%w', datetime(Date * 86400 + 978307200, 'unixepoch')) = ?3)";
  static constexpr std::array<std::string_view, 7> kNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
  std::int64_t days = 0;
  if (__builtin_mul_overflow(weeks, 7, &days))
    days = weeks < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  const auto today = Today(now);
  const auto first = WindowStart(today, days);

  struct Weekday {
    std::string digit;
    DayOfWeekPattern pattern;
  };
  std::vector<Weekday> rows;
  auto r = db.query(kSql, {first, today}, [&](const Row& row) {
    Columns col(row);
    Weekday w{.digit = row.text(0).value_or(""), .pattern = {}};
    auto& p = w.pattern;
    // strftime gives one digit; no digit (a date SQLite cannot show) reads as 0.
    p.day_number = w.digit.size() == 1 && w.digit[0] >= '0' && w.digit[0] <= '6' ? w.digit[0] - '0' : 0;
    p.day_of_week = std::string(kNames[static_cast<std::size_t>(p.day_number)]);
    p.count = col.int64(1);
    p.avg_calories = col.real(2);
    p.avg_protein_g = col.real(3);
    p.avg_carbohydrates_g = col.real(4);
    p.avg_fat_g = col.real(5);
    rows.push_back(std::move(w));
    return col.status();
  });
  if (!r) return std::unexpected(r.error());

  // Exercise and weight are extras: a failure leaves them out.
  std::vector<DayOfWeekPattern> out;
  out.reserve(rows.size());
  for (auto& [digit, p] : rows) {
    (void)db.queryFirst(kExerciseSql, {first, today, digit},
                        [&](const Row& row) { p.avg_exercise_calories = row.real(0).value_or(0); });
    p.avg_net_calories = p.avg_calories - p.avg_exercise_calories;
    (void)db.queryFirst(kWeightSql, {first, today, digit},
                        [&](const Row& row) { p.avg_weight_lbs = row.real(0).value_or(0); });
    out.push_back(std::move(p));
  }
  return out;
}

Result<Streaks> GetStreaks(const Database& db, TimePoint now) {
  static constexpr std::string_view kFoodSql = R"(
    SELECT DISTINCT Date FROM FoodLogEntries WHERE Deleted = 0 ORDER BY Date DESC)";
  // The days of the meal totals are the days with a live entry, fewer rows.
  static constexpr std::string_view kStoredFoodSql = R"(
    SELECT DISTINCT Date FROM fodrik_meal_totals ORDER BY Date DESC)";
  static constexpr std::string_view kWeightSql = R"(
    SELECT DISTINCT Date FROM RecordedWeights WHERE Deleted = 0 AND Deleted + 0 = 0 ORDER BY Date DESC)";
  const auto today = Today(now);
  Streaks s;
  auto indexed = logIndexed(db);
  if (!indexed) return std::unexpected(indexed.error());
  auto food = distinctDays(db, *indexed ? kStoredFoodSql : kFoodSql);
  if (!food) return std::unexpected(food.error());
  if (!food->empty()) s.last_logged_date = DateFromDays(food->front());
  std::tie(s.current_logging_streak, s.longest_logging_streak) = runs(*food, today);
  auto weights = distinctDays(db, kWeightSql);
  if (!weights) return std::unexpected(weights.error());
  std::tie(s.current_weight_streak, s.longest_weight_streak) = runs(*weights, today);
  return s;
}

}  // namespace fodrik::database
