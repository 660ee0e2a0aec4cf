#pragma once
// JSON encoding, decoding and schema derivation, all walking the one field
// description of a record (see record.h).
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "record/record.h"

namespace fodrik::record {

using Json = nlohmann::json;

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Number as the shortest text that reads back to the same double.
std::string numberText(double v);

std::string_view typeName(const Json& j);

template <class M>
Json schemaOf(bool descriptions);

template <Record T>
Json recordSchema(bool descriptions) {
  Json s = {{"type", "object"}};
  Json props = Json::object();
  Json required = Json::array();
  forEachField<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    Json p = schemaOf<M>(descriptions);
    if (descriptions && !f.description.empty()) p["description"] = std::string(f.description);
    if constexpr (std::is_arithmetic_v<M>) {
      if (descriptions && f.fallback) {
        if constexpr (std::is_integral_v<M>) p["default"] = static_cast<std::int64_t>(f.fallback->value);
        else p["default"] = f.fallback->value;
      }
    }
    props[std::string(f.key)] = std::move(p);
    if (f.presence == Always) required.push_back(std::string(f.key));
  });
  if (!props.empty()) s["properties"] = std::move(props);
  if (!required.empty()) s["required"] = std::move(required);
  s["additionalProperties"] = false;
  return s;
}

template <class M>
Json schemaOf(bool descriptions) {
  if constexpr (IsOptional<M>::value) {
    return schemaOf<typename M::value_type>(descriptions);
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, Time>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<M, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (Integer<M>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<M>) {
    return {{"type", "number"}};
  } else if constexpr (IsVector<M>::value) {
    return {{"type", "array"}, {"items", schemaOf<typename M::value_type>(descriptions)}};
  } else {
    static_assert(Record<M>, "field type has no JSON mapping; describe it or use a supported type");
    return recordSchema<M>(descriptions);
  }
}

template <class M>
bool isEmpty(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, std::string> || IsVector<M>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == 0;
  } else if constexpr (std::is_same_v<M, Time>) {
    return v == Time{};
  } else {
    return false;  // a nested record is always written
  }
}

template <class J, class M>
Result<J> encodeValue(const M& v);

template <class J, Record T>
Result<J> encodeRecord(const T& r) {
  J out = J::object();
  std::optional<Error> err;
  forEachField<T>([&](const auto& f) {
    const auto& v = r.*(f.member);
    if (f.presence == OmitEmpty && isEmpty(v)) return true;
    auto j = encodeValue<J>(v);
    if (!j) {
      err = j.error();
      return false;
    }
    out[std::string(f.key)] = std::move(*j);
    return true;
  });
  if (err) return std::unexpected(*err);
  return out;
}

template <class J, class M>
Result<J> encodeValue(const M& v) {
  if constexpr (IsOptional<M>::value) {
    if (!v) return J(nullptr);  // not reached for a field: an empty one is left out
    return encodeValue<J>(*v);
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, bool>) {
    return J(v);
  } else if constexpr (std::is_same_v<M, Time>) {
    return J(formatRFC3339(v));
  } else if constexpr (Integer<M>) {
    return J(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!std::isfinite(v))
      return fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
    return J(static_cast<double>(v));
  } else if constexpr (IsVector<M>::value) {
    J arr = J::array();
    for (const auto& e : v) {
      auto j = encodeValue<J>(e);
      if (!j) return j;
      arr.push_back(std::move(*j));
    }
    return arr;
  } else {
    return encodeRecord<J>(v);
  }
}

// A JSON number read the way a double-based decoder sees it.
inline double asDouble(const Json& j) {
  if (j.is_number_integer()) return static_cast<double>(j.get<std::int64_t>());
  if (j.is_number_unsigned()) return static_cast<double>(j.get<std::uint64_t>());
  return j.get<double>();
}

inline Error decodeError(const Json& j, std::string_view key, std::string_view want) {
  std::string what(typeName(j));
  if (j.is_number()) what += " " + numberText(asDouble(j));
  return Error{"cannot decode " + what + " into field " + quote(key) + " of type " + std::string(want)};
}

