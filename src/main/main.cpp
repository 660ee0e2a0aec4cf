// Start-up and wiring only.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "auth/credentials.h"
#include "common/log.h"
#include "common/token.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "handlers/handlers.h"
#include "main/dotenv.h"
#include "main/tools.h"
#include "server/server.h"

using namespace fodrik;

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

  const handlers::Handler handler{.gwt = *gwt, .db = *db};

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
