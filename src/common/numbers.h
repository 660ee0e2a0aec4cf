#pragma once
// Numbers written as text in the files and replies we read: one contract,
// whatever the source. The whole text is the number: no spaces, no hex, no
// infinity or NaN; a single leading '+' is taken as a sign.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fodrik {

// A decimal number: sign, digits, fraction, exponent.
std::optional<double> parseDecimal(std::string_view text);

// A whole number in decimal; nothing when out of range.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

}  // namespace fodrik
