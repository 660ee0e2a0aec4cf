/*
 * Search food names through the log database: an empty query is refused before the database is
 * opened, while the limit goes to the query unchecked.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/lookup_records.h"

namespace fodrik::handlers {

Result<FoodSearchResult> Handler::FoodSearch(const FoodSearchArgs& a) const {
  if (a.query.empty()) return fail("query is required");
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto hits = database::SearchFoods(**db, a.query, a.limit);
  if (!hits) return fail("failed to search foods", hits.error());
  // Counted before the move, since a moved-from container need not keep its size.
  const auto count = std::ssize(*hits);
  return FoodSearchResult{.results = std::move(*hits), .count = count};
}

}  // namespace fodrik::handlers
