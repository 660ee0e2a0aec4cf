// The Apple Health tools through the framing, as a client sees them.
#include <gtest/gtest.h>

#include <map>

#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "server/server.h"
#include "support/scoped.h"

namespace fodrik::handlers {
namespace {

using namespace std::chrono_literals;
using record::Json;
using Status = server::CallOutcome::Status;
using applehealth::test::at;
using applehealth::test::doc;
using applehealth::test::rec;

// The order matters as much as the names: the first test compares this list with the order in
// which the server holds the tools, so a new tool goes at the place where it is registered. The
// test for a missing client walks the same list.
constexpr std::string_view kTools[] = {
    "get_body_composition", "get_body_composition_history", "get_body_composition_trend", "refresh_apple_health",
    "get_vitals",           "get_vitals_history",           "get_heart_rate_trend",       "get_blood_pressure_history",
    "get_vo2max_trend",     "get_sleep_history",            "get_activity_history",       "get_mobility_history",
    "get_daylight_history", "get_health_dashboard"};

// A test writes an export or leaves it out, calls serve() with a client or null, then goes through
// call(). Members initialise in declaration order, which the fixture relies on: dir has to exist
// before home and path take their values from it.
class Tools : public ::testing::Test {
 protected:
  // Registers every tool exactly as start-up does, in registration order.
  void serve(std::shared_ptr<applehealth::Client> client) {
    // The clock captures the fixture, not a time, so the handler reads `now` afresh whenever it
    // asks.
    handler = Handler{.appleHealth = std::move(client), .clock = [this] { return now; }};
    // Each serve() builds a new server, so a second call within a test starts from an empty
    // registry instead of registering the same names twice.
    server = std::make_unique<server::Server>(server::Options{.name = "test", .version = "0"});
    ASSERT_TRUE(app::registerTools(*server, handler));
  }
  // An unknown name throws instead of returning null. GoogleTest turns the exception into a
  // failure that carries the name, so callers need no check of their own.
  const server::Tool& tool(std::string_view name) {
    for (const auto& t : server->tools())
      if (t.name == name) return t;
    throw std::runtime_error("no tool " + std::string(name));
  }
  // Leaving out args sends an empty object, which is how the tests express a missing `days`.
  server::CallOutcome call(std::string_view name, const Json& args = Json::object()) {
    return tool(name).call(args, server::CallContext{});
  }
  // Every call makes another client over the same path, sharing nothing with the previous one in
  // memory. That is what lets a test act out a restart.
  std::shared_ptr<applehealth::Client> client() { return *applehealth::Client::New(path, 1h, [this] { return now; }); }

  // Dates in the answers are compared as text, so the time zone must not come from the machine
  // running the tests.
  testing::ScopedEnv tz{"TZ", "UTC"};
  testing::TempDir dir;
  testing::ScopedEnv home{"HOME", dir.path()};  // snapshots land in the temporary directory
  // Only the name is made here. Until a test writes the file there is no export, which the load
  // failure test depends on.
  std::string path = dir.path() + "/export.xml";
  // A window of 30 days back from here starts on 2024-03-01, and one of 7 days on 2024-03-24; the
  // expected dates below follow from this value.
  TimePoint now = at("2024-03-31 12:00:00 +0000");
  Handler handler;
  std::unique_ptr<server::Server> server;
};

TEST_F(Tools, RegisteredInCatalogueOrderWithTheirSchemas) {
  serve(nullptr);
  std::vector<std::string_view> names;
  // Tools outside kTools are skipped, so others may be registered in between. A missing tool, or
  // two that swapped places, still makes the lists differ.
  for (const auto& t : server->tools())
    if (std::find(std::begin(kTools), std::end(kTools), t.name) != std::end(kTools)) names.push_back(t.name);
  EXPECT_EQ(names, std::vector<std::string_view>(std::begin(kTools), std::end(kTools)));
  EXPECT_EQ(tool("get_blood_pressure_history").inputSchema,
            Json::parse(R"j({"type":"object","additionalProperties":false,"properties":{"days":{"type":"integer",
              "description":"Number of days of blood pressure history (default 90)","default":90}}})j"));
  EXPECT_EQ(tool("get_health_dashboard").inputSchema, Json::parse(R"({"type":"object","additionalProperties":false})"));
  EXPECT_EQ(tool("refresh_apple_health").outputSchema["required"], Json::parse(R"(["status","message"])"));
}

