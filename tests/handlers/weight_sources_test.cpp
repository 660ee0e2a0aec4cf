// get_weight_sources and get_tdee_estimate: a log written by each test, a
// small Health export and scale CSV beside it, west and east of UTC.
#include <cmath>

#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "handlers/analytics_harness.h"
#include "handlers/weight_sources.h"
#include "renpho/client.h"

namespace fodrik::handlers::analyticstest {
namespace {

namespace ah = applehealth;

// Pounds in a kilogram, about 2.2046, from the exact definition of the pound. 81.5 kg becomes
// about 179.68 lb.
constexpr double kLbPerKg = 1 / 0.45359237;

// Numbers within 1e-9 (or `tolerance`), at any depth; keys and everything
// else exactly.
void expectNear(const Json& got, const Json& want, double tolerance = 1e-9) {
  // The expected side picks the branch. A number that may differ by rounding must therefore be
  // written as a double, such as 182.0; an integer such as a count falls through to the exact
  // comparison at the end. The received number may be an integer either way.
  if (want.is_number_float()) {
    ASSERT_TRUE(got.is_number()) << got;
    EXPECT_NEAR(got.get<double>(), want.get<double>(), tolerance);
  } else if (want.is_object()) {
    ASSERT_TRUE(got.is_object()) << got;
    for (auto& [key, value] : want.items()) {
      SCOPED_TRACE(key);
      // Indexing a const object with a key it lacks is undefined, so the test of the key has to
      // come first. An ASSERT returns from this level of the recursion only; the callers go on
      // with their next key or element.
      ASSERT_TRUE(got.contains(key)) << got;
      expectNear(got[key], value, tolerance);
    }
    // The loop above sees the expected keys alone. This one goes the other way and reports fields
    // the reply has too many.
    for (auto& [key, value] : got.items()) EXPECT_TRUE(want.contains(key)) << "unexpected key " << key << ": " << value;
  } else if (want.is_array()) {
    ASSERT_TRUE(got.is_array()) << got;
    // Equal sizes are required before the elements are compared, so the index stays inside both
    // arrays.
    ASSERT_EQ(got.size(), want.size()) << got;
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      expectNear(got[i], want[i], tolerance);
    }
  } else {
    EXPECT_EQ(got, want);
  }
}

class WeightSourcesTest : public AnalyticsTest {
 protected:
  // A Health export of `records` and a scale CSV of "date,weight" rows.
  Handler sources(const std::string& records, const std::vector<std::pair<std::int64_t, double>>& scale,
                  WeightPriority priority = kDefaultWeightPriority) {
    // Only the clients that have data are set. The others stay null, which the tools report as a
    // source that is not configured. The result is meant for attach(), which copies the clients
    // and the priority into a served Handler.
    Handler h;
    h.weightPriority = priority;
    // The clients follow the test's `now` by way of this capture, so they must not be called after
    // the fixture is gone.
    Clock clock = [this] { return now; };
    if (!records.empty()) {
      ah::test::writeFile(dir_.path() + "/export.xml", ah::test::doc(records));
      h.appleHealth = std::make_shared<ah::Client>(dir_.path() + "/export.xml", std::chrono::hours(1), clock);
    }
    if (!scale.empty()) {
      // Each pair becomes one row at 07:10 with a running number. The file names are fixed, so a
      // second call in the same test writes over the files of the first.
      std::string csv = "No.,Date,Time,Weight(lb)\n";
      int n = 0;
      for (const auto& [offset, lbs] : scale)
        csv += std::to_string(++n) + "," + day(offset) + ",07:10:00," + num(lbs) + "\n";
      ah::test::writeFile(dir_.path() + "/renpho.csv", csv);
      auto client = renpho::Client::New(dir_.path() + "/renpho.csv", std::chrono::hours(1), clock);
      EXPECT_TRUE(client) << client.error().message;
      if (client) h.renpho = *client;
    }
    return h;
  }

  // A body mass record written on the local date `offset` days from today.
  static std::string mass(std::int64_t offset, std::string_view value, std::string_view unit,
                          std::string_view clock = "07:00:00", std::string_view source = "Scale App") {
    // The offset is always +0000, while the tests run west and east of UTC. The expected entries
    // carry the date as written here in both zones.
    return ah::test::rec("BodyMass", value, day(offset) + " " + std::string(clock) + " +0000", "", source, unit);
  }

