#include "database/dates.h"

#include <cstdio>
#include <ctime>

namespace fodrik::database {

namespace {

constexpr std::time_t kEpoch = 978307200;  // 2001-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`, or -1.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" of the local date at `secs`; "" when it cannot be expressed.
std::string localDate(std::time_t secs) {
  std::tm local{};
  if (!localtime_r(&secs, &local)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buf;
}

}  // namespace

std::string DateFromDays(std::int64_t n) {
  std::int64_t offset = 0;
  std::int64_t at = 0;
  if (__builtin_mul_overflow(n, kDay, &offset) || __builtin_add_overflow(offset, kEpoch, &at)) return {};
  return localDate(static_cast<std::time_t>(at));
}

Result<TimePoint> ParseDate(std::string_view text) {
  auto bad = [&](std::string_view why) { return fail("invalid date " + quote(text) + ": " + std::string(why)); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad("want YYYY-MM-DD");
  const int y = digits(text, 0, 4);
  const int m = digits(text, 5, 2);
  const int d = digits(text, 8, 2);
  if (y < 0 || m < 0 || d < 0) return bad("want YYYY-MM-DD");
  if (m < 1 || m > 12) return bad("month out of range");
  if (d < 1 || d > daysInMonth(y, m)) return bad("day out of range");
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(secs);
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

std::string LocalDate(TimePoint t) { return localDate(std::chrono::system_clock::to_time_t(t)); }

}  // namespace fodrik::database
