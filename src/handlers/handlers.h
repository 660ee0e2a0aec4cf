#pragma once
// The Handler: the clients every tool operates on, built once at start-up and
// read-only afterwards. Each tool family lives in a file of its own beside
// this one (handlers/<family>.h), with one registration function that main
// calls.
#include <initializer_list>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/time.h"
#include "handlers/deleted_entries.h"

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
namespace fodrik::server {
class Server;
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

  TimePoint now() const { return nowFrom(clock); }
};

// The first failure of a family's registrations, in order.
inline Result<void> firstError(std::initializer_list<Result<void>> results) {
  for (const auto& r : results)
    if (!r) return r;
  return {};
}

}  // namespace fodrik::handlers
