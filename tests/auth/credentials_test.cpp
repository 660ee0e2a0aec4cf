/*
 * Checks where an access token comes from and what is logged on the way. For a normal start the
 * order is a valid saved token, a refresh of an expired one, the token from the environment, then
 * a login; re-authentication goes straight to the login. Tests arrange the saved file, the config
 * file and environment variables in a temporary home, run one of the two paths against a fake
 * service, and compare the token, the requests sent and the log lines. Each source has its own
 * token text, so the result shows which one was used.
 */
#include "auth/credentials.h"

#include <filesystem>

#include "auth/client.h"
#include "auth/fixture.h"
#include "fake_service/fake_service.h"

namespace fodrik::auth {
namespace {

using authtest::ScopedEnv;
using Lines = std::vector<std::string>;

// Every secret in these tests carries the marker, so one search of the log
// shows whether any of them leaked.
constexpr const char* kSecret = "SECRET";

// The log capture starts at the end of SetUp, and its text is searched for the marker in TearDown,
// so a test gets the leak check without asking for it.
class CredentialsTest : public authtest::HomeTest {
 protected:
  void SetUp() override {
    ASSERT_GT(fake_.start(), 0);
    // The account accepts exactly the pair that envCredentials() sets. The fake numbers the access
    // tokens it issues, so the first one reads "acc-SECRET-1".
    fake_.configure({{"account",
                      {{"username", "jane@example.com"},
                       {"password", "pw-SECRET"},
                       {"access_token", "acc-SECRET"},
                       {"refresh_token", "ref-SECRET"}}}});
    log_.emplace();
  }

  void TearDown() override {
    // The text is copied out first, because reset() destroys the capture.
    const std::string text = log_->text();
    log_.reset();
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  }

  // The login as the settings reader hands it over: environment, else config.
  static Credentials fromEnvironment() {
    auto get = [](const char* name) {
      const char* v = std::getenv(name);
      // getenv returns null for an unset variable, and building a std::string from null is
      // undefined, so unset is turned into empty.
      return std::string(v ? v : "");
    };
    // Only the user name and password can come from the config file; the token and the device
    // identifier are read from the environment alone.
    auto c = ChooseCredentials(get("FODRIK_USERNAME"), get("FODRIK_PASSWORD"), LoadConfig());
    c.token = get("FODRIK_TOKEN");
    c.deviceID = get("FODRIK_DEVICE_ID");
    return c;
  }
  // Environment and config are read again on each call, so a test can change either between two
  // calls and see the effect.
  Result<std::string> resolve() { return GetAuthToken(fromEnvironment(), {.url = fake_.url()}); }
  Result<std::string> reauthenticate() { return Reauthenticate(fromEnvironment(), {.url = fake_.url()}); }

  void envCredentials() {
    user_.emplace("FODRIK_USERNAME", "jane@example.com");
    pass_.emplace("FODRIK_PASSWORD", "pw-SECRET");
  }

  // The tests use two lifetimes: 3600 seconds gives a token that is still valid, 0 one that has
  // already expired when it is loaded.
  void saveToken(std::int64_t expiresIn) {
    ASSERT_TRUE(SaveTokens(authtest::tokenResponse("saved-acc-SECRET", "saved-ref-SECRET", expiresIn)));
  }

  // A failed load returns its message in place of the token, so a mismatch shows the reason in the
  // test output.
  std::string savedAccessToken() {
    auto t = LoadTokens();
    return t ? t->access_token : t.error().message;
  }

  // Finds the first login recorded. A test that logs in twice must clear the requests in between
  // to see the second.
  std::string loginDeviceHeader() {
    for (const auto& r : fake_.requests())
      if (r.path == "/account/login") return r.headers.find("x-Fodrik-Device")->second;
    return "(no login)";
  }

  // Only the first option depends on the state of HOME and the config file. The caller passes it
  // with its number and its closing newline; the rest is fixed.
  std::string authRequired(const std::string& firstOption) {
    return "authentication required. Options:\n" + firstOption +
           "       FODRIK_USERNAME=you@example.com\n"
           "       FODRIK_PASSWORD=your_password\n"
           "  2. Set environment variables FODRIK_USERNAME and FODRIK_PASSWORD\n"
           "  3. Set environment variable FODRIK_TOKEN (direct token)";
  }

