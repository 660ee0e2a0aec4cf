/*
 * Pairs each argument record with a describe overload that lists its fields, their help texts and
 * defaults, so that generic record code can handle them without knowing the types. Overloads are
 * picked by std::type_identity, so no record has to be built to ask for its description. The
 * handlers receive the filled record and pass its day count on unchanged, which makes these
 * descriptions the place where a missing period gets its value.
 */
#pragma once
// The body composition and vitals tools over the Apple Health export, and its
// refresh: their argument records, the refresh result and the registration.
#include <cstdint>
#include <string>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct GetBodyCompositionArgs {};
// An empty tuple means the tool takes no arguments; the overload still has to exist for the type
// to be described.
constexpr auto describe(std::type_identity<GetBodyCompositionArgs>) { return std::tuple{}; }

struct GetBodyCompositionHistoryArgs {
  // The 0 here is only the initial value; the default of 30 comes from describe.
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetBodyCompositionHistoryArgs>) {
  using namespace record;
  // negativeToo extends the default to negative numbers, so -5 also becomes 30. The help text
  // repeats the figure and must be changed along with it.
  return std::tuple{field("days", &GetBodyCompositionHistoryArgs::days, "Number of days of body composition history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetBodyCompositionTrendArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetBodyCompositionTrendArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetBodyCompositionTrendArgs::days, "Number of days to analyze for trends (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct RefreshAppleHealthArgs {};
constexpr auto describe(std::type_identity<RefreshAppleHealthArgs>) { return std::tuple{}; }

struct GetVitalsArgs {};
constexpr auto describe(std::type_identity<GetVitalsArgs>) { return std::tuple{}; }

struct GetVitalsHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetVitalsHistoryArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetVitalsHistoryArgs::days, "Number of days of vitals history (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetHeartRateTrendArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetHeartRateTrendArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetHeartRateTrendArgs::days, "Number of days to analyze for heart rate trends (default 30)", Default{.value = 30, .negativeToo = true})};
}

struct GetBloodPressureHistoryArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetBloodPressureHistoryArgs>) {
  using namespace record;
  // 90 days here and for VO2 max, against 30 for the other periods.
  return std::tuple{field("days", &GetBloodPressureHistoryArgs::days, "Number of days of blood pressure history (default 90)", Default{.value = 90, .negativeToo = true})};
}

struct GetVO2MaxTrendArgs {
  std::int64_t days = 0;
};
constexpr auto describe(std::type_identity<GetVO2MaxTrendArgs>) {
  using namespace record;
  return std::tuple{field("days", &GetVO2MaxTrendArgs::days, "Number of days to analyze for VO2 max trends (default 90)", Default{.value = 90, .negativeToo = true})};
}

struct RefreshAppleHealthResult {
  std::string status;
  std::string message;
};
constexpr auto describe(std::type_identity<RefreshAppleHealthResult>) {
  using namespace record;
  // Output fields carry neither help text nor default.
  return std::tuple{field("status", &RefreshAppleHealthResult::status), field("message", &RefreshAppleHealthResult::message)};
}

// The family's tools in catalogue order.
std::span<const ToolRow> bodyVitalsTools();

}  // namespace fodrik::handlers
