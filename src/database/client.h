#pragma once
// The log database client: downloads the user's whole log database from the
// gateway host, keeps it as ~/.fodrik-mcp/cache.db, validates it and hands
// out a shared read-only handle that is reloaded once it is older than the
// time-to-live. A process's first use takes the cache.db an earlier process
// left while it is younger than the time-to-live.
//
// Beside the copy, in deleted.json, it keeps the entries deleted on the
// service that the copy may still show, for whoever edits the log: they hold
// for that copy, across restarts. A new download keeps those the service
// confirmed after the download began, as it may predate them, and drops the
// rest.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/files.h"
#include "common/time.h"
#include "common/token.h"
#include "common/ttl_cache.h"
#include "database/sqlite.h"

namespace fodrik::database {

// Obtains a fresh access token when the gateway refuses the current one.
using ReauthFunc = std::function<Result<std::string>()>;

// Checks that the tables and columns the queries read are present.
Result<void> validateSchema(const Database& db);

inline constexpr std::string_view kDefaultGatewayUrl = "https://api.fodrik.com";

struct ClientOptions {
  std::string gatewayUrl = std::string(kDefaultGatewayUrl);
};

class Client {
 public:
  using Options = ClientOptions;

  // Creates ~/.fodrik-mcp; downloads nothing yet. `reauth` may be empty; a
  // token it returns replaces the shared one. `clock` defaults to the system
  // clock. Fails on a gateway URL that is not https (plain http only to a
  // loopback host).
  static Result<std::shared_ptr<Client>> New(std::shared_ptr<SharedToken> token,
                                             std::chrono::system_clock::duration ttl, ReauthFunc reauth,
                                             Clock clock = {}, Options options = {});
  static Result<std::shared_ptr<Client>> New(std::string token, std::chrono::system_clock::duration ttl,
                                             ReauthFunc reauth, Clock clock = {}, Options options = {}) {
    return New(std::make_shared<SharedToken>(std::move(token)), ttl, std::move(reauth), std::move(clock),
               std::move(options));
  }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The current handle, downloading a new copy first when there is none or it
  // has reached the time-to-live. A handle stays valid for as long as the
  // caller holds it, even across a later refresh.
  Result<std::shared_ptr<const Database>> GetData();

  // Downloads are numbered from 1 in the order their requests go out; the
  // copy an earlier process left counts as download 0. A deletion the
  // service confirmed while downloadsBegun() was n may still show in the
  // copies of downloads up to n, and shows in every later one.
  std::uint64_t downloadsBegun();
  // The download that made `copy` (0 when unknown, the oldest possible).
  std::uint64_t downloadOf(const Database& copy);
  // The oldest download whose copy may still be held, or is still coming.
  std::uint64_t oldestDownloadHeld();

  // The entries saved by addDeleted for `copy`, in this process or an earlier
  // one on the same cache.db; none once `copy` is no longer the cached copy.
  // Fails only on an unreadable or damaged file.
  Result<std::vector<std::string>> deletedOn(const Database& copy);
  // Saves `entryId` as deleted on the service, confirmed when
  // downloadsBegun() was `confirmedAt`: for the cached copy, and for the copy
  // of a download under way, when their downloads began by then. A copy
  // downloaded later shows the service's state itself.
  Result<void> addDeleted(const std::string& entryId, std::uint64_t confirmedAt);

  // Downloads, opens and validates unconditionally. Concurrent callers wait.
  Result<std::shared_ptr<const Database>> refresh();

  // The copy held and when it was downloaded, without downloading.
  std::optional<Aged<const Database>> Peek() { return cache_.Peek(); }

  // Drops the client's handle. The connections close now when nobody else
  // holds the handle, else when its last user lets go.
  Result<void> Close();

  const std::string& cachePath() const { return cachePath_; }
  const std::string& deletedPath() const { return deletedPath_; }

 private:
  struct Fetch {
    std::uint64_t download = 0;  // its number (downloadsBegun)
    int status = 0;  // 0 when no response arrived
    std::optional<Error> error;
    std::unique_ptr<files::PendingFile> file;  // the download, not yet in place; set on success
  };

  // A caller that found the copy stale downloads, even if another caller has
  // just done so. Running queries keep the old copy alive through their own
  // references; a failed refresh leaves no handle, so the next GetData()
  // tries again.
  static constexpr TtlPolicy kCachePolicy{.recheck = Recheck::never, .onFailure = OnFailure::drop};

  // Whether a load may take the cache.db an earlier process left.
  enum class Reuse : bool { No, IfFresh };

  Client(std::shared_ptr<SharedToken> token, std::string accountDir, std::string gatewayUrl,
         std::chrono::system_clock::duration ttl,
         ReauthFunc reauth, Clock clock);

  // Downloads, opens and validates; the cache's loader, so it runs under the
  // cache's exclusive lock. Only the process's first load reuses a copy.
  Result<Aged<Database>> load(Reuse reuse);
  // cache.db as an earlier process left it, when it is younger than the
  // time-to-live and valid. Called from load() only.
  std::optional<Aged<Database>> reuseCachedCopy();
  // Downloads into a file beside cachePath_. Called from load() only.
  Fetch fetchDatabase();
  // Makes `copy`, which cache.db holds as the file `fileId`, the cached copy;
  // `download` 0 is the copy an earlier process left. A downloaded copy takes
  // over the saved entries it may predate and drops the others.
  void adoptCopy(const std::shared_ptr<const Database>& copy, std::string fileId, std::uint64_t download);
  // Writes deleted.json for the cached copy. Caller holds copyMu_.
  Result<void> writeDeletedLocked(std::vector<std::string> entries);

  const std::string cachePath_;
  const std::string deletedPath_;
  const std::string gatewayUrl_;
  const ReauthFunc reauthFunc_;

  const std::shared_ptr<SharedToken> token_;  // renewed by load() on a refusal
  bool reuseTried_ = false;                    // used by load() only
  TtlCache<Database> cache_;

  std::mutex copyMu_;  // guards the members below and deletedPath_'s file
  // The copy cache.db holds, compared by address only: a copy handed out is
  // alive while its holder asks about it, and another one can take its
  // address only through a load, which sets this first.
  const Database* current_ = nullptr;
  std::string currentFileId_;  // cache.db's identity as this copy; empty when unknown
  std::uint64_t currentDownload_ = 0;
  std::uint64_t downloadsBegun_ = 0;
  struct Held {
    std::weak_ptr<const Database> copy;
    const Database* address;  // for lookups while its holder keeps it alive
    std::uint64_t download;
  };
  std::vector<Held> held_;  // the copies loaded, oldest first; gone ones are pruned
  struct Confirmed {
    std::string entryId;
    std::uint64_t at;  // downloadsBegun() at the confirmation
  };
  // Deletions confirmed after a download not yet adopted had begun: its copy
  // takes them over.
  std::vector<Confirmed> forComingCopy_;
};

}  // namespace fodrik::database
