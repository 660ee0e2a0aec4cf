#pragma once
// The steps the log read tools share: get the open log database, run one
// query on it, and name the step that failed.
#include <string_view>
#include <type_traits>
#include <utility>

#include "database/client.h"
#include "handlers/handlers.h"

namespace fodrik::handlers {

// `query(db)` returns a Result; its failure comes back wrapped as `step`.
template <class Query>
auto queryLog(const Handler& h, std::string_view step, Query&& query)
    -> std::invoke_result_t<Query, const database::Database&> {
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  auto r = std::forward<Query>(query)(**db);
  if (!r) return fail(step, r.error());
  return r;
}

}  // namespace fodrik::handlers
