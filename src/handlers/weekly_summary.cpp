/*
 * Returns the weekly summaries and their number, with each failing step named in the error.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/summary_records.h"

namespace fodrik::handlers {

Result<WeeklySummaryResult> Handler::WeeklySummary(const WeeklySummaryArgs& a) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  // The query function applies the default of 4 weeks.
  auto weeks = database::GetWeeklySummaries(**db, a.weeks);
  if (!weeks) return fail("failed to get weekly summaries", weeks.error());
  // Taken before the move below, which may leave the vector empty.
  const auto count = std::ssize(*weeks);
  return WeeklySummaryResult{.summaries = std::move(*weeks), .count = count};
}

}  // namespace fodrik::handlers
