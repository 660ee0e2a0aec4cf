// Every argument whose schema shows a "default", of every tool: left out, it
// answers as that default given outright. The log, a Health export and a
// scale CSV all hold data inside and outside the default windows, so a
// window that fell back to zero days would answer differently.
#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "handlers/read_tools_test.h"
#include "renpho/client.h"

namespace fodrik::handlers::readtest {
namespace {

// The other arguments a tool with a default needs.
const std::map<std::string, Json> kRequired = {
    {"search_foods", {{"query", "Oat"}}},
    {"search_remote_foods", {{"query", "Oat"}}},
    {"get_compliance_score", {{"calorie_target", 2000}}},
    {"get_chart", {{"metric", "calories"}}},
};

// A Health export and a scale CSV with readings 1, 45 and 80 days before today.
Handler healthAndScale(const std::string& dir, const Clock& clock) {
  namespace ah = applehealth;
  std::string records, csv = "No.,Date,Time,Weight(lb),BMI,Body Fat(%)\n";
  int n = 0;
  for (int back : {1, 45, 80}) {
    const std::string date = day(-back), at = date + " 07:00:00 +0000", until = date + " 07:30:00 +0000";
    const std::string v = std::to_string(70 + back % 7);
    for (const char* type : {"BodyMass", "BodyFatPercentage", "RestingHeartRate", "HeartRate", "VO2Max",
                             "BloodPressureSystolic", "BloodPressureDiastolic", "StepCount", "WalkingSpeed",
                             "TimeInDaylight"})
      records += ah::test::rec(type, v, at, until);
    records += ah::test::rec("HKCategoryTypeIdentifierSleepAnalysis", "HKCategoryValueSleepAnalysisAsleepCore",
                             day(-back - 1) + " 23:00:00 +0000", at);
    csv += std::to_string(++n) + "," + date + ",07:00:00," + v + ".5 lb,24.1,21.5%\n";
  }
  ah::test::writeFile(dir + "/export.xml", ah::test::doc(records));
  ah::test::writeFile(dir + "/renpho.csv", csv);
  Handler h;
  h.appleHealth = std::make_shared<ah::Client>(dir + "/export.xml", std::chrono::hours(1), clock);
  auto scale = renpho::Client::New(dir + "/renpho.csv", std::chrono::hours(1), clock);
  EXPECT_TRUE(scale) << scale.error().message;
  if (scale) h.renpho = *scale;
  return h;
}

TEST_P(ReadToolsTest, LeftOutArgumentsAnswerAsTheirSchemaDefault) {
  dbtest::TempDir dir;
  log().attach(healthAndScale(dir.path(), [this] { return now; }));
  int checked = 0;
  for (const auto& [name, tool] : log().tools()) {
    const Json props = tool.inputSchema.value("properties", Json::object());
    const Json base = kRequired.contains(name) ? kRequired.at(name) : Json::object();
    for (const auto& [key, schema] : props.items()) {
      if (!schema.contains("default")) continue;
      SCOPED_TRACE(name + " " + key);
      for (const auto& required : tool.inputSchema.value("required", Json::array()))
        ASSERT_TRUE(base.contains(required)) << "kRequired lacks " << required << " of " << name;
      Json stated = base;
      stated[key] = schema["default"];
      const auto given = log().call(name, stated.dump()), left = log().call(name, base.dump());
      EXPECT_EQ(left.status, given.status);
      EXPECT_EQ(left.text, given.text);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace fodrik::handlers::readtest
