/*
 * Compares nutrition over two date ranges, A and B. The database is opened first, then four dates
 * are parsed in a fixed order and handed to a single query.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/summary_records.h"

namespace fodrik::handlers {

Result<database::NutritionComparison> Handler::NutritionComparison(const NutritionComparisonArgs& a) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  // Refers to the argument's own string without copying, so it must not outlive the arguments.
  struct Bound {
    const std::string& text;
    const char* step;
  };
  // The order matters twice: the first bad date is the one reported, and the position decides the
  // slot in `at`, with 0 and 1 for range A.
  const Bound bounds[] = {{a.start_date_a, "invalid start_date_a"},
                          {a.end_date_a, "invalid end_date_a"},
                          {a.start_date_b, "invalid start_date_b"},
                          {a.end_date_b, "invalid end_date_b"}};
  database::TimePoint at[4];
  for (int i = 0; i < 4; ++i) {
    // All four are required; an empty one fails to parse like any other.
    auto parsed = database::ParseDate(bounds[i].text);
    if (!parsed) return fail(bounds[i].step, parsed.error());
    at[i] = *parsed;
  }
  auto comparison = database::GetNutritionComparison(**db, at[0], at[1], at[2], at[3]);
  if (!comparison) return fail("failed to get nutrition comparison", comparison.error());
  return *comparison;
}

}  // namespace fodrik::handlers
