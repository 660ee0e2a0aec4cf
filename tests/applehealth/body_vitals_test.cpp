// The body composition and vitals analyses.
#include "applehealth/body_vitals.h"

#include <gtest/gtest.h>

#include "applehealth/fixture.h"
#include "applehealth/record_access.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using test::at;
using test::parse;
using test::rec;

// Pins the two things that would make results vary between runs: the process time zone and the
// current time. Tests pass now explicitly to the analyses that take a window.
class BodyVitals : public ::testing::Test {
 protected:
  testing::ScopedEnv tz{"TZ", "UTC"};
  const TimePoint now = at("2024-03-31 12:00:00 +0000");  // a 30-day window starts 2024-03-01 12:00:00 UTC
};

// Each measure comes from the newest record of its own type, so weight and body fat of 5 March
// stand beside a BMI of 7 March, which supplies the date and source.
TEST_F(BodyVitals, LatestBodyCompositionTakesDateAndSourceFromTheNewestType) {
  const auto data = parse(rec("BodyMass", "180", "2024-03-05 08:00:00 -0800", "", "Scale") +
                          rec("BodyFatPercentage", "0.215", "2024-03-05 08:00:00 -0800", "", "Scale") +
                          rec("BodyMassIndex", "24.1", "2024-03-07 23:30:00 -0800", "", "Phone"));
  auto s = GetLatestBodyComposition(data);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->weight_lbs, 180);
  EXPECT_DOUBLE_EQ(s->body_fat_percent, 21.5);
  EXPECT_EQ(s->bmi, 24.1);
  // 23:30 at -0800 is 07:30 UTC on 8 March, so a date taken in the server's zone would read
  // 2024-03-08 here.
  EXPECT_EQ(s->date, "2024-03-07");  // the record's own offset, whatever the server's zone
  EXPECT_EQ(s->source_name, "Phone");
  EXPECT_EQ(GetLatestBodyComposition(parse("")).error().message, "no body composition data found");
}

TEST_F(BodyVitals, BodyCompositionHistoryAndTrend) {
  const auto data = parse(rec("BodyFatPercentage", "0.22", "2024-03-10 07:00:00 +0000", "", "Scale") +
                          rec("BodyMass", "181", "2024-03-10 08:00:00 +0000", "", "Phone") +
                          rec("BodyMass", "180", "2024-03-10 07:30:00 +0000", "", "Phone") +  // later in the document
                          rec("BodyMass", "180", "2024-03-20 08:00:00 +0000", "", "Scale") +
                          rec("BodyMass", "170", "2024-01-01 08:00:00 +0000", "", "Scale"));  // outside the window
  auto h = GetBodyCompositionHistory(data, 30, now);
  ASSERT_TRUE(h);
  // Entries are days, not records: four records lie in the window, on two days.
  EXPECT_EQ(h->count, 2);
  ASSERT_EQ(h->entries.size(), 2u);
  EXPECT_EQ(h->entries[0].date, "2024-03-20");
  EXPECT_EQ(h->entries[1].date, "2024-03-10");
  // The reading of 181 has the later clock time that day, so picking the latest by time would fail
  // here.
  EXPECT_EQ(h->entries[1].weight_lbs, 180);
  EXPECT_DOUBLE_EQ(h->entries[1].body_fat_percent, 22);
  EXPECT_EQ(h->entries[1].source_name, "Scale");  // the day's first record of any type

  auto t = GetBodyCompositionTrend(data, 30, now);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->days, 30);
  EXPECT_EQ(t->start_weight_lbs, 180);  // 07:30 is the earliest
  EXPECT_EQ(t->end_weight_lbs, 180);
  EXPECT_EQ(t->weight_change_lbs, 0);
  // The trend averages each reading in the window, not one per day: 181 + 180 + 180 = 541 over
  // three readings. The 170 of January stays out.
  EXPECT_DOUBLE_EQ(t->avg_weight_lbs, 541.0 / 3);
  EXPECT_DOUBLE_EQ(t->start_body_fat_percent, 22);

  // Three days back from now is 28 March at noon, after the last record. The history answers with
  // an empty list, while the trend, which has no start or end to report, is an error.
  auto empty = GetBodyCompositionHistory(data, 3, now);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(GetBodyCompositionTrend(data, 3, now).error().message,
            "no body composition data found in the specified range");
}

