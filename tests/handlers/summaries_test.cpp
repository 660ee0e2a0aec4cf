// get_weekly_summary, get_macro_breakdown, get_exercise_history and
// get_nutrition_comparison over fixture.sql, in a zone west and a zone east
// of UTC (instantiated in day_log_test.cpp).
#include "handlers/read_tools_test.h"

namespace fodrik::handlers::readtest {
namespace {

std::string range(std::string_view startKey, const std::string& start, std::string_view endKey,
                  const std::string& end) {
  // The texts are joined without JSON escaping, so keys and dates must not hold quotes or
  // backslashes. Dates from day() meet this.
  return "{\"" + std::string(startKey) + "\":\"" + start + "\",\"" + std::string(endKey) + "\":\"" + end + "\"}";
}

TEST_P(ReadToolsTest, WeeklySummaryTakesTheLatestWeeksWithFood) {
  const Json j = log().ok("get_weekly_summary", "{}");
  // The weeks argument is left out, so its default applies. The assertion must stop the test on a
  // wrong count, because the elements up to s[3] are read below.
  ASSERT_EQ(j["count"], 4) << "weeks 0 means 4";
  // The newest week comes first. A week runs from its first to its last day with food, not over
  // seven fixed days, which is why the second one below spans day -10 to day -5 only. Whole
  // numbers in the expected objects still match, since the JSON comparison treats 150 and 150.0 as
  // equal.
  const Json& s = j["summaries"];
  // Food on two days only; the week's cycling falls before the first of them
  // and is not counted. Weights: first on or after the first day, last on or
  // before the last day.
  EXPECT_EQ(s[0], (Json{{"week_start", day(-3)},
                        {"week_end", day(0)},
                        {"avg_calories", (1650 + 1030) / 2.0},
                        {"avg_protein_g", (100 + 88) / 2.0},
                        {"avg_carbohydrates_g", (200 + 65) / 2.0},
                        {"avg_fat_g", (50 + 21) / 2.0},
                        {"total_exercise_calories", 400},
                        {"days_logged", 2},
                        {"start_weight_lbs", 181},
                        {"end_weight_lbs", 180},
                        {"weight_change_lbs", -1}}));
  // The same weight at both ends: no weight_change_lbs. The day without
  // calories counts as 0 in these averages.
  EXPECT_EQ(s[1], (Json{{"week_start", day(-10)},
                        {"week_end", day(-5)},
                        {"avg_calories", (120 + 300 + 0) / 3.0},
                        {"avg_protein_g", (0 + 10 + 50) / 3.0},
                        {"avg_carbohydrates_g", (0 + 54 + 6) / 3.0},
                        {"avg_fat_g", (0 + 6 + 4) / 3.0},
                        {"total_exercise_calories", 350 + 200},
                        {"days_logged", 3},
                        {"start_weight_lbs", 182},
                        {"end_weight_lbs", 182}}));
  // No weigh-in before this week (the only one is deleted): a start weight
  // found weeks later, no end, no change.
  EXPECT_EQ(s[2], (Json{{"week_start", day(-74)},
                        {"week_end", day(-74)},
                        {"avg_calories", 150},
                        {"avg_protein_g", 5},
                        {"avg_carbohydrates_g", 27},
                        {"avg_fat_g", 3},
                        {"total_exercise_calories", 0},
                        {"days_logged", 1},
                        {"start_weight_lbs", 182}}));
  // For the oldest of the four only the start is pinned. It shows that weeks without food are
  // skipped rather than returned empty: the starts jump from day -10 to day -74 and then to day
  // -109.
  EXPECT_EQ(s[3]["week_start"], day(-109));

  EXPECT_EQ(log().ok("get_weekly_summary", R"({"weeks":2})")["count"], 2);
  // Asking for more weeks than have food is no error; the six that exist are returned.
  EXPECT_EQ(log().ok("get_weekly_summary", R"({"weeks":50})")["count"], 6);
}

TEST_P(ReadToolsTest, MacroBreakdownAveragesLoggedDays) {
  struct Case {
    std::string args, start, end;
    int days;
    double calories, protein, carbs, fat, fiber, sodium;
  };
  // The figures after the dates are the number of days with food and then the averages. Calories
  // are divided by the days that have any, the other nutrients by all days with food. From day -5
  // to day -3 that gives 1650 / 1 calories but (50 + 100) / 2 = 75 g of protein. Over the default
  // 30 days the divisors are 4 and 5. A range without food gives zeros, not an error.
  const Case cases[] = {
      {range("start_date", day(-3), "end_date", day(-3)), day(-3), day(-3), 1, 1650, 100, 200, 50, 10, 1000},
      // The day whose entries all lack calories counts in total_days, not in avg_calories.
      {range("start_date", day(-5), "end_date", day(-3)), day(-5), day(-3), 2, 1650, 75, 103, 27, 6, 650},
      {range("start_date", day(-2), "end_date", day(-2)), day(-2), day(-2), 0, 0, 0, 0, 0, 0, 0},
      // Defaults: 30 days back to today.
      {"{}", day(-30), day(0), 5, (1030 + 1650 + 300 + 120) / 4.0, (88 + 100 + 50 + 10 + 0) / 5.0,
       (65 + 200 + 6 + 54 + 0) / 5.0, (21 + 50 + 4 + 6 + 0) / 5.0, (8 + 10 + 2 + 8 + 0) / 5.0,
       (660 + 1000 + 300 + 4 + 0) / 5.0},
      {"{\"start_date\":\"" + day(-3) + "\"}", day(-3), day(0), 2, (1650 + 1030) / 2.0, 94, 132.5, 35.5, 9, 830},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Json j = log().ok("get_macro_breakdown", c.args);
    ASSERT_TRUE(j.is_object());
    // The shares come from the grams at 4, 4 and 9 kcal, not from avg_calories. From day -5 to day
    // -3 the grams make 75 x 4 + 103 x 4 + 27 x 9 = 955 kcal, although avg_calories is 1650, so
    // protein has 300 / 955, about 31.4 %. Without food the total is 0, and the shares are 0
    // instead of the result of a division by zero.
    const double p = c.protein * 4, cb = c.carbs * 4, f = c.fat * 9, total = p + cb + f;
    Json want = {{"start_date", c.start},
                 {"end_date", c.end},
                 {"total_days", c.days},
                 {"avg_calories", c.calories},
                 {"avg_protein_g", c.protein},
                 {"avg_carbohydrates_g", c.carbs},
                 {"avg_fat_g", c.fat},
                 {"avg_fiber_g", c.fiber},
                 {"avg_sodium_mg", c.sodium},
                 {"protein_pct", total > 0 ? p / total * 100 : 0},
                 {"carbohydrates_pct", total > 0 ? cb / total * 100 : 0},
                 {"fat_pct", total > 0 ? f / total * 100 : 0}};
    // Averages are compared to the last bit except where SQLite sums in
    // another order than the expression above.
    for (auto& [key, value] : want.items()) {
      // The JSON type of the expected value picks the comparison: doubles get the tolerance, while
      // dates and the integer total_days must match exactly.
      if (value.is_number_float())
        EXPECT_NEAR(j[key].get<double>(), value.get<double>(), 1e-9) << key;
      else
        EXPECT_EQ(j[key], value) << key;
    }
  }
  // The table computes its shares with a formula, so one day is also checked against plain
  // numbers. Day -3 has 400, 800 and 450 kcal from protein, carbohydrates and fat, 1650 in all,
  // which gives 24.24, 48.48 and 27.27 %.
  const Json j = log().ok("get_macro_breakdown", range("start_date", day(-3), "end_date", day(-3)));
  EXPECT_NEAR(j["protein_pct"], 24.24, 0.005);
  EXPECT_NEAR(j["carbohydrates_pct"], 48.48, 0.005);
  EXPECT_NEAR(j["fat_pct"], 27.27, 0.005);
}

TEST_P(ReadToolsTest, MacroBreakdownDefaultStartIsThirtyCalendarDaysBack) {
  // Just after midnight, with a daylight-saving change inside the 30 days
  // west of UTC: 720 hours back would land on the day before.
  now = LocalMidnight(*database::ParseDate(day(0))) + std::chrono::minutes(30);
  // The Handler's clock reads `now` at each call, so the new time takes effect at once. In the
  // western zone one of the 30 days has only 23 hours, and 720 hours before 00:30 is 23:30 on day
  // -31. The start therefore has to be counted in calendar days.
  EXPECT_EQ(log().ok("get_macro_breakdown", "{}")["start_date"], day(-30));
}

TEST_P(ReadToolsTest, ExerciseHistoryCoversTodayAndTheDaysBefore) {
  struct Case {
    std::string args;
    Json want;
  };
  // `days` counts back from today and today is added, so 7 covers day -7 to day 0. The exercises
  // are sorted by calories burned, largest first: with 7 days Swimming has more minutes than
  // Running (45 against 40) but fewer calories (350 against 400) and comes after it. The eighth
  // day adds a run of 200, which lifts Running to 600 and ahead of Cycling. The totals are the
  // sums of the rows, as in 500 + 400 + 350 = 1250. An exercise without a name is listed as
  // "Exercise".
  const Case cases[] = {
      // Eight day numbers: the swim of day -7 is in, the run of day -8 is not.
      {R"({"days":7})", {{"start_date", day(-7)}, {"end_date", day(0)}, {"total_calories_burned", 1250},
                         {"total_minutes", 145}, {"total_sessions", 4},
                         {"by_exercise", Json::parse(R"([
                            {"name":"Cycling","total_minutes":60,"total_calories":500,"session_count":1},
                            {"name":"Running","total_minutes":40,"total_calories":400,"session_count":2},
                            {"name":"Swimming","total_minutes":45,"total_calories":350,"session_count":1}])")}}},
      {R"({"days":8})", {{"start_date", day(-8)}, {"end_date", day(0)}, {"total_calories_burned", 1450},
                         {"total_minutes", 165}, {"total_sessions", 5},
                         {"by_exercise", Json::parse(R"([
                            {"name":"Running","total_minutes":60,"total_calories":600,"session_count":3},
                            {"name":"Cycling","total_minutes":60,"total_calories":500,"session_count":1},
                            {"name":"Swimming","total_minutes":45,"total_calories":350,"session_count":1}])")}}},
      {R"({"days":1})", {{"start_date", day(-1)}, {"end_date", day(0)}, {"total_calories_burned", 300},
                         {"total_minutes", 30}, {"total_sessions", 1},
                         {"by_exercise", Json::parse(R"([
                            {"name":"Running","total_minutes":30,"total_calories":300,"session_count":1}])")}}},
      // The default 30 days reach the exercise logged without a name.
      {R"({})", {{"start_date", day(-30)}, {"end_date", day(0)}, {"total_calories_burned", 1490},
                 {"total_minutes", 180}, {"total_sessions", 6},
                 {"by_exercise", Json::parse(R"([
                    {"name":"Running","total_minutes":60,"total_calories":600,"session_count":3},
                    {"name":"Cycling","total_minutes":60,"total_calories":500,"session_count":1},
                    {"name":"Swimming","total_minutes":45,"total_calories":350,"session_count":1},
                    {"name":"Exercise","total_minutes":15,"total_calories":40,"session_count":1}])")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The whole reply is compared, so the order of by_exercise and any unexpected key count too.
    EXPECT_EQ(log().ok("get_exercise_history", c.args), c.want);
  }
}

TEST_P(ReadToolsTest, NutritionComparisonDiffersPeriodBFromA) {
  const auto stats = [](std::string start, std::string end, int days, double cal, double p, double c, double f,
                        double fiber) {
    // The two difference records have the same shape as a period, with empty dates and 0 days, so
    // one helper builds the expected value of all four.
    return Json{{"start_date", start}, {"end_date", end},         {"days", days}, {"avg_calories", cal},
                {"avg_protein_g", p},  {"avg_carbohydrates_g", c}, {"avg_fat_g", f}, {"avg_fiber_g", fiber}};
  };
  // The change is relative to period A. When A is 0 there is nothing to relate it to, and the
  // result is 0.
  const auto pct = [](double a, double b) { return a != 0 ? (b - a) / a * 100 : 0; };
  const auto args = [](const std::string& a0, const std::string& a1, const std::string& b0, const std::string& b1) {
    return R"({"start_date_a":")" + a0 + R"(","end_date_a":")" + a1 + R"(","start_date_b":")" + b0 +
           R"(","end_date_b":")" + b1 + R"("})";
  };

  {
    SCOPED_TRACE("two weeks");
    const Json j = log().ok("get_nutrition_comparison", args(day(-10), day(-5), day(-3), day(0)));
    // Period A covers the three days of the second week in the weekly test, hence 420 / 3 = 140
    // kcal with the day without calories counted as 0. The fractions stay unrounded because the
    // comparisons below are exact.
    const double a[] = {420 / 3.0, 20, 20, 10 / 3.0, 10 / 3.0};
    const double b[] = {1340, 94, 132.5, 35.5, 9};
    EXPECT_EQ(j["period_a"], stats(day(-10), day(-5), 3, a[0], a[1], a[2], a[3], a[4]));
    EXPECT_EQ(j["period_b"], stats(day(-3), day(0), 2, b[0], b[1], b[2], b[3], b[4]));
    // The sign is B minus A: 1340 - 140 = +1200 kcal, which as a share of A is about +857 %.
    EXPECT_EQ(j["differences"], stats("", "", 0, b[0] - a[0], b[1] - a[1], b[2] - a[2], b[3] - a[3], b[4] - a[4]));
    EXPECT_EQ(j["percent_differences"], stats("", "", 0, pct(a[0], b[0]), pct(a[1], b[1]), pct(a[2], b[2]),
                                              pct(a[3], b[3]), pct(a[4], b[4])));
  }
  {
    SCOPED_TRACE("period A without food");
    // With nothing in A the differences equal B's own averages, yet each percentage stays 0
    // because there is no base to divide by.
    const Json j = log().ok("get_nutrition_comparison", args(day(-2), day(-2), day(-3), day(-3)));
    EXPECT_EQ(j["period_a"], stats(day(-2), day(-2), 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(j["differences"], stats("", "", 0, 1650, 100, 200, 50, 10));
    EXPECT_EQ(j["percent_differences"], stats("", "", 0, 0, 0, 0, 0, 0));
  }
  {
    SCOPED_TRACE("a start after its end; a day without calories counts as 0 here");
    // The reversed range is accepted and simply holds no day. Period B shows that a day counts as
    // logged without calories: it has days 1 and 50 g of protein beside avg_calories 0.
    const Json j = log().ok("get_nutrition_comparison", args(day(0), day(-3), day(-5), day(-5)));
    EXPECT_EQ(j["period_a"], stats(day(0), day(-3), 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(j["period_b"], stats(day(-5), day(-5), 1, 0, 50, 6, 4, 2));
  }
}

TEST_P(ReadToolsTest, SummaryErrorsComeInStepOrder) {
  struct Case {
    bool reachable;
    std::string tool, args, error;
  };
  const std::string bad = R"(invalid date "2024-1-5": want YYYY-MM-DD)";
  const std::string empty = R"(invalid date "": want YYYY-MM-DD)";
  const std::string good = "2024-01-05";
  // Takes the dates in the order in which the tool checks them: start and end of A, then start and
  // end of B.
  const auto cmp = [](std::string a0, std::string a1, std::string b0, std::string b1) {
    return R"({"start_date_a":")" + a0 + R"(","end_date_a":")" + a1 + R"(","start_date_b":")" + b0 +
           R"(","end_date_b":")" + b1 + R"("})";
  };
  // The unreachable cases with a malformed date must still report the download, which shows that
  // the database is opened before the dates are parsed. In the comparison cases one more leading
  // date is valid each time, so the message moves on to the next one and pins the order.
  // "2024-1-5" fails because month and day need two digits.
  const Case cases[] = {
      // The database comes first, even before malformed dates.
      {false, "get_weekly_summary", "{}", std::string(kDown)},
      {false, "get_macro_breakdown", R"({"end_date":"2024-1-5"})", std::string(kDown)},
      {false, "get_exercise_history", "{}", std::string(kDown)},
      {false, "get_nutrition_comparison", cmp("2024-1-5", "", "", ""), std::string(kDown)},
      // The end is checked before the start.
      {true, "get_macro_breakdown", R"({"start_date":"2024-1-5","end_date":"2024-1-5"})",
       "invalid end_date format: " + bad},
      {true, "get_macro_breakdown", R"({"start_date":"2024-1-5"})", "invalid start_date format: " + bad},
      {true, "get_nutrition_comparison", cmp("", "", "", ""), "invalid start_date_a: " + empty},
      {true, "get_nutrition_comparison", cmp(good, "2024-1-5", "", ""), "invalid end_date_a: " + bad},
      {true, "get_nutrition_comparison", cmp(good, good, "2024-1-5", ""), "invalid start_date_b: " + bad},
      {true, "get_nutrition_comparison", cmp(good, good, good, ""), "invalid end_date_b: " + empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    // Both servers are created on first use and then kept, so the cases share one log and one
    // failing gateway.
    Served& s = c.reachable ? log() : unreachable();
    EXPECT_EQ(s.toolError(c.tool, c.args), c.error);
  }
}

TEST_P(ReadToolsTest, EmptyLogGivesEmptyArrays) {
  // The database has the schema but no rows, so the queries succeed and find nothing.
  auto empty = serve("");
  struct Case {
    std::string tool, args, fragment;
  };
  // The fragments are searched for in the raw text, which tells an empty array from null and also
  // pins the order of the keys. Where a reply holds further fields, such as the totals of
  // get_exercise_history, only the array is looked for. Goals that are not set come back as 0 and
  // an empty plan, not as missing keys.
  const Case cases[] = {
      {"get_weekly_summary", "{}", R"({"count":0,"summaries":[]})"},
      {"get_exercise_history", "{}", R"("by_exercise":[])"},
      {"get_weight", "{}", R"({"count":0,"entries":[]})"},
      {"search_foods", R"({"query":"a"})", R"({"count":0,"results":[]})"},
      {"count_foods_by_date_meal", R"({"pattern":"a"})", R"("results":[])"},
      {"get_goals", "{}",
       R"({"calorie_budget":0,"current_weight_lbs":0,"goal_weight_lbs":0,"height_inches":0,"plan":"",)"
       R"("start_weight_lbs":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // call() is used instead of ok(), because ok() returns parsed JSON and the raw text is needed
    // here.
    auto out = empty->call(c.tool, c.args);
    ASSERT_EQ(out.status, Status::Result) << out.text;
    EXPECT_NE(out.text.find(c.fragment), std::string::npos) << out.text;
  }
}

}  // namespace
}  // namespace fodrik::handlers::readtest
