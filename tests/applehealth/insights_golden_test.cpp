// The Health insights tools with a few argument sets each, on an export made
// by scripts/gen_health_export.py, west and east of UTC with the clock fixed,
// compared byte for byte with the answers kept under tests/golden/insights/.
// FODRIK_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "server/server.h"
#include "support/files.h"
#include "support/scoped.h"

namespace fodrik::handlers {
namespace {

using namespace std::chrono_literals;
using Status = server::CallOutcome::Status;

// One tool call. The argument text is parsed for the call and also copied into the answer's
// heading, so a change in its spacing alone changes the golden files.
struct Call {
  std::string_view tool;
  std::string_view args;
};

// The answers are stored in this order. Calls that cannot be met, such as the misspelt hart_rate,
// are included so that their error texts are held fixed too.
constexpr Call kCalls[] = {
    {"list_health_metrics", "{}"},
    {"get_health_metric", R"({"metric":"step_count"})"},
    {"get_health_metric", R"({"metric":"heart_rate","period":"week"})"},
    {"get_health_metric", R"({"metric":"body_mass","days":60,"period":"week"})"},
    {"get_health_metric", R"({"metric":"body_fat_percentage","days":14})"},
    {"get_health_metric", R"({"metric":"HKQuantityTypeIdentifierOxygenSaturation","days":7,"statistic":"min"})"},
    {"get_health_metric", R"({"metric":"active_energy_burned","days":60,"period":"month"})"},
    {"get_health_metric", R"({"metric":"distance_walking_running","days":7,"statistic":"max"})"},
    {"get_health_metric", R"({"metric":"hart_rate"})"},
    {"get_health_metric", R"({"metric":"heart_rate","days":500})"},
    {"get_workouts", "{}"},
    {"get_workouts", R"({"type":"run"})"},
    {"get_workouts", R"({"days":60,"type":"Walking"})"},
    {"get_workouts", R"({"days":7,"type":"swim"})"},
};

// The name also picks the golden file and the test's suffix, so it must be unique and made of
// letters, digits or underscores.
struct Zone {
  const char* name;
  const char* tz;
  const char* now;  // noon of the export's last day
};
// The rules are spelled out in POSIX form, and each now carries the offset in force on 15 March
// 2024. The western zone changed its clocks on the second Sunday, 10 March, so it is at -0700; the
// eastern one changes on the last Sunday, 31 March, so it is still at +0100.
constexpr Zone kZones[] = {{"west", "PST8PDT,M3.2.0,M11.1.0", "2024-03-15 12:00:00 -0700"},
                           {"east", "CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-15 12:00:00 +0100"}};

class InsightsGolden : public ::testing::TestWithParam<Zone> {};

TEST_P(InsightsGolden, GeneratedExport) {
  const Zone& zone = GetParam();
  // Set before the generator starts and before any tool runs, so the child process and the code
  // under test see the same zone.
  fodrik::testing::ScopedEnv tz{"TZ", zone.tz};
  fodrik::testing::TempDir dir;
  fodrik::testing::ScopedEnv home{"HOME", dir.path()};
  const std::string path = dir.path() + "/export.xml";
  // The fixed seed and end date make the export repeatable; without them the golden answers could
  // not match. Only standard output is discarded, so the script's errors still show.
  const std::string cmd = "python3 " FODRIK_SOURCE_DIR "/scripts/gen_health_export.py " + path +
                          " --days 60 --seed 7 --end-date 2024-03-15 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  const TimePoint now = applehealth::test::at(zone.now);
  // The client and the handler get the same frozen time, so the cache's age and the tools' windows
  // agree.
  auto client = applehealth::Client::New(path, 1h, [now] { return now; });
  ASSERT_TRUE(client);
  Handler handler{.appleHealth = *client, .clock = [now] { return now; }};
  server::Server srv({.name = "test", .version = "0"});
  auto groups = app::registerTools(srv, handler);
  ASSERT_TRUE(groups);
  std::set<std::string> insights(groups->profiles.at("insights").begin(), groups->profiles.at("insights").end());
  // What the reader keeps follows from the tools in the insights profile. It is set before the
  // first call below, so the first load already holds the types and workouts those tools need.
  handler.appleHealth->SetKeep(app::HealthKeep(insights));

  std::string served;
  for (const auto& c : kCalls) {
    const server::Tool* tool = nullptr;
    for (const auto& t : srv.tools())
      if (t.name == c.tool) tool = &t;
    ASSERT_NE(tool, nullptr) << c.tool;
    // Calls the tool directly with parsed arguments, so the comparison covers its status and text
    // without any transport framing.
    const auto out = tool->call(record::Json::parse(std::string(c.args)), server::CallContext{});
    served.append("== ").append(c.tool).append(" ").append(c.args).append("\n");
    served.append(out.status == Status::Result ? "result" : out.status == Status::ToolError ? "tool error" : "rpc error");
    served.append("\n").append(out.text).append("\n");
  }

  const std::string golden = FODRIK_SOURCE_DIR "/tests/golden/insights/health_" + std::string(zone.name) + ".txt";
  // Any value other than 1 still compares. When rewriting, the test returns here and passes
  // without checking anything.
  if (const char* update = std::getenv("FODRIK_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(golden, std::ios::binary) << served;
    return;
  }
  const std::string kept = fodrik::testing::readFile(golden);
  std::istringstream a(kept), b(served);
  std::string la, lb, call;
  while (true) {
    // Both streams advance on each turn, whatever the other does, so the lines stay paired and an
    // answer that ends early fails instead of passing as a prefix.
    const bool moreA = static_cast<bool>(std::getline(a, la)), moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) break;
    // Remembers the latest heading, so a difference deep inside a long answer is reported with the
    // call it belongs to.
    if (la.starts_with("== ")) call = la;
    ASSERT_TRUE(moreA && moreB && la == lb)
        << "The answers differ from " << golden << " in " << call << "\n  file:   " << la.substr(0, 600)
        << "\n  served: " << lb.substr(0, 600)
        << "\nIf the change is meant, run this test with FODRIK_UPDATE_GOLDEN=1 and review the diff.";
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, InsightsGolden, ::testing::ValuesIn(kZones),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fodrik::handlers
