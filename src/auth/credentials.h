#pragma once
// Where the access token comes from: the saved token, a refresh of it, the
// FODRIK_TOKEN variable, or a login with username and password, tried in that
// order. Progress goes to the process log; passwords and tokens never do.
#include <string>
#include <string_view>

#include "common/error.h"

namespace fodrik::auth {

// The start-up token. Reads FODRIK_USERNAME, FODRIK_PASSWORD, FODRIK_DEVICE_ID
// and FODRIK_TOKEN when called, and saves whatever a refresh or login gives.
Result<std::string> GetAuthToken();

// Where the start-up token came from, for people checking their setup.
enum class TokenSource { SavedToken, RefreshedToken, TokenVariable, ConfigLogin, EnvironmentLogin };

// How a person is told the source: "saved token", "FODRIK_TOKEN", ...
// Never a secret.
std::string_view describe(TokenSource source);

struct ResolvedToken {
  std::string token;
  TokenSource source;
};
Result<ResolvedToken> ResolveAuthToken();

// Logs in afresh and saves the new tokens; for when the service refuses the
// token mid-run. Never uses the saved tokens or FODRIK_TOKEN.
Result<std::string> Reauthenticate();

}  // namespace fodrik::auth
