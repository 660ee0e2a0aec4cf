/*
 * Checks what GetHistory, GetTrends and GetLatest make of lists held in memory, with no CSV file
 * involved. The lists are written newest first, the order the CSV parser delivers. The current
 * time is passed in, and tests that check window dates pin TZ, because a window is counted in
 * local days while readings carry their written time as if it were UTC. Small whole weights often
 * serve as labels for the readings.
 */
#include "renpho/renpho_readings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/json_record.h"
#include "support/scoped.h"

namespace fodrik::renpho {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

sys_seconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_seconds(sys_days(year{y} / mo / d)) + hours(h) + minutes(mi) + seconds(s);
}

// Measures not set here stay 0, which the trends take as not measured.
Measurement reading(sys_seconds when, double weight) {
  Measurement m;
  m.date = when;
  m.weight_lbs = weight;
  return m;
}

// Joins each entry's date and its weight cut to a whole number, so that two weighings on one day
// can still be told apart.
std::vector<std::string> dates(const History& h) {
  std::vector<std::string> out;
  for (const auto& e : h.entries) out.push_back(e.date + " " + std::to_string(static_cast<int>(e.weight_lbs)));
  return out;
}

// Window ends are local dates; readings are compared as written, in UTC.
struct Zone {
  const char* tz;
  const char* start_date;  // of the 7-day window ending 2024-03-20 12:00 UTC
  const char* end_date;
};

// Runs the same list in several time zones, so that only the reported window dates may differ. TZ
// is set before the test body asks for the window.
class Window : public ::testing::TestWithParam<Zone> {
 protected:
  testing::ScopedEnv tz{"TZ", GetParam().tz};
  const TimePoint now = at(2024, 3, 20, 12);
};

// Seven days before 12:00 on 20 March is 12:00 on 13 March. The start belongs to the window, so
// reading 4 is in and reading 5, a second earlier, is out.
TEST_P(Window, StartsExactlyDaysAgoAndHasNoUpperBound) {
  const std::vector<Measurement> list{
      reading(at(2024, 3, 25, 9), 1),                                            // in the future: still selected
      reading(at(2024, 3, 18, 7), 2),                                            // two weighings on one day
      reading(at(2024, 3, 18, 6), 3),          reading(at(2024, 3, 13, 12), 4),  // exactly seven days ago
      reading(at(2024, 3, 13, 11, 59, 59), 5),                                   // one second earlier
  };
  const History h = GetHistory(list, 7, now);
  EXPECT_EQ(h.source, "Renpho CSV");
  EXPECT_EQ(h.start_date, GetParam().start_date);
  EXPECT_EQ(h.end_date, GetParam().end_date);
  EXPECT_EQ(h.count, 4);
  EXPECT_THAT(dates(h), ElementsAre("2024-03-25 1", "2024-03-18 2", "2024-03-18 3", "2024-03-13 4"));

  auto t = GetTrends(list, 7, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->data_points, 4);
  // The start is the oldest selected reading and the end the newest, here the one dated after now.
  EXPECT_EQ(t->start_weight_lbs, 4);
  EXPECT_EQ(t->end_weight_lbs, 1);
}

// At 12:00 UTC it is 08:00 in New York, still 20 March, but 02:00 on 21 March in Kiritimati, so
// both window dates move on by one day there. The selected readings stay the same.
INSTANTIATE_TEST_SUITE_P(Zones, Window,
                         ::testing::Values(Zone{"UTC0", "2024-03-13", "2024-03-20"},
                                           Zone{"America/New_York", "2024-03-13", "2024-03-20"},
                                           Zone{"Pacific/Kiritimati", "2024-03-14", "2024-03-21"}));

