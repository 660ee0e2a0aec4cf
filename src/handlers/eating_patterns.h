/*
 * Pairs each plain struct with a describe overload that lists its fields as data: name, member
 * pointer and, for arguments, help text and default. The overloads take std::type_identity, so
 * they are chosen by type alone, without an instance. The structs initialise their numbers to 0;
 * the real defaults, such as 30 days, stand only in describe, so code that fills a struct by hand
 * must set them itself.
 */
#pragma once
// Argument and result records of the eating-pattern tools: get_food_frequency,
// get_top_meals, get_meal_patterns, get_day_of_week_patterns and get_streaks.
// get_meal_patterns and get_streaks answer with their database records.
#include <cstdint>
#include <vector>

#include "database/eating_patterns.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct FoodFrequencyArgs {
  std::int64_t days = 0;
  std::int64_t limit = 0;
};
constexpr auto describe(std::type_identity<FoodFrequencyArgs>) {
  using namespace record;
  // Neither default sets negativeToo, so a negative limit reaches the query, where it lifts the
  // limit.
  return std::tuple{
      field("days", &FoodFrequencyArgs::days, "Number of days to look back (default: 30)", Default{.value = 30}),
      field("limit", &FoodFrequencyArgs::limit, "Number of top foods to return (default: 20)", Default{.value = 20})};
}

struct FoodFrequencyResult {
  std::vector<database::FoodFrequency> foods;
};
constexpr auto describe(std::type_identity<FoodFrequencyResult>) {
  using namespace record;
  return std::tuple{field("foods", &FoodFrequencyResult::foods)};
}

struct TopMealsArgs {
  std::int64_t limit = 0;
};
constexpr auto describe(std::type_identity<TopMealsArgs>) {
  using namespace record;
  // With negativeToo set, a negative limit is replaced by 10 as well, so it can't be used to ask
  // for an unlimited list.
  return std::tuple{field("limit", &TopMealsArgs::limit, "Number of top meals to return (default 10)", Default{.value = 10, .negativeToo = true})};
}

struct TopMealsResult {
  std::vector<database::TopMeal> meals;
  // Equals the length of meals; TopMeals sets both from the same vector.
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<TopMealsResult>) {
  using namespace record;
  return std::tuple{field("meals", &TopMealsResult::meals), field("count", &TopMealsResult::count)};
}

struct MealPatternsArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<MealPatternsArgs>) {
  using namespace record;
  // A negative span also becomes 30 days here, unlike the days of FoodFrequencyArgs.
  return std::tuple{field("days", &MealPatternsArgs::days, "Number of days to analyze (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct DayOfWeekPatternsArgs {
  std::int64_t weeks = 0;
};
constexpr auto describe(std::type_identity<DayOfWeekPatternsArgs>) {
  using namespace record;
  return std::tuple{
      field("weeks", &DayOfWeekPatternsArgs::weeks, "Number of weeks to analyze (default: 12)", Default{.value = 12})};
}

struct DayOfWeekPatternsResult {
  std::vector<database::DayOfWeekPattern> patterns;
};
constexpr auto describe(std::type_identity<DayOfWeekPatternsResult>) {
  using namespace record;
  return std::tuple{field("patterns", &DayOfWeekPatternsResult::patterns)};
}

struct StreaksArgs {};
// The empty tuple says that get_streaks takes no arguments; the overload must still exist so that
// the type can be described like the others.
constexpr auto describe(std::type_identity<StreaksArgs>) { return std::tuple{}; }

// The family's tools in catalogue order.
std::span<const ToolRow> eatingPatternsTools();

}  // namespace fodrik::handlers
