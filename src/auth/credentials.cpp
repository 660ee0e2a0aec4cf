/*
 * Picks the username and password to work with and turns them, or tokens saved earlier, into an
 * access token. ChooseCredentials settles the pair and records why it is incomplete;
 * ResolveAuthToken uses those reasons only when it has nothing left to try. Reauthenticate skips
 * the earlier sources and goes straight to a login. New tokens pass through SaveTokens for the
 * next start, and a failed save is logged without losing the token just obtained.
 */
#include "auth/credentials.h"

#include "auth/client.h"
#include "common/log.h"

namespace fodrik::auth {

namespace {

// An unset HOME is handled first, as there is then no real path to show. Otherwise `configLacks`
// completes the sentence, as in "Config file <path> has no FODRIK_PASSWORD line; it needs:", and
// an empty one asks for the file to be created.
std::string authenticationRequired(const Credentials& c) {
  std::string first;
  if (c.homeUnset) {
    first = "  1. Set HOME (it is not set), then create ~/.fodrik-mcp/config with:\n";
  } else {
    auto dir = GetConfigDir();
    const std::string path = (dir ? *dir : std::string()) + "/config";
    first = c.configLacks.empty() ? "  1. Create config file at " + path + " with:\n"
                                  : "  1. Config file " + path + " " + c.configLacks + "; it needs:\n";
  }
  return "authentication required. Options:\n" + first +
         "       FODRIK_USERNAME=you@example.com\n"
         "       FODRIK_PASSWORD=your_password\n"
         "  2. Set environment variables FODRIK_USERNAME and FODRIK_PASSWORD\n"
         "  3. Set environment variable FODRIK_TOKEN (direct token)";
}

// Logged before any token is tried, so the line tells where the pair came from, not that a login
// used it.
void reportSource(const Credentials& c) {
  if (c.fromConfig) log::line("Using credentials from ~/.fodrik-mcp/config");
}

}  // namespace

Credentials ChooseCredentials(std::string envUsername, std::string envPassword, const Result<Config>& config) {
  Credentials c{.username = std::move(envUsername), .password = std::move(envPassword)};
  // A complete environment pair wins outright: `config` is not looked at, even if loading it
  // failed.
  if (!c.username.empty() && !c.password.empty()) return c;
  // With only a username in the environment and only a password in the file, the result has an
  // empty username and the reason "has no FODRIK_USERNAME line".
  if (config) {
    c.username = config->username;
    c.password = config->password;
    c.fromConfig = true;
    // Both halves are tested first; otherwise the password branch would catch this case and name
    // only one missing line.
    if (c.username.empty() && c.password.empty())
      c.configLacks = "has no FODRIK_USERNAME or FODRIK_PASSWORD line";
    else if (c.password.empty())
      c.configLacks = "has no FODRIK_PASSWORD line";
    else if (c.username.empty())
      c.configLacks = "has no FODRIK_USERNAME line";
  } else if (!GetConfigDir()) {
    c.homeUnset = true;
  }
  return c;
}

std::string_view describe(TokenSource source) {
  switch (source) {
    case TokenSource::SavedToken:
      return "saved token";
    case TokenSource::RefreshedToken:
      return "refreshed saved token";
    case TokenSource::TokenVariable:
      return "FODRIK_TOKEN";
    case TokenSource::ConfigLogin:
      return "login with the config file's credentials";
    case TokenSource::EnvironmentLogin:
      return "login with FODRIK_USERNAME and FODRIK_PASSWORD";
  }
  return "unknown";
}

Result<std::string> GetAuthToken(const Credentials& credentials, const Account& account) {
  auto resolved = ResolveAuthToken(credentials, account);
  if (!resolved) return std::unexpected(resolved.error());
  return std::move(resolved->token);
}

Result<ResolvedToken> ResolveAuthToken(const Credentials& creds, const Account& account) {
  reportSource(creds);
  // Built up front because refresh and login share it. Without a configured identifier this
  // already consults device.json, even when the saved token turns out to be enough.
  const Client client = Client::New(creds.deviceID, account);

  log::line("Checking for saved tokens...");
  // Any load failure, be it a missing file or damaged JSON, is only logged, and the next source is
  // tried.
  if (auto saved = LoadTokens(); !saved) {
    log::line("No saved tokens found: " + saved.error().message);
  } else if (!NeedsRefresh(*saved)) {
    log::line("Using saved token from ~/.fodrik-mcp/tokens.json");
    return ResolvedToken{saved->access_token, TokenSource::SavedToken};
  } else {
    log::line("Token expired, attempting refresh...");
    // A refused refresh is not final either: control falls through to FODRIK_TOKEN and then to the
    // login.
    if (auto refreshed = client.RefreshToken(saved->refresh_token, saved->access_token)) {
      if (auto s = SaveTokens(*refreshed); !s) log::warning("Failed to save refreshed tokens: " + s.error().message);
      log::line("Token refreshed successfully");
      return ResolvedToken{refreshed->access_token, TokenSource::RefreshedToken};
    } else {
      log::line("Token refresh failed: " + refreshed.error().message);
    }
  }

  // Ranks below a saved token that is still good or could be refreshed. It is returned without
  // being checked or saved.
  if (!creds.token.empty()) {
    log::line("Using token from FODRIK_TOKEN environment variable (fallback)");
    return ResolvedToken{creds.token, TokenSource::TokenVariable};
  }

  if (creds.username.empty() || creds.password.empty()) return fail(authenticationRequired(creds));

  // Only reports: the client already settled which identifier the login sends.
  if (!creds.deviceID.empty()) {
    log::line("Using device ID from FODRIK_DEVICE_ID: " + creds.deviceID);
  } else if (auto id = GetOrCreateDeviceID()) {
    log::line("Using auto-generated device ID: " + *id);
  }
  log::line("Logging in with username/password...");
  auto tokens = client.Login(creds.username, creds.password);
  if (!tokens) return fail("login failed", tokens.error());
  if (auto s = SaveTokens(*tokens); !s) log::warning("Failed to save tokens: " + s.error().message);
  log::line("Login successful!");
  return ResolvedToken{tokens->access_token,
                       creds.fromConfig ? TokenSource::ConfigLogin : TokenSource::EnvironmentLogin};
}

Result<std::string> Reauthenticate(const Credentials& creds, const Account& account) {
  log::line("Attempting re-authentication...");
  reportSource(creds);
  // Checked before a client is made, so an incomplete pair causes no request and no device lookup.
  if (creds.username.empty() || creds.password.empty())
    return fail("credentials required for re-authentication: set env vars or ~/.fodrik-mcp/config");

  auto tokens = Client::New(creds.deviceID, account).Login(creds.username, creds.password);
  if (!tokens) return fail("re-authentication failed", tokens.error());
  if (auto s = SaveTokens(*tokens); !s) log::warning("Failed to save tokens: " + s.error().message);
  log::line("Re-authentication successful!");
  return tokens->access_token;
}

}  // namespace fodrik::auth
