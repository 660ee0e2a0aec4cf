/*
 * Works out the logging streaks as of the handler's clock: opens the database, runs the query, and
 * words each failure by its step.
 */
#include "database/analytics.h"
#include "handlers/handlers.h"
#include "handlers/pattern_records.h"

namespace fodrik::handlers {

Result<database::Streaks> Handler::Streaks(const StreaksArgs&) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto s = database::GetStreaks(**db, now());
  if (!s) return fail("failed to get streaks", s.error());
  return *s;
}

}  // namespace fodrik::handlers
