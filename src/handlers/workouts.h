#pragma once
// The workouts of the Apple Health export: the argument record and the
// registration.
#include <cstdint>
#include <string>

#include "handlers/handlers.h"
#include "record/record.h"

namespace fodrik::handlers {

struct GetWorkoutsArgs {
  std::int64_t days = 0;
  std::string type;
};
constexpr auto describe(std::type_identity<GetWorkoutsArgs>) {
  using namespace record;
  using T = GetWorkoutsArgs;
  return std::tuple{
      field("days", &T::days, "Number of days of workouts (default 30)", Default{.value = 30, .negativeToo = true}),
      field("type", &T::type, OmitEmpty, "Only activities whose name holds this, in any case (\"run\" finds Running)")};
}

// The family's tools in catalogue order.
std::span<const ToolRow> workoutsTools();

}  // namespace fodrik::handlers
