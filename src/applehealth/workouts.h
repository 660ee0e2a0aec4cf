#pragma once
// The export's workouts: each with its distance, energy and heart rate, and
// totals per activity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::applehealth {

// "Running" for "HKWorkoutActivityTypeRunning", "Traditional Strength
// Training" for "HKWorkoutActivityTypeTraditionalStrengthTraining".
std::string ActivityName(std::string_view workoutActivityType);

struct WorkoutEntry {
  std::string activity;
  std::string date;   // local, as the export wrote the start
  std::string start;  // "HH:MM", local
  double duration_minutes = 0;
  std::optional<double> distance_miles;
  std::optional<double> active_calories;
  std::optional<double> avg_heart_rate;
  std::optional<double> max_heart_rate;
  std::string source;
};
constexpr auto describe(std::type_identity<WorkoutEntry>) {
  using namespace record;
  using T = WorkoutEntry;
  return std::tuple{field("activity", &T::activity),
                    field("date", &T::date),
                    field("start", &T::start),
                    field("duration_minutes", &T::duration_minutes),
                    field("distance_miles", &T::distance_miles, OmitEmpty),
                    field("active_calories", &T::active_calories, OmitEmpty),
                    field("avg_heart_rate", &T::avg_heart_rate, OmitEmpty),
                    field("max_heart_rate", &T::max_heart_rate, OmitEmpty),
                    field("source", &T::source, OmitEmpty)};
}

struct ActivityTotal {
  std::string activity;
  std::int64_t count = 0;
  double total_minutes = 0;
  double total_miles = 0;
  double total_calories = 0;
};
constexpr auto describe(std::type_identity<ActivityTotal>) {
  using namespace record;
  using T = ActivityTotal;
  return std::tuple{field("activity", &T::activity),
                    field("count", &T::count),
                    field("total_minutes", &T::total_minutes),
                    field("total_miles", &T::total_miles, OmitEmpty),
                    field("total_calories", &T::total_calories, OmitEmpty)};
}

struct WorkoutHistory {
  std::string note;
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  std::vector<WorkoutEntry> workouts;  // newest first
  std::vector<ActivityTotal> totals;   // by activity name
};
constexpr auto describe(std::type_identity<WorkoutHistory>) {
  using namespace record;
  using T = WorkoutHistory;
  return std::tuple{field("note", &T::note),
                    field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("count", &T::count),
                    field("workouts", &T::workouts),
                    field("totals", &T::totals)};
}

inline constexpr std::string_view kWorkoutNote =
    "Heart rate is from the heart-rate records inside each workout, from the workout's own device when it "
    "recorded any; distance and energy are the workout's own figures.";

// The workouts that start in the last `days` days, newest first, of the
// activities whose name holds `type` in any case ("" for all).
Result<WorkoutHistory> GetWorkouts(const HealthData& data, std::int64_t days, std::string_view type, TimePoint now);

}  // namespace fodrik::applehealth
