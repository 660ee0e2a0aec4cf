// Any record type: the list of what an export holds, and one type's series.
#include "applehealth/health_metrics.h"

#include <gtest/gtest.h>

#include "applehealth/fixture.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::at;
using test::rec;

// Wraps the record lines in a document and parses it with allTypes set. The default Keep would
// drop a type such as HeartRate, which most of the tests below ask for.
HealthData parseAll(std::string_view records) { return test::parse(records, Keep{.allTypes = true}); }

class HealthMetrics : public ::testing::Test {
 protected:
  // Pins the local zone, so day, week and month boundaries do not shift with the machine the tests
  // run on.
  testing::ScopedEnv tz{"TZ", "UTC"};
  const TimePoint now = at("2024-03-31 12:00:00 +0000");  // a 30-day window starts 2024-03-01 12:00:00 UTC

  // Passes the fixed now with the query, so a window counted back in days covers the same dates on
  // each run.
  Result<MetricSeries> series(const HealthData& d, MetricQuery q) { return GetHealthMetric(d, q, now); }
};

// The prefix goes for quantity, category and data identifiers alike, and an identifier without one
// is just split. A run of capitals stays one word (SDNN becomes sdnn), and a digit stays with the
// letters before it (VO2Max becomes vo2_max, not vo_2_max).
TEST(ReadableNames, DropThePrefixAndSplitTheWords) {
  struct Case {
    std::string_view identifier, name;
  };
  constexpr Case kCases[] = {
      {"HKQuantityTypeIdentifierRestingHeartRate", "resting_heart_rate"},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "heart_rate_variability_sdnn"},
      {"HKQuantityTypeIdentifierVO2Max", "vo2_max"},
      {"HKCategoryTypeIdentifierSleepAnalysis", "sleep_analysis"},
      {"HKDataTypeIdentifierHeartbeatSeries", "heartbeat_series"},
      {"HKQuantityTypeIdentifierDietaryEnergyConsumed", "dietary_energy_consumed"},
      {"SomethingElse", "something_else"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ReadableName(c.identifier), c.name) << c.identifier;
}

// Five records of three types. The heart rate and body mass records differ in source or unit, so
// the test can tell a merged entry per type from one entry per source or unit.
TEST_F(HealthMetrics, TheListNamesEveryTypeWithItsUnitsDatesAndSources) {
  const auto data = parseAll(
      rec("HeartRate", "61", "2024-03-05 08:00:00 +0000", "", "Watch", "count/min") +
      rec("HeartRate", "75", "2024-03-09 08:00:00 +0000", "", "Polar", "count/min") +
      rec("BodyMass", "80", "2024-03-02 07:00:00 +0000", "", "Scale", "kg") +
      rec("BodyMass", "176", "2024-03-03 07:00:00 +0000", "", "Scale", "lb") +
      rec("HKCategoryTypeIdentifierSleepAnalysis", "HKCategoryValueSleepAnalysisInBed", "2024-03-04 23:00:00 +0000",
          "2024-03-05 07:00:00 +0000", "Phone"));
  auto list = ListHealthMetrics(data);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->count, 3);
  std::vector<std::string> names;
  for (const auto& m : list->metrics) names.push_back(m.name);
  // The list is ordered by name: body_mass comes first although the heart rate records stand
  // before it in the export. The indexes used below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"body_mass", "heart_rate", "sleep_analysis"}));
  const auto& mass = list->metrics[0];
  EXPECT_EQ(mass.identifier, "HKQuantityTypeIdentifierBodyMass");
  EXPECT_EQ(mass.units, (std::vector<std::string>{"kg", "lb"}));
  EXPECT_EQ(mass.records, 2);
  const auto& hr = list->metrics[1];
  EXPECT_EQ(hr.first_date, "2024-03-05");
  EXPECT_EQ(hr.last_date, "2024-03-09");
  // Sources are sorted as well: Polar comes before Watch, though the Watch record is the earlier
  // one.
  EXPECT_EQ(hr.sources, (std::vector<std::string>{"Polar", "Watch"}));
  // The sleep record is written without a unit, and its entry then has an empty list, not a list
  // holding one blank unit.
  EXPECT_TRUE(list->metrics[2].units.empty());

  // An export without records gives an error, not a list with a count of zero.
  auto none = ListHealthMetrics(parseAll(""));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no records found in the export");
}

