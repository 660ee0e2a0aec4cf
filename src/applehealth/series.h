#pragma once
// Internal to the analyses: walking a window's records, reading their values
// in the units the results report, and summarising a series.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "applehealth/record_access.h"

namespace fodrik::applehealth {

// Calls fn(position) for one kind's records that record access takes: those
// with a value starting in [start, end], in start order.
template <class Fn>
void windowOf(const HealthData& data, Kind k, Seconds start, Seconds end, Fn&& fn) {
  const auto index = data.startOrdered(k) ? data.of(k) : data.byStart(k);
  auto it = std::lower_bound(index.begin(), index.end(), start,
                             [&](std::uint32_t pos, Seconds t) { return data[pos].startAt < t; });
  for (; it != index.end() && data[*it].startAt <= end; ++it)
    if (data[*it].hasValue) fn(*it);
}

// Calls fn(position) for every record of the kinds that record access takes,
// in document order. Only the window's records are touched.
template <class Fn>
void forEachInRange(const HealthData& data, Seconds start, Seconds end, std::span<const Kind> kinds, Fn&& fn) {
  // Start order is document order then.
  if (kinds.size() == 1 && data.startOrdered(kinds[0])) return windowOf(data, kinds[0], start, end, fn);
  std::vector<std::uint32_t> hits;
  for (const auto k : kinds) windowOf(data, k, start, end, [&](std::uint32_t pos) { hits.push_back(pos); });
  std::sort(hits.begin(), hits.end());
  for (const auto pos : hits) fn(pos);
}

// The factor that turns a record's value into the unit its result reports,
// by the unit the record was written in. Masses are reported in pounds; a
// mass in a unit not listed passes through unchanged. Percentages are
// reported in percent. Mobility takes its SI unit, a missing unit or one not
// listed at the default factor. Every other kind is reported as written.
inline double reportFactor(Kind k, std::string_view unit) {
  switch (k) {
    case Kind::BodyMass:
    case Kind::LeanBodyMass:
      if (unit == "kg") return 1 / 0.45359237;
      if (unit == "g") return 1 / 453.59237;
      if (unit == "st") return 14;
      return 1;  // "lb", or a unit not known
    case Kind::BodyFatPercentage:
      // A fraction written with unit "%", or without a unit; a value in any
      // other unit is taken as meant.
      return unit == "%" || unit.empty() ? 100 : 1;
    case Kind::WalkingSpeed:
      if (unit == "mi/hr") return 1;
      if (unit == "km/hr") return 1 / 1.609344;
      return 2.237;
    case Kind::WalkingStepLength:
      if (unit == "in") return 1;
      if (unit == "cm") return 1 / 2.54;
      if (unit == "mm") return 1 / 25.4;
      if (unit == "ft") return 12;
      return 39.3701;
    case Kind::StairAscentSpeed:
    case Kind::StairDescentSpeed:
      if (unit == "ft/s") return 60;
      if (unit == "ft/min") return 1;
      if (unit == "m/min") return 3.28084;
      return 196.85;
    case Kind::OxygenSaturation:
    case Kind::WalkingAsymmetryPercentage:
    case Kind::WalkingDoubleSupportPercentage:
    case Kind::AppleWalkingSteadiness:
      return 100;  // fractions, whatever unit they carry
    default:
      return 1;
  }
}

// A record's value as every analysis reads it: in the unit its result reports.
inline double reportedValue(const HealthData& data, const HealthData::Record& r) {
  return r.value * reportFactor(r.kind, data.text(r.unit));
}
inline double reportedValue(const BodyCompositionRecord& r) { return r.value * reportFactor(r.type, r.unit); }

// One type's values over a window. Start and end are the values of the
// earliest and latest records; among equal times the first in the document.
struct Series {
  std::int64_t count = 0;
  double sum = 0, start = 0, end = 0, min = 0, max = 0;
  Seconds startAt{}, endAt{};

  void add(Seconds at, double v) {
    if (count == 0) {
      start = end = min = max = v;
      startAt = endAt = at;
    } else {
      if (at < startAt) startAt = at, start = v;
      if (at > endAt) endAt = at, end = v;
      min = std::min(min, v);
      max = std::max(max, v);
    }
    sum += v;
    ++count;
  }
  double average() const { return sum / static_cast<double>(count); }
};

// Adds up one day's records of a cumulative kind, counting what two devices
// both recorded once: the source with the largest total leads, and another
// source's record counts only where the leader recorded nothing at that time.
// `valueOf` gives a record's value as it is counted.
template <class ValueOf>
double DedupedTotal(const HealthData& data, std::span<const std::uint32_t> records, const ValueOf& valueOf) {
  struct SourceTotal {
    std::uint32_t source;
    double total = 0;
  };
  std::vector<SourceTotal> totals;  // in order of each source's first record
  for (const auto pos : records) {
    const auto& r = data[pos];
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.source == r.source; });
    if (it == totals.end()) it = totals.insert(totals.end(), {r.source, 0});
    it->total += valueOf(r);
  }
  if (totals.empty()) return 0;
  if (totals.size() == 1) return totals.front().total;
  std::uint32_t lead = totals.front().source;
  double best = totals.front().total;
  for (const auto& t : totals)
    if (t.total > best) best = t.total, lead = t.source;

  auto spanOf = [&](const HealthData::Record& r) {
    const Seconds end = r.endForm == DateForm::Invalid ? r.startAt : std::max(r.startAt, r.endAt);
    return std::pair{r.startAt, end};
  };
  std::vector<std::pair<Seconds, Seconds>> leadSpans;
  for (const auto pos : records)
    if (data[pos].source == lead) leadSpans.push_back(spanOf(data[pos]));
  std::sort(leadSpans.begin(), leadSpans.end());
  std::vector<Seconds> maxEnd(leadSpans.size());
  for (std::size_t i = 0; i < leadSpans.size(); ++i)
    maxEnd[i] = i ? std::max(maxEnd[i - 1], leadSpans[i].second) : leadSpans[i].second;
  // Spans that only touch at an end do not overlap.
  auto overlapsLead = [&](Seconds s, Seconds e) {
    const auto n = std::lower_bound(leadSpans.begin(), leadSpans.end(), std::pair{e, Seconds::min()}) -
                   leadSpans.begin();
    return n > 0 && maxEnd[static_cast<std::size_t>(n - 1)] > s;
  };

  double sum = 0;
  for (const auto pos : records) {
    const auto& r = data[pos];
    if (r.source != lead) {
      const auto [s, e] = spanOf(r);
      if (overlapsLead(s, e)) continue;
    }
    sum += valueOf(r);
  }
  return sum;
}

inline Series seriesOf(const HealthData& data, const RecordWindow& w, Kind k) {
  Series s;
  forEachInRange(data, w.startAt, w.endAt, std::span(&k, 1), [&](std::uint32_t pos) {
    const auto& r = data[pos];
    s.add(r.startAt, reportedValue(data, r));
  });
  return s;
}

}  // namespace fodrik::applehealth
