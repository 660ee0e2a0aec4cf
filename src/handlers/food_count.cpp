/*
 * Counts the foods matching a pattern by date and meal, over a range the caller may leave partly
 * or wholly open. The end defaults to now and the start to one year before the end.
 */
#include <ctime>

#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/lookup_records.h"

namespace fodrik::handlers {

namespace {

// t moved back one calendar year, same local time of day; 29 February
// becomes 1 March.
database::TimePoint yearBefore(database::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  tm.tm_year -= 1;
  // -1 makes mktime work out daylight saving time for the new date; keeping the old flag could
  // shift the result by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

Result<database::FoodCountByDateMealResult> Handler::CountFoodsByDateMeal(const CountFoodsByDateMealArgs& a) const {
  if (a.pattern.empty()) return fail("pattern is required");
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto end = now();
  if (!a.end_date.empty()) {
    auto parsed = database::ParseDate(a.end_date);
    if (!parsed) return fail("invalid end_date format (expected YYYY-MM-DD)", parsed.error());
    end = *parsed;
  }
  // Must follow the parsing of end_date, since the default start depends on it: an end of
  // 2024-03-15 gives a start of 2023-03-15. A given start_date replaces it.
  auto start = yearBefore(end);
  if (!a.start_date.empty()) {
    auto parsed = database::ParseDate(a.start_date);
    if (!parsed) return fail("invalid start_date format (expected YYYY-MM-DD)", parsed.error());
    start = *parsed;
  }
  auto counts = database::CountFoodsByDateMeal(**db, a.pattern, start, end);
  if (!counts) return fail("failed to count foods by date/meal", counts.error());
  return std::move(*counts);
}

}  // namespace fodrik::handlers
