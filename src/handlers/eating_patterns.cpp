// Tools of the eating patterns and streaks.
#include "handlers/log_query.h"
#include "handlers/eating_patterns.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// queryLog returns what the lambda returns, so the lambda has finished before this function does
// and may capture h and a by reference. The handler's own clock is passed in, so the query takes
// the current time from h.
Result<FoodFrequencyResult> FoodFrequency(const Handler& h, const FoodFrequencyArgs& a) {
  // Only left-out values take the defaults; a negative limit means no limit.
  auto foods = queryLog(h, "failed to get food frequency",
                        [&](const auto& db) { return database::GetFoodFrequency(db, a.days, a.limit, h.now()); });
  // The error has to be wrapped again because the vector's Result and the tool's Result are
  // different types.
  if (!foods) return std::unexpected(foods.error());
  return FoodFrequencyResult{.foods = std::move(*foods)};
}

// Passes no clock and no day range, unlike its neighbours; only the limit narrows the query.
Result<TopMealsResult> TopMeals(const Handler& h, const TopMealsArgs& a) {
  auto meals = queryLog(h, "failed to get top meals", [&](const auto& db) { return database::GetTopMeals(db, a.limit); });
  if (!meals) return std::unexpected(meals.error());
  // Taken before the move: braced initialisers run left to right, so a size read inside the return
  // line would see the emptied vector. With 10 meals found it would report 0 instead of 10.
  const auto count = std::ssize(*meals);
  return TopMealsResult{.meals = std::move(*meals), .count = count};
}

// The database record is already the tool's answer, so the query's Result goes back as it is,
// failures included.
Result<database::MealPatterns> MealPatterns(const Handler& h, const MealPatternsArgs& a) {
  return queryLog(h, "failed to get meal patterns",
                  [&](const auto& db) { return database::GetMealPatterns(db, a.days, h.now()); });
}

// The span is passed on in weeks, not converted to days here.
Result<DayOfWeekPatternsResult> DayOfWeekPatterns(const Handler& h, const DayOfWeekPatternsArgs& a) {
  auto patterns = queryLog(h, "failed to get day of week patterns",
                           [&](const auto& db) { return database::GetDayOfWeekPatterns(db, a.weeks, h.now()); });
  if (!patterns) return std::unexpected(patterns.error());
  return DayOfWeekPatternsResult{.patterns = std::move(*patterns)};
}

Result<database::Streaks> Streaks(const Handler& h, const StreaksArgs&) {
  return queryLog(h, "failed to get streaks", [&](const auto& db) { return database::GetStreaks(db, h.now()); });
}

}  // namespace

std::span<const ToolRow> eatingPatternsTools() {
  // Static storage is required: the returned span only points at the rows, and an automatic array
  // would be gone once the function returns. A new tool needs a handler function above and a row
  // here, placed where the catalogue should show it.
  static constexpr ToolRow kTools[] = {
      tool<Streaks>({.name = "get_streaks",
                     .title = "Logging streaks",
                     .description = "Get logging streak information (current and longest streaks)",
                     .annotations = kLocalRead}),
      tool<MealPatterns>({.name = "get_meal_patterns",
                          .title = "Meal timing patterns",
                          .description = "Analyze meal timing patterns (breakfast skipper? late snacker?)",
                          .annotations = kLocalRead}),
      tool<TopMeals>({.name = "get_top_meals",
                      .title = "Top calorie meals",
                      .description = "Get highest calorie meals ever logged",
                      .annotations = kLocalRead}),
      tool<FoodFrequency>({.name = "get_food_frequency",
                           .title = "Most eaten foods",
                           .description = "Show how often specific foods appear in your log (most frequently eaten foods)",
                           .annotations = kLocalRead}),
      tool<DayOfWeekPatterns>({.name = "get_day_of_week_patterns",
                               .title = "Day-of-week patterns",
                               .description = "Analyze nutrition patterns by day of week (e.g., do you eat more on weekends?)",
                               .annotations = kLocalRead}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
