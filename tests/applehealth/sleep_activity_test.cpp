// Sleep, activity, mobility, daylight and the dashboard.
#include "applehealth/sleep_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "applehealth/fixture.h"
#include "record/json_record.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::at;
using test::parse;
using test::rec;

// Runs the sleep, activity, mobility, daylight and dashboard analyses on small exports written
// inline and compares the results with totals worked out by hand. The history functions take the
// parsed data, a number of days and now; they group records by day or night, settle overlaps
// between sources, and return entries newest first with averages over them. Data without a
// matching record gives an error instead of an empty history. GetHealthDashboard takes a clock
// function and joins the latest readings with seven-day averages. Expected dates and clock times
// rely on the fixture's UTC zone and fixed now.
constexpr std::string_view kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
// The stage is the tail of the category value, so "AsleepCore" becomes
// HKCategoryValueSleepAnalysisAsleepCore. An empty source is allowed and is reported as "Unknown"
// by the history.
std::string sleep(std::string_view stage, std::string_view start, std::string_view end, std::string_view source) {
  return rec(kSleep, "HKCategoryValueSleepAnalysis" + std::string(stage), start, end, source);
}

class SleepActivity : public ::testing::Test {
 protected:
  // Pins the zone so that the window and the dashboard's own date do not depend on the machine
  // running the tests.
  testing::ScopedEnv tz{"TZ", "UTC"};
  const TimePoint now = at("2024-03-31 12:00:00 +0000");  // a 30-day window starts 2024-03-01 12:00:00 UTC
};

// The cases pin the switch at 18:00. A start at exactly 18:00 belongs to the next day's night even
// though that sleep ends at 19:00 the same evening, while 17:59 stays on its own date. The hour is
// read in the offset the record was written with: 18:00 +0900 is 09:00 UTC and would otherwise
// stay on the 25th. The last case carries the date into a new year.
TEST_F(SleepActivity, SleepNightsTakeTheWakeDate) {
  struct Case {
    std::string_view start, end, night;
  };
  constexpr Case kCases[] = {
      {"2024-12-25 22:30:00 -0800", "2024-12-26 06:40:00 -0800", "2024-12-26"},
      {"2024-12-26 14:00:00 -0800", "2024-12-26 15:00:00 -0800", "2024-12-26"},
      {"2024-12-25 18:00:00 +0900", "2024-12-25 19:00:00 +0900", "2024-12-26"},
      {"2024-12-25 17:59:00 +0900", "2024-12-25 18:30:00 +0900", "2024-12-25"},
      {"2024-12-31 23:00:00 +0000", "2025-01-01 07:00:00 +0000", "2025-01-01"},
  };
  for (const auto& c : kCases) {
    Stamp s, e;
    // Both stamps must be filled before the night is computed, so a parse failure ends the test
    // here.
    ASSERT_TRUE(parseExportDate(c.start, s));
    ASSERT_TRUE(parseExportDate(c.end, e));
    EXPECT_EQ(calculateSleepNightDate(s, e), c.night) << c.start;
  }
}

