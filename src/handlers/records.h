#pragma once
// Argument and result records that belong to the handlers, each described
// once; schemas and JSON follow from the descriptions.
#include <string>

#include "record/record.h"

namespace fodrik::handlers {

struct RefreshDatabaseArgs {};
constexpr auto describe(std::type_identity<RefreshDatabaseArgs>) { return std::tuple{}; }

struct RefreshDatabaseResult {
  bool success = false;
  std::string message;
  std::string refreshed_at;
};
constexpr auto describe(std::type_identity<RefreshDatabaseResult>) {
  using namespace record;
  return std::tuple{field("success", &RefreshDatabaseResult::success),
                    field("message", &RefreshDatabaseResult::message),
                    field("refreshed_at", &RefreshDatabaseResult::refreshed_at)};
}

}  // namespace fodrik::handlers
