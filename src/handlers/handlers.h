#pragma once
// The Handler: the clients every tool operates on, built once at start-up and
// read-only afterwards. Each tool family lives in a file of its own beside
// this one (handlers/<family>.h), with one table of its tools that main
// registers.
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "common/time.h"
#include "handlers/deleted_entries.h"
#include "handlers/weight_priority.h"
#include "server/server.h"

namespace fodrik::gwtrpc {
class Client;
}
namespace fodrik::database {
class Client;
}
namespace fodrik::applehealth {
class Client;
}
namespace fodrik::renpho {
class Client;
}
namespace fodrik::handlers {

struct Handler {
  std::shared_ptr<gwtrpc::Client> gwt = nullptr;
  std::shared_ptr<database::Client> db = nullptr;
  std::shared_ptr<applehealth::Client> appleHealth = nullptr;  // null when no export is configured
  std::shared_ptr<renpho::Client> renpho = nullptr;            // null when no export is configured
  std::string renphoUnavailable = {};  // why a configured scale CSV has no client; "" otherwise
  Clock clock = nullptr;                                       // the system clock when empty
  std::shared_ptr<DeletedEntries> deleted = std::make_shared<DeletedEntries>();
  WeightPriority weightPriority = kDefaultWeightPriority;  // which weight source wins a day

  TimePoint now() const { return nowFrom(clock); }
};

// What a client may assume of each kind of tool, for the rows below. Reads
// change nothing; they are closed-world when they read our local copies (the
// log database, the Health export, the scale CSV; a stale log copy is
// downloaded again, but that changes nothing the user sees) and open-world
// when they ask the service. Edits talk to the service; a delete, or an
// update (which replaces the entry), destroys what was there, an add does not.
// An update names its entry, so repeating it changes nothing more; a delete
// may name its entry by date and food, and a repeat then finds the next match.
inline constexpr server::Annotations kLocalRead{.readOnly = true, .idempotent = true, .openWorld = false};
inline constexpr server::Annotations kServiceRead{.readOnly = true, .idempotent = true, .openWorld = true};
inline constexpr server::Annotations kAddition{
    .readOnly = false, .destructive = false, .idempotent = false, .openWorld = true};
inline constexpr server::Annotations kReplacement{
    .readOnly = false, .destructive = true, .idempotent = true, .openWorld = true};
inline constexpr server::Annotations kDeletion{
    .readOnly = false, .destructive = true, .idempotent = false, .openWorld = true};

// One row of a family's tool table: what clients are told of the tool and
// the handler that answers it, bound to the Handler when registered.
struct ToolRow {
  server::ToolInfo info;
  server::Tool (*bind)(const server::ToolInfo&, const Handler&);
};

// The row of handler function `Fn`, which takes the Handler and the
// argument record (and the call context when it wants one).
template <auto Fn>
constexpr ToolRow tool(server::ToolInfo info) {
  return {info, [](const server::ToolInfo& i, const Handler& h) { return server::makeTool(i, Fn, h); }};
}

// Adds a family's tools in table order. The Handler must outlive the server.
inline Result<void> registerFamily(server::Server& s, std::span<const ToolRow> rows, const Handler& h) {
  for (const ToolRow& row : rows)
    if (auto added = s.addTool(row.bind(row.info, h)); !added) return added;
  return {};
}

}  // namespace fodrik::handlers