TEST(WindowAcrossDaylightSaving, KeepsTheLocalClockTime) {
  testing::ScopedEnv tz("TZ", "America/New_York");
  // 08:00 EDT on 12 March; seven days back is 08:00 EST, 13:00 UTC, on 5 March.
  const TimePoint now = at(2024, 3, 12, 12);
  // Counting back a plain 168 hours would start the window at 12:00 UTC and let the second reading
  // in as well.
  const std::vector<Measurement> list{reading(at(2024, 3, 5, 13), 1), reading(at(2024, 3, 5, 12, 59, 59), 2)};
  const History h = GetHistory(list, 7, now);
  EXPECT_EQ(h.start_date, "2024-03-05");
  EXPECT_THAT(dates(h), ElementsAre("2024-03-05 1"));
}

// February 2024 has 29 days, so 30 days before 20 March is 19 February. The second reading is an
// hour too early.
TEST(History, ThirtyDaysAndEmptyWindow) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  const std::vector<Measurement> list{reading(at(2024, 2, 19, 12), 1), reading(at(2024, 2, 19, 11), 2)};
  const History h = GetHistory(list, 30, now);
  EXPECT_EQ(h.start_date, "2024-02-19");
  EXPECT_THAT(dates(h), ElementsAre("2024-02-19 1"));
  // An empty window is a valid history with a count of 0, where GetTrends reports an error.
  const History none = GetHistory(list, 1, now);
  EXPECT_EQ(none.count, 0);
  auto json = record::encode(none);
  ASSERT_TRUE(json);
  // The key must be written as an empty array, not left out or null.
  EXPECT_EQ((*json)["entries"], record::Json::array());
}

// Zero means not measured. A measure that is zero in the oldest or the newest reading of the
// window gets 0 for its start, end, change and average alike.
TEST(Trends, ZeroAtEitherEndLeavesTheMeasureOut) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  Measurement newest = reading(at(2024, 3, 19), 180), middle = reading(at(2024, 3, 15), 0),
              oldest = reading(at(2024, 3, 10), 184);
  newest.body_fat_percent = 19.5, middle.body_fat_percent = 21, oldest.body_fat_percent = 22.5;
  newest.visceral_fat = 9, middle.visceral_fat = 10, oldest.visceral_fat = 0;  // none at the start
  newest.bmr_kcal = 0, middle.bmr_kcal = 1700, oldest.bmr_kcal = 1750;         // none at the end
  newest.metabolic_age = 40, oldest.metabolic_age = 42;                        // none in between
  // The January reading lies before the window; if it were counted, the start weight would be 200.
  const std::vector<Measurement> list{newest, middle, oldest, reading(at(2024, 1, 1), 200)};

  auto t = GetTrends(list, 30, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->days, 30);
  EXPECT_EQ(t->start_date, "2024-02-19");
  EXPECT_EQ(t->end_date, "2024-03-20");
  // The middle reading counts as a data point although its weight is 0. The average weight is
  // still (184 + 180) / 2 = 182, not 364 / 3.
  EXPECT_EQ(t->data_points, 3);
  // A zero in between is left out of the average only.
  EXPECT_THAT((std::vector{t->start_weight_lbs, t->end_weight_lbs, t->weight_change_lbs, t->avg_weight_lbs}),
              ElementsAre(184, 180, -4, 182));
  EXPECT_THAT((std::vector{t->start_body_fat_percent, t->end_body_fat_percent, t->body_fat_change_percent,
                           t->avg_body_fat_percent}),
              ElementsAre(22.5, 19.5, -3, 21));
  // Two readings do have a value here, but measured from an oldest value of 0 the change would
  // come out as a false rise of 9.
  EXPECT_THAT((std::vector{t->start_visceral_fat, t->end_visceral_fat, t->visceral_fat_change, t->avg_visceral_fat}),
              ElementsAre(0, 0, 0, 0));
  EXPECT_THAT((std::vector{t->start_bmr_kcal, t->end_bmr_kcal, t->bmr_change_kcal, t->avg_bmr_kcal}),
              ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(
      (std::vector{t->start_metabolic_age, t->end_metabolic_age, t->metabolic_age_change, t->avg_metabolic_age}),
      ElementsAre(42, 40, -2, 41));
  EXPECT_THAT((std::vector{t->start_muscle_mass_lbs, t->avg_skeletal_muscle_lbs}), ElementsAre(0, 0));
}

