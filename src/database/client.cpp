#include "database/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/app_identity.h"
#include "common/files.h"
#include "common/http.h"
#include "common/log.h"
#include "database/log_indexes.h"
#include "record/json_record.h"
#include "record/parse.h"

namespace fodrik::database {

namespace {

constexpr std::chrono::seconds kDownloadTimeout{60};

// The log is the user's own: owner-only, like the rest of the account
// directory. So is what the server deleted from it.
constexpr mode_t kCacheFileMode = 0600;

// Far beyond any real list of deleted entries; a larger file is not ours.
constexpr std::uint64_t kMaxDeletedFileBytes = 16 << 20;

// What deleted.json holds.
struct DeletedFile {
  std::string copy;  // the identity of the cache.db the entries belong to
  std::vector<std::string> entries;
};
constexpr auto describe(std::type_identity<DeletedFile>) {
  using namespace record;
  return std::tuple{field("copy", &DeletedFile::copy), field("entries", &DeletedFile::entries)};
}

struct FileStamp {
  std::string id;  // device, inode, size and modification time
  TimePoint modified;
};

// Which file `path` names now. Every download takes cache.db's place by a
// rename, so a new copy is a new file: another inode and modification time,
// whatever its size.
Result<FileStamp> stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(files::errnoError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  char nanos[16];
  std::snprintf(nanos, sizeof nanos, "%09ld", static_cast<long>(st.st_mtim.tv_nsec));
  const auto sinceEpoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileStamp{
      .id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtim.tv_sec) + "." + nanos,
      .modified = TimePoint(std::chrono::duration_cast<TimePoint::duration>(sinceEpoch)),
  };
}

// The entries deleted.json holds for the copy `fileId`: none when the file is
// missing or was written for another copy.
Result<std::vector<std::string>> readDeletedFile(const std::string& path, const std::string& fileId) {
  auto file = files::readFile(path, {.regularOnly = true, .maxBytes = kMaxDeletedFileBytes});
  if (!file && file.error().missing()) return std::vector<std::string>{};
  if (!file) return fail("reading deleted entries", file.error().error);
  auto json = record::parse(file->text);
  if (!json) return fail("reading " + path, json.error());
  auto saved = record::decode<DeletedFile>(*json);
  if (!saved) return fail("reading " + path, saved.error());
  if (saved->copy != fileId) return std::vector<std::string>{};
  return std::move(saved->entries);
}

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

Client::Client(std::shared_ptr<SharedToken> token, std::string accountDir, std::string gatewayUrl,
               std::chrono::system_clock::duration ttl, ReauthFunc reauth, Clock clock)
    : cachePath_(accountDir + "/cache.db"),
      deletedPath_(accountDir + "/deleted.json"),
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
      new Client(std::move(token), *dir, *gateway, ttl, std::move(reauth), std::move(clock)));
}

Result<std::shared_ptr<const Database>> Client::GetData() {
  return cache_.get([this](const auto&) { return load(Reuse::IfFresh); });
}

Result<std::shared_ptr<const Database>> Client::refresh() {
  return cache_.refresh([this](const auto&) { return load(Reuse::No); });
}

Result<std::vector<std::string>> Client::deletedOn(const Database& copy) {
  std::lock_guard lock(copyMu_);
  if (&copy != current_ || currentFileId_.empty()) return std::vector<std::string>{};
  return readDeletedFile(deletedPath_, currentFileId_);
}

std::uint64_t Client::downloadsBegun() {
  std::lock_guard lock(copyMu_);
  return downloadsBegun_;
}

std::uint64_t Client::downloadOf(const Database& copy) {
  std::lock_guard lock(copyMu_);
  // The newest first: a copy gone may have left its address to a later one.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    if (it->address == &copy && !it->copy.expired()) return it->download;
  return 0;
}

std::uint64_t Client::oldestDownloadHeld() {
  std::lock_guard lock(copyMu_);
  // A download under way is the last one begun.
  std::uint64_t oldest = downloadsBegun_;
  for (const auto& h : held_)
    if (!h.copy.expired()) oldest = std::min(oldest, h.download);
  return oldest;
}

Result<void> Client::addDeleted(const std::string& entryId, std::uint64_t confirmedAt) {
  std::lock_guard lock(copyMu_);
  if (confirmedAt > currentDownload_) forComingCopy_.push_back({.entryId = entryId, .at = confirmedAt});
  if (current_ == nullptr || currentFileId_.empty() || currentDownload_ > confirmedAt) return {};
  // Another server on this account directory may have downloaded since.
  if (auto onDisk = stampOf(cachePath_); !onDisk || onDisk->id != currentFileId_) return {};
  // A damaged file is replaced by what this process knows.
  auto entries = readDeletedFile(deletedPath_, currentFileId_).value_or(std::vector<std::string>{});
  entries.push_back(entryId);
  return writeDeletedLocked(std::move(entries));
}

