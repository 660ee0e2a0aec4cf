#include "database/log_indexes.h"

namespace fodrik::database {

Result<bool> logIndexed(const Database& db) {
  // Made last, in the same transaction as the rest.
  static constexpr std::string_view kSql =
      R"(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'fodrik_meal_totals')";
  bool found = false;
  auto r = db.queryFirst(kSql, {}, [&](const Row& row) { found = row.int64(0).value_or(0) > 0; });
  if (!r) return std::unexpected(r.error());
  return found;
}

}  // namespace fodrik::database
