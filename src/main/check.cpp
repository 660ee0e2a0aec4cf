#include "main/check.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "applehealth/health_data.h"
#include "auth/credentials.h"
#include "auth/storage.h"
#include "common/days.h"
#include "database/client.h"
#include "database/day_log.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "main/wiring.h"
#include "renpho/parser.h"
#include "server/server.h"

namespace fodrik::app {

namespace {

class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void ok(std::string_view part, const std::string& what) { line(part, "ok", what, ""); }
  void skipped(std::string_view part, const std::string& what) { line(part, "--", what, ""); }
  void failed(std::string_view part, const std::string& error, std::string_view fix) {
    failures_ = true;
    line(part, "FAILED", error, fix);
  }
  bool allWell() const { return !failures_; }

 private:
  void line(std::string_view part, std::string_view verdict, const std::string& what, std::string_view fix) {
    std::fprintf(out_, "%-13.*s %-6.*s %s\n", static_cast<int>(part.size()), part.data(),
                 static_cast<int>(verdict.size()), verdict.data(), what.c_str());
    if (!fix.empty()) std::fprintf(out_, "%-20s fix: %.*s\n", "", static_cast<int>(fix.size()), fix.data());
    std::fflush(out_);
  }

  std::FILE* out_;
  bool failures_ = false;
};

// A scale reading's date as written (kept as UTC).
std::string dayText(std::chrono::sys_seconds t) {
  return FormatDate(LocalDay{std::chrono::floor<std::chrono::days>(t).time_since_epoch()});
}

// A load's progress as a bar on a terminal; nothing otherwise.
applehealth::Client::Progress progressBar() {
  if (!::isatty(STDERR_FILENO)) return {};
  return [](std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    const int width = 40, filled = static_cast<int>(width * done / total);
    std::fprintf(stderr, "\r[%-*s] %3d%% of %llu MB%s", width, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 static_cast<int>(100 * done / total), static_cast<unsigned long long>(total >> 20),
                 done == total ? "\n" : "");
  };
}

void checkAppleHealth(Report& report, applehealth::Client* health) {
  if (!health) {
    report.skipped("apple health", "not configured (set APPLE_HEALTH_EXPORT_PATH for the Health tools)");
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  auto data = health->GetData(progressBar());
  if (!data) {
    report.failed("apple health", wrap("failed to load Apple Health data", data.error()).message,
                  "point APPLE_HEALTH_EXPORT_PATH at export.zip from the phone's \"Export All Health Data\" "
                  "(or the export.xml in it), readable by you");
    return;
  }
  const auto& d = **data;
  std::size_t types = 0;
  for (std::size_t k = 0; k < applehealth::kKinds; ++k) types += d.of(static_cast<applehealth::Kind>(k)).empty() ? 0 : 1;
  std::optional<std::int64_t> first, last;
  for (std::uint32_t i = 0; i < d.size(); ++i) {
    if (d[i].startForm == applehealth::DateForm::Invalid) continue;
    const auto day = d[i].start().day();
    if (!first || day < *first) first = day;
    if (!last || day > *last) last = day;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::string what = std::to_string(d.size()) + " records of " + std::to_string(types) + " types the tools read";
  if (first) what += ", " + applehealth::formatDay(*first) + " to " + applehealth::formatDay(*last);
  const std::string how = d.mapped() ? " (opened from its snapshot in " : " (loaded in ";
  report.ok("apple health", what + how + std::to_string(ms) + " ms)");
}

void checkScale(Report& report, renpho::Client* scale) {
  if (!scale) {
    std::string named;
    if (const char* env = std::getenv("RENPHO_CSV_PATH"); env && *env)
      named = env;
    else if (auto config = auth::LoadConfig())
      named = config->renphoCSVPath;
    if (named.empty())
      report.skipped("scale", "not configured (set RENPHO_CSV_PATH, or put the export at ~/.fodrik-mcp/renpho.csv)");
    else
      report.failed("scale", "cannot use " + named + " (see the warning above)",
                    "point RENPHO_CSV_PATH at the CSV the scale app exports, readable by you");
    return;
  }
  // Read as the client reads it, counting the rows it would skip.
  std::size_t skipped = 0;
  auto rows = renpho::ParseCSV(scale->csvPath(), [&](std::string_view) { ++skipped; });
  if (!rows) {
    report.failed("scale", "parsing CSV: " + rows.error().message,
                  "point RENPHO_CSV_PATH at the CSV the scale app exports, readable by you");
    return;
  }
  std::string what = std::to_string(rows->size()) + " readings";
  if (!rows->empty()) what += ", " + dayText(rows->back().date) + " to " + dayText(rows->front().date);
  if (skipped) what += ", " + std::to_string(skipped) + " rows skipped (unreadable; see the server log)";
  report.ok("scale", what);
}

// This binary's own path, for the client configuration block.
std::string selfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(kServerName) : p.string();
}

}  // namespace

int RunCheck(std::FILE* out) {
  std::fprintf(out, "%s %s: checking the setup\n", kServerName.data(), kServerVersion.data());
  Report report(out);

  // Credentials first: nothing else works without a token.
  auto token = auth::ResolveAuthToken();
  std::shared_ptr<database::Client> db;
  if (!token) {
    report.failed("credentials", token.error().message,
                  "set FODRIK_USERNAME and FODRIK_PASSWORD (or put them in ~/.fodrik-mcp/config), or FODRIK_TOKEN");
  } else {
    report.ok("credentials", "token from " + std::string(auth::describe(token->source)));
    auto client = database::Client::New(token->token, std::chrono::hours(12), auth::Reauthenticate);
    if (!client) {
      report.failed("log database", client.error().message, "check that HOME is set and writable");
    } else {
      db = *client;
    }
  }

  if (db) {
    auto opened = db->refresh();  // a download, not a copy an earlier run left
    Result<database::LogSpan> span = opened ? database::GetLogSpan(**opened)
                                            : fail("failed to get database", opened.error());
    if (!span) {
      report.failed("log database", span.error().message,
                    "check the network and FODRIK_GATEWAY_URL; a refused download (401/403) means the "
                    "credentials are wrong or expired");
    } else if (span->entries == 0) {
      report.ok("log database", "downloaded; no food entries yet");
    } else {
      report.ok("log database", std::to_string(span->entries) + " food entries from " + span->first + " to " +
                                    span->last);
    }
    (void)db->Close();
  } else if (!token) {
    report.skipped("log database", "not tried without credentials");
  }

  auto health = appleHealthClient();
  checkAppleHealth(report, health.get());
  auto scale = renphoClient();
  checkScale(report, scale.get());

  const char* toolsEnv = std::getenv("FODRIK_TOOLS");
  const std::string toolsList = toolsEnv ? toolsEnv : "";
  server::Server scratch({});
  auto groups = registerTools(scratch, handlers::Handler{});
  auto enabled = groups ? selectTools(toolsList, *groups, {.health = health != nullptr, .scale = scale != nullptr})
                        : std::unexpected(groups.error());
  if (!enabled) {
    report.failed("tools", enabled.error().message, "fix FODRIK_TOOLS, or unset it for every tool");
  } else {
    std::string names;
    for (const auto& n : *enabled) names += (names.empty() ? "" : ", ") + n;
    report.ok("tools", std::to_string(enabled->size()) + " of " + std::to_string(scratch.tools().size()) + ": " +
                           names);
  }

  // What an assistant's configuration file needs to start this server: the
  // settings in force here, never a secret (those belong in the config file).
  nlohmann::json env = nlohmann::json::object();
  for (const char* name : {"APPLE_HEALTH_EXPORT_PATH", "RENPHO_CSV_PATH", "FODRIK_TOOLS", "FODRIK_ACCOUNT_URL",
                           "FODRIK_GATEWAY_URL", "FODRIK_WEB_URL"})
    if (const char* v = std::getenv(name); v && *v) env[name] = v;
  nlohmann::json server = {{"command", selfPath()}, {"args", nlohmann::json::array()}};
  if (!env.empty()) server["env"] = std::move(env);
  const nlohmann::json config = {{"mcpServers", {{std::string(kServerName), std::move(server)}}}};
  std::fprintf(out, "\nFor your assistant's MCP configuration file:\n%s\n", config.dump(2).c_str());
  if (token && token->source == auth::TokenSource::EnvironmentLogin)
    std::fprintf(out, "Your login came from the environment: put FODRIK_USERNAME and FODRIK_PASSWORD into "
                      "~/.fodrik-mcp/config so the assistant's server finds them too.\n");
  return report.allWell() ? 0 : 1;
}

}  // namespace fodrik::app
