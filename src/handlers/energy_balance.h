/*
 * Defines what the six analytics tools accept, each as a struct with a describe overload that
 * names its fields and their defaults. Every record has a days field that defaults to 30, but they
 * differ on negative values. Calorie correlation, energy balance and tracking accuracy set
 * negativeToo and replace a negative count too; the other three let it through to the query. Keep
 * that difference when copying a describe overload for a new tool.
 */
#pragma once
// Argument records of the energy-balance tools: get_calorie_correlation,
// get_deficit_analysis, get_energy_balance, get_compliance_score,
// get_eating_window and get_tracking_accuracy. Each answers with its
// database record itself.
#include <cstdint>
#include <string>

#include "database/energy_balance.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct CalorieCorrelationArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<CalorieCorrelationArgs>) {
  using namespace record;
  return std::tuple{field("days", &CalorieCorrelationArgs::days, "Number of days to analyze (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct DeficitAnalysisArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<DeficitAnalysisArgs>) {
  using namespace record;
  // No negativeToo: a negative count must reach the query, where it gives an empty window instead
  // of 30 days.
  return std::tuple{field("days", &DeficitAnalysisArgs::days, "Number of days to analyze (default: 30)", Default{.value = 30})};
}

struct EnergyBalanceArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<EnergyBalanceArgs>) {
  using namespace record;
  return std::tuple{field("days", &EnergyBalanceArgs::days, "Number of days to analyze (default: 30)", Default{.value = 30, .negativeToo = true})};
}

struct ComplianceScoreArgs {
  std::int64_t days = 0;
  // Stays 0 when left out, and ComplianceScore passes that on as no calorie target. The protein
  // target works the same way.
  double calorie_target = 0;
  double protein_target = 0;
  // A fraction, not a percentage: 0.1 means 10 %, so 10 would mean 1000 %.
  double tolerance = 0;
};
constexpr auto describe(std::type_identity<ComplianceScoreArgs>) {
  using namespace record;
  using T = ComplianceScoreArgs;
  // The targets have OmitEmpty and no Default because 0 already has a meaning for them; days and
  // tolerance need a usable number and so carry one.
  return std::tuple{
      field("days", &T::days, "Number of days to analyze (default: 30)", Default{.value = 30}),
      field("calorie_target", &T::calorie_target, OmitEmpty,
            "Target daily calories (optional, uses goal if not specified)"),
      field("protein_target", &T::protein_target, OmitEmpty, "Target daily protein in grams (optional)"),
      field("tolerance", &T::tolerance, "Tolerance as decimal (e.g., 0.1 for 10%, default: 0.1)", Default{.value = 0.1})};
}

struct EatingWindowArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<EatingWindowArgs>) {
  using namespace record;
  return std::tuple{field("days", &EatingWindowArgs::days, "Number of days to analyze (default: 30)", Default{.value = 30})};
}

// Only days has a default in describe. The other three fields describe the person and keep their
// empty values when left out.
struct TrackingAccuracyArgs {
  std::int64_t days = 0;
  std::int64_t age = 0;
  std::string sex;
  std::string activity_level;
};
constexpr auto describe(std::type_identity<TrackingAccuracyArgs>) {
  using namespace record;
  using T = TrackingAccuracyArgs;
  // The accepted words for sex and activity level appear only in the help text; the fields are
  // free strings, and nothing in this description restricts them.
  return std::tuple{
      field("days", &T::days, "Number of days to analyze (default: 30)", Default{.value = 30, .negativeToo = true}),
      field("age", &T::age, OmitEmpty, "Your age in years (for formula-based BMR comparison)"),
      field("sex", &T::sex, OmitEmpty, "Your sex: 'male' or 'female' (for formula-based BMR comparison)"),
      field("activity_level", &T::activity_level, OmitEmpty,
            "Activity level: 'sedentary', 'light', 'moderate', 'active', or 'very_active' (default: sedentary)")};
}

// The family's tools in catalogue order.
std::span<const ToolRow> energyBalanceTools();

}  // namespace fodrik::handlers
