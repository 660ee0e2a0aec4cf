#pragma once
// What both fuzz drivers share: choices drawn from one seed, so a run
// replays from its --seed, and inputs shown printably.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace fodrik::fuzz {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

 protected:
  std::mt19937_64 rng_;
};

// The first `limit` bytes, with every byte outside printable ASCII (and the
// backslash) as \xNN.
inline std::string shown(std::string_view s, std::size_t limit = 300) {
  std::string out;
  for (unsigned char c : s.substr(0, limit)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return s.size() > limit ? out + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

}  // namespace fodrik::fuzz
