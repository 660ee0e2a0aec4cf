/*
 * Parses a whole text as one number, without throwing: both public functions share a template that
 * refuses leftovers.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace fodrik {

namespace {

// from_chars takes no leading plus; "+-1" stays refused.
std::string_view withoutPlus(std::string_view s) {
  // A lone "+" becomes empty and is refused by the caller.
  if (s.starts_with('+') && !(s.size() > 1 && (s[1] == '+' || s[1] == '-'))) s.remove_prefix(1);
  return s;
}

template <class T>
std::optional<T> parseWhole(std::string_view text, auto... format) {
  const std::string_view s = withoutPlus(text);
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, format...);
  // from_chars stops at the first character it cannot use, so "12a" is caught by `end`.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  auto v = parseWhole<double>(text, std::chars_format::general);
  // from_chars accepts "inf" and "nan", which are refused here.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) { return parseWhole<std::int64_t>(text); }

}  // namespace fodrik