// A lone reading is both start and end, so the change is 0 and the average is the reading itself.
TEST(Trends, SingleReadingAndEmptyWindow) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  Measurement only = reading(at(2024, 3, 19), 180);
  only.bmr_kcal = 1700;
  auto t = GetTrends({only}, 7, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_THAT((std::vector{t->start_weight_lbs, t->end_weight_lbs, t->weight_change_lbs, t->avg_weight_lbs}),
              ElementsAre(180, 180, 0, 180));
  EXPECT_THAT((std::vector{t->start_bmr_kcal, t->end_bmr_kcal, t->bmr_change_kcal, t->avg_bmr_kcal}),
              ElementsAre(1700, 1700, 0, 1700));
  EXPECT_EQ(t->data_points, 1);

  // Thirty days before 1 June is early May, long after the only reading. The message repeats the
  // number of days asked for.
  auto none = GetTrends({only}, 30, at(2024, 6, 1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no measurements found in the last 30 days");
  EXPECT_EQ(GetTrends({}, 7, now).error().message, "no measurements found in the last 7 days");
}

// TZ is left as found, so no start or end date of a window is checked here.
TEST(Latest, ReadingsOfAnyFourDigitYear) {
  const TimePoint now = at(2024, 3, 20, 12);
  const std::vector<Measurement> list{reading(at(9999, 12, 31, 23, 59, 59), 180), reading(at(2024, 3, 19), 175),
                                      reading(at(1, 1, 1), 170)};
  auto latest = GetLatest(list);
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->date, "9999-12-31");
  EXPECT_EQ(latest->time, "23:59:59");
  // No upper bound: the reading dated 9999 is in every window.
  EXPECT_THAT(dates(GetHistory(list, 7, now)), ElementsAre("9999-12-31 180", "2024-03-19 175"));
  // A window reaching back past year 1 holds every reading.
  EXPECT_THAT(dates(GetHistory(list, 1'000'000, now)),
              ElementsAre("9999-12-31 180", "2024-03-19 175", "0001-01-01 170"));
  auto trends = GetTrends(list, 1'000'000, now);
  ASSERT_TRUE(trends) << trends.error().message;
  EXPECT_EQ(trends->start_weight_lbs, 170);
  EXPECT_EQ(trends->end_weight_lbs, 180);
  EXPECT_EQ(trends->data_points, 3);
}

TEST(Latest, NewestReadingAsWrittenWithEmptyTextsLeftOut) {
  testing::ScopedEnv tz("TZ", "Pacific/Kiritimati");  // UTC+14 must not move the date
  Measurement newest = reading(at(2024, 3, 7, 19, 5, 9), 180.4);
  newest.bmr_kcal = 1720;
  Measurement older = reading(at(2024, 3, 6), 181);
  // Set on the older reading only: its absence from the JSON below shows that gaps in the newest
  // reading are not filled from earlier ones.
  older.weight_level = "Overweight";
  auto latest = GetLatest({newest, older});
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->date, "2024-03-07");
  EXPECT_EQ(latest->time, "19:05:09");
  auto json = record::encode(*latest);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["source"], "Renpho CSV");
  EXPECT_EQ((*json)["weight_lbs"], 180.4);
  EXPECT_EQ((*json)["bmr_kcal"], 1720);
  // Only empty texts are left out; a measure of 0 is still written.
  EXPECT_EQ((*json)["visceral_fat"], 0);
  EXPECT_FALSE(json->contains("weight_level"));
  EXPECT_FALSE(json->contains("body_type"));

  auto none = GetLatest({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no measurements found");
}

}  // namespace
}  // namespace fodrik::renpho
