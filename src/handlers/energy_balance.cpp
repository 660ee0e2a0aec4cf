#include "database/analytics.h"
#include "handlers/analytics_records.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<database::EnergyBalance> Handler::EnergyBalance(const EnergyBalanceArgs& a) const {
  const auto days = a.days <= 0 ? 30 : a.days;
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto e = database::GetEnergyBalance(**db, days, now());
  if (!e) return fail("failed to get energy balance", e.error());
  return *e;
}

}  // namespace fodrik::handlers
