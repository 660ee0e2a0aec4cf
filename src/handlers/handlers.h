#pragma once
// The Handler: the clients every tool operates on, built once at start-up
// and read-only afterwards. Each tool family's handlers live in a file of
// their own beside this one.
#include <chrono>
#include <functional>
#include <memory>

#include "common/error.h"
#include "database/client.h"
#include "handlers/records.h"

namespace fodrik::gwtrpc {
class Client;
}
namespace fodrik::applehealth {
class Client;
}
namespace fodrik::renpho {
class Client;
}

namespace fodrik::database {
struct MacroBreakdown;
struct ExerciseHistory;
struct NutritionComparison;
struct FoodCountByDateMealResult;
struct Goals;
struct CalorieCorrelation;
struct DeficitAnalysis;
struct EnergyBalance;
struct ComplianceScore;
struct EatingWindow;
struct TrackingAccuracy;
struct MealPatterns;
struct Streaks;
}  // namespace fodrik::database

namespace fodrik::handlers {

// The tools' own records, defined in the family headers (daily.h, ...).
struct GetDailyArgs;
struct GetDailyResult;
struct GetWeightArgs;
struct GetWeightResult;
struct FoodSearchArgs;
struct FoodSearchResult;
struct CountFoodsByDateMealArgs;
struct GoalsArgs;
struct WeeklySummaryArgs;
struct WeeklySummaryResult;
struct MacroBreakdownArgs;
struct ExerciseHistoryArgs;
struct NutritionComparisonArgs;
struct CalorieCorrelationArgs;
struct DeficitAnalysisArgs;
struct EnergyBalanceArgs;
struct ComplianceScoreArgs;
struct EatingWindowArgs;
struct TrackingAccuracyArgs;
struct FoodFrequencyArgs;
struct FoodFrequencyResult;
struct TopMealsArgs;
struct TopMealsResult;
struct MealPatternsArgs;
struct DayOfWeekPatternsArgs;
struct DayOfWeekPatternsResult;
struct StreaksArgs;

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Handler {
 public:
  // appleHealth and renpho may be null: those integrations are optional.
  // `clock` answers "what time is it" for every tool; it defaults to the system clock.
  Handler(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
          std::shared_ptr<applehealth::Client> appleHealth, std::shared_ptr<renpho::Client> renpho,
          Clock clock = {});

  Result<RefreshDatabaseResult> RefreshDatabase(const RefreshDatabaseArgs& args) const;

  // Day log and lookups (daily.cpp, weight.cpp, food_search.cpp, food_count.cpp, goals.cpp).
  Result<GetDailyResult> GetDaily(const GetDailyArgs& args) const;
  Result<GetWeightResult> GetWeight(const GetWeightArgs& args) const;
  Result<FoodSearchResult> FoodSearch(const FoodSearchArgs& args) const;
  Result<database::FoodCountByDateMealResult> CountFoodsByDateMeal(const CountFoodsByDateMealArgs& args) const;
  Result<database::Goals> Goals(const GoalsArgs& args) const;

  // Summaries and comparisons.
  Result<WeeklySummaryResult> WeeklySummary(const WeeklySummaryArgs& args) const;
  Result<database::MacroBreakdown> MacroBreakdown(const MacroBreakdownArgs& args) const;
  Result<database::ExerciseHistory> ExerciseHistory(const ExerciseHistoryArgs& args) const;
  Result<database::NutritionComparison> NutritionComparison(const NutritionComparisonArgs& args) const;

  // Energy-balance analytics.
  Result<database::CalorieCorrelation> CalorieCorrelation(const CalorieCorrelationArgs& args) const;
  Result<database::DeficitAnalysis> DeficitAnalysis(const DeficitAnalysisArgs& args) const;
  Result<database::EnergyBalance> EnergyBalance(const EnergyBalanceArgs& args) const;
  Result<database::ComplianceScore> ComplianceScore(const ComplianceScoreArgs& args) const;
  Result<database::EatingWindow> EatingWindow(const EatingWindowArgs& args) const;
  Result<database::TrackingAccuracy> TrackingAccuracy(const TrackingAccuracyArgs& args) const;

  // Eating patterns and streaks.
  Result<FoodFrequencyResult> FoodFrequency(const FoodFrequencyArgs& args) const;
  Result<TopMealsResult> TopMeals(const TopMealsArgs& args) const;
  Result<database::MealPatterns> MealPatterns(const MealPatternsArgs& args) const;
  Result<DayOfWeekPatternsResult> DayOfWeekPatterns(const DayOfWeekPatternsArgs& args) const;
  Result<database::Streaks> Streaks(const StreaksArgs& args) const;

 private:
  std::chrono::system_clock::time_point now() const { return clock_(); }

  std::shared_ptr<gwtrpc::Client> gwtClient;
  std::shared_ptr<database::Client> dbClient;
  std::shared_ptr<applehealth::Client> appleHealthClient;
  std::shared_ptr<renpho::Client> renphoClient;
  Clock clock_;
};

std::shared_ptr<const Handler> New(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
                                   std::shared_ptr<applehealth::Client> appleHealth,
                                   std::shared_ptr<renpho::Client> renpho);

}  // namespace fodrik::handlers
