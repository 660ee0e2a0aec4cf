/*
 * Builds the shared Handler from its clients. New hands over four clients and no clock, and the
 * constructor takes ownership by moving each pointer.
 */
#include "handlers/handlers.h"

namespace fodrik::handlers {

// An empty clock is replaced by the system clock here, because calling an empty std::function
// would throw std::bad_function_call.
Handler::Handler(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
                 std::shared_ptr<applehealth::Client> appleHealth, std::shared_ptr<renpho::Client> renpho,
                 Clock clock)
    : gwtClient(std::move(gwt)),
      dbClient(std::move(db)),
      appleHealthClient(std::move(appleHealth)),
      renphoClient(std::move(renpho)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::shared_ptr<const Handler> New(std::shared_ptr<gwtrpc::Client> gwt, std::shared_ptr<database::Client> db,
                                   std::shared_ptr<applehealth::Client> appleHealth,
                                   std::shared_ptr<renpho::Client> renpho) {
  return std::make_shared<const Handler>(std::move(gwt), std::move(db), std::move(appleHealth), std::move(renpho));
}

}  // namespace fodrik::handlers
