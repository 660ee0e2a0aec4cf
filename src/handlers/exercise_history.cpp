/*
 * Answers the exercise-history question by opening the log database and running one query on it,
 * with a separate message for each failure.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/summary_records.h"

namespace fodrik::handlers {

Result<database::ExerciseHistory> Handler::ExerciseHistory(const ExerciseHistoryArgs& a) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  // The query function applies the default of 30 days.
  auto history = database::GetExerciseHistory(**db, a.days, now());
  if (!history) return fail("failed to get exercise history", history.error());
  // Moves the record out of the local Result; a plain *history would copy it.
  return std::move(*history);
}

}  // namespace fodrik::handlers
