// The small conversions every request needs.
#include <gtest/gtest.h>

#include <set>

#include "gwtrpc/client.h"
#include "support/scoped.h"

namespace fodrik::gwtrpc {
namespace {

// Checks the conversions with fixed inputs and exact results, mostly as tables in which a failure
// prints the value at fault. They cover number and text forms, identifiers in both directions, and
// day numbers. The tests stand alone, and only the day-number test touches process state, by
// setting the time zone.
TEST(EncodeGWTLong, UsesTheServiceAlphabet) {
  struct Case {
    std::int64_t millis;
    std::string_view want;
  };
  // Digits are base 64, highest first and without padding: "$" is 0, "0" to "9" are 1 to 10,
  // letters follow from 11. So 64 = 1 * 64 + 0 gives "0$", and 4095 = 63 * 64 + 63 gives "zz".
  constexpr Case kCases[] = {
      {0, "$"},
      {-1, ""},  // so a date before 1970 gives an empty token
      {1, "0"},
      {10, "9"},
      {11, "A"},
      {37, "_"},
      {38, "a"},
      {63, "z"},
      {64, "0$"},
      {4095, "zz"},
      {1705276800000, "No9Pjk$"},  // 2024-01-15T00:00:00Z
      {978307200000, "DE6dnF$"},   // 2001-01-01T00:00:00Z
  };
  for (const auto& c : kCases) EXPECT_EQ(encodeGWTLong(c.millis), c.want) << c.millis;
}

TEST(HexToSignedBytes, ReadsPairsAndFallsBackToZeros) {
  const SignedBytes zeros{};
  const std::string digits = "ff807f00000000000000000000000001";
  // Bytes are signed: ff is 255 - 256 = -1 and 80 is 128 - 256 = -128, while 7f stays 127. The
  // elements not listed start at zero.
  SignedBytes want{-1, -128, 127};
  want[15] = 1;
  EXPECT_EQ(hexToSignedBytes(digits), want);
  EXPECT_EQ(hexToSignedBytes("FF807F00-0000-0000-0000-000000000001"), want) << "dashes and case do not matter";
  EXPECT_EQ(hexToSignedBytes(""), zeros);
  // A wrong length zeroes the whole result, whereas a bad pair, below, zeroes only its own byte.
  EXPECT_EQ(hexToSignedBytes(digits.substr(1)), zeros) << "31 digits";
  SignedBytes badPair = want;
  badPair[1] = 0;
  EXPECT_EQ(hexToSignedBytes("ffzz7f00000000000000000000000001"), badPair) << "a bad pair reads as 0";

  // Tells a real identifier from one that would fall back to zeros, since the conversion itself
  // reports no error.
  EXPECT_TRUE(isHexIdentifier("FF807F00-0000-0000-0000-000000000001"));
  EXPECT_FALSE(isHexIdentifier("ffzz7f00000000000000000000000001"));
  EXPECT_FALSE(isHexIdentifier(digits.substr(1)));
}

TEST(BytesToHex, WritesTwoLowerCaseDigitsPerByte) {
  const int bytes[] = {-1, 0, 127, -128};
  EXPECT_EQ(bytesToHex(bytes), "ff007f80");
  const std::string id = "0123456789abcdeffedcba9876543210";
  EXPECT_EQ(bytesToHex(hexToSignedBytes("0123456789ABCDEF-FEDCBA9876543210")), id);
}

TEST(GenerateEntryUUID, DrawsFreshSignedBytes) {
  std::set<SignedBytes> seen;
  for (int i = 0; i < 8; ++i) {
    const auto id = generateEntryUUID();
    for (int v : id) {
      EXPECT_GE(v, -128);
      EXPECT_LE(v, 127);
    }
    seen.insert(id);
  }
  // A set drops duplicates, so any repeated draw would leave fewer than 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(NumberForms, ShortestWithExponentOutsideTheUsualRange) {
  struct Case {
    double v;
    std::string_view g;
  };
  // Uses the fewest digits that read back as the same double, which is why 0.1 + 0.2 needs 17.
  // 123456.5 stays plain, but 1e6 already takes an exponent.
  constexpr Case kCases[] = {{0, "0"},
                             {1.5, "1.5"},
                             {100, "100"},
                             {0.0001, "0.0001"},
                             {1e6, "1e+06"},
                             {2.5e-5, "2.5e-05"},
                             {123456.5, "123456.5"},
                             {-0.09, "-0.09"},
                             {150 - 0.09, "149.91"},
                             {1e21, "1e+21"},
                             {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : kCases) EXPECT_EQ(formatG(c.v), c.g) << c.v;
  struct Whole {
    double v;
    std::string_view want;
  };
  // Halves go to the even neighbour, so 1.5 and 2.5 both give 2.
  constexpr Whole kWhole[] = {{0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {150.4, "150"}, {150.6, "151"}, {-2.5, "-2"}};
  for (const auto& c : kWhole) EXPECT_EQ(formatWhole(c.v), c.want) << c.v;
}

TEST(EscapeString, EscapesOnlyTheSeparatorBackslashAndNul) {
  // The length 7 is passed because the literal holds a NUL, where the string would otherwise end.
  EXPECT_EQ(escapeString(std::string("a|b\\c\0d", 7)), "a\\!b\\\\c\\0d");
  EXPECT_EQ(escapeString("Café 100% [x]"), "Café 100% [x]");
}

TEST(DaysSinceEpoch, IsTheLogDatabaseNumbering) {
  testing::ScopedEnv tz("TZ", "PST8");
  // 2024-01-15 local midnight at UTC-8 is 08:00Z; west of UTC the day is one more.
  const auto t = std::chrono::sys_days{std::chrono::year{2024} / 1 / 15} + std::chrono::hours(8);
  EXPECT_EQ(DaysSinceEpoch(t), 8415);
  // POSIX zone strings count hours west of UTC, so CET-1 lies one hour east.
  testing::ScopedEnv east("TZ", "CET-1");
  // 8414 is the count from 2001-01-01: 23 years with 5 leap days make 8400, and 14 days more reach
  // 15 January.
  EXPECT_EQ(DaysSinceEpoch(std::chrono::sys_days{std::chrono::year{2024} / 1 / 15}), 8414);
}

}  // namespace
}  // namespace fodrik::gwtrpc
