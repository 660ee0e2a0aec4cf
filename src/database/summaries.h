#pragma once
// Summaries over periods: weekly averages with weight change, the macro
// breakdown of a range, exercise history and the comparison of two ranges.
// Counts of days and weeks are used as given.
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
// their exercise and weight change.
Result<std::vector<WeeklySummary>> GetWeeklySummaries(const Database& db, std::int64_t weeks);

// Day averages over the logged days from `start` to `end`, and the energy
// shares of protein, carbohydrate and fat.
Result<MacroBreakdown> GetMacroBreakdown(const Database& db, LocalDay start, LocalDay end);

// Exercise from today - days to today, both included.
Result<ExerciseHistory> GetExerciseHistory(const Database& db, std::int64_t days, TimePoint now);

// Day averages of two periods and their differences; period A is read first.
Result<NutritionComparison> GetNutritionComparison(const Database& db, LocalDay startA, LocalDay endA,
                                                   LocalDay startB, LocalDay endB);

}  // namespace fodrik::database
