#include "database/analytics.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"

namespace fodrik::handlers {

Result<FoodFrequencyResult> Handler::FoodFrequency(const FoodFrequencyArgs& a) const {
  // Only left-out values take the defaults; a negative limit means no limit.
  const auto days = a.days == 0 ? 30 : a.days;
  const auto limit = a.limit == 0 ? 20 : a.limit;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto foods = database::GetFoodFrequency(**db, days, limit, now());
  if (!foods) return fail("failed to get food frequency", foods.error());
  return FoodFrequencyResult{.foods = std::move(*foods)};
}

}  // namespace fodrik::handlers
