/*
 * Answers body composition and vitals queries from health records, which it only reads. The
 * latest-value queries look up the newest record of each kind separately, while the others first
 * turn a day count and the current time into a window. Within that window, histories fold records
 * into one row a day, trends reduce each kind to a series with start, end and average, and blood
 * pressure pairs two kinds by minute. With nothing to report, the two per-day histories return
 * zero entries, whereas the other queries return an error.
 */
#include "applehealth/body_vitals.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <unordered_map>

#include "applehealth/record_access.h"
#include "applehealth/series.h"

namespace fodrik::applehealth {

namespace {

// A per-day history over a window: one row a day, in the map's order.
template <class History, class ByDay>
History historyOf(const RecordWindow& w, ByDay& byDay) {
  History h;
  h.start_date = w.start_date, h.end_date = w.end_date;
  // The entries are moved out, so the caller's map is spent afterwards. The date text comes from
  // the map key, and the callers don't need to fill it in.
  for (auto& [day, e] : byDay) {
    e.date = formatDay(day);
    h.entries.push_back(std::move(e));
  }
  h.count = std::ssize(h.entries);
  return h;
}

}  // namespace

// Each field comes from the newest record of its own kind, so the four values may belong to
// different days. The date and source describe the most recent of those records.
Result<BodyCompositionSummary> GetLatestBodyComposition(const HealthData& data) {
  BodyCompositionSummary s;
  bool any = false;
  Seconds latest{};
  // The two arrays run in parallel: kTypes[i] is stored in the field kFields[i], so a change to
  // one needs the same change in the other.
  constexpr std::array kTypes{Kind::BodyMass, Kind::BodyFatPercentage, Kind::LeanBodyMass, Kind::BodyMassIndex};
  constexpr std::array kFields{&BodyCompositionSummary::weight_lbs, &BodyCompositionSummary::body_fat_percent,
                               &BodyCompositionSummary::lean_body_mass_lbs, &BodyCompositionSummary::bmi};
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    auto r = GetLatestByType(data, kTypes[i]);
    if (!r) continue;
    // The comparison is strict, so on equal times the kind listed first keeps the date and source.
    // If weight and BMI share a time, the source is that of the weight record.
    if (!any || r->date.at > latest) {
      latest = r->date.at;
      s.date = formatDay(r->date.day());
      s.source_name = std::string(r->source_name);
    }
    any = true;
    // Stored even when the record is older than the latest one, because only the date and source
    // depend on which is newest.
    s.*kFields[i] = reportedValue(*r);
  }
  if (!any) return fail("no body composition data found");
  return s;
}

Result<BodyCompositionHistory> GetBodyCompositionHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr std::array kTypes{Kind::BodyMass, Kind::BodyFatPercentage, Kind::LeanBodyMass, Kind::BodyMassIndex};
  // Descending keys put the newest day first in the history.
  std::map<std::int64_t, BodyCompositionSummary, std::greater<>> byDay;
  forEachInRange(data, w.startAt, w.endAt, kTypes, [&](std::uint32_t pos) {
    const auto& r = data[pos];
    auto [it, created] = byDay.try_emplace(r.start().day());
    auto& e = it->second;
    // The source is that of the first record visited for the day, while a later record of the same
    // kind overwrites the value. A day's row can therefore mix readings from several sources under
    // one name.
    if (created) e.source_name = std::string(data.text(r.source));
    const double v = reportedValue(data, r);
    switch (r.kind) {
      case Kind::BodyMass: e.weight_lbs = v; break;
      case Kind::BodyFatPercentage: e.body_fat_percent = v; break;
      case Kind::LeanBodyMass: e.lean_body_mass_lbs = v; break;
      // Only BMI reaches this case, because kTypes limits the visit to four kinds. A kind added
      // there without its own case would be stored as BMI.
      default: e.bmi = v; break;
    }
  });
  return historyOf<BodyCompositionHistory>(w, byDay);
}

