#pragma once
// Internal to the analyses: walking a window's records and summarising a series.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "applehealth/health_data.h"
#include "applehealth/queries.h"

namespace fodrik::applehealth {

// Whether record access takes the record: a start date that parses (RFC 3339
// accepted) inside [startNs, endNs] and a numeric value.
inline bool inRange(const HealthData::Record& r, std::int64_t startNs, std::int64_t endNs) {
  return r.startForm != DateForm::Invalid && r.start.ns >= startNs && r.start.ns <= endNs && r.hasValue;
}

// Calls fn(position) for every record of the kinds that record access takes,
// in document order.
template <class Fn>
void forEachInRange(const HealthData& data, std::int64_t startNs, std::int64_t endNs, std::span<const Kind> kinds,
                    Fn&& fn) {
  if (kinds.size() == 1) {
    for (const auto pos : data.of(kinds[0]))
      if (inRange(data[pos], startNs, endNs)) fn(pos);
    return;
  }
  std::vector<std::uint32_t> hits;
  for (const auto k : kinds)
    for (const auto pos : data.of(k))
      if (inRange(data[pos], startNs, endNs)) hits.push_back(pos);
  std::sort(hits.begin(), hits.end());
  for (const auto pos : hits) fn(pos);
}

// One type's values over a window. Start and end are the values of the
// earliest and latest records; among equal times the first in the document.
struct Series {
  std::int64_t count = 0;
  double sum = 0, start = 0, end = 0, min = 0, max = 0;
  std::int64_t startNs = 0, endNs = 0;

  void add(const HealthData::Record& r) {
    if (count == 0) {
      start = end = min = max = r.value;
      startNs = endNs = r.start.ns;
    } else {
      if (r.start.ns < startNs) startNs = r.start.ns, start = r.value;
      if (r.start.ns > endNs) endNs = r.start.ns, end = r.value;
      min = std::min(min, r.value);
      max = std::max(max, r.value);
    }
    sum += r.value;
    ++count;
  }
  double average() const { return sum / static_cast<double>(count); }
};

inline Series seriesOf(const HealthData& data, const Window& w, Kind k) {
  Series s;
  forEachInRange(data, w.startNs, w.endNs, std::span(&k, 1), [&](std::uint32_t pos) { s.add(data[pos]); });
  return s;
}

}  // namespace fodrik::applehealth
