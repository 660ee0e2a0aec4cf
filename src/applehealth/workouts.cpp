/*
 * Builds the workout list and per-activity totals for a look-back window. GetWorkouts first
 * selects and sorts the workouts, then turns each into an entry, taking a figure from the
 * workout's own attributes before its statistics. Heart rate goes the other way: recorded samples
 * inside the workout come first and the statistics are the fallback. Units are converted on the
 * way in, so the totals can be added up directly.
 */
#include "applehealth/workouts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "applehealth/record_access.h"
#include "common/text.h"

namespace fodrik::applehealth {

namespace {

constexpr std::string_view kHeartRate = "HKQuantityTypeIdentifierHeartRate";

// Any other unit passes through unchanged. 90 with "s" gives 1.5, and 1.5 with "hr" gives 90.
double minutesIn(double value, std::string_view unit) {
  if (unit == "s") return value / 60;
  if (unit == "hr") return value * 60;
  return value;  // "min", or none written
}

// A distance in miles; nothing for a unit that is no distance.
std::optional<double> milesIn(double value, std::string_view unit) {
  if (unit == "mi") return value;
  if (unit == "km") return value / 1.609344;
  if (unit == "m") return value / 1609.344;
  if (unit == "yd") return value / 1760;
  if (unit == "ft") return value / 5280;
  return std::nullopt;
}

// Energy in kcal; nothing for a unit that is no energy.
std::optional<double> kcalIn(double value, std::string_view unit) {
  if (unit == "kcal" || unit == "Cal") return value;
  if (unit == "kJ") return value / 4.184;
  return std::nullopt;
}

struct HeartRate {
  std::optional<double> average, maximum;
};

// The heart-rate records that start inside [from, to]: those of `source`
// when it has any there, else every source's.
HeartRate heartRateIn(const HealthData& data, std::optional<Kind> kind, Seconds from, Seconds to,
                      std::uint32_t source) {
  if (!kind) return {};
  // The binary search below needs positions in start order, so byStart is used when the records
  // are not already in that order.
  const auto index = data.startOrdered(*kind) ? data.of(*kind) : data.byStart(*kind);
  auto first = std::lower_bound(index.begin(), index.end(), from,
                                [&](std::uint32_t pos, Seconds t) { return data[pos].startAt < t; });
  struct Acc {
    double sum = 0, max = 0;
    std::int64_t n = 0;
    void add(double v) {
      // The first value replaces the initial zero instead of being compared with it.
      max = n ? std::max(max, v) : v;
      sum += v;
      ++n;
    }
  } own, all;
  // Stops at the first start past `to`, which the ordering makes sufficient. A sample exactly on
  // either end counts.
  for (auto it = first; it != index.end() && data[*it].startAt <= to; ++it) {
    const auto& r = data[*it];
    if (!r.hasValue) continue;
    all.add(r.value);
    if (r.source == source) own.add(r.value);
  }
  // The two sets are never mixed: own samples of 120 and 140 give an average of 130 and a maximum
  // of 140, even if another source recorded 150.
  const Acc& used = own.n ? own : all;
  if (!used.n) return {};
  return {used.sum / static_cast<double>(used.n), used.max};
}

// A case-insensitive substring test against the readable name, both as spaced and with its spaces
// removed. An empty type accepts everything.
bool matches(std::string_view activity, std::string_view type) {
  if (type.empty()) return true;
  const std::string a = lowerAscii(activity), t = lowerAscii(trimSpace(type));
  std::string squeezed;  // "strengthtraining" finds "Strength Training"
  for (const char c : a)
    if (c != ' ') squeezed += c;
  return a.find(t) != std::string::npos || squeezed.find(t) != std::string::npos;
}

}  // namespace

std::string ActivityName(std::string_view type) {
  constexpr std::string_view kPrefix = "HKWorkoutActivityType";
  // The bare prefix is left in place, since removing it would leave no name at all.
  if (type.starts_with(kPrefix) && type.size() > kPrefix.size()) type.remove_prefix(kPrefix.size());
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    const bool upper = c >= 'A' && c <= 'Z';
    // A space goes in only where a capital follows a lowercase letter:
    // "TraditionalStrengthTraining" becomes "Traditional Strength Training", and a run of capitals
    // stays together.
    const bool afterLower = i > 0 && type[i - 1] >= 'a' && type[i - 1] <= 'z';
    if (upper && afterLower) out += ' ';
    out += c;
  }
  return out.empty() ? "Workout" : out;
}

