#pragma once
// Weight across the three sources (the log's weigh-ins, the scale export and
// the Health export) reconciled into one series, and the energy expenditure
// that series and the logged intake imply: argument and result records and
// the registration.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/days.h"
#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

// The longest window one answer covers: one row a day.
inline constexpr std::int64_t kMaxWeightDays = 400;

struct GetWeightSourcesArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetWeightSourcesArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetWeightSourcesArgs::days, "Number of days to compare (default 90, at most 400)",
                          Default{.value = 90, .negativeToo = true})};
}

struct GetTdeeEstimateArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetTdeeEstimateArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetTdeeEstimateArgs::days,
                          "Number of days to estimate over (default 56, at most 400)",
                          Default{.value = 56, .negativeToo = true})};
}

// One day with a weight from any source, all in pounds.
struct WeightSourceDay {
  std::string date;
  std::optional<double> scale_lbs;
  std::optional<double> health_lbs;
  std::optional<double> log_lbs;
  std::optional<double> spread_lbs;  // highest minus lowest, when two or more sources weighed
  double reconciled_lbs = 0;
  std::string reconciled_from;  // the source the reconciled value is taken from
  double trend_lbs = 0;         // trailing 7-day mean of the reconciled values
  std::string health_source;    // the Health record's source name
};
constexpr auto describe(std::type_identity<WeightSourceDay>) {
  using namespace record;
  using T = WeightSourceDay;
  return std::tuple{field("date", &T::date),
                    field("scale_lbs", &T::scale_lbs, OmitEmpty),
                    field("health_lbs", &T::health_lbs, OmitEmpty),
                    field("log_lbs", &T::log_lbs, OmitEmpty),
                    field("spread_lbs", &T::spread_lbs, OmitEmpty),
                    field("reconciled_lbs", &T::reconciled_lbs),
                    field("reconciled_from", &T::reconciled_from),
                    field("trend_lbs", &T::trend_lbs),
                    field("health_source", &T::health_source, OmitEmpty)};
}

// One source over the window.
struct WeightSourceSummary {
  std::string source;  // "scale", "health" or "log"
  std::int64_t count = 0;  // days it weighed
  std::string first_date;
  std::string last_date;
  std::int64_t days_chosen = 0;  // days the reconciled value is its
  // Mean of (its weight - the reconciled weight) over its days.
  std::optional<double> mean_offset_lbs;
  std::string unavailable;  // why it gave nothing: not configured, or failed to load
};
constexpr auto describe(std::type_identity<WeightSourceSummary>) {
  using namespace record;
  using T = WeightSourceSummary;
  return std::tuple{field("source", &T::source),
                    field("count", &T::count),
                    field("first_date", &T::first_date, OmitEmpty),
                    field("last_date", &T::last_date, OmitEmpty),
                    field("days_chosen", &T::days_chosen),
                    field("mean_offset_lbs", &T::mean_offset_lbs, OmitEmpty),
                    field("unavailable", &T::unavailable, OmitEmpty)};
}

struct WeightSources {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  std::vector<std::string> priority;  // most preferred first
  std::string trend;                  // how trend_lbs is computed
  std::int64_t days_with_data = 0;
  std::vector<WeightSourceSummary> sources;  // in priority order
  std::vector<WeightSourceDay> entries;      // newest first
};
constexpr auto describe(std::type_identity<WeightSources>) {
  using namespace record;
  using T = WeightSources;
  return std::tuple{field("start_date", &T::start_date), field("end_date", &T::end_date),
                    field("days", &T::days),             field("priority", &T::priority),
                    field("trend", &T::trend),           field("days_with_data", &T::days_with_data),
                    field("sources", &T::sources),       field("entries", &T::entries)};
}

// A day of the window the estimate does not use, and why.
struct TdeeLeftOutDay {
  std::string date;
  std::string reason;  // "nothing logged" or "incomplete"
  double calories = 0;
};
constexpr auto describe(std::type_identity<TdeeLeftOutDay>) {
  using namespace record;
  using T = TdeeLeftOutDay;
  return std::tuple{field("date", &T::date), field("reason", &T::reason), field("calories", &T::calories, OmitEmpty)};
}

struct TdeeEstimate {
  std::string start_date;
  std::string end_date;
  std::int64_t days = 0;
  std::string status;                // "ok" or "not enough data"
  std::vector<std::string> missing;  // what "not enough data" lacks
  std::optional<double> tdee_kcal;
  std::optional<double> tdee_low_kcal;   // the 90 % interval of the weight slope, as expenditure
  std::optional<double> tdee_high_kcal;
  std::optional<double> avg_intake_kcal;  // over the complete days
  std::optional<double> weight_change_lbs_per_week;  // the fitted slope
  std::optional<double> stored_kcal_per_day;         // the slope as energy stored (negative: drawn)
  std::int64_t complete_days = 0;
  std::int64_t weigh_in_days = 0;
  double median_intake_kcal = 0;
  double incomplete_below_kcal = 0;
  std::vector<TdeeLeftOutDay> left_out;  // oldest first
  std::string method;
  std::optional<double> formula_tdee_kcal;
  std::string formula_method;
};
constexpr auto describe(std::type_identity<TdeeEstimate>) {
  using namespace record;
  using T = TdeeEstimate;
  return std::tuple{field("start_date", &T::start_date),
                    field("end_date", &T::end_date),
                    field("days", &T::days),
                    field("status", &T::status),
                    field("missing", &T::missing, OmitEmpty),
                    field("tdee_kcal", &T::tdee_kcal, OmitEmpty),
                    field("tdee_low_kcal", &T::tdee_low_kcal, OmitEmpty),
                    field("tdee_high_kcal", &T::tdee_high_kcal, OmitEmpty),
                    field("avg_intake_kcal", &T::avg_intake_kcal, OmitEmpty),
                    field("weight_change_lbs_per_week", &T::weight_change_lbs_per_week, OmitEmpty),
                    field("stored_kcal_per_day", &T::stored_kcal_per_day, OmitEmpty),
                    field("complete_days", &T::complete_days),
                    field("weigh_in_days", &T::weigh_in_days),
                    field("median_intake_kcal", &T::median_intake_kcal),
                    field("incomplete_below_kcal", &T::incomplete_below_kcal),
                    field("left_out", &T::left_out, OmitEmpty),
                    field("method", &T::method),
                    field("formula_tdee_kcal", &T::formula_tdee_kcal, OmitEmpty),
                    field("formula_method", &T::formula_method)};
}

// The family's tools in catalogue order.
std::span<const ToolRow> weightSourcesTools();

// A day any source weighed, oldest first: each source's weight (scale,
// Health, log), the reconciled weight and its trend, in pounds.
struct ReconciledDay {
  LocalDay day;
  std::array<std::optional<double>, 3> lbs;
  double reconciled = 0;
  double trend = 0;
};

// The reconciled weights from `first` to `last`, for any length of window;
// fails only when no source can be read, naming each reason.
Result<std::vector<ReconciledDay>> ReconciledWeights(const Handler& h, LocalDay first, LocalDay last,
                                                     const server::CallContext& ctx);

}  // namespace fodrik::handlers
