/*
 * Turns stored day numbers into local calendar dates, and date text into checked calendar days. On
 * the way out, days become seconds, are shifted to Unix time, and the local zone decides the date.
 * On the way in, shape is checked before digits and digits before the calendar, so each step can
 * rely on the one before.
 */
#include "database/dates.h"

#include <ctime>

namespace fodrik::database {

namespace {

using namespace std::chrono;

constexpr std::time_t kEpoch = duration_cast<seconds>(kServiceEpoch.time_since_epoch()).count();
constexpr std::int64_t kDay = 86400;

// Reads exactly `n` digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Indexes `s` without a bounds check, so the caller must settle the length first.
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" of the local date at `secs`; "" when it cannot be expressed.
std::string localDate(std::time_t secs) {
  auto day = LocalDayAt(secs);
  return day ? FormatDate(*day) : std::string();
}

}  // namespace

std::string DateFromDays(std::int64_t n) {
  std::int64_t offset = 0;
  std::int64_t at = 0;
  if (__builtin_mul_overflow(n, kDay, &offset) || __builtin_add_overflow(offset, kEpoch, &at)) return {};
  return localDate(static_cast<std::time_t>(at));
}

Result<LocalDay> ParseDate(std::string_view text) {
  auto bad = [&](std::string_view why) { return fail("invalid date " + quote(text) + ": " + std::string(why)); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad("want YYYY-MM-DD");
  const int y = digits(text, 0, 4);
  const int m = digits(text, 5, 2);
  const int d = digits(text, 8, 2);
  if (y < 0 || m < 0 || d < 0) return bad("want YYYY-MM-DD");
  if (m < 1 || m > 12) return bad("month out of range");
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Catches what the month check cannot: day 00, or 2023-02-29 in a common year.
  if (!ymd.ok()) return bad("day out of range");
  return local_days{ymd};
}

}  // namespace fodrik::database
