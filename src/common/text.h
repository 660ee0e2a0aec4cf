#pragma once
#include <string_view>

namespace fodrik {

// ASCII white space: blank, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `s` without the leading and trailing characters that are in `set`.
inline std::string_view trimOf(std::string_view s, std::string_view set) {
  const auto first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

inline std::string_view trimSpace(std::string_view s) { return trimOf(s, kAsciiSpace); }

}  // namespace fodrik
