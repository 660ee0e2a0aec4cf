// Record access and the look-back window every analysis uses.
#include "applehealth/record_access.h"

#include <gtest/gtest.h>

#include "applehealth/fixture.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::at;
using test::parse;
using test::rec;

// Checks how a look-back window is turned into instants and how records are then picked from
// parsed export data. Input is written as text through rec and parse; recordWindow counts back
// from a fixed now, and its two bounds go on to GetRecordsByDateRange together with the wanted
// kinds. GetLatestByType needs no window and reports failure through an error message. Window
// arithmetic depends on the process time zone, so TZ has to be set before a window is computed.
class RecordAccess : public ::testing::Test {
 protected:
  testing::ScopedEnv tz{"TZ", "UTC"};
  const TimePoint now = at("2024-03-31 12:00:00 +0000");  // a 30-day window starts 2024-03-01 12:00:00 UTC
};

// Records with an unreadable value or date are dropped without failing the call, so one bad entry
// does not hide the good ones. BodyFatPercentage has a valid date and is left out by kind alone.
TEST_F(RecordAccess, WindowIncludesBothEndsAndAcceptsTheRfc3339Fallback) {
  const auto data = parse(rec("BodyMass", "1", "2024-03-01 11:59:59 +0000") +  // just before the start
                          rec("BodyMass", "2", "2024-03-01 12:00:00 +0000") +  // the start instant
                          rec("BodyMass", "3", "2024-03-01T13:00:00+01:00") +  // the start again, other offset
                          rec("BodyMass", "4", "2024-03-31T12:00:00Z") +       // the end instant
                          rec("BodyMass", "5", "2024-03-31 12:00:01 +0000") +  // after the end
                          rec("BodyMass", "x", "2024-03-15 12:00:00 +0000") +  // not a number
                          rec("BodyMass", "6", "2024-03-15") +                 // no parsable date
                          rec("BodyFatPercentage", "0.2", "2024-03-15 12:00:00 +0000"));
  const auto w = recordWindow(now, 30);
  EXPECT_EQ(w.start_date, "2024-03-01");
  EXPECT_EQ(w.end_date, "2024-03-31");
  const Kind types[] = {Kind::BodyMass};
  std::vector<double> values;
  for (const auto& r : GetRecordsByDateRange(data, w.startAt, w.endAt, types)) values.push_back(r.value);
  EXPECT_EQ(values, (std::vector<double>{2, 3, 4}));
}

// The input need not be sorted. In the second call the April record comes first and the February
// one sits between two matches, so a scan that stopped at the first date outside the window would
// lose records.
TEST_F(RecordAccess, RecordsOutOfDateOrderAreFoundInDocumentOrder) {
  const auto w = recordWindow(now, 30);
  const Kind types[] = {Kind::BodyMass, Kind::BodyMassIndex};
  auto values = [&](const std::string& records) {
    std::vector<double> v;
    for (const auto& r : GetRecordsByDateRange(parse(records), w.startAt, w.endAt, types)) v.push_back(r.value);
    return v;
  };
  const std::string a = rec("BodyMass", "1", "2024-02-01 08:00:00 +0000"), b = rec("BodyMass", "2", "2024-03-05 08:00:00 +0000"),
                    c = rec("BodyMass", "3", "2024-03-06 08:00:00 +0000"), d = rec("BodyMass", "4", "2024-04-06 08:00:00 +0000"),
                    i = rec("BodyMassIndex", "5", "2024-03-05 09:00:00 +0000");
  EXPECT_EQ(values(a + b + i + c + d), (std::vector<double>{2, 5, 3}));
  EXPECT_EQ(values(d + c + i + a + b), (std::vector<double>{3, 5, 2}));
}

TEST_F(RecordAccess, WindowIsCalendarDaysInTheLocalZone) {
  // Replaces the fixture's UTC for this test. It must come before recordWindow, which reads the
  // zone.
  testing::ScopedEnv west("TZ", "PST8PDT,M3.2.0,M11.1.0");
  // 2024-03-10 is the spring-forward day: 30 calendar days back is still 09:00 local.
  const auto w = recordWindow(at("2024-03-20 09:00:00 -0700"), 30);
  EXPECT_EQ(w.start_date, "2024-02-19");
  // The window is 719 hours long, from 17:00 UTC to 16:00 UTC. Subtracting 30 times 24 hours would
  // start it at 08:00 local instead.
  EXPECT_EQ(w.startAt, std::chrono::floor<std::chrono::seconds>(test::at("2024-02-19 09:00:00 -0800")));
}

// Instants are compared, not the written local times: 08:00 -0800 and 17:00 +0100 are both 16:00
// UTC, and the record that comes first in the document is kept.
TEST_F(RecordAccess, LatestByTypeTiesAndFailures) {
  const auto data = parse(rec("BodyMass", "180", "2024-03-05 08:00:00 -0800", "", "First") +
                          rec("BodyMass", "181", "2024-03-05 17:00:00 +0100", "", "Second") +  // the same instant
                          rec("BodyMass", "170", "2024-03-01 08:00:00 -0800") +
                          rec("BodyMass", "175", "bad date") + rec("RestingHeartRate", "abc", "2024-03-05 08:00:00 -0800") +
                          rec("RestingHeartRate", "60", "2024-03-01 08:00:00 -0800") + rec("VO2Max", "40", "never"));
  auto weight = GetLatestByType(data, Kind::BodyMass);
  ASSERT_TRUE(weight);
  EXPECT_EQ(weight->source_name, "First");
  EXPECT_EQ(weight->value, 180);

  struct Case {
    Kind kind;
    std::string_view error;
  };
  // Three different failures: the newest dated record has a bad value, records exist but none has
  // a readable date, and the type does not occur at all.
  const Case cases[] = {
      {Kind::RestingHeartRate, "parsing value: invalid number \"abc\""},  // older valid records are not tried
      {Kind::VO2Max, "no valid records found for type HKQuantityTypeIdentifierVO2Max"},
      {Kind::BodyMassIndex, "no records found for type HKQuantityTypeIdentifierBodyMassIndex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = GetLatestByType(data, c.kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace fodrik::applehealth
