// Every log read tool with a few argument sets each, on the read-tool fixture
// and on a generated two-year log, west and east of UTC with the clock fixed,
// compared byte for byte with the answers kept under tests/golden/read_tools/;
// the weight-sources tools on that log beside a generated Health export and
// scale CSV, under tests/golden/weight_sources/.
// The files pin what each tool answers today, ties and limits included, so a
// change meant to leave answers alone (a new index, a rewritten query) shows
// every answer it moves.
// FODRIK_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "applehealth/client.h"
#include "database/sqlite.h"
#include "handlers/read_tools_test.h"
#include "renpho/client.h"

namespace fodrik::handlers::readtest {
namespace {

struct Call {
  std::string_view tool;
  std::string_view args;
};

// Dates are calendar dates: their day numbers differ a day between the zones.
constexpr Call kCalls[] = {
    {"get_weight", "{}"},
    {"get_weight", R"({"days":3})"},
    {"get_weight", R"({"days":400})"},
    {"get_daily", "{}"},
    {"get_daily", R"({"date":"2024-03-12"})"},
    {"get_daily", R"({"date":"2024-03-11"})"},
    {"get_daily", R"({"date":"2023-07-04"})"},
    {"get_daily", R"({"date":"03/12/2024"})"},
    {"search_foods", R"({"query":"Oat"})"},
    {"search_foods", R"({"query":"oat","limit":3})"},
    {"search_foods", R"({"query":"Coffee","limit":7})"},
    {"search_foods", R"({"query":"chicken","limit":1000})"},
    {"search_foods", R"({"query":"e","limit":100})"},
    {"search_foods", R"({"query":"no such food"})"},
    {"get_goals", "{}"},
    {"count_foods_by_date_meal", R"({"pattern":"%Oat%"})"},
    {"count_foods_by_date_meal", R"({"pattern":"%oat milk%","start_date":"2023-12-01"})"},
    {"count_foods_by_date_meal", R"({"pattern":"Banana","start_date":"2022-01-01","end_date":"2023-01-31"})"},
    {"get_weekly_summary", "{}"},
    {"get_weekly_summary", R"({"weeks":12})"},
    {"get_weekly_summary", R"({"weeks":200})"},
    {"get_macro_breakdown", "{}"},
    {"get_macro_breakdown", R"({"start_date":"2023-01-01","end_date":"2023-12-31"})"},
    {"get_exercise_history", "{}"},
    {"get_exercise_history", R"({"days":365})"},
    {"get_nutrition_comparison", R"({"start_date_a":"2024-02-01","end_date_a":"2024-02-14",)"
                                 R"("start_date_b":"2024-02-15","end_date_b":"2024-03-15"})"},
    {"get_nutrition_comparison", R"({"start_date_a":"2022-06-01","end_date_a":"2023-05-31",)"
                                 R"("start_date_b":"2023-06-01","end_date_b":"2024-03-15"})"},
    {"get_calorie_correlation", "{}"},
    {"get_calorie_correlation", R"({"days":365})"},
    {"get_deficit_analysis", "{}"},
    {"get_deficit_analysis", R"({"days":90})"},
    {"get_eating_window", "{}"},
    {"get_eating_window", R"({"days":365})"},
    {"get_compliance_score", "{}"},
    {"get_compliance_score", R"({"calorie_target":1900,"protein_target":120})"},
    {"get_compliance_score", R"({"days":365,"calorie_target":2000,"tolerance":0.2})"},
    {"get_energy_balance", "{}"},
    {"get_energy_balance", R"({"days":365})"},
    {"get_tracking_accuracy", "{}"},
    {"get_tracking_accuracy", R"({"age":40,"sex":"male","activity_level":"moderate"})"},
    {"get_tracking_accuracy", R"({"days":90,"age":35,"sex":"female"})"},
    {"get_streaks", "{}"},
    {"get_meal_patterns", "{}"},
    {"get_meal_patterns", R"({"days":365})"},
    {"get_top_meals", "{}"},
    {"get_top_meals", R"({"limit":3})"},
    {"get_top_meals", R"({"limit":100})"},
    {"get_food_frequency", "{}"},
    {"get_food_frequency", R"({"days":365,"limit":100})"},
    {"get_food_frequency", R"({"days":3650,"limit":5})"},
    {"get_day_of_week_patterns", "{}"},
    {"get_day_of_week_patterns", R"({"weeks":52})"},
    // A fresh copy, indexed again, answers as the first did.
    {"refresh_database", "{}"},
    {"get_top_meals", R"({"limit":3})"},
    {"search_foods", R"({"query":"e","limit":100})"},
};

// The weight-sources tools: short and long windows, the defaults, one with
// too little intake for an estimate.
constexpr Call kWeightCalls[] = {
    {"get_weight_sources", "{}"},
    {"get_weight_sources", R"({"days":14})"},
    {"get_weight_sources", R"({"days":400})"},
    {"get_tdee_estimate", "{}"},
    {"get_tdee_estimate", R"({"days":10})"},
    {"get_tdee_estimate", R"({"days":120})"},
};

std::string_view statusName(Status s) {
  switch (s) {
    case Status::Result: return "result";
    case Status::ToolError: return "tool error";
    case Status::InvalidArguments: return "invalid arguments";
    case Status::RpcError: return "rpc error";
  }
  return "?";
}

// Every call's header line, outcome and text, in order.
std::string answers(Served& log, std::span<const Call> calls = kCalls) {
  std::string out;
  for (const auto& c : calls) {
    const auto got = log.call(std::string(c.tool), std::string(c.args));
    out.append("== ").append(c.tool).append(" ").append(c.args).append("\n");
    out.append(statusName(got.status));
    if (got.status == Status::RpcError) out.append(" ").append(std::to_string(got.code));
    out.append("\n").append(got.text).append("\n");
  }
  return out;
}

// The call whose answer first differs, with both lines.
std::string firstDifference(const std::string& golden, const std::string& served) {
  std::istringstream a(golden), b(served);
  std::string la, lb, call = "(before the first call)";
  for (;;) {
    const bool moreA = static_cast<bool>(std::getline(a, la)), moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) return "(in line endings only)";
    if (!moreA || !moreB || la != lb)
      return "in " + call + "\n  file:   " + (moreA ? la : "(end)").substr(0, 600) +
             "\n  served: " + (moreB ? lb : "(end)").substr(0, 600);
    if (la.starts_with("== ")) call = la.substr(3);
  }
}

void expectGolden(const std::string& name, const std::string& served, std::string_view folder = "read_tools") {
  const std::string path = FODRIK_SOURCE_DIR "/tests/golden/" + std::string(folder) + "/" + name + ".txt";
  if (const char* update = std::getenv("FODRIK_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << served;
    return;
  }
  const std::string golden = readFile(path);
  EXPECT_TRUE(golden == served) << "The answers differ from " << path << " " << firstDifference(golden, served)
                                << "\nIf the change is meant, run this test with FODRIK_UPDATE_GOLDEN=1 and review "
                                   "the diff.";
}

// Two years of generated log ending on day kToday (2024-03-15), a tenth of
// its food entries stored out of date order (so a query that adds them up in
// another order shows in the last digits), the same
// file for the same seed; made once per test run.
const std::string& generatedLog() {
  static fodrik::testing::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.path() + "/generated.db";
    const std::string cmd = "python3 " FODRIK_SOURCE_DIR "/scripts/gen_log_db.py " + p +
                            " --years 2 --seed 7 --end-date 2024-03-15 --late 0.1 >/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return p;
  }();
  return path;
}

class GoldenAnswersTest : public ReadToolsTest {
 protected:
  std::string zone() const { return GetParam() == std::string_view(kWest) ? "west" : "east"; }
};

TEST_P(GoldenAnswersTest, Fixture) { expectGolden("fixture_" + zone(), answers(log())); }

TEST_P(GoldenAnswersTest, GeneratedLog) {
  const std::string& path = generatedLog();
  ASSERT_FALSE(path.empty()) << "scripts/gen_log_db.py failed";
  expectGolden("generated_" + zone(), answers(*serveFile(path)));
}

// A copy the indexes could not go into (here a view holds one's name) answers
// the same: the queries that take another way when indexed fall back to it.
TEST_P(GoldenAnswersTest, GeneratedLogWithoutIndexes) {
  const std::string& path = generatedLog();
  ASSERT_FALSE(path.empty()) << "scripts/gen_log_db.py failed";
  static fodrik::testing::TempDir dir;
  const std::string unindexed = dir.path() + "/unindexed-" + zone() + ".db";
  std::filesystem::copy_file(path, unindexed, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(database::ExecOnFile(unindexed, "CREATE VIEW fodrik_food_entry AS SELECT 1"));
  expectGolden("generated_" + zone(), answers(*serveFile(unindexed)));
}

// A generated Health export of 120 days in the test's zone and a scale CSV
// of as many mornings (some skipped), both ending on the generated log's last
// day, so the three sources overlap and disagree as real ones do.
Handler generatedHealthAndScale(const std::string& dir, const Clock& clock) {
  namespace ah = applehealth;
  Handler h;
  const std::string xml = dir + "/export.xml";
  const std::string cmd = "python3 " FODRIK_SOURCE_DIR "/scripts/gen_health_export.py " + xml +
                          " --days 120 --seed 7 --end-date 2024-03-15 >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "scripts/gen_health_export.py failed";
  h.appleHealth = std::make_shared<ah::Client>(xml, std::chrono::hours(1), clock);
  std::string csv = "No.,Date,Time,Weight(lb)\n";
  const LocalDay last = *database::ParseDate("2024-03-15");
  for (int i = 0; i < 120; ++i) {
    if (i % 7 == 3) continue;
    char row[96];
    std::snprintf(row, sizeof row, "%d,%s,06:%02d:00,%.1f\n", i + 1,
                  FormatDate(last - std::chrono::days(119 - i)).c_str(), i % 60, 187.5 - i * 0.06 + (i % 5) * 0.3);
    csv += row;
  }
  std::ofstream(dir + "/renpho.csv", std::ios::binary) << csv;
  auto scale = renpho::Client::New(dir + "/renpho.csv", std::chrono::hours(1), clock);
  EXPECT_TRUE(scale) << scale.error().message;
  if (scale) h.renpho = *scale;
  return h;
}

TEST_P(GoldenAnswersTest, WeightSourcesOnGeneratedData) {
  const std::string& path = generatedLog();
  ASSERT_FALSE(path.empty()) << "scripts/gen_log_db.py failed";
  fodrik::testing::TempDir dir;
  auto served = serveFile(path);
  served->attach(generatedHealthAndScale(dir.path(), [this] { return now; }));
  expectGolden("generated_" + zone(), answers(*served, kWeightCalls), "weight_sources");
}

INSTANTIATE_TEST_SUITE_P(Zones, GoldenAnswersTest, ::testing::Values(kWest, kEast),
                         [](const auto& info) { return info.index == 0 ? "West" : "East"; });

}  // namespace
}  // namespace fodrik::handlers::readtest
