// Prompts and the status resource through the real binary, in both eras.
#include <gmock/gmock.h>

#include "e2e/e2e.h"

namespace fodrik::e2e {
namespace {

using ::testing::HasSubstr;

// Builds a request that carries its protocol version and capabilities in _meta, so the tests that
// use it send no initialize first. `params` is taken by value: the envelope overwrites a _meta the
// caller may have passed, and the caller's own object stays as it was.
json Modern(const json& id, const std::string& method, json params = json::object()) {
  params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

class PromptsResources : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    // A failed ASSERT_TRUE in SetUp makes googletest skip the test body, so no server is started
    // over a database that could not be written. The file is written before the service is told
    // its path.
    ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
    service.configure({{"gateway", {{"db_path", dbPath}}}});
  }
};

TEST_F(PromptsResources, PromptsFollowTheToolsAndTheStatusSaysWhatIsHeld) {
  // Only the log tools: the Health summary is not offered.
  auto p = start({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_TOOLS", "log"}});
  p->send(request(0, "initialize", {{"protocolVersion", "2025-11-25"}}));
  const json init = p->readJson()["result"];
  EXPECT_EQ(init["capabilities"]["prompts"], json::object());
  EXPECT_EQ(init["capabilities"]["resources"], json::object());

  p->send(request(1, "prompts/list"));
  const json listed = p->readJson()["result"]["prompts"];
  std::vector<std::string> names;
  for (const auto& prompt : listed) names.push_back(prompt["name"]);
  // Comparing vectors pins the order as well as the names, so a prompt that is added or moved has
  // to be reflected here.
  EXPECT_EQ(names, (std::vector<std::string>{"daily_check_in", "weekly_review", "plateau_check"}));

  // Prompt arguments travel as strings, hence "3" and not 3; the value has to turn up in the
  // rendered message.
  p->send(request(2, "prompts/get", {{"name", "weekly_review"}, {"arguments", {{"weeks", "3"}}}}));
  const json got = p->readJson()["result"];
  ASSERT_EQ(got["messages"].size(), 1u) << got;
  EXPECT_EQ(got["messages"][0]["role"], "user");
  EXPECT_THAT(got["messages"][0]["content"]["text"].get<std::string>(), HasSubstr("weeks 3"));

  struct Case {
    json params;
    const char* method;
    int code;
    const char* message;
  };
  // With only the log tools on, health_summary is refused as if it did not exist. The string "0"
  // is below the lowest value, 1, while the number 2 is in range and still refused for its type. A
  // missing resource has its own code, -32002, in this era.
  const Case cases[] = {
      {{{"name", "health_summary"}}, "prompts/get", -32602, "invalid params: unknown prompt \"health_summary\""},
      {{{"name", "weekly_review"}, {"arguments", {{"weeks", "0"}}}}, "prompts/get", -32602,
       "invalid params: weeks: expected a whole number from 1 to 12"},
      {{{"name", "weekly_review"}, {"arguments", {{"weeks", 2}}}}, "prompts/get", -32602,
       "invalid params: arguments: weeks: expected a string"},
      {{{"uri", "fodrik://nothing"}}, "resources/read", -32002, "Resource not found"},
  };
  // Incremented before use, so the four cases take ids 11 to 14, clear of the ids written out
  // elsewhere in this test.
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    p->send(request(++id, c.method, c.params));
    const json error = p->readJson()["error"];
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
  }

  p->send(request(3, "resources/list"));
  const json list = p->readJson()["result"]["resources"];
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["uri"], "fodrik://status");
  p->send(request(4, "resources/read", {{"uri", "fodrik://status"}}));
  const json read = p->readJson()["result"]["contents"];
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["mimeType"], "application/json");
  const json status = json::parse(read[0]["text"].get<std::string>());
  EXPECT_EQ(status["log"]["configured"], true);
  // Compared whole: an unconfigured source reports this one field and nothing else.
  EXPECT_EQ(status["apple_health"], json({{"configured", false}}));
  EXPECT_EQ(read[0]["text"].get<std::string>().find("env-token"), std::string::npos);

  // Once a log tool has run, the status says what copy it holds.
  call(*p, 5, "get_goals");
  p->send(request(6, "resources/read", {{"uri", "fodrik://status"}}));
  const json after = json::parse(p->readJson()["result"]["contents"][0]["text"].get<std::string>());
  EXPECT_TRUE(after["log"]["copy"].contains("downloaded_at")) << after;
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(PromptsResources, TheStatelessEraStampsAndRefusesAMissingResourceAsABadParameter) {
  auto p = start({{"FODRIK_TOKEN", "env-token"}});
  p->send(Modern(1, "resources/read", {{"uri", "fodrik://status"}}));
  const json read = p->readJson()["result"];
  EXPECT_EQ(read["resultType"], "complete");
  // Zero for the status, which changes as tools run, against 3600000 ms, one hour, for the prompt
  // list below.
  EXPECT_EQ(read["ttlMs"], 0);
  p->send(Modern(2, "prompts/list"));
  const json prompts = p->readJson()["result"];
  EXPECT_EQ(prompts["ttlMs"], 3600000);
  EXPECT_EQ(prompts["prompts"].size(), 4u);  // every tool is enabled, so every prompt is offered
  // The same address as in the handshake test, but here the answer is -32602 with the uri under
  // data, where the other era gives -32002.
  p->send(Modern(3, "resources/read", {{"uri", "fodrik://nothing"}}));
  EXPECT_EQ(p->readJson()["error"], json({{"code", -32602},
                                          {"message", "invalid params: unknown resource \"fodrik://nothing\""},
                                          {"data", {{"uri", "fodrik://nothing"}}}}));
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(PromptsResources, TheChartsViewIsServedWhenTheChartIs) {
  auto p = start({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_TOOLS", "insights"}});
  p->send(Modern(1, "resources/read", {{"uri", "ui://fodrik/chart"}}));
  const json view = p->readJson()["result"]["contents"][0];
  EXPECT_EQ(view["mimeType"], "text/html;profile=mcp-app");
  EXPECT_THAT(view["text"].get<std::string>(), HasSubstr("ui/initialize"));
  p->send(Modern(2, "resources/list"));
  EXPECT_EQ(p->readJson()["result"]["resources"].size(), 1u) << "the view is fetched by its address, not listed";
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);

  // A second process without FODRIK_TOOLS: the chart's view is refused as a bad parameter, so what
  // can be read depends on which tools are on.
  auto without = start({{"FODRIK_TOKEN", "env-token"}});
  without->send(Modern(1, "resources/read", {{"uri", "ui://fodrik/chart"}}));
  EXPECT_EQ(without->readJson()["error"]["code"], -32602);
  without->closeStdin();
  EXPECT_EQ(without->wait(), 0);
}

}  // namespace
}  // namespace fodrik::e2e
