#pragma once
// Any record type of the Apple Health export: what the export holds, and one
// type's series. Their argument records and the registration.
#include <cstdint>
#include <string>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct ListHealthMetricsArgs {};
constexpr auto describe(std::type_identity<ListHealthMetricsArgs>) { return std::tuple{}; }

struct GetHealthMetricArgs {
  std::string metric;
  std::int64_t days = 0;
  std::string period;
  std::string statistic;
};
constexpr auto describe(std::type_identity<GetHealthMetricArgs>) {
  using namespace record;
  using T = GetHealthMetricArgs;
  return std::tuple{
      field("metric", &T::metric,
            "The record type: a name list_health_metrics gives (e.g. resting_heart_rate) or its HealthKit identifier"),
      field("days", &T::days, "Number of days to look back (default 30)", Default{.value = 30, .negativeToo = true}),
      field("period", &T::period, OmitEmpty, "One point per \"day\" (the default), \"week\" or \"month\""),
      field("statistic", &T::statistic, OmitEmpty,
            "\"sum\", \"average\", \"min\" or \"max\" of each period; by default the sum for types that add up "
            "(steps, energy, distance, flights, time) and the average for the others")};
}

// The family's tools in catalogue order.
std::span<const ToolRow> healthMetricsTools();

}  // namespace fodrik::handlers
