// Every tool a client can see, exactly as tools/list answers it, kept in
// tests/golden/tools_list.json: a change to any name, description or schema
// shows up there as a readable diff in the same commit.
// FODRIK_UPDATE_GOLDEN=1 rewrites the file instead of comparing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fd.h"
#include "handlers/handlers.h"
#include "main/tools.h"
#include "server/server.h"
#include "support/files.h"

namespace fodrik::app {
namespace {

constexpr const char* kGolden = FODRIK_SOURCE_DIR "/tests/golden/tools_list.json";

// The "tools" of the tools/list answer from a server holding every tool,
// through the same loop a client talks to. No tool is called, so the Handler
// needs no clients.
Result<record::Json> servedToolList() {
  server::Server srv({.name = "fodrik-mcp", .version = "test"});
  handlers::Handler h;
  if (auto groups = registerTools(srv, h); !groups) return std::unexpected(groups.error());

  int in[2];
  if (::pipe(in) != 0) return fail("pipe failed");
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
  const int written = writeAll(in[1], requests);  // far below a pipe's buffer
  ::close(in[1]);
  // The answer outgrows a pipe's buffer, so it goes to a file.
  std::FILE* out = std::tmpfile();
  if (written != 0 || !out) {
    ::close(in[0]);
    if (out) std::fclose(out);
    return fail("setting up the exchange failed");
  }
  auto ran = srv.run(in[0], ::fileno(out));
  ::close(in[0]);
  std::string answers;
  ::lseek(::fileno(out), 0, SEEK_SET);
  const int readErr = readAll(::fileno(out), answers);
  std::fclose(out);
  if (!ran) return std::unexpected(ran.error());
  if (readErr != 0) return fail("reading the answers failed");

  std::istringstream lines(answers);
  for (std::string line; std::getline(lines, line);) {
    auto msg = record::Json::parse(line, nullptr, false);
    if (msg.is_object() && msg.value("id", 0) == 2) return msg["result"]["tools"];
  }
  return fail("no answer to tools/list in: " + answers);
}

// Where two texts first part, line by line: the whole texts run to 90 kB.
std::string firstDifference(const std::string& golden, const std::string& served) {
  std::istringstream a(golden), b(served);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool moreA = static_cast<bool>(std::getline(a, la)), moreB = static_cast<bool>(std::getline(b, lb));
    if (!moreA && !moreB) return "(in line endings only)";
    if (!moreA || !moreB || la != lb)
      return "at line " + std::to_string(n) + ":\n  file:   " + (moreA ? la : "(end)") +
             "\n  served: " + (moreB ? lb : "(end)");
  }
}

TEST(ToolsList, MatchesTheGoldenFile) {
  auto tools = servedToolList();
  ASSERT_TRUE(tools) << tools.error().message;
  EXPECT_EQ(tools->size(), app::toolCount());
  const std::string want = tools->dump(2) + "\n";
  if (const char* update = std::getenv("FODRIK_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
    std::ofstream(kGolden, std::ios::binary) << want;
    return;
  }
  const std::string have = fodrik::testing::readFile(kGolden);
  EXPECT_TRUE(have == want) << "The tool list differs from " << kGolden << " " << firstDifference(have, want)
                            << "\nIf the change is meant, run this test with FODRIK_UPDATE_GOLDEN=1 and review the diff.";
}

}  // namespace
}  // namespace fodrik::app
