#include <gmock/gmock.h>

#include <fstream>

#include "e2e/e2e.h"

namespace fodrik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Startup : public E2E {
 protected:
  std::string accountDir() { return home.path() + "/.fodrik-mcp"; }

  void writeFile(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(accountDir());
    std::ofstream(accountDir() + "/" + name) << text;
  }

  // A token file whose access token expires `inSeconds` from now.
  void saveToken(const std::string& access, long inSeconds) {
    const auto t = std::chrono::system_clock::now() + std::chrono::seconds(inSeconds);
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    writeFile("tokens.json", json{{"access_token", access}, {"refresh_token", "saved-refresh"},
                                  {"expires_at", buf}, {"created_at", buf}}.dump());
  }

  json savedTokens() {
    std::ifstream in(accountDir() + "/tokens.json");
    return json::parse(in, nullptr, false);
  }

  // Starts, downloads the log database through a tool call and ends.
  std::string runOnce(const std::map<std::string, std::string>& extra, int* status) {
    auto p = start(extra);
    initialize(*p);
    json r = call(*p, 1, "refresh_database");
    EXPECT_FALSE(r.contains("isError")) << r.dump() << p->stderrText();
    p->closeStdin();
    *status = p->wait();
    return p->stderrText();
  }
};

TEST_F(Startup, ValidSavedTokenNeedsNoServiceAtAll) {
  saveToken("saved-access", 3600);
  service.stop();  // nothing listens any more
  auto p = start({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_USERNAME", "u"}, {"FODRIK_PASSWORD", "secret-pw"}});
  initialize(*p);
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  EXPECT_THAT(log, HasSubstr("Checking for saved tokens...\n"));
  EXPECT_THAT(log, HasSubstr("Using saved token from ~/.fodrik-mcp/tokens.json\n"));
  EXPECT_THAT(log, Not(HasSubstr("saved-access")));
  EXPECT_THAT(log, Not(HasSubstr("secret-pw")));
}

TEST_F(Startup, ExpiredTokenIsRefreshedSavedAndUsed) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  saveToken("old-access", -60);
  service.configure({{"account", {{"access_token", "refreshed"}}},
                     {"gateway", {{"db_path", dbPath}, {"token", "refreshed-1"}}}});
  int status = -1;
  const std::string log = runOnce({}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Token expired, attempting refresh...\n"));
  EXPECT_THAT(log, HasSubstr("Token refreshed successfully\n"));
  EXPECT_EQ(savedTokens()["access_token"], "refreshed-1");
  EXPECT_EQ(service.count("/auth/token"), 1);
  EXPECT_EQ(service.count("/account/login"), 0);
}

TEST_F(Startup, FailedRefreshFallsBackToTheEnvironmentToken) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  saveToken("old-access", -60);
  service.configure({{"account", {{"refresh_status", 401}}}, {"gateway", {{"db_path", dbPath}, {"token", "env-token"}}}});
  int status = -1;
  const std::string log =
      runOnce({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_USERNAME", "u"}, {"FODRIK_PASSWORD", "p"}}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Token refresh failed: token refresh failed (status 401): "));
  EXPECT_THAT(log, HasSubstr("Using token from FODRIK_TOKEN environment variable (fallback)\n"));
  EXPECT_EQ(service.count("/account/login"), 0);
}

TEST_F(Startup, LogsInWithCredentialsFromTheConfigFileOnly) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  writeFile("config", "FODRIK_USERNAME = \"cfg@example.com\"\nFODRIK_PASSWORD='cfg-secret'\n");
  service.configure({{"account", {{"username", "cfg@example.com"}, {"password", "cfg-secret"}}},
                     {"gateway", {{"db_path", dbPath}, {"token", "fake-access-token-1"}}}});
  int status = -1;
  const std::string log = runOnce({{"FODRIK_USERNAME", "env-user"}}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Using credentials from ~/.fodrik-mcp/config\n"));
  EXPECT_THAT(log, HasSubstr("No saved tokens found: no saved tokens found (please login first)\n"));
  EXPECT_THAT(log, HasSubstr("Logging in with username/password...\n"));
  EXPECT_THAT(log, HasSubstr("Login successful!\n"));
  EXPECT_THAT(log, Not(HasSubstr("cfg-secret")));
  EXPECT_EQ(savedTokens()["access_token"], "fake-access-token-1");
}

TEST_F(Startup, NothingConfiguredEndsWithTheHelpText) {
  auto p = start();
  EXPECT_EQ(p->wait(), 1);
  const std::string log = p->stderrText();
  EXPECT_THAT(log, HasSubstr(" authentication required. Options:\n  1. Create config file at " + accountDir() +
                             "/config with:\n       FODRIK_USERNAME="));
  EXPECT_THAT(log, HasSubstr("\n       FODRIK_PASSWORD=your_password\n  2. Set environment variables FODRIK_USERNAME "
                             "and FODRIK_PASSWORD\n  3. Set environment variable FODRIK_TOKEN (direct token)\n"));
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Startup, RefusedDownloadLogsInAgainOnce) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  // The start-up token is refused by the gateway; the re-login's token is accepted.
  service.configure({{"gateway", {{"db_path", dbPath}, {"token", "fake-access-token-1"}}}});
  int status = -1;
  const std::string log = runOnce({{"FODRIK_TOKEN", "stale-token"}, {"FODRIK_USERNAME", "demo@example.com"},
                                   {"FODRIK_PASSWORD", "demo-password"}},
                                  &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Attempting re-authentication...\n"));
  EXPECT_THAT(log, HasSubstr("Re-authentication successful!\n"));
  EXPECT_EQ(service.count("/user/database"), 2);
  EXPECT_EQ(service.count("/account/login"), 1);
  EXPECT_EQ(savedTokens()["access_token"], "fake-access-token-1");
}

}  // namespace
}  // namespace fodrik::e2e
