/*
 * Defines the result types of the body composition and vitals analyses and declares the functions
 * that fill them from a loaded HealthData. Each result struct is paired with a constexpr describe
 * overload that returns a tuple tying output names to member pointers, so code that walks a record
 * needs no knowledge of the struct itself. The functions come in two shapes: the latest-value ones
 * take only the data, while histories and trends also take a day count and the instant the window
 * ends. Results come back by value inside a Result, so a failure travels as an error and not as a
 * half-filled struct.
 */
#pragma once
// The body composition and vitals analyses. Values are reported as the export
// holds them, except masses, which are converted to pounds by each record's
// unit, and body fat and oxygen saturation, which the export writes as
// fractions and are reported in percent; nothing is rounded.
#include <cstdint>
#include <string>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::applehealth {

// Every measurement starts at 0 and the struct has no separate flag for a missing one, so 0
// doubles as "not set". That is why the numbers carry OmitEmpty in describe while the date does
// not.
struct BodyCompositionSummary {
  std::string date;
  double weight_lbs = 0;
  double body_fat_percent = 0;
  double lean_body_mass_lbs = 0;
  double bmi = 0;
  std::string source_name;
};
// The std::type_identity parameter is an empty tag that selects the overload without building a
// summary. Because the tag's template argument lives in this namespace, argument-dependent lookup
// finds the overload from generic code elsewhere, so it must stay in the same namespace as its
// struct.
constexpr auto describe(std::type_identity<BodyCompositionSummary>) {
  using namespace record;
  using T = BodyCompositionSummary;
  // The strings are the output names and are independent of the C++ member names: renaming a
  // member leaves the output alone, while changing a string changes it. A member added to the
  // struct stays out of the tuple until it gets a field here.
  return std::tuple{field("date", &T::date),
                    field("weight_lbs", &T::weight_lbs, OmitEmpty),
                    field("body_fat_percent", &T::body_fat_percent, OmitEmpty),
                    field("lean_body_mass_lbs", &T::lean_body_mass_lbs, OmitEmpty),
                    field("bmi", &T::bmi, OmitEmpty),
                    field("source_name", &T::source_name, OmitEmpty)};
}

// A window's rows, one a day: the shape the body composition and vitals
// histories share.
template <class Entry>
struct DatedHistory {
  // The window's bounds are kept beside the rows, so a window with few or no rows can still say
  // which dates it covers.
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  std::vector<Entry> entries;
};
// One template serves every row type, since the wrapper's own fields do not depend on Entry. A new
// Entry needs its own describe overload for its rows to be described in the same way.
template <class Entry>
constexpr auto describe(std::type_identity<DatedHistory<Entry>>) {
  using namespace record;
  using T = DatedHistory<Entry>;
  return std::tuple{field("start_date", &T::start_date), field("end_date", &T::end_date), field("count", &T::count),
                    field("entries", &T::entries)};
}

using BodyCompositionHistory = DatedHistory<BodyCompositionSummary>;

// Weight, body fat and lean mass each have the same four figures: start, end, change and average.
// BMI, which the daily summary holds, has no place here.
struct BodyCompositionTrend {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  double start_weight_lbs = 0;
  double end_weight_lbs = 0;
  double weight_change_lbs = 0;
  double start_body_fat_percent = 0;
  double end_body_fat_percent = 0;
  double body_fat_change_percent = 0;
  double start_lean_mass_lbs = 0;
  double end_lean_mass_lbs = 0;
  double lean_mass_change_lbs = 0;
  double avg_weight_lbs = 0;
  double avg_body_fat_percent = 0;
  double avg_lean_mass_lbs = 0;
};
// The dates and days are described without OmitEmpty and the twelve measurements with it, so a
// measure that was never filled in is marked apart from the window it belongs to. A change that
// comes out as exactly 0, say 180 to 180 lb, holds the same value as one never set.
constexpr auto describe(std::type_identity<BodyCompositionTrend>) {
  using namespace record;
  using T = BodyCompositionTrend;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("start_weight_lbs", &T::start_weight_lbs, OmitEmpty),
                    field("end_weight_lbs", &T::end_weight_lbs, OmitEmpty),
                    field("weight_change_lbs", &T::weight_change_lbs, OmitEmpty),
                    field("start_body_fat_percent", &T::start_body_fat_percent, OmitEmpty),
                    field("end_body_fat_percent", &T::end_body_fat_percent, OmitEmpty),
                    field("body_fat_change_percent", &T::body_fat_change_percent, OmitEmpty),
                    field("start_lean_mass_lbs", &T::start_lean_mass_lbs, OmitEmpty),
                    field("end_lean_mass_lbs", &T::end_lean_mass_lbs, OmitEmpty),
                    field("lean_mass_change_lbs", &T::lean_mass_change_lbs, OmitEmpty),
                    field("avg_weight_lbs", &T::avg_weight_lbs, OmitEmpty),
                    field("avg_body_fat_percent", &T::avg_body_fat_percent, OmitEmpty),
                    field("avg_lean_mass_lbs", &T::avg_lean_mass_lbs, OmitEmpty)};
}

