#pragma once
// The Handler: the clients every tool operates on, built once at start-up
// and read-only afterwards. Each tool family's handlers live in a file of
// their own beside this one.
#include <chrono>
#include <functional>
#include <memory>

#include "common/error.h"
#include "database/client.h"
#include "handlers/records.h"

namespace fodrik::gwtrpc {
class Client;
}
namespace fodrik::applehealth {
class Client;
}
namespace fodrik::renpho {
class Client;
}

namespace fodrik::handlers {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Handler {
 public:
  // appleHealth and renpho may be null: those integrations are optional.
  Handler(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
          std::shared_ptr<applehealth::Client> appleHealth, std::shared_ptr<renpho::Client> renpho,
          Clock clock = {});

  Result<RefreshDatabaseResult> RefreshDatabase(const RefreshDatabaseArgs& args) const;

 private:
  std::chrono::system_clock::time_point now() const { return clock_(); }

  std::shared_ptr<gwtrpc::Client> gwtClient;
  std::shared_ptr<database::Client> dbClient;
  std::shared_ptr<applehealth::Client> appleHealthClient;
  std::shared_ptr<renpho::Client> renphoClient;
  Clock clock_;
};

std::shared_ptr<const Handler> New(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
                                   std::shared_ptr<applehealth::Client> appleHealth,
                                   std::shared_ptr<renpho::Client> renpho);

}  // namespace fodrik::handlers
