#include "fake_service/fake_service.h"

namespace fodrik::fake {

void addAccountRoutes(httplib::Server&, Shared&) {}

}  // namespace fodrik::fake
