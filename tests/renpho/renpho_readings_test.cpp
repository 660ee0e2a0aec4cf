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

Measurement reading(sys_seconds when, double weight) {
  Measurement m;
  m.date = when;
  m.weightLbs = weight;
  return m;
}

std::vector<std::string> dates(const History& h) {
  std::vector<std::string> out;
  for (const auto& e : h.entries) out.push_back(e.date + " " + std::to_string(static_cast<int>(e.weightLbs)));
  return out;
}

// Window ends are local dates; readings are compared as written, in UTC.
struct Zone {
  const char* tz;
  const char* startDate;  // of the 7-day window ending 2024-03-20 12:00 UTC
  const char* endDate;
};

class Window : public ::testing::TestWithParam<Zone> {
 protected:
  testing::ScopedEnv tz{"TZ", GetParam().tz};
  const TimePoint now = at(2024, 3, 20, 12);
};

TEST_P(Window, StartsExactlyDaysAgoAndHasNoUpperBound) {
  const std::vector<Measurement> list{
      reading(at(2024, 3, 25, 9), 1),                                            // in the future: still selected
      reading(at(2024, 3, 18, 7), 2),                                            // two weighings on one day
      reading(at(2024, 3, 18, 6), 3),          reading(at(2024, 3, 13, 12), 4),  // exactly seven days ago
      reading(at(2024, 3, 13, 11, 59, 59), 5),                                   // one second earlier
  };
  const History h = GetHistory(list, 7, now);
  EXPECT_EQ(h.source, "Renpho CSV");
  EXPECT_EQ(h.startDate, GetParam().startDate);
  EXPECT_EQ(h.endDate, GetParam().endDate);
  EXPECT_EQ(h.count, 4);
  EXPECT_THAT(dates(h), ElementsAre("2024-03-25 1", "2024-03-18 2", "2024-03-18 3", "2024-03-13 4"));

  auto t = GetTrends(list, 7, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->dataPoints, 4);
  EXPECT_EQ(t->startWeight, 4);
  EXPECT_EQ(t->endWeight, 1);
}

INSTANTIATE_TEST_SUITE_P(Zones, Window,
                         ::testing::Values(Zone{"UTC0", "2024-03-13", "2024-03-20"},
                                           Zone{"America/New_York", "2024-03-13", "2024-03-20"},
                                           Zone{"Pacific/Kiritimati", "2024-03-14", "2024-03-21"}));

TEST(WindowAcrossDaylightSaving, KeepsTheLocalClockTime) {
  testing::ScopedEnv tz("TZ", "America/New_York");
  // 08:00 EDT on 12 March; seven days back is 08:00 EST, 13:00 UTC, on 5 March.
  const TimePoint now = at(2024, 3, 12, 12);
  const std::vector<Measurement> list{reading(at(2024, 3, 5, 13), 1), reading(at(2024, 3, 5, 12, 59, 59), 2)};
  const History h = GetHistory(list, 7, now);
  EXPECT_EQ(h.startDate, "2024-03-05");
  EXPECT_THAT(dates(h), ElementsAre("2024-03-05 1"));
}

TEST(History, DefaultsAndEmptyWindow) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  const std::vector<Measurement> list{reading(at(2024, 2, 19, 12), 1), reading(at(2024, 2, 19, 11), 2)};
  for (std::int64_t days : {0, -5}) {
    const History h = GetHistory(list, days, now);  // 30 days
    EXPECT_EQ(h.startDate, "2024-02-19");
    EXPECT_THAT(dates(h), ElementsAre("2024-02-19 1"));
  }
  const History none = GetHistory(list, 1, now);
  EXPECT_EQ(none.count, 0);
  auto json = record::encode(none);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["entries"], record::Json::array());
}

