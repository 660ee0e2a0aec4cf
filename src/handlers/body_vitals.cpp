// The Apple Health tools: body composition, vitals, sleep, activity, mobility,
// daylight, the dashboard and the cache refresh.
#include <string_view>

#include "applehealth/client.h"
#include "applehealth/body_vitals.h"
#include "applehealth/sleep_activity.h"
#include "handlers/body_vitals.h"
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

constexpr std::string_view kNotInitialized =
    "Apple Health client not initialized. Please set APPLE_HEALTH_EXPORT_PATH environment variable";

// A first load of a large export can take a while; callers that asked for
// progress hear how far it has got so they keep waiting.
ah::Client::Progress reporter(const CallContext& ctx) {
  if (!ctx.wantsProgress()) return {};
  return [&ctx](std::uint64_t done, std::uint64_t total) {
    ctx.progress(static_cast<double>(done), static_cast<double>(total), "Loading Apple Health export");
  };
}

// The preamble every analysis tool shares, then the analysis itself.
template <class Analysis>
auto analyse(const Handler& h, const CallContext& ctx, std::string_view prefix, Analysis&& analysis)
    -> decltype(analysis(std::declval<const ah::HealthData&>())) {
  if (!h.appleHealth) return fail(std::string(kNotInitialized));
  auto data = h.appleHealth->GetData(reporter(ctx));
  if (!data) return fail("failed to load Apple Health data", data.error());
  auto result = analysis(**data);
  if (!result) return fail(prefix, result.error());
  return result;
}

std::int64_t orDefault(std::int64_t days, std::int64_t fallback) { return days <= 0 ? fallback : days; }

Result<ah::BodyCompositionSummary> GetBodyComposition(const Handler& h, const GetBodyCompositionArgs&,
                                                      const CallContext& ctx) {
  return analyse(h, ctx, "failed to get body composition",
                 [](const ah::HealthData& d) { return ah::GetLatestBodyComposition(d); });
}

