/*
 * Settles the number of weeks, opens the database and wraps the rows the query finds, counted from
 * the handler's clock.
 */
#include "database/analytics.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"

namespace fodrik::handlers {

Result<DayOfWeekPatternsResult> Handler::DayOfWeekPatterns(const DayOfWeekPatternsArgs& a) const {
  // Only 0 becomes 12; a negative number reaches the query unchanged.
  const auto weeks = a.weeks == 0 ? 12 : a.weeks;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto patterns = database::GetDayOfWeekPatterns(**db, weeks, now());
  if (!patterns) return fail("failed to get day of week patterns", patterns.error());
  return DayOfWeekPatternsResult{.patterns = std::move(*patterns)};
}

}  // namespace fodrik::handlers
