/*
 * Answers the eating-window question from the log database, giving a failed open and a failed
 * query different messages.
 */
#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::EatingWindow> Handler::EatingWindow(const EatingWindowArgs& a) const {
  // Only 0 becomes 30; a negative count goes to the query unchanged.
  const auto days = a.days == 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto w = database::GetEatingWindow(**db, days, now());
  if (!w) return fail("failed to get eating window", w.error());
  return *w;
}

}  // namespace fodrik::handlers
