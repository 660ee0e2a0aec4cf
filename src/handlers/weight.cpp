/*
 * Returns the weight history with its length, reading the database through dbClient.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/lookup_records.h"

namespace fodrik::handlers {

Result<GetWeightResult> Handler::GetWeight(const GetWeightArgs& a) const {
  // Zero or a negative number becomes 28, so -5 gives 28 and 7 stays 7.
  const auto days = a.days <= 0 ? 28 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  // `days` counts weigh-ins, not calendar days.
  auto entries = database::GetWeightHistory(**db, days);
  if (!entries) return fail("failed to get weight history", entries.error());
  const auto count = std::ssize(*entries);
  return GetWeightResult{.entries = std::move(*entries), .count = count};
}

}  // namespace fodrik::handlers
