#pragma once
// Whole reads and writes of a file descriptor, retried across short writes
// and signals.
#include <cstddef>
#include <string>
#include <string_view>

namespace fodrik {

// 0 when every byte was written, else the errno of the failing write.
int writeAll(int fd, std::string_view data);

// Appends what is left to read of fd to `out`: 0 at its end, else the errno
// of the failing read (what was read before it stays in `out`).
int readAll(int fd, std::string& out);
// The same, stopping once `limit` bytes have been appended.
int readAll(int fd, std::string& out, std::size_t limit);

}  // namespace fodrik
