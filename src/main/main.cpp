// Start-up and wiring only.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "applehealth/client.h"
#include "auth/credentials.h"
#include "chart/widget.h"
#include "common/log.h"
#include "common/token.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "handlers/handlers.h"
#include "handlers/prompts.h"
#include "main/check.h"
#include "main/dotenv.h"
#include "main/tools.h"
#include "main/login.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/wiring.h"
#include "renpho/client.h"
#include "server/server.h"

using namespace fodrik;

namespace {

constexpr std::string_view kUsage = R"(usage: fodrik-mcp [--help | --version | check [--help]]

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
  FODRIK_WEIGHT_PRIORITY  which weight wins a day when the scale, Health and
                        the log disagree (scale,health,log)

Files in ~/.fodrik-mcp/ (owner-only):
  config        KEY=VALUE lines: FODRIK_USERNAME, FODRIK_PASSWORD,
                APPLE_HEALTH_EXPORT_PATH, RENPHO_CSV_PATH
  tokens.json   saved access and refresh tokens
  device.json   the device id
  cache.db      the downloaded log database, kept for 12 hours
  deleted.json  entries deleted since that download began, which it may
                still show
  renpho.csv    default scale export

Exit status: 0 when the assistant closes the connection; 1 on a setting the
server refuses (FODRIK_TOOLS, a FODRIK_*_URL) or a server error; 2 on a
command-line mistake. A missing or refused login does not stop the server:
the log and editing tools then answer why. `check` exits 0 only when every
configured part works.
)";

std::string helpText() {
  server::Server scratch({});
  auto groups = app::registerTools(scratch, handlers::Handler{});
  std::string text = std::string(kUsage) + std::string(kHelp);
  if (groups)
    text += "\nTools by profile (all: every tool; read-only: all but edit; auto: log and edit,\nplus health and scale when their exports are set):\n" +
            app::describeProfiles(*groups);
  return text;
}

// Exit status of a command-line request that is answered without serving,
// or nullopt to serve. Touches neither the network nor the account directory.
std::optional<int> commandLine(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  auto isHelp = [](std::string_view a) { return a == "--help" || a == "-h"; };
  if (argc == 2 && arg == "--version") {
    std::printf("%s %s\n", app::kServerName.data(), app::kServerVersion.data());
    return 0;
  }
  if ((argc == 2 && isHelp(arg)) || (argc == 3 && arg == "check" && isHelp(argv[2]))) {
    std::fputs(helpText().c_str(), stdout);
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
  // Once the assistant has gone, a Health load under way is not waited for.
  server::Server srv({.name = std::string(app::kServerName),
                      .version = std::string(app::kServerVersion),
                      .onInputEnd = [&handler] {
                        if (handler.appleHealth) handler.appleHealth->stop();
                      }});
  auto groups = app::registerTools(srv, handler);
  if (!groups) {
    log::line(groups.error().message);
    return 1;
  }

  // A wrong setting is a setup mistake: say so before anything else.
  const app::Settings settings = app::readSettings(app::processEnvironment(), *groups);
  for (const auto& w : settings.warnings) log::warning(w);
  if (!settings.errors.empty()) {
    for (const auto& e : settings.errors) log::line(e.message);
    return 1;
  }

  handler.appleHealth = app::appleHealthClient(settings);
  auto scale = app::renphoClient(settings);
  handler.renpho = scale.client;
  handler.renphoUnavailable = scale.unavailable;
  handler.weightPriority = settings.weightPriority;

  auto enabled = app::selectTools(settings.tools, *groups,
                                  {.health = handler.appleHealth != nullptr, .scale = handler.renpho != nullptr});
  if (!enabled) {
    log::line(enabled.error().message);
    return 1;
  }
  // The export is read for the enabled tools only: more kept costs memory and load time.
  if (handler.appleHealth) handler.appleHealth->SetKeep(app::HealthKeep(*enabled));
  const auto needsLogin = app::needsLogin(*groups);
  const bool loginNeeded = std::any_of(enabled->begin(), enabled->end(), needsLogin);

  // Without a login the server still serves: the log and editing tools say
  // why, and try again, while the others answer as usual.
  std::optional<app::Login> login;
  std::shared_ptr<database::Client> db;
  if (loginNeeded) {
    auto token = std::make_shared<SharedToken>("");
    app::Login::Resolve resolve;
    if (auto clients = app::serviceClients(settings, token); !clients) {
      log::line(clients.error().message);
      resolve = [error = clients.error()]() -> Result<std::string> { return std::unexpected(error); };
    } else {
      handler.gwt = clients->gwt;
      handler.db = db = clients->db;
      // The first try uses the settings read above; later ones read the
      // login afresh.
      resolve = [&settings, first = true]() mutable {
        return auth::GetAuthToken(std::exchange(first, false) ? settings.credentials
                                                              : app::readCredentials(app::processEnvironment()),
                                  settings.account);
      };
    }
    login.emplace(token, std::move(resolve), settings.loginRetry);
    login->start();
    srv.guardTools(needsLogin, [&login] { return login->refusal(); });
  }

  if (enabled->size() != srv.tools().size()) {
    log::line("Tools enabled by FODRIK_TOOLS: " + std::to_string(enabled->size()) + " of " +
              std::to_string(srv.tools().size()));
    srv.retainTools([&](const std::string& name) { return enabled->contains(name); });
  }
  // Prompts follow the tools they call; the status resource names no secret.
  for (auto& prompt : handlers::Prompts(*enabled)) (void)srv.AddPrompt(std::move(prompt));
  (void)srv.AddResource(app::StatusResource(handler, settings, enabled->size()));
  // The chart's interactive view, fetched by hosts that render one; not
  // listed, as it means nothing without a chart.
  if (enabled->contains("get_chart"))
    (void)srv.AddResource({.uri = std::string(chart::kWidgetUri),
                           .name = "chart_view",
                           .title = "Chart view",
                           .description = "The interactive view of get_chart's series",
                           .mimeType = std::string(chart::kWidgetMimeType),
                           .listed = false,
                           .read = []() -> Result<std::string> { return std::string(chart::WidgetHtml()); }});

  if (auto run = srv.run(STDIN_FILENO, STDOUT_FILENO); !run) {
    log::line("Server error: " + run.error().message);
    // Calls still running are not waited for, and the database stays open.
    _exit(1);
  }
  if (db) (void)db->Close();
  return 0;
}
