#pragma once
// Where the access token comes from: the saved token, a refresh of it, the
// FODRIK_TOKEN variable, or a login with username and password, tried in that
// order. Progress goes to the process log; passwords and tokens never do.
#include <string>

#include "common/error.h"

namespace fodrik::auth {

// The start-up token. Reads FODRIK_USERNAME, FODRIK_PASSWORD, FODRIK_DEVICE_ID
// and FODRIK_TOKEN when called, and saves whatever a refresh or login gives.
Result<std::string> GetAuthToken();

// The start-up token and, for people checking their setup, where it came
// from ("saved token", "refreshed saved token", "FODRIK_TOKEN", "login with
// the config file's credentials", "login with FODRIK_USERNAME and
// FODRIK_PASSWORD"). Never a secret.
struct ResolvedToken {
  std::string token;
  std::string source;
};
Result<ResolvedToken> ResolveAuthToken();

// Logs in afresh and saves the new tokens; for when the service refuses the
// token mid-run. Never uses the saved tokens or FODRIK_TOKEN.
Result<std::string> Reauthenticate();

}  // namespace fodrik::auth
