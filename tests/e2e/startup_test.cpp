/*
 * Checks which login the server picks at start-up (a saved token, a refreshed one, an environment
 * token, or a username and password) and how it behaves when none works. A test puts files and
 * fake service settings in place, starts the process and drives it with tool calls. It then closes
 * stdin, waits for the exit and judges the log, the saved token file and the requests the fake
 * service recorded. Passwords and tokens planted in the set-up double as markers that must not
 * turn up in output.
 */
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
    // Tests start without this directory, and opening the stream would not create it.
    std::filesystem::create_directories(accountDir());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // process starts.
    std::ofstream(accountDir() + "/" + name) << text;
  }

  // A token file whose access token expires `inSeconds` from now.
  void saveToken(const std::string& access, long inSeconds) {
    // A negative offset gives a token that has already expired: -60 means one minute ago.
    const auto t = std::chrono::system_clock::now() + std::chrono::seconds(inSeconds);
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    // The trailing Z promises UTC, hence gmtime rather than local time. The result takes 20
    // characters and a terminator, which fits the buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    writeFile("tokens.json", json{{"access_token", access}, {"refresh_token", "saved-refresh"},
                                  {"expires_at", buf}, {"created_at", buf}}.dump());
  }

  // A one-record Apple Health export; returns its path.
  std::string writeExport() {
    // Kept outside the account directory, so a test can wipe that directory and still have its
    // health data.
    const std::string path = home.path() + "/export.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<HealthData locale="en_US">
 <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Scale" unit="lb" startDate="2024-03-01 08:00:00 -0800" endDate="2024-03-01 08:00:00 -0800" value="180"/>
</HealthData>
)";
    return path;
  }

  json savedTokens() {
    std::ifstream in(accountDir() + "/tokens.json");
    // With exceptions off, a missing or malformed file gives a discarded value here instead of
    // throwing.
    return json::parse(in, nullptr, false);
  }

  // Starts, downloads the log database through a tool call and ends.
  std::string runOnce(const std::map<std::string, std::string>& extra, int* status) {
    auto p = start(extra);
    initialize(*p);
    // The download needs an accepted token, so its success shows that the login under test really
    // works and is not merely logged.
    json r = call(*p, 1, "refresh_database");
    EXPECT_FALSE(r.contains("isError")) << r.dump() << p->stderrText();
    p->closeStdin();
    *status = p->wait();
    // Read after the process has ended, so that the log also holds its last lines.
    return p->stderrText();
  }
};

TEST_F(Startup, ValidSavedTokenNeedsNoServiceAtAll) {
  // An hour of validity left, so no refresh is due.
  saveToken("saved-access", 3600);
  service.stop();  // nothing listens any more
  // The environment offers a token and a login as well; the log must show that the saved token is
  // preferred to both.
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
  // The fake account host appends its request count to the stem, so the first refresh yields
  // "refreshed-1". The gateway is set to that value, which ties the download to the new token and
  // not to "old-access".
  service.configure({{"account", {{"access_token", "refreshed"}}},
                     {"gateway", {{"db_path", dbPath}, {"token", "refreshed-1"}}}});
  int status = -1;
  const std::string log = runOnce({}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Token expired, attempting refresh...\n"));
  EXPECT_THAT(log, HasSubstr("Token refreshed successfully\n"));
  EXPECT_EQ(savedTokens()["access_token"], "refreshed-1");
  EXPECT_EQ(service.count("/auth/token"), 1);
  // A refresh that worked must not be followed by a password login.
  EXPECT_EQ(service.count("/account/login"), 0);
}

TEST_F(Startup, FailedRefreshFallsBackToTheEnvironmentToken) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  saveToken("old-access", -60);
  // The forced 401 makes the refresh fail although the saved refresh token is present.
  service.configure({{"account", {{"refresh_status", 401}}}, {"gateway", {{"db_path", dbPath}, {"token", "env-token"}}}});
  int status = -1;
  const std::string log =
      runOnce({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_USERNAME", "u"}, {"FODRIK_PASSWORD", "p"}}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Token refresh failed: token refresh failed (status 401): "));
  EXPECT_THAT(log, HasSubstr("Using token from FODRIK_TOKEN environment variable (fallback)\n"));
  // Username and password are set too, so a count of zero shows that the environment token is
  // tried before them.
  EXPECT_EQ(service.count("/account/login"), 0);
}

