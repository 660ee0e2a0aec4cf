/*
 * Turns the weight preference setting into an ordered array and names sources in text. Parsing
 * stops at the first wrong name, and the count is checked at the end.
 */
#include "handlers/weight_priority.h"

#include <algorithm>

#include "common/text.h"

namespace fodrik::handlers {

std::string_view WeightSourceName(WeightSource s) {
  switch (s) {
    case WeightSource::Scale: return "scale";
    case WeightSource::Health: return "health";
    case WeightSource::Log: return "log";
  }
  return "?";
}

Result<WeightPriority> ParseWeightPriority(std::string_view text) {
  constexpr std::string_view kExpected = "expected scale, health and log, each once, in the order to prefer";
  WeightPriority out{};
  std::size_t n = 0;
  // The <= gives the text after the last comma a turn even when it is empty, so an empty setting
  // or a trailing comma fails as an empty name.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find(',', start), text.size());
    const std::string name = lowerAscii(trimSpace(text.substr(start, end - start)));
    start = end + 1;
    WeightSource s{};
    if (name == "scale")
      s = WeightSource::Scale;
    else if (name == "health")
      s = WeightSource::Health;
    else if (name == "log")
      s = WeightSource::Log;
    else
      return fail((name.empty() ? std::string("an empty name") : "unknown source \"" + name + "\"") + ": " +
                  std::string(kExpected));
    // Also protects the array: after three different names, a fourth known one must be a repeat
    // and fails before out[n++].
    if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), s) != out.begin() + static_cast<std::ptrdiff_t>(n))
      return fail("\"" + name + "\" named twice: " + std::string(kExpected));
    out[n++] = s;
  }
  if (n != out.size()) return fail("too few sources: " + std::string(kExpected));
  return out;
}

}  // namespace fodrik::handlers