// For each night one source is taken whole and the others are ignored, never mixed. Having stages
// ranks above a larger total: on 2024-03-10 the watch's 4 + 1 + 1 = 6 hours beat the phone's 7.5.
// A record belongs to the window by its end, which lets the 06:00 start on 2024-03-01 in and keeps
// out the sleep that ends an hour after now.
TEST_F(SleepActivity, SleepChoosesOneSourcePerNight) {
  const auto data = parse(
      // 2024-03-10: the phone's in-bed time and bigger asleep total lose to the watch's stages.
      sleep("InBed", "2024-03-09 22:30:00 +0000", "2024-03-10 06:40:00 +0000", "Phone") +
      sleep("AsleepUnspecified", "2024-03-09 23:00:00 +0000", "2024-03-10 06:30:00 +0000", "Phone") +
      sleep("AsleepCore", "2024-03-09 23:00:00 +0000", "2024-03-10 03:00:00 +0000", "Watch") +
      sleep("AsleepDeep", "2024-03-10 03:00:00 +0000", "2024-03-10 04:00:00 +0000", "Watch") +
      sleep("AsleepREM", "2024-03-10 04:00:00 +0000", "2024-03-10 05:00:00 +0000", "Watch") +
      sleep("Awake", "2024-03-10 05:00:00 +0000", "2024-03-10 05:15:00 +0000", "Watch") +
      // 2024-03-01: starts before the window, ends inside it, counts in full.
      sleep("InBed", "2024-03-01 06:00:00 +0000", "2024-03-01 12:30:00 +0000", "Phone") +
      sleep("Asleep", "2024-03-01 06:15:00 +0000", "2024-03-01 12:15:00 +0000", "Phone") +
      // 2024-03-20: two sources without stages, the larger asleep total wins.
      sleep("Asleep", "2024-03-19 23:00:00 +0000", "2024-03-20 04:00:00 +0000", "Phone") +
      sleep("Asleep", "2024-03-19 23:00:00 +0000", "2024-03-20 05:00:00 +0000", "") +
      // Written as RFC 3339: not read by the sleep analysis.
      sleep("Asleep", "2024-03-15T23:00:00Z", "2024-03-16T07:00:00Z", "Phone") +
      // Ends after now.
      sleep("Asleep", "2024-03-31 11:00:00 +0000", "2024-03-31 13:00:00 +0000", "Phone"));
  auto h = GetSleepHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  // Stops here on a wrong count, since the entries are indexed below. The three nights are 03-20,
  // 03-10 and 03-01; the RFC 3339 record and the one ending after now add none.
  ASSERT_EQ(h->count, 3);
  EXPECT_EQ(h->note, kSleepNote);
  const auto& watch = h->entries[1];
  EXPECT_EQ(h->entries[0].date, "2024-03-20");
  EXPECT_EQ(h->entries[0].source, "Unknown");
  EXPECT_EQ(h->entries[0].total_asleep_hours, 6);
  EXPECT_EQ(watch.date, "2024-03-10");
  EXPECT_EQ(watch.source, "Watch");
  EXPECT_TRUE(watch.has_sleep_stages);
  EXPECT_EQ(watch.total_asleep_hours, 6);
  EXPECT_EQ(watch.core_sleep_hours, 4);
  // Fifteen minutes awake are reported on their own and are not part of the 6 hours asleep.
  EXPECT_EQ(watch.awake_hours, 0.25);
  // The phone's in-bed record is not borrowed for the watch's night. Without time in bed the
  // efficiency is 0 rather than a division by zero, and the bed time stays empty.
  EXPECT_EQ(watch.total_in_bed_hours, 0);
  EXPECT_EQ(watch.sleep_efficiency_pct, 0);
  EXPECT_EQ(watch.bed_time, "");
  const auto& phone = h->entries[2];
  EXPECT_EQ(phone.date, "2024-03-01");
  EXPECT_EQ(phone.total_in_bed_hours, 6.5);
  // In bed from 06:00 to 12:30 is 6.5 hours, asleep from 06:15 to 12:15 is 6, about 92.3 percent.
  EXPECT_DOUBLE_EQ(phone.sleep_efficiency_pct, 6 / 6.5 * 100);
  EXPECT_EQ(phone.bed_time, "06:00");
  EXPECT_EQ(phone.wake_time, "12:30");

  // The asleep average does cover all three nights, 6 hours each.
  EXPECT_DOUBLE_EQ(h->avg_asleep_hours, 18.0 / 3);
  // Only the one night with time in bed enters the in-bed and efficiency averages.
  EXPECT_EQ(h->avg_in_bed_hours, 6.5);
  EXPECT_DOUBLE_EQ(h->avg_efficiency_pct, 6 / 6.5 * 100);
}

