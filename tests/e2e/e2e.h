#pragma once
// Process-level tests: the real fodrik-mcp binary over stdin/stdout, HOME in
// a temporary directory and the fake service in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/fixture.h"
#include "fake_service/fake_service.h"
#include "support/process.h"

namespace fodrik::e2e {

using nlohmann::json;

inline json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

inline json toolCall(int id, const std::string& tool, json args = json::object()) {
  return request(id, "tools/call", {{"name", tool}, {"arguments", std::move(args)}});
}

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    dbPath = home.path() + "/served.db";
  }

  // The environment pointing every host at the fake service.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> e{{"FODRIK_ACCOUNT_URL", service.url()},
                                         {"FODRIK_GATEWAY_URL", service.url()},
                                         {"FODRIK_WEB_URL", service.url()}};
    for (const auto& [k, v] : extra) e[k] = v;
    return testing::childEnv(home.path(), e);
  }

  // Starts the server (working directory: HOME, so no stray .env is read).
  std::unique_ptr<testing::Process> start(const std::map<std::string, std::string>& extra = {}) {
    return std::make_unique<testing::Process>(FODRIK_MCP_PATH, std::vector<std::string>{}, env(extra), home.path());
  }

  // Runs the binary with `args` and stdin closed, as at a terminal; returns
  // its status.
  int run(const std::vector<std::string>& args, std::string* out, std::string* err,
          const std::map<std::string, std::string>& extra = {}) {
    testing::Process p(FODRIK_MCP_PATH, args, env(extra), home.path());
    p.closeStdin();
    out->clear();
    while (auto line = p.readLine(std::chrono::seconds(5))) *out += *line + "\n";
    const int status = p.wait();
    *err = p.stderrText();
    return status;
  }

  static void initialize(testing::Process& p) {
    p.send(request(0, "initialize", {{"protocolVersion", "2025-06-18"}}));
    json r = p.readJson();
    ASSERT_EQ(r["result"]["serverInfo"]["name"], "fodrik-mcp") << r.dump();
    p.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

  // Calls a tool and returns the "result" (or the whole answer on an RPC error).
  static json call(testing::Process& p, int id, const std::string& tool, json args = json::object()) {
    p.send(toolCall(id, tool, std::move(args)));
    json r = p.readJson();
    EXPECT_EQ(r["id"], id);
    return r.contains("result") ? r["result"] : r;
  }

  testing::TempDir home;
  fake::FakeService service;
  std::string dbPath;
};

}  // namespace fodrik::e2e
