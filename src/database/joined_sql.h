#pragma once
#include <algorithm>
#include <array>
#include <string_view>

namespace fodrik::database {

// Statement texts put together at compile time from named pieces.
template <const std::string_view&... Parts>
struct JoinedSql {
  static constexpr auto chars = [] {
    std::array<char, (Parts.size() + ...)> out{};
    auto at = out.begin();
    ((at = std::copy(Parts.begin(), Parts.end(), at)), ...);
    return out;
  }();
  static constexpr std::string_view text{chars.data(), chars.size()};
};
template <const std::string_view&... Parts>
inline constexpr std::string_view kJoinedSql = JoinedSql<Parts...>::text;

}  // namespace fodrik::database
