#pragma once
// Canonical JSON text: compact, object keys in ascending byte order at every
// level, numbers in their shortest round-trip form, and "<", ">", "&",
// U+2028 and U+2029 escaped so the text is safe to embed anywhere.
#include <string>
#include <string_view>

#include "record/json_record.h"

namespace fodrik::record {

// Every number is written as the double it reads as, the way a client that
// decodes into doubles would see it again.
std::string canonical(const Json& value);
void appendCanonical(std::string& out, const Json& value);

// A JSON string literal, escaped as above. Invalid UTF-8 becomes U+FFFD.
void appendQuoted(std::string& out, std::string_view text);

// Shortest round-trip text of a finite double: no exponent from 1e-6 up to
// 1e21, "1e-7" / "1e+21" outside that range, "-0" for negative zero.
void appendNumber(std::string& out, double v);

}  // namespace fodrik::record
