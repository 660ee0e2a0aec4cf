#include "server/transport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd.h"

namespace fodrik::server {

namespace {

std::string sizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The cap counts the message, not its line ending: a CR before the LF is free.
std::size_t messageBytes(std::string_view line) { return line.size() - (line.ends_with('\r') ? 1 : 0); }

}  // namespace

Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    const char* base = buffer_.data();
    if (const void* nl = std::memchr(base + scanned_, '\n', buffer_.size() - scanned_)) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      std::string_view line(base + start_, end - start_);
      if (messageBytes(line) > maxLine_) return fail("reading message: line longer than " + sizeText(maxLine_));
      start_ = scanned_ = end + 1;
      return std::optional<std::string_view>(line);
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (start_ == buffer_.size()) return std::optional<std::string_view>();
      std::string_view line(base + start_, buffer_.size() - start_);
      start_ = scanned_ = buffer_.size();
      return std::optional<std::string_view>(line);
    }
    // Only the unfinished line moves, once per read rather than once per
    // line.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    // The unfinished line now starts the buffer. Never read past room for
    // the longest message and its CRLF: one byte more shows it is too long.
    const std::size_t used = buffer_.size();
    if (messageBytes(buffer_) > maxLine_) return fail("reading message: line longer than " + sizeText(maxLine_));
    const std::size_t want = std::min(kChunk, maxLine_ + 2 - used);
    buffer_.resize(used + want);
    ssize_t n = ::read(fd_, buffer_.data() + used, want);
    buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("reading input: ") + std::strerror(errno));
    }
    if (n == 0) eof_ = true;
  }
}

bool isBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

void Writer::write(std::string message) {
  message.push_back('\n');
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = nextTicket_++;
  room_.wait(lock, [&] {
    return failed_ || (ticket == serving_ && (queued_ == 0 || queued_ + message.size() <= maxQueued_));
  });
  ++serving_;
  room_.notify_all();  // the next in line may fit as well
  if (failed_) return;
  queued_ += message.size();
  if (writing_) {
    pending_ += message;
    return;
  }
  writing_ = true;
  std::string batch = std::move(message);
  for (;;) {
    lock.unlock();
    const int err = writeAll(fd_, batch);
    lock.lock();
    queued_ -= batch.size();
    room_.notify_all();
    if (err) {
      failed_ = Error{std::string("writing message: ") + std::strerror(err)};
      pending_.clear();
      queued_ = 0;
      break;
    }
    if (pending_.empty()) break;
    batch.swap(pending_);
    pending_.clear();
  }
  writing_ = false;
}

std::optional<Error> Writer::failure() {
  std::lock_guard lock(mu_);
  return failed_;
}

}  // namespace fodrik::server
