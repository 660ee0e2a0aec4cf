#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace fodrik::testing {
namespace {

using nlohmann::json;

json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

json call(int id, const std::string& tool, json args) {
  json params = {{"name", tool}};
  if (!args.is_null()) params["arguments"] = args;
  return request(id, "tools/call", params);
}

class Protocol : public ::testing::Test {
 protected:
  TempDir home;
  Process proc{TEST_SERVER_PATH, {}, childEnv(home.path())};

  void initialize() {
    proc.send(request(1, "initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", json::object()},
                                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    json r = proc.readJson();
    EXPECT_EQ(r["result"]["protocolVersion"], "2025-03-26");
    proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
};

TEST_F(Protocol, RefusesMethodsBeforeInitialize) {
  proc.send(request(1, "tools/list"));
  EXPECT_EQ(proc.readJson(), json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":0,)"
                                         R"("message":"method \"tools/list\" is invalid during session initialization"}})"));
  proc.send(request(2, "ping"));
  EXPECT_EQ(proc.readJson()["result"], json::object());
  proc.send(request(3, "initialize", {{"protocolVersion", "1999-01-01"}}));
  EXPECT_EQ(proc.readJson(),
            json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-06-18","capabilities":)"
                        R"({"logging":{},"tools":{"listChanged":true}},"serverInfo":{"name":"fodrik-mcp","version":"1.0.0"}}})"));
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, ListsCallsAndFrames) {
  initialize();
  proc.send(request(2, "tools/list"));
  json tools = proc.readJson()["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["name"], "fail");  // sorted by name, not by registration
  EXPECT_EQ(tools[1]["name"], "list");
  EXPECT_EQ(tools[2]["name"], "sleep");
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json::array({"query"}));

  proc.send(call(3, "list", nullptr));  // no "arguments" at all
  auto line = proc.readLine();
  ASSERT_TRUE(line);
  const std::string text = R"({"count":1,"entries":[{"date":"2024-01-15","weight_lbs":180.5}]})";
  EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)" + json(text).dump() +
                       R"(}],"structuredContent":)" + text + "}}");

  proc.send(call(4, "fail", {{"query", "x"}}));
  EXPECT_EQ(proc.readJson()["result"],
            json::parse(R"({"content":[{"type":"text","text":"failed to search: x"}],"isError":true})"));

  proc.send(call(5, "nope", json::object()));
  EXPECT_EQ(proc.readJson()["error"], json::parse(R"({"code":-32602,"message":"unknown tool \"nope\""})"));
  proc.send(request(6, "resources/list"));
  EXPECT_EQ(proc.readJson()["error"]["code"], -32601);
  proc.send(request(7, "logging/setLevel", {{"level", "debug"}}));
  EXPECT_EQ(proc.readJson()["result"], json::object());
  proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 4}}}});
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, SlowCallDoesNotHoldUpOthersAndFinishesAfterEndOfInput) {
  initialize();
  proc.send(call(10, "sleep", {{"days", 1500}}));
  proc.send(request(11, "ping"));
  proc.send(call(12, "sleep", {{"days", 1}}));
  EXPECT_EQ(proc.readJson()["id"], 11);
  EXPECT_EQ(proc.readJson()["id"], 12);
  proc.closeStdin();  // the slow call is still running
  json slow = proc.readJson();
  EXPECT_EQ(slow["id"], 10);
  EXPECT_EQ(slow["result"]["structuredContent"]["value"], 1500);
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, MalformedInputEndsTheRunWithAnError) {
  initialize();
  proc.send(std::string("{not json"));
  EXPECT_EQ(proc.wait(), 1);
  const std::string err = proc.stderrText();
  EXPECT_NE(err.find("Server error: reading message: "), std::string::npos) << err;
  // The log line starts with "YYYY/MM/DD HH:MM:SS ".
  EXPECT_THAT(err, ::testing::ContainsRegex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Server error"));
}

}  // namespace
}  // namespace fodrik::testing
