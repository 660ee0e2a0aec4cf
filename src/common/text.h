#pragma once
#include <string_view>

namespace fodrik {

// ASCII white space: blank, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

inline std::string_view trimSpace(std::string_view s) {
  const auto first = s.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace fodrik
