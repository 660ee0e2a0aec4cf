// Start-up and wiring only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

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

// The Apple Health client when an export path is configured: the environment
// first, then the config file. Never stops start-up.
std::shared_ptr<applehealth::Client> appleHealthClient() {
  const char* env = std::getenv("APPLE_HEALTH_EXPORT_PATH");
  std::string path = env ? env : "";
  if (path.empty()) {
    if (auto config = auth::LoadConfig(); config && !config->appleHealthExportPath.empty()) {
      log::line("Using Apple Health export path from ~/.fodrik-mcp/config");
      path = config->appleHealthExportPath;
    }
  }
  if (path.empty()) return nullptr;
  std::chrono::nanoseconds ttl = std::chrono::hours(1);
  // Lets process-level tests age the cache without waiting an hour.
  if (const char* ms = std::getenv("FODRIK_TEST_APPLE_HEALTH_TTL_MS"); ms && *ms)
    ttl = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  auto client = applehealth::Client::New(path, ttl);
  if (!client) {
    log::warning("Failed to initialize Apple Health client: " + client.error().message);
    return nullptr;
  }
  log::line("Apple Health integration enabled: " + path);
  return *client;
}

// The scale export: the environment, then the config file, then renpho.csv in
// the account directory when it exists. Absent when none is found or usable.
std::shared_ptr<renpho::Client> renphoClient() {
  const char* env = std::getenv("RENPHO_CSV_PATH");
  std::string path = env ? env : "";
  if (path.empty()) {
    if (auto config = auth::LoadConfig(); config && !config->renphoCSVPath.empty()) {
      log::line("Using Renpho CSV path from ~/.fodrik-mcp/config");
      path = config->renphoCSVPath;
    }
  }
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
  auto client = renpho::Client::New(path, std::chrono::hours(1));
  if (!client) {
    log::warning("Failed to initialize Renpho client: " + client.error().message);
    return nullptr;
  }
  log::line("Renpho integration enabled: " + path);
  return *client;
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
