#include "renpho/renpho_readings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/days.h"

namespace fodrik::renpho {

namespace {

constexpr std::string_view kSource = "Renpho CSV";
constexpr std::int64_t kDefaultDays = 30;

// Readings carry the clock time written in the export, kept as UTC.
std::string utcDate(std::chrono::sys_seconds t) {
  return FormatDate(LocalDay{std::chrono::floor<std::chrono::days>(t).time_since_epoch()});
}

std::string utcTime(std::chrono::sys_seconds t) {
  const std::chrono::hh_mm_ss hms{t - std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// Whole seconds on both sides, so a reading of any year compares.
template <class Fn>
void forEachSelected(const std::vector<Measurement>& list, std::chrono::sys_seconds start, Fn&& fn) {
  for (const auto& m : list)
    if (m.date >= start) fn(m);
}

struct Measure {
  double Measurement::*value;
  double TrendAnalysis::*start;
  double TrendAnalysis::*end;
  double TrendAnalysis::*change;
  double TrendAnalysis::*avg;
};

constexpr Measure kMeasures[] = {
    {&Measurement::weightLbs, &TrendAnalysis::startWeight, &TrendAnalysis::endWeight, &TrendAnalysis::weightChange,
     &TrendAnalysis::avgWeight},
    {&Measurement::bodyFatPercent, &TrendAnalysis::startBodyFat, &TrendAnalysis::endBodyFat,
     &TrendAnalysis::bodyFatChange, &TrendAnalysis::avgBodyFat},
    {&Measurement::muscleMassLbs, &TrendAnalysis::startMuscleMass, &TrendAnalysis::endMuscleMass,
     &TrendAnalysis::muscleMassChange, &TrendAnalysis::avgMuscleMass},
    {&Measurement::skeletalMuscleMassLbs, &TrendAnalysis::startSkeletalMuscle, &TrendAnalysis::endSkeletalMuscle,
     &TrendAnalysis::skeletalMuscleChange, &TrendAnalysis::avgSkeletalMuscle},
    {&Measurement::visceralFat, &TrendAnalysis::startVisceralFat, &TrendAnalysis::endVisceralFat,
     &TrendAnalysis::visceralFatChange, &TrendAnalysis::avgVisceralFat},
    {&Measurement::bmr, &TrendAnalysis::startBMR, &TrendAnalysis::endBMR, &TrendAnalysis::bmrChange,
     &TrendAnalysis::avgBMR},
    {&Measurement::metabolicAge, &TrendAnalysis::startMetabolicAge, &TrendAnalysis::endMetabolicAge,
     &TrendAnalysis::metabolicAgeChange, &TrendAnalysis::avgMetabolicAge},
};

}  // namespace

Result<LatestReading> GetLatest(const std::vector<Measurement>& list) {
  if (list.empty()) return fail("no measurements found");
  const Measurement& m = list.front();
  return LatestReading{
      .source = std::string(kSource),
      .date = utcDate(m.date),
      .time = utcTime(m.date),
      .weightLbs = m.weightLbs,
      .bmi = m.bmi,
      .bodyFatPercent = m.bodyFatPercent,
      .bodyFatMassLbs = m.bodyFatMassLbs,
      .fatFreeMassLbs = m.fatFreeMassLbs,
      .musclePercent = m.musclePercent,
      .muscleMassLbs = m.muscleMassLbs,
      .skeletalMusclePercent = m.skeletalMusclePercent,
      .skeletalMuscleMassLbs = m.skeletalMuscleMassLbs,
      .bonePercent = m.bonePercent,
      .boneMassLbs = m.boneMassLbs,
      .proteinPercent = m.proteinPercent,
      .proteinMassLbs = m.proteinMassLbs,
      .bodyWaterPercent = m.bodyWaterPercent,
      .bodyWaterMassLbs = m.bodyWaterMassLbs,
      .subcutaneousFat = m.subcutaneousFat,
      .visceralFat = m.visceralFat,
      .bmr = m.bmr,
      .metabolicAge = m.metabolicAge,
      .whr = m.whr,
      .optimalWeightLbs = m.optimalWeightLbs,
      .weightLevel = m.weightLevel,
      .bodyType = m.bodyType,
  };
}

History GetHistory(const std::vector<Measurement>& list, std::int64_t days, TimePoint now) {
  if (days <= 0) days = kDefaultDays;
  const auto w = LookBack(now, days);
  History h{.source = std::string(kSource), .startDate = FormatDate(w.startDay), .endDate = FormatDate(w.endDay), .count = 0, .entries = {}};
  forEachSelected(list, w.firstSecond, [&h](const Measurement& m) {
    h.entries.push_back(HistoryEntry{
        .date = utcDate(m.date),
        .weightLbs = m.weightLbs,
        .bodyFatPercent = m.bodyFatPercent,
        .muscleMassLbs = m.muscleMassLbs,
        .skeletalMuscleMassLbs = m.skeletalMuscleMassLbs,
        .boneMassLbs = m.boneMassLbs,
        .bodyWaterPercent = m.bodyWaterPercent,
        .visceralFat = m.visceralFat,
        .bmr = m.bmr,
        .metabolicAge = m.metabolicAge,
    });
  });
  h.count = std::ssize(h.entries);
  return h;
}

Result<TrendAnalysis> GetTrends(const std::vector<Measurement>& list, std::int64_t days, TimePoint now) {
  if (days <= 0) days = kDefaultDays;
  const auto w = LookBack(now, days);
  std::vector<const Measurement*> selected;
  forEachSelected(list, w.firstSecond, [&selected](const Measurement& m) { selected.push_back(&m); });
  if (selected.empty()) return fail("no measurements found in the last " + std::to_string(days) + " days");

  TrendAnalysis t{.source = std::string(kSource), .startDate = FormatDate(w.startDay), .endDate = FormatDate(w.endDay), .days = days};
  const Measurement& newest = *selected.front();
  const Measurement& oldest = *selected.back();
  for (const Measure& k : kMeasures) {
    // A measure the scale did not record at either end has no trend.
    if (!(oldest.*k.value > 0 && newest.*k.value > 0)) continue;
    double sum = 0;
    std::int64_t n = 0;
    for (const Measurement* m : selected) {
      if (m->*k.value > 0) {
        sum += m->*k.value;
        ++n;
      }
    }
    t.*k.start = oldest.*k.value;
    t.*k.end = newest.*k.value;
    t.*k.change = t.*k.end - t.*k.start;
    t.*k.avg = sum / static_cast<double>(n);
  }
  t.dataPoints = std::ssize(selected);
  return t;
}

}  // namespace fodrik::renpho
