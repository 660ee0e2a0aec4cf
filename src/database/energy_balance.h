#pragma once
// Energy-balance analyses over the log database: intake, exercise and weight
// change against a budget, targets or the Mifflin-St Jeor equation. Each
// takes an open handle from Client::GetData() and `now`, whose local date is
// today; a window of `days` days runs from today - days to today, both
// included. Only live rows (Deleted = 0) count and nothing is rounded. Weight
// is in pounds; a loss is a negative change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/dates.h"
#include "database/sqlite.h"
#include "record/record.h"

namespace fodrik::database {

// ---- Energy balance ---------------------------------------------------------

struct CalorieCorrelation {
  std::string start_date;
  std::string end_date;
  double avg_daily_calories = 0;  // over logged days
  double avg_exercise_calories = 0;
  double avg_net_calories = 0;
  double weight_change_lbs = 0;
  std::int64_t days_analyzed = 0;
  double estimated_tdee = 0;
  double estimated_bmr = 0;
};
constexpr auto describe(std::type_identity<CalorieCorrelation>) {
  using namespace record;
  using T = CalorieCorrelation;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("avg_daily_calories", &T::avg_daily_calories),
                    field("avg_exercise_calories", &T::avg_exercise_calories),
                    field("avg_net_calories", &T::avg_net_calories),
                    field("weight_change_lbs", &T::weight_change_lbs),
                    field("days_analyzed", &T::days_analyzed),
                    field("estimated_tdee", &T::estimated_tdee),
                    field("estimated_bmr", &T::estimated_bmr, OmitEmpty)};
}

struct DeficitAnalysis {
  std::int64_t days = 0;
  double avg_daily_calories = 0;
  double avg_exercise_calories = 0;
  double avg_net_calories = 0;
  double target_calories = 0;
  double avg_daily_deficit = 0;  // budget minus food; exercise not counted
  double total_deficit = 0;
  double projected_weekly_loss_lbs = 0;
  double actual_weight_change_lbs = 0;
  double actual_weekly_rate_lbs = 0;
  double start_weight_lbs = 0;
  double end_weight_lbs = 0;
  double estimated_tdee = 0;
  double estimated_bmr = 0;
  double exercise_contribution_pct = 0;
};
constexpr auto describe(std::type_identity<DeficitAnalysis>) {
  using namespace record;
  using T = DeficitAnalysis;
  return std::tuple{field("days", &T::days),
                    field("avg_daily_calories", &T::avg_daily_calories),
                    field("avg_exercise_calories", &T::avg_exercise_calories),
                    field("avg_net_calories", &T::avg_net_calories),
                    field("target_calories", &T::target_calories, OmitEmpty),
                    field("avg_daily_deficit", &T::avg_daily_deficit),
                    field("total_deficit", &T::total_deficit),
                    field("projected_weekly_loss_lbs", &T::projected_weekly_loss_lbs),
                    field("actual_weight_change_lbs", &T::actual_weight_change_lbs),
                    field("actual_weekly_rate_lbs", &T::actual_weekly_rate_lbs),
                    field("start_weight_lbs", &T::start_weight_lbs, OmitEmpty),
                    field("end_weight_lbs", &T::end_weight_lbs, OmitEmpty),
                    field("estimated_tdee", &T::estimated_tdee, OmitEmpty),
                    field("estimated_bmr", &T::estimated_bmr, OmitEmpty),
                    field("exercise_contribution_pct", &T::exercise_contribution_pct, OmitEmpty)};
}

