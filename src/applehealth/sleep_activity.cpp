/*
 * Turns health export records into per-day histories of sleep, activity, mobility and daylight,
 * plus one dashboard built on top of them. Each history follows the same path: take a window from
 * the current time, group records by day number in a map ordered newest first, reduce each group
 * to one entry, then average over the entries. Sleep differs in that it groups by night and by
 * source, and lets a single source speak for the night. The dashboard adds the latest single
 * readings and reruns the histories over seven days. The functions share no state beyond the
 * HealthData they read.
 */
#include "applehealth/sleep_activity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "applehealth/record_access.h"
#include "applehealth/series.h"
#include "common/days.h"

namespace fodrik::applehealth {

namespace {

// Names a night by the morning it leads to. A start at 18:00 or later belongs to the next day,
// even if the record ends before midnight: 23:00 to 23:30 on day 100 gives 101, the same as 01:00
// to 07:00 on day 101. An earlier start takes the day of its end, so a nap from 14:00 to 15:00 on
// day 100 stays on 100.
std::int64_t nightOf(const Stamp& start, const Stamp& end) {
  return start.minuteOfDay() >= 18 * 60 ? start.day() + 1 : end.day();
}

// ---- Sleep ------------------------------------------------------------------

// Seconds from one instant to another, as a double: no integer difference
// that could overflow, whatever the two instants.
double secondsBetween(Seconds from, Seconds to) {
  return static_cast<double>(to.time_since_epoch().count()) - static_cast<double>(from.time_since_epoch().count());
}

constexpr double kSecondsPerHour = 3600;

// Intervals of one kind of time, some of which may overlap.
using Intervals = std::vector<std::pair<Seconds, Seconds>>;

// Hours covered by at least one interval: overlapping time counts once. An
// interval that ends before it starts covers nothing.
double unionHours(Intervals spans) {
  // Sorting by start lets one pass merge the spans, since a later span can then only extend the
  // current run or begin a new one. Spans 0-2 h, 1-3 h and 5-6 h become runs 0-3 and 5-6, giving 4
  // hours rather than 5.
  std::sort(spans.begin(), spans.end());
  double seconds = 0;
  bool open = false;
  Seconds from{}, to{};
  for (const auto& [s, e] : spans) {
    if (e <= s) continue;
    if (open && s <= to) {
      // The maximum matters for a span nested in the run: 0-8 h followed by 1-2 h must still end
      // at 8.
      to = std::max(to, e);
      continue;
    }
    if (open) seconds += secondsBetween(from, to);
    from = s, to = e, open = true;
  }
  // The loop adds a run only when the next one begins, so the last run is added here.
  if (open) seconds += secondsBetween(from, to);
  return seconds / kSecondsPerHour;
}

// What one source recorded for one night. The two totals stay zero until finish() runs; the stage
// and awake hours are complete as soon as the records have been accumulated. The source is a view,
// so the text behind it must outlive this object.
struct SleepSourceData {
  std::string_view source;
  double totalInBed = 0, totalAsleep = 0, deepSleep = 0, coreSleep = 0, remSleep = 0, awake = 0;
  bool hasSleepStages = false;
  Stamp earliestBedTime, latestWakeTime;
  bool hasTimeData = false;
  // A watch writes a generic asleep record over the night and stage records
  // for the same hours, and may repeat in-bed records; the totals are the
  // time these cover, so each moment counts once.
  Intervals inBed, asleep;

