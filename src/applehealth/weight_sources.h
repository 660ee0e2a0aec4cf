#pragma once
// What the weight-sources tools read from the Health export: one body mass a
// day, in pounds, over a range of local dates as the records write them.
#include <string>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/days.h"

namespace fodrik::applehealth {

struct DayBodyMass {
  LocalDay day;
  double lbs = 0;
  std::string source;  // the record's source name
};

// Each date from `first` to `last` with a body mass record, oldest first: the
// day's earliest record (the first in the document among equal times), its
// mass converted to pounds by its unit.
std::vector<DayBodyMass> GetDailyBodyMass(const HealthData& data, LocalDay first, LocalDay last);

}  // namespace fodrik::applehealth