// Time asleep and time in bed are the length of the union of a source's intervals, so overlapping
// records count once. Stage fields are plain sums and may therefore differ from the total.
TEST_F(SleepActivity, SleepCountsTheTimeOfOneSourceOnce) {
  // A newer watch writes one generic asleep record over the night and stage
  // records for the same hours; the phone writes two in-bed records that overlap.
  const auto data = parse(
      sleep("InBed", "2024-03-09 22:30:00 +0000", "2024-03-10 06:00:00 +0000", "Watch") +
      sleep("InBed", "2024-03-10 05:30:00 +0000", "2024-03-10 06:45:00 +0000", "Watch") +
      sleep("Asleep", "2024-03-09 23:00:00 +0000", "2024-03-10 06:00:00 +0000", "Watch") +
      sleep("AsleepCore", "2024-03-09 23:00:00 +0000", "2024-03-10 02:00:00 +0000", "Watch") +
      sleep("AsleepDeep", "2024-03-10 02:00:00 +0000", "2024-03-10 03:00:00 +0000", "Watch") +
      sleep("AsleepREM", "2024-03-10 03:00:00 +0000", "2024-03-10 05:00:00 +0000", "Watch") +
      sleep("Awake", "2024-03-10 05:00:00 +0000", "2024-03-10 05:10:00 +0000", "Watch") +
      sleep("AsleepCore", "2024-03-10 05:10:00 +0000", "2024-03-10 06:30:00 +0000", "Watch") +
      // A source that writes generic records only, end to end, is counted as before.
      sleep("InBed", "2024-03-14 22:00:00 +0000", "2024-03-15 07:00:00 +0000", "Phone") +
      sleep("Asleep", "2024-03-14 23:00:00 +0000", "2024-03-15 02:00:00 +0000", "Phone") +
      sleep("AsleepUnspecified", "2024-03-15 02:00:00 +0000", "2024-03-15 05:30:00 +0000", "Phone") +
      sleep("Asleep", "2024-03-15 06:00:00 +0000", "2024-03-15 06:30:00 +0000", "Phone"));
  auto h = GetSleepHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 2);
  const auto& watch = h->entries[1];
  EXPECT_EQ(watch.date, "2024-03-10");
  EXPECT_TRUE(watch.has_sleep_stages);
  // 23:00 to 06:30, not the 14.5 hours the records add up to.
  EXPECT_EQ(watch.total_asleep_hours, 7.5);
  // Stage totals stay the sums of their own records.
  EXPECT_DOUBLE_EQ(watch.core_sleep_hours, 3 + 80.0 / 60);
  EXPECT_EQ(watch.deep_sleep_hours, 1);
  EXPECT_EQ(watch.rem_sleep_hours, 2);
  EXPECT_DOUBLE_EQ(watch.awake_hours, 10.0 / 60);
  // 22:30 to 06:45, not 8.75 hours.
  EXPECT_EQ(watch.total_in_bed_hours, 8.25);
  EXPECT_DOUBLE_EQ(watch.sleep_efficiency_pct, 7.5 / 8.25 * 100);
  // Bed time is the earliest in-bed start and wake time the latest in-bed end, across both
  // records.
  EXPECT_EQ(watch.bed_time, "22:30");
  EXPECT_EQ(watch.wake_time, "06:45");
  const auto& phone = h->entries[0];
  EXPECT_EQ(phone.date, "2024-03-15");
  // 3 + 3.5 + 0.5 hours. The gap from 05:30 to 06:00 is not filled, although the phone was in bed
  // then.
  EXPECT_EQ(phone.total_asleep_hours, 7);
  EXPECT_EQ(phone.total_in_bed_hours, 9);
  EXPECT_FALSE(phone.has_sleep_stages);
}

// Overlaps have to be merged before the sources are compared. On raw sums the old watch would win
// with 12 hours against 7; merged, it has 6 and loses.
TEST_F(SleepActivity, SleepChoosesBetweenSourcesOnTheirMendedTotals) {
  // Both watches have stages. The first writes a generic record over its
  // stages (6 hours of sleep, 12 hours of records); the second 7 hours of stages.
  const auto data = parse(sleep("Asleep", "2024-03-09 23:00:00 +0000", "2024-03-10 05:00:00 +0000", "Old watch") +
                          sleep("AsleepCore", "2024-03-09 23:00:00 +0000", "2024-03-10 05:00:00 +0000", "Old watch") +
                          sleep("AsleepCore", "2024-03-09 23:00:00 +0000", "2024-03-10 04:00:00 +0000", "New watch") +
                          sleep("AsleepDeep", "2024-03-10 04:00:00 +0000", "2024-03-10 06:00:00 +0000", "New watch"));
  auto h = GetSleepHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 1);
  EXPECT_EQ(h->entries[0].source, "New watch");
  EXPECT_EQ(h->entries[0].total_asleep_hours, 7);
}

