#pragma once
#include "handlers/handlers.h"
#include "server/server.h"

namespace fodrik::app {

// Registers every tool in catalogue order. The handler must outlive the server.
void registerTools(server::Server& server, const handlers::Handler& h);

}  // namespace fodrik::app
