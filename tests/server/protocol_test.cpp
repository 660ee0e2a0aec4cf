/*
 * Exercises the server from the client's side: lines of JSON go in and the answer lines are
 * compared. Timing, cancellation, limits and exit codes are tested on a child process, while the
 * tables of methods, versions and malformed lines go through exchange(), which runs a server in
 * this process from a pipe into a temporary file. Apart from the test of the state before it,
 * tests on the Protocol fixture begin with initialize(), because methods such as tools/list are
 * refused until then. Child runs finish by closing stdin and checking the exit code, except where
 * the server ends by itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "common/fd.h"
#include "record/test_records.h"
#include "server/server.h"
#include "support/process.h"

namespace fodrik::testing {
namespace {

using nlohmann::json;

json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// Null arguments leave the "arguments" key out, which is a different message from one that sends
// an empty object.
json call(int id, const std::string& tool, json args) {
  json params = {{"name", tool}};
  if (!args.is_null()) params["arguments"] = args;
  return request(id, "tools/call", params);
}

class Protocol : public ::testing::Test {
 protected:
  // Declared before proc, whose environment is built from its path. Members are destroyed in
  // reverse order, so the directory also outlives the process object.
  TempDir home;
  Process proc{TEST_SERVER_PATH, {}, childEnv(home.path())};

  // The answer is read before the notification is sent. The notification itself gets no answer, so
  // the next line a test reads belongs to its own first request.
  void initialize() {
    proc.send(request(1, "initialize",
                      {{"protocolVersion", "2025-03-26"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    json r = proc.readJson();
    EXPECT_EQ(r["result"]["protocolVersion"], "2025-03-26");
    proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
};

TEST_F(Protocol, RefusesMethodsBeforeInitialize) {
  proc.send(request(1, "tools/list"));
  EXPECT_EQ(proc.readJson(),
            json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":0,)"
                        R"("message":"method \"tools/list\" is invalid during session initialization"}})"));
  // Ping is answered even in this state, unlike tools/list.
  proc.send(request(2, "ping"));
  EXPECT_EQ(proc.readJson()["result"], json::object());
  // An unknown version is not refused: the server answers with one of its own, 2025-11-25, and
  // leaves the choice to the client. Missing capabilities and clientInfo are accepted too.
  proc.send(request(3, "initialize", {{"protocolVersion", "1999-01-01"}}));
  EXPECT_EQ(
      proc.readJson(),
      json::parse(
          R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-11-25","capabilities":)"
          R"({"logging":{},"tools":{"listChanged":true}},"serverInfo":{"name":"fodrik-mcp","version":"1.0.0"}}})"));
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, ListsCallsAndFrames) {
  initialize();
  proc.send(request(2, "tools/list"));
  json tools = proc.readJson()["result"]["tools"];
  ASSERT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools[0]["name"], "fail");  // sorted by name, not by registration
  EXPECT_EQ(tools[1]["name"], "list");
  EXPECT_EQ(tools[2]["name"], "progress");
  EXPECT_EQ(tools[3]["name"], "sleep");
  EXPECT_EQ(tools[4]["name"], "until_input_ends");
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json::array({"query"}));

  proc.send(call(3, "list", nullptr));  // no "arguments" at all
  // Compared as raw text, since comparing parsed JSON would hide the order of the keys and the way
  // numbers are written.
  auto line = proc.readLine();
  ASSERT_TRUE(line);
  const std::string text = R"({"count":1,"entries":[{"date":"2024-01-15","weight_lbs":180.5}]})";
  EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)" + json(text).dump() +
                       R"(}],"structuredContent":)" + text + "}}");

  // An error from the tool is a result marked isError, while the unknown tool below is a protocol
  // error with a code.
  proc.send(call(4, "fail", {{"query", "x"}}));
  EXPECT_EQ(proc.readJson()["result"],
            json::parse(R"({"content":[{"type":"text","text":"failed to search: x"}],"isError":true})"));

  proc.send(call(5, "nope", json::object()));
  EXPECT_EQ(proc.readJson()["error"], json::parse(R"({"code":-32602,"message":"unknown tool \"nope\""})"));
  proc.send(request(6, "completion/complete"));
  EXPECT_EQ(proc.readJson()["error"]["code"], -32601);
  proc.send(request(7, "logging/setLevel", {{"level", "debug"}}));
  EXPECT_EQ(proc.readJson()["result"], json::object());
  // Call 4 has long been answered. Cancelling it must have no effect, and the clean exit below
  // shows that the server carried on.
  proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 4}}}});
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, SlowCallDoesNotHoldUpOthersAndFinishesAfterEndOfInput) {
  initialize();
  // The sleep tool takes its `days` as milliseconds and returns them as its value, so this call
  // lasts 1.5 seconds.
  proc.send(call(10, "sleep", {{"days", 1500}}));
  proc.send(request(11, "ping"));
  proc.send(call(12, "sleep", {{"days", 1}}));
  // Answers come in the order they are ready, not the order asked: the ping, then the 1 ms call,
  // then the call sent first.
  EXPECT_EQ(proc.readJson()["id"], 11);
  EXPECT_EQ(proc.readJson()["id"], 12);
  proc.closeStdin();  // the slow call is still running
  json slow = proc.readJson();
  EXPECT_EQ(slow["id"], 10);
  EXPECT_EQ(slow["result"]["structuredContent"]["value"], 1500);
  EXPECT_EQ(proc.wait(), 0);
}

// Long work hears that the input has ended before it is waited for, so it
// can end early and the process with it.
TEST_F(Protocol, RunningCallsHearThatTheInputEnded) {
  initialize();
  // The 60 seconds are only an upper limit. The value 1 checked below is how the tool reports that
  // it heard of the end of input.
  proc.send(call(10, "until_input_ends", {{"days", 60000}}));
  proc.send(request(11, "ping"));
  // Lines are read in order, so the ping's answer shows that the call before it has been taken in
  // before stdin closes.
  EXPECT_EQ(proc.readJson()["id"], 11);
  proc.closeStdin();
  json told = proc.readJson();
  EXPECT_EQ(told["id"], 10);
  EXPECT_EQ(told["result"]["structuredContent"]["value"], 1) << told.dump();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, PingIsAnsweredAtOnceWhileCallsWaitBehindStalledOnes) {
  initialize();
  // Far more stalled calls than can run at once: most of them wait.
  for (int id = 100; id <= 200; ++id) proc.send(call(id, "sleep", {{"days", 60000}}));
  proc.send(request(7, "ping"));
  proc.send(request(8, "tools/list"));
  // Two seconds are far less than the 60 a stalled call would take, so neither answer can have
  // waited for a worker to come free.
  EXPECT_EQ(proc.readJson(std::chrono::seconds(2))["id"], 7);
  EXPECT_EQ(proc.readJson(std::chrono::seconds(2))["id"], 8);
  // Cancelled calls stop, the waiting ones without starting, and none is
  // answered: the call after them is the next thing the client hears of,
  // and it could not run if the stalled ones still held the workers.
  for (int id = 100; id <= 200; ++id)
    proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  proc.send(call(300, "sleep", {{"days", 1}}));
  EXPECT_EQ(proc.readJson(std::chrono::seconds(10))["id"], 300);
  // Leaves time for a late answer to a cancelled call to show up; there must be none.
  EXPECT_EQ(proc.readLine(std::chrono::milliseconds(300)), std::nullopt);
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
  // Shows that at least one call was stopped while running, not merely dropped from the queue.
  EXPECT_THAT(proc.stderrText(), ::testing::HasSubstr("sleep stopped: cancelled"));
}

TEST(ProtocolLimits, CallsBeyondTheWaitingLimitAreRefusedAndReadingGoesOn) {
  TempDir home;
  // The limit is lowered through the environment, so 40 calls are enough to exceed what can run
  // and wait together.
  Process proc(TEST_SERVER_PATH, {}, childEnv(home.path(), {{"TEST_MAX_WAITING_CALLS", "3"}}));
  // Sent without params and without the initialized notification afterwards; the calls below are
  // still accepted.
  proc.send(request(1, "initialize"));
  proc.readJson();
  for (int id = 100; id < 140; ++id) proc.send(call(id, "sleep", {{"days", 60000}}));
  proc.send(request(7, "ping"));
  // A call beyond the limit is refused at once; the others wait.
  std::map<int, json> answers;
  bool pinged = false;
  // Gathers refusals until the ping is answered. Refusals are expected ahead of that answer, as
  // the calls were sent before the ping. A null read ends the loop, so a silent server fails the
  // test instead of hanging it.
  while (!pinged) {
    json r = proc.readJson(std::chrono::seconds(5));
    if (r.is_null()) break;
    if (r["id"] == 7) pinged = true;
    else answers[r["id"].get<int>()] = r;
  }
  EXPECT_TRUE(pinged);
  ASSERT_FALSE(answers.empty()) << "40 calls cannot all run or wait";
  // Whatever arrives before the ping's answer must be this refusal, because a call that was
  // accepted sleeps for a minute.
  for (const auto& [id, r] : answers)
    EXPECT_EQ(r["error"], json({{"code", -32000}, {"message", "server busy: too many calls waiting"}}));
  // An id without a refusal was accepted and is running or waiting, so these are the ones to
  // cancel.
  for (int id = 100; id < 140; ++id)
    if (!answers.contains(id))
      proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  // The cancelled ones go unanswered and free their places.
  proc.send(call(500, "sleep", {{"days", 1}}));
  // Proves two things at once: places were freed, and no cancelled call was answered in between.
  EXPECT_EQ(proc.readJson(std::chrono::seconds(10))["id"], 500);
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, SlowCallsRunSideBySide) {
  initialize();
  const auto start = std::chrono::steady_clock::now();
  // Sixteen calls of one second each. Finishing in under six seconds takes at least four at a
  // time, since three at a time would need six rounds.
  for (int id = 20; id < 36; ++id) proc.send(call(id, "sleep", {{"days", 1000}}));
  // Only the values are checked, because calls that run side by side may finish in any order.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(proc.readJson()["result"]["structuredContent"]["value"], 1000);
  // One after another they would take 16 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, ProgressOnlyWhenAskedAndCancellationReachesTheCall) {
  initialize();
  // Without a progressToken the first line back is already the answer. Its value is 0 here and 1
  // in the run with a token, so the tool can tell whether progress is wanted.
  proc.send(call(30, "progress", {{"days", 2}}));
  EXPECT_EQ(proc.readJson(), json::parse(R"({"jsonrpc":"2.0","id":30,"result":{"content":[{"type":"text",)"
                                         R"("text":"{\"value\":0}"}],"structuredContent":{"value":0}}})"));

  json withToken = call(31, "progress", {{"days", 2}});
  withToken["params"]["_meta"] = {{"progressToken", "tok-1"}};
  proc.send(withToken);
  for (int step = 1; step <= 2; ++step)
    EXPECT_EQ(proc.readJson(),
              json({{"jsonrpc", "2.0"},
                    {"method", "notifications/progress"},
                    {"params", {{"progressToken", "tok-1"}, {"progress", step}, {"total", 2}, {"message", "step"}}}}));
  EXPECT_EQ(proc.readJson()["result"]["structuredContent"]["value"], 1);

  // Once cancelled, a call sends nothing more, neither progress nor its
  // answer, and its work stops: the process ends promptly after the input.
  json slow = call(32, "sleep", {{"days", 60000}});
  // A token may be a number as well as a string.
  slow["params"]["_meta"] = {{"progressToken", 32}};
  proc.send(slow);
  // Waiting for the first progress message makes sure the call is running, so the cancellation
  // meets work in progress and not a queued call.
  EXPECT_EQ(proc.readJson()["method"], "notifications/progress");
  proc.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 32}}}});
  proc.send(request(34, "ping"));
  // Progress already on its way may still arrive ahead of the ping's answer. After that answer the
  // cancellation has been read, and anything more is an error.
  for (json r = proc.readJson(); r["id"] != 34; r = proc.readJson())
    ASSERT_EQ(r["method"], "notifications/progress") << "sent before the cancellation was read: " << r;
  EXPECT_EQ(proc.readLine(std::chrono::milliseconds(300)), std::nullopt);
  proc.closeStdin();
  // Five seconds against a sleep of 60: the process can end in time only if the work really
  // stopped.
  EXPECT_EQ(proc.wait(std::chrono::seconds(5)), 0);
  EXPECT_THAT(proc.stderrText(), ::testing::HasSubstr("sleep stopped: cancelled"));
}

TEST_F(Protocol, IdsComeBackExactlyAsWritten) {
  initialize();
  for (std::string id : {"9223372036854775807", "9223372036854775808", "18446744073709551615", "-9223372036854775808",
                         "123456789012345678901234567890", "1.50", "1e2", "\"a\\u0041\""}) {
    // Built as text, because the JSON library would rewrite such ids on output, for example 1.50
    // as 1.5.
    proc.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    if (id.starts_with('"')) id = R"("aA")";
    EXPECT_EQ(proc.readLine().value_or(""), R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
  // The same for a tool call, whose answer is sent when the tool is done and not straight from the
  // reading of the line.
  proc.send(std::string(
      R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"tools/call","params":{"name":"fail","arguments":{"query":"q"}}})"));
  EXPECT_TRUE(proc.readLine().value_or("").starts_with(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":)"));
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST_F(Protocol, OutOfRangeArgumentIsRefusedAsABadArgument) {
  initialize();
  // Written as text, since a json value could not hold 1e400. The id and method are still
  // understood, so the refusal carries id 2 and the code for bad arguments, not the one for a
  // parse error.
  proc.send(std::string(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sleep","arguments":{"days":1e400}}})"));
  EXPECT_EQ(
      proc.readJson()["error"],
      json({{"code", -32602}, {"message", R"(invalid params: validating "arguments": number 1e400 is out of range)"}}));
  proc.send(request(3, "ping"));
  EXPECT_EQ(proc.readJson()["id"], 3);
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
}

// One run of an in-process server over `input`: the answer lines, and the
// error the run ended with ("" when it ended with the input).
struct Exchange {
  std::vector<json> answers;
  std::string error;
};

// Runs a fresh server over the whole input at once. The write end is closed before run() starts,
// so run() meets the end of input and returns. Answers go to a temporary file, which needs no
// reader thread however long they get.
Exchange exchange(const std::string& input) {
  server::Server srv({.name = "fodrik-mcp", .version = "1.0.0"});
  using testrecords::NoArgs, testrecords::Number;
  // The only tool of this server. It takes no arguments, so {"x":1} fails its schema, and its
  // title and annotations let the version test see which fields are listed.
  server::Tool list = server::makeTool<NoArgs, Number>("list", "", [](const NoArgs&) -> Result<Number> {
    return Number{1};
  });
  list.title = "List";
  list.annotations = {.readOnly = true, .openWorld = false};
  (void)srv.addTool(std::move(list));
  Exchange ex;
  int in[2];
  std::FILE* out = std::tmpfile();
  if (!out || ::pipe(in) != 0) {
    ADD_FAILURE() << "no pipe or file for the exchange";
    if (out) std::fclose(out);
    return ex;
  }
  EXPECT_EQ(writeAll(in[1], input), 0);  // a few short lines: fits the pipe
  ::close(in[1]);
  // With the input used up run() should return without an error; when it does not, the message
  // goes to ex.error and the answers up to that point are still collected.
  if (auto ran = srv.run(in[0], ::fileno(out)); !ran) ex.error = ran.error().message;
  ::close(in[0]);
  std::string text;
  ::lseek(::fileno(out), 0, SEEK_SET);
  EXPECT_EQ(readAll(::fileno(out), text), 0);
  std::fclose(out);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) ex.answers.push_back(json::parse(line));
  return ex;
}

// What the server decides for each method, before and after initialize, as a
// request and as a notification, and when a number in its params is beyond
// double range. Answers: "result", "error N", "none" (nothing sent back) or
// "ends run".
TEST(ProtocolMethods, EachMethodIsAnsweredByItsTableRow) {
  struct Row {
    const char* method;
    const char* params;
    const char* before;        // request before initialize
    const char* after;         // request after initialize
    const char* notification;  // the same without an id, before and after
    const char* outOfRange;    // request after initialize, 1e400 among the tool arguments
  };
  // Only tools/call treats 1e400 as a bad argument of the tool; for the other methods the line is
  // a parse error, even for ping. The notification names are not methods to be called with an id,
  // so after initialize they give -32601. A second initialize is accepted.
  const Row rows[] = {
      // method                      params                 before          after           notify  out of range
      {"initialize",                 "{}",                  "result",       "result",       "none", "error -32700"},
      {"ping",                       "{}",                  "result",       "result",       "none", "error -32700"},
      {"tools/list",                 "{}",                  "error 0",      "result",       "none", "error -32700"},
      {"tools/call",                 R"({"name":"list"})",  "error 0",      "result",       "none", "error -32602"},
      {"logging/setLevel",           R"({"level":"info"})", "error 0",      "result",       "none", "error -32700"},
      {"server/discover",            "{}",                  "error -32602", "error -32602", "none", "error -32700"},
      {"subscriptions/listen",       "{}",                  "error 0",      "error -32601", "none", "error -32700"},
      {"notifications/initialized",  "{}",                  "error 0",      "error -32601", "none", "error -32700"},
      {"notifications/cancelled",    R"({"requestId":5})",  "error 0",      "error -32601", "none", "error -32700"},
      {"resources/list",             "{}",                  "error 0",      "result",       "none", "error -32700"},
      {"prompts/get",                R"({"name":"x"})",     "error 0",      "error -32602", "none", "error -32700"},
      {"completion/complete",        "{}",                  "error 0",      "error -32601", "none", "error -32700"},
  };
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                           "\n";
  // Answered in every state unless the run has ended.
  const std::string ping = R"({"jsonrpc":"2.0","id":99,"method":"ping"})"
                           "\n";
  // The answer to id 7, and that the run went on to answer the ping.
  auto answerTo = [&](const std::string& input) -> std::string {
    Exchange ex = exchange(input);
    // No row expects this, so a run that breaks off shows up as a mismatch with a clear word.
    if (!ex.error.empty()) return "ends run";
    // Answers may come in any order, so the ping is looked for among all of them.
    EXPECT_TRUE(std::ranges::any_of(ex.answers, [](const json& a) { return a["id"] == 99; }))
        << "the ping after it went unanswered";
    for (const auto& a : ex.answers) {
      if (a["id"] != 7) continue;
      if (a.contains("result")) return "result";
      return "error " + a["error"]["code"].dump();
    }
    return "none";
  };
  auto message = [](const Row& r, bool withId, const std::string& params) {
    return std::string(R"({"jsonrpc":"2.0",)") + (withId ? R"("id":7,)" : "") + R"("method":")" + r.method +
           R"(","params":)" + params + "}\n";
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method);
    const std::string params = r.params;
    std::string outOfRange = params;
    // Inserts before the closing brace: {} becomes {"arguments":{"x":1e400}}, and {"name":"list"}
    // becomes {"name":"list","arguments":{"x":1e400}}.
    outOfRange.insert(outOfRange.size() - 1, std::string(params == "{}" ? "" : ",") + R"("arguments":{"x":1e400})");
    // Each of the five checks starts its own server, so no state carries over from one to the
    // next.
    EXPECT_EQ(answerTo(message(r, true, params) + ping), r.before) << "before initialize";
    EXPECT_EQ(answerTo(init + message(r, true, params) + ping), r.after) << "after initialize";
    EXPECT_EQ(answerTo(message(r, false, params) + ping), r.notification) << "notification before initialize";
    EXPECT_EQ(answerTo(init + message(r, false, params) + ping), r.notification) << "notification after initialize";
    EXPECT_EQ(answerTo(init + message(r, true, outOfRange) + ping), r.outOfRange) << "out of range";
  }
}

// What a client of each version is told: tool fields it does not know are
// left out, and arguments that fail the schema are the tool's error from
// 2025-11-25 on, a protocol error before.
TEST(ProtocolVersions, ToolFieldsAndArgumentErrorsFollowTheClientsVersion) {
  // A member to place inside params, without braces of its own around it. It states the client's
  // version with the request itself, in place of initialize.
  const std::string envelope =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
      R"("io.modelcontextprotocol/clientCapabilities":{}})";
  struct Case {
    const char* version;  // "" for a stateless request without initialize
    // title and annotations tell whether tools/list shows those fields; inputErrorIsResult tells
    // whether refused arguments come back as a result with isError or as error -32602.
    bool title, annotations, inputErrorIsResult;
  };
  const Case cases[] = {
      {"2024-11-05", false, false, false},
      {"2025-03-26", false, true, false},
      {"2025-06-18", true, true, false},
      {"2025-11-25", true, true, true},
      {"", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const bool modern = !*c.version;
    std::string input;
    if (!modern)
      input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
              c.version + "\"}}\n";
    // The comma is needed only where more members follow, as in tools/call; in tools/list the
    // envelope stands alone.
    const std::string meta = modern ? envelope + "," : "";
    input += R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + (modern ? envelope : "") + "}}\n";
    const std::string call = R"(,"method":"tools/call","params":{)" + meta + R"("name":"list","arguments":)";
    input += R"({"jsonrpc":"2.0","id":3)" + call + R"({"x":1}}})" "\n";
    // Two kinds of bad argument: id 3 breaks the schema, id 4 holds a number that cannot be
    // represented. Both must take the same route for a given version.
    input += R"({"jsonrpc":"2.0","id":4)" + call + R"({"x":1e400}}})" "\n";
    Exchange ex = exchange(input);
    ASSERT_EQ(ex.error, "");
    // Keyed by id, since tool calls may be answered in another order than they were sent.
    std::map<int, json> byId;
    for (const auto& a : ex.answers) byId[a["id"].get<int>()] = a;
    const json& tool = byId[2]["result"]["tools"][0];
    EXPECT_EQ(tool.contains("title"), c.title) << tool;
    if (c.title) EXPECT_EQ(tool["title"], "List");
    EXPECT_EQ(tool.contains("annotations"), c.annotations) << tool;
    // An exact comparison, so hints the tool did not set must be absent, not listed as false.
    if (c.annotations) EXPECT_EQ(tool["annotations"], json({{"readOnlyHint", true}, {"openWorldHint", false}}));
    const std::pair<int, std::string> refusals[] = {
        {3, R"(invalid params: validating "arguments": validating root: unexpected additional properties ["x"])"},
        {4, R"(invalid params: validating "arguments": number 1e400 is out of range)"}};
    // The text is the same either way; only its wrapping depends on the version.
    for (const auto& [id, text] : refusals) {
      const json& a = byId[id];
      if (c.inputErrorIsResult) {
        EXPECT_EQ(a["result"]["content"], json::array({{{"type", "text"}, {"text", text}}})) << a;
        EXPECT_EQ(a["result"]["isError"], true) << a;
      } else {
        EXPECT_EQ(a["error"], json({{"code", -32602}, {"message", text}})) << a;
      }
    }
  }
}

// A line that is no request is answered, with the id when it can be told,
// and the run goes on.
TEST(ProtocolHostile, LinesThatAreNoRequestAreRefusedAndTheRunGoesOn) {
  // Brackets nested deep enough to exhaust the stack of a plainly recursive parser. They must give
  // a parse error, inside the tool arguments as well as outside.
  const std::string deep30k = std::string(30000, '[') + std::string(30000, ']');
  const std::string deep5k = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    std::string line;
    int code;
    // Null when the id is missing, has a type no id may have, or cannot be told because the line
    // did not parse.
    json id = nullptr;
  };
  // -32700 is for text that cannot be read as JSON, -32600 for good JSON that is no request. A bad
  // number inside params.arguments leaves the id readable, so that row expects id 1, while the
  // same number under "x" loses it. Notifications are normally silent, yet one with a bad number
  // is refused, with a null id. Anything after a complete request, be it a NUL byte or a second
  // object, spoils the line.
  const Case cases[] = {
      {"{not json", -32700},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", -32700},
      {R"({"jsonrpc":"2.0","id":)" + std::string(400, '9') + R"(,"method":"ping"})", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":[1e400]}})", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"arguments":{"x":1e400}}})", -32700, 1},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"arguments":1e400}})", -32700},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list","arguments":{"x":1e400}}})", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + deep5k + "}", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list","arguments":{"a":)" + deep30k + "}}}",
       -32700},
      {std::string(R"({"jsonrpc":"2.0","id":23,"method":"ping"})") + '\0' + "garbage", -32700},
      {R"({"jsonrpc":"2.0","id":24,"method":"ping"} {})", -32700},
      {"[1,2]", -32600},
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})", -32600, 5},
      {R"({"jsonrpc":"2.0","id":"m","method":7})", -32600, "m"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0"})", -32600},
  };
  for (const auto& c : cases) {
    // Cut short because the deepest line is over 60,000 characters long.
    SCOPED_TRACE(c.line.substr(0, 80));
    Exchange ex = exchange(c.line + "\n" + R"({"jsonrpc":"2.0","id":99,"method":"ping"})" + "\n");
    EXPECT_EQ(ex.error, "");
    // Exactly two: one refusal and the ping. A request followed by garbage must therefore not be
    // carried out as well.
    ASSERT_EQ(ex.answers.size(), 2u);
    EXPECT_EQ(ex.answers[0]["id"], c.id);
    EXPECT_EQ(ex.answers[0]["error"]["code"], c.code) << ex.answers[0];
    EXPECT_EQ(ex.answers[1], json::parse(R"({"jsonrpc":"2.0","id":99,"result":{}})"));
  }
}

// A line may be as long as the cap, ended by LF or CRLF; one byte more ends
// the run as soon as that byte is read, without waiting for a line break that
// may never come.
TEST(ProtocolLimits, LineLongerThanTheCapEndsTheRun) {
  struct Case {
    const char* cap;  // "" keeps the server's own
    std::size_t bytes;
    const char* message;
  };
  // The first row lowers the cap to 1 MiB, the second tests the built-in one of 64 MiB. The
  // message names the cap in force.
  const Case cases[] = {
      {"1048576", std::size_t{1} << 20, "Server error: reading message: line longer than 1 MiB"},
      {"", std::size_t{64} << 20, "Server error: reading message: line longer than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir home;
    std::map<std::string, std::string> extra;
    if (*c.cap) extra["TEST_MAX_LINE_BYTES"] = c.cap;
    Process proc(TEST_SERVER_PATH, {}, childEnv(home.path(), extra));
    // Exactly at the cap: answered.
    std::string line = request(1, "ping").dump();
    // Spaces after the object are valid JSON whitespace, so the request can be padded to any
    // length and still be answered.
    line.resize(c.bytes, ' ');
    proc.send(line);
    EXPECT_EQ(proc.readJson()["id"], 1);
    std::string crlf = request(2, "ping").dump();
    crlf.resize(c.bytes, ' ');
    // The line is exactly at the cap before the CR and LF, so neither of them may count towards
    // it.
    proc.sendRaw(crlf + "\r\n");
    EXPECT_EQ(proc.readJson()["id"], 2);
    // One byte over and no line break; stdin stays open.
    line.push_back(' ');
    proc.sendRaw(line);
    // Nothing closes stdin here, so the process can end only by noticing the extra byte. The exit
    // code is 1, where an ordinary end of input gives 0.
    EXPECT_EQ(proc.wait(), 1);
    EXPECT_THAT(proc.stderrText(), ::testing::HasSubstr(c.message));
  }
}

// A bad line neither ends the run nor the calls in flight, and goes
// unlogged: the client has its answer.
TEST_F(Protocol, CallsInFlightAreAnsweredAfterABadLine) {
  initialize();
  // Long enough, at 300 ms, to be still running when the bad line is read, so the refusal is
  // expected first.
  proc.send(call(10, "sleep", {{"days", 300}}));
  proc.send(std::string("{not json"));
  json refused = proc.readJson();
  // No id could be read from the line, so the answer carries null.
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32700);
  EXPECT_THAT(refused["error"]["message"].get<std::string>(),
              ::testing::StartsWith("parse error: invalid JSON at byte "));
  EXPECT_EQ(proc.readJson()["result"]["structuredContent"]["value"], 300);
  proc.closeStdin();
  EXPECT_EQ(proc.wait(), 0);
  // Read after the process has ended, so nothing can be added later.
  EXPECT_EQ(proc.stderrText(), "");
}

}  // namespace
}  // namespace fodrik::testing