TEST_F(Tools, EveryToolNeedsTheClient) {
  // Registration succeeds with a null client. Its absence shows only when a tool is called, as a
  // ToolError outcome with a text and not as an exception.
  serve(nullptr);
  for (const auto name : kTools) {
    SCOPED_TRACE(name);
    const auto out = call(name);
    EXPECT_EQ(out.status, Status::ToolError);
    EXPECT_EQ(out.text, "Apple Health client not initialized. Please set APPLE_HEALTH_EXPORT_PATH environment variable");
  }
}

TEST_F(Tools, LoadFailuresCarryTheirChain) {
  // No export exists yet, and creating the client succeeds all the same: the file is first missed
  // when a tool needs the data.
  serve(client());
  const std::string missing = "export file not found at " + path + " - please export your Apple Health data first";
  EXPECT_EQ(call("get_vitals").text, "failed to load Apple Health data: " + missing);
  EXPECT_EQ(call("refresh_apple_health").text, "failed to refresh Apple Health data: " + missing);
  // The same client now finds a file that is not a valid export. The error has to change from
  // missing to unparsable, so the earlier failure must not be remembered.
  applehealth::test::writeFile(path, "<Export/>");
  const auto bad = call("get_health_dashboard");
  EXPECT_EQ(bad.status, Status::ToolError);
  // Only the prefix is compared, because the rest is the XML parser's own wording.
  EXPECT_TRUE(bad.text.starts_with("failed to load Apple Health data: parsing export: decoding XML: ")) << bad.text;
}

TEST_F(Tools, AnswersFromTheExport) {
  applehealth::test::writeFile(path, doc(rec("BodyMass", "180", "2024-03-30 08:00:00 +0000", "", "Scale")));
  serve(client());
  EXPECT_EQ(call("refresh_apple_health").text,
            R"({"message":"Apple Health data refreshed successfully","status":"success"})");
  // A negative count falls back to the default of 30, which gives 2024-03-01 as the start and 30
  // in the `days` field.
  const auto trend = call("get_body_composition_trend", {{"days", -3}});
  ASSERT_EQ(trend.status, Status::Result) << trend.text;
  // A weight that did not change leaves the change out.
  EXPECT_EQ(Json::parse(trend.text), Json::parse(R"({"start_date":"2024-03-01","end_date":"2024-03-31","days":30,
    "start_weight_lbs":180,"end_weight_lbs":180,"avg_weight_lbs":180})"));
  // The export holds one weight and nothing else. The VO2 max trend and the sleep history treat
  // that as an error, while the vitals history below succeeds with a count of 0 and an empty list.
  EXPECT_EQ(call("get_vo2max_trend").text, "failed to get VO2 max trend: no VO2 max data found in the specified range");
  EXPECT_EQ(call("get_sleep_history").text, "failed to get sleep history: no sleep data found");
  const auto history = call("get_vitals_history", {{"days", 7}});
  EXPECT_EQ(history.text, R"({"count":0,"end_date":"2024-03-31","entries":[],"start_date":"2024-03-24"})");
}

