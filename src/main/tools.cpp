#include "main/tools.h"

// The records of every tool, for the signatures below.
#include "database/analytics.h"
#include "database/queries.h"
#include "handlers/analytics_records.h"
#include "handlers/lookup_records.h"
#include "handlers/pattern_records.h"
#include "handlers/summary_records.h"

namespace fodrik::app {

using handlers::Handler;

// Catalogue order; tools/list sorts by name on its own.
void registerTools(server::Server& s, const Handler& h) {
  s.addTool("get_weight",
            "Get weight tracking data from Fodrik",
            &Handler::GetWeight, &h);
  s.addTool("get_daily",
            "Get daily food log with meals, macros, and exercise for a specific date",
            &Handler::GetDaily, &h);
  s.addTool("search_foods",
            "Search your food history by name (e.g., 'pizza', 'steak', 'coffee')",
            &Handler::FoodSearch, &h);
  s.addTool("get_weekly_summary",
            "Get weekly aggregated stats (avg calories, macros, exercise, weight change)",
            &Handler::WeeklySummary, &h);
  s.addTool("get_macro_breakdown",
            "Get detailed macro analysis for a date range (protein/carb/fat ratios)",
            &Handler::MacroBreakdown, &h);
  s.addTool("get_exercise_history",
            "Get exercise history with totals and breakdown by exercise type",
            &Handler::ExerciseHistory, &h);
  s.addTool("get_calorie_correlation",
            "Analyze calorie intake vs weight change to estimate TDEE",
            &Handler::CalorieCorrelation, &h);
  s.addTool("get_streaks",
            "Get logging streak information (current and longest streaks)",
            &Handler::Streaks, &h);
  s.addTool("get_meal_patterns",
            "Analyze meal timing patterns (breakfast skipper? late snacker?)",
            &Handler::MealPatterns, &h);
  s.addTool("get_goals",
            "Get user goal settings (calorie budget, goal weight, plan)",
            &Handler::Goals, &h);
  s.addTool("get_top_meals",
            "Get highest calorie meals ever logged",
            &Handler::TopMeals, &h);
  s.addTool("refresh_database",
            "Force refresh of the Fodrik database cache to get latest data",
            &Handler::RefreshDatabase, &h);
  s.addTool("get_nutrition_comparison",
            "Compare nutrition between two date ranges to spot trends (e.g., this week vs last week)",
            &Handler::NutritionComparison, &h);
  s.addTool("get_food_frequency",
            "Show how often specific foods appear in your log (most frequently eaten foods)",
            &Handler::FoodFrequency, &h);
  s.addTool("get_day_of_week_patterns",
            "Analyze nutrition patterns by day of week (e.g., do you eat more on weekends?)",
            &Handler::DayOfWeekPatterns, &h);
  s.addTool("get_deficit_analysis",
            "Calculate actual vs target calorie deficit and compare projected vs actual weight loss",
            &Handler::DeficitAnalysis, &h);
  s.addTool("get_eating_window",
            "Analyze intermittent fasting patterns (first/last meal times, eating window duration)",
            &Handler::EatingWindow, &h);
  s.addTool("get_compliance_score",
            "Track how often you hit specific calorie and protein targets (within tolerance %). Shows: % of days within calorie range, % of days hitting protein goal, streaks of consecutive days meeting BOTH targets. A 'compliant day' = hitting both calorie AND protein goals.",
            &Handler::ComplianceScore, &h);
  s.addTool("get_energy_balance",
            "Get comprehensive energy balance analysis: food intake, exercise burn, net calories, estimated TDEE and BMR, deficit breakdown (% from food restriction vs exercise), and weight change. Shows the complete picture of energy in vs energy out.",
            &Handler::EnergyBalance, &h);
  s.addTool("get_tracking_accuracy",
            "Analyze how accurately food is being tracked by comparing calculated TDEE (from weight loss) against formula-based estimates. Shows: days logged vs missed, days with suspiciously low calories, estimated under/over-reporting percentage, and data quality warnings. Provide age and sex for formula comparison.",
            &Handler::TrackingAccuracy, &h);
  s.addTool("count_foods_by_date_meal",
            "Count occurrences of a food pattern grouped by date and meal type. Useful for analyzing food patterns across history.",
            &Handler::CountFoodsByDateMeal, &h);
}

}  // namespace fodrik::app
