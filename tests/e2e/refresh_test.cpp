/*
 * Runs the server binary against the test service and checks how the log database gets from the
 * gateway to the client. Apart from the test that closes input at once, each one writes a
 * database, configures the service, starts the process and sends initialize before it calls a
 * tool. Closing stdin then has to end the process with code 0. A good download lands in a cache
 * file under the home directory, and a failed one comes back as a tool result with isError, not as
 * a protocol error.
 */
#include <gmock/gmock.h>

#include "e2e/e2e.h"
#include "main/tools.h"

namespace fodrik::e2e {
namespace {

TEST_F(E2E, RefreshDatabaseDownloadsAndReportsFailuresAsToolErrors) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  service.configure({{"gateway", {{"db_path", dbPath}, {"token", "tok"}}}});
  auto p = start({{"FODRIK_TOKEN", "tok"}});
  initialize(*p);

  json ok = call(*p, 1, "refresh_database");
  ASSERT_FALSE(ok.contains("isError")) << ok.dump();
  EXPECT_EQ(ok["structuredContent"]["success"], true);
  EXPECT_EQ(ok["structuredContent"]["message"], "Database cache refreshed successfully");
  // The text part repeats the structured result as serialised JSON, so the two have to agree field
  // for field.
  EXPECT_EQ(ok["content"][0]["text"], ok["structuredContent"].dump());
  EXPECT_EQ(service.count("/user/database"), 1);
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.fodrik-mcp/cache.db"));

  service.configure({{"gateway", {{"status", 500}}}});
  // The same process asks again with a good copy already cached: the failure is still reported,
  // not hidden behind the old file.
  json failed = call(*p, 2, "refresh_database");
  EXPECT_EQ(failed, json::parse(R"({"content":[{"type":"text","text":)"
                                R"("failed to refresh database: fetching database: unexpected status: 500"}],"isError":true})"));

  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  // The token never reaches the log.
  EXPECT_EQ(p->stderrText().find("tok\n"), std::string::npos);
}

TEST_F(E2E, UnreadableReloginReplyIsAToolError) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  // The gateway refuses the start-up token, so the download logs in again, and
  // the account host answers with a number no double holds.
  service.configure({{"gateway", {{"db_path", dbPath}, {"token", "fake-access-token-1"}}},
                     {"account", {{"token_body", R"({"access_token":"a","expires_in":1e400})"}}}});
  auto p = start({{"FODRIK_TOKEN", "stale-token"}, {"FODRIK_USERNAME", "demo@example.com"},
                  {"FODRIK_PASSWORD", "demo-password"}});
  initialize(*p);
  json failed = call(*p, 1, "refresh_database");
  EXPECT_EQ(failed["isError"], true) << failed.dump();
  // Thirty-three bytes come before 1e400 in the token body, and a double ends near 1.8e308, so the
  // number is refused at the place where it begins.
  EXPECT_THAT(failed["content"][0]["text"].get<std::string>(),
              ::testing::HasSubstr("parsing response: invalid JSON at byte 33: number out of range"));
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(E2E, EndsCleanlyWhenInputClosesAtOnce) {
  // No initialize is sent either: end of input alone has to stop the server.
  auto p = start({{"FODRIK_TOKEN", "tok"}});
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(service.requests().size(), 0u);  // nothing is fetched at start-up
}

}  // namespace
}  // namespace fodrik::e2e

namespace fodrik::e2e {
namespace {

TEST_F(E2E, ListsTheLogToolsSortedAndAnswersFromTheDownloadedLog) {
  ASSERT_TRUE(dbtest::writeLogDatabase(
      dbPath, "INSERT INTO Goals (Name, Value) VALUES ('calorieOverride', '1900'), ('plan', 'Lose 1 lb/week');"));
  service.configure({{"gateway", {{"db_path", dbPath}}}});
  auto p = start({{"FODRIK_TOKEN", "tok"}});
  initialize(*p);
  p->send(request(1, "tools/list"));
  json tools = p->readJson()["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names.size(), app::toolCount() - app::toolCount("insights"));  // all but the opt-in ones
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "add_food_entry");

  json goals = call(*p, 2, "get_goals");
  // The value is stored as the text '1900' and has to come out as a number.
  EXPECT_EQ(goals["structuredContent"]["calorie_budget"], 1900);
  EXPECT_EQ(goals["structuredContent"]["plan"], "Lose 1 lb/week");
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

}  // namespace
}  // namespace fodrik::e2e
