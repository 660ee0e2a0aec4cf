/*
 * Runs each part of the setup once and prints a verdict line for it, ending with a configuration
 * block to paste. Control runs straight down RunCheck: tools are registered on a scratch server to
 * learn their groups, settings are read against those groups, and the enabled tools decide whether
 * a login is needed. A resolved token then opens the log database, and the health and scale checks
 * follow whether or not the login worked. The steps share one Report, whose failure flag becomes
 * the exit code, so a failing part doesn't stop the later ones; only a failed tool registration
 * ends the run early.
 */
#include "main/check.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "applehealth/reader/health_data.h"
#include "auth/credentials.h"
#include "common/days.h"
#include "database/client.h"
#include "database/day_log.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/wiring.h"
#include "renpho/parser.h"
#include "server/server.h"

namespace fodrik::app {

namespace {

// Prints each verdict as it comes and remembers whether any was a failure. Only failed() sets the
// flag, so warnings and skipped parts leave the exit code at 0. The stream is borrowed and is not
// closed here.
class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void ok(std::string_view part, const std::string& what) { line(part, "ok", what, ""); }
  void skipped(std::string_view part, const std::string& what) { line(part, "--", what, ""); }
  void warned(std::string_view part, const std::string& what) { line(part, "warn", what, ""); }
  void failed(std::string_view part, const std::string& error, std::string_view fix) {
    failures_ = true;
    line(part, "FAILED", error, fix);
  }
  bool allWell() const { return !failures_; }

 private:
  void line(std::string_view part, std::string_view verdict, const std::string& what, std::string_view fix) {
    // The views need not end in a null, hence the explicit precisions. Padding to 13 and 6 plus
    // two spaces starts the text at column 21, which the 20 blanks and a space of the fix line
    // below match; change the widths together.
    std::fprintf(out_, "%-13.*s %-6.*s %s\n", static_cast<int>(part.size()), part.data(),
                 static_cast<int>(verdict.size()), verdict.data(), what.c_str());
    if (!fix.empty()) std::fprintf(out_, "%-20s fix: %.*s\n", "", static_cast<int>(fix.size()), fix.data());
    // Flushed per line so a verdict shows before the next slow step, and keeps its order against
    // the progress bar and log lines on stderr.
    std::fflush(out_);
  }

