#pragma once
// The log database client: downloads the user's whole log database from the
// gateway host, keeps it as ~/.fodrik-mcp/cache.db, validates it and hands
// out a shared read-only handle that is reloaded once it is older than the
// time-to-live.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  // Downloads, opens and validates unconditionally. Concurrent callers wait.
  Result<std::shared_ptr<const Database>> refresh();

  // Drops the client's handle. The connections close now when nobody else
  // holds the handle, else when its last user lets go.
  Result<void> Close();

  const std::string& cachePath() const { return cachePath_; }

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

  Client(std::shared_ptr<SharedToken> token, std::string cachePath, std::string gatewayUrl, std::chrono::system_clock::duration ttl,
         ReauthFunc reauth, Clock clock);

  // Downloads, opens and validates; the cache's loader, so it runs under the
  // cache's exclusive lock.
  Result<std::shared_ptr<Database>> load();
  // Downloads into a file beside cachePath_. Called from load() only.
  Fetch fetchDatabase();

  const std::string cachePath_;
  const std::string gatewayUrl_;
  const ReauthFunc reauthFunc_;

  const std::shared_ptr<SharedToken> token_;  // renewed by load() on a refusal
  TtlCache<Database> cache_;
};

}  // namespace fodrik::database