// Differences between instants must stay in seconds or floating-point hours. A signed 64-bit count
// of nanoseconds reaches about 292 years, and these records span about 324 and 2023.
TEST_F(SleepActivity, SleepOverCenturiesIsArithmetic) {
  using namespace std::chrono;
  // The difference of these two instants overflows int64 nanoseconds.
  const auto data = parse(sleep("Asleep", "1700-03-09 23:00:00 +0000", "2024-03-10 06:00:00 +0000", "Phone") +
                          sleep("InBed", "1700-03-09 22:00:00 +0000", "2024-03-10 07:00:00 +0000", "Phone") +
                          sleep("AsleepCore", "0001-01-01 12:00:00 +0000", "2024-03-30 06:00:00 +0000", "Watch") +
                          sleep("Awake", "0001-01-01 12:00:00 +0000", "2024-03-30 06:00:00 +0000", "Watch"));
  auto h = GetSleepHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 2);
  // Subtracts in whole seconds and converts to double hours afterwards, so the expected values do
  // not overflow themselves.
  auto hours = [](sys_seconds from, sys_seconds to) { return duration<double, std::ratio<3600>>(to - from).count(); };
  const auto& watch = h->entries[0];
  // The noon start is before 18:00, so this night is dated by its end; the phone's 23:00 start
  // below gives the day after the start.
  EXPECT_EQ(watch.date, "2024-03-30");
  const double watchHours = hours(sys_days{year{1} / 1 / 1} + 12h, sys_days{2024y / 3 / 30} + 6h);
  EXPECT_DOUBLE_EQ(watch.total_asleep_hours, watchHours);
  EXPECT_DOUBLE_EQ(watch.core_sleep_hours, watchHours);
  EXPECT_DOUBLE_EQ(watch.awake_hours, watchHours);
  const auto& phone = h->entries[1];
  // The date lies far outside the 30 days, yet the night is kept because its records end inside
  // them.
  EXPECT_EQ(phone.date, "1700-03-10");  // the night of its start
  // A wrapped nanosecond difference would come out negative for this span, which this line catches
  // before the exact comparison.
  EXPECT_GT(phone.total_asleep_hours, 0);
  EXPECT_DOUBLE_EQ(phone.total_asleep_hours, hours(sys_days{1700y / 3 / 9} + 23h, sys_days{2024y / 3 / 10} + 6h));
  EXPECT_DOUBLE_EQ(phone.total_in_bed_hours, hours(sys_days{1700y / 3 / 9} + 22h, sys_days{2024y / 3 / 10} + 7h));
  EXPECT_EQ(phone.bed_time, "22:00");
  // The phone's records end on 03-10, before the seven-day window opens, so they do not enter the
  // average.
  auto dashboard = GetHealthDashboard(data, [this] { return now; });  // only the watch's night is in the week
  EXPECT_DOUBLE_EQ(dashboard.avg_sleep_hours_7d, watchHours);
}

// No sleep records at all is an error. Sleep records that are merely too old give a successful,
// empty history, whose averages must be 0 and not the result of dividing by a count of zero.
TEST_F(SleepActivity, SleepWithoutData) {
  EXPECT_EQ(GetSleepHistory(parse(""), 30, now).error().message, "no sleep data found");
  auto old = GetSleepHistory(parse(sleep("Asleep", "2023-01-01 23:00:00 +0000", "2023-01-02 07:00:00 +0000", "P")), 7, now);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->count, 0);
  EXPECT_EQ(old->avg_asleep_hours, 0);
  EXPECT_EQ(old->avg_efficiency_pct, 0);
}