  dbtest::TempDir dir_;
};

TEST_P(WeightSourcesTest, ThreeSourcesDisagreeingOnOneDay) {
  // Today all three weigh, each differently; yesterday only the log; the day
  // before the scale and Health, whose later record that day is not the
  // morning's.
  auto log = serve(weight(0, 181) + weight(-1, 182));
  // Day -2 has two Health records, 181.4 in the morning and 170 at 21:00. The entry must show
  // 181.4; an average or the later record would give another value.
  const std::string health = mass(0, "81.5", "kg") + mass(-2, "181.4", "lb") + mass(-2, "170", "lb", "21:00:00");
  const double healthToday = 81.5 * kLbPerKg;
  const std::vector<std::pair<std::int64_t, double>> scale{{0, 180.2}, {-2, 181}};

  log->attach(sources(health, scale));
  // The offsets are measured against the reconciled weight of each day the source has. The log is
  // 0.8 lb above the scale today and is itself the reconciled value yesterday, so its mean is (0.8
  // + 0) / 2 = 0.4. Today's spread is the highest minus the lowest, 181 - 179.68, and a day with a
  // single source has none. Today's trend is the mean of 180.2, 182 and 181, the three days that
  // have a weight.
  expectNear(log->ok("get_weight_sources", R"({"days":3})"),
             {{"start_date", day(-3)},
              {"end_date", day(0)},
              {"days", 3},
              {"priority", {"scale", "health", "log"}},
              {"trend", "trailing 7-day mean: the mean of the reconciled weights of that day and of the 6 days "
                        "before it that have one"},
              {"days_with_data", 3},
              {"sources",
               {{{"source", "scale"}, {"count", 2}, {"first_date", day(-2)}, {"last_date", day(0)},
                 {"days_chosen", 2}, {"mean_offset_lbs", 0.0}},
                {{"source", "health"}, {"count", 2}, {"first_date", day(-2)}, {"last_date", day(0)},
                 {"days_chosen", 0}, {"mean_offset_lbs", ((healthToday - 180.2) + (181.4 - 181)) / 2}},
                {{"source", "log"}, {"count", 2}, {"first_date", day(-1)}, {"last_date", day(0)},
                 {"days_chosen", 1}, {"mean_offset_lbs", (181 - 180.2) / 2}}}},
              {"entries",
               {{{"date", day(0)}, {"scale_lbs", 180.2}, {"health_lbs", healthToday}, {"log_lbs", 181.0},
                 {"spread_lbs", 181 - healthToday}, {"reconciled_lbs", 180.2}, {"reconciled_from", "scale"},
                 {"trend_lbs", (180.2 + 182 + 181) / 3}, {"health_source", "Scale App"}},
                {{"date", day(-1)}, {"log_lbs", 182.0}, {"reconciled_lbs", 182.0}, {"reconciled_from", "log"},
                 {"trend_lbs", (182.0 + 181) / 2}},
                {{"date", day(-2)}, {"scale_lbs", 181.0}, {"health_lbs", 181.4}, {"spread_lbs", 181.4 - 181},
                 {"reconciled_lbs", 181.0}, {"reconciled_from", "scale"}, {"trend_lbs", 181.0},
                 {"health_source", "Scale App"}}}}});

  // The setting's order decides whose value a day takes.
  using enum WeightSource;
  // The same data with the log first. Today now takes 181 instead of the scale's 180.2, and day
  // -2, which has no log entry, falls to the next in line, Health with 181.4.
  auto reordered = serve(weight(0, 181) + weight(-1, 182));
  reordered->attach(sources(health, scale, {Log, Health, Scale}));
  const Json got = reordered->ok("get_weight_sources", R"({"days":3})");
  EXPECT_EQ(got["priority"], Json({"log", "health", "scale"}));
  std::vector<std::pair<std::string, double>> chosen;
  for (const auto& e : got["entries"])
    chosen.emplace_back(e["reconciled_from"].get<std::string>(), e["reconciled_lbs"].get<double>());
  EXPECT_EQ(chosen, (std::vector<std::pair<std::string, double>>{{"log", 181}, {"log", 182}, {"health", 181.4}}));
}

TEST_P(WeightSourcesTest, TrendRunsOverTheWeekBeforeEachDay) {
  // The window starts three days back; the week before its first weigh-in
  // still counts towards that day's trend, the eighth day back does not.
  auto log = serve(weight(-7, 200) + weight(-4, 196) + weight(-2, 194) + weight(0, 190));
  // No other source is attached. The entries cover day -3 to day 0 and hold the weigh-ins of day 0
  // and day -2, newest first.
  const Json got = log->ok("get_weight_sources", R"({"days":3})");
  ASSERT_EQ(got["entries"].size(), 2u) << got;
  EXPECT_EQ(got["days_with_data"], 2);
  EXPECT_EQ(got["entries"][0]["date"], day(0));
  // The seven days ending today begin at day -6, so the 200 of day -7 is out and the mean is 580 /
  // 3, about 193.3.
  EXPECT_NEAR(got["entries"][0]["trend_lbs"].get<double>(), (196.0 + 194 + 190) / 3, 1e-9);
  EXPECT_EQ(got["entries"][1]["date"], day(-2));
  // For day -2 the seven days reach back to day -8, which takes in both weigh-ins from before the
  // window: 590 / 3, about 196.7.
  EXPECT_NEAR(got["entries"][1]["trend_lbs"].get<double>(), (200.0 + 196 + 194) / 3, 1e-9);
  // Index 2 is the log, last in the default priority. Its count is 2, although the trend has used
  // four weigh-ins.
  EXPECT_EQ(got["sources"][2]["count"], 2) << "weigh-ins before the window are not the window's";
}

TEST_P(WeightSourcesTest, SourcesThatGiveNothingSayWhy) {
  // A log without weigh-ins, a scale and no Health export: the scale answers.
  auto log = serve(food(0, 0, 2000));
  log->attach(sources("", {{-1, 180.5}}));
  const Json got = log->ok("get_weight_sources");
  // Health and the log both count 0, but only Health carries a reason: the log was read and merely
  // holds no weigh-in. The dates and the mean offset are left out when there is nothing to take
  // them from.
  expectNear(got["sources"], {{{"source", "scale"}, {"count", 1}, {"first_date", day(-1)}, {"last_date", day(-1)},
                               {"days_chosen", 1}, {"mean_offset_lbs", 0.0}},
                              {{"source", "health"}, {"count", 0}, {"days_chosen", 0},
                               {"unavailable", "no Apple Health export is configured (APPLE_HEALTH_EXPORT_PATH)"}},
                              {{"source", "log"}, {"count", 0}, {"days_chosen", 0}}});
  EXPECT_EQ(got["entries"].size(), 1u);

  // With nothing to read at all, the call fails and names every reason.
  auto down = serve("", 500);
  // One readable source is enough for an answer, so the call fails only when all three give an
  // error. The reasons are listed in the order of the priority.
  EXPECT_EQ(down->toolError("get_weight_sources"),
            "failed to get weight sources: no source could be read (scale: no scale CSV is configured "
            "(RENPHO_CSV_PATH); health: no Apple Health export is configured (APPLE_HEALTH_EXPORT_PATH); log: "
            "failed to get database: fetching database: unexpected status: 500)");
  // The estimate needs the food log, so it fails with the log's error alone.
  EXPECT_EQ(down->toolError("get_tdee_estimate"),
            "failed to get TDEE estimate: failed to get database: fetching database: unexpected status: 500");
}

TEST_P(WeightSourcesTest, WindowsLongerThanOneAnswerHoldsAreRefused) {
  auto log = serve(weight(0, 181));
  // 400 is the last accepted length and 401 the first refused one. Both tools share the limit and
  // its wording and differ only in the prefix.
  EXPECT_EQ(log->ok("get_weight_sources", R"({"days":400})")["days"], 400);
  EXPECT_EQ(log->toolError("get_weight_sources", R"({"days":401})"),
            "failed to get weight sources: days: 401 is more than the 400 one answer covers (one row a day); ask "
            "for 400 days or fewer");
  EXPECT_EQ(log->toolError("get_tdee_estimate", R"({"days":4000})"),
            "failed to get TDEE estimate: days: 4000 is more than the 400 one answer covers (one row a day); ask "
            "for 400 days or fewer");
}

TEST_P(WeightSourcesTest, TdeeLeavesOutIncompleteDaysAndNeverAddsExercise) {
  // 31 days: three not logged, three logged at 600 kcal (under half the
  // median 2000), the rest at 2000 with 500 kcal of exercise on some. The
  // four weigh-ins fall on a line of -0.1 lb a day plus residuals of +-0.2
  // that leave its slope alone; one weigh-in before the window must not count.
  std::string sql = weight(-33, 150) + weight(-30, 200.2) + weight(-20, 198.8) + weight(-10, 197.8) +
                    weight(0, 197.2);
  // Day -30 to day 0 are 31 days. Three are skipped and three have 600 kcal, which leaves 25
  // complete ones. C++ keeps the remainder of a negative multiple of 3 at 0, so exercise falls on
  // every third day that has food.
  for (int d = -30; d <= 0; ++d) {
    if (d >= -4 && d <= -2) continue;
    sql += food(d, 0, d >= -7 && d <= -5 ? 600 : 2000);
    if (d % 3 == 0) sql += exercise(d, 500);
  }
  auto log = serve(sql);
  // The tool's 7700 kcal per kg of body weight, turned into about 3493 kcal per pound.
  const double kcalPerLb = 7700 * 0.45359237;
  // The residuals from the line are +0.2, -0.2, -0.2 and +0.2. Their squares add up to 0.16, and
  // over 2 degrees of freedom that is 0.08. The days lie 15, 5, 5 and 15 from their mean, squared
  // and summed 500. The half width is about 0.037 lb a day, or 129 kcal either side of the
  // estimate.
  const double halfWidth = 2.919986 * std::sqrt(0.08 / 500);  // t(0.95, 2 df) x the slope's standard error
  Json leftOut = Json::array();
  // Days are left out in date order, and only an incomplete one states its calories. The limit is
  // half the median intake, 1000 kcal, and 600 is below it.
  for (int d : {-7, -6, -5}) leftOut.push_back({{"date", day(d)}, {"reason", "incomplete"}, {"calories", 600.0}});
  for (int d : {-4, -3, -2}) leftOut.push_back({{"date", day(d)}, {"reason", "nothing logged"}});
  const Json got = log->ok("get_tdee_estimate", R"({"days":30})");
  // Losing 0.1 lb a day means about 349 kcal a day came from the body, so the estimate is 2000 +
  // 349 = 2349. Had the logged exercise been added, it would be higher. The tolerance is wider
  // than usual because the t value above is rounded. The two method texts are taken from the reply
  // itself, so here they only have to exist.
  expectNear(got,
             {{"start_date", day(-30)},
              {"end_date", day(0)},
              {"days", 30},
              {"status", "ok"},
              {"tdee_kcal", 2000 + 0.1 * kcalPerLb},
              {"tdee_low_kcal", 2000 + (0.1 - halfWidth) * kcalPerLb},
              {"tdee_high_kcal", 2000 + (0.1 + halfWidth) * kcalPerLb},
              {"avg_intake_kcal", 2000.0},
              {"weight_change_lbs_per_week", -0.7},
              {"stored_kcal_per_day", -0.1 * kcalPerLb},
              {"complete_days", 25},
              {"weigh_in_days", 4},
              {"median_intake_kcal", 2000.0},
              {"incomplete_below_kcal", 1000.0},
              {"left_out", leftOut},
              {"method", got["method"]},
              // get_energy_balance's: (25 x 2000 + 3 x 600) / 28 days + 3 lb x 3500 / 28.
              {"formula_tdee_kcal", 1850.0 + 375},
              {"formula_method", got["formula_method"]}},
             1e-3);
  // The method text is checked by its key phrases only, so its other wording may change.
  EXPECT_NE(got["method"].get<std::string>().find("7700 kcal per kg"), std::string::npos);
  EXPECT_NE(got["method"].get<std::string>().find("90 % interval (Student's t"), std::string::npos);
  EXPECT_NE(got["method"].get<std::string>().find("not added"), std::string::npos);
}

TEST_P(WeightSourcesTest, TdeeWithTooLittleDataSaysWhatIsMissing) {
  struct Case {
    const char* name;
    int loggedDays;
    std::vector<std::int64_t> logWeighIns;
    std::vector<std::pair<std::int64_t, double>> scale;
    std::vector<std::string> missing;  // empty: enough
  };
  // An estimate needs 14 complete days and 4 days with a weigh-in. The first case misses both and
  // must name both, the second misses one weigh-in. In the third the log has a single weigh-in and
  // the scale adds three on other days, which makes four.
  const Case kCases[] = {
      {"both short", 10, {0, -5}, {}, {"10 complete days of logged intake; 14 are needed",
                                       "2 days with a weigh-in from any source; 4 are needed"}},
      {"weigh-ins short", 20, {0, -5, -9}, {}, {"3 days with a weigh-in from any source; 4 are needed"}},
      {"the scale makes up the weigh-ins", 20, {0}, {{-3, 180}, {-6, 181}, {-9, 182}}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    for (int d = 0; d < c.loggedDays; ++d) sql += food(-d, 0, 2000);
    // The weight rises by 0.1 lb for each day back, so the log shows a steady loss: 180 today,
    // 180.5 five days ago.
    for (auto d : c.logWeighIns) sql += weight(d, 180 + 0.1 * static_cast<double>(-d));
    auto log = serve(sql);
    if (!c.scale.empty()) log->attach(sources("", c.scale));
    const Json got = log->ok("get_tdee_estimate");
    // A reply without "missing" reads as an empty array, which equals the empty list of a case
    // that has enough data.
    EXPECT_EQ(got.value("missing", Json::array()), Json(c.missing));
    EXPECT_EQ(got["status"], c.missing.empty() ? "ok" : "not enough data");
    // With too little data the estimate is absent rather than 0, so a client cannot take it for a
    // result.
    EXPECT_EQ(got.contains("tdee_kcal"), c.missing.empty());
    EXPECT_EQ(got["complete_days"], c.loggedDays);
  }
}

// Runs each TEST_P of this suite once per zone, so day boundaries are tested on both sides of UTC.
INSTANTIATE_TEST_SUITE_P(Zones, WeightSourcesTest, ::testing::Values(kWest, kEast), zoneName);

}  // namespace
}  // namespace fodrik::handlers::analyticstest
