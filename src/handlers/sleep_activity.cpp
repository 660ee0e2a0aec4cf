// The sleep, activity, mobility and daylight tools, and the dashboard.
#include "handlers/sleep_activity.h"

#include "applehealth/sleep_activity.h"
#include "handlers/health_preamble.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

Result<ah::SleepHistory> GetSleepHistory(const Handler& h, const GetSleepHistoryArgs& a, const CallContext& ctx) {
  const auto days = a.days <= 0 ? 30 : a.days;
  return analyseHealth(h, ctx, "failed to get sleep history",
                       [&](const ah::HealthData& d) { return ah::GetSleepHistory(d, days, h.now()); });
}

Result<ah::ActivityHistory> GetActivityHistory(const Handler& h, const GetActivityHistoryArgs& a,
                                               const CallContext& ctx) {
  const auto days = a.days <= 0 ? 30 : a.days;
  return analyseHealth(h, ctx, "failed to get activity history",
                       [&](const ah::HealthData& d) { return ah::GetActivityHistory(d, days, h.now()); });
}

Result<ah::MobilityHistory> GetMobilityHistory(const Handler& h, const GetMobilityHistoryArgs& a,
                                               const CallContext& ctx) {
  const auto days = a.days <= 0 ? 30 : a.days;
  return analyseHealth(h, ctx, "failed to get mobility history",
                       [&](const ah::HealthData& d) { return ah::GetMobilityHistory(d, days, h.now()); });
}

Result<ah::DaylightHistory> GetDaylightHistory(const Handler& h, const GetDaylightHistoryArgs& a,
                                               const CallContext& ctx) {
  const auto days = a.days <= 0 ? 30 : a.days;
  return analyseHealth(h, ctx, "failed to get daylight history",
                       [&](const ah::HealthData& d) { return ah::GetDaylightHistory(d, days, h.now()); });
}

Result<ah::HealthDashboard> GetHealthDashboard(const Handler& h, const GetHealthDashboardArgs&,
                                               const CallContext& ctx) {
  // The dashboard itself cannot fail; only the preamble can.
  return analyseHealth(h, ctx, "", [&](const ah::HealthData& d) -> Result<ah::HealthDashboard> {
    return ah::GetHealthDashboard(d, [&h] { return h.now(); });
  });
}

}  // namespace

Result<void> registerSleepActivityTools(server::Server& s, const Handler& h) {
  return firstError({
      s.addTool("get_sleep_history",
                "Get sleep analysis data including duration, efficiency, sleep stages (deep, core, REM) for the last "
                "N days",
                GetSleepHistory, h),
      s.addTool("get_activity_history",
                "Get daily activity metrics (steps, distance, flights climbed, exercise minutes, active/basal "
                "calories) for the last N days",
                GetActivityHistory, h),
      s.addTool("get_mobility_history",
                "Get movement quality metrics (walking speed, step length, asymmetry, steadiness, stair speed) for "
                "injury prevention and fitness tracking",
                GetMobilityHistory, h),
      s.addTool("get_daylight_history",
                "Get time spent in daylight - important for circadian rhythm, mood, and seasonal affective disorder "
                "(SAD) awareness",
                GetDaylightHistory, h),
      s.addTool("get_health_dashboard",
                "Get a comprehensive health dashboard with all key metrics: body composition, vitals, activity, "
                "sleep, mobility, and daylight exposure",
                GetHealthDashboard, h),
  });
}

}  // namespace fodrik::handlers
