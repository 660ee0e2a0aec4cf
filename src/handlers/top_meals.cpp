/*
 * Lists the top meals from the database, with their number.
 */
#include "database/analytics.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"

namespace fodrik::handlers {

Result<TopMealsResult> Handler::TopMeals(const TopMealsArgs& a) const {
  // Zero and negative limits become 10, while 25 stays 25; no upper bound is set here.
  const auto limit = a.limit <= 0 ? 10 : a.limit;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto meals = database::GetTopMeals(**db, limit);
  if (!meals) return fail("failed to get top meals", meals.error());
  const auto count = std::ssize(*meals);
  return TopMealsResult{.meals = std::move(*meals), .count = count};
}

}  // namespace fodrik::handlers
