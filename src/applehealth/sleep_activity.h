/*
 * Holds the result shapes for daily health histories and a flat dashboard, each paired with a
 * constexpr describe overload that ties an output name to a member pointer. A history carries a
 * date range, figures over that range and a vector of per-day rows, while the dashboard has no
 * rows. The functions at the end take the loaded HealthData plus a moment or a clock and hand
 * these structs back by value. The field tables are written by hand, so a member added to a struct
 * stays out of its table until a field line is added too.
 */
#pragma once
// Sleep, activity, mobility and daylight histories and the dashboard that
// combines them with the latest body composition and vitals.
#include <cstdint>
#include <string>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::applehealth {

// A view of a literal, so it stays valid for the whole program. Under this convention a session
// from 23:00 on Dec 25 to 07:00 on Dec 26 is dated Dec 26.
inline constexpr std::string_view kSleepNote =
    "Dates use WAKE DATE convention (matches Apple Health). 'December 26th' = sleep session that ended on Dec 26 "
    "morning. If user asks about 'last night', use today's date.";

// One row for a night. Every number starts at zero, so a zero can mean either a measured zero or a
// figure that was never filled in.
struct SleepSummary {
  std::string date;
  double total_in_bed_hours = 0;
  double total_asleep_hours = 0;
  double deep_sleep_hours = 0;
  double core_sleep_hours = 0;
  double rem_sleep_hours = 0;
  double awake_hours = 0;
  double sleep_efficiency_pct = 0;
  // Kept as text, with the empty string as the unset state where the numbers use zero.
  std::string bed_time;
  std::string wake_time;
  std::string source;
  bool has_sleep_stages = false;
};
// The type_identity argument is only a tag: it picks the overload for SleepSummary without needing
// an object of it. As the struct is its template argument, argument-dependent lookup finds this
// function from other namespaces.
constexpr auto describe(std::type_identity<SleepSummary>) {
  using namespace record;
  using T = SleepSummary;
  // The date and the two hour totals carry no OmitEmpty, so a zero total is not flagged the way a
  // zero stage is. The other nine fields carry it.
  return std::tuple{field("date", &T::date),
                    field("total_in_bed_hours", &T::total_in_bed_hours),
                    field("total_asleep_hours", &T::total_asleep_hours),
                    field("deep_sleep_hours", &T::deep_sleep_hours, OmitEmpty),
                    field("core_sleep_hours", &T::core_sleep_hours, OmitEmpty),
                    field("rem_sleep_hours", &T::rem_sleep_hours, OmitEmpty),
                    field("awake_hours", &T::awake_hours, OmitEmpty),
                    field("sleep_efficiency_pct", &T::sleep_efficiency_pct, OmitEmpty),
                    field("bed_time", &T::bed_time, OmitEmpty),
                    field("wake_time", &T::wake_time, OmitEmpty),
                    field("source", &T::source, OmitEmpty),
                    field("has_sleep_stages", &T::has_sleep_stages, OmitEmpty)};
}

// The strings and rows are owned by value, so a filled history does not need the HealthData it
// came from to stay alive.
struct SleepHistory {
  std::string note;
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  double avg_in_bed_hours = 0;
  double avg_asleep_hours = 0;
  double avg_efficiency_pct = 0;
  std::vector<SleepSummary> entries;
};
constexpr auto describe(std::type_identity<SleepHistory>) {
  using namespace record;
  using T = SleepHistory;
  // No field here is flagged OmitEmpty, so the averages are listed plainly even at zero. The rows
  // in entries are described by the SleepSummary overload, with its own flags.
  return std::tuple{field("note", &T::note),
                    field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("count", &T::count),
                    field("avg_in_bed_hours", &T::avg_in_bed_hours),
                    field("avg_asleep_hours", &T::avg_asleep_hours),
                    field("avg_efficiency_pct", &T::avg_efficiency_pct),
                    field("entries", &T::entries)};
}

