// The protocol of both eras through the real binary: the stateless era's
// discovery, envelopes and stamped results, the errors that keep the eras
// apart, lines that are no request, and cancellation.
#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "e2e/e2e.h"
#include "main/tools.h"

namespace fodrik::e2e {
namespace {

const json kEnvelope = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                        {"io.modelcontextprotocol/clientCapabilities", json::object()},
                        {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}}};

// A request of the stateless era: `params` with the envelope in _meta.
json modern(const json& id, const std::string& method, json params = json::object()) {
  // Assigned after the caller's params are in, so a _meta passed in is replaced whole. To send a
  // faulty envelope, change the returned object, as ErasStayApart does.
  params["_meta"] = kEnvelope;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// A notification has no id and gets no reply, so a test that sends one must not wait for an
// answer. `id` has to be that of the request being cancelled.
json cancelled(const json& id) {
  return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
}

// Results are compared with this whole object, so a change of the server's name or version has to
// be made here too.
const json kServerInfo = {{"io.modelcontextprotocol/serverInfo", {{"name", "fodrik-mcp"}, {"version", "1.0.0"}}}};

class Protocol : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    ASSERT_TRUE(dbtest::writeLogDatabase(dbPath));
    service.configure({{"gateway", {{"db_path", dbPath}}}});
  }
  // The value "all" takes in the opt-in tools too, so the listing can be checked against the full
  // app::toolCount().
  std::unique_ptr<testing::Process> startServer() {
    return start({{"FODRIK_TOKEN", "env-token"}, {"FODRIK_TOOLS", "all"}});
  }
};

TEST_F(Protocol, StatelessClientDiscoversListsAndCalls) {
  auto p = startServer();
  p->send(modern("d1", "server/discover"));
  // The whole reply is compared, so an added capability or field fails here. The string id "d1"
  // has to come back as a string.
  EXPECT_EQ(p->readJson(), json({{"jsonrpc", "2.0"},
                                 {"id", "d1"},
                                 {"result",
                                  {{"resultType", "complete"},
                                   {"supportedVersions", {"2026-07-28"}},
                                   {"capabilities",
                                    {{"tools", json::object()},
                                     {"prompts", json::object()},
                                     {"resources", json::object()},
                                     {"extensions", {{"io.modelcontextprotocol/ui", json::object()}}}}},
                                   {"ttlMs", 3600000},
                                   {"cacheScope", "private"},
                                   {"_meta", kServerInfo}}}}));

  p->send(modern(2, "tools/list"));
  json list = p->readJson()["result"];
  EXPECT_EQ(list["resultType"], "complete");
  EXPECT_EQ(list["ttlMs"], 3600000);
  EXPECT_EQ(list["cacheScope"], "private");
  EXPECT_EQ(list["_meta"], kServerInfo);
  ASSERT_EQ(list["tools"].size(), app::toolCount());
  for (const json& t : list["tools"]) {
    EXPECT_TRUE(t.contains("title")) << t["name"];
    EXPECT_TRUE(t["annotations"].contains("readOnlyHint")) << t["name"];
  }

  p->send(modern(3, "tools/call", {{"name", "get_goals"}, {"arguments", json::object()}}));
  json goals = p->readJson()["result"];
  EXPECT_EQ(goals["resultType"], "complete");
  EXPECT_EQ(goals["_meta"], kServerInfo);
  EXPECT_TRUE(goals.contains("structuredContent")) << goals;
  EXPECT_FALSE(goals.contains("isError")) << goals;

  // Arguments that break the tool's schema give a result with isError, still stamped with
  // resultType and _meta. A tool name that does not exist gives a JSON-RPC error instead, as the
  // next step shows.
  p->send(modern(4, "tools/call", {{"name", "get_weight"}, {"arguments", {{"days", "7"}}}}));
  EXPECT_EQ(p->readJson()["result"],
            json({{"content",
                   {{{"type", "text"},
                     {"text", R"(invalid params: validating "arguments": validating /properties/days: type: "7" )"
                              R"(has type "string", want "integer")"}}}},
                  {"isError", true},
                  {"resultType", "complete"},
                  {"_meta", kServerInfo}}));

  p->send(modern(5, "tools/call", {{"name", "no_such_tool"}}));
  EXPECT_EQ(p->readJson()["error"], json({{"code", -32602}, {"message", R"(unknown tool "no_such_tool")"}}));

  // Nothing changes our lists while we run, and the listener is told so.
  p->send(modern(6, "subscriptions/listen", {{"notifications", {{"toolsListChanged", true}}}}));
  // The listener asked for toolsListChanged and is granted an empty set. The acknowledgement is
  // itself a notification, so it has no id and names the request through subscriptionId, here 6.
  EXPECT_EQ(p->readJson(), json({{"jsonrpc", "2.0"},
                                 {"method", "notifications/subscriptions/acknowledged"},
                                 {"params",
                                  {{"_meta", {{"io.modelcontextprotocol/subscriptionId", 6}}},
                                   {"notifications", json::object()}}}}));
  p->send(cancelled(6));
  p->closeStdin();
  EXPECT_EQ(p->readLine(std::chrono::seconds(5)), std::nullopt) << "nothing ends the listen stream but the client";
  EXPECT_EQ(p->wait(), 0);
}

