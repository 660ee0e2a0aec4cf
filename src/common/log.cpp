/*
 * Builds each log line in full, time stamp first, then writes it to stderr under a process-wide
 * lock.
 */
#include "common/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "common/fd.h"

namespace fodrik::log {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string text(prefix, n);
  text.append(message);
  text.push_back('\n');
  // writeAll may need several writes, so the lock keeps lines from different threads apart;
  // formatting is done before taking it.
  std::lock_guard lock(logMutex());
  (void)writeAll(STDERR_FILENO, text);  // a failing log has nowhere left to report to
}

void warning(std::string_view message) {
  std::string text("Warning: ");
  text.append(message);
  line(text);
}

}  // namespace fodrik::log
