#pragma once
// The scale client: reads the scale app's CSV export on first use, keeps the
// parsed list for a fixed time and hands it out shared; a reload replaces the
// list while calls that hold the old one finish on it.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "common/ttl_cache.h"
#include "renpho/parser.h"

namespace fodrik::renpho {

// Newest first; never modified once published.
using Measurements = std::shared_ptr<const std::vector<Measurement>>;

class Client {
 public:
  // Expands a leading "~" and fails when the file does not exist; reads
  // nothing yet. `clock` defaults to the system clock.
  static Result<std::shared_ptr<Client>> New(const std::string& csvPath, std::chrono::system_clock::duration ttl,
                                             Clock clock = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The cached list while it is younger than the time-to-live, else a fresh load.
  Result<Measurements> GetData();

  // Reloads unconditionally. A failed reload keeps the previous list.
  Result<Measurements> refresh();

  const std::string& csvPath() const { return csvPath_; }

 private:
  // Callers queued behind a reload take its list; a failed reload keeps the
  // list there is.
  static constexpr TtlPolicy kCachePolicy{.recheck = Recheck::underLock, .onFailure = OnFailure::keep};

  Client(std::string csvPath, std::chrono::system_clock::duration ttl, Clock clock);

  Result<std::shared_ptr<std::vector<Measurement>>> load() const;  // the cache's loader

  const std::string csvPath_;
  TtlCache<std::vector<Measurement>> cache_;
};

}  // namespace fodrik::renpho
