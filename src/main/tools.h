#pragma once
#include "common/error.h"
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::app {

// Registers every tool family. The Handler must outlive the server. Fails
// with "AddTool: tool %q: ..." when a name is taken twice.
Result<void> registerTools(server::Server& server, const handlers::Handler& h);

}  // namespace fodrik::app
