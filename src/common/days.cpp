#include "common/days.h"

#include <algorithm>
#include <cstdio>

namespace fodrik {

namespace {

using namespace std::chrono;

constexpr std::int64_t kDay = 86400;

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

}  // namespace

std::int64_t DaysSinceEpoch(LocalDay day) {
  // Calendar days, not a TimePoint: this holds for every year a date
  // argument can name. Only the zone offset comes from the C library.
  std::tm endOfDay = toTm(day, 23, 59, 59);
  const std::time_t instant = std::mktime(&endOfDay);
  const std::int64_t plain = (day.time_since_epoch() - kServiceEpoch.time_since_epoch()).count();
  // -1 is also 1969-12-31T23:59:59Z, which only a zone at UTC+0 produces
  // for local 23:59:59; the plain count is right there too.
  if (instant == static_cast<std::time_t>(-1)) return plain;
  // The UTC date of local 23:59:59, counted from the epoch day.
  return floorDiv(static_cast<std::int64_t>(instant), kDay) - kServiceEpoch.time_since_epoch().count();
}

std::int64_t DaysSinceEpoch(TimePoint t) { return DaysSinceEpoch(LocalDayOf(t)); }

std::optional<LocalDay> LocalDayAt(std::time_t secs) {
  std::tm local{};
  if (!localtime_r(&secs, &local)) return std::nullopt;
  return local_days{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                    day{static_cast<unsigned>(local.tm_mday)}};
}

LocalDay LocalDayOf(TimePoint t) {
  if (auto d = LocalDayAt(system_clock::to_time_t(t))) return *d;
  return local_days{floor<days>(t).time_since_epoch()};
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

std::string LocalDate(TimePoint t) { return FormatDate(LocalDayOf(t)); }

LookBackWindow LookBack(TimePoint now, std::int64_t days) {
  const auto whole = floor<seconds>(now);
  const std::time_t secs = system_clock::to_time_t(whole);
  std::tm tm{};
  localtime_r(&secs, &tm);
  LookBackWindow w;
  w.endDay = LocalDayOf(now);
  // Far enough back to predate any record, small enough for tm's int fields.
  tm.tm_mday -= static_cast<int>(std::min<std::int64_t>(days, 1'000'000));
  tm.tm_isdst = -1;
  const std::time_t back = std::mktime(&tm);
  w.startDay = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                          day{static_cast<unsigned>(tm.tm_mday)}};
  // Time points count nanoseconds from 1970; earlier than about 1677 they overflow.
  constexpr std::time_t kEarliest = -9'000'000'000;
  w.start = back < kEarliest ? TimePoint::min() : system_clock::from_time_t(back) + (now - whole);
  // Whole seconds reach every year; a start inside a second rounds up to the next.
  w.firstSecond = sys_seconds{seconds{back}} + seconds{now > whole ? 1 : 0};
  return w;
}

}  // namespace fodrik
