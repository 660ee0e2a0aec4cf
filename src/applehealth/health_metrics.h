#pragma once
// Any record type of the export: the list of what it holds, and one type's
// values as a series by day, week or month.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applehealth/reader/health_data.h"
#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::applehealth {

// "resting_heart_rate" for "HKQuantityTypeIdentifierRestingHeartRate": the
// identifier without its prefix, in lower case with words apart.
std::string ReadableName(std::string_view identifier);

struct HealthMetric {
  std::string name;
  std::string identifier;
  std::vector<std::string> units;
  std::int64_t records = 0;
  std::string first_date;
  std::string last_date;
  std::vector<std::string> sources;
};
constexpr auto describe(std::type_identity<HealthMetric>) {
  using namespace record;
  using T = HealthMetric;
  return std::tuple{field("name", &T::name),
                    field("identifier", &T::identifier),
                    field("units", &T::units, OmitEmpty),
                    field("records", &T::records),
                    field("first_date", &T::first_date, OmitEmpty),
                    field("last_date", &T::last_date, OmitEmpty),
                    field("sources", &T::sources, OmitEmpty)};
}

struct HealthMetricList {
  std::int64_t count = 0;
  std::vector<HealthMetric> metrics;
};
constexpr auto describe(std::type_identity<HealthMetricList>) {
  using namespace record;
  using T = HealthMetricList;
  return std::tuple{field("count", &T::count), field("metrics", &T::metrics)};
}

// Every record type the export holds, sorted by readable name.
Result<HealthMetricList> ListHealthMetrics(const HealthData& data);

// The most points one series holds.
inline constexpr std::int64_t kMaxSeriesPoints = 400;

struct MetricPoint {
  std::string date;  // the period's first day
  double value = 0;
  std::optional<double> min;  // of the records, for types that are not added up
  std::optional<double> max;
  std::int64_t days_with_data = 0;
  std::int64_t records = 0;
};
constexpr auto describe(std::type_identity<MetricPoint>) {
  using namespace record;
  using T = MetricPoint;
  return std::tuple{field("date", &T::date),
                    field("value", &T::value),
                    field("min", &T::min, OmitEmpty),
                    field("max", &T::max, OmitEmpty),
                    field("days_with_data", &T::days_with_data),
                    field("records", &T::records)};
}

struct MetricSeries {
  std::string metric;
  std::string identifier;
  std::string unit;
  std::string period;
  std::string statistic;
  bool cumulative = false;
  std::string note;
  std::string start_date;
  std::string end_date;
  std::vector<std::string> sources;
  std::int64_t count = 0;
  std::vector<MetricPoint> points;
};
constexpr auto describe(std::type_identity<MetricSeries>) {
  using namespace record;
  using T = MetricSeries;
  return std::tuple{field("metric", &T::metric),
                    field("identifier", &T::identifier),
                    field("unit", &T::unit, OmitEmpty),
                    field("period", &T::period),
                    field("statistic", &T::statistic),
                    field("cumulative", &T::cumulative),
                    field("note", &T::note),
                    field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("sources", &T::sources, OmitEmpty),
                    field("count", &T::count),
                    field("points", &T::points)};
}

struct MetricQuery {
  std::string metric;     // readable name or identifier
  std::int64_t days = 30;
  std::string period;     // "day", "week" or "month"; "" is "day"
  std::string statistic;  // "sum", "average", "min" or "max"; "" picks by type
};

// One type's values over the last `days` days, per period, in the units the
// other tools report. Types that are added up (steps, energy, distance,
// flights, time, intake) give each day's total, counting what two sources
// recorded at the same time once; the others give the records' average,
// minimum and maximum.
Result<MetricSeries> GetHealthMetric(const HealthData& data, const MetricQuery& query, TimePoint now);

}  // namespace fodrik::applehealth
