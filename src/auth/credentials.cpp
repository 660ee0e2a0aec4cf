#include "auth/credentials.h"

#include <cstdlib>

#include "auth/client.h"
#include "auth/storage.h"
#include "common/log.h"

namespace fodrik::auth {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

struct Credentials {
  std::string username;
  std::string password;
  bool fromConfig = false;
};

// The environment's pair, or the config file's when either is missing. The
// config replaces both, even with empty values, so a half-set environment
// never mixes with the file.
Credentials resolveCredentials() {
  Credentials c{env("FODRIK_USERNAME"), env("FODRIK_PASSWORD")};
  if (c.username.empty() || c.password.empty()) {
    if (auto cfg = LoadConfig()) {
      log::line("Using credentials from ~/.fodrik-mcp/config");
      c = {cfg->username, cfg->password, true};
    }
  }
  return c;
}

std::string authenticationRequired() {
  auto dir = GetConfigDir();
  const std::string path = dir ? *dir : std::string();
  return "authentication required. Options:\n"
         "  1. Create config file at " +
         path +
         "/config with:\n"
         "       FODRIK_USERNAME=you@example.com\n"
         "       FODRIK_PASSWORD=your_password\n"
         "  2. Set environment variables FODRIK_USERNAME and FODRIK_PASSWORD\n"
         "  3. Set environment variable FODRIK_TOKEN (direct token)";
}

}  // namespace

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

Result<std::string> GetAuthToken() {
  auto resolved = ResolveAuthToken();
  if (!resolved) return std::unexpected(resolved.error());
  return std::move(resolved->token);
}

Result<ResolvedToken> ResolveAuthToken() {
  const Credentials creds = resolveCredentials();
  const std::string deviceID = env("FODRIK_DEVICE_ID");
  const Client client = Client::New(deviceID);

  log::line("Checking for saved tokens...");
  if (auto saved = LoadTokens(); !saved) {
    log::line("No saved tokens found: " + saved.error().message);
  } else if (!NeedsRefresh(*saved)) {
    log::line("Using saved token from ~/.fodrik-mcp/tokens.json");
    return ResolvedToken{saved->access_token, TokenSource::SavedToken};
  } else {
    log::line("Token expired, attempting refresh...");
    if (auto refreshed = client.RefreshToken(saved->refresh_token, saved->access_token)) {
      if (auto s = SaveTokens(*refreshed); !s) log::warning("Failed to save refreshed tokens: " + s.error().message);
      log::line("Token refreshed successfully");
      return ResolvedToken{refreshed->access_token, TokenSource::RefreshedToken};
    } else {
      log::line("Token refresh failed: " + refreshed.error().message);
    }
  }

  if (std::string token = env("FODRIK_TOKEN"); !token.empty()) {
    log::line("Using token from FODRIK_TOKEN environment variable (fallback)");
    return ResolvedToken{token, TokenSource::TokenVariable};
  }

  if (creds.username.empty() || creds.password.empty()) return fail(authenticationRequired());

  // Only reports: the client already settled which identifier the login sends.
  if (!deviceID.empty()) {
    log::line("Using device ID from FODRIK_DEVICE_ID: " + deviceID);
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

Result<std::string> Reauthenticate() {
  log::line("Attempting re-authentication...");
  const Credentials creds = resolveCredentials();
  if (creds.username.empty() || creds.password.empty())
    return fail("credentials required for re-authentication: set env vars or ~/.fodrik-mcp/config");

  auto tokens = Client::New(env("FODRIK_DEVICE_ID")).Login(creds.username, creds.password);
  if (!tokens) return fail("re-authentication failed", tokens.error());
  if (auto s = SaveTokens(*tokens); !s) log::warning("Failed to save tokens: " + s.error().message);
  log::line("Re-authentication successful!");
  return tokens->access_token;
}

}  // namespace fodrik::auth