struct EnergyBalance {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  std::int64_t days_logged = 0;
  double avg_food_calories = 0;
  double avg_exercise_calories = 0;
  double avg_net_calories = 0;
  double estimated_tdee = 0;
  double estimated_bmr = 0;
  double exercise_contribution_pct = 0;
  double avg_daily_deficit = 0;
  double deficit_from_food_pct = 0;
  double deficit_from_exercise_pct = 0;
  double weight_change_lbs = 0;
  double weekly_rate_lbs = 0;
  double start_weight_lbs = 0;
  double end_weight_lbs = 0;
};
constexpr auto describe(std::type_identity<EnergyBalance>) {
  using namespace record;
  using T = EnergyBalance;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("days_logged", &T::days_logged),
                    field("avg_food_calories", &T::avg_food_calories),
                    field("avg_exercise_calories", &T::avg_exercise_calories),
                    field("avg_net_calories", &T::avg_net_calories),
                    field("estimated_tdee", &T::estimated_tdee),
                    field("estimated_bmr", &T::estimated_bmr),
                    field("exercise_contribution_pct", &T::exercise_contribution_pct),
                    field("avg_daily_deficit", &T::avg_daily_deficit),
                    field("deficit_from_food_pct", &T::deficit_from_food_pct),
                    field("deficit_from_exercise_pct", &T::deficit_from_exercise_pct),
                    field("weight_change_lbs", &T::weight_change_lbs),
                    field("weekly_rate_lbs", &T::weekly_rate_lbs),
                    field("start_weight_lbs", &T::start_weight_lbs, OmitEmpty),
                    field("end_weight_lbs", &T::end_weight_lbs, OmitEmpty)};
}

struct ComplianceScore {
  std::int64_t days = 0;
  double calorie_target = 0;
  double protein_target_g = 0;
  std::int64_t days_within_calorie_target = 0;
  std::int64_t days_within_protein_target = 0;
  double calorie_compliance_rate = 0;
  double protein_compliance_rate = 0;
  std::int64_t current_compliance_streak = 0;
  std::int64_t longest_compliance_streak = 0;
  double avg_calories = 0;
  double avg_protein_g = 0;
};
constexpr auto describe(std::type_identity<ComplianceScore>) {
  using namespace record;
  using T = ComplianceScore;
  return std::tuple{field("days", &T::days),
                    field("calorie_target", &T::calorie_target, OmitEmpty),
                    field("protein_target_g", &T::protein_target_g, OmitEmpty),
                    field("days_within_calorie_target", &T::days_within_calorie_target),
                    field("days_within_protein_target", &T::days_within_protein_target),
                    field("calorie_compliance_rate", &T::calorie_compliance_rate),
                    field("protein_compliance_rate", &T::protein_compliance_rate),
                    field("current_compliance_streak", &T::current_compliance_streak),
                    field("longest_compliance_streak", &T::longest_compliance_streak),
                    field("avg_calories", &T::avg_calories),
                    field("avg_protein_g", &T::avg_protein_g)};
}

struct EatingWindow {
  std::int64_t days = 0;
  double avg_first_meal_hour = 0;
  double avg_last_meal_hour = 0;
  double avg_eating_window_hours = 0;
  double avg_fasting_hours = 0;
  std::string avg_first_meal_time;  // "" when nothing is logged
  std::string avg_last_meal_time;
};
constexpr auto describe(std::type_identity<EatingWindow>) {
  using namespace record;
  using T = EatingWindow;
  return std::tuple{field("days", &T::days),
                    field("avg_first_meal_hour", &T::avg_first_meal_hour),
                    field("avg_last_meal_hour", &T::avg_last_meal_hour),
                    field("avg_eating_window_hours", &T::avg_eating_window_hours),
                    field("avg_fasting_hours", &T::avg_fasting_hours),
                    field("avg_first_meal_time", &T::avg_first_meal_time),
                    field("avg_last_meal_time", &T::avg_last_meal_time)};
}

