#pragma once
// Newline-delimited messages over a pair of file descriptors. Internal to
// the server module.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace fodrik::server {

// Reads newline-delimited messages from a descriptor.
class LineReader {
 public:
  LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

  // A line without its terminator, valid until the next call; nullopt at end
  // of input. A last line without a line break still counts. A line longer
  // than maxLine is an error as soon as its first byte beyond the cap is read.
  Result<std::optional<std::string_view>> next();

 private:
  static constexpr std::size_t kChunk = 65536;
  int fd_;
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // no line break before this
  bool eof_ = false;
};

// A line of nothing but spaces, tabs and carriage returns carries no message.
bool isBlank(std::string_view line);

// Writes whole messages in the order write() was called. Messages that come
// while another thread's write is under way are gathered and go out together
// after it, by that thread, so a burst of answers costs a few system calls.
// The gathered bytes are bounded: past `maxQueued`, write() waits until the
// client has read enough, so a client that stops reading holds up the
// server's reader (and so its own requests) rather than growing memory. A
// message larger than the bound still goes out, alone. The first failure is
// kept and every later message is dropped.
class Writer {
 public:
  static constexpr std::size_t kDefaultMaxQueued = std::size_t{64} << 20;
  explicit Writer(int fd, std::size_t maxQueued = kDefaultMaxQueued) : fd_(fd), maxQueued_(maxQueued) {}

  // Appends the line break itself. The message may go out on another thread
  // before that thread's write() returns, never later.
  void write(std::string message);

  std::optional<Error> failure();

 private:
  int fd_;
  const std::size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable room_;
  bool writing_ = false;
  std::string pending_;      // gathered while writing_
  std::size_t queued_ = 0;   // pending_ and the batch being written
  // Writers waiting for room go in the order they came.
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::optional<Error> failed_;
};

}  // namespace fodrik::server
