#pragma once
// The process log: one line per event on stderr, prefixed with the local date
// and time. stdout is reserved for protocol messages.
#include <string_view>

namespace fodrik::log {

// Writes "YYYY/MM/DD HH:MM:SS <message>\n" as one write. A message spanning
// several lines carries the prefix on its first line only.
void line(std::string_view message);

// A warning that does not stop the program.
void warning(std::string_view message);

}  // namespace fodrik::log