  // Call once, after the last accumulate(): it moves the interval lists away, so a second call
  // would overwrite both totals with zero.
  void finish() {
    totalInBed = unionHours(std::move(inBed));
    totalAsleep = unionHours(std::move(asleep));
  }
};

// Files one record under its source's night. Stage and awake hours are added directly, while
// in-bed and asleep spans are only collected here and measured later by finish(). A value without
// the prefix, or with an ending not listed, changes nothing.
void accumulate(SleepSourceData& a, std::string_view value, const Stamp& start, const Stamp& end) {
  const double hours = secondsBetween(start.at, end.at) / kSecondsPerHour;
  constexpr std::string_view kPrefix = "HKCategoryValueSleepAnalysis";
  if (!value.starts_with(kPrefix)) return;
  value.remove_prefix(kPrefix.size());
  if (value == "InBed") {
    a.inBed.emplace_back(start.at, end.at);
    // The flag guards the first in-bed record, when there is no earlier time to compare with, so
    // it must be set only after both tests. Bed and wake time come from in-bed records alone.
    if (!a.hasTimeData || start.at < a.earliestBedTime.at) a.earliestBedTime = start;
    if (!a.hasTimeData || end.at > a.latestWakeTime.at) a.latestWakeTime = end;
    a.hasTimeData = true;
  } else if (value == "Asleep" || value == "AsleepUnspecified") {
    // Counts as sleep but does not mark the source as having stages, which matters when a night's
    // source is chosen.
    a.asleep.emplace_back(start.at, end.at);
  } else if (value == "AsleepCore") {
    a.coreSleep += hours, a.asleep.emplace_back(start.at, end.at), a.hasSleepStages = true;
  } else if (value == "AsleepDeep") {
    a.deepSleep += hours, a.asleep.emplace_back(start.at, end.at), a.hasSleepStages = true;
  } else if (value == "AsleepREM") {
    a.remSleep += hours, a.asleep.emplace_back(start.at, end.at), a.hasSleepStages = true;
  } else if (value == "Awake") {
    a.awake += hours;
  }
}

// ---- Activity ---------------------------------------------------------------

// A record's value as the metric counts it: integer metrics drop the fraction.
double counted(double v, bool integral) { return integral ? std::trunc(v) : v; }

// A whole count held as a double, as an int64 held at its limits (a sum of
// infinities that cancel counts nothing).
std::int64_t saturated(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double, while the largest int64 is not and would round up to it. Hence >=
  // at the top but < at the bottom, where -2^63 itself still fits. Casting a value outside this
  // range would be undefined.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// a + b, held at the int64 limits rather than wrapping.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The records of one metric on one day, in document order.
using DayRecords = std::vector<std::uint32_t>;

// Adds up one day's records of a metric, counting a walk that two devices
// both recorded once.
double dedupedTotal(const HealthData& data, const DayRecords& records, bool integral) {
  // Fractions are dropped per record, before summing: 10.7 and 5.6 steps count as 15, not 16. The
  // same truncated values decide which source leads the day.
  return DedupedTotal(data, records, [&](const HealthData::Record& r) { return counted(r.value, integral); });
}

}  // namespace

std::string calculateSleepNightDate(const Stamp& start, const Stamp& end) { return formatDay(nightOf(start, end)); }

// Fails only when there are no sleep records at all; if none falls in the window, the result is an
// empty history with zero averages.
Result<SleepHistory> GetSleepHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto records = data.of(Kind::SleepAnalysis);
  if (records.empty()) return fail("no sleep data found");
  const auto w = recordWindow(now, days);

  std::map<std::int64_t, std::vector<SleepSourceData>, std::greater<>> nights;
  // Walks the records directly because forEachInRange passes on only records with a numeric value
  // and selects by start, while sleep values are text and the window here applies to the end.
  for (const auto pos : records) {
    const auto& r = data[pos];
    // Sleep reads the export's own date form only.
    if (r.startForm != DateForm::Export || r.endForm != DateForm::Export) continue;
    // Testing the end keeps a night that began before the window but finished inside it.
    if (r.endAt < w.startAt || r.endAt > w.endAt) continue;
    std::string_view source = data.text(r.source);
    if (source.empty()) source = "Unknown";
    auto& accs = nights[nightOf(r.start(), r.end())];
    auto it = std::find_if(accs.begin(), accs.end(), [&](const auto& a) { return a.source == source; });
    if (it == accs.end()) {
      it = accs.emplace(accs.end());
      it->source = source;
    }
    if (!r.hasValue) accumulate(*it, data.text(r.valueText), r.start(), r.end());
  }