// The international pound is defined as exactly 0.45359237 kg.
constexpr double kPoundsPerKg = 1 / 0.45359237;

TEST_F(BodyVitals, MassesAreReportedInPoundsByEachRecordsUnit) {
  // A phone set to kilograms: 80 kg is 176.37 lb in every body composition tool.
  const auto kg = parse(rec("BodyMass", "80", "2024-03-10 08:00:00 +0000", "", "Phone", "kg") +
                        rec("LeanBodyMass", "60", "2024-03-10 08:00:00 +0000", "", "Phone", "kg") +
                        rec("BodyFatPercentage", "0.25", "2024-03-10 08:00:00 +0000", "", "Phone", "%") +
                        rec("BodyMassIndex", "24.7", "2024-03-10 08:00:00 +0000", "", "Phone", "count"));
  auto latest = GetLatestBodyComposition(kg);
  ASSERT_TRUE(latest);
  // A literal figure beside the computed one, so that a wrong constant in this test cannot hide a
  // wrong conversion.
  EXPECT_NEAR(latest->weight_lbs, 176.37, 0.005);
  EXPECT_DOUBLE_EQ(latest->weight_lbs, 80 * kPoundsPerKg);
  EXPECT_DOUBLE_EQ(latest->lean_body_mass_lbs, 60 * kPoundsPerKg);
  // Exact comparison works because 0.25 has an exact binary form and 0.25 * 100 is exactly 25;
  // values such as 0.215 have none and are compared with EXPECT_DOUBLE_EQ.
  EXPECT_EQ(latest->body_fat_percent, 25);
  EXPECT_EQ(latest->bmi, 24.7);
  auto history = GetBodyCompositionHistory(kg, 30, now);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->count, 1);
  EXPECT_DOUBLE_EQ(history->entries[0].weight_lbs, 80 * kPoundsPerKg);
  EXPECT_DOUBLE_EQ(history->entries[0].lean_body_mass_lbs, 60 * kPoundsPerKg);
  EXPECT_EQ(history->entries[0].body_fat_percent, 25);

  // One series in several units is converted record by record before the trend is taken.
  const auto mixed = parse(rec("BodyMass", "80", "2024-03-05 08:00:00 +0000", "", "Phone", "kg") +
                           rec("BodyMass", "178", "2024-03-10 08:00:00 +0000", "", "Scale", "lb") +
                           rec("BodyMass", "12.5", "2024-03-15 08:00:00 +0000", "", "Scale", "st") +
                           rec("BodyMass", "79000", "2024-03-20 08:00:00 +0000", "", "App", "g") +
                           rec("LeanBodyMass", "140", "2024-03-05 08:00:00 +0000", "", "Scale", "lb") +
                           rec("LeanBodyMass", "61", "2024-03-20 08:00:00 +0000", "", "Phone", "kg"));
  auto t = GetBodyCompositionTrend(mixed, 30, now);
  ASSERT_TRUE(t);
  // 79000 g is 79 kg, about 174.17 lb. The checks against it allow 1e-9 because converting from
  // grams may round differently in the last digits.
  const double g79000 = 79 * kPoundsPerKg;
  EXPECT_DOUBLE_EQ(t->start_weight_lbs, 80 * kPoundsPerKg);
  EXPECT_NEAR(t->end_weight_lbs, g79000, 1e-9);
  // About 174.17 - 176.37 = -2.20 lb. Subtracting the written values, 79000 - 80, would give a
  // nonsense change.
  EXPECT_NEAR(t->weight_change_lbs, g79000 - 80 * kPoundsPerKg, 1e-9);
  // A stone is 14 lb, so 12.5 st is 175 lb, and the mean of 176.37, 178, 175 and 174.17 is about
  // 175.88 lb.
  EXPECT_NEAR(t->avg_weight_lbs, (80 * kPoundsPerKg + 178 + 12.5 * 14 + g79000) / 4, 1e-9);
  // Lean mass has its own start and end, and its units run the other way: pounds first, then
  // kilograms.
  EXPECT_EQ(t->start_lean_mass_lbs, 140);
  EXPECT_DOUBLE_EQ(t->end_lean_mass_lbs, 61 * kPoundsPerKg);
  auto newest = GetLatestBodyComposition(mixed);
  ASSERT_TRUE(newest);
  EXPECT_NEAR(newest->weight_lbs, g79000, 1e-9);

  // A unit not known passes through unchanged, as does a missing one.
  const auto odd = parse(rec("BodyMass", "2800", "2024-03-10 08:00:00 +0000", "", "App", "oz") +
                         rec("LeanBodyMass", "150", "2024-03-10 08:00:00 +0000", "", "App"));
  auto o = GetLatestBodyComposition(odd);
  ASSERT_TRUE(o);
  // 2800 oz would be 175 lb, so this pins that ounces are not converted.
  EXPECT_EQ(o->weight_lbs, 2800);
  EXPECT_EQ(o->lean_body_mass_lbs, 150);
}

