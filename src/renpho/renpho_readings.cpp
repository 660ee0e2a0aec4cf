/*
 * Turns a list sorted newest first into the newest reading, the entries of a look-back window, or
 * trends between the window's two ends. The list's order is relied on and not checked: the front
 * element is taken as the newest, and the last one selected as the oldest. GetHistory and
 * GetTrends both get their window from LookBack and filter through the same helper, so the same
 * rule decides which readings count. The functions keep no state between calls and leave the list
 * unchanged.
 */
#include "renpho/renpho_readings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/days.h"

namespace fodrik::renpho {

namespace {

constexpr std::string_view kSource = "Renpho CSV";

// Readings carry the clock time written in the export, kept as UTC.
std::string utcDate(std::chrono::sys_seconds t) {
  // Flooring rounds down before 1970 as well, so 23:00 on 1969-12-31 stays on that day. The day
  // count goes into LocalDay unchanged, with no time zone shift.
  return FormatDate(LocalDay{std::chrono::floor<std::chrono::days>(t).time_since_epoch()});
}

std::string utcTime(std::chrono::sys_seconds t) {
  // Taking off the floored day leaves 0 to 86399 seconds, even before 1970. For t = 1700000000 the
  // remainder is 80000, which prints as 22:13:20.
  const std::chrono::hh_mm_ss hms{t - std::chrono::floor<std::chrono::days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// Whole seconds on both sides, so a reading of any year compares.
template <class Fn>
void forEachSelected(const std::vector<Measurement>& list, std::chrono::sys_seconds start, Fn&& fn) {
  // Scans the whole list and keeps its order. There is no upper bound, so readings later than
  // `now` are passed on too.
  for (const auto& m : list)
    if (m.date >= start) fn(m);
}

// Ties one field of a reading to the four trend fields computed from it, so that GetTrends can
// treat every measure in one loop.
struct Measure {
  double Measurement::*value;
  double TrendAnalysis::*start;
  double TrendAnalysis::*end;
  double TrendAnalysis::*change;
  double TrendAnalysis::*avg;
};

// Each row is value, start, end, change, average. All are pointers to double members, so two
// swapped entries would still compile and silently fill the wrong fields.
constexpr Measure kMeasures[] = {
    {&Measurement::weight_lbs, &TrendAnalysis::start_weight_lbs, &TrendAnalysis::end_weight_lbs,
     &TrendAnalysis::weight_change_lbs, &TrendAnalysis::avg_weight_lbs},
    {&Measurement::body_fat_percent, &TrendAnalysis::start_body_fat_percent, &TrendAnalysis::end_body_fat_percent,
     &TrendAnalysis::body_fat_change_percent, &TrendAnalysis::avg_body_fat_percent},
    {&Measurement::muscle_mass_lbs, &TrendAnalysis::start_muscle_mass_lbs, &TrendAnalysis::end_muscle_mass_lbs,
     &TrendAnalysis::muscle_mass_change_lbs, &TrendAnalysis::avg_muscle_mass_lbs},
    {&Measurement::skeletal_muscle_mass_lbs, &TrendAnalysis::start_skeletal_muscle_lbs,
     &TrendAnalysis::end_skeletal_muscle_lbs, &TrendAnalysis::skeletal_muscle_change_lbs,
     &TrendAnalysis::avg_skeletal_muscle_lbs},
    {&Measurement::visceral_fat, &TrendAnalysis::start_visceral_fat, &TrendAnalysis::end_visceral_fat,
     &TrendAnalysis::visceral_fat_change, &TrendAnalysis::avg_visceral_fat},
    {&Measurement::bmr_kcal, &TrendAnalysis::start_bmr_kcal, &TrendAnalysis::end_bmr_kcal,
     &TrendAnalysis::bmr_change_kcal, &TrendAnalysis::avg_bmr_kcal},
    {&Measurement::metabolic_age, &TrendAnalysis::start_metabolic_age, &TrendAnalysis::end_metabolic_age,
     &TrendAnalysis::metabolic_age_change, &TrendAnalysis::avg_metabolic_age},
};

}  // namespace

Result<LatestReading> GetLatest(const std::vector<Measurement>& list) {
  // Must come before front(), which is undefined on an empty vector.
  if (list.empty()) return fail("no measurements found");
  const Measurement& m = list.front();
  return LatestReading{
      .source = std::string(kSource),
      .date = utcDate(m.date),
      .time = utcTime(m.date),
      .weight_lbs = m.weight_lbs,
      .bmi = m.bmi,
      .body_fat_percent = m.body_fat_percent,
      .body_fat_mass_lbs = m.body_fat_mass_lbs,
      .fat_free_mass_lbs = m.fat_free_mass_lbs,
      .muscle_percent = m.muscle_percent,
      .muscle_mass_lbs = m.muscle_mass_lbs,
      .skeletal_muscle_percent = m.skeletal_muscle_percent,
      .skeletal_muscle_mass_lbs = m.skeletal_muscle_mass_lbs,
      .bone_percent = m.bone_percent,
      .bone_mass_lbs = m.bone_mass_lbs,
      .protein_percent = m.protein_percent,
      .protein_mass_lbs = m.protein_mass_lbs,
      .body_water_percent = m.body_water_percent,
      .body_water_mass_lbs = m.body_water_mass_lbs,
      .subcutaneous_fat_percent = m.subcutaneous_fat_percent,
      .visceral_fat = m.visceral_fat,
      .bmr_kcal = m.bmr_kcal,
      .metabolic_age = m.metabolic_age,
      .whr = m.whr,
      .optimal_weight_lbs = m.optimal_weight_lbs,
      .weight_level = m.weight_level,
      .body_type = m.body_type,
  };
}

History GetHistory(const std::vector<Measurement>& list, std::int64_t days, TimePoint now) {
  const auto w = LookBack(now, days);
  History h{.source = std::string(kSource),
            .start_date = FormatDate(w.startDay),
            .end_date = FormatDate(w.endDay),
            .count = 0,
            .entries = {}};
  // An empty window is not an error here: the result then has no entries and a count of 0, while
  // GetTrends fails.
  forEachSelected(list, w.firstSecond, [&h](const Measurement& m) {
    h.entries.push_back(HistoryEntry{
        .date = utcDate(m.date),
        .weight_lbs = m.weight_lbs,
        .body_fat_percent = m.body_fat_percent,
        .muscle_mass_lbs = m.muscle_mass_lbs,
        .skeletal_muscle_mass_lbs = m.skeletal_muscle_mass_lbs,
        .bone_mass_lbs = m.bone_mass_lbs,
        .body_water_percent = m.body_water_percent,
        .visceral_fat = m.visceral_fat,
        .bmr_kcal = m.bmr_kcal,
        .metabolic_age = m.metabolic_age,
    });
  });
  h.count = std::ssize(h.entries);
  return h;
}

Result<TrendAnalysis> GetTrends(const std::vector<Measurement>& list, std::int64_t days, TimePoint now) {
  const auto w = LookBack(now, days);
  // Points into `list` instead of copying readings; the pointers are used only within this call.
  std::vector<const Measurement*> selected;
  forEachSelected(list, w.firstSecond, [&selected](const Measurement& m) { selected.push_back(&m); });
  if (selected.empty()) return fail("no measurements found in the last " + std::to_string(days) + " days");

  TrendAnalysis t{.source = std::string(kSource),
                  .start_date = FormatDate(w.startDay),
                  .end_date = FormatDate(w.endDay),
                  .days = days};
  const Measurement& newest = *selected.front();
  const Measurement& oldest = *selected.back();
  for (const Measure& k : kMeasures) {
    // A measure the scale did not record at either end has no trend.
    if (!(oldest.*k.value > 0 && newest.*k.value > 0)) continue;
    double sum = 0;
    std::int64_t n = 0;
    for (const Measurement* m : selected) {
      // Zeros stay out of the average, since the parser gives 0 for an unreadable cell. Weights
      // 180, 0, 184, newest first, give start 184, end 180, change -4 and average 182.
      if (m->*k.value > 0) {
        sum += m->*k.value;
        ++n;
      }
    }
    t.*k.start = oldest.*k.value;
    t.*k.end = newest.*k.value;
    t.*k.change = t.*k.end - t.*k.start;
    // n is at least 1, because the oldest and newest values both passed the test above.
    t.*k.avg = sum / static_cast<double>(n);
  }
  t.data_points = std::ssize(selected);
  return t;
}

}  // namespace fodrik::renpho