  SleepHistory h;
  h.note = kSleepNote, h.start_date = w.start_date, h.end_date = w.end_date;
  double inBed = 0, asleep = 0, efficiency = 0;
  std::int64_t nightsInBed = 0;
  for (auto& [night, accs] : nights) {
    // Must come before the choice below, which compares totalAsleep.
    for (auto& a : accs) a.finish();
    // A night is created together with its first source, so front() exists.
    const SleepSourceData* choice = &accs.front();
    for (const auto& a : accs) {
      // Stages outrank duration: a source with stages and 6.5 hours beats one without and 8 hours.
      // Between two alike in that respect the longer sleep wins, and a tie keeps the source met
      // first.
      if ((a.hasSleepStages && !choice->hasSleepStages) ||
          (a.hasSleepStages == choice->hasSleepStages && a.totalAsleep > choice->totalAsleep))
        choice = &a;
    }
    const auto& c = *choice;
    SleepSummary s;
    s.date = formatDay(night);
    s.total_in_bed_hours = c.totalInBed, s.total_asleep_hours = c.totalAsleep;
    s.deep_sleep_hours = c.deepSleep, s.core_sleep_hours = c.coreSleep, s.rem_sleep_hours = c.remSleep;
    s.awake_hours = c.awake;
    s.source = c.source, s.has_sleep_stages = c.hasSleepStages;
    if (c.hasTimeData) s.bed_time = formatClock(c.earliestBedTime), s.wake_time = formatClock(c.latestWakeTime);
    // Avoids dividing by zero. With 7 hours asleep and 8 in bed the efficiency is 87.5; sleep
    // recorded outside the in-bed spans can push it above 100.
    if (c.totalInBed > 0) {
      s.sleep_efficiency_pct = c.totalAsleep / c.totalInBed * 100;
      inBed += s.total_in_bed_hours, efficiency += s.sleep_efficiency_pct, ++nightsInBed;
    }
    asleep += s.total_asleep_hours;
    h.entries.push_back(std::move(s));
  }
  h.count = std::ssize(h.entries);
  h.avg_asleep_hours = asleep / static_cast<double>(std::max<std::int64_t>(h.count, 1));
  // A watch records stages but no time in bed; its nights would drag the
  // in-bed and efficiency averages towards zero, so those average only the
  // nights that have time in bed.
  if (nightsInBed > 0) {
    h.avg_in_bed_hours = inBed / static_cast<double>(nightsInBed);
    h.avg_efficiency_pct = efficiency / static_cast<double>(nightsInBed);
  }
  return h;
}

// A day gets an entry if any one metric has a record on it, and metrics without records count as
// zero there, which also enters the averages.
Result<ActivityHistory> GetActivityHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr std::array kMetrics{Kind::StepCount,         Kind::DistanceWalkingRunning, Kind::FlightsClimbed,
                                Kind::AppleExerciseTime, Kind::AppleStandTime,         Kind::ActiveEnergyBurned,
                                Kind::BasalEnergyBurned};
  // Matched to kMetrics by position, as are the v[0] to v[6] reads below; reordering one means
  // reordering all.
  constexpr std::array kIntegral{true, false, true, true, true, false, false};

  std::map<std::int64_t, std::array<DayRecords, kMetrics.size()>, std::greater<>> byDay;
  for (std::size_t m = 0; m < kMetrics.size(); ++m)
    forEachInRange(data, w.startAt, w.endAt, std::span(&kMetrics[m], 1),
                   [&](std::uint32_t pos) { byDay[data[pos].start().day()][m].push_back(pos); });
  if (byDay.empty()) return fail("no activity data found");

  ActivityHistory h;
  h.start_date = w.start_date, h.end_date = w.end_date;
  std::int64_t exercise = 0;
  for (const auto& [day, metrics] : byDay) {
    std::array<double, kMetrics.size()> v{};
    for (std::size_t m = 0; m < kMetrics.size(); ++m)
      if (!metrics[m].empty()) v[m] = dedupedTotal(data, metrics[m], kIntegral[m]);
    ActivitySummary s{.date = formatDay(day),
                      .steps = saturated(v[0]),
                      .distance_miles = v[1],
                      .flights_climbed = saturated(v[2]),
                      .exercise_minutes = saturated(v[3]),
                      .stand_minutes = saturated(v[4]),
                      .active_calories = v[5],
                      .basal_calories = v[6],
                      .total_calories = v[5] + v[6]};
    h.total_steps = saturatedAdd(h.total_steps, s.steps);
    h.total_distance_miles += s.distance_miles;
    h.total_active_calories += s.active_calories;
    exercise = saturatedAdd(exercise, s.exercise_minutes);
    h.entries.push_back(std::move(s));
  }
  h.count = std::ssize(h.entries);
  // Integer division drops the fraction: 10001 steps over 2 days average 5000. The count cannot be
  // zero, as an empty map has already returned.
  h.avg_steps = h.total_steps / h.count;
  h.avg_exercise_minutes = exercise / h.count;
  h.avg_distance_miles = h.total_distance_miles / static_cast<double>(h.count);
  h.avg_active_calories = h.total_active_calories / static_cast<double>(h.count);
  return h;
}