Result<BodyCompositionTrend> GetBodyCompositionTrend(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  const auto weight = seriesOf(data, w, Kind::BodyMass);
  const auto fat = seriesOf(data, w, Kind::BodyFatPercentage);
  const auto lean = seriesOf(data, w, Kind::LeanBodyMass);
  // One kind with data is enough. Kinds without records are skipped below and leave their fields
  // at the defaults.
  if (!weight.count && !fat.count && !lean.count) return fail("no body composition data found in the specified range");
  BodyCompositionTrend t{.start_date = w.start_date, .end_date = w.end_date, .days = days};
  if (weight.count) {
    t.start_weight_lbs = weight.start, t.end_weight_lbs = weight.end;
    // Changes are end minus start, so going from 200 to 195 gives -5.
    t.weight_change_lbs = weight.end - weight.start, t.avg_weight_lbs = weight.average();
  }
  if (fat.count) {
    t.start_body_fat_percent = fat.start, t.end_body_fat_percent = fat.end;
    t.body_fat_change_percent = fat.end - fat.start, t.avg_body_fat_percent = fat.average();
  }
  if (lean.count) {
    t.start_lean_mass_lbs = lean.start, t.end_lean_mass_lbs = lean.end;
    t.lean_mass_change_lbs = lean.end - lean.start, t.avg_lean_mass_lbs = lean.average();
  }
  return t;
}

// As with body composition, each value is the newest of its own kind and may come from a different
// day. The source name is taken from the resting heart rate record alone and stays at its default
// without one.
Result<VitalsSummary> GetLatestVitals(const HealthData& data) {
  VitalsSummary s;
  bool any = false;
  Stamp latest;
  // Moves the date forward only for a strictly later reading, or for the first one found. It also
  // marks that there is something to report.
  auto later = [&](const BodyCompositionRecord& r) {
    if (!any || r.date.at > latest.at) latest = r.date, any = true;
  };
  if (auto r = GetLatestByType(data, Kind::RestingHeartRate)) {
    s.resting_heart_rate_bpm = r->value;
    latest = r->date, any = true;
    s.source_name = std::string(r->source_name);
  }
  if (auto r = GetLatestByType(data, Kind::HeartRateVariabilitySDNN)) s.hrv_ms = r->value, later(*r);
  if (auto r = GetLatestByType(data, Kind::BloodPressureSystolic)) s.blood_pressure_systolic = r->value, later(*r);
  // The diastolic reading's time never decides the date.
  if (auto r = GetLatestByType(data, Kind::BloodPressureDiastolic)) s.blood_pressure_diastolic = r->value;
  if (auto r = GetLatestByType(data, Kind::VO2Max)) s.vo2_max = r->value, later(*r);
  if (auto r = GetLatestByType(data, Kind::OxygenSaturation)) s.oxygen_saturation_pct = reportedValue(*r), later(*r);
  if (auto r = GetLatestByType(data, Kind::RespiratoryRate)) s.respiratory_rate = r->value, later(*r);
  // The diastolic lookup doesn't set this flag, so a diastolic reading alone still ends in the
  // error.
  if (!any) return fail("no vitals data found");
  s.date = formatDay(latest.day());
  return s;
}

Result<VitalsHistory> GetVitalsHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr std::array kTypes{Kind::RestingHeartRate, Kind::HeartRateVariabilitySDNN, Kind::BloodPressureSystolic,
                              Kind::BloodPressureDiastolic, Kind::VO2Max};
  std::map<std::int64_t, VitalsHistoryEntry, std::greater<>> byDay;
  // Per type the last record of a day wins, so the types need no interleaving.
  for (const auto k : kTypes) {
    forEachInRange(data, w.startAt, w.endAt, std::span(&k, 1), [&](std::uint32_t pos) {
      const auto& r = data[pos];
      // The first reading of any listed type creates the day's row, so a day with just a VO2 max
      // reading still appears, its other fields left at their defaults.
      auto& e = byDay[r.start().day()];
      switch (r.kind) {
        case Kind::RestingHeartRate: e.resting_heart_rate_bpm = r.value; break;
        case Kind::HeartRateVariabilitySDNN: e.hrv_ms = r.value; break;
        case Kind::BloodPressureSystolic: e.blood_pressure_systolic = r.value; break;
        case Kind::BloodPressureDiastolic: e.blood_pressure_diastolic = r.value; break;
        // Only VO2 max is left for this case; a type added to kTypes needs a case of its own.
        default: e.vo2_max = r.value; break;
      }
    });
  }
  return historyOf<VitalsHistory>(w, byDay);
}

