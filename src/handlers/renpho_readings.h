#pragma once
// The scale tools over the Renpho CSV export: latest reading, history, trends
// and refresh. Their argument records, the refresh result and the registration.
#include <cstdint>
#include <string>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct GetRenphoLatestArgs {};
constexpr auto describe(std::type_identity<GetRenphoLatestArgs>) { return std::tuple{}; }

struct GetRenphoHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetRenphoHistoryArgs>) {
  using namespace record;
  return std::tuple{
      field("days", &GetRenphoHistoryArgs::days, "Number of days of Renpho history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetRenphoTrendsArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetRenphoTrendsArgs>) {
  using namespace record;
  return std::tuple{
      field("days", &GetRenphoTrendsArgs::days, "Number of days to analyze for trends (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct RefreshRenphoArgs {};
constexpr auto describe(std::type_identity<RefreshRenphoArgs>) { return std::tuple{}; }

struct RefreshRenphoResult {
  std::string status;
  std::string message;
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<RefreshRenphoResult>) {
  using namespace record;
  using T = RefreshRenphoResult;
  return std::tuple{field("status", &T::status), field("message", &T::message), field("count", &T::count)};
}

// The family's tools in catalogue order.
std::span<const ToolRow> renphoReadingsTools();

}  // namespace fodrik::handlers
