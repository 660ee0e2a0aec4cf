#pragma once
// The JSON reader for every text that comes from outside: protocol lines,
// token and device files, service replies. It never throws, refuses numbers
// beyond double range and nesting beyond a fixed depth (so nothing recursive
// that runs on the value afterwards can exhaust the stack), and allows nothing
// but whitespace after the value. Its messages name a byte offset, never the
// input, which may hold a token.
#include <cstddef>
#include <span>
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

// One step from the top-level value down to a nested one.
struct PathStep {
  std::string_view member;  // the member's name; empty for an array element
  bool element = false;     // an array element rather than a member
};

// For a reader of some protocol that needs more of the text than the value
// keeps. Both hooks are optional; without hooks the reader behaves as parse().
class ParseHooks {
 public:
  virtual ~ParseHooks() = default;
  // The raw text of a member of the top-level object whose value is a string,
  // number or literal, exactly as written.
  virtual void OnTopLevelScalar(std::string_view /*member*/, std::string_view /*raw*/) {}
  // Whether a number beyond double range at `path` is read as null rather
  // than refused; `raw` is the number as written.
  virtual bool AllowsOutOfRange(std::span<const PathStep> /*path*/, std::string_view /*raw*/) { return false; }
};

// parse() with hooks; `hooks` may be null.
Result<Json> parse(std::string_view text, ParseHooks* hooks);

}  // namespace fodrik::record
