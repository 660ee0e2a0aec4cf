/*
 * Builds one Settings value from an environment lookup and the config file, collecting problems in
 * lists instead of stopping at the first. readSettings loads the config once, hands it to
 * credentialsFrom, then settles hosts, file paths, the tool list, the weight order and the test
 * values in turn. A variable set to the empty string counts as unset here, because value() turns
 * both into "".
 */
#include "main/settings.h"

#include <sys/stat.h>

#include <cstdlib>

#include "auth/storage.h"
#include "common/http.h"
#include "database/client.h"
#include "gwtrpc/client.h"

namespace fodrik::app {

namespace {

std::string value(const Environment& env, std::string_view name) { return env(name).value_or(""); }

auth::Credentials credentialsFrom(const Environment& env, const Result<auth::Config>& config) {
  auto c = auth::ChooseCredentials(value(env, "FODRIK_USERNAME"), value(env, "FODRIK_PASSWORD"), config);
  c.token = value(env, "FODRIK_TOKEN");
  c.deviceID = value(env, "FODRIK_DEVICE_ID");
  return c;
}

// A non-negative whole number of milliseconds, for the test-only knobs.
std::optional<std::chrono::milliseconds> millis(const std::string& text) {
  // At most 12 digits keeps strtoll well inside a 64-bit range. "1500" gives 1500 ms; "-5" and
  // "1.5" are refused for their non-digits.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::chrono::milliseconds(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace

Environment processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a null-terminated name, which a string_view does not promise, hence the copy.
    // The lookup happens on each call, so a later change to the environment is seen.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

auth::Credentials readCredentials(const Environment& env) { return credentialsFrom(env, auth::LoadConfig()); }

Settings readSettings(const Environment& env, const ToolGroups& groups) {
  Settings s;
  const auto config = auth::LoadConfig();
  // A config that fails to load adds no error here: the failed Result goes on to
  // ChooseCredentials, and the path lookups below pass over it.
  if (config) s.warnings = auth::DescribeConfigProblems(*config);
  s.credentials = credentialsFrom(env, config);

  struct Host {
    std::string_view setting;
    std::string_view defaultUrl;
    std::string* into;
  };
  const Host hosts[] = {{"FODRIK_ACCOUNT_URL", auth::kDefaultAccountUrl, &s.account.url},
                        {"FODRIK_GATEWAY_URL", database::kDefaultGatewayUrl, &s.gatewayUrl},
                        {"FODRIK_WEB_URL", gwtrpc::kDefaultWebUrl, &s.webUrl}};
  for (const auto& h : hosts) {
    const std::string given = value(env, h.setting);
    // The default URL goes through the same check as a given one, and the field receives the
    // checker's result, not the text as typed.
    auto checked = http::checkBaseUrl(given.empty() ? h.defaultUrl : std::string_view(given));
    if (!checked) {
      // A refused host leaves the default in its field and the loop goes on, so three refused
      // hosts give three errors in one run.
      s.errors.push_back({std::string(h.setting), std::string(h.setting) + ": " + checked.error().message,
                          "set " + std::string(h.setting) +
                              " to an https:// URL with only scheme, host, port and path (plain http only to "
                              "localhost), or unset it for the service's own host"});
      *h.into = std::string(h.defaultUrl);
      continue;
    }
    *h.into = *checked;
    if (!given.empty()) s.forAssistant.emplace_back(h.setting, *checked);
  }

  s.appleHealthExportPath = value(env, "APPLE_HEALTH_EXPORT_PATH");
  // The environment wins over the config file; the flag records that the path came from the
  // latter.
  if (s.appleHealthExportPath.empty() && config && !config->appleHealthExportPath.empty()) {
    s.appleHealthExportPath = config->appleHealthExportPath;
    s.appleHealthFromConfig = true;
  }
  if (!s.appleHealthExportPath.empty()) s.forAssistant.emplace_back("APPLE_HEALTH_EXPORT_PATH", s.appleHealthExportPath);

  s.renphoCsvPath = value(env, "RENPHO_CSV_PATH");
  if (!s.renphoCsvPath.empty()) {
    s.renphoSource = ScaleSource::Environment;
  } else if (config && !config->renphoCSVPath.empty()) {
    s.renphoCsvPath = config->renphoCSVPath;
    s.renphoSource = ScaleSource::Config;
  } else if (auto dir = auth::GetConfigDir()) {
    // The last resort, used only when stat finds the file; otherwise the path stays empty and the
    // source None. Paths from the environment or the config are taken without looking at the disk.
    const std::string candidate = *dir + "/renpho.csv";
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0) {
      s.renphoCsvPath = candidate;
      s.renphoSource = ScaleSource::DefaultLocation;
    }
  }
  if (!s.renphoCsvPath.empty()) s.forAssistant.emplace_back("RENPHO_CSV_PATH", s.renphoCsvPath);

  s.tools = value(env, "FODRIK_TOOLS");
  // Both exports are passed as present, so the list is judged by its names and not by what is set
  // up. Start-up selects again with the real state.
  if (auto checked = selectTools(s.tools, groups, {.health = true, .scale = true}); !checked) {
    s.errors.push_back({"FODRIK_TOOLS", checked.error().message, toolsFix(s.tools, groups)});
  } else if (!s.tools.empty()) {
    s.forAssistant.emplace_back("FODRIK_TOOLS", s.tools);
  }

  if (const std::string given = value(env, "FODRIK_WEIGHT_PRIORITY"); !given.empty()) {
    // A refused order leaves weightPriority at its default and records an error.
    if (auto priority = handlers::ParseWeightPriority(given); !priority) {
      s.errors.push_back({"FODRIK_WEIGHT_PRIORITY", "FODRIK_WEIGHT_PRIORITY: " + priority.error().message,
                          "set FODRIK_WEIGHT_PRIORITY to the three sources in the order to prefer, such as "
                          "scale,health,log, or unset it for that order"});
    } else {
      s.weightPriority = *priority;
      s.forAssistant.emplace_back("FODRIK_WEIGHT_PRIORITY", given);
    }
  }

  // Lets process-level tests age the Health cache, hear the progress of a
  // quick load and retry a login without waiting.
  for (const auto name :
       {"FODRIK_TEST_APPLE_HEALTH_TTL_MS", "FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS", "FODRIK_TEST_LOGIN_RETRY_MS"}) {
    const std::string given = value(env, name);
    if (given.empty()) continue;
    auto ms = millis(given);
    if (!ms) {
      s.errors.push_back({name, std::string(name) + ": not a whole number of milliseconds",
                          "unset " + std::string(name) + " (it is for tests)"});
      continue;
    }
    // name is a const char*, so a plain == would compare addresses; the string_view compares the
    // text.
    if (std::string_view(name) == "FODRIK_TEST_APPLE_HEALTH_TTL_MS")
      s.appleHealthTtl = *ms;
    else if (std::string_view(name) == "FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS")
      s.appleHealthProgressPace = *ms;
    else
      s.loginRetry = *ms;
  }
  return s;
}

}  // namespace fodrik::app