TEST_F(BodyVitals, BodyFatIsReportedInPercentByEveryTool) {
  // The export writes a fraction with unit "%"; a record without a unit is
  // taken as the same, one in any other unit as written.
  const auto data = parse(rec("BodyFatPercentage", "0.25", "2024-03-05 08:00:00 +0000", "", "Phone", "%") +
                          rec("BodyFatPercentage", "0.2", "2024-03-10 08:00:00 +0000", "", "Scale") +
                          rec("BodyFatPercentage", "19", "2024-03-20 08:00:00 +0000", "", "App", "count"));
  auto latest = GetLatestBodyComposition(data);
  ASSERT_TRUE(latest);
  // The unit is "count", so 19 is kept; multiplying it by 100 like the fractions would give 1900.
  EXPECT_EQ(latest->body_fat_percent, 19);
  auto h = GetBodyCompositionHistory(data, 30, now);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->count, 3);
  // Newest day first: 19 as written, then 0.2 and 0.25 as 20 and 25.
  EXPECT_EQ(h->entries[0].body_fat_percent, 19);
  EXPECT_DOUBLE_EQ(h->entries[1].body_fat_percent, 20);
  EXPECT_EQ(h->entries[2].body_fat_percent, 25);
  // The trend is taken over the converted values.
  auto t = GetBodyCompositionTrend(data, 30, now);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->start_body_fat_percent, 25);
  EXPECT_EQ(t->end_body_fat_percent, 19);
  // 19 - 25 = -6. Taken over the written values, the change would be 19 - 0.25 = 18.75, a rise
  // instead of a fall.
  EXPECT_EQ(t->body_fat_change_percent, -6);
  EXPECT_DOUBLE_EQ(t->avg_body_fat_percent, 64.0 / 3);
}

// Both extremes leave the four-digit years once moved to UTC: the last second of 9999 at -0800
// falls in year 10000, and midnight of 1 January of year 1 at +0100 falls in the year before. The
// records must still parse, sort and print in their own offset.
TEST_F(BodyVitals, EveryFourDigitYearIsADate) {
  const auto data = parse(rec("BodyMass", "180", "2024-03-10 08:00:00 +0000", "", "Scale") +
                          rec("BodyMass", "190", "9999-12-31 23:59:59 -0800", "", "Future") +
                          rec("BodyMass", "170", "0001-01-01 00:00:00 +0100", "", "Past") +
                          rec("BodyMassIndex", "20", "0001-01-01T00:00:00Z", "", "Past"));
  auto latest = GetLatestByType(data, Kind::BodyMass);
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->value, 190);
  EXPECT_EQ(formatDay(latest->date.day()), "9999-12-31");  // in its own offset
  auto s = GetLatestBodyComposition(data);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->date, "9999-12-31");
  EXPECT_EQ(s->source_name, "Future");
  EXPECT_EQ(s->weight_lbs, 190);
  // The earliest records are read too: a window reaching back past year 1 holds them.
  const Kind types[] = {Kind::BodyMass, Kind::BodyMassIndex};
  std::vector<double> values;
  // The widest bounds the type can hold, so arithmetic on them inside the range query must not
  // overflow and lose records.
  for (const auto& r : GetRecordsByDateRange(data, Seconds::min(), Seconds::max(), types)) {
    values.push_back(r.value);
    if (r.value == 170) {
      EXPECT_EQ(formatDay(r.date.day()), "0001-01-01");
    }
  }
  // The values come in document order, not by time: 190 of the year 9999 stands before 170 of year
  // 1.
  EXPECT_EQ(values, (std::vector<double>{180, 190, 170, 20}));
  // A million days is over 2700 years, which puts the start of the window before year 1.
  auto h = GetBodyCompositionHistory(data, 1'000'000, now);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->count, 2);  // 9999 lies after now
  EXPECT_EQ(h->entries[1].date, "0001-01-01");
  EXPECT_EQ(h->entries[1].weight_lbs, 170);
  // The mass and the BMI share one entry because each is filed under its written day. In UTC the
  // mass would belong to the day before.
  EXPECT_EQ(h->entries[1].bmi, 20);
}