// Steps, flights and minutes are whole numbers while distance and calories keep fractions, so a
// fractional figure must be converted before it goes into an integer member.
struct ActivitySummary {
  std::string date;
  std::int64_t steps = 0;
  double distance_miles = 0;
  std::int64_t flights_climbed = 0;
  std::int64_t exercise_minutes = 0;
  std::int64_t stand_minutes = 0;
  double active_calories = 0;
  double basal_calories = 0;
  // Stored on its own: nothing in the struct keeps it in step with active_calories and
  // basal_calories.
  double total_calories = 0;
};
constexpr auto describe(std::type_identity<ActivitySummary>) {
  using namespace record;
  using T = ActivitySummary;
  // All nine fields are unflagged, so a day's zero steps or zero flights is not marked for
  // omission, unlike a zero sleep stage.
  return std::tuple{field("date", &T::date),
                    field("steps", &T::steps),
                    field("distance_miles", &T::distance_miles),
                    field("flights_climbed", &T::flights_climbed),
                    field("exercise_minutes", &T::exercise_minutes),
                    field("stand_minutes", &T::stand_minutes),
                    field("active_calories", &T::active_calories),
                    field("basal_calories", &T::basal_calories),
                    field("total_calories", &T::total_calories)};
}

struct ActivityHistory {
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  // An integer, so a mean loses its fraction: 7001 and 7002 steps average 7001.5, which this
  // member cannot hold. avg_exercise_minutes has the same limit, while the distance and calorie
  // averages keep their fractions.
  std::int64_t avg_steps = 0;
  double avg_distance_miles = 0;
  double avg_active_calories = 0;
  std::int64_t avg_exercise_minutes = 0;
  // Cannot be recovered from avg_steps and count: for days of 7001 and 7002 steps the sum is
  // 14003, but twice 7001 is 14002 and twice 7002 is 14004.
  std::int64_t total_steps = 0;
  double total_distance_miles = 0;
  double total_active_calories = 0;
  std::vector<ActivitySummary> entries;
};
constexpr auto describe(std::type_identity<ActivityHistory>) {
  using namespace record;
  using T = ActivityHistory;
  // The names are independent strings that happen to match the members, so renaming a member
  // leaves its output name as it was until the string is changed as well.
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("count", &T::count),
                    field("avg_steps", &T::avg_steps),
                    field("avg_distance_miles", &T::avg_distance_miles),
                    field("avg_active_calories", &T::avg_active_calories),
                    field("avg_exercise_minutes", &T::avg_exercise_minutes),
                    field("total_steps", &T::total_steps),
                    field("total_distance_miles", &T::total_distance_miles),
                    field("total_active_calories", &T::total_active_calories),
                    field("entries", &T::entries)};
}

// Seven independent figures, each zero until set, with no flag per figure to say that it was
// measured.
struct MobilityMetrics {
  std::string date;
  double walking_speed_mph = 0;
  double walking_step_length_inches = 0;
  double walking_asymmetry_pct = 0;
  double double_support_pct = 0;
  double walking_steadiness = 0;
  double stair_ascent_speed_ft_min = 0;
  double stair_descent_speed_ft_min = 0;
};
constexpr auto describe(std::type_identity<MobilityMetrics>) {
  using namespace record;
  using T = MobilityMetrics;
  // Only the date is unflagged. A row where nothing but the walking speed was set has two fields
  // that are not empty, the date and that speed.
  return std::tuple{field("date", &T::date),
                    field("walking_speed_mph", &T::walking_speed_mph, OmitEmpty),
                    field("walking_step_length_inches", &T::walking_step_length_inches, OmitEmpty),
                    field("walking_asymmetry_pct", &T::walking_asymmetry_pct, OmitEmpty),
                    field("double_support_pct", &T::double_support_pct, OmitEmpty),
                    field("walking_steadiness", &T::walking_steadiness, OmitEmpty),
                    field("stair_ascent_speed_ft_min", &T::stair_ascent_speed_ft_min, OmitEmpty),
                    field("stair_descent_speed_ft_min", &T::stair_descent_speed_ft_min, OmitEmpty)};
}

