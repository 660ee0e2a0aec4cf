#pragma once
// Every setting the server reads, from the environment (which a .env file
// may have filled in) and the config file, read and checked in one place.
// Start-up and `fodrik-mcp check` both build their clients from it, so check
// can never approve what start-up refuses.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/credentials.h"
#include "handlers/weight_priority.h"
#include "main/tools.h"

namespace fodrik::app {

// A variable's value, or nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Environment processEnvironment();

// A setting start-up refuses. Neither text quotes a secret.
struct SettingError {
  std::string setting;  // "FODRIK_WEB_URL", "FODRIK_TOOLS", ...
  std::string message;
  std::string fix;  // what to change, naming the setting
};

enum class ScaleSource { None, Environment, Config, DefaultLocation };

struct Settings {
  auth::Credentials credentials;
  auth::Account account;
  std::string gatewayUrl;  // checked, in normal form
  std::string webUrl;
  std::chrono::milliseconds requestTimeout{30000};
  // Without a login, how often a log or editing call may try it again.
  std::chrono::milliseconds loginRetry{10000};

  std::string appleHealthExportPath;  // "" when none is configured
  bool appleHealthFromConfig = false;
  std::chrono::nanoseconds appleHealthTtl = std::chrono::hours(1);
  std::optional<std::chrono::milliseconds> appleHealthProgressPace;  // test-only

  std::string renphoCsvPath;  // "" when none is configured or found
  ScaleSource renphoSource = ScaleSource::None;

  std::string tools;  // FODRIK_TOOLS as given

  // FODRIK_WEIGHT_PRIORITY: which weight source wins a day.
  handlers::WeightPriority weightPriority = handlers::kDefaultWeightPriority;

  // Config lines ignored and the like: logged as warnings, shown by check.
  std::vector<std::string> warnings;
  // Start-up refuses to serve while any is present.
  std::vector<SettingError> errors;
  // The settings an assistant's configuration needs to start this server as
  // checked here: only values that passed, never a secret.
  std::vector<std::pair<std::string, std::string>> forAssistant;
};

// Reads and checks every setting. `groups` names the tools FODRIK_TOOLS may
// name. Never fails: what is wrong is in `errors` and `warnings`.
Settings readSettings(const Environment& env, const ToolGroups& groups);

// Only the login: what a retry of the login reads afresh.
auth::Credentials readCredentials(const Environment& env);

}  // namespace fodrik::app