Result<HeartRateTrend> GetHeartRateTrend(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  const auto rhr = seriesOf(data, w, Kind::RestingHeartRate);
  // Resting heart rate is required, while variability is optional and fills its fields only when
  // present. The data point count covers resting heart rate alone.
  if (!rhr.count) return fail("no heart rate data found in the specified range");
  const auto hrv = seriesOf(data, w, Kind::HeartRateVariabilitySDNN);
  HeartRateTrend t{.start_date = w.start_date, .end_date = w.end_date, .days = days};
  t.start_resting_hr = rhr.start, t.end_resting_hr = rhr.end, t.change_resting_hr = rhr.end - rhr.start;
  t.avg_resting_hr = rhr.average(), t.min_resting_hr = rhr.min, t.max_resting_hr = rhr.max;
  if (hrv.count) {
    t.start_hrv_ms = hrv.start, t.end_hrv_ms = hrv.end, t.change_hrv_ms = hrv.end - hrv.start;
    t.avg_hrv_ms = hrv.average();
  }
  t.data_points = rhr.count;
  return t;
}

Result<BloodPressureHistory> GetBloodPressureHistory(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  constexpr Kind kSys = Kind::BloodPressureSystolic, kDia = Kind::BloodPressureDiastolic;
  std::vector<std::uint32_t> systolic;
  // Positions are kept instead of values, since the pairing below also needs each record's minute,
  // day and source.
  forEachInRange(data, w.startAt, w.endAt, std::span(&kSys, 1), [&](std::uint32_t pos) { systolic.push_back(pos); });
  if (systolic.empty()) return fail("no blood pressure data found");
  // Readings pair by the written minute; the last diastolic of a minute wins.
  std::unordered_map<std::int64_t, double> diastolic;
  forEachInRange(data, w.startAt, w.endAt, std::span(&kDia, 1),
                 [&](std::uint32_t pos) { diastolic[data[pos].start().minute()] = data[pos].value; });

  // Carries the numeric day beside the entry, which holds the date only as text, so that the
  // ordering can compare integers.
  struct Paired {
    std::int64_t day;
    BloodPressureEntry entry;
  };
  // The result runs from the newest day to the oldest, but entries of one day can change places.
  // Readings A and B of day 1 followed by C of day 2 become C, B, A, where a stable sort would
  // give C, A, B.
  std::vector<Paired> paired;
  double sumSys = 0, sumDia = 0;
  for (const auto pos : systolic) {
    const auto& r = data[pos];
    const auto it = diastolic.find(r.start().minute());
    // A systolic reading without a diastolic one in its minute is dropped, and so are unmatched
    // diastolic ones. Two systolic readings in the same minute both pair with the same diastolic
    // value.
    if (it == diastolic.end()) continue;
    paired.push_back({r.start().day(), {formatDay(r.start().day()), r.value, it->second, std::string(data.text(r.source))}});
    sumSys += r.value, sumDia += it->second;
  }
  if (paired.empty()) return fail("no matched blood pressure readings found");
  // This exchange ordering fixes where entries of one day end up, so it is
  // kept as it is rather than replaced by a library sort.
  for (std::size_t p = 0; p + 1 < paired.size(); ++p)
    for (std::size_t q = p + 1; q < paired.size(); ++q)
      if (paired[q].day > paired[p].day) std::swap(paired[p], paired[q]);
  BloodPressureHistory h;
  h.start_date = w.start_date, h.end_date = w.end_date;
  h.count = std::ssize(paired);
  // The averages cover paired readings only, and the empty check above keeps the divisor from
  // being zero.
  h.avg_systolic = sumSys / static_cast<double>(h.count);
  h.avg_diastolic = sumDia / static_cast<double>(h.count);
  for (auto& p : paired) h.entries.push_back(std::move(p.entry));
  return h;
}

Result<VO2MaxTrend> GetVO2MaxTrend(const HealthData& data, std::int64_t days, TimePoint now) {
  const auto w = recordWindow(now, days);
  const auto s = seriesOf(data, w, Kind::VO2Max);
  // This check comes before the series values are used, so an empty window gives an error and not
  // a trend of placeholder numbers.
  if (!s.count) return fail("no VO2 max data found in the specified range");
  return VO2MaxTrend{.start_date = w.start_date,
                     .end_date = w.end_date,
                     .days = days,
                     .start_vo2_max = s.start,
                     .end_vo2_max = s.end,
                     .change_vo2_max = s.end - s.start,
                     .avg_vo2_max = s.average(),
                     .min_vo2_max = s.min,
                     .max_vo2_max = s.max,
                     .data_points = s.count};
}

}  // namespace fodrik::applehealth