struct TrackingAccuracy {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  std::int64_t days_logged = 0;
  std::int64_t days_missed = 0;  // the window holds days + 1 days, so this can be -1
  double days_missed_pct = 0;
  std::int64_t days_low_calories = 0;
  double low_calorie_threshold = 0;
  double avg_tracked_calories = 0;
  double avg_exercise_calories = 0;
  double weight_change_lbs = 0;
  double start_weight_lbs = 0;
  double end_weight_lbs = 0;
  double calculated_tdee = 0;
  double calculated_bmr = 0;
  double formula_bmr = 0;
  double formula_tdee = 0;
  double activity_multiplier = 0;
  double tdee_difference = 0;
  double estimated_under_report_pct = 0;
  double tracking_accuracy_score = 0;
  bool has_sufficient_data = false;
  bool has_weight_data = false;
  std::vector<std::string> data_quality_warnings;
};
constexpr auto describe(std::type_identity<TrackingAccuracy>) {
  using namespace record;
  using T = TrackingAccuracy;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("days_logged", &T::days_logged),
                    field("days_missed", &T::days_missed),
                    field("days_missed_pct", &T::days_missed_pct),
                    field("days_low_calories", &T::days_low_calories),
                    field("low_calorie_threshold", &T::low_calorie_threshold),
                    field("avg_tracked_calories", &T::avg_tracked_calories),
                    field("avg_exercise_calories", &T::avg_exercise_calories),
                    field("weight_change_lbs", &T::weight_change_lbs),
                    field("start_weight_lbs", &T::start_weight_lbs, OmitEmpty),
                    field("end_weight_lbs", &T::end_weight_lbs, OmitEmpty),
                    field("calculated_tdee", &T::calculated_tdee, OmitEmpty),
                    field("calculated_bmr", &T::calculated_bmr, OmitEmpty),
                    field("formula_bmr", &T::formula_bmr, OmitEmpty),
                    field("formula_tdee", &T::formula_tdee, OmitEmpty),
                    field("activity_multiplier", &T::activity_multiplier, OmitEmpty),
                    field("tdee_difference", &T::tdee_difference, OmitEmpty),
                    field("estimated_under_report_pct", &T::estimated_under_report_pct, OmitEmpty),
                    field("tracking_accuracy_score", &T::tracking_accuracy_score, OmitEmpty),
                    field("has_sufficient_data", &T::has_sufficient_data),
                    field("has_weight_data", &T::has_weight_data),
                    field("data_quality_warnings", &T::data_quality_warnings, OmitEmpty)};
}

// TDEE from intake and weight change at 3500 kcal per pound.
Result<CalorieCorrelation> GetCalorieCorrelation(const Database& db, std::int64_t days, TimePoint now);

// Intake against the 'budget' of UserGoals. `days` is used as given (a
// negative window is empty) and is also the divisor of the weight-based rates.
Result<DeficitAnalysis> GetDeficitAnalysis(const Database& db, std::int64_t days, TimePoint now);

// Like the calorie correlation, with the deficit split into the parts that
// come from eating less and from exercise.
Result<EnergyBalance> GetEnergyBalance(const Database& db, std::int64_t days, TimePoint now);

// Logged days within tolerance (a fraction) of the targets; a target <= 0 is
// not checked. Streaks run over logged days only, newest first, so a day
// without entries does not break one.
Result<ComplianceScore> GetComplianceScore(const Database& db, std::int64_t days, double calorieTarget,
                                           double proteinTarget, double tolerance, TimePoint now);

// Entries carry no time of day, so each meal stands at a nominal hour:
// breakfast 8, lunch 12, snacks 15, dinner 18, anything else 12.
Result<EatingWindow> GetEatingWindow(const Database& db, std::int64_t days, TimePoint now);

// Weight-based TDEE against Mifflin-St Jeor when age and sex are given
// (height from the 'heightInches' goal), with warnings about thin data.
Result<TrackingAccuracy> GetTrackingAccuracy(const Database& db, std::int64_t days, std::int64_t age,
                                             std::string_view sex, std::string_view activityLevel, TimePoint now);

// "8:00 AM", "3:30 PM": hour and minutes truncated, 12-hour clock.
std::string formatHour(double hour);

// Mifflin-St Jeor resting energy: +5 for "male" or "m" exactly, -161 for any
// other text.
double MifflinStJeorBMR(double weightKg, double heightCm, std::int64_t age, std::string_view sex);

// By exact level name; 1.2 (sedentary) for anything unknown.
double ActivityMultiplier(std::string_view level);

}  // namespace fodrik::database