template <class M>
Result<void> decodeValue(const Json& j, std::string_view key, M& out);

template <Record T>
Result<void> decodeRecord(const Json& j, std::string_view key, T& out) {
  if (!j.is_object()) return std::unexpected(decodeError(j, key, "object"));
  std::optional<Error> err;
  forEachField<T>([&](const auto& f) {
    auto it = j.find(f.key);
    if (it != j.end()) {
      if (auto r = decodeValue(*it, f.key, out.*(f.member)); !r) {
        err = r.error();
        return false;
      }
    }
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if constexpr (std::is_arithmetic_v<M>) {
      M& v = out.*(f.member);
      if (f.fallback && (v == 0 || (f.fallback->negativeToo && v < 0))) v = static_cast<M>(f.fallback->value);
    }
    return true;
  });
  if (err) return std::unexpected(*err);
  return {};
}

template <class M>
Result<void> decodeValue(const Json& j, std::string_view key, M& out) {
  if (j.is_null()) return {};  // null leaves the zero value (an optional empty)
  if constexpr (IsOptional<M>::value) {
    typename M::value_type v{};
    if (auto r = decodeValue(j, key, v); !r) return r;
    out = std::move(v);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!j.is_string()) return std::unexpected(decodeError(j, key, "string"));
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<M, Time>) {
    if (!j.is_string()) return std::unexpected(decodeError(j, key, "time"));
    auto t = parseRFC3339(j.get_ref<const std::string&>());
    if (!t) return std::unexpected(t.error());
    out = *t;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!j.is_boolean()) return std::unexpected(decodeError(j, key, "boolean"));
    out = j.get<bool>();
  } else if constexpr (Integer<M>) {
    if (!j.is_number()) return std::unexpected(decodeError(j, key, "integer"));
    // Numbers travel as doubles, so a whole number beyond 2^53 arrives rounded.
    const double d = asDouble(j);
    constexpr double lo = static_cast<double>(std::numeric_limits<M>::min());
    // Exclusive upper bound: max() is 2^k - 1, which either converts exactly or rounds up to 2^k.
    constexpr double hi = static_cast<double>(std::numeric_limits<M>::max()) + 1.0;
    if (std::trunc(d) != d || d < lo || d >= hi) return std::unexpected(decodeError(j, key, "integer"));
    out = static_cast<M>(d);
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!j.is_number()) return std::unexpected(decodeError(j, key, "number"));
    out = static_cast<M>(asDouble(j));
  } else if constexpr (IsVector<M>::value) {
    if (!j.is_array()) return std::unexpected(decodeError(j, key, "array"));
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      typename M::value_type v{};
      if (auto r = decodeValue(e, key, v); !r) return r;
      out.push_back(std::move(v));
    }
  } else {
    return decodeRecord(j, key, out);
  }
  return {};
}

}  // namespace detail

// Object schema of a record as a tool's arguments: with the field descriptions.
template <Record T>
Json inputSchema() {
  return detail::recordSchema<T>(true);
}

// Object schema of a record as a tool's result: without descriptions.
template <Record T>
Json outputSchema() {
  return detail::recordSchema<T>(false);
}

// Encodes a record. Fails only on a number that is not finite.
template <Record T>
Result<Json> encode(const T& record) {
  return detail::encodeRecord<Json>(record);
}

// The same, keeping the keys in field order (for files people read).
template <Record T>
Result<nlohmann::ordered_json> encodeOrdered(const T& record) {
  return detail::encodeRecord<nlohmann::ordered_json>(record);
}

// Decodes an object into a record. Unknown keys are ignored, absent keys and
// nulls leave zero values (empty optionals), a value of the wrong type is an
// error.
template <Record T>
Result<T> decode(const Json& j) {
  T out{};
  if (auto r = detail::decodeRecord(j, "", out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace fodrik::record
