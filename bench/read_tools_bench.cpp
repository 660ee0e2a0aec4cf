// Read tools over a realistic ten-year log (about 100 000 food entries), each
// called the way the server calls it: arguments as JSON, validated, decoded,
// run against the database the client downloaded, the result framed.
//
// FODRIK_BENCH_DB names a log database to use; otherwise one is generated
// with scripts/gen_log_db.py into a temporary directory. The weight-sources
// tools also run with a twenty-year scale CSV and, when FODRIK_HEALTH_EXPORT
// names one, the Health export beside the log, loaded before timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "applehealth/client.h"
#include "database/client.h"
#include "database/dates.h"
#include "fake_service/fake_service.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "renpho/client.h"
#include "server/server.h"

namespace {

using fodrik::handlers::Handler;
using fodrik::record::Json;
using fodrik::server::Tool;
namespace db = fodrik::database;

// Everything the benchmarks share: the served database, the client that
// downloaded it, the handler and its tools by name.
struct Env {
  std::string dir;
  fodrik::fake::FakeService service;
  std::shared_ptr<db::Client> client;
  std::unique_ptr<Handler> handler;
  std::map<std::string, Tool> tools;
  // The log with the scale CSV and the Health export (when given) beside it.
  std::unique_ptr<Handler> withSources;
  std::map<std::string, Tool> sourceTools;

  ~Env() {
    service.stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

bool setUp(Env& env) {
  char tmpl[] = "/tmp/fodrik-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  env.dir = tmpl;
  std::string path;
  if (const char* given = std::getenv("FODRIK_BENCH_DB"); given && *given) {
    path = given;
  } else {
    path = env.dir + "/log.db";
    const std::string cmd = "python3 " FODRIK_SOURCE_DIR "/scripts/gen_log_db.py " + path + " --years 10 >&2";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "generating the log database failed\n");
      return false;
    }
  }
  // The client keeps its copy under $HOME/.fodrik-mcp.
  ::setenv("HOME", env.dir.c_str(), 1);
  env.service.configure({{"gateway", {{"db_path", path}}}});
  if (env.service.start() < 0) return false;
  auto client = db::Client::New("bench-token", std::chrono::hours(12), nullptr, {}, {.gatewayUrl = env.service.url()});
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return false;
  }
  env.client = *client;
  if (auto first = env.client->GetData(); !first) {
    std::fprintf(stderr, "%s\n", first.error().message.c_str());
    return false;
  }
  env.handler = std::make_unique<Handler>(Handler{.db = env.client});

  // The tools exactly as start-up registers them.
  fodrik::server::Server srv({.name = "bench", .version = "0"});
  (void)fodrik::app::registerTools(srv, *env.handler);
  for (const auto& t : srv.tools()) env.tools.emplace(t.name, t);

  // Twenty years of mornings on the scale, a few skipped.
  const std::string csvPath = env.dir + "/renpho.csv";
  if (FILE* f = std::fopen(csvPath.c_str(), "w")) {
    std::fputs("No.,Date,Time,Weight(lb)\n", f);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    for (int i = 0; i < 20 * 365; ++i) {
      if (i % 9 == 4) continue;
      const std::chrono::year_month_day d{today - std::chrono::days(20 * 365 - 1 - i)};
      std::fprintf(f, "%d,%04d-%02u-%02u,07:%02d:00,%.1f\n", i + 1, static_cast<int>(d.year()),
                   static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), i % 60,
                   200 - i * 0.002 + (i % 5) * 0.3);
    }
    std::fclose(f);
  }
  env.withSources = std::make_unique<Handler>(Handler{.db = env.client});
  auto scale = fodrik::renpho::Client::New(csvPath, std::chrono::hours(1));
  if (!scale || !(*scale)->GetData()) {
    std::fprintf(stderr, "the scale CSV could not be read\n");
    return false;
  }
  env.withSources->renpho = *scale;
  if (const char* exportPath = std::getenv("FODRIK_HEALTH_EXPORT"); exportPath && *exportPath) {
    auto health = fodrik::applehealth::Client::New(exportPath, std::chrono::hours(1));
    if (!health) {
      std::fprintf(stderr, "%s\n", health.error().message.c_str());
      return false;
    }
    env.withSources->appleHealth = *health;
    if (auto loaded = env.withSources->appleHealth->GetData(); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
      return false;
    }
  }
  fodrik::server::Server other({.name = "bench", .version = "0"});
  (void)fodrik::app::registerTools(other, *env.withSources);
  for (const auto& t : other.tools()) env.sourceTools.emplace(t.name, t);
  return true;
}

