/*
 * Pairs each plain struct with a constexpr describe overload, chosen by std::type_identity, that
 * returns a tuple of its fields. A field ties a name to a member pointer, and argument fields add
 * help text and, where needed, OmitEmpty or a Default. Handlers read the argument records and fill
 * the result records, which carry the database layer's rows unchanged. A member added to a struct
 * needs a field in its describe too: leaving it out still compiles.
 */
#pragma once
// The day log and lookup tools: get_weight, get_daily, search_foods,
// get_goals, refresh_database and count_foods_by_date_meal. Their argument
// and result records, each described once.
#include <cstdint>
#include <string>
#include <vector>

#include "database/day_log.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

// Empty, yet still a type of its own: the handler takes an argument record like the others, and
// the overload below is picked by it.
struct RefreshDatabaseArgs {};
constexpr auto describe(std::type_identity<RefreshDatabaseArgs>) { return std::tuple{}; }

struct RefreshDatabaseResult {
  bool success = false;
  std::string message;
  // RFC 3339 text in whole seconds, from the handler's clock once the download is done.
  std::string refreshed_at;
};
constexpr auto describe(std::type_identity<RefreshDatabaseResult>) {
  using namespace record;
  return std::tuple{field("success", &RefreshDatabaseResult::success),
                    field("message", &RefreshDatabaseResult::message),
                    field("refreshed_at", &RefreshDatabaseResult::refreshed_at)};
}

struct GetDailyArgs {
  // Empty means today by the handler's clock.
  std::string date;
};
constexpr auto describe(std::type_identity<GetDailyArgs>) {
  using namespace record;
  return std::tuple{field("date", &GetDailyArgs::date, OmitEmpty, "Date in YYYY-MM-DD format (default: today)")};
}

struct GetDailyResult {
  std::string date;
  std::vector<database::FoodLogEntry> entries;
  std::vector<database::ExerciseLogEntry> exercises;
  // Worked out from the two lists above, not read separately.
  database::DailySummary summary;
};
constexpr auto describe(std::type_identity<GetDailyResult>) {
  using namespace record;
  using T = GetDailyResult;
  return std::tuple{field("date", &T::date), field("entries", &T::entries), field("exercises", &T::exercises),
                    field("summary", &T::summary)};
}

struct GetWeightArgs {
  // This 0 is not the default offered to callers; that is the 28 declared in describe.
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetWeightArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetWeightArgs::days, "Number of days of weight history to retrieve (default 28)", Default{.value = 28, .negativeToo = true})};
}

struct GetWeightResult {
  std::vector<database::WeightEntry> entries;
  // The size of `entries`, which can differ from the number asked for.
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<GetWeightResult>) {
  using namespace record;
  return std::tuple{field("entries", &GetWeightResult::entries), field("count", &GetWeightResult::count)};
}

struct FoodSearchArgs {
  std::string query;
  std::int64_t limit = 0;
};
constexpr auto describe(std::type_identity<FoodSearchArgs>) {
  using namespace record;
  return std::tuple{field("query", &FoodSearchArgs::query, "Food name to search for"),
                    field("limit", &FoodSearchArgs::limit, "Max results to return (default 50)", Default{.value = 50, .negativeToo = true})};
}

struct SearchFoodsResult {
  std::vector<database::FoodSearchResult> results;
  // The size of `results`, not a total that includes matches beyond the limit.
  std::int64_t count = 0;
};
constexpr auto describe(std::type_identity<SearchFoodsResult>) {
  using namespace record;
  return std::tuple{field("results", &SearchFoodsResult::results), field("count", &SearchFoodsResult::count)};
}

struct CountFoodsByDateMealArgs {
  std::string pattern;
  // Empty means one year before the end date, whether that was given or defaulted to today.
  std::string start_date;
  std::string end_date;
};
constexpr auto describe(std::type_identity<CountFoodsByDateMealArgs>) {
  using namespace record;
  using T = CountFoodsByDateMealArgs;
  // Only the dates are marked OmitEmpty: the handler fills in a missing date but refuses an empty
  // pattern.
  return std::tuple{
      field("pattern", &T::pattern,
            "Food name pattern to search for. Supports SQL LIKE wildcards (e.g., '%Oat Milk%Barista%')"),
      field("start_date", &T::start_date, OmitEmpty, "Start of date range (YYYY-MM-DD format)"),
      field("end_date", &T::end_date, OmitEmpty, "End of date range (YYYY-MM-DD format), defaults to today")};
}

// Has no result record beside it, since the handler returns database::Goals directly.
struct GoalsArgs {};
constexpr auto describe(std::type_identity<GoalsArgs>) { return std::tuple{}; }

// The family's tools in catalogue order.
std::span<const ToolRow> dayLogTools();

}  // namespace fodrik::handlers
