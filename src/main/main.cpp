// Start-up and wiring only.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "applehealth/client.h"
#include "auth/credentials.h"
#include "auth/storage.h"
#include "common/log.h"
#include "database/client.h"
#include "handlers/handlers.h"
#include "main/dotenv.h"
#include "main/tools.h"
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

  auto db = database::Client::New(*token, std::chrono::hours(12), auth::Reauthenticate);
  if (!db) {
    log::line("Failed to initialize database client: " + db.error().message);
    return 1;
  }

  auto appleHealth = appleHealthClient();

  const handlers::Handler handler{.db = *db, .appleHealth = std::move(appleHealth)};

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