// Averages exist for four of the seven daily figures. Double support and the two stair speeds
// appear only in the rows.
struct MobilityHistory {
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  // Cannot be checked against entries without deciding what an unset zero means: speeds of 3.0, 0
  // and 2.0 average 2.5 over the two that are set, but about 1.67 over all three.
  double avg_walking_speed_mph = 0;
  double avg_step_length_inches = 0;
  double avg_asymmetry_pct = 0;
  double avg_steadiness = 0;
  std::vector<MobilityMetrics> entries;
};
constexpr auto describe(std::type_identity<MobilityHistory>) {
  using namespace record;
  using T = MobilityHistory;
  // The averages are unflagged although the same figures are flagged in a daily row, so a zero
  // average and a zero daily figure are marked differently.
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("count", &T::count),
                    field("avg_walking_speed_mph", &T::avg_walking_speed_mph),
                    field("avg_step_length_inches", &T::avg_step_length_inches),
                    field("avg_asymmetry_pct", &T::avg_asymmetry_pct),
                    field("avg_steadiness", &T::avg_steadiness),
                    field("entries", &T::entries)};
}

// One duration held in two units: 90 minutes goes with 1.5 hours. Nothing ties the members
// together, so whoever fills a row must set both.
struct DaylightEntry {
  std::string date;
  double daylight_minutes = 0;
  double daylight_hours = 0;
};
constexpr auto describe(std::type_identity<DaylightEntry>) {
  using namespace record;
  using T = DaylightEntry;
  return std::tuple{field("date", &T::date), field("daylight_minutes", &T::daylight_minutes),
                    field("daylight_hours", &T::daylight_hours)};
}

struct DaylightHistory {
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  double avg_daylight_minutes = 0;
  double avg_daylight_hours = 0;
  // Given in hours only, while the average has both units. Seven days of 90 minutes make 10.5
  // here.
  double total_daylight_hours = 0;
  // Zero is also the starting value, so a running minimum has to be seeded from the first row.
  // Begun at zero, it would stay there for any non-negative minutes.
  double min_daylight_minutes = 0;
  double max_daylight_minutes = 0;
  // This count and the next have different bounds, so they need not add up to count: a day of 45
  // minutes belongs to neither.
  std::int64_t days_under_30_min = 0;
  std::int64_t days_over_60_min = 0;
  std::vector<DaylightEntry> entries;
};
constexpr auto describe(std::type_identity<DaylightHistory>) {
  using namespace record;
  using T = DaylightHistory;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("count", &T::count),
                    field("avg_daylight_minutes", &T::avg_daylight_minutes),
                    field("avg_daylight_hours", &T::avg_daylight_hours),
                    field("total_daylight_hours", &T::total_daylight_hours),
                    field("min_daylight_minutes", &T::min_daylight_minutes),
                    field("max_daylight_minutes", &T::max_daylight_minutes),
                    field("days_under_30_min", &T::days_under_30_min),
                    field("days_over_60_min", &T::days_over_60_min),
                    field("entries", &T::entries)};
}

