#include "database/dates.h"

#include <gtest/gtest.h>

#include "database/fixture.h"

namespace fodrik::database {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// POSIX zone texts, so the tests need no zone database. Note the POSIX sign:
// "UTC-1" is one hour east of UTC.
constexpr const char* kUtc = "UTC0";
constexpr const char* kEast1 = "UTC-1";
constexpr const char* kWest8 = "PST8";

TimePoint utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string localDate(TimePoint t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(DatabaseDaysTest, DaysSinceEpochFollowsTheLocalDate) {
  struct Case {
    const char* tz;
    TimePoint at;
    std::int64_t want;
  };
  const Case cases[] = {
      {kUtc, utc(2001, 1, 1), 0},
      {kUtc, utc(2024, 1, 15, 23, 59, 59), 8414},
      // 00:30 on the 15th locally, still the 14th in UTC.
      {kEast1, utc(2024, 1, 14, 23, 30), 8414},
      {kEast1, utc(2024, 1, 15, 22, 59, 59), 8414},
      // West of UTC the day counts one more, from either end of the local day.
      {kWest8, utc(2024, 1, 15, 8, 0), 8415},
      {kWest8, utc(2024, 1, 16, 7, 59, 59), 8415},
      {kWest8, utc(2001, 1, 1, 8), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.want));
    dbtest::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(DaysSinceEpoch(c.at), c.want);
    EXPECT_EQ(Today(c.at), c.want);
  }
}

TEST(DatabaseDaysTest, DateFromDaysPrintsInTheLocalZone) {
  struct Case {
    const char* tz;
    std::int64_t day;
    const char* want;
  };
  const Case cases[] = {
      {kUtc, 0, "2001-01-01"},      {kUtc, 8414, "2024-01-15"},    {kUtc, -1, "2000-12-31"},
      {kEast1, 0, "2001-01-01"},    {kEast1, 8414, "2024-01-15"},  {kWest8, 0, "2000-12-31"},
      {kWest8, 8415, "2024-01-15"}, {kUtc, 2900000, "9940-12-07"}, {kUtc, -700000, "0084-06-19"},
      {kUtc, INT64_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.day));
    dbtest::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(DateFromDays(c.day), c.want);
  }
}

// Every local day of a leap year, at its first and last second and at noon,
// in zones on both sides of UTC including daylight-saving ones.
TEST(DatabaseDaysTest, ConversionsUndoEachOtherForLocalDates) {
  for (const char* zone : {kUtc, kEast1, kWest8, "CET-1CEST,M3.5.0,M10.5.0/3", "PST8PDT,M3.2.0,M11.1.0", "UTC-14",
                           "UTC12"}) {
    SCOPED_TRACE(zone);
    dbtest::ScopedEnv tz("TZ", zone);
    auto first = ParseDate("2024-01-01");
    ASSERT_TRUE(first);
    const std::int64_t firstDay = DaysSinceEpoch(*first);
    ASSERT_EQ(firstDay, DaysSinceEpoch(LocalMidnight(*first)));
    for (int i = 0; i < 366; ++i) {
      // Local midnight of day i: parse the printed date back.
      const std::string date = DateFromDays(firstDay + i);
      auto parsed = ParseDate(date);
      ASSERT_TRUE(parsed) << date;
      ASSERT_EQ(DaysSinceEpoch(*parsed), firstDay + i) << date;
      ASSERT_EQ(FormatDate(*parsed), date);
      const TimePoint midnight = LocalMidnight(*parsed);
      // The last second comes from the next midnight: days of 23 or 25 hours.
      auto next = ParseDate(DateFromDays(firstDay + i + 1));
      ASSERT_TRUE(next);
      for (auto t : {midnight, midnight + hours(12), LocalMidnight(*next) - seconds(1)}) {
        ASSERT_EQ(localDate(t), date);
        ASSERT_EQ(DaysSinceEpoch(t), firstDay + i) << date;
        ASSERT_EQ(DateFromDays(DaysSinceEpoch(t)), date);
      }
    }
    EXPECT_EQ(DateFromDays(firstDay + 365), "2024-12-31");
  }
}

// Every four-digit year has its own day number, including those a
// nanosecond time stamp cannot hold (before 1677-09-22 and after 2262-04-11).
TEST(DatabaseDaysTest, DistantDatesKeepTheirOwnDayNumber) {
  using namespace std::chrono;
  struct Zone {
    const char* tz;
    int extra;  // west of UTC a day counts one more
  };
  const Zone zones[] = {{"PST8PDT,M3.2.0,M11.1.0", 1}, {"CET-1CEST,M3.5.0,M10.5.0/3", 0}, {"UTC12", 1}, {"UTC-14", 0}};
  const char* dates[] = {"0000-01-01", "0001-03-01", "1066-10-14", "1677-09-21", "1677-09-22", "2262-04-11",
                         "2262-04-12", "2610-12-31", "2611-01-01", "9999-12-31"};
  for (const auto& z : zones) {
    dbtest::ScopedEnv tz("TZ", z.tz);
    for (const char* text : dates) {
      SCOPED_TRACE(std::string(z.tz) + " " + text);
      auto parsed = ParseDate(text);
      ASSERT_TRUE(parsed) << parsed.error().message;
      const year_month_day ymd{sys_days{parsed->time_since_epoch()}};
      const std::int64_t plain = (sys_days{ymd} - sys_days{year{2001} / January / 1}).count();
      EXPECT_EQ(DaysSinceEpoch(*parsed), plain + z.extra);
      EXPECT_EQ(DaysSinceEpoch(*parsed + days(1)), plain + z.extra + 1);
      EXPECT_EQ(DateFromDays(DaysSinceEpoch(*parsed)), text);
      EXPECT_EQ(FormatDate(*parsed), text);
    }
  }
}

TEST(DatabaseDaysTest, ParseDateIsStrict) {
  dbtest::ScopedEnv tz("TZ", kWest8);
  struct Good {
    const char* text;
    TimePoint want;  // local midnight, 08:00 UTC
  };
  const Good good[] = {
      {"2024-01-15", utc(2024, 1, 15, 8)},
      {"2024-02-29", utc(2024, 2, 29, 8)},
      {"2000-02-29", utc(2000, 2, 29, 8)},
      {"2001-01-01", utc(2001, 1, 1, 8)},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto got = ParseDate(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(LocalMidnight(*got), c.want);
    EXPECT_EQ(FormatDate(*got), c.text);
  }

  struct Bad {
    const char* text;
    const char* why;
  };
  const Bad bad[] = {
      {"2024-02-30", "day out of range"}, {"2023-02-29", "day out of range"},  {"1900-02-29", "day out of range"},
      {"2024-04-31", "day out of range"}, {"2024-01-00", "day out of range"},  {"2024-13-01", "month out of range"},
      {"2024-00-10", "month out of range"}, {"2024-1-05", "want YYYY-MM-DD"}, {"24-01-05", "want YYYY-MM-DD"},
      {" 2024-01-05", "want YYYY-MM-DD"}, {"2024-01-05 ", "want YYYY-MM-DD"}, {"2024-01-05T00:00", "want YYYY-MM-DD"},
      {"2024/01/05", "want YYYY-MM-DD"},  {"", "want YYYY-MM-DD"},           {"2024-01-3a", "want YYYY-MM-DD"},
      {"+024-01-05", "want YYYY-MM-DD"},  {"2024-+1-05", "want YYYY-MM-DD"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto got = ParseDate(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "invalid date " + quote(c.text) + ": " + c.why);
  }
}

}  // namespace
}  // namespace fodrik::database
