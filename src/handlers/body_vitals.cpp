// The body composition and vitals tools, and the cache refresh.
#include "handlers/body_vitals.h"

#include "applehealth/body_vitals.h"
#include "applehealth/client.h"
#include "handlers/health_preamble.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

// Takes the latest figures, so it needs neither a day count nor the clock, and the argument record
// is left unnamed. The text handed to analyseHealth names this tool's failure.
Result<ah::BodyCompositionSummary> GetBodyComposition(const Handler& h, const GetBodyCompositionArgs&,
                                                      const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get body composition",
                       [](const ah::HealthData& d) { return ah::GetLatestBodyComposition(d); });
}

// The day count is passed on as it arrives. Its default is declared in the argument record's
// describe, so a direct caller of this function has to supply a usable number.
Result<ah::BodyCompositionHistory> GetBodyCompositionHistory(const Handler& h, const GetBodyCompositionHistoryArgs& a,
                                                             const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get body composition history", [&](const ah::HealthData& d) {
    // The handler's clock is used rather than the system's, so the end of the period follows
    // whatever now() returns. The lambda holds references to a and h and must not outlive this
    // call.
    return ah::GetBodyCompositionHistory(d, a.days, h.now());
  });
}

// Same inputs as the history, but the result is an analysis of the change over the period. It has
// an argument record of its own, so its default can change without touching the history tool.
Result<ah::BodyCompositionTrend> GetBodyCompositionTrend(const Handler& h, const GetBodyCompositionTrendArgs& a,
                                                         const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get body composition trend", [&](const ah::HealthData& d) {
    return ah::GetBodyCompositionTrend(d, a.days, h.now());
  });
}

// The one handler here that doesn't go through analyseHealth: it has nothing to compute, only a
// reload to trigger. It therefore has to make its own check for a missing client and wrap its own
// error.
Result<RefreshAppleHealthResult> RefreshAppleHealth(const Handler& h, const RefreshAppleHealthArgs&,
                                                    const CallContext& ctx) {
  // Must come before the refresh below, which goes through this pointer.
  if (!h.appleHealth) return fail(std::string(kAppleHealthNotInitialized));
  // Re-reads the file even when the cached document is fresh.
  if (auto data = h.appleHealth->refresh(healthLoadProgress(ctx)); !data)
    return fail("failed to refresh Apple Health data", data.error());
  // A failed reload leaves as an error above, so a caller that receives this record always sees
  // "success". The loaded document itself is not returned.
  return RefreshAppleHealthResult{.status = "success", .message = "Apple Health data refreshed successfully"};
}

// Like the latest body composition, this takes no period; the lambda captures nothing and depends
// on the data alone.
Result<ah::VitalsSummary> GetVitals(const Handler& h, const GetVitalsArgs&, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get vitals", [](const ah::HealthData& d) { return ah::GetLatestVitals(d); });
}

// Returns readings for the period, while the summary above returns only the latest ones. The chart
// tool calls the same GetVitalsHistory for its resting heart rate line, so a change there shows in
// both.
Result<ah::VitalsHistory> GetVitalsHistory(const Handler& h, const GetVitalsHistoryArgs& a, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get vitals history",
                       [&](const ah::HealthData& d) { return ah::GetVitalsHistory(d, a.days, h.now()); });
}

// Covers resting heart rate and HRV together in one result, over a period that ends at the
// handler's current time.
Result<ah::HeartRateTrend> GetHeartRateTrend(const Handler& h, const GetHeartRateTrendArgs& a,
                                             const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get heart rate trend",
                       [&](const ah::HealthData& d) { return ah::GetHeartRateTrend(d, a.days, h.now()); });
}

// Its argument record gives 90 days by default, where the vitals history gives 30. This function
// applies neither.
Result<ah::BloodPressureHistory> GetBloodPressureHistory(const Handler& h, const GetBloodPressureHistoryArgs& a,
                                                         const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get blood pressure history",
                       [&](const ah::HealthData& d) { return ah::GetBloodPressureHistory(d, a.days, h.now()); });
}

// Also 90 days by default, set in the argument record.
Result<ah::VO2MaxTrend> GetVO2MaxTrend(const Handler& h, const GetVO2MaxTrendArgs& a, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get VO2 max trend",
                       [&](const ah::HealthData& d) { return ah::GetVO2MaxTrend(d, a.days, h.now()); });
}

}  // namespace

// The only way to the handlers above, which are private to this file: each row binds one of them
// as a template argument to its public name and texts. A new handler has no effect until it has a
// row here.
std::span<const ToolRow> bodyVitalsTools() {
  // Static, because the returned span only points at the rows and they must outlive the call. The
  // periods quoted in the descriptions are plain text, so a changed default in the argument
  // records has to be repeated here by hand.
  static constexpr ToolRow kTools[] = {
      tool<GetBodyComposition>({.name = "get_body_composition",
                                .title = "Body composition",
                                .description = "Get latest body composition metrics from Apple Health (weight, body fat %, lean body mass, BMI)",
                                .annotations = kLocalRead}),
      tool<GetBodyCompositionHistory>({.name = "get_body_composition_history",
                                       .title = "Body composition history",
                                       .description = "Get body composition history from Apple Health for the last N days (default 30)",
                                       .annotations = kLocalRead}),
      tool<GetBodyCompositionTrend>({.name = "get_body_composition_trend",
                                     .title = "Body composition trend",
                                     .description = "Analyze body composition trends over time (weight change, body fat change, lean mass change)",
                                     .annotations = kLocalRead}),
      tool<RefreshAppleHealth>({.name = "refresh_apple_health",
                                .title = "Reload Apple Health export",
                                .description = "Force refresh of the Apple Health data cache to get latest exported data",
                                .annotations = kLocalRead}),
      tool<GetVitals>({.name = "get_vitals",
                       .title = "Vitals",
                       .description = "Get latest health vitals from Apple Health (resting heart rate, HRV, blood pressure, VO2 max, SpO2)",
                       .annotations = kLocalRead}),
      tool<GetVitalsHistory>({.name = "get_vitals_history",
                              .title = "Vitals history",
                              .description = "Get daily vitals history from Apple Health for the last N days (default 30)",
                              .annotations = kLocalRead}),
      tool<GetHeartRateTrend>({.name = "get_heart_rate_trend",
                               .title = "Heart rate trend",
                               .description = "Analyze resting heart rate and HRV trends over time (lower resting HR and higher HRV = better "
                                              "fitness)",
                               .annotations = kLocalRead}),
      tool<GetBloodPressureHistory>({.name = "get_blood_pressure_history",
                                     .title = "Blood pressure history",
                                     .description = "Get blood pressure readings over time with averages (default 90 days)",
                                     .annotations = kLocalRead}),
      tool<GetVO2MaxTrend>({.name = "get_vo2max_trend",
                            .title = "VO2 max trend",
                            .description = "Analyze VO2 max cardio fitness trends over time (higher = better cardiovascular fitness)",
                            .annotations = kLocalRead}),
  };
  // The array converts to a span that carries its length, so adding a row needs no count to be
  // updated.
  return kTools;
}

}  // namespace fodrik::handlers