// Two devices on one walk count it once: the device with the larger day
// leads, and the other's records count only where the leader has none. A
// day only the phone recorded counts in full. Weeks start on Monday.
TEST_F(HealthMetrics, StepsFromTwoDevicesCountOnce) {
  // On 20 March the Watch has 1000 steps and the Phone 900 + 50 = 950, so the Watch leads. The
  // Phone's 10:05 to 10:25 lies inside the Watch's 10:00 to 10:30 and adds nothing; its 18:00
  // record meets no Watch record and adds 50, giving 1050. On 26 March the Phone is alone and its
  // 500 stands.
  const auto data = parseAll(
      rec("StepCount", "1000", "2024-03-20 10:00:00 +0000", "2024-03-20 10:30:00 +0000", "Watch", "count") +
      rec("StepCount", "900", "2024-03-20 10:05:00 +0000", "2024-03-20 10:25:00 +0000", "Phone", "count") +
      rec("StepCount", "50", "2024-03-20 18:00:00 +0000", "2024-03-20 18:10:00 +0000", "Phone", "count") +
      rec("StepCount", "500", "2024-03-26 09:00:00 +0000", "2024-03-26 09:10:00 +0000", "Phone", "count"));
  auto days = series(data, {.metric = "step_count"});
  ASSERT_TRUE(days) << days.error().message;
  EXPECT_TRUE(days->cumulative);
  EXPECT_EQ(days->statistic, "sum");
  EXPECT_EQ(days->unit, "count");
  EXPECT_EQ(days->sources, (std::vector<std::string>{"Phone", "Watch"}));
  ASSERT_EQ(days->count, 2);
  EXPECT_EQ(days->points[0].date, "2024-03-20");
  EXPECT_EQ(days->points[0].value, 1050);
  // Counts the day's records before the overlap is taken out, so the Phone's 900 is included here
  // although it adds nothing to the value.
  EXPECT_EQ(days->points[0].records, 3);
  // A summed day carries no range; min is set for averaged readings, as the body mass series below
  // shows.
  EXPECT_FALSE(days->points[0].min);
  EXPECT_EQ(days->points[1].value, 500);

  // The full identifier is accepted as well as the readable name. 20 March 2024 is a Wednesday and
  // 26 March a Tuesday, so the two days fall into different weeks.
  auto weeks = series(data, {.metric = "HKQuantityTypeIdentifierStepCount", .period = "week"});
  ASSERT_TRUE(weeks) << weeks.error().message;
  ASSERT_EQ(weeks->count, 2);
  EXPECT_EQ(weeks->points[0].date, "2024-03-18");  // the Monday
  EXPECT_EQ(weeks->points[1].date, "2024-03-25");
  EXPECT_EQ(weeks->points[1].days_with_data, 1);

  // The name matches whatever its case. For a type that adds up, the average is taken over day
  // totals after the overlap is removed: (1050 + 500) / 2 = 775, where averaging the four records
  // would give 612.5.
  auto average = series(data, {.metric = "Step_Count", .period = "month", .statistic = "average"});
  ASSERT_TRUE(average) << average.error().message;
  ASSERT_EQ(average->count, 1);
  EXPECT_EQ(average->points[0].date, "2024-03-01");
  EXPECT_EQ(average->points[0].value, 775);  // of the two days' totals
  EXPECT_EQ(average->points[0].days_with_data, 2);
}

