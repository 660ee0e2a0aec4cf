// Start-up and wiring only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "applehealth/client.h"
#include "auth/credentials.h"
#include "auth/storage.h"
#include "common/log.h"
#include "common/token.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "handlers/handlers.h"
#include "main/dotenv.h"
#include "main/tools.h"
#include "renpho/client.h"
#include "server/server.h"

using namespace fodrik;

namespace {

// An export path from the environment variable, else from the config file
// (read afresh), saying so with `fromConfig`; "" when neither names one.
std::string configuredPath(const char* envVar, std::string auth::Config::*field, std::string_view fromConfig) {
  if (const char* env = std::getenv(envVar); env && *env) return env;
  if (auto config = auth::LoadConfig(); config && !((*config).*field).empty()) {
    log::line(std::string(fromConfig));
    return (*config).*field;
  }
  return {};
}

// The client made for `path`, or none, with the line that says which.
template <class C>
std::shared_ptr<C> enabled(Result<std::shared_ptr<C>> client, std::string_view name, const std::string& path) {
  if (!client) {
    log::warning("Failed to initialize " + std::string(name) + " client: " + client.error().message);
    return nullptr;
  }
  log::line(std::string(name) + " integration enabled: " + path);
  return *client;
}

// The Apple Health client when an export path is configured. Never stops
// start-up.
std::shared_ptr<applehealth::Client> appleHealthClient() {
  const std::string path = configuredPath("APPLE_HEALTH_EXPORT_PATH", &auth::Config::appleHealthExportPath,
                                          "Using Apple Health export path from ~/.fodrik-mcp/config");
  if (path.empty()) return nullptr;
  std::chrono::nanoseconds ttl = std::chrono::hours(1);
  // Lets process-level tests age the cache without waiting an hour.
  if (const char* ms = std::getenv("FODRIK_TEST_APPLE_HEALTH_TTL_MS"); ms && *ms)
    ttl = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  auto client = applehealth::Client::New(path, ttl);
  // Lets process-level tests hear the progress of a load that is quick.
  if (const char* ms = std::getenv("FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS"); client && ms && *ms) {
    const auto pace = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    (*client)->setProgressPace(pace, pace);
  }
  return enabled(std::move(client), "Apple Health", path);
}

// The scale export: as configured, else renpho.csv in the account directory
// when it exists. Absent when none is found or usable.
std::shared_ptr<renpho::Client> renphoClient() {
  std::string path =
      configuredPath("RENPHO_CSV_PATH", &auth::Config::renphoCSVPath, "Using Renpho CSV path from ~/.fodrik-mcp/config");
  if (path.empty()) {
    if (auto dir = auth::GetConfigDir()) {
      const std::string candidate = *dir + "/renpho.csv";
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0) {
        log::line("Using Renpho CSV from default location: ~/.fodrik-mcp/renpho.csv");
        path = candidate;
      }
    }
  }
  if (path.empty()) return nullptr;
  return enabled(renpho::Client::New(path, std::chrono::hours(1)), "Renpho", path);
}

}  // namespace

int main() {
  // A client that goes away must surface as a failed write, not kill us.
  signal(SIGPIPE, SIG_IGN);

  app::loadDotenv(".env");

  auto token = auth::GetAuthToken();
  if (!token) {
    log::line(token.error().message);
    return 1;
  }

  // Both service clients send the current token: a re-authentication by
  // the database client renews it for the RPC client's writes too.
  auto current = std::make_shared<SharedToken>(*token);
  auto gwt = gwtrpc::Client::New(current);
  if (!gwt) {
    log::line("Failed to initialize RPC client: " + gwt.error().message);
    return 1;
  }

  auto reauth = [current]() -> Result<std::string> {
    auto fresh = auth::Reauthenticate();
    if (fresh) current->set(*fresh);
    return fresh;
  };
  auto db = database::Client::New(*token, std::chrono::hours(12), reauth);
  if (!db) {
    log::line("Failed to initialize database client: " + db.error().message);
    return 1;
  }

  auto appleHealth = appleHealthClient();
  auto scale = renphoClient();

  const handlers::Handler handler{.gwt = *gwt, .db = *db, .appleHealth = std::move(appleHealth), .renpho = scale};

  server::Server srv({.name = "fodrik-mcp", .version = "1.0.0"});
  if (auto r = app::registerTools(srv, handler); !r) {
    log::line(r.error().message);
    return 1;
  }

  if (auto run = srv.run(STDIN_FILENO, STDOUT_FILENO); !run) {
    log::line("Server error: " + run.error().message);
    // Calls still running are not waited for, and the database stays open.
    _exit(1);
  }
  (void)(*db)->Close();
  return 0;
}