// "YYYY-MM-DD" of today minus `days`.
std::string daysAgo(int days) {
  return fodrik::LocalDate(std::chrono::system_clock::now() - std::chrono::hours(24) * days);
}

// Also reports the slowest single call, for the worst case beside the median.
void callTool(benchmark::State& state, const Tool* tool, Json args) {
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration worst{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = tool->call(args, {});
    worst = std::max(worst, std::chrono::steady_clock::now() - start);
    if (out.status != fodrik::server::CallOutcome::Status::Result) {
      state.SkipWithError(out.text.c_str());
      break;
    }
    bytes = out.text.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
  state.counters["worst_call_us"] = std::chrono::duration<double, std::micro>(worst).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env env;
  if (!setUp(env)) return 1;

  // Realistic calls: the defaults most clients use, a common search term,
  // this week against last week, intake targets and a body profile.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_daily", Json::object()},
      {"get_weight", Json::object()},
      {"search_foods", {{"query", "chicken"}}},
      {"count_foods_by_date_meal", {{"pattern", "%Oat Milk%"}}},
      {"get_goals", Json::object()},
      {"get_weekly_summary", Json::object()},
      {"get_macro_breakdown", Json::object()},
      {"get_exercise_history", Json::object()},
      {"get_nutrition_comparison",
       {{"start_date_a", daysAgo(13)}, {"end_date_a", daysAgo(7)}, {"start_date_b", daysAgo(6)},
        {"end_date_b", daysAgo(0)}}},
      {"get_calorie_correlation", Json::object()},
      {"get_deficit_analysis", Json::object()},
      {"get_energy_balance", Json::object()},
      {"get_compliance_score", {{"calorie_target", 1900}, {"protein_target", 120}}},
      {"get_eating_window", Json::object()},
      {"get_tracking_accuracy", {{"age", 40}, {"sex", "male"}, {"activity_level", "moderate"}}},
      {"get_food_frequency", Json::object()},
      {"get_top_meals", Json::object()},
      {"get_top_meals", {{"limit", 100}}},
      {"get_meal_patterns", Json::object()},
      {"get_day_of_week_patterns", Json::object()},
      {"get_streaks", Json::object()},
      {"get_weight_sources", Json::object()},
      {"get_weight_sources", {{"days", 400}}},
      {"get_tdee_estimate", Json::object()},
      {"get_tdee_estimate", {{"days", 400}}},
  };
  std::set<std::string> seen;
  for (const auto& [name, args] : calls) {
    auto it = env.tools.find(name);
    if (it == env.tools.end()) {
      std::fprintf(stderr, "no tool %s\n", name.c_str());
      return 1;
    }
    // A tool's second call is told apart by its arguments.
    const std::string label = seen.insert(name).second ? name : name + " " + args.dump();
    benchmark::RegisterBenchmark(label.c_str(), callTool, &it->second, args)->Unit(benchmark::kMicrosecond);
  }
  // The same weight tools with every source there.
  const std::string sources = env.withSources->appleHealth ? " (log, scale CSV, Health export)" : " (log, scale CSV)";
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_weight_sources", Json::object()},
           {"get_weight_sources", {{"days", 400}}},
           {"get_tdee_estimate", Json::object()},
       }) {
    const std::string label = name + " " + args.dump() + sources;
    benchmark::RegisterBenchmark(label.c_str(), callTool, &env.sourceTools.at(name), args)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
