#include <ctime>

#include "database/queries.h"
#include "handlers/handlers.h"
#include "handlers/summary_records.h"

namespace fodrik::handlers {

namespace {

// t moved back `days` calendar days at the same local time of day, so a
// daylight-saving change inside the span does not shift the date.
database::TimePoint daysBefore(database::TimePoint t, int days) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

Result<database::MacroBreakdown> Handler::MacroBreakdown(const MacroBreakdownArgs& a) const {
  auto db = dbClient->DB();
  if (!db) return fail("failed to get database", db.error());
  auto end = now();
  auto start = daysBefore(end, 30);
  // The end is checked first, so a bad end_date is reported even when
  // start_date is bad too.
  if (!a.end_date.empty()) {
    auto parsed = database::ParseDate(a.end_date);
    if (!parsed) return fail("invalid end_date format", parsed.error());
    end = *parsed;
  }
  if (!a.start_date.empty()) {
    auto parsed = database::ParseDate(a.start_date);
    if (!parsed) return fail("invalid start_date format", parsed.error());
    start = *parsed;
  }
  auto breakdown = database::GetMacroBreakdown(**db, start, end);
  if (!breakdown) return fail("failed to get macro breakdown", breakdown.error());
  return *breakdown;
}

}  // namespace fodrik::handlers
