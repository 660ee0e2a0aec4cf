#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::app {

// The tools by the profile of their family ("log", "edit", "health", "scale",
// "insights") and by the source each reads.
struct ToolGroups {
  std::map<std::string, std::vector<std::string>, std::less<>> profiles;
  std::map<std::string, std::string, std::less<>> sources;  // tool -> "log", "health" or "scale"
};

// A tool family: the tools that answer one kind of question. Its name is the
// name of its files in every layer: src/handlers/<name>.{h,cpp} hold its
// records, handlers and tool table, and the client module's files of the
// same name (`queries`) hold what the handlers call.
struct Family {
  std::string_view profile;  // "log", "edit", "health", "scale" or "insights"
  // What its tools read: "log" (needs the login), "health", "scale", or
  // "any" for a tool that reads whichever source its arguments name and
  // says so when that one is missing.
  std::string_view source;
  std::string_view name;
  std::array<std::string_view, 3> queries;  // below src/, without .h/.cpp; "" when unused
  std::span<const handlers::ToolRow> (*tools)();
};

// Every family in catalogue order (each registers its tools in that order;
// tools/list sorts by name on its own).
std::span<const Family> families();

// How many tools the families hold, all or those of one profile.
std::size_t toolCount(std::string_view profile = {});

// Registers every tool family and says which tools each profile holds. The
// Handler must outlive the server. Fails with "AddTool: tool %q: ..." when a
// name is taken twice.
Result<ToolGroups> registerTools(server::Server& server, const handlers::Handler& h);

// The sources `auto` finds beyond the log.
struct Configured {
  bool health = false;  // an Apple Health export path is set
  bool scale = false;   // the scale CSV exists
};

// The tools a FODRIK_TOOLS text enables: comma-separated profile and tool
// names in any case ("read_only" and "readonly" too), each "-name" taking
// its tools away again. Empty means every tool but the opt-in "insights"
// profile's, and a list of removals only starts from those; "all" is every
// tool, "auto" every tool whose source is there (the log always is). Fails on an unknown name, naming the profiles and
// the nearest name, and when nothing is left.
Result<std::set<std::string>> selectTools(std::string_view list, const ToolGroups& groups, Configured configured);

// The first name in a FODRIK_TOOLS text that is no profile or tool, with the
// nearest valid name within two edits ("" when none is that near).
struct UnknownTool {
  std::string name;
  std::string suggestion;
};
std::optional<UnknownTool> findUnknownTool(std::string_view list, const ToolGroups& groups);

// What to change in FODRIK_TOOLS when selectTools refuses it.
std::string toolsFix(std::string_view list, const ToolGroups& groups);

// Whether a tool needs the account login: those that read the log.
std::function<bool(const std::string&)> needsLogin(const ToolGroups& groups);

// The profiles and their tools, a few per line, for --help.
std::string describeProfiles(const ToolGroups& groups);

}  // namespace fodrik::app