// The source with the largest total for the day leads and is counted in full; records of other
// sources are added when they overlap none of the leader's. The phone has about 2012 steps against
// the watch's 1350. Intervals that merely touch, as at 08:15, do not overlap.
TEST_F(SleepActivity, ActivityCountsAWalkRecordedTwiceOnce) {
  const auto data = parse(
      // 2024-03-10: the phone leads with the larger total; the watch's overlapping walk is left out, its
      // walk at noon and the one that starts just as the phone's ends are added.
      rec("StepCount", "1000", "2024-03-10 08:00:00 +0000", "2024-03-10 08:10:00 +0000", "Watch") +
      rec("StepCount", "2000", "2024-03-10 08:00:00 +0000", "2024-03-10 08:15:00 +0000", "Phone") +
      rec("StepCount", "12.9", "2024-03-10 10:00:00 +0000", "2024-03-10 10:01:00 +0000", "Phone") +
      rec("StepCount", "300", "2024-03-10 12:00:00 +0000", "2024-03-10 12:05:00 +0000", "Watch") +
      rec("StepCount", "50", "2024-03-10 08:15:00 +0000", "2024-03-10 08:20:00 +0000", "Watch") +
      rec("DistanceWalkingRunning", "1.5", "2024-03-10 08:00:00 +0000", "2024-03-10 08:15:00 +0000", "Phone") +
      rec("DistanceWalkingRunning", "1.25", "2024-03-10 08:05:00 +0000", "2024-03-10 08:10:00 +0000", "Watch") +
      // 2024-03-11: one source, counted as written.
      rec("StepCount", "17641", "2024-03-11 08:00:00 +0000", "2024-03-11 20:00:00 +0000", "Phone") +
      rec("ActiveEnergyBurned", "300.5", "2024-03-11 08:00:00 +0000", "", "Watch") +
      rec("BasalEnergyBurned", "1600.25", "2024-03-11 08:00:00 +0000", "", "Watch") +
      rec("AppleExerciseTime", "31", "2024-03-11 08:00:00 +0000", "", "Watch") +
      rec("AppleExerciseTime", "30", "2024-03-10 08:00:00 +0000", "", "Watch"));
  auto h = GetActivityHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 2);
  EXPECT_EQ(h->entries[1].date, "2024-03-10");
  // The fraction of 12.9 is cut off, not rounded, giving 2362 steps for the day.
  EXPECT_EQ(h->entries[1].steps, 2000 + 12 + 300 + 50);
  // The watch's 1.25 lies within the phone's 08:00 to 08:15 and adds nothing.
  EXPECT_EQ(h->entries[1].distance_miles, 1.5);
  EXPECT_EQ(h->entries[0].steps, 17641);
  // Active plus basal energy, 300.5 + 1600.25.
  EXPECT_EQ(h->entries[0].total_calories, 1900.75);
  EXPECT_EQ(h->total_steps, 20003);
  EXPECT_EQ(h->avg_steps, 10001);  // integer division
  // 31 + 30 is 61 minutes over two days, again cut to a whole number.
  EXPECT_EQ(h->avg_exercise_minutes, 30);
  // Divides by both days of the history, though 03-10 has no active energy: 300.5 / 2. Mobility
  // averages work differently and skip days without the metric.
  EXPECT_EQ(h->avg_active_calories, 150.25);
  EXPECT_EQ(GetActivityHistory(parse(""), 30, now).error().message, "no activity data found");
}

// Integer counts saturate at the int64 limits instead of wrapping, both when a single value is
// converted and when values are added. The limit is about 9.22e18, so 5e18 fits once but not
// twice, 1e300 is already too large alone, and two times -6e18 falls below the minimum. The small
// record on 03-28 makes a third day for the averages.
TEST_F(SleepActivity, CountsHoldAtTheLimitsOfTheirIntegers) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto data = parse(rec("StepCount", "5e18", "2024-03-30 08:00:00 +0000", "2024-03-30 08:10:00 +0000", "Phone") +
                          rec("StepCount", "5e18", "2024-03-30 09:00:00 +0000", "2024-03-30 09:10:00 +0000", "Phone") +
                          rec("StepCount", "5e18", "2024-03-29 09:00:00 +0000", "2024-03-29 09:10:00 +0000", "Phone") +
                          rec("StepCount", "1000", "2024-03-28 09:00:00 +0000", "2024-03-28 09:10:00 +0000", "Phone") +
                          rec("FlightsClimbed", "1e300", "2024-03-30 08:00:00 +0000", "", "Phone") +
                          rec("FlightsClimbed", "1e300", "2024-03-30 09:00:00 +0000", "", "Phone") +
                          rec("AppleExerciseTime", "6e18", "2024-03-30 08:00:00 +0000", "", "Watch") +
                          rec("AppleExerciseTime", "6e18", "2024-03-29 08:00:00 +0000", "", "Watch") +
                          rec("AppleStandTime", "-6e18", "2024-03-30 08:00:00 +0000", "", "Watch") +
                          rec("AppleStandTime", "-6e18", "2024-03-30 09:00:00 +0000", "", "Watch"));
  auto h = GetActivityHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 3);
  const auto& day = h->entries[0];
  EXPECT_EQ(day.date, "2024-03-30");
  EXPECT_EQ(day.steps, kMax);  // two records of 5e18
  EXPECT_EQ(day.flights_climbed, kMax);
  // One record of 6e18 fits and must come through unchanged.
  EXPECT_EQ(day.exercise_minutes, 6'000'000'000'000'000'000);
  EXPECT_EQ(day.stand_minutes, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(h->entries[1].steps, 5'000'000'000'000'000'000);
  EXPECT_EQ(h->total_steps, kMax);
  // The average is taken from the saturated total, so it is the limit divided by three days.
  EXPECT_EQ(h->avg_steps, kMax / 3);
  // Each day fits here, but 6e18 + 6e18 exceeds the limit and the total saturates before the
  // division.
  EXPECT_EQ(h->avg_exercise_minutes, kMax / 3);
  auto dashboard = GetHealthDashboard(data, [this] { return now; });
  // All three days fall in the last week. The divisor is the number of days with activity, three,
  // and not seven.
  EXPECT_EQ(dashboard.avg_steps_7d, kMax / 3);
  EXPECT_EQ(dashboard.avg_exercise_min_7d, kMax / 3);
  auto json = record::encode(*h);
  ASSERT_TRUE(json);
  // The encoder has to keep the number an integer: a double cannot hold this value and would round
  // it up to 2^63.
  EXPECT_EQ((*json)["total_steps"], kMax);
}

