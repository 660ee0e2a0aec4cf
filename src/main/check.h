#pragma once
// `fodrik-mcp check`: tries every configured part of the setup the way the
// server would, and says in one line per part whether it works and, when
// not, what to do. For people at a terminal, not for the protocol.
#include <cstdio>

namespace fodrik::app {

// Prints the report to `out` (log lines still go to stderr); 0 when every
// configured part works, 1 otherwise.
int RunCheck(std::FILE* out);

}  // namespace fodrik::app
