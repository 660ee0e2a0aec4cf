/*
 * Turns a call's progress reporting into the loader's callback, or an empty one when nobody asked.
 */
#include "handlers/health_preamble.h"

namespace fodrik::handlers {

applehealth::Client::Progress healthLoadProgress(const server::CallContext& ctx) {
  if (!ctx.wantsProgress()) return {};
  // Captures ctx by reference, so the callback must not outlive the call.
  return [&ctx](std::uint64_t done, std::uint64_t total) {
    ctx.progress(static_cast<double>(done), static_cast<double>(total), "Loading Apple Health export");
  };
}

}  // namespace fodrik::handlers