// The result follows the unit on the record: 80 kg is divided by 0.45359237, and 60000 g is first
// brought to 60 kg. The second line on weight checks the same figure against a readable value.
TEST_F(SleepActivity, DashboardReportsMassesInPounds) {
  const auto data = parse(rec("BodyMass", "80", "2024-03-30 08:00:00 +0000", "", "Phone", "kg") +
                          rec("LeanBodyMass", "60000", "2024-03-30 08:00:00 +0000", "", "Phone", "g"));
  const auto d = GetHealthDashboard(data, [this] { return now; });
  EXPECT_DOUBLE_EQ(d.weight_lbs, 80 / 0.45359237);
  EXPECT_NEAR(d.weight_lbs, 176.37, 0.005);
  // Grams take one more conversion step, so a small tolerance is allowed for rounding.
  EXPECT_NEAR(d.lean_mass_lbs, 60 / 0.45359237, 1e-9);
}

// A and B overlap from 09:05 to 09:10 in each of the three inputs. Plain sums would give 8, 7 and
// 7 flights; the expected 5, 4 and 4 count the shared climb once.
TEST_F(SleepActivity, ActivityTieGoesToTheSourceThatRecordedFirst) {
  const auto data = parse(rec("FlightsClimbed", "3", "2024-03-10 09:05:00 +0000", "2024-03-10 09:15:00 +0000", "B") +
                          rec("FlightsClimbed", "3", "2024-03-10 09:00:00 +0000", "2024-03-10 09:10:00 +0000", "A") +
                          rec("FlightsClimbed", "2", "2024-03-10 11:00:00 +0000", "2024-03-10 11:10:00 +0000", "A"));
  // A totals 5 and leads; B's flights overlap A's first record.
  auto h = GetActivityHistory(data, 30, now);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->entries[0].flights_climbed, 5);
  const auto tie = parse(rec("FlightsClimbed", "3", "2024-03-10 09:05:00 +0000", "2024-03-10 09:15:00 +0000", "B") +
                         rec("FlightsClimbed", "3", "2024-03-10 09:00:00 +0000", "2024-03-10 09:10:00 +0000", "A") +
                         rec("FlightsClimbed", "1", "2024-03-10 12:00:00 +0000", "2024-03-10 12:10:00 +0000", "A"));
  // Now A totals 4 and B 3 plus nothing: A leads, B's overlapping record drops out.
  EXPECT_EQ(GetActivityHistory(tie, 30, now)->entries[0].flights_climbed, 4);
  const auto equal = parse(rec("FlightsClimbed", "3", "2024-03-10 09:05:00 +0000", "2024-03-10 09:15:00 +0000", "B") +
                           rec("FlightsClimbed", "3", "2024-03-10 09:00:00 +0000", "2024-03-10 09:10:00 +0000", "A") +
                           rec("FlightsClimbed", "1", "2024-03-10 13:00:00 +0000", "2024-03-10 13:10:00 +0000", "C"));
  // A and B tie at 3: B came first and leads; A overlaps it; C overlaps nothing.
  EXPECT_EQ(GetActivityHistory(equal, 30, now)->entries[0].flights_climbed, 4);
}

