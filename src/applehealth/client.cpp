#include "applehealth/client.h"

#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "applehealth/parser.h"
#include "common/log.h"

namespace fodrik::applehealth {

Client::Client(std::string exportPath, std::chrono::nanoseconds cacheTTL, Clock clock)
    : exportPath_(std::move(exportPath)), cache_(cacheTTL, kCachePolicy, std::move(clock)) {}

Result<std::shared_ptr<Client>> Client::New(std::string_view exportPath, std::chrono::nanoseconds cacheTTL,
                                            Clock clock) {
  auto path = files::expandHome(exportPath);
  if (!path) return std::unexpected(path.error());
  return std::make_shared<Client>(std::move(*path), cacheTTL, std::move(clock));
}

std::uint64_t Client::loads() const { return loads_; }

void Client::setProgressPace(std::chrono::nanoseconds after, std::chrono::nanoseconds every) {
  progressAfter_ = after;
  progressEvery_ = every;
}

Result<std::shared_ptr<const HealthData>> Client::GetData(const Progress& progress) {
  return cache_.get([&](const std::shared_ptr<HealthData>& held) { return load(held, progress); });
}

Result<std::shared_ptr<const HealthData>> Client::refresh(const Progress& progress) {
  return cache_.refresh([&](const std::shared_ptr<HealthData>&) { return load(nullptr, progress); });
}

Result<std::shared_ptr<HealthData>> Client::load(const std::shared_ptr<HealthData>& held, const Progress& progress) {
  struct stat st{};
  std::optional<FileId> id;
  if (::stat(exportPath_.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return fail("export file not found at " + exportPath_ + " - please export your Apple Health data first");
    // Any other failure shows up when the file is opened.
  } else if (S_ISREG(st.st_mode)) {
    id = FileId{st.st_dev, st.st_ino, st.st_size,
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  if (held && id && id == fileId_) {
    log::line("Apple Health export unchanged, keeping the loaded data");
    return held;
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
      if (!end && last != began && t - last < progressEvery_) return;
      last = t;
      progress(done, total);
    };
  }
  auto parsed = ParseExport(exportPath_, report);
  if (!parsed) return fail("parsing export", parsed.error());
  auto data = std::make_shared<HealthData>(std::move(*parsed));
  fileId_ = id;
  ++loads_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  log::line("Loaded Apple Health export: " + std::to_string(data->size()) + " records kept in " +
            std::to_string(ms.count()) + " ms");
  return data;
}

}  // namespace fodrik::applehealth
