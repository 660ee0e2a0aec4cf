/*
 * Serves the measurement list through a cache whose two entry points, GetData() and refresh(),
 * share one loader, load(), which looks for the export again and parses it whole.
 */
#include "renpho/client.h"

#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>

namespace fodrik::renpho {

namespace {

// errno is read only once stat() has failed, as a successful call need not reset it.
bool missing(const std::string& path) {
  struct stat st {};
  // Any other status failure surfaces when the file is opened.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Client::Client(std::string csvPath, std::chrono::system_clock::duration ttl, Clock clock)
    : csvPath_(std::move(csvPath)), cache_(ttl, kCachePolicy, std::move(clock)) {}

Result<std::shared_ptr<Client>> Client::New(const std::string& csvPath, std::chrono::system_clock::duration ttl,
                                            Clock clock) {
  auto path = files::expandHome(csvPath);
  if (!path) return std::unexpected(path.error());
  if (missing(*path)) return fail("CSV file not found at " + *path);
  // std::make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<Client>(new Client(std::move(*path), ttl, std::move(clock)));
}

Result<Measurements> Client::GetData() {
  return cache_.get([this](const auto&) { return load(); });
}

Result<Measurements> Client::refresh() {
  return cache_.refresh([this](const auto&) { return load(); });
}

Result<std::shared_ptr<std::vector<Measurement>>> Client::load() const {
  // The file may have gone since New() looked.
  if (missing(csvPath_)) return fail("CSV file not found at " + csvPath_ + " - please export your Renpho data first");
  auto parsed = ParseCSV(csvPath_);
  if (!parsed) return fail("parsing CSV", parsed.error());
  // An export with only a header row gives an empty list, not an error.
  return std::make_shared<std::vector<Measurement>>(std::move(*parsed));
}

}  // namespace fodrik::renpho