  std::FILE* out_;
  bool failures_ = false;
};

// A load's progress as a bar on a terminal; nothing otherwise.
applehealth::Client::Progress progressBar() {
  if (!::isatty(STDERR_FILENO)) return {};
  return [](std::uint64_t done, std::uint64_t total) {
    // An unknown or empty size would divide by zero below.
    if (total == 0) return;
    // Multiplies before dividing, since done / total in integers would be 0 until the end. With
    // done 30 and total 120 this gives 40 * 30 / 120 = 10 marks and 25 %.
    const int width = 40, filled = static_cast<int>(width * done / total);
    // The carriage return redraws the bar in place; the newline comes only at done == total, so
    // the next output starts on its own line. Shifting right by 20 turns bytes into units of
    // 1,048,576.
    std::fprintf(stderr, "\r[%-*s] %3d%% of %llu MB%s", width, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 static_cast<int>(100 * done / total), static_cast<unsigned long long>(total >> 20),
                 done == total ? "\n" : "");
  };
}

void checkAppleHealth(Report& report, applehealth::Client* health, const Settings& settings) {
  // A null client has two meanings, told apart by the path: none set is a skipped part, while a
  // set path without a client is a failure.
  if (!health) {
    if (settings.appleHealthExportPath.empty())
      report.skipped("apple health", "not configured (set APPLE_HEALTH_EXPORT_PATH for the Health tools)");
    else
      report.failed("apple health", "cannot use " + settings.appleHealthExportPath + " (see the warning above)",
                    "point APPLE_HEALTH_EXPORT_PATH at export.zip from the phone (or the export.xml in it)");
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
  const HealthSpan span = SpanOf(**data);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::string what = std::to_string(span.records) + " records of " + std::to_string(span.types) + " types the tools read";
  // Only first is tested before both ends are dereferenced, so SpanOf has to set the two together.
  if (span.first) what += ", " + applehealth::formatDay(*span.first) + " to " + applehealth::formatDay(*span.last);
  const std::string how = (*data)->mapped() ? " (opened from its snapshot in " : " (loaded in ";
  report.ok("apple health", what + how + std::to_string(ms) + " ms)");
}

void checkScale(Report& report, const ScaleClient& scale) {
  constexpr std::string_view kFix =
      "point RENPHO_CSV_PATH at the CSV file the scale app exports, readable by you (or unset it)";
  // Tested before the null client, so that a scale that is configured but unusable is reported as
  // a failure and not as unconfigured.
  if (!scale.unavailable.empty()) {
    report.failed("scale", scale.unavailable, kFix);
    return;
  }
  if (!scale.client) {
    report.skipped("scale", "not configured (set RENPHO_CSV_PATH, or put the export at ~/.fodrik-mcp/renpho.csv)");
    return;
  }
  // Read as the client reads it, counting the rows it would skip.
  std::size_t skipped = 0;
  auto rows = renpho::ParseCSV(scale.client->csvPath(), [&](std::string_view) { ++skipped; });
  if (!rows) {
    report.failed("scale", "parsing CSV: " + rows.error().message, kFix);
    return;
  }
  std::string what = std::to_string(rows->size()) + " readings";
  // The back row is printed as the start of the range and the front row as its end, which relies
  // on ParseCSV returning the newest reading first.
  if (!rows->empty()) what += ", " + ScaleDay(rows->back().date) + " to " + ScaleDay(rows->front().date);
  if (skipped) what += ", " + std::to_string(skipped) + " rows skipped (unreadable; see the server log)";
  report.ok("scale", what);
}

// What to do about a failed login, by its cause.
std::string loginFix(const std::string& error, const auth::Credentials& c) {
  const std::string where = c.fromConfig ? "in ~/.fodrik-mcp/config" : "in FODRIK_USERNAME and FODRIK_PASSWORD";
  // The cause is recognised by the wording of the error, so a change to these messages where they
  // are made must be matched here, or the advice falls through to the refused login at the end.
  if (error.starts_with("authentication required")) {
    // Comes before the config file's own gaps, because without HOME the ~ in that path leads
    // nowhere.
    if (c.homeUnset) return "set HOME, then put FODRIK_USERNAME and FODRIK_PASSWORD into ~/.fodrik-mcp/config";
    if (!c.configLacks.empty())
      return "~/.fodrik-mcp/config " + c.configLacks + ": add FODRIK_USERNAME=... and FODRIK_PASSWORD=... lines";
    return "put FODRIK_USERNAME and FODRIK_PASSWORD into ~/.fodrik-mcp/config (owner-only), or set FODRIK_TOKEN";
  }
  if (error.find("making request") != std::string::npos)
    return "the account host cannot be reached: check the network, a proxy, or FODRIK_ACCOUNT_URL";
  return "the service refused the login " + where + ": correct the username or password there";
}

// This binary's own path, for the client configuration block.
std::string selfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link can't be read, the bare server name stands in, which works as a command only when
  // it is on the PATH.
  return ec ? std::string(kServerName) : p.string();
}

}  // namespace