TEST_F(Tools, EveryToolReportsMassesInPoundsAndBodyFatInPercent) {
  // An export from a phone set to kilograms.
  applehealth::test::writeFile(
      path, doc(rec("BodyMass", "80", "2024-03-20 08:00:00 +0000", "", "Phone", "kg") +
                rec("LeanBodyMass", "60", "2024-03-20 08:00:00 +0000", "", "Phone", "kg") +
                rec("BodyMass", "81", "2024-03-30 08:00:00 +0000", "", "Phone", "kg") +
                rec("LeanBodyMass", "60.5", "2024-03-30 08:00:00 +0000", "", "Phone", "kg") +
                rec("BodyFatPercentage", "0.2", "2024-03-30 08:00:00 +0000", "", "Phone", "%")));
  serve(client());
  // Pounds in a kilogram, about 2.20462, so 80 kg becomes 176.37 lb.
  constexpr double kLb = 1 / 0.45359237;
  auto result = [&](std::string_view name) {
    // A non-fatal check is used because the lambda returns a value, and GoogleTest's ASSERT macros
    // need a function returning void.
    const auto out = call(name);
    EXPECT_EQ(out.status, Status::Result) << out.text;
    return Json::parse(out.text);
  };
  const auto latest = result("get_body_composition");
  // The later of the two weighings, 81 kg on 30 March, is the one that counts as latest.
  EXPECT_DOUBLE_EQ(latest["weight_lbs"].get<double>(), 81 * kLb);
  EXPECT_DOUBLE_EQ(latest["lean_body_mass_lbs"].get<double>(), 60.5 * kLb);
  // The record stores a fraction, 0.2, although its unit is "%"; the tool reports 20.
  EXPECT_EQ(latest["body_fat_percent"], 20);
  const auto history = result("get_body_composition_history");
  ASSERT_EQ(history["count"], 2);
  // Entries run from newest to oldest, so index 1 is 20 March with its 80 kg and 60 kg.
  EXPECT_DOUBLE_EQ(history["entries"][1]["weight_lbs"].get<double>(), 80 * kLb);
  EXPECT_DOUBLE_EQ(history["entries"][1]["lean_body_mass_lbs"].get<double>(), 60 * kLb);
  // A literal figure checks the conversion independently of kLb, which the other expectations
  // share.
  EXPECT_NEAR(history["entries"][1]["weight_lbs"].get<double>(), 176.37, 0.005);
  const auto trend = result("get_body_composition_trend");
  EXPECT_DOUBLE_EQ(trend["start_weight_lbs"].get<double>(), 80 * kLb);
  EXPECT_DOUBLE_EQ(trend["end_weight_lbs"].get<double>(), 81 * kLb);
  // Going from 80 to 81 kg is a change of one kilogram, hence kLb itself. Differences and averages
  // get a tolerance because they are computed from values already rounded.
  EXPECT_NEAR(trend["weight_change_lbs"].get<double>(), kLb, 1e-9);
  EXPECT_NEAR(trend["avg_weight_lbs"].get<double>(), 80.5 * kLb, 1e-9);
  EXPECT_DOUBLE_EQ(trend["start_lean_mass_lbs"].get<double>(), 60 * kLb);
  EXPECT_DOUBLE_EQ(trend["end_lean_mass_lbs"].get<double>(), 60.5 * kLb);
  EXPECT_NEAR(trend["lean_mass_change_lbs"].get<double>(), 0.5 * kLb, 1e-9);
  EXPECT_NEAR(trend["avg_lean_mass_lbs"].get<double>(), 60.25 * kLb, 1e-9);
  const auto dashboard = result("get_health_dashboard");
  EXPECT_DOUBLE_EQ(dashboard["weight_lbs"].get<double>(), 81 * kLb);
  EXPECT_DOUBLE_EQ(dashboard["lean_mass_lbs"].get<double>(), 60.5 * kLb);
  EXPECT_DOUBLE_EQ(dashboard["body_fat_pct"].get<double>(), 20);
  EXPECT_EQ(dashboard["weight_date"], "2024-03-30");

  // A restart answers from the snapshot, which keeps the records as written:
  // the same units come out.
  const std::string_view kBodyTools[] = {"get_body_composition", "get_body_composition_history",
                                         "get_body_composition_trend", "get_health_dashboard"};
  std::vector<std::string> first;
  for (const auto name : kBodyTools) first.push_back(call(name).text);
  serve(client());
  // Without this check the comparison below would also pass if the second client had simply parsed
  // the XML again.
  ASSERT_TRUE((*handler.appleHealth->GetData())->mapped());
  for (std::size_t i = 0; i < std::size(kBodyTools); ++i)
    EXPECT_EQ(call(kBodyTools[i]).text, first[i]) << kBodyTools[i];
}

