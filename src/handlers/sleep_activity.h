/*
 * Describes what each of these tools accepts. A plain struct holds the arguments, and the describe
 * overload found through its type tag ties each member to its public name, help text and default.
 * A new argument therefore needs both a member and a field entry.
 */
#pragma once
// The sleep, activity, mobility and daylight tools over the Apple Health
// export, and the dashboard: their argument records and the registration.
#include <cstdint>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct GetSleepHistoryArgs {
  // Zero is only the starting value; the default of 30 stands in the description below.
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetSleepHistoryArgs>) {
  using namespace record;
  // The help text repeats the default in words, so the two numbers must change together. The
  // negativeToo flag extends the default to negative values.
  return std::tuple{field("days", &GetSleepHistoryArgs::days, "Number of days of sleep history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetActivityHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetActivityHistoryArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetActivityHistoryArgs::days, "Number of days of activity history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetMobilityHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetMobilityHistoryArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetMobilityHistoryArgs::days, "Number of days of mobility history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetDaylightHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetDaylightHistoryArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetDaylightHistoryArgs::days, "Number of days of daylight exposure history (default 30)", Default{.value = 30, .negativeToo = true})};
}

// An empty tuple describes a tool without arguments.
struct GetHealthDashboardArgs {};
constexpr auto describe(std::type_identity<GetHealthDashboardArgs>) { return std::tuple{}; }

// The family's tools in catalogue order.
std::span<const ToolRow> sleepActivityTools();

}  // namespace fodrik::handlers
