#pragma once
// The Apple Health client: the export file, parsed on first use and kept for a
// while. Callers share the parsed document; a reload replaces it and callers
// that hold the old one finish on it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "applehealth/health_data.h"
#include "common/error.h"
#include "common/time.h"
#include "common/ttl_cache.h"

namespace fodrik::applehealth {

class Client {
 public:
  // Told how far a load that has run for a while has got, a few times a
  // second, and the file size: the values only grow, stay within the size and
  // reach it when the load succeeds (0 for a file that gives no size).
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // A leading "~" stands for the home directory. The file is not looked at
  // until the first load.
  static Result<std::shared_ptr<Client>> New(std::string_view exportPath, std::chrono::nanoseconds cacheTTL,
                                             Clock clock = {});

  // The cached document while it is fresh, else a reload. A stale document
  // whose file has not changed is renewed without reading the file again.
  Result<std::shared_ptr<const HealthData>> GetData(const Progress& progress = {});
  // Always reads the file again.
  Result<std::shared_ptr<const HealthData>> refresh(const Progress& progress = {});

  // Progress goes out once a load has run for `after`, then at most once per
  // `every` (the final report excepted). By default 1 s and 250 ms; set
  // before the client is used.
  void setProgressPace(std::chrono::nanoseconds after, std::chrono::nanoseconds every);

  const std::string& exportPath() const { return exportPath_; }
  // How many times the file has been parsed successfully.
  std::uint64_t loads() const;

  Client(std::string exportPath, std::chrono::nanoseconds cacheTTL, Clock clock);

 private:
  // What tells a changed file from an unchanged one.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileId&) const = default;
  };

  // Callers queued behind a reload take its document; a failed reload keeps
  // the document there is.
  static constexpr TtlPolicy kCachePolicy{.recheck = Recheck::underLock, .onFailure = OnFailure::keep};

  // The cache's loader. `held` is handed back, renewed, when its file has not
  // changed; given null, it reads the file in any case.
  Result<std::shared_ptr<HealthData>> load(const std::shared_ptr<HealthData>& held, const Progress& progress);

  const std::string exportPath_;
  std::optional<FileId> fileId_;  // of the file the document came from, when it is a regular file; load() only
  std::atomic<std::uint64_t> loads_ = 0;
  std::chrono::nanoseconds progressAfter_ = std::chrono::seconds(1);
  std::chrono::nanoseconds progressEvery_ = std::chrono::milliseconds(250);
  TtlCache<HealthData> cache_;
};

}  // namespace fodrik::applehealth
