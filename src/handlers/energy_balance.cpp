// Tools of the energy-balance analytics.
#include "handlers/log_query.h"
#include "handlers/energy_balance.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// The function shares its name with the record it returns, and the database:: prefix is what
// selects the type. All six handlers here have this form: one query, run on the log that queryLog
// supplies, whose record or error is returned without reshaping.
Result<database::CalorieCorrelation> CalorieCorrelation(const Handler& h, const CalorieCorrelationArgs& a) {
  return queryLog(h, "failed to get calorie correlation",
                  [&](const auto& db) { return database::GetCalorieCorrelation(db, a.days, h.now()); });
}

Result<database::DeficitAnalysis> DeficitAnalysis(const Handler& h, const DeficitAnalysisArgs& a) {
  // Only a left-out days takes the default; a negative one opens an empty
  // window that still reports the budget and the weights.
  return queryLog(h, "failed to get deficit analysis",
                  [&](const auto& db) { return database::GetDeficitAnalysis(db, a.days, h.now()); });
}

// Takes days as it arrives. The default of 30 is declared beside the field in describe, so a
// direct caller that leaves days at 0 sends 0 to the query.
Result<database::EnergyBalance> EnergyBalance(const Handler& h, const EnergyBalanceArgs& a) {
  return queryLog(h, "failed to get energy balance",
                  [&](const auto& db) { return database::GetEnergyBalance(db, a.days, h.now()); });
}

Result<database::ComplianceScore> ComplianceScore(const Handler& h, const ComplianceScoreArgs& a) {
  // Targets are used as given: 0 or less means no such target, and no goal
  // is looked up in its place.
  return queryLog(h, "failed to get compliance score", [&](const auto& db) {
    // The arguments go by position and three of them are doubles, so swapping the two targets
    // would still compile. Keep the order days, calories, protein, tolerance. The tolerance is
    // passed as a fraction, 0.1 for 10 %, and is not scaled on the way.
    return database::GetComplianceScore(db, a.days, a.calorie_target, a.protein_target, a.tolerance, h.now());
  });
}

// Handler::EatingWindow runs the same query but turns a days of 0 into 30 itself. Here days goes
// through unchanged, so the default has to be in place before the call.
Result<database::EatingWindow> EatingWindow(const Handler& h, const EatingWindowArgs& a) {
  return queryLog(h, "failed to get eating window",
                  [&](const auto& db) { return database::GetEatingWindow(db, a.days, h.now()); });
}

// A left-out age is still 0 here, and a left-out sex or activity level is an empty string. They
// are handed on in that form with no fallback applied, so how absent values are treated is decided
// in the query.
Result<database::TrackingAccuracy> TrackingAccuracy(const Handler& h, const TrackingAccuracyArgs& a) {
  return queryLog(h, "failed to get tracking accuracy", [&](const auto& db) {
    return database::GetTrackingAccuracy(db, a.days, a.age, a.sex, a.activity_level, h.now());
  });
}

}  // namespace

std::span<const ToolRow> energyBalanceTools() {
  // Rows stand in catalogue order, which is not the order of the functions above: the eating
  // window is third here and fifth there. Moving a row therefore changes the catalogue, while
  // moving a function doesn't. The array is static because the returned span doesn't own the rows
  // it points at.
  static constexpr ToolRow kTools[] = {
      tool<CalorieCorrelation>({.name = "get_calorie_correlation",
                                .title = "Calories vs weight",
                                .description = "Analyze calorie intake vs weight change to estimate TDEE",
                                .annotations = kLocalRead}),
      tool<DeficitAnalysis>({.name = "get_deficit_analysis",
                             .title = "Deficit analysis",
                             .description = "Calculate actual vs target calorie deficit and compare projected vs actual weight loss",
                             .annotations = kLocalRead}),
      tool<EatingWindow>({.name = "get_eating_window",
                          .title = "Eating window",
                          .description = "Analyze intermittent fasting patterns (first/last meal times, eating window duration)",
                          .annotations = kLocalRead}),
      tool<ComplianceScore>({.name = "get_compliance_score",
                             .title = "Target compliance",
                             .description = "Track how often you hit specific calorie and protein targets (within tolerance %). Shows: % of days within calorie range, % of days hitting protein goal, streaks of consecutive days meeting BOTH targets. A 'compliant day' = hitting both calorie AND protein goals.",
                             .annotations = kLocalRead}),
      tool<EnergyBalance>({.name = "get_energy_balance",
                           .title = "Energy balance",
                           .description = "Get comprehensive energy balance analysis: food intake, exercise burn, net calories, estimated TDEE and BMR, deficit breakdown (% from food restriction vs exercise), and weight change. Shows the complete picture of energy in vs energy out.",
                           .annotations = kLocalRead}),
      tool<TrackingAccuracy>({.name = "get_tracking_accuracy",
                              .title = "Tracking accuracy",
                              .description = "Analyze how accurately food is being tracked by comparing calculated TDEE (from weight loss) against formula-based estimates. Shows: days logged vs missed, days with suspiciously low calories, estimated under/over-reporting percentage, and data quality warnings. Provide age and sex for formula comparison.",
                              .annotations = kLocalRead}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