// Every tool with `days` applies the default its description states to a
// missing, zero or negative value. The export holds data 10 and 60 days back,
// so the two defaults (30 and 90) give different answers beyond the dates.
TEST_F(Tools, DaysDefaultsAsDescribed) {
  std::string records;
  // Counted back from 31 March these are 10 and 60 days, since February 2024 has 29. The first
  // lies inside both windows and the second only inside the one of 90 days.
  for (const std::string day : {"2024-03-21", "2024-01-31"}) {
    const std::string at = day + " 08:00:00 +0000";
    records += rec("BodyMass", day == "2024-03-21" ? "180" : "190", at) + rec("RestingHeartRate", "55", at) +
               rec("BloodPressureSystolic", "120", at) + rec("BloodPressureDiastolic", "80", at) +
               rec("VO2Max", day == "2024-03-21" ? "42" : "40", at) + rec("StepCount", "5000", at) +
               rec("WalkingSpeed", "3", at, "", "Watch", "mi/hr") + rec("TimeInDaylight", "45", at);
  }
  // Sleep needs intervals, not single moments: two nights in bed from 23:00 to 07:00, ending on
  // the same two days as the other records.
  records += rec("HKCategoryTypeIdentifierSleepAnalysis", "HKCategoryValueSleepAnalysisInBed",
                 "2024-03-20 23:00:00 +0000", "2024-03-21 07:00:00 +0000") +
             rec("HKCategoryTypeIdentifierSleepAnalysis", "HKCategoryValueSleepAnalysisInBed",
                 "2024-01-30 23:00:00 +0000", "2024-01-31 07:00:00 +0000");
  applehealth::test::writeFile(path, doc(records));
  serve(client());

  struct Case {
    std::string_view tool;
    int stated;  // the default the description gives
    int other;   // the other default, whose answer must differ
  };
  constexpr Case kCases[] = {
      {"get_body_composition_history", 30, 90}, {"get_body_composition_trend", 30, 90},
      {"get_vitals_history", 30, 90},           {"get_heart_rate_trend", 30, 90},
      {"get_blood_pressure_history", 90, 30},   {"get_vo2max_trend", 90, 30},
      {"get_sleep_history", 30, 90},            {"get_activity_history", 30, 90},
      {"get_mobility_history", 30, 90},         {"get_daylight_history", 30, 90},
  };
  // The answer without the fields that name the window, which differ whatever the data.
  auto data = [](const std::string& text) {
    // The end date can stay, being the same for both windows. Erasing a key that an answer lacks
    // does nothing, so one lambda serves all the tools.
    auto j = Json::parse(text);
    j.erase("start_date");
    j.erase("days");
    return j;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    const auto stated = call(c.tool, {{"days", c.stated}});
    ASSERT_EQ(stated.status, Status::Result) << stated.text;
    for (const auto& args : {Json::object(), Json{{"days", 0}}, Json{{"days", -5}}}) {
      SCOPED_TRACE(args.dump());
      const auto out = call(c.tool, args);
      EXPECT_EQ(out.status, Status::Result);
      // The whole text is compared, dates included, so the fallback must produce the same window
      // as asking for the stated default outright.
      EXPECT_EQ(out.text, stated.text);
    }
    const auto other = call(c.tool, {{"days", c.other}});
    ASSERT_EQ(other.status, Status::Result) << other.text;
    // This guards the checks above: a tool that ignored `days` altogether would pass them, but
    // would give the same data for 30 and 90.
    EXPECT_NE(data(other.text), data(stated.text));
  }
}

}  // namespace
}  // namespace fodrik::handlers