TEST_F(Startup, LogsInWithCredentialsFromTheConfigFileOnly) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  // Spaces around the equals sign and both kinds of quotes must be stripped: the account host
  // compares the bare values and would answer 401 otherwise.
  writeFile("config", "FODRIK_USERNAME = \"cfg@example.com\"\nFODRIK_PASSWORD='cfg-secret'\n");
  service.configure({{"account", {{"username", "cfg@example.com"}, {"password", "cfg-secret"}}},
                     {"gateway", {{"db_path", dbPath}, {"token", "fake-access-token-1"}}}});
  int status = -1;
  // The environment has a username but no password. The pair must come whole from the config file,
  // since "env-user" with the file's password would be refused.
  const std::string log = runOnce({{"FODRIK_USERNAME", "env-user"}}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(log, HasSubstr("Using credentials from ~/.fodrik-mcp/config\n"));
  EXPECT_THAT(log, HasSubstr("No saved tokens found: no saved tokens found (please login first)\n"));
  EXPECT_THAT(log, HasSubstr("Logging in with username/password...\n"));
  EXPECT_THAT(log, HasSubstr("Login successful!\n"));
  EXPECT_THAT(log, Not(HasSubstr("cfg-secret")));
  EXPECT_EQ(savedTokens()["access_token"], "fake-access-token-1");
}