Result<void> Client::writeDeletedLocked(std::vector<std::string> entries) {
  std::ranges::sort(entries);
  entries.erase(std::ranges::unique(entries).begin(), entries.end());
  auto json = record::encodeOrdered(DeletedFile{.copy = currentFileId_, .entries = std::move(entries)});
  if (!json) return fail("saving deleted entries", json.error());
  const std::string text = json->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (auto written = files::replaceFile(deletedPath_, text, kCacheFileMode); !written)
    return fail("saving deleted entries", written.error());
  return {};
}

void Client::adoptCopy(const std::shared_ptr<const Database>& copy, std::string fileId, std::uint64_t download) {
  std::lock_guard lock(copyMu_);
  std::erase_if(held_, [](const Held& h) { return h.copy.expired(); });
  held_.push_back({.copy = copy, .address = copy.get(), .download = download});
  current_ = copy.get();
  currentFileId_ = std::move(fileId);
  currentDownload_ = download;
  if (download == 0) return;
  // The new copy shows the deletions confirmed before its request went out,
  // and may predate the others. Later downloads begin after all of these.
  std::vector<std::string> carried;
  for (const auto& c : forComingCopy_)
    if (c.at >= download) carried.push_back(c.entryId);
  std::erase_if(forComingCopy_, [&](const Confirmed& c) { return c.at <= download; });
  if (!carried.empty() && !currentFileId_.empty()) {
    if (auto saved = writeDeletedLocked(std::move(carried)); !saved)
      log::warning("entries deleted during the download are remembered until this server stops only: " +
                   saved.error().message);
    return;
  }
  // The file would not be believed for the new copy anyway (it names the old
  // one); this only tidies up.
  if (::unlink(deletedPath_.c_str()) != 0 && errno != ENOENT)
    log::warning(files::errnoError("removing " + deletedPath_, errno).message);
}

std::optional<Aged<Database>> Client::reuseCachedCopy() {
  if (::access(cachePath_.c_str(), F_OK) != 0) return std::nullopt;
  const auto notUsed = [&](const Error& why) -> std::optional<Aged<Database>> {
    log::warning("downloading the log database instead of using " + cachePath_ + ": " + why.message);
    return std::nullopt;
  };
  auto before = stampOf(cachePath_);
  if (!before) return notUsed(before.error());
  // A copy from the future means the clock was set back: download.
  const auto age = cache_.now() - before->modified;
  if (age < decltype(age)::zero() || age >= cache_.ttl()) return std::nullopt;
  auto opened = Database::Open(cachePath_);
  if (!opened) return notUsed(opened.error());
  if (auto valid = validateSchema(**opened); !valid) {
    (void)(*opened)->close();
    return notUsed(valid.error());
  }
  // Replaced while it was being opened: which copy the connections hold is
  // unknown, so download.
  if (auto after = stampOf(cachePath_); !after || after->id != before->id) {
    (void)(*opened)->close();
    return std::nullopt;
  }
  adoptCopy(*opened, before->id, 0);
  log::line("Using the log database downloaded " +
            std::to_string(std::chrono::duration_cast<std::chrono::minutes>(age).count()) +
            " min ago; refresh_database downloads it again");
  return Aged<Database>{.value = std::move(*opened), .madeAt = before->modified};
}

Result<Aged<Database>> Client::load(Reuse reuse) {
  if (!std::exchange(reuseTried_, true) && reuse == Reuse::IfFresh)
    if (auto kept = reuseCachedCopy()) return std::move(*kept);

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
  // The file keeps its identity across the rename.
  auto stamp = stampOf(file.path());
  if (!stamp)
    log::warning("deleted entries of the new log database are kept in memory only: " + stamp.error().message);
  // The open connections follow the file across the rename.
  if (auto moved = file.commit(); !moved) {
    (void)(*opened)->close();
    return fail("fetching database: writing cache file", moved.error());
  }
  adoptCopy(*opened, stamp ? std::move(stamp->id) : std::string(), fetched.download);
  return Aged<Database>{.value = std::move(*opened), .madeAt = cache_.now()};
}

Client::Fetch Client::fetchDatabase() {
  auto file = std::make_unique<files::PendingFile>(cachePath_, kCacheFileMode);
  if (auto created = file->created(); !created)
    return {0, 0, wrap("creating cache file", created.error()), nullptr};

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

  std::uint64_t download = 0;
  {
    std::lock_guard lock(copyMu_);
    download = ++downloadsBegun_;
  }
  auto resp = http::post(req);
  if (writeError) return {download, 0, wrap("writing cache file", *writeError), nullptr};
  if (!resp) return {download, 0, wrap("making request", resp.error()), nullptr};
  const int status = static_cast<int>(resp->status);
  if (status != 200) return {download, status, Error{"unexpected status: " + std::to_string(status)}, nullptr};
  if (auto done = file->finish(); !done) return {download, 200, wrap("writing cache file", done.error()), nullptr};
  return {download, 200, std::nullopt, std::move(file)};
}

Result<void> Client::Close() {
  auto db = cache_.take();
  // Copies come only from the cache, which no longer holds this one: a count
  // of one means nobody else holds the handle and it can be closed now.
  if (db && db.use_count() == 1) return db->close();
  return {};
}

}  // namespace fodrik::database
