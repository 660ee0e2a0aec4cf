/*
 * Reads the goals from the log database and returns them, naming the step that failed: opening the
 * database or the query.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/lookup_records.h"

namespace fodrik::handlers {

Result<database::Goals> Handler::Goals(const GoalsArgs&) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto goals = database::GetGoals(**db);
  if (!goals) return fail("failed to get goals", goals.error());
  return *goals;
}

}  // namespace fodrik::handlers
