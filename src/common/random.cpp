/*
 * Fills a buffer with random bytes from the kernel, using getrandom first and /dev/urandom where
 * that call does not exist. Both loops advance the same count, so short reads are continued, not
 * restarted.
 */
#include "common/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace fodrik {

using files::errnoError;

Result<void> randomBytes(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSYS) break;  // old kernel: fall back to the device
    return std::unexpected(errnoError("getrandom", errno));
  }
  // Also the way out for n == 0, without any system call.
  if (got == n) return {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoError("open /dev/urandom", errno));
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      // End of file sets no errno, so EIO stands in for it; errno is saved before close can change
      // it.
      const int err = r == 0 ? EIO : errno;
      ::close(fd);
      return std::unexpected(errnoError("read /dev/urandom", err));
    }
  }
  ::close(fd);
  return {};
}

}  // namespace fodrik
