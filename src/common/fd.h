#pragma once
// Whole writes to a file descriptor, retried across short writes and signals.
#include <string_view>

namespace fodrik {

// 0 when every byte was written, else the errno of the failing write.
int writeAll(int fd, std::string_view data);

}  // namespace fodrik
