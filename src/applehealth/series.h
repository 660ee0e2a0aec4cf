#pragma once
// Internal to the analyses: walking a window's records and summarising a series.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "applehealth/health_data.h"
#include "applehealth/queries.h"

namespace fodrik::applehealth {

// Calls fn(position) for one kind's records that record access takes: those
// with a value starting in [startNs, endNs], in start order.
template <class Fn>
void windowOf(const HealthData& data, Kind k, std::int64_t startNs, std::int64_t endNs, Fn&& fn) {
  const auto index = data.startOrdered(k) ? data.of(k) : data.byStart(k);
  auto it = std::lower_bound(index.begin(), index.end(), startNs,
                             [&](std::uint32_t pos, std::int64_t t) { return data[pos].startNs < t; });
  for (; it != index.end() && data[*it].startNs <= endNs; ++it)
    if (data[*it].hasValue) fn(*it);
}

// Calls fn(position) for every record of the kinds that record access takes,
// in document order. Only the window's records are touched.
template <class Fn>
void forEachInRange(const HealthData& data, std::int64_t startNs, std::int64_t endNs, std::span<const Kind> kinds,
                    Fn&& fn) {
  // Start order is document order then.
  if (kinds.size() == 1 && data.startOrdered(kinds[0])) return windowOf(data, kinds[0], startNs, endNs, fn);
  std::vector<std::uint32_t> hits;
  for (const auto k : kinds) windowOf(data, k, startNs, endNs, [&](std::uint32_t pos) { hits.push_back(pos); });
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
      startNs = endNs = r.startNs;
    } else {
      if (r.startNs < startNs) startNs = r.startNs, start = r.value;
      if (r.startNs > endNs) endNs = r.startNs, end = r.value;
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
