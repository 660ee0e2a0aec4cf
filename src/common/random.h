#pragma once
// Random bytes from the kernel, for identifiers the service must not see twice.
#include <cstddef>

#include "common/error.h"

namespace fodrik {

// Fills buf[0, n) from getrandom, or from /dev/urandom on kernels without it.
Result<void> randomBytes(unsigned char* buf, std::size_t n);

}  // namespace fodrik
