// Tools of the day log, weigh-ins, food search and counts, goals and the database refresh.
#include "common/time.h"
#include "database/client.h"
#include "handlers/day_log.h"
#include "handlers/log_query.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

// The same month and day one year earlier; 29 February becomes 1 March.
LocalDay yearBefore(LocalDay d) {
  using namespace std::chrono;
  const year_month_day ymd{d};
  // An invalid day of a valid month counts on into the next month.
  const year_month_day back{ymd.year() - years{1}, ymd.month(), ymd.day()};
  // Counting from the first of the month avoids converting a day that does not exist. For
  // 2024-02-29, `back` is 2023-02-29, so the result is 2023-02-01 plus 28 days, 2023-03-01. An
  // ordinary 2024-03-15 gives 2023-03-01 plus 14 days, 2023-03-15.
  return local_days{back.year() / back.month() / 1} + (back.day() - day{1});
}

Result<RefreshDatabaseResult> RefreshDatabase(const Handler& h, const RefreshDatabaseArgs&) {
  // Always downloads, even when the cached copy is fresh.
  if (auto db = h.db->refresh(); !db) return fail("failed to refresh database", db.error());
  // Reached only once the download has succeeded, so `success` is true in every result; a failure
  // travels as the error instead. The time is read after the download and cut down to whole
  // seconds.
  return RefreshDatabaseResult{
      .success = true,
      .message = "Database cache refreshed successfully",
      .refreshed_at = formatRFC3339(std::chrono::floor<std::chrono::seconds>(h.now())),
  };
}

Result<GetWeightResult> GetWeight(const Handler& h, const GetWeightArgs& a) {
  // `days` counts weigh-ins, not calendar days.
  auto entries = queryLog(h, "failed to get weight history",
                          [&](const auto& db) { return database::GetWeightHistory(db, a.days); });
  if (!entries) return std::unexpected(entries.error());
  // Taken before the return: the initialisers run in order, so `entries` would already be moved
  // from, and its size 0, by the time `count` was filled in.
  const auto count = std::ssize(*entries);
  return GetWeightResult{.entries = std::move(*entries), .count = count};
}

Result<GetDailyResult> GetDaily(const Handler& h, const GetDailyArgs& a) {
  // A malformed date is reported even when the database is out of reach.
  auto when = LocalDayOf(h.now());
  // Without a date, `when` stays at today by the handler's clock. A given date replaces it before
  // anything is read, so both queries below cover the same day.
  if (!a.date.empty()) {
    auto parsed = database::ParseDate(a.date);
    if (!parsed) return fail("invalid date format, use YYYY-MM-DD", parsed.error());
    when = *parsed;
  }
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  auto entries = database::GetFoodLogForDate(**db, when);
  if (!entries) return fail("failed to get food log", entries.error());
  auto exercises = database::GetExerciseLogForDate(**db, when);
  if (!exercises) return fail("failed to get exercise log", exercises.error());
  auto summary = database::Summarize(*entries, *exercises);
  // A date the caller gave is echoed as it was written, not formatted again from `when`; only the
  // default day is turned into text here.
  return GetDailyResult{
      .date = a.date.empty() ? FormatDate(when) : a.date,
      .entries = std::move(*entries),
      .exercises = std::move(*exercises),
      .summary = summary,
  };
}

Result<SearchFoodsResult> FoodSearch(const Handler& h, const FoodSearchArgs& a) {
  // Refused before the log is opened, so an empty query gets this answer even when the database
  // cannot be read.
  if (a.query.empty()) return fail("query is required");
  auto hits = queryLog(h, "failed to search foods",
                       [&](const auto& db) { return database::SearchFoods(db, a.query, a.limit); });
  if (!hits) return std::unexpected(hits.error());
  const auto count = std::ssize(*hits);
  return SearchFoodsResult{.results = std::move(*hits), .count = count};
}

Result<database::Goals> Goals(const Handler& h, const GoalsArgs&) {
  // The query's record is already the tool's result, so it is returned whole, with no count or
  // wrapper around it.
  return queryLog(h, "failed to get goals", [](const auto& db) { return database::GetGoals(db); });
}

// The pattern is checked first, then the database is opened, and only then are the dates parsed.
// When the database and a date both fail, the database error is therefore the one reported, unlike
// in GetDaily.
Result<database::FoodCountByDateMealResult> CountFoodsByDateMeal(const Handler& h, const CountFoodsByDateMealArgs& a) {
  if (a.pattern.empty()) return fail("pattern is required");
  auto db = h.db->GetData();
  if (!db) return fail("failed to get database", db.error());
  auto end = LocalDayOf(h.now());
  if (!a.end_date.empty()) {
    auto parsed = database::ParseDate(a.end_date);
    if (!parsed) return fail("invalid end_date format (expected YYYY-MM-DD)", parsed.error());
    end = *parsed;
  }
  // The default start hangs on the end, so the end must be settled first. With only an end_date of
  // 2024-06-30 the range starts on 2023-06-30; with neither date it starts a year before today.
  auto start = yearBefore(end);
  if (!a.start_date.empty()) {
    auto parsed = database::ParseDate(a.start_date);
    if (!parsed) return fail("invalid start_date format (expected YYYY-MM-DD)", parsed.error());
    start = *parsed;
  }
  auto counts = database::CountFoodsByDateMeal(**db, a.pattern, start, end);
  if (!counts) return fail("failed to count foods by date/meal", counts.error());
  // Moves the record out of its Result; returning `*counts` alone would copy it.
  return std::move(*counts);
}

}  // namespace

std::span<const ToolRow> dayLogTools() {
  // Static, because the returned span only points at the rows and they must outlive the call. Each
  // row takes its handler as a template argument, so the functions above can stay private to this
  // file. The refresh row carries kServiceRead, as its handler downloads; the other five read the
  // log and carry kLocalRead.
  static constexpr ToolRow kTools[] = {
      tool<GetWeight>({.name = "get_weight",
                       .title = "Weight history",
                       .description = "Get weight tracking data from Fodrik",
                       .annotations = kLocalRead}),
      tool<GetDaily>({.name = "get_daily",
                      .title = "Daily food log",
                      .description = "Get daily food log with meals, macros, and exercise for a specific date",
                      .annotations = kLocalRead}),
      tool<FoodSearch>({.name = "search_foods",
                        .title = "Search food history",
                        .description = "Search your food history by name (e.g., 'pizza', 'steak', 'coffee')",
                        .annotations = kLocalRead}),
      tool<Goals>({.name = "get_goals",
                   .title = "Goals",
                   .description = "Get user goal settings (calorie budget, goal weight, plan)",
                   .annotations = kLocalRead}),
      tool<RefreshDatabase>({.name = "refresh_database",
                             .title = "Refresh food log",
                             .description = "Force refresh of the Fodrik database cache to get latest data",
                             .annotations = kServiceRead}),
      tool<CountFoodsByDateMeal>({.name = "count_foods_by_date_meal",
                                  .title = "Food counts by date and meal",
                                  .description = "Count occurrences of a food pattern grouped by date and meal type. Useful for analyzing food patterns across history.",
                                  .annotations = kLocalRead}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
