/*
 * Holds the plain result structs of the scale tools, each followed by a describe overload that
 * pairs its members with their output names. The functions declared at the end fill these structs
 * from a list of Measurement, and the describe overloads let generic code walk the members without
 * knowing the type. Dates and times are already formatted as text here, while masses keep the unit
 * of the export. A new member needs both a describe entry and code in the matching function that
 * sets it.
 */
#pragma once
// What the scale tools report from a measurement list (newest first): the
// newest reading, the readings of a look-back window, and trends over it.
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "record/record.h"
#include "renpho/parser.h"

namespace fodrik::renpho {

// GetLatest fills this with designated initializers, which C++ requires in declaration order, so
// moving a member here means moving it there too. All of a Measurement is carried over except its
// running number, with the time stamp split into date and time.
struct LatestReading {
  std::string source;
  std::string date;  // YYYY-MM-DD as written in the export
  std::string time;  // HH:MM:SS, 24-hour
  // In this and the numeric members below, 0 can also mean that the export's cell was blank or
  // unreadable, because the parser turns both into 0.
  double weight_lbs = 0;
  double bmi = 0;
  double body_fat_percent = 0;
  double body_fat_mass_lbs = 0;
  double fat_free_mass_lbs = 0;
  double muscle_percent = 0;
  double muscle_mass_lbs = 0;
  double skeletal_muscle_percent = 0;
  double skeletal_muscle_mass_lbs = 0;
  double bone_percent = 0;
  double bone_mass_lbs = 0;
  double protein_percent = 0;
  double protein_mass_lbs = 0;
  double body_water_percent = 0;
  double body_water_mass_lbs = 0;
  double subcutaneous_fat_percent = 0;
  double visceral_fat = 0;
  double bmr_kcal = 0;
  double metabolic_age = 0;
  double whr = 0;
  double optimal_weight_lbs = 0;
  std::string weight_level;
  std::string body_type;
};
// The type_identity argument only selects the overload, so no LatestReading has to exist.
// Argument-dependent lookup also considers the namespace of the template argument, so this must
// stay in the same namespace as the struct for unqualified calls from elsewhere to find it.
constexpr auto describe(std::type_identity<LatestReading>) {
  using namespace record;
  using T = LatestReading;
  // Each name is spelled like its member, so renaming a member without its string would break that
  // match. Only the last two entries, both text, carry OmitEmpty; the numbers do not, even when
  // they are 0.
  return std::tuple{field("source", &T::source),
                    field("date", &T::date),
                    field("time", &T::time),
                    field("weight_lbs", &T::weight_lbs),
                    field("bmi", &T::bmi),
                    field("body_fat_percent", &T::body_fat_percent),
                    field("body_fat_mass_lbs", &T::body_fat_mass_lbs),
                    field("fat_free_mass_lbs", &T::fat_free_mass_lbs),
                    field("muscle_percent", &T::muscle_percent),
                    field("muscle_mass_lbs", &T::muscle_mass_lbs),
                    field("skeletal_muscle_percent", &T::skeletal_muscle_percent),
                    field("skeletal_muscle_mass_lbs", &T::skeletal_muscle_mass_lbs),
                    field("bone_percent", &T::bone_percent),
                    field("bone_mass_lbs", &T::bone_mass_lbs),
                    field("protein_percent", &T::protein_percent),
                    field("protein_mass_lbs", &T::protein_mass_lbs),
                    field("body_water_percent", &T::body_water_percent),
                    field("body_water_mass_lbs", &T::body_water_mass_lbs),
                    field("subcutaneous_fat_percent", &T::subcutaneous_fat_percent),
                    field("visceral_fat", &T::visceral_fat),
                    field("bmr_kcal", &T::bmr_kcal),
                    field("metabolic_age", &T::metabolic_age),
                    field("whr", &T::whr),
                    field("optimal_weight_lbs", &T::optimal_weight_lbs),
                    field("weight_level", &T::weight_level, OmitEmpty),
                    field("body_type", &T::body_type, OmitEmpty)};
}

// A shorter form of a reading, with a date but no time of day. Two weighings on one day therefore
// give two entries with the same date, told apart only by their position, the later one first.
struct HistoryEntry {
  std::string date;
  double weight_lbs = 0;
  double body_fat_percent = 0;
  double muscle_mass_lbs = 0;
  double skeletal_muscle_mass_lbs = 0;
  double bone_mass_lbs = 0;
  double body_water_percent = 0;
  double visceral_fat = 0;
  double bmr_kcal = 0;
  double metabolic_age = 0;
};
// Works like the overload for LatestReading, but no entry carries OmitEmpty.
constexpr auto describe(std::type_identity<HistoryEntry>) {
  using namespace record;
  using T = HistoryEntry;
  return std::tuple{field("date", &T::date),
                    field("weight_lbs", &T::weight_lbs),
                    field("body_fat_percent", &T::body_fat_percent),
                    field("muscle_mass_lbs", &T::muscle_mass_lbs),
                    field("skeletal_muscle_mass_lbs", &T::skeletal_muscle_mass_lbs),
                    field("bone_mass_lbs", &T::bone_mass_lbs),
                    field("body_water_percent", &T::body_water_percent),
                    field("visceral_fat", &T::visceral_fat),
                    field("bmr_kcal", &T::bmr_kcal),
                    field("metabolic_age", &T::metabolic_age)};
}

// The readings of one window. GetHistory returns it even when nothing was selected.
struct History {
  std::string source;
  // This and end_date are the window's bounds as LookBack gives them, not the dates of the first
  // and last entries, so they are filled even when `entries` is empty.
  std::string start_date;
  std::string end_date;
  // Equals the size of `entries`; GetHistory sets it once the list is complete.
  std::int64_t count = 0;
  // In the order of the source list, so newest first.
  std::vector<HistoryEntry> entries;
};
// The elements of `entries` are described by their own overload above.
constexpr auto describe(std::type_identity<History>) {
  using namespace record;
  using T = History;
  return std::tuple{field("source", &T::source), field("start_date", &T::start_date), field("end_date", &T::end_date),
                    field("count", &T::count), field("entries", &T::entries)};
}

// For each measure this holds the value at both ends of the window, their difference and the mean.
// A measure that is not above 0 in both the oldest and the newest reading keeps all four values at
// 0, even if readings between them have it.
struct TrendAnalysis {
  std::string source;
  std::string start_date;
  std::string end_date;
  // The look-back length as the caller passed it, not the span between the readings found.
  std::int64_t days = 0;
  // Start is the oldest selected reading and end the newest, so the change is negative when the
  // value fell. With a single reading both are the same and the change is 0.
  double start_weight_lbs = 0, end_weight_lbs = 0, weight_change_lbs = 0, avg_weight_lbs = 0;
  // The change is a plain difference in percentage points: going from 25 to 24 gives -1, not -4.
  double start_body_fat_percent = 0, end_body_fat_percent = 0, body_fat_change_percent = 0, avg_body_fat_percent = 0;
  double start_muscle_mass_lbs = 0, end_muscle_mass_lbs = 0, muscle_mass_change_lbs = 0, avg_muscle_mass_lbs = 0;
  // Taken from skeletal_muscle_mass_lbs, so these are masses, although the names leave that word
  // out.
  double start_skeletal_muscle_lbs = 0, end_skeletal_muscle_lbs = 0, skeletal_muscle_change_lbs = 0,
         avg_skeletal_muscle_lbs = 0;
  double start_visceral_fat = 0, end_visceral_fat = 0, visceral_fat_change = 0, avg_visceral_fat = 0;
  double start_bmr_kcal = 0, end_bmr_kcal = 0, bmr_change_kcal = 0, avg_bmr_kcal = 0;
  double start_metabolic_age = 0, end_metabolic_age = 0, metabolic_age_change = 0, avg_metabolic_age = 0;
  // Counts every reading in the window, including those whose zero was left out of an average, so
  // it can exceed the number of values behind a given mean.
  std::int64_t data_points = 0;
};
// Follows the declaration order above, with `data_points` last. The names must be kept in step
// with the members by hand, as nothing here checks that a string matches its pointer.
constexpr auto describe(std::type_identity<TrendAnalysis>) {
  using namespace record;
  using T = TrendAnalysis;
  return std::tuple{field("source", &T::source),
                    field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("start_weight_lbs", &T::start_weight_lbs),
                    field("end_weight_lbs", &T::end_weight_lbs),
                    field("weight_change_lbs", &T::weight_change_lbs),
                    field("avg_weight_lbs", &T::avg_weight_lbs),
                    field("start_body_fat_percent", &T::start_body_fat_percent),
                    field("end_body_fat_percent", &T::end_body_fat_percent),
                    field("body_fat_change_percent", &T::body_fat_change_percent),
                    field("avg_body_fat_percent", &T::avg_body_fat_percent),
                    field("start_muscle_mass_lbs", &T::start_muscle_mass_lbs),
                    field("end_muscle_mass_lbs", &T::end_muscle_mass_lbs),
                    field("muscle_mass_change_lbs", &T::muscle_mass_change_lbs),
                    field("avg_muscle_mass_lbs", &T::avg_muscle_mass_lbs),
                    field("start_skeletal_muscle_lbs", &T::start_skeletal_muscle_lbs),
                    field("end_skeletal_muscle_lbs", &T::end_skeletal_muscle_lbs),
                    field("skeletal_muscle_change_lbs", &T::skeletal_muscle_change_lbs),
                    field("avg_skeletal_muscle_lbs", &T::avg_skeletal_muscle_lbs),
                    field("start_visceral_fat", &T::start_visceral_fat),
                    field("end_visceral_fat", &T::end_visceral_fat),
                    field("visceral_fat_change", &T::visceral_fat_change),
                    field("avg_visceral_fat", &T::avg_visceral_fat),
                    field("start_bmr_kcal", &T::start_bmr_kcal),
                    field("end_bmr_kcal", &T::end_bmr_kcal),
                    field("bmr_change_kcal", &T::bmr_change_kcal),
                    field("avg_bmr_kcal", &T::avg_bmr_kcal),
                    field("start_metabolic_age", &T::start_metabolic_age),
                    field("end_metabolic_age", &T::end_metabolic_age),
                    field("metabolic_age_change", &T::metabolic_age_change),
                    field("avg_metabolic_age", &T::avg_metabolic_age),
                    field("data_points", &T::data_points)};
}

// The newest reading in full; fails on an empty list.
Result<LatestReading> GetLatest(const std::vector<Measurement>& list);

// Every reading from the same local clock time `days` calendar days before
// `now` on (later ones included), newest first. `days` is taken as given.
History GetHistory(const std::vector<Measurement>& list, std::int64_t days, TimePoint now);

// Start, end, change and average of seven measures over the same window;
// fails when the window holds no reading.
Result<TrendAnalysis> GetTrends(const std::vector<Measurement>& list, std::int64_t days, TimePoint now);

}  // namespace fodrik::renpho
