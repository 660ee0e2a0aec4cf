// The workouts, with their heart rate and totals per activity.
#include "handlers/workouts.h"

#include "applehealth/workouts.h"
#include "handlers/health_preamble.h"
#include "server/server.h"

namespace fodrik::handlers {

namespace {

namespace ah = applehealth;
using server::CallContext;

Result<ah::WorkoutHistory> GetWorkouts(const Handler& h, const GetWorkoutsArgs& a, const CallContext& ctx) {
  return analyseHealth(h, ctx, "failed to get workouts",
                       [&](const ah::HealthData& d) { return ah::GetWorkouts(d, a.days, a.type, h.now()); });
}

}  // namespace

std::span<const ToolRow> workoutsTools() {
  // The workouts, and the heart-rate records of every type kept for their heart rate.
  static constexpr ToolRow kTools[] = {
      tool<GetWorkouts>({.name = "get_workouts",
                         .title = "Workouts",
                         .description = "Get the workouts of the last N days, newest first: activity, start, duration, "
                                        "distance, active calories, average and maximum heart rate, source; then "
                                        "totals per activity",
                         .annotations = kLocalRead},
                        {.allTypes = true, .workouts = true}),
  };
  return kTools;
}

}  // namespace fodrik::handlers
