// What the export holds, and any one type's series.
#include "handlers/health_metrics.h"

#include "applehealth/health_metrics.h"
#include "handlers/health_preamble.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

// The callback runs only after analyseHealth has found a configured export and loaded it. An error
// from it comes back under the step text given here, so the caller can tell a load failure from an
// analysis failure.
Result<ah::HealthMetricList> ListHealthMetrics(const Handler& h, const ListHealthMetricsArgs&, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to list health metrics",
                       [&](const ah::HealthData& d) { return ah::ListHealthMetrics(d); });
}

Result<ah::MetricSeries> GetHealthMetric(const Handler& h, const GetHealthMetricArgs& a, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get health metric", [&](const ah::HealthData& d) {
    // The arguments are passed on as received, with no checks here. The time comes from the
    // Handler's clock rather than the system's, so a Handler given a fixed clock looks back from
    // that fixed moment.
    return ah::GetHealthMetric(d, {.metric = a.metric, .days = a.days, .period = a.period, .statistic = a.statistic},
                               h.now());
  });
}

// Both read records of any type.
constexpr ah::Keep kEveryType{.allTypes = true};

}  // namespace

std::span<const ToolRow> healthMetricsTools() {
  // The array is static because the returned span only points at it; a plain local would leave the
  // span dangling once the function returned. The order of rows is the order registerFamily adds
  // them in.
  static constexpr ToolRow kTools[] = {
      tool<ListHealthMetrics>({.name = "list_health_metrics",
                               .title = "List Health metrics",
                               .description = "List every record type the Apple Health export holds: a readable name, the "
                                              "identifier, units, record count, first and last date, and sources",
                               .annotations = kLocalRead},
                              kEveryType),
      tool<GetHealthMetric>({.name = "get_health_metric",
                             .title = "Health metric series",
                             .description = "Get one series for any Apple Health quantity type (a name from "
                                            "list_health_metrics) per day, week or month: daily totals for types that "
                                            "add up, average/min/max for the others, in pounds, miles and percent",
                             .annotations = kLocalRead},
                            kEveryType),
  };
  return kTools;
}

}  // namespace fodrik::handlers
