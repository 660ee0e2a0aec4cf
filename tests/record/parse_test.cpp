#include "record/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace fodrik::record {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Parse, KeepsWholeNumbersExactAndReadsTheRestAsDoubles) {
  auto j = parse(R"( {"a":[0,-0,-9223372036854775808,18446744073709551615,18446744073709551616,1.5e3,1e-400,-1E2],)"
                 R"("s":"\u00e9\ud83d\ude00\/\"\n","b":[true,false,null],"a2":{}} )");
  ASSERT_TRUE(j) << j.error().message;
  const Json& a = (*j)["a"];
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_EQ(a[3].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_EQ(a[4].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(a[5].get<double>(), 1500);
  EXPECT_EQ(a[6].get<double>(), 0);  // too small to hold: zero, not an error
  EXPECT_EQ(a[7].get<double>(), -100);
  EXPECT_EQ((*j)["s"], "\u00e9\U0001F600/\"\n");
  EXPECT_EQ((*j)["b"], Json::parse("[true,false,null]"));
}

TEST(Parse, RefusesWithAByteOffsetAndNeverQuotesTheInput) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case kCases[] = {
      {"1e400", "invalid JSON at byte 0: number out of range"},
      {R"({"secret":-1e400})", "invalid JSON at byte 10: number out of range"},
      {std::string(400, '7'), "invalid JSON at byte 0: number out of range"},
      {nested(kMaxDepth + 1), "invalid JSON at byte 512: nesting too deep"},
      {R"({"a":)" + std::string(30000, '['), "invalid JSON at byte 516: nesting too deep"},
      {std::string(R"({"secret":"x"})") + '\0' + "garbage", "invalid JSON at byte 14: data after the value"},
      {"1 2", "invalid JSON at byte 2: data after the value"},
      {"", "invalid JSON at byte 0: unexpected end of input"},
      {R"({"secret":"ab)", "invalid JSON at byte 13: unterminated string"},
      {"\"secret\xff\"", "invalid JSON at byte 7: invalid UTF-8 in string"},
      {"\"\xed\xa0\x80\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {"\"\xc0\xaf\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {R"("\ud800x")", "invalid JSON at byte 1: unpaired surrogate"},
      {R"("\udc00")", "invalid JSON at byte 1: unpaired surrogate"},
      {"\"a\tb\"", "invalid JSON at byte 2: control character in string"},
      {R"("\x")", "invalid JSON at byte 2: invalid escape"},
      {"01", "invalid JSON at byte 1: data after the value"},
      {"1.", "invalid JSON at byte 2: expected a digit"},
      {"-", "invalid JSON at byte 1: expected a digit"},
      {"+1", "invalid JSON at byte 0: unexpected character"},
      {"[1,]", "invalid JSON at byte 3: unexpected character"},
      {R"({"a" 1})", "invalid JSON at byte 5: expected ':'"},
      {"nul", "invalid JSON at byte 0: invalid literal"},
      {"\xef\xbb\xbf{}", "invalid JSON at byte 0: unexpected character"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto j = parse(c.text);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().message, c.error);
  }
  EXPECT_TRUE(parse(nested(kMaxDepth)));
}

}  // namespace
}  // namespace fodrik::record
