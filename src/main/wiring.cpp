#include "main/wiring.h"

#include <sys/stat.h>

#include <cstdlib>

#include "auth/storage.h"
#include "common/log.h"

namespace fodrik::app {

namespace {

// An export path from the environment variable, else from the config file
// (read afresh), saying so with `fromConfig`; "" when neither names one.
std::string configuredPath(const char* envVar, std::string auth::Config::*field, std::string_view fromConfig) {
  if (const char* env = std::getenv(envVar); env && *env) return env;
  if (auto config = auth::LoadConfig(); config && !((*config).*field).empty()) {
    log::line(std::string(fromConfig));
    return (*config).*field;
  }
  return {};
}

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

std::shared_ptr<applehealth::Client> appleHealthClient() {
  const std::string path = configuredPath("APPLE_HEALTH_EXPORT_PATH", &auth::Config::appleHealthExportPath,
                                          "Using Apple Health export path from ~/.fodrik-mcp/config");
  if (path.empty()) return nullptr;
  std::chrono::nanoseconds ttl = std::chrono::hours(1);
  // Lets process-level tests age the cache without waiting an hour.
  if (const char* ms = std::getenv("FODRIK_TEST_APPLE_HEALTH_TTL_MS"); ms && *ms)
    ttl = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  auto client = applehealth::Client::New(path, ttl);
  // Lets process-level tests hear the progress of a load that is quick.
  if (const char* ms = std::getenv("FODRIK_TEST_APPLE_HEALTH_PROGRESS_MS"); client && ms && *ms) {
    const auto pace = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
    (*client)->setProgressPace(pace, pace);
  }
  return enabled(std::move(client), "Apple Health", path);
}

std::shared_ptr<renpho::Client> renphoClient() {
  std::string path =
      configuredPath("RENPHO_CSV_PATH", &auth::Config::renphoCSVPath, "Using Renpho CSV path from ~/.fodrik-mcp/config");
  if (path.empty()) {
    if (auto dir = auth::GetConfigDir()) {
      const std::string candidate = *dir + "/renpho.csv";
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0) {
        log::line("Using Renpho CSV from default location: ~/.fodrik-mcp/renpho.csv");
        path = candidate;
      }
    }
  }
  if (path.empty()) return nullptr;
  return enabled(renpho::Client::New(path, std::chrono::hours(1)), "Renpho", path);
}

}  // namespace fodrik::app
