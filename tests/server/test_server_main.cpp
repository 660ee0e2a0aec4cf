// The MCP core with a few test tools, run as a process by protocol_test.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/log.h"
#include "server/server.h"
#include "record/test_records.h"

using namespace fodrik;
using namespace fodrik::testrecords;

namespace {

struct Tools {
  Result<Number> Sleep(const WeightArgs& a) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(a.days));
    return Number{static_cast<double>(a.days)};
  }
  Result<EntriesResult> List(const NoArgs&) const { return EntriesResult{{{"2024-01-15", 180.5}}, 1, ""}; }
  Result<Number> Fail(const SearchArgs& a) const { return fail("failed to search: " + a.query); }
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  Tools tools;
  server::Server srv({.name = "fodrik-mcp", .version = "1.0.0"});
  (void)srv.addTool("sleep", "Sleeps for days milliseconds", &Tools::Sleep, &tools);
  (void)srv.addTool("list", "Lists one entry", &Tools::List, &tools);
  (void)srv.addTool("fail", "Always fails", &Tools::Fail, &tools);
  if (auto r = srv.run(STDIN_FILENO, STDOUT_FILENO); !r) {
    log::line("Server error: " + r.error().message);
    _exit(1);
  }
  return 0;
}
