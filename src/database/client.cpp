#include "database/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/app_identity.h"
#include "common/fd.h"
#include "common/http.h"
#include "common/log.h"

namespace fodrik::database {

namespace {

constexpr std::chrono::seconds kDownloadTimeout{60};

Error errnoError(std::string_view what, int err) {
  std::string m(what);
  m.append(": ").append(std::strerror(err));
  return Error{std::move(m)};
}

// Creates `path` and its missing parents with `mode`; an existing directory
// is fine.
Result<void> mkdirAll(const std::string& path, mode_t mode) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(errnoError("mkdir " + prefix, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// The download is written to a temporary file that replaces cache.db only
// once the whole body is in, so a failed or cut download never leaves a
// partial cache.db, and open handles keep reading the previous file.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : path_(target + ".XXXXXX") { fd_ = ::mkstemp(path_.data()); }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  bool write(std::string_view data) { return writeAll(fd_, data) == 0; }

  Result<void> commit(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(errnoError("close " + path_, errno));
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return std::unexpected(errnoError("rename " + path_ + " " + target, errno));
    renamed_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

}  // namespace

Result<void> validateSchema(const Database& db) {
  struct Table {
    const char* name;
    std::vector<const char*> columns;
  };
  static const std::array<Table, 4> kTables{{
      {"FoodLogEntries",
       {"Date", "MealType", "Quantity", "MeasureName", "Calories", "Fat", "Protein", "Carbohydrates", "SaturatedFat",
        "Fiber", "Sugars", "Cholesterol", "Sodium", "FoodUniqueId", "Deleted", "EntryOrder"}},
      {"ActiveFoods", {"Name", "UniqueId"}},
      {"RecordedWeights", {"Date", "Weight", "LastUpdated", "Deleted"}},
      {"ExerciseLogEntries", {"Date", "ExerciseName", "Minutes", "CaloriesBurned", "Deleted"}},
  }};
  for (const auto& table : kTables) {
    const std::string name = table.name;
    std::int64_t count = 0;
    auto found = db.queryFirst("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {name},
                               [&](const Row& r) { count = r.int64(0).value_or(0); });
    if (!found) return fail("checking table " + name, found.error());
    if (count == 0) return fail("missing table: " + name);

    // The name comes from the fixed list above, so splicing it is safe.
    auto st = db.prepare("PRAGMA table_info(" + name + ")");
    if (!st) return fail("getting columns for " + name, st.error());
    std::vector<std::string> columns;
    for (;;) {
      auto more = st->step();
      if (!more) return fail("scanning column info", more.error());
      if (!*more) break;
      if (st->columnCount() != 6) return fail("scanning column info: want 6 columns, got " + std::to_string(st->columnCount()));
      columns.push_back(st->text(1).value_or(""));
    }
    for (const char* want : table.columns) {
      if (std::find(columns.begin(), columns.end(), want) == columns.end())
        return fail("missing column " + name + "." + want);
    }
  }
  return {};
}

Client::Client(std::string token, std::string cachePath, std::string gatewayUrl,
               std::chrono::system_clock::duration ttl, ReauthFunc reauth, Clock clock)
    : cachePath_(std::move(cachePath)),
      gatewayUrl_(std::move(gatewayUrl)),
      cacheTTL_(ttl),
      reauthFunc_(std::move(reauth)),
      clock_(std::move(clock)),
      token_(std::move(token)) {}

Result<std::shared_ptr<Client>> Client::New(std::string token, std::chrono::system_clock::duration ttl,
                                            ReauthFunc reauth, Clock clock) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("getting home directory: $HOME is not defined");
  const std::string dir = std::string(home) + "/.fodrik-mcp";
  if (auto made = mkdirAll(dir, 0700); !made) return fail("creating config directory", made.error());
  auto gateway = http::baseUrl("FODRIK_GATEWAY_URL", "https://api.fodrik.com");
  if (!gateway) return fail("gateway URL", gateway.error());
  return std::shared_ptr<Client>(
      new Client(std::move(token), dir + "/cache.db", *gateway, ttl, std::move(reauth), std::move(clock)));
}

Result<std::shared_ptr<const Database>> Client::DB() {
  {
    std::shared_lock lock(mu_);
    if (db_ && nowFrom(clock_) - cacheAge_ < cacheTTL_) return std::shared_ptr<const Database>(db_);
  }
  // Not re-tested under the exclusive lock: a caller that found the copy
  // stale downloads, even if another caller has just done so.
  return refresh();
}

Result<std::shared_ptr<const Database>> Client::refresh() {
  std::unique_lock lock(mu_);
  // Running queries keep the old copy alive through their own references; a
  // failed refresh must leave no handle so that the next DB() tries again.
  db_.reset();

  Fetch fetched = fetchDatabase();
  if (fetched.error) {
    if ((fetched.status == 401 || fetched.status == 403) && reauthFunc_) {
      log::line("gateway refused the token (status " + std::to_string(fetched.status) + "); re-authenticating");
      auto token = reauthFunc_();
      if (!token)
        return fail("fetching database: " + fetched.error->message + " (re-auth also failed: " +
                    token.error().message + ")");
      token_ = std::move(*token);
      Fetch again = fetchDatabase();
      if (again.error) return fail("fetching database after re-auth", *again.error);
    } else {
      return fail("fetching database", *fetched.error);
    }
  }

  auto opened = Database::Open(cachePath_);
  if (!opened) return fail("opening database", opened.error());
  if (auto valid = validateSchema(**opened); !valid) {
    (void)(*opened)->close();
    return fail("schema validation failed", valid.error());
  }
  db_ = std::move(*opened);
  cacheAge_ = nowFrom(clock_);
  return std::shared_ptr<const Database>(db_);
}

Client::Fetch Client::fetchDatabase() {
  TempFile file(cachePath_);
  if (!file.ok()) return {0, errnoError("creating cache file: open " + file.path(), errno)};

  std::optional<int> writeErrno;
  http::Request req;
  req.url = gatewayUrl_ + "/user/database?newschema";
  namespace id = app_identity;
  req.headers = {
      {"Authorization", "Bearer " + token_},
      {"User-Agent", std::string(id::kUserAgent) + " fodrik-mcp/1.0"},
      {"Content-Type", "application/octet-stream"},
      {"x-Fodrik-Device-Type", std::string(id::kDeviceType)},
      {"x-Fodrik-Version", std::string(id::kVersion)},
      {"x-Fodrik-HoursFromGMT", std::string(id::kHoursFromGMT)},
      {"Accept", std::string(id::kAccept)},
      {"Accept-Language", std::string(id::kAcceptLanguage)},
      {"Cache-Control", std::string(id::kCacheControl)},
      {"Accept-Encoding", std::string(id::kAcceptEncoding)},
  };
  req.timeout = kDownloadTimeout;
  // Bodies of refusals land in the temporary file too; it is discarded below.
  req.bodySink = [&](std::string_view chunk) {
    if (file.write(chunk)) return true;
    writeErrno = errno;
    return false;
  };

  auto resp = http::post(req);
  if (writeErrno) return {0, errnoError("writing cache file: write " + file.path(), *writeErrno)};
  if (!resp) return {0, wrap("making request", resp.error())};
  const int status = static_cast<int>(resp->status);
  if (status != 200) return {status, Error{"unexpected status: " + std::to_string(status)}};
  if (auto done = file.commit(cachePath_); !done) return {200, wrap("writing cache file", done.error())};
  return {200, std::nullopt};
}

Result<void> Client::Close() {
  std::unique_lock lock(mu_);
  if (!db_) return {};
  auto db = std::move(db_);
  // Copies are only made under this lock, so a count of one means nobody
  // else holds the handle and it can be closed now.
  if (db.use_count() == 1) return db->close();
  return {};
}

}  // namespace fodrik::database
