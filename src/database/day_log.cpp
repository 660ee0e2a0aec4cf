// Day log and lookups: the day's food and exercise, weigh-ins, the food
// history search, matching foods per day and meal, and the goal settings.
#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

#include "common/meals.h"
#include "database/columns.h"
#include "database/day_log.h"
#include "database/joined_sql.h"
#include "database/log_indexes.h"

namespace fodrik::database {

namespace {

// Leading decimal number ("180.5 lbs" -> 180.5); 0 when the text does not
// begin with one.
double leadingDecimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is consumed here and applied at the end, because std::from_chars refuses a leading
  // '+'.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const std::size_t start = i;
  auto isDigit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  bool digits = false;
  for (; isDigit(); ++i) digits = true;
  if (i < s.size() && s[i] == '.')
    for (++i; isDigit(); ++i) digits = true;
  // A sign or a point alone is no number, while ".5" and "5." both are: one digit on either side
  // is enough.
  if (!digits) return 0;
  double v = 0;
  // Fixed notation only: "1e5" is 1 followed by text, not 100000.
  if (std::from_chars(s.data() + start, s.data() + i, v, std::chars_format::fixed).ec != std::errc{}) return 0;
  return negative ? -v : v;
}

// Digits up to the first character that is not one ("1850.5" -> 1850).
std::int64_t leadingWhole(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::int64_t v = 0;
  // An empty run of digits and a value too large for 64 bits both end up here as 0. So does "-5",
  // since a sign is not a digit.
  if (std::from_chars(s.data(), s.data() + i, v).ec != std::errc{}) return 0;
  return v;
}

std::string planName(const std::string& code) {
  if (code == "0") return "Maintain";
  if (code == "1") return "Lose 0.5 lb/week";
  if (code == "2") return "Lose 1 lb/week";
  if (code == "3") return "Lose 1.5 lbs/week";
  if (code == "4") return "Lose 2 lbs/week";
  // A code outside the table is passed through as stored, so an unfamiliar plan still reaches the
  // caller.
  return code;
}

}  // namespace

DailySummary Summarize(const std::vector<FoodLogEntry>& entries, const std::vector<ExerciseLogEntry>& exercises) {
  DailySummary s;
  for (const auto& e : entries) {
    s.total_calories += e.calories;
    s.total_fat_g += e.fat_g;
    s.total_protein_g += e.protein_g;
    s.total_carbohydrates_g += e.carbohydrates_g;
    s.total_fiber_g += e.fiber_g;
    s.total_sodium_mg += e.sodium_mg;
  }
  for (const auto& x : exercises) s.exercise_calories += x.calories_burnt;
  // Has to follow both loops, as it reads their finished totals. 1800 eaten and 300 burned give
  // 1500; the result goes negative when exercise outweighs food.
  s.net_calories = s.total_calories - s.exercise_calories;
  return s;
}