int RunCheck(std::FILE* out) {
  std::fprintf(out, "%s %s: checking the setup\n", kServerName.data(), kServerVersion.data());
  Report report(out);

  // Exists only to receive the registrations: they yield the groups used below and the total in
  // the final tools line.
  server::Server scratch({});
  auto groups = registerTools(scratch, handlers::Handler{});
  if (!groups) {
    report.failed("tools", groups.error().message, "report this as a bug");
    return 1;
  }
  // The same reading and checks as start-up, so check refuses what it refuses.
  const Settings settings = readSettings(processEnvironment(), *groups);
  for (const auto& w : settings.warnings) report.warned("config", w);
  for (const auto& e : settings.errors) report.failed("settings", e.message, e.fix);
  if (settings.errors.empty()) report.ok("settings", "the service's hosts, paths and FODRIK_TOOLS are valid");

  auto health = appleHealthClient(settings);
  auto scale = renphoClient(settings);
  auto enabled = selectTools(settings.tools, *groups, {.health = health != nullptr, .scale = scale.client != nullptr});
  // A selection that failed counts as needing a login, and the short-circuit keeps the empty
  // result from being dereferenced.
  const bool loginNeeded = !enabled || std::any_of(enabled->begin(), enabled->end(), needsLogin(*groups));

  std::optional<auth::ResolvedToken> token;
  if (!loginNeeded) {
    report.skipped("credentials", "not needed: FODRIK_TOOLS enables no log or editing tool");
  } else if (!settings.errors.empty()) {
    report.skipped("credentials", "not tried until the settings above are fixed");
  } else if (auto resolved = auth::ResolveAuthToken(settings.credentials, settings.account); !resolved) {
    report.failed("credentials", resolved.error().message, loginFix(resolved.error().message, settings.credentials));
  } else {
    // Set only on this path, so a token present below means that the settings passed and the login
    // resolved.
    token = *resolved;
    report.ok("credentials", "token from " + std::string(auth::describe(token->source)));
  }

  if (token) {
    auto clients = serviceClients(settings, std::make_shared<SharedToken>(token->token));
    if (!clients) {
      report.failed("log database", clients.error().message, "set HOME to your home directory, writable by you");
    } else {
      auto db = clients->db;
      auto opened = db->refresh();  // a download, not a copy an earlier run left
      // Folds a failed download and a failed read of the span into one Result, so a single branch
      // reports either.
      Result<database::LogSpan> span =
          opened ? database::GetLogSpan(**opened) : fail("failed to get database", opened.error());
      if (!span) {
        report.failed("log database", span.error().message,
                      "check the network and FODRIK_GATEWAY_URL; a refused download (401/403) means the "
                      "login is wrong or expired: fix it, then run check again");
      } else if (span->entries == 0) {
        report.ok("log database", "downloaded; no food entries yet");
      } else {
        report.ok("log database", std::to_string(span->entries) + " food entries from " + span->first + " to " +
                                      span->last);
      }
      (void)db->Close();
    }
  } else if (loginNeeded) {
    report.skipped("log database", "not tried without a login");
  }

  checkAppleHealth(report, health.get(), settings);
  checkScale(report, scale);

  if (enabled) {
    std::string names;
    for (const auto& n : *enabled) names += (names.empty() ? "" : ", ") + n;
    report.ok("tools", std::to_string(enabled->size()) + " of " + std::to_string(scratch.tools().size()) + ": " +
                           names);
  }

  // What an assistant's configuration file needs to start this server: the
  // settings in force here that passed the checks, never a secret (those
  // belong in the config file).
  nlohmann::json env = nlohmann::json::object();
  for (const auto& [name, value] : settings.forAssistant) env[name] = value;
  nlohmann::json server = {{"command", selfPath()}, {"args", nlohmann::json::array()}};
  if (!env.empty()) server["env"] = std::move(env);
  // The inner double braces make an object with one key: nlohmann::json reads a list of pairs that
  // each start with a string as an object, not an array.
  const nlohmann::json config = {{"mcpServers", {{std::string(kServerName), std::move(server)}}}};
  std::fprintf(out, "\nFor your assistant's MCP configuration file:\n%s\n", config.dump(2).c_str());
  if (token && token->source == auth::TokenSource::EnvironmentLogin)
    std::fprintf(out, "Your login came from the environment: put FODRIK_USERNAME and FODRIK_PASSWORD into "
                      "~/.fodrik-mcp/config so the assistant's server finds them too.\n");
  return report.allWell() ? 0 : 1;
}

}  // namespace fodrik::app