// Readings of several types gathered under one date and one source name. There is room for a
// single source only, so the struct cannot say which source gave which reading.
struct VitalsSummary {
  std::string date;
  double resting_heart_rate_bpm = 0;
  double hrv_ms = 0;
  double blood_pressure_systolic = 0;
  double blood_pressure_diastolic = 0;
  double vo2_max = 0;
  double oxygen_saturation_pct = 0;
  double respiratory_rate = 0;
  std::string source_name;
};
// Blood pressure is marked OmitEmpty here because it is one optional reading among several; in
// BloodPressureEntry, where it is the point of the row, it is not.
constexpr auto describe(std::type_identity<VitalsSummary>) {
  using namespace record;
  using T = VitalsSummary;
  return std::tuple{field("date", &T::date),
                    field("resting_heart_rate_bpm", &T::resting_heart_rate_bpm, OmitEmpty),
                    field("hrv_ms", &T::hrv_ms, OmitEmpty),
                    field("blood_pressure_systolic", &T::blood_pressure_systolic, OmitEmpty),
                    field("blood_pressure_diastolic", &T::blood_pressure_diastolic, OmitEmpty),
                    field("vo2_max", &T::vo2_max, OmitEmpty),
                    field("oxygen_saturation_pct", &T::oxygen_saturation_pct, OmitEmpty),
                    field("respiratory_rate", &T::respiratory_rate, OmitEmpty),
                    field("source_name", &T::source_name, OmitEmpty)};
}

// The row type of VitalsHistory, narrower than VitalsSummary: oxygen saturation, respiratory rate
// and the source name have no member here. A vital wanted in the history has to be added both to
// this struct and to its describe.
struct VitalsHistoryEntry {
  std::string date;
  double resting_heart_rate_bpm = 0;
  double hrv_ms = 0;
  double blood_pressure_systolic = 0;
  double blood_pressure_diastolic = 0;
  double vo2_max = 0;
};
constexpr auto describe(std::type_identity<VitalsHistoryEntry>) {
  using namespace record;
  using T = VitalsHistoryEntry;
  return std::tuple{field("date", &T::date),
                    field("resting_heart_rate_bpm", &T::resting_heart_rate_bpm, OmitEmpty),
                    field("hrv_ms", &T::hrv_ms, OmitEmpty),
                    field("blood_pressure_systolic", &T::blood_pressure_systolic, OmitEmpty),
                    field("blood_pressure_diastolic", &T::blood_pressure_diastolic, OmitEmpty),
                    field("vo2_max", &T::vo2_max, OmitEmpty)};
}

using VitalsHistory = DatedHistory<VitalsHistoryEntry>;

// Holds two series side by side, resting heart rate and heart rate variability. Only the first has
// a minimum and maximum, and the single data_points member serves the whole struct, so it cannot
// give a count for each series.
struct HeartRateTrend {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  double start_resting_hr = 0;
  double end_resting_hr = 0;
  double change_resting_hr = 0;
  double avg_resting_hr = 0;
  double min_resting_hr = 0;
  double max_resting_hr = 0;
  double start_hrv_ms = 0;
  double end_hrv_ms = 0;
  double change_hrv_ms = 0;
  double avg_hrv_ms = 0;
  std::int64_t data_points = 0;
};
// data_points is described without OmitEmpty, so a count of 0 is treated as a value in its own
// right, unlike a 0 among the measurements.
constexpr auto describe(std::type_identity<HeartRateTrend>) {
  using namespace record;
  using T = HeartRateTrend;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("start_resting_hr", &T::start_resting_hr, OmitEmpty),
                    field("end_resting_hr", &T::end_resting_hr, OmitEmpty),
                    field("change_resting_hr", &T::change_resting_hr, OmitEmpty),
                    field("avg_resting_hr", &T::avg_resting_hr, OmitEmpty),
                    field("min_resting_hr", &T::min_resting_hr, OmitEmpty),
                    field("max_resting_hr", &T::max_resting_hr, OmitEmpty),
                    field("start_hrv_ms", &T::start_hrv_ms, OmitEmpty),
                    field("end_hrv_ms", &T::end_hrv_ms, OmitEmpty),
                    field("change_hrv_ms", &T::change_hrv_ms, OmitEmpty),
                    field("avg_hrv_ms", &T::avg_hrv_ms, OmitEmpty),
                    field("data_points", &T::data_points)};
}

