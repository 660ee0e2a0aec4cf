#pragma once
// What every Apple Health tool does before its analysis: check that an export
// is configured, load it (reporting progress to callers that asked), and wrap
// the analysis' failure in the tool's own step.
#include <string>
#include <string_view>
#include <utility>

#include "applehealth/client.h"
#include "common/error.h"
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::handlers {

inline constexpr std::string_view kAppleHealthNotInitialized =
    "Apple Health client not initialized. Please set APPLE_HEALTH_EXPORT_PATH environment variable";

// A first load of a large export can take a while; callers that asked for
// progress hear how far it has got so they keep waiting.
applehealth::Client::Progress healthLoadProgress(const server::CallContext& ctx);

// The preamble, then the analysis on the loaded export.
template <class Analysis>
auto analyseHealth(const Handler& h, const server::CallContext& ctx, std::string_view step, Analysis&& analysis)
    -> decltype(analysis(std::declval<const applehealth::HealthData&>())) {
  if (!h.appleHealth) return fail(std::string(kAppleHealthNotInitialized));
  auto data = h.appleHealth->GetData(healthLoadProgress(ctx));
  if (!data) return fail("failed to load Apple Health data", data.error());
  auto result = analysis(**data);
  if (!result) return fail(step, result.error());
  return result;
}

}  // namespace fodrik::handlers