// Averages twice: readings into a mean per day, then days into the overall mean, so each day
// weighs the same however many readings it has. One reading of 3 on one day and three of 2 on
// another give 2.5, not 2.25.
Result<MobilityHistory> GetMobilityHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr std::array kMetrics{Kind::WalkingSpeed,
                                Kind::WalkingStepLength,
                                Kind::WalkingAsymmetryPercentage,
                                Kind::WalkingDoubleSupportPercentage,
                                Kind::AppleWalkingSteadiness,
                                Kind::StairAscentSpeed,
                                Kind::StairDescentSpeed};
  // The field each metric is stored in, in the order of kMetrics.
  constexpr std::array kFields{&MobilityMetrics::walking_speed_mph,          &MobilityMetrics::walking_step_length_inches,
                               &MobilityMetrics::walking_asymmetry_pct,      &MobilityMetrics::double_support_pct,
                               &MobilityMetrics::walking_steadiness,         &MobilityMetrics::stair_ascent_speed_ft_min,
                               &MobilityMetrics::stair_descent_speed_ft_min};
  struct Mean {
    double sum = 0;
    std::int64_t n = 0;
  };
  std::map<std::int64_t, std::array<Mean, kMetrics.size()>, std::greater<>> byDay;
  for (std::size_t m = 0; m < kMetrics.size(); ++m)
    forEachInRange(data, w.startAt, w.endAt, std::span(&kMetrics[m], 1), [&](std::uint32_t pos) {
      const auto& r = data[pos];
      auto& mean = byDay[r.start().day()][m];
      // Converted before summing, since records of one metric may be written in different units.
      mean.sum += reportedValue(data, r);
      ++mean.n;
    });
  if (byDay.empty()) return fail("no mobility data found");

  MobilityHistory h;
  h.start_date = w.start_date, h.end_date = w.end_date;
  std::array<Mean, 4> averages{};  // speed, step length, asymmetry, steadiness
  // Positions in kMetrics, so averages[3] holds metric 4, steadiness. Double support and the stair
  // speeds are reported per day only.
  constexpr std::array<std::size_t, 4> kAveraged{0, 1, 2, 4};
  for (const auto& [day, means] : byDay) {
    MobilityMetrics e;
    e.date = formatDay(day);
    for (std::size_t m = 0; m < kMetrics.size(); ++m)
      if (means[m].n) e.*kFields[m] = means[m].sum / static_cast<double>(means[m].n);
    // A day whose value is not above zero is left out of that metric's average, so days without a
    // reading do not pull it down; the day keeps its entry.
    for (std::size_t a = 0; a < kAveraged.size(); ++a)
      if (const double v = e.*kFields[kAveraged[a]]; v > 0) averages[a].sum += v, ++averages[a].n;
    h.entries.push_back(std::move(e));
  }
  h.count = std::ssize(h.entries);
  auto mean = [](const Mean& m) { return m.n ? m.sum / static_cast<double>(m.n) : 0.0; };
  h.avg_walking_speed_mph = mean(averages[0]);
  h.avg_step_length_inches = mean(averages[1]);
  h.avg_asymmetry_pct = mean(averages[2]);
  h.avg_steadiness = mean(averages[3]);
  return h;
}