Result<ah::BodyCompositionHistory> GetBodyCompositionHistory(const Handler& h, const GetBodyCompositionHistoryArgs& a,
                                                             const CallContext& ctx) {
  return analyse(h, ctx, "failed to get body composition history", [&](const ah::HealthData& d) {
    return ah::GetBodyCompositionHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::BodyCompositionTrend> GetBodyCompositionTrend(const Handler& h, const GetBodyCompositionTrendArgs& a,
                                                         const CallContext& ctx) {
  return analyse(h, ctx, "failed to get body composition trend", [&](const ah::HealthData& d) {
    return ah::GetBodyCompositionTrend(d, orDefault(a.days, 30), h.now());
  });
}

Result<RefreshAppleHealthResult> RefreshAppleHealth(const Handler& h, const RefreshAppleHealthArgs&,
                                                    const CallContext& ctx) {
  if (!h.appleHealth) return fail(std::string(kNotInitialized));
  // Re-reads the file even when the cached document is fresh.
  if (auto data = h.appleHealth->refresh(reporter(ctx)); !data)
    return fail("failed to refresh Apple Health data", data.error());
  return RefreshAppleHealthResult{.status = "success", .message = "Apple Health data refreshed successfully"};
}

Result<ah::VitalsSummary> GetVitals(const Handler& h, const GetVitalsArgs&, const CallContext& ctx) {
  return analyse(h, ctx, "failed to get vitals", [](const ah::HealthData& d) { return ah::GetLatestVitals(d); });
}

Result<ah::VitalsHistory> GetVitalsHistory(const Handler& h, const GetVitalsHistoryArgs& a, const CallContext& ctx) {
  return analyse(h, ctx, "failed to get vitals history", [&](const ah::HealthData& d) {
    return ah::GetVitalsHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::HeartRateTrend> GetHeartRateTrend(const Handler& h, const GetHeartRateTrendArgs& a,
                                             const CallContext& ctx) {
  return analyse(h, ctx, "failed to get heart rate trend", [&](const ah::HealthData& d) {
    return ah::GetHeartRateTrend(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::BloodPressureHistory> GetBloodPressureHistory(const Handler& h, const GetBloodPressureHistoryArgs& a,
                                                         const CallContext& ctx) {
  return analyse(h, ctx, "failed to get blood pressure history", [&](const ah::HealthData& d) {
    return ah::GetBloodPressureHistory(d, orDefault(a.days, 90), h.now());
  });
}

Result<ah::VO2MaxTrend> GetVO2MaxTrend(const Handler& h, const GetVO2MaxTrendArgs& a, const CallContext& ctx) {
  return analyse(h, ctx, "failed to get VO2 max trend", [&](const ah::HealthData& d) {
    return ah::GetVO2MaxTrend(d, orDefault(a.days, 90), h.now());
  });
}

Result<ah::SleepHistory> GetSleepHistory(const Handler& h, const GetSleepHistoryArgs& a, const CallContext& ctx) {
  return analyse(h, ctx, "failed to get sleep history", [&](const ah::HealthData& d) {
    return ah::GetSleepHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::ActivityHistory> GetActivityHistory(const Handler& h, const GetActivityHistoryArgs& a,
                                               const CallContext& ctx) {
  return analyse(h, ctx, "failed to get activity history", [&](const ah::HealthData& d) {
    return ah::GetActivityHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::MobilityHistory> GetMobilityHistory(const Handler& h, const GetMobilityHistoryArgs& a,
                                               const CallContext& ctx) {
  return analyse(h, ctx, "failed to get mobility history", [&](const ah::HealthData& d) {
    return ah::GetMobilityHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::DaylightHistory> GetDaylightHistory(const Handler& h, const GetDaylightHistoryArgs& a,
                                               const CallContext& ctx) {
  return analyse(h, ctx, "failed to get daylight history", [&](const ah::HealthData& d) {
    return ah::GetDaylightHistory(d, orDefault(a.days, 30), h.now());
  });
}

Result<ah::HealthDashboard> GetHealthDashboard(const Handler& h, const GetHealthDashboardArgs&,
                                               const CallContext& ctx) {
  // The dashboard itself cannot fail; only the preamble can.
  return analyse(h, ctx, "", [&](const ah::HealthData& d) -> Result<ah::HealthDashboard> {
    return ah::GetHealthDashboard(d, [&h] { return h.now(); });
  });
}

}  // namespace

Result<void> registerAppleHealthTools(server::Server& s, const Handler& h) {
  return firstError({
      s.addTool("get_body_composition",
                "Get latest body composition metrics from Apple Health (weight, body fat %, lean body mass, BMI)",
                GetBodyComposition, h),
      s.addTool("get_body_composition_history",
                "Get body composition history from Apple Health for the last N days (default 30)",
                GetBodyCompositionHistory, h),
      s.addTool("get_body_composition_trend",
                "Analyze body composition trends over time (weight change, body fat change, lean mass change)",
                GetBodyCompositionTrend, h),
      s.addTool("refresh_apple_health", "Force refresh of the Apple Health data cache to get latest exported data",
                RefreshAppleHealth, h),
      s.addTool("get_vitals",
                "Get latest health vitals from Apple Health (resting heart rate, HRV, blood pressure, VO2 max, SpO2)",
                GetVitals, h),
      s.addTool("get_vitals_history", "Get daily vitals history from Apple Health for the last N days (default 30)",
                GetVitalsHistory, h),
      s.addTool("get_heart_rate_trend",
                "Analyze resting heart rate and HRV trends over time (lower resting HR and higher HRV = better "
                "fitness)",
                GetHeartRateTrend, h),
      s.addTool("get_blood_pressure_history", "Get blood pressure readings over time with averages (default 90 days)",
                GetBloodPressureHistory, h),
      s.addTool("get_vo2max_trend",
                "Analyze VO2 max cardio fitness trends over time (higher = better cardiovascular fitness)",
                GetVO2MaxTrend, h),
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
