#pragma once
// The pieces of start-up that both serving and `fodrik-mcp check` use.
#include <memory>
#include <string>
#include <string_view>

#include "applehealth/client.h"
#include "common/error.h"
#include "renpho/client.h"

namespace fodrik::app {

inline constexpr std::string_view kServerName = "fodrik-mcp";
inline constexpr std::string_view kServerVersion = "1.0.0";

// The Apple Health client when an export path is configured (environment,
// else the config file); none otherwise or when it cannot be built, with a
// log line saying which. Reads nothing yet.
std::shared_ptr<applehealth::Client> appleHealthClient();

// The scale client for the configured CSV, else ~/.fodrik-mcp/renpho.csv
// when it exists; none otherwise or when it cannot be built.
std::shared_ptr<renpho::Client> renphoClient();

}  // namespace fodrik::app