Result<WorkoutHistory> GetWorkouts(const HealthData& data, std::int64_t days, std::string_view type, TimePoint now) {
  const auto w = recordWindow(now, days);
  const auto heartRate = data.KindOf(kHeartRate);
  WorkoutHistory h;
  h.note = kWorkoutNote;
  h.start_date = w.start_date, h.end_date = w.end_date;

  std::vector<const HealthData::Workout*> chosen;
  for (const auto& wk : data.Workouts()) {
    // A workout without a valid start cannot be placed in the window. Both window ends are
    // inclusive.
    if (wk.startForm == DateForm::Invalid || wk.startAt < w.startAt || wk.startAt > w.endAt) continue;
    if (!matches(ActivityName(data.text(wk.activity)), type)) continue;
    chosen.push_back(&wk);
  }
  // An empty selection is an error, not an empty history, so the averages and totals below always
  // have at least one workout.
  if (chosen.empty()) {
    const std::string which = type.empty() ? "" : " matching \"" + std::string(type) + "\"";
    return fail("no workouts" + which + " between " + w.start_date + " and " + w.end_date);
  }
  // Newest first; among equal starts, in document order.
  std::stable_sort(chosen.begin(), chosen.end(), [](auto* a, auto* b) { return a->startAt > b->startAt; });

  std::map<std::string, ActivityTotal> totals;
  for (const auto* wk : chosen) {
    WorkoutEntry e;
    e.activity = ActivityName(data.text(wk->activity));
    e.date = formatDay(wk->start().day());
    e.start = formatClock(wk->start());
    // An end that is invalid or before the start rules out both the duration fallback and the
    // sample search.
    const bool ends = wk->endForm != DateForm::Invalid && wk->endAt >= wk->startAt;
    // NaN marks a figure the workout does not carry. A written duration wins over the interval, so
    // 50 minutes written for a one-hour span stays 50.
    if (!std::isnan(wk->duration)) e.duration_minutes = minutesIn(wk->duration, data.text(wk->durationUnit));
    else if (ends) e.duration_minutes = static_cast<double>((wk->endAt - wk->startAt).count()) / 60;
    if (!std::isnan(wk->totalDistance)) e.distance_miles = milesIn(wk->totalDistance, data.text(wk->distanceUnit));
    if (!std::isnan(wk->totalEnergy)) e.active_calories = kcalIn(wk->totalEnergy, data.text(wk->energyUnit));
    HeartRate statistic;
    // Newer exports give the figures as statistics instead.
    for (const auto& s : data.Statistics(*wk)) {
      const auto t = data.text(s.type);
      const auto unit = data.text(s.unit);
      // Runs only while the distance is still empty, which includes an attribute whose unit
      // milesIn rejected. The first statistic that converts wins; later ones are not added to it.
      if (!e.distance_miles && t.starts_with("HKQuantityTypeIdentifierDistance") && !std::isnan(s.sum))
        e.distance_miles = milesIn(s.sum, unit);
      else if (!e.active_calories && t == "HKQuantityTypeIdentifierActiveEnergyBurned" && !std::isnan(s.sum))
        e.active_calories = kcalIn(s.sum, unit);
      else if (t == kHeartRate) {
        // Average and maximum are taken separately, so they may come from different statistics.
        if (!std::isnan(s.average)) statistic.average = s.average;
        if (!std::isnan(s.maximum)) statistic.maximum = s.maximum;
      }
    }
    // The fallback after this replaces the whole pair, so a sample average is never joined with a
    // summary maximum.
    auto hr = ends ? heartRateIn(data, heartRate, wk->startAt, wk->endAt, wk->source) : HeartRate{};
    // Without samples in the interval, the workout's own summary.
    if (!hr.average) hr = statistic;
    e.avg_heart_rate = hr.average;
    e.max_heart_rate = hr.maximum;
    e.source = data.text(wk->source);

    // Keyed by the readable name. A missing distance or energy adds zero but the workout still
    // counts.
    auto& t = totals[e.activity];
    t.activity = e.activity;
    ++t.count;
    t.total_minutes += e.duration_minutes;
    t.total_miles += e.distance_miles.value_or(0);
    t.total_calories += e.active_calories.value_or(0);
    h.workouts.push_back(std::move(e));
  }
  // The map hands the totals over sorted by activity name, whatever the order of the workouts.
  for (auto& [name, t] : totals) h.totals.push_back(std::move(t));
  h.count = std::ssize(h.workouts);
  return h;
}

}  // namespace fodrik::applehealth
