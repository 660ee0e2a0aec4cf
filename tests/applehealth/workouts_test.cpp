// The workouts, their heart rate and the totals per activity.
#include "applehealth/workouts.h"

#include <gtest/gtest.h>

#include "applehealth/fixture.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::at;
using test::rec;

constexpr Keep kWorkouts{.allTypes = true, .workouts = true};

// The type is appended to Apple's prefix, so "Running" becomes HKWorkoutActivityTypeRunning.
// Attributes and children go in as raw XML, which the caller must write well formed. Without
// children the element closes itself; otherwise they are placed between an opening and a closing
// tag.
std::string workout(std::string_view type, std::string_view start, std::string_view end, std::string_view source,
                    std::string_view attributes, std::string_view children = "") {
  std::string w = " <Workout workoutActivityType=\"HKWorkoutActivityType" + std::string(type) + "\" " +
                  std::string(attributes) + " sourceName=\"" + std::string(source) + "\" startDate=\"" +
                  std::string(start) + "\" endDate=\"" + std::string(end) + "\"";
  if (children.empty()) return w + "/>\n";
  return w + ">\n" + std::string(children) + " </Workout>\n";
}

// A reading is a moment and not an interval, so the end passed to rec() is empty.
std::string heartRate(std::string_view value, std::string_view at, std::string_view source) {
  return rec("HeartRate", value, at, "", source, "count/min");
}

// The zone is UTC while one run below is written with an offset of -0700, so a start converted to
// the process's zone would show up as 14:00.
class Workouts : public ::testing::Test {
 protected:
  testing::ScopedEnv tz{"TZ", "UTC"};
  const TimePoint now = at("2024-03-31 12:00:00 +0000");
};

// Heart rate comes from the records inside the interval, the workout's own
// device's when it has any; figures come from the element or, failing
// that, from its statistics, converted to miles and kcal.
TEST_F(Workouts, EachWorkoutWithItsHeartRateAndFiguresNewestFirst) {
  const auto data = test::parse(
      workout("Running", "2024-03-20 07:00:00 -0700", "2024-03-20 07:30:00 -0700", "Watch",
              R"(duration="30" durationUnit="min" totalDistance="5" totalDistanceUnit="km" totalEnergyBurned="1255.2" totalEnergyBurnedUnit="kJ")") +
          workout("TraditionalStrengthTraining", "2024-03-22 18:00:00 +0000", "2024-03-22 18:45:00 +0000", "Phone",
                  R"(duration="2700" durationUnit="s")",
                  R"(  <WorkoutStatistics type="HKQuantityTypeIdentifierActiveEnergyBurned" sum="200" unit="kcal"/>
  <WorkoutStatistics type="HKQuantityTypeIdentifierHeartRate" average="110" minimum="90" maximum="140" unit="count/min"/>
)") +
          workout("Running", "2024-02-01 07:00:00 +0000", "2024-02-01 07:30:00 +0000", "Watch", R"(duration="30" durationUnit="min")") +
          heartRate("100", "2024-03-20 06:59:00 -0700", "Watch") +  // before the run
          heartRate("140", "2024-03-20 07:05:00 -0700", "Watch") +
          heartRate("160", "2024-03-20 07:25:00 -0700", "Watch") +
          heartRate("190", "2024-03-20 07:20:00 -0700", "Chest strap") +  // another device, the watch has its own
          heartRate("170", "2024-03-20 07:31:00 -0700", "Watch"),  // after it
      kWorkouts);
  // An empty type means no filter. Thirty days back from `now` is 2024-03-01, which leaves out the
  // run of 1 February.
  auto h = GetWorkouts(data, 30, "", now);
  ASSERT_TRUE(h) << h.error().message;
  ASSERT_EQ(h->count, 2);  // the February run is outside the window
  // Newest first: the session of 22 March precedes the run of 20 March, although the export lists
  // them the other way round.
  const auto& strength = h->workouts[0];
  EXPECT_EQ(strength.activity, "Traditional Strength Training");
  // The element gives 2700 seconds, and 2700 / 60 is 45.
  EXPECT_EQ(strength.duration_minutes, 45);
  // The element has no energy attribute, so the 200 kcal come from its statistics child.
  EXPECT_EQ(strength.active_calories, 200);
  // A distance that is given nowhere stays empty and is not reported as zero.
  EXPECT_FALSE(strength.distance_miles);
  // No heart-rate records in its hour: the workout's own summary.
  EXPECT_EQ(strength.avg_heart_rate, 110);
  EXPECT_EQ(strength.max_heart_rate, 140);

  const auto& run = h->workouts[1];
  EXPECT_EQ(run.activity, "Running");
  EXPECT_EQ(run.date, "2024-03-20");
  EXPECT_EQ(run.start, "07:00");  // local, as written
  EXPECT_EQ(run.duration_minutes, 30);
  ASSERT_TRUE(run.distance_miles);
  // 5 km divided by 1.609344 km to the mile.
  EXPECT_NEAR(*run.distance_miles, 3.10686, 1e-5);
  ASSERT_TRUE(run.active_calories);
  // 1255.2 kJ divided by 4.184 kJ to the kilocalorie.
  EXPECT_NEAR(*run.active_calories, 300, 1e-9);
  // The mean of 140 and 160, the watch's two readings within the half hour. Had the strap's 190
  // counted, the mean would be about 163 and the maximum 190.
  EXPECT_EQ(run.avg_heart_rate, 150);
  EXPECT_EQ(run.max_heart_rate, 160);
  EXPECT_EQ(run.source, "Watch");

  // One total for each activity inside the window. Their order is not that of the workouts: here
  // Running comes first.
  ASSERT_EQ(h->totals.size(), 2u);
  EXPECT_EQ(h->totals[0].activity, "Running");
  EXPECT_EQ(h->totals[0].count, 1);
  EXPECT_EQ(h->totals[1].activity, "Traditional Strength Training");
  EXPECT_EQ(h->totals[1].total_calories, 200);
}

