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

struct LatestReading {
  std::string source;
  std::string date;  // YYYY-MM-DD as written in the export
  std::string time;  // HH:MM:SS, 24-hour
  double weightLbs = 0;
  double bmi = 0;
  double bodyFatPercent = 0;
  double bodyFatMassLbs = 0;
  double fatFreeMassLbs = 0;
  double musclePercent = 0;
  double muscleMassLbs = 0;
  double skeletalMusclePercent = 0;
  double skeletalMuscleMassLbs = 0;
  double bonePercent = 0;
  double boneMassLbs = 0;
  double proteinPercent = 0;
  double proteinMassLbs = 0;
  double bodyWaterPercent = 0;
  double bodyWaterMassLbs = 0;
  double subcutaneousFat = 0;
  double visceralFat = 0;
  double bmr = 0;
  double metabolicAge = 0;
  double whr = 0;
  double optimalWeightLbs = 0;
  std::string weightLevel;
  std::string bodyType;
};
constexpr auto describe(std::type_identity<LatestReading>) {
  using namespace record;
  using T = LatestReading;
  return std::tuple{field("source", &T::source),
                    field("date", &T::date),
                    field("time", &T::time),
                    field("weight_lbs", &T::weightLbs),
                    field("bmi", &T::bmi),
                    field("body_fat_percent", &T::bodyFatPercent),
                    field("body_fat_mass_lbs", &T::bodyFatMassLbs),
                    field("fat_free_mass_lbs", &T::fatFreeMassLbs),
                    field("muscle_percent", &T::musclePercent),
                    field("muscle_mass_lbs", &T::muscleMassLbs),
                    field("skeletal_muscle_percent", &T::skeletalMusclePercent),
                    field("skeletal_muscle_mass_lbs", &T::skeletalMuscleMassLbs),
                    field("bone_percent", &T::bonePercent),
                    field("bone_mass_lbs", &T::boneMassLbs),
                    field("protein_percent", &T::proteinPercent),
                    field("protein_mass_lbs", &T::proteinMassLbs),
                    field("body_water_percent", &T::bodyWaterPercent),
                    field("body_water_mass_lbs", &T::bodyWaterMassLbs),
                    field("subcutaneous_fat_percent", &T::subcutaneousFat),
                    field("visceral_fat", &T::visceralFat),
                    field("bmr_kcal", &T::bmr),
                    field("metabolic_age", &T::metabolicAge),
                    field("whr", &T::whr),
                    field("optimal_weight_lbs", &T::optimalWeightLbs),
                    field("weight_level", &T::weightLevel, OmitEmpty),
                    field("body_type", &T::bodyType, OmitEmpty)};
}

struct HistoryEntry {
  std::string date;
  double weightLbs = 0;
  double bodyFatPercent = 0;
  double muscleMassLbs = 0;
  double skeletalMuscleMassLbs = 0;
  double boneMassLbs = 0;
  double bodyWaterPercent = 0;
  double visceralFat = 0;
  double bmr = 0;
  double metabolicAge = 0;
};
constexpr auto describe(std::type_identity<HistoryEntry>) {
  using namespace record;
  using T = HistoryEntry;
  return std::tuple{field("date", &T::date),
                    field("weight_lbs", &T::weightLbs),
                    field("body_fat_percent", &T::bodyFatPercent),
                    field("muscle_mass_lbs", &T::muscleMassLbs),
                    field("skeletal_muscle_mass_lbs", &T::skeletalMuscleMassLbs),
                    field("bone_mass_lbs", &T::boneMassLbs),
                    field("body_water_percent", &T::bodyWaterPercent),
                    field("visceral_fat", &T::visceralFat),
                    field("bmr_kcal", &T::bmr),
                    field("metabolic_age", &T::metabolicAge)};
}

struct History {
  std::string source;
  std::string startDate;
  std::string endDate;
  std::int64_t count = 0;
  std::vector<HistoryEntry> entries;
};
constexpr auto describe(std::type_identity<History>) {
  using namespace record;
  using T = History;
  return std::tuple{field("source", &T::source), field("start_date", &T::startDate), field("end_date", &T::endDate),
                    field("count", &T::count), field("entries", &T::entries)};
}

