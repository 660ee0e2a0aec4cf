// Tools of the weekly summaries, macro breakdown, exercise history and period comparison.
#include "handlers/log_query.h"
#include "handlers/summaries.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// The query runs inside queryLog, which also receives the failure text, so an error is passed on
// here without another prefix.
Result<WeeklySummaryResult> WeeklySummary(const Handler& h, const WeeklySummaryArgs& a) {
  auto weeks = queryLog(h, "failed to get weekly summaries",
                        [&](const auto& db) { return database::GetWeeklySummaries(db, a.weeks); });
  if (!weeks) return std::unexpected(weeks.error());
  // Counted before the move below. The initialisers run in order, so a count taken inside them
  // would measure a vector already moved from.
  const auto count = std::ssize(*weeks);
  return WeeklySummaryResult{.summaries = std::move(*weeks), .count = count};
}

// The database is opened before the dates are read, so a database failure is reported ahead of a
// bad date. Each date given replaces its own default and leaves the other alone.
Result<database::MacroBreakdown> MacroBreakdown(const Handler& h, const MacroBreakdownArgs& a) {
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  // Calendar days, so a daylight-saving change inside the span does not shift the start.
  auto end = LocalDayOf(h.now());
  // Counted back from today, not from a given end_date: on 30 June the default start is 31 May,
  // whatever end_date says.
  auto start = end - std::chrono::days(30);
  // The end is checked first, so a bad end_date is reported even when
  // start_date is bad too.
  if (!a.end_date.empty()) {
    // The default end stays in place only for an empty text; one that does not parse ends the call
    // instead of falling back to today.
    auto parsed = database::ParseDate(a.end_date);
    if (!parsed) return fail("invalid end_date format", parsed.error());
    end = *parsed;
  }
  if (!a.start_date.empty()) {
    auto parsed = database::ParseDate(a.start_date);
    if (!parsed) return fail("invalid start_date format", parsed.error());
    start = *parsed;
  }
  // Both bounds are settled by now, from the caller or from the defaults.
  auto breakdown = database::GetMacroBreakdown(**db, start, end);
  if (!breakdown) return fail("failed to get macro breakdown", breakdown.error());
  return *breakdown;
}

// The lambda reads h.now() when the query runs, and a.days passes through as received.
Result<database::ExerciseHistory> ExerciseHistory(const Handler& h, const ExerciseHistoryArgs& a) {
  return queryLog(h, "failed to get exercise history",
                  [&](const auto& db) { return database::GetExerciseHistory(db, a.days, h.now()); });
}

// Compares two periods, A and B, whose four bounds go through one loop so that they are parsed and
// reported alike.
Result<database::NutritionComparison> NutritionComparison(const Handler& h, const NutritionComparisonArgs& a) {
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  // Pairs a date with the message for its failure. The text is a reference into the arguments, so
  // a Bound must not outlive them.
  struct Bound {
    const std::string& text;
    const char* step;
  };
  // The order matters: at[0] and at[1] become the start and end of period A, at[2] and at[3] those
  // of period B, as the call below expects.
  const Bound bounds[] = {{a.start_date_a, "invalid start_date_a"},
                          {a.end_date_a, "invalid end_date_a"},
                          {a.start_date_b, "invalid start_date_b"},
                          {a.end_date_b, "invalid end_date_b"}};
  LocalDay at[4];
  for (int i = 0; i < 4; ++i) {
    // All four are required; an empty one fails to parse like any other.
    auto parsed = database::ParseDate(bounds[i].text);
    // Stops at the first bad date, so with start_date_a and end_date_b both wrong only
    // start_date_a is named.
    if (!parsed) return fail(bounds[i].step, parsed.error());
    at[i] = *parsed;
  }
  auto comparison = database::GetNutritionComparison(**db, at[0], at[1], at[2], at[3]);
  if (!comparison) return fail("failed to get nutrition comparison", comparison.error());
  return *comparison;
}

}  // namespace

// A tool function above becomes reachable by being listed here with its name and texts.
std::span<const ToolRow> summariesTools() {
  static constexpr ToolRow kTools[] = {
      tool<WeeklySummary>({.name = "get_weekly_summary",
                           .title = "Weekly summary",
                           .description = "Get weekly aggregated stats (avg calories, macros, exercise, weight change)",
                           .annotations = kLocalRead}),
      tool<MacroBreakdown>({.name = "get_macro_breakdown",
                            .title = "Macro breakdown",
                            .description = "Get detailed macro analysis for a date range (protein/carb/fat ratios)",
                            .annotations = kLocalRead}),
      tool<ExerciseHistory>({.name = "get_exercise_history",
                             .title = "Exercise history",
                             .description = "Get exercise history with totals and breakdown by exercise type",
                             .annotations = kLocalRead}),
      tool<NutritionComparison>({.name = "get_nutrition_comparison",
                                 .title = "Nutrition comparison",
                                 .description = "Compare nutrition between two date ranges to spot trends (e.g., this week vs last week)",
                                 .annotations = kLocalRead}),
  };
  // The span borrows the static array, which lives until the program ends.
  return kTools;
}

}  // namespace fodrik::handlers
