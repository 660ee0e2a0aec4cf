#pragma once
// Whole reads and writes of a file descriptor, retried across short writes
// and signals.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace fodrik {

// A descriptor closed when dropped, unless released first.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// 0 when every byte was written, else the errno of the failing write.
int writeAll(int fd, std::string_view data);

// Appends what is left to read of fd to `out`: 0 at its end, else the errno
// of the failing read (what was read before it stays in `out`).
int readAll(int fd, std::string& out);
// The same, stopping once `limit` bytes have been appended.
int readAll(int fd, std::string& out, std::size_t limit);

}  // namespace fodrik
