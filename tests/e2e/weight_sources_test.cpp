// The weight priority reaches the weight tools from the process's settings,
// and a wrong one stops start-up.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "database/dates.h"
#include "database/fixture.h"
#include "e2e/e2e.h"

namespace fodrik::e2e {
namespace {

using ::testing::HasSubstr;

// The two sources disagree about today on purpose, so the winning value tells which one was put
// first: 181 comes from the log, 180 from the scale.
TEST_F(E2E, WeightPriorityOrdersTheSourcesOfEveryDay) {
  // Today the log says 181 and the scale 180.
  const std::int64_t today = database::Today(std::chrono::system_clock::now());
  ASSERT_TRUE(dbtest::writeLogDatabase(
      dbPath, "INSERT INTO RecordedWeights (Date, Weight, LastUpdated) VALUES (" + std::to_string(today) + ", 181, 0);"));
  service.configure({{"gateway", {{"db_path", dbPath}, {"token", "tok"}}}});
  const std::string csv = home.path() + "/renpho.csv";
  // Dated today like the log row; readings on different days would give two entries and nothing to
  // reconcile.
  std::ofstream(csv) << "No.,Date,Time,Weight(lb)\n1," << LocalDate(std::chrono::system_clock::now())
                     << ",07:00:00,180\n";

  // The log is named first, ahead of the scale, so 181 must win.
  auto p = start({{"FODRIK_TOKEN", "tok"}, {"FODRIK_TOOLS", "insights"}, {"RENPHO_CSV_PATH", csv},
                  {"FODRIK_WEIGHT_PRIORITY", "log,scale,health"}});
  initialize(*p);
  const json r = call(*p, 1, "get_weight_sources", {{"days", 3}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  const json& got = r["structuredContent"];
  EXPECT_EQ(got["priority"], json({"log", "scale", "health"}));
  // Both readings of the day are merged into one entry, although the window spans three days.
  ASSERT_EQ(got["entries"].size(), 1u) << got.dump();
  EXPECT_EQ(got["entries"][0]["reconciled_from"], "log");
  EXPECT_EQ(got["entries"][0]["reconciled_lbs"], 181);
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);

  std::string out, err;
  // Two of the three sources are named. The incomplete list is refused with status 1, not filled
  // up with a default.
  EXPECT_EQ(run({}, &out, &err, {{"FODRIK_TOKEN", "tok"}, {"FODRIK_WEIGHT_PRIORITY", "scale,log"}}), 1);
  EXPECT_THAT(err, HasSubstr("FODRIK_WEIGHT_PRIORITY: too few sources: expected scale, health and log, each once, "
                             "in the order to prefer\n"));
}

}  // namespace
}  // namespace fodrik::e2e
