#pragma once
// The log database client: downloads the user's whole log database from the
// gateway host, keeps it as ~/.fodrik-mcp/cache.db, validates it and hands
// out a shared read-only handle that is reloaded once it is older than the
// time-to-live. A process's first use takes the cache.db an earlier process
// left while it is younger than the time-to-live.
//
// Beside the copy, in deleted.json, it keeps the entries deleted on the
// service that the copy still shows, for whoever edits the log: they hold
// for that copy only, across restarts, and go with it.
#include <chrono>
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

  // The entries saved by addDeleted for `copy`, in this process or an earlier
  // one on the same cache.db; none once `copy` is no longer the cached copy.
  // Fails only on an unreadable or damaged file.
  Result<std::vector<std::string>> deletedOn(const Database& copy);
  // Saves `entryId` as deleted on the service while `copy` still shows it,
  // unless `copy` is no longer the cached copy: a new copy shows the service's
  // state itself.
  Result<void> addDeleted(const Database& copy, const std::string& entryId);

  // Downloads, opens and validates unconditionally. Concurrent callers wait.
  Result<std::shared_ptr<const Database>> refresh();

  // Drops the client's handle. The connections close now when nobody else
  // holds the handle, else when its last user lets go.
  Result<void> Close();

  const std::string& cachePath() const { return cachePath_; }
  const std::string& deletedPath() const { return deletedPath_; }

 private:
  struct Fetch {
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
  // a downloaded one drops the entries saved for the one before.
  void adoptCopy(const Database* copy, std::string fileId, bool downloaded);

  const std::string cachePath_;
  const std::string deletedPath_;
  const std::string gatewayUrl_;
  const ReauthFunc reauthFunc_;

  const std::shared_ptr<SharedToken> token_;  // renewed by load() on a refusal
  bool reuseTried_ = false;                    // used by load() only
  TtlCache<Database> cache_;

  std::mutex copyMu_;  // guards the two below and deletedPath_'s file
  // The copy cache.db holds, compared by address only: a copy handed out is
  // alive while its holder asks about it, and another one can take its
  // address only through a load, which sets this first.
  const Database* current_ = nullptr;
  std::string currentFileId_;  // cache.db's identity as this copy; empty when unknown
};

}  // namespace fodrik::database