TEST_F(Workouts, TheTypeFiltersInAnyCase) {
  const auto data = test::parse(
      workout("Running", "2024-03-20 07:00:00 +0000", "2024-03-20 07:30:00 +0000", "Watch", R"(duration="30" durationUnit="min")") +
          workout("Running", "2024-03-25 07:00:00 +0000", "2024-03-25 07:20:00 +0000", "Watch", R"(duration="20" durationUnit="min")") +
          workout("TraditionalStrengthTraining", "2024-03-22 18:00:00 +0000", "2024-03-22 18:45:00 +0000", "Phone", ""),
      kWorkouts);
  struct Case {
    std::string_view type;
    std::int64_t count;
  };
  // A part of the name is enough, as "run" shows for Running. The strength training matches both
  // with the space of its displayed name and without it, and an empty type lets all three through.
  constexpr Case kCases[] = {{"run", 2}, {"RUNNING", 2}, {"strength training", 1}, {"strengthtraining", 1}, {"", 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    auto h = GetWorkouts(data, 30, c.type, now);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(h->count, c.count);
  }
  auto runs = GetWorkouts(data, 30, "run", now);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->workouts[0].date, "2024-03-25");  // "how long was my last run?"
  EXPECT_EQ(runs->workouts[0].duration_minutes, 20);
  // The total covers both matching runs, 20 + 30 minutes, not just the newest.
  EXPECT_EQ(runs->totals[0].total_minutes, 50);
  // Without a duration, the interval's.
  auto strength = GetWorkouts(data, 30, "strength", now);
  ASSERT_TRUE(strength);
  EXPECT_EQ(strength->workouts[0].duration_minutes, 45);

  // A filter that matches nothing gives an error and not an empty list. The message repeats the
  // type as it was passed and names both ends of the window.
  auto none = GetWorkouts(data, 30, "swim", now);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no workouts matching \"swim\" between 2024-03-01 and 2024-03-31");
}

}  // namespace
}  // namespace fodrik::applehealth
