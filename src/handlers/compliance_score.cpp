#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::ComplianceScore> Handler::ComplianceScore(const ComplianceScoreArgs& a) const {
  // Targets are used as given: 0 or less means no such target, and no goal
  // is looked up in its place.
  const auto days = a.days == 0 ? 30 : a.days;
  const auto tolerance = a.tolerance == 0 ? 0.1 : a.tolerance;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto s = database::GetComplianceScore(**db, days, a.calorie_target, a.protein_target, tolerance, now());
  if (!s) return fail("failed to get compliance score", s.error());
  return *s;
}

}  // namespace fodrik::handlers
