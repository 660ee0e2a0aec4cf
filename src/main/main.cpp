// Start-up and wiring only.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "main/check.h"
#include "main/dotenv.h"
#include "main/tools.h"
#include "main/wiring.h"
#include "renpho/client.h"
#include "server/server.h"

using namespace fodrik;

namespace {

constexpr std::string_view kUsage = R"(usage: fodrik-mcp [--help | --version | check]

An MCP server over stdin/stdout: an MCP client (an AI assistant app) starts
it and talks JSON-RPC to it. It answers from your Fodrik food, exercise and
weight log, and optionally from an Apple Health export and a Renpho scale CSV.

  check      try every configured part of the setup and print what to put
             into the assistant's configuration
)";

constexpr std::string_view kHelp = R"(
Settings (environment variables; a .env file in the working directory may set
them, variables already set win):
  FODRIK_USERNAME, FODRIK_PASSWORD  account login (or in ~/.fodrik-mcp/config)
  FODRIK_TOKEN          access token used when no saved token works (none)
  FODRIK_DEVICE_ID      device id presented at login (generated once)
  FODRIK_ACCOUNT_URL, FODRIK_GATEWAY_URL, FODRIK_WEB_URL
                        the service's hosts (the real https hosts; plain http
                        only for loopback hosts)
  APPLE_HEALTH_EXPORT_PATH  Apple Health export.zip, or the export.xml in it
                        (none; or in the config)
  RENPHO_CSV_PATH       Renpho CSV export (~/.fodrik-mcp/renpho.csv when it
                        exists; or in the config)
  FODRIK_TOOLS          tools to offer: comma-separated profiles and tool
                        names, "-name" to leave one out (all). Profiles: all,
                        log, edit, health, scale, read-only, auto

Files in ~/.fodrik-mcp/ (owner-only):
  config        KEY=VALUE lines: FODRIK_USERNAME, FODRIK_PASSWORD,
                APPLE_HEALTH_EXPORT_PATH, RENPHO_CSV_PATH
  tokens.json   saved access and refresh tokens
  device.json   the device id
  cache.db      the downloaded log database, kept for 12 hours
  deleted.json  entries deleted since that download, which it still shows
  renpho.csv    default scale export
)";

// Exit status of a command-line request that is answered without serving,
// or nullopt to serve. Touches neither the network nor the account directory.
std::optional<int> commandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (argc == 2 && arg == "--version") {
    std::printf("%s %s\n", app::kServerName.data(), app::kServerVersion.data());
    return 0;
  }
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    std::printf("%s%s", kUsage.data(), kHelp.data());
    return 0;
  }
  if (argc == 2 && arg == "check") {
    app::loadDotenv(".env");
    return app::RunCheck(stdout);
  }
  std::fprintf(stderr, "fodrik-mcp: unknown option: %s\n%s", argv[argc == 2 ? 1 : 2], kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = commandLine(argc, argv)) return *status;

  // A client that goes away must surface as a failed write, not kill us.
  signal(SIGPIPE, SIG_IGN);

  app::loadDotenv(".env");

  // Tools only bind the Handler: it is filled in below, before serving.
  handlers::Handler handler;
  server::Server srv({.name = std::string(app::kServerName), .version = std::string(app::kServerVersion)});
  auto groups = app::registerTools(srv, handler);
  if (!groups) {
    log::line(groups.error().message);
    return 1;
  }
  // A wrong tool list is a setup mistake: say so before logging in. Whether
  // "auto" takes the exports is known only once their clients are set up.
  const char* toolsEnv = std::getenv("FODRIK_TOOLS");
  const std::string toolsList = toolsEnv ? toolsEnv : "";
  if (auto checked = app::selectTools(toolsList, *groups, {.health = true, .scale = true}); !checked) {
    log::line(checked.error().message);
    return 1;
  }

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

  handler.gwt = *gwt;
  handler.db = *db;
  handler.appleHealth = app::appleHealthClient();
  handler.renpho = app::renphoClient();

  auto enabled = app::selectTools(toolsList, *groups,
                                  {.health = handler.appleHealth != nullptr, .scale = handler.renpho != nullptr});
  if (!enabled) {
    log::line(enabled.error().message);
    return 1;
  }
  if (enabled->size() != srv.tools().size()) {
    log::line("Tools enabled by FODRIK_TOOLS: " + std::to_string(enabled->size()) + " of " +
              std::to_string(srv.tools().size()));
    srv.retainTools([&](const std::string& name) { return enabled->contains(name); });
  }

  if (auto run = srv.run(STDIN_FILENO, STDOUT_FILENO); !run) {
    log::line("Server error: " + run.error().message);
    // Calls still running are not waited for, and the database stays open.
    _exit(1);
  }
  (void)(*db)->Close();
  return 0;
}