// Each latest reading comes with the day it was taken (in the offset it was
// written with), as the newest of a type may be long past; `date` is today.
struct HealthDashboard {
  std::string date;
  double weight_lbs = 0;
  // A reading and its date are separate members that must be set together, or a value would appear
  // without its day. The empty string is the unset state.
  std::string weight_date;
  double body_fat_pct = 0;
  std::string body_fat_date;
  double lean_mass_lbs = 0;
  std::string lean_mass_date;
  double bmi = 0;
  std::string bmi_date;
  double resting_heart_rate = 0;
  std::string resting_heart_rate_date;
  double hrv_ms = 0;
  std::string hrv_date;
  // Text rather than a number, so it is unset when empty, not when zero.
  std::string blood_pressure;
  std::string blood_pressure_date;
  double vo2_max = 0;
  std::string vo2_max_date;
  double oxygen_saturation_pct = 0;
  std::string oxygen_saturation_date;
  // A whole number like ActivityHistory::avg_steps, so the fraction of a mean is lost.
  // avg_exercise_min_7d is the same.
  std::int64_t avg_steps_7d = 0;
  double avg_active_calories_7d = 0;
  std::int64_t avg_exercise_min_7d = 0;
  double avg_sleep_hours_7d = 0;
  double avg_sleep_efficiency_7d = 0;
  // This figure and the steadiness below have no date member beside them, unlike the readings
  // above, so the struct cannot show how old they are.
  double walking_speed_mph = 0;
  double walking_steadiness = 0;
  double avg_daylight_minutes_7d = 0;
};
constexpr auto describe(std::type_identity<HealthDashboard>) {
  using namespace record;
  using T = HealthDashboard;
  // The body and vitals readings are flagged together with their dates, so an unset pair is marked
  // alike. The five averages for steps, calories, exercise and sleep are not flagged, but the
  // daylight average is.
  return std::tuple{field("date", &T::date),
                    field("weight_lbs", &T::weight_lbs, OmitEmpty),
                    field("weight_date", &T::weight_date, OmitEmpty),
                    field("body_fat_pct", &T::body_fat_pct, OmitEmpty),
                    field("body_fat_date", &T::body_fat_date, OmitEmpty),
                    field("lean_mass_lbs", &T::lean_mass_lbs, OmitEmpty),
                    field("lean_mass_date", &T::lean_mass_date, OmitEmpty),
                    field("bmi", &T::bmi, OmitEmpty),
                    field("bmi_date", &T::bmi_date, OmitEmpty),
                    field("resting_heart_rate", &T::resting_heart_rate, OmitEmpty),
                    field("resting_heart_rate_date", &T::resting_heart_rate_date, OmitEmpty),
                    field("hrv_ms", &T::hrv_ms, OmitEmpty),
                    field("hrv_date", &T::hrv_date, OmitEmpty),
                    field("blood_pressure", &T::blood_pressure, OmitEmpty),
                    field("blood_pressure_date", &T::blood_pressure_date, OmitEmpty),
                    field("vo2_max", &T::vo2_max, OmitEmpty),
                    field("vo2_max_date", &T::vo2_max_date, OmitEmpty),
                    field("oxygen_saturation_pct", &T::oxygen_saturation_pct, OmitEmpty),
                    field("oxygen_saturation_date", &T::oxygen_saturation_date, OmitEmpty),
                    field("avg_steps_7d", &T::avg_steps_7d),
                    field("avg_active_calories_7d", &T::avg_active_calories_7d),
                    field("avg_exercise_min_7d", &T::avg_exercise_min_7d),
                    field("avg_sleep_hours_7d", &T::avg_sleep_hours_7d),
                    field("avg_sleep_efficiency_7d", &T::avg_sleep_efficiency_7d),
                    field("walking_speed_mph", &T::walking_speed_mph, OmitEmpty),
                    field("walking_steadiness", &T::walking_steadiness, OmitEmpty),
                    field("avg_daylight_minutes_7d", &T::avg_daylight_minutes_7d, OmitEmpty)};
}

// The night a sleep record belongs to: the day after its start when it starts
// at 18:00 or later, else the day it ends (each in its written offset).
std::string calculateSleepNightDate(const Stamp& start, const Stamp& end);

// `days` is taken as given; `now` ends the look-back window.
Result<SleepHistory> GetSleepHistory(const HealthData& data, std::int64_t days, TimePoint now);
// `now` comes from the caller, so several histories can be asked for at one and the same moment.
Result<ActivityHistory> GetActivityHistory(const HealthData& data, std::int64_t days, TimePoint now);
// Result leaves room for an error, which the plain struct returned by GetHealthDashboard does not.
Result<MobilityHistory> GetMobilityHistory(const HealthData& data, std::int64_t days, TimePoint now);
Result<DaylightHistory> GetDaylightHistory(const HealthData& data, std::int64_t days, TimePoint now);
// Never fails: a part without data leaves its fields at zero. Each part reads
// the clock on its own.
HealthDashboard GetHealthDashboard(const HealthData& data, const Clock& clock);

}  // namespace fodrik::applehealth
