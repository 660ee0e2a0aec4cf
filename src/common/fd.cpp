/*
 * Closes owned descriptors and moves whole buffers through raw ones, handing failures back as
 * errno values.
 */
#include "common/fd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fodrik {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The largest size_t stands for no limit.
int readAll(int fd, std::string& out) { return readAll(fd, out, static_cast<std::size_t>(-1)); }

int readAll(int fd, std::string& out, std::size_t limit) {
  char buf[1 << 16];
  for (;;) {
    // The limit shrinks with each read: with a limit of 5 and a first read of 3 bytes, want goes
    // 5, 2, 0.
    const std::size_t want = std::min(sizeof buf, limit);
    if (want == 0) return 0;
    const ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      limit -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace fodrik
