// The command line and the tool profiles, through the real binary.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "e2e/e2e.h"
#include "main/tools.h"

namespace fodrik::e2e {
namespace {

using ::testing::HasSubstr;

class CommandLine : public E2E {
 protected:
  // The tools a server started with FODRIK_TOOLS=`list` lists.
  std::vector<std::string> listed(const std::string& list, const std::map<std::string, std::string>& more = {}) {
    auto extra = more;
    extra["FODRIK_TOKEN"] = "t";
    extra["FODRIK_TOOLS"] = list;
    auto p = start(extra);
    initialize(*p);
    p->send(request(1, "tools/list"));
    const json answer = p->readJson();
    std::vector<std::string> names;
    for (const auto& t : answer["result"]["tools"]) names.push_back(t["name"]);
    p->closeStdin();
    EXPECT_EQ(p->wait(), 0) << p->stderrText();
    return names;
  }
};

TEST_F(CommandLine, VersionHelpAndBadOptionsNeitherServeNorTouchAnything) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a piece of stdout, or "" when stdout stays empty
    const char* err;  // likewise for stderr
  };
  const Case cases[] = {
      {{"--version"}, 0, "fodrik-mcp 1.0.0\n", ""},
      {{"--help"}, 0, "usage: fodrik-mcp", ""},
      {{"check", "--help"}, 0, "usage: fodrik-mcp", ""},
      {{"--bogus"}, 2, "", "fodrik-mcp: unknown option: --bogus\nusage: fodrik-mcp"},
      {{"--version", "extra"}, 2, "", "unknown option: extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out, err;
    EXPECT_EQ(run(c.args, &out, &err, {{"FODRIK_USERNAME", "u"}, {"FODRIK_PASSWORD", "p"}}), c.status);
    if (*c.out) EXPECT_THAT(out, HasSubstr(c.out)); else EXPECT_EQ(out, "");
    if (*c.err) EXPECT_THAT(err, HasSubstr(c.err)); else EXPECT_EQ(err, "");
  }
  EXPECT_TRUE(service.requests().empty()) << "no login was tried";
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.fodrik-mcp"));

  // The help names every setting and every file of the account directory.
  std::string out, err;
  ASSERT_EQ(run({"--help"}, &out, &err), 0);
  const std::string healthLine = "health (" + std::to_string(app::toolCount("health")) + "):";
  for (const std::string& word : {"FODRIK_USERNAME", "FODRIK_PASSWORD", "FODRIK_TOKEN", "FODRIK_DEVICE_ID",
                           "FODRIK_ACCOUNT_URL", "FODRIK_GATEWAY_URL", "FODRIK_WEB_URL", "APPLE_HEALTH_EXPORT_PATH",
                           "RENPHO_CSV_PATH", "FODRIK_TOOLS", "~/.fodrik-mcp/", "config", "tokens.json",
                           "device.json", "cache.db", "deleted.json", "renpho.csv", healthLine.c_str(),
                           "get_renpho_trends"})
    EXPECT_THAT(out, HasSubstr(word));
}

TEST_F(CommandLine, ProfilesChooseTheListedTools) {
  struct Case {
    std::string list;
    std::size_t count;
  };
  const std::size_t all = app::toolCount(), log = app::toolCount("log"), edit = app::toolCount("edit"),
                    health = app::toolCount("health"), scale = app::toolCount("scale"),
                    insights = app::toolCount("insights");
  // Unset, the list holds every tool but the opt-in insights.
  const std::size_t standard = all - insights;
  const Case cases[] = {
      {"", standard},
      {"all", all},
      {"log", log},
      {"edit", edit},
      {"health", health},
      {"scale", scale},
      {"insights", insights},
      {"read-only", standard - edit},
      {"auto", log + edit + insights},  // neither export is configured here; the insights read the log
      {" log , -get_goals,get_vitals ", log},
      {"-refresh_database", standard - 1},
      {"health,scale,-health", scale},
      {"LOG", log},
      {"Read_Only", standard - edit},
      {"readonly", standard - edit},
      {"Health, -GET_VITALS", health - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(listed(c.list).size(), c.count);
  }
  const auto readOnly = listed("read-only");
  for (const char* edit : {"add_food_entry", "update_food_entry", "bulk_add_food_entries", "delete_food_entry",
                           "bulk_delete_food_entries", "search_remote_foods"})
    EXPECT_EQ(std::count(readOnly.begin(), readOnly.end(), edit), 0) << edit;

  // "auto" adds the Health tools for a configured export and the scale tools
  // for a CSV that is there.
  std::ofstream(home.path() + "/scale.csv") << "Date,Weight\n";
  EXPECT_EQ(listed("auto", {{"APPLE_HEALTH_EXPORT_PATH", home.path() + "/missing.xml"},
                            {"RENPHO_CSV_PATH", home.path() + "/scale.csv"}})
                .size(),
            all);
  EXPECT_EQ(listed("auto", {{"RENPHO_CSV_PATH", home.path() + "/none.csv"}}).size(), log + edit + insights);
}

TEST_F(CommandLine, ADisabledToolIsUnknownAndABadListStopsStartUp) {
  auto p = start({{"FODRIK_TOKEN", "t"}, {"FODRIK_TOOLS", "log"}});
  initialize(*p);
  const json r = call(*p, 1, "add_food_entry", json::object());
  EXPECT_EQ(r["error"]["message"], "unknown tool \"add_food_entry\"") << r;
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);

  struct Case {
    const char* list;
    const char* message;
  };
  const Case cases[] = {
      {"log,nope", "FODRIK_TOOLS: unknown tool or profile \"nope\" (profiles: all, auto, edit, health, insights, log, "
                   "read-only, scale; "},
      {"get_dialy", "FODRIK_TOOLS: unknown tool or profile \"get_dialy\"; did you mean get_daily? (profiles: "},
      {"helth,-x", "unknown tool or profile \"helth\"; did you mean health?"},
      {"-all", "FODRIK_TOOLS enables no tool: \"-all\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::string out, err;
    EXPECT_EQ(run({}, &out, &err, {{"FODRIK_TOKEN", "t"}, {"FODRIK_TOOLS", c.list}}), 1);
    EXPECT_THAT(err, HasSubstr(c.message));
    EXPECT_LT(err.size(), 400u) << "a short error, not every tool's name";
    EXPECT_EQ(out, "");
  }
  EXPECT_TRUE(service.requests().empty());
}

// `check` tries each configured part and says which work; the exit status
// says whether all do. No secret is ever printed.
TEST_F(CommandLine, CheckReportsEveryPart) {
  const std::string food =
      "INSERT INTO FoodLogEntries (Date, MealType, Quantity, MeasureName, Calories, Deleted) VALUES "
      "(8400, 0, 1, 'g', 10, 0), (8474, 1, 1, 'g', 20, 0), (8500, 1, 1, 'g', 20, 1);";
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath, food));
  service.configure({{"gateway", {{"db_path", dbPath}}}});
  const std::map<std::string, std::string> login{{"FODRIK_USERNAME", "demo@example.com"},
                                                 {"FODRIK_PASSWORD", "demo-password"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(login.begin(), login.end());
    return extra;
  };

  std::string out, err;
  ASSERT_EQ(run({"check"}, &out, &err, with({})), 0) << out << err;
  EXPECT_THAT(out, HasSubstr("credentials   ok     token from login with FODRIK_USERNAME and FODRIK_PASSWORD\n"));
  EXPECT_THAT(out, HasSubstr("log database  ok     2 food entries from 2024-01-01 to 2024-03-15\n"));
  EXPECT_THAT(out, HasSubstr("apple health  --     not configured"));
  EXPECT_THAT(out, HasSubstr("scale         --     not configured"));

  // Both exports, one scale row unreadable.
  const std::string exportPath = home.path() + "/export.xml", csvPath = home.path() + "/scale.csv";
  std::ofstream(exportPath) << R"(<?xml version="1.0" encoding="UTF-8"?>
<HealthData locale="en_US">
 <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Scale" unit="lb" startDate="2024-03-01 08:00:00 -0800" endDate="2024-03-01 08:00:00 -0800" value="180"/>
 <Record type="HKQuantityTypeIdentifierStepCount" sourceName="Phone" unit="count" startDate="2024-03-05 08:00:00 -0800" endDate="2024-03-05 09:00:00 -0800" value="900"/>
</HealthData>
)";
  std::ofstream(csvPath) << "No.,Date,Time,Weight(lb)\n1,2024-03-02,07:00:00,181 lb\n2,2024-03-09,07:00:00,180 lb\n"
                            "3,someday,07:00,179 lb\n";
  const auto exports = with({{"APPLE_HEALTH_EXPORT_PATH", exportPath}, {"RENPHO_CSV_PATH", csvPath}});
  ASSERT_EQ(run({"check"}, &out, &err, exports), 0) << out << err;
  EXPECT_THAT(out, HasSubstr("apple health  ok     2 records of 2 types the tools read, 2024-03-01 to 2024-03-05 "
                             "(loaded in "));
  EXPECT_THAT(out, HasSubstr("scale         ok     2 readings, 2024-03-02 to 2024-03-09, 1 rows skipped"));
  EXPECT_THAT(out, HasSubstr("\"APPLE_HEALTH_EXPORT_PATH\": \"" + exportPath + "\""));
  const std::string all = std::to_string(app::toolCount());
  const std::string standard = std::to_string(app::toolCount() - app::toolCount("insights"));
  EXPECT_THAT(out, HasSubstr("tools         ok     " + standard + " of " + all + ": add_food_entry, "));
  EXPECT_THAT(out, HasSubstr("\"command\": \"" + std::string(FODRIK_MCP_PATH) + "\""));
  // The next run opens the snapshot the first one left.
  ASSERT_EQ(run({"check"}, &out, &err, exports), 0) << out << err;
  EXPECT_THAT(out, HasSubstr("apple health  ok     2 records of 2 types the tools read, 2024-03-01 to 2024-03-05 "
                             "(opened from its snapshot in "));
  // The next run finds the saved token.
  ASSERT_EQ(run({"check"}, &out, &err, with({})), 0) << out << err;
  EXPECT_THAT(out, HasSubstr("credentials   ok     token from saved token\n"));

