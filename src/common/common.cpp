/*
 * Renders text as a quoted, escaped literal, and writes time-stamped log lines to standard error.
 * Warnings take the same path as plain lines, and one process-wide mutex keeps the lines of
 * different threads apart.
 */
#include "common/error.h"
#include "common/fd.h"
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace fodrik {

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Unsigned, so bytes from 0x80 up pass through unchanged and UTF-8 survives; a signed char would
  // fall below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Always two hex digits: 0x1b becomes \x1b.
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace log {

namespace {
// Built on first use, so logging works even during static initialisation.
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
  // Taken once the line is complete, so the lock covers only the write.
  std::lock_guard lock(logMutex());
  (void)writeAll(STDERR_FILENO, text);  // a failing log has nowhere left to report to
}

void warning(std::string_view message) {
  std::string text("Warning: ");
  text.append(message);
  line(text);
}

}  // namespace log
}  // namespace fodrik
