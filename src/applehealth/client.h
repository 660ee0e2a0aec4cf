#pragma once
// The Apple Health client: the export file, parsed on first use and kept for a
// while. Callers share the parsed document; a reload replaces it and callers
// that hold the old one finish on it. A parse is kept as a snapshot under
// ~/.fodrik-mcp/health, which a later client maps instead of parsing while
// the export is unchanged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "applehealth/reader/health_data.h"
#include "applehealth/reader/snapshot.h"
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
  // whose file has not changed is renewed without reading the file again. A
  // first load takes the export's snapshot when it was made from this very
  // file.
  Result<std::shared_ptr<const HealthData>> GetData(const Progress& progress = {});
  // Always reads the file again, and replaces its snapshot. Removes the
  // snapshots of exports that are gone or replaced first, as writing any
  // snapshot does.
  Result<std::shared_ptr<const HealthData>> refresh(const Progress& progress = {});

  // The document held and when it was loaded, without loading.
  std::optional<Aged<const HealthData>> Peek() { return cache_.Peek(); }

  // Waits until the snapshot being written or checked in the background is
  // done. Dropping the client waits too.
  void settle();

  // For a process that is ending: the load under way gives up at its next
  // block, and it and every load after it fail. What is loaded is still
  // served.
  void stop();

  // Progress goes out once a load has run for `after`, then at most once per
  // `every` (the final report excepted). By default 1 s and 250 ms; set
  // before the client is used.
  void setProgressPace(std::chrono::nanoseconds after, std::chrono::nanoseconds every);

  // A snapshot smaller than this (an export of up to about 250 MB) is
  // checked before its first answer, which costs a few ms; a larger one
  // answers at once and is checked beside the first answers, as a check
  // takes about 1 ms per 2 MB. Set before the client is used.
  static constexpr std::uint64_t kCheckSnapshotFirstBelow = std::uint64_t{16} << 20;
  void setCheckSnapshotFirstBelow(std::uint64_t bytes) { checkFirstBelow_ = bytes; }

  const std::string& exportPath() const { return exportPath_; }
  // How many times the file has been parsed successfully.
  std::uint64_t loads() const;

  Client(std::string exportPath, std::chrono::nanoseconds cacheTTL, Clock clock, std::string snapshotDir = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  // Callers queued behind a reload take its document; a failed reload keeps
  // the document there is.
  static constexpr TtlPolicy kCachePolicy{.recheck = Recheck::underLock, .onFailure = OnFailure::keep};

  // The cache's loader. `held` is handed back, renewed, when its file has not
  // changed; given null, it maps the snapshot when `mayMap` and there is one
  // of this file, else reads the file.
  Result<std::shared_ptr<HealthData>> load(const std::shared_ptr<HealthData>& held, const Progress& progress,
                                           bool mayMap);
  // The snapshot of the export `id`, when there is a sound one.
  std::shared_ptr<HealthData> mapSnapshot(const ExportId& id);
  // Runs `job` in the background once the one before it has stopped.
  void startJob(std::function<void(std::stop_token)> job);
  void removeStaleSnapshots();

  const std::string exportPath_;
  std::optional<ExportId> fileId_;  // of the file the document came from, when it is a regular file; load() only
  std::atomic<std::uint64_t> loads_ = 0;
  std::stop_source stop_;
  std::chrono::nanoseconds progressAfter_ = std::chrono::seconds(1);
  std::chrono::nanoseconds progressEvery_ = std::chrono::milliseconds(250);
  TtlCache<HealthData> cache_;

  std::uint64_t checkFirstBelow_ = kCheckSnapshotFirstBelow;
  const std::string snapshotDir_;   // empty without a home directory: no snapshots
  const std::string snapshotPath_;  // of this export, in snapshotDir_
  // A mapped snapshot that failed its check, for the next GetData to let go.
  std::mutex rejectedMu_;
  std::weak_ptr<const HealthData> rejected_;
  // The snapshot being written or checked; last, so it stops before the rest goes.
  std::mutex jobMu_;
  std::jthread job_;
};

}  // namespace fodrik::applehealth
