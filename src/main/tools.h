#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::app {

// Tool names by the profile of their family: "log", "edit", "health", "scale".
using ToolGroups = std::map<std::string, std::vector<std::string>, std::less<>>;

// Registers every tool family and says which tools each profile holds. The
// Handler must outlive the server. Fails with "AddTool: tool %q: ..." when a
// name is taken twice.
Result<ToolGroups> registerTools(server::Server& server, const handlers::Handler& h);

// What `auto` adds beyond the log and editing tools.
struct Configured {
  bool health = false;  // an Apple Health export path is set
  bool scale = false;   // the scale CSV exists
};

// The tools a FODRIK_TOOLS text enables: comma-separated profile and tool
// names, each "-name" taking its tools away again. Empty means every tool; a
// list of removals only starts from every tool. Fails on an unknown name,
// listing the valid ones, and when nothing is left.
Result<std::set<std::string>> selectTools(std::string_view list, const ToolGroups& groups, Configured configured);

}  // namespace fodrik::app