// Without a working login the server still serves: every log and editing
// tool says why and what to do, the other tools answer as usual, and a
// fixed config file takes effect on a later call without a restart.
TEST_F(Startup, ServesWithoutALoginAndRecoversWhenItIsFixed) {
  ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
  service.configure({{"gateway", {{"db_path", dbPath}}}});
  const std::string exportPath = writeExport();
  const std::string advice =
      "\nRun `fodrik-mcp check` in a terminal to see what to fix; the server tries the login again on a later call.";
  // Connecting to this port is expected to fail, so this case ends before any HTTP status is
  // received.
  const std::string down = "http://127.0.0.1:1";
  struct Case {
    std::string name;
    std::string config;  // the config file at start-up; none when empty
    std::map<std::string, std::string> env;
    std::string error;  // the start of the log tools' answer
  };
  // Each error is only a prefix, because the rest of the text varies. The three cases fail at
  // different stages: nothing to log in with, a login answered with 401, and a host that cannot be
  // reached.
  const Case cases[] = {
      {"no credentials", "", {}, "authentication required. Options:\n  1. Create config file at " + accountDir()},
      {"wrong password",
       "FODRIK_USERNAME=demo@example.com\nFODRIK_PASSWORD=wrong-SECRET\n",
       {},
       "login failed: authentication failed (status 401): "},
      {"host down",
       "",
       {{"FODRIK_USERNAME", "demo@example.com"}, {"FODRIK_PASSWORD", "demo-SECRET"}, {"FODRIK_ACCOUNT_URL", down}},
       "login failed: making request: Post \"" + down + "/account/login\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tokens saved when the previous case recovered would otherwise log this one in.
    std::filesystem::remove_all(accountDir());
    if (!c.config.empty()) writeFile("config", c.config);
    auto env = c.env;
    env["APPLE_HEALTH_EXPORT_PATH"] = exportPath;
    // No wait between login attempts, so the call made right after the fix below already tries
    // again.
    env["FODRIK_TEST_LOGIN_RETRY_MS"] = "0";
    auto p = start(env);
    initialize(*p);
    for (const char* tool : {"get_goals", "add_food_entry"}) {
      // Both tools get the same arguments; with preview set, the add call is not meant to change
      // the log even if it got through.
      const json r = call(*p, 1, tool, json{{"food_name", "x"}, {"preview", true}});
      ASSERT_TRUE(r.value("isError", false)) << r.dump();
      const std::string text = r["content"][0]["text"];
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      EXPECT_TRUE(text.ends_with(advice)) << text;
      // The bad passwords contain this word in capitals, so one search covers both of them.
      EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    }
    // Health data comes from the export file, so this tool has to answer while the login is still
    // broken.
    const json health = call(*p, 2, "get_body_composition");
    EXPECT_FALSE(health.contains("isError")) << health.dump();

    // The login is fixed in the config file while the server runs.
    writeFile("config", "FODRIK_USERNAME=demo@example.com\nFODRIK_PASSWORD=demo-password\n");
    // Only the "host down" case sets this variable. Its address stays fixed for the life of the
    // process, so the corrected file cannot help and the call must still fail.
    if (c.env.contains("FODRIK_ACCOUNT_URL")) {
      // A setting in the assistant's environment (the login, the host) needs
      // a restart.
      EXPECT_TRUE(call(*p, 3, "get_goals").value("isError", false));
    } else {
      // The file now holds the account host's default login, so this call logs in and succeeds in
      // the same process.
      const json goals = call(*p, 3, "get_goals");
      EXPECT_FALSE(goals.contains("isError")) << goals.dump();
    }
    p->closeStdin();
    EXPECT_EQ(p->wait(), 0);
    const std::string log = p->stderrText();
    EXPECT_THAT(log, Not(HasSubstr("SECRET")));
    // The same message must appear in the log and in the tool answer.
    EXPECT_THAT(log, HasSubstr(" " + c.error));  // the start-up line as before
  }
}

TEST_F(Startup, NoLoginWhereNoToolNeedsIt) {
  const std::string exportPath = writeExport();
  // With only health tools chosen, nothing needs an account, so no credentials are given at all.
  auto p = start({{"FODRIK_TOOLS", "health"}, {"APPLE_HEALTH_EXPORT_PATH", exportPath}});
  initialize(*p);
  const json r = call(*p, 1, "get_body_composition");
  EXPECT_FALSE(r.contains("isError")) << r.dump();
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  EXPECT_THAT(log, Not(HasSubstr("authentication required")));
  EXPECT_THAT(log, Not(HasSubstr("Checking for saved tokens")));
  // Not one request of any kind, so neither a login nor a refresh was tried.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(accountDir() + "/device.json"));
}

// Lines the config reader cannot use are named in the log and by check,
// without their values; the shell's "export" form is read.
TEST_F(Startup, TheConfigFileSaysWhatItIgnored) {
  writeFile("config", "export FODRIK_USERNAME=demo@example.com\nFODRIK_PASSWORD: hunter2\nFODRIK_TOOLS=log\n");
  auto p = start({{"FODRIK_TOOLS", "health"}});
  initialize(*p);
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
  const std::string log = p->stderrText();
  EXPECT_THAT(log, HasSubstr(" Warning: ~/.fodrik-mcp/config line 2: FODRIK_PASSWORD has no \"=\""));
  EXPECT_THAT(log, HasSubstr(" Warning: ~/.fodrik-mcp/config line 3: FODRIK_TOOLS is read from the environment only"));
  EXPECT_THAT(log, HasSubstr(" Warning: ~/.fodrik-mcp/config line 1: FODRIK_USERNAME without FODRIK_PASSWORD"));
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));

  std::string out, err;
  // Here the missing password is a failure and gives exit status 1, whereas the health-only server
  // above started and ended with 0.
  EXPECT_EQ(run({"check"}, &out, &err), 1);
  EXPECT_THAT(out, HasSubstr("config        warn   ~/.fodrik-mcp/config line 2: FODRIK_PASSWORD has no"));
  EXPECT_THAT(out, HasSubstr("credentials   FAILED authentication required. Options:\n  1. Config file " +
                             accountDir() + "/config has no FODRIK_PASSWORD line; it needs:\n"));
  // Both streams are searched, since either could have quoted the rejected line.
  EXPECT_THAT(out + err, Not(HasSubstr("hunter2")));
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
  // Two downloads: the refused one and the retry with the new token. More would mean that the
  // retry repeats.
  EXPECT_EQ(service.count("/user/database"), 2);
  EXPECT_EQ(service.count("/account/login"), 1);
  // The token from the second login is saved, so a later start can use it in place of the stale
  // one.
  EXPECT_EQ(savedTokens()["access_token"], "fake-access-token-1");
}

}  // namespace
}  // namespace fodrik::e2e
