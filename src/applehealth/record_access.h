#pragma once
// Record access over a parsed export and the window every analysis looks back
// over; both Health families read the export through these.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/time.h"

namespace fodrik::applehealth {

// One record as the analyses see it. The texts point into the HealthData.
struct BodyCompositionRecord {
  Stamp date;
  Kind type{};
  double value = 0;
  std::string_view unit;
  std::string_view source_name;
};

// From the same local clock time `days` calendar days before `now` to `now`,
// both included.
struct RecordWindow {
  Seconds startAt{};  // the first whole second in the window
  Seconds endAt{};    // the last
  std::string start_date;  // YYYY-MM-DD, local
  std::string end_date;
};
RecordWindow recordWindow(TimePoint now, std::int64_t days);

// The records of the given types whose start date parses (RFC 3339 accepted)
// inside [start, end] and whose value is a number, in document order. Values
// are as the export holds them; the analyses convert units (masses to pounds).
std::vector<BodyCompositionRecord> GetRecordsByDateRange(const HealthData& data, Seconds start, Seconds end,
                                                         std::span<const Kind> types);

// The record of the type with the latest start date; the first in the
// document among equal times.
Result<BodyCompositionRecord> GetLatestByType(const HealthData& data, Kind type);

}  // namespace fodrik::applehealth
