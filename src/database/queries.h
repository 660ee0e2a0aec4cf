#pragma once
// Query functions over the log database and the records they return. Each
// takes an open read-only handle from Client::GetData(); dates come and go as day
// numbers (dates.h) and only live rows (Deleted = 0) are read. Nothing here is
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
// LIKE pattern unescaped, so % and _ act as wildcards. limit <= 0 means 50.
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

// ---- Entries for the editing tools -----------------------------------------

// The account behind the log: ApplicationState's databaseUserId and username.
Result<std::int64_t> GetDatabaseUserId(const Database& db);
Result<std::string> GetUsername(const Database& db);

// One live food log entry as the editing tools need it.
struct LoggedEntry {
  std::string entryId;  // hex(UniqueId): 32 upper-case hex digits
  std::string foodName;  // "Unknown" when the food has no named ActiveFoods row (see foodKnown)
  double calories = 0;
  std::int64_t mealType = 0;
  std::int64_t day = 0;
  std::string foodId;  // hex(FoodUniqueId)
  double quantity = 0;
  double baseUnits = 0;
  // NULL reads as 0.
  double fat = 0, protein = 0, carbohydrates = 0, saturatedFat = 0, cholesterol = 0, sodium = 0, fiber = 0,
         sugars = 0;
  // Whether foodName is the food's own name: false when the food has no
  // ActiveFoods row (or one without a name) and foodName is the placeholder.
  bool foodKnown = false;
};

// The live entry whose hex(UniqueId) equals `key` (upper-case, as hex writes
// it). Fails when there is none.
Result<LoggedEntry> FindEntryById(const Database& db, std::string_view key);

// The live entry of `day` (of meal `mealType` when given) whose food name
// contains `name` literally, ignoring ASCII case, leaving out the entries in
// `exclude`: among them the first (by entry order) whose name is exactly
// `name` ignoring ASCII case, else the first. Fails when there is none.
Result<LoggedEntry> FindEntryByName(const Database& db, std::int64_t day, std::string_view name,
                                    std::optional<std::int64_t> mealType, const std::vector<std::string>& exclude);

// ---- Summaries and comparisons ----------------------------------------------

// One block of seven day numbers (day / 7) that has food logged. The dates
// are the first and last logged days, not the calendar bounds of the week.
struct WeeklySummary {
  std::string week_start;
  std::string week_end;
  double avg_calories = 0;
  double avg_protein_g = 0;
  double avg_carbohydrates_g = 0;
  double avg_fat_g = 0;
  double total_exercise_calories = 0;
  std::int64_t days_logged = 0;
  double start_weight_lbs = 0;
  double end_weight_lbs = 0;
  double weight_change_lbs = 0;
};
constexpr auto describe(std::type_identity<WeeklySummary>) {
  using namespace record;
  using T = WeeklySummary;
  return std::tuple{field("week_start", &T::week_start),
                    field("week_end", &T::week_end),
                    field("avg_calories", &T::avg_calories),
                    field("avg_protein_g", &T::avg_protein_g),
                    field("avg_carbohydrates_g", &T::avg_carbohydrates_g),
                    field("avg_fat_g", &T::avg_fat_g),
                    field("total_exercise_calories", &T::total_exercise_calories),
                    field("days_logged", &T::days_logged),
                    field("start_weight_lbs", &T::start_weight_lbs, OmitEmpty),
                    field("end_weight_lbs", &T::end_weight_lbs, OmitEmpty),
                    field("weight_change_lbs", &T::weight_change_lbs, OmitEmpty)};
}

