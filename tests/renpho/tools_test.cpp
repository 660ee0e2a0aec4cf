// The scale tools as the server runs them: arguments validated and decoded,
// the handler's result framed, its error chain shown whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "handlers/renpho_readings.h"
#include "renpho/client.h"
#include "server/server.h"
#include "support/scoped.h"

namespace fodrik::handlers {
namespace {

using namespace std::chrono;
using record::Json;
using server::CallOutcome;
using ::testing::ElementsAre;

// Each test works on its own small export file, built around a clock it can move. A test calls
// serve() first, since server stays null until then, and then reaches the tools through call() or
// the two helpers over it, result() and toolError(), which differ in the status they expect.
class RenphoTools : public ::testing::Test {
 protected:
  // Both readings lie within 30 days of `now`: 30 days back from 20 March is 19 February, and the
  // older reading is from 1 March.
  void SetUp() override {
    std::ofstream(path) << "No.,Date,Time,Weight,BMI\n"
                           "1,2024-03-01,07:00:00,181.5,25\n"
                           "2,2024-03-19,07:30:00,180.0,24.8\n";
  }

  // Registers the tools on a Handler holding `client` (or none).
  void serve(std::shared_ptr<renpho::Client> client) {
    // The clock reads `now` through `this` at each call, so a test that assigns `now` after
    // serve() moves the time for the tools as well.
    handler = std::make_unique<Handler>(Handler{.renpho = std::move(client), .clock = [this] { return now; }});
    server = std::make_unique<server::Server>(server::Options{.name = "t", .version = "0"});
    ASSERT_TRUE(registerFamily(*server, renphoReadingsTools(), *handler));
  }

  // The hour is the age at which loaded readings go stale. The client shares the fixture's clock,
  // so adding hours(1) to `now` forces a new read of the file without any waiting.
  std::shared_ptr<renpho::Client> client() {
    auto c = renpho::Client::New(path, hours(1), [this] { return now; });
    EXPECT_TRUE(c) << c.error().message;
    return *c;
  }

  // Looks the tool up by name and runs it directly, with no transport between. A wrong name is
  // recorded as a test failure and gives a default outcome, so the test goes on to its other
  // checks.
  CallOutcome call(const std::string& name, Json args = Json::object()) {
    for (const auto& t : server->tools())
      if (t.name == name) return t.call(args, {});
    ADD_FAILURE() << "no tool " << name;
    return {};
  }

  // The last argument turns parse exceptions off: text that is not JSON gives a discarded value
  // here instead of throwing out of the helper.
  Json result(const std::string& name, Json args = Json::object()) {
    const CallOutcome out = call(name, std::move(args));
    EXPECT_EQ(out.status, CallOutcome::Status::Result) << out.text;
    return Json::parse(out.text, nullptr, false);
  }

  // Calls with no arguments, so a tool that takes `days` runs with its default of 30.
  std::string toolError(const std::string& name) {
    const CallOutcome out = call(name);
    EXPECT_EQ(out.status, CallOutcome::Status::ToolError) << out.text;
    return out.text;
  }

