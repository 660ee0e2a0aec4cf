// The sleep, activity, mobility and daylight tools, and the dashboard.
#include "handlers/sleep_activity.h"

#include "applehealth/sleep_activity.h"
#include "handlers/health_preamble.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

// The pattern of this family: analyseHealth is given the handler, the call context, the text for a
// failure and a lambda that does the analysis on the loaded data. The lambda holds references to
// the arguments and the handler, so it may be used only while those live.
Result<ah::SleepHistory> GetSleepHistory(const Handler& h, const GetSleepHistoryArgs& a, const CallContext& ctx) {
  // The clock is read inside the lambda, so the window ends at the time the analysis runs, not at
  // the time the call came in.
  return analyseHealth(h, ctx, "failed to get sleep history",
                       [&](const ah::HealthData& d) { return ah::GetSleepHistory(d, a.days, h.now()); });
}

// Differs from the sleep tool only in the analysis it names and the failure text; a.days goes
// through unchanged, with no default applied here.
Result<ah::ActivityHistory> GetActivityHistory(const Handler& h, const GetActivityHistoryArgs& a,
                                               const CallContext& ctx) {
  // The failure text must name this tool's own step, since the five tools share one helper and the
  // text is what tells their errors apart.
  return analyseHealth(h, ctx, "failed to get activity history",
                       [&](const ah::HealthData& d) { return ah::GetActivityHistory(d, a.days, h.now()); });
}

// The context is handed on with the handler because analyseHealth takes both; the function itself
// uses neither beyond h.now().
Result<ah::MobilityHistory> GetMobilityHistory(const Handler& h, const GetMobilityHistoryArgs& a,
                                               const CallContext& ctx) {
  // No check for an empty export or an odd day count is made here; whatever the analysis returns
  // is the answer.
  return analyseHealth(h, ctx, "failed to get mobility history",
                       [&](const ah::HealthData& d) { return ah::GetMobilityHistory(d, a.days, h.now()); });
}

// Follows the same route as the histories above, so a change to how the export is loaded belongs
// in analyseHealth, not here.
Result<ah::DaylightHistory> GetDaylightHistory(const Handler& h, const GetDaylightHistoryArgs& a,
                                               const CallContext& ctx) {
  // The lambda takes the health data by const reference, so the analysis cannot alter it through
  // that reference.
  return analyseHealth(h, ctx, "failed to get daylight history",
                       [&](const ah::HealthData& d) { return ah::GetDaylightHistory(d, a.days, h.now()); });
}

// Takes no arguments, so there is no day count to pass on.
Result<ah::HealthDashboard> GetHealthDashboard(const Handler& h, const GetHealthDashboardArgs&,
                                               const CallContext& ctx) {
  // The dashboard itself cannot fail; only the preamble can.
  return analyseHealth(h, ctx, "", [&](const ah::HealthData& d) -> Result<ah::HealthDashboard> {
    // The clock goes in as a callable, not as one moment, so the dashboard decides when to read
    // it. The lambda's written return type wraps the plain dashboard in a Result, the type this
    // tool answers with.
    return ah::GetHealthDashboard(d, [&h] { return h.now(); });
  });
}

}  // namespace

// Registration of the five functions above; the order of the rows is the order callers see.
std::span<const ToolRow> sleepActivityTools() {
  static constexpr ToolRow kTools[] = {
      tool<GetSleepHistory>({.name = "get_sleep_history",
                             .title = "Sleep history",
                             .description = "Get sleep analysis data including duration, efficiency, sleep stages (deep, core, REM) for the last "
                                            "N days",
                             .annotations = kLocalRead}),
      tool<GetActivityHistory>({.name = "get_activity_history",
                                .title = "Activity history",
                                .description = "Get daily activity metrics (steps, distance, flights climbed, exercise minutes, active/basal "
                                               "calories) for the last N days",
                                .annotations = kLocalRead}),
      tool<GetMobilityHistory>({.name = "get_mobility_history",
                                .title = "Mobility history",
                                .description = "Get movement quality metrics (walking speed, step length, asymmetry, steadiness, stair speed) for "
                                               "injury prevention and fitness tracking",
                                .annotations = kLocalRead}),
      tool<GetDaylightHistory>({.name = "get_daylight_history",
                                .title = "Daylight exposure",
                                .description = "Get time spent in daylight - important for circadian rhythm, mood, and seasonal affective disorder "
                                               "(SAD) awareness",
                                .annotations = kLocalRead}),
      tool<GetHealthDashboard>({.name = "get_health_dashboard",
                                .title = "Health dashboard",
                                .description = "Get a comprehensive health dashboard with all key metrics: body composition, vitals, activity, "
                                               "sleep, mobility, and daylight exposure",
                                .annotations = kLocalRead}),
  };
  // Static storage keeps the rows alive for as long as the returned span may be used.
  return kTools;
}

}  // namespace fodrik::handlers