// Each value is converted by the unit on its own record, so one day can mix units. A step length
// without a unit is read as metres, and percentages arrive as fractions and are multiplied by 100.
TEST_F(SleepActivity, MobilityConvertsByTheRecordsUnit) {
  const auto data = parse(rec("WalkingSpeed", "1.5", "2024-03-10 08:00:00 +0000", "", "Watch", "m/s") +
                          rec("WalkingAsymmetryPercentage", "0.04", "2024-03-10 08:00:00 +0000", "", "Watch", "%") +
                          rec("WalkingStepLength", "0.7", "2024-03-10 08:00:00 +0000", "", "Watch") +
                          rec("WalkingSpeed", "2.9", "2024-03-11 08:00:00 +0000", "", "Phone", "mi/hr") +
                          rec("WalkingSpeed", "4.5", "2024-03-11 09:00:00 +0000", "", "Phone", "km/hr") +
                          rec("WalkingStepLength", "70", "2024-03-11 08:00:00 +0000", "", "Phone", "cm") +
                          rec("StairAscentSpeed", "1", "2024-03-11 08:00:00 +0000", "", "Phone", "ft/s") +
                          rec("StairDescentSpeed", "0.5", "2024-03-11 08:00:00 +0000", "", "Phone", "m/s") +
                          rec("AppleWalkingSteadiness", "0.9", "2024-03-12 08:00:00 +0000", "", "Phone", "%"));
  auto h = GetMobilityHistory(data, 30, now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 3);
  const auto& si = h->entries[2];
  // 1.5 m/s times 2.237.
  EXPECT_DOUBLE_EQ(si.walking_speed_mph, 3.3555);
  EXPECT_DOUBLE_EQ(si.walking_asymmetry_pct, 4);
  EXPECT_DOUBLE_EQ(si.walking_step_length_inches, 0.7 * 39.3701);
  const auto& us = h->entries[1];
  // The two readings are brought to miles per hour first and averaged afterwards; averaging 2.9
  // and 4.5 as written would mix miles with kilometres.
  EXPECT_DOUBLE_EQ(us.walking_speed_mph, (2.9 + 4.5 / 1.609344) / 2);
  EXPECT_DOUBLE_EQ(us.walking_step_length_inches, 70 / 2.54);
  // 1 ft/s is 60 ft/min, while the descent reading in m/s uses the factor 196.85.
  EXPECT_DOUBLE_EQ(us.stair_ascent_speed_ft_min, 60);
  EXPECT_DOUBLE_EQ(us.stair_descent_speed_ft_min, 0.5 * 196.85);
  EXPECT_DOUBLE_EQ(h->entries[0].walking_steadiness, 90);
  // Averages over the days that have the metric.
  EXPECT_DOUBLE_EQ(h->avg_walking_speed_mph, (3.3555 + us.walking_speed_mph) / 2);
  // Steadiness was recorded on one of the three days; dividing by all of them would give 30.
  EXPECT_DOUBLE_EQ(h->avg_steadiness, 90);
  EXPECT_EQ(GetMobilityHistory(parse(""), 30, now).error().message, "no mobility data found");
}

// The limits apply to the sum of a day, not to single records: 20 and 10 on 03-10 make 30 minutes,
// though each record alone would be under the limit. The four days come to 30, 60, 61 and 9
// minutes, 160 in total.
TEST_F(SleepActivity, DaylightThresholdsAreStrict) {
  const auto data = parse(rec("TimeInDaylight", "20", "2024-03-10 08:00:00 +0000") +
                          rec("TimeInDaylight", "10", "2024-03-10 12:00:00 +0000") +
                          rec("TimeInDaylight", "60", "2024-03-11 08:00:00 +0000") +
                          rec("TimeInDaylight", "61", "2024-03-12 08:00:00 +0000") +
                          rec("TimeInDaylight", "9", "2024-03-13 08:00:00 +0000"));
  auto h = GetDaylightHistory(data, 30, now);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->count, 4);
  EXPECT_EQ(h->days_under_30_min, 1);  // 30 exactly is not under
  EXPECT_EQ(h->days_over_60_min, 1);   // 60 exactly is not over
  EXPECT_EQ(h->min_daylight_minutes, 9);
  EXPECT_EQ(h->max_daylight_minutes, 61);
  EXPECT_DOUBLE_EQ(h->avg_daylight_minutes, 160.0 / 4);
  EXPECT_DOUBLE_EQ(h->total_daylight_hours, 160.0 / 60);
  // Entries run newest first, so the last one is 03-10 with 30 minutes.
  EXPECT_EQ(h->entries.back().daylight_hours, 0.5);
  EXPECT_EQ(GetDaylightHistory(parse(""), 30, now).error().message, "no daylight data found");
}

// Shows which fields are optional in the JSON. Latest readings, walking speed and daylight are
// left out when there is no data, while the other weekly averages are written as 0.
TEST_F(SleepActivity, DashboardWithOnlyWeights) {
  const auto data = parse(rec("BodyMass", "180.5", "2024-03-30 08:00:00 +0000", "", "Scale", "lb"));
  auto json = record::encode(GetHealthDashboard(data, [this] { return now; }));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, record::Json::parse(R"({"date":"2024-03-31","weight_lbs":180.5,"weight_date":"2024-03-30",
    "avg_steps_7d":0,"avg_active_calories_7d":0,"avg_exercise_min_7d":0,"avg_sleep_hours_7d":0,
    "avg_sleep_efficiency_7d":0})"));
}

