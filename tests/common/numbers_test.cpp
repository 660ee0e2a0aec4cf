#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/numbers.h"

namespace fodrik {
namespace {

TEST(Numbers, TheWholeTextIsTheNumber) {
  struct Case {
    std::string_view text;
    std::optional<double> decimal;
    std::optional<std::int64_t> whole;
  };
  constexpr auto no = std::nullopt;
  const Case cases[] = {
      {"72.5", 72.5, no}, {"-3", -3, -3},     {"+4", 4, 4},       {"1e3", 1000, no},  {".5", 0.5, no},
      {" 5", no, no},     {"5 ", no, no},     {"", no, no},       {"abc", no, no},    {"NaN", no, no},
      {"inf", no, no},    {"1e999", no, no},  {"+-1", no, no},    {"0x10", no, no},   {"+", no, no},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},   {"9223372036854775808", 9223372036854775808.0, no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDecimal(c.text), c.decimal);
    EXPECT_EQ(parseWholeNumber(c.text), c.whole);
  }
}

}  // namespace
}  // namespace fodrik
