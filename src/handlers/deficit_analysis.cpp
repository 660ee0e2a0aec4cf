#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::DeficitAnalysis> Handler::DeficitAnalysis(const DeficitAnalysisArgs& a) const {
  // Only a left-out days takes the default; a negative one opens an empty
  // window that still reports the budget and the weights.
  const auto days = a.days == 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto d = database::GetDeficitAnalysis(**db, days, now());
  if (!d) return fail("failed to get deficit analysis", d.error());
  return *d;
}

}  // namespace fodrik::handlers
