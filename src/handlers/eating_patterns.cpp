// Tools of the eating patterns and streaks.
#include "handlers/log_query.h"
#include "handlers/eating_patterns.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

Result<FoodFrequencyResult> FoodFrequency(const Handler& h, const FoodFrequencyArgs& a) {
  // Only left-out values take the defaults; a negative limit means no limit.
  const auto days = a.days == 0 ? 30 : a.days;
  const auto limit = a.limit == 0 ? 20 : a.limit;
  auto foods = queryLog(h, "failed to get food frequency",
                        [&](const auto& db) { return database::GetFoodFrequency(db, days, limit, h.now()); });
  if (!foods) return std::unexpected(foods.error());
  return FoodFrequencyResult{.foods = std::move(*foods)};
}

Result<TopMealsResult> TopMeals(const Handler& h, const TopMealsArgs& a) {
  const auto limit = a.limit <= 0 ? 10 : a.limit;
  auto meals = queryLog(h, "failed to get top meals", [&](const auto& db) { return database::GetTopMeals(db, limit); });
  if (!meals) return std::unexpected(meals.error());
  const auto count = std::ssize(*meals);
  return TopMealsResult{.meals = std::move(*meals), .count = count};
}

Result<database::MealPatterns> MealPatterns(const Handler& h, const MealPatternsArgs& a) {
  const auto days = a.days <= 0 ? 30 : a.days;
  return queryLog(h, "failed to get meal patterns",
                  [&](const auto& db) { return database::GetMealPatterns(db, days, h.now()); });
}

Result<DayOfWeekPatternsResult> DayOfWeekPatterns(const Handler& h, const DayOfWeekPatternsArgs& a) {
  const auto weeks = a.weeks == 0 ? 12 : a.weeks;
  auto patterns = queryLog(h, "failed to get day of week patterns",
                           [&](const auto& db) { return database::GetDayOfWeekPatterns(db, weeks, h.now()); });
  if (!patterns) return std::unexpected(patterns.error());
  return DayOfWeekPatternsResult{.patterns = std::move(*patterns)};
}

Result<database::Streaks> Streaks(const Handler& h, const StreaksArgs&) {
  return queryLog(h, "failed to get streaks", [&](const auto& db) { return database::GetStreaks(db, h.now()); });
}

}  // namespace

Result<void> registerEatingPatternsTools(server::Server& s, const Handler& h) {
  return firstError({
      s.addTool("get_streaks", "Get logging streak information (current and longest streaks)", Streaks, h),
      s.addTool("get_meal_patterns", "Analyze meal timing patterns (breakfast skipper? late snacker?)", MealPatterns, h),
      s.addTool("get_top_meals", "Get highest calorie meals ever logged", TopMeals, h),
      s.addTool("get_food_frequency", "Show how often specific foods appear in your log (most frequently eaten foods)", FoodFrequency, h),
      s.addTool("get_day_of_week_patterns", "Analyze nutrition patterns by day of week (e.g., do you eat more on weekends?)", DayOfWeekPatterns, h),
  });
}

}  // namespace fodrik::handlers
