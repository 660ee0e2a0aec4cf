// The MCP core with a few test tools, run as a process by protocol_test.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/log.h"
#include "server/server.h"
#include "record/test_records.h"

using namespace fodrik;
using namespace fodrik::testrecords;

namespace {

struct Tools {
  Result<EntriesResult> List(const NoArgs&) const { return EntriesResult{{{"2024-01-15", 180.5}}, 1, ""}; }
  Result<Number> Fail(const SearchArgs& a) const { return fail("failed to search: " + a.query); }
};

// Sleeps for `days` milliseconds, or until cancelled: -1 then, and a log
// line says so (the answer itself is never sent). Reports progress every
// 20 ms when asked.
Result<Number> sleepTool(const WeightArgs& a, const server::CallContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(a.days);
  auto nextReport = start;
  while (std::chrono::steady_clock::now() < until) {
    if (const auto now = std::chrono::steady_clock::now(); ctx.wantsProgress() && now >= nextReport) {
      ctx.progress(std::chrono::duration<double, std::milli>(now - start).count(), static_cast<double>(a.days),
                   "sleeping");
      nextReport = now + std::chrono::milliseconds(20);
    }
    if (ctx.cancelled()) {
      log::line("sleep stopped: cancelled");
      return Number{-1};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Number{static_cast<double>(a.days)};
}

// Reports `days` steps of progress; answers whether anyone asked for it.
Result<Number> progressTool(const WeightArgs& a, const server::CallContext& ctx) {
  for (std::int64_t i = 1; i <= a.days; ++i) ctx.progress(static_cast<double>(i), static_cast<double>(a.days), "step");
  return Number{ctx.wantsProgress() ? 1.0 : 0.0};
}

// Set once the input has ended.
std::atomic<bool> inputEnded = false;

// Waits up to `days` milliseconds for the input to end: 1 when it did, else 0.
Result<Number> untilInputEnds(const WeightArgs& a) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.days);
  while (std::chrono::steady_clock::now() < until) {
    if (inputEnded) return Number{1};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Number{0};
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  Tools tools;
  server::Options options{.name = "fodrik-mcp", .version = "1.0.0", .onInputEnd = [] { inputEnded = true; }};
  if (const char* limit = std::getenv("TEST_MAX_WAITING_CALLS"))
    options.maxWaitingCalls = std::strtoul(limit, nullptr, 10);
  if (const char* limit = std::getenv("TEST_MAX_LINE_BYTES")) options.maxLineBytes = std::strtoul(limit, nullptr, 10);
  server::Server srv(options);
  (void)srv.addTool(server::makeTool<WeightArgs, Number>("sleep", "Sleeps for days milliseconds", sleepTool));
  (void)srv.addTool("list", "Lists one entry", &Tools::List, &tools);
  (void)srv.addTool("fail", "Always fails", &Tools::Fail, &tools);
  (void)srv.addTool(server::makeTool<WeightArgs, Number>("progress", "Reports days steps of progress", progressTool));
  (void)srv.addTool(server::makeTool<WeightArgs, Number>("until_input_ends", "Waits for the input to end",
                                                         untilInputEnds));
  if (auto r = srv.run(STDIN_FILENO, STDOUT_FILENO); !r) {
    log::line("Server error: " + r.error().message);
    _exit(1);
  }
  return 0;
}
