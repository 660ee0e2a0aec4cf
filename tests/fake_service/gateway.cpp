#include "fake_service/fake_service.h"

namespace fodrik::fake {

void addGatewayRoutes(httplib::Server&, Shared&) {}

}  // namespace fodrik::fake
