/*
 * Turns positions in a parsed export into record views, for a time range or for the latest of one
 * type. Both lookups settle on positions first and build records through view() last; the texts
 * are not copied, so the HealthData must outlive the results.
 */
#include "applehealth/record_access.h"

#include <chrono>

#include "applehealth/series.h"
#include "common/days.h"

namespace fodrik::applehealth {

namespace {

BodyCompositionRecord view(const HealthData& data, std::uint32_t pos) {
  const auto& r = data[pos];
  return {.date = r.start(),
          .type = r.kind,
          .value = r.value,
          .unit = data.text(r.unit),
          .source_name = data.text(r.source)};
}

}  // namespace

RecordWindow recordWindow(TimePoint now, std::int64_t days) {
  const auto w = fodrik::LookBack(now, days);
  // Flooring drops the fraction: a now of 12:00:00.7 gives an endAt of 12:00:00.
  return {.startAt = w.firstSecond,
          .endAt = std::chrono::floor<std::chrono::seconds>(now),
          .start_date = FormatDate(w.startDay),
          .end_date = FormatDate(w.endDay)};
}

std::vector<BodyCompositionRecord> GetRecordsByDateRange(const HealthData& data, Seconds start, Seconds end,
                                                         std::span<const Kind> types) {
  std::vector<BodyCompositionRecord> out;
  forEachInRange(data, start, end, types, [&](std::uint32_t pos) { out.push_back(view(data, pos)); });
  return out;
}

Result<BodyCompositionRecord> GetLatestByType(const HealthData& data, Kind type) {
  const auto positions = data.of(type);
  if (positions.empty()) return fail("no records found for type " + std::string(typeName(type)));
  const HealthData::Record* best = nullptr;
  std::uint32_t bestPos = 0;
  for (const auto pos : positions) {
    const auto& r = data[pos];
    if (r.startForm == DateForm::Invalid) continue;
    // The strict comparison keeps the earlier position on a tie: starts of 5, 9, 9 leave the
    // second record best.
    if (!best || r.startAt > best->startAt) best = &r, bestPos = pos;
  }
  if (!best) return fail("no valid records found for type " + std::string(typeName(type)));
  // Checked only after the choice, so a bad number in the latest record is an error and no older
  // record stands in for it.
  if (!best->hasValue)
    return fail("parsing value", Error{"invalid number " + quote(data.text(best->valueText))});
  return view(data, bestPos);
}

}  // namespace fodrik::applehealth
