/*
 * Serves the parsed export through a time-limited cache whose loader tries the cheapest source
 * first: the held document if the file is unchanged, then a mapped snapshot, then a full parse.
 * Writing a snapshot and checking a large one share a single background thread, so the two cannot
 * overlap. A snapshot that fails its late check is handed over through rejected_, and the next
 * GetData drops it from the cache before asking for data. Stopping the client ends loads, while
 * settling waits for the background thread.
 */
#include "applehealth/client.h"

#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "applehealth/reader/parser.h"
#include "common/log.h"

namespace fodrik::applehealth {

namespace {
constexpr char kStopped[] = "stopped: the server is shutting down";
}  // namespace

// Members are initialised in the order the class declares them, so snapshotDir_ is set before
// snapshotPath_ reads it. The path is built from the members because the parameters have been
// moved from by then. An empty directory gives an empty path, which load takes as "no snapshots".
Client::Client(std::string exportPath, std::chrono::nanoseconds cacheTTL, Clock clock, std::string snapshotDir)
    : exportPath_(std::move(exportPath)),
      cache_(cacheTTL, kCachePolicy, std::move(clock)),
      snapshotDir_(std::move(snapshotDir)),
      snapshotPath_(snapshotDir_.empty() ? "" : applehealth::snapshotPath(snapshotDir_, exportPath_)) {}

// Joins without asking the job to stop, so a snapshot half written is finished; the jthread's own
// destructor would request a stop first. It also keeps `this`, which the jobs capture, valid until
// they end.
Client::~Client() { settle(); }

Result<std::shared_ptr<Client>> Client::New(std::string_view exportPath, std::chrono::nanoseconds cacheTTL,
                                            Clock clock) {
  auto path = files::expandHome(exportPath);
  if (!path) return std::unexpected(path.error());
  // Without a home directory there are no snapshots; the export is still read.
  auto account = files::accountDir();
  return std::make_shared<Client>(std::move(*path), cacheTTL, std::move(clock),
                                  account ? *account + "/health" : std::string());
}

std::uint64_t Client::loads() const { return loads_; }

void Client::setProgressPace(std::chrono::nanoseconds after, std::chrono::nanoseconds every) {
  progressAfter_ = after;
  progressEvery_ = every;
}

Result<std::shared_ptr<const HealthData>> Client::GetData(const Progress& progress) {
  std::shared_ptr<const HealthData> rejected;
  {
    std::lock_guard lock(rejectedMu_);
    // The exchange empties the slot, so one caller alone acts on a rejection. The lock yields null
    // if the document is already gone; otherwise it keeps the document alive, so its address
    // cannot be reused before the drop below.
    rejected = std::exchange(rejected_, {}).lock();
  }
  if (rejected) cache_.drop(rejected.get());
  return cache_.get([&](const std::shared_ptr<HealthData>& held) { return load(held, progress, true); });
}

Result<std::shared_ptr<const HealthData>> Client::refresh(const Progress& progress) {
  if (!snapshotDir_.empty()) removeStaleSnapshots();
  // Passing no held document and forbidding the map skips both shortcuts in load, which leaves
  // only the parse.
  return cache_.refresh([&](const std::shared_ptr<HealthData>&) { return load(nullptr, progress, false); });
}

void Client::settle() {
  std::lock_guard lock(jobMu_);
  if (job_.joinable()) job_.join();
}

// Only raises the flag and returns. The background job has the jthread's own token, not this one,
// so a snapshot being written carries on.
void Client::stop() { stop_.request_stop(); }

void Client::startJob(std::function<void(std::stop_token)> job) {
  std::lock_guard lock(jobMu_);
  // The job before stops first, so two never touch the file at once; jobs
  // never wait on the cache, so this cannot wait on its caller.
  if (job_.joinable()) {
    job_.request_stop();
    job_.join();
  }
  job_ = std::jthread(std::move(job));
}

void Client::removeStaleSnapshots() {
  // The qualified name picks the namespace's function; unqualified, the member of the same name
  // would hide it.
  for (const auto& r : applehealth::removeStaleSnapshots(snapshotDir_))
    log::line("Removed Apple Health snapshot " + r.path + " (" + r.why + ")");
}

std::shared_ptr<HealthData> Client::mapSnapshot(const ExportId& id) {
  const auto reject = [this](const std::string& why) {
    log::line("Apple Health snapshot " + snapshotPath_ + " rejected (" + why + "), reading the export");
    std::error_code ec;
    std::filesystem::remove(snapshotPath_, ec);
    return nullptr;
  };
  auto opened = openSnapshot(snapshotPath_, id, keep_);
  if (!opened) {
    // A snapshot that is simply not there is the normal first run, so nothing is logged or
    // removed.
    if (opened.error().missing) return nullptr;
    return reject(opened.error().why);
  }
  auto data = std::make_shared<HealthData>(std::move(*opened));
  // The checksum takes a pass over the whole file: a small file is checked
  // before it answers, a large one beside its first answers, where a failure
  // drops the document.
  const bool checkFirst = data->heldBytes() < checkFirstBelow_;
  // The comparison is strict: with the default limit of 16,777,216 bytes, a snapshot of exactly
  // that size is answered first and checked in the background.
  if (checkFirst) {
    if (auto verified = verifySnapshot(*data); !verified) return reject(verified.error().message);
  }
  log::line("Using Apple Health snapshot " + snapshotPath_ + " (" + std::to_string(data->size()) + " records)");
  if (checkFirst) return data;
  std::shared_ptr<const HealthData> checked = data;
  startJob([this, checked](std::stop_token stop) {
    auto verified = verifySnapshot(*checked, stop);
    if (verified) return;
    log::line("Apple Health snapshot " + snapshotPath_ + " rejected (" + verified.error().message +
              "), the export will be read again");
    // The file goes before the rejection is published, so the GetData that drops the document does
    // not find the same bad snapshot to map again.
    std::error_code ec;
    std::filesystem::remove(snapshotPath_, ec);
    std::lock_guard lock(rejectedMu_);
    rejected_ = checked;
  });
  return data;
}

Result<std::shared_ptr<HealthData>> Client::load(const std::shared_ptr<HealthData>& held, const Progress& progress,
                                                 bool mayMap) {
  if (stop_.stop_requested()) return fail(kStopped);
  struct stat st{};
  const bool statted = ::stat(exportPath_.c_str(), &st) == 0;
  if (!statted && errno == ENOENT)
    return fail("export file not found at " + exportPath_ + " - please export your Apple Health data first");
  // Any other failure shows up when the file is opened.
  const std::optional<ExportId> id = statted ? exportIdOf(st) : std::nullopt;
  // Both ids must be present: a file that yields no id is read again on each reload, as nothing
  // shows that it is unchanged.
  if (held && id && id == fileId_) {
    log::line("Apple Health export unchanged, keeping the loaded data");
    return held;
  }
  if (mayMap && id && !snapshotPath_.empty()) {
    if (auto mapped = mapSnapshot(*id)) {
      fileId_ = id;
      return mapped;
    }
  }

  const auto began = std::chrono::steady_clock::now();
  auto last = began;
  ReadProgress report;
  if (progress) {
    report = [&](std::uint64_t done, std::uint64_t total) {
      const auto t = std::chrono::steady_clock::now();
      if (t - began < progressAfter_) return;
      // The total, which ends a load, is never held back by the pace.
      const bool end = total != 0 && done == total;
      // With the default pace, reports at 0.9, 1.0, 1.1 and 1.25 s give two calls: 0.9 is too
      // early, 1.0 is the first, 1.1 comes only 100 ms later and 1.25 is due again.
      if (!end && last != began && t - last < progressEvery_) return;
      last = t;
      progress(done, total);
    };
  }
  auto parsed = ParseExport(exportPath_, report, stop_.get_token(), keep_);
  if (!parsed) return stop_.stop_requested() ? fail(kStopped) : fail("parsing export", parsed.error());
  auto data = std::make_shared<HealthData>(std::move(*parsed));
  // This id was taken before the parse, so a file replaced meanwhile no longer matches at the next
  // load and is read again.
  fileId_ = id;
  ++loads_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  log::line("Loaded Apple Health export: " + std::to_string(data->size()) + " records kept in " +
            std::to_string(ms.count()) + " ms");
  if (id && !snapshotPath_.empty()) {
    // Written beside the answers, never in their way; a failure costs only
    // the next process a parse.
    std::shared_ptr<const HealthData> kept = data;
    // The job shares ownership of the document, so a reload may replace it in the cache while it
    // is still being written out.
    startJob([this, kept, id = *id](std::stop_token stop) {
      auto written = writeSnapshot(*kept, id, snapshotDir_, exportPath_, stop);
      if (!written) {
        // A requested stop means a newer job is taking over, which is no failure to warn about.
        if (!stop.stop_requested())
          log::warning("could not write the Apple Health snapshot: " + written.error().message);
        return;
      }
      if (*written == SnapshotWrite::skipped)
        log::line("Apple Health snapshot " + snapshotPath_ + " is being written elsewhere, left to that writer");
      removeStaleSnapshots();
    });
  }
  return data;
}

}  // namespace fodrik::applehealth