// Which era a request belongs to, and the errors that keep them apart: each
// case is a run of lines; the last one's answer is checked.
TEST_F(Protocol, ErasStayApart) {
  // In these building blocks id 7 marks the request whose answer is judged; lines that only set
  // the era up use 1 or 2.
  const json initialize = request(1, "initialize", {{"protocolVersion", "2025-11-25"}});
  json noCapabilities = modern(7, "tools/list");
  noCapabilities["params"]["_meta"].erase("io.modelcontextprotocol/clientCapabilities");
  json oldVersion = modern(7, "tools/list");
  oldVersion["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = "2025-11-25";
  json badVersion = modern(7, "server/discover");
  badVersion["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = 20260728;
  json badLevel = modern(7, "tools/list");
  badLevel["params"]["_meta"]["io.modelcontextprotocol/logLevel"] = "loud";
  // Two bare strings in braces make a JSON array; an object would need key and value pairs.
  const json supported = {"2026-07-28", "2025-11-25"};
  struct Case {
    std::string what;
    std::vector<json> lines;
    json want;  // the answer's "error" without its message, or "result"
  };
  // Discovery does not settle the era: a handshake is accepted after it, and it is answered after
  // a handshake. A stateless tools/list does settle it: once id 2 is answered, initialize with
  // 2025-11-25 gets -32022, with that version under requested and both versions under supported.
  // An envelope that names 2025-11-25 gets the same error. Ping is answered even before the
  // handshake, while tools/list is refused there with code 0.
  const Case cases[] = {
      {"discover first, then the handshake", {modern(2, "server/discover"), request(7, "initialize")}, "result"},
      {"discover after the handshake", {initialize, modern(7, "server/discover")}, "result"},
      {"discover without an envelope", {request(7, "server/discover")}, {{"code", -32602}}},
      {"an envelope after the handshake", {initialize, modern(7, "tools/list")}, {{"code", -32600}}},
      {"the handshake after a stateless request",
       {modern(2, "tools/list"), request(7, "initialize", {{"protocolVersion", "2025-11-25"}})},
       {{"code", -32022}, {"data", {{"supported", supported}, {"requested", "2025-11-25"}}}}},
      {"no envelope after a stateless request",
       {modern(2, "tools/list"), request(7, "tools/list")},
       {{"code", -32602}}},
      {"an envelope without capabilities", {noCapabilities}, {{"code", -32602}}},
      {"a version that is not a text", {badVersion}, {{"code", -32602}}},
      {"an unknown logging level", {badLevel}, {{"code", -32602}}},
      {"a handshake version in an envelope", {oldVersion},
       {{"code", -32022}, {"data", {{"supported", supported}, {"requested", "2025-11-25"}}}}},
      {"ping is gone from the stateless era", {modern(7, "ping")}, {{"code", -32601}}},
      {"so is logging/setLevel", {modern(7, "logging/setLevel", {{"level", "info"}})}, {{"code", -32601}}},
      {"ping before the handshake", {request(7, "ping")}, "result"},
      {"tools before the handshake", {request(7, "tools/list")}, {{"code", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new process for each case, because the era a server has settled on lasts for its run.
    auto p = startServer();
    json last;
    // One reply is read for each line, so a case may hold requests only; after the loop `last` is
    // the answer to the final line.
    for (const auto& line : c.lines) {
      p->send(line);
      last = p->readJson();
    }
    EXPECT_EQ(last["id"], 7);
    if (c.want == "result") {
      EXPECT_TRUE(last.contains("result")) << last;
    } else {
      // The wording is dropped before comparing, yet the rest must match exactly: a case that
      // wants only a code also demands that there is no data.
      json error = last["error"];
      EXPECT_TRUE(error["message"].is_string()) << last;
      error.erase("message");
      EXPECT_EQ(error, c.want) << last;
    }
    p->closeStdin();
    EXPECT_EQ(p->wait(), 0);
  }
}

// A bad line is answered and the run goes on: the call in flight answers.
TEST_F(Protocol, BadLinesAreAnsweredAndTheRunGoesOn) {
  // The delay keeps the download for get_goals out while the bad lines and the ping are handled,
  // which fixes the order of answers: two errors, then id 4, then id 2.
  service.configure({{"gateway", {{"db_path", dbPath}, {"delay_ms", 500}}}});
  auto p = startServer();
  initialize(*p);
  p->send(toolCall(2, "get_goals"));
  // Cut off after 33 bytes, at the last colon, hence byte 33 in the message. The line does hold id
  // 3, but as it cannot be parsed the answer carries a null id.
  p->send(std::string("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":"));
  // Valid JSON this time, so the code is -32600 and not -32700.
  p->send(std::string(R"(["not","a","request"])"));
  p->send(request(4, "ping"));
  json unreadable = p->readJson();
  EXPECT_EQ(unreadable["id"], nullptr);
  EXPECT_EQ(unreadable["error"],
            json({{"code", -32700}, {"message", "parse error: invalid JSON at byte 33: unexpected end of input"}}));
  EXPECT_EQ(p->readJson(), json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                                       R"("message":"invalid request: not a JSON-RPC 2.0 message"}})"));
  EXPECT_EQ(p->readJson()["id"], 4);
  json goals = p->readJson();
  EXPECT_EQ(goals["id"], 2);
  EXPECT_TRUE(goals["result"].contains("structuredContent")) << goals;
  p->closeStdin();
  EXPECT_EQ(p->wait(), 0);
}

// A cancelled call sends nothing more, in either era; an unknown id is
// ignored. The call is cancelled while its download is out.
TEST_F(Protocol, CancelledCallsSendNothingMore) {
  service.configure({{"gateway", {{"db_path", dbPath}, {"delay_ms", 1500}}}});
  for (const bool stateless : {false, true}) {
    SCOPED_TRACE(stateless ? "stateless" : "handshake");
    auto p = startServer();
    if (!stateless) initialize(*p);
    auto req = [&](int id, const std::string& method, json params = json::object()) {
      return stateless ? modern(id, method, std::move(params)) : request(id, method, std::move(params));
    };
    p->send(req(1, "tools/list"));
    EXPECT_EQ(p->readJson()["id"], 1);  // serving, so the call starts at once
    p->send(req(2, "tools/call", {{"name", "get_goals"}, {"arguments", json::object()}}));
    // About 500 of the 1500 ms delay pass here: time for the download to go out, with about 1000
    // left before it could be answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p->send(cancelled(2));
    p->send(cancelled(99));
    p->send(req(3, "tools/list"));
    EXPECT_EQ(p->readJson()["id"], 3);
    // Waits 2000 ms, longer than what is left of the delay, so a late answer to id 2 would be
    // caught.
    EXPECT_EQ(p->readLine(std::chrono::milliseconds(2000)), std::nullopt);
    p->closeStdin();
    EXPECT_EQ(p->readLine(std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(p->wait(), 0);
    // Without this count the silence could also mean that the call never started.
    EXPECT_EQ(service.count("/user/database"), 1) << "the call ran";
    // The service is shared by both passes; without this the second would count two downloads.
    service.clearRequests();
    std::filesystem::remove(home.path() + "/.fodrik-mcp/cache.db");  // so the next run downloads again
  }
}

}  // namespace
}  // namespace fodrik::e2e
