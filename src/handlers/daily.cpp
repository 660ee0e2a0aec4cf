/*
 * Builds one day's log: the day is settled first, from the request or the clock, then its food and
 * exercise are read and summed. The first step that fails ends the call with its own message.
 */
#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/lookup_records.h"

namespace fodrik::handlers {

Result<GetDailyResult> Handler::GetDaily(const GetDailyArgs& a) const {
  // A malformed date is reported even when the database is out of reach.
  auto when = now();
  if (!a.date.empty()) {
    auto parsed = database::ParseDate(a.date);
    if (!parsed) return fail("invalid date format, use YYYY-MM-DD", parsed.error());
    when = *parsed;
  }
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto entries = database::GetFoodLogForDate(**db, when);
  if (!entries) return fail("failed to get food log", entries.error());
  auto exercises = database::GetExerciseLogForDate(**db, when);
  if (!exercises) return fail("failed to get exercise log", exercises.error());
  // Summed before the return below moves both lists out, which leaves them empty here.
  auto summary = database::Summarize(*entries, *exercises);
  return GetDailyResult{
      .date = a.date.empty() ? database::LocalDate(when) : a.date,
      .entries = std::move(*entries),
      .exercises = std::move(*exercises),
      .summary = summary,
  };
}

}  // namespace fodrik::handlers
