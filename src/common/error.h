#pragma once
// Errors travel up as values; each layer prefixes its short step name so the
// caller reads the chain of causes from the outside in.
#include <expected>
#include <string>
#include <string_view>

namespace fodrik {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// "step: cause"
inline Error wrap(std::string_view step, const Error& cause) {
  std::string m;
  m.reserve(step.size() + 2 + cause.message.size());
  m.append(step).append(": ").append(cause.message);
  return Error{std::move(m)};
}

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

inline std::unexpected<Error> fail(std::string_view step, const Error& cause) {
  return std::unexpected(wrap(step, cause));
}

// Double-quoted with escapes, the way "%q" prints a text.
std::string quote(std::string_view text);

}  // namespace fodrik
