#pragma once
// The pieces of start-up that both serving and `fodrik-mcp check` use: the
// clients, built from the settings the same way for both.
#include <memory>
#include <string>
#include <string_view>

#include "applehealth/client.h"
#include "common/error.h"
#include "common/token.h"
#include "database/client.h"
#include "gwtrpc/client.h"
#include "main/settings.h"
#include "renpho/client.h"

namespace fodrik::app {

inline constexpr std::string_view kServerName = "fodrik-mcp";
inline constexpr std::string_view kServerVersion = "1.0.0";

// The Apple Health client when an export path is configured; none otherwise
// or when it cannot be built, with a log line saying which. Reads nothing yet.
std::shared_ptr<applehealth::Client> appleHealthClient(const Settings& settings);

struct ScaleClient {
  std::shared_ptr<renpho::Client> client;  // none when not configured or not built
  std::string unavailable;                 // why a configured CSV has no client; "" otherwise
};

// The scale client for the configured CSV, else ~/.fodrik-mcp/renpho.csv
// when it exists.
ScaleClient renphoClient(const Settings& settings);

struct ServiceClients {
  std::shared_ptr<gwtrpc::Client> gwt;
  std::shared_ptr<database::Client> db;
};

// The service's two clients, sending `token`. A refused download logs in
// again with the credentials read afresh; the new token replaces `token`.
Result<ServiceClients> serviceClients(const Settings& settings, std::shared_ptr<SharedToken> token);

}  // namespace fodrik::app
