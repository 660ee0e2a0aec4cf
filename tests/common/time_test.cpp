#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/time.h"
#include "support/scoped.h"

namespace fodrik {
namespace {

using ZoneGuard = testing::ScopedEnv;

using namespace std::chrono;

TEST(RFC3339, FormatsLocalTimeWithTrimmedFraction) {
  const auto t = sys_days{2025y / 3 / 1} + 13h + 5min + 9s;
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", t, "2025-03-01T13:05:09Z"},
      {"CET-1", t, "2025-03-01T14:05:09+01:00"},
      {"PST8", t, "2025-03-01T05:05:09-08:00"},
      {"UTC", t + 120ms, "2025-03-01T13:05:09.12Z"},
      {"UTC", t + 1ns, "2025-03-01T13:05:09.000000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZoneGuard zone("TZ", c.tz);
    EXPECT_EQ(formatRFC3339(c.t), c.text);
    auto back = parseRFC3339(c.text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.t);
  }
}

TEST(RFC3339, ParsesAnyOffsetAndRefusesOtherForms) {
  const auto t = sys_days{2024y / 1 / 15} + 8h;
  EXPECT_EQ(parseRFC3339("2024-01-15T08:00:00Z"), t);
  EXPECT_EQ(parseRFC3339("2024-01-15t09:30:00+01:30"), t);
  EXPECT_EQ(parseRFC3339("2024-01-15T00:00:00.5-08:00"), t + 500ms);
  // Beyond the clock's range: the order is kept, nothing wraps around.
  EXPECT_EQ(parseRFC3339("0001-01-01T00:00:00Z"), system_clock::time_point::min());
  EXPECT_EQ(parseRFC3339("9999-12-31T23:59:59Z"), system_clock::time_point::max());
  for (const char* bad : {"2024-01-15", "2024-01-15T08:00:00", "2024-02-30T00:00:00Z", "2024-01-15 08:00:00Z",
                          "2024-01-15T08:00:00+0100", "not a time", "2024-01-15T08:00:00Zjunk"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseRFC3339(bad));
  }
}

}  // namespace
}  // namespace fodrik
