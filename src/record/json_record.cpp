/*
 * Puts JSON values into words for decode errors: typeName gives the kind and numberText the
 * amount, as in "number 1.5".
 */
#include "record/json_record.h"

#include "record/canonical.h"

namespace fodrik::record::detail {

// appendNumber takes finite values only, so NaN and the infinities are spelled out here.
std::string numberText(double v) {
  std::string out;
  if (std::isfinite(v)) appendNumber(out, v);
  else out = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return out;
}

std::string_view typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    // Goes by how the number is stored, so 3.0 held as a float is a "number".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "unknown";
  }
}

}  // namespace fodrik::record::detail
