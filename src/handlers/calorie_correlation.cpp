/*
 * Answers one analytics query on the local database, naming the step that failed in the error.
 */
#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::CalorieCorrelation> Handler::CalorieCorrelation(const CalorieCorrelationArgs& a) const {
  // Zero or less means 30 days, applied here for direct callers too.
  const auto days = a.days <= 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto c = database::GetCalorieCorrelation(**db, days, now());
  if (!c) return fail("failed to get calorie correlation", c.error());
  return *c;
}

}  // namespace fodrik::handlers