  fake::FakeService fake_;
  // Optional, so that a test sets just the variables it needs. Calling emplace() again destroys
  // the old override before it creates the new one.
  std::optional<ScopedEnv> user_, pass_, envToken_, envDevice_;
  std::optional<authtest::StderrCapture> log_;
};

// Every source is filled, each with different values, and the saved token must win over all of
// them without a request. The log has no line about the config file, because a complete pair in
// the environment takes precedence over it.
TEST_F(CredentialsTest, ValidSavedTokenSendsNothing) {
  saveToken(3600);
  envCredentials();
  envToken_.emplace("FODRIK_TOKEN", "env-SECRET");
  writeConfig("FODRIK_USERNAME=other\nFODRIK_PASSWORD=other\n");

  auto token = resolve();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "saved-acc-SECRET");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(log_->lines(), (Lines{"Checking for saved tokens...", "Using saved token from ~/.fodrik-mcp/tokens.json"}));
  EXPECT_TRUE(std::filesystem::exists(accountDir() + "/device.json")) << "the device file is settled at every start";
}

TEST_F(CredentialsTest, ExpiredTokenIsRefreshedAndSaved) {
  // With the saved token expired, the refresh is tried before the environment's token and before a
  // login, though both are available.
  saveToken(0);
  envCredentials();
  envToken_.emplace("FODRIK_TOKEN", "env-SECRET");

  auto token = resolve();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "acc-SECRET-1");
  EXPECT_EQ(savedAccessToken(), "acc-SECRET-1");
  EXPECT_EQ(fake_.count("/account/login"), 0);
  ASSERT_EQ(fake_.count("/auth/token"), 1);
  // The request carries both tokens as they were saved, the expired access token included.
  EXPECT_EQ(fake_.requests().front().body,
            "access_token=saved-acc-SECRET&grant_type=refresh_token&refresh_token=saved-ref-SECRET");
  EXPECT_EQ(log_->lines(), (Lines{"Checking for saved tokens...", "Token expired, attempting refresh...",
                                  "Token refreshed successfully"}));
}

TEST_F(CredentialsTest, FailedRefreshFallsBackToEnvironmentToken) {
  saveToken(0);
  envCredentials();
  envToken_.emplace("FODRIK_TOKEN", "env-SECRET");
  // The refused refresh moves on to the environment's token. The login is not tried, although a
  // working pair is set.
  fake_.configure({{"account", {{"refresh_status", 401}, {"refresh_body", R"({"error":"expired"})"}}}});

  auto token = resolve();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "env-SECRET");
  EXPECT_EQ(fake_.count("/account/login"), 0);
  // Neither the failed refresh nor the fallback touches the saved file.
  EXPECT_EQ(savedAccessToken(), "saved-acc-SECRET");
  EXPECT_EQ(log_->lines(), (Lines{"Checking for saved tokens...", "Token expired, attempting refresh...",
                                  R"(Token refresh failed: token refresh failed (status 401): {"error":"expired"})",
                                  "Using token from FODRIK_TOKEN environment variable (fallback)"}));
}

TEST_F(CredentialsTest, LoginWithCredentialsFromConfigFile) {
  user_.emplace("FODRIK_USERNAME", "env-user@example.com");  // dropped: the config supplies both
  envDevice_.emplace("FODRIK_DEVICE_ID", "dev-env");
  // The quotes around the password are not part of it; if they were kept, the fake would refuse
  // the login.
  writeConfig("FODRIK_USERNAME=jane@example.com\nFODRIK_PASSWORD=\"pw-SECRET\"\n");

  auto token = resolve();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "acc-SECRET-1");
  EXPECT_EQ(savedAccessToken(), "acc-SECRET-1");
  EXPECT_EQ(loginDeviceHeader(), "dev-env");
  // The config line comes first because the credentials are chosen before the saved tokens are
  // looked at.
  EXPECT_EQ(log_->lines(), (Lines{"Using credentials from ~/.fodrik-mcp/config", "Checking for saved tokens...",
                                  "No saved tokens found: no saved tokens found (please login first)",
                                  "Using device ID from FODRIK_DEVICE_ID: dev-env",
                                  "Logging in with username/password...", "Login successful!"}));
}

TEST_F(CredentialsTest, LoginReportsGeneratedDeviceID) {
  envCredentials();
  ASSERT_TRUE(resolve());
  // Asking after the login returns the stored identifier, which must be the one the login sent.
  auto id = GetOrCreateDeviceID();
  ASSERT_TRUE(id);
  EXPECT_EQ(loginDeviceHeader(), *id);
  // Index 2 follows the two lines about saved tokens. With the pair from the environment there is
  // no config line to shift it.
  EXPECT_EQ(log_->lines().at(2), "Using auto-generated device ID: " + *id);
}