struct TrendAnalysis {
  std::string source;
  std::string startDate;
  std::string endDate;
  std::int64_t days = 0;
  double startWeight = 0, endWeight = 0, weightChange = 0, avgWeight = 0;
  double startBodyFat = 0, endBodyFat = 0, bodyFatChange = 0, avgBodyFat = 0;
  double startMuscleMass = 0, endMuscleMass = 0, muscleMassChange = 0, avgMuscleMass = 0;
  double startSkeletalMuscle = 0, endSkeletalMuscle = 0, skeletalMuscleChange = 0, avgSkeletalMuscle = 0;
  double startVisceralFat = 0, endVisceralFat = 0, visceralFatChange = 0, avgVisceralFat = 0;
  double startBMR = 0, endBMR = 0, bmrChange = 0, avgBMR = 0;
  double startMetabolicAge = 0, endMetabolicAge = 0, metabolicAgeChange = 0, avgMetabolicAge = 0;
  std::int64_t dataPoints = 0;
};
constexpr auto describe(std::type_identity<TrendAnalysis>) {
  using namespace record;
  using T = TrendAnalysis;
  return std::tuple{field("source", &T::source),
                    field("start_date", &T::startDate),
                    field("end_date", &T::endDate),
                    field("days", &T::days),
                    field("start_weight_lbs", &T::startWeight),
                    field("end_weight_lbs", &T::endWeight),
                    field("weight_change_lbs", &T::weightChange),
                    field("avg_weight_lbs", &T::avgWeight),
                    field("start_body_fat_percent", &T::startBodyFat),
                    field("end_body_fat_percent", &T::endBodyFat),
                    field("body_fat_change_percent", &T::bodyFatChange),
                    field("avg_body_fat_percent", &T::avgBodyFat),
                    field("start_muscle_mass_lbs", &T::startMuscleMass),
                    field("end_muscle_mass_lbs", &T::endMuscleMass),
                    field("muscle_mass_change_lbs", &T::muscleMassChange),
                    field("avg_muscle_mass_lbs", &T::avgMuscleMass),
                    field("start_skeletal_muscle_lbs", &T::startSkeletalMuscle),
                    field("end_skeletal_muscle_lbs", &T::endSkeletalMuscle),
                    field("skeletal_muscle_change_lbs", &T::skeletalMuscleChange),
                    field("avg_skeletal_muscle_lbs", &T::avgSkeletalMuscle),
                    field("start_visceral_fat", &T::startVisceralFat),
                    field("end_visceral_fat", &T::endVisceralFat),
                    field("visceral_fat_change", &T::visceralFatChange),
                    field("avg_visceral_fat", &T::avgVisceralFat),
                    field("start_bmr_kcal", &T::startBMR),
                    field("end_bmr_kcal", &T::endBMR),
                    field("bmr_change_kcal", &T::bmrChange),
                    field("avg_bmr_kcal", &T::avgBMR),
                    field("start_metabolic_age", &T::startMetabolicAge),
                    field("end_metabolic_age", &T::endMetabolicAge),
                    field("metabolic_age_change", &T::metabolicAgeChange),
                    field("avg_metabolic_age", &T::avgMetabolicAge),
                    field("data_points", &T::dataPoints)};
}

// The newest reading in full; fails on an empty list.
Result<LatestReading> GetLatest(const std::vector<Measurement>& list);

// Every reading from the same local clock time `days` calendar days before
// `now` on (later ones included), newest first. `days` <= 0 means 30.
History GetHistory(const std::vector<Measurement>& list, std::int64_t days, TimePoint now);

// Start, end, change and average of seven measures over the same window;
// fails when the window holds no reading.
Result<TrendAnalysis> GetTrends(const std::vector<Measurement>& list, std::int64_t days, TimePoint now);

}  // namespace fodrik::renpho
