// Read tools over a realistic ten-year log (about 100 000 food entries), each
// called the way the server calls it: arguments as JSON, validated, decoded,
// run against the database the client downloaded, the result framed.
//
// FODRIK_BENCH_DB names a log database to use; otherwise one is generated
// with scripts/gen_log_db.py into a temporary directory.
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

#include "database/client.h"
#include "database/dates.h"
#include "fake_service/fake_service.h"
#include "handlers/handlers.h"
#include "main/tools.h"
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
