/*
 * Checks how export text becomes HealthData: which elements are kept, which documents and paths
 * are refused, and how dates are read. Most tests build a document in memory with the shared doc
 * and rec helpers and hand it to ParseExportText, then look at the result through its kinds,
 * origins and workouts. One test runs the same text through a second, expat-based entry point and
 * expects equal results from both. File errors go through ParseExport on real paths, and the date
 * cases call the date functions directly, without XML. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "applehealth/fixture.h"
#include "applehealth/record_access.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::doc;
using test::parse;
using test::rec;

// The nested records are dated 8 and 9 March, later than the top-level ones of 1 and 2 March. If
// one slipped through, it would become the latest body mass and show the value 2 or 1 in place of
// 181. The second record has a child element, so its end tag must also be handled for the reading
// to resume at the right depth.
TEST(Parser, KeepsTopLevelRecordsAndMeOnly) {
  const auto data = parse(rec("BodyMass", "180", "2024-03-01 08:00:00 -0800", "", "Scale", "lb") +
                          R"( <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Scale" unit="lb" startDate="2024-03-02 08:00:00 -0800" value="181">
  <MetadataEntry key="HKWasUserEntered" value="1"/>
  <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Nested" startDate="2024-03-09 08:00:00 -0800" value="1"/>
 </Record>
 <Correlation type="HKCorrelationTypeIdentifierBloodPressure" startDate="2024-03-03 08:00:00 -0800">
  <Record type="HKQuantityTypeIdentifierBodyMass" sourceName="Nested" startDate="2024-03-08 08:00:00 -0800" value="2"/>
 </Correlation>
)" + rec("HeartRate", "60", "2024-03-05 08:00:00 -0800"));
  // Counts the records read, whether kept or not: two body masses and one heart rate, of which the
  // last is then dropped.
  EXPECT_EQ(data.recordsRead(), 3u);  // the nested records are not top-level
  ASSERT_EQ(data.of(Kind::BodyMass).size(), 2u);
  EXPECT_EQ(data.size(), 2u);  // no tool reads heart rate samples
  auto latest = GetLatestByType(data, Kind::BodyMass);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->value, 181);
  EXPECT_EQ(latest->source_name, "Scale");
  EXPECT_EQ(latest->unit, "lb");
  EXPECT_EQ(data.me().biologicalSex, "HKBiologicalSexFemale");
  EXPECT_EQ(data.me().dateOfBirth, "1980-01-02");
}

TEST(Parser, KeepsEveryTypeAndTheWorkoutsOnlyWhenAsked) {
  // The statistics element on its own follows the yoga workout directly. A reader that hands
  // statistics to the last workout seen would wrongly attach it there, which the check on the
  // second workout catches. The yoga element closes itself and has no distance or children, unlike
  // the run before it.
  const std::string xml = doc(
      rec("HeartRate", "61", "2024-03-05 08:00:00 -0800", "", "Watch", "count/min") +
      rec("BodyMass", "180", "2024-03-05 09:00:00 -0800", "", "Scale", "lb") +
      R"( <Workout workoutActivityType="HKWorkoutActivityTypeRunning" duration="30.5" durationUnit="min" totalDistance="3.1" totalDistanceUnit="mi" sourceName="Watch" startDate="2024-03-05 07:00:00 -0800" endDate="2024-03-05 07:30:30 -0800">
  <MetadataEntry key="HKIndoorWorkout" value="0"/>
  <WorkoutStatistics type="HKQuantityTypeIdentifierActiveEnergyBurned" startDate="2024-03-05 07:00:00 -0800" endDate="2024-03-05 07:30:30 -0800" sum="310" unit="kcal"/>
  <WorkoutStatistics type="HKQuantityTypeIdentifierHeartRate" startDate="2024-03-05 07:00:00 -0800" endDate="2024-03-05 07:30:30 -0800" average="150" minimum="120" maximum="171" unit="count/min"/>
 </Workout>
 <Workout workoutActivityType="HKWorkoutActivityTypeYoga" duration="20" durationUnit="min" sourceName="Phone" startDate="2024-03-06 07:00:00 -0800" endDate="2024-03-06 07:20:00 -0800"/>
 <WorkoutStatistics type="HKQuantityTypeIdentifierActiveEnergyBurned" sum="1" unit="kcal"/>
)" + rec("HeartRate", "62", "2024-03-06 08:00:00 -0800", "", "Watch", "count/min") +
      rec("RestingHeartRate", "50", "2024-03-06 08:00:00 -0800", "", "Watch", "count/min"));
  // Both readers must give the same data for the same text, so every check below runs once for
  // each.
  for (const bool expat : {false, true}) {
    SCOPED_TRACE(expat ? "expat" : "scanner");
    const auto read = [&](Keep keep) { return expat ? ParseExportTextWithExpat(xml, keep) : ParseExportText(xml, keep); };
    // With the default Keep, two of the four records remain: the body mass and the resting heart
    // rate. No kind is added beyond the fixed ones, and the workouts are left out.
    const auto narrow = read({});
    ASSERT_TRUE(narrow) << narrow.error().message;
    EXPECT_EQ(narrow->size(), 2u);
    EXPECT_EQ(narrow->KindCount(), kKinds);
    EXPECT_TRUE(narrow->Workouts().empty());

    const auto wide = read({.allTypes = true, .workouts = true});
    ASSERT_TRUE(wide) << wide.error().message;
    EXPECT_EQ(wide->recordsRead(), 4u);
    EXPECT_EQ(wide->size(), 4u);
    // A type outside the fixed kinds is given a kind while reading, so it is looked up by
    // identifier and the result must be checked. Fixed kinds such as RestingHeartRate keep their
    // constants in the same data.
    const auto heartRate = wide->KindOf("HKQuantityTypeIdentifierHeartRate");
    ASSERT_TRUE(heartRate);
    EXPECT_EQ(wide->TypeName(*heartRate), "HKQuantityTypeIdentifierHeartRate");
    ASSERT_EQ(wide->of(*heartRate).size(), 2u);
    EXPECT_EQ((*wide)[wide->of(*heartRate)[1]].value, 62);
    EXPECT_EQ(wide->of(Kind::RestingHeartRate).size(), 1u);
    // One origin per kind, source and unit, however many records share it.
    EXPECT_TRUE(narrow->Origins().empty());
    // Four records make three origins, since the two heart rate records share type, source and
    // unit. Body mass comes first although a heart rate record leads the file, so the order here
    // is not that of the text.
    ASSERT_EQ(wide->Origins().size(), 3u);
    EXPECT_EQ(wide->TypeName(static_cast<Kind>(wide->Origins()[0].kind)), "HKQuantityTypeIdentifierBodyMass");
    EXPECT_EQ(wide->text(wide->Origins()[2].unit), "count/min");

    const auto workouts = wide->Workouts();
    ASSERT_EQ(workouts.size(), 2u);
    const auto& run = workouts[0];
    EXPECT_EQ(wide->text(run.activity), "HKWorkoutActivityTypeRunning");
    EXPECT_EQ(run.duration, 30.5);
    EXPECT_EQ(run.totalDistance, 3.1);
    EXPECT_EQ(wide->text(run.distanceUnit), "mi");
    // An absent attribute reads as NaN, which keeps it apart from a real zero. Code that adds up
    // workouts has to test for it, as a single NaN would spoil the sum.
    EXPECT_TRUE(std::isnan(run.totalEnergy));
    // 07:00 as written is 420 minutes. The time keeps the export's own offset of -0800; in UTC it
    // would be 15:00, or 900 minutes.
    EXPECT_EQ(run.start().minuteOfDay(), 7 * 60);
    // The metadata entry inside the workout is not counted, and the statistics keep the order they
    // were written in.
    const auto stats = wide->Statistics(run);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(wide->text(stats[0].type), "HKQuantityTypeIdentifierActiveEnergyBurned");
    EXPECT_EQ(stats[0].sum, 310);
    EXPECT_TRUE(std::isnan(stats[0].average));
    EXPECT_EQ(stats[1].maximum, 171);
    // A statistics element outside a workout belongs to none.
    EXPECT_TRUE(wide->Statistics(workouts[1]).empty());
    EXPECT_EQ(wide->text(workouts[1].source), "Phone");
  }
}

// Each refusal must name a line, and no partial data comes back, even where good records stand
// before the fault.
TEST(Parser, RejectsAnythingButWellFormedXmlWithTheRightRoot) {
  const std::string good = doc(rec("BodyMass", "180", "2024-03-01 08:00:00 -0800"));
  struct Case {
    std::string name, xml, contains;
  };
  // With an external subset that is not read, XML lets a parser pass over an unknown entity
  // without an error, so that case needs a refusal of its own. The declared entity is refused for
  // the declaration alone, as the document never uses it. In the invalid UTF-8 case, the byte C3
  // must be followed by a continuation byte, and 28 is not one.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 20), ""},
      {"empty", "", ""},
      {"wrong root", "<Export><Record type=\"x\"/></Export>", "expected element <HealthData> but have <Export>"},
      {"undefined entity", doc(" <Record type=\"&bogus;\"/>\n"), "undefined entity"},
      {"undefined entity, external subset", "<!DOCTYPE HealthData SYSTEM \"x.dtd\"><HealthData>&bogus;</HealthData>",
       "undefined entity &bogus;"},
      {"declared entity", "<!DOCTYPE HealthData [<!ENTITY a \"b\">]><HealthData/>", "entity declarations"},
      {"invalid UTF-8", doc(" <Record type=\"\xC3\x28\"/>\n"), ""},
      {"mismatched end tag", doc(" <Record type=\"x\"></Correlation>\n"), ""},
      {"junk after root", good + "<HealthData/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ParseExportText(c.xml);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().message.starts_with("decoding XML: line ")) << d.error().message;
    EXPECT_NE(d.error().message.find(c.contains), std::string::npos) << d.error().message;
  }
  EXPECT_TRUE(ParseExportText(doc(" <Record type=\"a&amp;b&#65;\"/>\n")));  // predefined and character references
}

TEST(Parser, FileErrors) {
  testing::TempDir dir;
  auto missing = ParseExport(dir.path() + "/none.xml");
  ASSERT_FALSE(missing);
  // The rest of the message is the system's own wording, so the test compares just the part up to
  // the path.
  EXPECT_TRUE(missing.error().message.starts_with("opening file: open " + dir.path() + "/none.xml: ")) << missing.error().message;
  auto directory = ParseExport(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "opening file: " + dir.path() + " is not a regular file");
  // A device is refused by its type, before any reading; read as a file, /dev/null would look like
  // an empty document and give an XML error.
  auto device = ParseExport("/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "opening file: /dev/null is not a regular file");
  const std::string good = doc(rec("BodyMass", "180", "2024-03-01 08:00:00 -0800"));
  // Half a document opens normally, so the failure must come from the decoding step and carry its
  // prefix, not the one for opening.
  test::writeFile(dir.path() + "/cut.xml", good.substr(0, good.size() / 2));
  auto cut = ParseExport(dir.path() + "/cut.xml");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("decoding XML: ")) << cut.error().message;
}

TEST(Parser, DatesKeepTheirWrittenOffset) {
  struct Case {
    std::string_view text;
    DateForm form;
    std::string_view day, clock;
  };
  // The first and last years are paired with offsets that push the UTC instant outside years 1 to
  // 9999: midnight on 0001-01-01 at +1400 falls in the year before, yet the written day must come
  // back. The invalid cases mix the two forms' separators and offsets, or hold a 29 February in a
  // common year, an hour of 24, a trailing space or no time at all.
  constexpr Case kCases[] = {
      {"2024-03-09 22:41:07 -0800", DateForm::Export, "2024-03-09", "22:41"},
      {"2024-03-09 22:41:07.250 +0530", DateForm::Export, "2024-03-09", "22:41"},
      {"2024-02-29 00:00:00 +0000", DateForm::Export, "2024-02-29", "00:00"},
      // Every four-digit year, far beyond a nanosecond clock's 1678 to 2261.
      {"0001-01-01 00:00:00 +1400", DateForm::Export, "0001-01-01", "00:00"},
      {"9999-12-31 23:59:59 -1200", DateForm::Export, "9999-12-31", "23:59"},
      {"1600-02-29 12:00:00.999 +0000", DateForm::Export, "1600-02-29", "12:00"},
      {"0001-01-01T00:00:00Z", DateForm::RFC3339, "0001-01-01", "00:00"},
      {"9999-12-31T23:59:59.5-12:00", DateForm::RFC3339, "9999-12-31", "23:59"},
      {"2024-03-09T22:41:07Z", DateForm::RFC3339, "2024-03-09", "22:41"},
      {"2024-03-09T22:41:07.5+01:00", DateForm::RFC3339, "2024-03-09", "22:41"},
      {"2024-03-09 22:41:07 -08:00", DateForm::Invalid, "", ""},
      {"2024-03-09T22:41:07 -0800", DateForm::Invalid, "", ""},
      {"2023-02-29 00:00:00 +0000", DateForm::Invalid, "", ""},
      {"2024-03-09 24:00:00 +0000", DateForm::Invalid, "", ""},
      {"2024-03-09 22:41:07 -0800 ", DateForm::Invalid, "", ""},
      {"2024-03-09", DateForm::Invalid, "", ""},
      {"", DateForm::Invalid, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Stamp s;
    ASSERT_EQ(parseDate(c.text, s), c.form);
    // After a refusal the stamp has no meaning, so neither its day nor its clock is checked.
    if (c.form == DateForm::Invalid) continue;
    EXPECT_EQ(formatDay(s.day()), c.day);
    EXPECT_EQ(formatClock(s), c.clock);
  }
  Stamp a, b;
  // 22:41:07 at eight hours behind UTC is 06:41:07 on the next day, so the instants match although
  // the written days differ. The offset is held in minutes: -8 × 60 = -480.
  ASSERT_TRUE(parseExportDate("2024-03-09 22:41:07 -0800", a));
  ASSERT_TRUE(parseRFC3339Date("2024-03-10T06:41:07Z", b));
  EXPECT_EQ(a.at, b.at);  // the same instant
  EXPECT_EQ(a.offsetMinutes, -480);
  // Whole seconds: a fraction is dropped, before 1970 as after.
  Stamp c, d, e;
  // 23:59:59.75 lies a quarter second before 1970. Dropping the fraction from the written time
  // gives -1; rounding the count toward zero would give 0 and move the stamp into the next day.
  ASSERT_TRUE(parseExportDate("1969-12-31 23:59:59.75 +0000", c));
  ASSERT_TRUE(parseExportDate("1969-12-31 23:59:59 +0000", d));
  EXPECT_EQ(c.at, d.at);
  EXPECT_EQ(c.at.time_since_epoch().count(), -1);
  ASSERT_TRUE(parseExportDate("0001-01-01 00:00:00 +0000", e));
  EXPECT_EQ(e.at, std::chrono::sys_days{std::chrono::year{1} / 1 / 1});
}

}  // namespace
}  // namespace fodrik::applehealth