struct MacroBreakdown {
  std::string start_date;
  std::string end_date;
  std::int64_t total_days = 0;
  double avg_calories = 0;
  double avg_protein_g = 0;
  double avg_carbohydrates_g = 0;
  double avg_fat_g = 0;
  double avg_fiber_g = 0;
  double avg_sodium_mg = 0;
  double protein_pct = 0;
  double carbohydrates_pct = 0;
  double fat_pct = 0;
};
constexpr auto describe(std::type_identity<MacroBreakdown>) {
  using namespace record;
  using T = MacroBreakdown;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("total_days", &T::total_days),
                    field("avg_calories", &T::avg_calories),
                    field("avg_protein_g", &T::avg_protein_g),
                    field("avg_carbohydrates_g", &T::avg_carbohydrates_g),
                    field("avg_fat_g", &T::avg_fat_g),
                    field("avg_fiber_g", &T::avg_fiber_g),
                    field("avg_sodium_mg", &T::avg_sodium_mg),
                    field("protein_pct", &T::protein_pct),
                    field("carbohydrates_pct", &T::carbohydrates_pct),
                    field("fat_pct", &T::fat_pct)};
}

// Totals of one exercise name.
struct ExerciseEntry {
  std::string name;
  double total_minutes = 0;
  double total_calories = 0;
  std::int64_t session_count = 0;
};
constexpr auto describe(std::type_identity<ExerciseEntry>) {
  using namespace record;
  using T = ExerciseEntry;
  return std::tuple{field("name", &T::name), field("total_minutes", &T::total_minutes),
                    field("total_calories", &T::total_calories), field("session_count", &T::session_count)};
}

struct ExerciseHistory {
  std::string start_date;
  std::string end_date;
  double total_calories_burned = 0;
  double total_minutes = 0;
  std::int64_t total_sessions = 0;
  std::vector<ExerciseEntry> by_exercise;
};
constexpr auto describe(std::type_identity<ExerciseHistory>) {
  using namespace record;
  using T = ExerciseHistory;
  return std::tuple{field("start_date", &T::start_date),         field("end_date", &T::end_date),
                    field("total_calories_burned", &T::total_calories_burned), field("total_minutes", &T::total_minutes),
                    field("total_sessions", &T::total_sessions), field("by_exercise", &T::by_exercise)};
}

struct PeriodStats {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  double avg_calories = 0;
  double avg_protein_g = 0;
  double avg_carbohydrates_g = 0;
  double avg_fat_g = 0;
  double avg_fiber_g = 0;
};
constexpr auto describe(std::type_identity<PeriodStats>) {
  using namespace record;
  using T = PeriodStats;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("avg_calories", &T::avg_calories),
                    field("avg_protein_g", &T::avg_protein_g),
                    field("avg_carbohydrates_g", &T::avg_carbohydrates_g),
                    field("avg_fat_g", &T::avg_fat_g),
                    field("avg_fiber_g", &T::avg_fiber_g)};
}

struct NutritionComparison {
  PeriodStats period_a;
  PeriodStats period_b;
  PeriodStats differences;          // B - A
  PeriodStats percent_differences;  // (B - A) / A * 100, 0 where A is 0
};
constexpr auto describe(std::type_identity<NutritionComparison>) {
  using namespace record;
  using T = NutritionComparison;
  return std::tuple{field("period_a", &T::period_a), field("period_b", &T::period_b),
                    field("differences", &T::differences), field("percent_differences", &T::percent_differences)};
}

// The most recent `weeks` weeks that have food logged, newest first, with
// their exercise and weight change. weeks < 1 means 4.
Result<std::vector<WeeklySummary>> GetWeeklySummaries(const Database& db, std::int64_t weeks);

// Day averages over the logged days from `start` to `end`, and the energy
// shares of protein, carbohydrate and fat.
Result<MacroBreakdown> GetMacroBreakdown(const Database& db, LocalDay start, LocalDay end);

// Exercise from today - days to today, both included. days <= 0 means 30.
Result<ExerciseHistory> GetExerciseHistory(const Database& db, std::int64_t days, TimePoint now);

// Day averages of two periods and their differences; period A is read first.
Result<NutritionComparison> GetNutritionComparison(const Database& db, LocalDay startA, LocalDay endA,
                                                   LocalDay startB, LocalDay endB);

}  // namespace fodrik::database
