#pragma once
// The JSON reader for every text that comes from outside: protocol lines,
// token and device files, service replies. It never throws, refuses numbers
// beyond double range and nesting beyond a fixed depth (so nothing recursive
// that runs on the value afterwards can exhaust the stack), and allows nothing
// but whitespace after the value. Its messages name a byte offset, never the
// input, which may hold a token.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "record/json_record.h"

namespace fodrik::record {

// No real message comes near this; every build, sanitizers included, handles
// it on a worker thread's stack with room to spare.
inline constexpr std::size_t kMaxDepth = 512;

// Reads one JSON text. Errors read "invalid JSON at byte N: reason".
Result<Json> parse(std::string_view text);

// A JSON-RPC message with what the generic value loses.
struct Message {
  Json value;
  // The top-level "id" member exactly as written, when present.
  std::string idText;
  // A number beyond double range below "params"."arguments". The text is read
  // on with null in its place, so that the call can be refused as a bad
  // argument rather than as an unreadable line.
  std::optional<Error> argumentsError;
};
Result<Message> parseMessage(std::string_view text);

}  // namespace fodrik::record