// Masses come out in pounds and fractions in percent, whatever the record
// was written in; readings average, with their range beside.
TEST_F(HealthMetrics, ReadingsAverageInTheUnitsTheOtherToolsReport) {
  // The two weighings are in different units, so they must be converted before averaging: 80 kg is
  // about 176.37 lb, and with 178 lb the mean is about 177.18.
  const auto data = parseAll(
      rec("BodyMass", "80", "2024-03-10 07:00:00 +0000", "", "Scale", "kg") +
      rec("BodyMass", "178", "2024-03-10 19:00:00 +0000", "", "Phone", "lb") +
      rec("BloodAlcoholContent", "0.02", "2024-03-10 22:00:00 +0000", "", "Breathalyser", "%") +
      rec("BloodAlcoholContent", "0.04", "2024-03-10 23:00:00 +0000", "", "Breathalyser", "%") +
      rec("DistanceCycling", "16.09344", "2024-03-11 07:00:00 +0000", "2024-03-11 08:00:00 +0000", "Watch", "km"));
  auto mass = series(data, {.metric = "body_mass"});
  ASSERT_TRUE(mass) << mass.error().message;
  EXPECT_EQ(mass->unit, "lb");
  EXPECT_EQ(mass->statistic, "average");
  ASSERT_EQ(mass->count, 1);
  EXPECT_NEAR(mass->points[0].value, (80 / 0.45359237 + 178) / 2, 1e-9);
  EXPECT_NEAR(*mass->points[0].min, 176.37, 0.01);
  EXPECT_EQ(*mass->points[0].max, 178);

  // The stored fractions 0.02 and 0.04 are 2 and 4 percent, so the maximum comes out as 4.
  auto alcohol = series(data, {.metric = "blood_alcohol_content", .statistic = "max"});
  ASSERT_TRUE(alcohol) << alcohol.error().message;
  EXPECT_EQ(alcohol->unit, "%");
  EXPECT_NEAR(alcohol->points[0].value, 4, 1e-9);

  // Distance adds up by default, unlike the two readings above, and 16.09344 km is exactly 10
  // miles.
  auto cycling = series(data, {.metric = "distance_cycling"});
  ASSERT_TRUE(cycling) << cycling.error().message;
  EXPECT_TRUE(cycling->cumulative);
  EXPECT_EQ(cycling->unit, "mi");
  EXPECT_NEAR(cycling->points[0].value, 10, 1e-9);
}

TEST_F(HealthMetrics, RefusalsSayWhatToAskInstead) {
  // The records all fall on 10 March, outside the five-day window asked for below. StepCount is
  // present but must not be suggested for the misspelt name, since three closer names exist.
  const auto data = parseAll(rec("RestingHeartRate", "50", "2024-03-10 07:00:00 +0000", "", "Watch", "count/min") +
                             rec("HeartRate", "70", "2024-03-10 07:00:00 +0000", "", "Watch", "count/min") +
                             rec("RespiratoryRate", "14", "2024-03-10 07:00:00 +0000", "", "Watch", "count/min") +
                             rec("StepCount", "14", "2024-03-10 07:00:00 +0000", "", "Watch", "count"));
  struct Case {
    MetricQuery query;
    std::string_view error;
  };
  // The limit applies to the days in the window, not to days with data: heart rate has a single
  // record, yet 400 days back plus today make 401 points and are refused.
  const Case cases[] = {
      {{.metric = "restng_heart_rate"},
       "no metric \"restng_heart_rate\" in the export; the closest are resting_heart_rate, heart_rate, "
       "respiratory_rate (list_health_metrics lists them all)"},
      {{.metric = "heart_rate", .period = "year"}, "period must be \"day\", \"week\" or \"month\", not \"year\""},
      {{.metric = "heart_rate", .statistic = "median"},
       "statistic must be \"sum\", \"average\", \"min\" or \"max\", not \"median\""},
      {{.metric = "heart_rate", .days = 400},
       "the series would have 401 points, more than 400; ask for a longer period (\"week\" or \"month\")"},
      {{.metric = "heart_rate", .days = 5}, "no heart_rate records between 2024-03-26 and 2024-03-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.metric);
    auto s = series(data, c.query);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.error);
  }
  // 399 days make 400 points: the most a series holds.
  auto longest = series(data, {.metric = "heart_rate", .days = 399});
  ASSERT_TRUE(longest) << longest.error().message;
  // 2000 days are under 300 weeks, so a longer period brings the same query below the limit, as
  // the refusal advises.
  EXPECT_TRUE(series(data, {.metric = "heart_rate", .days = 2000, .period = "week"}));
}

}  // namespace
}  // namespace fodrik::applehealth