TEST(Trends, ZeroAtEitherEndLeavesTheMeasureOut) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  Measurement newest = reading(at(2024, 3, 19), 180), middle = reading(at(2024, 3, 15), 0),
              oldest = reading(at(2024, 3, 10), 184);
  newest.bodyFatPercent = 19.5, middle.bodyFatPercent = 21, oldest.bodyFatPercent = 22.5;
  newest.visceralFat = 9, middle.visceralFat = 10, oldest.visceralFat = 0;  // none at the start
  newest.bmr = 0, middle.bmr = 1700, oldest.bmr = 1750;                     // none at the end
  newest.metabolicAge = 40, oldest.metabolicAge = 42;                       // none in between
  const std::vector<Measurement> list{newest, middle, oldest, reading(at(2024, 1, 1), 200)};

  auto t = GetTrends(list, 0, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->days, 30);
  EXPECT_EQ(t->startDate, "2024-02-19");
  EXPECT_EQ(t->endDate, "2024-03-20");
  EXPECT_EQ(t->dataPoints, 3);
  // A zero in between is left out of the average only.
  EXPECT_THAT((std::vector{t->startWeight, t->endWeight, t->weightChange, t->avgWeight}),
              ElementsAre(184, 180, -4, 182));
  EXPECT_THAT((std::vector{t->startBodyFat, t->endBodyFat, t->bodyFatChange, t->avgBodyFat}),
              ElementsAre(22.5, 19.5, -3, 21));
  EXPECT_THAT((std::vector{t->startVisceralFat, t->endVisceralFat, t->visceralFatChange, t->avgVisceralFat}),
              ElementsAre(0, 0, 0, 0));
  EXPECT_THAT((std::vector{t->startBMR, t->endBMR, t->bmrChange, t->avgBMR}), ElementsAre(0, 0, 0, 0));
  EXPECT_THAT((std::vector{t->startMetabolicAge, t->endMetabolicAge, t->metabolicAgeChange, t->avgMetabolicAge}),
              ElementsAre(42, 40, -2, 41));
  EXPECT_THAT((std::vector{t->startMuscleMass, t->avgSkeletalMuscle}), ElementsAre(0, 0));
}

TEST(Trends, SingleReadingAndEmptyWindow) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const TimePoint now = at(2024, 3, 20, 12);
  Measurement only = reading(at(2024, 3, 19), 180);
  only.bmr = 1700;
  auto t = GetTrends({only}, 7, now);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_THAT((std::vector{t->startWeight, t->endWeight, t->weightChange, t->avgWeight}),
              ElementsAre(180, 180, 0, 180));
  EXPECT_THAT((std::vector{t->startBMR, t->endBMR, t->bmrChange, t->avgBMR}), ElementsAre(1700, 1700, 0, 1700));
  EXPECT_EQ(t->dataPoints, 1);

  auto none = GetTrends({only}, -1, at(2024, 6, 1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no measurements found in the last 30 days");
  EXPECT_EQ(GetTrends({}, 7, now).error().message, "no measurements found in the last 7 days");
}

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
  EXPECT_EQ(trends->startWeight, 170);
  EXPECT_EQ(trends->endWeight, 180);
  EXPECT_EQ(trends->dataPoints, 3);
}

TEST(Latest, NewestReadingAsWrittenWithEmptyTextsLeftOut) {
  testing::ScopedEnv tz("TZ", "Pacific/Kiritimati");  // UTC+14 must not move the date
  Measurement newest = reading(at(2024, 3, 7, 19, 5, 9), 180.4);
  newest.bmr = 1720;
  Measurement older = reading(at(2024, 3, 6), 181);
  older.weightLevel = "Overweight";
  auto latest = GetLatest({newest, older});
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->date, "2024-03-07");
  EXPECT_EQ(latest->time, "19:05:09");
  auto json = record::encode(*latest);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["source"], "Renpho CSV");
  EXPECT_EQ((*json)["weight_lbs"], 180.4);
  EXPECT_EQ((*json)["bmr_kcal"], 1720);
  EXPECT_EQ((*json)["visceral_fat"], 0);
  EXPECT_FALSE(json->contains("weight_level"));
  EXPECT_FALSE(json->contains("body_type"));

  auto none = GetLatest({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no measurements found");
}

}  // namespace
}  // namespace fodrik::renpho
