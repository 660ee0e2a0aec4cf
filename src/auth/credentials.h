#pragma once
// Where the access token comes from: the saved token, a refresh of it, the
// FODRIK_TOKEN setting, or a login with username and password, tried in that
// order. Progress goes to the process log; passwords and tokens never do.
#include <chrono>
#include <string>
#include <string_view>

#include "auth/storage.h"
#include "common/error.h"

namespace fodrik::auth {

inline constexpr std::string_view kDefaultAccountUrl = "https://account.fodrik.com";

// The account host and how long one exchange with it may take.
struct Account {
  std::string url = std::string(kDefaultAccountUrl);  // checked by http::checkBaseUrl before use
  std::chrono::milliseconds timeout{30000};
};

// What resolution works from, as the settings give it.
struct Credentials {
  std::string username;
  std::string password;
  bool fromConfig = false;  // the pair is the config file's
  std::string token;        // FODRIK_TOKEN
  std::string deviceID;     // FODRIK_DEVICE_ID
  // Why there is no complete pair, for the "authentication required" text:
  // "" when there is no config file, else what the file lacks.
  std::string configLacks;
  bool homeUnset = false;
};

// The environment's pair, or the config file's when either is missing. The
// config replaces both, even with empty values, so a half-set environment
// never mixes with the file.
Credentials ChooseCredentials(std::string envUsername, std::string envPassword, const Result<Config>& config);

// Where the start-up token came from, for people checking their setup.
enum class TokenSource { SavedToken, RefreshedToken, TokenVariable, ConfigLogin, EnvironmentLogin };

// How a person is told the source: "saved token", "FODRIK_TOKEN", ...
// Never a secret.
std::string_view describe(TokenSource source);

struct ResolvedToken {
  std::string token;
  TokenSource source;
};

// The start-up token; saves whatever a refresh or login gives. Fails with
// "login failed: ..." or the six-line "authentication required" text.
Result<ResolvedToken> ResolveAuthToken(const Credentials& credentials, const Account& account = {});
Result<std::string> GetAuthToken(const Credentials& credentials, const Account& account = {});

// Logs in afresh and saves the new tokens; for when the service refuses the
// token mid-run. Never uses the saved tokens or FODRIK_TOKEN.
Result<std::string> Reauthenticate(const Credentials& credentials, const Account& account = {});

}  // namespace fodrik::auth
