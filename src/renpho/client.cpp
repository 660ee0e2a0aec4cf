#include "renpho/client.h"

#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace fodrik::renpho {

namespace {

bool missing(const std::string& path) {
  struct stat st {};
  // Any other status failure surfaces when the file is opened.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Client::Client(std::string csvPath, std::chrono::system_clock::duration ttl, Clock clock)
    : csvPath_(std::move(csvPath)), cacheTTL_(ttl), clock_(std::move(clock)) {}

Result<std::shared_ptr<Client>> Client::New(const std::string& csvPath, std::chrono::system_clock::duration ttl,
                                            Clock clock) {
  auto path = files::expandHome(csvPath);
  if (!path) return std::unexpected(path.error());
  if (missing(*path)) return fail("CSV file not found at " + *path);
  return std::shared_ptr<Client>(new Client(std::move(*path), ttl, std::move(clock)));
}

bool Client::fresh() const { return data_ && nowFrom(clock_) - cacheAge_ < cacheTTL_; }

Result<Measurements> Client::GetData() {
  {
    std::shared_lock lock(mu_);
    if (fresh()) return data_;
  }
  std::unique_lock lock(mu_);
  // Whoever held the lock before us may have just loaded the file.
  if (fresh()) return data_;
  return reloadLocked();
}

Result<Measurements> Client::refresh() {
  std::unique_lock lock(mu_);
  return reloadLocked();
}

Result<Measurements> Client::reloadLocked() {
  if (missing(csvPath_)) return fail("CSV file not found at " + csvPath_ + " - please export your Renpho data first");
  auto parsed = ParseCSV(csvPath_);
  if (!parsed) return fail("parsing CSV", parsed.error());
  data_ = std::make_shared<const std::vector<Measurement>>(std::move(*parsed));
  cacheAge_ = nowFrom(clock_);
  return data_;
}

}  // namespace fodrik::renpho
