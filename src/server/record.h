#pragma once
// One description per record. A record type declares its fields once, next to
// its definition, through an ADL hook:
//
//   struct GetWeightArgs { std::int64_t days = 0; };
//   constexpr auto describe(std::type_identity<GetWeightArgs>) {
//     using namespace fodrik::server;
//     return std::tuple{field("days", &GetWeightArgs::days, OmitEmpty, "Number of days ...")};
//   }
//
// The JSON encoder, the decoder and both schemas are derived from it.
// This header depends on nothing but the standard library so that client
// modules can describe their result records without pulling in the server.
#include <chrono>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace fodrik::server {

// Whether a key is left out of JSON when its value is zero, false, "" or an
// empty list. Keys without OmitEmpty are required in the schema.
enum class Presence { Always, OmitEmpty };
inline constexpr Presence Always = Presence::Always;
inline constexpr Presence OmitEmpty = Presence::OmitEmpty;

// A point in time, written as RFC 3339 in the local zone.
using Time = std::chrono::system_clock::time_point;

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  Presence presence;
  std::string_view description;  // shown in input schemas only
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, Presence presence = Always,
                            std::string_view description = {}) {
  return {key, member, presence, description};
}

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, std::string_view description) {
  return {key, member, Always, description};
}

template <class T>
concept Record = std::is_class_v<T> && requires { describe(std::type_identity<T>{}); };

template <Record T>
constexpr auto fields() {
  return describe(std::type_identity<T>{});
}

}  // namespace fodrik::server
