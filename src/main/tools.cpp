#include "main/tools.h"

namespace fodrik::app {

// Families in the order of their first tool in the catalogue; each registers
// its own tools in catalogue order. tools/list sorts by name on its own.
Result<void> registerTools(server::Server& s, const handlers::Handler& h) {
  return handlers::firstError({
      handlers::registerLookupTools(s, h),
      handlers::registerSummaryTools(s, h),
      handlers::registerEnergyTools(s, h),
      handlers::registerPatternTools(s, h),
      handlers::registerAppleHealthTools(s, h),
      handlers::registerRenphoTools(s, h),
      handlers::registerFoodEntryTools(s, h),
      handlers::registerFoodDeleteTools(s, h),
  });
}

}  // namespace fodrik::app