Result<std::vector<FoodLogEntry>> GetFoodLogForDate(const Database& db, LocalDay date) {
  // The LEFT JOIN keeps entries whose food has no ActiveFoods row. Columns wrapped in COALESCE
  // tolerate NULL; date, meal, quantity, unit and calories are not wrapped, so a NULL there fails
  // the query. hex() of a NULL identifier gives "", not NULL, and so passes.
  static constexpr std::string_view kSql = R"(
    SELECT f.Date, f.MealType, COALESCE(a.Name, 'Unknown Food'), lower(hex(f.FoodUniqueId)),
           f.Quantity, f.MeasureName, f.Calories,
           COALESCE(f.Fat, 0), COALESCE(f.Protein, 0), COALESCE(f.Carbohydrates, 0),
           COALESCE(f.SaturatedFat, 0), COALESCE(f.Fiber, 0), COALESCE(f.Sugars, 0),
           COALESCE(f.Cholesterol, 0), COALESCE(f.Sodium, 0), hex(f.UniqueId)
    FROM FoodLogEntries f
    LEFT JOIN ActiveFoods a ON f.FoodUniqueId = a.UniqueId
    WHERE f.Date = ? AND f.Deleted = 0
    ORDER BY f.MealType, f.EntryOrder)";
  // Logs without entry identifiers still pass the download check; their
  // entries then carry none.
  static const std::string kSqlWithoutIds = [] {
    std::string sql(kSql);
    // Matches only the entry's own identifier: in the food's, "f." is followed by "Food". Putting
    // '' in its place keeps the column count, so index 15 below reads a non-NULL empty text in
    // either statement.
    constexpr std::string_view id = "hex(f.UniqueId)";
    return sql.replace(sql.find(id), id.size(), "''");
  }();
  // Asked before the query is chosen, because naming an absent column would make the whole
  // statement fail to prepare.
  auto withIds = db.hasColumn("FoodLogEntries", "UniqueId");
  if (!withIds) return std::unexpected(withIds.error());
  std::vector<FoodLogEntry> out;
  auto r = db.query(*withIds ? kSql : kSqlWithoutIds, {DaysSinceEpoch(date)}, [&](const Row& row) {
    // Made anew for each row, so an error it records belongs to that row alone.
    Columns c(row);
    out.push_back(FoodLogEntry{
        .date = DateFromDays(c.int64(0)),
        .meal_type = std::string(MealName(c.int64(1))),
        .name = c.text(2),
        .food_unique_id = c.text(3),
        .quantity = c.real(4),
        .units = c.text(5),
        .calories = c.real(6),
        .fat_g = c.real(7),
        .protein_g = c.real(8),
        .carbohydrates_g = c.real(9),
        .saturated_fat_g = c.real(10),
        .fiber_g = c.real(11),
        .sugars_g = c.real(12),
        .cholesterol_mg = c.real(13),
        .sodium_mg = c.real(14),
        .entry_uuid = c.text(15),
    });
    // The entry is already in `out` by now, with zeros or empty text for any NULL. That does no
    // harm, since a failed status fails the query and `out` is then never returned.
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<ExerciseLogEntry>> GetExerciseLogForDate(const Database& db, LocalDay date) {
  // Only the name has a substitute for NULL; a row without minutes or calories fails the query
  // instead of being reported as 0.
  static constexpr std::string_view kSql = R"(
    SELECT e.Date, COALESCE(e.ExerciseName, 'Exercise'), e.Minutes, e.CaloriesBurned
    FROM ExerciseLogEntries e
    WHERE e.Date = ? AND e.Deleted = 0
    ORDER BY e.Date)";
  std::vector<ExerciseLogEntry> out;
  auto r = db.query(kSql, {DaysSinceEpoch(date)}, [&](const Row& row) {
    Columns c(row);
    out.push_back(ExerciseLogEntry{
        .date = DateFromDays(c.int64(0)),
        .name = c.text(1),
        .duration_minutes = c.real(2),
        .calories_burnt = c.real(3),
    });
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The weigh-in index finds the newest (see log_indexes.h); weigh-ins of one
// day come in stored order, as the table always answered.
Result<std::vector<WeightEntry>> GetWeightHistory(const Database& db, std::int64_t limit) {
  // "Deleted + 0 = 0" repeats the filter beside it for the index's sake and leaves the result
  // unchanged. SQLite reads a negative LIMIT as no limit, so a caller wanting a bound must pass a
  // non-negative one.
  static constexpr std::string_view kSql = R"(
    SELECT Date, Weight, LastUpdated FROM RecordedWeights
    WHERE Deleted = 0 AND Deleted + 0 = 0
    ORDER BY Date DESC, rowid
    LIMIT ?)";
  std::vector<WeightEntry> out;
  auto r = db.query(kSql, {limit}, [&](const Row& row) {
    Columns c(row);
    out.push_back(WeightEntry{.date = DateFromDays(c.int64(0)), .weight_lbs = c.real(1), .timestamp = c.int64(2)});
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

namespace {

// The food search, in the order the table always answered: the newest first,
// and among equal dates the stored order. Spelling that order out lets either
// index find the rows; the rows of one entry that a repeated food identifier
// joins stay in the order the join gives them, as before.
constexpr std::string_view kSearchHead = R"(
    SELECT f.Date, f.MealType, COALESCE(a.Name, 'Unknown Food'), lower(hex(f.FoodUniqueId)),
           f.Quantity, f.MeasureName, f.Calories
    FROM FoodLogEntries f )";
// SQLite refuses to prepare a statement whose INDEXED BY index is missing, so this clause and the
// next may be used only once logIndexed has confirmed the indexes.
constexpr std::string_view kByDate = "INDEXED BY fodrik_food_date";
constexpr std::string_view kByFood = "INDEXED BY fodrik_food_entry";
constexpr std::string_view kScanned = "NOT INDEXED";
// CROSS JOIN stops SQLite from reordering the tables, so the log stays the outer loop and the
// chosen index drives it. The IN list repeats the name test on FoodUniqueId, which gives the food
// index something to look up. ?1 appears twice but is bound once.
constexpr std::string_view kSearchTail = R"(
    CROSS JOIN ActiveFoods a ON f.FoodUniqueId = a.UniqueId
    WHERE a.Name LIKE ?1 AND f.Deleted = 0
      AND f.FoodUniqueId IN (SELECT UniqueId FROM ActiveFoods WHERE Name LIKE ?1)
    ORDER BY f.Date DESC, f.rowid
    LIMIT ?2)";

}  // namespace

// Runs one search with one of three access paths: a plain scan without the indexes, else a walk by
// date or a look-up by food, depending on how many entries match. Head and tail are shared by all
// three, so the choice affects speed, not which rows match or how they are sorted.
Result<std::vector<FoodSearchResult>> SearchFoods(const Database& db, std::string_view query, std::int64_t limit) {
  // A food logged this often is met within a few thousand rows walking back
  // from the newest day; a rarer one is cheaper to look up by food and sort.
  // Counting stops there.
  static constexpr std::string_view kCountSql = R"(
    SELECT COUNT(*) FROM (SELECT 1 FROM FoodLogEntries INDEXED BY fodrik_food_entry
                          WHERE FoodUniqueId IN (SELECT UniqueId FROM ActiveFoods WHERE Name LIKE ?1) AND Deleted = 0
                          LIMIT ?2))";
  constexpr std::int64_t kWalkDatesFrom = 4000;
  // An empty `query` becomes "%%", which matches every food that has a name.
  const std::string like = "%" + std::string(query) + "%";
  auto indexed = logIndexed(db);
  if (!indexed) return std::unexpected(indexed.error());
  std::string_view sql = kJoinedSql<kSearchHead, kScanned, kSearchTail>;
  if (*indexed) {
    // The inner LIMIT caps this at kWalkDatesFrom. 12,000 matching entries count as 4000 and take
    // the date walk; 3999 take the food index and a sort.
    std::int64_t rows = 0;
    auto counted =
        db.queryFirst(kCountSql, {like, kWalkDatesFrom}, [&](const Row& row) { rows = row.int64(0).value_or(0); });
    if (!counted) return std::unexpected(counted.error());
    sql = rows >= kWalkDatesFrom ? kJoinedSql<kSearchHead, kByDate, kSearchTail>
                                 : kJoinedSql<kSearchHead, kByFood, kSearchTail>;
  }
  std::vector<FoodSearchResult> out;
  auto r = db.query(sql, {like, limit}, [&](const Row& row) {
    Columns c(row);
    out.push_back(FoodSearchResult{
        .date = DateFromDays(c.int64(0)),
        .meal_type = std::string(MealName(c.int64(1))),
        .name = c.text(2),
        .food_unique_id = c.text(3),
        .quantity = c.real(4),
        .units = c.text(5),
        .calories = c.real(6),
    });
    return c.status();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<FoodCountByDateMealResult> CountFoodsByDateMeal(const Database& db, std::string_view pattern, LocalDay start,
                                                       LocalDay end) {
  // Groups by the stored meal code, so the rows of a day follow code order, not the order of the
  // meal names. A `start` after `end` selects nothing and leaves an empty result with a zero
  // summary.
  static constexpr std::string_view kSql = R"(
    SELECT f.Date, f.MealType, COUNT(*) as EntryCount
    FROM FoodLogEntries f
    JOIN ActiveFoods a ON f.FoodUniqueId = a.UniqueId
    WHERE a.Name LIKE ? AND f.Date >= ? AND f.Date <= ? AND f.Deleted = 0
    GROUP BY f.Date, f.MealType
    HAVING EntryCount > 0
    ORDER BY f.Date, f.MealType)";
  FoodCountByDateMealResult out{
      .pattern = std::string(pattern),
      .date_range = {.start = FormatDate(start), .end = FormatDate(end)},
      .results = {},
      .summary = {},
  };
  // A day has one row for each meal that matched, so days are collected as a set. Two entries at
  // one meal and one at another on the same day make two rows, total_entries 3 and total_days 1.
  std::set<std::int64_t> days;
  auto r = db.query(kSql, {pattern, DaysSinceEpoch(start), DaysSinceEpoch(end)}, [&](const Row& row) {
    Columns c(row);
    const auto day = c.int64(0);
    FoodCountByDateMeal item{.date = DateFromDays(day), .meal_type = std::string(MealName(c.int64(1))),
                             .count = c.int64(2)};
    if (auto ok = c.status(); !ok) return ok;
    days.insert(day);
    out.summary.total_entries += item.count;
    out.results.push_back(std::move(item));
    return Result<void>{};
  });
  if (!r) return std::unexpected(r.error());
  out.summary.total_days = std::ssize(days);
  return out;
}

Result<Goals> GetGoals(const Database& db) {
  // Reads the whole table, so a NULL name or value fails the call even in a row that none of the
  // settings below use.
  static constexpr std::string_view kSql = R"(SELECT Name, Value FROM Goals)";
  Goals g;
  auto r = db.query(kSql, {}, [&](const Row& row) {
    Columns c(row);
    const std::string name = c.text(0);
    const std::string value = c.text(1);
    if (auto ok = c.status(); !ok) return ok;
    // Names not listed are ignored, and if a name occurs twice the row read last wins. The text is
    // cut to its leading number: a goalWeight of "180.5 lbs" gives 180.5, a calorieOverride of
    // "1850.5" gives 1850.
    if (name == "plan") g.plan = planName(value);
    else if (name == "goalWeight") g.goal_weight_lbs = leadingDecimal(value);
    else if (name == "startWeight") g.start_weight_lbs = leadingDecimal(value);
    else if (name == "currentWeight") g.current_weight_lbs = leadingDecimal(value);
    else if (name == "heightInches") g.height_inches = leadingWhole(value);
    else if (name == "calorieOverride") g.calorie_budget = leadingWhole(value);
    return Result<void>{};
  });
  if (!r) return std::unexpected(r.error());
  return g;
}

Result<LogSpan> GetLogSpan(const Database& db) {
  static constexpr std::string_view kSql = R"(
    SELECT COUNT(*), MIN(Date), MAX(Date) FROM FoodLogEntries WHERE Deleted = 0)";
  LogSpan span;
  // An aggregate without GROUP BY yields one row even for an empty log: count 0, with NULL for
  // both dates. NULL is therefore a normal answer here, so the row is read directly rather than
  // through Columns, which would turn it into an error.
  auto r = db.queryFirst(kSql, {}, [&](const Row& row) {
    span.entries = row.int64(0).value_or(0);
    if (auto first = row.int64(1)) span.first = DateFromDays(*first);
    if (auto last = row.int64(2)) span.last = DateFromDays(*last);
  });
  if (!r) return std::unexpected(r.error());
  return span;
}

}  // namespace fodrik::database