// A row is one pair of pressures, and both halves are described unconditionally. The source's
// output name is "source" here but "source_name" in the summaries, so a reader of both must expect
// two keys.
struct BloodPressureEntry {
  std::string date;
  double systolic = 0;
  double diastolic = 0;
  std::string source;
};
constexpr auto describe(std::type_identity<BloodPressureEntry>) {
  using namespace record;
  using T = BloodPressureEntry;
  return std::tuple{field("date", &T::date), field("systolic", &T::systolic), field("diastolic", &T::diastolic),
                    field("source", &T::source, OmitEmpty)};
}

// Separate from DatedHistory because it carries two averages between the count and the rows.
// Neither average is marked OmitEmpty, so they are described in the same way even when the row
// list is empty.
struct BloodPressureHistory {
  std::string start_date;
  std::string end_date;
  std::int64_t count = 0;
  double avg_systolic = 0;
  double avg_diastolic = 0;
  std::vector<BloodPressureEntry> entries;
};
constexpr auto describe(std::type_identity<BloodPressureHistory>) {
  using namespace record;
  using T = BloodPressureHistory;
  return std::tuple{field("start_date", &T::start_date),     field("end_date", &T::end_date),
                    field("count", &T::count),               field("avg_systolic", &T::avg_systolic),
                    field("avg_diastolic", &T::avg_diastolic), field("entries", &T::entries)};
}

// Follows the layout of the heart rate trend for a single series, which leaves data_points with
// only one possible meaning.
struct VO2MaxTrend {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  double start_vo2_max = 0;
  double end_vo2_max = 0;
  double change_vo2_max = 0;
  double avg_vo2_max = 0;
  double min_vo2_max = 0;
  double max_vo2_max = 0;
  std::int64_t data_points = 0;
};
constexpr auto describe(std::type_identity<VO2MaxTrend>) {
  using namespace record;
  using T = VO2MaxTrend;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("start_vo2_max", &T::start_vo2_max, OmitEmpty),
                    field("end_vo2_max", &T::end_vo2_max, OmitEmpty),
                    field("change_vo2_max", &T::change_vo2_max, OmitEmpty),
                    field("avg_vo2_max", &T::avg_vo2_max, OmitEmpty),
                    field("min_vo2_max", &T::min_vo2_max, OmitEmpty),
                    field("max_vo2_max", &T::max_vo2_max, OmitEmpty),
                    field("data_points", &T::data_points)};
}

// `days` is taken as given; `now` ends the look-back window.
Result<BodyCompositionSummary> GetLatestBodyComposition(const HealthData& data);
// The caller passes the instant in, so several analyses given the same `now` and `days` look back
// from the same moment even when midnight falls between the calls.
Result<BodyCompositionHistory> GetBodyCompositionHistory(const HealthData& data, std::int64_t days, TimePoint now);
Result<BodyCompositionTrend> GetBodyCompositionTrend(const HealthData& data, std::int64_t days, TimePoint now);
// Has neither a day count nor an instant, so no look-back window can be asked for, unlike the
// history below.
Result<VitalsSummary> GetLatestVitals(const HealthData& data);
Result<VitalsHistory> GetVitalsHistory(const HealthData& data, std::int64_t days, TimePoint now);
Result<HeartRateTrend> GetHeartRateTrend(const HealthData& data, std::int64_t days, TimePoint now);
Result<BloodPressureHistory> GetBloodPressureHistory(const HealthData& data, std::int64_t days, TimePoint now);
Result<VO2MaxTrend> GetVO2MaxTrend(const HealthData& data, std::int64_t days, TimePoint now);

}  // namespace fodrik::applehealth
