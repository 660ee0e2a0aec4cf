/*
 * Fetches meal patterns for a span of days ending at the Handler's current time.
 */
#include "database/analytics.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"

namespace fodrik::handlers {

Result<database::MealPatterns> Handler::MealPatterns(const MealPatternsArgs& a) const {
  // Zero and negative values both become 30; 7 stays 7.
  const auto days = a.days <= 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto p = database::GetMealPatterns(**db, days, now());
  if (!p) return fail("failed to get meal patterns", p.error());
  return *p;
}

}  // namespace fodrik::handlers
