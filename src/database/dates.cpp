#include "database/dates.h"

#include <cstdio>
#include <ctime>

namespace fodrik::database {

namespace {

using namespace std::chrono;

constexpr std::time_t kEpoch = 978307200;  // 2001-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;
constexpr sys_days kEpochDay = sys_days{year{2001} / January / 1};

// Reads exactly `n` digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

std::tm toTm(LocalDay d, int hour, int min, int sec) {
  const year_month_day ymd{d};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return tm;
}

LocalDay fromTm(const std::tm& tm) {
  return local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                    day{static_cast<unsigned>(tm.tm_mday)}};
}

// "YYYY-MM-DD" of the local date at `secs`; "" when it cannot be expressed.
std::string localDate(std::time_t secs) {
  std::tm local{};
  if (!localtime_r(&secs, &local)) return {};
  return FormatDate(fromTm(local));
}

}  // namespace

std::int64_t DaysSinceEpoch(LocalDay day) {
  // Calendar days, not a TimePoint: this holds for every year a date
  // argument can name. Only the zone offset comes from the C library.
  std::tm endOfDay = toTm(day, 23, 59, 59);
  const std::time_t instant = std::mktime(&endOfDay);
  const std::int64_t plain = (day.time_since_epoch() - kEpochDay.time_since_epoch()).count();
  // -1 is also 1969-12-31T23:59:59Z, which only a zone at UTC+0 produces
  // for local 23:59:59; the plain count is right there too.
  if (instant == static_cast<std::time_t>(-1)) return plain;
  // The UTC date of local 23:59:59, counted from the epoch day.
  return floorDiv(static_cast<std::int64_t>(instant), kDay) - kEpochDay.time_since_epoch().count();
}

std::int64_t DaysSinceEpoch(TimePoint t) { return DaysSinceEpoch(LocalDayOf(t)); }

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
  if (!ymd.ok()) return bad("day out of range");
  return local_days{ymd};
}

LocalDay LocalDayOf(TimePoint t) {
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm local{};
  if (!localtime_r(&secs, &local)) return local_days{floor<days>(t).time_since_epoch()};
  return fromTm(local);
}

TimePoint LocalMidnight(LocalDay day) {
  std::tm tm = toTm(day, 0, 0, 0);
  const std::int64_t secs = std::mktime(&tm);
  // Saturate rather than wrap outside the clock's range.
  constexpr std::int64_t kMax = duration_cast<seconds>(TimePoint::duration::max()).count();
  if (secs >= kMax) return TimePoint::max();
  if (secs <= -kMax) return TimePoint::min();
  return system_clock::from_time_t(static_cast<std::time_t>(secs));
}

std::string FormatDate(LocalDay d) {
  const year_month_day ymd{d};
  const int y = static_cast<int>(ymd.year());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u", y < 0 ? "-" : "", y < 0 ? -y : y,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string_view MealName(std::int64_t code) {
  switch (code) {
    case 0: return "Breakfast";
    case 1: return "Lunch";
    case 2: return "Dinner";
    case 3: return "Snacks";
    default: return "Other";
  }
}

std::string LocalDate(TimePoint t) { return FormatDate(LocalDayOf(t)); }

}  // namespace fodrik::database
