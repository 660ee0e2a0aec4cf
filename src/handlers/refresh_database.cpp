#include "common/time.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

Result<RefreshDatabaseResult> Handler::RefreshDatabase(const RefreshDatabaseArgs&) const {
  // Always downloads, even when the cached copy is fresh.
  if (auto db = dbClient->refresh(); !db) return fail("failed to refresh database", db.error());
  return RefreshDatabaseResult{
      .success = true,
      .message = "Database cache refreshed successfully",
      .refreshed_at = formatRFC3339(std::chrono::floor<std::chrono::seconds>(now())),
  };
}

}  // namespace fodrik::handlers