  struct Case {
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Case cases[] = {
      {{{"HOME", home.path() + "/elsewhere"}}, "credentials   FAILED authentication required."},
      {with({{"FODRIK_GATEWAY_URL", "http://127.0.0.1:1"}}), "log database  FAILED failed to get database: "},
      {with({{"FODRIK_TOOLS", "get_goal"}}),
       "settings      FAILED FODRIK_TOOLS: unknown tool or profile \"get_goal\"; did you mean get_goals?"},
      {with({{"APPLE_HEALTH_EXPORT_PATH", home.path()}}),
       "apple health  FAILED failed to load Apple Health data: parsing export: opening file: "},
      {with({{"RENPHO_CSV_PATH", home.path() + "/missing.csv"}}),
       "scale         FAILED Renpho CSV not found at " + home.path() + "/missing.csv\n"},
      {with({{"RENPHO_CSV_PATH", home.path()}}), "scale         FAILED parsing CSV: opening file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run({"check"}, &out, &err, c.env), 1);
    EXPECT_THAT(out, HasSubstr(c.line));
    EXPECT_THAT(out, HasSubstr(" fix: "));
    EXPECT_THAT(out + err, ::testing::Not(HasSubstr("demo-password")));
  }
  EXPECT_THAT(out, ::testing::Not(HasSubstr("\"FODRIK_TOOLS\"")));
}

// check refuses exactly what start-up refuses, names the setting to change,
// and never prints a secret or copies a refused setting into its block.
TEST_F(CommandLine, CheckAndStartUpAgreeOnBadUrls) {
  struct Case {
    const char* setting;
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"FODRIK_WEB_URL", "http://example.com", "FODRIK_WEB_URL: refusing plain http to non-loopback host"},
      {"FODRIK_ACCOUNT_URL", "https://user:SECRET@account.example.com", "FODRIK_ACCOUNT_URL: URL with user info"},
      {"FODRIK_GATEWAY_URL", "https://api.example.com/?apikey=SECRET", "FODRIK_GATEWAY_URL: unsupported URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::map<std::string, std::string> env{{c.setting, c.url}, {"FODRIK_TOKEN", "t"}};
    std::string out, err;
    EXPECT_EQ(run({"check"}, &out, &err, env), 1);
    EXPECT_THAT(out, HasSubstr("settings      FAILED " + std::string(c.error)));
    EXPECT_THAT(out, HasSubstr("fix: set " + std::string(c.setting) + " to an https:// URL"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("\"" + std::string(c.setting) + "\"")));
    EXPECT_THAT(out + err, ::testing::Not(HasSubstr("SECRET")));

    EXPECT_EQ(run({}, &out, &err, env), 1);
    EXPECT_THAT(err, HasSubstr(c.error));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("SECRET")));
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace fodrik::e2e
