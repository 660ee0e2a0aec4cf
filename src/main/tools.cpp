#include "main/tools.h"

namespace fodrik::app {

using handlers::Handler;

void registerTools(server::Server& s, const Handler& h) {
  s.addTool("refresh_database", "Force refresh of the Fodrik database cache to get latest data",
            &Handler::RefreshDatabase, &h);
}

}  // namespace fodrik::app