  // Dates and times in the export carry no zone. With TZ fixed to UTC they line up with `now`,
  // which is built from sys_days, whatever zone the machine is in.
  testing::ScopedEnv tz{"TZ", "UTC0"};
  testing::TempDir dir;
  // Built from dir, so it has to be declared after it: members are initialized in the order of
  // declaration.
  std::string path = dir.path() + "/renpho.csv";
  // Noon on 20 March 2024, 28.5 hours after the newer reading.
  TimePoint now = sys_days(2024y / 3 / 20) + hours(12);
  std::unique_ptr<Handler> handler;
  std::unique_ptr<server::Server> server;
};

// Runs without a client, which shows that registration and the schemas do not depend on one. The
// order is part of the check.
TEST_F(RenphoTools, RegisteredInCatalogueOrderWithTheirArguments) {
  serve(nullptr);
  std::vector<std::string> names;
  for (const auto& t : server->tools()) names.push_back(t.name);
  EXPECT_THAT(names, ElementsAre("get_renpho_latest", "get_renpho_history", "get_renpho_trends", "refresh_renpho"));
  const auto& tools = server->tools();
  EXPECT_EQ(tools[0].inputSchema, Json::parse(R"({"type":"object","additionalProperties":false})"));
  EXPECT_EQ(tools[1].inputSchema["properties"]["days"],
            Json::parse(R"j({"type":"integer","description":"Number of days of Renpho history (default 30)","default":30})j"));
  EXPECT_EQ(tools[2].inputSchema["properties"]["days"]["description"],
            "Number of days to analyze for trends (default 30)");
  // With no mandatory argument the key is absent altogether, not an empty list.
  EXPECT_FALSE(tools[2].inputSchema.contains("required"));
}

TEST_F(RenphoTools, WithoutAClientEveryToolSaysHowToSetOneUp) {
  serve(nullptr);
  for (const char* name : {"get_renpho_latest", "get_renpho_history", "get_renpho_trends", "refresh_renpho"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(toolError(name),
              "Renpho client not initialized. Please set RENPHO_CSV_PATH environment variable to your Renpho CSV "
              "export file");
  }
}

TEST_F(RenphoTools, ReadingsThroughTheFraming) {
  serve(client());
  const Json latest = result("get_renpho_latest");
  EXPECT_EQ(latest["date"], "2024-03-19");
  EXPECT_EQ(latest["time"], "07:30:00");
  // The file says 180.0; JSON numbers compare by value here, so the integer 180 matches it.
  EXPECT_EQ(latest["weight_lbs"], 180);
  EXPECT_EQ(latest["bmi"], 24.8);

  // Seven days back from 20 March is 13 March, which leaves out the reading of 1 March.
  const Json history = result("get_renpho_history", {{"days", 7}});
  EXPECT_EQ(history["count"], 1);
  EXPECT_EQ(history["start_date"], "2024-03-13");
  EXPECT_EQ(result("get_renpho_history")["count"], 2);  // 30 days by default

  // A negative count is taken as 30, so both readings are in range: 180.0 - 181.5 = -1.5.
  const Json trends = result("get_renpho_trends", {{"days", -3}});
  EXPECT_EQ(trends["days"], 30);
  EXPECT_EQ(trends["weight_change_lbs"], -1.5);
  EXPECT_EQ(trends["data_points"], 2);

  const Json refreshed = result("refresh_renpho");
  EXPECT_EQ(refreshed, Json::parse(R"({"count":2,"message":"Renpho data refreshed successfully","status":"success"})"));
}

TEST_F(RenphoTools, FailuresCarryTheirWholeChain) {
  serve(client());
  // 74 days after the newest reading. An empty window is an error for trends but a plain empty
  // list for history.
  now = sys_days(2024y / 6 / 1);
  EXPECT_EQ(toolError("get_renpho_trends"), "failed to get trends: no measurements found in the last 30 days");
  EXPECT_EQ(result("get_renpho_history")["entries"], Json::array());

  // A file of zero bytes refreshes without error to a count of 0; only asking for the latest
  // reading then fails.
  std::ofstream(path, std::ios::trunc) << "";
  EXPECT_EQ(result("refresh_renpho")["count"], 0);
  EXPECT_EQ(toolError("get_renpho_latest"), "failed to get latest reading: no measurements found");

  std::filesystem::remove(path);
  const std::string gone = "CSV file not found at " + path + " - please export your Renpho data first";
  EXPECT_EQ(toolError("refresh_renpho"), "failed to refresh Renpho data: " + gone);
  now += hours(1);  // the cached empty list is stale now
  EXPECT_EQ(toolError("get_renpho_history"), "failed to load Renpho data: " + gone);

  std::ofstream(path) << "No.,Date,Time,Weight\n1,2024-03-01,07:00,\"181\n";
  EXPECT_THAT(toolError("get_renpho_latest"),
              ::testing::StartsWith("failed to load Renpho data: parsing CSV: reading CSV: record on line 2; "));
}

// Both tools with `days` take a missing, zero or negative value as the 30 days
// their descriptions state; a reading 60 days back tells 30 from 90.
TEST_F(RenphoTools, DaysDefaultsAsDescribed) {
  // Replaces the file from SetUp before the client is made, so the client never sees the two-row
  // version.
  std::ofstream(path, std::ios::trunc) << "No.,Date,Time,Weight,BMI\n"
                                          "1,2024-01-20,07:00:00,185.0,25.5\n"
                                          "2,2024-03-01,07:00:00,181.5,25\n"
                                          "3,2024-03-19,07:30:00,180.0,24.8\n";
  serve(client());
  // Drops the two fields that differ with the requested window in any case, leaving only what was
  // computed from the readings.
  auto data = [](const std::string& text) {
    auto j = Json::parse(text);
    j.erase("start_date");
    j.erase("days");
    return j;
  };
  for (const char* name : {"get_renpho_history", "get_renpho_trends"}) {
    SCOPED_TRACE(name);
    const CallOutcome stated = call(name, {{"days", 30}});
    ASSERT_EQ(stated.status, CallOutcome::Status::Result) << stated.text;
    for (const auto& args : {Json::object(), Json{{"days", 0}}, Json{{"days", -5}}}) {
      SCOPED_TRACE(args.dump());
      const CallOutcome out = call(name, args);
      EXPECT_EQ(out.status, CallOutcome::Status::Result);
      // Compares the whole text, so the window the tool reports must also be that of 30 days, not
      // just the readings.
      EXPECT_EQ(out.text, stated.text);
    }
    // Without this check the equalities above would also hold for a tool that ignored `days`. 90
    // days take in the January reading and must change the data.
    const CallOutcome other = call(name, {{"days", 90}});
    ASSERT_EQ(other.status, CallOutcome::Status::Result) << other.text;
    EXPECT_NE(data(other.text), data(stated.text));
  }
}

}  // namespace
}  // namespace fodrik::handlers
