// The settings reader and the login gate, without a process.
#include "main/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "main/login.h"
#include "server/server.h"
#include "support/scoped.h"

namespace fodrik::app {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::Server scratch({});
    auto g = registerTools(scratch, handlers::Handler{});
    ASSERT_TRUE(g);
    groups = *g;
  }

  Settings read(const std::map<std::string, std::string>& vars) {
    return readSettings(
        [&](std::string_view name) -> std::optional<std::string> {
          auto it = vars.find(std::string(name));
          if (it == vars.end()) return std::nullopt;
          return it->second;
        },
        groups);
  }

  void writeConfig(const std::string& text) {
    std::filesystem::create_directories(home.path() + "/.fodrik-mcp");
    const std::string path = home.path() + "/.fodrik-mcp/config";
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  ToolGroups groups;
  testing::TempDir home;
  testing::ScopedEnv homeEnv{"HOME", home.path()};
};

TEST_F(SettingsTest, UrlsAreCheckedOnceAndOnlyGoodOnesGoToTheAssistant) {
  const Settings good = read({{"FODRIK_WEB_URL", "http://127.0.0.1:8080/"}, {"FODRIK_TOOLS", "log"}});
  EXPECT_TRUE(good.errors.empty());
  EXPECT_EQ(good.webUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(good.gatewayUrl, "https://api.fodrik.com");
  EXPECT_EQ(good.forAssistant, (std::vector<std::pair<std::string, std::string>>{
                                   {"FODRIK_WEB_URL", "http://127.0.0.1:8080"}, {"FODRIK_TOOLS", "log"}}));

  const Settings bad = read({{"FODRIK_WEB_URL", "http://example.com"},
                             {"FODRIK_ACCOUNT_URL", "https://u:hunter2@example.com"},
                             {"FODRIK_GATEWAY_URL", "https://example.com?key=hunter2"},
                             {"FODRIK_TOOLS", "lgo"},
                             {"FODRIK_TEST_LOGIN_RETRY_MS", "soon"}});
  std::vector<std::string> settings;
  for (const auto& e : bad.errors) {
    settings.push_back(e.setting);
    EXPECT_TRUE(e.message.starts_with(e.setting + ": ")) << e.message;
    EXPECT_NE(e.fix.find(e.setting), std::string::npos) << e.fix;
    EXPECT_EQ((e.message + e.fix).find("hunter2"), std::string::npos) << e.message;
  }
  EXPECT_EQ(settings, (std::vector<std::string>{"FODRIK_ACCOUNT_URL", "FODRIK_GATEWAY_URL", "FODRIK_WEB_URL",
                                                "FODRIK_TOOLS", "FODRIK_TEST_LOGIN_RETRY_MS"}));
  EXPECT_NE(bad.errors[3].fix.find("\"lgo\""), std::string::npos) << bad.errors[3].fix;
  EXPECT_NE(bad.errors[3].fix.find("did you mean log?"), std::string::npos) << bad.errors[3].fix;
  EXPECT_TRUE(bad.forAssistant.empty());
}

TEST_F(SettingsTest, LoginAndPathsFromEnvironmentElseConfig) {
  writeConfig("export FODRIK_USERNAME=cfg\nFODRIK_PASSWORD=pw\nAPPLE_HEALTH_EXPORT_PATH=/cfg/export.zip\nfoo=1\n");
  Settings s = read({{"FODRIK_USERNAME", "env"}, {"RENPHO_CSV_PATH", "/env/scale.csv"}});
  EXPECT_EQ(s.credentials.username, "cfg");
  EXPECT_TRUE(s.credentials.fromConfig);
  EXPECT_EQ(s.appleHealthExportPath, "/cfg/export.zip");
  EXPECT_TRUE(s.appleHealthFromConfig);
  EXPECT_EQ(s.renphoCsvPath, "/env/scale.csv");
  EXPECT_EQ(s.renphoSource, ScaleSource::Environment);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_TRUE(s.warnings[0].starts_with("~/.fodrik-mcp/config line 4: unknown key foo")) << s.warnings[0];

  s = read({{"FODRIK_USERNAME", "env"}, {"FODRIK_PASSWORD", "envpw"}, {"FODRIK_TOKEN", "tok"}});
  EXPECT_EQ(s.credentials.username, "env");
  EXPECT_FALSE(s.credentials.fromConfig);
  EXPECT_EQ(s.credentials.token, "tok");
}

TEST_F(SettingsTest, WeightPriorityIsAnOrderOfTheThreeSources) {
  using enum handlers::WeightSource;
  EXPECT_EQ(read({}).weightPriority, (handlers::WeightPriority{Scale, Health, Log}));
  const Settings given = read({{"FODRIK_WEIGHT_PRIORITY", " Log, scale ,HEALTH"}});
  EXPECT_TRUE(given.errors.empty());
  EXPECT_EQ(given.weightPriority, (handlers::WeightPriority{Log, Scale, Health}));

  struct Case {
    std::string_view value, message;
  };
  constexpr std::string_view kExpected = "expected scale, health and log, each once, in the order to prefer";
  const Case kCases[] = {
      {"scale,health", "too few sources"},
      {"scale,scale,log", "\"scale\" named twice"},
      {"scale,health,log,weight", "unknown source \"weight\""},
      {"scale,,health,log", "an empty name"},
      {"renpho,health,log", "unknown source \"renpho\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const Settings bad = read({{"FODRIK_WEIGHT_PRIORITY", std::string(c.value)}});
    ASSERT_EQ(bad.errors.size(), 1u);
    EXPECT_EQ(bad.errors[0].setting, "FODRIK_WEIGHT_PRIORITY");
    EXPECT_EQ(bad.errors[0].message, "FODRIK_WEIGHT_PRIORITY: " + std::string(c.message) + ": " + std::string(kExpected));
    EXPECT_NE(bad.errors[0].fix.find("scale,health,log"), std::string::npos);
    EXPECT_TRUE(bad.forAssistant.empty());
  }
}

TEST(Login, RetriesAtMostOncePerIntervalAcrossParallelCalls) {
  auto token = std::make_shared<SharedToken>("");
  std::atomic<int> tries{0};
  std::atomic<bool> works{false};
  TimePoint now{};
  Login login(
      token,
      [&]() -> Result<std::string> {
        ++tries;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // parallel callers arrive meanwhile
        if (works) return std::string("fresh");
        return fail("login failed: no");
      },
      std::chrono::seconds(10), [&] { return now; });
  login.start();
  EXPECT_EQ(tries, 1);

  auto callInParallel = [&] {
    std::vector<std::thread> calls;
    std::vector<std::optional<std::string>> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) calls.emplace_back([&, i] { answers[i] = login.refusal(); });
    for (auto& t : calls) t.join();
    return answers;
  };
  for (const auto& a : callInParallel()) {
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "login failed: no\n" + std::string(kLoginAdvice));
  }
  EXPECT_EQ(tries, 1) << "within the interval nobody tries again";

  now += std::chrono::seconds(10);
  works = true;
  for (const auto& a : callInParallel()) EXPECT_FALSE(a);
  EXPECT_EQ(tries, 2) << "one try serves every waiting call";
  EXPECT_EQ(token->get(), "fresh");
}

}  // namespace
}  // namespace fodrik::app