// Two readings fall on another day in UTC: the weight at 23:30 -0800 is 07:30 UTC on the 31st, and
// the oxygen reading at 01:00 +0900 is 16:00 UTC on the 30th. Both keep the date as written. The
// heart rate variability of 0 yields neither a value nor a date field.
TEST_F(SleepActivity, DashboardDatesEachLatestReading) {
  // The newest reading of a type may be years old; each is dated in the
  // offset it was written with, whatever today is.
  const auto data = parse(rec("BodyMass", "180", "2022-03-30 23:30:00 -0800", "", "Scale", "lb") +
                          rec("BodyFatPercentage", "0.215", "2024-03-20 08:00:00 +0000", "", "Scale", "%") +
                          rec("LeanBodyMass", "140", "2024-03-01 08:00:00 +0000", "", "Scale", "lb") +
                          rec("BodyMassIndex", "24", "2023-06-01 08:00:00 +0000", "", "Phone", "count") +
                          rec("RestingHeartRate", "55", "2024-03-29 08:00:00 +0000") +
                          rec("HeartRateVariabilitySDNN", "0", "2024-03-28 08:00:00 +0000") +  // not shown
                          rec("BloodPressureSystolic", "120", "2024-03-15 08:00:00 +0000", "", "Cuff") +
                          rec("BloodPressureDiastolic", "80", "2024-03-15 08:00:00 +0000", "", "Cuff") +
                          rec("VO2Max", "42", "2023-12-01 08:00:00 +0000") +
                          rec("OxygenSaturation", "0.97", "2024-03-31 01:00:00 +0900", "", "Ring", "%") +
                          rec("WalkingSpeed", "1", "2024-03-30 08:00:00 +0000", "", "Watch", "m/s"));
  auto json = record::encode(GetHealthDashboard(data, [this] { return now; }));
  ASSERT_TRUE(json);
  // Both pressure values share one field and one date, and walking speed carries no date.
  EXPECT_EQ(*json, record::Json::parse(R"({"date":"2024-03-31",
    "weight_lbs":180,"weight_date":"2022-03-30","body_fat_pct":21.5,"body_fat_date":"2024-03-20",
    "lean_mass_lbs":140,"lean_mass_date":"2024-03-01","bmi":24,"bmi_date":"2023-06-01",
    "resting_heart_rate":55,"resting_heart_rate_date":"2024-03-29",
    "blood_pressure":"120/80","blood_pressure_date":"2024-03-15","vo2_max":42,"vo2_max_date":"2023-12-01",
    "oxygen_saturation_pct":97,"oxygen_saturation_date":"2024-03-31",
    "avg_steps_7d":0,"avg_active_calories_7d":0,"avg_exercise_min_7d":0,"avg_sleep_hours_7d":0,
    "avg_sleep_efficiency_7d":0,"walking_speed_mph":2.237})"));
}

TEST_F(SleepActivity, DashboardCombinesTheLatestValuesAndWeekAverages) {
  const auto data = parse(rec("BodyFatPercentage", "0.215", "2024-03-30 08:00:00 +0000") +
                          rec("BloodPressureSystolic", "120.5", "2024-03-30 08:00:00 +0000") +
                          rec("BloodPressureDiastolic", "80.5", "2024-03-30 08:00:00 +0000") +
                          rec("WalkingSpeed", "1", "2024-03-30 08:00:00 +0000", "", "Watch", "m/s") +
                          rec("TimeInDaylight", "45", "2024-03-30 08:00:00 +0000") +
                          rec("TimeInDaylight", "45", "2024-03-10 08:00:00 +0000"));  // outside the week
  const auto d = GetHealthDashboard(data, [this] { return now; });
  EXPECT_DOUBLE_EQ(d.body_fat_pct, 21.5);
  // 120.5 becomes 120 and 80.5 becomes 80; rounding halves up would give 121/81.
  EXPECT_EQ(d.blood_pressure, "120/80");  // halves go to the even neighbour
  EXPECT_EQ(d.walking_speed_mph, 2.237);
  // One day of the week has daylight, so the average is 45 over that day and not 45 / 7.
  EXPECT_EQ(d.avg_daylight_minutes_7d, 45);
}

}  // namespace
}  // namespace fodrik::applehealth