// Adds each day's values as written and treats them as minutes.
Result<DaylightHistory> GetDaylightHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr Kind kDaylight = Kind::TimeInDaylight;
  std::map<std::int64_t, double, std::greater<>> byDay;
  forEachInRange(data, w.startAt, w.endAt, std::span(&kDaylight, 1),
                 [&](std::uint32_t pos) { byDay[data[pos].start().day()] += data[pos].value; });
  if (byDay.empty()) return fail("no daylight data found");

  DaylightHistory h;
  h.start_date = w.start_date, h.end_date = w.end_date;
  double total = 0;
  bool first = true;
  for (const auto& [day, minutes] : byDay) {
    h.entries.push_back({formatDay(day), minutes, minutes / 60});
    total += minutes;
    // The first day sets both limits whatever the fields held before; otherwise an initial zero
    // would remain the minimum.
    if (first || minutes < h.min_daylight_minutes) h.min_daylight_minutes = minutes;
    if (first || minutes > h.max_daylight_minutes) h.max_daylight_minutes = minutes;
    first = false;
    // Both bounds are strict: a day of exactly 30 or 60 minutes enters neither count.
    if (minutes < 30) ++h.days_under_30_min;
    if (minutes > 60) ++h.days_over_60_min;
  }
  h.count = std::ssize(h.entries);
  h.avg_daylight_minutes = total / static_cast<double>(h.count);
  h.avg_daylight_hours = total / static_cast<double>(h.count) / 60;
  h.total_daylight_hours = total / 60;
  return h;
}

// Each part is optional: a reading or history that cannot be obtained leaves its fields at their
// defaults, and the rest is still filled in.
HealthDashboard GetHealthDashboard(const HealthData& data, const Clock& clock) {
  HealthDashboard d;
  d.date = LocalDate(nowFrom(clock));
  // Each value and its day come from the one latest record of the type; a
  // value left out (zero) leaves its day out too.
  auto latest = [&](Kind k, double& value, std::string& day) {
    auto r = GetLatestByType(data, k);
    if (!r) return;
    value = reportedValue(*r);
    if (value != 0) day = formatDay(r->date.day());
  };
  latest(Kind::BodyMass, d.weight_lbs, d.weight_date);
  latest(Kind::BodyFatPercentage, d.body_fat_pct, d.body_fat_date);
  latest(Kind::LeanBodyMass, d.lean_mass_lbs, d.lean_mass_date);
  latest(Kind::BodyMassIndex, d.bmi, d.bmi_date);
  latest(Kind::RestingHeartRate, d.resting_heart_rate, d.resting_heart_rate_date);
  latest(Kind::HeartRateVariabilitySDNN, d.hrv_ms, d.hrv_date);
  latest(Kind::VO2Max, d.vo2_max, d.vo2_max_date);
  latest(Kind::OxygenSaturation, d.oxygen_saturation_pct, d.oxygen_saturation_date);
  double systolic = 0, diastolic = 0;
  std::string systolicDay, diastolicDay;
  latest(Kind::BloodPressureSystolic, systolic, systolicDay);
  latest(Kind::BloodPressureDiastolic, diastolic, diastolicDay);
  // The pair is shown only when both readings exist and are positive. Each is rounded to a whole
  // number, so 118.6 and 77.2 give "119/77".
  if (systolic > 0 && diastolic > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f/%.0f", systolic, diastolic);
    d.blood_pressure = buf;
    d.blood_pressure_date = systolicDay;  // the systolic reading dates the pair, as in the vitals
  }
  if (auto a = GetActivityHistory(data, 7, nowFrom(clock))) {
    d.avg_steps_7d = a->avg_steps, d.avg_active_calories_7d = a->avg_active_calories;
    d.avg_exercise_min_7d = a->avg_exercise_minutes;
  }
  if (auto s = GetSleepHistory(data, 7, nowFrom(clock)))
    d.avg_sleep_hours_7d = s->avg_asleep_hours, d.avg_sleep_efficiency_7d = s->avg_efficiency_pct;
  if (auto m = GetMobilityHistory(data, 7, nowFrom(clock)); m && m->count > 0)
    d.walking_speed_mph = m->avg_walking_speed_mph, d.walking_steadiness = m->avg_steadiness;
  if (auto l = GetDaylightHistory(data, 7, nowFrom(clock))) d.avg_daylight_minutes_7d = l->avg_daylight_minutes;
  return d;
}

}  // namespace fodrik::applehealth
