#pragma once
// One description per record. A record type declares its fields once, next to
// its definition, through an ADL hook:
//
//   struct GetWeightArgs { std::int64_t days = 0; };
//   constexpr auto describe(std::type_identity<GetWeightArgs>) {
//     using namespace fodrik::record;
//     return std::tuple{field("days", &GetWeightArgs::days, OmitEmpty, "Number of days ...")};
//   }
//
// The JSON encoder, the decoder and both schemas are derived from it.
// This header depends on nothing but the standard library so that client
// modules can describe their result records without pulling in the server.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace fodrik::record {

// Whether a key is left out of JSON when its value is zero, false, "" or an
// empty list. Keys without OmitEmpty are required in the schema.
//
// A std::optional<M> member keeps whether its key was there: it is written
// when it holds a value (0 included) and left out when empty, has M's
// schema, and reads a key that is present (and not null) as a value. Its key
// may be left out, so it is always OmitEmpty.
enum class Presence { Always, OmitEmpty };
inline constexpr Presence Always = Presence::Always;
inline constexpr Presence OmitEmpty = Presence::OmitEmpty;

// A point in time, written as RFC 3339 in the local zone.
using Time = std::chrono::system_clock::time_point;

// The number a left-out argument stands for. The input schema shows it as
// "default" and the decoder puts it in before a handler runs, so a handler
// sees the value it will use. A left-out number decodes to zero, so zero
// takes the default too; with `negativeToo`, so does a negative number.
struct Default {
  double value = 0;
  bool negativeToo = false;
};

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  Presence presence;
  std::string_view description;  // shown in input schemas only
  std::optional<Default> fallback = std::nullopt;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, Presence presence = Always,
                            std::string_view description = {}) {
  return {key, member, presence, description};
}

// An argument with a default: a number that may be left out.
template <class C, class M>
  requires std::is_arithmetic_v<M>
constexpr Field<C, M> field(std::string_view key, M C::*member, std::string_view description, Default fallback) {
  return {key, member, OmitEmpty, description, fallback};
}

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, std::string_view description) {
  return {key, member, Always, description};
}

template <class T>
concept Record = std::is_class_v<T> && requires { describe(std::type_identity<T>{}); };

namespace detail {

// Converts to any member type, so brace-initialising a record with n of them
// compiles exactly when the record has at least n members.
struct AnyMember {
  template <class M>
  operator M&() const;
  template <class M>
  operator M&&() const;
};

template <class T, class... Probes>
consteval std::size_t memberCount() {
  if constexpr (requires { T{Probes{}..., AnyMember{}}; }) return memberCount<T, Probes..., AnyMember>();
  else return sizeof...(Probes);
}

}  // namespace detail

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {

template <class T>
consteval bool optionalsOmitEmpty() {
  return std::apply(
      [](const auto&... f) {
        return ((!IsOptional<typename std::remove_cvref_t<decltype(f)>::Member>::value || f.presence == OmitEmpty) &&
                ...);
      },
      describe(std::type_identity<T>{}));
}

}  // namespace detail

template <Record T>
constexpr auto fields() {
  using Described = decltype(describe(std::type_identity<T>{}));
  // A member left out of describe() would vanish from the JSON and the schema.
  static_assert(!std::is_aggregate_v<T> || detail::memberCount<T>() == std::tuple_size_v<Described>,
                "describe() must name every member of the record");
  static_assert(detail::optionalsOmitEmpty<T>(), "a std::optional member's key may be left out: mark it OmitEmpty");
  return describe(std::type_identity<T>{});
}

// Calls fn with each field description in order. When fn returns bool, false
// stops the walk.
template <Record T, class Fn>
constexpr void forEachField(Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] bool go = true;
        (
            [&] {
              if (!go) return;
              if constexpr (std::is_same_v<decltype(fn(f)), bool>) go = fn(f);
              else fn(f);
            }(),
            ...);
      },
      fields<T>());
}

}  // namespace fodrik::record
