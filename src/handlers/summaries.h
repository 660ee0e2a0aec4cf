/*
 * Sets out what the summary tools accept and, for the weekly one, what it returns. Each struct is
 * paired with a describe overload that links its members to public names, help texts and defaults,
 * so a renamed or added member must be changed in both places. Dates travel as text here and are
 * parsed by the tool functions.
 */
#pragma once
// Argument and result records of the summary tools: get_weekly_summary,
// get_macro_breakdown, get_exercise_history and get_nutrition_comparison.
// The last three answer with the database records themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "database/summaries.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct WeeklySummaryArgs {
  std::int64_t weeks = 0;
};
constexpr auto describe(std::type_identity<WeeklySummaryArgs>) {
  using namespace record;
  // The default of 4 is written both in the help text and in the value, and the two must agree.
  return std::tuple{field("weeks", &WeeklySummaryArgs::weeks, "Number of weeks to retrieve (default 4)", Default{.value = 4, .negativeToo = true})};
}

struct WeeklySummaryResult {
  std::vector<database::WeeklySummary> summaries;
  // Length of summaries, filled in by the tool; nothing in the struct keeps the two in step.
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<WeeklySummaryResult>) {
  using namespace record;
  // These names are the ones in the answer, so changing them changes what clients read.
  return std::tuple{field("summaries", &WeeklySummaryResult::summaries), field("count", &WeeklySummaryResult::count)};
}

struct MacroBreakdownArgs {
  std::string start_date;
  std::string end_date;
};
constexpr auto describe(std::type_identity<MacroBreakdownArgs>) {
  using namespace record;
  // OmitEmpty marks both dates as ones that may be left out; an empty text makes the tool keep its
  // default for that bound.
  return std::tuple{
      field("start_date", &MacroBreakdownArgs::start_date, OmitEmpty, "Start date YYYY-MM-DD (default: 30 days ago)"),
      field("end_date", &MacroBreakdownArgs::end_date, OmitEmpty, "End date YYYY-MM-DD (default: today)")};
}

struct ExerciseHistoryArgs {
  // Starts at zero; the 30 comes from the description.
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<ExerciseHistoryArgs>) {
  using namespace record;
  return std::tuple{field("days", &ExerciseHistoryArgs::days, "Number of days to retrieve (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct NutritionComparisonArgs {
  std::string start_date_a;
  std::string end_date_a;
  std::string start_date_b;
  std::string end_date_b;
};
constexpr auto describe(std::type_identity<NutritionComparisonArgs>) {
  using namespace record;
  using T = NutritionComparisonArgs;
  // No OmitEmpty and no default here, unlike the macro breakdown: the comparison needs all four
  // dates.
  return std::tuple{field("start_date_a", &T::start_date_a, "Start date for period A (YYYY-MM-DD)"),
                    field("end_date_a", &T::end_date_a, "End date for period A (YYYY-MM-DD)"),
                    field("start_date_b", &T::start_date_b, "Start date for period B (YYYY-MM-DD)"),
                    field("end_date_b", &T::end_date_b, "End date for period B (YYYY-MM-DD)")};
}

// The family's tools in catalogue order.
std::span<const ToolRow> summariesTools();

}  // namespace fodrik::handlers
