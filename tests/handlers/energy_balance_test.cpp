// get_calorie_correlation, get_deficit_analysis, get_energy_balance,
// get_compliance_score, get_eating_window and get_tracking_accuracy on small
// logs written by each test, west and east of UTC.
#include <algorithm>

#include "handlers/analytics_harness.h"

namespace fodrik::handlers::analyticstest {
namespace {

// `n` logged days ending today, one entry of `calories` each.
std::string days(int n, double calories, double protein = 0) {
  std::string sql;
  // The offsets run from 0 to -(n - 1), one date per entry. A window of d days covers d + 1 dates,
  // so days(31, ...) just fills a 30-day window, and days(10, ...) reaches day -9.
  for (int i = 0; i < n; ++i) sql += food(-i, 0, calories, protein);
  return sql;
}

TEST(AnalyticsRecordsTest, SchemasCarryDescriptionsAndOptionalKeys) {
  Handler h;
  const auto tools = registeredTools(h);
  // Shared by the tools whose description has the colon after "default". get_calorie_correlation
  // words it without one and so needs its own entry below.
  const Json days30 = withDefault(prop("integer", "Number of days to analyze (default: 30)"), 30);
  const std::pair<std::string, Json> inputs[] = {
      {"get_calorie_correlation",
       object({{"days", withDefault(prop("integer", "Number of days to analyze (default 30)"), 30)}})},
      {"get_deficit_analysis", object({{"days", days30}})},
      {"get_energy_balance", object({{"days", days30}})},
      {"get_eating_window", object({{"days", days30}})},
      {"get_compliance_score",
       object({{"days", days30},
               {"calorie_target", prop("number", "Target daily calories (optional, uses goal if not specified)")},
               {"protein_target", prop("number", "Target daily protein in grams (optional)")},
               {"tolerance", withDefault(prop("number", "Tolerance as decimal (e.g., 0.1 for 10%, default: 0.1)"), 0.1)}})},
      {"get_tracking_accuracy",
       object({{"days", days30},
               {"age", prop("integer", "Your age in years (for formula-based BMR comparison)")},
               {"sex", prop("string", "Your sex: 'male' or 'female' (for formula-based BMR comparison)")},
               {"activity_level", prop("string",
                                       "Activity level: 'sedentary', 'light', 'moderate', 'active', or 'very_active' "
                                       "(default: sedentary)")}})},
  };
  // Compares complete schemas, so an argument that is added, renamed or reworded in a tool has to
  // be changed here too.
  for (const auto& [name, want] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tools.at(name).inputSchema, want);
  }
  // Output: the keys left out when zero are exactly the optional ones.
  const auto optional = [&](const std::string& name) {
    const Json& s = tools.at(name).outputSchema;
    std::vector<std::string> out;
    // Collects the properties that are missing from the required list. A required name without a
    // property would not be noticed here.
    for (auto& [key, _] : s["properties"].items())
      if (std::find(s["required"].begin(), s["required"].end(), key) == s["required"].end()) out.push_back(key);
    // The expected lists below are in alphabetical order, so the result is brought into that order
    // before it is compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(optional("get_calorie_correlation"), V{"estimated_bmr"});
  // The outer parentheses keep the commas of the braced list from being read as separators between
  // macro arguments.
  EXPECT_EQ(optional("get_deficit_analysis"), (V{"end_weight_lbs", "estimated_bmr", "estimated_tdee",
                                                 "exercise_contribution_pct", "start_weight_lbs", "target_calories"}));
  EXPECT_EQ(optional("get_energy_balance"), (V{"end_weight_lbs", "start_weight_lbs"}));
  EXPECT_EQ(optional("get_compliance_score"), (V{"calorie_target", "protein_target_g"}));
  EXPECT_EQ(optional("get_eating_window"), V{});
  EXPECT_EQ(optional("get_tracking_accuracy"),
            (V{"activity_multiplier", "calculated_bmr", "calculated_tdee", "data_quality_warnings", "end_weight_lbs",
               "estimated_under_report_pct", "formula_bmr", "formula_tdee", "start_weight_lbs", "tdee_difference",
               "tracking_accuracy_score"}));
  EXPECT_EQ(tools.at("get_tracking_accuracy").outputSchema["properties"]["data_quality_warnings"],
            (Json{{"type", "array"}, {"items", {{"type", "string"}}}}));
}

TEST_P(AnalyticsTest, EveryToolReportsAnUnreachableDatabase) {
  // The download of the database answers with status 500. No tool may turn that into a result full
  // of zeros, which would look like an empty log.
  auto log = serve("", 500);
  for (const char* tool : {"get_calorie_correlation", "get_deficit_analysis", "get_energy_balance",
                           "get_compliance_score", "get_eating_window", "get_tracking_accuracy"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(log->toolError(tool), "failed to get database: fetching database: unexpected status: 500");
  }
}

TEST_P(AnalyticsTest, EnergyBalanceFromThirtyDaysAndThreePoundsLost) {
  auto log = serve(days(30, 2000) + weight(-30, 200) + weight(0, 197));
  // Three pounds at 3500 kcal each over 30 logged days are 350 kcal a day, so TDEE is 2000 + 350 =
  // 2350. Without exercise the BMR equals it and the whole deficit comes from food. The weekly
  // rate is -3 / 30 * 7 = -0.7.
  const Json want = {{"start_date", day(-30)},
                     {"end_date", day(0)},
                     {"days", 30},
                     {"days_logged", 30},
                     {"avg_food_calories", 2000},
                     {"avg_exercise_calories", 0},
                     {"avg_net_calories", 2000},
                     {"estimated_tdee", 2350},
                     {"estimated_bmr", 2350},
                     {"exercise_contribution_pct", 0},
                     {"avg_daily_deficit", 350},
                     {"deficit_from_food_pct", 100},
                     {"deficit_from_exercise_pct", 0},
                     {"weight_change_lbs", -3},
                     {"weekly_rate_lbs", -0.7},
                     {"start_weight_lbs", 200},
                     {"end_weight_lbs", 197}};
  // 0 or less is the default of 30.
  for (const char* args : {"{}", R"({"days":30})", R"({"days":-4})"}) {
    SCOPED_TRACE(args);
    expectJsonNear(log->ok("get_energy_balance", args), want);
  }
}

TEST_P(AnalyticsTest, EnergyBalanceSplitsTheDeficitBetweenFoodAndExercise) {
  // Ten days at 2000 kcal and a pound lost: TDEE 2350, deficit 350. The part
  // of it below the BMR comes from eating less, the rest from exercise.
  struct Case {
    // exercise is the value of one single row. It is averaged over the days that have exercise, so
    // 100 kcal on one day lowers the BMR by the full 100 and not by a tenth of it.
    double exercise, endWeight;
    double bmr, deficit, fromFood, fromExercise;
  };
  // For the second row TDEE is 2350 and the BMR 2350 - 100 = 2250. The food share is (2250 - 2000)
  // / 350, about 71.4%, and exercise gets the remaining 28.6%. In the fourth row the same formula
  // gives 450 / 350, about 129%, which is cut to 100. In the last row a pound gained makes TDEE
  // 2000 - 350 = 1650.
  const Case cases[] = {
      {0, 199, 2350, 350, 100, 0},  // all from eating less
      {100, 199, 2250, 350, 250.0 / 350 * 100, 100 - 250.0 / 350 * 100},
      {500, 199, 1850, 350, 0, 100},   // the BMR is not above intake
      {-100, 199, 2450, 350, 100, 0},  // more than the whole deficit: capped
      {0, 201, 1650, -350, 0, 0},      // weight gained: no deficit to split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exercise);
    // Two cases have no exercise, so the end weight is traced as well to tell them apart.
    SCOPED_TRACE(c.endWeight);
    auto log = serve(days(10, 2000) + exercise(-2, c.exercise) + weight(-30, 200) + weight(0, c.endWeight));
    const Json j = log->ok("get_energy_balance");
    // The lookups below need an object, so the test stops here if the call gave anything else.
    ASSERT_TRUE(j.is_object());
    EXPECT_NEAR(j["estimated_bmr"].get<double>(), c.bmr, 1e-9);
    EXPECT_NEAR(j["avg_daily_deficit"].get<double>(), c.deficit, 1e-9);
    EXPECT_NEAR(j["deficit_from_food_pct"].get<double>(), c.fromFood, 1e-9);
    EXPECT_NEAR(j["deficit_from_exercise_pct"].get<double>(), c.fromExercise, 1e-9);
    // The share is taken of TDEE, not of the deficit: 100 / 2350 is about 4.3%. It has no lower
    // bound, so the negative exercise row gives a negative share.
    EXPECT_NEAR(j["exercise_contribution_pct"].get<double>(), c.exercise / j["estimated_tdee"].get<double>() * 100,
                1e-9);
  }
}

TEST_P(AnalyticsTest, EnergyBalanceWithoutBothWeightsStopsAtNetCalories) {
  // The only weigh-in lies after today: a start weight but no end weight.
  for (const std::string& weights : {std::string(), weight(2, 190)}) {
    auto log = serve(days(3, 1800) + exercise(0, 300) + weights);
    // The food and exercise averages are still reported, with 1800 - 300 = 1500 net. The figures
    // that rest on weight stay in the answer as zeros, while the start and end weight keys are
    // left out, even in the round where a start weight exists.
    expectJsonNear(log->ok("get_energy_balance"), {{"start_date", day(-30)},
                                                   {"end_date", day(0)},
                                                   {"days", 30},
                                                   {"days_logged", 3},
                                                   {"avg_food_calories", 1800},
                                                   {"avg_exercise_calories", 300},
                                                   {"avg_net_calories", 1500},
                                                   {"estimated_tdee", 0},
                                                   {"estimated_bmr", 0},
                                                   {"exercise_contribution_pct", 0},
                                                   {"avg_daily_deficit", 0},
                                                   {"deficit_from_food_pct", 0},
                                                   {"deficit_from_exercise_pct", 0},
                                                   {"weight_change_lbs", 0},
                                                   {"weekly_rate_lbs", 0}});
  }
}

TEST_P(AnalyticsTest, CalorieCorrelationEstimatesTdeeOverLoggedDays) {
  // Ten days at 2000 kcal, exercise on two days averaging 300, two pounds
  // lost. Food before the window does not count.
  auto log = serve(days(10, 2000) + food(-40, 0, 9999) + exercise(-1, 200) + exercise(-3, 400) + weight(-5, 200) +
                   weight(0, 198));
  // logged is the number of logged days that fall in the window. Seven days back plus today make
  // eight dates, so the last case has 8 and not 7.
  struct Case {
    const char* args;
    int window, logged;
  };
  for (const Case& c : {Case{"{}", 30, 10}, Case{R"({"days":-1})", 30, 10}, Case{R"({"days":7})", 7, 8}}) {
    SCOPED_TRACE(c.args);
    // The divisor is the number of logged days, not the length of the window: 7000 / 10 gives a
    // TDEE of 2700, and 7000 / 8 gives 2875. The base is the food average, not the net calories.
    const double tdee = 2000 + 2.0 * 3500 / c.logged;
    // Exercise is averaged over the two days that have it, (200 + 400) / 2 = 300, so net is 1700
    // and the BMR lies 300 below TDEE.
    expectJsonNear(log->ok("get_calorie_correlation", c.args), {{"start_date", day(-c.window)},
                                                                {"end_date", day(0)},
                                                                {"avg_daily_calories", 2000},
                                                                {"avg_exercise_calories", 300},
                                                                {"avg_net_calories", 1700},
                                                                {"weight_change_lbs", -2},
                                                                {"days_analyzed", c.logged},
                                                                {"estimated_tdee", tdee},
                                                                {"estimated_bmr", tdee - 300}});
  }
}

TEST_P(AnalyticsTest, CalorieCorrelationWithWeighInsButNoFood) {
  auto log = serve(weight(-20, 185) + weight(-2, 183.5));
  // With no logged days there is nothing to divide the weight change by, so TDEE stays 0 although
  // the change of 183.5 - 185 = -1.5 is known. A BMR of zero is left out of the answer, whereas a
  // TDEE of zero is kept.
  expectJsonNear(log->ok("get_calorie_correlation"), {{"start_date", day(-30)},
                                                      {"end_date", day(0)},
                                                      {"avg_daily_calories", 0},
                                                      {"avg_exercise_calories", 0},
                                                      {"avg_net_calories", 0},
                                                      {"weight_change_lbs", -1.5},
                                                      {"days_analyzed", 0},
                                                      {"estimated_tdee", 0}});
}

TEST_P(AnalyticsTest, DeficitAnalysisAgainstTheBudget) {
  // The value is stored as text, so the tool has to read a number out of it.
  const std::string budget = "INSERT INTO UserGoals (Name, Value) VALUES ('budget', '2000');\n";
  // Ten days at 1800 kcal, one exercise day of 200, two pounds lost. The
  // weight-based figures divide by the 30-day window, not the logged days.
  auto log = serve(days(10, 1800) + exercise(-4, 200) + budget + weight(-30, 200) + weight(0, 198));
  // 7000 / 30 + 1800 is about 2033. Dividing by the ten logged days, as get_energy_balance does,
  // would give 2500, so the two tools differ on the same log whenever days are missing.
  const double tdee = 2.0 * 3500 / 30 + 1800;
  // The deficit is budget minus food, 2000 - 1800 = 200, and exercise does not enter it. Over the
  // window that is 200 * 30 = 6000 kcal, and per week 200 * 7 / 3500 = 0.4 lb. The actual rate
  // comes from the scale instead: -2 / 30 * 7, about -0.47 lb a week.
  const Json want = {{"days", 30},
                     {"avg_daily_calories", 1800},
                     {"avg_exercise_calories", 200},
                     {"avg_net_calories", 1600},
                     {"target_calories", 2000},
                     {"avg_daily_deficit", 200},
                     {"total_deficit", 6000},
                     {"projected_weekly_loss_lbs", 0.4},
                     {"actual_weight_change_lbs", -2},
                     {"actual_weekly_rate_lbs", -2.0 / 30 * 7},
                     {"start_weight_lbs", 200},
                     {"end_weight_lbs", 198},
                     {"estimated_tdee", tdee},
                     {"estimated_bmr", tdee - 200},
                     {"exercise_contribution_pct", 200 / tdee * 100}};
  expectJsonNear(log->ok("get_deficit_analysis"), want);
  expectJsonNear(log->ok("get_deficit_analysis", R"({"days":30})"), want);

  // A negative window is used as given: it starts after today, so no food,
  // no exercise and no start weight; the budget still gives a deficit.
  expectJsonNear(log->ok("get_deficit_analysis", R"({"days":-3})"), {{"days", -3},
                                                                     {"avg_daily_calories", 0},
                                                                     {"avg_exercise_calories", 0},
                                                                     {"avg_net_calories", 0},
                                                                     {"target_calories", 2000},
                                                                     {"avg_daily_deficit", 2000},
                                                                     {"total_deficit", -6000},
                                                                     {"projected_weekly_loss_lbs", 4},
                                                                     {"actual_weight_change_lbs", 0},
                                                                     {"actual_weekly_rate_lbs", 0}});
}

TEST_P(AnalyticsTest, FarOutWindowsStopAtTheEndsOfTheDayRange) {
  // today - days would overflow; the window starts at the last day number
  // instead and holds nothing.
  auto log = serve(days(3, 1800) + weight(0, 180));
  // The argument is the smallest 64-bit integer. Subtracting it from today's day number does not
  // fit in 64 bits, so the window's start has to be limited.
  const Json j = log->ok("get_deficit_analysis", R"({"days":-9223372036854775808})");
  ASSERT_TRUE(j.is_object());
  // Written as a double because the digits without the sign do not fit a signed 64-bit literal.
  // The value is a power of two, so the double holds it exactly.
  EXPECT_EQ(j["days"], -9223372036854775808.0);
  EXPECT_EQ(j["avg_daily_calories"], 0);
  // The weigh-in is dated today, before the window starts, so no start weight may be found.
  EXPECT_FALSE(j.contains("start_weight_lbs"));
  EXPECT_EQ(log->ok("get_eating_window", R"({"days":-9223372036854775808})")["avg_first_meal_time"], "");
}

TEST_P(AnalyticsTest, DeficitAnalysisWithoutBudgetOrWeightChange) {
  // No budget row, or one that is not a number: no target and no deficit.
  // The same weight at both ends: no TDEE keys.
  for (const std::string& goals :
       {std::string(), std::string("INSERT INTO UserGoals (Name, Value) VALUES ('budget', 'about 2000');\n")}) {
    SCOPED_TRACE(goals);
    auto log = serve(days(5, 1500) + goals + weight(-10, 190) + weight(-1, 190));
    // The target key is absent and the deficit figures are 0, rather than 0 - 1500. Both weights
    // are shown although they are equal; it is the change of zero that suppresses the TDEE and BMR
    // keys.
    expectJsonNear(log->ok("get_deficit_analysis"), {{"days", 30},
                                                     {"avg_daily_calories", 1500},
                                                     {"avg_exercise_calories", 0},
                                                     {"avg_net_calories", 1500},
                                                     {"avg_daily_deficit", 0},
                                                     {"total_deficit", 0},
                                                     {"projected_weekly_loss_lbs", 0},
                                                     {"actual_weight_change_lbs", 0},
                                                     {"actual_weekly_rate_lbs", 0},
                                                     {"start_weight_lbs", 190},
                                                     {"end_weight_lbs", 190}});
  }
}

TEST_P(AnalyticsTest, ComplianceCountsDaysWithinTheTargets) {
  // args is the JSON passed to the tool, and want is the complete answer, so a key that should be
  // left out fails the case if it appears.
  struct Case {
    std::string name, sql, args;
    Json want;
  };
  // Rates are shares of the logged days, not of the window: two of four days give 50%. The protein
  // floor is the target less the tolerance, 100 * (1 - 0.1) = 90, so 90 passes and 89.9 does not.
  // With both targets, each rate is counted by itself and reaches 75%, while the streak needs both
  // on the same day. The negative calorie target is still echoed, because a key is left out only
  // when it is zero.
  const Case cases[] = {
      // Both ends of 2000 +/- 10% are within; tolerance 0 means 0.1.
      {"calorie bounds",
       food(0, 0, 1800) + food(-1, 0, 2200) + food(-2, 0, 2200.5) + food(-3, 0, 1799.9),
       R"({"calorie_target":2000,"tolerance":0})",
       {{"days", 30},
        {"calorie_target", 2000},
        {"days_within_calorie_target", 2},
        {"days_within_protein_target", 0},
        {"calorie_compliance_rate", 50},
        {"protein_compliance_rate", 0},
        {"current_compliance_streak", 2},
        {"longest_compliance_streak", 2},
        {"avg_calories", (1800 + 2200 + 2200.5 + 1799.9) / 4},
        {"avg_protein_g", 0}}},
      // Protein has no upper bound; without a calorie target there is no
      // calorie rate and no calorie_target key.
      {"protein only",
       food(0, 0, 2500, 300) + food(-1, 0, 2500, 90) + food(-2, 0, 2500, 89.9),
       R"({"protein_target":100,"tolerance":0.1})",
       {{"days", 30},
        {"protein_target_g", 100},
        {"days_within_calorie_target", 0},
        {"days_within_protein_target", 2},
        {"calorie_compliance_rate", 0},
        {"protein_compliance_rate", 200.0 / 3},
        {"current_compliance_streak", 2},
        {"longest_compliance_streak", 2},
        {"avg_calories", 2500},
        {"avg_protein_g", (300 + 90 + 89.9) / 3}}},
      // Newest first: in, in, out, in, in, in. Gaps between the dates do not
      // break a run.
      {"streaks",
       food(0, 0, 2000) + food(-1, 0, 2000) + food(-3, 0, 1000) + food(-6, 0, 2000) + food(-7, 0, 2000) +
           food(-10, 0, 2000),
       R"({"calorie_target":2000})",
       {{"days", 30},
        {"calorie_target", 2000},
        {"days_within_calorie_target", 5},
        {"days_within_protein_target", 0},
        {"calorie_compliance_rate", 500.0 / 6},
        {"protein_compliance_rate", 0},
        {"current_compliance_streak", 2},
        {"longest_compliance_streak", 3},
        {"avg_calories", 11000.0 / 6},
        {"avg_protein_g", 0}}},
      // Both targets: a day must meet both. The newest misses protein.
      {"both targets",
       food(0, 0, 2000, 50) + food(-1, 0, 2000, 120) + food(-2, 0, 2000, 120) + food(-5, 0, 2600, 120),
       R"({"calorie_target":2000,"protein_target":100,"days":7})",
       {{"days", 7},
        {"calorie_target", 2000},
        {"protein_target_g", 100},
        {"days_within_calorie_target", 3},
        {"days_within_protein_target", 3},
        {"calorie_compliance_rate", 75},
        {"protein_compliance_rate", 75},
        {"current_compliance_streak", 0},
        {"longest_compliance_streak", 2},
        {"avg_calories", 8600.0 / 4},
        {"avg_protein_g", 410.0 / 4}}},
      // No targets: every logged day counts; a negative target is no target.
      {"no targets",
       food(0, 0, 100) + food(-4, 0, 5000) + food(-31, 0, 1),
       R"({"calorie_target":-5})",
       {{"days", 30},
        {"calorie_target", -5},
        {"days_within_calorie_target", 0},
        {"days_within_protein_target", 0},
        {"calorie_compliance_rate", 0},
        {"protein_compliance_rate", 0},
        {"current_compliance_streak", 2},
        {"longest_compliance_streak", 2},
        {"avg_calories", 2550},
        {"avg_protein_g", 0}}},
      // A negative window is used as given and holds no days.
      {"negative days",
       food(0, 0, 2000),
       R"({"days":-2,"calorie_target":2000})",
       {{"days", -2},
        {"calorie_target", 2000},
        {"days_within_calorie_target", 0},
        {"days_within_protein_target", 0},
        {"calorie_compliance_rate", 0},
        {"protein_compliance_rate", 0},
        {"current_compliance_streak", 0},
        {"longest_compliance_streak", 0},
        {"avg_calories", 0},
        {"avg_protein_g", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, so entries of one case cannot lengthen the streaks of the next.
    auto log = serve(c.sql);
    expectJsonNear(log->ok("get_compliance_score", c.args), c.want);
  }
}

TEST_P(AnalyticsTest, ComplianceRefusesADayWithoutCalories) {
  // No zero is put in for a day that cannot be judged.
  auto log = serve(food(0, 0, 2000) + food(-1, 0, std::nullopt, 30));
  // The failing day lies within the default window and its single entry has no calories, which
  // leaves the day's sum NULL. get_tracking_accuracy treats such a day differently and logs it at
  // 0 kcal.
  EXPECT_EQ(log->toolError("get_compliance_score", R"({"calorie_target":2000})"),
            "failed to get compliance score: scanning column 1 (daily_calories): NULL is not a number");
}

TEST(FormatHourTest, TwelveHourClockWithTruncatedMinutes) {
  // 13.999 is 59.94 minutes past one and must read 1:59 PM, since rounding would need a carry into
  // the next hour. Hours 0 and 12 both print as 12 and differ only in AM and PM.
  const std::pair<double, const char*> cases[] = {
      {8.0, "8:00 AM"},  {12.0, "12:00 PM"}, {15.5, "3:30 PM"},   {13.999, "1:59 PM"},
      {0.0, "12:00 AM"}, {0.5, "12:30 AM"},  {11.99, "11:59 AM"}, {23.75, "11:45 PM"},
  };
  for (const auto& [hour, text] : cases) EXPECT_EQ(database::formatHour(hour), text) << hour;
}

TEST_P(AnalyticsTest, EatingWindowFromNominalMealHours) {
  // first and last are the expected averages of each day's earliest and latest meal hour; the two
  // texts are the same hours as a clock shows them.
  struct Case {
    std::string name, sql, args;
    int days;
    double first, last;
    const char *firstText, *lastText;
  };
  // The log stores a meal type but no time, so each type has a fixed hour: breakfast 8, lunch 12,
  // snack 15, dinner 18. In the mixed case a window of 1 day covers today and yesterday, and the
  // breakfast on day -2 must not enter. Yesterday has dinner alone, so 18 is both its first and
  // its last hour.
  const Case cases[] = {
      {"breakfast and dinner", food(0, 0, 1) + food(0, 2, 1) + food(-1, 2, 1) + food(-1, 0, 1), "{}", 30, 8, 18,
       "8:00 AM", "6:00 PM"},
      {"snacks only", food(0, 3, 1) + food(-2, 3, 1), "{}", 30, 15, 15, "3:00 PM", "3:00 PM"},
      // Averages over days: (8 + 18) / 2 and (12 + 18) / 2.
      {"mixed days", food(0, 0, 1) + food(0, 1, 1) + food(-1, 2, 1) + food(-2, 0, 1), R"({"days":1})", 1, 13, 15,
       "1:00 PM", "3:00 PM"},
      {"unknown meal code at noon", food(0, 7, 1), "{}", 30, 12, 12, "12:00 PM", "12:00 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = serve(c.sql);
    // The window is last minus first and fasting is the rest of 24 hours: the mixed case gives 2
    // and 22. A day with a single meal type has a window of 0 and 24 hours of fasting.
    expectJsonNear(log->ok("get_eating_window", c.args), {{"days", c.days},
                                                          {"avg_first_meal_hour", c.first},
                                                          {"avg_last_meal_hour", c.last},
                                                          {"avg_eating_window_hours", c.last - c.first},
                                                          {"avg_fasting_hours", 24 - (c.last - c.first)},
                                                          {"avg_first_meal_time", c.firstText},
                                                          {"avg_last_meal_time", c.lastText}});
  }
  // Nothing logged, or a negative window used as given: zeros, empty times.
  auto log = serve(food(0, 0, 1));
  auto empty = serve("");
  // Fasting is 0 here and not 24, so no data does not look like a full day's fast. Inside the
  // loop, days is the third tuple element and hides the helper function of that name.
  for (auto [l, args, days] : {std::tuple{empty.get(), "{}", 30}, std::tuple{log.get(), R"({"days":-1})", -1}}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(l->ok("get_eating_window", args), (Json{{"days", days},
                                                      {"avg_first_meal_hour", 0},
                                                      {"avg_last_meal_hour", 0},
                                                      {"avg_eating_window_hours", 0},
                                                      {"avg_fasting_hours", 0},
                                                      {"avg_first_meal_time", ""},
                                                      {"avg_last_meal_time", ""}}));
  }
}

// Height is read from the Goals table, whereas the calorie budget in the tests above sits in
// UserGoals. Tests that leave this row out expect the warning about a missing height, provided age
// and sex are given.
const std::string kHeight70 = "INSERT INTO Goals (Name, Value) VALUES ('heightInches', '70');\n";

TEST_P(AnalyticsTest, TrackingAccuracyWarnsAboutThinData) {
  auto log = serve(days(5, 2000));
  // Five of 30 days logged leave 25 missed, 83.3%, which the text shows as 83%. The four warnings
  // are compared in order. Figures that cannot be worked out without weights or a formula have no
  // key at all, while the weight change stays in as 0.
  const Json want = {{"start_date", day(-30)},
                     {"end_date", day(0)},
                     {"days", 30},
                     {"days_logged", 5},
                     {"days_missed", 25},
                     {"days_missed_pct", 25.0 / 30 * 100},
                     {"days_low_calories", 0},
                     {"low_calorie_threshold", 800},
                     {"avg_tracked_calories", 2000},
                     {"avg_exercise_calories", 0},
                     {"weight_change_lbs", 0},
                     {"has_sufficient_data", false},
                     {"has_weight_data", false},
                     {"data_quality_warnings",
                      {"Only 5 days of food data logged (need at least 7 for reliable analysis)",
                       "83% of days have no food logged - this may skew accuracy estimates",
                       "No weight data available - cannot calculate TDEE from weight loss",
                       "Provide age and sex parameters to compare against formula-based BMR estimates"}}};
  for (const char* args : {"{}", R"({"days":-9})"}) {
    SCOPED_TRACE(args);
    expectJsonNear(log->ok("get_tracking_accuracy", args), want);
  }
}

TEST_P(AnalyticsTest, TrackingAccuracyWarningTexts) {
  struct Case {
    std::string name, sql, args;
    std::vector<std::string> warnings;
  };
  // Equal weigh-ins at both ends lie inside the 8-day and the 9-day windows below. They keep the
  // warning about missing weights away without adding a weight change.
  const std::string weights = weight(-8, 180) + weight(0, 180);
  // With 3 of 8 days logged, 5 / 8 is 62.5% and prints as 62; with 5 logged, 3 / 8 is 37.5% and
  // prints as 38. In the full window the formula gives about 2139 kcal for a man of 30 at 180 lb
  // and 70 inches. The logged 2000 are some 6.5% below that, too little for a warning about
  // under-reporting.
  const Case cases[] = {
      // %.0f rounds an exact half to the even neighbour: 62.5 and 37.5.
      {"62.5% missed",
       days(3, 2000) + weights,
       R"({"days":8,"age":30,"sex":"female"})",
       {"Only 3 days of food data logged (need at least 7 for reliable analysis)",
        "62% of days have no food logged - this may skew accuracy estimates",
        "Height not set in goals - cannot calculate formula-based BMR for comparison"}},
      {"37.5% missed",
       days(5, 2000) + weights,
       R"({"days":8,"age":30,"sex":"female"})",
       {"Only 5 days of food data logged (need at least 7 for reliable analysis)",
        "38% of days have no food logged - this may skew accuracy estimates",
        "Height not set in goals - cannot calculate formula-based BMR for comparison"}},
      // Every day of the window logged: -1 missed, no warnings at all.
      {"full window", days(9, 2000) + weights + kHeight70, R"({"days":8,"age":30,"sex":"male"})", {}},
      // One day of 0 < kcal < 800 in ten is not more than 10%; two are. A day
      // without calories is logged at 0 kcal and is not a low day.
      {"one low day",
       days(8, 2000) + food(-8, 0, 500) + food(-9, 0, std::nullopt) + weights,
       R"({"days":9,"age":30,"sex":"female"})",
       {"Height not set in goals - cannot calculate formula-based BMR for comparison"}},
      {"two low days",
       days(7, 2000) + food(-7, 0, 799.5) + food(-8, 0, 500) + food(-9, 0, std::nullopt) + weights,
       R"({"days":9,"age":30,"sex":"female"})",
       {"2 days have under 800 calories - these may have missed meals",
        "Height not set in goals - cannot calculate formula-based BMR for comparison"}},
      {"no sex",
       days(10, 2000) + weights,
       R"({"days":9,"age":30})",
       {"Provide age and sex parameters to compare against formula-based BMR estimates"}},
      // A negative age with a sex given skips the comparison without a word.
      {"negative age", days(10, 2000) + weights, R"({"days":9,"age":-3,"sex":"male"})", {}},
      {"no weights",
       days(10, 2000) + kHeight70,
       R"({"days":9,"age":30,"sex":"male"})",
       {"No weight data available - cannot calculate TDEE from weight loss"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = serve(c.sql);
    const Json j = log->ok("get_tracking_accuracy", c.args);
    ASSERT_TRUE(j.is_object());
    // Without warnings the key is left out and not sent as an empty list, so a reader of the
    // answer has to check for it.
    if (c.warnings.empty())
      EXPECT_FALSE(j.contains("data_quality_warnings")) << j;
    else
      EXPECT_EQ(j["data_quality_warnings"], Json(c.warnings));
  }
  // Nine dates fit in a window of 8 days, so the missed days are 8 - 9 = -1 and the share is -1 /
  // 8 = -12.5%. Neither figure is raised to zero.
  auto full = serve(days(9, 2000));
  const Json j = full->ok("get_tracking_accuracy", R"({"days":8})");
  EXPECT_EQ(j["days_missed"], -1);
  EXPECT_NEAR(j["days_missed_pct"].get<double>(), -12.5, 1e-12);
}

TEST_P(AnalyticsTest, TrackingAccuracyHeightMustBeAWholePositiveNumber) {
  // 70.5 is refused and not cut to 70, and zero counts as not set.
  for (const char* value : {"70.5", "0", "", "tall"}) {
    SCOPED_TRACE(value);
    // Everything else the formula needs is present, and the logged days fill the window. The
    // height is thus the one reason left for a warning, which lets the check below expect a single
    // text.
    auto log = serve(days(10, 2000) + weight(-9, 200) + weight(0, 190) +
                     "INSERT INTO Goals (Name, Value) VALUES ('heightInches', '" + value + "');\n");
    const Json j = log->ok("get_tracking_accuracy", R"({"days":9,"age":40,"sex":"male"})");
    EXPECT_FALSE(j.contains("formula_bmr")) << j;
    EXPECT_EQ(j["data_quality_warnings"],
              Json({"Height not set in goals - cannot calculate formula-based BMR for comparison"}));
  }
}

TEST_P(AnalyticsTest, TrackingAccuracyComparesWithMifflinStJeor) {
  // 70 inches, 200 and 190 lb: 88.45044 kg, 177.8 cm. 31 logged days at
  // 2500 kcal and 10 lb lost put the weight-based TDEE above the formula's.
  struct Case {
    const char *sex, *level;
    double bmr, multiplier;
  };
  // The formula uses the mean of both weights, 195 * 0.453592 = 88.45044 kg: 884.5044 + 1111.25 -
  // 200 + 5 = 1800.7544 for a man, and -161 in place of +5 for a woman. Matching respects case:
  // "Male" and "other" get the woman's constant, and "Active" falls back to the sedentary 1.2.
  const Case cases[] = {
      {"male", "moderate", 1800.7544, 1.55}, {"m", "", 1800.7544, 1.2},
      {"Male", "light", 1634.7544, 1.375},   {"female", "Active", 1634.7544, 1.2},
      {"f", "very_active", 1634.7544, 1.9},  {"other", "active", 1634.7544, 1.725},
  };
  auto log = serve(days(31, 2500) + weight(-30, 200) + weight(0, 190) + kHeight70);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sex) + " " + c.level);
    const Json j =
        log->ok("get_tracking_accuracy", Json{{"age", 40}, {"sex", c.sex}, {"activity_level", c.level}}.dump());
    ASSERT_TRUE(j.is_object());
    // Ten pounds are 35000 kcal, spread over the 31 logged days and not the 30 of the window,
    // which gives about 3629 kcal. With no exercise logged, the BMR has the same value.
    const double tdee = 2500 + 35000.0 / 31;
    const double formula = c.bmr * c.multiplier;
    EXPECT_NEAR(j["formula_bmr"].get<double>(), c.bmr, 1e-9);
    EXPECT_EQ(j["activity_multiplier"], c.multiplier);
    EXPECT_NEAR(j["formula_tdee"].get<double>(), formula, 1e-9);
    EXPECT_NEAR(j["calculated_tdee"].get<double>(), tdee, 1e-9);
    EXPECT_NEAR(j["calculated_bmr"].get<double>(), tdee, 1e-9);
    EXPECT_NEAR(j["tdee_difference"].get<double>(), formula - tdee, 1e-9);
    // Negative here, because the weight-based figure is above the formula's: for the first case
    // (2791 - 3629) / 2791 is about -30%.
    EXPECT_NEAR(j["estimated_under_report_pct"].get<double>(), (formula - tdee) / formula * 100, 1e-9);
    // Looks at the last warning alone, so the comparison text must come after any others.
    EXPECT_EQ(j["data_quality_warnings"].back(),
              "Calculated TDEE exceeds formula estimate - could indicate high NEAT or formula underestimate");
  }
  const Json j = log->ok("get_tracking_accuracy", R"({"age":40,"sex":"male","activity_level":"moderate"})");
  // Checks against a number worked out by hand, 1800.7544 * 1.55, where the loop above repeats the
  // multiplication.
  EXPECT_NEAR(j["formula_tdee"].get<double>(), 2791.16932, 1e-6);
  EXPECT_EQ(j["days_missed"], -1);
  EXPECT_EQ(j["has_sufficient_data"], true);
  EXPECT_EQ(j["has_weight_data"], true);
  EXPECT_EQ(j["weight_change_lbs"], -10);
}

TEST_P(AnalyticsTest, TrackingAccuracyScorePenalisesBothDirections) {
  // No weight change, so the weight-based TDEE is the day's intake, set to
  // ratio% of the formula's: male, 40, 70 in, 200 lb, sedentary.
  const double formula = ((6.25 * 177.8 + 10 * (0.5 * 400) * 0.453592) - 5 * 40 + 5) * 1.2;
  struct Case {
    double ratio;
    std::optional<double> score;
    std::string warning;
  };
  // The score is 100 less the size of the gap in percent, whichever way it goes: 30% below and 30%
  // above both give 70. At 250% the gap is 150, the score stops at 0 instead of turning negative,
  // and a zero score is left out of the answer.
  const Case cases[] = {
      {70, 70, "Estimated 30% under-reporting - you may be eating more than logged"},
      {100, 100, ""},
      {130, 70, "Calculated TDEE exceeds formula estimate - could indicate high NEAT or formula underestimate"},
      {250, std::nullopt,  // 0, left out
       "Calculated TDEE exceeds formula estimate - could indicate high NEAT or formula underestimate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    // Seven logged days are the least that count as sufficient data, and they fill all seven dates
    // of a 6-day window. Even at 70% the intake is about 1532 kcal, above the low-day threshold of
    // 800, so no warning other than the comparison's can appear.
    auto log = serve(days(7, formula * c.ratio / 100) + weight(-6, 200) + weight(0, 200) + kHeight70);
    const Json j = log->ok("get_tracking_accuracy", R"({"days":6,"age":40,"sex":"male"})");
    ASSERT_TRUE(j.is_object());
    if (c.score)
      EXPECT_NEAR(j["tracking_accuracy_score"].get<double>(), *c.score, 1e-6);
    else
      EXPECT_FALSE(j.contains("tracking_accuracy_score")) << j;
    // The list must hold exactly the one expected text, so an extra warning fails the case too.
    if (c.warning.empty())
      EXPECT_FALSE(j.contains("data_quality_warnings")) << j;
    else
      EXPECT_EQ(j["data_quality_warnings"], Json({c.warning}));
  }
}

// Covers the TEST_P cases declared on AnalyticsTest in this file. Windows count back from today,
// so each case runs on both sides of UTC to catch a shift by one day.
INSTANTIATE_TEST_SUITE_P(Zones, AnalyticsTest, ::testing::Values(kWest, kEast), zoneName);

}  // namespace
}  // namespace fodrik::handlers::analyticstest