TEST_F(CredentialsTest, LoginFailureAndUnsavableTokens) {
  user_.emplace("FODRIK_USERNAME", "jane@example.com");
  pass_.emplace("FODRIK_PASSWORD", "wrong-SECRET");
  auto refused = resolve();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("login failed: authentication failed (status 401): "))
      << refused.error().message;
  // The log ends with the attempt; the refusal is reported through the returned error alone.
  EXPECT_EQ(log_->lines().back(), "Logging in with username/password...");

  // A HOME nothing can be written under: the login still succeeds, with the
  // fixed device identifier, and the lost save is only a warning.
  const std::string fileHome = home_.path() + "/plain-file";
  authtest::writeFile(fileHome, "");
  ScopedEnv home("HOME", fileHome);
  pass_.emplace("FODRIK_PASSWORD", "pw-SECRET");
  // Drops the refused login, which loginDeviceHeader() would otherwise find first. The new capture
  // below likewise begins with the second attempt.
  fake_.clearRequests();
  log_.emplace();

  auto token = resolve();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(loginDeviceHeader(), "fodrik-mcp-device-id");
  const std::string tokens = fileHome + "/.fodrik-mcp/tokens.json";
  // Neither the fallback identifier nor the lost save goes unmentioned.
  EXPECT_EQ(log_->lines(),
            (Lines{"Warning: no device identifier (creating config directory: mkdir " + fileHome +
                       ": Not a directory); logging in with the fixed one",
                   "Checking for saved tokens...",
                   "No saved tokens found: reading token file: open " + tokens + ": Not a directory",
                   "Logging in with username/password...",
                   "Warning: Failed to save tokens: creating config directory: mkdir " + fileHome + ": Not a directory",
                   "Login successful!"}));
}

TEST_F(CredentialsTest, NothingConfigured) {
  // With no source at all, the answer is a text explaining the options, and nothing is sent.
  auto none = resolve();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, authRequired("  1. Create config file at " + accountDir() + "/config with:\n"));
  EXPECT_EQ(log_->lines(), (Lines{"Checking for saved tokens...",
                                  "No saved tokens found: no saved tokens found (please login first)"}));

  // A config file without the keys still replaces the environment's half
  // pair, and the text says what the file lacks instead of asking for one.
  user_.emplace("FODRIK_USERNAME", "jane@example.com");
  // The file exists but has neither key, so the message names both as lacking. With the user name
  // added below, it names just the password.
  writeConfig("RENPHO_CSV_PATH=/tmp/scale.csv\n");
  log_.emplace();
  none = resolve();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, authRequired("  1. Config file " + accountDir() +
                                               "/config has no FODRIK_USERNAME or FODRIK_PASSWORD line; it needs:\n"));
  writeConfig("FODRIK_USERNAME=jane@example.com\n");
  EXPECT_EQ(resolve().error().message,
            authRequired("  1. Config file " + accountDir() + "/config has no FODRIK_PASSWORD line; it needs:\n"));
  EXPECT_EQ(log_->lines().front(), "Using credentials from ~/.fodrik-mcp/config");
  EXPECT_TRUE(fake_.requests().empty());

  // Here the variable is removed, not emptied. No config path can be given without it, so the
  // first option starts by asking for HOME.
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_EQ(resolve().error().message,
            authRequired("  1. Set HOME (it is not set), then create ~/.fodrik-mcp/config with:\n"));
}

TEST_F(CredentialsTest, ReauthenticationAlwaysLogsIn) {
  // Both the valid saved token and the one in the environment must be passed over:
  // re-authentication is for the case where the current token is no longer accepted.
  saveToken(3600);
  envToken_.emplace("FODRIK_TOKEN", "env-SECRET");
  writeConfig("FODRIK_USERNAME=jane@example.com\nFODRIK_PASSWORD=pw-SECRET\n");

  auto token = reauthenticate();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "acc-SECRET-1");
  // The new token replaces the saved one, so the next start finds it.
  EXPECT_EQ(savedAccessToken(), "acc-SECRET-1");
  EXPECT_EQ(fake_.count("/account/login"), 1);
  EXPECT_EQ(log_->lines(), (Lines{"Attempting re-authentication...", "Using credentials from ~/.fodrik-mcp/config",
                                  "Re-authentication successful!"}));
}

TEST_F(CredentialsTest, ReauthenticationFailures) {
  // Without credentials this path gives its own short message, not the list of options a normal
  // start returns, and stops after its first log line.
  auto none = reauthenticate();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "credentials required for re-authentication: set env vars or ~/.fodrik-mcp/config");
  EXPECT_EQ(log_->lines(), (Lines{"Attempting re-authentication..."}));

  user_.emplace("FODRIK_USERNAME", "jane@example.com");
  pass_.emplace("FODRIK_PASSWORD", "wrong-SECRET");
  auto refused = reauthenticate();
  ASSERT_FALSE(refused);
  // The client's error is the same as for a normal login; only the prefix tells which path failed.
  EXPECT_TRUE(refused.error().message.starts_with("re-authentication failed: authentication failed (status 401): "))
      << refused.error().message;
}

}  // namespace
}  // namespace fodrik::auth
