#include "database/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/app_identity.h"
#include "common/files.h"
#include "common/http.h"
#include "common/log.h"
#include "database/log_indexes.h"

namespace fodrik::database {

namespace {

constexpr std::chrono::seconds kDownloadTimeout{60};

// The log is the user's own: owner-only, like the rest of the account directory.
constexpr mode_t kCacheFileMode = 0600;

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

Client::Client(std::shared_ptr<SharedToken> token, std::string cachePath, std::string gatewayUrl,
               std::chrono::system_clock::duration ttl, ReauthFunc reauth, Clock clock)
    : cachePath_(std::move(cachePath)),
      gatewayUrl_(std::move(gatewayUrl)),
      reauthFunc_(std::move(reauth)),
      token_(std::move(token)),
      cache_(ttl, kCachePolicy, std::move(clock)) {}

Result<std::shared_ptr<Client>> Client::New(std::shared_ptr<SharedToken> token,
                                            std::chrono::system_clock::duration ttl, ReauthFunc reauth, Clock clock,
                                            Options options) {
  auto dir = files::accountDirCreated();
  if (!dir) return std::unexpected(dir.error());
  auto gateway = http::checkBaseUrl(options.gatewayUrl);
  if (!gateway) return fail("gateway URL: FODRIK_GATEWAY_URL", gateway.error());
  return std::shared_ptr<Client>(
      new Client(std::move(token), *dir + "/cache.db", *gateway, ttl, std::move(reauth), std::move(clock)));
}

Result<std::shared_ptr<const Database>> Client::GetData() {
  return cache_.get([this](const auto&) { return load(); });
}

Result<std::shared_ptr<const Database>> Client::refresh() {
  return cache_.refresh([this](const auto&) { return load(); });
}

Result<std::shared_ptr<Database>> Client::load() {
  Fetch fetched = fetchDatabase();
  if (fetched.error) {
    if ((fetched.status == 401 || fetched.status == 403) && reauthFunc_) {
      log::line("gateway refused the token (status " + std::to_string(fetched.status) + "); re-authenticating");
      auto token = reauthFunc_();
      if (!token)
        return fail("fetching database: " + fetched.error->message + " (re-auth also failed: " +
                    token.error().message + ")");
      token_->set(std::move(*token));
      fetched = fetchDatabase();
      if (fetched.error) return fail("fetching database after re-auth", *fetched.error);
    } else {
      return fail("fetching database", *fetched.error);
    }
  }

  // The download is checked under its own name and only then replaces
  // cache.db, so a refused file never costs the last good copy.
  files::PendingFile& file = *fetched.file;
  auto opened = Database::Open(file.path());
  if (!opened) return fail("opening database", opened.error());
  if (auto valid = validateSchema(**opened); !valid) {
    (void)(*opened)->close();
    return fail("schema validation failed", valid.error());
  }
  // Indexes go into our own copy before anyone reads it; a copy without them
  // answers the same, only slower, so a failure here costs no download.
  if (auto closed = (*opened)->close(); !closed) return fail("opening database", closed.error());
  if (auto indexed = ExecOnFile(file.path(), kLogIndexes); !indexed)
    log::warning("indexing the log database failed: " + indexed.error().message);
  opened = Database::Open(file.path());
  if (!opened) return fail("opening database", opened.error());
  // The open connections follow the file across the rename.
  if (auto moved = file.commit(); !moved) {
    (void)(*opened)->close();
    return fail("fetching database: writing cache file", moved.error());
  }
  return std::move(*opened);
}

Client::Fetch Client::fetchDatabase() {
  auto file = std::make_unique<files::PendingFile>(cachePath_, kCacheFileMode);
  if (auto created = file->created(); !created) return {0, wrap("creating cache file", created.error()), nullptr};

  std::optional<Error> writeError;
  http::Request req;
  req.url = gatewayUrl_ + "/user/database?newschema";
  namespace id = app_identity;
  std::string userAgent(id::kUserAgent);
  userAgent.append(" fodrik-mcp/1.0");
  req.headers = {
      {"Authorization", "Bearer " + token_->get()},
      {"User-Agent", std::move(userAgent)},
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
  // Bodies of refusals land in the pending file too; it is discarded with it.
  req.bodySink = [&](std::string_view chunk) {
    auto written = file->write(chunk);
    if (written) return true;
    writeError = written.error();
    return false;
  };

  auto resp = http::post(req);
  if (writeError) return {0, wrap("writing cache file", *writeError), nullptr};
  if (!resp) return {0, wrap("making request", resp.error()), nullptr};
  const int status = static_cast<int>(resp->status);
  if (status != 200) return {status, Error{"unexpected status: " + std::to_string(status)}, nullptr};
  if (auto done = file->finish(); !done) return {200, wrap("writing cache file", done.error()), nullptr};
  return {200, std::nullopt, std::move(file)};
}

Result<void> Client::Close() {
  auto db = cache_.take();
  // Copies come only from the cache, which no longer holds this one: a count
  // of one means nobody else holds the handle and it can be closed now.
  if (db && db.use_count() == 1) return db->close();
  return {};
}

}  // namespace fodrik::database
