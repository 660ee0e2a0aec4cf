/*
 * Builds the clients the program runs with from one Settings value. The two file-backed ones are
 * optional: when one cannot be made, the failure is logged and the caller gets an empty pointer
 * instead of an error. The service's two clients are required, so the first that fails ends
 * serviceClients with its error, and both work from the same SharedToken.
 */
#include "main/wiring.h"

#include "auth/credentials.h"
#include "common/log.h"

namespace fodrik::app {

namespace {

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

}  // namespace

std::shared_ptr<applehealth::Client> appleHealthClient(const Settings& s) {
  if (s.appleHealthExportPath.empty()) return nullptr;
  if (s.appleHealthFromConfig) log::line("Using Apple Health export path from ~/.fodrik-mcp/config");
  auto client = applehealth::Client::New(s.appleHealthExportPath, s.appleHealthTtl);
  if (client && s.appleHealthProgressPace) (*client)->setProgressPace(*s.appleHealthProgressPace, *s.appleHealthProgressPace);
  return enabled(std::move(client), "Apple Health", s.appleHealthExportPath);
}

ScaleClient renphoClient(const Settings& s) {
  switch (s.renphoSource) {
    case ScaleSource::None:
      // Both fields stay empty, which tells "no CSV configured" apart from "configured but not
      // opened".
      return {};
    case ScaleSource::Config:
      log::line("Using Renpho CSV path from ~/.fodrik-mcp/config");
      break;
    case ScaleSource::DefaultLocation:
      log::line("Using Renpho CSV from default location: ~/.fodrik-mcp/renpho.csv");
      break;
    case ScaleSource::Environment:
      break;
  }
  auto made = renpho::Client::New(s.renphoCsvPath, std::chrono::hours(1));
  ScaleClient out;
  if (!made) {
    // The setting is there but names nothing: the tools say that, not that
    // it is unset.
    constexpr std::string_view kMissing = "CSV file not found at ";
    const std::string& m = made.error().message;
    // "CSV file not found at /a.csv" becomes "Renpho CSV not found at /a.csv"; any other message
    // is kept whole behind "Renpho CSV: ".
    out.unavailable = m.starts_with(kMissing) ? "Renpho CSV not found at " + m.substr(kMissing.size()) : "Renpho CSV: " + m;
  }
  // This moves `made` away, so the reason has to be taken from its error before.
  out.client = enabled(std::move(made), "Renpho", s.renphoCsvPath);
  return out;
}

Result<ServiceClients> serviceClients(const Settings& s, std::shared_ptr<SharedToken> token) {
  auto gwt = gwtrpc::Client::New(token, {.webUrl = s.webUrl, .timeout = s.requestTimeout});
  if (!gwt) return fail("Failed to initialize RPC client", gwt.error());
  // A refusal mid-run logs in with the login read afresh, so a fixed config
  // file counts.
  auto reauth = [account = s.account]() { return auth::Reauthenticate(readCredentials(processEnvironment()), account); };
  // `token` is moved at its last use; `gwt` above had to copy it. `reauth` holds its own copy of
  // the account because it can run after `s` is gone.
  auto db = database::Client::New(std::move(token), std::chrono::hours(12), reauth, {}, {.gatewayUrl = s.gatewayUrl});
  if (!db) return fail("Failed to initialize database client", db.error());
  return ServiceClients{*gwt, *db};
}

}  // namespace fodrik::app