TEST_F(BodyVitals, LatestVitals) {
  const auto data = parse(rec("RestingHeartRate", "55", "2024-03-01 08:00:00 +0000", "", "Watch") +
                          rec("OxygenSaturation", "0.97", "2024-03-02 08:00:00 +0000", "", "Ring") +
                          rec("BloodPressureDiastolic", "80", "2024-03-09 08:00:00 +0000"));
  auto v = GetLatestVitals(data);
  ASSERT_TRUE(v);
  // Written as the fraction 0.97 and reported in percent.
  EXPECT_EQ(v->oxygen_saturation_pct, 97);
  EXPECT_EQ(v->resting_heart_rate_bpm, 55);
  EXPECT_EQ(v->blood_pressure_diastolic, 80);
  EXPECT_EQ(v->date, "2024-03-02");  // the diastolic reading's time does not count
  // Date and source come from different records here: the date is that of the Ring's oxygen
  // reading, the source that of the older resting heart rate.
  EXPECT_EQ(v->source_name, "Watch");
  // A diastolic reading alone does not count as vitals, even though its value is reported when
  // other vitals exist.
  EXPECT_EQ(GetLatestVitals(parse(rec("BloodPressureDiastolic", "80", "2024-03-09 08:00:00 +0000"))).error().message,
            "no vitals data found");
}

TEST_F(BodyVitals, VitalsHistoryAndHeartRateTrend) {
  const auto data = parse(rec("RestingHeartRate", "60", "2024-03-10 08:00:00 +0000") +
                          rec("RestingHeartRate", "58", "2024-03-10 20:00:00 +0000") +
                          rec("HeartRateVariabilitySDNN", "40", "2024-03-10 08:00:00 +0000") +
                          rec("RestingHeartRate", "52", "2024-03-20 08:00:00 +0000") +
                          rec("HeartRateVariabilitySDNN", "50", "2024-03-20 08:00:00 +0000"));
  auto h = GetVitalsHistory(data, 30, now);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->count, 2);
  EXPECT_EQ(h->entries[1].resting_heart_rate_bpm, 58);  // last of the day in the document
  EXPECT_EQ(h->entries[1].hrv_ms, 40);

  auto t = GetHeartRateTrend(data, 30, now);
  ASSERT_TRUE(t);
  // The trend works on single readings, so it starts at the 60 of 08:00, although the history
  // shows 58 for the same day.
  EXPECT_EQ(t->start_resting_hr, 60);
  EXPECT_EQ(t->end_resting_hr, 52);
  EXPECT_EQ(t->change_resting_hr, -8);
  EXPECT_EQ(t->min_resting_hr, 52);
  EXPECT_EQ(t->max_resting_hr, 60);
  // 60 + 58 + 52 = 170 over three readings; averaging one value per day would give 55.
  EXPECT_DOUBLE_EQ(t->avg_resting_hr, 170.0 / 3);
  EXPECT_EQ(t->change_hrv_ms, 10);
  // Counts the resting heart rate readings; the two HRV records are not added, which would make
  // five.
  EXPECT_EQ(t->data_points, 3);

  // HRV has a trend of its own in the result but cannot carry the analysis without a heart rate
  // reading.
  const auto onlyHrv = parse(rec("HeartRateVariabilitySDNN", "50", "2024-03-20 08:00:00 +0000"));
  EXPECT_EQ(GetHeartRateTrend(onlyHrv, 30, now).error().message, "no heart rate data found in the specified range");
}

