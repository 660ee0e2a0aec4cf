#pragma once
// Queries of the day log and lookups: a day's entries and exercise, weigh-ins,
// food search and counts, goals, and the span of the log. Each takes an open
// read-only handle from Client::GetData(); dates come and go as day numbers
// (dates.h) and only live rows (Deleted = 0) are read. Nothing here is
// rounded: every number is the double or integer SQLite yields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/dates.h"
#include "database/sqlite.h"
#include "record/record.h"

namespace fodrik::database {

// ---- Day log and lookups ----------------------------------------------------

// One food log row.
struct FoodLogEntry {
  std::string date;
  std::string meal_type;
  std::string name;            // "Unknown Food" when the food has no ActiveFoods row
  std::string food_unique_id;  // 32 lower-case hex digits, "" when the entry has none
  double quantity = 0;
  std::string units;
  double calories = 0;
  double fat_g = 0;
  double protein_g = 0;
  double carbohydrates_g = 0;
  double saturated_fat_g = 0;
  double fiber_g = 0;
  double sugars_g = 0;
  double cholesterol_mg = 0;
  double sodium_mg = 0;
  std::string entry_uuid;  // the entry's own identifier, 32 upper-case hex digits; "" when it has none
};
constexpr auto describe(std::type_identity<FoodLogEntry>) {
  using namespace record;
  using T = FoodLogEntry;
  return std::tuple{field("date", &T::date),
                    field("meal_type", &T::meal_type),
                    field("name", &T::name),
                    field("food_unique_id", &T::food_unique_id, OmitEmpty),
                    field("quantity", &T::quantity),
                    field("units", &T::units),
                    field("calories", &T::calories),
                    field("fat_g", &T::fat_g),
                    field("protein_g", &T::protein_g),
                    field("carbohydrates_g", &T::carbohydrates_g),
                    field("saturated_fat_g", &T::saturated_fat_g),
                    field("fiber_g", &T::fiber_g),
                    field("sugars_g", &T::sugars_g),
                    field("cholesterol_mg", &T::cholesterol_mg),
                    field("sodium_mg", &T::sodium_mg),
                    field("entry_uuid", &T::entry_uuid, OmitEmpty,
                          "Identifier of this log entry, for delete_food_entry and update_food_entry")};
}

struct ExerciseLogEntry {
  std::string date;
  std::string name;  // "Exercise" when the row has no name
  double duration_minutes = 0;
  double calories_burnt = 0;
};
constexpr auto describe(std::type_identity<ExerciseLogEntry>) {
  using namespace record;
  using T = ExerciseLogEntry;
  return std::tuple{field("date", &T::date), field("name", &T::name), field("duration_minutes", &T::duration_minutes),
                    field("calories_burnt", &T::calories_burnt)};
}

// Totals of one day's log.
struct DailySummary {
  double total_calories = 0;
  double total_fat_g = 0;
  double total_protein_g = 0;
  double total_carbohydrates_g = 0;
  double total_fiber_g = 0;
  double total_sodium_mg = 0;
  double exercise_calories = 0;
  double net_calories = 0;  // food minus exercise
};
constexpr auto describe(std::type_identity<DailySummary>) {
  using namespace record;
  using T = DailySummary;
  return std::tuple{field("total_calories", &T::total_calories),
                    field("total_fat_g", &T::total_fat_g),
                    field("total_protein_g", &T::total_protein_g),
                    field("total_carbohydrates_g", &T::total_carbohydrates_g),
                    field("total_fiber_g", &T::total_fiber_g),
                    field("total_sodium_mg", &T::total_sodium_mg),
                    field("exercise_calories", &T::exercise_calories),
                    field("net_calories", &T::net_calories)};
}

// Totals of `entries` and `exercises`, added in list order. Saturated fat,
// sugars and cholesterol are not totalled.
DailySummary Summarize(const std::vector<FoodLogEntry>& entries, const std::vector<ExerciseLogEntry>& exercises);

struct WeightEntry {
  std::string date;
  double weight_lbs = 0;
  std::int64_t timestamp = 0;  // LastUpdated as stored
};
constexpr auto describe(std::type_identity<WeightEntry>) {
  using namespace record;
  using T = WeightEntry;
  return std::tuple{field("date", &T::date), field("weight_lbs", &T::weight_lbs), field("timestamp", &T::timestamp)};
}

// One search hit.
struct FoodSearchResult {
  std::string date;
  std::string meal_type;
  std::string name;
  std::string food_unique_id;
  double quantity = 0;
  std::string units;
  double calories = 0;
};
constexpr auto describe(std::type_identity<FoodSearchResult>) {
  using namespace record;
  using T = FoodSearchResult;
  return std::tuple{field("date", &T::date),
                    field("meal_type", &T::meal_type),
                    field("name", &T::name),
                    field("food_unique_id", &T::food_unique_id, OmitEmpty),
                    field("quantity", &T::quantity),
                    field("units", &T::units),
                    field("calories", &T::calories)};
}

struct FoodCountByDateMeal {
  std::string date;
  std::string meal_type;
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<FoodCountByDateMeal>) {
  using namespace record;
  using T = FoodCountByDateMeal;
  return std::tuple{field("date", &T::date), field("meal_type", &T::meal_type), field("count", &T::count)};
}

struct DateRange {
  std::string start;
  std::string end;
};
constexpr auto describe(std::type_identity<DateRange>) {
  using namespace record;
  return std::tuple{field("start", &DateRange::start), field("end", &DateRange::end)};
}

struct FoodCountSummary {
  std::int64_t total_days = 0;
  std::int64_t total_entries = 0;
};
constexpr auto describe(std::type_identity<FoodCountSummary>) {
  using namespace record;
  return std::tuple{field("total_days", &FoodCountSummary::total_days),
                    field("total_entries", &FoodCountSummary::total_entries)};
}

struct FoodCountByDateMealResult {
  std::string pattern;
  DateRange date_range;
  std::vector<FoodCountByDateMeal> results;
  FoodCountSummary summary;
};
constexpr auto describe(std::type_identity<FoodCountByDateMealResult>) {
  using namespace record;
  using T = FoodCountByDateMealResult;
  return std::tuple{field("pattern", &T::pattern), field("date_range", &T::date_range), field("results", &T::results),
                    field("summary", &T::summary)};
}

// The user's goal settings; zero or empty where the Goals row is absent.
struct Goals {
  std::int64_t calorie_budget = 0;
  double goal_weight_lbs = 0;
  double start_weight_lbs = 0;
  double current_weight_lbs = 0;
  std::int64_t height_inches = 0;
  std::string plan;
};
constexpr auto describe(std::type_identity<Goals>) {
  using namespace record;
  using T = Goals;
  return std::tuple{field("calorie_budget", &T::calorie_budget),   field("goal_weight_lbs", &T::goal_weight_lbs),
                    field("start_weight_lbs", &T::start_weight_lbs), field("current_weight_lbs", &T::current_weight_lbs),
                    field("height_inches", &T::height_inches),     field("plan", &T::plan)};
}

// The day's food entries by meal code, then entry order.
Result<std::vector<FoodLogEntry>> GetFoodLogForDate(const Database& db, LocalDay date);
Result<std::vector<ExerciseLogEntry>> GetExerciseLogForDate(const Database& db, LocalDay date);

// The `limit` most recent weigh-ins, newest first: a count of rows, not days.
Result<std::vector<WeightEntry>> GetWeightHistory(const Database& db, std::int64_t limit);

// Entries whose food name contains `query`, newest first. `query` goes into a
// LIKE pattern unescaped, so % and _ act as wildcards; at most `limit` of
// them.
Result<std::vector<FoodSearchResult>> SearchFoods(const Database& db, std::string_view query, std::int64_t limit);

// Entries per day and meal whose food name matches the LIKE `pattern` as
// given, from `start` to `end`, both included.
Result<FoodCountByDateMealResult> CountFoodsByDateMeal(const Database& db, std::string_view pattern, LocalDay start,
                                                       LocalDay end);

Result<Goals> GetGoals(const Database& db);

// What the log holds, for a person checking their setup.
struct LogSpan {
  std::int64_t entries = 0;  // live food entries
  std::string first, last;   // dates of the first and last of them; "" when none
};
Result<LogSpan> GetLogSpan(const Database& db);

}  // namespace fodrik::database
