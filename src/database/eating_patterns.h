#pragma once
// Eating patterns and streaks over the log database: food frequency, top
// meals, meal timing, day-of-week averages and logging streaks. Windows run
// as in energy_balance.h; only live rows (Deleted = 0) count.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/dates.h"
#include "database/sqlite.h"
#include "record/record.h"

namespace fodrik::database {

// ---- Eating patterns and streaks --------------------------------------------

struct FoodFrequency {
  std::string food_name;  // "Unknown Food" when the food has no ActiveFoods row
  std::int64_t count = 0;
  std::int64_t total_days = 0;  // the window's `days`, the same in every row
  double avg_calories_per_serving = 0;
  double total_calories = 0;
};
constexpr auto describe(std::type_identity<FoodFrequency>) {
  using namespace record;
  using T = FoodFrequency;
  return std::tuple{field("food_name", &T::food_name), field("count", &T::count), field("total_days", &T::total_days),
                    field("avg_calories_per_serving", &T::avg_calories_per_serving),
                    field("total_calories", &T::total_calories)};
}

// One meal: the entries of one date and meal type.
struct TopMeal {
  std::string date;
  std::string meal_type;
  double calories = 0;
  std::vector<std::string> foods;  // "Pizza (612 cal)", highest first
};
constexpr auto describe(std::type_identity<TopMeal>) {
  using namespace record;
  using T = TopMeal;
  return std::tuple{field("date", &T::date), field("meal_type", &T::meal_type), field("calories", &T::calories),
                    field("foods", &T::foods)};
}

struct MealPatterns {
  std::string start_date;
  std::string end_date;
  std::int64_t breakfast_days = 0;
  std::int64_t lunch_days = 0;
  std::int64_t dinner_days = 0;
  std::int64_t snack_days = 0;
  double avg_breakfast_calories = 0;  // over the days the meal was logged
  double avg_lunch_calories = 0;
  double avg_dinner_calories = 0;
  double avg_snack_calories = 0;
  std::int64_t total_days_analyzed = 0;
};
constexpr auto describe(std::type_identity<MealPatterns>) {
  using namespace record;
  using T = MealPatterns;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("breakfast_days", &T::breakfast_days),
                    field("lunch_days", &T::lunch_days),
                    field("dinner_days", &T::dinner_days),
                    field("snack_days", &T::snack_days),
                    field("avg_breakfast_calories", &T::avg_breakfast_calories),
                    field("avg_lunch_calories", &T::avg_lunch_calories),
                    field("avg_dinner_calories", &T::avg_dinner_calories),
                    field("avg_snack_calories", &T::avg_snack_calories),
                    field("total_days_analyzed", &T::total_days_analyzed)};
}

struct DayOfWeekPattern {
  std::string day_of_week;
  std::int64_t day_number = 0;  // 0 = Sunday
  std::int64_t count = 0;       // logged days on that weekday
  double avg_calories = 0;
  double avg_exercise_calories = 0;
  double avg_net_calories = 0;
  double avg_protein_g = 0;
  double avg_carbohydrates_g = 0;
  double avg_fat_g = 0;
  double avg_weight_lbs = 0;
};
constexpr auto describe(std::type_identity<DayOfWeekPattern>) {
  using namespace record;
  using T = DayOfWeekPattern;
  return std::tuple{field("day_of_week", &T::day_of_week),
                    field("day_number", &T::day_number),
                    field("count", &T::count),
                    field("avg_calories", &T::avg_calories),
                    field("avg_exercise_calories", &T::avg_exercise_calories),
                    field("avg_net_calories", &T::avg_net_calories),
                    field("avg_protein_g", &T::avg_protein_g),
                    field("avg_carbohydrates_g", &T::avg_carbohydrates_g),
                    field("avg_fat_g", &T::avg_fat_g),
                    field("avg_weight_lbs", &T::avg_weight_lbs, OmitEmpty)};
}

struct Streaks {
  std::int64_t current_logging_streak = 0;
  std::int64_t longest_logging_streak = 0;
  std::int64_t current_weight_streak = 0;
  std::int64_t longest_weight_streak = 0;
  std::string last_logged_date;  // "" when nothing is logged
};
constexpr auto describe(std::type_identity<Streaks>) {
  using namespace record;
  using T = Streaks;
  return std::tuple{field("current_logging_streak", &T::current_logging_streak),
                    field("longest_logging_streak", &T::longest_logging_streak),
                    field("current_weight_streak", &T::current_weight_streak),
                    field("longest_weight_streak", &T::longest_weight_streak),
                    field("last_logged_date", &T::last_logged_date)};
}

// Foods by number of entries in the window, most first. `days` is used as
// given; a negative `limit` means no limit.
Result<std::vector<FoodFrequency>> GetFoodFrequency(const Database& db, std::int64_t days, std::int64_t limit,
                                                    TimePoint now);

// The `limit` meals with the highest calorie totals over the whole log.
Result<std::vector<TopMeal>> GetTopMeals(const Database& db, std::int64_t limit);

Result<MealPatterns> GetMealPatterns(const Database& db, std::int64_t days, TimePoint now);

// Day averages per weekday over today - 7 * weeks to today, Sunday first.
// The weekday is that of the day number's UTC date, so west of UTC a day is
// counted under the weekday after its local one.
Result<std::vector<DayOfWeekPattern>> GetDayOfWeekPatterns(const Database& db, std::int64_t weeks, TimePoint now);

// Runs of consecutive logged days and weigh-in days. A current run counts
// only while its newest day is today or yesterday.
Result<Streaks> GetStreaks(const Database& db, TimePoint now);

}  // namespace fodrik::database