TEST_F(BodyVitals, BloodPressurePairsByTheWrittenMinute) {
  const auto data =
      parse(rec("BloodPressureSystolic", "120", "2024-03-10 08:15:10 -0800", "", "Cuff") +
            rec("BloodPressureDiastolic", "79", "2024-03-10 08:15:40 -0800") +
            rec("BloodPressureDiastolic", "80", "2024-03-10 08:15:59 -0800") +  // the last of the minute wins
            rec("BloodPressureSystolic", "130", "2024-03-11 08:15:00 -0800") +
            rec("BloodPressureDiastolic", "85", "2024-03-11 08:16:00 -0800") +  // the next minute: no pair
            rec("BloodPressureSystolic", "110", "2024-03-20 07:00:00 +0000") +
            rec("BloodPressureDiastolic", "70", "2024-03-20 08:00:00 +0100") +  // the same instant, another minute
            rec("BloodPressureSystolic", "118", "2024-03-20 07:00:30 +0000", "", "Other") +
            rec("BloodPressureDiastolic", "72", "2024-03-20 07:00:00 +0000"));
  auto h = GetBloodPressureHistory(data, 90, now);
  ASSERT_TRUE(h);
  // Four systolic readings, three pairs: the 130 has no diastolic in its minute and is left out.
  ASSERT_EQ(h->count, 3);
  EXPECT_EQ(h->entries[0].date, "2024-03-20");
  // Both entries of 20 March share a date, and 110 comes before 118 as in the document, although
  // 118 was taken 30 seconds later.
  EXPECT_EQ(h->entries[0].systolic, 110);
  // 70 was written as 08:00 at +0100, so it does not match the minute 07:00, and the pair takes
  // 72.
  EXPECT_EQ(h->entries[0].diastolic, 72);
  EXPECT_EQ(h->entries[1].systolic, 118);
  // A diastolic reading is not used up by a match: the same 72 serves both systolic readings of
  // that minute.
  EXPECT_EQ(h->entries[1].diastolic, 72);
  EXPECT_EQ(h->entries[1].source, "Other");
  EXPECT_EQ(h->entries[2].date, "2024-03-10");
  EXPECT_EQ(h->entries[2].diastolic, 80);
  // Averages the paired readings alone: 348 / 3 = 116. With the unpaired 130 it would be 119.5.
  EXPECT_DOUBLE_EQ(h->avg_systolic, (120.0 + 110 + 118) / 3);

  EXPECT_EQ(GetBloodPressureHistory(parse(""), 90, now).error().message, "no blood pressure data found");
  // Readings exist but are a minute apart, which gives a different error from having no readings
  // at all.
  const auto unmatched = parse(rec("BloodPressureSystolic", "120", "2024-03-10 08:15:00 +0000") +
                               rec("BloodPressureDiastolic", "80", "2024-03-10 08:16:00 +0000"));
  EXPECT_EQ(GetBloodPressureHistory(unmatched, 90, now).error().message, "no matched blood pressure readings found");
}

TEST_F(BodyVitals, BloodPressureAndVO2MaxOver90Days) {
  const auto data = parse(rec("BloodPressureSystolic", "120", "2024-01-15 08:15:00 +0000") +
                          rec("BloodPressureDiastolic", "80", "2024-01-15 08:15:00 +0000") +
                          rec("VO2Max", "40", "2024-01-15 08:15:00 +0000") + rec("VO2Max", "42", "2024-03-15 08:15:00 +0000"));
  // 90 days back from now is 1 January at noon, so the readings of 15 January count; a 30-day
  // window would miss them.
  auto bp = GetBloodPressureHistory(data, 90, now);
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->count, 1);
  auto vo2 = GetVO2MaxTrend(data, 90, now);
  ASSERT_TRUE(vo2);
  EXPECT_EQ(vo2->days, 90);
  EXPECT_EQ(vo2->change_vo2_max, 2);
  EXPECT_EQ(vo2->data_points, 2);
  // Ten days back is 21 March at noon, after the last VO2 max reading of 15 March.
  EXPECT_EQ(GetVO2MaxTrend(data, 10, now).error().message, "no VO2 max data found in the specified range");
}

}  // namespace
}  // namespace fodrik::applehealth
