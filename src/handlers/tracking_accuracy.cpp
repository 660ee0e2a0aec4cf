/*
 * Measures tracking accuracy up to the current time from the log and the caller's age, sex and
 * activity level.
 */
#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::TrackingAccuracy> Handler::TrackingAccuracy(const TrackingAccuracyArgs& a) const {
  // Zero or negative days become 30.
  const auto days = a.days <= 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto t = database::GetTrackingAccuracy(**db, days, a.age, a.sex, a.activity_level, now());
  if (!t) return fail("failed to get tracking accuracy", t.error());
  return *t;
}

}  // namespace fodrik::handlers
